// code.h - the byte-code buffer.
// Every program of the system (predicates, expressions, key bounds, aggregates, row-selection
// expressions) is assembled in a CODE buffer that belongs to one statement: a growable byte array
// in the statement's temporary pool. The compiler and the escape clauses append to it, copy the
// finished program into the statement's main pool and empty the buffer for the next program.
// The statement makes its one work buffer on first use (STMT_Code).
//
// Program conventions: one opcode byte and its inline operands; a finished program ends with
// OP_END; an empty program has no bytes and is a null program. Column and parameter numbers below
// 128 take one byte, from 128 on two bytes (number / 256 with bit 7 set, then the low byte).
// Jump offsets are two bytes big-endian counted from the byte after the offset to the target.
#pragma once
#include <cstddef>
#include <cstdint>

struct STMT;
struct CON;

constexpr uint8_t kOpEnd = 0x29;               // OP_END: ends every finished program
constexpr size_t kCodeFirstCapacity = 128;      // capacity of a new buffer
constexpr size_t kCodeGrowth = 64;              // least bytes added each time the buffer is full
constexpr uint32_t kCodeMaxJump = 0xFFFF;       // farthest forward jump a 2-byte offset holds
constexpr uint32_t kCodeMaxColumn = 0x7FFF;     // largest column or parameter number (15 bits)

struct CODE {
    STMT* stmt;          // owner; its temporary pool holds the bytes
    size_t capacity;     // bytes allocated
    size_t length;       // bytes used
    uint8_t* bytes;      // the program so far
};

// Life.
CODE* CODE_New(STMT* stmt);                     // capacity 128, length 0
void  CODE_Init(CODE* code);                    // length 0; the byte area is reused

// Appending. Growth allocates capacity + max(64, capacity / 2) bytes in the temporary pool and
// copies the old bytes (the old area stays in the pool until the statement purges it), so a
// program of n bytes costs O(n) copying and pool space.
void CODE_Gen(CODE* code, uint8_t byte);
void CODE_GenBuf(CODE* code, const void* bytes, size_t count);
void CODE_GenColumn(CODE* code, uint32_t number);   // column-number encoding; above 32767 refused (S1000)
void CODE_End(CODE* code);                      // OP_END when the buffer holds anything

// Forward jumps: CODE_GenJmp right after the jump opcode, emit the code to skip, then
// CODE_PatchJmp once the target (the current end) is reached. A distance beyond 65535 bytes, or
// a position that is not a reserved offset inside the program, is refused with S1000 on the
// statement (the program could not run as written).
size_t CODE_GenJmp(CODE* code);                 // two zero bytes; the position of the first
void   CODE_PatchJmp(CODE* code, size_t position);

// Reading.
const uint8_t* CODE_Code(const CODE* code);     // the bytes, NULL when the length is 0
size_t CODE_Len(const CODE* code);
int    CODE_Get(const CODE* code, size_t position);   // the byte 0-255, -1 beyond the length
CON*   CODE_Conn(const CODE* code);             // the owning statement's connection
