// import_test.cpp - export and import through the interactive client against the scripted
// server: a table of awkward values exported in each form and imported again reaches the
// server unchanged; the import's block handling, warnings and errors; the bulk transaction and
// the read-only switch around a load; the table definitions of "info".
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/valcodec.h"
#include "tools/import.h"
#include "tools/isql_testing.h"
#include "tools/minisql.h"

using fakesvr::Result;
using fakesvr::Script;
using fakesvr::Value;

namespace {

// The values of an EXECUTE log line, each as the server showed it ('text', x'hex' or NULL).
std::string ExecValues(const std::string& line) {
    std::string out;
    // Parameters are looked up by number from 1, and the first missing number ends the list. A
    // line without parameters gives an empty string, which Executes uses as its filter.
    for (int k = 1;; ++k) {
        const size_t p = line.find(" [" + std::to_string(k) + ":");
        if (p == std::string::npos) break;
        // In " [1:12/1 p1,0 'Q']" the value starts after the blank that follows the "p1,0" part,
        // so v points at the quote before Q.
        const size_t v = line.find(' ', line.find(" p", p + 1) + 1) + 1;
        // Looks for the start of the next parameter instead of a plain "]", so a value that
        // contains "]" is not cut short. The last value ends before the line's final "]".
        size_t e = line.find("] [" + std::to_string(k + 1) + ":", v);
        if (e == std::string::npos) e = line.size() - 1;
        out += (out.empty() ? "" : " ") + line.substr(v, e - v);
    }
    return out;
}

// Keeps the log order and drops statements executed without parameters, such as an export's select
// or the SQL lines of an import file. What remains are the loaded rows.
std::vector<std::string> Executes(fakesvr::Server& srv) {
    std::vector<std::string> out;
    for (const std::string& l : LogLines(srv, "EXECUTE "))
        if (!ExecValues(l).empty()) out.push_back(ExecValues(l));
    return out;
}

std::string Hex(const std::string& b) {
    static const char* d = "0123456789ABCDEF";
    std::string h;
    // The loop variable is unsigned: with a signed char, bytes from 0x80 up could give negative
    // indexes into d.
    for (unsigned char c : b) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Builds the column listing that GetRealColInfo fetches. It reads only the fourth and fifth
// column, name and type; an empty cols gives no rows, which the import takes as a table that does
// not exist.
Result ColumnsOf(const std::vector<std::pair<std::string, int>>& cols) {
    Result r;
    r.cols = {{"TABLE_QUALIFIER", 1, 12, 128, 0}, {"TABLE_OWNER", 1, 12, 128, 0}, {"TABLE_NAME", 1, 12, 128, 0},
              {"COLUMN_NAME", 1, 12, 128, 0}, {"DATA_TYPE", SQL_C_SHORT_CODE, 5, 5, 0}};
    for (auto& [n, t] : cols)
        r.rows.push_back({fakesvr::Null(1), fakesvr::Null(1), fakesvr::Text("T"), fakesvr::Text(n),
                          fakesvr::Short(static_cast<int16_t>(t))});
    return r;
}

// A value for the TXT column; without a value in txt it stands for SQL NULL.
struct Awkward {
    std::optional<std::string> txt;
    bool fixed;          // the fixed form carries it
};

// The entries marked false are those that the fixed form loses: tabs are expanded on reading, CR
// and LF break the line, trailing blanks are trimmed, and the word null in any case reads back as
// NULL. Leading blanks survive, so "  lead" is marked true. A new entry needs the right flag,
// because the round trip and the count of warnings both depend on it.
std::vector<Awkward> AwkwardValues() {
    return {
        {"a|b", true}, {"q\"uote's", true}, {"back\\slash", true}, {"final\\", true}, {"tab\there", false},
        {"cr\r\nlf", false}, {"  lead and trail  ", false}, {"  lead", true}, {"null", false}, {"Null", false},
        {std::nullopt, true}, {"#hash", true}, {"!bang", true}, {"*", true}, {"--", true}, {"", true},
        {std::string(254, 'x'), true}, {" null ", false}, {"NULL", false}, {"\\", true},
    };
}

// Steps of 7 modulo 256 reach each byte value once in 256 steps, so the 300 bytes of the first row
// contain them all, zero bytes and newlines included. A negative seed wraps cleanly: -3 gives 253,
// 4, 11.
std::string Bytes(size_t n, int seed) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 256));
    return b;
}

// One script serves both directions: the select feeds the export, while the column listing and the
// INSERT answer the import. With fixed_only the values that the fixed form cannot hold are left
// out.
Script RoundTripScript(bool fixed_only) {
    Script sc;
    IsqlBaseScript(sc);
    Result t;
    t.cols = {{"ID", SQL_C_LONG_CODE, 4, 10, 0}, {"TXT", SQL_C_CHAR_CODE, 12, 254, 0}, {"BIN", SQL_C_BINARY_CODE, -4, 300, 0}};
    // Ids run on without gaps from -5, since skipped values do not advance them, and cover
    // negative numbers, zero and positive ones.
    int id = -5;
    for (const Awkward& a : AwkwardValues()) {
        if (fixed_only && !a.fixed) continue;
        // The row with id -5 gets the long value, -4 gets NULL and the others three bytes that
        // depend on the id, so rows mixed up on the way would show.
        Value bin = id == -5 ? Value{SQL_C_BINARY_CODE, Bytes(300, 1)}
                    : id == -4 ? fakesvr::Null(SQL_C_BINARY_CODE)
                               : Value{SQL_C_BINARY_CODE, Bytes(3, id)};
        t.rows.push_back({fakesvr::Long(id++), a.txt ? fakesvr::Text(*a.txt) : fakesvr::Null(1), bin});
    }
    sc.sql["select * from T "] = t;
    sc.sql["#COLUMNS T"] = ColumnsOf({{"ID", 4}, {"TXT", 12}, {"BIN", -4}});
    Result ins;
    ins.nparams = 3;
    // Must equal the text that load_from_file builds, down to the missing blanks after the commas,
    // with the columns in the order of the table line.
    sc.sql["insert into T(ID,TXT,BIN) values(?,?,?)"] = ins;
    return sc;
}

// What the server should receive for the rows of the script.
std::vector<std::string> Expected(const Script& sc) {
    std::vector<std::string> out;
    // Reads the rows under the same key that RoundTripScript filled, trailing blank included; at()
    // throws if the two drift apart.
    for (const auto& row : sc.sql.at("select * from T ").rows) {
        int32_t id = 0;
        // The value is held as raw bytes, so the four bytes are copied into an integer before
        // printing.
        std::memcpy(&id, row[0].bytes->data(), 4);
        // The id is expected in quotes because LoadRow sends numbers as character parameters.
        // Binary values are expected as bytes, since LoadRow decodes the hex text of the file.
        std::string e = "'" + std::to_string(id) + "' ";
        e += row[1].bytes ? "'" + *row[1].bytes + "'" : "NULL";
        e += " ";
        e += row[2].bytes ? "x'" + Hex(*row[2].bytes) + "'" : "NULL";
        out.push_back(e);
    }
    return out;
}

TEST(ExportImport, RoundTripInEachForm) {
    // The mode in each entry has to fit its export command: the import does not detect the form of
    // the file by itself but follows "set delimited".
    struct Case { const char* form; const char* export_cmd; const char* mode; bool fixed_only; } cases[] = {
        {"fixed", "export T", "0", true},
        {"delimited", "export delimited T", "1", false},
        {"pipe", "export delimited2 T", "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // A new directory and server for each form keep the log free of executes and transactions
        // from the form before.
        ScratchDir dir;
        const Script sc = RoundTripScript(c.fixed_only);
        fakesvr::Server srv(sc);
        WriteServerIni(dir, srv.port());
        const IsqlRun ex = RunIsql({"-x", "DEMO"}, std::string("output t.txt\n") + c.export_cmd + "\noutput\nquit\n");
        // The export must not warn here: the fixed case gets only values that its form can carry.
        EXPECT_EQ(ex.err, "") << c.form;
        const std::string file = ReadFile(dir.Path("t.txt"));
        // No row line ends in a single backslash unless it goes on.
        EXPECT_NE(file.find("\n*\n"), std::string::npos) << file;
        const IsqlRun im = RunIsql({"-x", "DEMO"}, std::string("set delimited ") + c.mode + "\nimport t.txt\nquit\n");
        EXPECT_EQ(im.err, "") << file;
        // Compares values and order. The file is printed on failure, since it shows whether the
        // export or the import went wrong.
        EXPECT_EQ(Executes(srv), Expected(sc)) << file;
        // One pair of transaction commands surrounds the whole import, however many rows it loads.
        EXPECT_EQ(LogLines(srv, "GETINFO 77 1001 32767 StartBulkTrans").size(), 1u);
        EXPECT_EQ(LogLines(srv, "GETINFO 77 1001 32767 CommitBulkTrans").size(), 1u);
    }
}

TEST(ExportImport, FixedFormWarnsAboutWhatItCannotCarry) {
    ScratchDir dir;
    // Passing false brings in the values that the round trip leaves out for the fixed form.
    const Script sc = RoundTripScript(false);
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun ex = RunIsql({"-x", "DEMO"}, "output t.txt\nexport T\noutput\nquit\n");
    // Counts the occurrences by searching again from one character after the last hit.
    size_t warnings = 0;
    for (size_t p = ex.err.find("*** Warning: Table T, column TXT"); p != std::string::npos;
         p = ex.err.find("*** Warning: Table T, column TXT", p + 1))
        ++warnings;
    // The expected number comes from the flags in AwkwardValues, 7 of 20 at present, so one
    // warning per lost value is required.
    size_t not_carried = 0;
    for (const Awkward& a : AwkwardValues()) not_carried += a.fixed ? 0 : 1;
    EXPECT_EQ(warnings, not_carried) << ex.err;
}

TEST(ExportImport, FixedFormTakesCharPaddingAsPadding) {
    ScratchDir dir;
    Script sc;
    IsqlBaseScript(sc);
    Result t;
    t.cols = {{"C", SQL_C_CHAR_CODE, 1, 8, 0}, {"V", SQL_C_CHAR_CODE, 12, 8, 0}};
    // Both values end in blanks. In C, of type 1 and width 8, they only fill the column and draw
    // no warning; in V, of type 12, they belong to the value, so the export must report the loss.
    t.rows = {{fakesvr::Text("ab      "), fakesvr::Text("ab  ")}};
    sc.sql["select * from P "] = t;
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun ex = RunIsql({"-x", "DEMO"}, "output p.txt\nexport P\noutput\nquit\n");
    EXPECT_EQ(ex.err, "\n*** Warning: Table P, column V, row 1: the fixed form drops trailing blanks.\n");
}

TEST(ExportImport, ExportNeedsTheAdministrator) {
    ScratchDir dir;
    Script sc = RoundTripScript(true);
    // The reply names joe, and both commands are refused. x.txt is never created, so the single
    // message for the import also shows that the user is checked before the file is opened.
    sc.escapes["GrantRevokeUser;"] = {0, "joe"};
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "export T\nimport x.txt\nquit\n");
    EXPECT_EQ(r.err, "\n*** Error: User must be Database Administrator.\n\n*** Error: User must be Database Administrator.\n");
    // Nothing was prepared, so the refusal comes before any statement for the table.
    EXPECT_TRUE(LogLines(srv, "PREPARE").empty());
}

TEST(ExportImport, ExportLayoutBreaksLongLines) {
    ScratchDir dir;
    Script sc;
    IsqlBaseScript(sc);
    Result t;
    t.cols = {{"AAAAAAAA", 1, 1, 8, 0}, {"BBBBBBBB", 1, 1, 8, 0}, {"CCCCCCCC", 1, 1, 8, 0}};
    t.rows = {{fakesvr::Text("a1"), fakesvr::Text("b1"), fakesvr::Text("c1")}};
    sc.sql["select * from T3 "] = t;
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    // The 20 is the line width. Three columns of 8 do not fit, so the lines are continued.
    RunIsql({"-x", "DEMO"}, "set delimited 0 20\noutput t.txt\nexport T3\noutput\nquit\n");
    // The broken lines are exactly 20 characters with their backslash. Joined again, the third run
    // of dashes and the value c1 both start at position 19, so the import finds the columns
    // aligned.
    EXPECT_EQ(ReadFile(dir.Path("t.txt")),
              "T3(AAAAAAAA, \\\nBBBBBBBB,CCCCCCCC)\n-------- --------  \\\n--------\na1       b1        \\\nc1\n*\n");
}

// One file and what it must lead to. mode is passed to "set delimited", and executes holds the
// parameter values of the rows in order.
struct ImportCase {
    const char* name;
    int mode;
    const char* file;
    std::vector<std::string> executes;
    const char* err;             // the error stream holds this ("" : nothing)
};

// The column CUSTNO is there for the case that names a field CUST: a prefix must not match. NOPE
// has no columns and so counts as unknown.
Script ImportScript() {
    Script sc;
    IsqlBaseScript(sc);
    sc.sql["#COLUMNS T"] = ColumnsOf({{"A", 4}, {"B", 12}, {"CUSTNO", 4}});
    sc.sql["#COLUMNS NOPE"] = ColumnsOf({});
    Result ins;
    ins.nparams = 2;
    // Only the column lists (A,B) and (A) have an answer, so an INSERT built with other names or
    // another order would not find its script.
    sc.sql["insert into T(A,B) values(?,?)"] = ins;
    Result ins1;
    ins1.nparams = 1;
    sc.sql["insert into T(A) values(?)"] = ins1;
    sc.sql["update t set a = 1"] = Result{};
    return sc;
}

TEST(Import, Blocks) {
    // Two traces: x followed by two backslashes is complete and loads x\, while y followed by
    // three loses the last one, takes in the next line z and loads y\z. With the template "-- --"
    // the runs are {0, 2} and {3, 2}; in "1  x   zz" the first z is at 7, outside both, so the
    // caret stands there and the row still loads. The cases with a wrong number of runs show that
    // the rest of a rejected block is skipped and a later block loads.
    const ImportCase cases[] = {
        {"pipe fields and null", 2, "T(A|B)\n1|x\n2|null\n3| NULL \n4|nul\\l\n*\n", {"'1' 'x'", "'2' NULL", "'3' NULL", "'4' 'null'"}, ""},
        {"escapes decoded", 2, "T(A|B)\n1|a\\|b\\tc\\\\\n*\n", {"'1' 'a|b\tc\\'"}, ""},
        {"continued line", 2, "T(A|B)\n1|ab\\\ncd\n*\n", {"'1' 'abcd'"}, ""},
        {"an escaped final backslash does not continue", 2, "T(A|B)\n1|x\\\\\n2|y\\\\\\\nz\n*\n",
         {"'1' 'x\\'", "'2' 'y\\z'"}, ""},
        {"an escaped final blank stays", 2, "T(A|B)\n1|x\\ \n*\n", {"'1' 'x '"}, ""},
        {"comments, empty lines and SQL lines", 2, "# note\n\nT(A|B)\n!update t set a = 1\n1|x\n*\n", {"'1' 'x'"}, ""},
        {"unknown field and a prefix of a column", 2, "T(A|CUST|B)\n1|q|x\n*\n", {"'1' 'x'"}, ""},
        {"quoted fields", 1, "T(\"A\",\"B\")\n\"1\", \"x,\\\"y\"\n\"2\",\"NULL\"\n*\n", {"'1' 'x,\"y'", "'2' NULL"}, ""},
        {"template", 0, "T(A,B)\n---- ----\n  1  x y\n*\n", {"'1' 'x y'"}, ""},
        {"template with fewer runs", 0, "T(A,B)\n----\n1\n*\nT(A)\n1\n*\n", {"'1'"},
         "\n*** Error (line 2): # cols in template is less than in the table definition.\n"},
        {"template with more runs", 0, "T(A)\n-- --\n1\n*\n", {},
         "\n*** Error (line 2): # cols in template is greater than in the table definition.\n"},
        {"data outside the template", 0, "T(A,B)\n-- --\n1  x   zz\n*\n", {"'1' 'x'"},
         "\n*** Warning (line 3): Data not aligned to template:\n1  x   zz\n       ^\n"},
        {"insufficient data", 2, "T(A|B)\n1\n2|y\n*\n", {"'2' 'y'"}, "\n*** Error (line 2): Insufficient data:\n1\n"},
        {"incorrect format", 1, "T(A,B)\n\"1\" x\n*\n", {}, "\n*** Error (line 2): Incorrect format:\n\"1\" x\n    ^\n"},
        {"extra data", 1, "T(A,B)\n\"1\",\"2\" z\n*\n", {"'1' '2'"}, "\n*** Warning (line 2): Extra data on line:\n\"1\",\"2\" z\n        ^\n"},
        {"table not in the dictionary", 2, "NOPE(A)\n1\n*\nT(A|B)\n5|v\n*\n", {"'5' 'v'"},
         "Skipping table NOPE(A) - not found in KPR\n"},
        {"a line without a table ends the import", 2, "T\n1\n*\n", {}, "Can't obtain KPR column information"},
        {"pipe data line beginning with a dash", 2, "T(A|B)\n-1|--\n*\n", {"'-1' '--'"}, ""},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fakesvr::Server srv(ImportScript());
        WriteServerIni(dir, srv.port());
        WriteFile(dir.Path("in.txt"), c.file);
        const IsqlRun r = RunIsql({"-x", "DEMO"}, "set delimited " + std::to_string(c.mode) + "\nimport in.txt\nquit\n");
        // An empty list is a check as well: no row may reach the server from a block that was
        // rejected.
        EXPECT_EQ(Executes(srv), c.executes);
        // Error texts are searched for, not compared whole, as more may stand around them; a case
        // without one requires an empty stream.
        if (*c.err) EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
        // The bulk transaction is committed on every path once it started.
        EXPECT_EQ(LogLines(srv, "GETINFO 77 1001 32767 CommitBulkTrans").size(), 1u);
    }
}

TEST(Import, DotsEveryHundredLines) {
    ScratchDir dir;
    fakesvr::Server srv(ImportScript());
    WriteServerIni(dir, srv.port());
    std::string file = "T(A|B)\n";
    for (int i = 0; i < 200; ++i) file += std::to_string(i) + "|v\n";
    WriteFile(dir.Path("in.txt"), file + "*\n");
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "set delimited 2\nimport in.txt\nquit\n");
    EXPECT_EQ(Executes(srv).size(), 200u);
    EXPECT_NE(r.prompt.find("..\n"), std::string::npos);
    // Together with the check above this demands exactly two dots before the newline that ends the
    // progress line.
    EXPECT_EQ(r.prompt.find("...\n"), std::string::npos);
}

// read_only is what the server reports for the data source; read_write and start are its replies
// to "ReadWrite;" and "StartBulkTrans".
struct GuardCase {
    const char* name;
    std::string read_only;
    fakesvr::Escape read_write, start;
    size_t executes;
    std::vector<std::string> escapes;   // escape commands sent, in order (of those watched)
};

TEST(Import, ReadOnlyAndBulkTransaction) {
    // If the switch to writing is refused, nothing more is sent, not even the switch back. Once
    // the switch has worked, "ReadOnly;" must follow, also when the bulk transaction is refused. A
    // transaction that did not start is not committed.
    const GuardCase cases[] = {
        {"writable", "N", {0, ""}, {0, ""}, 1, {"StartBulkTrans", "CommitBulkTrans"}},
        {"read-only switched and back", "Y", {0, ""}, {0, ""}, 1, {"ReadWrite;", "StartBulkTrans", "CommitBulkTrans", "ReadOnly;"}},
        {"read-only kept by the server", "Y", {-1, "Data source is read-only"}, {0, ""}, 0, {"ReadWrite;"}},
        {"bulk transaction refused", "N", {0, ""}, {-1, "Administrators only"}, 0, {"StartBulkTrans"}},
        {"bulk refused on a read-only source", "Y", {0, ""}, {-1, "Administrators only"}, 0,
         {"ReadWrite;", "StartBulkTrans", "ReadOnly;"}},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Script sc = ImportScript();
        sc.read_only = c.read_only;
        sc.escapes["ReadWrite;"] = c.read_write;
        sc.escapes["ReadOnly;"] = {0, ""};
        sc.escapes["StartBulkTrans"] = c.start;
        fakesvr::Server srv(sc);
        WriteServerIni(dir, srv.port());
        // A single row, so the number of executes is 1 when the load runs and 0 when it is
        // refused.
        WriteFile(dir.Path("in.txt"), "T(A|B)\n1|x\n*\n");
        const IsqlRun r = RunIsql({"-x", "DEMO"}, "set delimited 2\nimport in.txt\nquit\n");
        EXPECT_EQ(Executes(srv).size(), c.executes);
        std::vector<std::string> sent;
        for (const std::string& l : LogLines(srv, "GETINFO 77 1001 32767 ")) {
            const std::string cmd = l.substr(std::string("GETINFO 77 1001 32767 ").size());
            // Keeps only whole matches with the four watched commands; others, such as the
            // administrator check, would disturb the comparison of the order.
            for (const char* w : {"ReadWrite;", "ReadOnly;", "StartBulkTrans", "CommitBulkTrans"})
                if (cmd == w) sent.push_back(cmd);
        }
        EXPECT_EQ(sent, c.escapes);
        // A refusal must also be visible to the user and not just prevent the load.
        if (c.executes == 0) {
            EXPECT_NE(r.err.find("*** Error: "), std::string::npos);
        }
    }
}

TEST(Import, MissingFile) {
    ScratchDir dir;
    fakesvr::Server srv(ImportScript());
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "import nothere.txt\nquit\n");
    EXPECT_EQ(r.err, "\n*** Error: Cannot open file 'nothere.txt'.\n");
    // The file is opened before the bulk transaction starts, so a wrong name leaves nothing to
    // commit.
    EXPECT_TRUE(LogLines(srv, "GETINFO 77 1001 32767 StartBulkTrans").empty());
}

TEST(ImportHelpers, SplitDelimited) {
    // Blanks before a field are skipped and those after it kept, as in "  1|  x  |", where the "|"
    // at the end also opens a third, empty field. Escaped blanks at the start stay. Quoted fields
    // need a comma between them: without it the second is not read and the count is 1.
    struct Case { const char* line; char quote; size_t want; std::vector<std::string> fields; size_t found; } cases[] = {
        {"1|x", 0, 2, {"1", "x"}, 2},
        {"  1|  x  |", 0, 3, {"1", "x  ", ""}, 3},
        {"a\\|b|c", 0, 2, {"a|b", "c"}, 2},
        {"\\ lead\\ ", 0, 1, {" lead "}, 1},
        {"\"a\" , \"b\"", '"', 2, {"a", "b"}, 2},
        {"\"a\\\"b\"", '"', 1, {"a\"b"}, 1},
        {"\"a\" \"b\"", '"', 2, {"a"}, 1},
        {"1", 0, 2, {"1"}, 1},
        {"'x','y'", '\'', 2, {"x", "y"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<qncli::ImportField> f;
        size_t stop = 0;
        // Compares the count as well as the texts, because a short count is how SplitLine notices
        // a bad line.
        EXPECT_EQ(qncli::SplitDelimited(c.line, c.quote, c.want, &f, &stop), c.found) << c.line;
        std::vector<std::string> got;
        for (auto& x : f) got.push_back(x.text);
        EXPECT_EQ(got, c.fields) << c.line;
    }
}

TEST(ImportHelpers, ExportEscapes) {
    // The escapes mirror what reading would otherwise misread. "#", "!" and "*" matter only in the
    // first field, since only the start of a line is tested for them. Outer blanks are escaped in
    // mode 2 but not within the quotes of mode 1. "null" becomes nul\l in both, because the null
    // test looks at the raw text.
    struct Case { const char* v; int mode; bool first; const char* e; } cases[] = {
        {"a|b", 2, false, "a\\|b"}, {"a|b", 1, false, "a|b"}, {"say \"x\"", 1, false, "say \\\"x\\\""},
        {"\\", 2, false, "\\\\"}, {"t\tr\rn\n", 1, false, "t\\tr\\rn\\n"}, {" x ", 2, false, "\\ x\\ "},
        {" x ", 1, false, " x "}, {"null", 2, false, "nul\\l"}, {" NULL ", 1, false, " NUL\\L "},
        {"#c", 2, true, "\\#c"}, {"#c", 2, false, "#c"}, {"!x", 2, true, "\\!x"}, {"*", 2, true, "\\*"},
        {"nullx", 2, false, "nullx"},
    };
    for (const Case& c : cases) EXPECT_EQ(qncli::ExportEscape(c.v, c.mode, c.first), c.e) << c.v;
}

// ---- table definitions ----

Result Rows(std::vector<std::string> names, std::vector<std::vector<std::optional<std::string>>> rows) {
    // Presents all columns as text, numbers included; an entry without a value becomes NULL.
    Result r;
    for (auto& n : names) r.cols.push_back({n, SQL_C_CHAR_CODE, 12, 64, 0});
    for (auto& row : rows) {
        std::vector<Value> vs;
        for (auto& v : row) vs.push_back(v ? fakesvr::Text(*v) : fakesvr::Null(1));
        r.rows.push_back(vs);
    }
    r.nparams = 1;
    return r;
}

// A small dictionary with one table, number 7. The keys are the full statement texts that "info"
// sends, so a changed query there needs the same change here.
Script InfoScript() {
    Script sc;
    IsqlBaseScript(sc);
    sc.sql["select tabid, tabtype from kprtables where tabname = ?"] = Rows({"TABID", "TABTYPE"}, {{"7", "T"}});
    sc.sql["select colname, coltype, collength, colscale, notnull, colno from kprcolumns where tabid = 7 and colno > 0 order by colno"] =
        Rows({"COLNAME", "COLTYPE", "COLLENGTH", "COLSCALE", "NOTNULL", "COLNO"},
             {{"CUSTNO", "4", "10", "0", "1", "1"}, {"NAME", "12", "30", "0", "0", "2"}, {"BAL", "2", "10", "2", "0", "3"},
              {"PIC", "-4", "300", "0", "0", "4"}, {"N0", "2", "10", "0", "0", "5"}});
    // The highest number of index parts decides how many part columns the next query lists: 2 here
    // gives part1 and part2.
    sc.sql["select max(npart) from kprindices where tabid = 7"] = Rows({"M"}, {{"2"}});
    // Parts refer to column numbers: 2 is NAME, and -3 is BAL in descending order. Both 0 and NULL
    // mean that there is no further part.
    sc.sql["select idxname, idxtype, part1, part2 from kprindices where tabid = 7 order by idxname"] =
        Rows({"IDXNAME", "IDXTYPE", "PART1", "PART2"},
             {{"CUSTIX", "U", "1", "0"}, {"NAMEIX", "N", "2", "-3"}, {"OLDIX", "X", "3", std::nullopt}});
    return sc;
}

TEST(Info, TableAndIndexes) {
    ScratchDir dir;
    fakesvr::Server srv(InfoScript());
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "info customer;\nquit\n");
    // The 15 is the length of the search text with its newline, so the comparison starts right
    // after the connection message. The expected text also shows the name in upper case without
    // its semicolon, and numeric(10) without a scale when that is 0.
    EXPECT_EQ(r.out.substr(r.out.find("Opened: 'DEMO'\n") + 15),
              "\ncreate table CUSTOMER (\n\tCUSTNO              integer not null,\n\tNAME                varchar(30),\n"
              "\tBAL                 numeric(10,2),\n\tPIC                 longvarbinary(300),\n\tN0                  numeric(10)\n);\n"
              "\ncreate unique index CUSTIX on CUSTOMER (CUSTNO);\n"
              "\ncreate index NAMEIX on CUSTOMER (NAME,BAL desc);\n"
              "\ncreate index OLDIX on CUSTOMER (BAL);   /* Key disabled within Orvex */\n\n\n");
    // The name reaches the lookup as a parameter, never inside the statement text.
    bool param = false;
    for (const std::string& l : LogLines(srv, "EXECUTE ")) param = param || l.find("'CUSTOMER']") != std::string::npos;
    EXPECT_TRUE(param);
}

TEST(Info, ViewWithCheckOptionAndMissingTable) {
    ScratchDir dir;
    Script sc = InfoScript();
    // Replaces the answer of InfoScript: the same lookup now gives number 8 of type V, so the
    // view's queries have to follow.
    sc.sql["select tabid, tabtype from kprtables where tabname = ?"] = Rows({"TABID", "TABTYPE"}, {{"8", "V"}});
    sc.sql["select colname, coltype, collength, colscale, notnull, colno from kprcolumns where tabid = 8 and colno > 0 order by colno"] =
        Rows({"COLNAME", "COLTYPE", "COLLENGTH", "COLSCALE", "NOTNULL", "COLNO"},
             {{"A", "4", "10", "0", "0", "1"}, {"B", "1", "2", "0", "0", "2"}});
    // The "*" before the select marks the check option. It must not appear in the printed text,
    // which ends in "with check option" instead.
    sc.sql["select viewtext, seqno from kprviews where tabid = 8 order by seqno"] =
        Rows({"VIEWTEXT", "SEQNO"}, {{"*select a, b from t where a > 0 and b = 'it''s'", "1"}});
    // NULL as the highest part means no indexes, so no index query is scripted for number 8.
    sc.sql["select max(npart) from kprindices where tabid = 8"] = Rows({"M"}, {{std::nullopt}});
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "info v1\nquit\n");
    EXPECT_NE(r.out.find("\ncreate view V1 (A, B) as select a, b from t where a > 0 and b = 'it''s' with check option;\n"),
              std::string::npos)
        << r.out;
    Script none = InfoScript();
    // No row for the name. Both lookups below must then end in a plain message, one for a name in
    // three parts and one with a quote inside.
    none.sql["select tabid, tabtype from kprtables where tabname = ?"] = Rows({"TABID", "TABTYPE"}, {});
    fakesvr::Server srv2(none);
    // Writes the configuration again in the same directory, so the second run reaches srv2.
    WriteServerIni(dir, srv2.port());
    const IsqlRun n = RunIsql({"-x", "DEMO"}, "info a.b.nope\ninfo x'y\nquit\n");
    EXPECT_EQ(n.out.substr(n.out.find("Opened: 'DEMO'\n") + 15),
              "\nNo table A.B.NOPE present.\n\nNo table X'Y present.\n\n\n");
}

}  // namespace

namespace {

// The dictionary format is found once per process: this run has a process of its own.
TEST(Info, QualifiedNamesInTheNewestFormat) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    Script sc = InfoScript();
    // With these two queries answered, even without rows, the lookups below use qualifier and
    // owner; InfoScript alone does not answer them.
    sc.sql["select qualifier, owner from kprtables"] = Rows({"QUALIFIER", "OWNER"}, {});
    sc.sql["select qualifier, owner from kprindices"] = Rows({"QUALIFIER", "OWNER"}, {});
    sc.sql["select tabid, tabtype from kprtables where qualifier = ? and owner = ? and tabname = ?"] =
        Rows({"TABID", "TABTYPE"}, {{"7", "T"}});
    sc.sql["select max(npart) from kprindices where tabid = 7"] = Rows({"M"}, {{"1"}});
    // The first index has its own qualifier and owner and is printed as Q.O.IX; the second has
    // NULL in both and is printed by its bare name. Only part1 is listed because the highest
    // number of parts is now 1.
    sc.sql["select idxname, idxtype, qualifier, owner, part1 from kprindices where tabid = 7 order by idxname, qualifier, owner"] =
        Rows({"IDXNAME", "IDXTYPE", "QUALIFIER", "OWNER", "PART1"}, {{"IX", "U", "Q", "O", "-1"}, {"PLAIN", "N", std::nullopt, std::nullopt, "2"}});
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const std::string out = RunIsql({"-x", "DEMO"}, "info q.o.cust\nquit\n").out;
    EXPECT_NE(out.find("\ncreate table Q.O.CUST (\n\tCUSTNO              integer not null,\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ncreate unique index Q.O.IX on Q.O.CUST (CUSTNO desc);\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ncreate index PLAIN on Q.O.CUST (NAME);\n"), std::string::npos) << out;
    // The name parts reach the lookup as parameters.
    size_t found = 0;
    // Adds one for each line that holds the three parts in this order, so the final check requires
    // exactly one such lookup.
    for (const std::string& l : LogLines(srv, "EXECUTE "))
        found += l.find(" [1:12/1 p1,0 'Q'] [2:12/1 p1,0 'O'] [3:12/1 p4,0 'CUST']") != std::string::npos;
    EXPECT_EQ(found, 1u);
}

}  // namespace
