// trans.h - character translation between a data source's 8-bit character set and the
// applications'. The connection loads a 256-entry table from the translation file named by the
// TranslationFile setting (TransIniDLL, engine/api/con.h) and installs the two ODBC translation
// functions below: character data read from the data source goes through the table, data
// written to it through the table's inverse. Owns the two process-wide tables, rebuilt by every load.
//
// Translation file: text lines; "*" in the first column starts a comment; the other lines hold
// the entries in order (entry 0 first) as specifications separated by white space: decimal,
// 0-octal, 0x-hexadecimal, 'c', '\c' escapes, '\xHH' and '\OOO'. An entry 0 leaves its byte
// unchanged; at most 256 entries are read.
#pragma once
#include <cstdint>

struct CON;

constexpr const char* TRANS_DEFAULT_FILE = "./qntrans.dat";   // when TranslationFile is not set
constexpr int TRANS_PATH_SIZE = 1024;                          // longest file name + 1

// Loads the table for data source dsn (NULL: none) from the file the server INI names, the
// orvexsd.ini in startup_dir (NULL or empty: the working directory): 0, or 1 when the file
// cannot be opened or holds a format error (logged on con, which is only handed to the log).
int TRANS_LoadServerFile(CON* con, const char* startup_dir, const char* dsn);
// The loading itself, from a named file (con only for the log).
int TRANS_LoadFile(CON* con, const char* path);
// The translation file's name for a data source: TranslationFile of [Data Source Defaults],
// then of the data source's own section, in the server INI at inipath.
void TRANS_FileName(const char* dsn, const char* inipath, char* out, int size);

// ODBC translation functions: option, SQL type, input, input length (-3: NUL-terminated),
// output, output size, &output length, message buffer, its size, &error code. SQL type 1 is
// translated byte by byte, other types are copied; min(input length, output size - 1) bytes
// and a NUL. A negative length or an output size of 0 copies nothing. Return 1 (true).
int SQLDataSourceToDriver(uint32_t option, int16_t type, const void* in, int32_t inlen, void* out,
                          int32_t outsize, int32_t* outlen, char* msg, int16_t msgsize,
                          int16_t* errcode);
int SQLDriverToDataSource(uint32_t option, int16_t type, const void* in, int32_t inlen, void* out,
                          int32_t outsize, int32_t* outlen, char* msg, int16_t msgsize,
                          int16_t* errcode);

// Parses the next character code of a line from *cursor: 0 with *value set and the cursor behind
// it and one separator, 1 at the end of the line, 2 on a format error.
int get_char(const char* text, int* cursor, int* value);
// The value of a character or of a backslash escape ("\n" is 10; an unknown escape is 92).
int get_esc_char(const char* text);

const unsigned char* TRANS_Table();     // the loaded table (256 entries)
const unsigned char* TRANS_Inverse();   // its inverse
