// Tests of the string helpers and the engine revision.
#include "common/util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// want is the exact return value, and its meaning depends on the function: 1 means equal for cbeq,
// whereas 0 means equal for UTIL_Strcmp.
struct Cmp { const char* a; const char* b; int want; };

TEST(NameComparison, IgnoresCaseAndTrailingBlanksOnly) {
    const Cmp cases[] = {
        {"abc ", "ABC", 1}, {"Name", "NAME   ", 1}, {"name", "Name", 1}, {"", "   ", 1},
        {"abc", "abcd", 0}, {"abc", " abc", 0}, {"abc\t", "abc", 0}, {"a b", "ab", 0},
    };
    for (const Cmp& c : cases) {
        EXPECT_EQ(cbeq(c.a, c.b), c.want) << '"' << c.a << "\" / \"" << c.b << '"';
        // Each pair is also tried in reverse, since equality must not depend on the order of the
        // arguments.
        EXPECT_EQ(cbeq(c.b, c.a), c.want) << '"' << c.b << "\" / \"" << c.a << '"';
    }
    // Two NULLs are not equal names for cbeq, unlike qnstrnicmp, which answers 0 for identical
    // pointers before it looks for NULL.
    EXPECT_EQ(cbeq(nullptr, nullptr), 0);
    EXPECT_EQ(cbeq("a", nullptr), 0);
    EXPECT_EQ(cbeq(nullptr, "a"), 0);
}

TEST(BlankPaddedComparison, TrailingBlanksDoNotCountButItIsNoOrdering) {
    // In the last row 0xE9 counts as 233 against 65 and gives 1; as a signed char it would be -23
    // and turn the answer round.
    const Cmp cases[] = {
        {"ab", "ab   ", 0}, {"ab   ", "ab", 0}, {"ab", "ab", 0},
        {"ab", "ab c", 1}, {"ab c", "ab", 1},          // both orders answer 1
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"ab", "ac", -1},
        {"a\xe9", "a\x41", 1},                          // bytes compare unsigned
    };
    for (const Cmp& c : cases) EXPECT_EQ(UTIL_Strcmp(c.a, c.b), c.want) << '"' << c.a << "\" / \"" << c.b << '"';
    // The texts differ only at index 3, which the limit of 3 keeps out of the comparison.
    EXPECT_EQ(UTIL_Strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(UTIL_Strncmp("ab", "ab  x", 4), 0);     // the x lies beyond the limit
    EXPECT_EQ(UTIL_Strncmp("ab", "ab  x", 5), 1);
    EXPECT_EQ(UTIL_Strncmp("ab", "ac", 2), -1);
}

TEST(CaseBlindComparison, LimitsAndNulls) {
    EXPECT_EQ(qnstrnicmp("ABCdef", "abcxyz", 3), 0);
    EXPECT_EQ(qnstrnicmp("ABCdef", "abcxyz", 4), -1);   // 'd' < 'x' as they stand
    // The limit lies beyond both texts, so the shared NUL has to end the loop.
    EXPECT_EQ(qnstrnicmp("abc", "abc", 10), 0);
    EXPECT_EQ(qnstrnicmp("ab", "abc", 3), -1);          // a ends while b goes on
    EXPECT_EQ(qnstrnicmp("Zeta", "alpha", 4), -1);      // the difference is taken unfolded: 'Z' < 'a'
    EXPECT_EQ(qnstrnicmp("x", "y", 0), 0);
    EXPECT_EQ(qnstrnicmp("x", "y", -1), 0);
    EXPECT_EQ(qnstrnicmp(nullptr, "y", 1), -1);
    EXPECT_EQ(qnstrnicmp("y", nullptr, 1), 1);
    EXPECT_EQ(qnstrcmp("a", "b"), -1);
    EXPECT_EQ(qnstrcmp("\xe9", "a"), 1);
    EXPECT_EQ(qnstrcmp("same", "same"), 0);
    EXPECT_EQ(case_strcmp("Name  ", "NAME"), 0);
    EXPECT_EQ(case_strcmp("abc", "ABD"), -1);
    EXPECT_EQ(case_strcmp("ab", "ABC"), -1);            // the shorter text's NUL decides
    EXPECT_EQ(case_strcmp("ab  ", "ab c"), -1);         // its trailing blank against 'C'
    // The second text has ended, so '!' (33) is compared with its NUL and the first text is
    // greater.
    EXPECT_EQ(case_strcmp("ab!", "ab"), 1);
}

TEST(BlankPaddedCopies, DropTrailingBlanks) {
    EXPECT_EQ(UTIL_Strlen("abc   "), 3u);
    EXPECT_EQ(UTIL_Strlen("abc\t"), 4u);
    EXPECT_EQ(UTIL_Strlen("   "), 0u);
    char buf[16];
    EXPECT_STREQ(UTIL_Strcpy(buf, "name    "), "name");
    EXPECT_STREQ(UTIL_Strncpy(buf, "abcdef  ", 3), "abc");
    // The limit exceeds the trimmed length, so the NUL must follow "ab" directly rather than sit
    // at index 5.
    EXPECT_STREQ(UTIL_Strncpy(buf, "ab      ", 5), "ab");
    char cut[6];
    // The buffer holds no NUL beforehand, so the comparison below can only succeed if the copy
    // wrote its own at index 5.
    std::memset(cut, 'x', sizeof cut);
    UTIL_Strncpy(cut, "abcdefgh", 5);   // n characters and the NUL: exactly n + 1 bytes
    EXPECT_STREQ(cut, "abcde");
}

// ret is the length of the whole source, not of what was copied, so a ret of size or more marks a
// cut text.
struct CopyCase {
    int32_t size;
    const char* src;
    int32_t length;
    const char* want;     // destination afterwards
    int32_t ret;
};

TEST(OutputString, CopiesWhatFitsAndReportsTheFullLength) {
    // Sizes 11 and 10 straddle the exact fit of ten digits and a NUL. A length of 4 copies only
    // part of a longer source, a length of -1 gives an empty text, and size 1 has room for the NUL
    // alone.
    const CopyCase cases[] = {
        {4, "0123456789", UTIL_NTS, "012", 10},
        {11, "0123456789", UTIL_NTS, "0123456789", 10},
        {10, "0123456789", UTIL_NTS, "012345678", 10},
        {10, "0123456789", 4, "0123", 4},
        {4, nullptr, UTIL_NTS, "", -1},
        {10, "abc", -1, "", -1},
        {1, "abc", UTIL_NTS, "", 3},
    };
    for (const CopyCase& c : cases) {
        char buf[16];
        // The filler makes a stray write visible at buf[c.size]. The largest size in the table is
        // 11, so that index stays inside the 16 bytes.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(CopyString(buf, c.size, c.src, c.length), c.ret) << c.size << " " << (c.src ? c.src : "NULL");
        EXPECT_STREQ(buf, c.want) << c.size << " " << (c.src ? c.src : "NULL");
        EXPECT_EQ(buf[c.size], '#') << "wrote past the size";
    }
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(CopyString(buf, 0, "abc", UTIL_NTS), 3);
    EXPECT_EQ(CopyString(buf, -5, "abc", UTIL_NTS), 3);
    EXPECT_EQ(buf[0], '#');                             // size 0 or below writes nothing
    // Without a destination the call only measures the source, whatever size says.
    EXPECT_EQ(CopyString(nullptr, 10, "abcd", UTIL_NTS), 4);
}

TEST(OutputString, AppendsBehindTheCurrentText) {
    char buf[8] = "abc";
    // Three characters leave 5 of the 8 bytes, enough for "defg" and the NUL; the result is 3 + 5
    // = 8.
    EXPECT_EQ(AppendString(buf, 8, "defgh", UTIL_NTS), 8);   // needs 8, 4 fit
    EXPECT_STREQ(buf, "abcdefg");
    // Seven characters leave one byte, which the NUL takes, and the result is 7 + 3 = 10.
    EXPECT_EQ(AppendString(buf, 8, "xyz", UTIL_NTS), 10);    // full: stays as it was
    EXPECT_STREQ(buf, "abcdefg");
    char two[8] = "ab";
    EXPECT_EQ(AppendString(two, 8, "cd", UTIL_NTS), 4);
    EXPECT_STREQ(two, "abcd");
    // A NULL source passes its -1 through instead of adding it to the 4 characters already there.
    EXPECT_EQ(AppendString(two, 8, nullptr, UTIL_NTS), -1);
    EXPECT_STREQ(two, "abcd");
}

TEST(Trim, DropsOneNewlineThenBlanksAndTabs) {
    // The order of trimming shows in the rows: the newline goes first, then the tab and the blank
    // before it. A second newline stops the trimming, and leading blanks are not touched.
    struct { const char* in; const char* out; } cases[] = {
        {"abc \t\n", "abc"}, {"abc\n\n", "abc\n"}, {"  abc", "  abc"}, {"\n", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        EXPECT_EQ(qntrim(buf), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(DecimalText, TruncatesSurplusFractionDigits) {
    // Each ret is the digits behind the point minus n: 5 - 2 = 3 were cut, 2 - 2 = 0 fits exactly,
    // 1 - 4 = -3 falls short. "123" has no point and gives 0 as well, so 0 alone does not prove
    // that there is a fraction.
    struct { const char* in; int n; const char* out; int ret; } cases[] = {
        {"1.23456", 2, "1.23", 3}, {"1.23", 2, "1.23", 0}, {"1.2", 4, "1.2", -3},
        {"123", 2, "123", 0}, {"1.5", 0, "1.", 1},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        EXPECT_EQ(truncateTrailingNums(buf, c.n), c.ret) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(DecimalText, PadsTheFractionWithZeros) {
    // len and ret are checked apart because ret changes its meaning. In the "12." row both are 3,
    // but ret is the room left, 6 - 3. In the last row the room is 3 - 2 = 1 while len stays 2.
    // size is only the capacity claimed to the function; the buffer itself has 16 bytes.
    struct { const char* in; int digits; int size; const char* out; int len; int ret; } cases[] = {
        {"12", 3, 10, "12.000", 6, 6},
        {"1.5", 3, 10, "1.500", 5, 5},
        {"1.500", 3, 10, "1.500", 5, 0},      // nothing missing
        {"12", 0, 10, "12", 2, 0},            // no digits asked: nothing appended
        {"12", 3, 6, "12.", 3, 3},            // point fits, three zeros do not
        {"12", 3, 3, "12", 2, 1},             // not even the point
    };
    for (const auto& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        int len = static_cast<int>(std::strlen(buf));
        EXPECT_EQ(ZeroPadDecimal(buf, c.digits, &len, c.size), c.ret) << c.in << " size " << c.size;
        EXPECT_STREQ(buf, c.out) << c.in << " size " << c.size;
        EXPECT_EQ(len, c.len) << c.in << " size " << c.size;
    }
}

// The second check ties the two functions together, so the label and the number cannot drift apart
// unnoticed.
TEST(EngineRevision, IsThePartAfterTheColon) {
    EXPECT_STREQ(engine_revno(), "5.10.0000");
    EXPECT_EQ(std::string(engine_revision()), std::string("Engine revision: ") + engine_revno());
}

}  // namespace
