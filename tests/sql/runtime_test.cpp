// The script runner's stand-in runtime program: what its reads by key give, and that what it
// cannot stand for (a key leading to a deleted or missing record, a bad layout) is said, not
// passed over.
#include "tests/sql/runtime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/bbfiles/bbi.h"
#include "tests/support/child.h"

namespace {

// The customer files of the scripts: record 1 BB, record 2 deleted but still under key AA,
// key EE naming record 9, past the end of the file.
void MakeFiles(const ScratchDir& dir) {
    for (const char* f : {"custdata", "custix1"})
        std::filesystem::copy_file(std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/bbsql/" + f, dir.Path(f));
    const int data = open(dir.Path("custdata").c_str(), O_RDWR);
    ASSERT_GE(data, 0);
    const char bb[16] = {'B', 'B', 0, 0, 'R', 'O', 'M', 'E', char(0xFF), char(0xF9), 0, 0, 0, 0, 0, 0x2A};
    const char gone[16] = {0, 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    ASSERT_EQ(pwrite(data, bb, 16, 16), 16);
    ASSERT_EQ(pwrite(data, gone, 16, 32), 16);
    close(data);
    const int ix = open(dir.Path("custix1").c_str(), O_RDWR);
    ASSERT_GE(ix, 0);
    BBI_FILE* f = BBI_Open(ix, 0, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
    ASSERT_NE(f, nullptr);
    for (const auto& [key, recno] : {std::pair<const char*, long>{"BB", 1}, {"AA", 2}, {"EE", 9}}) {
        uint8_t k[16] = {};
        std::memcpy(k, key, 2);
        ASSERT_EQ(BBI_Insert(f, k, recno), recno) << key << " " << BBI_LastError();
    }
    BBI_Close(f);
    close(ix);
}

TEST(SqlRuntime, AProgramReadsByKeyAndSaysWhatItCannotRead) {
    ScratchDir dir;
    MakeFiles(dir);
    const struct {
        const char* line;
        const char* why;                      // a fragment, or "" for done
        std::vector<std::vector<SqlValue>> rows;   // for reads
    } cases[] = {
        {"runtime read CUST custix1 BB", "no .runtime file CUST", {}},
        {"runtime file CUST custdata 0", "a record length of at least 1", {}},
        {"runtime file CUST custdata 16 Q1-4", "bad field Q1-4", {}},
        {"runtime file CUST custdata 16 A0-4", "bad field A0-4", {}},
        {"runtime file CUST custdata 16 A9-17", "bad field A9-17", {}},
        {"runtime file CUST custdata 16 I1-9", "bad field I1-9", {}},
        {"runtime file CUST custdata 16 A1-4x", "bad field A1-4x", {}},
        {"runtime file CUST custdata 16 A1-4 A5-8 I9-10 X15-16", "", {}},
        {"runtime read CUST custix1 BB", "", {{"1", "BB", "ROME", "-7", "002a"}}},
        {"runtime read CUST custix1 \"BB\\x00\\x00\"", "", {{"1", "BB", "ROME", "-7", "002a"}}},
        {"runtime read CUST custix1 B", "", {}},
        {"runtime read CUST custix1 CC", "", {}},
        {"runtime read CUST custix1 AA", "record 2, which reads as deleted", {}},
        {"runtime read CUST custix1 EE", "record 9, which cannot be read", {}},
        {"runtime read CUST custix1 ABCDE", "a key of 1 to 4 bytes", {}},
        {"runtime read CUST custix9 BB", "cannot open custix9", {}},
        {"runtime read CUST custix1 \"open", "badly quoted", {}},
        {"lock CUST 16 31", "no .runtime before .lock", {}},
        {"runtime zmr", "usage: .runtime [kvt]", {}},
    };
    for (const auto& c : cases) {
        const SqlRuntimeAnswer a = SqlRuntimeLine(dir.path(), c.line);
        if (*c.why) {
            EXPECT_NE(a.why.find(c.why), std::string::npos) << c.line << ": " << a.why;
            continue;
        }
        EXPECT_EQ(a.why, "") << c.line;
        if (std::string(c.line).rfind("runtime read", 0) == 0) {
            EXPECT_TRUE(a.read) << c.line;
            EXPECT_EQ(a.rows, c.rows) << c.line;
        }
    }
    SqlRuntimeLine(dir.path(), "end");
    // The layouts went with the script.
    EXPECT_NE(SqlRuntimeLine(dir.path(), "runtime read CUST custix1 BB").why.find("no .runtime file"), std::string::npos);
}

}  // namespace
