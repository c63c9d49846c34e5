// orvexi_server_test.cpp - the interactive client against a real orvexsd on a loopback port:
// a scratch data directory whose dictionary was made in-process, tables made and filled by the
// client's own statements, and the sessions' output compared with golden text.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/livedemo.h"
#include "driver/clisess.h"
#include "engine/api/gr.h"
#include "tools/isql_testing.h"

namespace {

// The output after the start-up lines, when it has them.
std::string AfterOpened(const std::string& out) {
    // The mark names demo, so output from a session on another data source comes back whole, as
    // does that of a run that never opened one.
    const std::string mark = "Opened: 'demo'\n";
    const size_t p = out.find(mark);
    return p == std::string::npos ? out : out.substr(p + mark.size());
}

// The session that fills the tables the later sessions read.
const char kSetUp[] =
    "create table t (id integer, code char(4), amt numeric(7,2), note varchar(20));\n"
    "insert into t values (1, 'ab', 12.5, 'say \"hi\" \\ x');\n"
    "insert into t values (2, null, null, null);\n"
    "create unique index t_id on t (id);\n"
    "quit\n";

// One client run: its arguments, the text fed to its standard input, and the exit status and two
// output streams that must result.
struct LiveCase {
    const char* name;
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* out;      // the output after the start-up lines (all of it when it has none)
    const char* err;      // the error stream
};

TEST(OrvexiLive, ScriptedSessions) {
    // All cases share this server and its table t, so a case must leave the two rows as it found
    // them; a new case that writes would change what later ones print.
    LiveDemo db;
    ASSERT_EQ(db.Failure(), "");
    const IsqlRun setup = db.Run(kSetUp);
    ASSERT_EQ(setup.err, "");
    // A failed connection shows on the output stream, so an empty error stream alone wouldn't
    // prove that the tables were made.
    ASSERT_EQ(setup.out.find("Aborting"), std::string::npos) << setup.out;
    // With -x the client leaves out the version numbers, which keeps the expected texts
    // independent of them. The revisions case runs without it.
    const std::vector<std::string> x = {"-x", "demo"};
    // The expected texts are exact, blank lines included. In the prepare only case the count stays
    // 2 because the insert under showplan 4 is never executed. A NULL prints as the word NULL in
    // all three display forms, in quotes in the delimited one.
    const LiveCase cases[] = {
        {"fixed form", x, "select * from t;\nquit\n", 0,
         "         id code       amt note\n" "         -- ----       --- ----\n"
         "          1 ab        12.5 say \"hi\" \\ x\n" "          2 NULL      NULL NULL\n" "\n"
         "2 records retrieved\n" "\n" "\n",
         ""},
        {"lines joined", x, "select id\nfrom t\n\nwhere id = 1\n;\nquit\n", 0,
         "         id\n" "         --\n" "          1\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"delimited form", x, "set delimited 1\nselect * from t;\nquit\n", 0,
         "\"id\",\"code\",\"amt\",\"note\"\n" "\"1\",\"ab\",\"12.5\",\"say \\\"hi\\\" \\\\ x\"\n"
         "\"2\",\"NULL\",\"NULL\",\"NULL\"\n" "\n" "2 records retrieved\n" "\n" "\n",
         ""},
        {"pipe form", x, "set delimited 2\nselect * from t;\nquit\n", 0,
         "id|code|amt|note\n" "1|ab|12.5|say \"hi\" \\ x\n" "2|NULL|NULL|NULL\n" "\n"
         "2 records retrieved\n" "\n" "\n",
         ""},
        {"set with another word is SQL", x, "set option x;\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: Invalid directive (option) to be set to (x).\n"},
        {"tables", x, "tabs\n\nT\n\nquit\n", 0,
         "TABLE_OWNER     TABLE_NAME                     TABLE_TYPE\n"
         "-----------     ----------                     ----------\n"
         "root            T                              TABLE\n" "\n" "1 records retrieved\n" "\n"
         "\n",
         ""},
        {"columns", x, "cols\n\nT\n\nquit\n", 0,
         "TABLE_OWNER     TABLE_NAME                     COLUMN_NAME                    DATA_TYPE   PRECISION\n"
         "-----------     ----------                     -----------                    ---------   ---------\n"
         "root            T                              id                                     4          10\n"
         "root            T                              code                                   1           4\n"
         "root            T                              amt                                    2           7\n"
         "root            T                              note                                  12          20\n"
         "\n" "4 records retrieved\n" "\n" "\n",
         ""},
        {"statistics", x, "stats\n\nT\nquit\n", 0,
         "TABLE_NAME                     NON_UNIQUE INDEX_NAME                                 TYPE SEQ_IN_INDEX COLUMN_NAME                    CARDINALITY\n"
         "----------                     ---------- ----------                                 ---- ------------ -----------                    -----------\n"
         "T                                       0 T_ID                                          3            1 id                                    1000\n"
         "T                                    NULL NULL                                          0         NULL NULL                                  1000\n"
         "\n" "2 records retrieved\n" "\n" "\n",
         ""},
        {"special columns", x, "scols\n\nT\n1\nquit\n", 0,
         "COLUMN_NAME                    DATA_TYPE   PRECISION      LENGTH  SCALE\n"
         "-----------                    ---------   ---------      ------  -----\n"
         "id                                     4          10          10      0\n" "\n"
         "1 records retrieved\n" "\n" "\n",
         ""},
        {"types", x, "types\n\nquit\n", 0,
         "TYPE_NAME            DATA_TYPE\n" "---------            ---------\n"
         "LONGVARBINARY               -4\n" "LONGVARCHAR                 -1\n"
         "CHAR                         1\n" "NUMERIC                      2\n"
         "DECIMAL                      3\n" "INTEGER                      4\n"
         "SMALLINT                     5\n" "FLOAT                        6\n"
         "REAL                         7\n" "DOUBLE                       8\n"
         "DATE                         9\n" "TIME                        10\n"
         "TIMESTAMP                   11\n" "VARCHAR                     12\n" "\n"
         "14 records retrieved\n" "\n" "\n",
         ""},
        {"plan", x, "showplan 1\nselect id from t where id = 2;\nquit\n", 0,
         "Query Plan\n" "----------\n" " \n" "(Query: 1) T INDEXED \n" "Index No. 0 \n"
         "Lower : Set T.id to 2 \n" "Upper : T.id <= 2 \n" "With Filter : T.id = 2 \n" "\n"
         "         id\n" "         --\n" "          2\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"prepare only", x, "showplan 4\ninsert into t values (9, 'no', 1, 'no');\nshowplan 0\nselect count(*) from t;\nquit\n", 0,
         "      COUNT\n" "      -----\n" "          2\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"unknown table", x, "select * from nope;\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: Unknown Table 'nope'.\n"},
        {"syntax error", x, "selec nothing;\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: unknown statement (selec).\n"},
        {"info", x, "info t\nquit\n", 0,
         "\n" "create table T (\n" "\tid                  integer,\n"
         "\tcode                char(4),\n" "\tamt                 numeric(7,2),\n"
         "\tnote                varchar(20)\n" ");\n" "\n" "create unique index T_ID on T (id);\n"
         "\n" "\n",
         ""},
        {"detail lines", x, "detail 1\nselect code, amt from t where id = 1;\nquit\n", 0,
         "code - Char (4,0) - Null, Updatable\n" "amt - Numeric (7,2) - Null, Updatable\n"
         "code       amt\n" "----       ---\n" "ab        12.5\n" "\n" "1 records retrieved\n" "\n"
         "\n",
         ""},
        {"results off", x, "results off\nselect * from t;\nresults on\nselect id from t where id = 2;\nquit\n", 0,
         "         id\n" "         --\n" "          2\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"transaction commands", x, "commit work\nrollback work\nquit\n", 0,
         "\n" "\n",
         ""},
        {"grant without grant/revoke users", x, "grant select on t to joe\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: GRANT/REVOKE security is not active.\n"},
        {"profiler not configured", x, "showprolog\nprolog on\nquit\n", 0,
         "\n" "\n",
         "\n" "***Error:ProfilerTrace INI is not set.\n" "\n"
         "***Error:ProfilerTrace INI is not set.\n"},
        {"qualifier refused", x, "use nosuch\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: SQLSetConnectOption Option '109' is not supported .\n"},
        {"help", x, "help\nquit\n", 0,
         "\n" "<SQL statement>;\n" "<filename>[.sql]\n" "! [<unix command>]\n"
         "export [delimited|delimited2]\n"
         "export [delimited|delimited2] <table> [<where clause>]\n" "import <filename>\n" "help\n"
         "rev\n" "info <table>\n" "output [<filename>]\n" "quit\n" "start <filename>[.sql]\n"
         "tabs\n" "cols\n" "scols\n" "types\n" "stats\n" "set delimited [0|1|2]\n"
         "showplan [0|1]\n" "prolog [on|off]\n" "showprolog\n" "results [on|off]\n" "\n" "\n",
         ""},
        {"revisions", {"demo"}, "rev\nquit\n", 0,
         "\n" "[Engine v5.10.0000][DIZUD v5.10.0000]\n" "\n" "\n",
         ""},
        {"data-source types", {"-t", "demo"}, "", 0,
         "\n" "\n",
         ""},
        {"dictionary update", {"-u", "demo", "T"}, "", 1,
         "\n" "Updating tables...\n" "One or more tables have failed to update successfully.\n",
         "\n" "*** Error: Administrative command UpdateDictionary refused.\n"},
        {"dictionary update of an unknown table", {"-u", "demo", "NOPE"}, "", 1,
         "\n" "Updating tables...\n" "One or more tables have failed to update successfully.\n",
         "\n" "*** Error: Administrative command UpdateDictionary refused.\n"},
        {"login user with a password refused", {"-M", "ann:pw", "demo"}, "", 255,
         "",
         "Usage: orvexi [<options>]\n" "\n" "<options>:\n"
         "    -c                  Create dictionary.\n"
         "    -u                  Update dictionary.\n"
         "    -x                  Do not display Engine and DSD version numbers.\n"
         "    -i <in_file>        Input SQL file.\n" "    -o <out_file>       Output file.\n"
         "    -e <err_file>       Output error file.\n"
         "    -M <uid>            Multiple-Tier Security.\n"
         "    -G <uid>            GRANT and REVOKE Security.\n"
         "    -h|?                Display usage.\n" "    <kpr_name>          Dictionary name.\n"
         "    <tbl_name>...       Table name(s) for '-u'. Must follow <kpr_name>.\n" "\n"},
    };
    // Each case is a new client process, so settings such as "set delimited" or "showplan" don't
    // carry over to the next one.
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IsqlRun r = db.Run(c.input, c.args);
        // The end of the server's log is printed with a wrong status, since the client's own
        // output may not say why the server refused.
        EXPECT_EQ(r.status, c.status) << db.LogTail();
        EXPECT_EQ(Unstamped(AfterOpened(r.out)), c.out);
        EXPECT_EQ(Unstamped(r.err), c.err);
    }
}

// A data source with host logins: three wrong tries end the program, and no password reaches
// the server's log.
TEST(OrvexiLive, ThreeLoginTries) {
    LiveDemo db({.demo = "Security=Host\n"});
    ASSERT_EQ(db.Failure(), "");
    // The input offers a fourth name, but the program must stop after the third wrong password;
    // the expected prompts show that it never asks again.
    const IsqlRun r = db.Run("nobody1\nwrong1\nnobody2\nwrong2\nnobody3\nwrong3\nnobody4\n", {"-x", "demo"});
    EXPECT_EQ(r.status, 1);
    // The name in brackets is the default for the next try: at first the login name of whoever
    // runs the test, then the name typed last.
    EXPECT_EQ(r.prompt, "\nMultiple-Tier Security is enabled - login required.\n\nEnter username (" + qncli::LoginName() +
                            "): Enter password: \nIncorrect login - please try again.\n\nEnter username (nobody1): Enter "
                            "password: \nIncorrect login - please try again.\n\nEnter username (nobody2): Enter password: ");
    EXPECT_EQ(r.out, "\nInteractive Orvex Utility.\nFailed to connect. Aborting...\n");
    const std::string log = ReadFile(db.dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("nobody2"), std::string::npos);   // the log was written
    for (const char* secret : {"wrong1", "wrong2", "wrong3"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// ---- export and import ----------------------------------------------------------------------

struct AwkwardRow {
    // The key by which the export picks rows and the comparisons order them.
    int32_t id;
    std::optional<std::string> txt;
    std::optional<std::string> bin;
    bool fixed;   // the fixed form carries the row
};

// The seed may be negative. The cast wraps it, and because 256 divides the range of size_t the
// remainder still comes out right: seed -3 gives 253, 4, 11.
std::string Bytes(size_t n, int seed) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 256));
    return b;
}

std::vector<AwkwardRow> AwkwardRows() {
    // Each text is paired with whether the fixed form can carry it. That form loses tabs, line
    // breaks and trailing blanks and can't tell the word null from a NULL. The last four texts
    // look like parts of the import file's own syntax: an escape, a comment, a template line and
    // the end mark.
    const std::vector<std::pair<std::optional<std::string>, bool>> texts = {
        {"a|b", true}, {"q\"uote's", true}, {"back\\slash", true}, {"final\\", true}, {"tab\there", false},
        {"cr\r\nlf", false}, {"  lead and trail  ", false}, {"  lead", true}, {"null", false}, {"Null", false},
        // The server answers an empty text as one blank, which the fixed form cannot carry.
        {std::nullopt, true}, {"", false}, {std::string(254, 'x'), true}, {" null ", false}, {"NULL", false},
        {"\\", true}, {"#hash", true}, {"--", true}, {"*", true},
    };
    std::vector<AwkwardRow> rows;
    int32_t id = -5;   // a negative first value
    // The ids run from -5 to 13 over the 19 texts. Inserting a text in the middle shifts the ids
    // after it and with them their binary values.
    for (const auto& [txt, fixed] : texts) {
        // The first row gets 300 bytes, which fill the column, the second a NULL, and the others
        // three bytes made from their own id, so that swapped rows would show.
        std::optional<std::string> bin = id == -5 ? std::optional<std::string>(Bytes(300, 1))
                                         : id == -4 ? std::nullopt
                                                    : std::optional<std::string>(Bytes(3, id));
        // The id is raised only here, after the binary value was chosen from the old one.
        rows.push_back({id++, txt, bin, fixed});
    }
    return rows;
}

// One column list serves both tables, so a file exported from the first fits the second once its
// table name is changed. The varchar length of 254 equals that of the longest text in AwkwardRows.
const char kAwkwardTable[] = "(id integer, txt varchar(254), bin longvarbinary(300), ts timestamp, num numeric(12,3))";

// Both tables made, the first filled with the awkward rows through bound parameters.
bool SeedAwkward(DictConnection& c) {
    // The user comes first because the sessions that read and copy these tables log in as dba.
    if (!MakeUsers(c, {"USER dba s3cret"})) return false;
    if (!Exec(c, std::string("create table aw ") + kAwkwardTable) || !Exec(c, std::string("create table aw2 ") + kAwkwardTable))
        return false;
    int32_t h = -1;
    SQLAllocStmt(c.hdbc, &h);
    const std::string sql = "insert into aw values (?, ?, ?, ?, ?)";
    if (SQLPrepare(h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return std::printf("prepare: %s\n", c.Errors().c_str()), false;
    // The statement is prepared once and run for each row. The bindings are renewed in each pass
    // because they point at variables that live only for that pass.
    for (const AwkwardRow& r : AwkwardRows()) {
        int32_t id = r.id;
        std::string txt = r.txt.value_or(""), bin = r.bin.value_or("");
        // The number is put together as text, so id -5 becomes -5.125 and uses all three decimals
        // of the column.
        std::string ts = "2026-12-27 08:30:15.125", num = std::to_string(r.id) + ".125";
        // -1 marks a NULL and 0 an empty text; the rows include both, and an import has to keep
        // them apart.
        int32_t txt_len = r.txt ? static_cast<int32_t>(txt.size()) : -1, bin_len = r.bin ? static_cast<int32_t>(bin.size()) : -1;
        int32_t ts_len = static_cast<int32_t>(ts.size()), num_len = static_cast<int32_t>(num.size());
        // An integer has a fixed size, so it needs no length; without an indicator pointer ODBC
        // takes the value as not null.
        SQLBindParameter(h, 1, 1, SQL_C_LONG_CODE, SQL_INTEGER_CODE, 10, 0, &id, 4, nullptr);
        SQLBindParameter(h, 2, 1, SQL_C_CHAR_CODE, SQL_VARCHAR_CODE, 254, 0, txt.data(), txt_len, &txt_len);
        SQLBindParameter(h, 3, 1, SQL_C_BINARY_CODE, SQL_LONGVARBINARY_CODE, 300, 0, bin.data(), bin_len, &bin_len);
        // The precision 23 is the length of the timestamp text, and the scale 3 covers its
        // milliseconds.
        SQLBindParameter(h, 4, 1, SQL_C_CHAR_CODE, SQL_TIMESTAMP_CODE, 23, 3, ts.data(), ts_len, &ts_len);
        SQLBindParameter(h, 5, 1, SQL_C_CHAR_CODE, SQL_NUMERIC_CODE, 12, 3, num.data(), num_len, &num_len);
        if (SQLExecute(h) != SQL_OK) return std::printf("insert %d: %s\n", r.id, c.Errors().c_str()), false;
    }
    SQLFreeStmt(h, SQL_FREE_DROP);
    return true;
}

// A session as the grant/revoke administrator (its password the first line of the input).
IsqlRun AsDba(LiveDemo& db, const std::string& input) { return db.Run("s3cret\n" + input, {"-x", "-G", "dba", "demo"}); }

// What a SELECT shows of the table's rows (those of the ids), delimited, with the nulls counted
// apart (the display writes a null and the text NULL alike).
std::string Shown(LiveDemo& db, const std::string& table, const std::string& ids) {
    // The ids arrive as a comma-separated list and must not be empty, since "in ()" is no valid
    // SQL.
    const std::string where = " where id in (" + ids + ")";
    // Sorting by id makes the listing independent of the order in which the rows were stored, so
    // the original and its copy can be compared as text. The two counts tell a copied NULL from
    // the copied word NULL.
    const IsqlRun r = AsDba(db, "set delimited 1\nselect * from " + table + where + " order by id;\nselect count(*) from " + table +
                                    where + " and txt is null;\nselect count(*) from " + table + where +
                                    " and bin is null;\nquit\n");
    // The error stream is part of the result, so a statement that fails for one table only makes
    // the comparison fail too.
    return AfterOpened(r.out) + r.err;
}

TEST(OrvexiLive, ExportedRowsImportIntoAnEmptyCopy) {
    LiveDemo db({.seed = SeedAwkward});
    ASSERT_EQ(db.Failure(), "");
    // The lists hold ids separated by commas, "-5,-4,-3" and so on; the second leaves out the rows
    // that the fixed form can't carry.
    std::string all, fixed;
    for (const AwkwardRow& r : AwkwardRows()) {
        all += (all.empty() ? "" : ",") + std::to_string(r.id);
        if (r.fixed) fixed += (fixed.empty() ? "" : ",") + std::to_string(r.id);
    }
    // Later checks only compare two listings, which would also agree if both were empty. Finding
    // the longest text here shows that the table was filled and that the display doesn't cut it.
    const std::string original = Shown(db, "aw", all);
    ASSERT_NE(original.find(std::string(254, 'x')), std::string::npos) << original;
    // The export word and the mode number must name the same form: the file is written by the one
    // and read back under the other.
    const struct { const char* form; const char* export_word; const char* mode; bool fixed_only; } cases[] = {
        {"fixed", "", "0", true},
        {"delimited", "delimited ", "1", false},
        {"pipe", "delimited2 ", "2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // Removes the file of the pass before, so an export that writes nothing can't be hidden by
        // an old file.
        std::remove(db.dir.Path("aw.txt").c_str());
        // The fixed form takes the rows it carries (it warns about the others).
        const std::string ids = c.fixed_only ? fixed : all;
        const IsqlRun ex = AsDba(db, std::string("output aw.txt\nexport ") + c.export_word + "AW where id in (" + ids +
                                         ")\noutput\nquit\n");
        // The chosen ids must export without a warning, which ties the fixed flags in AwkwardRows
        // to what the client does.
        EXPECT_EQ(ex.err, "");
        std::string file = ReadFile(db.dir.Path("aw.txt"));
        // rfind from position 0 is a test for a prefix: the file must open with the table's name
        // and its column list.
        ASSERT_EQ(file.rfind("AW(", 0), 0u) << file;
        // The first three characters, "AW(", give way to "AW2(", which sends the same columns and
        // rows to the second table.
        WriteFile(db.dir.Path("aw.txt"), "AW2(" + file.substr(3));
        // The table still holds the rows of the previous form, so it's emptied first; otherwise a
        // failed import could pass on old rows.
        const IsqlRun im = AsDba(db, std::string("delete from aw2;\nset delimited ") + c.mode + "\nimport aw.txt\nquit\n");
        EXPECT_EQ(im.err, "") << file;
        // Both sides are limited to the same ids, since in the fixed form only part of the first
        // table was exported.
        EXPECT_EQ(Shown(db, "aw2", ids), Shown(db, "aw", ids)) << file;
    }
}

bool SeedImportTable(DictConnection& c) {
    // The column custno is there for the case that names a field CUST, which is only the beginning
    // of its name.
    return MakeUsers(c, {"USER dba s3cret"}) && Exec(c, "create table imp (a integer, b varchar(10), custno integer)");
}

// The rows of imp as the pipe form shows them.
std::vector<std::string> ImpRows(LiveDemo& db) {
    // The rows come back ordered by a and not in load order, so the expected rows of a case must
    // be listed that way.
    const IsqlRun r = AsDba(db, "set delimited 2\nselect * from imp order by a;\nquit\n");
    std::vector<std::string> rows;
    const std::string out = AfterOpened(r.out);
    size_t p = out.find('\n');   // after the heading
    // Rows run until the empty line before the record count. For a heading, "1|x|NULL" and an
    // empty line the loop yields that one row; when the empty line follows the heading at once,
    // the result is empty.
    while (p != std::string::npos && p + 1 < out.size() && out[p + 1] != '\n') {
        const size_t e = out.find('\n', p + 1);
        // The text between two line ends, without either; p then moves to the line end that closes
        // this row.
        rows.push_back(out.substr(p + 1, e - p - 1));
        p = e;
    }
    return rows;
}

// One import file, the display form under which it's read, and what the table and the error stream
// hold afterwards.
struct ImportCase {
    const char* name;
    int mode;
    std::string file;
    std::vector<std::string> rows;   // imp afterwards, by SELECT
    const char* err;                 // the error stream holds this ("": nothing)
};

TEST(OrvexiLive, ImportCases) {
    LiveDemo db({.seed = SeedImportTable});
    ASSERT_EQ(db.Failure(), "");
    // 250 rows without the closing "*", so this case also has the end of the file finish the load.
    std::string many = "IMP(A|B)\n";
    for (int i = 0; i < 250; ++i) many += std::to_string(i) + "|v\n";
    // The pairs in a case show the rule. The field null loads as NULL, while nul\l, its escape
    // taken off, loads as the text null. A field that is no full column name is dropped with its
    // value, so custno stays NULL beside CUST. After a refused line or a skipped table the import
    // goes on with what follows.
    const ImportCase cases[] = {
        {"pipe fields and the text null", 2, "IMP(A|B)\n1|x\n2|null\n3|nul\\l\n*\n", {"1|x|NULL", "2|NULL|NULL", "3|null|NULL"}, ""},
        {"escapes and a continued line", 2, "IMP(A|B)\n1|a\\|b\\tc\n2|ab\\\ncd\n*\n", {"1|a|b\tc|NULL", "2|abcd|NULL"}, ""},
        {"comments, empty lines and SQL lines", 2, "# note\n\nIMP(A|B)\n!insert into imp (a) values (9)\n1|x\n*\n",
         {"1|x|NULL", "9|NULL|NULL"}, ""},
        {"unknown field and a prefix of a column", 2, "IMP(A|CUST|B)\n1|q|x\n*\n", {"1|x|NULL"}, ""},
        {"quoted fields", 1, "IMP(\"A\",\"B\",\"CUSTNO\")\n\"1\", \"x,\\\"y\",\"-7\"\n*\n", {"1|x,\"y|-7"}, ""},
        {"template", 0, "IMP(A,B)\n---- ----\n  1  x y\n*\n", {"1|x y|NULL"}, ""},
        {"template with fewer runs", 0, "IMP(A,B)\n----\n1\n*\nIMP(A)\n2\n*\n", {"2|NULL|NULL"},
         "\n*** Error (line 2): # cols in template is less than in the table definition.\n"},
        {"data outside the template", 0, "IMP(A,B)\n-- --\n1  x   zz\n*\n", {"1|x|NULL"},
         "\n*** Warning (line 3): Data not aligned to template:\n1  x   zz\n       ^\n"},
        {"insufficient data", 2, "IMP(A|B)\n1\n2|y\n*\n", {"2|y|NULL"}, "\n*** Error (line 2): Insufficient data:\n1\n"},
        {"a value the column refuses", 2, "IMP(A|B)\nx1|y\n3|z\n*\n", {"3|z|NULL"}, "*** Error"},
        {"table not in the dictionary", 2, "NOPE(A)\n1\n*\nIMP(A|B)\n5|v\n*\n", {"5|v|NULL"},
         "Skipping table NOPE(A) - not found in KPR\n"},
        {"dots while it loads", 2, many, {}, ""},
        {"a line without a table ends the import", 2, "IMP\n1\n*\n", {}, "Can't obtain KPR column information"},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(db.dir.Path("in.txt"), c.file);
        // The table is emptied at the start of each case because all of them share one server.
        const IsqlRun r = AsDba(db, "delete from imp;\nset delimited " + std::to_string(c.mode) + "\nimport in.txt\nquit\n");
        // Read in a new session, so what counts is what the import left in the database and not
        // what its own connection saw.
        const std::vector<std::string> rows = ImpRows(db);
        // The large case is known by its file and has no expected rows listed; its count and the
        // progress dots on the prompt stream are checked in their place.
        if (c.file == many) {
            EXPECT_EQ(rows.size(), 250u);
            EXPECT_NE(r.prompt.find("..\n"), std::string::npos) << r.prompt;
        } else {
            EXPECT_EQ(rows, c.rows);
        }
        // An expected error need only be contained in the stream, as the wording around it can
        // vary; a case without one demands an entirely empty stream.
        if (*c.err) EXPECT_NE(Unstamped(r.err).find(c.err), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
    }
    // However the last import ended, its bulk transaction did: another connection writes the
    // dictionary.
    const IsqlRun later = AsDba(db, "create table later (x integer);\ninsert into later values (1);\nquit\n");
    EXPECT_EQ(later.err, "");
    // A third session reads the row back, which shows that the insert was kept and not only
    // accepted.
    EXPECT_EQ(Unstamped(AfterOpened(AsDba(db, "set delimited 2\nselect * from later;\nquit\n").out)),
              "x\n1\n\n1 records retrieved\n\n\n");
}

// The server decides: a data source its INI makes read-only stays so for an import, and a bulk
// transaction is an administrator's; either way nothing loads and the error is shown.
TEST(OrvexiLive, ImportRefusedByTheServer) {
    {
        SCOPED_TRACE("read-only data source");
        // ReadOnly is set for the data source in the server's INI, so the client learns of it only
        // from the refusal.
        LiveDemo db({.demo = "Security=None\nReadOnly=Y\n", .seed = SeedImportTable});
        ASSERT_EQ(db.Failure(), "");
        WriteFile(db.dir.Path("in.txt"), "IMP(A|B)\n1|x\n*\n");
        const IsqlRun r = AsDba(db, "set delimited 2\nimport in.txt\nquit\n");
        // The whole stream must equal this one message, so the error isn't repeated for each row
        // or table.
        EXPECT_EQ(Unstamped(r.err), "\n*** Error: Error - Attempt to update read only database.\n") << r.out;
        EXPECT_EQ(ImpRows(db), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("not an administrator");
        // This seed makes no users, unlike SeedImportTable, so the session below runs without a
        // grant/revoke login and has no administrator rights.
        LiveDemo db({.seed = [](DictConnection& c) { return Exec(c, "create table imp (a integer, b varchar(10))"); }});
        ASSERT_EQ(db.Failure(), "");
        WriteFile(db.dir.Path("in.txt"), "IMP(A|B)\n1|x\n*\n");
        const IsqlRun r = db.Run("set delimited 2\nimport in.txt\nquit\n");
        EXPECT_EQ(Unstamped(r.err), "\n*** Error: Administrative command StartBulkTrans refused.\n");
        // Counted in a second session: the refused bulk transaction must leave the table there but
        // empty.
        EXPECT_EQ(AfterOpened(db.Run("select count(*) from imp;\nquit\n").out),
                  "      COUNT\n      -----\n          0\n\n1 records retrieved\n\n\n");
    }
}

// "info" writes table definitions that run: made again from its text in a fresh dictionary,
// they print the same text.
TEST(OrvexiLive, InfoTextMakesTheSameDefinitions) {
    LiveDemo first;
    ASSERT_EQ(first.Failure(), "");
    const IsqlRun made = first.Run(
        "create table every (c char(5), v varchar(20), lv longvarchar, s smallint, i integer, r real, f float, "
        "d double precision, n numeric(9,2), m decimal(7,3), dt date, tm time, ts timestamp, b longvarbinary(300));\n"
        "create unique index every_i on every (i);\n"
        "create index every_desc on every (s desc, c);\n"
        "create view small (i, s) as select i, s from every where s < 10 with check option;\n"
        "quit\n");
    ASSERT_EQ(made.err, "");
    // Both objects are asked for in one session and in this order, table first, because the text
    // is later run as a script and the view depends on the table.
    const auto info = [](LiveDemo& db) {
        return AfterOpened(db.Run("info every\ninfo small\nquit\n").out);
    };
    const std::string text = info(first);
    // The table declares longvarchar without a length, yet the text must show one, so the printed
    // definition states what the server filled in. The other parts make sure that the comparison
    // below doesn't rest on a text that lost them.
    for (const char* part : {"longvarchar(", "longvarbinary(300)", "create unique index", "desc", "with check option"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    LiveDemo fresh;
    ASSERT_EQ(fresh.Failure(), "");
    // The client is given "defs" and finds the file with the .sql ending.
    WriteFile(fresh.dir.Path("defs.sql"), text);
    const IsqlRun ran = fresh.Run("start defs\nquit\n");
    EXPECT_EQ(ran.err, "") << text;
    // Equal texts show that nothing was lost or changed on the way: whatever the first dictionary
    // printed, the second was built from and prints again.
    EXPECT_EQ(info(fresh), text);
}

// ---- making a dictionary ----------------------------------------------------------------------

TEST(OrvexiLive, CreateOptionNeedsAnAdministrator) {
    ThrowawayAccount account;
    // Without root there is no account, but the refusal can still be tested, so a placeholder name
    // goes into the INI.
    const std::string admin = account.name().empty() ? "nobody" : account.name();
    // Data source "fresh" has no dictionary yet; only an administrator's checked login makes it.
    LiveDemo db({.demo = "Security=Host\n", .config = "AdminUsers=" + admin + "\n", .more = "fresh Security=Host"});
    ASSERT_EQ(db.Failure(), "");
    // Three wrong logins use up the tries, so the client gives up before any dictionary is made.
    const IsqlRun plain = db.Run("nobody\nwrong\nnobody\nwrong\nnobody\nwrong\n", {"-c", "fresh"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("\nFailed to create data dictionary. Aborting...\n"), std::string::npos) << plain.out;
    // A refusal must leave nothing behind, since a leftover file would look like a dictionary to a
    // later start.
    EXPECT_FALSE(std::filesystem::exists(db.dir.Path("fresh.kpr")));
    // The checks above have already run and still count; only the part that needs a real account
    // is skipped.
    if (account.name().empty()) GTEST_SKIP() << "needs root to create an account";
    // The user name comes from -M, so the input holds nothing but the password.
    const IsqlRun made = db.Run(account.password + "\n", {"-c", "-M", account.name(), "fresh"});
    EXPECT_EQ(made.status, 0) << made.out << db.LogTail();
    EXPECT_EQ(made.out, "\nInteractive Orvex Utility.\nData dictionary: 'fresh' has been created.\n");
    EXPECT_TRUE(std::filesystem::exists(db.dir.Path("fresh.kpr")));
    // The administrator's "-u" passes the server's check that refuses the plain login and reaches
    // the linked data source's update, which fails for a table that is none of its files.
    EXPECT_EQ(db.Run(account.password + "\ncreate table u (a integer);\nquit\n", {"-x", "-M", account.name(), "demo"}).err, "");
    // The plain session in ScriptedSessions is refused for the same option. Here the message
    // speaks of tables that failed to update, which shows that the command was let through and
    // failed later.
    const IsqlRun update = db.Run(account.password + "\n", {"-x", "-u", "-M", account.name(), "demo", "U"});
    EXPECT_EQ(update.status, 1);
    EXPECT_EQ(AfterOpened(update.out), "\nUpdating tables...\nOne or more tables have failed to update successfully.\n");
    EXPECT_EQ(update.err, "\n*** Error: One or more tables have failed to update. Refer to log file for details.\n");
    EXPECT_EQ(ReadFile(db.dir.Path("vuzedor.log")).find(account.password), std::string::npos);
}

// An escape command sent on a session of the account; its return code, the reply in *reply.
int EscapeAs(LiveDemo& db, const ThrowawayAccount& account, const std::string& command, std::string* reply) {
    // The results tell the stages apart: -9 when no environment could be made, -8 when the
    // connection failed, and otherwise the return code of the command itself.
    qncli::CliSession s;
    if (qncli::create_env(&s) != 0) return -9;
    qncli::CliLogin l;
    l.dsn = "demo";
    // The account serves as both the host login and the grant/revoke login, so the helper fills
    // the same name and password into both pairs.
    l.uid = l.gr_uid = account.name();
    l.pwd = l.gr_pwd = account.password;
    l.server = "127.0.0.1";
    l.port = db.port();
    std::string cs, text, state;
    int rc = -8;
    // The order is fixed: the connect string is built first and the connection is tried only if
    // that worked.
    if (qncli::BuildConnectString(l, &cs) && qncli::ConnectWith(&s, cs, &text, &state) == 0) {
        rc = qncli::SQLGetInfoEsc(&s, command, reply);
        // On a failure the diagnostic replaces the reply, so the caller can print *reply in either
        // case. It's fetched before the disconnect, while the connection still exists.
        if (rc != 0) qncli::get_odbc_error(&s, reply, &state);
        qncli::ds_disconnect(&s);
    } else {
        *reply = state + " " + text;
    }
    // Reached after a failed connection too, so the environment is released on both paths.
    qncli::destroy_env(&s);
    return rc;
}

// The escape that makes a dictionary starts orvexi beside the server: a stand-in there records
// that the sender's login reaches it only through its standard input; the real one makes the
// dictionary.
TEST(OrvexiLive, TheEscapeRunsTheClientBesideTheServer) {
    ThrowawayAccount account;
    if (account.name().empty()) GTEST_SKIP() << "needs root to create an account";
    // The server is copied into a directory of its own so that the test decides which orvexi lies
    // beside it.
    ScratchDir bin(false);
    std::filesystem::copy_file(ORVEXSD_PROGRAM, bin.Path("orvexsd"));
    std::filesystem::permissions(bin.Path("orvexsd"), std::filesystem::perms::owner_all);
    // The script writes its arguments one to a line, then copies its standard input to a second
    // file. cat returns only at the end of the input, so the reply also shows that the sender
    // closed it.
    WriteFile(bin.Path("orvexi"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + bin.Path("args.txt") + "\ncat > " + bin.Path("input.txt") +
                                      "\necho stand-in\n");
    // A script needs the execute permission to be started by name.
    std::filesystem::permissions(bin.Path("orvexi"), std::filesystem::perms::owner_all);
    LiveDemo db({.demo = "Security=Host\n", .config = "AdminUsers=" + account.name() + "\n", .more = "fresh Security=Host",
                 .program = bin.Path("orvexsd")});
    ASSERT_EQ(db.Failure(), "");
    std::string reply;
    EXPECT_EQ(EscapeAs(db, account, "Unix;./orvexi -c fresh", &reply), 0) << reply << db.LogTail();
    // The script ends its line with a plain line feed; the reply arrives with a carriage return
    // added.
    EXPECT_EQ(reply, "stand-in\r\n");
    // The command held only -c and the name, so the server itself put in -s. Neither the account
    // nor its password is among the arguments, which other users of the machine could list.
    EXPECT_EQ(ReadFile(bin.Path("args.txt")), "-c\n-s\nfresh\n");
    // The login travels as four lines: address, port, user and password, in that order.
    EXPECT_EQ(ReadFile(bin.Path("input.txt")),
              "127.0.0.1\n" + std::to_string(db.port()) + "\n" + account.name() + "\n" + account.password + "\n");
    // The real client makes the dictionary.
    std::filesystem::remove(bin.Path("orvexi"));
    std::filesystem::create_symlink(ORVEXI_PROGRAM, bin.Path("orvexi"));
    EXPECT_EQ(EscapeAs(db, account, "Unix;./orvexi -c fresh", &reply), 0) << reply << db.LogTail();
    EXPECT_NE(reply.find("Data dictionary: 'fresh' has been created."), std::string::npos) << reply;
    EXPECT_EQ(reply.find(account.password), std::string::npos) << reply;
    // The dictionary belongs in the server's data directory, not beside the program from which the
    // client was started.
    EXPECT_TRUE(std::filesystem::exists(db.dir.Path("fresh.kpr")));
    EXPECT_EQ(ReadFile(db.dir.Path("vuzedor.log")).find(account.password), std::string::npos);
}

}  // namespace
