// bbdrv.h - the BB driver "DIZUD": SQL tables over the business-language runtime's live data
// and index files. Each row operation moves between the runtime's record layout and the row
// buffer (bbrec.h), keeps every index of the logical file in step with the data file, and
// takes the runtime's own record and index locks (bbf.h), so SQL sessions and the runtime's
// programs can work on the same files at once. Every -1 of a row operation has posted its
// error on the table's statement first.
#pragma once
#include <cstdint>

#include "engine/bbfiles/bb.h"

struct CON;
struct DSD;
struct STMT;
struct TAB;

extern const DSD BB_ds;

void BB_Link(CON* con);
int BB_Open(TAB* tab);
int BB_Close(TAB* tab);
int BB_Rewind(TAB* tab);
int BB_Sequential(TAB* tab);
int BB_Start(TAB* tab);
int BB_Next(TAB* tab);
int BB_Previous(TAB* tab);
int BB_Insert(TAB* tab);
int BB_Update(TAB* tab);
int BB_Delete(TAB* tab);
int BB_GetTabInfo(TAB* tab, void* out);
int BB_TabExpr(STMT* stmt, const char* table, char* text, int32_t size);

// Array groups: each occurrence of a record is one row.
bool BB_InArray(BBF* bbf);
void BB_StartArray(BBF* bbf);
void BB_NextArray(BBF* bbf);
void BB_InitialiseArray(BBF* bbf);
