// Other system tables: the function-set texts read as rows, the tables a new dictionary gets in
// both formats with their seed rows, function rows that cannot be inserted, and a failing text.
#include "engine/compiler/catsys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compiler/cattest.h"
#include "head/trap.h"

namespace {

std::string row_text(const CAT_FUNCROW& r) { return r.type + "|" + r.funcname + "|" + r.newname + "|" + r.translation; }

TEST(FunctionSets, TextsReadAsRowsUpToTheFirstEmptyItem) {
    struct Case { const char* text; std::vector<std::string> rows; };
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

// The CREATE TABLE names among the texts run, in order.
std::vector<std::string> created(const std::vector<std::string>& sql) {
    std::vector<std::string> v;
    for (const std::string& s : sql)
        if (s.rfind("create table ", 0) == 0) v.push_back(s.substr(13, s.find(' ', 13) - 13));
    return v;
}

size_t count_prefix(const std::vector<std::string>& sql, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& s : sql) n += s.rfind(prefix, 0) == 0;
    return n;
}

// A dictionary being created: the steps in their order, on the result sets' double.
struct Creation : DsTestTables {
    RsetDoubleDb db;
    explicit Creation(int join_engine) : DsTestTables(2048, 64) {
        con_doubles() = ConDoubles{};
        db.tables.push_back({"kprextfunc", {"type", "funcname", "newfuncname", "translation"}, {}, {"type", "funcname"}});
        db.tables.push_back({"kprbootstrap", {"boot"}, {}, {}});
        rset_double_db() = &db;
        con->KPRCreate = 1;
        con->CreateMXJKPR = join_engine;
        con->JoinEngine = join_engine;
    }
    ~Creation() { rset_double_db() = nullptr; }
    void Run() {
        CATKER_SetKernelDefaults(con);
        CATKER_CreateKernelTables(con);
        CAT_CreateOtherTables1(con);
        EXPECT_EQ(CAT_CreateOtherTables2(con), kCatSysTabDef2);
        CAT_CreateOtherTables3(con);
        CATKER_InsertBootStrap(con);
        EXPECT_EQ(con->InternalMode, 0);
    }
};

TEST(SystemTables, ANewDictionaryGetsTheTablesOfItsFormat) {
    const std::vector<std::string> common = {"kprviews", "kprtabauth", "kprcolauth", "odbc_special_colum", "odbc_types",
                                             "odbc_statistics", "PXF_PATHNAMES", "dictionary_revisio", "KPRALTIND", "KPRSTATS"};
    struct Case { int join_engine; std::vector<std::string> kernel, external; size_t funcs, exttypes; };
    const Case cases[] = {
        {1, {"kprtables", "kprcolumns", "kprindices", "kprsources", "kprbootstrap"}, {"KPREXTSRC", "KPREXTTYPE", "KPREXTFUNC"}, 66, 19},
        {0, {"kprtables", "kprcolumns", "kprindices", "kprsources"}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        Creation d(c.join_engine);
        d.Run();
        std::vector<std::string> want = c.kernel;
        want.insert(want.end(), common.begin(), common.end());
        want.insert(want.end(), c.external.begin(), c.external.end());
        EXPECT_EQ(created(con_doubles().sql), want) << c.join_engine;
        EXPECT_EQ(want.size(), c.join_engine ? 18u : 14u);
        EXPECT_EQ(count_prefix(con_doubles().sql, "insert into odbc_types "), 14u);
        EXPECT_EQ(count_prefix(con_doubles().sql, "insert into kprexttype "), c.exttypes);
        EXPECT_EQ(d.db.tables[0].rows.size(), c.funcs);
        for (const char* name : {"KPRALTIND", "KPRSTATS"})
            EXPECT_EQ(count_prefix(con_doubles().sql, std::string("update kprtables set tabtype = \"S\" where tabname = \"") + name + "\""), 1u)
                << name;
        EXPECT_EQ(count_prefix(con_doubles().sql, "update kprtables set tabtype = 'S' where tabname = 'KPREXT"),
                  c.join_engine ? 3u : 0u);
    }
}

TEST(SystemTables, TypeRowsInOrderWithTheirLiterals) {
    const std::vector<std::string>& t = CAT_TypeInserts();
    ASSERT_EQ(t.size(), 14u);
    const char* order[] = {"CHAR", "VARCHAR", "LONGVARCHAR", "DECIMAL", "NUMERIC", "DOUBLE", "FLOAT",
                           "INTEGER", "REAL", "SMALLINT", "DATE", "TIMESTAMP", "TIME", "LONGVARBINARY"};
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i].rfind(std::string("insert into odbc_types values ('") + order[i] + "', ", 0), 0u) << t[i];
    EXPECT_EQ(t[1], "insert into odbc_types values ('VARCHAR', 12, 254, \"'\", null, 'max len', 1, 1, 3, null, 0)");
    EXPECT_EQ(t[13], "insert into odbc_types values ('LONGVARBINARY', -4, 1048576, \"'\", null, 'max len', 1, 1, 3, null, 0)");
}

TEST(SystemTables, DialectRowsQuoteWhatTheyHold) {
    const CAT_TABDEF& exttype = CAT_SysTabDef3a()[3];
    ASSERT_EQ(exttype.nextra, 2 + 19);
    EXPECT_STREQ(exttype.extra[2],
                 "insert into kprexttype values ('ORVEX', 'Standard Orvex Server', '{fn', '}', '{oj', '}', 3, 2, 1, 1, 0, 0, "
                 "19, 0, 0, 0, 0, '', '', 'record locked', 0, 0, '', '')");
    EXPECT_NE(std::string(exttype.extra[2 + 18]).find(", 0, 1, '\"', '\"')"), std::string::npos) << exttype.extra[20];
}

TEST(SystemTables, FunctionRowsThatCannotBeInsertedAreSkipped) {
    Creation d(1);
    d.db.tables[0].rows.push_back({"ORACLE", "NOW", "X", "Y"});
    CAT_InsertFunctionData(d.con);
    EXPECT_EQ(d.db.tables[0].rows.size(), 66u) << "the duplicate skipped, every other row written";
    d.db.tables.erase(d.db.tables.begin());   // no KPREXTFUNC: the INSERT cannot be prepared
    EXPECT_NO_THROW(CAT_InsertFunctionData(d.con));
}

TEST(SystemTables, AFailingTextStopsTheCreation) {
    Creation d(1);
    con_doubles().rset_execute_result = -1;
    EXPECT_THROW(CAT_CreateOtherTables1(d.con), ErrorTrap);
    EXPECT_EQ(con_doubles().sql.size(), 1u);
    EXPECT_EQ(d.NextError().substr(0, 5), "S9999");
    EXPECT_EQ(d.con->InternalMode, 0);
}

}  // namespace
