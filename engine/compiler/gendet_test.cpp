// Statement details on the catalog fixture: each DDL descriptor field by field (upper-cased
// names, the view text with "*" for WITH CHECK OPTION, type "S" while a dictionary is made),
// view columns widened over UNION members, the view's key index and the three view errors, the
// SET and insert programs in the order written, lock details and positioned cursor names.
#include "engine/compiler/gendet.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/cattest.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/opcodes.h"
#include "head/trap.h"

namespace {

// Runs SQL text through the parser, catalog resolution and the generators against a small
// hand-filled dictionary, then compares the outcome with expected text or fields. DDL and lock
// details are written out as one string, so a single comparison covers many fields, and a null
// string prints as "-" to differ from an empty one. Errors become strings as well, which lets
// failing statements sit in the same tables as good ones. Programs are checked straight after
// resolution, while UPDATE, DELETE and INSERT details need GeneratePlan first. Cases get a fresh
// fixture, so no statement state passes between them.
std::string Text(const char* s) { return s == nullptr ? "-" : s; }

// A column prints as name:sqltype:precision:scale:notnull, so NUMERIC(8,3) named n reads
// n:2:8:3:0.
std::string Describe(const CreateTableDesc* t) {
    std::string s = "table " + Text(t->qualifier) + "." + Text(t->owner) + "." + Text(t->name) + " (";
    for (int i = 0; i < t->ncols; ++i) {
        const ColDef& c = t->cols[i];
        s += std::string(i ? " " : "") + c.name + ":" + std::to_string(c.sqltype) + ":" + std::to_string(c.precision) + ":" +
             std::to_string(c.scale) + ":" + std::to_string(c.notnull);
    }
    return s + ") def " + std::to_string(t->definition_only) + " temp " + std::to_string(t->temporary) + " type " +
           Text(t->type) + " remote '" + Text(t->remote_text) + "' ext " + (t->extsrc ? "yes" : "no");
}

// Also prints a view's key index, since ViewIndexDesc is the same type. Ascending parts carry no
// mark and descending ones get DESC after the name.
std::string Describe(const CreateIndexDesc* x) {
    std::string s = "index " + Text(x->name) + " on " + Text(x->qualifier) + "." + Text(x->owner) + "." + Text(x->table) +
                    " unique " + std::to_string(x->unique) + " def " + std::to_string(x->definition_only) + " (";
    for (int i = 0; i < x->nparts; ++i)
        s += std::string(i ? " " : "") + x->parts[i].name + (x->parts[i].descending ? " DESC" : "");
    return s + ") dummy " + std::to_string(x->dummy) + " remote '" + Text(x->remote_text) + "' ext " + (x->extsrc ? "yes" : "no");
}

// The detail is an untyped pointer, so the statement type picks the struct to read it as, and for
// CREATE and DROP the kind inside picks the descriptor.
std::string Detail(STMT* stmt) {
    void* d = STMT_Detail(stmt);
    switch (STMT_Type(stmt)) {
    case STMT_CREATE: {
        auto* c = static_cast<CreateDetail*>(d);
        if (c->kind == DDL_TABLE) return Describe(static_cast<CreateTableDesc*>(c->desc));
        if (c->kind == DDL_INDEX) return Describe(static_cast<CreateIndexDesc*>(c->desc));
        // A kind that is neither table nor index is read as a view, whose descriptor brings its
        // own table record and, if its rows have a key, an index.
        auto* v = static_cast<CreateViewDesc*>(c->desc);
        return "view " + Text(v->name) + " text [" + Text(v->text) + "] " + Describe(v->table) + " | " +
               (v->index ? Describe(v->index) : "no index");
    }
    case STMT_DROP: {
        auto* c = static_cast<DropDetail*>(d);
        if (c->kind == DDL_TABLE) {
            auto* t = static_cast<DropTableDesc*>(c->desc);
            return "drop table " + Text(t->qualifier) + "." + Text(t->owner) + "." + Text(t->name) + " def " +
                   std::to_string(t->definition_only) + " remote '" + Text(t->remote_text) + "' ext " + (t->extsrc ? "yes" : "no");
        }
        if (c->kind == DDL_INDEX) return "drop index " + Text(static_cast<DropIndexDesc*>(c->desc)->name);
        return "drop view " + Text(static_cast<DropViewDesc*>(c->desc)->name);
    }
    case STMT_ALTER: {
        auto* a = static_cast<AlterDetail*>(d);
        return "alter " + Text(a->table) + " add " + Text(a->column) + ":" + std::to_string(a->sqltype) + ":" +
               std::to_string(a->precision) + ":" + std::to_string(a->scale) + ":" + std::to_string(a->notnull);
    }
    default: {
        // Both the statement's type and the type inside the detail are printed, so a difference
        // between the two would show.
        auto* l = static_cast<LockDetail*>(d);
        return "lock " + std::to_string(STMT_Type(stmt)) + " type " + std::to_string(l->type) + " table " +
               (l->table ? Text(TAB_Name(l->table)) : "-") + " mode " + std::to_string(l->mode);
    }
    }
}

// The catalog fixture and:
//   S (20): A INTEGER, D SMALLINT, E NUMERIC(10,2), G CHAR(8); unique index SA on (A), SDE on (D, E)
//   U (21): A INTEGER, K CHAR(4), F NUMERIC(12,4); no index
struct Gen : Dictionary {
    // Set by Resolve and read by the steps after it; it stays null if parsing fails.
    Ptree* tree = nullptr;
    Gen() {
        // Given in lower case so that the owner BOB expected for views shows the upper-casing.
        CON_SetUID(con, "bob");
        // The 4 and 2 in the row of S, and the 3 and 0 in that of U, match the column and index
        // rows added below; keep them in step when adding either.
        Table("kprtables").rows.push_back({N, "BOB", "S", "20", "T", "4", "2", "0"});
        Table("kprtables").rows.push_back({N, "BOB", "U", "21", "T", "3", "0", "0"});
        auto& cols = Table("kprcolumns").rows;
        // Name, table number, position, type, precision and scale. INTEGER and SMALLINT have
        // precision 0 here, yet the views expect 10 and 5, so those figures are not read straight
        // from these rows.
        cols.push_back({"A", "20", "1", "4", "0", "0", "0"});
        cols.push_back({"D", "20", "2", "5", "0", "0", "0"});
        cols.push_back({"E", "20", "3", "2", "10", "2", "0"});
        cols.push_back({"G", "20", "4", "1", "8", "0", "0"});
        cols.push_back({"A", "21", "1", "4", "0", "0", "0"});
        cols.push_back({"K", "21", "2", "1", "4", "0", "0"});
        cols.push_back({"F", "21", "3", "2", "12", "4", "0"});
        // SA has one part, column 1; SDE has two, columns 2 and 3. The different lengths let the
        // view cases check that the shorter index wins.
        Table("kprindices").rows.push_back({N, "SA", "BOB", "20", "U", "0", "1", "1", "0", "0", "0"});
        Table("kprindices").rows.push_back({N, "SDE", "BOB", "20", "U", "0", "2", "2", "3", "0", "0"});
        Table("kprsources").rows.push_back({"S", "$$TEMP", ""});
        Table("kprsources").rows.push_back({"U", "$$TEMP", ""});
    }
    // Parses and resolves; "" or the error.
    std::string Resolve(const std::string& sql) {
        // Parsing and resolving both report failure by throwing ErrorTrap, with the message
        // waiting on the statement, so one handler serves both.
        try {
            tree = ParseSQL(stmt, sql.c_str(), -3);
            CAT_Resolve(tree);
            return "";
        } catch (const ErrorTrap&) {
            return "ERROR " + Errors();
        }
    }
    std::string Errors() {
        std::string last;
        // Reads until no error is left and keeps the last one only, which also leaves the queue
        // empty for the next step.
        while (ERR* e = STMT_GetError(stmt)) {
            std::string text = ERR_ErrMsg(e);
            // rfind with position 0 tests for a prefix. sizeof counts the terminating zero of the
            // array, hence the - 1 when the prefix is cut off.
            if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
            last = std::string(ERR_State(e)) + ":" + std::to_string(ERR_ErrNo(e)) + ":" + text;
        }
        return last;
    }
    // Resolves and runs the generator of the statement's kind; its detail described, or the error.
    std::string Generate(const std::string& sql) {
        // A statement that fails to resolve stops here, before a generator could run on its tree.
        if (std::string r = Resolve(sql); !r.empty()) return r;
        try {
            PTNODE* root = PT_RootNode(tree);
            // UPDATE and DELETE need their plan before the generator builds a query from it, and
            // DDL needs none. Kinds without a branch go to GenLock, so INSERT is tested by calling
            // GenInsert directly.
            switch (root->kind) {
            case SYM_CREATE: GenCreate(tree, root); break;
            case SYM_DROP: GenDrop(tree, root); break;
            case SYM_ALTER: GenAlter(tree, root); break;
            case SYM_UPDATE: GeneratePlan(tree); GenUpdate(tree, root); break;
            case SYM_DELETE: GeneratePlan(tree); GenDelete(tree, root); break;
            default: GenLock(tree, root); break;
            }
            return Detail(stmt);
        } catch (const ErrorTrap&) {
            return "ERROR " + Errors();
        }
    }
};

// One statement and the exact string Generate has to return for it, be it a description or an
// error.
struct Case {
    const char* sql;
    const char* expect;
};

}  // namespace

// The names mix upper and lower case on purpose: new1 has to come out as NEW1 while its column Bb
// stays Bb. Definition-only, temporary, dummy and external forms each change one part of the
// string.
TEST(StatementDetails, DdlDescriptorsFieldByField) {
    const Case cases[] = {
        {"CREATE TABLE new1 (a INTEGER NOT NULL, Bb CHAR(12), c VARCHAR(5) HIDDEN, n NUMERIC(8,3))",
         "table -.-.NEW1 (a:4:10:0:1 Bb:1:12:0:0 c:12:5:0:4 n:2:8:3:0) def 0 temp 0 type T remote '' ext no"},
        {"CREATE TEMP TABLE tmp1 (k INTEGER)", "table -.-.TMP1 (k:4:10:0:0) def 0 temp 1 type T remote '' ext no"},
        {"CREATE TABLE DEFINITION bob.d1 (k SMALLINT)", "table -.BOB.D1 (k:5:5:0:0) def 1 temp 0 type T remote '' ext no"},
        {"CREATE TABLE ext.own.r9 (k INTEGER)", "table EXT.OWN.R9 (k:4:10:0:0) def 0 temp 0 type T remote '' ext yes"},
        {"CREATE UNIQUE INDEX ix9 ON t (b DESC, a)", "index IX9 on -.-.T unique 1 def 0 (B DESC A) dummy 0 remote '' ext no"},
        {"CREATE DUMMY INDEX dx ON idx (k1)", "index DX on -.-.IDX unique 0 def 0 (K1) dummy 1 remote '' ext no"},
        {"CREATE INDEX DEFINITION dd ON t (a)", "index DD on -.-.T unique 0 def 1 (A) dummy 0 remote '' ext no"},
        {"DROP TABLE t", "drop table -.-.T def 0 remote '' ext no"},
        {"DROP TABLE DEFINITION t", "drop table -.-.T def 1 remote '' ext no"},
        {"DROP INDEX ta", "drop index TA"},
        {"DROP VIEW v1", "drop view V1"},
        {"ALTER TABLE t ADD Zz CHAR(3) NOT NULL", "alter T add Zz:1:3:0:1"},
    };
    for (const Case& c : cases) {
        Gen g;
        EXPECT_EQ(g.Generate(c.sql), c.expect) << c.sql;
    }
    Gen g;   // a table made while the connection creates a dictionary
    // With the create mode set, the same kind of statement has to give type S where the cases
    // above give T.
    CON_SetCreateMode(g.con, 2);
    EXPECT_EQ(g.Generate("CREATE TABLE kprnew (k INTEGER)"), "table -.-.KPRNEW (k:4:10:0:0) def 0 temp 0 type S remote '' ext no");
}

// The cases take the key rules one at a time: unique index, GROUP BY, DISTINCT and UNION, with
// statements between them where no rule applies. U has no index, so a key on it can only come from
// the form of the query.
TEST(StatementDetails, ViewsTheirColumnsAndTheirKeyIndex) {
    const Case cases[] = {
        // One line of text, "*" in front for WITH CHECK OPTION; the table record of type "V".
        {"CREATE VIEW nv AS SELECT g,\na FROM s WITH CHECK OPTION",
         "view NV text [*SELECT g, a FROM s] table -.BOB.NV (G:1:8:0:0 A:4:10:0:0) def 1 temp 0 type V remote '' ext no | "
         "index NV_IX on -.-.NV unique 85 def 1 (A) dummy 0 remote '' ext no"},
        // The unique index with the fewest parts whose columns are all selected.
        {"CREATE VIEW kv (x, y, z) AS SELECT e, d, a FROM s",
         "view KV text [SELECT e, d, a FROM s] table -.BOB.KV (x:2:10:2:0 y:5:5:0:0 z:4:10:0:0) def 1 temp 0 type V remote '' ext no | "
         "index KV_IX on -.-.KV unique 85 def 1 (Z) dummy 0 remote '' ext no"},
        {"CREATE VIEW kv AS SELECT e, d FROM s",
         "view KV text [SELECT e, d FROM s] table -.BOB.KV (E:2:10:2:0 D:5:5:0:0) def 1 temp 0 type V remote '' ext no | "
         "index KV_IX on -.-.KV unique 85 def 1 (E D) dummy 0 remote '' ext no"},
        // A table without a unique index among the FROM tables: no key by that rule.
        {"CREATE VIEW jv AS SELECT s.a, u.k FROM s, u WHERE s.a = u.a",
         "view JV text [SELECT s.a, u.k FROM s, u WHERE s.a = u.a] table -.BOB.JV (A:4:10:0:0 K:1:4:0:0) def 1 temp 0 type V remote '' ext no | "
         "no index"},
        {"CREATE VIEW gv (dd, n) AS SELECT d, COUNT(*) FROM s GROUP BY d",
         "view GV text [SELECT d, COUNT(*) FROM s GROUP BY d] table -.BOB.GV (dd:5:5:0:0 n:4:0:0:0) def 1 temp 0 type V remote '' ext no | "
         "index GV_IX on -.-.GV unique 85 def 1 (DD) dummy 0 remote '' ext no"},
        {"CREATE VIEW dv AS SELECT DISTINCT k FROM u",
         "view DV text [SELECT DISTINCT k FROM u] table -.BOB.DV (K:1:4:0:0) def 1 temp 0 type V remote '' ext no | "
         "index DV_IX on -.-.DV unique 85 def 1 (K) dummy 0 remote '' ext no"},
        {"CREATE VIEW pv AS SELECT k FROM u", "view PV text [SELECT k FROM u] table -.BOB.PV (K:1:4:0:0) def 1 temp 0 type V remote '' ext no | "
                                              "no index"},
        // UNION members: widened column by column; a distinct UNION is keyed by all columns.
        {"CREATE VIEW wv (x, y, z) AS SELECT a, g, e FROM s UNION SELECT k, k, f FROM u",
         "view WV text [SELECT a, g, e FROM s UNION SELECT k, k, f FROM u] table -.BOB.WV (x:1:10:0:0 y:1:8:0:0 z:2:12:4:0) def 1 "
         "temp 0 type V remote '' ext no | index WV_IX on -.-.WV unique 85 def 1 (X Y Z) dummy 0 remote '' ext no"},
        {"CREATE VIEW av (x) AS SELECT a FROM s UNION ALL SELECT a FROM u",
         "view AV text [SELECT a FROM s UNION ALL SELECT a FROM u] table -.BOB.AV (x:4:10:0:0) def 1 temp 0 type V remote '' ext no | "
         "no index"},
        {"CREATE VIEW bv (x) AS SELECT DISTINCT a FROM s UNION ALL SELECT DISTINCT a FROM u",
         "view BV text [SELECT DISTINCT a FROM s UNION ALL SELECT DISTINCT a FROM u] table -.BOB.BV (x:4:10:0:0) def 1 temp 0 type V "
         "remote '' ext no | index BV_IX on -.-.BV unique 85 def 1 (X) dummy 0 remote '' ext no"},
        // The three errors.
        {"CREATE VIEW ev (x, X) AS SELECT a, d FROM s", "ERROR 37000:0:Duplicated column name 'X' in view definition."},
        {"CREATE VIEW ev AS SELECT a, a FROM s", "ERROR 37000:0:Duplicated column name 'A' in view definition."},
        {"CREATE VIEW ev (x) AS SELECT a, d FROM s",
         "ERROR 37000:0:Different number of columns in view definition to number of query result columns"},
        {"CREATE VIEW ev AS SELECT a FROM s UNION SELECT a, k FROM u",
         "ERROR 37000:0:Different number of rows in different halves of union statement during view creation"},
    };
    // An expected error is compared like a description, because Generate turns it into a string
    // starting with ERROR.
    for (const Case& c : cases) {
        Gen g;
        EXPECT_EQ(g.Generate(c.sql), c.expect) << c.sql;
    }
}

// The program builders are called on the resolved tree without a plan, so only their own byte code
// is under test, down to the offsets.
TEST(StatementDetails, SetAndInsertProgramsInTheOrderWritten) {
    struct Program {
        const char* sql;
        const char* listing;
    };
    // The number before each opcode is its byte offset. In d = d + 1 the column load at 5 takes 3
    // bytes, the constant at 8 takes 2, the addition at 10 takes 1 and the store at 11 takes 3, so
    // the next item starts at 14.
    const Program cases[] = {
        // The scalar subquery by its slot, then each value and its store, in the order written.
        {"UPDATE s SET a = (SELECT MAX(a) FROM u), d = d + 1, g = NULL",
         "0000 OP_SCALAR_SUBQUERY 0\n0002 OP_STORE_COLUMN 0 1\n0005 OP_COLUMN 0 2\n0008 OP_INT1 1\n0010 OP_ADD\n"
         "0011 OP_STORE_COLUMN 0 2\n0014 OP_NULL\n0015 OP_STORE_COLUMN 0 4\n0018 OP_END\n"},
        {"INSERT INTO s (d, a) VALUES (?, 5)",
         "0000 OP_PARAM 1\n0002 OP_STORE_COLUMN 0 2\n0005 OP_INT1 5\n0007 OP_STORE_COLUMN 0 1\n0010 OP_END\n"},
        // Without a column list, source column i goes to target column i + 1.
        {"INSERT INTO s SELECT a, a, f, k FROM u",
         "0000 OP_SUBQUERY_COLUMN 0 0\n0003 OP_STORE_COLUMN 0 1\n0006 OP_SUBQUERY_COLUMN 0 1\n0009 OP_STORE_COLUMN 0 2\n"
         "0012 OP_SUBQUERY_COLUMN 0 2\n0015 OP_STORE_COLUMN 0 3\n0018 OP_SUBQUERY_COLUMN 0 3\n0021 OP_STORE_COLUMN 0 4\n0024 OP_END\n"},
        {"INSERT INTO s (g, a) SELECT k, a FROM u",
         "0000 OP_SUBQUERY_COLUMN 0 0\n0003 OP_STORE_COLUMN 0 4\n0006 OP_SUBQUERY_COLUMN 0 1\n0009 OP_STORE_COLUMN 0 1\n0012 OP_END\n"},
    };
    for (const Program& c : cases) {
        Gen g;
        // The later steps use the tree, so a failed resolution ends the test at once.
        ASSERT_EQ(g.Resolve(c.sql), "") << c.sql;
        PTNODE* root = PT_RootNode(g.tree);
        const uint8_t* code = nullptr;
        if (root->kind == SYM_UPDATE) {
            code = gen_uset(g.tree, static_cast<PtUpdate*>(root));
        } else {
            auto* ins = static_cast<PtInsert*>(root);
            // Makes the same choice as GenInsert: column numbers are passed only if the statement
            // has a column list, and null means columns in table order.
            code = gen_ins_code(g.tree, ins->ncols, ins->columns ? ins->colnos : nullptr, ins->values);
        }
        // The whole listing is compared, so a changed order of items, an extra opcode or a missing
        // OP_END would show.
        EXPECT_EQ(OP_List(code), c.listing) << c.sql;
    }
}

// Covers details that carry little more than a type, a table or a name: what COMMIT and its like
// leave null, and which cursor a positioned change refers to.
TEST(StatementDetails, LocksTransactionsAndPositionedCursorNames) {
    // SHARE gives mode 1 and EXCLUSIVE mode 2. UNLOCK prints 0 because GenLock takes the mode from
    // a LOCK node only. Table idx is expected under its catalog name IDX.
    const Case cases[] = {
        {"COMMIT", "lock 434 type 434 table - mode 0"},
        {"ROLLBACK", "lock 436 type 436 table - mode 0"},
        {"TRANSACTION MODE ON", "lock 332 type 332 table - mode 0"},
        {"TRANSACTION OFF", "lock 437 type 437 table - mode 0"},
        {"LOCK TABLE idx IN SHARE MODE", "lock 428 type 428 table IDX mode 1"},
        {"LOCK TABLE idx IN EXCLUSIVE MODE", "lock 428 type 428 table IDX mode 2"},
        {"UNLOCK TABLE idx", "lock 429 type 429 table IDX mode 0"},
    };
    for (const Case& c : cases) {
        Gen g;
        EXPECT_EQ(g.Generate(c.sql), c.expect) << c.sql;
    }
    struct Cursor {
        const char* sql;
        const char* cursor;   // NULL: a searched change
    };
    // Cur_1 has mixed case to show that a cursor name is copied unchanged, unlike the names in
    // DDL. The statements without CURRENT OF must leave it null and not empty.
    const Cursor changes[] = {
        {"UPDATE s SET d = 1 WHERE CURRENT OF Cur_1", "Cur_1"},
        {"UPDATE s SET d = 1 WHERE a = 2", nullptr},
        {"DELETE FROM s WHERE CURRENT OF c2", "c2"},
        {"DELETE FROM s", nullptr},
    };
    for (const Cursor& c : changes) {
        Gen g;
        ASSERT_EQ(g.Resolve(c.sql), "") << c.sql;
        PTNODE* root = PT_RootNode(g.tree);
        // A trap here is reported as a failure of this case and the loop goes on, so one bad
        // statement does not hide the rest.
        try {
            GeneratePlan(g.tree);
            if (root->kind == SYM_UPDATE) GenUpdate(g.tree, root);
            else GenDelete(g.tree, root);
        } catch (const ErrorTrap&) {
            ADD_FAILURE() << c.sql << ": " << g.Errors();
            continue;
        }
        // The detail is an untyped pointer, so the cast has to follow the statement type; the same
        // choice is made for each field below.
        const char* cursor = STMT_Type(g.stmt) == STMT_UPDATE ? static_cast<UpdateDetail*>(STMT_Detail(g.stmt))->cursor
                                                              : static_cast<DeleteDetail*>(STMT_Detail(g.stmt))->cursor;
        EXPECT_EQ(Text(cursor), Text(c.cursor)) << c.sql;
        // The changed table is the query's own first table, whose row the query positions.
        TAB* target = STMT_Type(g.stmt) == STMT_UPDATE ? static_cast<UpdateDetail*>(STMT_Detail(g.stmt))->target
                                                       : static_cast<DeleteDetail*>(STMT_Detail(g.stmt))->target;
        QRY* query = STMT_Type(g.stmt) == STMT_UPDATE ? static_cast<UpdateDetail*>(STMT_Detail(g.stmt))->query
                                                      : static_cast<DeleteDetail*>(STMT_Detail(g.stmt))->query;
        // Compares pointers and not names: a second table object for S would have the right name
        // but not the row buffer that the query positions.
        EXPECT_EQ(target, query->tables[0]) << c.sql;
        EXPECT_EQ(Text(TAB_Name(target)), "S") << c.sql;
    }
}

// Checks the extra table GenInsert makes when a SELECT has an ORDER BY, and that it is absent
// otherwise.
TEST(StatementDetails, InsertSelectWithAnOrderGetsAnOrderedCopy) {
    struct Ordered {
        const char* sql;
        const char* copy;   // index 0 of the ordered copy (result position, D descending), "" none
    };
    // Positions count the result columns from 0. ORDER BY k DESC, a over SELECT k, a reads "0D 1",
    // and ORDER BY 1 names the first column and reads "0".
    const Ordered cases[] = {
        {"INSERT INTO s (g, a) SELECT k, a FROM u ORDER BY k DESC, a", "0D 1"},
        {"INSERT INTO s (a) SELECT a FROM u ORDER BY 1", "0"},
        {"INSERT INTO s (g, a) SELECT k, a FROM u", ""},
        {"INSERT INTO s (a, d) VALUES (1, 2)", ""},
    };
    for (const Ordered& c : cases) {
        Gen g;
        ASSERT_EQ(g.Resolve(c.sql), "") << c.sql;
        try {
            GeneratePlan(g.tree);
            GenInsert(g.tree, PT_RootNode(g.tree));
        } catch (const ErrorTrap&) {
            ADD_FAILURE() << c.sql << ": " << g.Errors();
            continue;
        }
        auto* d = static_cast<InsertDetail*>(STMT_Detail(g.stmt));
        ASSERT_EQ(STMT_Type(g.stmt), STMT_INSERT);
        // The insert program is needed with or without an ordered copy, so it is checked before
        // the cases part.
        EXPECT_NE(d->values_code, nullptr) << c.sql;
        EXPECT_EQ(Text(TAB_Name(QRY_Table(d->target, 0))), "S") << c.sql;
        // An empty string marks a statement without a sort order: both the ordered copy and the
        // source query must then be null.
        if (*c.copy == 0) {
            EXPECT_EQ(d->ordered, nullptr) << c.sql;
            EXPECT_EQ(d->source, nullptr) << c.sql;
            continue;
        }
        ASSERT_NE(d->ordered, nullptr) << c.sql;
        ASSERT_NE(d->source, nullptr) << c.sql;
        // The copy must have the connection's temporary type, the same number of columns as the
        // SELECT's result, and one index, which holds the sort order.
        EXPECT_EQ(TAB_Type(d->ordered), CON_TemporaryType(g.con)) << c.sql;
        EXPECT_EQ(TAB_NumCol(d->ordered), TAB_NumCol(d->source->result)) << c.sql;
        ASSERT_EQ(TAB_NumInd(d->ordered), 1) << c.sql;
        IND* ind = TAB_Index(d->ordered, 0);
        // Writes the index parts in the notation of the table above, a position followed by D if
        // descending, so order and direction are checked together.
        std::string parts;
        for (int i = 0; i < ind->nparts; ++i)
            parts += (i ? " " : "") + std::to_string(ind->parts[i].column) + (ind->parts[i].descending ? "D" : "");
        EXPECT_EQ(parts, c.copy) << c.sql;
    }
}
