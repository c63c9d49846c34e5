// ini.h - INI text files and the INI service.
// Every program reads its configuration through this module: the plain-text reader and writer
// of INI files (GetIniFileString, WriteIniFileString) and the service lookups (GetIniString,
// GetIniBoolean, GetIniInt) that the engine, the log and the drivers call. Lookups of the
// server's orvexsd.ini are answered from the validated directive tables (inival.h) once the
// file has been validated; every other file is read as text on each call. The Client variants
// always read the file. Writes are atomic: a temporary file in the INI file's own directory
// takes the original's mode and owner and is renamed over it, writers serialised by a lock.
#pragma once

// Copies the key's value in section (or def when the file, section or key is missing) into
// dest: at most capacity - 1 characters and a NUL. Returns the number of characters copied.
int GetIniFileString(const char* section, const char* key, const char* def, char* dest,
                     int capacity, const char* path);

// Sets key=value in section (appending the section when missing). 1 on success; 0 when a file
// cannot be opened or created, or when the text could add lines or headers (a CR or LF in
// section, key or value; an empty key, one starting with "[" or holding "="; a "]" in the
// section name); the file is then unchanged.
int WriteIniFileString(const char* section, const char* key, const char* value, const char* path);
int WriteIniString(const char* section, const char* key, const char* value, const char* path);
// Removes every section of exactly that name (case-blind, blanks before "]" allowed) with its
// lines, up to the next header, through the same locked atomic rewrite; every other byte stays.
// 1 removed, 0 no such section (file unchanged), -1 the file cannot be read or rewritten.
int RemoveIniFileSection(const char* section, const char* path);

// Service lookups: from the directive tables for the server INI (path NULL or naming
// orvexsd.ini) once validated, else from the file. dest holds at most size - 2 characters.
int GetIniString(const char* section, const char* key, const char* def, char* dest, int size,
                 const char* path);
// GetIniString with the key compared exactly: case and trailing blanks count (the user names of
// access lists, which are Unix names).
int GetIniStringExact(const char* section, const char* key, const char* def, char* dest, int size,
                      const char* path);
// 1 for a value starting with 1/T/Y, 0 for 0/F/N (case-blind), def for anything else.
int GetIniBoolean(const char* section, const char* key, int def, const char* path);
// atoi of the value (def when absent).
int GetIniInt(const char* section, const char* key, int def, const char* path);

// The same three, always read from the file.
int GetIniStringClient(const char* section, const char* key, const char* def, char* dest,
                       int size, const char* path);
int GetIniBooleanClient(const char* section, const char* key, int def, const char* path);
int GetIniIntClient(const char* section, const char* key, int def, const char* path);
