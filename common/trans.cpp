// trans.cpp - the character translation table and the ODBC translation functions.
#include "common/trans.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ini.h"
#include "common/log.h"
#include "head/codes.h"

namespace {

// The module's process-wide state: the table and its inverse.
struct TransState {
    // Indexed by the byte to translate. An entry of 0 means no translation: translate() then
    // passes the byte through, so a cleared table changes nothing.
    unsigned char table[256] = {};
    // Indexed by the translated byte and derived from table at the end of a successful load.
    unsigned char inverse[256] = {};
};
TransState g_trans;

// Longest input shown in the debug entries of the translation functions.
constexpr size_t kShowBytes = 256;

// The terminator also gives -1, so the scans in parse_spec stop at the end of the text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Parses one character code at p; the number of characters it takes, or 0 on a format error.
size_t parse_spec(const char* p, int* value) {
    // Checking v <= 255 in the loops stops a long number before it can overflow: 300 ends the scan
    // as soon as v reaches 300, and the range check below refuses it.
    long v = 0;
    size_t n = 0;
    if (isdigit(static_cast<unsigned char>(p[0]))) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            n = 2;
            // At least one hex digit must follow the prefix.
            if (hex_digit(p[n]) < 0) return 0;
            while (hex_digit(p[n]) >= 0 && v <= 255) v = v * 16 + hex_digit(p[n++]);
        } else if (p[0] == '0') {
            n = 1;
            while (is_octal(p[n]) && v <= 255) v = v * 8 + (p[n++] - '0');
        } else {
            while (isdigit(static_cast<unsigned char>(p[n])) && v <= 255) v = v * 10 + (p[n++] - '0');
        }
        // Also catches digits that do not belong to the base: in 08 the octal scan stops at the 8,
        // which is still a digit, so the code is refused.
        if (v > 255 || isdigit(static_cast<unsigned char>(p[n]))) return 0;
        *value = static_cast<int>(v);
        return n;
    }
    if (p[0] != '\'' || p[1] == '\0') return 0;
    // A plain character between quotes: 'A' gives 65 and takes 3 characters.
    if (p[1] != '\\') {
        if (p[2] != '\'') return 0;
        *value = static_cast<unsigned char>(p[1]);
        return 3;
    }
    // Escapes: '\xHH', '\OOO', '\c'.
    if (p[2] == 'x' && hex_digit(p[3]) >= 0 && hex_digit(p[4]) >= 0 && p[5] == '\'') {
        *value = hex_digit(p[3]) * 16 + hex_digit(p[4]);
        return 6;
    }
    // The && chain stops at the first mismatch, so a text that ends early is not read past its
    // terminator.
    if (is_octal(p[2]) && is_octal(p[3]) && is_octal(p[4]) && p[5] == '\'') {
        // '\101' gives 64 + 0 + 1 = 65. Three octal digits can reach 511, hence the check; '\377'
        // is the highest accepted.
        int o = (p[2] - '0') * 64 + (p[3] - '0') * 8 + (p[4] - '0');
        if (o > 255) return 0;
        *value = o;
        return 6;
    }
    // Comes after the longer escapes and needs the closing quote right behind one character: '\n'
    // gives 10.
    if (p[2] != '\0' && p[3] == '\'') {
        *value = get_esc_char(p + 1);
        return 4;
    }
    return 0;
}

// Logs a table in one entry: a title line, a blank line and 32 lines of eight entries.
void dump_table(CON* con, const char* title, const unsigned char* t) {
    char line[128];
    std::string text;
    snprintf(line, sizeof line, "%s%s%s", title, "\n", "\n");
    text += line;
    // The last row starts at 248, so i + 7 stays within the 256 entries.
    for (int i = 0; i < 256; i += 8) {
        snprintf(line, sizeof line,
                 "%03d: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x%s", i, t[i],
                 t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7], "\n");
        text += line;
    }
    LOGMSG(con, LOG_DBG, "%s", text.c_str());
}

void show(const char* fn, const char* what, const void* bytes, int32_t n) {
    // Spares the conversion of the bytes on each translation call when debug entries are not
    // logged.
    if (LOG_Level() < LOG_DBG) return;
    // Four characters for each of the 256 bytes and a terminator, 1025 in all.
    char shown[kShowBytes * 4 + 1];
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    if (count > kShowBytes) count = kShowBytes;
    shown[0] = '\0';
    if (bytes != nullptr && count > 0) UnprnChars2Hex(bytes, count, shown, sizeof shown);
    LOGMSG(nullptr, LOG_DBG, "%s(): %s = \"%s\"", fn, what, shown);
}

int translate(const char* fn, const unsigned char* table, int16_t type, const void* in,
              int32_t inlen, void* out, int32_t outsize, int32_t* outlen, char* msg,
              int16_t msgsize, int16_t* errcode) {
    // A length of -3 means that the input ends at its terminator; any other negative length counts
    // as empty.
    if (inlen == -3) inlen = in != nullptr ? static_cast<int32_t>(strlen(static_cast<const char*>(in))) : 0;
    int32_t n = inlen < 0 || in == nullptr ? 0 : inlen;
    // One byte of the output is kept for the terminator: 10 bytes into a buffer of 8 give 7. The
    // cut is not signalled, as the function returns 1 either way.
    if (outsize <= 0 || out == nullptr) n = 0;
    else if (n > outsize - 1) n = outsize - 1;
    // Logged before the translation, because the output may be the same buffer and would overwrite
    // the input.
    show(fn, "rgbValueIn", in, n);
    auto* dst = static_cast<unsigned char*>(out);
    const auto* src = static_cast<const unsigned char*>(in);
    if (n > 0) {
        if (type == SQL_CHAR_CODE) {
            // Each byte is read before it is written, so translating in place works when both
            // pointers are equal.
            for (int32_t i = 0; i < n; ++i) dst[i] = table[src[i]] != 0 ? table[src[i]] : src[i];
        } else if (dst != src) {
            // Other types are copied as they are; memmove allows the two buffers to overlap.
            memmove(dst, src, static_cast<size_t>(n));
        }
    }
    if (out != nullptr && outsize > 0) dst[n] = '\0';
    // The number of bytes written, without the terminator.
    if (outlen != nullptr) *outlen = n;
    if (msg != nullptr && msgsize > 0) msg[0] = '\0';
    if (errcode != nullptr) *errcode = 0;
    show(fn, "rgbValueOut", out, n);
    return 1;
}

}  // namespace

int get_esc_char(const char* text) {
    if (text == nullptr) return 0;
    // Text without a backslash stands for its first character, and an empty text gives 0.
    if (text[0] != '\\') return static_cast<unsigned char>(text[0]);
    switch (text[1]) {
        case '"': return 34;
        case '\'': return 39;
        case '?': return 63;
        case '\\': return 92;
        case 'a': return 7;
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
        // An unlisted character gives the code of the backslash itself.
        default: return 92;
    }
}

// Returns 0 with a value, 1 at the end of the text and 2 on a format error. The cursor carries the
// position from call to call; after an error it stays on the bad code, so that the caller can show
// it.
int get_char(const char* text, int* cursor, int* value) {
    const char* p = text + *cursor;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    *cursor = static_cast<int>(p - text);
    if (*p == '\0') return 1;
    int v = 0;
    size_t n = parse_spec(p, &v);
    if (n == 0) return 2;
    p += n;
    // In "65, 66" the first call skips the comma and leaves the cursor at 3; the next call skips
    // the blank and reads 66. The separator may be any character.
    if (*p != '\0') ++p;   // one separator
    *cursor = static_cast<int>(p - text);
    *value = v;
    return 0;
}

int TRANS_LoadFile(CON* con, const char* path) {
    // Both tables are cleared before the file is opened, so a missing file leaves the process
    // without translation and not with the previous one.
    memset(g_trans.table, 0, sizeof g_trans.table);
    memset(g_trans.inverse, 0, sizeof g_trans.inverse);
    FILE* f = path != nullptr ? fopen(path, "re") : nullptr;
    if (f == nullptr) {
        LOGMSG(con, LOG_ERR, "Cannot open translation file: %s", path ? path : "(null)");
        return 1;
    }
    LOGMSG(con, LOG_DBG, "Opening translation file: %s", path);
    // Values are stored in file order, across lines: the first is for byte 0, the next for byte 1.
    // A short file leaves the remaining entries at 0, and reading stops after 256 values.
    int stored = 0;
    bool bad = false;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t len;
    while (!bad && stored < 256 && (len = getline(&buf, &cap, f)) >= 0) {
        // Newline first, then carriage return, so lines ending in either style are stripped fully.
        if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
        if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
        // The asterisk marks a comment line just in the first column.
        if (len == 0 || buf[0] == '*') continue;
        int cursor = 0, value = 0, rc;
        // The bound is tested before each value, which keeps the store below inside the table.
        while (stored < 256 && (rc = get_char(buf, &cursor, &value)) != 1) {
            if (rc == 2) {
                LOGMSG(con, LOG_ERR, "Invalid character format: \"%s\"", buf + cursor);
                bad = true;
                break;
            }
            g_trans.table[stored++] = static_cast<unsigned char>(value);
        }
    }
    // getline reuses and enlarges this one buffer, so it is freed once, whichever way the loop
    // ended.
    free(buf);
    fclose(f);
    LOGMSG(con, LOG_DBG, "Closing translation file: %s", path);
    if (bad) {
        // A table read halfway translates some bytes and not others: use none.
        memset(g_trans.table, 0, sizeof g_trans.table);
        // The inverse needs no clearing here: it is still zero from the start of the load.
        return 1;
    }
    // If byte 65 maps to 97, inverse[97] becomes 65. When several bytes share a translation, the
    // highest one wins, so the way back is exact just for one-to-one tables.
    for (int i = 0; i < 256; ++i)
        if (g_trans.table[i] != 0) g_trans.inverse[g_trans.table[i]] = static_cast<unsigned char>(i);
    if (LOG_Level() == LOG_DBG) {
        dump_table(con, "Translation table in use:", g_trans.table);
        dump_table(con, "Inverse of translation table in use:", g_trans.inverse);
    }
    return 0;
}

void TRANS_FileName(const char* dsn, const char* inipath, char* out, int size) {
    GetIniString("Data Source Defaults", "TranslationFile", TRANS_DEFAULT_FILE, out, size, inipath);
    // What the defaults section gave serves as the default here, so a data source without its own
    // entry inherits it.
    if (dsn != nullptr && *dsn != '\0') GetIniString(dsn, "TranslationFile", out, out, size, inipath);
    // An entry that is present but empty also ends up with the built-in name.
    if (*out == '\0') snprintf(out, static_cast<size_t>(size), "%s", TRANS_DEFAULT_FILE);
}

int TRANS_LoadServerFile(CON* con, const char* startup_dir, const char* dsn) {
    // The file is named by the server's INI only, never by the client's directive string.
    std::string ini = "orvexsd.ini";
    // Without a start directory the bare file name is passed on.
    if (startup_dir != nullptr && *startup_dir != '\0') ini = std::string(startup_dir) + "/orvexsd.ini";
    char file[TRANS_PATH_SIZE];
    TRANS_FileName(dsn, ini.c_str(), file, sizeof file);
    return TRANS_LoadFile(con, file);
}

int SQLDataSourceToDriver(uint32_t, int16_t type, const void* in, int32_t inlen, void* out,
                          int32_t outsize, int32_t* outlen, char* msg, int16_t msgsize,
                          int16_t* errcode) {
    // Data coming from the data source goes through the table as loaded.
    return translate("SQLDataSourceToDriver", g_trans.table, type, in, inlen, out, outsize, outlen,
                     msg, msgsize, errcode);
}

int SQLDriverToDataSource(uint32_t, int16_t type, const void* in, int32_t inlen, void* out,
                          int32_t outsize, int32_t* outlen, char* msg, int16_t msgsize,
                          int16_t* errcode) {
    // The opposite direction uses the inverse, so a byte turned from 65 to 97 on the way in goes
    // back as 65.
    return translate("SQLDriverToDataSource", g_trans.inverse, type, in, inlen, out, outsize,
                     outlen, msg, msgsize, errcode);
}

// Points at the live table, not a copy: the next load changes what the caller sees.
const unsigned char* TRANS_Table() { return g_trans.table; }
const unsigned char* TRANS_Inverse() { return g_trans.inverse; }
