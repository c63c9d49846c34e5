// The remote texts the pass-through regeneration builds, read from the table objects after a
// real prepare on a dictionary whose tables live in other databases (external-source records,
// dialect rows of the peers as fixtures, the cross-source join mode on). No remote connection is
// made: the sources are NOCONNECT and the pass-through driver is a stand-in that opens nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/qss.h"
#include "engine/datasource/qsstest.h"
#include "engine/datasource/recon.h"
#include "head/ddl_iface.h"
#include "tests/support/dict_session.h"

namespace {

// The pass-through driver as prepare sees it: initialise, open and close do nothing.
int Zero(TAB*) { return 0; }
const DSD_CAPABILITY kCaps[] = {{1, DSD_Fn(Zero)}, {2, DSD_Fn(Zero)}, {3, DSD_Fn(Zero)}};
// The 3 matches the number of entries in kCaps, so the two must change together.
const DSD kStandIn = {"$$QSS", 3, kCaps, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
// Finds the handle registered for "$$QSS" and swaps the driver behind it in this connection's map.
// The map keeps a plain pointer to kStandIn, which is why that object has static lifetime. The
// const_cast only fits the pointer to the map's field.
void UseStandIn(CON* con) {
    MAP* m = DS_GetConnectionMap(con);
    const int32_t h = DS_Lookup(con, "$$QSS");
    for (MAP_NODE* n = m->first; n != nullptr; n = n->next)
        if (n->handle == h) n->data = const_cast<DSD*>(&kStandIn);
}

// Dialects of the peers (and two of the seeded ones for their quoting and literal styles).
// Columns as KPREXTTYPE: type, description, fnstart, fnend, ojstart, ojend, split_upd, upd_wco,
// sfu, split_sfu, parameters, trusted, outerjoins, date_literal, spacesensitive, use_alias,
// retry_lock, nowait_word, rowid, lock_error_str, always_nowait, otherflags, openquote, closequote.
const char* const kDialects[] = {
    "INSERT INTO kprexttype VALUES ('SQLITE', 'SQLite', '{fn', '}', '', '', 128, 128, 0, 0, 0, 1, 1, 0, 0, 1, 0, "
    "'', 'rowid', 'locked', 0, 1, '\"', '\"')",
    "INSERT INTO kprexttype VALUES ('PGSQL', 'PostgreSQL', '{fn', '}', '{oj', '}', 3, 2, 1, 1, 1, 1, 1, 0, 1, 1, 0, "
    "'NOWAIT', 'ctid', 'could not obtain lock', 0, 0, '', '')",
    "INSERT INTO kprextfunc VALUES ('SQLITE', 'SOUNDEX', ' ', ' ')",
    "INSERT INTO kprextfunc VALUES ('SQLITE', 'UCASE', 'upper', ' ')",
    "INSERT INTO kprextfunc VALUES ('PGSQL', 'RTRIM', ' ', ' ')",
};

// Sources: qualifier, owner, remote qualifier and owner, type, combine.
const char* const kSources[] = {
    "INSERT INTO kprextsrc VALUES ('LITE', 'BOB', '', 'main', 'NOCONNECT', ' ', 'SQLITE', 1, 1, 'N')",
    "INSERT INTO kprextsrc VALUES ('PG', 'BOB', 'db', 'public', 'NOCONNECT', ' ', 'PGSQL', 1, 1, 'N')",
    "INSERT INTO kprextsrc VALUES ('ORA', 'BOB', '', 'scott', 'NOCONNECT', ' ', 'ORUNIX', 1, 1, 'N')",
    "INSERT INTO kprextsrc VALUES ('PRO', 'BOB', '', '', 'NOCONNECT', ' ', 'PROGRESS', 1, 1, 'N')",
    "INSERT INTO kprextsrc VALUES ('LITE', 'EVE', '', 'other', 'NOCONNECT', ' ', 'SQLITE', 1, 1, 'N')",
    "INSERT INTO kprextsrc VALUES ('BAD', 'BOB', '', 'x;drop table t', 'NOCONNECT', ' ', 'SQLITE', 1, 1, 'N')",
};

// Tables: name, columns, qualifier and owner ("" for a local table).
struct Table {
    // The strings are spliced into SQL without escaping, so they must not contain quotes.
    const char *name, *columns, *qualifier, *owner;
};
// The column names ord, h and v must stay unique to G1, H1 and T3: the fixture later renames them
// by column name alone, whatever table they belong to.
const Table kTables[] = {
    {"T1", "(k integer, x char(10), y varchar(20), d double precision, n numeric(8,2))", "LITE", "BOB"},
    {"T2", "(k integer, z char(10))", "LITE", "BOB"},
    {"T3", "(k integer, v char(10))", "LITE", "EVE"},
    {"P1", "(k integer, x char(10), t time)", "PG", "BOB"},
    {"O1", "(k integer, d date, t time, s timestamp)", "ORA", "BOB"},
    {"G1", "(k integer, ord char(5))", "PRO", "BOB"},
    {"H1", "(k integer, h char(10))", "LITE", "BOB"},
    {"B1", "(k integer)", "BAD", "BOB"},
    {"L1", "(k integer, w char(10))", "", ""},
};

// Builds the dictionary in a fixed order: dialects, sources, then tables. Each table is first
// created as a local one and only afterwards given a qualifier and owner, so setting it up
// involves no remote text. Constructors cannot return an error, so the first failure is kept as
// text and each test asserts that it is empty before going on.
struct Fixture {
    DictSession s{true};
    std::string failure;
    Fixture() {
        if (!s.connected) {
            failure = s.failure;
            return;
        }
        CON_SetGR_UID(s.con, "dba");
        // Has to come before the first prepare on a remote table, which would otherwise go to the
        // real driver.
        UseStandIn(s.con);
        for (const char* sql : kDialects) add(sql);
        for (const char* sql : kSources) add(sql);
        for (const Table& t : kTables) {
            add(std::string("CREATE TABLE ") + t.name + " " + t.columns);
            // Created while T1 is still local, since the next step makes the table remote. The
            // "drop index" case needs this index to exist in the dictionary.
            if (std::string(t.name) == "T1") add("CREATE INDEX t1k ON T1 (k)");
            // An empty qualifier leaves the table local, as with L1.
            if (*t.qualifier)
                add(std::string("UPDATE kprtables SET qualifier = '") + t.qualifier + "', owner = '" + t.owner +
                    "' WHERE tabname = '" + t.name + "'");
        }
        // Names a remote text must never carry as they are.
        add("UPDATE kprcolumns SET colname = 'order' WHERE colname = 'ORD' OR colname = 'ord'");
        // The doubled quotes are SQL escapes, so the stored name is h'or'1. It tests a name that
        // would end a quoted string if it were copied into a remote text unchanged.
        add("UPDATE kprcolumns SET colname = 'h''or''1' WHERE colname = 'H' OR colname = 'h'");
        add("UPDATE kprcolumns SET colname = 'unit price' WHERE colname = 'V' OR colname = 'v'");
    }
    // Later statements still run after a failure, but only the first error is kept, because the
    // ones after it are often just its consequences.
    void add(const std::string& sql) {
        const std::string r = s.Run(sql);
        if (r != "OK" && failure.empty()) failure = sql + ": " + r;
    }
};

// Cursor names are made of the table object's address: shown as "C<n>".
std::string Visible(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // The prefix "CURRENT OF C" has 12 characters and the number after it has nine hexadecimal
        // digits, 21 in all. The loop's own increment adds one to the 20 skipped here, so copying
        // resumes right after the name. The length check keeps the skip from running past the
        // terminator.
        if (std::strncmp(p, "CURRENT OF C", 12) == 0 && std::strlen(p) >= 21) {
            out += "CURRENT OF C<n>";
            p += 20;
            continue;
        }
        // Control bytes 4 and 2 are turned into printable marks. No expected text holds either
        // mark, so a text that still carries such a byte fails with a readable difference.
        if (*p == '\x04') out += "<L>";
        else if (*p == '\x02') out += "<P>";
        else out += *p;
    }
    return out;
}

// Flattens one table's remote state into a line that can be compared: main text, then " || " and
// the second text, the parameters in brackets, the strategy and the row identifier's column. Parts
// that are unset are left out, so a plain fetch shows just its text. A table without pass-through
// state gives an empty string, which Collect drops.
std::string Describe(TAB* t) {
    auto* q = static_cast<QssTable*>(t->qss);
    if (q == nullptr) return "";
    std::string out = q->main_text != nullptr ? Visible(q->main_text) : "-";
    if (q->second_text != nullptr) out += " || " + Visible(q->second_text);
    std::string params;
    for (QssParam* p = q->params; p != nullptr; p = p->next) {
        params += params.empty() ? "" : ",";
        // Each parameter reads statement:number=source. In "2:1=t0c2,2:2=rowid", both belong to
        // the second statement: the first takes its value from column 2 of table slot 0, the
        // second from the row identifier.
        params += std::to_string(p->statement) + ":" + std::to_string(p->number) + "=";
        // The first source that is set wins, and a table column is the fallback. The subquery
        // field is stored plus one, so that zero means none: a stored 1 prints as q0. Its columns
        // count from zero, so q0c1 is the second selected column, whereas t0c2 is the second table
        // column. A leading o1 means the column belongs to the query one level further out, as in
        // "o1t0c1" for a correlated EXISTS.
        if (p->rowid) params += "rowid";
        else if (p->engine_param) params += "p" + std::to_string(p->engine_param);
        else if (p->subquery) params += "q" + std::to_string(p->subquery - 1) + "c" + std::to_string(p->column_no);
        else params += (p->outer_level ? "o" + std::to_string(p->outer_level) : "") + "t" + std::to_string(p->table_slot) +
                       "c" + std::to_string(p->column_no);
    }
    if (!params.empty()) out += " [" + params + "]";
    // Zero is not printed, so a change sent as one whole statement has no suffix. The cases show
    // s1 on changes made row by row through a row identifier, s16 on a fetch opened for update and
    // s17 on a change through the driver's cursor.
    if (q->strategy != 0) out += " s" + std::to_string(q->strategy);
    if (q->rowid_column != 0) out += " rowid@" + std::to_string(q->rowid_column);
    return out;
}

// Walks the query depth first, so the texts of subqueries come before the text of the query that
// uses them. The expected strings depend on this order.
void Collect(QRY* q, std::vector<std::string>* out) {
    if (q == nullptr) return;
    for (int k = 0; k < q->nsubq; ++k) Collect(q->subq[k], out);
    for (int i = 0; i < q->ntables; ++i) {
        // Goes through the plan's steps rather than the FROM order. In the "same source join" case
        // T2 is planned first, so it appears as A1 although T1 is named first in the statement.
        TAB* t = q->tables[q->steps[i].table];
        // A combined table is already part of another table's text, so a join within one source
        // yields one text rather than two.
        if (t->combined) continue;
        const std::string d = Describe(t);
        if (!d.empty()) out->push_back(d);
    }
}

// The remote texts of the prepared statement, tables in plan order (subqueries first).
std::string Texts(STMT* st) {
    std::vector<std::string> out;
    switch (st->type) {
    case STMT_SELECT: {
        auto* sel = static_cast<SEL*>(st->detail);
        // Each branch of a UNION has its own query, and all of them are collected in order.
        for (int i = 0; i < sel->nunion; ++i) Collect(sel->queries[i], &out);
        break;
    }
    case STMT_DELETE: {
        auto* d = static_cast<DeleteDetail*>(st->detail);
        Collect(d->query, &out);
        break;
    }
    case STMT_UPDATE: {
        auto* d = static_cast<UpdateDetail*>(st->detail);
        Collect(d->query, &out);
        break;
    }
    case STMT_INSERT: {
        auto* d = static_cast<InsertDetail*>(st->detail);
        // The rows to insert come from the target's subqueries, so their texts go first. The
        // target is then read directly from slot 0, not through the plan steps. An INSERT ...
        // SELECT handled within one source shows only the INSERT, while one fed from another
        // source shows the fetch, " ## " and an INSERT with parameters.
        for (int k = 0; k < d->target->nsubq; ++k) Collect(d->target->subq[k], &out);
        out.push_back(Describe(d->target->tables[0]));
        break;
    }
    case STMT_CREATE: {
        auto* d = static_cast<CreateDetail*>(st->detail);
        // Kind 261 goes with the table descriptor, and anything else is read as an index. The cast
        // relies on this, so another kind of CREATE must not be passed through here.
        if (d->kind == 261) out.push_back(static_cast<CreateTableDesc*>(d->desc)->remote_text);
        else out.push_back(static_cast<CreateIndexDesc*>(d->desc)->remote_text);
        break;
    }
    case STMT_DROP: {
        auto* d = static_cast<DropDetail*>(st->detail);
        // Other kinds add nothing, so a successful DROP of something else would compare as an
        // empty string.
        if (d->kind == 261) out.push_back(static_cast<DropTableDesc*>(d->desc)->remote_text);
        break;
    }
    default: break;
    }
    std::string joined;
    for (const std::string& s : out) joined += (joined.empty() ? "" : " ## ") + s;
    return joined;
}

// Returns the texts on success and the error text otherwise, so one expected string covers both
// outcomes. The texts are copied out before the statement is closed, because they are read from
// objects that belong to the prepared statement. Closing it leaves the handle ready for the next
// case.
std::string Prepare(DictSession& s, const std::string& sql) {
    const int16_t rc = SQLPrepare(s.h, sql.c_str(), SQL_NUL_TERMINATED);
    std::string out = rc == SQL_OK ? Texts(static_cast<STMT*>(MAP_UnixHandle(s.h))) : s.Errors();
    SQLFreeStmt(s.h, SQL_FREE_CLOSE);
    return out;
}

// The expected texts show how far a condition may be weakened. A condition the source cannot test
// is dropped from an AND, and the engine tests it on the fetched rows, so its columns stay in the
// select list. Under OR the whole condition goes, since sending one arm would lose rows. The same
// holds for NOT: with "NOT (k = 1 AND f)", sending "not k = 1" would lose rows where k is 1 and f
// is false.
struct Case {
    const char* name;
    const char* sql;
    // Either the remote texts in the notation of Describe, joined by " ## ", or the error that the
    // prepare must give.
    const char* texts;
};

}  // namespace

TEST(RemoteTexts, Golden) {
    IN_FRESH_PROCESS();
    Fixture f;
    ASSERT_EQ(f.failure, "");
    // In an alias, the letter tells the tables of one block apart and the number names the block.
    // The outer query uses 1, so a join has A1 and B1, while its first subquery uses 10. Doubles
    // are written with 17 significant digits, enough to read back the same value: 1.5E-7 becomes
    // 1.4999999999999999e-07.
    const Case cases[] = {
        {"selective WHERE: quotes doubled", "SELECT x FROM LITE.BOB.T1 WHERE k = 5 AND x = 'O''Brien'", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE ((A1.x = 'O''Brien') and (A1.k = 5))"},
        {"backslash string stays local", "SELECT x FROM LITE.BOB.T1 WHERE k = 5 AND x = 'a\\b'", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k = 5)"},
        {"control byte stays local", "SELECT x FROM LITE.BOB.T1 WHERE k = 5 AND x = 'a\tb'", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k = 5)"},
        {"double 17 digits", "SELECT x FROM LITE.BOB.T1 WHERE d = 1.5E-7", "SELECT A1.x, A1.d FROM \"main\".\"T1\" A1 WHERE (A1.d = 1.4999999999999999e-07)"},
        {"negation parenthesised", "SELECT x FROM LITE.BOB.T1 WHERE k = -5", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k = (-5))"},
        {"numeric literal", "SELECT x FROM LITE.BOB.T1 WHERE n = 1.50", "SELECT A1.x, A1.n FROM \"main\".\"T1\" A1 WHERE (A1.n = 1.50)"},
        {"pi", "SELECT x FROM LITE.BOB.T1 WHERE d < {fn PI()}", "SELECT A1.x, A1.d FROM \"main\".\"T1\" A1 WHERE (A1.d < 3.1415926535897931)"},
        {"like constant", "SELECT x FROM LITE.BOB.T1 WHERE x LIKE 'a%'", "SELECT A1.x FROM \"main\".\"T1\" A1 WHERE (A1.x like 'a%')"},
        {"like parameter", "SELECT x FROM LITE.BOB.T1 WHERE x LIKE ?", "SELECT A1.x FROM \"main\".\"T1\" A1"},
        {"like column", "SELECT x FROM LITE.BOB.T1 WHERE x LIKE y", "SELECT A1.x, A1.y FROM \"main\".\"T1\" A1"},
        {"like escape", "SELECT x FROM LITE.BOB.T1 WHERE x LIKE 'a!%%' ESCAPE '!'", "SELECT A1.x FROM \"main\".\"T1\" A1 WHERE (A1.x like 'a!%%' escape '!')"},
        {"like space sensitive", "SELECT x FROM PG.BOB.P1 WHERE x LIKE 'a%'", "SELECT A1.x FROM db.public.P1 A1 WHERE (A1.x like {fn CONCAT('a%','%')})"},
        {"is null", "SELECT x FROM LITE.BOB.T1 WHERE x IS NULL AND y IS NOT NULL", "SELECT A1.x, A1.y FROM \"main\".\"T1\" A1 WHERE (A1.x is NULL and A1.y is not NULL)"},
        {"and with lacking fn", "SELECT x FROM LITE.BOB.T1 WHERE k = 1 AND {fn SOUNDEX(x)} = 'a'", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k = 1)"},
        {"or with lacking fn", "SELECT x FROM LITE.BOB.T1 WHERE k = 1 OR {fn SOUNDEX(x)} = 'a'", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1"},
        {"not over partial", "SELECT x FROM LITE.BOB.T1 WHERE NOT (k = 1 AND {fn SOUNDEX(x)} = 'a')", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1"},
        {"fn renamed", "SELECT x FROM LITE.BOB.T1 WHERE {fn UCASE(x)} = 'A'", "SELECT A1.x FROM \"main\".\"T1\" A1 WHERE ({fn upper(A1.x)} = 'A')"},
        {"in list", "SELECT x FROM LITE.BOB.T1 WHERE k IN (1, 2, 3)", "SELECT A1.k, A1.x, A1.y, A1.d, A1.n FROM \"main\".\"T1\" A1 WHERE (((A1.k = 1) or (A1.k = 2)) or (A1.k = 3))"},
        {"not in list", "SELECT x FROM LITE.BOB.T1 WHERE k NOT IN (1, 2)", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k not in (1, 2))"},
        {"same source join", "SELECT T1.x, T2.z FROM LITE.BOB.T1, LITE.BOB.T2 WHERE T1.k = T2.k AND T2.z > 'b'", "SELECT A1.k, A1.z, B1.k, B1.x FROM \"main\".\"T2\" A1, \"main\".\"T1\" B1 WHERE (A1.z > 'b') and (B1.k = A1.k)"},
        {"other owner", "SELECT T1.x, T3.k FROM LITE.BOB.T1, LITE.EVE.T3 WHERE T1.k = T3.k", "SELECT A1.k FROM \"other\".\"T3\" A1 ## SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k = ?) [1:1=t1c1]"},
        {"local remote", "SELECT T1.x, L1.w FROM LITE.BOB.T1, L1 WHERE T1.k = L1.k", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k = ?) [1:1=t1c1]"},
        {"left join", "SELECT T1.x, T2.z FROM LITE.BOB.T1 LEFT OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k", "SELECT A1.k, A1.x, B1.k, B1.z FROM \"main\".\"T1\" A1 LEFT OUTER JOIN \"main\".\"T2\" B1 ON (A1.k = B1.k)"},
        {"in subquery", "SELECT x FROM LITE.BOB.T1 WHERE k IN (SELECT k FROM LITE.BOB.T2 WHERE z = 'q')", "SELECT A10.k, A10.z FROM \"main\".\"T2\" A10 WHERE (A10.z = 'q') ## SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k in (SELECT A10.k FROM \"main\".\"T2\" A10 WHERE (A10.z = 'q')))"},
        {"not exists", "SELECT x FROM LITE.BOB.T1 WHERE NOT EXISTS (SELECT 1 FROM LITE.BOB.T2 WHERE T2.k = T1.k)", "SELECT A10.k FROM \"main\".\"T2\" A10 WHERE (A10.k = ?) [1:1=o1t0c1] ## SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (not exists (SELECT 1 FROM \"main\".\"T2\" A10 WHERE (A10.k = A1.k)))"},
        {"exists correlated", "SELECT x FROM LITE.BOB.T1 WHERE EXISTS (SELECT k FROM LITE.BOB.T2 WHERE T2.k = T1.k)", "SELECT A10.k FROM \"main\".\"T2\" A10 WHERE (A10.k = ?) [1:1=o1t0c1] ## SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE exists (SELECT A10.k FROM \"main\".\"T2\" A10 WHERE (A10.k = A1.k))"},
        {"aggregate", "SELECT count(*), sum(k) FROM LITE.BOB.T1", "SELECT count(*),sum(A10.k) FROM \"main\".\"T1\" A10"},
        {"group by", "SELECT x, count(*) FROM LITE.BOB.T1 GROUP BY x HAVING count(*) > 1", "SELECT A10.x,count(*) FROM \"main\".\"T1\" A10 GROUP BY A10.x HAVING (count(*) > 1)"},
        {"average: its hidden count is not sent", "SELECT avg(d), max(x) FROM LITE.BOB.T1 WHERE k > 2", "SELECT avg(A10.d),max(A10.x) FROM \"main\".\"T1\" A10 WHERE (A10.k > 2)"},
        {"grouping over a predicate the source lacks stays with the engine", "SELECT x, count(*) FROM LITE.BOB.T1 WHERE {fn SOUNDEX(x)} = 'a' GROUP BY x", "SELECT A10.x FROM \"main\".\"T1\" A10"},
        {"count of distinct values stays with the engine", "SELECT count(DISTINCT x) FROM LITE.BOB.T1", "SELECT A10.x FROM \"main\".\"T1\" A10"},
        {"grouping over a same-source join", "SELECT T2.z, sum(T1.d) FROM LITE.BOB.T1, LITE.BOB.T2 WHERE T1.k = T2.k GROUP BY T2.z", "SELECT A10.z,sum(B10.d) FROM \"main\".\"T2\" A10, \"main\".\"T1\" B10 WHERE (B10.k = A10.k) GROUP BY A10.z"},
        {"date literal 1", "SELECT k FROM ORA.BOB.O1 WHERE d = {d '1999-01-05'} AND t = {t '00:30:00'} AND k = ?", "SELECT A1.k, A1.d, A1.t FROM scott.O1 A1 WHERE ((A1.d = {d '05-JAN-1999'}) and ((A1.t = {t '12:30am'}) and (A1.k = :001))) [1:1=p1]"},
        {"time with seconds", "SELECT k FROM ORA.BOB.O1 WHERE t = {t '13:05:10'}", "SELECT A1.k, A1.t FROM scott.O1 A1"},
        {"progress reserved", "SELECT * FROM PRO.BOB.G1", "SELECT A1.k, A1.\"order\" FROM G1 A1"},
        {"blank name", "SELECT * FROM LITE.EVE.T3", "SELECT A1.k, A1.[unit price] FROM \"other\".\"T3\" A1"},
        {"user", "SELECT x FROM LITE.BOB.T1 WHERE x = {fn USER()}", "SELECT A1.x FROM \"main\".\"T1\" A1 WHERE (A1.x = 'bob')"},
        {"hostile column name", "SELECT * FROM LITE.BOB.H1", "S1000 Failed to generate remote query (503)"},
        {"a quoted text holding quotes", "SELECT k FROM LITE.BOB.H1 WHERE {fn LENGTH(\"h'or'1\")} > 0", "SELECT A1.k FROM \"main\".\"H1\" A1 WHERE ({fn LENGTH('h''or''1')} > 0)"},
        {"hostile remote owner", "SELECT k FROM BAD.BOB.B1", "S1000 Failed to generate remote query (503)"},
        {"hostile name in a change", "DELETE FROM BAD.BOB.B1", "S1000 Failed to generate remote query (503)"},
        {"delete whole", "DELETE FROM LITE.BOB.T1 WHERE k = 5", "DELETE FROM \"main\".\"T1\" WHERE (k = 5)"},
        {"delete with a predicate the source lacks goes row by row", "DELETE FROM LITE.BOB.T1 WHERE {fn SOUNDEX(x)} = 'A000' AND k > 1", "SELECT k, x,rowid FROM \"main\".\"T1\" WHERE (k > 1) || DELETE FROM main.T1 WHERE rowid = ? [2:1=rowid] s1 rowid@3"},
        {"update with a predicate the source lacks goes row by row", "UPDATE LITE.BOB.T1 SET k = 0 WHERE {fn SOUNDEX(x)} = 'A000'", "SELECT k, x,rowid FROM \"main\".\"T1\" || UPDATE main.T1 SET k = 0 WHERE rowid = ? [2:1=rowid] s1 rowid@3"},
        {"update over a subquery of the source goes row by row where aliases cannot be written",
         "UPDATE LITE.BOB.T2 SET z = 'sub' WHERE k IN (SELECT k FROM LITE.BOB.T1 WHERE x = 'a')",
         "SELECT A10.k, A10.x FROM \"main\".\"T1\" A10 WHERE (A10.x = 'a') ## SELECT A1.k, A1.z,A1.rowid FROM \"main\".\"T2\" A1 WHERE (A1.k in (SELECT A10.k FROM \"main\".\"T1\" A10 WHERE (A10.x = 'a'))) || UPDATE main.T2 SET z = ? WHERE rowid = ? [2:1=t0c2,2:2=rowid] s1 rowid@3"},
        {"update whole", "UPDATE LITE.BOB.T1 SET k = k + 1 WHERE x = 'a'", "UPDATE \"main\".\"T1\" SET k = (k + 1) WHERE (x = 'a')"},
        {"update split", "UPDATE LITE.BOB.T1 SET x = {fn SOUNDEX(y)} WHERE k = 2", "SELECT k, x, y,rowid FROM \"main\".\"T1\" WHERE (k = 2) || UPDATE main.T1 SET x = ? WHERE rowid = ? [2:1=t0c2,2:2=rowid] s1 rowid@4"},
        {"update split pg", "UPDATE PG.BOB.P1 SET x = 'a\\b' WHERE k = 2", "SELECT k, x FROM db.public.P1 WHERE (k = 2) FOR UPDATE NOWAIT || UPDATE db.public.P1 SET x = :001 WHERE CURRENT OF C<n> [2:1=t0c2] s17"},
        {"delete split", "DELETE FROM LITE.BOB.T1 WHERE k IN (SELECT k FROM L1)", "SELECT A1.k,A1.rowid FROM \"main\".\"T1\" A1 || DELETE FROM main.T1 WHERE rowid = ? [2:1=rowid] s1 rowid@2"},
        {"insert values", "INSERT INTO LITE.BOB.T1 (k, x) VALUES (1, 'a')", "INSERT INTO \"main\".\"T1\" (k, x) VALUES (1, 'a') s1"},
        {"insert hostile value", "INSERT INTO LITE.BOB.T1 (k, x) VALUES (?, 'a\\b')", "INSERT INTO \"main\".\"T1\" (k, x) VALUES (?, ?) [1:1=p1,1:2=t0c2] s1"},
        {"insert select", "INSERT INTO LITE.BOB.T2 (k, z) SELECT k, x FROM LITE.BOB.T1 WHERE k > 3", "INSERT INTO \"main\".\"T2\" (k, z) SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k > 3)"},
        {"insert select over another source goes row by row", "INSERT INTO LITE.BOB.T2 (k, z) SELECT k, 'x' FROM LITE.EVE.T3", "SELECT A1.k FROM \"other\".\"T3\" A1 ## INSERT INTO \"main\".\"T2\" (k, z) VALUES (?, ?) [1:1=q0c0,1:2=q0c1] s1"},
        {"insert select distinct goes row by row", "INSERT INTO LITE.BOB.T2 (k, z) SELECT DISTINCT k, x FROM LITE.BOB.T1", "SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 ## INSERT INTO \"main\".\"T2\" (k, z) VALUES (?, ?) [1:1=q0c0,1:2=q0c1] s1"},
        {"insert select with a parameter", "INSERT INTO LITE.BOB.T2 (k, z) SELECT k, x FROM LITE.BOB.T1 WHERE k > ?", "INSERT INTO \"main\".\"T2\" (k, z) SELECT A1.k, A1.x FROM \"main\".\"T1\" A1 WHERE (A1.k > ?) [1:1=p1]"},
        {"create table", "CREATE TABLE LITE.BOB.T9 (a integer, b varchar(30) not null)", "create table main.T9 (a int,b varchar(30) not null)"},
        {"a type the language lacks is refused before any remote text", "CREATE TABLE LITE.BOB.T8 (a tinyint)", "37000 unknown data type=256 for a (tinyint)"},
        {"create index", "CREATE INDEX t2k ON LITE.BOB.T2 (k, z)", "create index main.T2K on main.T2 (K,Z)"},
        {"drop table", "DROP TABLE LITE.BOB.T2", "DROP TABLE main.T2"},
        {"drop index", "DROP INDEX t1k", "S1000 Failed to generate remote query (509)"},
    };
    // The statements are only prepared, not executed, so the cases do not affect each other. T2 is
    // still there after the "drop table" case, and the subqueries below rely on it.
    for (const Case& c : cases) EXPECT_EQ(Prepare(f.s, c.sql), c.texts) << c.name << "\n" << c.sql;
    // Eleven subqueries: the eleventh (number 20 otherwise, another block's) stays out of the text.
    std::string eleven = "SELECT x FROM LITE.BOB.T1 WHERE k = 0";
    // The constants s0 to s10 make the subqueries distinguishable in the resulting text.
    for (int i = 0; i < 11; ++i) eleven += " AND k IN (SELECT k FROM LITE.BOB.T2 WHERE z = 's" + std::to_string(i) + "')";
    // Cutting at the first "k IN" removes the leading "k = 0 AND", leaving just the eleven IN
    // conditions.
    const std::string texts = Prepare(f.s, "SELECT x FROM LITE.BOB.T1 WHERE " + eleven.substr(eleven.find("k IN")));
    EXPECT_NE(texts.find("(SELECT A10.k FROM \"main\".\"T2\" A10 WHERE (A10.z = 's0'))"), std::string::npos) << texts;
    EXPECT_NE(texts.find("(SELECT A19.k FROM \"main\".\"T2\" A19 WHERE (A19.z = 's9'))"), std::string::npos) << texts;
    // The first ten subqueries use 10 to 19, which reads as a 1 followed by the index. Continuing
    // that pattern for index 10 would give A110, so this checks that no such alias appears.
    EXPECT_EQ(texts.find("A110"), std::string::npos) << texts;
    EXPECT_NE(texts.find("A20.k"), std::string::npos) << texts;   // its own statement
    EXPECT_EQ(texts.find("(SELECT A20"), std::string::npos) << texts;   // never inside another text
    const std::string log = ReadFile(f.s.dir.Path("vuzedor.log"));
    // The caller gets only the general error 503, and the log says which name was refused. For the
    // source with the bad owner, the logged name is that of the table, B1, not the owner's text.
    EXPECT_NE(log.find("Name not allowed in remote text (h'or'1)"), std::string::npos);
    EXPECT_NE(log.find("Name not allowed in remote text (B1)"), std::string::npos);
}

// The prepare pipeline builds the remote form and prepares each remote statement (stage 1),
// except under the show-plan setting; a regeneration failure leaves nothing executable.
TEST(RemoteTexts, PreparePipeline) {
    IN_FRESH_PROCESS();
    Fixture f;
    ASSERT_EQ(f.failure, "");
    struct Case {
        const char* name;
        int show_plan;
        const char* sql;
        const char* error;
        // The qss_stage expected after a successful prepare. The -1 of the failing case is not
        // compared, because that branch looks only at the error and the statement type.
        int stage;
    } cases[] = {
        {"prepared at once", 0, "SELECT x FROM LITE.BOB.T1", "", 1},
        {"show plan: texts only", 1, "SELECT x FROM LITE.BOB.T1", "", 0},
        {"a failure", 0, "SELECT * FROM LITE.BOB.H1", "S1000 Failed to generate remote query (503)", -1},
    };
    for (const Case& c : cases) {
        // The setting stays on the connection, so each case writes it, zero included. It has to be
        // set before the prepare that reads it.
        f.s.con->MXJShowPlan = c.show_plan;
        const int16_t rc = SQLPrepare(f.s.h, c.sql, SQL_NUL_TERMINATED);
        // Fetched even when the prepare failed: the handle stays valid, and its type shows that
        // nothing executable was left behind.
        auto* st = static_cast<STMT*>(MAP_UnixHandle(f.s.h));
        if (*c.error) {
            EXPECT_NE(rc, SQL_OK) << c.name;
            EXPECT_EQ(f.s.Errors(), c.error) << c.name;
            EXPECT_EQ(st->type, STMT_NONE) << c.name;
        } else {
            // Must be a fatal check, since the lines below follow pointers that exist only after a
            // successful prepare. The casts also assume that each successful case is a SELECT from
            // one table.
            ASSERT_EQ(rc, SQL_OK) << c.name << f.s.Errors();
            TAB* t = static_cast<SEL*>(st->detail)->queries[0]->tables[0];
            ASSERT_NE(t->qss, nullptr) << c.name;
            EXPECT_STREQ(static_cast<QssTable*>(t->qss)->main_text, "SELECT A1.x FROM \"main\".\"T1\" A1") << c.name;
            EXPECT_EQ(t->qss_stage, c.stage) << c.name;
        }
        SQLFreeStmt(f.s.h, SQL_FREE_CLOSE);
    }
    f.s.con->MXJShowPlan = 0;
}

// ---- end to end on SQLite ------------------------------------------------------------------------

namespace {

// Remote tables T1 and T2 of a SQLite database reached as DSN r1, and a local table L1.
struct SqlitePeer {
    // Members are initialised in the order of their declaration, and the path of db is built from
    // dir, so dir has to stay ahead of it.
    std::string dir = QssOdbcDir();
    SqliteDb db{dir + "/r1.db"};
    DictSession s{true};
    std::string failure;
    SqlitePeer() {
        if (!s.connected) {
            failure = s.failure;
            return;
        }
        // The rows cover values that are awkward to carry in SQL text: an embedded quote, a
        // backslash, a tiny negative number and a NULL in both x and d. The value 'a' occurs
        // twice, for the grouping and DISTINCT cases.
        for (const char* sql :
             {"CREATE TABLE T1 (k integer, x char(10), d double precision)", "CREATE TABLE T2 (k integer, z char(10))",
              "INSERT INTO T1 VALUES (1, 'a', 1.5)", "INSERT INTO T1 VALUES (2, 'b''c', -0.0000001)",
              "INSERT INTO T1 VALUES (3, 'a\\b', NULL)", "INSERT INTO T1 VALUES (4, NULL, 2.25)",
              "INSERT INTO T1 VALUES (5, 'a', 3)", "INSERT INTO T2 VALUES (1, 'one')", "INSERT INTO T2 VALUES (2, 'two')",
              "INSERT INTO T2 VALUES (9, 'nine')"})
            if (const std::string e = db.Exec(sql); !e.empty() && failure.empty()) failure = std::string(sql) + ": " + e;
        CON_SetGR_UID(s.con, "dba");
        CON_SetExternalDSN(s.con, "r1");
        // The first dialect row must remain the SQLITE one, because it is picked by position. T1
        // and T2 are declared again in the engine's dictionary with the same columns as in SQLite,
        // then marked as belonging to LITE. L1 gets its row here because it stays local.
        for (const std::string& sql : std::vector<std::string>{
                 kDialects[0], "INSERT INTO kprextfunc VALUES ('SQLITE', 'SOUNDEX', ' ', ' ')",
                 "INSERT INTO kprextsrc VALUES ('LITE', 'BOB', '', '', 'DSN=r1', ' ', 'SQLITE', 1, 1, 'N')",
                 "CREATE TABLE T1 (k integer, x char(10), d double precision)", "CREATE TABLE T2 (k integer, z char(10))",
                 "CREATE TABLE L1 (k integer, w char(10))", "INSERT INTO L1 VALUES (2, 'local')",
                 "UPDATE kprtables SET qualifier = 'LITE', owner = 'BOB' WHERE tabname = 'T1' OR tabname = 'T2'"})
            if (const std::string r = s.Run(sql); r != "OK" && failure.empty()) failure = sql + ": " + r;
    }
    // The remote rows as the engine's session shows them ("a,b", NULL for null).
    std::string Direct(const std::string& sql) {
        // Reads the SQLite database directly, so a check does not rely on the engine path it is
        // testing. The column separator is rewritten to a comma, which would also change a "|"
        // inside a value, so the test data must not contain one.
        std::string out;
        for (std::string row : db.Rows(sql)) {
            for (char& c : row)
                if (c == '|') c = ',';
            out += (out.empty() ? "" : "; ") + row;
        }
        return out;
    }
};

}  // namespace

QSS_LEAK_SUPPRESSIONS

TEST(RemoteTexts, SqliteAnswersAsTheEngineDoes) {
    IN_FRESH_PROCESS();
    SqlitePeer p;
    ASSERT_EQ(p.failure, "");
    // Several cases pin down where a condition is applied. With T2.z = 'two' inside ON, row 1
    // stays and its z becomes NULL; as a filter after the join it would remove the row. The
    // aggregates follow from the five rows: k sums to 1+2+3+4+5 = 15. Queries that return several
    // rows are ordered where the expected string depends on it.
    struct Case {
        const char* name;
        const char* through;   // through the engine
        const char* answer;    // the rows expected
    } cases[] = {
        {"selective WHERE", "SELECT k, x FROM LITE.BOB.T1 WHERE k = 2 OR x = 'a' ORDER BY k", "1,a; 2,b'c; 5,a"},
        {"a backslash value is tested by the engine", "SELECT k FROM LITE.BOB.T1 WHERE x = 'a\\b'", "3"},
        {"tiny and negative numbers", "SELECT k FROM LITE.BOB.T1 WHERE d < 0", "2"},
        {"same-source join", "SELECT T1.k, T2.z FROM LITE.BOB.T1, LITE.BOB.T2 WHERE T1.k = T2.k ORDER BY 1", "1,one; 2,two"},
        {"left join", "SELECT T1.k, T2.z FROM LITE.BOB.T1 LEFT OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k ORDER BY 1",
         "1,one; 2,two; 3,NULL; 4,NULL; 5,NULL"},
        {"left join with a constant in ON", "SELECT T1.k, T2.z FROM LITE.BOB.T1 LEFT OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k AND T2.z = 'two' ORDER BY 1",
         "1,NULL; 2,two; 3,NULL; 4,NULL; 5,NULL"},
        {"left join filtered after the join", "SELECT T1.k FROM LITE.BOB.T1 LEFT OUTER JOIN LITE.BOB.T2 ON T1.k = T2.k WHERE T2.z IS NULL ORDER BY 1",
         "3; 4; 5"},
        {"distinct and order by stay with the engine", "SELECT DISTINCT x FROM LITE.BOB.T1 WHERE k < 5 ORDER BY x",
         "a; a\\b; b'c; NULL"},
        {"union of two sources' branches", "SELECT k FROM LITE.BOB.T1 WHERE k < 2 UNION SELECT k FROM LITE.BOB.T2 ORDER BY 1", "1; 2; 9"},
        {"local and remote", "SELECT T1.x, L1.w FROM LITE.BOB.T1, L1 WHERE T1.k = L1.k", "b'c,local"},
        {"IN subquery of the same source", "SELECT k FROM LITE.BOB.T1 WHERE k IN (SELECT k FROM LITE.BOB.T2) ORDER BY k", "1; 2"},
        {"NOT EXISTS", "SELECT k FROM LITE.BOB.T1 WHERE NOT EXISTS (SELECT 1 FROM LITE.BOB.T2 WHERE T2.k = T1.k) ORDER BY k",
         "3; 4; 5"},
        {"aggregate pushed down", "SELECT count(*), sum(k), max(x) FROM LITE.BOB.T1", "5,15,b'c"},
        {"grouping pushed down", "SELECT x, count(*) FROM LITE.BOB.T1 GROUP BY x HAVING count(*) > 1", "a,2"},
        {"grouping the engine does", "SELECT x, count(*) FROM LITE.BOB.T1 WHERE {fn SOUNDEX(x)} <> 'Z' GROUP BY x ORDER BY 1",
         "a,2; a\\b,1; b'c,1; NULL,1"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinRows(p.s.Rows(c.through)), c.answer) << c.name << "\n" << c.through;
    // A decimal-comma engine still writes its numbers with a point in remote text.
    NUM_SetDecSepChar(',');
    // Of the values 1.5, -0.0000001, NULL, 2.25 and 3, only 2.25 in row 4 lies between the limits.
    // A constant written as 1,5 would not be read as one number by SQLite.
    EXPECT_EQ(JoinRows(p.s.Rows("SELECT k FROM LITE.BOB.T1 WHERE d > 1.5 AND d < 2.500 ORDER BY k")), "4");
    // The separator is not tied to a connection, so it is put back before the changes below run.
    NUM_SetDecSepChar('.');

    // These run in order on the same data, and later results depend on earlier ones. T2 gains rows
    // 7, 8, 101 and 102 and its row 9 becomes 19, so deleting k > 6 leaves 2 rows. Row 4 of T1
    // gets X000 from the row-by-row update, which is what the later SOUNDEX delete finds. Moving
    // or removing a case means working out the following ones again.
    struct Change {
        const char* name;
        const char* sql;
        const char* check;   // on the SQLite side
        const char* rows;
    } changes[] = {
        {"insert", "INSERT INTO LITE.BOB.T2 (k, z) VALUES (7, 'it''s')", "SELECT k, z FROM T2 WHERE k = 7", "7,it's"},
        {"insert a backslash value as a parameter", "INSERT INTO LITE.BOB.T2 (k, z) VALUES (8, 'c:\\d')",
         "SELECT k, z FROM T2 WHERE k = 8", "8,c:\\d"},
        {"update whole", "UPDATE LITE.BOB.T2 SET k = k + 10 WHERE z = 'nine'", "SELECT k FROM T2 WHERE z = 'nine'", "19"},
        {"update row by row", "UPDATE LITE.BOB.T1 SET x = {fn SOUNDEX('x')} WHERE k = 4", "SELECT x FROM T1 WHERE k = 4", "X000"},
        {"insert select whole", "INSERT INTO LITE.BOB.T2 (k, z) SELECT k + 100, x FROM LITE.BOB.T1 WHERE k < 3",
         "SELECT k, z FROM T2 WHERE k > 100 ORDER BY k", "101,a; 102,b'c"},
        {"delete whole", "DELETE FROM LITE.BOB.T2 WHERE k > 6", "SELECT count(*) FROM T2", "2"},
        {"a predicate the source lacks decides row by row", "DELETE FROM LITE.BOB.T1 WHERE {fn SOUNDEX(x)} = 'X000'",
         "SELECT k FROM T1 ORDER BY k", "1; 2; 3; 5"},
        {"delete row by row", "DELETE FROM LITE.BOB.T1 WHERE k IN (SELECT k FROM L1)", "SELECT k FROM T1 ORDER BY k", "1; 3; 5"},
        {"update over a subquery of the source (no alias in its UPDATE)",
         "UPDATE LITE.BOB.T2 SET z = 'sub' WHERE k IN (SELECT k FROM LITE.BOB.T1 WHERE x = 'a')",
         "SELECT k, z FROM T2 ORDER BY k", "1,sub; 2,two"},
    };
    for (const Change& c : changes) {
        EXPECT_EQ(p.s.Run(c.sql), "OK") << c.name;
        // Checked on the SQLite side, so an OK from the engine is not enough: the row must really
        // have changed there.
        EXPECT_EQ(p.Direct(c.check), c.rows) << c.name;
    }
}

// WHERE CURRENT OF a remote cursor: the row is changed through the cursor the driver names.
TEST(RemoteTexts, PositionedChanges) {
    IN_FRESH_PROCESS();
    Fixture f;
    ASSERT_EQ(f.failure, "");
    // A second statement handle is needed, because the cursor has to stay prepared while the
    // session's own handle prepares the changes that refer to it.
    int32_t cursor = -1;
    ASSERT_EQ(SQLAllocStmt(f.s.hdbc, &cursor), SQL_OK);
    // This name is how the two changes below find the cursor, and it is the engine's name for it,
    // not the one sent to the remote source.
    ASSERT_EQ(SQLSetCursorName(cursor, "c1", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLPrepare(cursor, "SELECT k, x FROM PG.BOB.P1 FOR UPDATE", SQL_NUL_TERMINATED), SQL_OK) << f.s.Errors();
    auto* st = static_cast<STMT*>(MAP_UnixHandle(cursor));
    TAB* t = static_cast<SEL*>(st->detail)->queries[0]->tables[0];
    // The remote text also fetches t, although the statement selects only k and x. NOWAIT comes
    // from the nowait word in the PGSQL dialect row.
    EXPECT_EQ(Describe(t), "SELECT A1.k, A1.x, A1.t FROM db.public.P1 A1 FOR UPDATE NOWAIT s16");
    const unsigned number = static_cast<QssTable*>(t->qss)->cursor_no;
    char name[16];
    // Builds the remote cursor name from its number, padded to nine hexadecimal digits: 255 gives
    // C0000000FF. A 32-bit number needs at most eight digits, so the length is fixed, which the
    // skip in Visible depends on. The ten characters and the terminator fit in the buffer.
    std::snprintf(name, sizeof name, "C%09X", number);
    const struct {
        const char* sql;
        std::string text;
    } cases[] = {
        {"DELETE FROM PG.BOB.P1 WHERE CURRENT OF c1", std::string("DELETE FROM db.public.P1 WHERE CURRENT OF ") + name + " s1"},
        {"UPDATE PG.BOB.P1 SET x = 'q' WHERE CURRENT OF c1",
         std::string("UPDATE db.public.P1 SET x = 'q' WHERE CURRENT OF ") + name + " s1"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SQLPrepare(f.s.h, c.sql, SQL_NUL_TERMINATED), SQL_OK) << c.sql << f.s.Errors();
        auto* ch = static_cast<STMT*>(MAP_UnixHandle(f.s.h));
        // Delete and update keep their target in different detail types, so the statement type
        // must be tested before the cast.
        TAB* target = ch->type == STMT_DELETE ? static_cast<DeleteDetail*>(ch->detail)->target
                                              : static_cast<UpdateDetail*>(ch->detail)->target;
        auto* q = static_cast<QssTable*>(target->qss);
        ASSERT_NE(q, nullptr) << c.sql;
        // The raw text is compared rather than the output of Describe, which would replace the
        // cursor number with a placeholder and hide a reference to the wrong cursor.
        EXPECT_EQ(std::string(q->main_text) + " s" + std::to_string(q->strategy), c.text) << c.sql;
        SQLFreeStmt(f.s.h, SQL_FREE_CLOSE);
    }
    // Dropped rather than just closed, because this handle was allocated by the test. It has to
    // outlive both changes, which name its cursor.
    SQLFreeStmt(cursor, SQL_FREE_DROP);
}
