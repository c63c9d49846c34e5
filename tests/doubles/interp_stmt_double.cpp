// Test doubles of the statement's code buffer, parameter lookup and the user-function hook.
#include <map>
#include <string>

#include "engine/compiler/code.h"
#include "engine/exec/stk.h"
#include "head/prm_iface.h"
#include "head/stmt_iface.h"
#include "head/uf_iface.h"
#include "tests/doubles/interp_doubles.h"

// Weak references: only programs that link the code buffer and the value stack call these
// doubles, and a double must not drag those modules into every test program.
CODE* CODE_New(STMT* stmt) __attribute__((weak));
char* STK_PopChar(STK* stk) __attribute__((weak));
void STK_PushString(STK* stk, const char* text) __attribute__((weak));

__attribute__((weak)) CODE* STMT_Code(STMT* stmt) {
    static std::map<STMT*, CODE*> codes;
    CODE*& c = codes[stmt];
    if (c == nullptr) c = CODE_New(stmt);
    return c;
}

__attribute__((weak)) PRM* PRM_Find(STMT* stmt, int number) {
    auto& p = interp_calls().params;
    auto s = p.find(stmt);
    if (s == p.end()) return nullptr;
    auto n = s->second.find(number);
    return n == s->second.end() ? nullptr : n->second;
}

// Records "NAME(arg,arg)" and pushes the configured result text.
__attribute__((weak)) void UF_EvalFunction(TAB*, STK* stk, int count) {
    std::string args;
    for (int i = 0; i < count; ++i) {
        std::string a = STK_PopChar(stk);
        args = i == 0 ? a : a + "," + args;
    }
    std::string name = STK_PopChar(stk);
    interp_calls().user_calls.push_back(name + "(" + args + ")");
    STK_PushString(stk, interp_calls().user_result.c_str());
}
