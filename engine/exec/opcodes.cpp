// opcodes.cpp - the instruction table and the program reader (see opcodes.h).
#include "engine/exec/opcodes.h"

#include <cstdio>
#include <cstring>

#include "engine/exec/num.h"

namespace {

// This code describes each byte-code instruction in one table and uses it to measure and print
// programs. A row gives an opcode its name and a string with one letter per operand, and
// operand_length turns a letter into a byte count, reading the operand itself where its size
// varies. The rows are spread at compile time into a table indexed by opcode, from which OP_Table
// is filled. OP_Length and OP_List both walk the operand letters from left to right, because each
// operand starts where the previous one ends. An opcode with no row has a null name, which makes
// OP_Length return 0 and ends a listing.
struct Row {
    uint8_t op;
    OpInfo info;
};

// Rows may stand in any order, since they are placed by opcode. A new operand letter also needs a
// case in operand_length, or it counts as zero bytes and everything after it is read from the
// wrong place.
constexpr Row kRows[] = {
    {OP_NOP, {"OP_NOP", "", true}},
    {OP_ADD, {"OP_ADD", "", true}},
    {OP_SUB, {"OP_SUB", "", true}},
    {OP_MUL, {"OP_MUL", "", true}},
    {OP_DIV, {"OP_DIV", "", true}},
    {OP_AND, {"OP_AND", "", true}},
    {OP_OR, {"OP_OR", "", true}},
    {OP_NOT, {"OP_NOT", "", true}},
    {OP_PARAM, {"OP_PARAM", "c", true}},
    {OP_STRING, {"OP_STRING", "t", true}},
    {OP_COLUMN, {"OP_COLUMN", "sc", true}},
    {OP_RESULT_COLUMN, {"OP_RESULT_COLUMN", "c", true}},
    {OP_OUTER_COLUMN, {"OP_OUTER_COLUMN", "lsc", true}},
    {OP_IN_BEGIN, {"OP_IN_BEGIN", "j", true}},
    {OP_NULL, {"OP_NULL", "", true}},
    {OP_LIKE, {"OP_LIKE", "", true}},
    {OP_QUANT, {"OP_QUANT", "rQq", true}},
    {OP_EXISTS, {"OP_EXISTS", "q", true}},
    {OP_STORE_COLUMN, {"OP_STORE_COLUMN", "sc", true}},
    {OP_STORE_RESULT, {"OP_STORE_RESULT", "c", true}},
    {OP_INT1, {"OP_INT1", "1", true}},
    {OP_INT2, {"OP_INT2", "2", true}},
    {OP_INT3, {"OP_INT3", "3", true}},
    {OP_INT4, {"OP_INT4", "4", true}},
    {OP_NUMERIC, {"OP_NUMERIC", "N", true}},
    {OP_EQ, {"OP_EQ", "", true}},
    {OP_NE, {"OP_NE", "", true}},
    {OP_LT, {"OP_LT", "", true}},
    {OP_GT, {"OP_GT", "", true}},
    {OP_LE, {"OP_LE", "", true}},
    {OP_GE, {"OP_GE", "", true}},
    {OP_NEG, {"OP_NEG", "", true}},
    {OP_IN_ITEM, {"OP_IN_ITEM", "", true}},
    {OP_END, {"OP_END", "", true}},
    {OP_AGG_AVG, {"OP_AGG_AVG", "cc", true}},
    {OP_AGG_SUM, {"OP_AGG_SUM", "c", true}},
    {OP_AGG_MIN, {"OP_AGG_MIN", "c", true}},
    {OP_AGG_MAX, {"OP_AGG_MAX", "c", true}},
    {OP_AGG_COUNT, {"OP_AGG_COUNT", "c", true}},
    {OP_SUBQUERY, {"OP_SUBQUERY", "q", true}},
    {OP_SCALAR_SUBQUERY, {"OP_SCALAR_SUBQUERY", "q", true}},
    {OP_IN_END, {"OP_IN_END", "", true}},
    {OP_SUBQUERY_COLUMN, {"OP_SUBQUERY_COLUMN", "qc", true}},
    {OP_MOD, {"OP_MOD", "", true}},
    {OP_BETWEEN, {"OP_BETWEEN", "", true}},
    {OP_LIKE_LO, {"OP_LIKE_LO", "", true}},
    {OP_LIKE_HI, {"OP_LIKE_HI", "", true}},
    {OP_SUBQ_LO, {"OP_SUBQ_LO", "", true}},
    {OP_SUBQ_HI, {"OP_SUBQ_HI", "", true}},
    {OP_JUMP, {"OP_JUMP", "j", true}},
    {OP_JUMP_FALSE, {"OP_JUMP_FALSE", "j", true}},
    {OP_CALL_SFN, {"OP_CALL_SFN", "nn", true}},
    {OP_DATE, {"OP_DATE", "t", true}},
    {OP_TIME, {"OP_TIME", "t", true}},
    {OP_TIMESTAMP, {"OP_TIMESTAMP", "t", true}},
    {OP_COMPARE, {"OP_COMPARE", "", true}},
    {OP_JUMP_TRUE_KEEP, {"OP_JUMP_TRUE_KEEP", "j", true}},
    {OP_CONCAT, {"OP_CONCAT", "", true}},
    {OP_LONG, {"OP_LONG", "L", true}},
    {OP_AGG_COUNT_COLUMN, {"OP_AGG_COUNT_COLUMN", "c", true}},
    {OP_DOUBLE, {"OP_DOUBLE", "D", true}},
    {OP_CALL_USER, {"OP_CALL_USER", "ns", true}},
    {OP_IS, {"OP_IS", "", true}},
    {OP_JUMP_FALSE_KEEP, {"OP_JUMP_FALSE_KEEP", "j", true}},
    {OP_JUMP_TRUE_KEEP2, {"OP_JUMP_TRUE_KEEP", "j", true}},
    {OP_GREATEST, {"OP_GREATEST", "n", true}},
    {OP_LEAST, {"OP_LEAST", "n", true}},
    {OP_EQ_OR_NEVER, {"OP_EQ_OR_NEVER", "", true}},
    {OP_VIEW_ENTER, {"OP_VIEW_ENTER", "", true}},
    {OP_VIEW_LEAVE, {"OP_VIEW_LEAVE", "", true}},
    {OP_EQ_ININDEX, {"OP_EQ_ININDEX", "", true}},
    {OP_AGG_IDENT_CURRENT, {"OP_AGG_IDENT_CURRENT", "c", false}},
};

struct Table {
    OpInfo rows[256];
    constexpr Table() : rows{} {
        // All 256 entries are first marked as unknown, then the known ones are written over them.
        // The operand string is empty and not null, so a loop over it ends at once.
        for (OpInfo& r : rows) r = OpInfo{nullptr, "", false};
        for (const Row& r : kRows) rows[r.op] = r.info;
    }
};
constexpr Table kTable{};

// Bytes of one operand at p (0 when the letter is unknown).
size_t operand_length(char letter, const uint8_t* p) {
    // The sizes of c, t and N depend on the bytes at p, so p must already point at the operand.
    switch (letter) {
    // The high bit of the first byte says that a second one follows: 0x05 is a complete column
    // number, 0x81 is only its first half.
    case 'c': return (p[0] & 0x80) ? 2 : 1;
    case 's': case 'q': case 'l': case 'n': case 'r': case 'Q': case '1': return 1;
    case 'j': case '2': return 2;
    case '3': return 3;
    case '4': case 'L': return 4;
    case 'D': return 8;
    case 't': return std::strlen(reinterpret_cast<const char*>(p)) + 1;
    case 'N': return NUM_Length(p) + 1;
    default: return 0;
    }
}

}  // namespace

// An array cannot be initialised from another array, so the macros spell out the 256 entries. As
// kTable is constexpr, the table is filled before any dynamic initialisation runs and can be used
// from static constructors.
const OpInfo OP_Table[256] = {
#define R(i) kTable.rows[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

size_t OP_Length(const uint8_t* pc) {
    const OpInfo& info = OP_Table[pc[0]];
    // With 0 returned, a caller that steps through code must stop here, as it would not move
    // forward.
    if (info.name == nullptr) return 0;
    size_t n = 1;
    // Example: OP_NUMERIC with the value 5 (c1 06 00) has length 1 + 3 = 4, and OP_OUTER_COLUMN
    // takes 4 or 5 bytes depending on its column number.
    for (const char* l = info.operands; *l; ++l) n += operand_length(*l, pc + n);
    return n;
}

std::string OP_List(const uint8_t* code, size_t limit) {
    std::string out;
    char buf[96];
    size_t pos = 0;
    // The limit is tested only between instructions, so one that starts before it is read to its
    // end and must be readable in full.
    while (pos < limit) {
        const uint8_t* pc = code + pos;
        const OpInfo& info = OP_Table[pc[0]];
        std::snprintf(buf, sizeof buf, "%04zu ", pos);
        out += buf;
        if (info.name == nullptr) {
            std::snprintf(buf, sizeof buf, "?? 0x%02X\n", pc[0]);
            out += buf;
            // The length of an unknown instruction is not known, so the start of the next one
            // cannot be found.
            break;
        }
        out += info.name;
        const uint8_t* p = pc + 1;
        for (const char* l = info.operands; *l; ++l) {
            size_t n = operand_length(*l, p);
            switch (*l) {
            case 'c': {
                // OP_GetColumn gets a copy, so p still marks the start of the operand when n is
                // added below.
                const uint8_t* q = p;
                std::snprintf(buf, sizeof buf, " %u", OP_GetColumn(q));
                break;
            }
            case 'j':
                // A jump counts from the byte after its two-byte operand: an operand at position 5
                // holding 10 is shown as ->0017.
                std::snprintf(buf, sizeof buf, " ->%04zu", size_t(p - code) + 2 + OP_GetJump(p));
                break;
            case '2': std::snprintf(buf, sizeof buf, " %u", OP_GetJump(p)); break;
            case '3': std::snprintf(buf, sizeof buf, " %u", (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]); break;
            case '4':
                std::snprintf(buf, sizeof buf, " %d",
                              int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]));
                break;
            case 'L': {
                int32_t v;
                // Unlike operand 4, this one is in the machine's own byte order. memcpy is used
                // because operands follow one another without alignment.
                std::memcpy(&v, p, sizeof v);
                std::snprintf(buf, sizeof buf, " %d", v);
                break;
            }
            case 'D': {
                double d;
                std::memcpy(&d, p, sizeof d);
                std::snprintf(buf, sizeof buf, " %.15g", d);
                break;
            }
            case 't':
                // A text may be longer than buf, so it goes straight to out and buf carries just
                // the closing quote for the common append below.
                out += " '";
                out += reinterpret_cast<const char*>(p);
                buf[0] = '\'';
                buf[1] = '\0';
                break;
            case 'N': {
                char text[NUM_TEXT_MAX];
                NUM_ToChar(p, text, sizeof text);
                out += ' ';
                out += text;
                // The number was appended directly, since it can outgrow buf; buf is emptied so
                // that the text of the previous operand is not added again.
                buf[0] = '\0';
                break;
            }
            case 'r': {
                // This operand is itself an opcode and is shown by name. An unknown one has a null
                // name, which must not reach %s.
                const char* name = OP_Table[p[0]].name;
                std::snprintf(buf, sizeof buf, " %s", name ? name : "?");
                break;
            }
            case 'Q': {
                const char* q = p[0] == OP_QUANT_ALL ? "ALL" : p[0] == OP_QUANT_ANY ? "ANY"
                              : p[0] == OP_QUANT_SINGLE ? "SINGLE" : p[0] == OP_QUANT_IN_INDEX ? "IN" : "?";
                std::snprintf(buf, sizeof buf, " %s", q);
                break;
            }
            default: std::snprintf(buf, sizeof buf, " %u", p[0]); break;
            }
            out += buf;
            p += n;
        }
        out += '\n';
        // p has passed all operands, so the next position follows without a second walk through
        // OP_Length.
        pos = size_t(p - code);
        // The test comes after the line is written, so OP_END itself is listed and nothing behind
        // it is.
        if (pc[0] == OP_END) break;
    }
    return out;
}
