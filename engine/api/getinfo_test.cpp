// SQLGetInfo: every ODBC type and private type in one table (kind, stored bytes, length), the
// setting-dependent answers, the transaction answers with and without a driver's operation,
// the unsupported types with and without SetOptionWarn, no buffer, short buffers.
#include "engine/api/getinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/env.h"
#include "engine/api/odbcapi.h"
#include "engine/datasource/ds.h"
#include "engine/exec/sfn.h"
#include "tests/doubles/api_testenv.h"

namespace {

// Checks the connection's information answers byte by byte. The fixture opens an environment and a
// connection, fills the buffer with a marker before a call, and the tests then look at the return
// code, the reported length and which bytes changed. One test walks a table of expected answers;
// the others vary connection settings, buffer sizes, unsupported types, the escape type and a stub
// driver. Settings made on the fixture's connection end with the test, but the server ini is a
// shared file, so a test that edits it has to write it back.
constexpr unsigned char kFill = 0x7F;   // what the buffer holds before the call

// Copies the integer's bytes in the host's order. The explicit length keeps zero bytes: n16(1) on
// a little-endian machine is 01 00, which a conversion from a C string would cut after the first
// byte.
std::string n16(int16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string n32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Two bytes, the character and its NUL, while the expected length stays 1 because the reported
// length leaves out the NUL.
std::string letter(char c) { return std::string{c, '\0'}; }

enum Kind { FIXED, TEXT };   // FIXED: the bytes, the rest untouched; TEXT: the rest zero-filled

// The stored bytes and the length are separate because they differ: type 17 stores 7 bytes and
// reports 6.
struct InfoCase {
    uint16_t type;
    Kind kind;
    std::string bytes;
    int16_t length;
};

class Info : public ::testing::Test {
protected:
    // ASSERT stops the setup at the first failure, so no later step works with an unset handle.
    // The names "sales" and "ann" come back as the answers to types 2 and 47.
    void SetUp() override {
        ASSERT_EQ(SQLAllocEnv(&henv), SQL_OK);
        ASSERT_EQ(SQLAllocConnect(henv, &hdbc), SQL_OK);
        con = CON_Deref(hdbc);
        ASSERT_NE(con, nullptr);
        CON_SetDSN(con, "sales");
        CON_SetUID(con, "ann");
    }
    void TearDown() override {
        EXPECT_EQ(SQLFreeConnect(hdbc), SQL_OK);
        EXPECT_EQ(SQLFreeEnv(henv), SQL_OK);
    }
    // Calls SQLGetInfo into a prefilled buffer of `size` bytes (of a 128-byte area).
    int16_t get(uint16_t type, int16_t size = 64) {
        // All 128 bytes get the marker, so with the default size of 64 the upper half is a guard
        // area that must still read 0x7F after the call.
        std::memset(buf, kFill, sizeof buf);
        // No case expects -9, so a call that leaves the length unwritten shows up.
        len = -9;
        return SQLGetInfo(hdbc, type, buf, size, &len);
    }
    std::string stored(size_t n) const { return std::string(reinterpret_cast<const char*>(buf), n); }
    // The connection's one pending diagnostic as "state native text" (text without the prefix).
    std::string diag() {
        char state[6] = {};
        int32_t native = 0;
        char msg[400] = {};
        int16_t ml = 0;
        if (SQLError(0, hdbc, 0, state, &native, msg, sizeof msg, &ml) != SQL_OK) return "";
        std::string m = msg;
        // The prefix length is capped at the message length, since substr throws when its start
        // lies past the end.
        return std::string(state) + " " + std::to_string(native) + " " + m.substr(std::min(m.size(), std::strlen(kErrPrefix)));
    }
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
    unsigned char buf[128];
    int16_t len = 0;
};

// The literal entries and the loops below them together cover types 0 to 114 except 3, 4, 5 and
// 76. The values hold for a connection with the fixture's DSN and user and the two function lists
// the table test sets.
std::vector<InfoCase> default_answers() {
    const std::string none;
    std::vector<InfoCase> v = {
        {0, FIXED, n16(0), 2}, {1, FIXED, n16(0), 2},
        {2, TEXT, "sales", 5},
        {6, TEXT, "VIZIREV.DLL", 11}, {7, TEXT, "01.00.0000", 10},
        {8, FIXED, n32(1), 4}, {9, FIXED, n16(1), 2},
        {10, FIXED, none, 0},
        {11, FIXED, letter('N'), 1}, {12, FIXED, n16(1), 2}, {13, TEXT, "SQL", 3},
        {14, FIXED, letter('\\'), 1}, {15, FIXED, n16(1), 2},
        {16, TEXT, "", 0},   // join engine on, no current, default or local qualifier
        {17, FIXED, std::string("QNODBC\0", 7), 6}, {18, TEXT, "01.00.0000", 10},
        {19, FIXED, letter('Y'), 1}, {20, FIXED, letter('Y'), 1}, {21, FIXED, letter('N'), 1},
        {22, FIXED, n16(1), 2}, {23, FIXED, n16(2), 2}, {24, FIXED, n16(2), 2},
        {25, FIXED, letter('N'), 1}, {26, FIXED, n32(1), 4}, {27, FIXED, letter('Y'), 1},
        {28, FIXED, n16(3), 2}, {29, FIXED, letter(' '), 1},
        {30, FIXED, n16(32), 2}, {31, FIXED, n16(32), 2}, {32, FIXED, n16(32), 2},
        {33, FIXED, n16(0), 2}, {34, FIXED, n16(0), 2}, {35, FIXED, n16(32), 2},
        {36, FIXED, letter('N'), 1}, {37, FIXED, letter('N'), 1}, {38, FIXED, letter('F'), 1},
        {39, TEXT, "owner", 5}, {40, TEXT, "", 0}, {41, TEXT, ".", 1}, {42, TEXT, "qualifier", 9},
        {43, FIXED, n32(3), 4}, {44, FIXED, n32(1), 4}, {45, TEXT, "table", 5},
        {46, FIXED, n16(0), 2}, {47, TEXT, "ann", 3},
        {72, FIXED, n32(1), 4}, {73, FIXED, letter('N'), 1}, {74, FIXED, n16(2), 2},
        {75, FIXED, n16(1), 2}, {77, TEXT, "01.00", 5},
        {80, FIXED, n32(7), 4}, {81, FIXED, n32(2), 4}, {84, FIXED, n16(0), 2},
        {85, FIXED, n16(1), 2}, {87, FIXED, letter('Y'), 1}, {88, FIXED, n16(1), 2},
        {89, TEXT, "", 0}, {90, FIXED, letter('N'), 1}, {91, FIXED, n32(31), 4},
        {92, FIXED, n32(31), 4}, {93, FIXED, n16(1), 2}, {94, TEXT, "", 0},
        {95, FIXED, n32(31), 4}, {96, FIXED, n32(3), 4}, {98, FIXED, n16(60), 2},
        {103, FIXED, letter('Y'), 1}, {105, FIXED, n32(65000), 4}, {106, FIXED, n16(16), 2},
        {107, FIXED, n16(15), 2}, {108, FIXED, n32(255), 4}, {111, FIXED, letter('N'), 1},
        {113, FIXED, letter('Y'), 1}, {114, FIXED, n16(0), 2},
        // Private types.
        {1002, FIXED, "1", 1}, {1003, TEXT, engine_revno(), static_cast<int16_t>(std::strlen(engine_revno()))},
        {1004, TEXT, "", 0}, {1006, TEXT, "SQLMoreResults", 14},
        {65000, FIXED, n16(2), 2}, {65002, FIXED, n32(9), 4}, {65003, FIXED, n32(9), 4},
    };
    // These expectations come from the engine's own function tables, so this checks that the mask
    // arrives as four bytes, not which functions it names.
    for (uint16_t t : {48, 49, 50, 51, 52, 109, 110}) v.push_back({t, FIXED, n32(SFN_SupportedFunctions(t)), 4});
    // Zero answers still differ in width: this run and the next list store four zero bytes, the
    // last list two, and the bytes behind them must keep the marker.
    for (uint16_t t = 53; t <= 71; ++t) v.push_back({t, FIXED, n32(0), 4});
    for (uint16_t t : {78, 79, 82, 83, 86, 104, 112}) v.push_back({t, FIXED, n32(0), 4});
    for (uint16_t t : {97, 99, 100, 101, 102}) v.push_back({t, FIXED, n16(0), 2});
    return v;
}

TEST_F(Info, EveryTypeAnswersItsKindBytesAndLength) {
    CON_SetEnabledFuncs(con, "SQLMoreResults");
    CON_SetDisabledFuncs(con, "");
    const std::vector<InfoCase> cases = default_answers();
    // One flag for each type from 0 to 114. The private types would index past the end, hence the
    // test on 114 before the write.
    std::vector<bool> seen(115, false);
    for (const InfoCase& c : cases) {
        if (c.type <= 114) seen[c.type] = true;
        ASSERT_EQ(get(c.type), SQL_OK) << c.type << " " << diag();
        EXPECT_EQ(len, c.length) << c.type;
        EXPECT_EQ(stored(c.bytes.size()), c.bytes) << c.type;
        // For type 2, bytes 0 to 4 hold "sales" and 5 to 63 must be zero; for type 9, bytes 0 and
        // 1 hold the value and 2 to 63 must still be 0x7F.
        const unsigned char rest = c.kind == TEXT ? 0 : kFill;
        for (size_t i = c.bytes.size(); i < 64; ++i)
            if (buf[i] != rest) { ADD_FAILURE() << c.type << ": byte " << i << " is " << int(buf[i]); break; }
        EXPECT_EQ(buf[64], kFill) << c.type << ": written past the buffer size";
    }
    // Every standard type but the four unsupported ones is in the table.
    for (uint16_t t = 0; t <= 114; ++t)
        EXPECT_EQ(seen[t], !(t == 3 || t == 4 || t == 5 || t == 76)) << t;
}

// Answers that follow the connection's settings.
TEST_F(Info, SettingsShapeTheirAnswers) {
    struct Case {
        const char* name;
        void (*setup)(CON*);
        uint16_t type;
        std::string bytes;
        int16_t length;
    };
    // Texts with a NUL are built with an explicit size, as the constructor from a C string would
    // stop at the NUL. "north" is compared over 6 bytes against a reported length of 5.
    const Case cases[] = {
        {"read-only", [](CON* c) { c->ReadOnly = 1; }, 25, letter('Y'), 1},
        {"database: current qualifier", [](CON* c) { CON_SetCurrentQualifier(c, "north"); }, 16, std::string("north\0", 6), 5},
        {"database: default qualifier", [](CON* c) { CON_SetDefaultQualifier(c, "dq"); }, 16, std::string("dq\0", 3), 2},
        {"database: local qualifier", [](CON* c) { CON_SetLocalQualifier(c, "loc"); }, 16, std::string("loc\0", 4), 3},
        {"database: join engine off", [](CON* c) { c->JoinEngine = 0; CON_SetLocalQualifier(c, "loc"); }, 16, std::string("sales\0", 6), 5},
        {"qualifier usage off", [](CON* c) { c->JoinEngine = 0; }, 92, n32(0), 4},
        {"separator: neither", [](CON* c) { c->JoinEngine = 0; }, 41, std::string("\0", 1), 0},
        {"separator: dummy qualifier", [](CON* c) { c->JoinEngine = 0; c->DummyQualifier = 1; }, 41, std::string(".\0", 2), 1},
        {"separator: setting", [](CON* c) { CON_SetQualifier(c, ":"); }, 41, std::string(":\0", 2), 1},
        {"qualifier location", [](CON* c) { CON_SetQualifier(c, ":"); }, 114, n16(1), 2},
        {"outer joins set", [](CON* c) { CON_SetSqlOuterJoin(c, "T"); }, 38, letter('T'), 1},
        {"disabled functions", [](CON* c) { CON_SetDisabledFuncs(c, "SQLTables,SQLColumns"); }, 1004,
         std::string("SQLTables,SQLColumns\0", 21), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t h = 0;
        // A new connection for each case keeps a setting such as JoinEngine = 0 from reaching the
        // cases after it.
        ASSERT_EQ(SQLAllocConnect(henv, &h), SQL_OK);
        CON* other = CON_Deref(h);
        CON_SetDSN(other, "sales");
        c.setup(other);
        std::memset(buf, kFill, sizeof buf);
        len = -9;
        EXPECT_EQ(SQLGetInfo(h, c.type, buf, 64, &len), SQL_OK);
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(stored(c.bytes.size()), c.bytes);
        other->ReadOnly = 0;
        other->ReadOnlyFloor = 0;
        EXPECT_EQ(SQLFreeConnect(h), SQL_OK);
    }
}

// Short buffers: texts are cut to size - 1 with the buffer zero-filled, the qualifier separator
// fills the buffer without a NUL and reports its full length, 1002 writes one byte.
TEST_F(Info, ShortBuffers) {
    // Type 7 answers "01.00.0000". A size of 5 leaves room for four characters and the NUL, the
    // length counts the 4 stored, and byte 5 keeps the marker.
    EXPECT_EQ(get(7, 5), SQL_OK);
    EXPECT_EQ(stored(6), std::string("01.0\0\x7F", 6));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(get(6, 0), SQL_OK);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], kFill);
    EXPECT_EQ(get(6, -4), SQL_OK);   // a negative size is no room either
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], kFill);
    CON_SetQualifier(con, "::::");
    // Four separators meet three bytes: all three are filled, no NUL is added and the length says
    // 4.
    EXPECT_EQ(get(41, 3), SQL_OK);
    EXPECT_EQ(stored(4), ":::\x7F");
    EXPECT_EQ(len, 4);
    CON_SetSqlOuterJoin(con, "LONGER");
    EXPECT_EQ(get(38, 3), SQL_OK);   // copied within the buffer
    EXPECT_EQ(stored(4), std::string("LO\0\x7F", 4));
    EXPECT_EQ(len, 1);
    EXPECT_EQ(get(1002, 64), SQL_OK);
    EXPECT_EQ(stored(2), "1\x7F");
}

TEST_F(Info, NoBufferAnswersZeroWithLengthZeroForAnyType) {
    // Types 76, 115 and 1005 fail when a buffer is given, so a result of 0 here proves that the
    // missing buffer is noticed before the type is judged.
    for (uint16_t t : {6, 76, 115, 1001, 1005, 65000}) {
        len = -9;
        EXPECT_EQ(SQLGetInfo(hdbc, t, nullptr, 64, &len), SQL_OK) << t;
        EXPECT_EQ(len, 0) << t;
        EXPECT_EQ(SQLGetInfo(hdbc, t, nullptr, 64, nullptr), SQL_OK) << t;
    }
    EXPECT_EQ(SQLGetInfo(-77, 6, buf, 64, &len), SQL_BAD_HANDLE);
}

TEST_F(Info, UnsupportedTypes) {
    struct Case {
        uint16_t type;
        const char* diag;
    };
    const Case cases[] = {
        {3, "S1C00 0 Driver not capable for SQLGetInfo Option '3' "},
        {4, "S1C00 0 Driver not capable for SQLGetInfo Option '4' "},
        {5, "S1C00 0 Driver not capable for SQLGetInfo Option '5' "},
        {76, "S1C00 0 Driver not capable for SQLGetInfo Option '76' "},
        {115, "S1096 1096 SQLGetInfo Option '115' is out of range "},
        {1000, "S1096 1096 SQLGetInfo Option '1000' is out of range "},
        {1005, "S1096 1096 SQLGetInfo Option '1005' is out of range "},
        {1009, "S1096 1096 SQLGetInfo Option '1009' is out of range "},
        {65001, "S1096 1096 SQLGetInfo Option '65001' is out of range "},
    };
    // Each type runs twice: first as an error with a diagnostic, then under SetOptionWarn as a
    // success with a log line. The length is 0 both times.
    for (const Case& c : cases) {
        con->SetOptionWarn = 0;
        EXPECT_EQ(get(c.type), SQL_FAILED) << c.type;
        EXPECT_EQ(len, 0) << c.type;
        EXPECT_EQ(diag(), c.diag);
        con->SetOptionWarn = 1;
        // Marks the end of the log before the second call, so the search below cannot match a line
        // from an earlier one.
        const size_t mark = ApiTestEnv::Log().size();
        EXPECT_EQ(get(c.type), SQL_OK) << c.type;
        EXPECT_EQ(len, 0) << c.type;
        EXPECT_EQ(diag(), "") << c.type;
        // Cuts state and native code off the expected text. The search starts behind the blank
        // that follows the state and finds the next blank, at 7 for "S1C00 0 " and at 10 for
        // "S1096 1096 ".
        const std::string text = std::string(c.diag).substr(std::string(c.diag).find(' ', 6) + 1);
        const std::string log = ApiTestEnv::LogSince(mark);
        EXPECT_NE(log.find(text.substr(0, text.size() - 1)), std::string::npos) << log;
    }
}

// The escape command reads the buffer and answers over it; its result is SQLGetInfo's.
TEST_F(Info, TypeEscapeHandsItsBufferToTheEscapeCommands) {
    std::memset(buf, 0, sizeof buf);
    std::strcpy(reinterpret_cast<char*>(buf), "EngineInfo");
    EXPECT_EQ(SQLGetInfo(hdbc, 1001, buf, 64, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), engine_revno());
    EXPECT_EQ(len, static_cast<int16_t>(std::strlen(engine_revno())));
    // An unknown command fails, yet the buffer still receives a reply, and the same text arrives
    // as the diagnostic.
    std::strcpy(reinterpret_cast<char*>(buf), "SHOW USERS");
    EXPECT_EQ(SQLGetInfo(hdbc, 1001, buf, 64, &len), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "Invalid Action Code");
    EXPECT_EQ(diag(), "S1000 0 Invalid Action Code");
}

// Stub for a driver's transaction operation. Its state sits in function-local statics because info
// is called through a plain function pointer, without an object.
struct TxnDriver {
    static int& result() { static int r = 0; return r; }
    static std::vector<int32_t>& asked() { static std::vector<int32_t> a; return a; }
    static int info(CON*, int32_t type, void* record) {
        asked().push_back(type);
        // A failing driver leaves the record untouched, so the fixed answer the test then sees has
        // to come from SQLGetInfo itself.
        if (result() != 0) return result();
        // The answers 'Y', 2 and 8 differ from the fixed 'N', 0 and 1, so the stored bytes show
        // who answered.
        if (type == 37) std::memcpy(record, "Y", 2);
        else if (type == 46) { int16_t v = 2; std::memcpy(record, &v, 2); }
        else { uint32_t v = 8; std::memcpy(record, &v, 4); }
        return 0;
    }
};

// Under AutoTransProc the drivers answer; a failure, or no driver with the operation, gives the
// fixed answer (no driver would otherwise leave the buffer unwritten); lengths stay fixed.
TEST_F(Info, TransactionAnswers) {
    struct Case {
        uint16_t type;
        std::string fixed, driver;
        int16_t length;
    };
    const Case cases[] = {
        {26, n32(1), n32(8), 4}, {72, n32(1), n32(8), 4}, {37, letter('N'), letter('Y'), 1}, {46, n16(0), n16(2), 2},
    };
    con->AutoTransProc = 1;
    for (const Case& c : cases) {   // no driver has the operation
        EXPECT_EQ(get(c.type), SQL_OK);
        EXPECT_EQ(stored(c.fixed.size()), c.fixed) << c.type;
        EXPECT_EQ(len, c.length) << c.type;
    }
    // Static, because TearDown frees the connection after this body has returned, when a local
    // descriptor would be gone.
    static const DSD_CAPABILITY caps[] = {{DSD_TXNINFO, DSD_Fn(TxnDriver::info)}};
    static const DSD driver = {"TXI", 1, caps, 0, "1.00.0000", nullptr, 0};
    AddDataSource(con, &driver);
    for (int fails : {0, -1}) {
        TxnDriver::result() = fails;
        for (const Case& c : cases) {
            TxnDriver::asked().clear();
            EXPECT_EQ(get(c.type), SQL_OK);
            const std::string& want = fails ? c.fixed : c.driver;
            EXPECT_EQ(stored(want.size()), want) << c.type << " fails " << fails;
            EXPECT_EQ(len, c.length) << c.type;
            // One request with the client's own type number, also when the driver fails.
            EXPECT_EQ(TxnDriver::asked(), std::vector<int32_t>{c.type});
        }
    }
    con->AutoTransProc = 0;   // off: the drivers are not asked
    TxnDriver::result() = 0;
    TxnDriver::asked().clear();
    EXPECT_EQ(get(26), SQL_OK);
    EXPECT_EQ(stored(4), n32(1));
    EXPECT_TRUE(TxnDriver::asked().empty());
}

TEST_F(Info, DriverVersionFollowsTheServerIni) {
    WriteFile("orvexsd.ini", "[Configuration Settings]\nLogLevel=4\nODBCVer=03.52\n");
    EXPECT_EQ(get(77), SQL_OK);
    EXPECT_EQ(stored(6), std::string("03.52\0", 6));
    EXPECT_EQ(len, 5);
    // Puts back an ini without ODBCVer; the table test expects "01.00" for type 77.
    WriteFile("orvexsd.ini", "[Configuration Settings]\nLogLevel=4\n");
}

}  // namespace
