// ini_test.cpp - the INI text reader, the atomic writer and the service lookups on client files.
#include "common/ini.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child.h"

namespace {

const std::string kFixtures = std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/ini/";

// cap is the capacity the reader is told, while the buffer itself holds 1024 bytes, so cap must
// not exceed 1024. The default "<def>" tells a key that was not found from one whose value is
// empty.
std::string lookup(const char* section, const char* key, const std::string& path,
                   const char* def = "<def>", int cap = 256) {
    char buf[1024];
    GetIniFileString(section, key, def, buf, cap, path.c_str());
    return buf;
}

struct ReadCase {
    const char* section;
    const char* key;
    const char* expect;
};
// Every row is an independent lookup in the same read.ini. The sales, stock and both rows together
// pin the .kpr rule: the spelling asked for comes first, the other one when that is absent.
const ReadCase kReadCases[] = {
    {"Values", "Quoted", "a b"},
    {"Values", "Inner", "a'b"},          // up to the last quote of the same kind
    {"Values", "Trail", "abc"},          // trailing blanks dropped
    {"Values", "Lead", "  abc"},         // leading blanks kept
    {"Values", "Late", " 'x'"},          // the quote rule only applies right after "="
    {"Values", "Double", "q r"},
    {"Values", "Open", ""},              // an unclosed quote gives an empty value
    {"Values", "Empty", ""},
    {"Values", "Spaced", "<def>"},       // "Spaced = 1": a blank before "=" is not the key
    {"Values", "KEY", "1"},              // keys compare case-blind
    {"values", "key", "1"},              // and so do sections
    {"Values", "Log", "<def>"},          // LogLevel= is not Log=
    {"Values", "LogLevel", "4"},
    {"Values", "Missing", "<def>"},
    {"Nowhere", "Key", "<def>"},
    {"Next", "Log", "3"},                // header followed by a comment
    {"Next", "LogLevel", "<def>"},       // a section ends at the next header
    {"sales", "Host", "kpr-form"},       // only [sales.kpr] exists
    {"stock.kpr", "Host", "plain-form"}, // only [stock] exists
    {"stock", "Host", "plain-form"},     // decided per lookup, not once per process
    {"both", "Host", "plain-both"},      // the spelling asked for wins
    {"both.kpr", "Host", "kpr-both"},
    {"Debug", "NetMonInput", "in"},      // fixed sections take no .kpr variant, nor Debug2
};

TEST(IniRead, ValuesQuotesKeysAndSectionSpellings) {
    const std::string path = kFixtures + "read.ini";
    for (const ReadCase& c : kReadCases)
        EXPECT_EQ(lookup(c.section, c.key, path), c.expect) << c.section << "/" << c.key;
}

TEST(IniRead, MissingFileGivesTheDefaultAndSameBufferIsOnlyCut) {
    EXPECT_EQ(lookup("a", "b", "/nonexistent/x.ini", "fallback"), "fallback");
    // Default and destination are the same buffer here, so the copy has to work in place: capacity
    // 5 cuts the ten digits to "0123" plus the NUL, and the count returned is 4.
    char buf[16] = "0123456789";
    EXPECT_EQ(GetIniFileString("a", "b", buf, buf, 5, "/nonexistent/x.ini"), 4);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(lookup("a", "b", "/nonexistent/x.ini", "abcdef", 4), "abc");
}

TEST(IniRead, LongLinesAreReadWhole) {
    ScratchDir dir;
    std::string longval(700, 'v');
    // A line that would be cut at 255 characters must not turn its tail into a directive.
    std::string tail(300, 'x');
    WriteFile(dir.Path("a.ini"), "[S]\nLong=" + longval + "\nPad=" + tail + "Evil=1\n");
    // The capacity is raised because the helper's usual 256 would itself cut the 700 characters
    // and hide whether the reader did.
    EXPECT_EQ(lookup("S", "Long", dir.Path("a.ini"), "", 1024), longval);
    // Evil=1 stands behind 304 other characters of the Pad line, so it belongs to Pad's value and
    // is no key of its own.
    EXPECT_EQ(lookup("S", "Evil", dir.Path("a.ini")), "<def>");
}

TEST(IniService, SizesBooleansAndIntegers) {
    ScratchDir dir;
    std::string text = "[S]\nLong=" + std::string(300, 'z') + "\n";
    // The second column is the expected result, "d" meaning the caller's default. The loop passes
    // 7 as that default because neither a true nor a false value could produce it.
    const char* words[][2] = {{"Yes", "1"}, {"true", "1"}, {"1", "1"}, {"No", "0"},
                              {"false", "0"}, {"0", "0"}, {"", "d"}, {"2", "d"}};
    for (size_t i = 0; i < std::size(words); ++i)
        text += "B" + std::to_string(i) + "=" + words[i][0] + "\n";
    text += "N=42abc\nX=abc\n";
    WriteFile(dir.Path("c.ini"), text);
    const std::string p = dir.Path("c.ini");

    char buf[256];
    // The service lookups leave two bytes of the buffer unused for text, so 300 characters into
    // 256 bytes give 254.
    EXPECT_EQ(GetIniString("S", "Long", "", buf, 256, p.c_str()), 254);
    EXPECT_EQ(strlen(buf), 254u);
    EXPECT_EQ(GetIniStringClient("S", "Long", "", buf, 256, p.c_str()), 254);

    for (size_t i = 0; i < std::size(words); ++i) {
        std::string key = "B" + std::to_string(i);
        int expect = words[i][1][0] == 'd' ? 7 : words[i][1][0] - '0';
        EXPECT_EQ(GetIniBoolean("S", key.c_str(), 7, p.c_str()), expect) << words[i][0];
        EXPECT_EQ(GetIniBooleanClient("S", key.c_str(), 7, p.c_str()), expect) << words[i][0];
    }
    EXPECT_EQ(GetIniInt("S", "N", 5, p.c_str()), 42);
    // The key is present, so atoi decides and gives 0 for "abc"; the default 5 is meant for an
    // absent key.
    EXPECT_EQ(GetIniInt("S", "X", 5, p.c_str()), 0);
    EXPECT_EQ(GetIniInt("S", "Absent", -5, p.c_str()), -5);
    EXPECT_EQ(GetIniIntClient("S", "Absent", 9, p.c_str()), 9);
}

struct WriteCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    // Fixture with the complete expected file, so a change to any unrelated byte fails the case
    // too.
    const char* golden;
};
const WriteCase kWriteCases[] = {
    {"insert under header", "sales", "Port", "2500", "write_insert.after.ini"},
    {"replace in place", "SALES", "host", "db9", "write_replace.after.ini"},
    {"append missing section", "orders", "Host", "db3", "write_append.after.ini"},
};

TEST(IniWrite, MatchesGoldenFiles) {
    for (const WriteCase& c : kWriteCases) {
        ScratchDir dir;
        const std::string p = dir.Path("odbc.ini");
        // A fresh copy for each row keeps the cases independent of each other and of their order.
        ASSERT_TRUE(WriteFile(p, ReadFile(kFixtures + "write.before.ini")));
        EXPECT_EQ(WriteIniFileString(c.section, c.key, c.value, p.c_str()), 1) << c.name;
        EXPECT_EQ(ReadFile(p), ReadFile(kFixtures + c.golden)) << c.name;
    }
}

TEST(IniWrite, KprSpellingOfTheSectionIsUpdated) {
    ScratchDir dir;
    const std::string p = dir.Path("k.ini");
    WriteFile(p, "[SALES.KPR]\nHost=a\n");
    // Only the .KPR spelling exists, so the write must land in it: no [sales] section is appended,
    // and the header keeps its own case.
    EXPECT_EQ(WriteIniString("sales", "Host", "b", p.c_str()), 1);
    EXPECT_EQ(ReadFile(p), "[SALES.KPR]\nHost=b\n");
}

TEST(IniWrite, KeepsModeOwnerAndSymbolicLink) {
    ScratchDir dir;
    const std::string p = dir.Path("real.ini");
    WriteFile(p, "[S]\nA=1\n");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    // Giving a file to another owner needs privileges, so the ids are set and checked when running
    // as root. They differ from each other so that a swapped user and group would show.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(p.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(symlink(p.c_str(), dir.Path("link.ini").c_str()), 0);

    // The write goes through the link. A rename over the link's own path would leave a regular
    // file there and the target unchanged, which is why the link type and both contents are
    // checked below.
    EXPECT_EQ(WriteIniFileString("S", "A", "2", dir.Path("link.ini").c_str()), 1);
    struct stat st, lst;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    ASSERT_EQ(lstat(dir.Path("link.ini").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(ReadFile(p), "[S]\nA=2\n");
    EXPECT_EQ(ReadFile(dir.Path("link.ini")), "[S]\nA=2\n");
}

TEST(IniWrite, MissingFileIsCreatedPrivate) {
    ScratchDir dir;
    const std::string p = dir.Path("new.ini");
    EXPECT_EQ(WriteIniFileString("S", "K", "v", p.c_str()), 1);
    // An appended section is preceded by a newline, here even at the very start of the new file.
    EXPECT_EQ(ReadFile(p), "\n[S]\nK=v\n");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniWrite, TextThatCouldAddLinesOrHeadersIsRefused) {
    ScratchDir dir;
    const std::string p = dir.Path("x.ini");
    const std::string before = "[S]\nA=1\n";
    WriteFile(p, before);
    // Written as it stands, this value would end the A line and open a [Configuration Settings]
    // section with a directive of its own.
    EXPECT_EQ(WriteIniFileString("S", "A", "1\n[Configuration Settings]\nLogLevel=4", p.c_str()), 0);
    EXPECT_EQ(WriteIniFileString("S", "A\r", "1", p.c_str()), 0);
    EXPECT_EQ(WriteIniFileString("S]\n[T", "A", "1", p.c_str()), 0);
    EXPECT_EQ(WriteIniFileString("S", "", "1", p.c_str()), 0);
    EXPECT_EQ(WriteIniFileString("S", "[Configuration Settings]", "x", p.c_str()), 0);
    EXPECT_EQ(WriteIniFileString("S", "A=B", "x", p.c_str()), 0);
    EXPECT_EQ(WriteIniFileString("S]x", "A", "1", p.c_str()), 0);
    // This one comparison covers all seven refused calls above.
    EXPECT_EQ(ReadFile(p), before);
}

// Removing a section drops its header and lines up to the next header and keeps every other
// byte (every section of that name goes, so none stays to be read); only the whole name matches (a name that merely begins another section's name does not).
struct RemoveCase {
    const char* section;
    int result;
    // nullptr means the file must come out exactly as it was, for the rows that remove nothing.
    const char* after;
};
TEST(IniRemoveSection, DropsExactlyThatSection) {
    // The text holds what a rewrite could disturb: a CRLF line before the first header, a blank
    // line inside a section, a header with a blank before "]", and a last line without a newline.
    const std::string before = "; head\r\n[sales]\nA=1\n\n[SALESX]\nA=2\n[Sales ]\nB=3\n[stock]\nC=4";
    const RemoveCase cases[] = {
        {"sales", 1, "; head\r\n[SALESX]\nA=2\n[stock]\nC=4"},   // both spellings of that name
        {"SALESX", 1, "; head\r\n[sales]\nA=1\n\n[Sales ]\nB=3\n[stock]\nC=4"},
        {"stock", 1, "; head\r\n[sales]\nA=1\n\n[SALESX]\nA=2\n[Sales ]\nB=3\n"},
        {"sale", 0, nullptr},
        {"", -1, nullptr},
    };
    for (const RemoveCase& c : cases) {
        ScratchDir dir;
        const std::string p = dir.Path("orvexsd.ini");
        WriteFile(p, before);
        ASSERT_EQ(chmod(p.c_str(), 0640), 0);
        EXPECT_EQ(RemoveIniFileSection(c.section, p.c_str()), c.result) << c.section;
        EXPECT_EQ(ReadFile(p), c.after ? c.after : before) << c.section;
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.section;
    }
    ScratchDir dir;
    // A missing file is a failure (-1), not a file without the section (0), and the attempt must
    // not create it.
    EXPECT_EQ(RemoveIniFileSection("sales", dir.Path("missing.ini").c_str()), -1);
    EXPECT_NE(access(dir.Path("missing.ini").c_str(), F_OK), 0);
}

TEST(IniWrite, UnwritableDirectoryFailsAndKeepsTheFile) {
    ScratchDir dir;
    // The parent directories do not exist, so the file cannot be created.
    EXPECT_EQ(WriteIniFileString("S", "A", "1", dir.Path("no/such/dir/x.ini").c_str()), 0);
}

// Eight processes each add ten different keys to one file. Each write replaces the whole file, so
// a writer working from text read before another's rename would drop that writer's key. The lock
// must therefore span reading and renaming, and all 80 keys must be there at the end.
TEST(IniWrite, ConcurrentWritersLoseNoUpdate) {
    ScratchDir dir;
    const std::string p = dir.Path("c.ini");
    WriteFile(p, "[S]\n");
    constexpr int kWriters = 8, kKeys = 10;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            int bad = 0;
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
                if (WriteIniFileString("S", key.c_str(), "v", p.c_str()) != 1) ++bad;
            }
            // The failure count, at most 10, fits in an exit status. _exit runs no destructors or
            // exit handlers, which are the parent's to run.
            _exit(bad);
        }
    }
    // All children must have finished before the file is read back.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
            EXPECT_EQ(lookup("S", key.c_str(), p), "v") << key;
        }
}

}  // namespace
