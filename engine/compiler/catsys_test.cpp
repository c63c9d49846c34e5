// Other system tables: the function-set texts read as rows and the seed rows' texts. What a new
// dictionary holds in both formats is read back through SQL in catdict_test.cpp.
#include "engine/compiler/catsys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/compiler/cat.h"
#include "head/trap.h"

namespace {

// Checks built-in catalog texts against expected values, with no connection or dictionary
// involved. row_text joins the four fields of a translation row with bars, so a whole row compares
// as one string and an empty field still shows. One function-set test feeds short made-up texts to
// the row reader, the next runs the same reader over the built-in sets. The other tests index the
// seed INSERT texts by position, so the order of those rows counts as much as their wording.
std::string row_text(const CAT_FUNCROW& r) { return r.type + "|" + r.funcname + "|" + r.newname + "|" + r.translation; }

TEST(FunctionSets, TextsReadAsRowsUpToTheFirstEmptyItem) {
    struct Case { const char* text; std::vector<std::string> rows; };
    // In Y(a(b))c) the translation runs from the first opening bracket to the item's last closing
    // one, which gives a(b))c. An empty item ends the reading even right after an empty type, so
    // ##A has no rows.
    const Case cases[] = {
        {"T#A#B=C#D=E(@1,'x')#F=*(@1*2)##G", {"T|A||", "T|B|C|", "T|D|E|@1,'x'", "T|F|*|@1*2"}},
        {"T#NOW=SYSDATE(*)", {"T|NOW|SYSDATE|*"}},
        {"T#X=Y(a(b))c)##", {"T|X|Y|a(b))c"}},
        {"T", {}},
        {"##A", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const CAT_FUNCROW& r : CAT_FunctionRows(c.text)) got.push_back(row_text(r));
        EXPECT_EQ(got, c.rows) << c.text;
    }
}

TEST(FunctionSets, TheThreeDialectsGiveTheirTranslations) {
    std::vector<std::string> all;
    std::vector<size_t> per_set;
    for (const char* const* f = CAT_FunctionSets(); *f != nullptr; ++f) {
        const std::vector<CAT_FUNCROW> rows = CAT_FunctionRows(*f);
        per_set.push_back(rows.size());
        for (const CAT_FUNCROW& r : rows) all.push_back(row_text(r));
    }
    EXPECT_EQ(per_set, (std::vector<size_t>{20, 43, 3}));
    for (const char* want : {"ORACLE|NOW|SYSDATE|*", "ORUNIX|CEILING|CEIL|", "ORACLE|ACOS||", "ORACLE|DEGREES|*|180.0*(@1/3.1415926535)",
                             "ORUNIX|DAYNAME|RTRIM|TO_CHAR(@1,'DAY')", "ORUNIX|SPACE|RPAD|'',@1", "SQLS7|POSITION|LOCATE|"})
        EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << want;
}

TEST(SystemTables, TypeRowsInOrderWithTheirLiterals) {
    const std::vector<std::string>& t = CAT_TypeInserts();
    // A wrong count must end the test here, because the loop below indexes the 14 entries of order
    // by positions in t.
    ASSERT_EQ(t.size(), 14u);
    const char* order[] = {"CHAR", "VARCHAR", "LONGVARCHAR", "DECIMAL", "NUMERIC", "DOUBLE", "FLOAT",
                           "INTEGER", "REAL", "SMALLINT", "DATE", "TIMESTAMP", "TIME", "LONGVARBINARY"};
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i].rfind(std::string("insert into odbc_types values ('") + order[i] + "', ", 0), 0u) << t[i];
    EXPECT_EQ(t[1], "insert into odbc_types values ('VARCHAR', 12, 254, \"'\", null, 'max len', 1, 1, 3, null, 0)");
    EXPECT_EQ(t[13], "insert into odbc_types values ('LONGVARBINARY', -4, 1048576, \"'\", null, 'max len', 1, 1, 3, null, 0)");
}

TEST(SystemTables, DialectRowsQuoteWhatTheyHold) {
    const CAT_TABDEF& exttype = CAT_SysTabDef3a()[3];
    // Two other texts precede the dialect rows, so the first row is extra[2] and the last is
    // extra[2 + 18], the final one of 21.
    ASSERT_EQ(exttype.nextra, 2 + 19);
    EXPECT_STREQ(exttype.extra[2],
                 "insert into kprexttype values ('ORVEX', 'Standard Orvex Server', '{fn', '}', '{oj', '}', 3, 2, 1, 1, 0, 0, "
                 "19, 0, 0, 0, 0, '', '', 'record locked', 0, 0, '', '')");
    EXPECT_NE(std::string(exttype.extra[2 + 18]).find(", 0, 1, '\"', '\"')"), std::string::npos) << exttype.extra[20];
}

}  // namespace
