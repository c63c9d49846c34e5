// Block-store files of any content: opening, scanning every partition, reading keys and
// inserting a row either work or end with the corruption error, never loop, crash or read past
// the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/datasource/sds.h"
#include "fuzz/fuzz_util.h"
#include "head/trap.h"

// Writes the input as a store file, opens it and works through partitions 1 to 8: rows, then index
// keys, then inserts. A trap ends the work on one partition only; its changes are rolled back and
// the next one is tried. Nothing is committed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzConnection fc;
    static const std::string path = fc.dir + "/fuzz.kpr";
    if (size > 16 * 2048) return 0;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // A journal left by an earlier input would belong to other file content.
    std::remove((path + "-journal").c_str());
    SDS* s = nullptr;
    try {
        s = SDS_Open(fc.con, path.c_str());
    } catch (const ErrorTrap&) {
    }
    if (s == nullptr) {
        fc.drain();
        return 0;
    }
    uint8_t row[kSdsBlockSize], key[kSdsMaxKey];
    for (int32_t part = 1; part <= 8; ++part) {
        int slot = -1;
        try {
            slot = SDS_OpenPartition(s, part);
            if (slot < 0) continue;
            SDS_RewindPartition(s, slot);
            for (int32_t rid; (rid = SDS_NextRow(s, slot)) != 0;) SDS_GetRow(s, slot, rid, row, sizeof row);
            SDS_StartIndex(s, slot, nullptr, 0, 0);
            int32_t n = 0;
            while (SDS_NextKey(s, slot, key, &n) != 0) {}
            SDS_ReadIndex(s, slot, reinterpret_cast<const uint8_t*>("k"), 1);
            // Partition 1 is only read here, never written.
            if (part > 1) {
                SDS_InsertRow(s, slot, reinterpret_cast<const uint8_t*>("fuzz row"), 8);
                SDS_InsertKey(s, slot, reinterpret_cast<const uint8_t*>("k\0"), 2, 5, 1);
            }
        } catch (const ErrorTrap&) {
            SDS_Rollback(s);
        }
        // The slot is declared outside the try block, so it is closed after a trap as well.
        if (slot >= 0) SDS_ClosePartition(s, slot);
    }
    SDS_Rollback(s);
    SDS_Close(s);
    fc.drain();
    return 0;
}
