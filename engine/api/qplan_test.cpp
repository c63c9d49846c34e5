// qplan_test.cpp - the plan printer: golden plans at levels 1 and 2 (UNION, an indexed join,
// LIKE with ESCAPE, EXISTS, INSERT ... SELECT, UPDATE) over hand-built compiled statements, and
// a table of small programs through the readable renderer.
#include "engine/api/qplan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/qry.h"
#include "engine/api/sqlesc.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "tests/support/child.h"
#include "tests/support/fake_drivers.h"

namespace {

// Builds compiled statements by hand, prints them through the plan printer and checks the text, so
// no parser or optimizer takes part. Code assembles a byte-code program, query() and filter() in
// the fixture attach it to a query block, and print() collects the reply as a string. Blocks,
// tables and programs come from the one statement that SetUp opens, and TearDown ends them. Within
// a test a step has to be planned before its index actions and key bounds, since QRY_SetPlan
// starts a new action array.
const std::string kGolden = std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/plans/";

// A byte-code program.
struct Code {
    std::vector<uint8_t> b;
    Code& op(uint8_t o) { b.push_back(o); return *this; }
    // The slot counts from 0 and the column from 1, so col(0, 3) on ORDERS is AMOUNT.
    Code& col(uint8_t slot, uint8_t c) { return op(OP_COLUMN).op(slot).op(c); }
    Code& store(uint8_t slot, uint8_t c) { return op(OP_STORE_COLUMN).op(slot).op(c); }
    Code& outer(uint8_t levels, uint8_t slot, uint8_t c) { return op(OP_OUTER_COLUMN).op(levels).op(slot).op(c); }
    Code& i1(uint8_t v) { return op(OP_INT1).op(v); }
    // The high byte goes first: 1000 is 0x03E8 and is stored as 03 E8.
    Code& i2(uint16_t v) { return op(OP_INT2).op(uint8_t(v >> 8)).op(uint8_t(v)); }
    Code& str(const char* s) {
        op(OP_STRING);
        for (const char* p = s; *p; ++p) b.push_back(uint8_t(*p));
        return op(0);
    }
    // The offset counts the bytes from behind the operand to the target. In the list case below,
    // two rounds of OP_INT1 with its value and OP_IN_ITEM take 2 + 1 + 2 + 1 = 6 bytes, so the
    // offset 6 lands on OP_IN_END.
    Code& jump(uint8_t o, uint16_t off) { return op(o).op(uint8_t(off >> 8)).op(uint8_t(off)); }
    Code& end() { return op(OP_END); }
};

class Plan : public ::testing::Test {
protected:
    void SetUp() override {
        env = ENV_New();
        con = CON_New(env);
        drivers = std::make_unique<FakeDrivers>(con);
        stmt = STMT_New(con);
    }
    // The drivers were made for the connection and the statements hang on it, so both go before it
    // does. The loop reads the list head again each time and ends because STMT_Destroy unlinks the
    // statement it destroys.
    void TearDown() override {
        drivers.reset();
        while (con->Stmts != nullptr) STMT_Destroy(con->Stmts);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // ORDERS (ID, CUST, AMOUNT) and CUSTOMERS (ID, NAME), each with a unique index on ID.
    TAB* table(const char* name) {
        const bool orders = std::string(name) == "ORDERS";
        TAB* t = TAB_New(stmt, name, orders ? 3 : 2, 1);
        TAB_AddCol(t, 1, 4, 10, 0, "ID", 1, 0);
        if (orders) {
            TAB_AddCol(t, 2, 1, 10, 0, "CUST", 1, 1);
            TAB_AddCol(t, 3, 4, 10, 0, "AMOUNT", 1, 1);
        } else {
            TAB_AddCol(t, 2, 1, 20, 0, "NAME", 1, 1);
        }
        TAB_AddIndex(t, 0, 1, 1, 0);
        TAB_SetIndPart(t, 0, 0, 1, 0);
        return t;
    }
    // Gives each table its own step in the order passed, with no index action and no outer join,
    // which is a sequential read. A test that wants an index calls QRY_SetPlan again for that
    // step. The number of subqueries is fixed here, because QRY_SetSubq refuses a slot beyond it.
    QRY* query(std::vector<TAB*> tabs, int nsubq = 0) {
        QRY* q = QRY_New(stmt, static_cast<int>(tabs.size()), nsubq, 0);
        for (size_t i = 0; i < tabs.size(); ++i) {
            QRY_SetTable(q, static_cast<int>(i), tabs[i]);
            QRY_SetPlan(q, static_cast<int>(i), static_cast<int32_t>(i), 0, 0);
        }
        return q;
    }
    void filter(QRY* q, int step, const Code& c) { QRY_SetPlanFilter(q, step, c.b.data(), int32_t(c.b.size())); }
    SEL* select(std::vector<QRY*> branches, int dedup) {
        auto* sel = static_cast<SEL*>(STMT_Alloc(stmt, sizeof(SEL)));
        sel->stmt = stmt;
        sel->nunion = static_cast<int32_t>(branches.size());
        sel->queries = static_cast<QRY**>(STMT_Alloc(stmt, sizeof(QRY*) * branches.size()));
        for (size_t i = 0; i < branches.size(); ++i) sel->queries[i] = branches[i];
        sel->dedup = dedup;
        return sel;
    }
    // values_code and set_code are plain pointers that the tests assign directly, so the program
    // needs a home that outlives the temporary Code. Statement memory lasts until TearDown.
    uint8_t* keep(const Code& c) {
        auto* p = static_cast<uint8_t*>(STMT_Alloc(stmt, c.b.size()));
        std::memcpy(p, c.b.data(), c.b.size());
        return p;
    }
    static std::string print(const std::function<void(EscReply&)>& f) {
        std::vector<char> b(20000);
        EscReply r{b.data(), static_cast<int16_t>(b.size()), 0, 0};
        f(r);
        // A cut plan could still match a golden file written from the same cut text, so truncation
        // fails the test on its own.
        EXPECT_EQ(r.truncated, 0);
        std::string s(b.data(), static_cast<size_t>(r.length));
        // Object identities change from run to run.
        s = std::regex_replace(s, std::regex("QUERY \\([0-9a-f]+\\)"), "QUERY (ID)");
        s = std::regex_replace(s, std::regex("Statement \\([0-9a-f]+\\)"), "Statement (ID)");
        return s;
    }
    // Compares with tests/fixtures/plans/<name>; ORVEX_UPDATE_GOLDEN=1 rewrites the file.
    static void golden(const std::string& name, const std::string& text) {
        if (std::getenv("ORVEX_UPDATE_GOLDEN") != nullptr) WriteFile(kGolden + name, text);
        EXPECT_EQ(text, ReadFile(kGolden + name)) << name;
    }
    ENV* env = nullptr;
    CON* con = nullptr;
    STMT* stmt = nullptr;
    // TearDown resets this by hand. Left to the fixture's destructor, which runs after TearDown,
    // the drivers would be released when the connection was already gone.
    std::unique_ptr<FakeDrivers> drivers;
};

const int kLevels[] = {1, 2};

// SELECT ID FROM ORDERS WHERE AMOUNT > 100 UNION SELECT ID FROM CUSTOMERS WHERE NAME IS NULL
TEST_F(Plan, UnionPrintsEveryMemberAsQueryOne) {
    QRY* a = query({table("ORDERS")});
    filter(a, 0, Code().col(0, 3).i1(100).op(OP_GT).end());
    QRY* b = query({table("CUSTOMERS")});
    filter(b, 0, Code().col(0, 2).op(OP_NULL).op(OP_IS).end());
    SEL* sel = select({a, b}, 1);
    for (int level : kLevels)
        golden("union." + std::to_string(level), print([&](EscReply& r) { print_select(sel, level, r); }));
}

// SELECT ... FROM ORDERS, CUSTOMERS WHERE CUSTOMERS.ID = ORDERS.CUST AND ORDERS.AMOUNT >= 10
// AND ORDERS.ID <> 7, CUSTOMERS read through its index from the join value.
TEST_F(Plan, IndexedJoinShowsItsKeyBounds) {
    QRY* q = query({table("ORDERS"), table("CUSTOMERS")});
    filter(q, 0, Code().col(0, 3).i1(10).op(OP_GE).col(0, 1).i1(7).op(OP_NE).op(OP_AND).end());
    // Replaces the sequential step that query() made with one that has room for one index action;
    // without it the next call would fail, as step 1 would have no actions.
    QRY_SetPlan(q, 1, 1, 1, 0);
    QRY_SetPlanIndex(q, 1, 0, 0, 1, 0);
    // Column 2 of slot 0 is ORDERS.CUST. Step 0 comes first in the join order, so its row is there
    // when step 1 needs a key.
    const Code key = Code().col(0, 2).end();
    QRY_SetPlanIndexGeneric(q, 1, 0, key.b.data(), int32_t(key.b.size()), 0, 0, 0);   // Lower
    // The upper bound is a test on the high end (end 1, kind 1), the lower a set code on the low
    // end (0, 0); QRY_PlanIndexUpper and QRY_PlanIndexLower read just these slots. The same
    // program in both gives an equality.
    QRY_SetPlanIndexGeneric(q, 1, 0, key.b.data(), int32_t(key.b.size()), 1, 1, 0);   // Upper
    QRY_SetPlanIndexNUsed(q, 1, 0, 1, 0);
    SEL* sel = select({q}, 0);
    for (int level : kLevels)
        golden("join." + std::to_string(level), print([&](EscReply& r) { print_select(sel, level, r); }));
}

// SELECT NAME FROM CUSTOMERS WHERE NAME LIKE 'A!%%' ESCAPE '!' OR NAME LIKE 'B%'
TEST_F(Plan, LikeWithAndWithoutEscape) {
    QRY* q = query({table("CUSTOMERS")});
    // OP_LIKE follows column, pattern and escape, and a 0 in the third place means no escape. In
    // the first pattern the ! makes the next % literal and leaves the last % as the wildcard, so
    // it matches names beginning with A%.
    filter(q, 0, Code().col(0, 2).str("A!%%").str("!").op(OP_LIKE).col(0, 2).str("B%").i1(0).op(OP_LIKE).op(OP_OR).end());
    SEL* sel = select({q}, 0);
    for (int level : kLevels)
        golden("like." + std::to_string(level), print([&](EscReply& r) { print_select(sel, level, r); }));
}

// SELECT ... FROM CUSTOMERS WHERE ID > 0 AND EXISTS (SELECT ... FROM ORDERS WHERE CUST = CUSTOMERS.ID)
// with the EXISTS as the second subquery (path 1.2); the first is not evaluated here.
TEST_F(Plan, ExistsNamesItsSubqueryByPath) {
    QRY* q = query({table("CUSTOMERS")}, 2);
    QRY* skipped = query({table("ORDERS")});
    // The skipped block keeps its slot, so the EXISTS in slot 1 is still named 1.2, not 1.1.
    skipped->dont_do = 1;
    QRY* sub = query({table("ORDERS")});
    // outer(1, 0, 1) goes one block out and reads column 1 of slot 0, CUSTOMERS.ID. The link to
    // that block is set by QRY_SetSubq below, which has to run before the print.
    filter(sub, 0, Code().col(0, 2).outer(1, 0, 1).op(OP_EQ).end());
    QRY_SetSubq(q, 0, skipped);
    QRY_SetSubq(q, 1, sub);
    filter(q, 0, Code().col(0, 1).i1(0).op(OP_GT).op(OP_EXISTS).op(1).op(OP_AND).end());
    SEL* sel = select({q}, 0);
    for (int level : kLevels)
        golden("exists." + std::to_string(level), print([&](EscReply& r) { print_select(sel, level, r); }));
}

// INSERT INTO ORDERS (ID, CUST) SELECT ID, NAME FROM CUSTOMERS WHERE ID < 1000
TEST_F(Plan, InsertSelectPrintsTheSelectThenTheValues) {
    QRY* target = query({table("ORDERS")}, 1);
    QRY* source = query({table("CUSTOMERS")});
    filter(source, 0, Code().col(0, 1).i2(1000).op(OP_LT).end());
    QRY_SetSubq(target, 0, source);
    InsertDetail d{};
    d.stmt = stmt;
    d.target = target;
    // Result columns count from 0 and target columns from 1: source column 0 goes to ORDERS.ID and
    // column 1 to ORDERS.CUST.
    d.values_code = keep(Code().op(OP_RESULT_COLUMN).op(0).store(0, 1).op(OP_RESULT_COLUMN).op(1).store(0, 2).end());
    for (int level : kLevels)
        golden("insert." + std::to_string(level), print([&](EscReply& r) { print_insert(&d, level, r); }));
}

// UPDATE ORDERS SET AMOUNT = AMOUNT + 5, CUST = 'x' WHERE ID = ?
TEST_F(Plan, UpdateEndsWithItsAssignments) {
    TAB* orders = table("ORDERS");
    QRY* q = query({orders});
    QRY_SetPlan(q, 0, 0, 1, 0);
    QRY_SetPlanIndex(q, 0, 0, 0, 1, 0);
    const Code key = Code().op(OP_PARAM).op(1).end();
    QRY_SetPlanIndexGeneric(q, 0, 0, key.b.data(), int32_t(key.b.size()), 0, 0, 0);
    QRY_SetPlanIndexGeneric(q, 0, 0, key.b.data(), int32_t(key.b.size()), 1, 1, 0);
    UpdateDetail d{};
    d.stmt = stmt;
    d.target = orders;
    d.query = q;
    d.set_code = keep(Code().col(0, 3).i1(5).op(OP_ADD).store(0, 3).str("x").store(0, 2).end());
    for (int level : kLevels)
        golden("update." + std::to_string(level), print([&](EscReply& r) { print_update(&d, level, r); }));
}

// A table without a name read in order is the block's own result; a missing bound prints "none".
TEST_F(Plan, UnnamedSequentialTableAndMissingBounds) {
    QRY* q = query({TAB_New(stmt, "", 1, 0), table("ORDERS")});
    QRY_SetPlan(q, 1, 1, 1, 1);
    // No key program is set for this action, so both bounds read back as NULL and print as none.
    // The last argument of QRY_SetPlan above, 1, is what prints (left outer).
    QRY_SetPlanIndex(q, 1, 0, 0, 1, 0);
    const std::string text = print([&](EscReply& r) { print_query_plan(q, 1, "1", r); });
    EXPECT_EQ(text, "\r\n(Query: 1)  SEQUENTIAL Read of 1.1 Results\r\n"
                    "\r\n(Query: 1) ORDERS INDEXED (left outer)\r\nIndex No. 0\r\nLower :none\r\nUpper :none\r\n");
}

// Small programs through the readable renderer.
TEST_F(Plan, ReadableRendering) {
    TAB* orders = table("ORDERS");
    QRY* q = query({orders}, 10);
    // Ten slots take the path past one digit: slot 9 is 1.10.
    for (int j = 0; j < 10; ++j) QRY_SetSubq(q, j, query({}));
    const std::string upper = SFN_FuncName(0) != nullptr ? SFN_FuncName(0) : "unknown";
    // With quotes, two such strings and the operator would make a line of 1 + 42 + 3 + 42 = 88
    // characters, enough to force the break.
    const std::string longname(40, 'a');
    struct Case {
        const char* name;
        Code code;
        std::string text;
    };
    // OP_INT4 is high byte first as well: 0, 1, 0, 0 is 65536. An operator on an empty stack
    // prints unknown for each operand instead of failing, and a byte that is no instruction prints
    // nothing.
    const std::vector<Case> cases = {
        {"no program", Code(), "none"},
        {"comparison", Code().col(0, 1).i1(3).op(OP_EQ).end(), " ORDERS.ID = 3"},
        {"conjunction", Code().col(0, 1).i1(3).op(OP_EQ).col(0, 3).i1(9).op(OP_LT).op(OP_AND).end(),
         " (ORDERS.ID = 3 and ORDERS.AMOUNT < 9)"},
        {"long line breaks at the operator",
         Code().str(longname.c_str()).str(longname.c_str()).op(OP_EQ).end(),
         " '" + longname + "' =\r\n '" + longname + "'"},
        {"not", Code().col(0, 2).op(OP_NULL).op(OP_IS).op(OP_NOT).end(), " (not ORDERS.CUST = null)"},
        {"negation", Code().i1(5).op(OP_NEG).end(), " -5"},
        {"numbers of every width", Code().i2(300).op(OP_INT4).op(0).op(1).op(0).op(0).op(OP_ADD).end(), " 300 + 65536"},
        {"parameter", Code().col(0, 1).op(OP_PARAM).op(2).op(OP_EQ).end(), " ORDERS.ID = ?(2)"},
        {"in list", Code().col(0, 1).jump(OP_IN_BEGIN, 6).i1(1).op(OP_IN_ITEM).i1(2).op(OP_IN_ITEM).op(OP_IN_END).end(),
         " ORDERS.ID in ( 1 2 )"},
        {"function", Code().col(0, 2).i1(3).op(OP_CALL_SFN).op(0).op(2).end(), " " + upper + "(ORDERS.CUST,3)"},
        {"concatenation", Code().col(0, 2).str("z").op(OP_CONCAT).end(), " concat(ORDERS.CUST, 'z')"},
        {"quantified subquery", Code().col(0, 1).op(OP_QUANT).op(OP_EQ).op(OP_QUANT_ANY).op(0).end(),
         " ORDERS.ID =any Results of Subquery 1.1"},
        {"tenth subquery", Code().op(OP_EXISTS).op(9).end(), " Exists of Subquery 1.10"},
        {"subquery value", Code().col(0, 1).op(OP_SUBQUERY).op(3).op(OP_EQ).end(), " ORDERS.ID = Subquery 1.4"},
        {"outer column without an outer query", Code().outer(1, 0, 1).end(), " (Correl from Query ) ERROR"},
        {"empty stack", Code().op(OP_ADD).end(), " unknown + unknown"},
        {"jumps are skipped", Code().col(0, 1).jump(OP_JUMP_FALSE, 2).i1(1).i1(2).op(OP_ADD).end(),
         " 1 + 2ORDERS.ID"},   // what is left is written top first
        {"not an instruction", Code().op(0x09).end(), ""},
    };
    for (const Case& c : cases) {
        // data() of an empty vector need not be null, so the case without a program passes an
        // explicit null.
        const uint8_t* code = c.code.b.empty() ? nullptr : c.code.b.data();
        EXPECT_EQ(print([&](EscReply& r) { odbc_add_code(q, code, 1, "1", r); }), c.text) << c.name;
    }
}

// A plan longer than the reply is cut at the capacity.
TEST_F(Plan, LongPlanIsCutAtTheCapacity) {
    QRY* q = query({table("ORDERS")});
    filter(q, 0, Code().col(0, 3).i1(100).op(OP_GT).end());
    char b[16];
    EscReply r{b, sizeof b, 0, 0};
    print_query_plan(q, 1, "1", r);
    EXPECT_EQ(r.truncated, 1);
    EXPECT_EQ(r.length, 15);
}

}  // namespace

namespace {

// An external (pass-through) table: the readable form shows its remote statement and filters
// but no access line; the dump shows its access as for any table.
TEST_F(Plan, ExternalTableShowsItsRemoteStatement) {
    TAB* t = table("ORDERS");
    TAB_ExtNames names{"EXT", "OWN"};
    // The EXT.OWN prefix in the expected text comes from this struct, so names has to stay alive
    // across the prints.
    t->external = reinterpret_cast<CAT_EXTSRC*>(&names);
    char remote[] = "SELECT ID FROM ORDERS WHERE AMOUNT > 5";
    char used[] = "remote index";
    t->remote_text = remote;
    t->actioned_using = used;
    QRY* q = query({t});
    filter(q, 0, Code().col(0, 1).i1(1).op(OP_GT).end());
    EXPECT_EQ(print([&](EscReply& r) { print_query_plan(q, 1, "1", r); }),
              "\r\n(Query: 1) EXT.OWN.ORDERS\r\nExternal: SELECT ID FROM ORDERS WHERE AMOUNT > 5\r\n"
              "Actioned Using: remote index\r\nFILTER : EXT.OWN.ORDERS.ID > 1\r\n");
    // A joined external table shows the join note in place of its remote statement. rfind with
    // position 0 is a starts-with test and leaves the rest of the plan unchecked.
    t->joined = 1;
    EXPECT_EQ(print([&](EscReply& r) { print_query_plan(q, 1, "1", r); }).rfind(
                  "\r\n(Query: 1) EXT.OWN.ORDERS\r\nExternal: Joined with earlier table\r\n", 0),
              0u);
    const std::string full = print([&](EscReply& r) { print_query_plan(q, 2, "1", r); });
    EXPECT_NE(full.find("\r\n(Query: 0) EXT.OWN.ORDERS SEQUENTIAL\r\n"), std::string::npos) << full;
    // names leaves scope before TearDown destroys the statement and its tables, so the link is cut
    // first.
    t->external = nullptr;
}

}  // namespace
