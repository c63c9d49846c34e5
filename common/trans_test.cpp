// trans_test.cpp - translation file parsing, the table and its inverse, the translation
// functions' bounds, and the debug dump of the tables.
#include "common/trans.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/log.h"
#include "tests/support/child.h"

namespace {

// value is compared only when rc is 0, so the 0 in the end-of-line and format-error rows is a
// filler.
struct SpecCase {
    const char* text;
    int rc;
    int value;
};
// The rows pair each notation with its limits. 0xFF is the largest code accepted, while 256, 0x100
// and '\400' (octal for 256) are format errors. 09 fails because the leading 0 selects octal,
// where 9 is no digit. Empty or blank text answers 1, not 2, since it is simply the end of a line.
const SpecCase kSpecs[] = {
    {"65", 0, 65},      {"0101", 0, 65},   {"0x41", 0, 65},   {"0X41", 0, 65},
    {"'A'", 0, 65},     {"'\\x41'", 0, 65}, {"'\\101'", 0, 65}, {"'\\n'", 0, 10},
    {"'\\t'", 0, 9},    {"'\\''", 0, 39},  {"'\\q'", 0, 92},   {"0xFF", 0, 255},
    {"0", 0, 0},        {"  7", 0, 7},     {"", 1, 0},         {"   ", 1, 0},
    {"300", 2, 0},      {"256", 2, 0},     {"0x", 2, 0},       {"0x100", 2, 0},
    {"'AB'", 2, 0},     {"abc", 2, 0},     {"09", 2, 0},       {"'\\400'", 2, 0},
};

TEST(TranslationFile, Specifications) {
    for (const SpecCase& c : kSpecs) {
        // get_char moves the cursor, so each specification starts again at 0.
        int cursor = 0, value = 0;
        EXPECT_EQ(get_char(c.text, &cursor, &value), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // One separator character directly after a character code, or white space.
    const char* line = "1,2 3";
    int cursor = 0, v = 0, got[3] = {};
    for (int& g : got) {
        ASSERT_EQ(get_char(line, &cursor, &v), 0);
        g = v;
    }
    // Folds the values into one number, 1*100 + 2*10 + 3 = 123, so a lost or swapped entry shows
    // up.
    EXPECT_EQ(got[0] * 100 + got[1] * 10 + got[2], 123);
    EXPECT_EQ(get_char(line, &cursor, &v), 1);
}

TEST(TranslationFile, EscapeCharacters) {
    // The first column is a backslash and its character as the file would hold them; the second is
    // the expected code as decimal text, converted by atoi below.
    const char* esc[][2] = {{"\\\"", "34"}, {"\\'", "39"}, {"\\?", "63"}, {"\\\\", "92"},
                            {"\\a", "7"},   {"\\b", "8"},  {"\\f", "12"}, {"\\n", "10"},
                            {"\\r", "13"},  {"\\t", "9"},  {"\\v", "11"}, {"\\z", "92"},
                            {"A", "65"}};
    for (auto& e : esc) EXPECT_EQ(get_esc_char(e[0]), atoi(e[1])) << e[0];
}

// Sends one text through either function and checks the results common to the calls here. err and
// msg start out as 7 and "junk", so the checks prove that the function itself cleared them.
// outsize must not exceed the 64 bytes of out. The result is built from the reported length rather
// than from a terminator, so a NUL inside the text survives.
std::string translate(bool to_driver, int16_t type, const std::string& in, int32_t outsize = 64) {
    char out[64] = {};
    int32_t len = -1;
    int16_t err = 7;
    char msg[8] = "junk";
    auto fn = to_driver ? SQLDataSourceToDriver : SQLDriverToDataSource;
    EXPECT_EQ(fn(0, type, in.data(), int32_t(in.size()), out, outsize, &len, msg, sizeof msg, &err), 1);
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(msg, "");
    return std::string(out, size_t(len));
}

TEST(Translation, TableAndInverse) {
    ScratchDir dir;
    // Entries 0..96 unchanged, then 97 ('a') -> 'A' and 98 ('b') -> 'A' too: the later wins in
    // the inverse.
    std::string text = "* a comment line\n\n";
    // A newline after each 16th entry spreads the 97 zeros over six full lines and one single
    // entry. This shows that entries are counted through the whole file, not line by line.
    for (int i = 0; i < 97; ++i) text += (i % 16 == 15) ? "0\n" : "0 ";
    // Entries 97 and 98 give the same code in two notations, on a line that ends in CR LF.
    text += "\n'A' 0x41\r\n";
    WriteFile(dir.Path("t.dat"), text);
    // The tables are process-wide, so the file is loaded in a child and the tables of the test
    // process stay as they were.
    ChildResult r = RunInChild([&] {
        if (TRANS_LoadFile(nullptr, dir.Path("t.dat").c_str()) != 0) _exit(2);
        // Towards the driver both 'a' and 'b' become 'A', hence "AAc". In the inverse 'A' gives
        // 'b', the later entry, while 'X' and 'a' are no entry's target and stay, hence "bXa".
        // Types 4 and 12 are copied unchanged, and the last text carries a NUL that must not end
        // the translation.
        std::string out = translate(true, 1, "abc") + " " + translate(false, 1, "AXa") + " " +
                          translate(true, 4, "abc") + " " + translate(false, 12, "A") + " " +
                          translate(true, 1, std::string("a\0a", 3)) + "\n";
        fwrite(out.data(), 1, out.size(), stdout);
        fflush(stdout);
    });
    EXPECT_EQ(r.out, std::string("AAc bXa abc A ") + std::string("A\0A", 3) + "\n") << r.Describe();
}

// Entries 1 and 2 map to themselves, entry 0 leaves its byte alone, and the bytes for which the
// file has no entry must pass unchanged too.
TEST(Translation, FirstLineZeroOneTwoChangesNothing) {
    ScratchDir dir;
    WriteFile(dir.Path("t.dat"), "0 1 2\n");
    ChildResult r = RunInChild([&] {
        if (TRANS_LoadFile(nullptr, dir.Path("t.dat").c_str()) != 0) _exit(2);
        std::string all;
        // Bytes 1 to 255 make 255 characters, so the 300 bytes of out hold them and the NUL
        // without a cut.
        for (int i = 1; i < 256; ++i) all += char(i);
        char out[300];
        int32_t len = 0;
        SQLDataSourceToDriver(0, 1, all.data(), int32_t(all.size()), out, sizeof out, &len, nullptr, 0, nullptr);
        // The exit codes keep the failures apart: 2 for a failed load, 3 for a changed byte or a
        // wrong length.
        _exit(len == 255 && std::string(out, 255) == all ? 0 : 3);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

// These calls run in the test process with no file loaded by this test; the expected texts hold
// only while letters translate to themselves.
TEST(Translation, LengthsAndBounds) {
    char out[16];
    int32_t len = 99;
    // 20 bytes into 10: nine bytes and a NUL.
    const char* in = "abcdefghijklmnopqrst";
    SQLDataSourceToDriver(0, 1, in, 20, out, 10, &len, nullptr, 0, nullptr);
    EXPECT_EQ(len, 9);
    EXPECT_STREQ(out, "abcdefghi");
    // -3: the text's own length.
    SQLDriverToDataSource(0, 1, "xyz", -3, out, sizeof out, &len, nullptr, 0, nullptr);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(out, "xyz");
    // Another negative length copies nothing.
    SQLDataSourceToDriver(0, 1, "xyz", -5, out, sizeof out, &len, nullptr, 0, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(out, "");
    // An output size of 0 writes nothing at all.
    memset(out, '#', sizeof out);
    SQLDataSourceToDriver(0, 1, "xyz", 3, out, 0, &len, nullptr, 0, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], '#');
}

TEST(Translation, BadFilesFailWithTheirMessages) {
    ScratchDir dir;
    // The first line is valid and the second fails at its second entry, so the load breaks off
    // after entries have already been read.
    WriteFile(dir.Path("bad.dat"), "65 66\n67 300 68\n");
    ChildResult r = RunInChild([&] {
        // Both loads are arguments of one call, so their order is unspecified. Both answer 1, and
        // the log is searched for each message separately, so either order passes.
        printf("%d %d\n", TRANS_LoadFile(nullptr, dir.Path("bad.dat").c_str()),
               TRANS_LoadFile(nullptr, dir.Path("missing.dat").c_str()));
        printf("%d\n", TRANS_Table()[0]);   // a failed load translates nothing
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "1 1\n0\n") << r.Describe();
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    // The message quotes the line from the failing entry to its end, not just the entry.
    EXPECT_NE(log.find("Invalid character format: \"300 68\""), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot open translation file: " + dir.Path("missing.dat")), std::string::npos) << log;
}

TEST(Translation, DebugLevelDumpsBothTables) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n");
    WriteFile(dir.Path("t.dat"), "0 0x41\n");
    ChildResult r = RunInChild([&] {
        // Called before the load, so that LogLevel=4 from the INI file above is in force when the
        // tables are dumped.
        ResetLogLevel();
        if (TRANS_LoadFile(nullptr, dir.Path("t.dat").c_str()) != 0) _exit(2);
        char out[8];
        // Byte 1 becomes 'A' by the file's second entry and byte 2 stays, which gives the "A\x02"
        // expected in the log.
        SQLDataSourceToDriver(0, 1, "\x01\x02", 2, out, sizeof out, nullptr, nullptr, 0, nullptr);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    // The log lays an entry's lines out its own way: compare with white space collapsed.
    auto collapse = [](const std::string& t) {
        std::string out;
        for (char c : t) {
            bool space = c == ' ' || c == '\n' || c == '\t';
            if (space && !out.empty() && out.back() == ' ') continue;
            out += space ? ' ' : c;
        }
        return out;
    };
    const std::string log = collapse(ReadFile(dir.Path("vuzedor.log")));
    // Entry 1 is 0x41, so the forward table shows 0x41 in the second place of row 000. The inverse
    // has to hold 0x01 at index 65, which is the second place of row 064.
    const char* expected[] = {
        "Opening translation file: ",
        "Closing translation file: ",
        "Translation table in use:\n\n"
        "000: 0x00 0x41 0x00 0x00 0x00 0x00 0x00 0x00\n"
        "008: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00\n",
        "248: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00\n",
        "Inverse of translation table in use:\n\n"
        "000: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00\n",
        "064: 0x00 0x01 0x00 0x00 0x00 0x00 0x00 0x00\n",
        "SQLDataSourceToDriver(): rgbValueIn = \"\\x01\\x02\"",
        "SQLDataSourceToDriver(): rgbValueOut = \"A\\x02\"",
    };
    for (const char* e : expected) EXPECT_NE(log.find(collapse(e)), std::string::npos) << e << "\n" << log;
}

// The section [sales] overrides the default, "stock" has no section and keeps the default, and an
// INI file without either setting leaves the built-in TRANS_DEFAULT_FILE.
TEST(Translation, FileNameFromDefaultsThenTheDataSource) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"),
              "[Data Source Defaults]\nTranslationFile=/etc/all.dat\n[sales]\nTranslationFile=/etc/sales.dat\n");
    WriteFile(dir.Path("empty.ini"), "");
    ChildResult r = RunInChild([&] {
        char a[TRANS_PATH_SIZE], b[TRANS_PATH_SIZE], c[TRANS_PATH_SIZE];
        TRANS_FileName("sales", dir.Path("orvexsd.ini").c_str(), a, sizeof a);
        TRANS_FileName("stock", dir.Path("orvexsd.ini").c_str(), b, sizeof b);
        TRANS_FileName("sales", dir.Path("empty.ini").c_str(), c, sizeof c);
        printf("%s %s %s\n", a, b, c);
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "/etc/sales.dat /etc/all.dat ./qntrans.dat\n") << r.Describe();
}

}  // namespace
