// Internal result sets on a real dictionary: the sets prepare, execute and fetch through the
// real call interface on a connection made by a "C" connect, so every column type comes back
// as the engine describes and converts it. The answers the engine cannot be made to give (a
// still-executing answer, a failed bind) are in rset_script_test.cpp.
#include "engine/api/rset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "head/trap.h"
#include "tests/support/dict_session.h"

namespace {

// Walks the connection's own list, so a statement that a failed or destroyed set left behind shows
// up in the count.
int CountStatements(CON* con) {
    int n = 0;
    for (STMT* s = con->Stmts; s != nullptr; s = s->next) ++n;
    return n;
}

// A dictionary session with one table of every kind of column the sets bind differently.
struct RsetDb {
    DictSession s;
    // Borrowed from the session; stays NULL when the connect failed.
    CON* con = nullptr;
    int base = 0;   // statements the session itself holds
    // Set at the very end of the constructor. Tests assert it first, because a constructor cannot
    // stop the test that uses it.
    bool ok = false;
    RsetDb() {
        if (!s.connected) {
            // ASSERT macros return from the function and do not compile in a constructor, so
            // failures are added by hand.
            ADD_FAILURE() << s.failure;
            return;
        }
        con = s.con;
        for (const char* sql :
             {"CREATE TABLE t (name CHAR(10), num INTEGER, price DOUBLE PRECISION, amount NUMERIC(10,1), note VARCHAR(40))",
              "INSERT INTO t VALUES ('abc', 42, 2.75, -7.9, '  7 apples')",
              "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL)"}) {
            const std::string r = s.Run(sql);
            if (r != "OK") {
                ADD_FAILURE() << sql << ": " << r;
                return;
            }
        }
        // Taken after the setup SQL, so statements the session keeps for itself are not charged to
        // the sets.
        base = CountStatements(con);
        ok = true;
    }
    int Statements() const { return CountStatements(con) - base; }
};

// The arguments are rejected before a statement is allocated, which the count of 0 confirms.
TEST(ResultSet, NothingIsPreparedWithoutAConnectionOrText) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    EXPECT_EQ(RSET_Create(nullptr, "select 1"), nullptr);
    EXPECT_EQ(RSET_Create(db.con, nullptr), nullptr);
    EXPECT_EQ(RSET_Create(db.con, ""), nullptr);
    EXPECT_EQ(db.Statements(), 0);
}

// Reads one row of values and one of NULLs through the functions by name and by position, and
// expects both ways to agree.
TEST(ResultSet, ReadsRowsByNameAndPositionInEveryForm) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    RSET* set = RSET_Create(db.con, "select name, num, price, amount, note from t where num = 42");
    ASSERT_NE(set, nullptr);
    // The row limit and the internal mark are what build sets on the statement before it describes
    // the columns.
    EXPECT_EQ(STMT_MaxRows(set->stmt), -1);
    EXPECT_EQ(set->stmt->internal, 1);
    ASSERT_EQ(RSET_NumCols(set), 5);
    // Positions start at 0, so 1 is the second column of the select list.
    EXPECT_STREQ(RSET_ColName(set, 1), "num");
    EXPECT_EQ(RSET_ColType(set, 4), 12);
    EXPECT_EQ(RSET_ColPrec(set, 4), 40u);
    // Case and trailing blanks do not count in a name.
    EXPECT_EQ(RSET_ColNoByName(set, "PRICE  "), 2);
    EXPECT_EQ(RSET_ColNoByName(set, "nothere"), -1);

    ASSERT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_IsEOF(set), 0);
    struct Value { const char* column; const char* text; int32_t integer; double real; };
    const Value kRow[] = {
        {"name", "abc", 0, 0.0},
        {"num", "42", 42, 42.0},
        {"price", "2.75", 2, 2.75},
        {"amount", "-7.9", -7, -7.9},          // truncated toward zero
        {"note", "  7 apples", 7, 7.0},        // the leading number of a text
    };
    for (int i = 0; i < 5; ++i) {
        const Value& v = kRow[i];
        // The string takes a copy, and the NULL check comes first because a std::string cannot be
        // built from a null pointer.
        std::string text = RSET_Text(set, v.column) ? RSET_Text(set, v.column) : "(null)";
        while (!text.empty() && text.back() == ' ') text.pop_back();   // CHAR(10) comes padded
        EXPECT_EQ(text, v.text) << v.column;
        EXPECT_EQ(RSET_Int(set, v.column), v.integer) << v.column;
        EXPECT_EQ(RSET_LongN(set, i), v.integer) << v.column;
        EXPECT_DOUBLE_EQ(RSET_Double(set, v.column), v.real) << v.column;
        EXPECT_DOUBLE_EQ(RSET_DoubleN(set, i), v.real) << v.column;
        EXPECT_EQ(RSET_IsNull(set, v.column), 0) << v.column;
    }
    // One row has num 42, so this fetch finds no data: the answer is still 0 and the end shows
    // only in RSET_IsEOF.
    EXPECT_EQ(RSET_Next(set), 0);
    EXPECT_EQ(RSET_IsEOF(set), 1);
    EXPECT_EQ(RSET_Close(set), 0);
    // No cache is open, so destroying really drops the statement, as the final count shows.
    EXPECT_EQ(RSET_Destroy(set), 0);

    // NULL of every type, an INTEGER among them, reads as empty, 0 and null.
    set = RSET_Create(db.con, "select name, num, price, amount, note from t where num is null");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(RSET_Open(set), 0);
    ASSERT_EQ(RSET_IsEOF(set), 0);
    for (const Value& v : kRow) {
        // An INTEGER NULL must read as "" and not as "0", which a zeroed row would give without
        // the NULL check.
        EXPECT_STREQ(RSET_Text(set, v.column), "") << v.column;
        EXPECT_EQ(RSET_Int(set, v.column), 0) << v.column;
        EXPECT_EQ(RSET_Double(set, v.column), 0.0) << v.column;
        EXPECT_EQ(RSET_IsNull(set, v.column), 1) << v.column;
    }
    EXPECT_EQ(RSET_Destroy(set), 0);
    // Covers both sets of this test.
    EXPECT_EQ(db.Statements(), 0);
}

// Opening succeeds although nothing is fetched. The values then come from the row RSET_Next
// cleared before the fetch.
TEST(ResultSet, AQueryWithoutRowsOpensAtTheEndWithAnEmptyRow) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    RSET* set = RSET_Create(db.con, "select name, num from t where 1=0");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_IsEOF(set), 1);
    EXPECT_STREQ(RSET_Text(set, "name"), "");
    EXPECT_EQ(RSET_Int(set, "num"), 0);
    RSET_Destroy(set);
}

TEST(ResultSet, UnknownColumnsAnswerAsUnknownAndJumpInTrapMode) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    RSET* set = RSET_Create(db.con, "select num from t where num = 42");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_Int(set, "num"), 42);
    // With trap mode off, a miss is only visible in the answer.
    EXPECT_EQ(RSET_Text(set, "missing"), nullptr);
    EXPECT_EQ(RSET_Int(set, "missing"), -2);
    EXPECT_EQ(RSET_Double(set, "missing"), -2.0);
    EXPECT_EQ(RSET_IsNull(set, "missing"), -2);
    // The set has one column, so 1 is the first position past the end.
    for (int position : {-1, 1, 1000}) {
        EXPECT_EQ(RSET_TextN(set, position), nullptr) << position;
        EXPECT_EQ(RSET_IntN(set, position), -2) << position;
        EXPECT_EQ(RSET_DoubleN(set, position), -2.0) << position;
    }

    ASSERT_NE(RSET_Jbuf(set), nullptr);
    try {
        RSET_Int(set, "missing");
        // Reached only if the lookup returned instead of throwing.
        ADD_FAILURE() << "no jump";
    } catch (const RsetTrap& t) {
        EXPECT_EQ(t.set, set);
        EXPECT_EQ(t.value, 1);
    }
    // Catching the first trap did not turn the mode off, so the lookup by position throws too.
    EXPECT_THROW(RSET_TextN(set, 3), RsetTrap);
    RSET_Close(set);   // trap mode off again
    EXPECT_EQ(RSET_Int(set, "missing"), -2);
    RSET_Destroy(set);
}

// Parameter values stay in the set between executes, and each execute sends them again.
TEST(ResultSet, ParametersAreBoundByPositionAtEveryExecute) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    ASSERT_EQ(db.s.Run("CREATE TABLE p (a VARCHAR(40), b INTEGER, c INTEGER)"), "OK");
    RSET* set = RSET_Create(db.con, "insert into p values (?, ?, ?)");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_ParamText(set, 0, "short"), 0);
    EXPECT_EQ(RSET_ParamInt(set, 1, -12), 0);
    // The position starts as NULL and takes the integer 7 for the second execute, which must clear
    // the NULL mark.
    EXPECT_EQ(RSET_ParamNull(set, 2), 0);
    EXPECT_EQ(RSET_Execute(set), 0);
    EXPECT_EQ(RSET_ParamText(set, 0, "a much longer text than before"), 0);   // the buffer grows
    EXPECT_EQ(RSET_ParamLong(set, 2, 7), 0);
    // Position 1 was not set again, so the second row repeats -12.
    EXPECT_EQ(RSET_Execute(set), 0);
    // The precision follows the new text: 30 characters, no terminator counted.
    EXPECT_EQ(set->params[0].precision, std::strlen("a much longer text than before"));

    // The statement has three markers, so 3 is the first position out of range.
    EXPECT_EQ(RSET_ParamInt(set, 3, 1), -1);
    EXPECT_EQ(RSET_ParamText(set, -1, "x"), -1);
    RSET_Jbuf(set);
    EXPECT_THROW(RSET_ParamNull(set, 3), RsetTrap);
    RSET_Close(set);
    RSET_Destroy(set);
    EXPECT_EQ(db.s.Rows("SELECT a, b, c FROM p ORDER BY a"),
              (std::vector<std::string>{"a much longer text than before,-12,7", "short,-12,NULL"}));
}

// Makes a fetch and an execute fail, each once with trap mode off and once with it on.
TEST(ResultSet, FailuresAreReturnedOrJump) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    // The second row divides by zero: the fetch of that row fails.
    ASSERT_EQ(db.s.Run("CREATE TABLE d (n INTEGER)"), "OK");
    ASSERT_EQ(db.s.Run("INSERT INTO d VALUES (1)"), "OK");
    ASSERT_EQ(db.s.Run("INSERT INTO d VALUES (0)"), "OK");
    RSET* set = RSET_Create(db.con, "select 10 / n q from d");
    ASSERT_NE(set, nullptr);
    // Opening fetches the first row, 10 / 1; the failure waits in the second.
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_Int(set, "q"), 10);
    EXPECT_EQ(RSET_Next(set), -1);
    RSET_Jbuf(set);
    // The set is opened again after the failed fetch. Trap mode is on, but the first row is good
    // and nothing is thrown.
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_THROW(RSET_Next(set), RsetTrap);
    RSET_Close(set);
    RSET_Destroy(set);

    // A unique-index clash fails the execute.
    ASSERT_EQ(db.s.Run("CREATE TABLE u (k INTEGER)"), "OK");
    ASSERT_EQ(db.s.Run("CREATE UNIQUE INDEX u_k ON u (k)"), "OK");
    ASSERT_EQ(db.s.Run("INSERT INTO u VALUES (1)"), "OK");
    set = RSET_Create(db.con, "insert into u values (?)");
    ASSERT_NE(set, nullptr);
    RSET_ParamInt(set, 0, 1);
    // The value 1 is already in the table, so the unique index refuses it.
    EXPECT_EQ(RSET_Execute(set), -1);
    RSET_Jbuf(set);
    // The parameter is still 1, so the same clash now arrives as an exception.
    EXPECT_THROW(RSET_Execute(set), RsetTrap);
    // Trap mode is still on, but dropping a set does not go through RSET_Error and cannot throw.
    RSET_Destroy(set);
    EXPECT_EQ(db.Statements(), 0);
}

TEST(ResultSet, AFailedPrepareDropsTheStatementAndRestoresTheFlags) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    // An unknown table, a condition cut short and an unclosed value list.
    for (const char* text : {"select nothing from nowhere", "select num from t where", "insert into t values (?"}) {
        // Both flags get nonzero values, since RSET_Create sets them to 0 while it works and a
        // forgotten restore would otherwise go unnoticed.
        db.con->ReadOnly = 1;
        db.con->AsyncEnable = 2;
        EXPECT_EQ(RSET_Create(db.con, text), nullptr) << text;
        EXPECT_EQ(db.con->ReadOnly, 1) << text;
        EXPECT_EQ(db.con->AsyncEnable, 2) << text;
        EXPECT_EQ(db.Statements(), 0) << text;
    }
    // Back to the defaults before the part that must succeed.
    db.con->ReadOnly = 0;
    db.con->AsyncEnable = 0;
    // The engine's own SQL may change a read-only connection's dictionary.
    db.con->ReadOnly = 1;
    RSET* set = RSET_Create(db.con, "delete from t where num is null");
    // Cleared before the execute, so what is tested is that the text can be prepared while the
    // connection is read-only.
    db.con->ReadOnly = 0;
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Execute(set), 0);
    RSET_Destroy(set);
}

// Follows three sets through the cache and checks after each step how many statements are left.
TEST(ResultSet, TheCacheHandsASetBackOnlyForTheSamePointerAndText) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    CON* con = db.con;
    static const char kText[] = "select num from t where num = 42";
    // Holds the same characters at another address, which must not match the cache key.
    char other[sizeof kText];
    std::memcpy(other, kText, sizeof kText);
    CON_RsetCache_Open(con);

    RSET* first = RSET_Create(con, kText);
    RSET* second = RSET_Create(con, kText);   // the first is in use
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(db.Statements(), 2);
    EXPECT_EQ(RSET_Destroy(first), 0);        // back to the cache as free
    EXPECT_EQ(first->cache_state, RSET_CACHED_FREE);
    // The same pointer and text bring back the same record, and no statement is added.
    EXPECT_EQ(RSET_Create(con, kText), first);
    EXPECT_EQ(db.Statements(), 2);
    ASSERT_EQ(RSET_Open(first), 0);           // the reused set runs again
    EXPECT_EQ(RSET_Int(first, "num"), 42);
    RSET_Destroy(first);
    RSET* fresh = RSET_Create(con, other);    // equal text, other buffer
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, first);
    // The first set, now free, the second and the fresh one.
    EXPECT_EQ(db.Statements(), 3);

    // Taking a set in use out of the cache leaves it to its owner, whose destroy drops it.
    EXPECT_EQ(RSET_DeCache(second), RSET_CACHED_IN_USE);
    // It has left the cache already, so there is no earlier state to report.
    EXPECT_EQ(RSET_DeCache(second), 0);
    RSET_Destroy(second);
    // The second set was no longer cached, so its destroy dropped the statement; the first and the
    // fresh one remain.
    EXPECT_EQ(db.Statements(), 2);

    CON_RsetCache_Close(con);   // clearing drops the free ones
    // The first set was free and went with the close. The fresh one is in use and survives.
    EXPECT_EQ(db.Statements(), 1);
    EXPECT_EQ(RSET_Destroy(fresh), 0);   // still in use when cleared: its owner drops it
    EXPECT_EQ(db.Statements(), 0);
}

// A purge empties the statement's pool, and the cached set lies in that pool.
TEST(ResultSet, PurgingTheStatementOfACachedSetTakesItOutOfTheCache) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    CON* con = db.con;
    static const char kText[] = "select num from t where num = 42";
    CON_RsetCache_Open(con);
    RSET* set = RSET_Create(con, kText);
    ASSERT_NE(set, nullptr);
    // Kept aside, because the set's record must not be read after the purge.
    STMT* stmt = set->stmt;
    // Returns the set to the cache as free, the state in which a later create would pick it up.
    RSET_Destroy(set);
    STMT_Purge(stmt);
    EXPECT_EQ(stmt->cached_rset, nullptr);
    RSET* again = RSET_Create(con, kText);   // prepares anew rather than reading freed memory
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(RSET_Open(again), 0);
    EXPECT_EQ(RSET_Int(again, "num"), 42);
    // The set is in use, so closing the cache leaves it to the destroy below.
    CON_RsetCache_Close(con);
    RSET_Destroy(again);
}

// Needs no dictionary: each call answers from the pointer and the magic before it touches a
// statement.
TEST(ResultSet, InvalidSetsGetTheirFixedAnswers) {
    // All fields are zero, so the magic does not match, as in a destroyed set.
    RSET dead {};
    for (RSET* set : {static_cast<RSET*>(nullptr), &dead}) {
        EXPECT_EQ(RSET_Open(set), -1);
        EXPECT_EQ(RSET_Execute(set), -1);
        EXPECT_EQ(RSET_Next(set), -1);
        EXPECT_EQ(RSET_Close(set), -1);
        EXPECT_EQ(RSET_ParamText(set, 0, "x"), -1);
        EXPECT_EQ(RSET_Int(set, "a"), -1);
        EXPECT_EQ(RSET_Long(set, "a"), -1);
        EXPECT_EQ(RSET_IsNull(set, "a"), -1);
        EXPECT_EQ(RSET_RowCount(set), -1);
        EXPECT_EQ(RSET_Destroy(set), 0);
        EXPECT_EQ(RSET_Jbuf(set), nullptr);
        EXPECT_EQ(RSET_Text(set, "a"), nullptr);
        EXPECT_EQ(RSET_IsEOF(set), 1);
        EXPECT_EQ(RSET_Double(set, "a"), -1.0);
        // An invalid set cannot be in trap mode, so the code comes back unchanged.
        EXPECT_EQ(RSET_Error(set, 7), 7);
    }
}

TEST(ResultSet, RowCountComesFromTheStatement) {
    IN_FRESH_PROCESS();
    RsetDb db;
    ASSERT_TRUE(db.ok);
    // Three rows with 7 join the rows with 42 and NULL, which the delete must leave out of its
    // count.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(db.s.Run("INSERT INTO t (num) VALUES (7)"), "OK");
    RSET* set = RSET_Create(db.con, "delete from t where num = 7");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Execute(set), 0);
    EXPECT_EQ(RSET_RowCount(set), 3);
    RSET_Destroy(set);
}

}  // namespace
