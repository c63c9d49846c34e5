// Duplicate elimination of a join level: the query object runs the level's key program into a
// real hashed work table ($$HASH on the temporary file system) and asks it whether the key was
// there already; the start of a level empties the table.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "engine/datasource/dstest.h"

namespace {

TEST(QueryDedup, AKeySeenBeforeAtTheLevelIsADuplicateUntilTheLevelStartsAgain) {
    DsTestTables t;
    TAB* data = TAB_New(t.stmt, "T", 1, 0);
    TAB_AddCol(data, 1, 4, 10, 0, "A", 1, 1);
    TAB_AllocBuffers(data);
    TAB* hash = t.Table("$$HASH", {{"K", 4, 4}});
    ASSERT_NE(hash, nullptr);

    QRY* q = QRY_New(t.stmt, 1, 0, 1);   // the hash table in the extra slot 1
    QRY_SetTable(q, 0, data);
    QRY_SetTable(q, 1, hash);
    QRY_SetPlan(q, 0, 0, 0, 0);
    const uint8_t key[] = {0x0B, 0, 1, 0x13, 1, 1, 0x29};   // T.A into H.K
    QRY_SetDupElim(q, 0, hash, key, sizeof key);

    struct Step {
        int32_t value;
        bool level_start;
        int want;
    };
    const Step steps[] = {{7, false, 0}, {8, false, 0}, {7, false, 1}, {7, true, 0}, {8, false, 0}, {8, false, 1}};
    for (const Step& s : steps) {
        if (s.level_start) QRY_LevStart(q, 0);
        DsTestTables::SetInt(data, 0, s.value);
        EXPECT_EQ(QRY_GotDup(q, 0), s.want) << s.value;
    }
}

TEST(QueryDedup, ALevelWithoutKeyCodeHasNoDuplicates) {
    DsTestTables t;
    QRY* q = QRY_New(t.stmt, 1, 0, 0);
    QRY_SetPlan(q, 0, 0, 0, 0);
    EXPECT_EQ(QRY_GotDup(q, 0), 0);
    QRY_LevStart(q, 0);   // no table to empty
}

}  // namespace
