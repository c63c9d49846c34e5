// uf_iface.h - the user-exit table an installation links into the server.
// The environment takes the table when it is created and the user-exit module (engine/api/uf.h)
// looks exits up in it by code. The delivered server links none: its LinkUsrFncs
// (engine/api/uf_link.cpp) returns NULL. An installation links a file of its own that defines
// LinkUsrFncs in its place; the exit signatures it must use are the UF_*Fn types below.
#pragma once
#include <cstdint>

// One table entry; a table ends with an entry of code 0. The function is cast to the exit's
// own signature by the caller that knows the code.
struct UsrFnc {
    int32_t code;       // exit code 1..18
    void (*fn)();       // the exit
};

const UsrFnc* LinkUsrFncs();   // the program's user-exit table, NULL when it links none

struct TAB;
struct STK;
// Pops count arguments and the function name beneath them, calls the user-function hook and
// pushes its result text (empty when no hook is linked).
void UF_EvalFunction(TAB* tab, STK* stk, int count);

struct CON;
struct STMT;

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
