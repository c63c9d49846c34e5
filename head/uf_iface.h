// uf_iface.h - the user-exit table an installation links into the server.
// The environment takes the table when it is created and the user-exit module looks exits up
// in it by code. The delivered server links none: LinkUsrFncs returns NULL.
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
