// Driver registry: the built-in handles, look-ups by name, capability look-ups, the source
// lists, broadcasts that stop at the first failure and survive hooks that walk the list, the
// handle map, and a connection without drivers.
#include "engine/datasource/ds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/datasource/dstest.h"
#include "engine/datasource/tt.h"

namespace {

// What the connection-wide hooks of the fake drivers saw, and what they answer.
struct Hooks {
    std::vector<std::string> calls;
    int fail_driver = 0;       // this fake answers 1
    int lookups_inside = 0;    // the hook of fake 1 walks the driver list this often
};
Hooks& hooks() {
    static Hooks h;
    return h;
}

template <int N>
int hook(CON* con, int32_t argument, void* record) {
    hooks().calls.push_back("F" + std::to_string(N) + ":" + std::to_string(argument) +
                            (record != nullptr ? "+record" : ""));
    if (N == 1)
        for (int i = 0; i < hooks().lookups_inside; ++i) DS_Lookup(con, "none");
    return hooks().fail_driver == N ? 1 : 0;
}

template <int N>
const DSD_CAPABILITY kHookCaps[] = {
    {DSD_CONFIGURE, DSD_Fn(hook<N>)},  {DSD_TRANSACT, DSD_Fn(hook<N>)},  {DSD_TXNINFO, DSD_Fn(hook<N>)},
    {DSD_DISCONNECT, DSD_Fn(hook<N>)}, {DSD_CREATEDICTIONARY, DSD_Fn(hook<N>)},
};
const DSD kFake1 = {"FAKE1", 5, kHookCaps<1>, DSD_TYPE_EXTERNAL, "2.00.0000", "first", 0};
const DSD kFake2 = {"$$FAKE2", 5, kHookCaps<2>, DSD_TYPE_INTERNAL, "1.00.0000", "", 0};
const DSD kFake3 = {"FAKE3", 2, kHookCaps<3>, DSD_TYPE_EXTERNAL, "3.00.0000", nullptr, 0};
const DSD kDizud = {"DIZUD", 0, nullptr, DSD_TYPE_EXTERNAL, "5.10.0000", nullptr, 0};

class Registry : public ::testing::Test {
protected:
    void SetUp() override { hooks() = Hooks{}; }
};

TEST_F(Registry, BuiltInDriversTakeHandlesOneToTenInTheirOrder) {
    DsTestConnection t;
    KER_Link(t.con);
    LinkExternalDataSources(t.con);   // the test program's link unit adds none
    const char* names[] = {"$$KPR", "$$HASH", "$$SINGLETON", "$$TEMP", "$$TRANSIENT",
                           "KPRLOG", "GENERIC", "$$QSS", "$$VIEW", "KPRPROLOG"};
    for (int h = 1; h <= 10; ++h) {
        EXPECT_EQ(DS_Lookup(t.con, names[h - 1]), h) << names[h - 1];
        EXPECT_STREQ(DS_Name(t.con, h), names[h - 1]);
    }
    EXPECT_EQ(DS_Name(t.con, 11), nullptr);
    EXPECT_EQ(DS_Name(t.con, 0), nullptr);
    EXPECT_EQ(DS_Lookup(t.con, "$$TEMP "), 4);     // trailing blanks do not count
    EXPECT_EQ(DS_Lookup(t.con, "$$temp"), -1);     // case does
    EXPECT_EQ(DS_Lookup(t.con, nullptr), -1);
    EXPECT_EQ(DS_Type(t.con, "GENERIC"), DSD_TYPE_GENERIC);
    EXPECT_EQ(DS_Type(t.con, "$$TEMP"), DSD_TYPE_INTERNAL);
    EXPECT_EQ(DS_Type(t.con, "DIZUD"), -1);
    EXPECT_EQ(DS_Function(t.con, 4, DSD_START), DSD_Fn(TT_Start));
    EXPECT_EQ(DS_Function(t.con, 4, DSD_NEXT), DSD_Fn(TT_Sequential));   // one function, two codes
    EXPECT_EQ(DS_Function(t.con, 2, DSD_START), nullptr);
    EXPECT_EQ(DS_Function(t.con, 99, DSD_OPEN), nullptr);
    EXPECT_EQ(CON_TemporaryType(t.con), 4);
    EXPECT_EQ(CON_TransientType(t.con), 5);
    // The storage map: the driver list under handle 1, handle 2 left for the dictionary source.
    MAP* storage = CON_Storage(t.con);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(MAP_Get(storage, kStorageDrivers), DS_GetConnectionMap(t.con));
    EXPECT_FALSE(MAP_HandleIsValid(storage, kStorageKprSource));
}

TEST_F(Registry, SourceListsShowTheVisibleDriversInHandleOrder) {
    DsTestConnection t;
    KER_Link(t.con);
    EXPECT_EQ(AddDataSource(t.con, &kDizud), 11);
    std::string want = "KPRLOG;GENERIC;KPRPROLOG;DIZUD";
    char buf[64];
    EXPECT_EQ(DS_EnumerateSources(t.con, buf, want.size() + 1), 0);
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(DS_EnumerateSources(t.con, buf, want.size()), -2);   // one byte short of the NUL
    EXPECT_EQ(std::string(buf), "KPRLOG;GENERIC;KPRPROLOG");       // the names that fitted stay

    EXPECT_EQ(DS_EnumSourcesEx(t.con, 0x20, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "[DIZUD; ;32;5.10.0000]");
    EXPECT_EQ(DS_EnumSourcesEx(t.con, 36, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "[DIZUD; ;32;5.10.0000]");
    EXPECT_EQ(DS_EnumSourcesEx(t.con, 2, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "[GENERIC; ;2;1.00.0000]");
    EXPECT_EQ(DS_EnumSourcesEx(t.con, 0x40, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "");
    char small[44];   // the first two entries and the NUL, not the third
    EXPECT_EQ(DS_EnumSourcesEx(t.con, 1, small, sizeof small), -2);
    EXPECT_EQ(std::string(small), "[$$KPR; ;1;1.00.0000][$$HASH; ;1;1.00.0000]");
    EXPECT_EQ(DS_EnumSourcesEx(t.con, 1, buf, sizeof buf), -2);

    AddDataSource(t.con, &kFake1);
    std::string big(400, 'x');
    EXPECT_EQ(DS_EnumSourcesEx(t.con, 0x20, big.data(), big.size()), 0);
    EXPECT_EQ(std::string(big.c_str()), "[DIZUD; ;32;5.10.0000][FAKE1;first;32;2.00.0000]");
}

TEST_F(Registry, BroadcastsRunInHandleOrderAndStopAtTheFirstFailure) {
    DsTestConnection t;
    AddDataSource(t.con, &kFake1);
    AddDataSource(t.con, &kFake2);
    AddDataSource(t.con, &kFake3);
    hooks().lookups_inside = 3;   // walking the list inside a hook does not disturb the broadcast
    EXPECT_EQ(DS_Configure(t.con), 0);
    EXPECT_EQ(hooks().calls, (std::vector<std::string>{"F1:0", "F2:0", "F3:0"}));

    hooks().calls.clear();
    hooks().fail_driver = 2;
    EXPECT_EQ(DS_Transact(t.con, DS_TXN_ROLLBACK), -1);
    EXPECT_EQ(hooks().calls, (std::vector<std::string>{"F1:3", "F2:3"}));

    hooks().calls.clear();
    hooks().fail_driver = 0;
    int record = 0;
    EXPECT_EQ(DS_TxnInfo(t.con, 7, &record), 0);
    EXPECT_EQ(hooks().calls, (std::vector<std::string>{"F1:7+record", "F2:7+record"}));   // FAKE3 lacks it

    hooks().calls.clear();
    hooks().fail_driver = 1;
    EXPECT_EQ(DS_CreateDictionary(t.con), -1);
    EXPECT_EQ(hooks().calls, (std::vector<std::string>{"F1:0"}));

    hooks().calls.clear();
    hooks().fail_driver = 2;
    EXPECT_EQ(DS_Disconnect(t.con), -1);
    EXPECT_EQ(hooks().calls, (std::vector<std::string>{"F1:0", "F2:0"}));
    hooks().calls.clear();
    hooks().fail_driver = 3;   // FAKE3 has no disconnect hook
    EXPECT_EQ(DS_Disconnect(t.con), 0);
    EXPECT_EQ(hooks().calls, (std::vector<std::string>{"F1:0", "F2:0"}));
}

TEST_F(Registry, AConnectionWithoutDriversFindsNothingAndBroadcastsSucceed) {
    DsTestConnection t;
    EXPECT_EQ(DS_GetConnectionMap(t.con), nullptr);
    EXPECT_EQ(DS_Lookup(t.con, "$$TEMP"), -1);
    EXPECT_EQ(DS_Type(t.con, "$$TEMP"), -1);
    EXPECT_EQ(DS_Name(t.con, 1), nullptr);
    EXPECT_EQ(DS_Function(t.con, 1, DSD_OPEN), nullptr);
    EXPECT_EQ(DS_Configure(t.con), 0);
    EXPECT_EQ(DS_Disconnect(t.con), 0);
    char buf[8] = "junk";
    EXPECT_EQ(DS_EnumerateSources(t.con, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(hooks().calls.empty());
}

void* heap_alloc(void*, size_t n) {
    static std::vector<std::vector<uint8_t>> blocks;
    blocks.emplace_back(n, 0);
    return blocks.back().data();
}

TEST_F(Registry, HandleMapKeepsInsertionOrderAndUniqueHandles) {
    MAP* map = MAP_New(heap_alloc, nullptr);
    int a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(MAP_First(map), nullptr);
    EXPECT_EQ(MAP_Add(map, &a), 1);
    EXPECT_EQ(MAP_AddHandle(map, &b, 5), 5);
    EXPECT_EQ(MAP_AddHandle(map, &c, 5), -1);      // taken: nothing added
    EXPECT_EQ(MAP_Add(map, &c), 6);                // largest + 1
    EXPECT_EQ(MAP_AddHandle(map, &d, 3), 3);
    EXPECT_EQ(MAP_Get(map, 5), &b);
    EXPECT_EQ(MAP_Get(map, 2), nullptr);
    EXPECT_TRUE(MAP_HandleIsValid(map, 3));
    EXPECT_FALSE(MAP_HandleIsValid(map, 4));
    std::vector<int32_t> order;
    for (MAP_NODE* n = MAP_First(map); n != nullptr; n = MAP_Next(map)) order.push_back(MAP_Handle(map, n));
    EXPECT_EQ(order, (std::vector<int32_t>{1, 5, 6, 3}));
    MAP_NODE* second = MAP_NextFrom(map, MAP_First(map));
    EXPECT_EQ(MAP_Entry(map, second), &b);
    MAP_First(map);   // another walk moves the cursor ...
    EXPECT_EQ(MAP_Entry(map, MAP_NextFrom(map, second)), &c);   // ... NextFrom resumes from its node
    MAP_NODE stranger{};
    EXPECT_EQ(MAP_Handle(map, &stranger), -1);
}

}  // namespace
