// The script runner on a fake connection: what it reads from a script, and that every kind of
// difference is reported (a runner that passes anything would hide every fault behind it).
#include "tests/sql/sqlrun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sstream>

#include "tests/support/child.h"

namespace {

// Answers "SELECT" with rows (1, "a  "), (NULL, "b|c"), "FAIL" with 42S02, "UPD" with a count
// of 3, "SLOW" with 2 twice before 0; parameters are remembered and "ECHO" returns them.
class FakeConn : public SqlConn {
public:
    // A directive item that reaches the connect string is enough to be refused, so ".connect two
    // DENY=1" fails while the script's plain first connection succeeds.
    int Connect(const std::string& cs) override { return cs.find("DENY") != std::string::npos ? -1 : 0; }
    int Disconnect() override { return 0; }
    // Each call gives the same id, and the other methods ignore it: a FakeConn holds the state of
    // a single statement.
    int AllocStmt(int* id) override { return *id = 1, 0; }
    int SetConnectOption(int, long) override { return 0; }
    int SetStmtOption(int, int, long) override { return 0; }
    // Arms the countdown for "SLOW" and disarms it for other text. The rows of the previous
    // statement stay until Execute replaces them.
    int Prepare(int, const std::string& sql) override {
        sql_ = sql;
        slow_ = sql == "SLOW" ? 2 : 0;
        return sql == "BAD" ? -1 : 0;
    }
    int Execute(int) override {
        // With slow_ at 2 the first two calls answer 2 and leave 1, then 0; the third falls
        // through and succeeds. A runner that does not repeat the call never sees the 0.
        if (slow_ > 0) return --slow_, 2;
        row_ = 0;
        if (sql_ == "FAIL") return -1;
        // Answers 99 before any row is built, since the value has not arrived yet; ParamData makes
        // the row once the pieces are in.
        if (sql_ == "ECHO" && at_exec_) return 99;
        rows_.clear();
        // The trailing blanks of "a  " tell the two comparisons apart: a plain a matches because
        // they are removed, a quoted "a" does not. The bar in "b|c" forces the scripts to quote
        // it.
        if (sql_ == "SELECT") rows_ = {{"1", "a  "}, {std::nullopt, "b|c"}};
        // Two rows, so that one can be read before Fetch fails on the second.
        if (sql_ == "FETCHFAIL") rows_ = {{"1"}, {"2"}};
        if (sql_ == "ECHO") rows_ = {{param_}};
        return 0;
    }
    int BindParam(int, int, int, int, uint32_t, int, const SqlValue& value, bool at_exec) override {
        param_ = value;
        at_exec_ = at_exec;
        // The bound value is dropped for an empty string, because PutData appends to *param_ and
        // that needs an optional that holds something, even after a null was bound.
        if (at_exec) param_ = "";
        return 0;
    }
    // Called twice for one execution. The first call answers 99 to ask for the data; the second,
    // after the pieces, turns them into the result row and answers 0. For "DAE ab | cd" param_
    // grows from "" to "ab" to "abcd". Clearing at_exec_ lets a later Execute run straight through
    // with the value collected.
    int ParamData(int) override {
        if (waiting_) {
            waiting_ = false;
            at_exec_ = false;
            rows_ = {{param_}};
            row_ = 0;
            return 0;
        }
        waiting_ = true;
        return 99;
    }
    // A null piece adds nothing to the value.
    int PutData(int, const SqlValue& piece) override { return *param_ += piece.value_or(""), 0; }
    // The width comes from the first row, so a statement without rows reports 0 columns, which is
    // how "UPD", "SLOW" and the rest look like statements without a result set.
    int NumResultCols(int, int* count) override { return *count = rows_.empty() ? 0 : static_cast<int>(rows_[0].size()), 0; }
    // The same description for whichever column is asked: name A, type 4, precision 10, scale 0,
    // nullable 1.
    int DescribeCol(int, int, SqlColDesc* out) override { return *out = SqlColDesc{"A", 4, 10, 0, 1}, 0; }
    // row_ is the next row to hand out and cur_ the one GetData reads, so cur_ takes the old value
    // of row_ before it advances. "FETCHFAIL" gives row 0 and then fails in place of row 1.
    int Fetch(int) override {
        if (sql_ == "FETCHFAIL" && row_ == 1) return -1;
        return row_ < rows_.size() ? (cur_ = row_++, 0) : 100;
    }
    int ExtendedFetch(int, int orientation, int offset) override {
        // 5 is ODBC's absolute orientation, with rows counted from 1: offset 2 reads rows_[1],
        // offset 3 of two rows answers 100. The test for at least 1 comes before the cast, which
        // would turn a negative offset into a huge one.
        if (orientation == 5 && offset >= 1 && static_cast<size_t>(offset) <= rows_.size()) return cur_ = offset - 1, 0;
        return 100;
    }
    // Columns count from 1. The row is the one the last successful fetch left in cur_, so a fetch
    // has to come first.
    int GetData(int, int column, SqlValue* out) override { return *out = rows_[cur_][column - 1], 0; }
    int RowCount(int, int32_t* count) override { return *count = sql_ == "UPD" ? 3 : 0, 0; }
    int Transact(bool) override { return 0; }
    int FreeStmt(int, int) override { return 0; }
    int Cancel(int) override { return 0; }
    int SetCursorName(int, const std::string&) override { return 0; }
    int SetPos(int, int, int) override { return 0; }
    int Escape(const std::string& command, std::string* reply) override {
        *reply = command == "Info" ? "engine 5.10" : "Invalid Action Code";
        return command == "Info" ? 0 : -1;
    }
    // Depends on the last prepared text alone, so asking again gives the same diagnostic. A
    // refused connect has none to show, which is why its case says "> error" without a state.
    std::vector<SqlDiag> Errors(int) override {
        if (sql_ == "FAIL" || sql_ == "BAD") return {{"42S02", 7, "Table not found"}};
        if (sql_ == "FETCHFAIL") return {{"22012", 0, "Division by zero"}};
        return {};
    }

private:
    std::string sql_;
    std::vector<std::vector<SqlValue>> rows_;
    // Positions in rows_: the next row for Fetch, and the row GetData reads.
    size_t row_ = 0, cur_ = 0;
    int slow_ = 0;
    SqlValue param_;
    // at_exec_ says the bound value is to come in pieces; waiting_ says ParamData has asked for
    // them and its next call ends the execution.
    bool at_exec_ = false, waiting_ = false;
};

struct Case {
    const char* what;
    const char* script;
    // The exact number expected. A result that differs counts once however many of its rows are
    // wrong: "rows out of order" has both rows wrong and still expects 1.
    int differences;
    const char* fragment;   // in the report when there are differences
};
// Most kinds of expectation appear both met and broken, so a runner that accepted everything would
// fail here as surely as one that rejected everything.
const Case kCases[] = {
    {"rows in order", "SELECT;\n> row 1 | a\n> row NULL | \"b|c\"\n", 0, ""},
    {"a wrong value", "SELECT;\n> row 1 | x\n> row NULL | \"b|c\"\n", 1, "row 1: expected \"1\" | \"x\""},
    {"rows sorted", "SELECT;\n> sorted\n> row NULL | \"b|c\"\n> row 1 | a\n", 0, ""},
    {"rows out of order", "SELECT;\n> row NULL | \"b|c\"\n> row 1 | a\n", 1, "row 1:"},
    {"a missing row", "SELECT;\n> row 1 | a\n", 1, "1 rows expected, 2 read"},
    {"no row lines: no rows", "SELECT;\n", 1, "no more rows"},
    {"exact text keeps blanks", "SELECT;\n> row 1 | \"a  \"\n> row NULL | \"b|c\"\n", 0, ""},
    {"exact text differs", "SELECT;\n> row 1 | \"a\"\n> row NULL | \"b|c\"\n", 1, "row 1"},
    {"NULL is not the text NULL", "SELECT;\n> row 1 | a\n> row \"NULL\" | \"b|c\"\n", 1, "row 2"},
    {"the expected error", "FAIL;\n> error 42S02 7 not found\n", 0, ""},
    {"another state", "FAIL;\n> error 42000\n", 1, "got [42S02:7 Table not found]"},
    {"another native", "FAIL;\n> error 42S02 8\n", 1, "got [42S02:7"},
    {"another text", "FAIL;\n> error 42S02 missing\n", 1, "expected error 42S02 missing"},
    {"a failure not expected", "FAIL;\n", 1, "failed: -1 [42S02:7 Table not found]"},
    {"an error expected of a success", "UPD;\n> error 42S02\n", 1, "expected error 42S02, got success"},
    {"a prepare failure", "BAD;\n> error 42S02\n", 0, ""},
    {"a fetch failure", "FETCHFAIL;\n> error 22012\n", 0, ""},
    {"a fetch failure not expected", "FETCHFAIL;\n> row 1\n", 1, "fetch failed: -1 [22012"},
    {"an error expected of a result read whole", "SELECT;\n> error 22012\n", 1, "got every row"},
    {"row count", "UPD;\n> count 3\n", 0, ""},
    {"a wrong row count", "UPD;\n> count 4\n", 1, "expected count 4, got 3"},
    {"columns", "SELECT;\n> cols 2\n> col 1 A 4 10 0 1\n> row 1 | a\n> row NULL | \"b|c\"\n", 0, ""},
    {"a wrong description", "SELECT;\n> col 1 B 4 10 0\n> row 1 | a\n> row NULL | \"b|c\"\n", 1, "expected B 4 10 0, got A 4 10 0"},
    {"a statement over lines", "SELECT\n  ;\n> row 1 | a\n> row NULL | \"b|c\"\n", 0, ""},
    {"prepare then execute", ".prepare\nSELECT;\n.execute\n> row 1 | a\n> row NULL | \"b|c\"\n", 0, ""},
    {"an open cursor fetched by position", "SELECT;\n> open\n.fetch absolute 2\n> row NULL | \"b|c\"\n.fetch absolute 3\n> nodata\n", 0, ""},
    {"a wrong positioned row", "SELECT;\n> open\n.fetch absolute 1\n> row 2 | a\n", 1, "expected \"2\" | \"a\", got \"1\""},
    {"asynchronous repeat", ".async\nSLOW;\n> still\n", 0, ""},
    {"a repeat expected but not seen", ".async\nUPD;\n> still\n", 1, "still executing"},
    {"a parameter", ".param 1 1 12 10 0 = \"x y\"\nECHO;\n> row \"x y\"\n", 0, ""},
    {"data at execution", ".param 1 1 12 10 0 = DAE ab | cd\nECHO;\n> row abcd\n", 0, ""},
    {"a named connection refused", ".connect two DENY=1\n> error\n", 0, ""},
    {"an escape's reply", ".escape Info\n> reply 5.10\n", 0, ""},
    {"another reply", ".escape Info\n> reply 6.0\n", 1, "expected a reply with \"6.0\", got \"engine 5.10\""},
    {"a refused escape", ".escape Nope\n> error\n", 0, ""},
    {"a lock without a runtime", ".lock CUST 16 31\n", 1, "no runtime in this run"},
    {"an unknown directive", ".frobnicate\n", 1, "unknown or malformed directive"},
    {"an unclosed statement", "SELECT\n", 1, "without its closing ';'"},
    {"an expectation first", "> ok\n", 1, "an expectation before any statement"},
};

TEST(SqlRunner, ReportsEveryKindOfDifference) {
    ScratchDir dir;
    for (const Case& c : kCases) {
        const std::string path = dir.Path("case.sql");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the runner opens it. Each case overwrites the one before.
        std::ofstream(path) << c.script;
        // A new target for each case, with no runtime callback set; the ".lock" case depends on
        // that to get its "no runtime in this run".
        SqlTarget target;
        // Every connection made gets its own FakeConn, so no rows, parameters or countdown carry
        // over between cases.
        target.make = [] { return std::make_unique<FakeConn>(); };
        std::ostringstream report;
        EXPECT_EQ(SqlRunScript(path, target, report), c.differences) << c.what << "\n" << report.str();
        if (c.differences > 0) {
            EXPECT_NE(report.str().find(c.fragment), std::string::npos) << c.what << "\n" << report.str();
        }
    }
}

TEST(SqlRunner, IncludesAFileBesideTheScript) {
    ScratchDir dir;
    // Ends in the middle of the expectations of its SELECT. The second row line stands in
    // main.sql, so the case passes only if the lines are joined before the script is split into
    // items.
    std::ofstream(dir.Path("rows.inc")) << "SELECT;\n> row 1 | a\n";
    SqlTarget target;
    target.make = [] { return std::make_unique<FakeConn>(); };
    const struct { const char* script; int differences; const char* fragment; } cases[] = {
        {".include rows.inc\n> row NULL | \"b|c\"\nUPD;\n> count 3\n", 0, ""},
        {".include missing.inc\n", 1, "cannot read missing.inc"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir.Path("main.sql")) << c.script;
        std::ostringstream report;
        EXPECT_EQ(SqlRunScript(dir.Path("main.sql"), target, report), c.differences) << c.script << report.str();
        // An empty fragment is found in any report, so for the passing script this check holds by
        // itself.
        EXPECT_NE(report.str().find(c.fragment), std::string::npos) << report.str();
    }
}

TEST(SqlRunner, PlacesFixturesAndReadsTheScriptsSettings) {
    ScratchDir dir;
    ScratchDir data(false);
    // The length is given because the first byte is NUL, which would otherwise end the string at
    // once; the bytes also show that the copy is not treated as text.
    std::ofstream(dir.Path("rec.bin"), std::ios::binary) << std::string("\0\x01\xff", 3);
    // "late=1" follows the first item and so must not count as a setting. The second ".place"
    // names a file that does not exist and accounts for the one difference expected below.
    std::ofstream(dir.Path("main.sql")) << "-- what it is\n-- ini: BBLOCKTYPE=NONE\n-- ini: SLOCK=N\n.place rec.bin\n"
                                           "-- ini: late=1\n.place nothing.bin\n";
    SqlTarget target;
    target.data_dir = data.path();
    target.make = [] { return std::make_unique<FakeConn>(); };
    std::ostringstream report;
    EXPECT_EQ(SqlRunScript(dir.Path("main.sql"), target, report), 1) << report.str();
    EXPECT_NE(report.str().find("cannot read nothing.bin"), std::string::npos) << report.str();
    EXPECT_EQ(ReadFile(data.Path("rec.bin")), std::string("\0\x01\xff", 3));
    struct stat st {};
    ASSERT_EQ(stat(data.Path("rec.bin").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SqlScriptSettings(dir.Path("main.sql")), "BBLOCKTYPE=NONE\nSLOCK=N\n");
}

// Blanks around a value go and those inside it stay; a bar inside quotes does not separate; text
// after a closing quote is refused. An empty line gives no values rather than one empty value.
TEST(SqlRunner, ReadsRowValues) {
    struct {
        const char* text;
        std::vector<SqlValue> values;
        bool ok;
    } cases[] = {
        {" 1 | NULL | x y ", {"1", std::nullopt, "x y"}, true},
        {"\"a\\\"b\" | \"\\\\\"", {"a\"b", "\\"}, true},
        {"\"|\"", {"|"}, true},
        {"\"open", {}, false},
        {"\"a\" b", {}, false},
        {"", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<SqlExpected> got;
        ASSERT_EQ(SqlParseRow(c.text, &got), c.ok) << c.text;
        if (!c.ok) continue;
        ASSERT_EQ(got.size(), c.values.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].value, c.values[i]) << c.text << " #" << i;
    }
}

}  // namespace

namespace {

// An escape \x takes exactly two hex digits, so \x4 followed by the quote fails. An empty pair of
// quotes is still a word. The expected string with a NUL is built with its length, 5: NUL, A,
// 0x7f, a quote and a backslash.
TEST(SqlRunner, SplitsDirectiveWordsWithQuotes) {
    const struct {
        const char* line;
        std::vector<std::string> words;
        bool ok;
    } cases[] = {
        {"runtime read CUST ix BB", {"runtime", "read", "CUST", "ix", "BB"}, true},
        {"  a\t\"b c\"  d ", {"a", "b c", "d"}, true},
        {"k \"\\x00A\\x7f\\\"\\\\\"", {"k", std::string("\0A\x7f\"\\", 5)}, true},
        {"k \"\"", {"k", ""}, true},
        {"k \"open", {}, false},
        {"k \"\\x4\"", {}, false},
        {"k \"\\xg0\"", {}, false},
        {"k \"ends\\", {}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        ASSERT_EQ(SqlQuotedWords(c.line, &got), c.ok) << c.line;
        if (c.ok) EXPECT_EQ(got, c.words) << c.line;
    }
}

// A runtime line's rows are compared with its "> row" lines as a statement's are; its refusal
// is a difference.
TEST(SqlRunner, ComparesWhatARuntimeLineReads) {
    ScratchDir dir;
    SqlTarget target;
    target.make = [] { return std::make_unique<FakeConn>(); };
    std::vector<std::string> lines;
    // Set by a line holding "leave" and given back as the answer to "end".
    std::string left;   // what the runtime finds left behind at the end
    target.runtime = [&](const std::string& line) {
        lines.push_back(line);
        SqlRuntimeAnswer a;
        if (line.rfind("runtime read", 0) == 0) {
            // Set even when there are no rows, so that "none" is compared as an empty result and a
            // "> row" line under it is reported as missing.
            a.read = true;
            // In descending order, so the cases with and without "> sorted" cannot both pass by
            // accident.
            if (line.find("none") == std::string::npos) a.rows = {{"2", "AA"}, {"1", "BB"}};
        }
        if (line.rfind("lock", 0) == 0) a.why = "no .runtime before .lock";
        if (line.find("leave") != std::string::npos) left = "still hold: lock CUST 16-31";
        if (line == "end") a.why = left;
        return a;
    };
    const struct { const char* script; int differences; const char* fragment; } cases[] = {
        {".runtime read F ix k\n> row 2 | AA\n> row 1 | BB\n", 0, ""},
        {".runtime read F ix k\n> sorted\n> row 1 | BB\n> row 2 | AA\n", 0, ""},
        {".runtime read F ix k\n> row 1 | BB\n> row 2 | AA\n", 1, "row 1: expected \"1\" | \"BB\""},
        {".runtime read F ix k\n> row 2 | AA\n", 1, "1 rows expected, 2 read"},
        {".runtime read F ix none\n", 0, ""},
        {".runtime read F ix none\n> row 1 | BB\n", 1, "1 rows expected, 0 read"},
        {".lock CUST 16 31\n", 1, "no .runtime before .lock"},
        {".runtime read F ix none leave\n", 1, "(end)\n  still hold: lock CUST 16-31"},
    };
    for (const auto& c : cases) {
        // Without this, something left behind by one case would be reported at the end of the
        // next.
        left.clear();
        std::ofstream(dir.Path("main.sql")) << c.script;
        std::ostringstream report;
        EXPECT_EQ(SqlRunScript(dir.Path("main.sql"), target, report), c.differences) << c.script << report.str();
        EXPECT_NE(report.str().find(c.fragment), std::string::npos) << c.script << report.str();
    }
    // The runtime hears of the script's end, after every line of it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "end");
}

}  // namespace
