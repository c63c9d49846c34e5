// uf.h - user exits: optional functions an installation links into the server to take part in
// logins, statements, table access and scalar functions (the table and the exit signatures are at
// the end of this header). Exits are looked up by code in the table the environment took when it
// was created. The connect, the statement calls, the catalog lookup and the interpreter call the
// operations below at their call points; with no table every operation takes the path of an
// absent exit. A failing exit ends the current call-interface call through the error trap of
// the object concerned, with a numbered catalogue message (501, 259, 502) or 28000.
#pragma once
#include <cstddef>
#include <cstdint>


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

// User function call from SQL (UF_EvalFunction, below). More than 20 arguments are refused with
// S1000 after they are popped; a result the exit leaves unterminated is cut to 103 characters.

// Rewrites each "~name~" of text through the substitution exit (which may rewrite the name in
// its 512-byte buffer); with no exit or an empty text nothing changes. The output is at most
// 511 characters and never more than capacity - 1: text is a buffer of capacity bytes.
void UF_FncSubstitute(STMT* stmt, char* text, size_t capacity);

// ---- the user-exit table an installation links into the server ----

// One table entry; a table ends with an entry of code 0. The function is cast to the exit's
// own signature by the caller that knows the code.
struct UsrFnc {
    int32_t code;       // exit code 1..18
    void (*fn)();       // the exit
};

const UsrFnc* LinkUsrFncs();   // the program's user-exit table, NULL when it links none

// Pops count arguments and the function name beneath them, calls the user-function hook and
// pushes its result text (empty when no hook is linked).
void UF_EvalFunction(TAB* tab, STK* stk, int count);

// Exit codes.
enum : int32_t {
    USR_CREATE_DICTIONARY = 1, USR_CONNECT = 2, USR_DISCONNECT = 3, USR_VALIDATE_USER = 4,
    USR_CREATE_STATEMENT = 5, USR_FREE_STATEMENT = 6, USR_INIT_TABLE = 7, USR_OPEN_TABLE = 8,
    USR_CLOSE_TABLE = 9, USR_READ_TABLE = 10, USR_SPECIFY_INDEX = 11, USR_VALID_TABLE = 12,
    USR_FNC_SUBSTITUTE = 13, USR_EVAL_FUNCTION = 14, USR_WRITE_TABLE = 15, USR_EVAL_RECORD = 16,
    USR_SUBSTITUTE_FILENAME = 17, CLUSR_CONNECT = 18,
};

constexpr int kUsrFncArgs = 20;        // argument pointers of a user-function call block
constexpr int kUsrFncResult = 104;     // bytes of its result text, the NUL included
constexpr int kUsrFncSubstSize = 512;  // bytes of the name buffer a substitution exit may rewrite

// The call block of a user function (code 14), passed by address.
struct UsrFncBlock {
    const char* name;                 // the function name as written in SQL
    int32_t argc;                     // arguments given, at most kUsrFncArgs
    const char* argv[kUsrFncArgs];    // argument texts in the order written
    char result[kUsrFncResult];       // the exit writes its result text here; starts empty
};

// Exit signatures by code. A non-zero result of a notification exit is a failure.
using UF_ConFn = int (*)(CON* con);                              // 1, 2, 3, 4, 18
using UF_StmtFn = int (*)(STMT* stmt);                           // 5, 6
using UF_TabFn = int (*)(TAB* tab);                              // 7, 9, 10, 11, 15
using UF_OpenFn = int (*)(TAB* tab, int32_t mode);               // 8
using UF_ValidTableFn = int (*)(CON* con, STMT* stmt, const char* name);   // 12
using UF_SubstFn = int (*)(STMT* stmt, char* name);              // 13; name is a 512-byte buffer
using UF_EvalFn = int (*)(TAB* tab, UsrFncBlock* block);         // 14
using UF_RecordFn = int (*)(TAB* tab, void* value);              // 16
using UF_FileNameFn = int (*)(TAB* tab, char* value);            // 17
