// Tests of the handle map. The map is process-wide, so the cases that depend on a fresh map
// run in a fresh process.
#include "engine/api/map.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace {

// A macro, not a function, because its return has to leave the test body itself: the parent only
// judges the child's exit, and the child runs the rest of the test.
#define RUN_FRESH()                                                                  \
    if (!InFreshChild()) {                                                           \
        ChildResult fresh = RunFreshTest();                                          \
        EXPECT_TRUE(fresh.ExitedWith(0)) << fresh.Describe();                        \
        return;                                                                      \
    }

TEST(HandleMap, HandlesStartAt1000AndTheLowestFreeSlotIsReused) {
    RUN_FRESH();
    int objects[4];
    EXPECT_EQ(MAP_HAlloc(&objects[0]), 1000);
    MAP_HFree(1000);
    EXPECT_EQ(MAP_UnixHandle(1000), nullptr);
    EXPECT_EQ(MAP_HAlloc(&objects[0]), 1000);
    EXPECT_EQ(MAP_HAlloc(&objects[1]), 1001);
    EXPECT_EQ(MAP_HAlloc(&objects[2]), 1002);
    EXPECT_EQ(MAP_HAlloc(&objects[3]), 1003);
    MAP_HFree(1003);
    MAP_HFree(1001);
    // The higher slot was freed first, so handing slots out in the order they were freed would
    // give 1003 here.
    EXPECT_EQ(MAP_HAlloc(&objects[3]), 1001);
    EXPECT_EQ(MAP_HAlloc(&objects[1]), 1003);
    EXPECT_EQ(MAP_UnixHandle(1001), &objects[3]);
    EXPECT_EQ(MAP_UnixHandle(1003), &objects[1]);
}

TEST(HandleMap, GrowsBy512ZeroedSlots) {
    RUN_FRESH();
    std::vector<int> objects(600);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(MAP_HAlloc(&objects[i]), 1000 + i);
    EXPECT_EQ(MAP_UnixHandle(1512), nullptr);         // beyond the 512 slots
    EXPECT_EQ(MAP_HAlloc(&objects[512]), 1512);       // the 513th object: 1024 slots now
    EXPECT_EQ(MAP_UnixHandle(1512), &objects[512]);
    // Handles 1513 to 2023 are the other 511 slots of the second block; 2024 is the first beyond
    // the map.
    for (int h = 1513; h < 2024; ++h) ASSERT_EQ(MAP_UnixHandle(h), nullptr) << h;   // zeroed
    EXPECT_EQ(MAP_UnixHandle(2024), nullptr);
    for (int i = 0; i < 513; ++i) ASSERT_EQ(MAP_UnixHandle(1000 + i), &objects[i]);  // kept over growth
}

// Runs without a fresh process because it compares only against the handle it was given, whatever
// other tests left in the map.
TEST(HandleMap, BadHandlesMapToNothingAndFreeingThemChangesNothing) {
    int object = 0;
    int32_t h = MAP_HAlloc(&object);
    ASSERT_GE(h, 1000);
    // 999 is just below slot 0, INT32_MIN must be turned away before any subtraction, and
    // INT32_MAX passes the lower test and fails the upper one.
    const int32_t bad[] = {999, 0, -1, -1000, INT32_MIN, INT32_MAX, h + 100000};
    for (int32_t b : bad) {
        EXPECT_EQ(MAP_UnixHandle(b), nullptr) << b;
        MAP_HFree(b);
    }
    EXPECT_EQ(MAP_UnixHandle(h), &object);
    MAP_HFree(h);
    EXPECT_EQ(MAP_UnixHandle(h), nullptr);
}

TEST(HandleMap, ReverseLookupFindsOnlyRegisteredObjects) {
    int a = 0, b = 0, never = 0;
    int32_t ha = MAP_HAlloc(&a);
    int32_t hb = MAP_HAlloc(&b);
    EXPECT_EQ(MAP_HandleNum(&a), ha);
    EXPECT_EQ(MAP_HandleNum(&b), hb);
    EXPECT_EQ(MAP_HandleNum(&never), -1);
    EXPECT_EQ(MAP_HandleNum(nullptr), -1);
    // The slot of a is emptied while b stays registered, so the search has to pass over a free
    // slot without matching it.
    MAP_HFree(ha);
    EXPECT_EQ(MAP_HandleNum(&a), -1);
    MAP_HFree(hb);
}

}  // namespace
