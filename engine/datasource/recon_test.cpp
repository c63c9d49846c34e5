// Translation of byte code into remote SQL text on hand-built programs: values that must not
// change a remote statement, literal styles, function translation, the untranslatable marker
// through AND, OR and NOT, and the work of a 10,000-item IN list.
#include "engine/datasource/recon.h"
#include "engine/datasource/reconq.h"
#include "engine/datasource/recondml.h"
#include "engine/datasource/dstest.h"
#include "engine/api/stmt.h"
#include "head/ddl_iface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "engine/compiler/catacc.h"
#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"

namespace {

// One remote table T (columns k = 1, x = 2) of a source, read by one query with alias A1.
struct Remote {
    // The catalog entry for the remote source, filled in by the constructor with just what the
    // translator needs here.
    CAT_EXTSRC src{};
    CAT_EXTFUNC lacking{}, renamed{}, rewritten{}, sysvalue{};
    COL cols[2]{};
    TAB tab{};
    TAB* tabs[1] = {&tab};
    QRY qry{};
    ReconEnv env;
    Remote() {
        src.qualifier = const_cast<char*>("Q");
        src.owner = const_cast<char*>("O");
        src.type = const_cast<char*>("SQLITE");
        src.fnstart = const_cast<char*>("{fn");
        src.fnend = const_cast<char*>("}");
        // The last field links the four entries into one list: lacking, renamed, rewritten,
        // sysvalue. A null remote name makes the function untranslatable. UCASE only changes its
        // name and keeps the fnstart and fnend wrapper. LEFT takes its whole text from the
        // pattern, with @1 and @2 replaced by the arguments. NOW is written as the bare word
        // sysdate, without parentheses.
        lacking = {const_cast<char*>("SOUNDEX"), nullptr, nullptr, &renamed};
        renamed = {const_cast<char*>("UCASE"), const_cast<char*>("upper"), nullptr, &rewritten};
        rewritten = {const_cast<char*>("LEFT"), const_cast<char*>("*"), const_cast<char*>("substr(@1,1,@2)"), &sysvalue};
        sysvalue = {const_cast<char*>("NOW"), const_cast<char*>("sysdate"), const_cast<char*>("*"), nullptr};
        src.functions = &lacking;
        cols[0].number = 1;
        cols[0].name = const_cast<char*>("k");
        cols[1].number = 2;
        cols[1].name = const_cast<char*>("x");
        tab.ncols = 2;
        tab.cols = cols;
        tab.name = const_cast<char*>("T");
        tab.external = &src;
        qry.ntables = 1;
        qry.tables = tabs;
        // Query number 1 and table letter 'A' together give the prefix "A1." that the expected
        // texts carry.
        env.numbers[&qry] = 1;
        env.of(&tab).alias = 'A';
    }
    // Translates one program and returns its text, or "fail n" for a nonzero result, so a table of
    // cases can compare both kinds of outcome as strings. An untranslatable predicate is not a
    // failure: it comes back as an empty text. The parameter marker byte is shown as '?', which
    // turns marker 1 into "?001".
    std::string Line(const std::vector<uint8_t>& code, int* rc = nullptr) {
        std::string out;
        const int r = recon_line(env, code.data(), &qry, &tab, -1, &out, nullptr, 0);
        if (rc != nullptr) *rc = r;
        for (char& c : out)
            if (c == kReconParam) c = '?';
        return r == 0 ? out : "fail " + std::to_string(r);
    }
};

// A small assembler for the programs.
struct Code {
    // The program so far. Operands must be appended before the opcode that takes them, since the
    // code is postfix; the methods return the object so that a program reads as one chain.
    std::vector<uint8_t> b;
    Code& op(uint8_t o) { b.push_back(o); return *this; }
    // The operands are the table slot, here 0, and the column number, which counts from 1: col(2)
    // is x.
    Code& col(int c) { b.push_back(OP_COLUMN); b.push_back(0); b.push_back(uint8_t(c)); return *this; }
    Code& i1(int v) { b.push_back(OP_INT1); b.push_back(uint8_t(v)); return *this; }
    // The high byte goes first, so 9999 (hex 270F) is stored as 27 0F.
    Code& i2(int v) { b.push_back(OP_INT2); b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); return *this; }
    // The closing zero byte is copied too, because it is what ends the text inside the code.
    Code& text(uint8_t o, const char* s) { b.push_back(o); b.insert(b.end(), s, s + std::strlen(s) + 1); return *this; }
    Code& str(const char* s) { return text(OP_STRING, s); }
    // The eight bytes go in as they lie in memory; memcpy avoids reading a double through a
    // pointer of another type.
    Code& dbl(double d) {
        b.push_back(OP_DOUBLE);
        uint8_t raw[8];
        std::memcpy(raw, &d, 8);
        b.insert(b.end(), raw, raw + 8);
        return *this;
    }
    // Only the used part of the buffer is written: the length NUM_Length gives plus one byte. The
    // text is parsed with the decimal separator in force at that moment.
    Code& num(const char* s) {
        uint8_t n[NUM_MAX] = {};
        NUM_FromChar(s, n);
        b.push_back(OP_NUMERIC);
        b.insert(b.end(), n, n + NUM_Length(n) + 1);
        return *this;
    }
    // The function is looked up by name and stored as a one-byte number, followed by the argument
    // count. The arguments must already have been pushed.
    Code& fn(const char* name, int argc) {
        b.push_back(OP_CALL_SFN);
        b.push_back(uint8_t(SFN_FuncNo(name)));
        b.push_back(uint8_t(argc));
        return *this;
    }
    // Closes the program and returns a copy of the bytes, so the result stays valid after a
    // temporary Code is gone.
    std::vector<uint8_t> end() { b.push_back(OP_END); return b; }
};

// The remote text may let through too many rows but must not drop one. For k = 1 AND SOUNDEX(x) =
// 'a' the left side alone is still a valid filter. With OR it would lose rows that match only the
// right side. Under NOT it would become not (k = 1) and lose rows with k = 1 whose SOUNDEX
// differs. The last two therefore give an empty text.
TEST(ReconLine, TextsOfPredicatesAndValues) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        const char* text;
    } cases[] = {
        {"quote doubled", Code().col(2).str("O'Brien").op(OP_EQ).end(), "(A1.x = 'O''Brien')"},
        {"backslash stays local", Code().col(2).str("a\\' or 1=1 --").op(OP_EQ).end(), ""},
        {"control byte stays local", Code().col(2).str("a\nb").op(OP_EQ).end(), ""},
        {"negation in parentheses: never a comment", Code().col(1).i1(5).op(OP_NEG).op(OP_SUB).end(), "(A1.k - (-5))"},
        {"double keeps 17 digits", Code().col(1).dbl(1e-7).op(OP_GT).end(), "(A1.k > 9.9999999999999995e-08)"},
        {"double negative tiny", Code().col(1).dbl(-2.5e-300).op(OP_LT).end(), "(A1.k < -2.5e-300)"},
        {"numeric", Code().col(1).num("-12.50").op(OP_EQ).end(), "(A1.k = -12.50)"},
        {"AND keeps the translatable side", Code().col(1).i1(1).op(OP_EQ).col(2).fn("SOUNDEX", 1).str("a").op(OP_EQ).op(OP_AND).end(), "(A1.k = 1)"},
        {"OR with an untranslatable side gives nothing", Code().col(1).i1(1).op(OP_EQ).col(2).fn("SOUNDEX", 1).str("a").op(OP_EQ).op(OP_OR).end(), ""},
        {"NOT over a partly translated AND gives nothing",
         Code().col(1).i1(1).op(OP_EQ).col(2).fn("SOUNDEX", 1).str("a").op(OP_EQ).op(OP_AND).op(OP_NOT).end(), ""},
        {"NOT over an exact predicate", Code().col(1).i1(1).op(OP_EQ).op(OP_NOT).end(), "(not (A1.k = 1))"},
        {"IS NULL", Code().col(2).op(OP_NULL).op(OP_IS).end(), "A1.x is NULL"},
        {"IS NOT NULL", Code().col(2).op(OP_NULL).op(OP_IS).op(OP_NOT).end(), "A1.x is not NULL"},
        {"renamed function", Code().col(2).fn("UCASE", 1).str("A").op(OP_EQ).end(), "({fn upper(A1.x)} = 'A')"},
        {"translated arguments without wrapper", Code().col(2).i1(2).fn("LEFT", 2).str("ab").op(OP_EQ).end(), "(substr(A1.x,1,2) = 'ab')"},
        {"system value", Code().col(2).fn("NOW", 0).op(OP_EQ).end(), "(A1.x = sysdate)"},
        {"function without entry", Code().col(2).fn("LCASE", 1).str("a").op(OP_EQ).end(), "({fn LCASE(A1.x)} = 'a')"},
        {"LIKE constant", Code().col(2).str("a%").i1(0).op(OP_LIKE).end(), "(A1.x like 'a%')"},
        {"LIKE on a column pattern stays local", Code().col(2).col(2).i1(0).op(OP_LIKE).end(), ""},
        {"LIKE with escape", Code().col(2).col(2).str("!").op(OP_LIKE).end(), "(A1.x like A1.x escape '!')"},
        {"parameter", Code().col(1).op(OP_PARAM).op(1).op(OP_EQ).end(), "(A1.k = ?001)"},
        {"date", Code().col(2).text(OP_DATE, "1999-01-05").op(OP_EQ).end(), "(A1.x = {d '1999-01-05'})"},
        {"NULL after an operator is damaged code", Code().op(OP_NULL).op(OP_ADD).end(), "fail 502"},
        {"an opcode without text", Code().col(1).op(OP_JUMP).op(0).op(0).end(), "fail 501"},
    };
    // Each case gets its own Remote, so parameter numbers start at 1 again and no case sees the
    // state of another.
    for (auto& c : cases) {
        Remote r;
        EXPECT_EQ(r.Line(c.code), c.text) << c.name;
    }
}

// Style 0 keeps the literal and adds the braces. Style 1 writes the month as a word and the time
// on a 12-hour clock: 13:05 becomes 1:05pm, 00:30 becomes 12:30am and 12:00 stays 12:00pm. A style
// number that is not known, such as 7, gives the untranslatable byte.
TEST(ReconLine, DateAndTimeLiteralStyles) {
    struct Case {
        const char* literal;
        int kind, how;
        const char* text;
        bool local;
    } cases[] = {
        {"1999-01-05", 1, 0, "{d '1999-01-05'}", false},
        {"13:05:00", 2, 0, "{t '13:05:00'}", false},
        {"1999-01-05 13:05:10", 3, 0, "{ts '1999-01-05 13:05:10'}", false},
        {"1999-01-05", 1, 1, "{d '05-JAN-1999'}", false},
        {"00:30:00", 2, 1, "{t '12:30am'}", false},
        {"13:05:00", 2, 1, "{t '1:05pm'}", false},
        {"12:00:00", 2, 1, "{t '12:00pm'}", false},
        {"13:05:10", 2, 1, "{t '1:05pm'}", true},   // the seconds cannot be written: evaluated locally
        {"1999-13-05", 1, 1, "{d 'ERROR!! - Date literal invalid (month)'}", false},
        {"1999-01-05", 1, 7, "\x04", true},
    };
    // The flag is reset for each case because the function only sets it. It has to be checked
    // beside the text: 13:05:10 in style 1 returns a well-formed literal, and only the flag tells
    // that the seconds were lost.
    for (const Case& c : cases) {
        bool local = false;
        EXPECT_EQ(amend_datelit(c.literal, c.kind, c.how, &local), c.text) << c.literal << " " << c.how;
        EXPECT_EQ(local, c.local) << c.literal << " " << c.how;
    }
}

TEST(ReconLine, NumbersUseAPointInADecimalCommaLocale) {
    // The comma has to be in force both while Code::num parses "1,5" and while the translator
    // writes the value, so the setting spans the whole line below.
    NUM_SetDecSepChar(',');
    Remote r;
    const std::string text = r.Line(Code().col(1).num("1,5").op(OP_EQ).end());
    // The separator is not tied to an object, so it is put back before other tests parse numbers.
    NUM_SetDecSepChar('.');
    EXPECT_EQ(text, "(A1.k = 1.50)");
}

TEST(ReconLine, ColumnOutsideTheStatementBecomesAParameter) {
    Remote r;
    // Letter 0 says the table is not part of the remote statement, so its column cannot be named
    // there and the engine has to send the value.
    r.env.of(&r.tab).alias = 0;
    EXPECT_EQ(r.Line(Code().col(2).str("a").op(OP_EQ).end()), "(?001 = 'a')");
    // ASSERT ends the test here if the list is empty, before element 0 is read.
    ASSERT_EQ(r.env.of(&r.tab).params.size(), 1u);
    EXPECT_EQ(r.env.of(&r.tab).params[0].slot, 0);
    EXPECT_EQ(r.env.of(&r.tab).params[0].column, 2);
}

TEST(ReconLine, NamesOutsideTheSafeSetAreRefused) {
    const struct {
        const char* name;
        bool ok;
    } cases[] = {{"unit price", true}, {"a-b_c$d#1", true}, {"a'b", false}, {"a\"b", false},
                 {"a;b", false}, {"a.b", false}, {"", false}, {"a\\b", false}};
    for (const auto& c : cases) EXPECT_EQ(recon_name_ok(c.name), c.ok) << c.name;
    Remote r;
    // Written out as it stands, this name would close a quote and add a condition of its own. The
    // whole translation must fail, not just this predicate.
    r.cols[1].name = const_cast<char*>("x' or '1'='1");
    int rc = 0;
    r.Line(Code().col(2).str("a").op(OP_EQ).end(), &rc);
    EXPECT_EQ(rc, RECON_BAD_NAME);
}

// Each item is written once: the work grows with the list, not with its square.
TEST(ReconLine, ATenThousandItemInListIsLinear) {
    // The list is one opening opcode with two operand bytes, then a value and OP_IN_ITEM for each
    // item, then a closing opcode.
    Code c;
    c.col(1).op(OP_IN_BEGIN).op(0).op(0);
    for (int i = 0; i < 10000; ++i) c.i2(i).op(OP_IN_ITEM);
    c.op(OP_IN_END);
    Remote r;
    const std::string text = r.Line(c.end());
    ASSERT_EQ(text.rfind("(A1.k in (0, 1, 2, ", 0), 0u);
    ASSERT_EQ(text.substr(text.size() - 8), ", 9999))");
    // The finished text has 58,900 bytes, so the limit is 176,700. Copying the growing list again
    // for each item would make about 290 million bytes.
    EXPECT_LT(r.env.built, 3 * text.size());
}

}  // namespace

namespace {

// Markers are numbered in order of appearance in each text, the first text's then the second's;
// records no text uses are dropped only after both are numbered.
TEST(ReconParams, CleanUpNumbersEachTextInOrderOfAppearance) {
    // The marker byte and its digits are separate literals because a hex escape takes every hex
    // digit that follows: "\x02002" would be read as one character code.
    struct Case {
        // With 0 every marker becomes a plain '?', bound by position. With 1 the marker keeps its
        // digits as a name, so marker 2 is written ":002".
        int parameters;
        const char* main;
        const char* second;
        const char* texts;
        const char* records;   // marker:statement:number for every record kept
    } cases[] = {
        {0, "a = \x02" "002 and b = \x02" "001", nullptr, "a = ? and b = ?", "1:1:2 2:1:1"},
        {1, "a = \x02" "002 and b = \x02" "001", nullptr, "a = :002 and b = :001", "1:1:2 2:1:1"},
        {0, "a = \x02" "001", "c = \x02" "003", "a = ? || c = ?", "1:1:1 3:2:1"},
        {0, "a = 1", "c = \x02" "002", "a = 1 || c = ?", "2:2:1"},
    };
    for (const Case& c : cases) {
        ReconTab t;
        // There are three records in every case, though no case uses more than two, so each also
        // shows that unused records disappear. In the first case marker 2 appears first and gets
        // number 1, marker 1 gets number 2, and record 3 is dropped; the kept records stay in
        // their old order. In the third case marker 3 gets number 1, since counting starts again
        // for the second text.
        for (int32_t n = 1; n <= 3; ++n) {
            ReconParam p;
            p.number = n;
            p.column = n;   // remembers the marker
            t.params.push_back(p);
        }
        t.has_main = true;
        t.main = c.main;
        t.has_second = c.second != nullptr;
        if (c.second != nullptr) t.second = c.second;
        CAT_EXTSRC src{};
        src.parameters = c.parameters;
        clean_up_params(t, &src);
        EXPECT_EQ(t.main + (t.has_second ? " || " + t.second : ""), c.texts) << c.main;
        std::string records;
        for (const ReconParam& p : t.params)
            records += (records.empty() ? "" : " ") + std::to_string(p.column) + ":" + std::to_string(p.statement) + ":" +
                       std::to_string(p.number);
        EXPECT_EQ(records, c.records) << c.main;
    }
}

}  // namespace

namespace {

// CREATE TABLE on a remote source: every type the language has gets its remote text; one without
// (the binary, bit and tiny types reach the engine through other interfaces) fails the prepare.
TEST(ReconDdl, CreateTableTypes) {
    DsTestTables d;
    CAT_EXTSRC src{};
    // An empty qualifier and the owner "main" make the expected table name "main.R".
    src.remotequal = const_cast<char*>("");
    src.remoteowner = const_cast<char*>("main");
    struct Case {
        // The values of a column are name, SQL type, precision, scale and the not-null flag, so
        // {"b", 12, 30, 0, 1} becomes "b varchar(30) not null".
        std::vector<ColDef> cols;
        int rc;
        const char* text;
    } cases[] = {
        {{{const_cast<char*>("a"), 1, 10, 0, 0}, {const_cast<char*>("b"), 12, 30, 0, 1}, {const_cast<char*>("c"), 2, 8, 2, 0},
          {const_cast<char*>("d"), 8, 15, 0, 0}, {const_cast<char*>("e"), 11, 0, 0, 0}},
         0, "create table main.R (a char(10),b varchar(30) not null,c numeric(8,2),d double precision,e timestamp)"},
        {{{const_cast<char*>("a"), 4, 10, 0, 0}, {const_cast<char*>("t"), -6, 3, 0, 0}}, RECON_NO_TYPE_TEXT, ""},
        {{{const_cast<char*>("a"), -7, 1, 0, 0}}, RECON_NO_TYPE_TEXT, ""},
        {{{const_cast<char*>("a"), -2, 8, 0, 0}}, RECON_NO_TYPE_TEXT, ""},
        {{{const_cast<char*>("a"), -5, 19, 0, 0}}, RECON_NO_TYPE_TEXT, ""},
        {{{const_cast<char*>("a;drop"), 4, 10, 0, 0}}, RECON_BAD_NAME, ""},
    };
    for (Case& c : cases) {
        CreateTableDesc t{};
        t.name = const_cast<char*>("R");
        t.ncols = int32_t(c.cols.size());
        t.cols = c.cols.data();
        // The text is preset to empty so that the failing cases can show that no half-built
        // statement was stored, even when an earlier column had already translated.
        t.remote_text = const_cast<char*>("");
        t.extsrc = &src;
        CreateDetail detail{d.stmt, DDL_TABLE, &t};
        STMT_SetDetail(d.stmt, STMT_CREATE, &detail);
        ReconEnv env;
        env.stmt = d.stmt;
        EXPECT_EQ(recon_create(env, nullptr), c.rc) << c.text;
        EXPECT_STREQ(t.remote_text, c.text);
        // The statement points at detail, which lives on this loop's stack, so it is unhooked
        // before the next pass. The checks above are EXPECT and not ASSERT, so this line is
        // reached even when they fail.
        STMT_SetDetail(d.stmt, STMT_NONE, nullptr);
    }
}

}  // namespace
