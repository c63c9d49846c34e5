// valcodec.cpp - typed values on the wire.
#include "common/valcodec.h"

#include <cstring>

namespace {

// BadType and BadCapacity do not return, so the code behind a call to them can rely on a known
// type and a sufficient capacity.
[[noreturn]] void BadType(Msg* m) { MsgError(m, -1, "Invalid data type"); }
[[noreturn]] void BadCapacity(Msg* m) { MsgError(m, -1, "MsgGetCVar:invalid capacity"); }

// memcpy instead of a pointer cast, because the caller's buffer need not be aligned for T.
template <typename T>
T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A NULL destination drops the value. The argument has been read from the message by then, so
// skipping a value still moves the message past it.
template <typename T>
void Store(void* p, T v) {
    if (p) std::memcpy(p, &v, sizeof v);
}

// LongBinary is a known type but works in one direction only: MsgGetCVar receives it, while
// MsgPutCVar refuses to send a value of it.
enum class Kind { Char, Binary, LongBinary, Byte, Short, Long, Float, Double, Date, Time, Timestamp, Unknown };

// Signed and unsigned codes of one width share a kind, since the bits are carried over unchanged
// and the sign is left to the application.
Kind KindOf(int16_t type) {
    switch (type) {
    case SQL_C_CHAR_CODE: return Kind::Char;
    case SQL_C_BINARY_CODE: return Kind::Binary;
    case SQL_C_LONGVARBINARY_CODE: return Kind::LongBinary;
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: case SQL_C_ULONG_CODE: return Kind::Long;
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: case SQL_C_USHORT_CODE: return Kind::Short;
    case SQL_C_FLOAT_CODE: return Kind::Float;
    case SQL_C_DOUBLE_CODE: return Kind::Double;
    case SQL_C_DATE_CODE: return Kind::Date;
    case SQL_C_TIME_CODE: return Kind::Time;
    case SQL_C_TIMESTAMP_CODE: return Kind::Timestamp;
    case SQL_C_BIT_CODE: case SQL_C_TINYINT_CODE: case SQL_C_STINYINT_CODE: case SQL_C_UTINYINT_CODE: return Kind::Byte;
    default: return Kind::Unknown;
    }
}

void PutShorts(Msg* m, const void* data, int count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int i = 0; i < count; ++i) MsgPutShort(m, Load<int16_t>(p + 2 * i));
}

// Reads all count values even when dst is NULL, so that the message stands at the next item
// afterwards.
void GetShorts(Msg* m, void* dst, int count) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    for (int i = 0; i < count; ++i) {
        const int16_t v = MsgGetShort(m);
        if (p) Store(p + 2 * i, v);
    }
}

}  // namespace

// These are sizes in the application's buffer, not on the wire: a float counts 4 although it
// travels as a double. A date or time is three shorts, and a timestamp is six shorts plus a 32-bit
// fraction, 12 + 4 = 16. 0 stands for variable-length types and also for unknown ones.
int32_t VC_FixedSize(int16_t type) {
    switch (KindOf(type)) {
    case Kind::Byte: return 1;
    case Kind::Short: return 2;
    case Kind::Long: case Kind::Float: return 4;
    case Kind::Double: return 8;
    case Kind::Date: case Kind::Time: return 6;
    case Kind::Timestamp: return 16;
    default: return 0;
    }
}

// Two forms count: the plain marker, and a length at or below the offset.
bool VC_IsDataAtExec(int32_t len) { return len == MSG_LEN_DATA_AT_EXEC || len <= VC_LEN_DATA_AT_EXEC_OFFSET; }

void MsgPutCVar(Msg* m, int16_t type, const void* data, const int32_t* len) {
    int32_t n;
    if (len && VC_IsDataAtExec(*len)) n = *len;   // the token rides in the data argument, which may be 0
    else if (!data) n = MSG_LEN_NULL;
    else if (!len) n = MSG_LEN_NTS;
    else n = *len;
    if (n == MSG_LEN_NTS) {
        // A fixed-size value is no text: strlen would run over its bytes and beyond them.
        const int32_t fixed = VC_FixedSize(type);
        if (fixed > 0) {
            n = fixed;
        } else {
            const size_t sl = std::strlen(static_cast<const char*>(data));
            // Checked while still a size_t, so that the narrowing below cannot turn a huge length
            // into a small or negative one.
            if (sl > static_cast<size_t>(MSG_LEN_MAX)) MsgError(m, -1, "MsgPutLen:invalid length");
            n = static_cast<int32_t>(sl);
        }
    }
    // The length goes first because MsgGetCVar decides by it whether a token, a value or nothing
    // follows.
    MsgPutLen(m, n);
    // A code outside the C types is refused whatever the length says: NULL and data at
    // execution too, so a peer never learns to send a type the other side cannot read.
    if (KindOf(type) == Kind::Unknown) BadType(m);
    if (n == MSG_LEN_DATA_AT_EXEC) {
        // ODBC hands the application's token over in the value pointer; it travels as 32 bits.
        MsgPutLong(m, static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
        return;
    }
    // A length still negative here, as for NULL, is the whole item; no value follows it.
    if (n < 0) return;
    // From here n matters only to Char and Binary; for the other kinds the type alone decides how
    // much is read from data.
    switch (KindOf(type)) {
    case Kind::Char:
        // The characters up to the length, never beyond a terminator inside it.
        MsgPutBuf(m, data, static_cast<int32_t>(strnlen(static_cast<const char*>(data), static_cast<size_t>(n))));
        break;
    case Kind::Binary: MsgPutBuf(m, data, n); break;
    case Kind::Byte: MsgPutChar(m, Load<uint8_t>(data)); break;
    case Kind::Short: MsgPutShort(m, Load<int16_t>(data)); break;
    case Kind::Long: MsgPutLong(m, Load<int32_t>(data)); break;
    // A float is widened for the wire and narrowed again by MsgGetCVar. A double holds each float
    // value exactly, so the round trip does not change it.
    case Kind::Float: MsgPutDouble(m, static_cast<double>(Load<float>(data))); break;
    case Kind::Double: MsgPutDouble(m, Load<double>(data)); break;
    case Kind::Date: case Kind::Time: PutShorts(m, data, 3); break;
    case Kind::Timestamp:
        PutShorts(m, data, 6);
        // The fraction lies behind the six shorts, at offset 12.
        MsgPutLong(m, Load<int32_t>(static_cast<const uint8_t*>(data) + 12));
        break;
    case Kind::LongBinary: case Kind::Unknown: BadType(m);
    }
}

// The counterpart of MsgPutCVar. It has to take exactly what that wrote out of the message, even
// when dst is NULL, or the next item would be misread.
void MsgGetCVar(Msg* m, int16_t type, void* dst, int32_t capacity, int32_t* len) {
    const int32_t n = MsgGetLen(m);
    if (KindOf(type) == Kind::Unknown) BadType(m);   // whatever the length: NULL and tokens too
    // NULL and the data-at-execution lengths reach the caller as they were sent; only a real value
    // replaces this below.
    int32_t reported = n;
    if (n == MSG_LEN_DATA_AT_EXEC) {
        if (dst && capacity < 4) BadCapacity(m);
        Store(dst, MsgGetLong(m));
    } else if (n >= 0) {
        const Kind kind = KindOf(type);
        const int32_t fixed = VC_FixedSize(type);
        // Fixed-size values are refused before anything is stored. Without a destination capacity
        // does not matter, because the value is just skipped.
        if (dst && fixed > 0 && capacity < fixed) BadCapacity(m);
        switch (kind) {
        case Kind::Char: {
            char* p = static_cast<char*>(dst);
            // The result of MsgGetStr replaces the length sent ahead, which can be larger: for
            // "abc" with a length of 10 the sender announces 10 but puts only three characters.
            reported = MsgGetStr(m, &p, capacity);
            break;
        }
        case Kind::Binary: {
            char* p = static_cast<char*>(dst);
            reported = MsgGetBuf(m, &p, capacity);
            break;
        }
        case Kind::LongBinary: {
            // capacity raw bytes behind a 7-digit decimal prefix holding the capacity (no NUL).
            if (capacity < 0 || capacity > VC_LONGBINARY_MAX) BadCapacity(m);
            uint8_t* p = static_cast<uint8_t*>(dst);
            if (p) {
                int32_t v = capacity;
                // Fills the prefix from its last digit backwards, so it gets leading zeros: a
                // capacity of 1234 gives "0001234".
                for (int i = VC_LONGBINARY_PREFIX - 1; i >= 0; --i, v /= 10) p[i] = static_cast<uint8_t>('0' + v % 10);
                // capacity counts the raw bytes alone, so dst must have VC_LONGBINARY_PREFIX bytes
                // more than that.
                MsgGetBytes(m, p + VC_LONGBINARY_PREFIX, capacity);
            } else {
                MsgGetBytes(m, nullptr, capacity);
            }
            break;
        }
        case Kind::Byte: Store(dst, MsgGetChar(m)); break;
        case Kind::Short: Store(dst, MsgGetShort(m)); break;
        case Kind::Long: Store(dst, MsgGetLong(m)); break;
        case Kind::Float: {
            double d = 0;
            MsgGetDouble(m, &d);
            Store(dst, static_cast<float>(d));
            break;
        }
        case Kind::Double: {
            double d = 0;
            MsgGetDouble(m, &d);
            Store(dst, d);
            break;
        }
        case Kind::Date: case Kind::Time: GetShorts(m, dst, 3); break;
        case Kind::Timestamp: {
            GetShorts(m, dst, 6);
            const int32_t fraction = MsgGetLong(m);
            // The test is needed here because Store could not notice a NULL dst once 12 has been
            // added to it.
            if (dst) Store(static_cast<uint8_t*>(dst) + 12, fraction);
            break;
        }
        case Kind::Unknown: BadType(m);
        }
        // The sender passes on whatever length its caller gave, so the type's own size is reported
        // instead: a 32-bit value sent with length 99 arrives as 4.
        if (fixed > 0) reported = fixed;
    }
    if (len) *len = reported;
}

// Sends the type and a length ahead of the item that MsgPutCVar writes, so the receiver can call
// MsgGetCVarInfo first, prepare a destination and then call MsgGetCVar. The length therefore
// travels twice.
void MsgPutCVarUnknown(Msg* m, int16_t type, const void* data, const int32_t* len) {
    int32_t n = len ? *len : MSG_LEN_NTS;
    const int32_t fixed = VC_FixedSize(type);
    if (VC_IsDataAtExec(n) || n == MSG_LEN_NULL) {
        // unchanged: the receiver must see the marker
    } else if (fixed > 0 && (n >= 0 || n == MSG_LEN_NTS)) {
        // The type overrules the caller's length, so a 32-bit value given with length 99 is
        // announced as 4.
        n = fixed;
    } else if (n == MSG_LEN_NTS && !data) {
        n = MSG_LEN_NULL;   // no text to measure
    } else if (n == MSG_LEN_NTS) {
        const size_t sl = std::strlen(static_cast<const char*>(data));
        if (sl > static_cast<size_t>(MSG_LEN_MAX)) MsgError(m, -1, "MsgPutLen:invalid length");
        n = static_cast<int32_t>(sl);
    }
    MsgPutShort(m, type);
    MsgPutLen(m, n);
    // Hands over the settled n instead of the caller's len, so a text is not measured a second
    // time.
    MsgPutCVar(m, type, data, &n);
}

// Both items are read before the pointers are looked at, so either may be NULL. Afterwards the
// message stands at the length with which MsgGetCVar begins.
void MsgGetCVarInfo(Msg* m, int16_t* type, int32_t* len) {
    const int16_t t = MsgGetShort(m);
    const int32_t n = MsgGetLen(m);
    if (type) *type = t;
    if (len) *len = n;
}

// The type byte goes first, since MsgGetVariant learns from it what to read. n is used for type 4
// alone; type 5 is passed without a length.
void MsgPutVariant(Msg* m, int type, const void* data, int32_t n) {
    MsgPutChar(m, static_cast<uint8_t>(type));
    switch (type) {
    case 1: MsgPutChar(m, Load<uint8_t>(data)); break;
    case 2: MsgPutShort(m, Load<int16_t>(data)); break;
    case 3: MsgPutLong(m, Load<int32_t>(data)); break;
    case 4: MsgPutBuf(m, data, n); break;
    case 5: MsgPutStr(m, static_cast<const char*>(data)); break;
    default: MsgError(m, -1, "Invalid VarType");
    }
}

void MsgGetVariant(Msg* m, int16_t* type, void* dst, int32_t capacity) {
    const uint8_t t = MsgGetChar(m);
    if (type) *type = t;
    // Indexed by type, with entry 0 as a filler. The range test on t comes first in the condition
    // below, so the index stays inside the four entries.
    static const int32_t kSize[] = {0, 1, 2, 4};
    // The peer chooses the type: a fixed value larger than the destination is refused.
    if (t >= 1 && t <= 3 && dst && capacity < kSize[t]) BadCapacity(m);
    switch (t) {
    case 1: Store(dst, MsgGetChar(m)); break;
    case 2: Store(dst, MsgGetShort(m)); break;
    case 3: Store(dst, MsgGetLong(m)); break;
    case 4: {
        char* p = static_cast<char*>(dst);
        MsgGetBuf(m, &p, capacity);
        break;
    }
    case 5: {
        char* p = static_cast<char*>(dst);
        MsgGetStr(m, &p, capacity);
        break;
    }
    default: MsgError(m, -1, "Invalid VarType");
    }
}
