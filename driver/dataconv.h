// dataconv.h - value conversion of the client library.
// The server sends each result value in one of a few C types chosen by its SQL type; the library
// converts it in place into the C type the application bound or asked for. The same rules decide
// which parameter bindings are accepted. Values in the buffer are in the machine's own layout
// (integers, floats, the date/time records of valcodec.h); text is NUL-terminated.
#pragma once
#include <cstdint>
#include <string>

namespace qncli {

// C type codes beyond the wire's own (valcodec.h).
enum : int16_t {
    CT_DEFAULT = 99,
    CT_SBIGINT = -25,
    CT_UBIGINT = -27,
    CT_WCHAR = -8,
};

// Bytes the conversion buffer must offer beyond a text value's length (room for any fixed value
// and any number's text).
constexpr int32_t DC_SLACK = 64;

// Converts the value of len bytes in buf (capacity cap) from the source C type to the target C
// type, in place. Returns the new length (text length for CHAR, byte count for BINARY, the
// fixed size otherwise), or -1 when the pair is not offered. dec_sep is the connection's
// decimal separator, used for numbers written as text.
int32_t DataConvert(std::string& buf, int32_t len, int16_t target, int16_t source, char dec_sep);

// The text of a double: 15 significant digits (14 for negative values), plain digits for
// exponents from -14 to 17, no leading or trailing zeros, "0" for nothing.
std::string DoubleToStr(double v, char dec_sep);
// Leading blanks, any number of signs (each "-" flips), then decimal digits.
int64_t StrToLong(const char* text);
// Either separator is read as the decimal point.
double StrToDouble(const char* text);

// Binding checks.
bool IsValidSQLType(int16_t sql_type);
int16_t GetDefaultCType(int16_t sql_type, int16_t c_type);
bool IsSQLConvertibleToC(int16_t sql_type, int16_t c_type);
// Fixed size of a C type in application memory (0 for CHAR, BINARY and unknown types).
int32_t CTypeSize(int16_t c_type);

}  // namespace qncli
