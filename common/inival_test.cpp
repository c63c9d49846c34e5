// inival_test.cpp - validation of orvexsd.ini: messages with their line numbers, sections in
// error, the security and access cross-checks, lookups from the tables, change detection.
// The tables are process-wide, so every case runs in a forked child.
#include "common/inival.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ini.h"
#include "common/log.h"
#include "tests/support/child.h"

namespace {

// The trailing slash matters: the tests append a bare file name such as clean.ini directly to this
// prefix.
const std::string kFixtures = std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/ini/";

// Validates file in a child and returns what it reports: the result, every message of the
// validation, then per data source its status and the messages the check logged ("+ ...").
std::string validate(const std::string& file, const std::vector<std::string>& dsns) {
    // Must exist before the child starts. The log test below finds vuzedor.log in a directory made
    // this way, so what the child logs lands here and not among the sources.
    ScratchDir dir;
    ChildResult r = RunInChild([&] {
        int rc = readOrvexsdFile(file.c_str());
        printf("rc=%d\n", rc);
        // One cursor runs through all the loops, so each message is printed once. For access.ini
        // it stands at 7 after the validation; the status call for 'a' appends an eighth message,
        // and only that one is printed with "+".
        size_t seen = 0;
        // Has to stay a reference: getIniValidStatus appends to the same list, and a copy would
        // hide those messages. Reading by index with a fresh size() also survives the vector
        // moving its storage as it grows, which an iterator would not.
        const std::vector<std::string>& m = getIniMessages();
        for (; seen < m.size(); ++seen) printf("%s\n", m[seen].c_str());
        for (const std::string& d : dsns) {
            // The status is taken before the list is looked at again, since this call is what logs
            // the cross-check messages for d.
            int s = getIniValidStatus(d.c_str());
            printf("[%s]=%d\n", d.c_str(), s);
            for (; seen < m.size(); ++seen) printf("+ %s\n", m[seen].c_str());
        }
        // Output that does not go to a terminal is held back in the stdio buffer, and _exit would
        // drop it. The flush puts the text out however the child ends.
        fflush(stdout);
    });
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a string. The output gathered so far is still returned and
    // compared.
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    return r.out;
}

// The order of dsns is part of the case: the statuses are printed in that order and expect is
// compared with the output as one string.
struct FixtureCase {
    const char* file;
    std::vector<std::string> dsns;
    const char* expect;
};

const FixtureCase kFixtureCases[] = {
    // Business-language keys: the record position 1-11, day-number flags of 24 bits, the
    // directories of the data files.
    {"bbranges.ini", {"bb", "bbok"},
     "rc=-1\n"
     "Line 5:      The 'BBACTIVERECPOS' directive value '12' is out of range. Min '1', Max '11'\n"
     "[bb]=1\n"
     "[bbok]=0\n"},
    {"clean.ini", {"sales", "stock", "STOCK.KPR", "nosuch"},
     "rc=0\n"
     "[sales]=0\n"
     "[stock]=0\n"
     "[STOCK.KPR]=0\n"
     "[nosuch]=0\n"},
    {"values.ini",
     {"secon", "secyes", "bools", "boolchar", "boolempty", "unknown", "range", "Debug2", "lockbb",
      "huge"},
     "rc=-1\n"
     "Line 4:      The 'Security' directive value 'yes' is invalid. Valid list 'None Host'\n"
     "Line 8:      The 'BecomeUser' directive value 'true' is invalid. Valid list 'YyTt1 NnFf0 Yes No yes no'\n"
     "Line 10:      The 'ReadOnly' directive value 'x' is not valid. Valid list 'YyTt1 NnFf0  Yes No yes no'\n"
     "Line 13:      The 'ReadOnly' directive value '' is invalid. Valid list 'YyTt1 NnFf0 Yes No yes no'\n"
     "Line 15:      [Foo=1] The 'Foo' directive is not supported\n"
     "Line 18:      [=value] Directive name cannot be empty.\n"
     "Line 20:      The 'DefaultRows' directive value '0' is out of range. Min '1', Max '100000'\n"
     "Line 22:      The 'PercentUnique' directive value '101.500000' is out of range. Min '0.000000', Max '100.000000'\n"
     "Line 25:      The 'Directory' directive already exists\n"
     "Line 27:      [MyPassword=] The 'MyPassword' directive is not supported\n"
     "Line 29:      [DbPwd=] The 'DbPwd' directive is not supported\n"
     "Line 31:      [NetMonInput=x] The 'NetMonInput' directive is not supported\n"
     "Line 32:      Invalid line entry '[broken'\n"
     "Line 34:      The 'secon' kpr section already exists\n"
     "Line 37:      The 'LockTimeout' directive value '9223372036854775807' is out of range. Min '-1', Max '32000'\n"
     "[secon]=0\n"
     "[secyes]=1\n"
     "[bools]=1\n"
     "[boolchar]=1\n"
     "[boolempty]=1\n"
     "[unknown]=1\n"
     "[range]=1\n"
     "[Debug2]=1\n"
     "[lockbb]=0\n"
     "[huge]=1\n"},
    {"dup_config.ini", {"sales"},
     "rc=-1\n"
     "Line 3:      The 'Configuration Settings' header already exists\n"
     "[sales]=1\n"},
    {"loglevel.ini", {"sales"},
     "rc=-1\n"
     "Line 2:      The 'LogLevel' directive value '5' is out of range. Min '0', Max '4'\n"
     "[sales]=1\n"},
    {"bigfetch.ini", {"x"},
     "rc=-1\n"
     "Line 2:      The 'BigFetch' directive value 'true' is invalid. Valid list 'YyTt1 NnFf0 Yes No yes no'\n"
     "[x]=1\n"},
    {"access.ini", {"a", "b", "c", "d", "e", "f", "zz"},
     "rc=-1\n"
     "Line 22: The invalid value 'bogus' has been assigned to the user 'u2'. Valid values are 'full, readonly or none'\n"
     "Line 22: The User Access section 'e_Access' exists without the corresponding 'e' DSD section\n"
     "Line 22: The User Access section 'e_Access' exists in orvexsd.ini but the value of the directive 'SecurityFile' for 'e' is not '*'\n"
     "Line 22: The User Access section 'f_Access' exists in orvexsd.ini but the value of the directive 'SecurityFile' for 'f' is not '*'\n"
     "Line 22:  For the DSD 'b' the value of the directive 'SecurityFile' is '*' but no corresponding 'b_Access' section has been defined.\n"
     "Line 22:  For the DSD 'c' the value of the directive 'Security' is set to 'none' but the directive 'SecurityFile' is defined.  \n"
     "Line 22:  For the DSD 'd' the value of the directive 'Security' is not defined but the directive 'SecurityFile' is defined.  \n"
     "[a]=0\n"
     "+ Line 22: The invalid value 'bogus' has been assigned to the user 'u2'. Valid values are 'full, readonly or none'\n"
     "[b]=1\n"
     "[c]=1\n"
     "[d]=1\n"
     "[e]=1\n"
     "[f]=1\n"
     "[zz]=0\n"},
    {"defaults_host_star.ini", {"nosuch"},
     "rc=0\n"
     "[nosuch]=1\n"
     "+ Line 3:  For the DSD 'nosuch' the directives 'Security' and'SecurityFile' have been defined in the 'Data Source Defaults' section without defining a 'nosuch' section.\n"},
    {"defaults_none_file.ini", {"nosuch"},
     "rc=0\n"
     "[nosuch]=1\n"
     "+ Line 3:  For the DSD 'nosuch' the value of the directive 'Security' is set to 'none' but the directive 'SecurityFile' is defined.  \n"},
    {"defaults_nosec_file.ini", {"nosuch"},
     "rc=0\n"
     "[nosuch]=1\n"
     "+ Line 2:  For the DSD 'nosuch' the value of the directive 'Security' is not defined but the directive 'SecurityFile' is defined.  \n"},
};

TEST(IniValidation, FixtureFilesGiveTheirMessagesAndStatuses) {
    // The file name is added to a failure, and EXPECT lets the remaining files run, so one pass
    // shows every fixture that differs.
    for (const FixtureCase& c : kFixtureCases)
        EXPECT_EQ(validate(kFixtures + c.file, c.dsns), c.expect) << c.file;
}

TEST(IniValidation, MessagesReachTheLogWithoutSecrets) {
    ScratchDir dir;
    // The child prints nothing here; the parent reads the log once the child has ended, which
    // works because the scratch directory belongs to the parent. The second search has force only
    // if the fixture holds a value containing "hunter".
    ChildResult r = RunInChild([&] { readOrvexsdFile((kFixtures + "values.ini").c_str()); });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("The 'DefaultRows' directive value '0' is out of range."), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter"), std::string::npos) << log;
}

// Every key whose name speaks of a secret keeps its value out of the messages: FHPasswd was
// shown in the clear when only PASSWORD and PWD counted.
TEST(IniValidation, SecretsOfEveryNameStayOutOfTheMessages) {
    ScratchDir dir;
    // A section stops at its first refused line: one secret a section.
    WriteFile(dir.Path("s.ini"), "[a]\nFHPasswd=hunter2\n[b]\nApiKey=k9k9\n[c]\nClientSecret=s3s3\n"
                                 "[d]\nSWL_PASSWD=p4p4\n");
    EXPECT_EQ(validate(dir.Path("s.ini"), {}),
              "rc=-1\n"
              "Line 2:      [FHPasswd=] The 'FHPasswd' directive is not supported\n"
              "Line 4:      [ApiKey=] The 'ApiKey' directive is not supported\n"
              "Line 6:      [ClientSecret=] The 'ClientSecret' directive is not supported\n"
              "Line 8:      [SWL_PASSWD=] The 'SWL_PASSWD' directive is not supported\n");
}

TEST(IniValidation, MissingFileKeepsThePreviousTables) {
    ScratchDir dir;
    ChildResult r = RunInChild([&] {
        // The two exit codes tell which step failed: 2 for the first read, 3 for an absent file
        // that was not refused. _exit leaves at once, without running the exit handlers inherited
        // from the test program.
        if (readOrvexsdFile((kFixtures + "clean.ini").c_str()) != 0) _exit(2);
        if (readOrvexsdFile(dir.Path("absent.ini").c_str()) != -1) _exit(3);
        // The last message is the one about the absent file. That file has no lines of its own, so
        // the 34 in the expected text is the line count left over from reading clean.ini.
        printf("%s\n", getIniMessages().back().c_str());
        char buf[64];
        // The default is empty, so the expected 3 can only come from the tables filled by
        // clean.ini; a failed open must not clear them.
        GetDirectiveValue("Configuration Settings", "LogLevel", "", buf, sizeof buf);
        printf("%s\n", buf);
        fflush(stdout);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "Line 34:     File " + dir.Path("absent.ini") + " could not be opened!\n3\n");
}

// Writes n data-source sections, with the given first lines.
std::string many_sections(const std::string& head, int n) {
    std::string t = head;
    // Each section adds two lines. With a one-line head and 251 sections the file has 1 + 2 * 251
    // = 503 lines, the number in the expected message of the limit test.
    for (int i = 1; i <= n; ++i) t += "[ds" + std::to_string(i) + "]\nDirectory=/d" + std::to_string(i) + "\n";
    return t;
}

// 251 sections are one more than INI_MIN_DSD allows, so ds250 is the last one kept and ds251 the
// first one dropped. Both files are read in the same child on purpose: the second read must also
// bring the error flag back to 0.
TEST(IniValidation, SectionLimitDropsAndRemembersTheExtraSections) {
    ScratchDir dir;
    const std::string over = dir.Path("over.ini"), raised = dir.Path("raised.ini");
    WriteFile(over, many_sections("Stray=before any header\n", 251));
    WriteFile(raised, many_sections("[Configuration Settings]\nMaxDSD=300\n", 251));
    ChildResult r = RunInChild([&] {
        printf("rc=%d\n", readOrvexsdFile(over.c_str()));
        for (const std::string& m : getIniMessages()) printf("%s\n", m.c_str());
        // C++ leaves the order in which these arguments are evaluated open, so the expected text
        // must not depend on one status call coming before another.
        printf("too many=%d ds1=%d ds250=%d ds251=%d\n", getTooManyDSDsError(),
               getIniValidStatus("ds1"), getIniValidStatus("ds250"), getIniValidStatus("ds251"));
        printf("rc=%d\n", readOrvexsdFile(raised.c_str()));
        printf("too many=%d ds251=%d\n", getTooManyDSDsError(), getIniValidStatus("ds251"));
        fflush(stdout);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out,
              "rc=-1\n"
              "Too many Data Sources are defined in the orvexsd.ini file. The maximum allowed number is 250.\n"
              "Line 503:      Directive without a preceding section\n"
              "too many=1 ds1=0 ds250=0 ds251=1\n"
              "rc=0\n"
              "too many=0 ds251=0\n");
}

TEST(IniValidation, ThirdHeaderOfAFixedSectionIsReadAgainButStaysInError) {
    ChildResult r = RunInChild([&] {
        // The result is not looked at, as the fixture table already expects -1 for this file. What
        // counts here is which values were stored: "-" as the default marks a directive that is
        // absent, which is expected for BigFetch only.
        readOrvexsdFile((kFixtures + "dup_config.ini").c_str());
        char a[16], b[16], c[16];
        GetDirectiveValue("Configuration Settings", "LogLevel", "-", a, sizeof a);
        GetDirectiveValue("Configuration Settings", "BigFetch", "-", b, sizeof b);
        GetDirectiveValue("Configuration Settings", "MaxLogSize", "-", c, sizeof c);
        printf("%s %s %s %d\n", a, b, c, getIniValidStatus("sales"));
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "2 - 10 1\n") << r.Describe();
}

struct LookupCase {
    const char* section;
    const char* key;
    const char* expect;
};
// Each row is asked for with "<def>" as the default, so a row expecting that text means nothing
// usable was stored. Results are text whatever the stored kind: a boolean becomes 0 or 1 and a
// floating-point number gets six decimals. The data-source rows also show that the .kpr ending may
// be present on either side, in the name asked for or in the header.
const LookupCase kLookups[] = {
    {"Configuration Settings", "LogLevel", "3"},
    {"Configuration Settings", "loglevel", "3"},
    {"Configuration Settings", "BigFetch", "1"},             // booleans as 0 / 1
    {"Configuration Settings", "NoStringTruncate", "1"},
    {"Configuration Settings", "MaxLogSize", "1000"},
    {"Configuration Settings", "Port", "<def>"},             // absent: the caller's default
    {"Data Source Defaults", "PercentUnique", "12.500000"},
    {"Data Source Defaults", "TempDir", "<def>"},            // stored empty: the default
    {"Data Source Defaults", "Security", "none"},
    {"Debug", "NetMonInput", "/tmp/in"},
    {"Data Sources", "sales", "Orvex"},
    {"sales", "Security", "host"},                          // after SecurityFile=*
    {"sales", "SecurityFile", "*"},
    {"sales", "Directory", "/data/sales"},                  // "Directory = /data/sales"
    {"sales", "ReadOnly", "1"},
    {"sales.kpr", "Directory", "/data/sales"},
    {"stock", "Directory", "/data/stock"},                  // the section is [stock.kpr]
    {"stock", "BBLOCKTYPE", "BB"},
    {"stock", "DefaultMaxRows", "100"},
    {"stock", "MapPath", "/map"},
    {"sales_Access", "alice", "full:staff"},
    {"nosuch", "Directory", "<def>"},
};

TEST(IniTables, LookupsAnswerFromTheValidatedFile) {
    ScratchDir dir;
    ChildResult r = RunInChild([&] {
        char buf[256];
        // Before the first validation the server INI is read as text.
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\n");
        // Has to come before readOrvexsdFile, which switches the server INI over to the tables.
        // The two sources differ on purpose: this file says LogLevel 1 and clean.ini says 3, so
        // the output shows which one answered.
        GetIniString("Configuration Settings", "LogLevel", "<def>", buf, sizeof buf, "orvexsd.ini");
        printf("before=%s\n", buf);
        if (readOrvexsdFile((kFixtures + "clean.ini").c_str()) != 0) _exit(2);
        for (const LookupCase& c : kLookups) {
            GetIniString(c.section, c.key, "<def>", buf, sizeof buf, "orvexsd.ini");
            printf("%s/%s=%s\n", c.section, c.key, buf);
        }
        GetIniString("sales", "Directory", "", buf, 5, nullptr);
        printf("cut=%s\n", buf);
        // A null file name and one with a directory in front both count as the server INI. The
        // defaults are 0, so the expected 3 and 1 must come from the tables.
        printf("int=%d bool=%d\n", GetIniInt("Configuration Settings", "LogLevel", 0, nullptr),
               GetIniBoolean("sales", "ReadOnly", 0, "/etc/orvexsd.ini"));
        // Other files are still read as text.
        GetIniString("Configuration Settings", "LogLevel", "<def>", buf, sizeof buf,
                     dir.Path("other.ini").c_str());
        // other.ini is never created. The tables hold LogLevel 3 at this point, so "<def>" shows
        // that they were not consulted for another file name.
        printf("other=%s\n", buf);
        fflush(stdout);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string expect = "before=1\n";
    // The expected text is built from the same table the child walks, so a new lookup needs only a
    // new row.
    for (const LookupCase& c : kLookups)
        expect += std::string(c.section) + "/" + c.key + "=" + c.expect + "\n";
    expect += "cut=/da\nint=3 bool=1\nother=<def>\n";
    EXPECT_EQ(r.out, expect);
}

TEST(IniTables, KprSpellingAskedForWins) {
    ScratchDir dir;
    WriteFile(dir.Path("k.ini"), "[both]\nDirectory=/plain\n[both.kpr]\nDirectory=/kpr\n");
    ChildResult r = RunInChild([&] {
        readOrvexsdFile(dir.Path("k.ini").c_str());
        char a[64], b[64];
        // With both sections in the file, the name as asked for is matched first, case-blind,
        // before the .kpr ending is added or dropped. So 'both' gives /plain and 'BOTH.KPR' gives
        // /kpr; the order of the sections must not decide it.
        GetDirectiveValue("both", "Directory", "", a, sizeof a);
        GetDirectiveValue("BOTH.KPR", "Directory", "", b, sizeof b);
        printf("%s %s\n", a, b);
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "/plain /kpr\n") << r.Describe();
}

TEST(IniTables, TypedLookupsFallBackToTheTableDefaults) {
    ChildResult r = RunInChild([&] {
        readOrvexsdFile((kFixtures + "clean.ini").c_str());
        char buf[64];
        getIniVString("sales", "ZMRMAPSVR", buf, sizeof buf);
        // LogLevel and PercentUnique are stored values, as the lookup table above shows. %g prints
        // the latter as 12.5, where the text lookup gives 12.500000.
        printf("%s %ld %ld %g %g\n", buf, getIniVInt("Configuration Settings", "LogLevel"),
               getIniVInt("Data Source Defaults", "AsyncTick"),
               getIniVDouble("Data Source Defaults", "PercentUnique"),
               getIniVDouble("sales", "PercentFilter"));
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "ZMRMAP 3 3 12.5 50\n") << r.Describe();
}

TEST(IniTables, DirectiveTablesHaveTheirRows) {
    // The tables are declared without a size, so sizeof cannot be used here; the rows are counted
    // up to the one with a null name, which is not counted itself.
    auto rows = [](const Vinfo* t) {
        int n = 0;
        while (t[n].name != nullptr) ++n;
        return n;
    };
    EXPECT_EQ(rows(Vinfo_default), 164);   // 155 directives, six connection settings, PassThroughDSN, ExternalDSN,
                                           // BBDirectories
    EXPECT_EQ(rows(Vinfo_dsd), 164);
    EXPECT_EQ(rows(Vinfo_debug), 2);
    // Both tables must list the same names in the same order and spelling, so a directive added to
    // one belongs at the same place in the other. The inner loop looks only at earlier rows and so
    // compares each pair once. It ignores case as the directive lookup does, which could not tell
    // two such rows apart.
    for (int i = 0; i < rows(Vinfo_dsd); ++i) {
        EXPECT_STREQ(Vinfo_dsd[i].name, Vinfo_default[i].name);
        for (int j = 0; j < i; ++j) EXPECT_STRCASENE(Vinfo_dsd[i].name, Vinfo_dsd[j].name);
    }
}

TEST(IniValidation, SectionNamesAndAccessSuffix) {
    // 0 is the answer for a match, so the result must be compared with 0 and not used as a truth
    // value.
    EXPECT_EQ(section_Access("sales_Access"), 0);
    EXPECT_EQ(section_Access("_Access"), -1);       // not longer than 7 characters
    EXPECT_EQ(section_Access("sales_access"), -1);  // exact case
}

TEST(IniValidation, PrintedDirectivesHideSecrets) {
    ScratchDir dir;
    // FHPassword is an accepted directive in this section, unlike the refused names tested
    // earlier, so it reaches the tables. The listing must still name it and leave its value blank.
    // Sections without directives print their heading all the same.
    WriteFile(dir.Path("p.ini"), "[Configuration Settings]\nLogLevel=2\nFHPassword=hunter2\n");
    ChildResult r = RunInChild([&] {
        readOrvexsdFile(dir.Path("p.ini").c_str());
        printDirectives();
        fflush(stdout);
    });
    EXPECT_EQ(r.out,
              " DEBUG SECTION \n DATA SOURCES SECTION \n CONFIGURATION SECTION \n"
              "directive = LogLevel\t\t\tvalue = 2\t\n"
              "directive = FHPassword\t\t\tvalue = \t\n"
              " DEFAULT SECTION \n");
}

// Without the system file the server INI is looked for in the working directory; when that
// directory cannot be had (it was removed under the daemon), the check says so and fails.
TEST(IniChange, WorkingDirectoryThatCannotBeHadIsLoggedAndFails) {
    // An installed system file is preferred to the working directory, so the case could not arise
    // on such a machine.
    if (access(INI_SYSTEM_FILE, F_OK) == 0) GTEST_SKIP() << INI_SYSTEM_FILE << " is installed";
    // The test runs in two passes. The first starts the same test again and only judges how that
    // run ended; the second finds InFreshChild() true and carries on below. The return is needed,
    // or the first process would go on to change its own working directory.
    if (!InFreshChild()) {
        ChildResult r = RunFreshTest();
        EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
        return;
    }
    ScratchDir dir;
    // LogFileDir names the scratch directory by its path, so the log does not depend on the
    // working directory that is about to vanish.
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogFileDir=" + dir.path() + "\n"));
    // Logging once now fixes the place of the log while orvexsd.ini can still be found; the
    // message of the failing check is then looked for in that same log.
    LOGMSG(nullptr, LOG_ERR, "log settled");
    const std::string gone = dir.Path("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // An empty directory can be removed while a process stands in it, and after that its path can
    // no longer be obtained. Each step is an ASSERT because the next relies on it.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    // Starts with text in it, so that finding it empty afterwards proves checkIniFile cleared it.
    char path[INI_PATH_SIZE] = "stale";
    IniStamp stamp;
    const int rc = checkIniFile(path, &stamp);
    // Goes back to an existing directory before any result is checked, so that reporting and
    // clean-up do not run in the removed one.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(path, "");
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("File orvexsd.ini could not be opened!"), std::string::npos) << log;
}

// Re-validation when the file changes: modification time (to the nanosecond), size and inode.
TEST(IniChange, EveryKindOfChangeIsSeen) {
    if (access(INI_SYSTEM_FILE, F_OK) == 0) GTEST_SKIP() << INI_SYSTEM_FILE << " is installed";
    ScratchDir dir;
    const std::string p = dir.Path("orvexsd.ini");
    // All steps share one child because the stamp carries over from check to check: each step is
    // measured against what the one before it remembered.
    ChildResult r = RunInChild([&] {
        char path[INI_PATH_SIZE];
        IniStamp stamp;
        struct stat st;
        // Writing a file sets its time to now, which alone would give every change away. Pinning
        // the time afterwards leaves just the one difference a step is meant to test. The two
        // entries are the access and the modification time.
        auto pin_mtime = [&](const timespec& t) {
            timespec times[2] = {t, t};
            utimensat(AT_FDCWD, p.c_str(), times, 0);
        };
        auto check = [&](const char* what) {
            printf("%s=%d\n", what, checkIniFile(path, &stamp));
        };
        WriteFile(p, "[Configuration Settings]\nLogLevel=1\n");
        check("first");
        check("unchanged");
        stat(p.c_str(), &st);
        const timespec t0 = st.st_mtim;
        // Same size and second, other nanoseconds.
        WriteFile(p, "[Configuration Settings]\nLogLevel=2\n");
        timespec t1 = t0;
        // One nanosecond later, wrapping from 999999999 to 0, so the value differs from t0 while
        // the second stays the same and the field stays in range.
        t1.tv_nsec = (t0.tv_nsec + 1) % 1000000000;
        pin_mtime(t1);
        check("nanoseconds");
        // Same time, other size.
        WriteFile(p, "[Configuration Settings]\nLogLevel=3 \n");
        // The blank after the 3 makes the file one byte longer; with the time put back to t1, size
        // is what gives the change away.
        pin_mtime(t1);
        check("size");
        // Same time and size, replaced by another file.
        WriteFile(dir.Path("new.ini"), "[Configuration Settings]\nLogLevel=4 \n");
        // Both files exist until the rename, so they cannot have the same inode number. The time
        // is pinned after it, since pin_mtime works on the final path.
        rename(dir.Path("new.ini").c_str(), p.c_str());
        pin_mtime(t1);
        check("inode");
        check("unchanged again");
        char buf[8];
        // The value 4 proves that the last change was really read in and not merely noticed, and
        // that the trailing blank was dropped.
        GetDirectiveValue("Configuration Settings", "LogLevel", "", buf, sizeof buf);
        printf("value=%s path=%s\n", buf, path);
        unlink(p.c_str());
        // A file that has gone must give -1, even though the stamp still describes one that was
        // valid.
        check("removed");
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "first=0\nunchanged=1\nnanoseconds=0\nsize=0\ninode=0\nunchanged again=1\n"
                     "value=4 path=" + p + "\nremoved=-1\n")
        << r.Describe();
}

}  // namespace
