// conv_cases.h - helpers of the conversion library's tests: a connection with its registry, and
// SQL values written as plain texts so that tables of cases stay readable. A value's text is
// read by the form the conversion announces: a text as it is, an integer in decimal, a double
// with %.15g. Field bytes are written as characters or, for binary fields, as hex ("fe ff").
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bbfiles/conv.h"
#include "tests/doubles/api_testenv.h"

inline std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline std::string to_hex(const uint8_t* b, size_t n) {
    std::string s;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i ? " %02x" : "%02x", b[i]);
        s += two;
    }
    return s;
}

// Bytes given as hex, as a string of those bytes.
inline std::string hexs(const char* hex) {
    const std::vector<uint8_t> b = from_hex(hex);
    return std::string(b.begin(), b.end());
}
inline std::string shown_bytes(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return "[" + to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()) + "]";
    return s;
}

// A field read into a value and the value written back. type and precision are what SQLType
// announces (precision -9: not stored); back is what writing the value stores: empty for the
// field's own bytes, "ERR" for a value the field refuses.
struct FieldCase {
    const char* conv;
    int32_t len, dec;
    std::string field;
    int32_t type, prec;
    const char* value;
    std::string back = "";
};
// A value written into a field: the bytes stored, or ok false when the field refuses it.
struct WriteCase {
    const char* conv;
    int32_t len, dec;
    const char* value;
    std::string field;
    bool ok = true;
};

class ConvTest : public ::testing::Test {
protected:
    ApiObjects o;

    int32_t idx(const char* name) {
        const int32_t i = CONV_Type(o.con, name);
        EXPECT_GE(i, 0) << name;
        return i;
    }
    int32_t type(const char* name, int32_t len, int32_t dec, int32_t* prec = nullptr) {
        return CONV_SQLType(o.con, idx(name), len, dec, prec);
    }
    // The field read as a value text; "NULL" for -3, "ERR" for -1.
    std::string read(const char* name, const void* field, int32_t len, int32_t dec) {
        const int32_t t = type(name, len, dec);
        alignas(8) char value[128] = {};
        const int r = CONV_ToSQL(o.con, idx(name), field, len, dec, value);
        if (r == -3) return "NULL";
        if (r != 0) return "ERR";
        return shown(t, value);
    }
    static std::string shown(int32_t t, const char* value) {
        char buf[64];
        if (t == CONV_SQL_INTEGER || t == CONV_SQL_SMALLINT) {
            int32_t v;
            std::memcpy(&v, value, 4);
            return std::to_string(v);
        }
        if (t == CONV_SQL_DOUBLE) {
            double d;
            std::memcpy(&d, value, 8);
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        return value;
    }
    // Writes a value text of the announced form into field; the conversion's result.
    int write(const char* name, const std::string& text, void* field, int32_t len, int32_t dec) {
        const int32_t t = type(name, len, dec);
        alignas(8) char value[128] = {};
        if (t == CONV_SQL_INTEGER || t == CONV_SQL_SMALLINT) {
            const auto v = static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
            std::memcpy(value, &v, 4);
        } else if (t == CONV_SQL_DOUBLE) {
            const double d = std::strtod(text.c_str(), nullptr);
            std::memcpy(value, &d, 8);
        } else {
            std::snprintf(value, sizeof value, "%s", text.c_str());
        }
        return CONV_FromSQL(o.con, idx(name), value, len, dec, field);
    }

    void check(const FieldCase& c) {
        const std::string what = std::string(c.conv) + " " + std::to_string(c.len) + "," + std::to_string(c.dec) +
                                 " " + shown_bytes(c.field);
        int32_t prec = -9;
        EXPECT_EQ(type(c.conv, c.len, c.dec, &prec), c.type) << what;
        EXPECT_EQ(prec, c.prec) << what;
        ASSERT_EQ(c.field.size(), static_cast<size_t>(c.len)) << what;
        EXPECT_EQ(read(c.conv, c.field.data(), c.len, c.dec), c.value) << what;
        std::string written(static_cast<size_t>(c.len) + 1, '\x5a');
        const int r = write(c.conv, c.value, written.data(), c.len, c.dec);
        if (c.back == "ERR") {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(written, std::string(static_cast<size_t>(c.len) + 1, '\x5a')) << what;
            return;
        }
        EXPECT_EQ(r, 0) << what;
        const std::string expect = c.back.empty() ? c.field : c.back;
        EXPECT_EQ(shown_bytes(written.substr(0, static_cast<size_t>(c.len))), shown_bytes(expect)) << what;
        EXPECT_EQ(written.back(), '\x5a') << what << ": wrote past the field";
    }
    void check(const WriteCase& c) {
        const std::string what = std::string(c.conv) + " " + std::to_string(c.len) + "," + std::to_string(c.dec) +
                                 " " + c.value;
        std::string written(static_cast<size_t>(c.len) + 1, '\x5a');
        const int r = write(c.conv, c.value, written.data(), c.len, c.dec);
        if (!c.ok) {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(written, std::string(static_cast<size_t>(c.len) + 1, '\x5a')) << what << ": field changed";
            return;
        }
        EXPECT_EQ(r, 0) << what;
        EXPECT_EQ(shown_bytes(written.substr(0, static_cast<size_t>(c.len))), shown_bytes(c.field)) << what;
        EXPECT_EQ(written.back(), '\x5a') << what << ": wrote past the field";
    }
};
