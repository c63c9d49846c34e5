// One-row work tables: $$SINGLETON's present row and its misuse errors, and $$TRANSIENT's
// current and pending rows.
#include "engine/datasource/st.h"

#include <gtest/gtest.h>

#include "engine/datasource/dstest.h"
#include "engine/datasource/tr.h"

namespace {

TEST(SingletonTable, HoldsOneRowOrNone) {
    DsTestTables t;
    TAB* tab = t.Table("$$SINGLETON", {{"A", 4, 4}}, {}, true, "ONE");
    EXPECT_EQ(TIO_Sequential(tab), 1);
    EXPECT_EQ(TIO_Read(tab, 0), 1);
    DsTestTables::SetInt(tab, 0, 5);
    EXPECT_EQ(TIO_Insert(tab), 0);
    EXPECT_EQ(TIO_Rewind(tab), 0);
    EXPECT_EQ(TIO_Sequential(tab), 0);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 5);
    EXPECT_EQ(TIO_Sequential(tab), 1);
    EXPECT_EQ(TIO_Read(tab, 0), 0);
    EXPECT_EQ(TIO_Update(tab), 0);
    EXPECT_EQ(TIO_Index(tab), 0);

    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Insert(tab); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:-1007:ST_Insert, table: ONE");
    EXPECT_EQ(TIO_Delete(tab), 0);
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Update(tab); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:-1007:ST_Update, table: ONE");
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Delete(tab); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:-1007:ST_Delete, table: ONE");
    // A reopen forgets the row.
    EXPECT_EQ(TIO_Insert(tab), 0);
    EXPECT_EQ(TIO_Close(tab), 0);
    EXPECT_EQ(TIO_Open(tab), 0);
    EXPECT_EQ(TIO_Read(tab, 0), 1);
}

TEST(TransientTable, ReportsTheGroupBreakFirstThenStreamsRows) {
    DsTestTables t;
    TAB* tab = t.Table("$$TRANSIENT", {{"A", 4, 4}}, {}, true, "R");
    EXPECT_EQ(TIO_Read(tab, 0), 2);
    // Inserting A in the fresh state changes nothing.
    TIO_Rewind(tab);
    DsTestTables::SetInt(tab, 0, 11);
    EXPECT_EQ(TIO_Insert(tab), 0);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 11);
    EXPECT_EQ(TIO_Read(tab, 0), 2);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 11);
    // After a read: the inserted row is parked, the current row given back, then delivered.
    DsTestTables::SetInt(tab, 0, 12);
    EXPECT_EQ(TIO_Insert(tab), 0);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 0);   // the current row, zeroed by the rewind
    DsTestTables::SetInt(tab, 0, 99);
    EXPECT_EQ(TIO_Read(tab, 0), 0);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 12);
    // An update replaces the current row.
    DsTestTables::SetInt(tab, 0, 13);
    EXPECT_EQ(TIO_Update(tab), 0);
    DsTestTables::SetInt(tab, 0, 0);
    EXPECT_EQ(TIO_Read(tab, 0), 0);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 13);
    DsTestTables::SetInt(tab, 0, 14);
    EXPECT_EQ(TIO_Sequential(tab), 0);
    EXPECT_EQ(DsTestTables::Int(tab, 0), 14);   // the buffer unchanged
    // The driver has no delete.
    EXPECT_TRUE(DsTestTables::Traps([&] { TIO_Delete(tab); }));
    EXPECT_EQ(t.StmtErrors().back(), "S1000:0:Illegal table function: $$TRANSIENT 11 R");
}

}  // namespace
