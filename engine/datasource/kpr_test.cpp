// Dictionary table driver: tables of a dictionary store through the table-I/O dispatch: packed
// rows and keys, unique refusals that leave nothing behind, descending parts, deletes during a
// key scan, updates, the bootstrap table's guard, long binary values, and the dictionary's open,
// create and directories.
#include "engine/datasource/kpr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "common/ini.h"
#include "engine/api/colconv.h"
#include "engine/api/conset.h"
#include "common/path.h"
#include "engine/datasource/dstest.h"
#include "engine/compiler/catker.h"

namespace {

constexpr int32_t kSelect = 270, kUpdate = 308;

struct Dict : DsTestTables {
    Dict() : DsTestTables(2048, 64) {
        path = dir.Path("dict.kpr");
        SDS* s = KPR_CreateTemp(con, path.c_str());   // a store with its two directories
        SDS_Close(s);
        CON_SetDictPath(con, path.c_str());
        CON_SetDSN(con, "dsn1");
        KPR_Connect(con);
        handle = DS_Lookup(con, "$$KPR");   // handle 1, linked at every connect
        STMT_SetDetail(stmt, kSelect, nullptr);
    }
    ~Dict() { KPR_Disconnect(con); }

    // T1 (ROWID, NAME CHAR(20), QTY NUMERIC(10), DATA LONGVARBINARY(3000)); index 0 unique on
    // NAME, index 1 on QTY descending, index 2 the hidden ROWID index.
    void MakeT1() {
        ASSERT_EQ(KPR_CreateTable(con, "T1"), 0);
        const uint8_t name[] = {0}, qty[] = {1};
        ASSERT_EQ(KPR_CreateIndex(con, "T1", 1, name), 0);
        ASSERT_EQ(KPR_CreateIndex(con, "T1", 1, qty), 0);
    }
    TAB* T1(const char* name = "T1") {
        TAB* tab = TAB_New(stmt, name, 4, 3);
        TAB_AddCol(tab, 0, 4, 10, 0, "ROWID", 1, 0);
        TAB_AddCol(tab, 1, 1, 20, 0, "NAME", 1, 1);
        TAB_AddCol(tab, 2, 2, 10, 0, "QTY", 1, 1);
        TAB_AddCol(tab, 3, -4, 3000, 0, "DATA", 1, 1);
        TAB_SetType(tab, handle);
        TAB_AddIndex(tab, 0, 1, 1, 0);
        TAB_SetIndPart(tab, 0, 0, 1, 0);
        TAB_AddIndex(tab, 1, 0, 1, 0);
        TAB_SetIndPart(tab, 1, 0, 2, 1);
        TAB_AddIndex(tab, 2, 1, 1, 0);
        TAB_SetIndPart(tab, 2, 0, 0, 0);
        TAB_AllocBuffers(tab);
        EXPECT_EQ(TIO_Initialise(tab), 0);
        EXPECT_EQ(TIO_Open(tab), 0);
        return tab;
    }
    COL* col(TAB* tab, int n) { return &tab->cols[n]; }
    void Set(TAB* tab, const char* name, int qty) {
        TAB_Zero(tab);
        COL_FromC(col(tab, 1), 1, name, int32_t(std::strlen(name)));
        int32_t q = qty;
        COL_FromC(col(tab, 2), 4, &q, 4);
    }
    std::string Name(TAB* tab) {
        char b[64] = "";
        return COL_ToC(col(tab, 1), 1, b, sizeof b) < 0 ? "<null>" : b;
    }
    int Qty(TAB* tab) {
        int32_t q = -1;
        COL_ToC(col(tab, 2), 4, &q, 4);
        return q;
    }
    int32_t Rowid(TAB* tab) {
        int32_t r = 0;
        COL_ToC(col(tab, 0), 4, &r, 4);
        return r;
    }
    std::vector<std::string> Scan(TAB* tab) {
        std::vector<std::string> out;
        TIO_Rewind(tab);
        for (;;) {
            TAB_Zero(tab);
            if (TIO_Sequential(tab) != 0) break;
            out.push_back(Name(tab));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Entries of a table's stored index, read from the store directly.
    size_t KeyCount(TAB* tab, int i) {
        auto* kt = static_cast<KPR_TABLE*>(TAB_Storage(tab));
        SDS* s = kt->store;
        int c = SDS_OpenPartition(s, kt->index_parts[i]);
        SDS_StartIndex(s, c, nullptr, 0, 0);
        size_t n = 0;
        while (SDS_NextKey(s, c, nullptr, nullptr) != 0) ++n;
        SDS_ClosePartition(s, c);
        return n;
    }
    // The next pending diagnostic of the statement, as NextError gives the connection's.
    std::string StmtError() { return Describe(STMT_GetError(stmt)); }
    std::string path;
    int32_t handle = 0;
};

TEST(KprDriver, InsertedRowsComeBackByScanByKeyAndByRowid) {
    Dict d;
    d.MakeT1();
    TAB* t = d.T1();
    const char* names[] = {"pear", "apple", "fig", "plum"};
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        d.Set(t, names[i], 10 * (i + 1));
        ASSERT_EQ(TIO_Insert(t), 0);
        int32_t rid = 0;
        KPR_Rowid(t, &rid);
        ids.push_back(rid);
    }
    EXPECT_EQ(d.Scan(t), (std::vector<std::string>{"apple", "fig", "pear", "plum"}));
    // By the unique index.
    TAB_SetIndno(t, 0);
    d.Set(t, "fig", 0);
    ASSERT_EQ(TIO_Read(t, 0), 0);
    EXPECT_EQ(d.Qty(t), 30);
    EXPECT_EQ(d.Rowid(t), ids[2]);
    d.Set(t, "figs", 0);
    EXPECT_EQ(TIO_Read(t, 0), 1);
    // By row id, once.
    int32_t rid = ids[3];
    ASSERT_EQ(KPR_ViaRowid(t, &rid), 0);
    EXPECT_EQ(d.Name(t), "plum");
    rid = ids[3] + 1;
    EXPECT_EQ(KPR_ViaRowid(t, &rid), 1);
    // The ROWID index positions on one row.
    TAB_SetIndno(t, 2);
    TAB_Zero(t);
    int32_t want = ids[1];
    COL_FromC(d.col(t, 0), 4, &want, 4);
    ASSERT_EQ(TIO_Start(t, 2, INDEX_AT_OR_AFTER), 0);
    EXPECT_EQ(TIO_Next(t), 0);
    EXPECT_EQ(d.Name(t), "apple");
    EXPECT_EQ(TIO_Next(t), 1);
    TIO_Close(t);
}

TEST(KprDriver, DuplicateUniqueKeyLeavesNeitherRowNorKeys) {
    Dict d;
    d.MakeT1();
    TAB* t = d.T1();
    d.Set(t, "apple", 1);
    ASSERT_EQ(TIO_Insert(t), 0);
    d.Set(t, "apple", 2);
    EXPECT_EQ(TIO_Insert(t), 1);
    EXPECT_EQ(d.Scan(t), (std::vector<std::string>{"apple"}));
    EXPECT_EQ(d.KeyCount(t, 0), 1u);
    EXPECT_EQ(d.KeyCount(t, 1), 1u) << "the descending index got no key of the refused row";
    TIO_Close(t);
}

// A dictionary laid out by hand as the format writes it: T2 (ROWID, QTY NUMERIC(10)) with a
// unique index on QTY holding the keys of 100 and 200, from integers (c2 02 01 00, c2 03 01 00)
// or, with zero_digit unset, from binary fields (c2 02 00, c2 03 00).
struct HandLaid : Dict {
    explicit HandLaid(bool zero_digit) {
        EXPECT_EQ(KPR_CreateTable(con, "T2"), 0);
        const uint8_t qty[] = {0};   // QTY, column number 1
        EXPECT_EQ(KPR_CreateIndex(con, "T2", 1, qty), 0);
        SDS* s = KPR_Source(con)->store;
        int32_t data = KPR_FindTable(s, "T2");
        int32_t keys = KPR_FindIndex(s, data, 1, qty);
        int slot = SDS_OpenPartition(s, keys);
        for (uint8_t hundreds : {uint8_t(0x02), uint8_t(0x03)}) {
            const uint8_t n = zero_digit ? 3 : 2;
            const uint8_t row[] = {0, n, 0xC2, hundreds, 0x01};   // item of QTY
            int32_t rid = SDS_InsertSourceRow(s, data, row, 2 + n);
            const uint8_t key[] = {0xC2, hundreds, 0x01, 0x00};
            const uint8_t bin_key[] = {0xC2, hundreds, 0x00};
            EXPECT_EQ(zero_digit ? SDS_InsertKey(s, slot, key, sizeof key, rid, 1)
                                 : SDS_InsertKey(s, slot, bin_key, sizeof bin_key, rid, 1), 0);
        }
        SDS_ClosePartition(s, slot);
        SDS_Commit(s);
    }
    TAB* T2() {
        TAB* tab = TAB_New(stmt, "T2", 2, 2);
        TAB_AddCol(tab, 0, 4, 10, 0, "ROWID", 1, 0);
        TAB_AddCol(tab, 1, 2, 10, 0, "QTY", 1, 1);
        TAB_SetType(tab, handle);
        TAB_AddIndex(tab, 0, 1, 1, 0);
        TAB_SetIndPart(tab, 0, 0, 1, 0);
        TAB_AddIndex(tab, 1, 1, 1, 0);
        TAB_SetIndPart(tab, 1, 0, 0, 0);
        TAB_AllocBuffers(tab);
        EXPECT_EQ(TIO_Initialise(tab), 0);
        EXPECT_EQ(TIO_Open(tab), 0);
        return tab;
    }
    // Sets QTY to the NUM of the given bytes (without the terminator).
    void SetNum(TAB* tab, std::vector<uint8_t> num) {
        TAB_Zero(tab);
        num.push_back(0);
        COL_FromC(col(tab, 1), 100, num.data(), int32_t(num.size() - 1));
    }
    std::vector<std::string> KeyBytes(TAB* tab) {
        auto* kt = static_cast<KPR_TABLE*>(TAB_Storage(tab));
        int c = SDS_OpenPartition(kt->store, kt->index_parts[0]);
        SDS_StartIndex(kt->store, c, nullptr, 0, 0);
        std::vector<std::string> out;
        uint8_t key[kSdsMaxKey];
        int32_t n = 0;
        while (SDS_NextKey(kt->store, c, key, &n) != 0) {
            std::string h;
            char b[4];
            for (int32_t i = 0; i < n; ++i) {
                std::snprintf(b, sizeof b, i ? " %02x" : "%02x", key[i]);
                h += b;
            }
            out.push_back(h);
        }
        SDS_ClosePartition(kt->store, c);
        return out;
    }
};

TEST(KprDriver, NumericKeysAreFoundAndRefusedByValueWhateverTheirBytes) {
    struct Layout { bool zero_digit; const char* keys_after; };
    const Layout layouts[] = {
        {true, "c2 02 01 00|c2 02 33 00|c2 03 01 00"},
        {false, "c2 02 00|c2 02 33 00|c2 03 00"},
    };
    for (const Layout& lay : layouts) {
        SCOPED_TRACE(lay.keys_after);
        HandLaid d(lay.zero_digit);
        TAB* t = d.T2();
        TAB_SetIndno(t, 0);
        struct Lookup { std::vector<uint8_t> num; int found; };
        const Lookup lookups[] = {
            {{0xC2, 0x02, 0x01}, 0},         // 100, as an integer gives it
            {{0xC2, 0x02}, 0},               // 100, as a binary field gives it
            {{0xC2, 0x03}, 0},               // 200
            {{0xC2, 0x03, 0x01, 0x01}, 0},
            {{0xC2, 0x02, 0x02}, 1},         // 101: none
        };
        for (const Lookup& l : lookups) {
            d.SetNum(t, l.num);
            EXPECT_EQ(TIO_Read(t, 0), l.found) << l.num.size();
        }
        // A second 100 is a duplicate in either encoding; 150 is new and goes between them.
        for (std::vector<uint8_t> again : {std::vector<uint8_t>{0xC2, 0x02}, std::vector<uint8_t>{0xC2, 0x02, 0x01}}) {
            d.SetNum(t, again);
            EXPECT_EQ(TIO_Insert(t), 1);
        }
        d.SetNum(t, {0xC2, 0x02, 0x33});
        EXPECT_EQ(TIO_Insert(t), 0);
        std::string keys;
        for (const std::string& k : d.KeyBytes(t)) keys += (keys.empty() ? "" : "|") + k;
        EXPECT_EQ(keys, lay.keys_after);   // the stored keys keep their bytes and byte order
        // A range start at 100 in the other encoding starts at the stored 100.
        d.SetNum(t, lay.zero_digit ? std::vector<uint8_t>{0xC2, 0x02} : std::vector<uint8_t>{0xC2, 0x02, 0x01});
        ASSERT_EQ(TIO_Start(t, 0, INDEX_AT_OR_AFTER), 0);
        std::vector<std::string> from;
        char text[64];
        for (TAB_Zero(t); TIO_Next(t) == 0; TAB_Zero(t)) {
            COL_ToC(d.col(t, 1), 1, text, sizeof text);
            from.push_back(text);
        }
        EXPECT_EQ(from, (std::vector<std::string>{"100", "150", "200"}));
        TIO_Close(t);
    }
}

// T3 (ROWID, QTY NUMERIC(10,2), NAME CHAR(10)) unique on (QTY, NAME), laid out by hand with
// 100 under two byte forms: (c2 02 00, "z") and (c2 02 01 01, "a"). In the file's order the second
// key of value (100, "a") stands after (100, "z").
TEST(KprDriver, AUniqueKeyOfSeveralPartsIsADuplicateWhateverBytesItsNumericPartsHave) {
    Dict d;
    ASSERT_EQ(KPR_CreateTable(d.con, "T3"), 0);
    const uint8_t parts[] = {0, 1};
    ASSERT_EQ(KPR_CreateIndex(d.con, "T3", 2, parts), 0);
    {
        SDS* s = KPR_Source(d.con)->store;
        int32_t data = KPR_FindTable(s, "T3"), keys = KPR_FindIndex(s, data, 2, parts);
        int slot = SDS_OpenPartition(s, keys);
        const std::vector<std::vector<uint8_t>> nums = {{0xC2, 0x02}, {0xC2, 0x02, 0x01, 0x01}};
        const char names[] = {'z', 'a'};
        for (size_t r = 0; r < 2; ++r) {
            std::vector<uint8_t> row = {0, uint8_t(nums[r].size())};
            row.insert(row.end(), nums[r].begin(), nums[r].end());
            row.insert(row.end(), {1, 1, uint8_t(names[r])});
            int32_t rid = SDS_InsertSourceRow(s, data, row.data(), int32_t(row.size()));
            std::vector<uint8_t> key(nums[r]);
            key.insert(key.end(), {0, uint8_t(names[r]), 0});
            ASSERT_EQ(SDS_InsertKey(s, slot, key.data(), int32_t(key.size()), rid, 1), 0);
        }
        SDS_ClosePartition(s, slot);
        SDS_Commit(s);
    }
    TAB* t = TAB_New(d.stmt, "T3", 3, 2);
    TAB_AddCol(t, 0, 4, 10, 0, "ROWID", 1, 0);
    TAB_AddCol(t, 1, 2, 10, 2, "QTY", 1, 1);
    TAB_AddCol(t, 2, 1, 10, 0, "NAME", 1, 1);
    TAB_SetType(t, d.handle);
    TAB_AddIndex(t, 0, 1, 2, 0);
    TAB_SetIndPart(t, 0, 0, 1, 0);
    TAB_SetIndPart(t, 0, 1, 2, 0);
    TAB_AddIndex(t, 1, 1, 1, 0);
    TAB_SetIndPart(t, 1, 0, 0, 0);
    TAB_AllocBuffers(t);
    ASSERT_EQ(TIO_Initialise(t), 0);
    ASSERT_EQ(TIO_Open(t), 0);
    struct Insert { std::vector<uint8_t> num; const char* name; int result; };
    const Insert inserts[] = {
        {{0xC2, 0x02, 0x01}, "a", 1},    // (100, "a") stands as c2 02 01 01, after (100, "z")
        {{0xC2, 0x02}, "a", 1},
        {{0xC2, 0x02, 0x01}, "z", 1},
        {{0xC2, 0x02, 0x01}, "m", 0},
        {{0xC2, 0x02, 0x02}, "a", 0},    // 101
    };
    for (const Insert& c : inserts) {
        TAB_Zero(t);
        std::vector<uint8_t> num(c.num);
        num.push_back(0);
        COL_FromC(d.col(t, 1), 100, num.data(), int32_t(num.size() - 1));
        COL_FromC(d.col(t, 2), 1, c.name, 1);
        EXPECT_EQ(TIO_Insert(t), c.result) << c.num.size() << " " << c.name;
    }
    EXPECT_EQ(d.KeyCount(t, 0), 4u);
    TIO_Close(t);
}

TEST(KprDriver, DescendingPartReturnsRowsFromTheHighestValueDown) {
    Dict d;
    d.MakeT1();
    TAB* t = d.T1();
    const int qty[] = {5, -3, 120, 0, 47, 9};
    for (int i = 0; i < 6; ++i) {
        d.Set(t, ("n" + std::to_string(i)).c_str(), qty[i]);
        ASSERT_EQ(TIO_Insert(t), 0);
    }
    TAB_SetIndno(t, 1);
    TAB_Zero(t);
    ASSERT_EQ(TIO_Start(t, 1, INDEX_FIRST), 0);
    std::vector<int> got;
    for (TAB_Zero(t); TIO_Next(t) == 0; TAB_Zero(t)) got.push_back(d.Qty(t));
    EXPECT_EQ(got, (std::vector<int>{120, 47, 9, 5, 0, -3}));
    TIO_Close(t);
}

TEST(KprDriver, DeletingDuringAKeyScanReturnsEveryRemainingRowOnce) {
    Dict d;
    d.MakeT1();
    TAB* t = d.T1();
    for (int i = 0; i < 300; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "k%03d", (i * 37) % 300);
        d.Set(t, n, i);
        ASSERT_EQ(TIO_Insert(t), 0);
    }
    STMT_SetDetail(d.stmt, 304, nullptr);
    TAB_SetIndno(t, 0);
    TAB_Zero(t);
    ASSERT_EQ(TIO_Start(t, 0, INDEX_FIRST), 0);
    std::vector<std::string> seen;
    int n = 0;
    for (TAB_Zero(t); TIO_Next(t) == 0; TAB_Zero(t), ++n) {
        seen.push_back(d.Name(t));
        if (n % 2 == 0) {
            ASSERT_EQ(TIO_Delete(t), 0);
        }
    }
    ASSERT_EQ(seen.size(), 300u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300u);
    EXPECT_EQ(d.Scan(t).size(), 150u);
    EXPECT_EQ(d.KeyCount(t, 0), 150u);
    EXPECT_EQ(d.KeyCount(t, 1), 150u);
    TIO_Close(t);
}

TEST(KprDriver, UpdateRewritesTheRowAndRefusesADuplicateUniqueKey) {
    Dict d;
    d.MakeT1();
    TAB* t = d.T1();
    d.Set(t, "apple", 1);
    ASSERT_EQ(TIO_Insert(t), 0);
    d.Set(t, "pear", 2);
    ASSERT_EQ(TIO_Insert(t), 0);
    STMT_SetDetail(d.stmt, kUpdate, nullptr);
    // Only QTY changes: the unique key stays, the descending index follows the new value.
    TAB_SetIndno(t, 0);
    d.Set(t, "pear", 0);
    ASSERT_EQ(TIO_Read(t, 0), 0);
    for (int i = 0; i < t->ncols; ++i) COL_SetHasNotChanged(d.col(t, i));
    int32_t q = 99;
    COL_FromC(d.col(t, 2), 4, &q, 4);
    ASSERT_EQ(TIO_Update(t), 0);
    d.Set(t, "pear", 0);
    ASSERT_EQ(TIO_Read(t, 0), 0);
    EXPECT_EQ(d.Qty(t), 99);
    // NAME to an existing value: refused, nothing changes.
    for (int i = 0; i < t->ncols; ++i) COL_SetHasNotChanged(d.col(t, i));
    COL_FromC(d.col(t, 1), 1, "apple", 5);
    EXPECT_EQ(TIO_Update(t), 1);
    EXPECT_EQ(d.Scan(t), (std::vector<std::string>{"apple", "pear"}));
    EXPECT_EQ(d.KeyCount(t, 0), 2u);
    EXPECT_EQ(d.KeyCount(t, 1), 2u);
    TIO_Close(t);
}

TEST(KprDriver, BinaryValuesKeepTheirLengthAndOversizedRowsAreRefused) {
    Dict d;
    d.MakeT1();
    TAB* t = d.T1();
    // C type -4 in this system: 7 length digits, then the bytes.
    std::string bin = "0000006" + std::string("a\0b\0\0c", 6);
    d.Set(t, "bin", 1);
    COL_FromC(d.col(t, 3), -4, bin.data(), int32_t(bin.size()));
    ASSERT_EQ(TIO_Insert(t), 0);
    d.Set(t, "bin", 0);
    TAB_SetIndno(t, 0);
    ASSERT_EQ(TIO_Read(t, 0), 0);
    char out[64] = {};
    int32_t n = COL_ToC(d.col(t, 3), -4, out, sizeof out);
    EXPECT_EQ(std::string(out, size_t(n)), bin);
    // 2100 bytes cannot be one stored row.
    std::string big = "0002100" + std::string(2100, 'x');
    d.Set(t, "big", 2);
    COL_FromC(d.col(t, 3), -4, big.data(), int32_t(big.size()));
    EXPECT_THROW(TIO_Insert(t), ErrorTrap);
    EXPECT_EQ(d.StmtError(), "S1000:0:Insert T1");
    EXPECT_EQ(d.Scan(t), (std::vector<std::string>{"bin"}));
    TIO_Close(t);
}

TEST(KprDriver, BootstrapTableOpensOnlyForSelectOrInternalStatements) {
    Dict d;
    ASSERT_EQ(KPR_CreateTable(d.con, "KPRBOOTSTRAP"), 0);
    struct Case { int32_t type; int internal; bool opens; };
    const Case cases[] = {{kSelect, 0, true}, {kUpdate, 0, false}, {kUpdate, 1, true}};
    for (const Case& c : cases) {
        STMT_SetDetail(d.stmt, c.type, nullptr);
        STMT_SetInternal(d.stmt, c.internal);
        TAB* tab = TAB_New(d.stmt, "KPRBOOTSTRAP", 1, 0);
        TAB_AddCol(tab, 1, 1, 64, 0, "TEXT", 1, 1);
        TAB_SetType(tab, d.handle);
        TAB_AllocBuffers(tab);
        ASSERT_EQ(TIO_Initialise(tab), 0);
        if (c.opens) {
            EXPECT_EQ(TIO_Open(tab), 0);
            TIO_Close(tab);
        } else {
            EXPECT_THROW(TIO_Open(tab), ErrorTrap);
            EXPECT_EQ(d.StmtError(), "S1000:0:ILLEGAL ATTEMPT TO OPEN KPRBOOTSTRAP");
        }
    }
    STMT_SetInternal(d.stmt, 0);
}

TEST(KprDriver, UnknownTablesAndIndexesAreReportedByName) {
    Dict d;
    TAB* tab = TAB_New(d.stmt, "NOSUCH", 1, 0);
    TAB_AddCol(tab, 1, 1, 10, 0, "A", 1, 1);
    TAB_SetType(tab, d.handle);
    TAB_AllocBuffers(tab);
    EXPECT_THROW(TIO_Initialise(tab), ErrorTrap);
    EXPECT_EQ(d.StmtError(), "S1000:0:Find NOSUCH");
    ASSERT_EQ(KPR_CreateTable(d.con, "T1"), 0);   // no index partitions
    EXPECT_THROW(d.T1(), ErrorTrap);
    EXPECT_EQ(d.StmtError(), "S1000:0:Find index 0 T1");
}

TEST(KprDriver, DirectoriesRefuseDuplicatesAndDropRemovesIndexes) {
    Dict d;
    d.MakeT1();
    EXPECT_EQ(KPR_CreateTable(d.con, "T1"), -1);
    const uint8_t name[] = {0}, both[] = {0, 1};
    EXPECT_EQ(KPR_CreateIndex(d.con, "T1", 1, name), -1);
    EXPECT_EQ(KPR_CreateIndex(d.con, "NOSUCH", 1, name), -1);
    EXPECT_EQ(KPR_VerifyIndex(d.con, "T1", 1, name), 1);
    EXPECT_EQ(KPR_VerifyIndex(d.con, "T1", 2, both), 0);
    EXPECT_EQ(KPR_DropIndex(d.con, "T1", 1, name), 0);
    EXPECT_EQ(KPR_VerifyIndex(d.con, "T1", 1, name), 0);
    EXPECT_EQ(KPR_DropIndex(d.con, "NOSUCH", 1, name), -1);
    EXPECT_EQ(KPR_DropTable(d.con, "T1"), 0);
    SDS* s = KPR_OpenSource(d.con);
    EXPECT_EQ(KPR_FindTable(s, "T1"), -1);
    const uint8_t qty[] = {1};
    EXPECT_EQ(KPR_VerifyIndex(d.con, "T1", 1, qty), 0);
    // The directory of indexes is empty again.
    int c = SDS_OpenPartition(s, kSdsIndexDirectory);
    SDS_StartIndex(s, c, nullptr, 0, 0);
    EXPECT_EQ(SDS_NextKey(s, c, nullptr, nullptr), 0);
    SDS_ClosePartition(s, c);
}

// An open dictionary table, and a read hold (as a statement's preparation takes), let the
// table's read transactions share the reader lock; closing the table, ending the hold and a
// write give it up, so nothing is left locked once the reads are done.
TEST(KprDriver, OpenTablesAndReadHoldsShareTheReaderLockUntilClosed) {
    Dict d;
    d.MakeT1();
    SDS* store = KPR_Source(d.con)->store;
    ASSERT_NE(store, nullptr);
    auto leased = [&] { return store->lease != 0; };
    TAB* t = d.T1();
    d.Set(t, "pear", 1);
    ASSERT_EQ(TIO_Insert(t), 0);   // a write: no lease after it
    EXPECT_FALSE(leased());
    EXPECT_EQ(d.Scan(t), (std::vector<std::string>{"pear"}));
    EXPECT_TRUE(leased()) << "the open table's reads keep the lock";
    TIO_Close(t);
    EXPECT_FALSE(leased()) << "closing the table gives it up";
    EXPECT_EQ(store->holds, 0);

    SDS* held = KPR_BeginReadHold(d.con);
    EXPECT_EQ(held, store);
    KPR_BeginReadTrans(d.con);
    KPR_EndReadTrans(d.con);
    EXPECT_TRUE(leased());
    KPR_EndReadHold(held);
    EXPECT_FALSE(leased());
    EXPECT_EQ(store->holds, 0);
    KPR_BeginReadTrans(d.con);
    KPR_EndReadTrans(d.con);
    EXPECT_FALSE(leased()) << "no hold, no lease";
}

TEST(KprDriver, DictionaryWritesRaiseTheChangeCounter) {
    Dict d;
    KPR_SOURCE* src = KPR_Source(d.con);
    uint16_t before = src->counter;
    d.MakeT1();   // three write transactions
    EXPECT_EQ(src->counter, uint16_t((before == 0 ? 110 : before) + 3));
}

TEST(KprDriver, KeyLongerThanAnEntryHoldsIsRefusedAtInsert) {
    Dict d;
    ASSERT_EQ(KPR_CreateTable(d.con, "T2"), 0);
    const uint8_t note[] = {0};
    ASSERT_EQ(KPR_CreateIndex(d.con, "T2", 1, note), 0);
    TAB* tab = TAB_New(d.stmt, "T2", 2, 2);
    TAB_AddCol(tab, 0, 4, 10, 0, "ROWID", 1, 0);
    TAB_AddCol(tab, 1, 1, 300, 0, "NOTE", 1, 1);
    TAB_SetType(tab, d.handle);
    TAB_AddIndex(tab, 0, 0, 1, 0);
    TAB_SetIndPart(tab, 0, 0, 1, 0);
    TAB_AddIndex(tab, 1, 1, 1, 0);
    TAB_SetIndPart(tab, 1, 0, 0, 0);
    TAB_AllocBuffers(tab);
    ASSERT_EQ(TIO_Initialise(tab), 0);
    ASSERT_EQ(TIO_Open(tab), 0);
    std::string fits(249, 'f'), long_value(250, 'l');   // the key column's zero byte makes 250 and 251
    TAB_Zero(tab);
    COL_FromC(&tab->cols[1], 1, fits.c_str(), int32_t(fits.size()));
    EXPECT_EQ(TIO_Insert(tab), 0);
    TAB_Zero(tab);
    COL_FromC(&tab->cols[1], 1, long_value.c_str(), int32_t(long_value.size()));
    EXPECT_THROW(TIO_Insert(tab), ErrorTrap);
    EXPECT_EQ(d.StmtError(), "S1000:0:Insert T2");
    EXPECT_EQ(d.Scan(tab).size(), 1u) << "the refused row was not stored";
    TIO_Close(tab);
}

// The file is full when the index's key block must split, after the row itself was stored: the
// trap forgets the row too, so no row is left in the table without its key.
TEST(KprDriver, TrapPartWayThroughAnInsertLeavesNoRowWithoutItsKey) {
    Dict d;
    ASSERT_EQ(KPR_CreateTable(d.con, "T2"), 0);
    const uint8_t name[] = {0};
    ASSERT_EQ(KPR_CreateIndex(d.con, "T2", 1, name), 0);
    TAB* tab = TAB_New(d.stmt, "T2", 2, 2);
    TAB_AddCol(tab, 0, 4, 10, 0, "ROWID", 1, 0);
    TAB_AddCol(tab, 1, 1, 20, 0, "NAME", 1, 1);
    TAB_SetType(tab, d.handle);
    TAB_AddIndex(tab, 0, 0, 1, 0);
    TAB_SetIndPart(tab, 0, 0, 1, 0);
    TAB_AddIndex(tab, 1, 1, 1, 0);
    TAB_SetIndPart(tab, 1, 0, 0, 0);
    TAB_AllocBuffers(tab);
    ASSERT_EQ(TIO_Initialise(tab), 0);
    ASSERT_EQ(TIO_Open(tab), 0);
    // No block can be added from here on. A row of 20 characters takes 24 bytes of the data
    // block and 26 of the key block, so the key block is the first to run out.
    ASSERT_EQ(truncate(d.path.c_str(), off_t(kSdsMaxBlocks) * kSdsBlockSize), 0);
    // The last block is not left all zeros, or the next writer would take the unused zero blocks
    // at the end back.
    int fd = open(d.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "x", 1, off_t(kSdsMaxBlocks) * kSdsBlockSize - 1), 1);
    close(fd);
    size_t stored = 0;
    bool trapped = false;
    for (int i = 0; i < 200 && !trapped; ++i) {
        char v[32];
        std::snprintf(v, sizeof v, "name%016d", i);
        TAB_Zero(tab);
        COL_FromC(&tab->cols[1], 1, v, 20);
        try {
            ASSERT_EQ(TIO_Insert(tab), 0);
            ++stored;
        } catch (const ErrorTrap&) {
            trapped = true;
        }
    }
    ASSERT_TRUE(trapped);
    EXPECT_EQ(d.Scan(tab).size(), stored);
    EXPECT_EQ(d.KeyCount(tab, 0), stored);
    TIO_Close(tab);
}

TEST(KprDriver, StatementUnderAnotherDsnReadsThatDictionary) {
    Dict d;
    d.MakeT1();
    std::string other = d.dir.Path("other.kpr");
    SDS_Close(KPR_CreateTemp(d.con, other.c_str()));
    SDS* first = KPR_OpenSource(d.con);
    CON_SetDSN(d.con, "dsn2");
    CON_SetDictPath(d.con, other.c_str());
    SDS* second = KPR_OpenSource(d.con);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(KPR_FindTable(second, "T1"), -1) << "the other dictionary has no T1";
    EXPECT_GE(KPR_FindTable(first, "T1"), 0) << "the first store stays open";
    EXPECT_EQ(std::string(KPR_Source(d.con)->dsn), "dsn2");
    SDS_Close(first);
}

TEST(KprConnect, MissingDictionaryIsRefusedWithItsPath) {
    DsTestTables t(2048, 64);
    std::string p = t.dir.Path("missing.kpr");
    CON_SetDictPath(t.con, p.c_str());
    EXPECT_THROW(KPR_Connect(t.con), ErrorTrap);
    std::string e = t.NextError();
    EXPECT_NE(e.find("C1000"), std::string::npos) << e;
    EXPECT_NE(e.find("Cannot open KPR file " + p), std::string::npos) << e;
}

TEST(KprConnect, BootstrapRowsOrKernelDefaults) {
    Dict d;
    EXPECT_EQ(CON_KTabDef(d.con), CATKER_OldDefinitions()) << "no bootstrap table: the built-in definitions";
    EXPECT_EQ(CON_NKTabDef(d.con), kCatOldKernelTables);
    ASSERT_EQ(KPR_CreateTable(d.con, "KPRBOOTSTRAP"), 0);
    SDS* s = KPR_OpenSource(d.con);
    int32_t part = KPR_FindTable(s, "KPRBOOTSTRAP");
    const std::string text = "create table x (a char(1));";
    std::string row = std::string(1, '\0') + char(text.size()) + text;
    SDS_InsertSourceRow(s, part, reinterpret_cast<const uint8_t*>(row.data()), int32_t(row.size()));
    SDS_Commit(s);
    KPR_Disconnect(d.con);
    KPR_Connect(d.con);
    ASSERT_EQ(CON_NKTabDef(d.con), 1) << "the stored statements replace the built-in definitions";
    const auto* defs = static_cast<const CAT_TABDEF*>(CON_KTabDef(d.con));
    EXPECT_EQ(std::string(defs[0].create), text);
    EXPECT_EQ(defs[0].nextra, 0);
}

TEST(KprConnect, NewDictionaryGetsKernelPartitionsAndItsIniKey) {
    DsTestTables t(2048, 64);
    CON_SetStartupDir(t.con, t.dir.path().c_str());
    CON_SetNewDictDir(t.con, t.dir.path().c_str());
    CON_SetDSN(t.con, "newdsn");
    CON_SetKPRCreate(t.con, 1);
    ASSERT_EQ(KPR_Connect(t.con), 0);
    SDS* s = KPR_OpenSource(t.con);
    ASSERT_NE(s, nullptr);
    // Partitions carry the catalog's (upper-case) names, by which the driver opens them.
    int32_t tables = KPR_FindTable(s, "KPRTABLES"), columns = KPR_FindTable(s, "KPRCOLUMNS");
    EXPECT_GT(tables, 3);
    EXPECT_GT(columns, 3);
    // The built-in (old-format) kernel layout: kprtables by tabid (column 3) and by tabname
    // (column 1), kprcolumns by (tabid, colno) (columns 2 and 3).
    const uint8_t tabid[] = {2}, tabname[] = {0}, column[] = {1, 2}, rowid[] = {uint8_t(-1)};
    EXPECT_GE(KPR_FindIndex(s, tables, 1, tabid), 0);
    EXPECT_GE(KPR_FindIndex(s, tables, 1, tabname), 0);
    EXPECT_LT(KPR_FindIndex(s, tables, 1, rowid), 0) << "the ROWID index has no partition";
    EXPECT_GE(KPR_FindIndex(s, columns, 2, column), 0);
    EXPECT_GE(KPR_FindTable(s, "KPRINDICES"), 0);
    EXPECT_GE(KPR_FindTable(s, "KPRSOURCES"), 0);
    char value[1100] = "";
    GetIniString("newdsn", "Dictionary", "", value, sizeof value, t.dir.Path("orvexsd.ini").c_str());
    EXPECT_EQ(std::string(value), std::string(CON_DictPath(t.con)));
    KPR_Disconnect(t.con);
}

// The DSN names the INI section that gets the new dictionary's key: the probe's DSN "Data Source
// Defaults" pointed every data source at a client-made dictionary, "configuration settings"
// made every later connection fail validation, and an absolute path overwrote a file outside
// every configured directory. (The installation's INI, whose [Data Sources] would list the
// data sources, is not there for tests.)
TEST(KprConnect, NewDictionaryOnlyForADataSourcesOwnSection) {
    DsTestTables t(2048, 64);
    const std::string ini = t.dir.Path("orvexsd.ini");
    const std::string server = "[Data Sources]\nlisted=Active\n\n[Data Source Defaults]\nLockTimeout=5\n";
    const std::string victim = t.dir.Path("victim");
    ASSERT_TRUE(WriteFile(victim, "keep"));
    struct Case { std::string dsn; bool made; };
    const Case cases[] = {
        {"Data Source Defaults", false},
        {"configuration settings", false},
        {"Configuration Settings  ", false},
        {"DEBUG.kpr", false},
        {"data sources", false},
        {"sales_access", false},
        {victim, false},                               // an absolute path, not listed
        {"sub/../victim", false},                      // any path, not listed
        {"", false},
        {t.dir.Path("listed"), false},                 // only the installation's list counts
        {"plain", true},                               // a plain name: its own section and file
    };
    CON_SetStartupDir(t.con, t.dir.path().c_str());
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(ini, server));
        CON_SetNewDictDir(t.con, nullptr);
        CON_SetDictPath(t.con, c.dsn.empty() ? t.dir.Path("empty").c_str() : c.dsn.c_str());
        CON_SetDSN(t.con, c.dsn.c_str());
        CON_SetKPRCreate(t.con, 1);
        if (c.made) {
            EXPECT_EQ(KPR_Connect(t.con), 0) << c.dsn;
            char value[1100] = "";
            GetIniString(Path_Filename(c.dsn.c_str()), "Dictionary", "", value, sizeof value, ini.c_str());
            EXPECT_EQ(std::string(value), std::string(CON_DictPath(t.con))) << c.dsn;
            KPR_Disconnect(t.con);
        } else {
            EXPECT_THROW(KPR_Connect(t.con), ErrorTrap) << c.dsn;
            std::string e = t.NextError();
            EXPECT_EQ(e.rfind("C1000:0:cannot create: ", 0), 0u) << c.dsn << ": " << e;
            EXPECT_EQ(ReadFile(ini), server) << c.dsn << ": the server INI is unchanged";
        }
        EXPECT_EQ(ReadFile(victim), "keep") << c.dsn;
        CON_SetKPRCreate(t.con, 0);
    }
}

}  // namespace
