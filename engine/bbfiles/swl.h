// swl.h - the change-capture plug-in: every record a business-language data source inserts,
// updates or deletes, and every raw file write, reported to a change-capture library.
// The library is named only by an absolute path in the server INI ("Configuration Settings",
// SWL_LIBRARY; no directive string can set it) and is loaded at the first SWL_Init with change
// capture on, at most once per process, never closed. Before loading, the file and its
// directory must belong to root or the server's user and be writable by nobody else; a library
// without "SendSWLMessage" is a failed load. While change capture is off every notification
// returns SWL_OFF and does nothing.
#pragma once

constexpr int SWL_OFF = 13004;
// Codes of SendSWLMessage.
constexpr long SWL_INSERT = 2;
constexpr long SWL_UPDATE = 8;
constexpr long SWL_DELETE = 4;
constexpr long SWL_WRITE = 4096;

// Counts the call and sets change capture; on: loads the library (-1 and off when that fails).
int SWL_Init(int on);
int SWL_IDString(const char* text, int length);
int SWL_Insrec(const char* file, long recno, const void* record, long length, long offset);
int SWL_Updrec(const char* file, long recno, const void* record, long length, long offset);
int SWL_Delrec(const char* file, long recno, const void* record, long length, long offset);
int SWL_WriteFile(const char* physical_file, long position, const void* buffer, long length);

int swl_bb_initialise();    // runs the loader once; its result
int loadSWLDLL();           // 0 or -1
// Forwarders: do nothing unless change capture is on and the entry point was found.
void swl_idstring(const char* text);
void swl_insert(const char* file, long recno, const void* record, long length, long offset);
void swl_update(const char* file, long recno, const void* record, long length, long offset);
void swl_delete(const char* file, long recno, const void* record, long length, long offset);
void swl_writefile(const char* file, long position, const void* buffer, long length);
