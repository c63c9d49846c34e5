// opcodes.h - the instruction set of the engine's byte code.
// Every program (predicate, projection, key bound, aggregate step, assignment, row-selection
// expression) is a byte string of instructions: one opcode byte, then its inline operands, ended
// by OP_END. The SQL code generator and the row-selection compiler write it, the interpreter
// (interp.h) runs it, the plan printer lists it and the pass-through layer reads it back into
// SQL text. All of them take the opcode numbers, names and operand encodings from this header
// and opcodes.cpp, so the readers and writers cannot drift apart.
//
// Operand encodings (letters of OpInfo::operands):
//   c  column or parameter number: one byte below 128; otherwise two bytes, the first with bit 7
//      set holding the number's high 7 bits, the second its low 8 bits (at most 32767)
//   s  table slot, q subquery slot, l levels to climb, n count or function number: one byte each
//   j  jump offset: two bytes big-endian, unsigned, counted from the byte after them (forward)
//   t  text up to and including its NUL
//   1 2 3 4  an unsigned big-endian integer of that many bytes
//   N  NUMERIC bytes with their terminating zero (engine/exec/num.h)
//   L  4-byte integer in host order; D  8-byte double in host order
//   r  a relational opcode byte; Q  a quantifier byte (OP_QUANT_*)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum : uint8_t {
    OP_NOP = 0x00,
    OP_ADD = 0x01,
    OP_SUB = 0x02,
    OP_MUL = 0x03,
    OP_DIV = 0x04,
    OP_AND = 0x05,
    OP_OR = 0x06,
    OP_NOT = 0x07,
    OP_PARAM = 0x08,               // c: parameter number
    OP_STRING = 0x0A,              // t
    OP_COLUMN = 0x0B,              // s c: column by number
    OP_RESULT_COLUMN = 0x0C,       // c: result-table column by position
    OP_OUTER_COLUMN = 0x0D,        // l s c
    OP_IN_BEGIN = 0x0E,            // j: end of the IN list
    OP_NULL = 0x0F,
    OP_LIKE = 0x10,
    OP_QUANT = 0x11,               // r Q q
    OP_EXISTS = 0x12,              // q
    OP_STORE_COLUMN = 0x13,        // s c
    OP_STORE_RESULT = 0x14,        // c
    // Number literals; the parser stores the opcode of each literal it reads (PT_Number).
    OP_INT1 = 0x15,                // 1
    OP_INT2 = 0x16,                // 2
    OP_INT3 = 0x17,                // 3
    OP_INT4 = 0x18,                // 4
    OP_NUMERIC = 0x19,             // N
    OP_EQ = 0x20,
    OP_NE = 0x21,
    OP_LT = 0x22,
    OP_GT = 0x23,
    OP_LE = 0x24,
    OP_GE = 0x25,
    OP_NEG = 0x26,
    OP_IN_ITEM = 0x27,
    OP_END = 0x29,
    OP_AGG_AVG = 0x30,             // c1 c2: average column, count column
    OP_AGG_SUM = 0x31,             // c
    OP_AGG_MIN = 0x32,             // c
    OP_AGG_MAX = 0x33,             // c
    OP_AGG_COUNT = 0x34,           // c
    OP_SUBQUERY = 0x38,            // q
    OP_SCALAR_SUBQUERY = 0x39,     // q
    OP_IN_END = 0x3A,
    OP_SUBQUERY_COLUMN = 0x3B,     // q c
    OP_MOD = 0x40,
    OP_BETWEEN = 0x41,
    OP_LIKE_LO = 0x42,
    OP_LIKE_HI = 0x43,
    OP_SUBQ_LO = 0x44,
    OP_SUBQ_HI = 0x45,
    OP_JUMP = 0x46,                // j
    OP_JUMP_FALSE = 0x47,          // j
    OP_CALL_SFN = 0x48,            // n n: function number, argument count
    OP_DATE = 0x49,                // t
    OP_TIME = 0x4A,                // t
    OP_TIMESTAMP = 0x4B,           // t
    OP_COMPARE = 0x4D,
    OP_JUMP_TRUE_KEEP = 0x4E,      // j
    OP_CONCAT = 0x4F,
    OP_LONG = 0x50,                // L
    OP_AGG_COUNT_COLUMN = 0x51,    // c
    OP_DOUBLE = 0x53,              // D
    OP_CALL_USER = 0x54,           // n s: argument count, table slot
    OP_IS = 0x55,
    OP_JUMP_FALSE_KEEP = 0x57,     // j
    OP_JUMP_TRUE_KEEP2 = 0x58,     // j: the same as OP_JUMP_TRUE_KEEP
    OP_GREATEST = 0x59,            // n
    OP_LEAST = 0x5A,               // n
    OP_EQ_OR_NEVER = 0x5B,
    OP_VIEW_ENTER = 0x5C,
    OP_VIEW_LEAVE = 0x5D,
    OP_EQ_ININDEX = 0x5E,
    OP_AGG_IDENT_CURRENT = 0x5F,   // c: written by the generator, never run here
};

// Quantifier bytes of OP_QUANT (they occur only as that operand).
enum : uint8_t {
    OP_QUANT_ALL = 0x35,
    OP_QUANT_ANY = 0x36,
    OP_QUANT_SINGLE = 0x37,        // a single-row subquery
    OP_QUANT_IN_INDEX = 0x56,      // an IN subquery driven by the index
};
// The operation code of NULL-ignoring addition inside the SUM step (never an opcode).
constexpr uint8_t OP_SUM_ADD_CODE = 0x52;

constexpr uint8_t OP_LAST_RUN = 0x5E;          // the interpreter runs nothing above this
constexpr uint32_t OP_MAX_COLUMN = 0x7FFF;     // largest encodable column or parameter number

// One row of the instruction table.
struct OpInfo {
    const char* name;       // "OP_ADD"; NULL for a byte that is no instruction
    const char* operands;   // operand letters (see above), "" for none
    bool runs;              // the interpreter executes it (false for 0x5F)
};
extern const OpInfo OP_Table[256];

// Column and parameter numbers.
inline size_t OP_PutColumn(uint8_t* out, uint32_t number) {   // bytes written (1 or 2)
    if (number < 128) {
        out[0] = uint8_t(number);
        return 1;
    }
    out[0] = uint8_t(0x80 | ((number >> 8) & 0x7F));
    out[1] = uint8_t(number & 0xFF);
    return 2;
}
inline uint32_t OP_GetColumn(const uint8_t*& p) {               // reads and advances
    uint32_t b = *p++;
    if (b < 128) return b;
    return ((b & 0x7F) << 8) | *p++;
}
inline uint32_t OP_GetJump(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// Length of the instruction at pc, opcode included; 0 for a byte that is no instruction.
size_t OP_Length(const uint8_t* pc);
// Listing of a program up to and including OP_END (at most limit bytes are read), one
// instruction a line: "offset NAME operands", jumps shown with their target offset, texts
// quoted. An undefined byte is listed as "?? 0xNN" and ends the listing.
std::string OP_List(const uint8_t* code, size_t limit = 65536);
