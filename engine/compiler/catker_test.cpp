// Kernel catalog: the "KERNEL" set in both dictionary formats, the bootstrap rows as a table of
// cutter cases and as a round trip of every kernel text, the statements read back and their
// refusals, and definition texts that are not what they must be.
#include "engine/compiler/catker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compiler/cat.h"
#include "engine/datasource/dstest.h"
#include "head/trap.h"

namespace {

// A connection of the built-in drivers without a catalog yet.
struct Kernel : DsTestTables {
    Kernel() : DsTestTables(2048, 64) {}
    // Goes through CATKER_NumKernelTables and CATKER_KernelTableN, so it checks that the
    // connection's count and the built set agree as well as the names.
    std::vector<std::string> Names() {
        std::vector<std::string> v;
        for (int32_t i = 0; i < CATKER_NumKernelTables(con); ++i) v.push_back(CAT_TableName(CATKER_KernelTableN(con, i)));
        return v;
    }
    // Writes the columns by position as name:number:type:precision, for example "TABID:4:5:5".
    // ROWID shows up last with number 0.
    std::string Columns(CAT_TABLE* t) {
        std::string s;
        for (int i = 0; i < CAT_NumColumns(t); ++i) {
            CAT_COLUMN* c = CAT_ColumnByNumber(t, i);
            if (i > 0) s += " ";
            s += std::string(CAT_ColumnName(c)) + ":" + std::to_string(CAT_ColumnNumber(c)) + ":" +
                 std::to_string(CAT_ColumnSQLType(c)) + ":" + std::to_string(CAT_ColumnPrecision(c));
        }
        return s;
    }
    // Writes the indexes as name, "u" if unique, and the column numbers of the parts, so
    // "TABNAME(3,1,2)" is a non-unique index on columns 3, 1 and 2.
    std::string Indexes(CAT_TABLE* t) {
        std::string s;
        for (int i = 0; i < CAT_NumIndex(t); ++i) {
            CAT_INDEX* ind = CAT_Index(t, i);
            s += std::string(i ? " " : "") + ind->name + (CAT_IndUnique(ind) ? "u" : "") + "(";
            for (int k = 0; k < CAT_IndNumPart(ind); ++k) s += (k ? "," : "") + std::to_string(CAT_IndPartColno(ind, k));
            s += ")";
        }
        return s;
    }
};

TEST(KernelSet, NewFormatWhileCreatingOldOtherwise) {
    struct Case {
        const char* what;
        int kprcreate, mxj;
        std::vector<std::string> names;
        // Counts ROWID: 7 + 64 + 1 = 72 in the new format and 6 + 64 + 1 = 71 in the old. The 72
        // also shows that the comma after the last column of the new text adds no column.
        int kprindices_columns;
    };
    const Case cases[] = {
        {"a new-format dictionary being made", 1, 1, {"KPRTABLES", "KPRCOLUMNS", "KPRINDICES", "KPRSOURCES", "KPRBOOTSTRAP"}, 72},
        {"an old-format one being made", 1, 0, {"KPRTABLES", "KPRCOLUMNS", "KPRINDICES", "KPRSOURCES"}, 71},
        {"an existing dictionary without bootstrap rows, CreateMXJKPR on", 0, 1,
         {"KPRTABLES", "KPRCOLUMNS", "KPRINDICES", "KPRSOURCES"}, 71},
    };
    for (const Case& c : cases) {
        Kernel k;
        k.con->KPRCreate = c.kprcreate;
        k.con->CreateMXJKPR = c.mxj;
        // The two flags are read here, so they must be set before this call; CAT_Initialise then
        // works from the definitions already chosen.
        CATKER_SetKernelDefaults(k.con);
        CAT_Initialise(k.con, 0);
        EXPECT_EQ(k.Names(), c.names) << c.what;
        CAT_TABLE* ind = CATKER_KernelTableN(k.con, 2);
        EXPECT_EQ(CAT_NumColumns(ind), c.kprindices_columns) << c.what;
        // Taken by position, not by number, since ROWID has number 0 but the last place.
        CAT_COLUMN* last = CAT_ColumnByNumber(ind, CAT_NumColumns(ind) - 1);
        EXPECT_EQ(std::string(CAT_ColumnName(last)) + ":" + std::to_string(CAT_ColumnNumber(last)) + ":" +
                      std::to_string(CAT_ColumnSQLType(last)) + ":" + std::to_string(CAT_ColumnPrecision(last)),
                  "ROWID:0:4:10") << c.what;
        EXPECT_EQ(CAT_TableType(ind), DS_Lookup(k.con, "$$KPR")) << c.what;
    }
}

TEST(KernelSet, LayoutsOfTheNewFormat) {
    Kernel k;
    k.con->KPRCreate = 1;
    k.con->CreateMXJKPR = 1;
    CATKER_SetKernelDefaults(k.con);
    CAT_Initialise(k.con, 0);
    CAT_TABLE* tables = CATKER_KernelTableN(k.con, 0);
    // The numbers follow the order of the CREATE text, and the index expectations below refer to
    // them: tabunique on qualifier, owner, tabname is therefore 1,2,3.
    EXPECT_EQ(k.Columns(tables), "QUALIFIER:1:1:30 OWNER:2:1:15 TABNAME:3:1:128 TABID:4:5:5 TABTYPE:5:1:15 NCOLS:6:5:5 "
                                 "NINDICES:7:5:5 NROWS:8:4:10 ROWID:0:4:10");
    EXPECT_EQ(k.Indexes(tables), "TABIDu(4) TABNAME(3,1,2) TABUNIQUEu(1,2,3) ROWIDu(0)");
    EXPECT_EQ(k.Indexes(CATKER_KernelTableN(k.con, 2)), "IDXFULLNAMEu(1,3,2,4) IDXNAME(2) IDXTAB(4) ROWIDu(0)");
    EXPECT_EQ(k.Columns(CATKER_KernelTableN(k.con, 4)), "BOOT:1:1:78 ROWID:0:4:10");
    EXPECT_EQ(k.Indexes(CATKER_KernelTableN(k.con, 4)), "ROWIDu(0)");
    // Five tables are numbered 0 to 4, so 5 is the first number past the end.
    EXPECT_EQ(CATKER_KernelTableN(k.con, 5), nullptr);
    EXPECT_EQ(CAT_GetSysTables(k.con, "kernel")[1], CATKER_KernelTableN(k.con, 1));
    EXPECT_EQ(CAT_GetSysTables(k.con, "OTHER"), nullptr);
    CON_SetCreateMode(k.con, 3);   // while creating, no partition is checked
    // Lower case and trailing blanks in the name still find the entry, and it is the very object
    // the set holds, not a copy.
    EXPECT_EQ(is_system_table(k.con, CON_Catalog(k.con)->sets, "kprcolumns  "), CATKER_KernelTableN(k.con, 1));
    EXPECT_EQ(is_system_table(k.con, CON_Catalog(k.con)->sets, "kprviews"), nullptr);
}

TEST(BootRows, CutAtABlankNeverEndingInOneAndCloseWithASemicolon) {
    // Three cuts leave 80 characters, still over 77, so a fourth follows and the last 40 take the
    // semicolon.
    const std::string x200(200, 'x');
    std::string blank60(100, 'y');
    blank60[60] = ' ';
    // Position 71 follows a blank and is no cutting place; 70 follows a letter and is. The next
    // row then starts with both blanks and 28 letters.
    std::string two_blanks(100, 'z');
    two_blanks[70] = two_blanks[71] = ' ';
    std::string hard(100, 'w');
    hard[39] = ' ';   // a 40-character cut would end in this blank
    // Forty blanks leave nothing after trimming, so the row takes in the letter at position 40 and
    // has 41 characters. The other 49 letters and the semicolon make the second row.
    std::string forty(90, ' ');
    for (size_t i = 40; i < 90; ++i) forty[i] = 'v';
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"200 characters without blanks: rows of 40", x200,
         {std::string(40, 'x'), std::string(40, 'x'), std::string(40, 'x'), std::string(40, 'x'), std::string(40, 'x') + ";"}},
        {"one blank at 60: the blank begins the next row", blank60,
         {std::string(60, 'y'), " " + std::string(39, 'y') + ";"}},
        {"77 characters: one row of 78", std::string(77, 'a'), {std::string(77, 'a') + ";"}},
        {"78 characters are cut", std::string(78, 'b'), {std::string(40, 'b'), std::string(38, 'b') + ";"}},
        {"tabs become blanks", "a\tb", {"a b;"}},
        {"two blanks: the row ends before the first", two_blanks,
         {std::string(70, 'z'), "  " + std::string(28, 'z') + ";"}},
        {"a hard cut backs off a blank", hard, {std::string(39, 'w'), " " + std::string(60, 'w') + ";"}},
        {"forty blanks run on to the first letter", forty,
         {std::string(40, ' ') + "v", std::string(49, 'v') + ";"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CATKER_BootRows(c.text.c_str()), c.rows) << c.what;
}

// The rows as a store keeps them (trailing blanks lost), joined as the store's reader joins them.
std::vector<std::string> stored_and_joined(const std::vector<std::string>& rows) {
    std::vector<std::string> statements;
    std::string cur;
    // Each row is a copy so that it can be trimmed as storage would trim it. A row wrongly cut
    // after a blank would lose that blank here, and the joined text would differ from the
    // original.
    for (std::string r : rows) {
        EXPECT_LE(r.size(), size_t(kCatBootRowMax));
        while (!r.empty() && r.back() == ' ') r.pop_back();
        cur += r;
        // A closing semicolon ends the statement. This works because the kernel texts have none of
        // their own; one at the end of an inner row would split the statement in two.
        if (!r.empty() && r.back() == ';') {
            statements.push_back(cur);
            cur.clear();
        }
    }
    // Anything left over means the last row came without its semicolon.
    EXPECT_EQ(cur, "");
    return statements;
}

// The expected form after a round trip: tabs have become blanks and the semicolon stays as part of
// the text.
std::string as_stored(std::string text) {
    for (char& c : text)
        if (c == '\t') c = ' ';
    return text + ";";
}

TEST(BootRows, EveryKernelTextComesBackAndRebuildsTheSameSet) {
    for (const CAT_TABDEF* defs : {CATKER_NewDefinitions(), CATKER_OldDefinitions()}) {
        const int32_t n = defs == CATKER_NewDefinitions() ? kCatNewKernelTables : kCatOldKernelTables;
        Kernel k;
        std::vector<std::string> originals;
        // The texts are gathered in the order CATKER_InsertBootStrap writes them, each table
        // before its indexes, since rebuilding depends on that order.
        for (int32_t d = 0; d < n; ++d) {
            originals.push_back(defs[d].create);
            for (int32_t i = 0; i < defs[d].nextra; ++i) originals.push_back(defs[d].extra[i]);
        }
        for (const std::string& text : originals) {
            const std::vector<std::string> back = stored_and_joined(CATKER_BootRows(text.c_str()));
            ASSERT_EQ(back.size(), 1u) << text;
            EXPECT_EQ(back[0], as_stored(text));
            // The statement is passed on with its semicolon, so building the set below also shows
            // that the parser accepts it there.
            CATKER_AmendBootInfo(k.con, back[0].c_str());
        }
        ASSERT_EQ(CON_NKTabDef(k.con), n);
        CAT_Initialise(k.con, 0);
        Kernel builtin;
        // The definitions are put on this connection directly, past CATKER_SetKernelDefaults, so
        // either format can be built whatever the creation flags say.
        CON_SetKTabDef(builtin.con, const_cast<CAT_TABDEF*>(defs));
        CON_SetNKTabDef(builtin.con, n);
        CAT_Initialise(builtin.con, 0);
        for (int32_t t = 0; t < n; ++t) {
            EXPECT_EQ(k.Columns(CATKER_KernelTableN(k.con, t)), builtin.Columns(CATKER_KernelTableN(builtin.con, t)));
            EXPECT_EQ(k.Indexes(CATKER_KernelTableN(k.con, t)), builtin.Indexes(CATKER_KernelTableN(builtin.con, t)));
        }
    }
}

TEST(BootInfo, StatementsReadBackBuildTheDefinitions) {
    Kernel k;
    CATKER_SetKernelDefaults(k.con);   // the built-in ones are dropped by the first statement
    // The uneven blanks and the tab check that the object word is found by skipping blanks. The
    // order checks the attachment too: ai goes to a, while bi and bj go to b.
    for (const char* s : {"create table a (x char(1));", "create index ai on a (x);", "create \t table  b (y smallint);",
                          "create unique index bi on b (y);", "create  index bj on b (y);"})
        CATKER_AmendBootInfo(k.con, s);
    // Two, not the built-in number plus two: the default definitions were replaced, and the three
    // index texts raised nextra instead of the count.
    ASSERT_EQ(CON_NKTabDef(k.con), 2);
    const auto* defs = static_cast<const CAT_TABDEF*>(CON_KTabDef(k.con));
    EXPECT_STREQ(defs[0].create, "create table a (x char(1));");
    ASSERT_EQ(defs[0].nextra, 1);
    EXPECT_STREQ(defs[0].extra[0], "create index ai on a (x);");
    ASSERT_EQ(defs[1].nextra, 2);
    EXPECT_STREQ(defs[1].extra[1], "create  index bj on b (y);");
    CAT_Initialise(k.con, 0);
    // Column y is number 1 in table b; the two indexes keep their order of arrival and ROWID
    // follows them.
    EXPECT_EQ(k.Indexes(CATKER_KernelTableN(k.con, 1)), "BIu(1) BJ(1) ROWIDu(0)");
}

TEST(BootInfo, TextsThatAreNoDefinitionAreBootstrapErrors) {
    struct Case { const char* what; std::vector<const char*> texts; };
    const Case cases[] = {
        {"not beginning with create", {"drop table kprtables;"}},
        {"create in capitals", {"CREATE TABLE a (x char(1));"}},
        {"an index before any table", {"create index ai on a (x);"}},
        {"a table word run into create", {"createtable a (x char(1));"}},
        {"an empty text", {""}},
    };
    for (const Case& c : cases) {
        // A new connection for each case starts with no definitions. That is why "createtable"
        // fails at once: it is no table text, and there is no earlier table for it to belong to.
        Kernel k;
        bool trapped = false;
        try {
            for (const char* t : c.texts) CATKER_AmendBootInfo(k.con, t);
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        EXPECT_TRUE(trapped) << c.what;
        EXPECT_EQ(k.NextError(), "C1000:0:Bootstrap Error") << c.what;
        // The count is still 0 because the definitions are stored after the checks, so a refused
        // text leaves no trace.
        EXPECT_EQ(CON_NKTabDef(k.con), 0) << c.what;
    }
}

TEST(SystemSet, DefinitionsThatAreNotWhatTheyMustBeFailTheSet) {
    const char* const ok_index[] = {"create index i on t (a)"};
    const char* const view[] = {"create view v as select a from t"};
    // Table t has column a alone, so the text parses but its part b matches no column; the refusal
    // comes from build_entry, not from the parser.
    const char* const unknown_column[] = {"create index i on t (b)"};
    struct Case { const char* what; CAT_TABDEF def; const char* error; };
    const Case cases[] = {
        {"a good definition", {"create table t (a integer)", 1, ok_index}, ""},
        {"not a table", {"create index i on t (a)", 0, nullptr}, "83000"},
        {"no statement", {"select a from t", 0, nullptr}, "83000"},
        {"does not parse", {"create table t (a", 0, nullptr}, "83000"},
        {"a further text that is no index", {"create table t (a integer)", 1, view}, "83000"},
        {"an index part naming no column", {"create table t (a integer)", 1, unknown_column}, "83000"},
    };
    for (const Case& c : cases) {
        Kernel k;
        // The catalog is made beforehand, so CAT_AddSysTables builds just the set under test and
        // an error can be put down to it.
        CAT_Initialise(k.con, 0);
        while (CON_GetError(k.con) != nullptr) continue;   // nothing earlier is read as this case's
        std::string state;
        try {
            CAT_AddSysTables(k.con, &c.def, 1, "mine");
        } catch (const ErrorTrap&) {
            // The first five characters of the error text are the SQLSTATE; the message after it
            // is not compared.
            state = k.NextError().substr(0, 5);
        }
        EXPECT_EQ(state, c.error) << c.what;
        if (*c.error == '\0') {
            EXPECT_EQ(k.Indexes(CAT_GetSysTables(k.con, "MINE")[0]), "I(1) ROWIDu(0)") << c.what;
        }
    }
}

}  // namespace
