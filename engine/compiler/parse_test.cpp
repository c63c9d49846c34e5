// Parser: statements as (SQL text, printed tree) tables, the rewrites made while building, and
// the syntax errors with their texts.
#include "engine/compiler/parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/opcodes.h"
#include "head/trap.h"

namespace {

// One diagnostic read back from the statement.
struct Post {
    std::string state;
    int32_t native;
    // Holds the message without the common prefix kErrPrefix, so the tables can list bare texts.
    std::string text;
};

// A statement of an allocated (not connected) connection, with the connection settings the
// parser reads set field by field.
struct Parser {
    // The members are initialised in the order they are declared, and each handle is built from
    // the one above it. Reordering them would hand an uninitialised pointer to CON_New or
    // STMT_New. The destructor releases them in the reverse order.
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    STMT* stmt = STMT_New(con);
    Ptree* tree = nullptr;
    Parser() {
        // Fixed starting values keep the expected trees independent of what CON_New sets. A test
        // that needs another value assigns it after construction and before calling run.
        con->MaxRows = -1;
        con->SubqryDistinct = 0;
        con->IgnoreMaximumGroupBy = 0;
        con->Qualifier = nullptr;
    }
    ~Parser() {
        con->Qualifier = nullptr;   // a test may point it at its own text
        STMT_Destroy(stmt);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // The last diagnostic posted on the statement (the earlier ones are read and dropped).
    Post last_post() {
        // These placeholders come back when nothing was posted. Because they match no real
        // diagnostic, a missing error shows up as a failed comparison.
        Post last{"none", -1, ""};
        // Reading removes the diagnostics, so a second call with no new error in between returns
        // the placeholders. Each one is copied into strings before the next is read, and the
        // message pointer is moved past the prefix, which relies on every message starting with
        // it.
        while (ERR* e = STMT_GetError(stmt))
            last = {ERR_State(e), ERR_ErrNo(e), ERR_ErrMsg(e) + std::strlen(kErrPrefix)};
        return last;
    }
    // The printed tree, or "ERROR: text" after a syntax error.
    std::string run(const std::string& text) {
        try {
            // The member tree is assigned only when the parse succeeds. After a syntax error it
            // still holds the value from before this call, so tests look at it only after a
            // statement that parses.
            tree = ParseSQL(stmt, text.c_str(), -3);
            // SET and USER leave no root node, and the printed result is then an empty string.
            // That is why their expected tree is "".
            return PT_Dump(PT_RootNode(tree));
        } catch (const ErrorTrap&) {
            const Post p = last_post();
            // A diagnostic with another state or a non-zero native code is returned in a different
            // shape, without the colon. It can never equal an expected "ERROR: text", so every row
            // of the error table also checks for 37000 and 0 without naming them.
            if (p.state != "37000" || p.native != 0) return "ERROR " + p.state + "/" + std::to_string(p.native);
            return "ERROR: " + p.text;
        }
    }
};

// One table row. The second member is the whole printed tree, except in kPredicates, where it is
// only the WHERE condition, and in kErrors, where it is the message without its "ERROR: " lead.
struct Case { const char* sql; const char* tree; };

}  // namespace


// SELECT statements: query blocks, predicates and the rewrites made while the tree is built.
const Case kSelects[] = {
    {"SELECT a, b FROM t", "(SELECT a, b FROM t#0)"},
    {"select a b, c as d, e 'q' from t x", "(SELECT a AS b, c AS d, e AS q FROM t x#0)"},
    {"SELECT a b AS c FROM t", "(SELECT a AS c FROM t#0)"},
    {"SELECT [order date] FROM t", "(SELECT order date FROM t#0)"},
    {"SELECT * FROM q.o.t, o.s y WHERE a = 1", "(SELECT * FROM q.o.t#0, o.s y#1 WHERE (= a 1))"},
    {"SELECT * FROM q.o.t.c, x AS \"y\"", "(SELECT * FROM q.o.t c#0, x y#1)"},
    {"SELECT q.o.t.c, o.t.*, q.o.t.* FROM t", "(SELECT q.o.t.c, o.t.*, o.t.* FROM t#0)"},
    {"SELECT t.*, COUNT(*), MAX(a), COUNT(DISTINCT b), SUM(ALL c), AVG(x+1) FROM t",
     "(SELECT t.*, (COUNT *), (MAX DISTINCT a), (COUNT DISTINCT b), (SUM c), (AVG (+ x 1)) FROM t#0)"},
    {"SELECT -a * b, +c, a || 'x', a % 2, -(a), a - b - c, a + b * c FROM t",
     "(SELECT (* (- a) b), c, (|| a 'x'), (% a 2), (- a), (- (- a b) c), (+ a (* b c)) FROM t#0)"},
    {"SELECT ?, 1.5, 1E2, 007, 'txt', SQL_INTEGER, NULL, IDENT_CURRENT FROM t WHERE a = ?",
     "(SELECT ?1, 1.5, 1E2, 007, 'txt', #4, NULL, (IDENT_CURRENT) FROM t#0 WHERE (= a ?2))"},
    {"SELECT 'q'.a, \"s\".b FROM t", "(SELECT q.a, s.b FROM t#0)"},
    {"SELECT {d '2001-02-03'}, {fn ucase(a)} FROM t", "(SELECT {d '2001-02-03'}, {fn 19 (a)} FROM t#0)"},
    {"SELECT TOP 10 DISTINCT a FROM t GROUP BY a, 1 HAVING COUNT(*) > 1",
     "(SELECT DISTINCT a FROM t#0 GROUP BY a, 1 HAVING (> (COUNT *) 1))"},
    {"SELECT /** ORDERED */ #* INDEX t i\n a FROM t", "(SELECT HINT'* ORDERED *' HINT'* INDEX t i' a FROM t#0)"},
    {"SELECT a FROM t UNION SELECT b FROM s UNION ALL SELECT c FROM r",
     "(UNION ALL (UNION (SELECT a FROM t#0) (SELECT b FROM s#0)) (SELECT c FROM r#0))"},
    {"(SELECT a FROM t) UNION (SELECT b FROM s)", "(UNION (SELECT a FROM t#0) (SELECT b FROM s#0))"},
    {"SELECT a FROM t FOR UPDATE OF a ORDER BY a DESC, b",
     "(SELECT a FROM t#0) ORDER BY a DESC, b FOR UPDATE OF a"},
    {"SELECT a FROM t FOR READ ONLY", "(SELECT a FROM t#0) FOR READ ONLY"},
    {"SELECT a FROM t; DROP TABLE t", "(SELECT a FROM t#0)"},
    {"SELECT x FROM t WHERE EXISTS (SELECT * FROM s WHERE s.k = t.k ORDER BY s.k)",
     "(SELECT x FROM t#0 WHERE (EXISTS (SELECT * FROM s#0 WHERE (= s.k t.k) ORDER BY s.k)))"},
};

// Rows hold only the WHERE clause. NOT is pushed down to the comparisons, so none remains above an
// AND or OR. Under an ordering comparison, a one-column subquery is reduced to its deciding value:
// x < ALL needs only the MIN, x < ANY only the MAX. Two columns, an existing aggregate, or = and
// <> leave it alone. A LIKE pattern with neither wildcard nor escape becomes =. A literal start
// such as 'ab%' adds the range 'ab'..'ab\xff', but not when the escape is a parameter, whose value
// is unknown while parsing.
const Case kPredicates[] = {
    {"WHERE (a + 1) > 2", "(> (+ a 1) 2)"},
    {"WHERE ((a + 1) * 2) > 2", "(> (* (+ a 1) 2) 2)"},
    {"WHERE (a > 1 OR b < 2) AND c = 3", "(AND (OR (> a 1) (< b 2)) (= c 3))"},
    {"WHERE (x = 1)", "(= x 1)"},
    {"WHERE (SELECT MAX(y) FROM s) < x", "(> ROW x (SELECT (MAX DISTINCT y) FROM s#0))"},
    {"WHERE x NOT IN (SELECT y FROM s)", "(<> ALL x (SELECT y FROM s#0))"},
    {"WHERE x IN (SELECT y FROM s)", "(= ANY x (SELECT y FROM s#0))"},
    {"WHERE NOT x IN (SELECT y FROM s)", "(<> ALL x (SELECT y FROM s#0))"},
    {"WHERE x IN (1, 2, 3) AND y NOT BETWEEN 1 AND 5", "(AND (IN x (1, 2, 3)) (NOT BETWEEN y 1 5))"},
    {"WHERE NOT (a = 1 OR NOT b < 2)", "(AND (<> a 1) (< b 2))"},
    {"WHERE NOT (a < 1 AND b >= 2 AND c <> 3)", "(OR (OR (>= a 1) (< b 2)) (= c 3))"},
    {"WHERE NOT a IS NULL AND NOT b LIKE 'x%' AND NOT EXISTS (SELECT * FROM s)",
     "(AND (AND (IS NOT NULL a) (NOT LIKE b 'x%' 'x'..'x\\xff')) (NOT EXISTS (SELECT * FROM s#0)))"},
    {"WHERE NOT x < ALL (SELECT y FROM s)", "(>= ANY x (SELECT (MIN DISTINCT y) FROM s#0))"},
    {"WHERE NOT x = (SELECT y FROM s)", "(<> ROW x (SELECT y FROM s#0))"},
    {"WHERE x < ALL (SELECT y FROM s)", "(< ALL x (SELECT (MIN DISTINCT y) FROM s#0))"},
    {"WHERE x <= ALL (SELECT y FROM s)", "(<= ALL x (SELECT (MIN DISTINCT y) FROM s#0))"},
    {"WHERE x > ALL (SELECT y FROM s)", "(> ALL x (SELECT (MAX DISTINCT y) FROM s#0))"},
    {"WHERE x < ANY (SELECT y FROM s)", "(< ANY x (SELECT (MAX DISTINCT y) FROM s#0))"},
    {"WHERE x >= SOME (SELECT y + 1 FROM s)", "(>= ANY x (SELECT (MIN DISTINCT (+ y 1)) FROM s#0))"},
    {"WHERE x < (SELECT y FROM s)", "(< ROW x (SELECT (MIN DISTINCT y) FROM s#0))"},
    {"WHERE x < SOME (SELECT MAX(y) FROM s)", "(< ANY x (SELECT (MAX DISTINCT y) FROM s#0))"},
    {"WHERE x < ALL (SELECT -SUM(y) FROM s)", "(< ALL x (SELECT (- (SUM y)) FROM s#0))"},
    {"WHERE x > (SELECT y, z FROM s)", "(> ROW x (SELECT y, z FROM s#0))"},
    {"WHERE x = ALL (SELECT y FROM s)", "(= ALL x (SELECT y FROM s#0))"},
    {"WHERE a LIKE 'abc' AND b LIKE 'ab%' AND c LIKE '%ab' AND d NOT LIKE 'x'",
     "(AND (AND (AND (= a 'abc') (LIKE b 'ab%' 'ab'..'ab\\xff')) (LIKE c '%ab')) (<> d 'x'))"},
    {"WHERE a LIKE 'a_c'", "(LIKE a 'a_c' 'a'..'a\\xff')"},
    {"WHERE a LIKE 'a\\%b%'", "(LIKE a 'a\\%b%' 'a%b'..'a%b\\xff')"},
    {"WHERE a LIKE 'a\\b'", "(LIKE a 'a\\b' 'ab'..'ab\\xff')"},
    {"WHERE a LIKE 'a\\b' ESCAPE '!'", "(= a 'a\\b')"},
    {"WHERE a LIKE 'a!%b%' ESCAPE '!'", "(LIKE a 'a!%b%' ESCAPE '!' 'a%b'..'a%b\\xff')"},
    {"WHERE a LIKE 'a!!' ESCAPE '!'", "(LIKE a 'a!!' ESCAPE '!' 'a!'..'a!\\xff')"},
    {"WHERE a LIKE 'a %b%' ESCAPE ' '", "(LIKE a 'a %b%' ESCAPE ' ' 'a%b'..'a%b\\xff')"},   // a blank escape
    {"WHERE a LIKE 'ab%%' ESCAPE '%'", "(LIKE a 'ab%%' ESCAPE '%' 'ab'..'ab\\xff')"},       // '%' stays a wildcard
    {"WHERE a LIKE 'ab%' {ESCAPE ?}", "(LIKE a 'ab%' ESCAPE ?1)"},
    {"WHERE a LIKE 'ab' {ESCAPE ?}", "(LIKE a 'ab' ESCAPE ?1)"},
    {"WHERE a LIKE b", "(LIKE a b)"},
    {"WHERE a IS NULL OR b IS NOT NULL", "(OR (IS NULL a) (IS NOT NULL b))"},
    {"WHERE $MAP(t.a, s.b) AND c = 1", "(= c 1)"},
    {"WHERE x = (SELECT y FROM s WHERE s.z = (SELECT 1 FROM r))",
     "(= ROW x (SELECT y FROM s#0 WHERE (= ROW s.z (SELECT 1 FROM r#0))))"},
    {"WHERE x = (a)", "(= x a)"},
};

// Joins: table numbers, outer sides (side=1 LEFT, 2 FULL), predecessor masks, optional ONs.
const Case kJoins[] = {
    {"SELECT a FROM a, b LEFT JOIN c ON x = 1", "(SELECT a FROM a#0, b#1, c#2{side=1,pred=2} WHERE ?(= x 1))"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}",
     "(SELECT * FROM a#0, b#1{side=1,pred=1} WHERE ?(= a.k b.k))"},
    {"SELECT * FROM --(*vendor(x), product(y) oj a LEFT JOIN b ON a.k = b.k*)--",
     "(SELECT * FROM a#0, b#1{side=1,pred=1} WHERE ?(= a.k b.k))"},
    {"SELECT * FROM a LEFT JOIN b ON a.k = b.k WHERE a.z = 1",
     "(SELECT * FROM a#0, b#1{side=1,pred=1} WHERE (AND (= a.z 1) ?(= a.k b.k)))"},
    {"SELECT * FROM a RIGHT JOIN b ON a.k = b.k", "(SELECT * FROM b#0, a#1{side=1,pred=1} WHERE ?(= a.k b.k))"},
    {"SELECT * FROM a INNER JOIN b ON a.k = b.k WHERE z = 2",
     "(SELECT * FROM a#0, b#1 WHERE (AND (= z 2) (= a.k b.k)))"},
    {"SELECT * FROM a FULL OUTER JOIN b ON a.k = b.k", "(SELECT * FROM a#0, b#1{side=2,pred=1} WHERE ?(= a.k b.k))"},
    {"SELECT * FROM a LEFT JOIN b INNER JOIN c ON b.k = c.k ON a.k = b.k",
     "(SELECT * FROM a#0, b#1{side=1,pred=1}, c#2{side=1,pred=1} WHERE (AND? ?(= b.k c.k) ?(= a.k b.k)))"},
    {"SELECT * FROM (a INNER JOIN b ON a.k = b.k) RIGHT JOIN c ON c.k = b.k",
     "(SELECT * FROM c#0, a#1{side=1,pred=1}, b#2{side=1,pred=1} WHERE (AND? ?(= a.k b.k) ?(= c.k b.k)))"},
};

// DML, locks and transactions.
const Case kStatements[] = {
    {"UPDATE t SET t.a = 1, b = NULL WHERE c = 2", "(UPDATE t SET a=1, b=NULL (SELECT t.b, t.a FROM t#0 WHERE (= c 2)))"},
    {"UPDATE t x SET a = 1", "(UPDATE t x SET a=1 (SELECT x.a FROM t x#0))"},
    {"UPDATE t SET a = (SELECT MAX(b) FROM s) FROM u, v WHERE CURRENT OF cur",
     "(UPDATE t SET a=(SELECT (MAX DISTINCT b) FROM s#0) CURRENT OF cur (SELECT t.a FROM t#0, u#1, v#2))"},
    {"UPDATE t SET a = (b + 1) * 2 WHERE a IN (SELECT k FROM s)",
     "(UPDATE t SET a=(* (+ b 1) 2) (SELECT t.a FROM t#0 WHERE (= ANY a (SELECT k FROM s#0))))"},
    {"INSERT INTO t () VALUES ()", "(INSERT t VALUES () (SELECT * AS * FROM t#0))"},
    {"INSERT INTO t (a, b) VALUES (1, NULL)", "(INSERT t (a, b) VALUES (1, NULL) (SELECT b, a FROM t#0))"},
    {"INSERT INTO t VALUES (?, 'x')", "(INSERT t VALUES (?1, 'x') (SELECT * AS * FROM t#0))"},
    {"INSERT INTO t (a) SELECT b FROM s ORDER BY b",
     "(INSERT t (a) (SELECT b FROM s#0) ORDER BY b (SELECT a FROM t#0))"},
    {"DELETE FROM t WHERE a = 1", "(DELETE t (SELECT 0 FROM t#0 WHERE (= a 1)))"},
    {"DELETE FROM t WHERE CURRENT OF c1", "(DELETE t CURRENT OF c1 (SELECT 0 FROM t#0))"},
    {"DELETE FROM t", "(DELETE t (SELECT 0 FROM t#0))"},
    {"LOCK;", "(COMMIT)"},
    {"UNLOCK", "(COMMIT)"},
    {"LOCK TABLE t IN SHARE MODE", "(LOCK t SHARE)"},
    {"LOCK TABLE t IN EXCLUSIVE MODE", "(LOCK t EXCLUSIVE)"},
    {"UNLOCK TABLE t", "(UNLOCK t)"},
    {"COMMIT", "(COMMIT)"},
    {"ROLLBACK", "(ROLLBACK)"},
    {"TRANSACTION MODE ON", "(TRANSACTION ON)"},
    {"TRANSACTION OFF", "(TRANSACTION OFF)"},
};

// DDL and authorisation. Column definitions print as: name, SQL type, precision, scale, attribute.
const Case kDefinitions[] = {
    {"CREATE TABLE t (a INT, b CHAR(10),)", "(CREATE TABLE t (a 4 10 0 0, b 1 10 0 0))"},
    {"CREATE TABLE t ()", "(CREATE TABLE t ())"},
    {"CREATE TEMP TABLE DEFINITION q.o.t (a NUMERIC(5,2) NOT NULL, b DECIMAL, c DOUBLE PRECISION, "
     "d FLOAT(10), e REAL, f SMALLINT, g VARCHAR(20) HIDDEN, h DATE, i LONGVARCHAR(200), "
     "j LONGVARBINARY(100000), k TIMESTAMP, l TIME, m CHARACTER VARYING(3), n INTEGER NOT NULL HIDDEN, "
     "o DEC(7), p CHAR)",
     "(CREATE TEMP TABLE DEFINITION q.o.t (a 2 5 2 1, b 2 15 0 0, c 8 15 0 0, d 8 15 0 0, e 8 15 0 0, "
     "f 5 5 0 0, g 12 20 0 4, h 9 10 0 0, i -1 200 0 0, j -4 100000 0 0, k 11 16 0 0, l 10 8 0 0, "
     "m 1 3 0 0, n 4 10 0 4, o 2 7 0 0, p 1 1 0 0))"},
    {"CREATE UNIQUE INDEX i ON t (a, b DESC, c ASC)", "(CREATE UNIQUE INDEX i ON t (a, b DESC, c))"},
    {"CREATE DUMMY INDEX DEFINITION q.o.i ON q.o.t (a)", "(CREATE DUMMY INDEX DEFINITION q.o.i ON q.o.t (a))"},
    {"CREATE INDEX i ON q.o.t (a)", "(CREATE INDEX q.o.i ON q.o.t (a))"},
    {"CREATE VIEW v AS (SELECT a FROM t) WITH CHECK OPTION",
     "(CREATE VIEW v AS (SELECT a FROM t#0) TEXT 'SELECT a FROM t' CHECK)"},
    {"CREATE VIEW v (x, y) AS SELECT a, b FROM t UNION SELECT c, d FROM s ORDER BY 1",
     "(CREATE VIEW v (x, y) AS (UNION (SELECT a, b FROM t#0) (SELECT c, d FROM s#0)) ORDER BY 1 "
     "TEXT 'SELECT a, b FROM t UNION SELECT c, d FROM s ORDER BY 1')"},
    {"CREATE VIEW v AS SELECT a FROM t;", "(CREATE VIEW v AS (SELECT a FROM t#0) TEXT 'SELECT a FROM t;')"},
    {"DROP TABLE DEFINITION q.o.t", "(DROP TABLE DEFINITION q.o.t)"},
    {"DROP INDEX i", "(DROP INDEX i)"},
    {"DROP VIEW v", "(DROP VIEW v)"},
    {"ALTER TABLE t ADD c CHAR(5)", "(ALTER t ADD c 1 5 0 0)"},
    {"GRANT SELECT, UPDATE (a, b) ON t TO Bob, PUBLIC WITH GRANT OPTION", "(GRANT 51 ON t (a, b) TO bob)"},
    {"GRANT ALL (c) ON t TO u", "(GRANT 15 ON t (c) TO u)"},
    {"REVOKE INSERT (a), DELETE ON t FROM Bob, PUBLIC", "(REVOKE 28 ON t FROM Bob)"},
    {"EXCLUDE ALL ON x FROM a, b;", "(EXCLUDE a, b)"},
    {"EXCLUDE ALL ON x FROM A b,c", "(EXCLUDE a, b, c)"},   // blanks or commas, names folded
    {"USER add bob secret", ""},
};

// Syntax errors: 37000, native 0, the message with the offending token.
const Case kErrors[] = {
    {"", "unknown statement"},
    {"HELLO", "unknown statement (HELLO)"},
    {"{call p}", "unknown statement (!)"},
    {"--(* fn x *)--", "unknown statement (!)"},
    {"SELECT a FROM t WHERE x = (a + 1) * 2", "superfluous (*)"},
    {"SELECT * FROM a JOIN b ON x = 1", "superfluous (JOIN)"},
    {"SELECT a FROM t ORDER BY a FOR UPDATE", "superfluous (FOR)"},
    {"SELECT a FROM", "Name expected"},
    {"SELECT a FROM t WHERE a NOT = 1", "invalid use of NOT (=)"},
    {"SELECT a FROM t WHERE a NOT IS NULL", "unknown predicate (IS)"},
    {"SELECT a FROM t WHERE a + 1", "unknown predicate"},
    {"SELECT a FROM t WHERE (SELECT a FROM s) = (SELECT b FROM r)",
     "cannot use subquery on both sides of comparison operator"},
    {"SELECT a FROM t WHERE (a = 1", "')' expected here"},
    {"SELECT COUNT(DISTINCT *) FROM t", "Invalid use of COUNT (*)"},
    {"SELECT a FROM t AS", "Correlation name expected after AS"},
    {"SELECT a FROM t AS 5", "Correlation name expected after AS (!)"},
    {"SELECT * FROM {xx a}", "outer join extension expected (xx)"},
    {"SELECT * FROM {oj a LEFT JOIN b ON a.k = b.k", "ODBC Escape Terminator expected"},
    {"SELECT ?? FROM t", "'FROM' expected here (?)"},
    {"SELECT a FROM t WHERE a = 1 2", "superfluous (!)"},
    {"SELECT a FROM t WHERE a LIKE 'x' ESCAPE b", "'!' invalid here (b)"},
    {"SELECT a FROM t WHERE a LIKE 'x' {ESCAPE '!'", "'!' expected here"},
    {"SELECT - -a FROM t", "Name expected (-)"},
    {"SELECT a FROM t WHERE x = 1e+", "Name expected (!)"},
    {"UPDATE t x SET x.a = 1", "'!' expected here (.)"},
    {"UPDATE t SET a = 1 FROM u LEFT JOIN v ON u.k = v.k", "JOIN inside an UPDATE statement is not supported (LEFT)"},
    {"UPDATE t SET a = (SELECT b FROM u INNER JOIN v ON u.k = v.k)",
     "JOIN inside an UPDATE statement is not supported (INNER)"},
    {"INSERT t VALUES (1)", "'INTO' expected here (t)"},
    {"INSERT INTO t (a) (SELECT b FROM s)", "'VALUES' expected here (()"},
    {"DELETE t", "'FROM' expected here (t)"},
    {"LOCK TABLE t IN ROW MODE", "Invalid lock mode (ROW)"},
    {"LOCK t", "'TABLE' expected here (t)"},
    {"TRANSACTION MAYBE", "Invalid transaction mode (MAYBE)"},
    {"CREATE TABLE t (a INT, A CHAR)", "Duplicated field in table definition"},
    {"CREATE TABLE t (a CHAR(255))", "Invalid precision=255 for a ())"},
    {"CREATE TABLE t (a CHAR(0))", "Invalid precision=0 for a ())"},
    {"CREATE TABLE t (a NUMERIC(5,6))", "Invalid scale=6 for a ())"},
    {"CREATE TABLE t (a CHAR(1.5))", "Number not terminated for a (!)"},
    {"CREATE TABLE t (a CHAR(x))", "Number expected for a (x)"},
    {"CREATE TABLE t (a FLOAT(48))", "Invalid precision=48 for a ())"},
    {"CREATE TABLE t (a LONGVARBINARY(1048570))", "Invalid precision=1048570 for a ())"},
    {"CREATE TABLE t (a BLOB)", "unknown data type=256 for a (BLOB)"},
    {"CREATE INDEX q.o.i ON q.x.t (a)", "Index cannot have qualifier/author different to base table. (()"},
    {"CREATE INDEX q.o.i ON t (a)", "Index cannot have qualifier/author different to base table. (()"},
    {"CREATE SEQUENCE s", "unknown object type (SEQUENCE)"},
    {"CREATE UNIQUE TABLE t (a INT)", "unknown object type (TABLE)"},
    {"DROP SEQUENCE s", "unknown object type (SEQUENCE)"},
    {"GRANT ALL, SELECT ON t TO u", "invalid (SELECT)"},
    {"GRANT SELECT, SELECT ON t TO u", "invalid (SELECT)"},
    {"GRANT DELETE, ALL ON t TO u", "invalid (ALL)"},
    {"GRANT SELECT ON t TO PUBLIC, PUBLIC", "invalid (PUBLIC)"},
    {"GRANT LOCK ON t TO u", "invalid (LOCK)"},
};

// Runs the clause behind a fixed SELECT and cuts the condition out of the printed tree, so that
// the predicate rows stay short.
std::string where_tree(Parser& p, const std::string& where) {
    std::string got = p.run("SELECT a FROM t " + where);
    const std::string prefix = "(SELECT a FROM t#0 WHERE ";
    // An error text, or a tree whose outer block has changed, does not start with the prefix. It
    // is returned whole, so the failed comparison shows what really happened.
    if (got.compare(0, prefix.size(), prefix) != 0) return got;
    // The extra 1 drops the parenthesis that closes the SELECT. For "(SELECT a FROM t#0 WHERE (= x
    // 1))" the lengths are 33 - 25 - 1 = 7, which leaves "(= x 1)".
    return got.substr(prefix.size(), got.size() - prefix.size() - 1);
}

TEST(ParseSelect, StatementsBuildTheirTrees) {
    // Every row gets its own temporary Parser, so no setting, diagnostic or parameter number
    // carries over from the row before. The temporary lives until the end of the full expression,
    // and run returns its string by value.
    for (const Case& c : kSelects) EXPECT_EQ(Parser().run(c.sql), c.tree) << c.sql;
}

TEST(ParseSelect, PredicatesAreBuiltWithTheirRewrites) {
    for (const Case& c : kPredicates) {
        Parser p;
        EXPECT_EQ(where_tree(p, c.sql), c.tree) << c.sql;
    }
}

// The predecessor mask has one bit for each table number. In "a, b LEFT JOIN c" the table c
// depends on b, which is number 1, giving 1 << 1 = 2. A RIGHT JOIN is turned into a LEFT one by
// listing the right table first, which also changes the numbering: "a RIGHT JOIN b" prints b#0,
// a#1. ON conditions end up in the WHERE tree, after the written WHERE, and those of outer joins
// carry the "?" mark.
TEST(ParseSelect, JoinsNumberTablesAndMarkOuterSides) {
    for (const Case& c : kJoins) EXPECT_EQ(Parser().run(c.sql), c.tree) << c.sql;
}

// UPDATE, INSERT and DELETE trees end with a SELECT over the target table. It lists the assigned
// or inserted columns in reverse order, so "SET t.a = 1, b = NULL" gives "SELECT t.b, t.a". It
// selects * when an INSERT names no columns, and 0 for a DELETE. Columns are qualified by the
// correlation name when an UPDATE has one. LOCK and UNLOCK without a table build the same tree as
// COMMIT.
TEST(ParseStatements, DmlLockAndTransactionStatements) {
    for (const Case& c : kStatements) EXPECT_EQ(Parser().run(c.sql), c.tree) << c.sql;
}

// In the column attribute NOT NULL gives 1 and HIDDEN gives 4, and a column with both also gives
// 4. An index named without a qualifier takes over that of its table, so "i ON q.o.t" becomes
// q.o.i. A view keeps its source text, less any parentheses around the whole query. GRANT and
// EXCLUDE fold user names to lower case while REVOKE keeps them as written.
TEST(ParseStatements, DefinitionsAndAuthorisation) {
    for (const Case& c : kDefinitions) EXPECT_EQ(Parser().run(c.sql), c.tree) << c.sql;
}

// The name in parentheses is the symbol current when the error was raised, which can lie after the
// one that caused it. In CHAR(255) the number has already been consumed, so the message shows ")".
// Names and keywords are printed as written, while numbers appear as "!". At the end of the text
// there is no token to show.
TEST(ParseErrors, SyntaxErrorsPost37000WithTheOffendingToken) {
    for (const Case& c : kErrors) {
        if (!c.tree) continue;
        EXPECT_EQ(Parser().run(c.sql), std::string("ERROR: ") + c.tree) << c.sql;
    }
}

namespace {

// Prints the encoded bytes as blank-separated hex pairs, so that a wrong encoding can be read
// directly from the failure message.
std::string hex(const PtNumber* n) {
    std::string out;
    // Exactly large enough for a blank, two digits and the terminating NUL.
    char b[4];
    for (int i = 0; i < n->length; ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", n->value[i]);
        out += b;
    }
    return out;
}

}  // namespace

// Checks the literal encoding directly on PT_Number, because the printed tree shows a number as it
// was written and would hide a wrong opcode or wrong bytes.
TEST(ParseTree, NumberLiteralsAreEncodedByTheirForm) {
    // Whole numbers are classed by how many digits are written, not by their value. One or two
    // digits give OP_INT1, so "7" and "007" differ: the leading zeros make the second an OP_INT2.
    // Seven digits give OP_INT3, eight and nine OP_INT4, and ten no longer fit an integer and
    // become OP_NUMERIC. A decimal point gives OP_NUMERIC even for 1.0.
    struct NumCase { const char* text; int32_t opcode; const char* bytes; } cases[] = {
        {"7", OP_INT1, "07"}, {"99", OP_INT1, "63"}, {"007", OP_INT2, "00 07"}, {"0007", OP_INT2, "00 07"},
        {"1000", OP_INT2, "03 e8"}, {"8388608", OP_INT3, "80 00 00"}, {"99999999", OP_INT4, "05 f5 e0 ff"},
        {"999999999", OP_INT4, "3b 9a c9 ff"},
        {"5", OP_INT1, "05"},
        {"1234567890", OP_NUMERIC, "c5 0d 23 39 4f 5b 00"},
        {"1.0", OP_NUMERIC, "c1 02 01 00"}, {"0.05", OP_NUMERIC, "c0 06 00"}, {"0.0", OP_NUMERIC, "80 00"},
        {"12.345", OP_NUMERIC, "c1 0d 23 33 00"}, {"0.00012", OP_NUMERIC, "c0 01 02 15 00"},
    };
    Parser p;
    // PT_Number needs a tree to build in, and tree is null until a statement has parsed. COMMIT is
    // a minimal statement that supplies one.
    p.run("COMMIT");
    for (const NumCase& c : cases) {
        PtNumber* n = PT_Number(p.tree, c.text);
        EXPECT_EQ(n->opcode, c.opcode) << c.text;
        EXPECT_EQ(hex(n), c.bytes) << c.text;
    }
    PtNumber* d = PT_Number(p.tree, "1E2");
    ASSERT_EQ(d->opcode, OP_DOUBLE);
    double v;
    // The value is stored as raw bytes, so it is copied out. Reading it through a cast pointer
    // could break alignment and aliasing rules.
    std::memcpy(&v, d->value, sizeof v);
    EXPECT_EQ(v, 100.0);
    // An integer read back from its bytes is the value written.
    PtNumber* big = PT_Number(p.tree, "8388608");
    // Integers are stored with the high byte first, whatever the machine's own order. 8388608 is
    // 0x800000, so its first byte is 0x80; the unsigned casts keep that top bit from being taken
    // for a sign.
    EXPECT_EQ((uint32_t(big->value[0]) << 16) | (uint32_t(big->value[1]) << 8) | big->value[2], 8388608u);
}

TEST(ParseTree, ANumberTooLargeForNumericIsRefused) {
    // Literals of 130 and 126 nines lie on either side of the limit. The second check compares
    // only the start of the tree, since it is enough that the literal is accepted.
    EXPECT_EQ(Parser().run("SELECT " + std::string(130, '9') + " FROM t"), "ERROR: Number out of range (!)");
    EXPECT_EQ(Parser().run("SELECT " + std::string(126, '9') + " FROM t").substr(0, 8), "(SELECT ");
}

// The parenthesis after WHERE may open a condition or a value. It is first read one way and then
// again, so its marker passes through the parser twice. The numbering has to go back as well, or
// the first marker would print as ?2 and shift the others.
TEST(ParseTree, ParameterMarkersKeepTheirNumbersWhenAPhraseIsReadAgain) {
    Parser p;
    EXPECT_EQ(p.run("SELECT a FROM t WHERE (? + 1) > ? AND b = ?"),
              "(SELECT a FROM t#0 WHERE (AND (> (+ ?1 1) ?2) (= b ?3)))");
    // The count on the statement must be restored together with the numbers; a marker counted in
    // both readings would make it 4.
    EXPECT_EQ(STMT_NumParams(p.stmt), 3);
}

TEST(ParseTree, SubqueriesOfAFailedReadingAreDropped) {
    Parser p;
    p.run("SELECT a FROM t WHERE (x + 1) > 2 AND y IN (SELECT b FROM s)");
    // The casts hold because a statement without UNION has its query block directly below the
    // root. With a UNION the node there is of another kind, and the cast would be invalid.
    auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(p.tree))->query);
    // The list is counted on the node itself: the one subquery written must be entered once, with
    // nothing left over from the abandoned reading.
    EXPECT_EQ(PT_ListCount(q->subqueries), 1);
}

TEST(ParseLimits, ParenthesesAndNestingAreBounded) {
    auto parens = [](int n, const char* inner) { return std::string(n, '(') + inner + std::string(n, ')'); };
    // Conditions accept 100 leading parentheses. With 101 all of them have been consumed when the
    // error is raised, so the token is "a". With 20000 the parser stops at the limit, and the
    // token is the next "(".
    EXPECT_EQ(Parser().run("SELECT a FROM t WHERE " + parens(100, "a = 1")), "(SELECT a FROM t#0 WHERE (= a 1))");
    EXPECT_EQ(Parser().run("SELECT a FROM t WHERE " + parens(101, "a = 1")), "ERROR: Too many leading parentheses (a)");
    EXPECT_EQ(Parser().run("SELECT a FROM t WHERE " + parens(20000, "a = 1")), "ERROR: Too many leading parentheses (()");
    // Parentheses around a value in the select list have no limit of 100. They are bounded by the
    // general nesting depth, which admits 200 levels and refuses 20000 before the stack can
    // overflow.
    EXPECT_EQ(Parser().run("SELECT " + parens(200, "1") + " FROM t"), "(SELECT 1 FROM t#0)");
    EXPECT_EQ(Parser().run("SELECT " + parens(20000, "1") + " FROM t"), "ERROR: Statement nested too deeply (()");
    std::string sub = "SELECT a FROM t";
    // Each turn wraps the text so far in another block, which gives 301 nested query blocks. They
    // must end in a syntax error and not in a crash.
    for (int i = 0; i < 300; ++i) sub = "SELECT a FROM t WHERE x IN (" + sub + ")";
    EXPECT_EQ(Parser().run(sub), "ERROR: Statement nested too deeply (x)");
    std::string joins = "SELECT * FROM t0";
    // A chain of 399 joins is accepted, so joined tables do not use up nesting depth. Only the
    // start of the tree is compared.
    for (int i = 1; i < 400; ++i) joins += " LEFT JOIN t" + std::to_string(i) + " ON 1 = 1";
    EXPECT_EQ(Parser().run(joins).substr(0, 24), "(SELECT * FROM t0#0, t1#");
    std::string tables = "SELECT * FROM t0";
    for (int i = 1; i < 400; ++i) tables += ", t" + std::to_string(i);
    // Tables separated by commas do count towards the depth. Since numbering starts at t0, the
    // token t249 is the 250th table of the list.
    EXPECT_EQ(Parser().run(tables), "ERROR: Statement nested too deeply (t249)");
}

// The depth of the finished tree is bounded too, because a chain of operators nests without any
// parentheses: every " + 1" puts another node above the ones before it. 990 additions are accepted
// and 1100 refused. In the row of stars, the characters alternate between operand and
// multiplication sign.
TEST(ParseLimits, DeepExpressionTreesAreRefusedChainsAndListsAreNot) {
    auto times = [](int n, const std::string& piece) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    const std::string deep = "ERROR: Statement nested too deeply";
    struct Limit { std::string sql; bool refused; };
    const Limit limits[] = {
        // Some 2,850 levels of multiplication: every recursive reader of the tree would overflow.
        {"SELECT a FROM tt WHERE (a + 1) > " + times(5700, "*"), true},
        {"SELECT a FROM t WHERE a > 1" + times(1100, " + 1"), true},
        {"SELECT a FROM t WHERE a > 1" + times(990, " + 1"), false},
        // AND/OR chains and IN lists add no level.
        {"SELECT a FROM t WHERE a = 1" + times(3000, " AND a = 1") + times(3000, " OR b = 2"), false},
        {"SELECT a FROM t WHERE a IN (1" + times(5000, ", 1") + ")", false},
    };
    for (const Limit& l : limits) {
        std::string got = Parser().run(l.sql);
        // Compares only the leading text, so the offending token may vary. The statement and the
        // result are shortened in the failure message because some of them run to tens of
        // thousands of characters.
        EXPECT_EQ(got.compare(0, deep.size(), deep) == 0, l.refused) << l.sql.substr(0, 60) << ": " << got.substr(0, 80);
    }
}

// Negating a chain turns every OR into AND and every = into <>, which has to be done in a loop.
// One recursive call for each of the 20000 terms could exhaust the stack.
TEST(ParseLimits, LongConditionChainsAreNegatedWithoutDeepRecursion) {
    std::string sql = "SELECT a FROM t WHERE NOT (a = 0";
    for (int i = 1; i < 20000; ++i) sql += " OR a = " + std::to_string(i % 100);
    sql += ")";
    Parser p;
    // ParseSQL is called directly because the test walks the nodes itself and has no use for a
    // printed tree of this size. A syntax error would leave the test as an exception.
    Ptree* tree = ParseSQL(p.stmt, sql.c_str(), -3);
    auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(tree))->query);
    const PTNODE* n = q->tabexp->where;
    int ands = 0;
    // The chain leans to the left: each AND holds the rest of the chain on its left and one
    // comparison on its right. Code that walks conditions should follow the left side in a loop,
    // as here. 20000 comparisons are joined by 19999 ANDs.
    while (n->kind == SYM_AND) { ++ands; n = static_cast<const PtBool*>(n)->left; }
    EXPECT_EQ(ands, 19999);
    // The walk ends on the first comparison written, "a = 0", which must have been negated as
    // well.
    EXPECT_EQ(static_cast<const PtComp*>(static_cast<const PtPrimary*>(n)->pred)->op, SYM_NE);
}

// 255 characters is the longest accepted literal, and one more is refused. The limit also covers
// text in double quotes, and the message carries no token.
TEST(ParseLimits, StringLiteralsLongerThan255CharactersAreRefused) {
    const std::string ok(255, 's');
    EXPECT_EQ(Parser().run("SELECT '" + ok + "' FROM t"), "(SELECT '" + ok + "' FROM t#0)");
    EXPECT_EQ(Parser().run("SELECT '" + ok + "s' FROM t"), "ERROR: String literal longer than 255 characters");
    EXPECT_EQ(Parser().run("SELECT a FROM t WHERE b = \"" + ok + "ss\""), "ERROR: String literal longer than 255 characters");
}

// Items are numbered from c0, so the token c64 in the two messages is the 65th item, the first
// beyond the limit.
TEST(ParseLimits, SortAndGroupListsHoldSixtyFourItems) {
    auto items = [](int n) {
        std::string s = "c0";
        for (int i = 1; i < n; ++i) s += ", c" + std::to_string(i);
        return s;
    };
    EXPECT_EQ(Parser().run("SELECT a FROM t ORDER BY " + items(64)).substr(0, 8), "(SELECT ");
    EXPECT_EQ(Parser().run("SELECT a FROM t ORDER BY " + items(65)), "ERROR: Maximum number of ORDER BY columns (64) exceeded (c64)");
    EXPECT_EQ(Parser().run("SELECT a FROM t GROUP BY " + items(64)).substr(0, 8), "(SELECT ");
    EXPECT_EQ(Parser().run("SELECT a FROM t GROUP BY " + items(65)), "ERROR: Maximum number of GROUP BY columns (64) exceeded (c64)");
    Parser p;
    // Lifts the limit for GROUP BY; the same 65 items that were refused above now parse.
    p.con->IgnoreMaximumGroupBy = 1;
    EXPECT_EQ(p.run("SELECT a FROM t GROUP BY " + items(65)).substr(0, 8), "(SELECT ");
}

TEST(ParseSettings, RowLimitComesFromTopOrTheConnection) {
    Parser p;
    p.con->MaxRows = 100;
    p.run("SELECT a FROM t WHERE x IN (SELECT TOP 3 y FROM s)");
    // The TOP 3 belongs to the subquery and must not reach the statement, which keeps the
    // connection's 100.
    EXPECT_EQ(STMT_MaxRows(p.stmt), 100);
    p.run("SELECT TOP 10 a FROM t");
    // A TOP on the outer query overrides the connection, whose setting is still 100.
    EXPECT_EQ(STMT_MaxRows(p.stmt), 10);
}

// The setting adds DISTINCT to subqueries only; the outer block must stay as written.
TEST(ParseSettings, SubqueriesAreDistinctUnderSubqryDistinct) {
    Parser p;
    p.con->SubqryDistinct = 1;
    EXPECT_EQ(p.run("SELECT a FROM t WHERE x IN (SELECT y FROM s)"),
              "(SELECT a FROM t#0 WHERE (= ANY x (SELECT DISTINCT y FROM s#0)))");
}

TEST(ParseSettings, QualifierSeparatorJoinsNameParts) {
    Parser p;
    // This buffer is declared after the parser and so goes out of scope first. The destructor of
    // Parser overwrites the pointer without reading it, which keeps the dead buffer from being
    // used.
    char sep[] = ":";
    p.con->Qualifier = sep;
    // The separator works alongside the dot, and both may occur in one name. It also joins two
    // parts into a correlation name, and the stored result always uses a dot: x:y becomes "x.y".
    EXPECT_EQ(p.run("SELECT q:t.c FROM q:o.t x:y, a:b"), "(SELECT q.t.c FROM q.o.t x.y#0, a.b#1)");
    EXPECT_EQ(p.run("SELECT 'q':t.c FROM t"), "(SELECT q.t.c FROM t#0)");
}

TEST(ParseStatementKinds, SetAndAuthorisationStatementsReachTheStatement) {
    Parser p;
    EXPECT_EQ(p.run("SET MaxRows 10"), "");
    EXPECT_EQ(PT_RootNode(p.tree), nullptr);
    // SET acts while it is being parsed: the value is already on the connection, and with no root
    // node the statement has nothing left to describe.
    EXPECT_EQ(CON_DefaultMaxRows(p.con), 10);
    EXPECT_EQ(STMT_Special(p.stmt), 1);
    EXPECT_EQ(p.run("SET Nonsense x"), "ERROR: Invalid directive (Nonsense) to be set to (x)");
    // The tree alone does not tell the caller which kind of authorisation statement was parsed, so
    // the type is read from the statement. One Parser serves all four rows, and each parse has to
    // replace the type left by the one before.
    struct KindCase { const char* sql; int32_t type; } cases[] = {
        {"GRANT SELECT ON t TO u", 341}, {"REVOKE SELECT ON t FROM u", 345},
        {"USER a b c", 407}, {"EXCLUDE ALL ON x FROM a", 439},
    };
    for (const KindCase& c : cases) {
        p.run(c.sql);
        EXPECT_EQ(STMT_Type(p.stmt), c.type) << c.sql;
    }
}

TEST(ParseStatementKinds, TheTextIsKeptOnTheStatement) {
    Parser p;
    p.run("SELECT a FROM t; and more");
    // Parsing stops at the semicolon, but the stored text is not cut there.
    EXPECT_EQ(std::string(STMT_SqlStr(p.stmt)), "SELECT a FROM t; and more");
}

TEST(ParseErrors, SemanticErrorTextsAsTheyStand) {
    // The four name parts are joined with dots, and a null part is left out together with its dot.
    // For some codes the last two carry other things: 109 takes an object name and its kind, and 0
    // simply joins the two texts.
    struct ErrCase { int code; const char* q; const char* o; const char* t; const char* c; const char* text; } cases[] = {
        {0, nullptr, nullptr, "abc", "def", "abcdef"},
        {100, "q", "o", "t", nullptr, "Unknown Table 'q.o.t'"},
        {100, nullptr, "o", "t", nullptr, "Unknown Table 'o.t'"},
        {100, nullptr, nullptr, "t", nullptr, "Unknown Table 't'"},
        {101, "q", "o", "t", "c", "Unknown Column 'q.o.t.c'"},
        {102, nullptr, nullptr, "t", "c", "Unknown Column 't.c'"},
        {101, nullptr, nullptr, nullptr, "c", "Unknown Column 'c'"},
        {103, nullptr, "o", "t", "c", "Ambiguous Column 'o.t.c'"},
        {104, nullptr, nullptr, nullptr, nullptr, "No Columns Specified"},
        {105, nullptr, nullptr, nullptr, nullptr, "Invalid number of columns"},
        {108, nullptr, nullptr, nullptr, nullptr, "Invalid table type for create index."},
        {109, nullptr, nullptr, "v", "VIEW", "Invalid DROP - 'v' not known or not defined as VIEW"},
        {110, nullptr, nullptr, "t", nullptr, "Table 't' ambiguous - see log"},
        {111, nullptr, nullptr, "t", nullptr, "Invalid CREATE - 't' already exists"},
        {112, nullptr, nullptr, "q", "o", "Invalid CREATE - 'q.o' unknown external source"},
        {113, "q", "o", "t", nullptr, "Error in External Data Source setup 'q.o.t'"},
        {99, nullptr, nullptr, nullptr, nullptr, "Unknown error code 99"},
    };
    for (const ErrCase& c : cases) {
        Parser p;
        p.run("COMMIT");
        // The error is posted on the statement before the trap is thrown, so it can still be read
        // afterwards.
        EXPECT_THROW(PT_ErrorLong(p.tree, c.code, c.q, c.o, c.t, c.c), ErrorTrap);
        const Post post = p.last_post();
        EXPECT_EQ(post.text, c.text) << c.code;
        EXPECT_EQ(post.state, "37000");
    }
    Parser p;
    p.run("COMMIT");
    // The short form takes two names, which fill the table and column places of the long form.
    // Code 109 therefore gives the same text by either route.
    EXPECT_THROW(PT_Error(p.tree, 100, "t", nullptr), ErrorTrap);
    EXPECT_EQ(p.last_post().text, "Unknown Table 't'");
    EXPECT_THROW(PT_Error(p.tree, 109, "v", "VIEW"), ErrorTrap);
    EXPECT_EQ(p.last_post().text, "Invalid DROP - 'v' not known or not defined as VIEW");
}

TEST(ParseErrors, TheTokenIsLeftOutWhenTheMessageWouldBeTooLong) {
    Parser p;
    p.run("COMMIT");
    // Replaces the text under the lexer with one ten-character token. It is not current until the
    // PT_Nxtsym that follows, and an error raised before that would not name it.
    PT_LexInit(p.tree, "abcdefghij", 10);
    PT_Nxtsym(p.tree);
    EXPECT_THROW(PT_SyntaxError(p.tree, std::string(250, 'm').c_str()), ErrorTrap);
    EXPECT_EQ(p.last_post().text, std::string(250, 'm'));
    EXPECT_THROW(PT_SyntaxError(p.tree, std::string(242, 'm').c_str()), ErrorTrap);
    // The token adds 13 characters with its blank and parentheses. 242 + 13 = 255 still fits,
    // whereas 250 + 13 = 263 did not, and there the message was kept whole and the token dropped.
    EXPECT_EQ(p.last_post().text, std::string(242, 'm') + " (abcdefghij)");
    EXPECT_STREQ(PT_ErrorText(p.tree), (std::string(242, 'm') + " (abcdefghij)").c_str());
    // The first call moves from the token to the end of the text and the second reads on past it.
    // From then on the message passed in is ignored and "No statement found" is reported.
    PT_Nxtsym(p.tree);
    PT_Nxtsym(p.tree);
    EXPECT_THROW(PT_SyntaxError(p.tree, "anything"), ErrorTrap);
    EXPECT_EQ(p.last_post().text, "No statement found");
}

TEST(ParseTree, MappingAndHintHelpers) {
    Parser p;
    p.run("SELECT a FROM t x, s WHERE $MAP(t.a, t.b) AND $MAP(s.c, s.d) AND z = 1");
    // The pairs have been recorded by the parse but are not applied until mapping is switched on,
    // so the column comes back unchanged.
    EXPECT_STREQ(PT_MapColName(p.tree, "t", "a"), "a");
    PT_SetMapping(p.tree, 1);
    // Table and column are matched without regard to case, and both must match: column a of table
    // s is not affected by the pair recorded for t.a.
    EXPECT_STREQ(PT_MapColName(p.tree, "T", "A"), "b");
    EXPECT_STREQ(PT_MapColName(p.tree, "s", "c"), "d");
    EXPECT_STREQ(PT_MapColName(p.tree, "s", "a"), "a");
    auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(p.tree))->query);
    // The table is found by its correlation name x, again ignoring case, although its own name is
    // t.
    PT_SetTabOrder(q, "X", "none");
    PT_SetTabOrder(q, "s", "i1");
    EXPECT_EQ(static_cast<PtTabref*>(PT_ListAt(q->tabexp->from, 0))->forced_index, -2);
    EXPECT_EQ(static_cast<PtTabref*>(PT_ListAt(q->tabexp->from, 1))->forced_index, -1);
}
