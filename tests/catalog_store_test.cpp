// The kernel catalog on a real dictionary store: a new-format dictionary made through the
// dictionary driver gets the kernel partitions, its bootstrap rows come back through the store's
// reader as the same definitions, and a kernel index whose partition is missing is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compiler/cat.h"
#include "engine/compiler/catker.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/sds.h"

namespace {

// A connection that has just made a new-format dictionary.
struct NewDictionary : DsTestTables {
    NewDictionary() : DsTestTables(2048, 64) {
        CON_SetStartupDir(con, dir.path().c_str());
        CON_SetNewDictDir(con, dir.path().c_str());
        CON_SetDSN(con, "catdsn");
        CON_SetKPRCreate(con, 1);
        con->CreateMXJKPR = 1;
        EXPECT_EQ(KPR_Connect(con), 0);
        CON_SetKPRCreate(con, 0);
    }
    ~NewDictionary() { KPR_Disconnect(con); }
};

std::vector<std::string> kernel_texts(const CAT_TABDEF* defs, int32_t n) {
    std::vector<std::string> v;
    for (int32_t d = 0; d < n; ++d) {
        v.push_back(defs[d].create);
        for (int32_t i = 0; i < defs[d].nextra; ++i) v.push_back(defs[d].extra[i]);
    }
    return v;
}

TEST(KernelOnTheStore, BootstrapRowsComeBackAsTheSameDefinitions) {
    NewDictionary d;
    ASSERT_EQ(CON_KTabDef(d.con), CATKER_NewDefinitions());
    SDS* s = KPR_OpenSource(d.con);
    ASSERT_NE(s, nullptr);
    const int32_t part = KPR_FindTable(s, "KPRBOOTSTRAP");
    ASSERT_GE(part, 0) << "the kernel partitions are made with the file";
    const std::vector<std::string> texts = kernel_texts(CATKER_NewDefinitions(), kCatNewKernelTables);
    for (const std::string& text : texts)
        for (std::string row : CATKER_BootRows(text.c_str())) {
            while (!row.empty() && row.back() == ' ') row.pop_back();   // as a fixed-width value may be kept
            const std::string packed = std::string(1, '\0') + char(row.size()) + row;
            SDS_InsertSourceRow(s, part, reinterpret_cast<const uint8_t*>(packed.data()), int32_t(packed.size()));
        }
    SDS_Commit(s);
    KPR_Disconnect(d.con);
    KPR_Connect(d.con);
    std::vector<std::string> want;
    for (std::string t : texts) {
        for (char& c : t)
            if (c == '\t') c = ' ';
        want.push_back(t + ";");
    }
    EXPECT_EQ(kernel_texts(static_cast<const CAT_TABDEF*>(CON_KTabDef(d.con)), CON_NKTabDef(d.con)), want);
    EXPECT_EQ(want.size(), 13u);
}

TEST(KernelOnTheStore, AKernelIndexWithoutItsPartitionIsSkipped) {
    NewDictionary d;
    // kprtables: TABID (tabid), TABNAME (tabname, qualifier, owner), TABUNIQUE (qualifier, owner, tabname).
    const uint8_t tabname[] = {2, 0, 1};
    ASSERT_EQ(KPR_DropIndex(d.con, "KPRTABLES", 3, tabname), 0);
    CAT_TABLE* t = CAT_Table(d.stmt, nullptr, "kprtables");
    ASSERT_TRUE(CAT_IsEntry(t));
    EXPECT_EQ(CAT_NumIndex(t), 3);
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) names.push_back(CAT_Index(t, i) ? CAT_Index(t, i)->name : "none");
    EXPECT_EQ(names, (std::vector<std::string>{"TABID", "TABUNIQUE", "ROWID", "none"}));
    EXPECT_EQ(CAT_GetIndByName(t, "tabname"), -1);
    EXPECT_EQ(CAT_GetIndByName(t, "TABUNIQUE"), 1);
    // The other kernel tables keep every index.
    CAT_TABLE* idx = CAT_Table(d.stmt, nullptr, "KPRINDICES");
    ASSERT_TRUE(CAT_IsEntry(idx));
    EXPECT_EQ(CAT_NumIndex(idx), 4);
}

}  // namespace
