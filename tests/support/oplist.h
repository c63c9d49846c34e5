// oplist.h - byte-code programs in tests: the check that a program is well formed and a compact
// one-line listing of it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/exec/opcodes.h"

// Every instruction of a program is defined and runs, and the program ends at its OP_END.
inline ::testing::AssertionResult WellFormed(const uint8_t* code, size_t length) {
    if (length == 0) return ::testing::AssertionSuccess();
    size_t pos = 0;
    while (pos < length) {
        const uint8_t op = code[pos];
        const size_t n = OP_Length(code + pos);
        if (n == 0 || !OP_Table[op].runs)
            return ::testing::AssertionFailure() << "byte 0x" << std::hex << int(op) << " at " << std::dec << pos;
        if (op == OP_END) {
            if (pos + 1 != length) return ::testing::AssertionFailure() << "OP_END at " << pos << " of " << length;
            return ::testing::AssertionSuccess();
        }
        pos += n;
    }
    return ::testing::AssertionFailure() << "no OP_END in " << length << " bytes";
}

// OP_List without offsets and "OP_" prefixes, one line: "INT1 1, INT1 1, EQ_OR_NEVER, END".
inline std::string Listing(const uint8_t* code, size_t length) {
    if (length == 0) return "";
    std::string list = OP_List(code, length), out;
    size_t at = 0;
    while (at < list.size()) {
        size_t nl = list.find('\n', at);
        if (nl == std::string::npos) nl = list.size();
        std::string line = list.substr(at, nl - at);
        line = line.substr(std::min(line.size(), line.find(' ') + 1));   // the offset
        if (line.rfind("OP_", 0) == 0) line = line.substr(3);
        for (size_t p; (p = line.find(" OP_")) != std::string::npos;) line.erase(p + 1, 3);
        out += (out.empty() ? "" : ", ") + line;
        at = nl + 1;
    }
    return out;
}

