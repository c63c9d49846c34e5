// Lexer: the word tables, the token forms, save/restore and the limits of the token buffer.
#include "engine/compiler/lex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/compiler/symbols.h"

namespace {

// The reserved words in search order, as "WORD code" pairs.
const char* const kReserved =
    "SELECT 270 FROM 278 WHERE 279 ORDER 271 BY 272 GROUP 280 HAVING 281 AND 283 OR 282 NOT 284 "
    "BETWEEN 290 IN 291 ALL 273 DISTINCT 277 ANY 300 SOME 288 EXISTS 289 LIKE 292 COUNT 295 MAX 297 "
    "MIN 298 AVG 296 SUM 299 ASC 276 DESC 275 NULL 294 IS 293 DELETE 304 INSERT 305 INTO 306 "
    "VALUES 307 UPDATE 308 SET 309 CREATE 321 TABLE 261 CHAR 322 CHARACTER 322 NUMERIC 323 INDEX 330 "
    "UNIQUE 331 ON 332 OFF 437 DROP 333 INITIALISE 334 DISPLAY 335 VIEW 336 AS 337 WITH 338 CHECK 339 "
    "OPTION 340 GRANT 341 PRIVILEGES 342 TO 343 PUBLIC 344 REVOKE 345 VARYING 346 DECIMAL 347 DEC 347 "
    "DOUBLE 348 PRECISION 349 FLOAT 350 INTEGER 351 INT 351 REAL 352 SMALLINT 353 VARCHAR 354 "
    "LONGVARCHAR 368 LONGVARBINARY 369 DEFINITION 355 CURRENT 358 OF 359 FOR 360 DATE 361 "
    "TIMESTAMP 393 TIME 418 READ 363 ONLY 364 UNION 274 IF 390 THEN 391 ELSE 392 ALTER 381 ADD 382 "
    "LEFT 411 OUTER 412 JOIN 413 ESCAPE 301 TEMP 416 HIDDEN 419 RIGHT 420 FULL 421 INNER 422 "
    "CASCADE 423 RESTRICT 424 EXPR 426 LOCK 428 UNLOCK 429 SHARE 430 EXCLUSIVE 431 MODE 432 TOP 433 "
    "TRANSACTION 435 COMMIT 434 ROLLBACK 436 USER 407 EXCLUDE 439 IDENT_CURRENT 367 "
    "SQL_BIGINT 415 SQL_BINARY 415 SQL_BIT 415 SQL_CHAR 415 SQL_DATE 415 SQL_DECIMAL 415 "
    "SQL_DOUBLE 415 SQL_FLOAT 415 SQL_INTEGER 415 SQL_LONGVARBINARY 415 SQL_LONGVARCHAR 415 "
    "SQL_NUMERIC 415 SQL_REAL 415 SQL_SMALLINT 415 SQL_TIME 415 SQL_TIMESTAMP 415 SQL_TINYINT 415 "
    "SQL_VARBINARY 415 SQL_VARCHAR 415 SQL_LONGVARCHAR 415 SQL_GUID 415 SQL_TSI_FRAC_SECOND 415 "
    "SQL_TSI_SECOND 415 SQL_TSI_MINUTE 415 SQL_TSI_HOUR 415 SQL_TSI_DAY 415 SQL_TSI_WEEK 415 "
    "SQL_TSI_MONTH 415 SQL_TSI_QUARTER 415 SQL_TSI_YEAR 415 DUMMY 425";

// The values SQL_Constant must return, in the order of the keywords table. The same names stand in
// kReserved under the one code 415, so the symbol alone does not tell them apart; the value has to
// be looked up by name.
const char* const kKeywords =
    "SQL_BIGINT -5 SQL_BINARY -2 SQL_BIT -7 SQL_CHAR 1 SQL_DATE 9 SQL_DECIMAL 3 SQL_DOUBLE 8 "
    "SQL_FLOAT 6 SQL_INTEGER 4 SQL_LONGVARBINARY -4 SQL_LONGVARCHAR -1 SQL_NUMERIC 2 SQL_REAL 7 "
    "SQL_SMALLINT 5 SQL_TIME 10 SQL_TIMESTAMP 11 SQL_TINYINT -6 SQL_VARBINARY -3 SQL_VARCHAR 12 "
    "SQL_GUID -11 SQL_TSI_FRAC_SECOND 1 SQL_TSI_SECOND 2 SQL_TSI_MINUTE 4 SQL_TSI_HOUR 8 "
    "SQL_TSI_DAY 16 SQL_TSI_WEEK 32 SQL_TSI_MONTH 64 SQL_TSI_QUARTER 128 SQL_TSI_YEAR 256";

// Reading stops at the first pair that does not parse, so a malformed list comes out short;
// callers therefore compare the size before they index the result.
std::vector<std::pair<std::string, int>> pairs(const char* text) {
    std::istringstream in(text);
    std::vector<std::pair<std::string, int>> out;
    std::string w;
    int v;
    while (in >> w >> v) out.emplace_back(w, v);
    return out;
}

// Keeps the record and the text alive together, because LEX does not own its text. mem must be
// declared before lex, whose initializer takes its address. Use an object in place: a copy's lex
// would still point into the source's buffer.
struct Lexer {
    std::vector<char> mem = std::vector<char>(LEX_Size());
    LEX* lex = reinterpret_cast<LEX*>(mem.data());
    std::string text;
    // The lexer gets the member's bytes, not those of t, which ends with the constructor.
    explicit Lexer(std::string t) : text(std::move(t)) { LEX_Init(lex, text.data(), int(text.size())); }
    int next() { return LEX_NxtSym(lex); }
    std::string token() { return LEX_Token(lex); }
};

// Every symbol of a text as "code:token" (token only for names, numbers, strings and hints).
std::string scan_all(const std::string& text) {
    Lexer l(text);
    std::string out;
    // The bound ends the scan even if SYM_END never comes. Its code -1 is appended before the
    // break, and the end of the text first yields one ';' (59), so an empty text gives "59 -1".
    for (int i = 0; i < 50; ++i) {
        const int s = l.next();
        if (!out.empty()) out += ' ';
        out += std::to_string(s);
        if (s == SYM_IDENT || s == SYM_NUMBER || s == SYM_STRING || s == SYM_HINT) out += ":" + l.token();
        if (s == SYM_END) break;
    }
    return out;
}

}  // namespace

TEST(LexWordTables, ReservedWordsAreTheListedOnesInSearchOrder) {
    const auto want = pairs(kReserved);
    // Must stop the test on a mismatch, since the loop indexes want by the table's count.
    ASSERT_EQ(want.size(), size_t(RSVD_WD_COUNT));
    // Order is part of the contract: CHAR and CHARACTER share 322, and LEX_SymbText shows the
    // first word of a code.
    for (int i = 0; i < RSVD_WD_COUNT; ++i) {
        EXPECT_EQ(rsvd_wd[i].word, want[i].first) << i;
        EXPECT_EQ(rsvd_wd[i].code, want[i].second) << rsvd_wd[i].word;
    }
}

TEST(LexWordTables, EveryReservedWordLexesToItsCodeInAnyCase) {
    for (const RsvdWord& r : rsvd_wd) {
        std::string lower = r.word;
        // The cast keeps the argument in the range tolower accepts where char is signed.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Lexer(r.word).next(), r.code) << r.word;
        EXPECT_EQ(Lexer(lower).next(), r.code) << lower;
    }
}

TEST(LexWordTables, KeywordValuesAreTheListedOnes) {
    const auto want = pairs(kKeywords);
    ASSERT_EQ(want.size(), size_t(KEYWORDS_COUNT));
    for (int i = 0; i < KEYWORDS_COUNT; ++i) {
        EXPECT_EQ(keywords[i].name, want[i].first) << i;
        EXPECT_EQ(keywords[i].value, want[i].second) << keywords[i].name;
        EXPECT_EQ(SQL_Constant(want[i].first.c_str()), want[i].second) << want[i].first;
    }
    // Lookup ignores case. No listed name has the value 0, so 0 can only mean unknown.
    EXPECT_EQ(SQL_Constant("sql_integer"), 4);
    EXPECT_EQ(SQL_Constant("SQL_NOSUCH"), 0);
}

// Codes with several words show the first, as 347 gives DECIMAL and not DEC, but 415 shows
// "constant" instead of a type name. Codes without a word, such as 256 for names, show "!", while
// parentheses show themselves.
TEST(LexWordTables, MessagesShowTheFirstWordOfACode) {
    struct Case { int code; const char* text; } cases[] = {
        {322, "CHAR"}, {347, "DECIMAL"}, {351, "INTEGER"}, {415, "constant"}, {270, "SELECT"},
        {'(', "("}, {')', ")"}, {',', "!"}, {256, "!"}, {285, "!"},
    };
    for (const Case& c : cases) EXPECT_STREQ(LEX_SymbText(c.code), c.text) << c.code;
}

TEST(LexTokens, EachFormScansToItsSymbolAndToken) {
    // Some rules the rows fix: a number starting with a point gains a leading zero and its
    // exponent letter becomes upper case; an unclosed string ends at the newline or the end of the
    // text; AX before a quote is swallowed, while X stays a name; a comment becomes a hint (427)
    // only when a star follows its opener, and the token keeps that star. An incomplete "1e+", a
    // bare "--" and "*)-" each give 399, yet "*)" alone is two symbols.
    struct Case { const char* text; const char* symbols; } cases[] = {
        {"", "59 -1"},
        {"select Select SELECT", "270 270 270 59 -1"},
        {"SQL_integer", "415 59 -1"},
        {"abc $x a_b1 x\\y", "256:abc 256:$x 256:a_b1 256:x\\y 59 -1"},
        {"SE\\LECT", "256:SE\\LECT 59 -1"},
        {"12 1.5 .5 1e5 1E+5 2.5e-3 7.", "257:12 257:1.5 257:0.5 257:1E5 257:1E+5 257:2.5E-3 257:7. 59 -1"},
        {"1e+", "399 59 -1"},
        {"'it''s' \"abc\" 'x\"y'", "258:it's 258:abc 258:x\"y 59 -1"},
        {"'broken\nrest", "258:broken 256:rest 59 -1"},
        {"'open", "258:open 59 -1"},
        {"AX'41' X'41'", "258:41 256:X 258:41 59 -1"},
        {"a-- b", "256:a 399 256:b 59 -1"},
        {"a - b", "256:a 45 256:b 59 -1"},
        {"--(* *)-- *)- x", "395 396 399 256:x 59 -1"},
        {"*) a", "42 41 256:a 59 -1"},
        {"/** ORDERED */ x", "427:* ORDERED * 256:x 59 -1"},
        {"/* ORDERED */ x", "256:x 59 -1"},
        {"/* never closed", "59 -1"},
        {"#* INDEX t i\nx", "427:* INDEX t i 256:x 59 -1"},
        {"# comment\nx", "256:x 59 -1"},
        {"< <= <> > >= = { } || | ?", "60 286 285 62 287 61 397 398 414 124 63 59 -1"},
        {"a;b", "256:a 59 256:b 59 -1"},
        {"\xC0t\xE9 \xD7", "256:\xC0t\xE9 215 59 -1"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_all(c.text), c.symbols) << c.text;
}

TEST(LexTokens, BracketedTextKeepsThePreviousSymbol) {
    Lexer l("SELECT [order date] FROM");
    EXPECT_EQ(l.next(), SYM_SELECT);
    // This second SELECT is the bracketed text: the code repeats the previous symbol and only the
    // token changes, so the code alone cannot reveal a bracket.
    EXPECT_EQ(l.next(), SYM_SELECT);
    EXPECT_EQ(l.token(), "order date");
    EXPECT_EQ(l.next(), SYM_FROM);
    Lexer open("x [never closed");
    open.next();
    // An unclosed bracket runs straight to SYM_END, without the ';' that a plain end of text gives
    // first.
    EXPECT_EQ(open.next(), SYM_END);
}

TEST(LexTokens, LongWordsAreCutAndLongLiteralsAreFlagged) {
    const std::string word(300, 'a');
    Lexer w(word);
    EXPECT_EQ(w.next(), SYM_IDENT);
    EXPECT_EQ(w.token(), std::string(255, 'a'));
    // Cutting a name sets no flag; only string literals report overflow.
    EXPECT_EQ(LEX_TokenOverflow(w.lex), 0);

    // The quotes do not count: 256 characters inside them are the first length to overflow, and
    // 255 still fit.
    Lexer s("'" + std::string(256, 'b') + "'");
    EXPECT_EQ(s.next(), SYM_STRING);
    EXPECT_EQ(LEX_TokenOverflow(s.lex), 1);
    Lexer ok("'" + std::string(255, 'b') + "'");
    EXPECT_EQ(ok.next(), SYM_STRING);
    EXPECT_EQ(LEX_TokenOverflow(ok.lex), 0);
    EXPECT_EQ(ok.token().size(), 255u);
}

TEST(LexBacktracking, RestoreRescansTheSameSymbol) {
    Lexer l("a b c");
    l.next();
    ASSERT_EQ(LEX_Save(l.lex), 0);
    EXPECT_EQ(l.next(), SYM_IDENT);
    EXPECT_EQ(l.token(), "b");
    l.next();
    EXPECT_EQ(l.token(), "c");
    // Goes back to just after "a". The token is not restored, so it is checked only after the next
    // scan yields "b" again. The restore also pops its entry, which is why the later restore and
    // unsave find an empty stack.
    ASSERT_EQ(LEX_Restore(l.lex), 0);
    EXPECT_EQ(LEX_Symb(l.lex), SYM_IDENT);
    l.next();
    EXPECT_EQ(l.token(), "b");
    EXPECT_EQ(LEX_Restore(l.lex), -1);
    EXPECT_EQ(LEX_UnSave(l.lex), -1);
}

TEST(LexBacktracking, TheHundredAndFirstSaveIsRefused) {
    Lexer l("a");
    l.next();
    for (int i = 0; i < LEX_SAVE_MAX; ++i) ASSERT_EQ(LEX_Save(l.lex), 0) << i;
    EXPECT_EQ(LEX_Save(l.lex), -1);
    EXPECT_EQ(LEX_SaveCount(l.lex), LEX_SAVE_MAX);
}

TEST(LexHelpers, QualifierSeparatorAndUpdateTest) {
    Lexer l("abc:def");
    l.next();
    EXPECT_EQ(l.next(), ':');
    // The comparison starts at the ':' just scanned, where the text reads ":d", so "::" fails. An
    // empty string is refused although it is a prefix of anything. A match moves the position but
    // leaves ':' current until the next scan.
    EXPECT_EQ(LEX_IsIt(l.lex, "::"), 0);
    EXPECT_EQ(LEX_IsIt(l.lex, ""), 0);
    EXPECT_EQ(LEX_IsIt(l.lex, ":"), 1);
    EXPECT_EQ(LEX_Symb(l.lex), ':');
    EXPECT_EQ(l.next(), SYM_IDENT);
    EXPECT_EQ(l.token(), "def");

    struct Case { const char* text; int update; } cases[] = {
        {"  update t set a=1", 1}, {"UPDATE", 1}, {"Updated t", 0}, {"select", 0}, {"", 0},
    };
    // Asked before any symbol is scanned: the answer comes from the text itself, past leading
    // blanks, and needs the whole word, so "Updated" fails.
    for (const Case& c : cases) EXPECT_EQ(LEX_IsItUpdate(Lexer(c.text).lex), c.update) << c.text;
}

TEST(LexHelpers, GetCopiesOnlyWithinTheText) {
    Lexer l("hello");
    // The zero fill terminates the copy. From position 1 only 4 bytes remain, so the count of 100
    // must be clipped or it would overrun these 8 bytes.
    char buf[8] = {};
    LEX_Get(l.lex, buf, 1, 100);
    EXPECT_STREQ(buf, "ello");
    EXPECT_EQ(LEX_Len(l.lex), 5);
}
