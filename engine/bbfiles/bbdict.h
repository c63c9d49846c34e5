// bbdict.h - the BB driver's own dictionary tables: their creation with a new dictionary, the
// upgrade of an old one, and UpdateDictionary, which turns a BB table's layout into catalog
// entries (a table definition and its indexes) for the SQL compiler.
#pragma once
#include <cstdint>
#include <string>

#include "engine/bbfiles/bb.h"

struct CON;
struct TAB;

// Escape output: the reply text, its size and length, and the count of lines that did not fit.
// The escape answers its caller with a summary that sends them to the log for the details, so
// each line also goes to the connection's log.
struct BB_OUTPUT {
    char* reply = nullptr;
    int32_t size = 0;
    int16_t* length = nullptr;
    int32_t* truncated = nullptr;
    CON* con = nullptr;   // whose log gets the lines
};

int BB_CreateDictionary(CON* con, int32_t argument, void* record);     // 0 / -1
int16_t BB_UpdateDictionary(CON* con, const char* table, char* reply, int32_t size, int16_t* length,
                            int32_t* truncated);                         // 0 all updated, else -1
int BB_DoUpdateDictionary(CON* con, const char* table, BB_OUTPUT* out);   // 0 / non-zero
int BB_CreateKPREntry(CON* con, BBF* bbf, const char* table, BB_OUTPUT* out);   // 0 / -1
int Upgrade(int revision, int target, CON* con);                       // 0 / -1
int CopyKPR(CON* con, int revision);                                   // 0 / -1
int BB_Rev1_to_Rev2(CON* con);                                         // 0 / -1
int num_digits(int length);
int BB_UpdateError(const char* message, const char* table, BB_OUTPUT* out);   // -1
void BB_AddText(const std::string& text, BB_OUTPUT* out);
// The catalog's name for index ix (0-based) of the table.
std::string BB_IndexName(const BBF* bbf, const char* table, int ix);
// The catalog column type of a field ("" for a kind without one).
std::string BB_FieldType(const BBF_FIELD& f);
bool BB_PlainIdentifier(const std::string& name);   // a letter, then letters, digits, "_"; at most 18
const char* const* BB_DictStatements(int revision, int* count);
