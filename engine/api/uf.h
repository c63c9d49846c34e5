// uf.h - user exits: optional functions an installation links into the server to take part in
// logins, statements, table access and scalar functions (head/uf_iface.h holds the table and
// the exit signatures). Exits are looked up by code in the table the environment took when it
// was created. The connect, the statement calls, the catalog lookup and the interpreter call the
// operations below at their call points; with no table every operation takes the path of an
// absent exit. A failing exit ends the current call-interface call through the error trap of
// the object concerned, with a numbered catalogue message (501, 259, 502) or 28000.
#pragma once
#include <cstddef>
#include <cstdint>

#include "head/uf_iface.h"

struct ENV;
struct CON;
struct STMT;
struct TAB;
struct STK;

using UF_AnyFn = void (*)();

extern const char* const UsrFncTxt[18];   // exit names, indexed by code - 1

const char* UF_Name(int32_t code);        // the exit's name; "?" for a code outside 1..18
// The function of the first table entry with that code; NULL for no table, no entry, code 0.
UF_AnyFn UF_GetUsrFnc(ENV* env, int32_t code);

// Notification forms: call the exit with the object when present; a non-zero result raises
// message 501 (exit name, result) on the connection, the statement or the table's statement.
void InvokeConUsrFnc(CON* con, int32_t code);
void InvokeStmtUsrFnc(STMT* stmt, int32_t code);
void InvokeTblUsrFnc(TAB* tab, int32_t code);

void UF_CreateDictionary(CON* con);
void UF_Connect(CON* con);
void UF_Disconnect(CON* con);
void CLUF_Connect(CON* con);
void UF_CreateStmt(STMT* stmt);
void UF_FreeStmt(STMT* stmt);
void UF_InitTable(TAB* tab);
void UF_CloseTable(TAB* tab);

// Two-argument notifications (501 on a non-zero result; nothing when absent).
void UF_OpenTable(TAB* tab, int32_t mode);
void UF_SubstituteFileName(TAB* tab, char* value);

// Exits whose result is the answer.
int UF_ReadTable(TAB* tab);                // 0 when absent
int UF_WriteTable(TAB* tab);               // 0 when absent
int UF_SpecifyIndex(TAB* tab);             // -1 when absent
int UF_EvalRecord(TAB* tab, void* value);  // 1 when absent

// Login by exit: 1 when absent (GRANT/REVOKE security then decides). A refusal runs the kernel
// disconnect and raises 28000 "Multiple-Tier Security"; an admission builds the temporary
// access table and answers 0.
int UF_ValidateUser(CON* con);
int UF_HasValidateUser(CON* con);          // 1 when the exit is present (no OS login check then)

// Table admission: 1 when absent. Without a statement the exit's answer is returned. With one,
// 0 gives 0, a statement type code names the privilege refused (message 259: 270 SELECT, or
// UPDATE for a SELECT FOR UPDATE; 304 DELETE; 305 INSERT; 308 UPDATE), any other code message
// 502; both end the call.
int UF_ValidTable(CON* con, STMT* stmt, const char* name);

// User function call from SQL (see head/uf_iface.h). More than 20 arguments are refused with
// S1000 after they are popped; a result the exit leaves unterminated is cut to 103 characters.
// void UF_EvalFunction(TAB* tab, STK* stk, int count);   -- declared in head/uf_iface.h

// Rewrites each "~name~" of text through the substitution exit (which may rewrite the name in
// its 512-byte buffer); with no exit or an empty text nothing changes. The output is at most
// 511 characters and never more than capacity - 1: text is a buffer of capacity bytes.
void UF_FncSubstitute(STMT* stmt, char* text, size_t capacity);
