// ODBC escape clauses: the parsed forms and errors of date, time, timestamp and scalar-function
// escapes in both spellings, and the code they generate.
#include "engine/compiler/odbc.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/objutil.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/cattest.h"
#include "engine/compiler/code.h"
#include "engine/compiler/parse.h"
#include "engine/exec/opcodes.h"
#include "head/trap.h"

namespace {

// One dictionary and statement for a test case. The tree is kept in a member so that a test can
// walk the nodes after run has returned their printed form.
struct Escapes : Dictionary {
    Ptree* tree = nullptr;
    // The printed tree of the statement, or "ERROR: text" after an error.
    std::string run(const std::string& sql, bool resolve = false) {
        try {
            tree = ParseSQL(stmt, sql.c_str(), -3);
            // Binding is optional because the parse cases check the tree as the grammar built it;
            // code generation and masks need the columns bound first. An error raised here is
            // caught and reported just like a parse error.
            if (resolve) CAT_Resolve(tree);
            return PT_Dump(PT_RootNode(tree));
        } catch (const ErrorTrap&) {
            std::string last = "no error";
            // Drains the statement's queue and keeps the last error. The initial "no error" shows
            // up only if the trap was raised with nothing queued, which makes such a case fail
            // visibly.
            while (ERR* e = STMT_GetError(stmt)) {
                std::string text = ERR_ErrMsg(e);
                // Removes the common prefix so the expected texts hold only the message; the 1
                // subtracted from sizeof is the terminating NUL.
                if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
                last = std::string(ERR_State(e)) + ": " + text;
            }
            return "ERROR " + last;
        }
    }
};

// The second string is whatever the test compares with: a printed tree or an error in the parse
// test, an opcode listing in the generation test.
struct Case { const char* sql; const char* tree; };

}  // namespace

TEST(OdbcEscapes, ParseToEscapeNodesOrRefuse) {
    // The printed form is normalized: a function appears as its number (UCASE is 19), a type as
    // its value, and the long markers as braces. The parentheses ending an error show where the
    // parser stood, with "!" for a symbol that has no word. Argument counts are checked before the
    // closing parenthesis is consumed, so those errors end in "())".
    const Case cases[] = {
        // Literals and their templates: digit ranges only, an optional fraction on timestamps.
        {"SELECT {d '2001-02-03'}, {t '23:59:59'} FROM t", "(SELECT {d '2001-02-03'}, {t '23:59:59'} FROM t#0)"},
        {"SELECT {ts '2001-02-03 04:05:06'}, {TS '2001-02-03 04:05:06.123'} FROM t",
         "(SELECT {ts '2001-02-03 04:05:06'}, {ts '2001-02-03 04:05:06.123'} FROM t#0)"},
        {"SELECT {d '2001-19-39'} FROM t", "(SELECT {d '2001-19-39'} FROM t#0)"},
        {"SELECT {d '2001-2-3'} FROM t", "ERROR 37000: Bad Date/Time literal format (2001-2-3)"},
        {"SELECT {d '2001-20-01'} FROM t", "ERROR 37000: Bad Date/Time literal format (2001-20-01)"},
        {"SELECT {d '2001-02-03 '} FROM t", "ERROR 37000: Bad Date/Time literal format (2001-02-03 )"},
        {"SELECT {t '30:00:00'} FROM t", "ERROR 37000: Bad Date/Time literal format (30:00:00)"},
        {"SELECT {t '23:59:59.5'} FROM t", "ERROR 37000: Bad Date/Time literal format (23:59:59.5)"},
        {"SELECT {ts '2001-02-03 04:05:06.'} FROM t", "ERROR 37000: Bad Date/Time literal format (2001-02-03 04:05:06.)"},
        {"SELECT {ts '2001-02-03 04:05:06.1x'} FROM t", "ERROR 37000: Bad Date/Time literal format (2001-02-03 04:05:06.1x)"},
        {"SELECT {ts '2001-02-03'} FROM t", "ERROR 37000: Bad Date/Time literal format (2001-02-03)"},
        {"SELECT {d 2001} FROM t", "ERROR 37000: String literal expected (!)"},
        // Scalar functions: the table's number, argument counts, CONVERT's types.
        {"SELECT {fn UCASE(a)}, {fn left(b, 2)} FROM t", "(SELECT {fn 19 (a)}, {fn 6 (b, 2)} FROM t#0)"},
        {"SELECT {fn UCASE()} FROM t", "ERROR 37000: incorrect argument count ())"},
        {"SELECT {fn UCASE(a, b)} FROM t", "ERROR 37000: incorrect argument count ())"},
        {"SELECT {fn LOCATE('x', b)}, {fn LOCATE('x' IN b, 2)}, {fn RAND()}, {fn RAND(1)} FROM t",
         "(SELECT {fn 8 ('x', b)}, {fn 8 ('x', b, 2)}, {fn 37 ()}, {fn 37 (1)} FROM t#0)"},
        {"SELECT {fn LOCATE('x')} FROM t", "ERROR 37000: incorrect argument count ())"},
        {"SELECT {fn LOCATE('x', b, 1, 2)} FROM t", "ERROR 37000: incorrect argument count ())"},
        {"SELECT {fn CONVERT(a, SQL_INTEGER)}, {fn CONVERT(a, SQL_GUID)} FROM t",
         "(SELECT {fn 65 (a, #4)}, {fn 65 (a, #-11)} FROM t#0)"},
        {"SELECT {fn CONVERT(a, SQL_BIT)} FROM t", "ERROR 37000: Invalid type for CONVERT function (constant)"},
        {"SELECT {fn CONVERT(a, 4)} FROM t", "ERROR 37000: Invalid type for CONVERT function (!)"},
        {"SELECT {fn NOSUCH(a)} FROM t", "ERROR 37000: Function not supported (NOSUCH)"},
        {"SELECT {x UCASE(a)} FROM t", "ERROR 37000: ODBC Function extension invalid (x)"},
        // The long form, with and without a vendor clause, parses like braces; closers must match.
        {"SELECT --(*vendor(x), product(y) fn UCASE(a)*)-- FROM t", "(SELECT {fn 19 (a)} FROM t#0)"},
        {"SELECT --(*d '2001-02-03'*)-- FROM t", "(SELECT {d '2001-02-03'} FROM t#0)"},
        {"SELECT {d '2001-02-03'*)-- FROM t", "ERROR 37000: ODBC Escape Terminator expected (!)"},
        {"SELECT --(*fn UCASE(a)} FROM t", "ERROR 37000: ODBC Escape Terminator expected (!)"},
        {"SELECT {fn UCASE(a) FROM t", "ERROR 37000: ODBC Escape Terminator expected (FROM)"},
        {"{call p}", "ERROR 37000: unknown statement (!)"},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so that errors or nodes left by one statement cannot affect
        // the next.
        Escapes e;
        EXPECT_EQ(e.run(c.sql), c.tree) << c.sql;
    }
}

// Literals push their text with a NUL; a function pushes its arguments from the oldest, then
// OP_CALL_SFN with its number and argument count.
TEST(OdbcEscapes, GenerateLiteralOpcodesAndFunctionCalls) {
    // The offsets confirm the operand sizes. A time literal takes 1 opcode byte, 8 characters and
    // a NUL, so OP_END stands at 10. In the nested call the column ends at 3, LCASE (5) runs at 3
    // and UCASE (19) at 6, each call taking 3 bytes.
    const Case cases[] = {
        {"SELECT {d '2001-02-03'} FROM t", "0000 OP_DATE '2001-02-03'\n0012 OP_END\n"},
        {"SELECT {t '23:59:59'} FROM t", "0000 OP_TIME '23:59:59'\n0010 OP_END\n"},
        {"SELECT {ts '2001-02-03 04:05:06.5'} FROM t", "0000 OP_TIMESTAMP '2001-02-03 04:05:06.5'\n0023 OP_END\n"},
        {"SELECT {fn CONCAT(b, 'x')} FROM t",
         "0000 OP_COLUMN 0 2\n0003 OP_STRING 'x'\n0006 OP_CALL_SFN 2 2\n0009 OP_END\n"},
        {"SELECT {fn UCASE({fn LCASE(b)})} FROM t",
         "0000 OP_COLUMN 0 2\n0003 OP_CALL_SFN 5 1\n0006 OP_CALL_SFN 19 1\n0009 OP_END\n"},
        {"SELECT {fn NOW()} FROM t", "0000 OP_CALL_SFN 54 0\n0003 OP_END\n"},
    };
    for (const Case& c : cases) {
        Escapes e;
        // rfind from position 0 finds "ERROR" only at the very start. The test must stop here on a
        // failure, because the casts below need a complete, resolved tree.
        ASSERT_EQ(e.run(c.sql, true).rfind("ERROR", 0), std::string::npos) << c.sql;
        // Walks from the statement to its query and takes the first select item; each row must
        // therefore have the escape as that item, or the cast to PtEscape would be wrong.
        auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(e.tree))->query);
        auto* item = static_cast<PtSitem*>(q->select->item);
        CODE* code = CODE_New(e.stmt);
        // Called on the escape alone, so the listing has no code from the rest of the SELECT. No
        // row needs a context, hence the null.
        GenODBCExtExpr(static_cast<PtEscape*>(item->expr), code, nullptr);
        CODE_End(code);
        EXPECT_EQ(OP_List(CODE_Code(code), CODE_Len(code)), c.tree) << c.sql;
    }
}

// A scalar function's arguments are bound in the block; the escape takes their tables' mask.
TEST(OdbcEscapes, ResolutionBindsTheArguments) {
    Escapes e;
    ASSERT_EQ(e.run("SELECT {fn CONCAT(t.b, {fn UCASE(x.b)})}, {d '2001-02-03'} FROM t, t x", true).rfind("ERROR", 0),
              std::string::npos);
    auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(e.tree))->query);
    auto* fn = static_cast<PtSitem*>(PT_ListAt(q->select, 0));
    auto* lit = static_cast<PtSitem*>(PT_ListAt(q->select, 1));
    // The two tables of FROM have the bits 1 and 2. x.b sits inside a nested escape, whose mask 2
    // must pass up through the outer function to give 1 | 2 = 3.
    EXPECT_EQ(fn->expr->mask, 3u);
    // A literal refers to no table, so its mask is zero.
    EXPECT_EQ(lit->expr->mask, 0u);
    // Comes last because run replaces e.tree, while q, fn and lit belong to the tree before it.
    // The bad column is found when the argument is resolved, not when it is parsed.
    EXPECT_EQ(e.run("SELECT {fn UCASE(zz)} FROM t", true), "ERROR 37000: Unknown Column 'zz'");
}
