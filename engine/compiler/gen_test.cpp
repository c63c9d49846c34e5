// Byte code of expressions and predicates: WHERE clauses and select items parsed and resolved
// over the catalog fixture (T: ROWID, A INTEGER, B CHAR(20), C VARCHAR(30); IDX: K1, K2, K3),
// generated and listed; nodes that give no code fail the statement with 37000 and an ERR line.
#include "engine/compiler/gen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/log.h"
#include "engine/compiler/gentest.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/sfn.h"
#include "tests/support/logread.h"

namespace {

// Checks generated code by comparing its text listing with the expected one. The fixture takes a
// statement through block, picks a WHERE clause, select item or hand-built node from the tree, and
// generates between CODE_Init and CODE_End before listing. Failures arrive as ErrorTrap and are
// turned into their message text, so success and failure are both compared as strings. The tests
// go from single predicates and values through lookups and error cases to very long chains and
// lists.
struct Gen : Compiled {
    std::string pred(const std::string& where) {
        PtQuery* q = block("SELECT A FROM T WHERE " + where);
        CODE_Init(code);
        GEN_GenPred(q->tabexp->where, code, nullptr);
        CODE_End(code);
        return Listing(code);
    }
    // The code of the select item at position, optionally looked up in the block's own list.
    std::string item(const std::string& sql, int position, bool lookup = false) {
        // position counts from the left as written: in SELECT C, B, A position 2 is A. With lookup
        // set, the item's own list serves as context, so a plain column finds itself there.
        PtQuery* q = block(sql);
        auto* s = static_cast<PtSitem*>(PT_ListAt(q->select, position));
        CODE_Init(code);
        try {
            GEN_GenExpr(s->expr, code, lookup ? q->select : nullptr);
        } catch (const ErrorTrap&) {
            return error();
        }
        CODE_End(code);
        return Listing(code);
    }
    // The failure of generating node (as a predicate or a value) in the block of sql.
    std::string failure(PTNODE* node, bool as_pred, void* context = nullptr) {
        // The buffer is started anew on each call, so code left by a failed attempt does not reach
        // the next one. CODE_End is not called, as a successful run is itself a test failure here.
        CODE_Init(code);
        try {
            if (as_pred) GEN_GenPred(node, code, context);
            else GEN_GenExpr(node, code, context);
        } catch (const ErrorTrap&) {
            return error();
        }
        // The prefix keeps an unexpected success from matching an error text, and the listing
        // shows what was generated instead.
        return "generated " + Listing(code);
    }
};

// Operands appear before their operator throughout. Three rows show rewriting done ahead of the
// generator: NOT over OR becomes AND of the opposite comparisons, IN over a subquery becomes EQ
// ANY, and NOT IN becomes NE ALL. The last row checks slot numbering, where the second subquery
// written gets slot 1.
TEST(GenPred, EachPredicateKindListsAsWritten) {
    struct Case {
        const char* where;
        const char* listing;
    } cases[] = {
        {"1 = 1", "INT1 1, INT1 1, EQ_OR_NEVER, END"},
        {"1 = 2", "INT1 1, INT1 2, EQ_OR_NEVER, END"},
        {"1 < 2", "INT1 1, INT1 2, LT, END"},
        {"A = 1", "COLUMN 0 1, INT1 1, EQ, END"},
        {"A <> 1", "COLUMN 0 1, INT1 1, NE, END"},
        {"A < 1", "COLUMN 0 1, INT1 1, LT, END"},
        {"A > 1", "COLUMN 0 1, INT1 1, GT, END"},
        {"A <= 1", "COLUMN 0 1, INT1 1, LE, END"},
        {"A >= 1", "COLUMN 0 1, INT1 1, GE, END"},
        {"A = ?", "COLUMN 0 1, PARAM 1, EQ, END"},
        {"A IN (1, 2)", "COLUMN 0 1, IN_BEGIN ->0013, INT1 1, IN_ITEM, INT1 2, IN_ITEM, IN_END, END"},
        {"A NOT IN (7)", "COLUMN 0 1, IN_BEGIN ->0010, INT1 7, IN_ITEM, IN_END, NOT, END"},
        {"A BETWEEN 1 AND 5", "INT1 5, COLUMN 0 1, INT1 1, COLUMN 0 1, BETWEEN, END"},
        {"A NOT BETWEEN 1 AND 5", "INT1 5, COLUMN 0 1, INT1 1, COLUMN 0 1, BETWEEN, NOT, END"},
        {"B LIKE 'AB%'", "COLUMN 0 2, STRING 'AB%', INT1 0, LIKE, END"},
        {"B LIKE 'A!%' ESCAPE '!'", "COLUMN 0 2, STRING 'A!%', STRING '!', LIKE, END"},
        {"B NOT LIKE 'x%'", "COLUMN 0 2, STRING 'x%', INT1 0, LIKE, NOT, END"},
        {"B IS NULL", "COLUMN 0 2, NULL, IS, END"},
        {"B IS NOT NULL", "COLUMN 0 2, NULL, IS, NOT, END"},
        {"A = 1 AND B = 'x'", "COLUMN 0 1, INT1 1, EQ, COLUMN 0 2, STRING 'x', EQ, AND, END"},
        {"A = 1 OR A = 2 OR A = 3",
         "COLUMN 0 1, INT1 1, EQ, COLUMN 0 1, INT1 2, EQ, OR, COLUMN 0 1, INT1 3, EQ, OR, END"},
        {"A = 1 OR A = 2 AND B = 'x'",
         "COLUMN 0 1, INT1 1, EQ, COLUMN 0 1, INT1 2, EQ, COLUMN 0 2, STRING 'x', EQ, AND, OR, END"},
        // NOT is folded into the predicates below it by the parser.
        {"NOT (A = 1 OR B = 'x')", "COLUMN 0 1, INT1 1, NE, COLUMN 0 2, STRING 'x', NE, AND, END"},
        {"EXISTS (SELECT * FROM IDX)", "EXISTS 0, END"},
        {"NOT EXISTS (SELECT * FROM IDX WHERE K1 = T.A)", "EXISTS 0, NOT, END"},
        {"A = ANY (SELECT K1 FROM IDX)", "COLUMN 0 1, QUANT EQ ANY 0, END"},
        {"A > ALL (SELECT K1 FROM IDX)", "COLUMN 0 1, QUANT GT ALL 0, END"},
        {"A = (SELECT K1 FROM IDX)", "COLUMN 0 1, QUANT EQ SINGLE 0, END"},
        {"A IN (SELECT K1 FROM IDX)", "COLUMN 0 1, QUANT EQ ANY 0, END"},
        {"A NOT IN (SELECT K1 FROM IDX)", "COLUMN 0 1, QUANT NE ALL 0, END"},
        {"EXISTS (SELECT * FROM IDX) AND A IN (SELECT K2 FROM IDX)", "EXISTS 0, COLUMN 0 1, QUANT EQ ANY 1, AND, END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // A new fixture for each row, so one statement's tree and code cannot affect the next;
        // SCOPED_TRACE names the failing clause.
        Gen g;
        EXPECT_EQ(g.pred(c.where), c.listing);
    }
}

// The first rows step through the integer widths: 200 already takes INT2, 100000 takes INT3 and
// 123456789 takes INT4. The long arithmetic row checks precedence and grouping: 1 * 2 is
// multiplied before the addition, and the division is done before the subtraction.
TEST(GenExpr, ValuesListAsWritten) {
    struct Case {
        const char* where;
        const char* listing;
    } cases[] = {
        {"A = 200", "COLUMN 0 1, INT2 200, EQ, END"},
        {"A = 100000", "COLUMN 0 1, INT3 100000, EQ, END"},
        {"A = 123456789", "COLUMN 0 1, INT4 123456789, EQ, END"},
        {"A = 1.50", "COLUMN 0 1, NUMERIC 1.50, EQ, END"},
        {"A = 1E2", "COLUMN 0 1, DOUBLE 100, EQ, END"},
        {"A + 1 * 2 - A / 3 = A % 4",
         "COLUMN 0 1, INT1 1, INT1 2, MUL, ADD, COLUMN 0 1, INT1 3, DIV, SUB, COLUMN 0 1, INT1 4, MOD, EQ, END"},
        {"-A = 1", "COLUMN 0 1, NEG, INT1 1, EQ, END"},
        {"B || 'x' = 'yx'", "COLUMN 0 2, STRING 'x', CONCAT, STRING 'yx', EQ, END"},
        {"{fn UCASE(B)} = 'X'", "COLUMN 0 2, CALL_SFN 0 1, STRING 'X', EQ, END"},
        {"{d '2020-01-02'} = {ts '2020-01-02 10:11:12'}",
         "DATE '2020-01-02', TIMESTAMP '2020-01-02 10:11:12', EQ, END"},
        {"EXISTS (SELECT * FROM IDX WHERE K1 = T.A)", "EXISTS 0, END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Gen g;
        std::string got = g.pred(c.where);
        // Only the call is searched for in this row, with its number taken from SFN_FuncNo, so
        // renumbering the function table does not break the test. The row's listing text is not
        // compared.
        if (std::strstr(c.where, "UCASE")) {
            // The function's number is the scalar-function table's.
            const std::string fn = "CALL_SFN " + std::to_string(SFN_FuncNo("UCASE")) + " 1";
            EXPECT_NE(got.find(fn), std::string::npos) << got;
            continue;
        }
        EXPECT_EQ(got, c.listing);
    }
}

// The same subquery predicate is generated twice, without and with a lookup list, to show that
// only the block's own column changes its address.
TEST(GenExpr, OuterColumnsAndSelectItems) {
    Gen g;
    // The subquery's WHERE: its own column and the enclosing block's.
    PtQuery* q = nullptr;
    try {
        q = g.block("SELECT A FROM T WHERE EXISTS (SELECT K1 FROM IDX WHERE K1 = T.A)");
    } catch (const ErrorTrap&) {
        FAIL() << g.error();
    }
    // The statement has a single subquery, so the head of the list is the one wanted.
    auto* sub = static_cast<PtSubq*>(q->subqueries->item)->query;
    CODE_Init(g.code);
    GEN_GenPred(sub->tabexp->where, g.code, nullptr);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "COLUMN 0 1, OUTER_COLUMN 1 0 1, EQ, END");
    // Looked up in the subquery's select list, the outer column stays an outer reference.
    CODE_Init(g.code);
    // K1 is column 1 of its table but item 0 of the subquery's select list, so COLUMN 0 1 becomes
    // COLUMN 0 0. T.A has a nonzero outer level and skips the lookup.
    GEN_GenPred(sub->tabexp->where, g.code, sub->select);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "COLUMN 0 0, OUTER_COLUMN 1 0 1, EQ, END");

    struct Case {
        const char* sql;
        int position;
        bool lookup;
        const char* listing;
    } cases[] = {
        {"SELECT NULL, A FROM T", 0, false, "NULL, END"},
        {"SELECT COUNT(*), SUM(A) FROM T", 0, false, "NULL, END"},
        {"SELECT COUNT(*), SUM(A) FROM T", 1, false, "COLUMN 0 1, END"},
        {"SELECT MAX(A + 1) FROM T", 0, false, "COLUMN 0 1, INT1 1, ADD, END"},
        // Looked up in the select list: the grouped query's result column at the item's position.
        {"SELECT C, B, A FROM T", 2, true, "COLUMN 0 2, END"},
        {"SELECT C, B, A FROM T", 1, true, "COLUMN 0 1, END"},
        {"SELECT C, B, B || 'x' FROM T", 2, true, "COLUMN 0 1, STRING 'x', CONCAT, END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // A separate fixture, because g still holds the subquery statement used above.
        Gen h;
        EXPECT_EQ(h.item(c.sql, c.position, c.lookup), c.listing);
    }
}

TEST(GenExpr, ResultColumnsConstantsAndIdentCurrent) {
    // HAVING's COUNT(*) reaches the generator as an item reference, not as an aggregate: it is the
    // second select item, hence RESULT_COLUMN 1.
    Gen g;
    PtQuery* q = g.block("SELECT B, COUNT(*) FROM T GROUP BY B HAVING COUNT(*) > 1");
    CODE_Init(g.code);
    GEN_GenPred(q->tabexp->having, g.code, q->select);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "RESULT_COLUMN 1, INT1 1, GT, END");

    // An ODBC constant: OP_LONG and its four bytes in host order.
    CODE_Init(g.code);
    GEN_GenExpr(PT_Constant(g.tree, -70000), g.code, nullptr);
    // One opcode byte plus sizeof(int32_t) = 4 value bytes. The length is asserted before the copy
    // below, which reads from offset 1, just past the opcode.
    ASSERT_EQ(CODE_Len(g.code), 5u);
    int32_t v;
    std::memcpy(&v, CODE_Code(g.code) + 1, 4);
    EXPECT_EQ(v, -70000);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "LONG -70000, END");

    // The quantifier the index-driven IN leaves behind.
    PtQuery* in = g.block("SELECT A FROM T WHERE A IN (SELECT K1 FROM IDX)");
    // The parser wraps this IN predicate in a SYM_PRIMARY node, so the quantified node is one
    // level down.
    auto* quant = static_cast<PtQuant*>(static_cast<PtPrimary*>(in->tabexp->where)->pred);
    // Set by hand, so the generator's handling is tested without running the planner.
    quant->quantifier = SYM_INDEXED_IN;
    CODE_Init(g.code);
    GEN_GenPred(in->tabexp->where, g.code, nullptr);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "COLUMN 0 1, QUANT EQ IN 0, END");
    // COLUMN 0 1 fills bytes 0-2, OP_QUANT is byte 3 and the comparison byte 4, which puts the
    // quantifier at 5 and the subquery slot after it.
    EXPECT_EQ(CODE_Get(g.code, 5), 0x56);

    CODE_Init(g.code);
    // IDENT_CURRENT gives a plain NULL; its table name operand leaves no trace in the code.
    GEN_GenExpr(PT_Set(g.tree, SYM_IDENT_CURRENT, 0, PT_String(g.tree, "T")), g.code, nullptr);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "NULL, END");
}

// A LIKE or quantified node read as a value (the planner's key operands).
TEST(GenExpr, LikeAndSubqueryAsValues) {
    Gen g;
    PtQuery* q = g.block("SELECT A FROM T WHERE B LIKE 'AB%' AND A = ANY (SELECT K1 FROM IDX)");
    auto* both = static_cast<PtBool*>(q->tabexp->where);
    // Removes one SYM_PRIMARY wrapper if there is one. GEN_GenExpr has no case for that kind and
    // would fail on the wrapper itself.
    auto leaf = [](PTNODE* n) { return n->kind == SYM_PRIMARY ? static_cast<PtPrimary*>(n)->pred : n; };
    CODE_Init(g.code);
    // Both values go into one buffer, so a single listing shows that the LIKE gives only its
    // pattern and the quantified node only its subquery.
    GEN_GenExpr(leaf(both->left), g.code, nullptr);
    GEN_GenExpr(leaf(both->right), g.code, nullptr);
    CODE_End(g.code);
    EXPECT_EQ(Listing(g.code), "STRING 'AB%', SUBQUERY 0, END");
}

// No code is lost silently: a value or truth value that gives no code fails the statement.
TEST(GenErrors, NodesWithoutCodeFailThePrepare) {
    Gen g;
    PtQuery* q = g.block("SELECT A, B FROM T WHERE A = 1");
    PTNODE* good = q->tabexp->where;
    PTNODE* star = PT_Star(g.tree, nullptr, nullptr);
    auto* quant = static_cast<PtQuant*>(PT_Alloc(g.tree, sizeof(PtQuant)));
    quant->kind = SYM_QUANTIFIED;
    quant->op = '=';
    quant->quantifier = SYM_ANY;
    // The left operand is generated before the slot is looked up, so the error names the star's
    // kind, 318, although the subquery is stray as well.
    quant->left = star;
    PtQuery* stray = PT_QryNew(g.tree);   // a subquery in no block's list
    // With enclosing set, gen_subqref gets past its null test and really searches the block's
    // list, where stray is absent.
    stray->enclosing = q;
    quant->subquery = stray;
    auto* exists = static_cast<PtExists*>(PT_Alloc(g.tree, sizeof(PtExists)));
    exists->kind = SYM_EXISTS;
    exists->subquery = stray;
    auto* c = PT_Column(g.tree, nullptr, nullptr, "T", "C");
    // Resolved by hand to column 3 of table 0. The select list has only A and B, so the lookup
    // runs through it without a match.
    c->tabno = 0;
    c->colno = 3;
    struct Case {
        const char* what;
        PTNODE* node;
        bool as_pred;
        void* context;
        const char* error;
    } cases[] = {
        {"a kind without code", star, false, nullptr, "37000: Generating expression 318"},
        {"a value as a predicate", PT_String(g.tree, "x"), true, nullptr, "37000: Generating expression 258"},
        {"a quantified comparison without a left operand", quant, true, nullptr, "37000: Generating expression 318"},
        {"an AND losing a side", PT_Predicate(g.tree, SYM_AND, good, PT_Predicate(g.tree, 0, star, nullptr, 1), 1),
         true, nullptr, "37000: Generating expression 318"},
        {"a subquery outside its block's list", exists, true, nullptr, "37000: Generating expression 289"},
        {"a column missing from the lookup list", c, false, q->select, "37000: Generating expression 260"},
    };
    // The kind in each message is that of the node that failed, not of the root: the AND reports
    // its right side's 318 after its left side was generated, while EXISTS passes its own kind,
    // 289, to the slot check.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(g.failure(k.node, k.as_pred, k.context), k.error);
    }
}

// The child hands its log back on standard output.
TEST(GenErrors, TheFailureIsLogged) {
    // Runs in a child process with its own log settings. Exit code 3 marks a wrong error text,
    // which the parent's ExitedWith(0) then reports.
    Logged r = RunLogged("LogLevel=1\n", [] {
        Gen g;
        g.block("SELECT A FROM T");
        if (g.failure(PT_Star(g.tree, nullptr, nullptr), false) != "37000: Generating expression 318") _exit(3);
        // The log the process has open (an earlier test of this program may have opened it elsewhere).
        std::string log;
        // Looks through descriptors 0 to 255 for one whose link target names the log file, and
        // stops once the message has been read.
        for (int fd = 0; fd < 256 && log.find("Generating") == std::string::npos; ++fd) {
            char link[4096];
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, size_t(n)).find("vuzedor.log") != std::string::npos) log = ReadFile(proc);
        }
        std::fwrite(log.data(), 1, log.size(), stdout);
        // _exit does not flush stdio buffers, so without this the log text could be lost before
        // the parent reads it.
        std::fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    const std::string& log = r.child.out;
    const size_t at = log.find("Generating expression 318");
    ASSERT_NE(at, std::string::npos) << log;
    // Searches backwards from the message, so the level mark has to come before it in the log.
    EXPECT_NE(log.rfind("ERR: ", at), std::string::npos) << log;
}

// Long AND and OR chains are generated without recursion, in the written order.
TEST(GenPred, LongChainsAndLists) {
    // 3000 comparisons need 2999 OR operators. The start of the listing shows that the leftmost
    // comparison comes first, and the end that the last operand is followed by one OR, so the
    // chain is grouped from the left.
    Gen g;
    std::string where = "A = 0";
    for (int i = 1; i < 3000; ++i) where += " OR A = " + std::to_string(i);
    std::string list = g.pred(where);
    EXPECT_EQ(list.substr(0, 45), "COLUMN 0 1, INT1 0, EQ, COLUMN 0 1, INT1 1, E");
    EXPECT_EQ(list.substr(list.size() - 22), "INT2 2999, EQ, OR, END");
    size_t ors = 0;
    // The step past each match keeps find from returning the same OR forever.
    for (size_t p = 0; (p = list.find(", OR", p)) != std::string::npos; ++p) ++ors;
    EXPECT_EQ(ors, 2999u);
    Gen h;
    std::string in = "A IN (0";
    for (int i = 1; i < 3000; ++i) in += ", " + std::to_string(i);
    in += ")";
    const std::string got = h.pred(in);
    EXPECT_NE(got.find("IN_BEGIN ->"), std::string::npos);
    EXPECT_NE(got.find("INT2 2999, IN_ITEM, IN_END, END"), std::string::npos);

    // A list whose code passes the farthest jump an offset holds is refused, not cut.
    Gen k;
    std::string huge = "A IN (0";
    // Values from 128 up take an opcode, two bytes and OP_IN_ITEM, 4 bytes in all. The 16872 of
    // them make 67488 bytes, more than the 65535 a two-byte offset can reach; the 3000-item list
    // above stays near 12000.
    for (int i = 1; i < 17000; ++i) huge += ", " + std::to_string(i);
    PtQuery* q = k.block("SELECT A FROM T WHERE " + huge + ")");
    CODE_Init(k.code);
    // Stays in place if nothing is thrown, so the comparison below then fails with a readable
    // text.
    std::string failure = "no error";
    try {
        GEN_GenPred(q->tabexp->where, k.code, nullptr);
    } catch (const ErrorTrap&) {
        failure = k.error();
    }
    EXPECT_EQ(failure, "S1000: Jump too long for the generated code");
}

}  // namespace
