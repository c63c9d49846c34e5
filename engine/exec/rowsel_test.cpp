// Tests of row-selection expressions: the code each text compiles to (as a listing), syntax
// errors, column marks, and evaluation on fixture rows.
#include "engine/exec/rowsel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/exec/opcodes.h"
#include "engine/exec/stk.h"
#include "head/trap.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

namespace {

// The fixture: a query of two tables. The first: A INTEGER (1), B CHAR(9) (2), D INTEGER (3),
// C INTEGER numbered 200, and TR INTEGER (4) whose transform expression subtracts 1 (the form the
// row selection switches on while it evaluates); the second: Q INTEGER (4). User functions
// answer "3".
struct Table {
    // Members are initialised in declaration order, and the ones below use this statement and its
    // connection, so it has to come first.
    ExecStmt st;
    ExecUserFunction uf{&st.con};
    QRY* q = QRY_New(st.stmt(), 2, 0, 0);
    // The odd entries are deliberate inputs: "b   " tests case and trailing blanks in names, and
    // C, the fourth column, is numbered 200 to tell column number from position.
    TAB* t0 = ExecNewTable(st.stmt(), "T0", {{"A", 1, 4, 10}, {"b   ", 2, 1, 9}, {"D", 3, 4, 10}, {"C", 200, 4, 10}, {"TR", 4, 4, 10}});
    TAB* t1 = ExecNewTable(st.stmt(), "T1", {{"Q", 4, 4, 10}});
    // These pointers follow the position in the list above, so inserting a column there shifts
    // them.
    COL* a = &t0->cols[0];
    COL* b = &t0->cols[1];
    COL* d = &t0->cols[2];
    COL* c = &t0->cols[3];
    COL* x = &t0->cols[4];
    Table() {
        QRY_SetTable(q, 0, t0);
        QRY_SetTable(q, 1, t1);
        // Reads column 4 of slot 0, subtracts 1 and stores the result back, so a TR of 100 is seen
        // as 99 while the transform is on.
        const uint8_t transform[] = {OP_COLUMN, 0, 4, OP_INT1, 1, OP_SUB, OP_STORE_COLUMN, 0, 4, OP_END};
        COL_SetAssignExpr(x, transform, sizeof transform, 1);
    }
    const uint8_t* Compile(const char* text) { return TAB_CompileSelectExpr(t0, text); }
};

// A listing without offsets, instructions joined by "; " (jump targets keep their offsets).
std::string Listing(const uint8_t* code) {
    std::istringstream in(OP_List(code));
    std::string line, out;
    while (std::getline(in, line)) {
        if (!out.empty()) out += "; ";
        // Cuts the first five characters, the offset and its blank. A line shorter than that would
        // make substr throw.
        out += line.substr(5);
    }
    return out;
}

// One text and the listing expected for it, written in the form Listing() returns.
struct CompileCase {
    const char* text;
    const char* code;
};

TEST(RowSelection, TextsCompileToTheirCode) {
    const CompileCase cases[] = {
        {"A = 1 AND B > 'x  '", "OP_COLUMN 0 1; OP_INT1 1; OP_EQ; OP_COLUMN 0 2; OP_STRING 'x'; OP_GT; OP_AND; OP_END"},
        {"NOT A IN (1, 2)",
         "OP_COLUMN 0 1; OP_IN_BEGIN ->0013; OP_INT1 1; OP_IN_ITEM; OP_INT1 2; OP_IN_ITEM; OP_IN_END; OP_NOT; OP_END"},
        {"A NOT IN (1)", "OP_COLUMN 0 1; OP_IN_BEGIN ->0010; OP_INT1 1; OP_IN_ITEM; OP_IN_END; OP_NOT; OP_END"},
        {"A IS NULL", "OP_COLUMN 0 1; OP_NULL; OP_IS; OP_END"},
        {"a is not null", "OP_COLUMN 0 1; OP_NULL; OP_IS; OP_NOT; OP_END"},
        {"$MAP(A, B)", "OP_END"},
        {"$MAP(A, B) AND D = 1", "OP_COLUMN 0 3; OP_INT1 1; OP_EQ; OP_END"},
        {"D = 1 OR $MAP(A, B)", "OP_COLUMN 0 3; OP_INT1 1; OP_EQ; OP_END"},
        {"NOT $MAP(A, B)", "OP_END"},
        {"~F(A, 2)~ = 3", "OP_STRING 'F'; OP_COLUMN 0 1; OP_INT1 2; OP_CALL_USER 2 0; OP_INT1 3; OP_EQ; OP_END"},
        {"~G~ = 'y'", "OP_STRING 'G'; OP_CALL_USER 0 0; OP_STRING 'y'; OP_EQ; OP_END"},
        {"C = 5", "OP_COLUMN 0 200; OP_INT1 5; OP_EQ; OP_END"},
        {"A BETWEEN 1 AND 3", "OP_COLUMN 0 1; OP_INT1 1; OP_COLUMN 0 1; OP_INT1 3; OP_BETWEEN; OP_END"},
        {"A + 1 NOT BETWEEN D AND 3",
         "OP_COLUMN 0 1; OP_INT1 1; OP_ADD; OP_COLUMN 0 3; OP_COLUMN 0 1; OP_INT1 1; OP_ADD; OP_INT1 3; OP_BETWEEN; "
         "OP_NOT; OP_END"},
        {"B LIKE 'a%'", "OP_COLUMN 0 2; OP_STRING 'a%'; OP_INT1 0; OP_LIKE; OP_END"},
        {"B NOT LIKE 'a%'", "OP_COLUMN 0 2; OP_STRING 'a%'; OP_INT1 0; OP_LIKE; OP_NOT; OP_END"},
        {"A + 2 * D - -C % 4 >= 0",
         "OP_COLUMN 0 1; OP_INT1 2; OP_COLUMN 0 3; OP_MUL; OP_ADD; OP_COLUMN 0 200; OP_NEG; OP_INT1 4; OP_MOD; OP_SUB; "
         "OP_INT1 0; OP_GE; OP_END"},
        {"B || 'z' <> 'q' OR A / 2 <= +D",
         "OP_COLUMN 0 2; OP_STRING 'z'; OP_CONCAT; OP_STRING 'q'; OP_NE; OP_COLUMN 0 1; OP_INT1 2; OP_DIV; "
         "OP_COLUMN 0 3; OP_LE; OP_OR; OP_END"},
        {"A = NOT 1", "OP_COLUMN 0 1; OP_INT1 1; OP_NE; OP_END"},
        {"(A = 1 OR A < 0) AND (D = 3)",
         "OP_COLUMN 0 1; OP_INT1 1; OP_EQ; OP_COLUMN 0 1; OP_INT1 0; OP_LT; OP_OR; OP_COLUMN 0 3; OP_INT1 3; OP_EQ; "
         "OP_AND; OP_END"},
        {"A + (1) = 2", "OP_COLUMN 0 1; OP_INT1 1; OP_ADD; OP_INT1 2; OP_EQ; OP_END"},
        {"A = 1.5", "OP_COLUMN 0 1; OP_NUMERIC 1.50; OP_EQ; OP_END"},
        {"A = 70000", "OP_COLUMN 0 1; OP_INT3 70000; OP_EQ; OP_END"},
        {"A = NULL", "OP_COLUMN 0 1; OP_NULL; OP_EQ; OP_END"},
    };
    for (const CompileCase& c : cases) {
        // Each text gets a new fixture, because compiling stores a program with the table and
        // leaves marks on its columns.
        Table t;
        const uint8_t* code = nullptr;
        // A text that fails to compile is reported with its error, and the remaining cases still
        // run.
        try {
            code = t.Compile(c.text);
        } catch (const ErrorTrap&) {
            ADD_FAILURE() << c.text << ": " << t.st.LastState() << " " << t.st.LastText();
            continue;
        }
        EXPECT_EQ(Listing(code), c.code) << c.text;
        // Compares addresses, not contents: the program returned must be the very one attached to
        // the table.
        EXPECT_EQ(t.t0->select_expr, code) << c.text << ": stored with the table";
        // The compiling mark has to be gone after success as well.
        EXPECT_EQ(t.t0->compile_state, 0) << c.text;
    }
}

TEST(RowSelection, SyntaxErrorsAreInvalidSelectExpr) {
    // The texts fail at different depths: unknown columns (X), items cut short ("A =", "~F(A~"), a
    // parenthesised value at the start, and complete conditions with text left over ("A = 1 )").
    const char* const texts[] = {
        "A NOT = 1", "(A + 1) = 2", "X = 1", "A =", "A = 1 )", "$MAP(A, X)", "$MAP(A)", "~F(A~",
        "A IS 1", "A IS NOT 2", "", "A = 1 AND", "A IN 1", "A IN (1, 2", "A BETWEEN 1 OR 2", "((A = 1)",
        "A = 1 B = 2", "NOT NOT", "A LIKE",
    };
    for (const char* text : texts) {
        Table t;
        EXPECT_THROW(t.Compile(text), ErrorTrap) << text;
        EXPECT_EQ(t.st.LastState(), "S1000") << text;
        EXPECT_EQ(t.st.LastText(), "invalid select expr") << text;
        EXPECT_EQ(t.t0->compile_state, 0) << text << ": the compiling state is cleared";
        // A failed compilation must not leave a partial program attached to the table.
        EXPECT_EQ(t.t0->select_expr, nullptr) << text;
    }
    Table t;
    // A null text is treated as an empty one and gives the same error.
    EXPECT_THROW(t.Compile(nullptr), ErrorTrap);
    EXPECT_EQ(t.st.LastText(), "invalid select expr");
}

TEST(RowSelection, NamedColumnsAreMarkedConditional) {
    Table t;
    // A and B occur only inside $MAP and emit no code, yet they must be marked just like D, which
    // is compared.
    t.Compile("$MAP(A, B) AND D = 1");
    EXPECT_TRUE(COL_IsConditional(t.a));
    EXPECT_TRUE(COL_IsConditional(t.b)) << "names match case-blind, ignoring trailing blanks";
    EXPECT_TRUE(COL_IsConditional(t.d));
    // C does not occur in the text, so its mark must stay off.
    EXPECT_FALSE(COL_IsConditional(t.c));
}

TEST(RowSelection, ATableAddressesItsOwnSlot) {
    Table t;
    // T1 is the second table of the query, so its column is addressed as slot 1, column 4.
    EXPECT_EQ(Listing(TAB_CompileSelectExpr(t.t1, "Q = 1")), "OP_COLUMN 1 4; OP_INT1 1; OP_EQ; OP_END");
    TAB* lone = ExecNewTable(t.st.stmt(), "LONE", {{"Q", 4, 4, 10}});
    // LONE knows the query but was never placed in it. The search finds no match and gives the
    // table count, 2, which shows up both in the column and in the user call.
    TAB_SetQuery(lone, t.q);
    EXPECT_EQ(Listing(TAB_CompileSelectExpr(lone, "~F(Q)~ = 1")),
              "OP_STRING 'F'; OP_COLUMN 2 4; OP_CALL_USER 1 2; OP_INT1 1; OP_EQ; OP_END")
        << "a table outside the query's tables takes the table count";
}

// One row of values for A, B and D. When a null flag is set, the number beside it is not used.
struct Row {
    bool a_null;
    int32_t a;
    const char* b;
    bool d_null;
    int32_t d;
};

// Each program is compiled once and then run on all three rows.
TEST(RowSelection, ProgramsEvaluateOnFixtureRows) {
    const Row rows[] = {
        {false, 1, "x", false, 3},   // row 0
        {false, 2, "abc", true, 0},  // row 1
        {true, 0, "", false, 1},     // row 2
    };
    // want holds one expected truth value per row, in row order. The IS NULL texts appear with
    // both NullUnknown settings and must give the same answers.
    const struct { const char* text; int null_unknown; int want[3]; } cases[] = {
        {"A = 1 AND B > 'w  '", 0, {1, 0, 0}},
        {"NOT A IN (1, 2)", 0, {0, 0, 1}},
        {"A IN (2, 7, 9)", 0, {0, 1, 0}},
        {"A IS NULL", 0, {0, 0, 1}},
        {"A IS NULL", 1, {0, 0, 1}},          // NULL-aware: NullUnknown does not change it
        {"A IS NOT NULL", 0, {1, 1, 0}},
        {"A IS NOT NULL", 1, {1, 1, 0}},
        {"$MAP(A, B)", 0, {1, 1, 1}},
        {"$MAP(A, B) AND D = 1", 0, {0, 0, 1}},
        {"~F(A, 2)~ = 3", 0, {1, 1, 1}},
        {"A BETWEEN 1 AND 1", 0, {1, 0, 0}},
        {"B LIKE 'a%' OR D = 3", 0, {1, 1, 0}},
        {"A * 2 + 1 = 5", 0, {0, 1, 0}},
        {"B || 'y' = 'xy'", 0, {1, 0, 0}},
        {"TR = 99", 0, {1, 1, 1}},             // evaluated on the transformed value
    };
    for (const auto& c : cases) {
        Table t;
        // Drops the calls recorded by earlier cases, so the list checked at the end belongs to
        // this text alone.
        ExecUserFunction::Clear();
        t.st.con.NullUnknown = c.null_unknown;
        const uint8_t* code = t.Compile(c.text);
        for (int i = 0; i < 3; ++i) {
            const Row& r = rows[i];
            // The three rows share one table, so each value is set again, as a number or as null,
            // to keep the previous row from showing through.
            if (r.a_null) COL_SetNull(t.a);
            else ExecSetInt(t.a, r.a);
            ExecSetText(t.b, r.b);
            if (r.d_null) COL_SetNull(t.d);
            else ExecSetInt(t.d, r.d);
            // TR starts every row at 100 with its changed mark cleared, so a mark found afterwards
            // comes from the evaluation.
            ExecSetInt(t.x, 100);
            COL_SetHasNotChanged(t.x);
            int got = TAB_EvalSelectExpr(t.t0, code);
            // Only zero against nonzero is compared, not the exact number the interpreter returns.
            EXPECT_EQ(got != 0, c.want[i] != 0) << c.text << " NullUnknown=" << c.null_unknown << " row " << i;
            // The transform is switched on for the evaluation and off after it: the column was
            // stored and holds its own value again.
            EXPECT_EQ(COL_HasChanged(t.x) != 0, code[0] != OP_END) << c.text;
            // TR = 99 is true during the evaluation, yet the column must read 100 again
            // afterwards.
            EXPECT_EQ(ExecGetInt(t.x), 100) << c.text;
        }
        if (std::string(c.text).find('~') != std::string::npos) {
            // There is one call per row, in row order. The null A of the third row arrives as an
            // empty text, hence F(,2).
            EXPECT_EQ(ExecUserFunction::Calls(), (std::vector<std::string>{"F(1,2)", "F(2,2)", "F(,2)"}))
                << "the exit gets the row's arguments as texts";
        }
    }
}

}  // namespace
