// Connection settings: the directive-string syntax, the layering of the INI sections and the
// directive string for every key class, the server-only keys, the read-only floor, and SQL SET.
// Tests that load settings run in a fresh process: the log settings are read once per process,
// and the load reads the orvexsd.ini of the test's scratch directory.
#include "engine/api/conset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/path.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "head/qss_iface.h"
#include "head/trap.h"
#include "tests/doubles/con_doubles.h"
#include "tests/support/child.h"

namespace {


// The path starts from ORVEX_SOURCE_DIR, not from a test's scratch directory, so a test copies the
// returned text into the scratch orvexsd.ini before it loads.
std::string fixture(const char* name) {
    return ReadFile(std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/con/" + name);
}

// env is declared before con because members are initialised in declaration order and CON_New
// needs it; the destructor takes them down in reverse. Do not copy a Session, since both copies
// would destroy the same pointers. Tests declare ScratchDir before Session, so the connection is
// gone before the directory object is destroyed.
struct Session {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    ~Session() {
        con->Connected = 0;
        CON_Destroy(con);
        ENV_Destroy(env);
    }
};

// Each step hands the previous element back to the list, so the list must not change during the
// walk. The elements are copied into strings, which lets a test compare order and count in one go.
std::vector<std::string> list_elements(const char* list) {
    std::vector<std::string> out;
    for (const char* e = List_GetFirstElement(list); e != nullptr; e = List_GetNextElement(e)) out.push_back(e);
    return out;
}

// ---- directive string ------------------------------------------------------------------------

TEST(DirectiveString, ItemsQuotedItemsAndContinuations) {
    struct Case { const char* directives; const char* key; const char* value; };   // value NULL: absent
    // A piece without "=" belongs to the value before it: in A=1;B=x;y;D=3 the y has none, so B is
    // "x;y", while D=3 starts a new item. Quotes keep ";" and "=" inside one value. Of two equal
    // keys the first wins. With an unclosed quote B is still found but A is not. "B=" counts as
    // found with an empty value, which differs from an absent key.
    const Case cases[] = {
        {"A=1;B=x;y;D=3", "B", "x;y"},
        {"A=1;B=x;y;D=3", "A", "1"},
        {"A=1;B=x;y;D=3", "D", "3"},
        {"A=1;B=x;y;D=3", "C", nullptr},
        {"A=1;A=2", "A", "1"},
        {"\"B=p;q=r\";A=1", "B", "p;q=r"},
        {"\"B=p;q=r\";A=1", "A", "1"},
        {"\"X=1\";\"B=2\";C=3", "B", "2"},
        {"\"X=1\";\"B=2\";C=3", "C", "3"},
        {"\"noequals\";A=1", "A", "1"},
        {"\"A=1;B=2", "B", "2"},
        {"\"A=1;B=2", "A", nullptr},
        {" A=1", "A", nullptr},           // leading blanks are part of the key
        {"A  =1", "A", "1"},              // trailing blanks are not
        {"a=1", "A", "1"},
        {"B=", "B", ""},
        {";;B=2;;", "B", "2"},
        {"", "B", nullptr},
        {nullptr, "B", nullptr},
        {"B=1", "", nullptr},
    };
    for (const Case& c : cases) {
        // The preset text shows that a failed search leaves out alone, so a caller may keep a
        // default in it.
        std::string out = "unchanged";
        int found = ExtractConnStrItem(c.directives, c.key, out);
        // Building a std::string from a null pointer is undefined, and one row passes NULL
        // directives, hence the substitute text.
        const std::string label = std::string(c.directives ? c.directives : "(null)") + " / " + c.key;
        if (c.value == nullptr) {
            EXPECT_EQ(found, 0) << label;
            EXPECT_EQ(out, "unchanged") << label;
        } else {
            EXPECT_EQ(found, 1) << label;
            EXPECT_EQ(out, c.value) << label;
        }
    }
}

TEST(DirectiveString, ValuesOfManyThousandCharactersAreKeptWhole) {
    // The long value stands between two other items, so the search must find both its start and
    // its end; comparing the whole string would show any cut at a smaller buffer size.
    const std::string big(8191, 'v');
    std::string out;
    ASSERT_EQ(ExtractConnStrItem(("A=1;Qualifier=" + big + ";B=2").c_str(), "Qualifier", out), 1);
    EXPECT_EQ(out, big);
}

TEST(SubSeparatorSetting, HexEscapesBecomeCharacters) {
    Session s;
    struct Case { const char* value; const char* separators; };
    // Escapes are decoded wherever they stand and take exactly two hex digits: a0x41b becomes a,
    // then character 0x41 (A), then the b left over. Text with a bad or missing digit stays as
    // written. 0x00 stays too, as a decoded NUL would end the C string.
    const Case cases[] = {
        {"0x7c", "|"}, {"0x3b0x2c", ";,"}, {"a0x41b", "aAb"}, {"0xzz", "0xzz"},
        {"0x7", "0x7"}, {"0x00", "0x00"}, {"#", "#"},
    };
    EXPECT_STREQ(CON_SubSeparator(s.con), ";,:");
    for (const Case& c : cases) {
        CON_SetSubSeparator(s.con, c.value);
        EXPECT_STREQ(CON_SubSeparator(s.con), c.separators) << c.value;
    }
    // An empty value keeps the current separator. The expected "#" is what the last row of the
    // table left behind, so a row added after it changes this check.
    CON_SetSubSeparator(s.con, "");
    EXPECT_STREQ(CON_SubSeparator(s.con), "#");
}

// The last key, in lower case with a trailing blank, shows that neither case nor trailing blanks
// matter when a key is matched against the list.
TEST(ServerOnlyKeys, TheLogAndCatalogueFileAndDirectoryKeysAreAmongThem) {
    // The server INI names the log file, the log directories and the catalogue; the client may
    // tune its session but never point the server's files somewhere else.
    for (const char* key : {"LogFileDir", "LogFileName", "TransLogDir", "MsgFileDir", "logfilename "})
        EXPECT_EQ(CON_ServerOnlyKey(key), 1) << key;
    // These keys must give 0, or a function that always answers 1 would pass the loop above.
    // LogLevel also shows that sharing a beginning with LogFileDir is not enough to match.
    for (const char* key : {"LogLevel", "LockTimeout", "MaxLogSize"}) EXPECT_EQ(CON_ServerOnlyKey(key), 0) << key;
}

TEST(ServerOnlyKeys, SingleKeyLookupIgnoresTheClientsLogFileName) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"),
                          "[Configuration Settings]\nLogFileDir=.\nLogLevel=4\nLogFileName=server.log\n"));
    Session s;
    // CON_PreConfig does not run here, so the start-up directory, where CON_GetIniString looks for
    // the INI, has to be set by hand. The INI has no [demo] section, so LogFileName comes from
    // [Configuration Settings].
    CON_SetStartupDir(s.con, dir.path().c_str());
    CON_SetDSN(s.con, "demo");
    CON_SetUserMsg(s.con, "LogFileName=/evil/x.log;TransLogDir=/evil");
    char out[64];
    CON_GetIniString(s.con, "LogFileName", out, sizeof out);
    EXPECT_STREQ(out, "server.log");
    // No section gives TransLogDir, so the result is empty: a server-only key that the server
    // leaves out does not fall back to the client's value.
    CON_GetIniString(s.con, "TransLogDir", out, sizeof out);
    EXPECT_STREQ(out, "");
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("Client setting LogFileName ignored (server INI only)"), std::string::npos) << log;
    EXPECT_NE(log.find("Client setting TransLogDir ignored (server INI only)"), std::string::npos) << log;
}

// Keys that change how processes share a file: a client that could switch the dictionary's
// record locks off stopped waiting for another process's write transaction and lost its rows.
TEST(ServerOnlyKeys, FileSharingKeysComeFromTheServerIniWhateverTheClientWrites) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"),
                          "[Configuration Settings]\nKPRLOCK=Y\n[demo]\nBBLOCKTYPE=ZMR\nSLOCK=Y\n"));
    struct Case { const char* directives; const char* key; const char* server_value; };
    // The rows vary the spelling of the client's item (lower case, trailing blanks, quoted after a
    // plain item) and the layer that holds the server's value. An empty expected value means that
    // the server INI does not give the key, and the client's item must not fill the gap.
    const Case cases[] = {
        {"KPRLOCK=N", "KPRLOCK", "Y"},
        {"kprlock=n", "KPRLOCK", "Y"},
        {"KPRLOCK  =N", "KPRLOCK", "Y"},            // trailing blanks of a key do not count
        {"LockTimeout=1;\"KPRLOCK=N\"", "KPRLOCK", "Y"},
        {"KPRVER=2", "KPRVER", ""},
        {"BBLOCKTYPE=NONE", "BBLOCKTYPE", "ZMR"},
        {"SLOCK=N", "SLOCK", "Y"},
        {"BBLARGEFILES=Y", "BBLARGEFILES", ""},
        {"BBLOCKNAME=2", "BBLOCKNAME", ""},
        {"BBPREFIX=other", "BBPREFIX", ""},
        {"BBGLOBLOCK=/tmp/mine", "BBGLOBLOCK", ""},
        {"ZMRMAPSVR=/tmp/map", "ZMRMAPSVR", ""},
    };
    // Each row gets its own connection, so a SET cannot carry over to the next. CON_SetSpecial
    // also returns -1 for an unknown key, so that result alone does not prove the key is
    // server-only; CON_ServerOnlyKey does. The second lookup proves that the refused SET left no
    // trace.
    for (const Case& c : cases) {
        Session s;
        CON_SetStartupDir(s.con, dir.path().c_str());
        CON_SetDSN(s.con, "demo");
        CON_SetUserMsg(s.con, c.directives);
        char out[64];
        CON_GetIniString(s.con, c.key, out, sizeof out);
        EXPECT_STREQ(out, c.server_value) << c.directives;
        EXPECT_EQ(CON_ServerOnlyKey(c.key), 1) << c.key;
        EXPECT_EQ(CON_SetSpecial(s.con, c.key, "N"), -1) << c.key;
        CON_GetIniString(s.con, c.key, out, sizeof out);
        EXPECT_STREQ(out, c.server_value) << c.key << " after SET";
    }
}

// ---- substitutions -----------------------------------------------------------------------------

TEST(ClientSubstitutions, TheClientsSeparatorNeverResplitsTheServersLists) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"),
                          "[demo]\nSubSeparator=0x7c\nSearchList=/srv/dsn1/data|/srv/dsn1/more\n"
                          "Substitution=/old=/new|.dat=.DAT\n"));
    Session s;
    CON* con = s.con;
    CON_SetDSN(con, "demo");
    // The client's separator is 1 because the server's directories contain that character: applied
    // to SearchList it would cut /srv/dsn1/data into /srv/dsn and /data. The client's own text
    // a=b1c=d splits at the 1 into a=b and c=d, while the server's lists split at "|", which is
    // 0x7c.
    CON_SetUserMsg(con, "SubSeparator=1;Substitution=a=b1c=d");
    ASSERT_EQ(CON_PreConfig(con), 0);
    EXPECT_EQ(list_elements(CON_SearchList(con)), (std::vector<std::string>{"/srv/dsn1/data", "/srv/dsn1/more"}));
    EXPECT_EQ(list_elements(con->ServerSubList), (std::vector<std::string>{"/old", "/new", ".dat", ".DAT"}));
    EXPECT_EQ(list_elements(con->SubstituteList), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_STREQ(CON_SubSeparator(con), "|");

    // SET tunes the client's own list the same way.
    EXPECT_EQ(CON_SetSpecial(con, "SubSeparator", "#"), 0);
    // The separator is changed first because this text relies on it: with the earlier 1, x=y#z=w
    // would contain no separator and could not give two pairs.
    EXPECT_EQ(CON_SetSpecial(con, "Substitution", "x=y#z=w"), 0);
    EXPECT_EQ(list_elements(con->SubstituteList), (std::vector<std::string>{"x", "y", "z", "w"}));
    EXPECT_EQ(list_elements(CON_SearchList(con)), (std::vector<std::string>{"/srv/dsn1/data", "/srv/dsn1/more"}));
    EXPECT_EQ(list_elements(con->ServerSubList), (std::vector<std::string>{"/old", "/new", ".dat", ".DAT"}));
    EXPECT_STREQ(CON_SubSeparator(con), "|");

    // A data file the client renames to a name outside the data source's places is refused.
    char out[64];
    EXPECT_EQ(CON_SetSpecial(con, "Substitution", "x=/etc/passwd"), 0);
    // out has not been written yet, so the empty string checked next must come from CON_PathBuild
    // itself: on refusal it clears the buffer as well as returning -1.
    EXPECT_EQ(CON_PathBuild(con, "x", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    // Puts the harmless pairs back, since a SET replaces the client's whole list and the next step
    // needs x=y.
    EXPECT_EQ(CON_SetSpecial(con, "Substitution", "x=y#z=w"), 0);

    // Names: the client's pairs first, then the server's.
    CON_SubstituteDst(con, "/old/x.dat", out, sizeof out - 1);
    EXPECT_STREQ(out, "/new/y.DAT");
}

// ---- the load --------------------------------------------------------------------------------

TEST(SettingsLoad, WithoutAnyIniEveryKeyHasItsDefault) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    Session s;
    CON* con = s.con;
    CON_SetDSN(con, "plain");
    CON_SetUserMsg(con, "TempDir=/var/tmp");
    ASSERT_EQ(CON_PreConfig(con), 0);
    // The setting is in KB and the reader answers in bytes, so 4096 is a default of 4.
    EXPECT_EQ(CON_CachePgSz(con), 4096);
    EXPECT_EQ(CON_CacheNumPgs(con), 64);
    EXPECT_EQ(CON_TblOwnerSupport(con), 1);
    EXPECT_EQ(CON_DefaultMaxRows(con), -1);
    EXPECT_EQ(CON_LockTimeout(con), -1);
    EXPECT_EQ(CON_AsyncTick(con), 3);
    EXPECT_EQ(CON_GetDivZeroRtn(con), 9);
    EXPECT_EQ(CON_MaxStackSize(con), 32);
    EXPECT_EQ(CON_TxnIsolationLevel(con), 1);
    EXPECT_EQ(CON_UniCodeConvert(con), 0);
    EXPECT_EQ(CON_IndexStats(con), 0);
    EXPECT_EQ(CON_NUM2CHAR(con), 1);
    EXPECT_STREQ(CON_GetWeekCalc(con), "ODBC");
    EXPECT_STREQ(CON_EnabledFuncs(con), "SQLMoreResults");
    EXPECT_STREQ(CON_SqlOuterJoin(con), "F");
    // FixedDateOffset defaults to the clock's two-digit year plus 5 (0 once that passes 99).
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900. In 2030 the offset is 2030 - 2000 + 5 = 35; 2094 gives 99, the
    // last value kept, and 2095 gives 100, which becomes 0.
    const int year_offset = local.tm_year + 1900 - 2000 + 5;
    EXPECT_EQ(CON_GetRollingDateOrigin(con), year_offset <= 99 ? year_offset : 0);
    EXPECT_EQ(CON_Security(con), 0);
    EXPECT_EQ(CON_SecurityFile(con), nullptr);
    EXPECT_STREQ(CON_TempDir(con), "/tmp");   // TMPDIR unset; the client's TempDir is ignored
    // The test never sets a start-up directory, so the load itself must find the scratch directory
    // and join the plain DSN to it.
    EXPECT_EQ(std::string(CON_DictPath(con)), dir.path() + "/plain");
    EXPECT_EQ(std::string(CON_StartupDir(con)), dir.path());
    EXPECT_EQ(CON_ReadOnly(con), 0);
    // -1 means not given. It lies outside 0-100, so CON_CopyCostValues passes it over and the
    // planner keeps its own value; MaxPlans works the same way with counts from 0 up.
    for (double p : con->Percent) EXPECT_EQ(p, -1.0);
    EXPECT_EQ(con->MaxPlans, -1);

    // A new dictionary of a plain data-source name goes into NewDictionaryDir.
    CON_SetNewDictDir(con, "/srv/dicts");
    CON_SetNewDictPath(con);
    EXPECT_STREQ(CON_DictPath(con), "/srv/dicts/plain");
    // A DSN that is a path is not joined with NewDictDir, and the dictionary path stays as it was.
    // The expected value is therefore the one from the call before, so the two calls must keep
    // this order.
    CON_SetDSN(con, "/abs/name");
    CON_SetNewDictPath(con);
    EXPECT_STREQ(CON_DictPath(con), "/srv/dicts/plain");
}

TEST(SettingsLoad, EveryKeyClassTakesItsValueFromTheRightLayer) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), fixture("orvexsd.ini")));
    Session s;
    CON* con = s.con;
    CON_SetDSN(con, "demo");
    // The items mix keys the client may set (LockTimeout, CachePageSize, DivZeroRtn, Qualifier,
    // NullUnknown) with keys it may not, so one load shows both outcomes. Qualifier is quoted
    // because its value holds ";" and "=": unquoted, q=r would be an item of its own and the value
    // just p.
    CON_SetUserMsg(con,
                   "LockTimeout=30;Security=None;TempDir=/evil;HideSystemTables=0;CachePageSize=1;"
                   "DivZeroRtn=1;\"Qualifier=p;q=r\";SearchList=/x;Directory=/evil;"
                   "SecurityFile=/evil/access.ini;BecomeUser=Y;ReadOnly=N;NullUnknown=Y;ODBCManager=/evil/lib.so;"
                   "ODBCDLLLib=/evil;ExternalDSN=evil");
    ASSERT_EQ(CON_PreConfig(con), 0);

    struct StrCase { const char* what; const char* got; const char* expected; };
    const StrCase strings[] = {
        {"DefaultOwner (Configuration Settings)", CON_DefaultOwner(con), "cfgowner"},
        {"EnableAPI (Data Source Defaults)", CON_EnabledFuncs(con), "SQLFoo"},
        {"WeekCalculation (DSN, upper-cased)", CON_GetWeekCalc(con), "ISO"},
        {"Qualifier (quoted directive)", CON_Qualifier(con), "p;q=r"},
        {"DisableAPI (default)", CON_DisabledFuncs(con), ""},
        {"SQL_OUTER_JOINS (default)", CON_SqlOuterJoin(con), "F"},
        {"SubSeparator (0x escape)", CON_SubSeparator(con), "|"},
        {"TempDir (directive ignored)", CON_TempDir(con), "/ini/tmp"},
        {"ExternalDSN (directive ignored, no default)", CON_ExternalDSN(con) ? CON_ExternalDSN(con) : "(none)", "(none)"},
    };
    // NULL is the right answer for ExternalDSN, so its row turns it into "(none)"; a NULL in
    // another row is a failure and ends the test before the string comparison.
    for (const StrCase& c : strings) {
        ASSERT_NE(c.got, nullptr) << c.what;
        EXPECT_STREQ(c.got, c.expected) << c.what;
    }
    EXPECT_EQ(CON_WorkingDir(con), nullptr) << "Directory from the client";

    struct IntCase { const char* what; int32_t got; int32_t expected; };
    // CachePageSize=1 is a special case that gives 16 KB, not 1 KB. CacheNumPages and CacheNumPgs
    // feed one setting, as do MaxRows and DefaultMaxRows, and the labels tell which key prevails
    // when both are given.
    const IntCase ints[] = {
        {"AsyncTick (Configuration Settings)", CON_AsyncTick(con), 5},
        {"ConversionCheck N (Data Source Defaults)", CON_ConversionCheck(con), 0},
        {"MaxStackSize (DSN over defaults)", CON_MaxStackSize(con), 50},
        {"LockTimeout (directive over all)", CON_LockTimeout(con), 30},
        {"DivZeroRtn (directive)", CON_GetDivZeroRtn(con), 1},
        {"NullUnknown Y (directive)", CON_NullUnknown(con), 1},
        {"MaxStackData (default)", CON_MaxStackData(con), 32},
        {"IndexStats P", CON_IndexStats(con), 2},
        {"CachePageSize=1 gives 16 KB", CON_CachePgSz(con), 16384},
        {"CacheNumPages above CacheNumPgs", CON_CacheNumPgs(con), 100},
        {"MaxRows decides over DefaultMaxRows", CON_DefaultMaxRows(con), -1},
        {"FixedDateOffset out of range", CON_GetRollingDateOrigin(con), 0},
        {"MFISAM default", CON_NoMFIsam(con), 0},
        {"Security Host (directive ignored)", CON_Security(con), 1},
        {"HideSystemTables (directive ignored)", CON_HideSystemTables(con), 1},
        {"BecomeUser (directive ignored)", CON_BecomeUser(con), 0},
        {"ReadOnly Y only in Configuration Settings", CON_ReadOnly(con), 0},
    };
    for (const IntCase& c : ints) EXPECT_EQ(c.got, c.expected) << c.what;

    EXPECT_EQ(list_elements(CON_SearchList(con)), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(std::string(CON_SecurityFile(con)), dir.path() + "/orvexsd.ini");
    EXPECT_EQ(std::string(CON_DictPath(con)), dir.path() + "/demo.kpr");
    // The driver manager's library and search path come from the server's INI only.
    EXPECT_STREQ(XDLL_managername(nullptr), "libmyodbc.so");
    // getenv returns NULL when the variable is unset, which counts here as not containing the
    // client's directory.
    const char* search = std::getenv("LD_LIBRARY_PATH");
    EXPECT_EQ(search ? std::string(search).find("/evil") : std::string::npos, std::string::npos) << search;

    // The starting values stand for the planner's own and show which ones are replaced: only the
    // third percentage, the first factor and the plan count change. The factors start at 9,
    // outside the valid range 0-1, so an untouched one cannot be taken for a setting.
    double pct[kPercentCount] = {1, 2, 3, 4, 5};
    double rf = 9, trf = 9;
    int32_t rows = 11, plans = 12;
    CON_CopyCostValues(con, pct, &rf, &trf, &rows, &plans);
    EXPECT_EQ(std::vector<double>(pct, pct + kPercentCount), (std::vector<double>{1, 2, 25.5, 4, 5}));
    EXPECT_EQ(rf, 0.5);
    EXPECT_EQ(trf, 9);
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(plans, 7);

    // Single keys read by other modules: the client may ask for its own log level, never for
    // another log directory.
    char out[64];
    // CON_GetIniString reads the directive string at each call, so the new text takes effect
    // without another CON_PreConfig.
    CON_SetUserMsg(con, "LogLevel=4;LogFileDir=/evil;MsgFileDir=/evil");
    EXPECT_EQ(CON_GetIniString(con, "LogLevel", out, sizeof out), 1);
    EXPECT_STREQ(out, "4");
    CON_GetIniString(con, "LogFileDir", out, sizeof out);
    EXPECT_STREQ(out, ".");
    CON_GetIniString(con, "MsgFileDir", out, sizeof out);
    EXPECT_STREQ(out, "");
    // Three bytes hold two characters and the NUL, so cfgowner is cut to "cf". The result is the
    // length stored, 2, not the full length of 8.
    char tiny[3];
    EXPECT_EQ(CON_GetIniString(con, "DefaultOwner", tiny, sizeof tiny), 2);
    EXPECT_STREQ(tiny, "cf");

    // Every ignored client override left a warning.
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    for (const char* key : {"Security", "TempDir", "HideSystemTables", "SearchList", "Directory",
                            "SecurityFile", "BecomeUser", "ODBCManager", "ODBCDLLLib", "ExternalDSN", "LogFileDir", "MsgFileDir"}) {
        EXPECT_NE(log.find(std::string("Client setting ") + key + " ignored (server INI only)"), std::string::npos)
            << key << "\n" << log;
    }
    EXPECT_NE(log.find("WRN: "), std::string::npos);
    // A key the client may set must not cause a warning, or the checks above would also pass if
    // every directive item were logged as ignored.
    EXPECT_EQ(log.find("Client setting LockTimeout"), std::string::npos);
}

TEST(SettingsLoad, SecurityValuesAndTheSecurityFileStar) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    struct Case { const char* security; const char* file; int mode; const char* secfile; };
    const std::string ini = dir.path() + "/orvexsd.ini";
    // Security is matched without regard to case: internal gives 2, Yes and Host give 1, null and
    // None give 0. With security on, a SecurityFile that is empty or starts with "*" means the
    // server INI itself. The rows keep pointers into ini, so that string must outlive the table
    // and stay unchanged.
    const Case cases[] = {
        {"internal", "*", 2, ini.c_str()}, {"INTERNAL", "", 2, ini.c_str()}, {"Yes", "/etc/acc.ini", 1, "/etc/acc.ini"},
        {"null", "No File", 0, nullptr},    {"None", nullptr, 0, nullptr},   {"Host", "*x", 1, ini.c_str()},
    };
    for (const Case& c : cases) {
        std::string text = "[demo]\nSecurity=" + std::string(c.security) + "\n";
        // A NULL file leaves the key out altogether, while an empty one writes "SecurityFile="
        // with no value; these are different cases.
        if (c.file) text += "SecurityFile=" + std::string(c.file) + "\n";
        ASSERT_TRUE(WriteFile(ini, text));
        Session s;
        CON_SetDSN(s.con, "demo");
        ASSERT_EQ(CON_PreConfig(s.con), 0);
        EXPECT_EQ(CON_Security(s.con), c.mode) << c.security;
        if (c.secfile == nullptr) EXPECT_EQ(CON_SecurityFile(s.con), nullptr) << c.security;
        else EXPECT_STREQ(CON_SecurityFile(s.con), c.secfile) << c.security;
    }
}

TEST(SettingsLoad, ReadOnlyFromTheServerIsAFloorAndTheClientCanOnlyAddReadOnly) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    struct Case {
        const char* section;     // where ReadOnly=Y is written, or NULL
        const char* directives;
        int creating;
        int read_only;
        int set_n_result;        // CON_SetSpecial("ReadOnly", "N")
        int after_set;
    };
    // ReadOnly=Y in [Configuration Settings] has no effect, unlike in [Data Source Defaults] or
    // [demo], where it sets a floor that neither the directive nor SET can lower. ReadOnly=Y from
    // the client sets no floor, so a later SET to N succeeds. While a dictionary is being created,
    // the server's ReadOnly is not applied and sets no floor.
    const Case cases[] = {
        {nullptr, "", 0, 0, 0, 0},
        {"Configuration Settings", "", 0, 0, 0, 0},
        {"Data Source Defaults", "", 0, 1, -1, 1},
        {"demo", "", 0, 1, -1, 1},
        {"demo", "ReadOnly=N", 0, 1, -1, 1},
        {nullptr, "ReadOnly=Y", 0, 1, 0, 0},
        {"demo", "", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // For demo the line goes into the section already written; appending it like the others
        // would produce a second [demo] section.
        const bool in_demo = c.section != nullptr && std::strcmp(c.section, "demo") == 0;
        std::string text = std::string("[demo]\nLockTimeout=1\n") + (in_demo ? "ReadOnly=Y\n" : "");
        if (c.section && !in_demo) text += "[" + std::string(c.section) + "]\nReadOnly=Y\n";
        ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), text));
        Session s;
        CON_SetDSN(s.con, "demo");
        CON_SetUserMsg(s.con, c.directives);
        // Must come before CON_PreConfig, which decides during the load whether ReadOnly applies.
        CON_SetKPRCreate(s.con, c.creating);
        ASSERT_EQ(CON_PreConfig(s.con), 0);
        const std::string label = std::string(c.section ? c.section : "-") + " / " + c.directives;
        EXPECT_EQ(CON_ReadOnly(s.con), c.read_only) << label;
        // N is tried first, while the connection is still as the load left it. Y comes last
        // because it is accepted in each case and would hide what the load produced.
        EXPECT_EQ(CON_SetSpecial(s.con, "ReadOnly", "N"), c.set_n_result) << label;
        EXPECT_EQ(CON_ReadOnly(s.con), c.after_set) << label;
        EXPECT_EQ(CON_SetSpecial(s.con, "ReadOnly", "Y"), 0) << label;
        EXPECT_EQ(CON_ReadOnly(s.con), 1) << label;
    }
}

TEST(SettingsLoad, UnreadableTranslationTableTrapsAndTrueSfuNeedsMfIsam) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    {
        ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[demo]\nTrueSFU=1\nMFISAM=0\n"));
        Session s;
        CON_SetDSN(s.con, "demo");
        // The trap leaves the load by exception, but the error stays on the connection, where
        // CON_GetError finds it. Session still cleans up at the end of the block, before the
        // second INI is written.
        EXPECT_THROW(CON_PreConfig(s.con), ErrorTrap);
        ERR* e = CON_GetError(s.con);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(ERR_State(e), "S1000");
    }
    EXPECT_NE(ReadFile(dir.Path("vuzedor.log")).find("Cannot use TrueSFU with MFIsam=Y"), std::string::npos);
    {
        ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[demo]\nTranslationFile=missing.dat\n"));
        Session s;
        CON_SetDSN(s.con, "demo");
        EXPECT_THROW(CON_PreConfig(s.con), ErrorTrap);
        ERR* e = CON_GetError(s.con);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(ERR_State(e), "S1000");
    }
}

// ---- SQL SET ---------------------------------------------------------------------------------

TEST(SqlSet, ChangesTableSettingsLogsItAndNeverWidensAccess) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    // HideSystemTables is 1 here so that the refused SET to 0 further down would show if it took
    // effect.
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogFileDir=.\nLogLevel=4\n[demo]\nHideSystemTables=1\n"));
    Session s;
    CON* con = s.con;
    CON_SetDSN(con, "demo");
    ASSERT_EQ(CON_PreConfig(con), 0);

    struct Case { const char* key; const char* value; int result; int32_t (*get)(CON*); int32_t expected; };
    // The rows share one connection and build on each other: NoSuchKey expects LockTimeout to be 1
    // because the row with Y left it so. DefaultMaxRows and MaxRows change the same value, so the
    // later SET wins. 3000000 KB would be 3072000000 bytes, beyond INT32_MAX, so the size stops at
    // 2097151 KB, or 2147482624 bytes.
    const Case cases[] = {
        {"LockTimeout", "12", 0, CON_LockTimeout, 12},
        {"locktimeout ", "no", 0, CON_LockTimeout, 0},
        {"LockTimeout", "Y", 0, CON_LockTimeout, 1},
        {"ConversionCheck", "false", 0, CON_ConversionCheck, 0},
        {"DefaultMaxRows", "100", 0, CON_DefaultMaxRows, 100},
        {"MaxRows", "7", 0, CON_DefaultMaxRows, 7},
        {"CachePageSize", "8", 0, CON_CachePgSz, 8192},
        {"IndexStats", "A", 0, CON_IndexStats, 3},
        {"CachePageSize", "3000000", 0, CON_CachePgSz, (INT32_MAX / 1024) * 1024},   // no 32-bit overflow
        {"HideSystemTables", "0", -1, CON_HideSystemTables, 1},
        {"CreateUserRevokeAll", "1", -1, CON_CreateUserRevokeAll, 0},
        {"NoSuchKey", "1", -1, CON_LockTimeout, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CON_SetSpecial(con, c.key, c.value), c.result) << c.key << "=" << c.value;
        EXPECT_EQ(c.get(con), c.expected) << c.key << "=" << c.value;
    }
    // The setting is stored in upper case, but the log line checked below shows the value as it
    // was typed.
    EXPECT_EQ(CON_SetSpecial(con, "WeekCalculation", "iso8601"), 0);
    EXPECT_STREQ(CON_GetWeekCalc(con), "ISO8601");
    EXPECT_EQ(CON_SetSpecial(con, "SearchList", "/etc"), -1);
    EXPECT_EQ(CON_SearchList(con), nullptr);
    EXPECT_EQ(CON_SetSpecial(con, "Security", "None"), -1);
    EXPECT_EQ(CON_SetSpecial(con, "Dictionary", "/tmp/other.kpr"), -1);
    EXPECT_EQ(CON_SetSpecial(con, "FHPasswd", "hunter2"), -1);   // logged without its value
    // Checked after the refused SET of Dictionary: the path is still the one the load made from
    // the DSN.
    EXPECT_EQ(std::string(CON_DictPath(con)), dir.path() + "/demo");

    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("SET [LockTimeout] -> [12]"), std::string::npos) << log;
    EXPECT_NE(log.find("SET [WeekCalculation] -> [iso8601]"), std::string::npos) << log;
    EXPECT_NE(log.find("SET HideSystemTables refused (server INI only)"), std::string::npos) << log;
    EXPECT_NE(log.find("SET Security refused (server INI only)"), std::string::npos) << log;
    // The key is logged with empty brackets in place of the value. The search for the value that
    // follows covers the whole log, so it must not appear in another message either.
    EXPECT_NE(log.find("SET [FHPasswd] -> []"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

}  // namespace
