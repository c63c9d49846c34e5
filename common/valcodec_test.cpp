// Typed values on the wire: the bytes of every C type, data-at-execution markers, the reader's
// capacity checks, and a loopback round trip of every type between a client and a server Msg.
#include "common/valcodec.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/netpair.h"

namespace {

// Runs fn inside a MsgExchange on m and turns the outcome into one comparable string: the error
// code, a blank and the error text, such as "-1 Invalid data type". A run that does not fail gives
// "no failure", so a missing refusal shows up as a plain mismatch.
template <typename F>
std::string Failure(Msg* m, F&& fn) {
    if (MsgExchange(m, fn)) return "no failure";
    return std::to_string(m->err_code) + " " + m->err_text;
}

// Bytes 2 and 3 of the 4-byte header hold the frame's length, high byte first, and that length
// counts the header itself. A header of .. .. 00 0a therefore means 6 more bytes to read. A short
// header comes back as it is, and Wire then reports "(no frame)".
std::string ReadFrame(int fd) {
    const std::string h = ReadRaw(fd, 4);
    if (h.size() < 4) return h;
    const size_t len = (static_cast<unsigned char>(h[2]) << 8) | static_cast<unsigned char>(h[3]);
    return h + ReadRaw(fd, len - 4);
}

// Gives each test a client and a server Msg on the two ends of one connection. net is declared
// first because the Msgs are built on its descriptors, and members are destroyed in reverse order,
// so the Msgs go before the pair.
struct Values : ::testing::Test {
    NetPair net;
    MsgPtr cli{MsgAlloc(4000, 4000, net.client, 0)};
    MsgPtr srv{MsgAlloc(4000, 4000, net.server, 0)};
    // A fatal failure here keeps the test body from running, so the tests use both Msgs without
    // checking them again.
    void SetUp() override { ASSERT_TRUE(cli && srv && net.client >= 0 && net.server >= 0); }

    // The message bytes (behind frame header and segment length) that build puts on the wire;
    // when build fails, what it wrote before failing, with the failure in *failure.
    template <typename F>
    std::string Wire(F&& build, std::string* failure = nullptr) {
        // Begin, build and send run as three separate exchanges. A failure inside build then
        // leaves only its own exchange, and the bytes written before it can still be sent and
        // compared.
        std::string fail = "no failure";
        EXPECT_TRUE(MsgExchange(cli.get(), [&] { MsgSndBegin(cli.get()); }));
        if (!MsgExchange(cli.get(), build)) fail = std::to_string(cli->err_code) + " " + cli->err_text;
        if (failure) *failure = fail;
        else EXPECT_EQ(fail, "no failure");
        EXPECT_TRUE(MsgExchange(cli.get(), [&] { MsgSend(cli.get()); }));
        const std::string frame = ReadFrame(net.server);
        // Six bytes are dropped: the 4-byte frame header and the 2-byte segment length. What
        // remains is only what build wrote.
        return frame.size() >= 6 ? Hex(frame.substr(6)) : "(no frame)";
    }
    // Sends raw message bytes from the client for the server to read.
    void SendBytes(const std::string& bytes) {
        // The bytes bypass the value writers, so the reader can be given forms the writer refuses,
        // such as a long binary or an unknown type.
        ASSERT_TRUE(MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            MsgPutBytes(cli.get(), bytes.data(), static_cast<long>(bytes.size()));
            MsgSend(cli.get());
        }));
    }
};

// Makes a pointer that holds a number instead of an address. With length -2 the writer sends the
// pointer's value and does not read through it: Token(0x1234) goes out as 00 00 12 34.
void* Token(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Pins the exact bytes of a CVar. A small Len takes one byte and a negative one takes four, so
// -105 appears as ff ff ff 97. CHAR and BINARY repeat a length behind the Len, because their value
// carries its own count, while the fixed-size types follow the Len directly.
TEST_F(Values, CVarBytesOfEveryForm) {
    const int32_t i32 = 0x01020304;
    const int16_t i16 = -2;
    const float f = 1.5f;
    const double d = -2.0;
    const VC_Date date{2026, 12, 21};
    const VC_Time time{23, 59, 58};
    const VC_Timestamp ts{2026, 12, 21, 23, 59, 58, 123456789u};
    const uint8_t bit = 1;
    const uint8_t bin[] = {0x00, 0xff, 0x10};
    // has_len false passes a null length pointer, which is a different input from a length of -3
    // and needs rows of its own.
    struct Case { const char* what; int16_t type; const void* data; bool has_len; int32_t len; const char* hex; };
    // Numbers go out high byte first: the year 2026 is 07 ea and the fraction 123456789 is 07 5b
    // cd 15. The row with 99 shows that MsgPutCVar sends the caller's length unchanged (63) and
    // still writes four value bytes. The row with a NUL shows Len 5 in front of a text that counts
    // only 2.
    const Case cases[] = {
        {"CHAR, length -3", SQL_C_CHAR_CODE, "abc", true, -3, "03 03 61 62 63"},
        {"CHAR, no length", SQL_C_CHAR_CODE, "abc", false, 0, "03 03 61 62 63"},
        {"CHAR stops at a NUL inside its length", SQL_C_CHAR_CODE, "ab\0cd", true, 5, "05 02 61 62"},
        {"NULL CHAR", SQL_C_CHAR_CODE, nullptr, true, 3, "ff ff ff ff"},
        {"NULL LONG", SQL_C_LONG_CODE, nullptr, true, 4, "ff ff ff ff"},
        {"NULL DATE", SQL_C_DATE_CODE, nullptr, false, 0, "ff ff ff ff"},
        {"LONG without length: its size, no strlen over it", SQL_C_LONG_CODE, &i32, false, 0, "04 01 02 03 04"},
        {"LONG whose indicator says 99", SQL_C_LONG_CODE, &i32, true, 99, "63 01 02 03 04"},
        {"SHORT", SQL_C_SSHORT_CODE, &i16, true, 2, "02 ff fe"},
        {"FLOAT widened", SQL_C_FLOAT_CODE, &f, true, 4, "04 3f f8 00 00 00 00 00 00"},
        {"DOUBLE", SQL_C_DOUBLE_CODE, &d, true, 8, "08 c0 00 00 00 00 00 00 00"},
        {"DATE", SQL_C_DATE_CODE, &date, true, 6, "06 07 ea 00 0c 00 15"},
        {"TIME", SQL_C_TIME_CODE, &time, true, 6, "06 00 17 00 3b 00 3a"},
        {"TIMESTAMP", SQL_C_TIMESTAMP_CODE, &ts, true, 16, "10 07 ea 00 0c 00 15 00 17 00 3b 00 3a 07 5b cd 15"},
        {"BIT", SQL_C_BIT_CODE, &bit, true, 1, "01 01"},
        {"BINARY", SQL_C_BINARY_CODE, bin, true, 3, "03 03 00 ff 10"},
        {"data at execution with a token", SQL_C_CHAR_CODE, Token(0x1234), true, -2, "ff ff ff fe 00 00 12 34"},
        {"data at execution with token 0", SQL_C_LONG_CODE, nullptr, true, -2, "ff ff ff fe 00 00 00 00"},
        {"data at execution of 5 bytes", SQL_C_CHAR_CODE, nullptr, true, -105, "ff ff ff 97"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wire([&] { MsgPutCVar(cli.get(), c.type, c.data, c.has_len ? &c.len : nullptr); }), c.hex) << c.what;
    }
}

TEST_F(Values, CVarInfoCarriesFixedSizesButKeepsTheMarkers) {
    const int16_t s = 7;
    const int32_t l = -1;
    struct Case { const char* what; int16_t type; const void* data; bool has_len; int32_t len; const char* hex; };
    // Each row reads as a 2-byte type, the info's Len, then a whole CVar. For SHORT with indicator
    // 7 both lengths become 2, unlike in MsgPutCVar. With NULL data the info still says 2 and only
    // the CVar behind it turns to -1. For "hi" the three 02 bytes are the info's Len, the CVar's
    // Len and the text's own count.
    const Case cases[] = {
        {"SHORT with indicator 7", SQL_C_SHORT_CODE, &s, true, 7, "00 05 02 02 00 07"},
        {"LONG with -3", SQL_C_LONG_CODE, &l, true, -3, "00 04 04 04 ff ff ff ff"},
        {"LONG without length", SQL_C_LONG_CODE, &l, false, 0, "00 04 04 04 ff ff ff ff"},
        {"SHORT NULL", SQL_C_SHORT_CODE, &s, true, -1, "00 05 ff ff ff ff ff ff ff ff"},
        {"SHORT NULL data", SQL_C_SHORT_CODE, nullptr, true, 2, "00 05 02 ff ff ff ff"},
        {"CHAR NULL data without length", SQL_C_CHAR_CODE, nullptr, false, 0, "00 01 ff ff ff ff ff ff ff ff"},
        {"LONG data at execution", SQL_C_LONG_CODE, Token(9), true, -2, "00 04 ff ff ff fe ff ff ff fe 00 00 00 09"},
        {"LONG data at execution, length form", SQL_C_LONG_CODE, &l, true, -100, "00 04 ff ff ff 9c ff ff ff 9c"},
        {"CHAR without length", SQL_C_CHAR_CODE, "hi", false, 0, "00 01 02 02 02 68 69"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wire([&] { MsgPutCVarUnknown(cli.get(), c.type, c.data, c.has_len ? &c.len : nullptr); }), c.hex)
            << c.what;
    }
}

TEST_F(Values, WriterRefusesUnknownTypesAfterTheLengthAndKeepsTheConnection) {
    const int32_t v = 5, four = 4;
    // Long binary is refused here like the unknown code 3: the writer has no form for it, although
    // the reader accepts it.
    for (int16_t type : {int16_t(3), int16_t(SQL_C_LONGVARBINARY_CODE)}) {
        std::string failure;
        // The length is already in the frame when the type is refused, so 04 is the only byte left
        // on the wire.
        EXPECT_EQ(Wire([&] { MsgPutCVar(cli.get(), type, &v, &four); }, &failure), "04") << type;
        EXPECT_EQ(failure, "-1 Invalid data type") << type;
    }
    std::string failure;
    // A Variant's type byte goes out before it is checked, which is why 06 is on the wire although
    // the call fails.
    EXPECT_EQ(Wire([&] { MsgPutVariant(cli.get(), 6, &v, 4); }, &failure), "06");
    EXPECT_EQ(failure, "-1 Invalid VarType");
    // A failure with code -1 must leave the socket open, so the same Msg can go on to the next
    // message.
    EXPECT_GE(cli->socket, 0);
}

// Writes each value twice, once as a bare CVar and once behind a CVarInfo, and reads them back in
// the same order. The reader must follow the writer call by call, since a bare CVar does not carry
// its type.
TEST_F(Values, EveryCTypeRoundTripsBetweenClientAndServer) {
    const int32_t i32 = -123456789;
    const uint32_t u32 = 4000000000u;
    const int16_t i16 = -12345;
    const uint16_t u16 = 54321;
    const float f = 1.5f;
    const double d = 6.02214076e23;
    const VC_Date date{1999, 2, 28};
    const VC_Time time{0, 1, 2};
    const VC_Timestamp ts{2000, 1, 1, 12, 30, 45, 999999999u};
    const uint8_t byte = 0xfe;
    const char bin[] = {'\x01', '\0', '\x7f'};
    // size is the number of bytes compared in memory and reported is the length the reader must
    // give. They differ for CHAR: "hello, world" compares 13 bytes, its NUL included, but reports
    // 12.
    struct Case { int16_t type; const void* data; int32_t len; int32_t size; int32_t reported; };
    const Case cases[] = {
        {SQL_C_CHAR_CODE, "hello, world", 12, 13, 12},
        {SQL_C_BINARY_CODE, bin, 3, 3, 3},
        {SQL_C_LONG_CODE, &i32, 4, 4, 4}, {SQL_C_SLONG_CODE, &i32, 4, 4, 4}, {SQL_C_ULONG_CODE, &u32, 4, 4, 4},
        {SQL_C_SHORT_CODE, &i16, 2, 2, 2}, {SQL_C_SSHORT_CODE, &i16, 2, 2, 2}, {SQL_C_USHORT_CODE, &u16, 2, 2, 2},
        {SQL_C_FLOAT_CODE, &f, 4, 4, 4}, {SQL_C_DOUBLE_CODE, &d, 8, 8, 8},
        {SQL_C_DATE_CODE, &date, 6, 6, 6}, {SQL_C_TIME_CODE, &time, 6, 6, 6}, {SQL_C_TIMESTAMP_CODE, &ts, 16, 16, 16},
        {SQL_C_BIT_CODE, &byte, 1, 1, 1}, {SQL_C_TINYINT_CODE, &byte, 1, 1, 1}, {SQL_C_STINYINT_CODE, &byte, 1, 1, 1},
        {SQL_C_UTINYINT_CODE, &byte, 1, 1, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            MsgPutCVar(cli.get(), c.type, c.data, &c.len);
            MsgPutCVarUnknown(cli.get(), c.type, c.data, &c.len);
            MsgSend(cli.get());
        }));
        uint8_t a[32], b[32];
        // The 0xee filling makes a store behind the value visible. The largest value has 16 bytes,
        // so a[c.size] stays inside the 32-byte buffer.
        std::memset(a, 0xee, sizeof a);
        std::memset(b, 0xee, sizeof b);
        int32_t la = 0, lb = 0, info_len = 0;
        int16_t info_type = 0;
        ASSERT_TRUE(MsgExchange(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            MsgGetCVar(srv.get(), c.type, a, sizeof a, &la);
            MsgGetCVarInfo(srv.get(), &info_type, &info_len);
            // The second value is read with the type that just came off the wire, which is how a
            // receiver without prior knowledge of the type has to do it.
            MsgGetCVar(srv.get(), info_type, b, sizeof b, &lb);
        })) << c.type << ": " << srv->err_text;
        EXPECT_EQ(la, c.reported) << c.type;
        EXPECT_EQ(lb, c.reported) << c.type;
        EXPECT_EQ(info_type, c.type);
        EXPECT_EQ(info_len, c.len);
        EXPECT_EQ(std::memcmp(a, c.data, static_cast<size_t>(c.size)), 0) << c.type;
        EXPECT_EQ(std::memcmp(b, c.data, static_cast<size_t>(c.size)), 0) << c.type;
        EXPECT_EQ(a[c.size], c.type == SQL_C_BINARY_CODE ? 0 : 0xee) << c.type;   // a NUL behind bytes short of the capacity
    }
}

TEST_F(Values, ReaderReportsMarkersAndTheToken) {
    const int32_t dae = -2, dae_len = -110, null_len = 4;
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        // Three kinds of CVar without a value follow each other: a marker with a token, a marker
        // that holds a length and has no token, and a NULL whose given length of 4 must be
        // replaced by -1.
        MsgPutCVar(cli.get(), SQL_C_CHAR_CODE, Token(77), &dae);
        MsgPutCVar(cli.get(), SQL_C_CHAR_CODE, nullptr, &dae_len);
        MsgPutCVar(cli.get(), SQL_C_LONG_CODE, nullptr, &null_len);
        MsgSend(cli.get());
    }));
    int32_t token = 0, l1 = 0, l2 = 0, l3 = 0;
    char text[8] = "unset";
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        // The token is a 4-byte integer even for a CHAR value, so the destination is an int32_t
        // here and not text.
        MsgGetCVar(srv.get(), SQL_C_CHAR_CODE, &token, sizeof token, &l1);
        MsgGetCVar(srv.get(), SQL_C_CHAR_CODE, text, sizeof text, &l2);
        // A null destination with capacity 0 is accepted for a NULL value, because nothing has to
        // be stored.
        MsgGetCVar(srv.get(), SQL_C_LONG_CODE, nullptr, 0, &l3);
    }));
    EXPECT_EQ(token, 77);
    EXPECT_EQ(l1, -2);
    EXPECT_EQ(l2, -110);
    EXPECT_EQ(l3, -1);
    // A marker without a token must leave the destination as it was; only the length tells the
    // caller about it.
    EXPECT_STREQ(text, "unset");
    // The end of the message proves that the reader took exactly what was written. Looking for a
    // token behind -110 would have eaten bytes of the next value.
    EXPECT_TRUE(MsgEOM(srv.get()));
}

// Eight characters meet a 4-byte buffer: three are kept with a NUL, and the reported length stays
// 8 so the caller can see the cut. The LONG behind the text reads as 5 only if the other five
// characters were skipped.
TEST_F(Values, LongCharValueIsCutTerminatedAndItsRestSkipped) {
    const int32_t n = 8, marker = 5;
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutCVar(cli.get(), SQL_C_CHAR_CODE, "abcdefgh", &n);
        MsgPutCVar(cli.get(), SQL_C_LONG_CODE, &marker, nullptr);
        MsgSend(cli.get());
    }));
    char text[4];
    int32_t len = 0, next = 0;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        MsgGetCVar(srv.get(), SQL_C_CHAR_CODE, text, sizeof text, &len);
        MsgGetCVar(srv.get(), SQL_C_LONG_CODE, &next, sizeof next, nullptr);
    }));
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(next, 5);
}

// An unknown C type code is refused on both sides also when the value is NULL or its length is
// negative (data at execution): the length goes out or is read, then the type is refused.
TEST_F(Values, UnknownTypesAreRefusedAlsoForNullAndNegativeLengths) {
    const int16_t unknown = 3;
    struct Case { const char* what; const void* data; bool has_len; int32_t len; const char* hex; };
    const int32_t v = 5;
    const Case cases[] = {
        {"NULL data", nullptr, true, 4, "ff ff ff ff"},
        {"NULL length", &v, true, -1, "ff ff ff ff"},
        {"data at execution", &v, true, -2, "ff ff ff fe"},
        {"data at execution, length form", &v, true, -100, "ff ff ff 9c"},
    };
    for (const Case& c : cases) {
        std::string failure;
        EXPECT_EQ(Wire([&] { MsgPutCVar(cli.get(), unknown, c.data, c.has_len ? &c.len : nullptr); }, &failure), c.hex)
            << c.what;
        EXPECT_EQ(failure, "-1 Invalid data type") << c.what;

        // Wire has already taken its own frame raw from the server's socket, so the server Msg
        // sees only the bytes sent here.
        SendBytes(Unhex(std::string(c.hex) + " 00 00 00 07"));   // the length, and a token behind it
        int32_t dst = 0, len = 0;
        EXPECT_EQ(Failure(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            MsgGetCVar(srv.get(), unknown, &dst, sizeof dst, &len);
        }), "-1 Invalid data type") << c.what;
        EXPECT_GE(srv->socket, 0) << c.what;
    }
}

TEST_F(Values, ReaderRefusesDestinationsTooSmallForTheValue) {
    // Each destination is a heap block of exactly the capacity, so an overrun would be caught.
    struct Case { const char* what; int16_t type; const char* bytes_hex; int32_t capacity; const char* failure; };
    // Each value is well formed on the wire, so the refusal comes from the destination or the type
    // alone. The token row needs 4 bytes although its type is CHAR, and 10000000 is one above the
    // largest capacity that fits seven digits.
    const Case cases[] = {
        {"LONG into 2 bytes", SQL_C_LONG_CODE, "04 00 00 00 01", 2, "-1 MsgGetCVar:invalid capacity"},
        {"TIMESTAMP into 8 bytes", SQL_C_TIMESTAMP_CODE, "10 00 01 00 01 00 01 00 01 00 01 00 01 00 00 00 01", 8,
         "-1 MsgGetCVar:invalid capacity"},
        {"DOUBLE into 4 bytes", SQL_C_DOUBLE_CODE, "08 3f f0 00 00 00 00 00 00", 4, "-1 MsgGetCVar:invalid capacity"},
        {"token into 2 bytes", SQL_C_CHAR_CODE, "ff ff ff fe 00 00 00 07", 2, "-1 MsgGetCVar:invalid capacity"},
        {"long binary above 7 digits", SQL_C_LONGVARBINARY_CODE, "05 68 65 6c 6c 6f", 10000000, "-1 MsgGetCVar:invalid capacity"},
        {"long binary below 0", SQL_C_LONGVARBINARY_CODE, "05 68 65 6c 6c 6f", -1, "-1 MsgGetCVar:invalid capacity"},
        {"unknown type", 3, "04 00 00 00 01", 8, "-1 Invalid data type"},
    };
    for (const Case& c : cases) {
        SendBytes(Unhex(c.bytes_hex));
        // A capacity that is negative or far too large cannot be a block size, so those rows get
        // 16 bytes. They must be refused before anything is stored.
        std::vector<uint8_t> dst(c.capacity > 0 && c.capacity < 64 ? static_cast<size_t>(c.capacity) : 16);
        EXPECT_EQ(Failure(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            MsgGetCVar(srv.get(), c.type, dst.data(), c.capacity, nullptr);
        }), c.failure) << c.what;
        EXPECT_GE(srv->socket, 0) << c.what;
    }
}

// The prefix and the number of raw bytes both come from the capacity, not from the CVar's Len.
// Capacity 5 stores 0000005 and five bytes, 12 in all. Capacity 0 stores only the seven digits,
// while the reported length is still the Len of 5.
TEST_F(Values, LongBinaryCarriesASevenDigitPrefixWithoutTerminator) {
    struct Case { int32_t capacity; const char* raw; const char* stored; };
    const Case cases[] = {{5, "hello", "0000005hello"}, {0, "", "0000000"}};
    for (const Case& c : cases) {
        std::string bytes = Unhex("05");   // the CVar's Len; the raw bytes have no length of their own
        bytes += c.raw;
        SendBytes(bytes);
        std::vector<char> dst(static_cast<size_t>(c.capacity) + VC_LONGBINARY_PREFIX);   // exactly enough
        int32_t len = 0;
        ASSERT_TRUE(MsgExchange(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            MsgGetCVar(srv.get(), SQL_C_LONGVARBINARY_CODE, dst.data(), c.capacity, &len);
        })) << srv->err_text;
        // The comparison spans the whole block and uses its size, because no NUL ends the stored
        // value.
        EXPECT_EQ(std::string(dst.data(), dst.size()), c.stored);
        EXPECT_EQ(len, 5);
    }
}

TEST_F(Values, VariantsOfEveryKindRoundTrip) {
    // The values are picked to expose a wrong width or sign: 200 does not fit a signed byte, -300
    // needs two bytes and a sign, and 70000 does not fit in 16 bits.
    const uint8_t b = 200;
    const int16_t s = -300;
    const int32_t l = 70000;
    const char bytes[] = "xyz";
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutVariant(cli.get(), 1, &b, 0);
        MsgPutVariant(cli.get(), 2, &s, 0);
        MsgPutVariant(cli.get(), 3, &l, 0);
        // Only kind 4 needs the count argument. The numbers have fixed sizes and the text ends at
        // its NUL, so the other calls pass 0.
        MsgPutVariant(cli.get(), 4, bytes, 3);
        MsgPutVariant(cli.get(), 5, "option text", 0);
        MsgSend(cli.get());
    }));
    int16_t types[5] = {};
    uint8_t rb = 0;
    int16_t rs = 0;
    int32_t rl = 0;
    char rbuf[8] = {}, rtext[256] = {};
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        MsgGetVariant(srv.get(), &types[0], &rb, sizeof rb);
        MsgGetVariant(srv.get(), &types[1], &rs, sizeof rs);
        MsgGetVariant(srv.get(), &types[2], &rl, sizeof rl);
        MsgGetVariant(srv.get(), &types[3], rbuf, sizeof rbuf);
        MsgGetVariant(srv.get(), &types[4], rtext, sizeof rtext);
    }));
    EXPECT_EQ(std::vector<int16_t>(types, types + 5), (std::vector<int16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rb, 200);
    EXPECT_EQ(rs, -300);
    EXPECT_EQ(rl, 70000);
    EXPECT_STREQ(rbuf, "xyz");
    EXPECT_STREQ(rtext, "option text");
}

TEST_F(Values, VariantFromThePeerIsCheckedAgainstTheDestination) {
    struct Case { const char* hex; int32_t capacity; const char* failure; };
    // The type byte comes from the sender, so the reader has to compare the size it implies with
    // the room it was given: 03 announces four bytes where only one fits.
    const Case cases[] = {
        {"03 00 01 00 00", 1, "-1 MsgGetCVar:invalid capacity"},   // a long sent where a byte fits
        {"06 00", 8, "-1 Invalid VarType"},
    };
    for (const Case& c : cases) {
        SendBytes(Unhex(c.hex));
        std::vector<uint8_t> dst(static_cast<size_t>(c.capacity));
        int16_t type = 0;
        EXPECT_EQ(Failure(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            MsgGetVariant(srv.get(), &type, dst.data(), c.capacity);
        }), c.failure) << c.hex;
    }
}

}  // namespace
