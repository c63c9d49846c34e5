// prm.h - parameter objects: one PRM for each parameter marker ("?") of a statement.
// The parser creates them (STMT_GotParam), SQLSetParam records on them the application's C type,
// SQL type, precision, scale, value buffer and length/indicator pointer, SQLParamData and
// SQLPutData supply values piece by piece, and the executor (through the value stack) and the
// pass-through layer read the value when the statement executes. The application's buffers are
// read at that moment, not at binding: a PRM keeps pointers, not copies. PRMs live in the
// statement's permanent pool.
//
// Indicator (the value the length pointer points at) when the statement executes:
//   -1                 NULL
//   -2, -100 and below data at execution: the value is the data-at-execution buffer
//   -3, 0, no pointer  NUL-terminated text (other types: the fixed size of the C type)
//   n > 0              n bytes of text or binary data
//   any other negative refused with S1090
// Binary values of C type -4 begin with their length as 7 ASCII decimal digits, then the bytes;
// the prefix must be digits and, when the length of the data is known (indicator n or the
// data-at-execution buffer), must fit it (S1090 otherwise).
#pragma once
#include <cstddef>
#include <cstdint>

struct PRM;


struct STMT;

struct PRM {
    STMT* stmt;            // owning statement
    PRM* next;             // next parameter of the statement (newest first)
    int32_t number;        // 1-based
    int32_t ctype;         // C type of the application's value
    int32_t sqltype;       // SQL type the value is sent as
    int32_t precision;
    int32_t scale;
    void* value;           // the application's value buffer
    int32_t* length;       // the application's length/indicator, or NULL
    char* dae;             // data-at-execution buffer, NULL until one is given
    int32_t capacity;      // bytes of that buffer
    int32_t datalen;       // bytes of the value (fixed size, computed text length, appended pieces)
    int32_t null;          // 1 once asked for data at execution or given NULL data
    int32_t bound;         // 1 once SQLSetParam or SQLPutData supplied the parameter
    int32_t dae_null;      // 1 when a data-at-execution piece of length -1 made the value NULL
};

constexpr int32_t kPrmNullData = -1;        // indicator: NULL
constexpr int32_t kPrmDataAtExec = -2;      // indicator: data at execution
constexpr int32_t kPrmNTS = -3;             // indicator: NUL-terminated
constexpr int32_t kPrmDataAtExecOffset = -100;   // indicators at or below: data at execution
constexpr int kPrmBinaryDigits = 7;         // length digits in front of a C type -4 value

// Creation and lookup.
PRM* PRM_New(STMT* stmt, int32_t number);   // permanent pool, at the head of the statement's list
PRM* PRM_Next(PRM* prm);

// Binding. PRM_SetType resolves C type 99 to the SQL type's default C type and sets the data
// length to the C type's fixed size (0 for text and binary), which it returns.
int32_t PRM_SetType(PRM* prm, int32_t ctype, int32_t sqltype, int32_t precision, int32_t scale);
void PRM_SetBuffer(PRM* prm, void* value, int32_t* length);

// NULL. PRM_IsNull answers 1 for the indicator -1, or for a data-at-execution value whose piece
// said NULL; PRM_SetNull only sets the null flag, which PRM_IsNull does not read.
void PRM_SetNull(PRM* prm);
int  PRM_Nullable(PRM* prm);                 // always 1

int  PRM_IsBound(PRM* prm);
void PRM_SetBound(PRM* prm);
void PRM_ResetBound(PRM* prm);

// Accessors.
int32_t PRM_SQLType(PRM* prm);
int32_t PRM_Precision(PRM* prm);
int32_t PRM_Scale(PRM* prm);
void*   PRM_ParamBuffer(PRM* prm);
int32_t* PRM_ReturnLen(PRM* prm);
void PRM_SetCType(PRM* prm, int32_t ctype);
void PRM_SetSQLType(PRM* prm, int32_t sqltype);
void PRM_SetScale(PRM* prm, int32_t scale);
void PRM_SetParamBuffer(PRM* prm, void* value);
void PRM_SetReturnLen(PRM* prm, int32_t* length);

// Indicator checks. PRM_CheckIndicator raises S1090 on the statement for a negative indicator
// that means nothing; PRM_IsDataAtExec answers 1 for the data-at-execution indicators.
void PRM_CheckIndicator(PRM* prm);
int  PRM_IsDataAtExec(PRM* prm);

// Reading the value at execution: PRM_DataLen first (the length, a text's terminator included;
// also stored as the data length), then PRM_GetData into a destination of at least that size.

// Data-at-execution buffer.
// n bytes or more held: unchanged, its capacity; else a new n-byte buffer, data length 0, n.
int32_t PRM_AllocBuffer(PRM* prm, int32_t n);
// Data length n; a smaller buffer is replaced by a new n-byte one (contents not kept).
void PRM_SetLength(PRM* prm, int32_t n);
// Appends n bytes and a NUL behind the data length: S1001 when they do not fit the capacity.
int32_t PRM_Concat(PRM* prm, const void* data, int32_t n);
// Copies n bytes to the start of the buffer (data length unchanged): S1001 beyond the capacity.
int32_t PRM_Copy(PRM* prm, const void* data, int32_t n);
// Start of a new data-at-execution value (SQLParamData): no pieces yet, not NULL; the buffer
// is kept for reuse.
void PRM_StartDataAtExec(PRM* prm);
// One SQLPutData piece: length -1 makes the value NULL, -3 takes a NUL-terminated text, n >= 0
// appends n bytes, growing the buffer as needed; any other negative length is S1090.
void PRM_PutData(PRM* prm, const void* data, int32_t length);

// ---- accessors the value stack and the statement call ----

int32_t PRM_CType(PRM* prm);                   // the C type the application bound
int     PRM_IsNull(PRM* prm);                  // 1 when the bound indicator says NULL
int32_t PRM_DataLen(PRM* prm);                 // the value's length, a text's terminator included
void    PRM_GetData(PRM* prm, void* dest);     // copies the value (PRM_DataLen bytes at most)

PRM* PRM_Find(STMT* stmt, int number);         // the statement's parameter (1-based), or NULL

// Used by the statement object.
PRM* PRM_New(STMT* stmt, int32_t number);      // a new parameter at the head of the statement's list
PRM* PRM_Next(PRM* prm);                       // the next one of the statement's list
void PRM_ResetBound(PRM* prm);                 // the parameter is no longer supplied
