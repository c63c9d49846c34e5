// gendict.h - the GENERIC driver's dictionary tables and the table descriptions built from them.
// GEN$$_TABLE, GEN$$_FILE, GEN$$_FIELD and GEN$$_INDEX live in the engine's dictionary beside
// the system tables; a connection prepares its five look-up statements once (GEN_Configure) and
// builds each table's description (GEN_MakeTable) from their rows. UpdateDictionary regenerates
// the catalog entries of GENERIC tables from the same rows.
//
// The rows are outside input, so every name and path taken from them is checked before use:
// names are upper-cased, trailing blanks dropped, and refused beyond 31 characters (never cut);
// names pasted into DDL must be words of the SQL lexer; a file's full path may hold no ".."
// component and must lie, also after symbolic links are followed, under a directory of the
// server INI's GenericDirs (default: the dictionary file's directory; "*": no check).
#pragma once
#include <cstdint>
#include <string>

struct CON;
struct STMT;
struct TAB;
struct GTAB;

int GEN_Configure(CON* con, int32_t argument, void* record);          // 0 (also when it cannot prepare)
int GEN_Disconnect(CON* con, int32_t argument, void* record);         // 0
int GEN_CreateDictionary(CON* con, int32_t argument, void* record);   // 0
// The description of a table; fails the statement (GEN_IniError) on any fault of its rows.
GTAB* GEN_MakeTable(STMT* stmt, const char* name, TAB* tab);
// 0 with the table's record-selection expression in text; -1 when it has none.
int GEN_TabExpr(STMT* stmt, const char* table, char* text, int32_t size);
// Regenerates the catalog entries of one GENERIC table, or of every one when argument is empty:
// 0, or -1 with the messages in reply when any failed (after trying all).
int16_t GEN_UpdateDictionary(CON* con, const char* argument, char* reply, int32_t size, int16_t* length,
                             int32_t* truncated);
int16_t GEN_DoUpdateDictionary(CON* con, const char* argument, char* reply, int32_t size, int16_t* length,
                               int32_t* truncated);
[[noreturn]] void GEN_IniError(STMT* stmt, const std::string& text);   // S1000, native 0

// The name rule of every look-up: upper case, trailing blanks dropped; false beyond 31 characters.
bool GEN_Name(const char* raw, std::string& out);
// A word of the SQL lexer: a letter or "$", then letters, digits and "_".
bool GEN_IsWord(const std::string& name);
// The check of a full path against GenericDirs; false when it lies outside.
bool GEN_PathAllowed(CON* con, const std::string& path);
