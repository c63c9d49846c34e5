// Tests of password masking in texts bound for a log.
#include "common/mask.h"

#include <gtest/gtest.h>

namespace {

// Feeds pairs of input and expected text to the two masking functions: one table compares what
// MASK_Secrets returns, the other overwrites the spans from MASK_SecretSpans with stars and
// compares the result.
struct Case { const char* text; const char* masked; };
// GR_PWD is masked because "_" does not count as a word character before a key, while xpwd is left
// alone because "x" does. An empty value yields no span, so "PWD=" gains no stars.
const Case kCases[] = {
    {"DSN=sales;UID=bob;PWD=secret;", "DSN=sales;UID=bob;PWD=****;"},
    {"DSN=sales;UID=bob;PWD=secret", "DSN=sales;UID=bob;PWD=****"},
    {"uid=bob;pwd=secret;GR_UID=a;GR_PWD=other;", "uid=bob;pwd=****;GR_UID=a;GR_PWD=****;"},
    {"PWD={a b;c};UID=x", "PWD=****;UID=x"},
    {"PASSWORD = hush and more", "PASSWORD = **** and more"},
    {"select 'PWD=abc' from t", "select 'PWD=****' from t"},
    {"USER bob secret", "USER bob ****"},
    {"  user  bob  'se cret' ;", "  user  bob  **** ;"},
    {"USER bob REMOVE", "USER bob REMOVE"},
    {"USER * update", "USER * update"},
    {"USER bob", "USER bob"},
    {"USERS bob secret", "USERS bob secret"},
    {"select pwd from t where xpwd=1", "select pwd from t where xpwd=1"},
    {"select * from t where PWD=", "select * from t where PWD="},
    {"", ""},
};

TEST(MaskSecrets, HidesEveryPasswordAndKeepsTheRest) {
    for (const Case& c : kCases) EXPECT_EQ(MASK_Secrets(c.text), c.masked) << c.text;
}

// The null check must precede building the std::string, which cannot be constructed from a null
// pointer.
TEST(MaskSecrets, NullGivesAnEmptyText) { EXPECT_EQ(MASK_Secrets(nullptr), ""); }

// The same passwords, found in place: written over byte for byte, the text keeps its length.
TEST(MaskSecrets, SpansCoverTheSamePasswordsInPlace) {
    // Star counts include delimiters: "{a b;c}" is 7 bytes with its braces, so 7 stars.
    const Case cases[] = {
        {"DSN=sales;UID=bob;PWD=secret;", "DSN=sales;UID=bob;PWD=******;"},
        {"uid=bob;pwd=secret;GR_UID=a;GR_PWD=other;", "uid=bob;pwd=******;GR_UID=a;GR_PWD=*****;"},
        {"PWD={a b;c};UID=x", "PWD=*******;UID=x"},
        {"  user  bob  'se cret' ;", "  user  bob  ********* ;"},
        {"USER bob REMOVE", "USER bob REMOVE"},
        {"select * from t where PWD=", "select * from t where PWD="},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        // Replacing n bytes with n stars keeps later offsets valid, so spans can be applied front
        // to back.
        for (const auto& [at, n] : MASK_SecretSpans(c.text)) t.replace(at, n, std::string(n, '*'));
        EXPECT_EQ(t, c.masked) << c.text;
    }
    EXPECT_TRUE(MASK_SecretSpans(nullptr).empty());
}

}  // namespace
