// Connection temporary tables: limits of 16 tables and 4 indexes, case-blind names, replacing a
// table, indexes over rows already stored, the private store's file and its removal, and rows
// through the $$KPR driver.
#include "engine/datasource/ctemp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/api/colconv.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/kpr.h"

namespace {

// Exercises temporary tables through real store files and the $$KPR driver. The fixture makes
// tables of one fixed three-column layout and turns a stored definition into an open TAB, through
// which rows are written and read. Table takes the index list as it stands at that moment, so
// tests create indexes first and open the TAB afterwards. Refused calls surface as ErrorTrap, and
// the message is then read from the statement.
struct Temp : DsTestTables {
    Temp() : DsTestTables(2048, 64) {
        handle = DS_Lookup(con, "$$KPR");   // handle 1, linked at every connect
        // 270 is SYM_SELECT among the compiler's symbol codes.
        STMT_SetDetail(stmt, 270, nullptr);
    }
    // Runs before the base class is torn down, while the connection still exists. It does no harm
    // after a test that has already cleaned up.
    ~Temp() { TEMP_Cleanup(con); }
    void Create(const char* name) {
        CAT_COLUMN cols[3] = {};
        // Types 1 and 4 are ODBC's SQL_CHAR and SQL_INTEGER. NOTE is long enough that a key on it
        // is refused.
        const struct { const char* name; int32_t type, length; } layout[] = {{"NAME", 1, 20}, {"QTY", 4, 10}, {"NOTE", 1, 300}};
        for (int i = 0; i < 3; ++i) {
            cols[i].number = i + 1;
            cols[i].name = layout[i].name;
            cols[i].sqltype = layout[i].type;
            cols[i].length = layout[i].length;
        }
        CAT_TABLE def{};
        def.name = name;
        def.ncols = 3;
        def.cols = cols;
        // def and cols are locals; this works because the definition and its names are copied.
        TEMP_CreateTable(stmt, &def);
    }
    void Index(const char* table, int unique, std::vector<int32_t> parts) {
        TEMP_IndexDef def{table, unique, int32_t(parts.size()), parts.data(), nullptr};
        TEMP_CreateIndex(stmt, &def);
    }
    // The table as the compiler builds it from the temporary definition: no ROWID index.
    TAB* Table(const char* name) {
        // The table must exist: the result is used without a null check.
        const CAT_TABLE* t = TEMP_Table(con, name);
        TAB* tab = TAB_New(stmt, name, t->ncols, t->nindexes);
        for (int i = 0; i < t->ncols; ++i)
            TAB_AddCol(tab, t->cols[i].number, t->cols[i].sqltype, t->cols[i].length, 0, t->cols[i].name, 1, 1);
        TAB_SetType(tab, handle);
        for (int i = 0; i < t->nindexes; ++i) {
            TAB_AddIndex(tab, i, t->indexes[i].unique, t->indexes[i].nparts, 0);
            for (int j = 0; j < t->indexes[i].nparts; ++j)
                TAB_SetIndPart(tab, i, j, t->indexes[i].parts[j], t->indexes[i].descending[j]);
        }
        TAB_AllocBuffers(tab);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        EXPECT_EQ(TIO_Initialise(tab), 0);
        EXPECT_EQ(TIO_Open(tab), 0);
        return tab;
    }
    // Clears the previous row first, so NOTE is left without a value. The driver's result is
    // passed on: 0 when stored, 1 when a unique index refuses the row.
    int Insert(TAB* tab, const char* name, int32_t qty) {
        TAB_Zero(tab);
        COL_FromC(&tab->cols[0], 1, name, int32_t(std::strlen(name)));
        COL_FromC(&tab->cols[1], 4, &qty, 4);
        return TIO_Insert(tab);
    }
    int Count(TAB* tab) {
        int n = 0;
        TIO_Rewind(tab);
        // The buffers are cleared before each read. Any nonzero result ends the loop, so a read
        // error would stop the count just as the end of the rows does.
        for (TAB_Zero(tab); TIO_Sequential(tab) == 0; TAB_Zero(tab)) ++n;
        return n;
    }
    std::string StmtError() { return Describe(STMT_GetError(stmt)); }
    // The name without a suffix, which the first connection of the process to open a store gets; a
    // second one at the same time gets ".1".
    std::string StorePath() { return dir.Path("tt" + std::to_string(getpid()) + ".tdb"); }
    int32_t handle = 0;
};

TEST(TempTables, AtMost16TablesUntilOneIsDropped) {
    Temp t;
    // TMP0 to TMP15 fill all 16 slots.
    for (int i = 0; i < kTempMaxTables; ++i) t.Create(("TMP" + std::to_string(i)).c_str());
    EXPECT_THROW(t.Create("TMP16"), ErrorTrap);
    EXPECT_EQ(t.StmtError(), "S1000:0:Maximum number of TEMP tables exceeded");
    EXPECT_EQ(TEMP_Table(t.con, "TMP16"), nullptr);
    // The lower-case name finds TMP3 and frees its slot; the second drop finds nothing and returns
    // 0 without an error.
    EXPECT_EQ(TEMP_DropTable(t.con, "tmp3"), 1);
    EXPECT_EQ(TEMP_DropTable(t.con, "tmp3"), 0);
    // The same name that was refused above now fits into the slot freed by TMP3.
    t.Create("TMP16");
    EXPECT_NE(TEMP_Table(t.con, "TMP16"), nullptr);
}

TEST(TempTables, AtMostFourIndexesAndOnlyOnKnownTables) {
    Temp t;
    t.Create("Tmp1");
    // {1, 2} and {2, 1} hold the same columns in another order and count as two indexes.
    const std::vector<int32_t> parts[] = {{1}, {2}, {1, 2}, {2, 1}};
    for (const auto& p : parts) t.Index("TMP1", 0, p);
    // Column 3 would also make the key too long, but the index count is checked first, so the
    // message is about the maximum.
    EXPECT_THROW(t.Index("TMP1", 0, {2, 1, 3}), ErrorTrap);
    EXPECT_EQ(t.StmtError(), "S1000:0:Maximum number of indices on TEMP table exceeded");
    EXPECT_THROW(t.Index("NOSUCH", 0, {1}), ErrorTrap);
    EXPECT_EQ(t.StmtError(), "S1000:0:Table not found");
    t.Create("Tmp2");
    // Column 3 alone needs 300 + 1 bytes, more than kSdsMaxKey.
    EXPECT_THROW(t.Index("Tmp2", 0, {3}), ErrorTrap) << "a CHAR(300) key could not be stored";
    EXPECT_EQ(t.StmtError(), "S1000:0:Error creating index");
    EXPECT_THROW(t.Index("Tmp2", 0, {4}), ErrorTrap) << "no such column";
    EXPECT_EQ(t.StmtError(), "S1000:0:Error creating index");
    t.Index("Tmp2", 0, {1});
    // Asking for a unique index does not make it a different one: the same column list is already
    // there.
    EXPECT_THROW(t.Index("Tmp2", 1, {1}), ErrorTrap) << "the same parts once more";
    EXPECT_EQ(t.StmtError(), "S1000:0:Error creating index");
    // Of the four attempts on Tmp2 only the successful one is counted.
    EXPECT_EQ(TEMP_Table(t.con, "tmp2")->nindexes, 1);
}

TEST(TempTables, NamesMatchCaseBlindAndRowsGoThroughTheDriver) {
    Temp t;
    t.Create("Tmp1");
    t.Index("Tmp1", 1, {1});
    // Trailing blanks are ignored along with case.
    EXPECT_NE(TEMP_IsTemp(t.con, "TMP1  "), nullptr);
    EXPECT_EQ(TEMP_IsTemp(t.con, "TMP2"), nullptr);
    TAB* tab = t.Table("TMP1");
    EXPECT_EQ(t.Insert(tab, "a", 1), 0);
    EXPECT_EQ(t.Insert(tab, "b", 2), 0);
    // Only the name is a key part, so the different quantity does not help; the count below shows
    // that the refused row was not kept.
    EXPECT_EQ(t.Insert(tab, "a", 3), 1) << "unique index";
    EXPECT_EQ(t.Count(tab), 2);
    TIO_Close(tab);
}

TEST(TempTables, CreatingAnExistingNameDropsTheOldTableAndItsRows) {
    Temp t;
    t.Create("TMP1");
    TAB* tab = t.Table("TMP1");
    t.Insert(tab, "a", 1);
    TIO_Close(tab);
    // Differs from TMP1 only in case, so it replaces that table instead of taking a second slot.
    t.Create("tmp1");
    tab = t.Table("TMP1");
    EXPECT_EQ(t.Count(tab), 0);
    TIO_Close(tab);
}

TEST(TempTables, NewIndexTakesTheRowsAlreadyStored) {
    Temp t;
    t.Create("TMP1");
    TAB* tab = t.Table("TMP1");
    // Stored out of alphabetical order, so the sorted result below can come only from the index.
    const char* names[] = {"pear", "apple", "fig"};
    for (int i = 0; i < 3; ++i) t.Insert(tab, names[i], i);
    TIO_Close(tab);
    t.Index("TMP1", 0, {1});
    // A new TAB is needed: the earlier one was built when the definition had no index.
    tab = t.Table("TMP1");
    TAB_SetIndno(tab, 0);
    TAB_Zero(tab);
    // ASSERT, since reading on makes no sense if the index cannot be positioned at its first
    // entry.
    ASSERT_EQ(TIO_Start(tab, 0, INDEX_FIRST), 0);
    std::vector<std::string> got;
    for (TAB_Zero(tab); TIO_Next(tab) == 0; TAB_Zero(tab)) {
        char b[32] = "";
        COL_ToC(&tab->cols[0], 1, b, sizeof b);
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"apple", "fig", "pear"}));
    // A second "fig" is accepted by the non-unique index and supplies the duplicate for the next
    // step.
    t.Insert(tab, "fig", 9);
    TIO_Close(tab);
    // A unique index over rows that hold duplicates cannot be made.
    EXPECT_THROW(t.Index("TMP1", 1, {1}), ErrorTrap);
    EXPECT_EQ(t.StmtError(), "S1000:0:Error creating index");
    EXPECT_EQ(TEMP_Table(t.con, "TMP1")->nindexes, 1);
}

TEST(TempTables, StoreFileIsPrivateAndGoesAtDisconnect) {
    Temp t;
    t.Create("TMP1");
    struct stat st;
    ASSERT_EQ(stat(t.StorePath().c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    KPR_Disconnect(t.con);   // the disconnect drops the temporary tables and their file
    EXPECT_NE(stat(t.StorePath().c_str(), &st), 0);
    EXPECT_EQ(TEMP_Table(t.con, "TMP1"), nullptr);
    EXPECT_EQ(TEMP_IsTemp(t.con, "TMP1"), nullptr);
    // The next CREATE TEMP makes a new store.
    t.Create("TMP2");
    // The plain name is used again because cleanup gave its name slot back.
    EXPECT_EQ(stat(t.StorePath().c_str(), &st), 0);
}

TEST(TempTables, SymbolicLinkAtTheStoreNameIsNotFollowed) {
    Temp t;
    std::string target = t.dir.Path("target");
    // The link's target does not exist, so a create that followed the link would make it; the
    // check at the end looks for exactly that.
    ASSERT_EQ(symlink(target.c_str(), t.StorePath().c_str()), 0);
    EXPECT_THROW(t.Create("TMP1"), ErrorTrap);
    EXPECT_EQ(t.StmtError(), "S1000:0:Could not create temporary DB");
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0) << "nothing was created through the link";
    // The link is removed by hand, as no store was opened and cleanup therefore has no file to
    // delete.
    unlink(t.StorePath().c_str());
}

// Two connections of one process: each keeps a store of its own, and one's disconnect removes
// only its own file, checked by device and inode as the scratch file is.
TEST(TempTables, ConnectionsOfOneProcessKeepTheirOwnStores) {
    Temp a;
    Temp b;
    // Puts both stores in one directory so that their names would clash. It has to precede b's
    // first create, because the directory is read when the store is made.
    CON_SetTempDir(b.con, a.dir.path().c_str());
    a.Create("TMP1");
    b.Create("TMP1");
    const std::string plain = a.StorePath();
    EXPECT_STREQ(TEMP_Store(a.con)->path, plain.c_str());
    // a still holds the plain name, so b's store gets the next one.
    EXPECT_STREQ(TEMP_Store(b.con)->path, (plain + ".1").c_str());
    TAB* ta = a.Table("TMP1");
    TAB* tb = b.Table("TMP1");
    EXPECT_EQ(a.Insert(ta, "in a", 1), 0);
    EXPECT_EQ(b.Insert(tb, "in b", 2), 0);
    EXPECT_EQ(b.Insert(tb, "in b", 3), 0);
    // Both tables are called TMP1, yet one row here and two in b show that the rows do not mix.
    EXPECT_EQ(a.Count(ta), 1);
    EXPECT_EQ(b.Count(tb), 2);
    TIO_Close(ta);
    TIO_Close(tb);

    // A file put in place of b's under its name is not b's to remove.
    const std::string bname = plain + ".1";
    // Renaming keeps the inode, so b's file lives on under the new name while the old name becomes
    // free for another file.
    ASSERT_EQ(rename(bname.c_str(), (bname + ".moved").c_str()), 0);
    ASSERT_TRUE(WriteFile(bname, "someone else's"));
    // The path now leads to a different inode from the one recorded at creation, so cleanup closes
    // the store but leaves the file.
    TEMP_Cleanup(b.con);
    EXPECT_EQ(ReadFile(bname), "someone else's");
    unlink(bname.c_str());
    // Cleanup looks only at the recorded path, so the moved store file must be deleted here.
    unlink((bname + ".moved").c_str());

    TEMP_Cleanup(a.con);
    struct stat st;
    EXPECT_NE(stat(plain.c_str(), &st), 0);
}

}  // namespace
