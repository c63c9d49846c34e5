// code.cpp - the byte-code buffer (see code.h).
#include "engine/compiler/code.h"

#include <algorithm>
#include <cstring>

#include "engine/api/con.h"
#include "engine/api/stmt.h"

namespace {

// Assembles byte-code programs in a buffer whose header and bytes both come from the statement's
// temporary pool. Appends go through ensure_room, which may move the bytes, so callers keep
// positions as offsets and a pointer from CODE_Code can go stale at the next append. A forward
// jump takes two steps: CODE_GenJmp reserves its offset, and CODE_PatchJmp fills it in while the
// target is still the current end.
void ensure_room(CODE* code, size_t more) {
    while (code->length + more > code->capacity) {
        // Growth in proportion to the size keeps a long program (an IN list of thousands of
        // items) linear to build: each byte is copied a bounded number of times.
        size_t grown = code->capacity + std::max(kCodeGrowth, code->capacity / 2);
        auto* bytes = static_cast<uint8_t*>(STMT_TmpAlloc(code->stmt, grown));
        if (code->length > 0) std::memcpy(bytes, code->bytes, code->length);
        code->bytes = bytes;
        code->capacity = grown;
    }
}

}  // namespace

CODE* CODE_New(STMT* stmt) {
    auto* code = static_cast<CODE*>(STMT_TmpAlloc(stmt, sizeof(CODE)));
    code->stmt = stmt;
    code->bytes = static_cast<uint8_t*>(STMT_TmpAlloc(stmt, kCodeFirstCapacity));
    code->capacity = kCodeFirstCapacity;
    code->length = 0;
    return code;
}

void CODE_Init(CODE* code) { code->length = 0; }

void CODE_Gen(CODE* code, uint8_t byte) {
    ensure_room(code, 1);
    code->bytes[code->length++] = byte;
}

void CODE_GenBuf(CODE* code, const void* bytes, size_t count) {
    if (count == 0) return;
    ensure_room(code, count);
    std::memcpy(code->bytes + code->length, bytes, count);
    code->length += count;
}

void CODE_GenColumn(CODE* code, uint32_t number) {
    // Checked before anything is appended, so a refused number leaves the program unchanged. The
    // limit also keeps number / 256 at 127 or less, which leaves bit 7 free as the two-byte mark.
    if (number > kCodeMaxColumn)
        STMT_Error(__FILE__, __LINE__, code->stmt, 0, "Column or parameter number too large for byte code");
    if (number < 128) {
        CODE_Gen(code, uint8_t(number));
    } else {
        // For 300 the bytes are 0x81 (1 with bit 7 set) and 0x2C (44).
        CODE_Gen(code, uint8_t((number / 256) | 0x80));
        CODE_Gen(code, uint8_t(number & 0xFF));
    }
}

void CODE_End(CODE* code) {
    if (code->length > 0) CODE_Gen(code, kOpEnd);
}

size_t CODE_GenJmp(CODE* code) {
    size_t position = code->length;
    CODE_Gen(code, 0);
    CODE_Gen(code, 0);
    return position;
}

void CODE_PatchJmp(CODE* code, size_t position) {
    // The lengths are unsigned: without this test the subtraction below could wrap round to a huge
    // distance.
    if (position + 2 > code->length)
        STMT_Error(__FILE__, __LINE__, code->stmt, 0, "Jump offset outside the generated code");
    size_t d = code->length - position - 2;
    if (d > kCodeMaxJump)
        STMT_Error(__FILE__, __LINE__, code->stmt, 0, "Jump too long for the generated code");
    // A distance of 300 is stored as 0x01, 0x2C; both bytes are written only after the two checks
    // have passed.
    code->bytes[position] = uint8_t(d / 256);
    code->bytes[position + 1] = uint8_t(d & 0xFF);
}

const uint8_t* CODE_Code(const CODE* code) { return code->length == 0 ? nullptr : code->bytes; }

size_t CODE_Len(const CODE* code) { return code->length; }

int CODE_Get(const CODE* code, size_t position) {
    return position < code->length ? int(code->bytes[position]) : -1;
}

CON* CODE_Conn(const CODE* code) { return STMT_Connection(code->stmt); }
