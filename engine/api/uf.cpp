// uf.cpp - user exits: lookup by code and the call forms of every exit.
#include "engine/api/uf.h"

#include <cstring>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/exec/stk.h"
#include "head/gr_iface.h"
#include "engine/datasource/ker.h"
#include "engine/api/tab.h"
#include "head/codes.h"

// Runs the optional user exits of an installation. Each operation goes from its object through the
// connection to the environment, finds the exit by code in the table held there, casts it to the
// signature for that code and calls it. Notification forms turn a non-zero result into an error
// that ends the call, while answering forms pass the result on or give a fixed answer when the
// exit is absent. User functions exchange their arguments and result through the value stack, and
// text substitution rewrites the caller's buffer.
const char* const UsrFncTxt[18] = {
    "USR_CREATE_DICTIONARY", "USR_CONNECT", "USR_DISCONNECT", "USR_VALIDATE_USER",
    "USR_CREATE_STATEMENT", "USR_FREE_STATEMENT", "USR_INIT_TABLE", "USR_OPEN_TABLE",
    "USR_CLOSE_TABLE", "USR_READ_TABLE", "USR_SPECIFY_INDEX", "USR_VALID_TABLE",
    "USR_FNC_SUBSTITUTE", "USR_EVAL_FUNCTION", "USR_WRITE_TABLE", "USR_EVAL_RECORD",
    "USR_SUBSTITUTE_FILENAME", "CLUSR_CONNECT",
};

namespace {

// A null object gives a null environment, which UF_GetUsrFnc treats as no table, so the callers
// need no null test of their own.
ENV* env_of_con(CON* con) { return con ? CON_Environment(con) : nullptr; }
ENV* env_of_stmt(STMT* stmt) { return stmt ? env_of_con(STMT_Connection(stmt)) : nullptr; }
ENV* env_of_tab(TAB* tab) { return tab ? env_of_con(TAB_Connection(tab)) : nullptr; }

// The cast is unchecked: Fn must be the signature listed for the code in the header, because
// calling through a different function type is undefined behaviour.
template <typename Fn>
Fn lookup(ENV* env, int32_t code) {
    return reinterpret_cast<Fn>(UF_GetUsrFnc(env, code));
}

// Message 501 names the failing exit and its result; it ends the call through the trap of the
// object given.
void fail(CON* con, STMT* stmt, TAB* tab, int32_t code, int result) {
    PROCERR(con, stmt, tab, 501, UF_Name(code), result);
}

}  // namespace

// The names must stay in code order, since code 18 reads index 17. Codes such as 0 and 19 give "?"
// instead of reading outside the array.
const char* UF_Name(int32_t code) { return code >= 1 && code <= 18 ? UsrFncTxt[code - 1] : "?"; }

UF_AnyFn UF_GetUsrFnc(ENV* env, int32_t code) {
    // Code 0 marks the end of the table, so it cannot name an exit.
    if (env == nullptr || env->userexits == nullptr || code == 0) return nullptr;
    // The scan relies on the closing entry of code 0. The first entry with the code decides, even
    // if its function is null, which then counts as an absent exit.
    for (const UsrFnc* e = env->userexits; e->code != 0; ++e)
        if (e->code == code) return e->fn;
    return nullptr;
}

// ---- notification forms ----------------------------------------------------------------------

void InvokeConUsrFnc(CON* con, int32_t code) {
    // Any code is taken here, but it must belong to an exit with the UF_ConFn signature.
    if (auto fn = lookup<UF_ConFn>(env_of_con(con), code))
        if (int rc = fn(con)) fail(con, nullptr, nullptr, code, rc);
}

void InvokeStmtUsrFnc(STMT* stmt, int32_t code) {
    if (auto fn = lookup<UF_StmtFn>(env_of_stmt(stmt), code))
        if (int rc = fn(stmt)) fail(nullptr, stmt, nullptr, code, rc);
}

void InvokeTblUsrFnc(TAB* tab, int32_t code) {
    if (auto fn = lookup<UF_TabFn>(env_of_tab(tab), code))
        if (int rc = fn(tab)) fail(nullptr, nullptr, tab, code, rc);
}

void UF_CreateDictionary(CON* con) { InvokeConUsrFnc(con, USR_CREATE_DICTIONARY); }
void UF_Connect(CON* con) { InvokeConUsrFnc(con, USR_CONNECT); }
void UF_Disconnect(CON* con) { InvokeConUsrFnc(con, USR_DISCONNECT); }
void CLUF_Connect(CON* con) { InvokeConUsrFnc(con, CLUSR_CONNECT); }
void UF_CreateStmt(STMT* stmt) { InvokeStmtUsrFnc(stmt, USR_CREATE_STATEMENT); }
void UF_FreeStmt(STMT* stmt) { InvokeStmtUsrFnc(stmt, USR_FREE_STATEMENT); }
void UF_InitTable(TAB* tab) { InvokeTblUsrFnc(tab, USR_INIT_TABLE); }
void UF_CloseTable(TAB* tab) { InvokeTblUsrFnc(tab, USR_CLOSE_TABLE); }

void UF_OpenTable(TAB* tab, int32_t mode) {
    if (auto fn = lookup<UF_OpenFn>(env_of_tab(tab), USR_OPEN_TABLE))
        if (int rc = fn(tab, mode)) fail(nullptr, nullptr, tab, USR_OPEN_TABLE, rc);
}

// The exit receives the caller's own pointer, so a name it writes there is what the caller sees
// afterwards.
void UF_SubstituteFileName(TAB* tab, char* value) {
    if (auto fn = lookup<UF_FileNameFn>(env_of_tab(tab), USR_SUBSTITUTE_FILENAME))
        if (int rc = fn(tab, value)) fail(nullptr, nullptr, tab, USR_SUBSTITUTE_FILENAME, rc);
}

// ---- exits that answer -----------------------------------------------------------------------

int UF_ReadTable(TAB* tab) {
    auto fn = lookup<UF_TabFn>(env_of_tab(tab), USR_READ_TABLE);
    // Unlike the notification exits of the same signature, a non-zero result is an answer for the
    // caller and raises no message 501.
    return fn ? fn(tab) : 0;
}

int UF_WriteTable(TAB* tab) {
    auto fn = lookup<UF_TabFn>(env_of_tab(tab), USR_WRITE_TABLE);
    return fn ? fn(tab) : 0;
}

int UF_SpecifyIndex(TAB* tab) {
    auto fn = lookup<UF_TabFn>(env_of_tab(tab), USR_SPECIFY_INDEX);
    // Absence is -1, which keeps it apart from an exit that answers 0.
    return fn ? fn(tab) : -1;
}

int UF_EvalRecord(TAB* tab, void* value) {
    auto fn = lookup<UF_RecordFn>(env_of_tab(tab), USR_EVAL_RECORD);
    return fn ? fn(tab, value) : 1;
}

int UF_HasValidateUser(CON* con) { return UF_GetUsrFnc(env_of_con(con), USR_VALIDATE_USER) != nullptr; }

int UF_ValidateUser(CON* con) {
    auto fn = lookup<UF_ConFn>(env_of_con(con), USR_VALIDATE_USER);
    if (fn == nullptr) return 1;
    // For this exit 0 admits the user and any other result refuses.
    if (fn(con) != 0) {
        // The disconnect comes before the error, because raising the error ends the call.
        KER_DisconnectForRefusal(con);
        CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 0, SQLSTATE_AUTHORIZATION, "Multiple-Tier Security");
    }
    gr_CreateTmpAccessTbl(con);
    return 0;
}

int UF_ValidTable(CON* con, STMT* stmt, const char* name) {
    auto fn = lookup<UF_ValidTableFn>(env_of_con(con), USR_VALID_TABLE);
    if (fn == nullptr) return 1;
    const int rc = fn(con, stmt, name);
    // Without a statement there is nothing to post a message on, so the raw answer goes back. With
    // one, just non-zero codes go on to the messages below.
    if (stmt == nullptr || rc == 0) return stmt == nullptr ? rc : 0;
    const char* word = nullptr;
    switch (rc) {
    case STMT_SELECT: word = STMT_IsSelectForUpdate(stmt) ? "UPDATE" : "SELECT"; break;
    case STMT_DELETE: word = "DELETE"; break;
    case STMT_INSERT: word = "INSERT"; break;
    case STMT_UPDATE: word = "UPDATE"; break;
    default: break;
    }
    // A known statement type ends here with message 259, for example 304 with "DELETE". A code
    // without a word, such as 7, falls through to message 502.
    if (word != nullptr) PROCERR(nullptr, stmt, nullptr, 259, word, name ? name : "");
    PROCERR(nullptr, stmt, nullptr, 502, name ? name : "");
    return 0;   // not reached: the messages end the call
}

// ---- user functions --------------------------------------------------------------------------

void UF_EvalFunction(TAB* tab, STK* stk, int count) {
    // Zero-initialising the block makes the result an empty string, which is what gets pushed when
    // no exit is present.
    UsrFncBlock block{};
    const int n = count < 0 ? 0 : count;
    // The last argument is on top: pop into the block from its end so it holds them as written.
    // Arguments beyond the block's 20 are popped too, so the stack stays consistent.
    for (int i = n - 1; i >= 0; --i) {
        // With 22 arguments, indexes 21 and 20 are popped and dropped, and 19 down to 0 are
        // stored.
        const char* text = STK_PopChar(stk);
        if (i < kUsrFncArgs) block.argv[i] = text;
    }
    // The name lies beneath the arguments, so it can be popped only after all of them.
    block.name = STK_PopChar(stk);
    block.argc = n < kUsrFncArgs ? n : kUsrFncArgs;
    if (n > kUsrFncArgs && tab != nullptr) {
        char text[160];
        qn_snprintf(text, sizeof text, "User function %s has %d arguments, at most %d are allowed",
                    block.name, n, kUsrFncArgs);
        STMT_Error(__FILE__, __LINE__, TAB_Stmt(tab), 0, text);
    }
    if (auto fn = lookup<UF_EvalFn>(env_of_tab(tab), USR_EVAL_FUNCTION))
        if (int rc = fn(tab, &block)) fail(nullptr, nullptr, tab, USR_EVAL_FUNCTION, rc);
    // The exit may fill all 104 bytes; ending the text in the last one keeps the push inside the
    // block.
    block.result[kUsrFncResult - 1] = '\0';
    STK_PushString(stk, block.result);
}

// ---- text substitution -----------------------------------------------------------------------

void UF_FncSubstitute(STMT* stmt, char* text, size_t capacity) {
    auto fn = lookup<UF_SubstFn>(env_of_stmt(stmt), USR_FNC_SUBSTITUTE);
    // Refusing a capacity of 0 also protects the capacity - 1 further down, which would wrap
    // around in an unsigned type.
    if (fn == nullptr || text == nullptr || text[0] == '\0' || capacity == 0) return;
    constexpr size_t kMax = kUsrFncSubstSize - 1;   // characters of the output and of one name
    char out[kUsrFncSubstSize] = {};
    size_t o = 0;
    const size_t len = std::strlen(text);
    // The result is built in out and copied back at the end, so an early return or a failing exit
    // leaves text as it was. Once out holds 511 characters, the rest of the input is dropped.
    for (size_t i = 0; i < len && o < kMax;) {
        if (text[i] != '~') {
            out[o++] = text[i++];
            continue;
        }
        const char* start = text + i + 1;
        const char* close = std::strchr(start, '~');
        // A "~" without a partner takes everything up to the end of the text as the name.
        const size_t nlen = close ? static_cast<size_t>(close - start) : std::strlen(start);
        if (nlen > kMax) return;   // a name that does not fit the exit's buffer: text unchanged
        // The buffer is cleared for each name, so the copied characters are terminated and nothing
        // of a longer earlier name remains.
        char name[kUsrFncSubstSize] = {};
        std::memcpy(name, start, nlen);
        if (int rc = fn(stmt, name)) fail(nullptr, stmt, nullptr, USR_FNC_SUBSTITUTE, rc);
        name[kMax] = '\0';
        for (size_t k = 0; name[k] != '\0' && o < kMax; ++k) out[o++] = name[k];
        // Skips the opening "~", the original name and the closing "~" if there is one, whatever
        // length the exit returned. In "a~bc~d", i goes from 1 to 1 + 1 + 2 + 1 = 5, the "d";
        // neither "~" reaches the output.
        i += 1 + nlen + (close ? 1 : 0);
    }
    // One byte of the caller's buffer is kept for the NUL: with capacity 8 and 20 characters of
    // output, 7 are copied.
    const size_t keep = o < capacity - 1 ? o : capacity - 1;
    std::memcpy(text, out, keep);
    text[keep] = '\0';
}
