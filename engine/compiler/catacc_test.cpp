// Access rights and external sources: the verdicts of access strings as one table, the checks a
// look-up and a column reference run under GRANT/REVOKE security (with the cache's copies, a
// failed privilege read and the administrator-only tables), and the external-source records.
#include "engine/compiler/catacc.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/compiler/cattest.h"
#include "engine/api/rset.h"
#include "head/trap.h"

namespace {

// Statement kinds in the numbering that CAT_AccessVerdict and STMT_SetDetail take. The last row of
// kVerdicts passes 341, which is none of these, and expects answer 2.
constexpr int32_t kSelect = 270, kDelete = 304, kInsert = 305, kUpdate = 308;

// The four strings stand in the order of CAT_AccessVerdict's arguments: both table levels first,
// then both column levels. An answer of 0 lets the statement pass, 259 is a refusal at table
// level, 260 one at column level and 2 a kind the function does not judge.
struct Verdict {
    const char* what;
    const char *user_table, *public_table, *user_column, *public_column;
    int32_t kind;
    int answer;
};

// Taken together the rows fix the order in which levels are asked: the user's column, the user's
// table, PUBLIC's column, PUBLIC's table. The first string that is not empty decides alone. Within
// a string the letters act from left to right and X wipes what came before it, so "XS" ends with
// select granted and "SX" with nothing.
const Verdict kVerdicts[] = {
    {"no privilege row at all reads as A", "A", "", "", "", kDelete, 0},
    {"rows that apply to nobody: every level unspecified", "", "", "", "", kUpdate, 0},
    {"table S, column unspecified, UPDATE: the table refuses", "S", "", "", "", kUpdate, 259},
    {"table SU, column S, UPDATE: the column refuses", "SU", "", "S", "", kUpdate, 260},
    {"table X, column U, UPDATE: the column grants", "X", "", "U", "", kUpdate, 0},
    {"PUBLIC's column X does not override the user's table A", "A", "", "", "X", kSelect, 0},
    {"the user's table S refuses although PUBLIC's column grants U", "S", "", "", "U", kUpdate, 259},
    {"PUBLIC's column decides without rows of the user", "", "A", "", "S", kInsert, 260},
    {"PUBLIC's table decides last", "", "SI", "", "", kInsert, 0},
    {"PUBLIC's table refuses", "", "S", "", "", kDelete, 259},
    {"letters in turn: X then S grants select", "XS", "", "", "", kSelect, 0},
    {"letters in turn: S then X grants nothing", "SX", "", "", "", kSelect, 259},
    {"unknown letters grant nothing", "Q", "", "", "", kSelect, 259},
    {"another statement kind", "A", "", "", "", 341, 2},
};

TEST(AccessVerdict, NearestStringDecidesAndNamesItsLevel) {
    for (const Verdict& v : kVerdicts)
        EXPECT_EQ(CAT_AccessVerdict(v.user_table, v.public_table, v.user_column, v.public_column, v.kind), v.answer)
            << v.what;
}

// A connection under GRANT/REVOKE security for user joe (or dba).
struct Secured : Dictionary {
    // Security is switched on after the base has set up the connection. By default the dictionary
    // runs uncached and the user is joe, who is not the administrator.
    explicit Secured(int cache = 0, const char* user = "joe") : Dictionary(cache) {
        CON_SetGR_Security(con, 1);
        CON_SetGR_UID(con, user);
    }
    // Puts the row straight into the kprauth table of the test dictionary, so no GRANT statement
    // runs and nothing tells a cache about it. An empty user stands for PUBLIC, colno 0 for the
    // table as a whole, and tabid 1 is table T.
    void Grant(const char* user, int colno, const char* access, const char* tabid = "1") {
        Table("kprauth").rows.push_back({tabid, user, std::to_string(colno), access});
    }
    // "pass" or "native: message" of what the statement of the given kind met.
    std::string Try(int32_t kind, const char* table, const char* column) {
        // The kind has to be set before the look-up, because a DELETE is already checked inside
        // CAT_Table.
        STMT_SetDetail(stmt, kind, nullptr);
        try {
            CAT_TABLE* t = CAT_Table(stmt, nullptr, table);
            // A look-up can answer a pointer that is no table record, such as the value 2 in the
            // external-source tests, so it is tested before anything reads through it.
            if (!CAT_IsEntry(t)) return "not found";
            if (column != nullptr) CAT_Column(t, column, 0);
            else CAT_GetAccess(t, nullptr);
            return "pass";
        } catch (const ErrorTrap&) {
            ERR* e = STMT_GetError(stmt);
            if (e == nullptr) return "trap without a diagnostic";
            std::string text = ERR_ErrMsg(e);
            // Drops whatever prefix ends in the last ") " of the message, so the cases compare
            // only the text after it, as in "S1000 259: No UPDATE privilege on table T.". A
            // message without such a prefix is kept whole.
            const size_t cut = text.rfind(") ");
            return std::string(ERR_State(e)) + " " + std::to_string(ERR_ErrNo(e)) + ": " +
                   (cut == std::string::npos ? text : text.substr(cut + 2));
        }
    }
};

TEST(AccessCheck, StatementsMeetTheRightsOfTheirTablesAndColumns) {
    struct Case {
        const char* what;
        int32_t kind;
        const char *table, *column;
        const char* answer;
    };
    const Case cases[] = {
        {"the user's table row grants select", kSelect, "T", "B", "pass"},
        {"PUBLIC's column X leaves the user's table row in force", kSelect, "T", "C", "pass"},
        {"update is refused by the table row", kUpdate, "T", "B", "S1000 259: No UPDATE privilege on table T."},
        {"the user's own column row refuses", kSelect, "T", "A", "S1000 260: No SELECT privilege on column A."},
        {"a statement naming no column is checked at table level", kUpdate, "T", nullptr,
         "S1000 259: No UPDATE privilege on table T."},
        {"DELETE is checked as the table is looked up, on its first column", kDelete, "T", nullptr,
         "S1000 260: No DELETE privilege on column A."},
        {"only SELECT on a system table", kUpdate, "KPRALTIND", "TABNAME",
         "S1000 259: No UPDATE privilege on table KPRALTIND."},
        {"users and passwords are for the administrator", kSelect, "KPRUSER", "USER",
         "S1000 259: No SELECT privilege on table KPRUSER."},
        {"remote connect strings are for the administrator", kSelect, "KPREXTSRC", nullptr,
         "S1000 259: No SELECT privilege on table KPREXTSRC."},
        {"a table without privilege rows is open", kUpdate, "IDX", "K1", "pass"},
    };
    // The same cases run without and with the cache, since a cached copy must lead to the same
    // verdicts as a fresh read. The cases of one round share a connection, so a refusal must not
    // colour the case after it.
    for (int cache : {0, 1}) {
        Secured d(cache);
        // With these three rows column B has no row of its own and falls back on joe's table row
        // S. Column C has PUBLIC's X, but joe's table row is nearer and still grants select.
        // Column A has joe's own X, which is nearer than the table row and refuses with 260.
        d.Grant("joe", 0, "S");
        d.Grant("", 3, "X");
        d.Grant("joe", 1, "X");
        for (const Case& c : cases) {
            EXPECT_EQ(d.Try(c.kind, c.table, c.column), c.answer) << c.what << ", cache " << cache;
            // Holds for the refused cases too: a check that leaves by a trap must have closed its
            // cursors on the way out.
            EXPECT_EQ(d.db.open_cursors, 0) << c.what << ", cache " << cache;
        }
    }
}

TEST(AccessCheck, TheAdministratorReadsTheAdministratorTables) {
    Secured d(0, "dba");
    EXPECT_EQ(d.Try(kSelect, "KPRUSER", "USER"), "pass");
    EXPECT_EQ(d.Try(kSelect, "KPREXTSRC", "CONNSTR"), "pass");
    // The administrator gains the read of these tables, but the rule that a system table takes
    // only SELECT stays in force.
    EXPECT_EQ(d.Try(kUpdate, "KPREXTSRC", "CONNSTR"), "S1000 259: No UPDATE privilege on table KPREXTSRC.")
        << "still a system table";
}

TEST(AccessCheck, WithoutSecurityOrAsTemporaryDbaNothingIsChecked) {
    Secured d;
    // The X row would refuse the update on T, so the pass below can only come from the temporary
    // administrator flag.
    d.Grant("joe", 0, "X");
    CON_SetBecomeDBA(d.con, 1);
    EXPECT_EQ(d.Try(kUpdate, "T", "B"), "pass");
    // The flag is taken back first, so that the second pass shows the effect of switched-off
    // security alone.
    CON_SetBecomeDBA(d.con, 0);
    CON_SetGR_Security(d.con, 0);
    EXPECT_EQ(d.Try(kUpdate, "KPRUSER", "USER"), "pass");
}

TEST(AccessCheck, PrivilegesThatCannotBeReadRefuseTheStatement) {
    // Two ways to lose the privilege read: the prepared set is missing from its catalog slot, or
    // reading KPRAUTH fails. Joe's row grants everything, so a refusal here can only stem from the
    // failed read, which must not be taken for "no rows" and so for open access.
    for (bool empty_slot : {false, true}) {
        Secured d;
        d.Grant("joe", 0, "A");
        if (empty_slot) {
            // The set is destroyed before its slot is cleared, as the slot holds the pointer
            // needed to release it.
            RSET_Destroy(CON_Catalog(d.con)->slot[CAT_SQL_AUTH]);
            CON_Catalog(d.con)->slot[CAT_SQL_AUTH] = nullptr;
        } else {
            d.db.failing.insert("KPRAUTH");
        }
        EXPECT_EQ(d.Try(kSelect, "T", "B"), "S1000 2: Statement failed.") << (empty_slot ? "empty slot" : "read error");
    }
}

TEST(AccessCheck, ARevokeAfterACacheHitIsSeenByTheNextStatement) {
    Secured d(1);
    d.Grant("joe", 0, "S");
    EXPECT_EQ(d.Try(kSelect, "T", "B"), "pass");
    // Changes the access string in place, field 3 of the row Grant pushed, without telling the
    // cache. The next statement must therefore read the privileges anew even though the table
    // itself comes from the cache.
    d.Table("kprauth").rows[0][3] = std::string("X");   // REVOKE SELECT ON T FROM joe
    EXPECT_EQ(d.Try(kSelect, "T", "B"), "S1000 259: No SELECT privilege on table T.");
    d.Table("kprauth").rows[0][3] = std::string("A");
    EXPECT_EQ(d.Try(kDelete, "T", nullptr), "pass");
}

TEST(AccessStrings, RowsOfTheUserAndOfPublicLandOnTheirLevels) {
    Secured d;
    // Both the user name and the access string carry trailing blanks; the name must still match
    // joe and the string must arrive as "SU". The single blank in the next row has to count as
    // PUBLIC.
    d.Grant("joe  ", 0, "SU  ");
    d.Grant(" ", 2, "X");
    d.Grant("Joe", 1, "A");   // user names compare with case
    d.Grant("joe", 9, "A");   // no such column
    CAT_TABLE* t = CAT_Table(d.stmt, nullptr, "T");
    ASSERT_TRUE(CAT_IsEntry(t));
    EXPECT_STREQ(t->access, "SU");
    EXPECT_STREQ(t->public_access, "");
    // cols is indexed from 0, so cols[0] is column number 1. It stays empty because the row for
    // "Joe" belongs to another user.
    EXPECT_STREQ(t->cols[0].access, "");
    EXPECT_STREQ(t->cols[1].public_access, "X");
}

TEST(ExternalSource, OneRecordPerQualifierAndOwner) {
    Dictionary d;
    CAT_TABLE* a = CAT_Table(d.stmt, nullptr, "REMOTE");
    ASSERT_TRUE(CAT_IsEntry(a));
    // Empties the log of reads, so that what it holds afterwards belongs to the second look-up
    // alone.
    d.db.reads.clear();
    CAT_TABLE* b = CAT_ExternalTable(d.stmt, "EXT", "OWN", "REMOTE2");
    ASSERT_TRUE(CAT_IsEntry(b));
    // Compares the pointers: both tables share one record, not two equal copies. The loop below
    // backs this up, as no table whose name starts with KPREXT may have been read again.
    EXPECT_EQ(CAT_External(a), CAT_External(b));
    for (const std::string& r : d.db.reads) EXPECT_EQ(r.rfind("KPREXT", 0), std::string::npos) << r;
    const CAT_EXTSRC* e = CAT_External(a);
    EXPECT_STREQ(e->remotequal, "rq");
    EXPECT_STREQ(e->connstr, "DSN=remote");
    EXPECT_EQ(e->connstr2, nullptr) << "an SQL null is absent";
    EXPECT_EQ(e->connfactor, 1.5);
    EXPECT_EQ(e->combine, 1);
    EXPECT_EQ(e->split_upd, 145);
    EXPECT_STREQ(e->lock_error_str, "ORA-00054");
    EXPECT_STREQ(e->openquote, "") << "absent quotes are empty texts";
    // The last row read comes first; a blank replacement or translation is absent.
    ASSERT_NE(e->functions, nullptr);
    EXPECT_STREQ(e->functions->funcname, "ACOS");
    EXPECT_EQ(e->functions->newname, nullptr);
    EXPECT_EQ(e->functions->translation, nullptr);
    ASSERT_NE(e->functions->next, nullptr);
    EXPECT_STREQ(e->functions->next->newname, "SYSDATE");
    EXPECT_STREQ(e->functions->next->translation, "*");
    EXPECT_EQ(CON_External(d.con, "EXT", "OWN"), e);
}

TEST(ExternalSource, AMissingSourceOrDialectIsLoggedAndAnswersTwo) {
    // The body runs in a child process of its own, which gives it a fresh settings file and log.
    // The parent skips this block, starts the child and judges it by its exit code.
    if (InFreshChild()) {
        Dictionary d;
        ASSERT_TRUE(WriteFile("orvexsd.ini", "[Configuration Settings]\nLogLevel=4\n"));
        d.Table("kprextsrc").rows.push_back({"Q1", "A", N, N, N, N, "NOPE", "1", "1", "N"});
        // Q1.B has no source row, while Q1.A has one whose type NOPE is not defined. Both look-ups
        // answer 2, so only the log lines tell the two causes apart.
        EXPECT_EQ(CAT_ExternalTable(d.stmt, "Q1", "B", "T2"), reinterpret_cast<CAT_TABLE*>(2));
        EXPECT_EQ(CAT_ExternalTable(d.stmt, "Q1", "A", "T2"), reinterpret_cast<CAT_TABLE*>(2));
        const std::string log = ReadFile("vuzedor.log");
        EXPECT_NE(log.find("No external data source defined for (Q1.B)"), std::string::npos) << log;
        EXPECT_NE(log.find("No data source type defined for (Q1.A) (type=NOPE)"), std::string::npos) << log;
        return;
    }
    ChildResult r = RunFreshTest();
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

}  // namespace
