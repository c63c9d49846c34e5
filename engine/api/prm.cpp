// prm.cpp - parameter objects.
#include "engine/api/prm.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/stmt.h"
#include "engine/api/types.h"
#include "head/codes.h"

namespace {

// Holds a parameter's types, buffer pointers and data-at-execution pieces, and reads the value out
// at execution. source_of uses the indicator to choose between the application's buffer and the
// one PRM_PutData fills; PRM_DataLen and PRM_GetData both start from it. For text in the
// application's buffer PRM_DataLen must run first, because the datalen it stores is the output
// size PRM_GetData works with. datalen is also the append position for pieces, so
// PRM_StartDataAtExec has to reset it before the first piece of a value.
constexpr int32_t kFirstDaeBuffer = 256;   // first data-at-execution buffer a piece gets

// Bytes of a fixed-size C type; the one-byte types (TINYINT, BIT) included.
int32_t fixed_size(int32_t ctype) {
    if (ctype == SQL_C_TINYINT_CODE || ctype == SQL_C_BIT_CODE) return 1;
    return CTypeLen(ctype);
}

bool is_text(int32_t ctype) { return ctype == SQL_C_CHAR_CODE || ctype == SQL_C_LONGVARCHAR_CODE; }

[[noreturn]] void bad_length(PRM* p) {
    STMT_ODBCErrorWithMessage(__FILE__, __LINE__, p->stmt, SQLSTATE_INVALID_LENGTH, "Invalid string or buffer length");
}

// -2, -100 and -105 qualify; -99 does not, and PRM_CheckIndicator refuses it.
bool indicator_means_dae(int32_t i) { return i == kPrmDataAtExec || i <= kPrmDataAtExecOffset; }

// The value's 7-digit length prefix; S1090 when it is not digits or does not fit avail bytes
// (avail < 0: not known).
int32_t binary_length(PRM* p, const char* v, int32_t avail) {
    // A negative avail skips the size tests here and below, leaving the digits alone to decide the
    // length.
    if (v == nullptr || (avail >= 0 && avail < kPrmBinaryDigits)) bad_length(p);
    int32_t n = 0;
    for (int i = 0; i < kPrmBinaryDigits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) bad_length(p);
        // Seven digits give at most 9999999, so neither n nor the returned sum can overflow.
        n = n * 10 + (v[i] - '0');
    }
    // The result counts the prefix too: "0000010" needs 17 available bytes and returns 17.
    if (avail >= 0 && n > avail - kPrmBinaryDigits) bad_length(p);
    return n + kPrmBinaryDigits;
}

bool unprintable(unsigned char c) { return !std::isprint(c); }

// Where the value is and how many bytes of it are known (-1: a NUL-terminated text).
struct Source {
    const char* data;
    int32_t known;
    bool dae;
};

Source source_of(PRM* p) {
    if (PRM_IsDataAtExec(p)) return {p->dae, p->dae ? p->datalen : 0, true};
    PRM_CheckIndicator(p);
    // A missing length pointer and an indicator of 0 both end as known -1. So does the NULL
    // indicator, so nothing here tells a NULL value apart; PRM_IsNull does that.
    const int32_t i = p->length ? *p->length : kPrmNTS;
    return {static_cast<const char*>(p->value), (i > 0) ? i : -1, false};
}

}  // namespace

// ---- creation and lookup ---------------------------------------------------------------------

PRM* PRM_New(STMT* stmt, int32_t number) {
    auto* p = static_cast<PRM*>(STMT_PermAlloc(stmt, sizeof(PRM)));
    p->stmt = stmt;
    p->number = number;
    p->next = stmt->params;
    stmt->params = p;
    return p;
}

PRM* PRM_Find(STMT* stmt, int number) {
    for (PRM* p = stmt ? stmt->params : nullptr; p != nullptr; p = p->next)
        if (p->number == number) return p;
    return nullptr;
}

PRM* PRM_Next(PRM* prm) { return prm->next; }

// ---- binding ---------------------------------------------------------------------------------

int32_t PRM_SetType(PRM* p, int32_t ctype, int32_t sqltype, int32_t precision, int32_t scale) {
    if (ctype == SQL_C_DEFAULT_CODE) ctype = DefaultCType(sqltype);
    p->ctype = ctype;
    p->sqltype = sqltype;
    p->precision = precision;
    p->scale = scale;
    // A 4-byte type leaves 4 here, which is also where PRM_Concat would append until
    // PRM_StartDataAtExec clears it.
    p->datalen = fixed_size(ctype);
    return p->datalen;
}

void PRM_SetBuffer(PRM* p, void* value, int32_t* length) {
    p->value = value;
    p->length = length;
}

void PRM_SetNull(PRM* p) { p->null = 1; }
int PRM_IsNull(PRM* p) {
    if (p->length == nullptr) return 0;
    if (*p->length == kPrmNullData) return 1;
    // dae_null counts only while the indicator asks for data at execution, so a flag left by an
    // earlier piece cannot make an ordinary value NULL.
    return indicator_means_dae(*p->length) && p->dae_null ? 1 : 0;
}
int PRM_Nullable(PRM*) { return 1; }

int PRM_IsBound(PRM* p) { return p->bound; }
void PRM_SetBound(PRM* p) { p->bound = 1; }
void PRM_ResetBound(PRM* p) { p->bound = 0; }

int32_t PRM_CType(PRM* p) { return p->ctype; }
int32_t PRM_SQLType(PRM* p) { return p->sqltype; }
int32_t PRM_Precision(PRM* p) { return p->precision; }
int32_t PRM_Scale(PRM* p) { return p->scale; }
void* PRM_ParamBuffer(PRM* p) { return p->value; }
int32_t* PRM_ReturnLen(PRM* p) { return p->length; }
// Unlike PRM_SetType, this neither resolves the default C type nor updates datalen.
void PRM_SetCType(PRM* p, int32_t ctype) { p->ctype = ctype; }
void PRM_SetSQLType(PRM* p, int32_t sqltype) { p->sqltype = sqltype; }
void PRM_SetScale(PRM* p, int32_t scale) { p->scale = scale; }
void PRM_SetParamBuffer(PRM* p, void* value) { p->value = value; }
void PRM_SetReturnLen(PRM* p, int32_t* length) { p->length = length; }

void PRM_CheckIndicator(PRM* p) {
    if (p->length == nullptr) return;
    const int32_t i = *p->length;
    if (i >= 0 || i == kPrmNullData || i == kPrmNTS || indicator_means_dae(i)) return;
    bad_length(p);
}

int PRM_IsDataAtExec(PRM* p) { return p->length != nullptr && indicator_means_dae(*p->length); }

// ---- reading the value -----------------------------------------------------------------------

int32_t PRM_DataLen(PRM* p) {
    const Source s = source_of(p);
    if (p->ctype == SQL_C_LONGVARBINARY_CODE) return binary_length(p, s.data, s.known);
    // Binary data has no terminator to search for, so without a positive count the length is 0.
    if (p->ctype == SQL_C_BINARY_CODE) return s.known > 0 ? s.known : 0;
    if (!is_text(p->ctype)) {
        if (s.data == nullptr) STMT_ODBCError(__FILE__, __LINE__, p->stmt, SQLSTATE_INVALID_ARGUMENT);
        // A positive indicator has no effect on a fixed-size type; the C type alone gives the
        // length.
        return fixed_size(p->ctype);
    }
    // Storing this sum in datalen would put the next piece one byte too far and leave a NUL inside
    // the value.
    if (s.dae) return s.known + 1;   // the pieces' length stays the data length
    if (s.data == nullptr) STMT_ODBCError(__FILE__, __LINE__, p->stmt, SQLSTATE_INVALID_ARGUMENT);
    char* text = static_cast<char*>(p->value);
    const bool strip = CON_StripUnprintable(STMT_Connection(p->stmt)) != 0;
    int32_t n;
    if (s.known > 0) {
        // This writes into the application's own buffer. The returned length stays 2 in both
        // branches, because the count is taken before the character is emptied.
        if (s.known == 1 && strip && unprintable(static_cast<unsigned char>(text[0]))) text[0] = '\0';
        n = s.known + 1;
    } else {
        const size_t len = std::strlen(text);
        if (len == 1 && strip && unprintable(static_cast<unsigned char>(text[0]))) text[0] = '\0';
        n = static_cast<int32_t>(len) + 1;
    }
    p->datalen = n;
    return n;
}

void PRM_GetData(PRM* p, void* dest) {
    const Source s = source_of(p);
    char* out = static_cast<char*>(dest);
    if (!is_text(p->ctype)) {
        int32_t n;
        if (p->ctype == SQL_C_LONGVARBINARY_CODE) n = binary_length(p, s.data, s.known);
        else if (p->ctype == SQL_C_BINARY_CODE) n = s.known > 0 ? s.known : 0;
        else n = fixed_size(p->ctype);
        // Without data the destination is left as it was; only text gets an empty value written.
        if (n > 0 && s.data != nullptr) std::memcpy(out, s.data, static_cast<size_t>(n));
        return;
    }
    if (s.data == nullptr) {
        out[0] = '\0';
        return;
    }
    const int32_t l = s.known > 0 ? s.known : static_cast<int32_t>(std::strlen(s.data));
    const int32_t size = s.dae ? s.known + 1 : p->datalen;   // what PRM_DataLen answered
    CON* con = STMT_Connection(p->stmt);
    int32_t got = l;
    CON_TranslateDriverToDS(con, SQL_C_CHAR_CODE, s.data, l, out, size, &got);
    // One byte stays reserved for the NUL: a size of 4 leaves at most 3 characters.
    got = std::clamp<int32_t>(got, 0, size > 0 ? size - 1 : 0);
    // Trimming runs after translation and does not lower the length PRM_DataLen gave, so the
    // terminator may stand earlier than that length suggests.
    if (got > 0 && !CON_SWLNoStringTrim(con))
        while (got > 0 && out[got - 1] == ' ') --got;
    if (size > 0) out[got] = '\0';
}

// ---- data-at-execution buffer ----------------------------------------------------------------

int32_t PRM_AllocBuffer(PRM* p, int32_t n) {
    if (p->dae != nullptr && p->capacity >= n) return p->capacity;
    if (n <= 0) return p->capacity;
    p->dae = static_cast<char*>(STMT_PermAlloc(p->stmt, static_cast<size_t>(n)));
    p->capacity = p->dae ? n : 0;
    p->datalen = 0;
    return p->capacity;
}

void PRM_SetLength(PRM* p, int32_t n) {
    p->datalen = n;
    if (p->capacity < n) {
        p->dae = static_cast<char*>(STMT_PermAlloc(p->stmt, static_cast<size_t>(n)));
        p->capacity = n;
    }
}

int32_t PRM_Concat(PRM* p, const void* data, int32_t n) {
    // The sum is made in 64 bits so that a large n cannot wrap round and pass the test.
    if (n < 0 || static_cast<int64_t>(p->datalen) + n + 1 > p->capacity)
        STMT_ODBCError(__FILE__, __LINE__, p->stmt, SQLSTATE_MEMORY);
    if (n > 0) std::memcpy(p->dae + p->datalen, data, static_cast<size_t>(n));
    p->dae[p->datalen + n] = '\0';
    p->datalen += n;
    return n;
}

int32_t PRM_Copy(PRM* p, const void* data, int32_t n) {
    // No byte is reserved for a NUL here, so a copy may fill the buffer to its last byte.
    if (n < 0 || n > p->capacity) STMT_ODBCError(__FILE__, __LINE__, p->stmt, SQLSTATE_MEMORY);
    if (n > 0) std::memcpy(p->dae, data, static_cast<size_t>(n));
    return n;
}

void PRM_StartDataAtExec(PRM* p) {
    p->datalen = 0;
    p->dae_null = 0;
    p->null = 1;
    // PRM_GetData copies a fixed-size value whole even when the pieces were shorter; without this,
    // bytes of the previous value would show through.
    if (p->dae != nullptr && p->capacity > 0) std::memset(p->dae, 0, static_cast<size_t>(p->capacity));
}

void PRM_PutData(PRM* p, const void* data, int32_t length) {
    p->bound = 1;
    if (length == kPrmNullData) {
        // Later pieces do not clear this flag; only PRM_StartDataAtExec does.
        p->dae_null = 1;
        return;
    }
    int32_t n = length;
    if (length == kPrmNTS) n = data ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) : 0;
    else if (length < 0) bad_length(p);
    if (data == nullptr && n > 0) STMT_ODBCError(__FILE__, __LINE__, p->stmt, SQLSTATE_INVALID_ARGUMENT);
    // A fixed-size value is read whole from the buffer: keep room for it, zero-filled.
    const int64_t need = std::max<int64_t>(static_cast<int64_t>(p->datalen) + n, fixed_size(p->ctype)) + 1;
    if (need > INT32_MAX) STMT_ODBCError(__FILE__, __LINE__, p->stmt, SQLSTATE_MEMORY);
    if (p->dae == nullptr || need > p->capacity) {
        // Doubling spares many small pieces a copy each time: 250 bytes held in 256 plus a piece
        // of 20 need 271, and the buffer becomes 512.
        const int32_t cap = static_cast<int32_t>(std::max<int64_t>({need, int64_t(p->capacity) * 2, kFirstDaeBuffer}));
        char* grown = static_cast<char*>(STMT_PermAlloc(p->stmt, static_cast<size_t>(cap)));
        if (p->dae != nullptr && p->datalen > 0) std::memcpy(grown, p->dae, static_cast<size_t>(p->datalen));
        p->dae = grown;
        p->capacity = cap;
    }
    // The capacity now covers the piece and its NUL, so PRM_Concat's size test passes.
    PRM_Concat(p, data, n);
}
