// Byte-code buffer: growth, empty programs, column numbers and forward jumps.
#include "engine/compiler/code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "head/trap.h"

namespace {

// A buffer of a real statement (its temporary pool holds the program).
class CodeBuffer : public ::testing::Test {
protected:
    // The objects are built from the outside in, since each constructor call takes the one before
    // it as its owner. The code buffer comes last because it is allocated from the statement.
    void SetUp() override {
        env = ENV_New();
        ASSERT_NE(env, nullptr);
        con = CON_New(env);
        st = STMT_New(con);
        code = CODE_New(st);
    }
    // Destroys in the reverse order of creation. The null tests matter when SetUp stopped at its
    // assertion, as TearDown still runs then. The buffer has no call of its own because its memory
    // belongs to the statement's pool.
    void TearDown() override {
        if (st) STMT_Destroy(st);
        if (con) CON_Destroy(con);
        if (env) ENV_Destroy(env);
    }
    STMT* stmt() { return st; }
    // Raises the statement's error: the trap names the statement, which holds the diagnostic.
    template <typename F>
    void expect_trap(const char* text, F f) {
        // Drains diagnostics left by earlier calls, so the one read after the trap must come from
        // f.
        while (STMT_GetError(st) != nullptr) {
        }
        try {
            f();
            ADD_FAILURE() << "no trap";
        } catch (const ErrorTrap& t) {
            EXPECT_EQ(t.object, stmt());
        }
        ERR* e = STMT_GetError(st);
        // Ends the helper before ERR_State and ERR_ErrMsg are given a null error.
        ASSERT_NE(e, nullptr) << "nothing posted on the statement";
        EXPECT_STREQ(ERR_State(e), "S1000");
        EXPECT_EQ(std::string(ERR_ErrMsg(e)), std::string(kErrPrefix) + text);
    }
    ENV* env = nullptr;
    CON* con = nullptr;
    STMT* st = nullptr;
    CODE* code = nullptr;
};

TEST_F(CodeBuffer, GrowsBySixtyFourKeepingTheBytes) {
    EXPECT_EQ(code->capacity, 128u);
    for (int i = 0; i < 128; ++i) CODE_Gen(code, uint8_t(i));
    // The 128th byte fills the buffer exactly. Only the next one makes it grow, by max(64, 128 /
    // 2) = 64 bytes.
    EXPECT_EQ(code->capacity, 128u);
    CODE_Gen(code, 0xAB);
    EXPECT_EQ(code->capacity, 192u);
    ASSERT_EQ(CODE_Len(code), 129u);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(CODE_Get(code, i), i) << i;
    EXPECT_EQ(CODE_Get(code, 128), 0xAB);
    EXPECT_EQ(CODE_Get(code, 129), -1);
    // A block larger than one growth step still fits.
    std::vector<uint8_t> big(300, 0x11);
    // 429 bytes are needed and one step from 192 gives only 288, so the growth loop runs again and
    // reaches 288 + 144 = 432.
    CODE_GenBuf(code, big.data(), big.size());
    EXPECT_EQ(CODE_Len(code), 429u);
    EXPECT_GE(code->capacity, 429u);
    EXPECT_EQ(CODE_Get(code, 428), 0x11);
    EXPECT_EQ(CODE_Get(code, 127), 127);
}

// Growth is in proportion to the size: a long program is not copied over once per 64 bytes.
TEST_F(CodeBuffer, ALongProgramGrowsTheBufferFewTimes) {
    int growths = 0;
    size_t capacity = code->capacity;
    for (int i = 0; i < 1 << 20; ++i) {
        CODE_Gen(code, uint8_t(i));
        if (code->capacity != capacity) {
            ++growths;
            capacity = code->capacity;
        }
    }
    // Growing by half each time takes about 23 steps from 128 bytes to 1 MiB, while fixed steps of
    // 64 would take over 16,000. The bound of 40 tells the two apart without fixing the exact
    // factor.
    EXPECT_LT(growths, 40);
    EXPECT_EQ(CODE_Get(code, 12345), 12345 & 0xFF);
    EXPECT_EQ(CODE_Len(code), size_t(1) << 20);
}

TEST_F(CodeBuffer, EmptyProgramStaysNullAndInitRestartsAtZero) {
    // Ending an empty buffer must not add the end opcode, or an empty program would no longer read
    // as null.
    CODE_End(code);
    EXPECT_EQ(CODE_Len(code), 0u);
    EXPECT_EQ(CODE_Code(code), nullptr);

    CODE_Gen(code, 0x0F);
    CODE_End(code);
    ASSERT_EQ(CODE_Len(code), 2u);
    EXPECT_EQ(CODE_Get(code, 1), kOpEnd);

    CODE_Init(code);
    EXPECT_EQ(CODE_Code(code), nullptr);
    CODE_Gen(code, 0x15);
    EXPECT_EQ(CODE_Get(code, 0), 0x15);
    EXPECT_EQ(CODE_Len(code), 1u);
}

TEST_F(CodeBuffer, ColumnNumbersUseOneOrTwoBytes) {
    struct Case { uint32_t number; std::vector<int> bytes; };
    // 127 and 128 sit on either side of the switch to two bytes. 128 gives 0x80 twice: first the
    // mark over a high part of 0, then the low byte 128 itself.
    const Case cases[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x80}}, {200, {0x80, 0xC8}},
        {300, {0x81, 0x2C}}, {32767, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        CODE_Init(code);
        CODE_GenColumn(code, c.number);
        ASSERT_EQ(CODE_Len(code), c.bytes.size()) << c.number;
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(CODE_Get(code, i), c.bytes[i]) << c.number;
    }
    CODE_Init(code);
    expect_trap("Column or parameter number too large for byte code", [&] { CODE_GenColumn(code, 32768); });
    // The refusal came before any byte was written, so no half-encoded number stays behind.
    EXPECT_EQ(CODE_Len(code), 0u);
}

TEST_F(CodeBuffer, ForwardJumpsArePatchedBigEndianFromTheByteAfterTheOffset) {
    struct Case { size_t skipped; int hi; int lo; };
    // 65535 is the farthest distance two bytes can hold, and 0 is a jump whose target follows its
    // offset directly.
    const Case cases[] = {{0, 0x00, 0x00}, {5, 0x00, 0x05}, {300, 0x01, 0x2C}, {65535, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        CODE_Init(code);
        CODE_Gen(code, 0x0E);                  // a jumping opcode
        size_t at = CODE_GenJmp(code);
        EXPECT_EQ(at, 1u);
        for (size_t i = 0; i < c.skipped; ++i) CODE_Gen(code, 0x01);
        CODE_PatchJmp(code, at);
        EXPECT_EQ(CODE_Get(code, at), c.hi) << c.skipped;
        EXPECT_EQ(CODE_Get(code, at + 1), c.lo) << c.skipped;
        // The target is the byte after the offset plus the distance: the current end.
        size_t d = size_t(CODE_Get(code, at)) * 256 + size_t(CODE_Get(code, at + 1));
        EXPECT_EQ(at + 2 + d, CODE_Len(code));
    }
}

TEST_F(CodeBuffer, JumpThatDoesNotFitIsRefusedAndLeavesTheOffsetZero) {
    CODE_Gen(code, 0x0E);
    size_t at = CODE_GenJmp(code);
    // One byte more than the farthest jump allows: the offset sits at 1 and 2, the body starts at
    // 3, so the distance is 65536.
    std::vector<uint8_t> body(65536, 0x01);
    CODE_GenBuf(code, body.data(), body.size());
    expect_trap("Jump too long for the generated code", [&] { CODE_PatchJmp(code, at); });
    EXPECT_EQ(CODE_Get(code, at), 0);
    EXPECT_EQ(CODE_Get(code, at + 1), 0);

    // With the last byte as position, the second offset byte would fall outside the program. The
    // byte keeps its value 0x01, which shows that the check comes before the write.
    expect_trap("Jump offset outside the generated code", [&] { CODE_PatchJmp(code, CODE_Len(code) - 1); });
    EXPECT_EQ(CODE_Get(code, CODE_Len(code) - 1), 0x01);
}

}  // namespace
