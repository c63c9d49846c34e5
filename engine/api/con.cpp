// con.cpp - the connection object (see con.h).
#include "engine/api/con.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/ini.h"
#include "common/inival.h"
#include "common/log.h"
#include "common/mm.h"
#include "common/path.h"
#include "common/trans.h"
#include "common/util.h"
#include "engine/api/conset.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "head/qss_iface.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

// Posted by CON_RequestReadOnly when a caller asks for write access while ReadOnlyFloor is set.
constexpr char kReadOnlyText[] = "Error - Attempt to update read only database";

// Interrupt timing reads the time through here, so a clock installed with CON_SetClock replaces
// the system time for all of it.
time_t now_of(const CON* con) { return con->Clock != nullptr ? con->Clock() : time(nullptr); }

// Lets a NULL name and an empty one compare as equal in the table and external-source lookups.
const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

// Pool copy of a string (NULL for NULL).
char* dup(CON* con, const char* s) {
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s);
    // The copy belongs to the connection's pool. Setters that replace a string just drop the old
    // pointer; its memory goes when CON_Destroy releases the pool.
    auto* p = static_cast<char*>(MM_Allocate(con->Pool, n + 1));
    std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// Copy of a non-empty value, NULL for an empty one.
char* dup_nonempty(CON* con, const char* s) {
    // Makes an empty string clear a qualifier or owner, so readers need to test only for NULL.
    return (s == nullptr || *s == '\0') ? nullptr : dup(con, s);
}

// The hook receives nothing but the text, so the message is logged without a connection.
void xdll_error(const char* text) { LOGMSG(nullptr, LOG_DBG, "XDLL Error: %s", text); }

// The translation functions of the character-translation module behind the hook signature.
int to_driver_hook(uint32_t option, int16_t type, const void* in, int32_t inlen, void* out,
                   int32_t outsize, int32_t* outlen, char* msg, int16_t msgsize, int16_t* msglen) {
    return SQLDataSourceToDriver(option, type, in, inlen, out, outsize, outlen, msg, msgsize, msglen);
}
int to_ds_hook(uint32_t option, int16_t type, const void* in, int32_t inlen, void* out,
               int32_t outsize, int32_t* outlen, char* msg, int16_t msgsize, int16_t* msglen) {
    return SQLDriverToDataSource(option, type, in, inlen, out, outsize, outlen, msg, msgsize, msglen);
}

// One direction of character translation (see CON_TranslateDSToDriver).
int translate(CON* con, CON_TransFn fn, bool to_driver, bool catalog_result, int type,
              const char* source, int32_t source_length, char* target, int32_t target_size,
              int32_t* length_out) {
    // UTIL_NTS marks a null-terminated source, which has to be measured here.
    if (source_length == UTIL_NTS) source_length = source != nullptr ? int32_t(std::strlen(source)) : 0;
    // A NULL source or any other negative length counts as empty input, and a negative target size
    // as no room, so the copy below never gets a negative count.
    if (source_length < 0 || source == nullptr) source_length = 0;
    if (target_size < 0) target_size = 0;
    // The plain copy leaves this at the full source length even when it cuts the data: 10 bytes
    // into a target of 4 copies 4 and reports 10, which lets the caller notice the truncation.
    int32_t length = source_length;
    int result;
    // Internal SQL runs with InternalMode set and gets its bytes unchanged, as does a connection
    // without a hook for this direction.
    if (fn == nullptr || con->InternalMode) {
        int32_t n = std::min(source_length, target_size);
        // Source and target may overlap, hence memmove; when they are the same buffer there is
        // nothing to move.
        if (n > 0 && source != target) std::memmove(target, source, size_t(n));
        result = 1;
    } else {
        char msg[256] = {0};
        int16_t msglen = 0;
        result = fn(con->TransOption, int16_t(type), source, source_length, target, target_size,
                    &length, msg, int16_t(sizeof msg), &msglen);
    }
    bool text = type == SQL_CHAR_CODE || type == SQL_VARCHAR_CODE || type == SQL_LONGVARCHAR_CODE;
    // Fixed-length CHAR data going to the application is blank-padded to fill the target, less one
    // byte for the terminator. With a target of 6, "abc" gets two blanks and length 5; a 10-byte
    // value is cut to 5. Catalog results keep their real length.
    if (to_driver && type == SQL_CHAR_CODE && con->FixedLengthCharType && !catalog_result && target_size > 0) {
        int32_t full = target_size - 1;
        // The max guards against a negative length reported by the hook, which would otherwise
        // start the fill before the buffer.
        if (length < full) std::memset(target + std::max<int32_t>(length, 0), ' ', size_t(full - std::max<int32_t>(length, 0)));
        length = full;
    }
    // The terminator is written only where it fits: data that fills the target exactly stays
    // unterminated, and types other than the three character ones never get one.
    if (text && length >= 0 && length < target_size) target[length] = '\0';
    if (length_out != nullptr) *length_out = length;
    return result;
}

// SubText is part of the identity of an entry, so a table cached under one client substitution
// list is not found after the list changes, when the same name may lead to another file.
bool table_matches(const CON* con, const CTABLE* e, const char* qualifier, const char* owner,
                   const char* name, int32_t key) {
    return e->key == key && cbeq(e->name, or_empty(name)) && cbeq(e->qualifier, or_empty(qualifier)) &&
           cbeq(e->owner, or_empty(owner)) && cbeq(e->subtext, or_empty(con->SubText));
}

// Shortens the pointer to an unsigned for the %x in the log; it identifies a callback for reading
// and cannot be turned back into one.
unsigned cb_bits(CON_TableCallback cb) { return unsigned(reinterpret_cast<uintptr_t>(cb)); }

}  // namespace

// ---- creation and release --------------------------------------------------------------------

CON* CON_New(ENV* env) {
    // Reported before anything is allocated, so there is nothing to give back if the error ends
    // the call.
    if (getIniFileError()) {
        char dir[1025] = {0};
        GetIniString("Configuration Settings", "LogFileDir", ".", dir, sizeof dir, nullptr);
        std::string path = dir;
        // Adds the slash only when it is missing: "/tmp" and "/tmp/" both give "/tmp/vuzedor.log".
        if (path.empty() || path.back() != '/') path += '/';
        path += "vuzedor.log";
        char host[256] = {0};
        // The last byte is held back and stays zero, because gethostname may leave a truncated
        // name unterminated. On failure the host is simply left blank.
        if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        std::string text = "Error has been found during the validation procedure of the orvexsd.ini file.\nRead ";
        text += host;
        text += ":";
        text += path;
        text += " for more details. \n";
        ENV_Error(__FILE__, __LINE__, env, 1, text.c_str());
    }
    // The connection has a pool of its own for everything it allocates, while the CON record comes
    // from the environment's pool. That split lets CON_Destroy free the contents and still leave
    // the record readable.
    MemPool* pool = MM_New(nullptr);
    if (pool == nullptr) ENV_ODBCError(__FILE__, __LINE__, env, SQLSTATE_MEMORY);
    // The variant without a trap is used so that the new pool can be released before the error is
    // raised.
    void* mem = MM_AllocateNoTrap(env->pool, sizeof(CON));
    if (mem == nullptr) {
        MM_Release(pool);
        ENV_ODBCError(__FILE__, __LINE__, env, SQLSTATE_MEMORY);
    }
    // The first error slot must exist before the connection is linked in, since CON_PostError
    // hands con->Errors to PostError.
    ERR* first = ErrorSlot(pool, nullptr);
    if (first == nullptr) {
        MM_Release(pool);
        ENV_ODBCError(__FILE__, __LINE__, env, SQLSTATE_MEMORY);
    }
    // The memory is raw, so the record is constructed in place; the assignments that follow rely
    // on its initial field values.
    CON* con = new (mem) CON{};
    con->Pool = pool;
    con->Env = env;
    con->Errors = first;
    MM_SetOwner(pool, con);
    // New connections go to the head of the environment's list; CON_Destroy takes them out again.
    con->Next = env->connections;
    env->connections = con;
    // CON_Deref recognises a connection by this tag.
    con->Tag = CON_TAG;
    // Starts enabled, because CON_SetJoinEngine ignores every change once the value is 0.
    con->JoinEngine = 1;
    return con;
}

// A connection that is still connected is refused with a sequence error. The trap leaves the
// function before anything is released, so the connection stays usable.
void CON_Destroy(CON* con) {
    if (con->Connected) {
        CON_PostError(__FILE__, __LINE__, con, SQLSTATE_SEQUENCE, 0, nullptr);
        CON_ErrorTrap(con);
    }
    if (con->Externals != nullptr) QSS_Release(con->Externals);
    // Walking the links rather than the nodes means removing the head of the list needs no special
    // case.
    for (CON** p = &con->Env->connections; *p != nullptr; p = &(*p)->Next) {
        if (*p == con) {
            *p = con->Next;
            break;
        }
    }
    // Strings, table entries, error slots and other blocks from this pool vanish here, so the
    // fields pointing at them must be reset before anyone reads them.
    MM_Release(con->Pool);
    // The record stays in the environment's pool; nothing it pointed at is valid any more.
    ENV* env = con->Env;
    *con = CON{};
    // Env was read out before the wipe and is put back, so the kept record still leads to its
    // environment.
    con->Env = env;
}

// Forgets the storage-related pointers without releasing what they refer to. The connection itself
// stays in the environment's list.
void CON_Purge(CON* con) {
    con->Storage = nullptr;
    con->DriverFunctions = nullptr;
    con->Catalog_ = nullptr;
    con->TFB = nullptr;
    con->TFS = nullptr;
    con->QualifiedStorage = nullptr;
    con->GR_UID = nullptr;
    con->StartupDir = nullptr;
    // A new error slot is preferred; if none can be had, the existing one is emptied and reused,
    // so Errors is never replaced by NULL.
    ERR* fresh = ErrorSlot(con->Pool, nullptr);
    if (fresh != nullptr) con->Errors = fresh;
    else InitErrors(con->Errors);
}

// Applications hold a 32-bit handle, which is mapped back to a pointer. The tag is checked before
// the cast, so a handle of another kind of object yields NULL.
CON* CON_Deref(int32_t handle) {
    void* obj = MAP_UnixHandle(handle);
    return OBJ_Tag(obj) == CON_TAG ? static_cast<CON*>(obj) : nullptr;
}

// Entry check that also starts a fresh call: earlier errors are cleared and the last active
// statement is forgotten. Code that still needs either of them must use CON_Deref instead.
CON* CON_OK(int32_t handle) {
    CON* con = CON_Deref(handle);
    if (con == nullptr) return nullptr;
    InitErrors(con->Errors);
    // Has a side effect on timing too: it restarts the interval measured by CON_DueInterrupt.
    CON_SetLastActiveStmt(con, nullptr);
    return con;
}

// ---- errors and trap -------------------------------------------------------------------------

void CON_PostError(const char* file, int line, CON* con, const char* state, int32_t native, const char* text) {
    // Only records the error and returns; control passes to the caller's handler when
    // CON_ErrorTrap is called afterwards.
    PostError(file, line, con->Pool, con->Errors, state, native, text);
}

// Does not return. BecomeDBA is withdrawn before the throw unless the GR_UID is "dba", so raised
// rights do not outlive a failed operation; with no GR_UID set it is left alone. CON_SetGR_UID
// stores the name in lower case, which matches the literal here.
void CON_ErrorTrap(CON* con) {
    if (con->GR_UID != nullptr && UTIL_Strcmp(con->GR_UID, "dba") != 0) con->BecomeDBA = 0;
    throw ErrorTrap{con};
}

void CON_ODBCError(const char* file, int line, CON* con, const char* state) {
    CON_PostError(file, line, con, state, 0, nullptr);
    CON_ErrorTrap(con);
}

// Mind the argument order: native comes before state here, the reverse of CON_PostError.
void CON_ODBCErrorWithMsg(const char* file, int line, CON* con, int32_t native, const char* state, const char* text) {
    CON_PostError(file, line, con, state, native, text);
    CON_ErrorTrap(con);
}

void CON_Error(const char* file, int line, CON* con, int32_t native, const char* text) {
    CON_PostError(file, line, con, SQLSTATE_CONNECTION_ERROR, native, text);
    CON_ErrorTrap(con);
}

// Unlike the other helpers it takes no file and line, so the recorded position is this function
// and not the caller.
void CON_Reject(CON* con, const char* text) {
    CON_PostError(__FILE__, __LINE__, con, SQLSTATE_CONNECT_REJECTED, 0, text);
    CON_ErrorTrap(con);
}

ERR* CON_GetError(CON* con) { return GetError(con->Errors); }

// ---- memory ----------------------------------------------------------------------------------

void* CON_Alloc(CON* con, size_t n) { return n == 0 ? nullptr : MM_Allocate(con->Pool, n); }

void* CON_Realloc(CON* con, void* block, size_t oldsize, size_t newsize) {
    return MM_Reallocate(con->Pool, block, oldsize, newsize);
}

char* CON_Strdup(CON* con, const char* text) { return dup(con, text); }

// ---- statements ------------------------------------------------------------------------------

STMT* CON_GetViewStatement(CON* con, void* view) {
    // Returns the first match in list order. A NULL view matches a statement without a loop-back,
    // which is how CON_GetQueryPlanStmt finds its statement.
    for (STMT* s = con->Stmts; s != nullptr; s = STMT_Next(s))
        if (STMT_ViewLoopBack(s) == view) return s;
    return nullptr;
}

STMT* CON_GetQueryPlanStmt(CON* con) { return CON_GetViewStatement(con, nullptr); }

void CON_UnlockActiveLocks(CON* con) {
    for (STMT* s = con->Stmts; s != nullptr; s = STMT_Next(s)) STMT_UnlockActiveLocks(s);
}

CON* CON_SetLastActiveStmt(CON* con, STMT* stmt) {
    con->LastActiveStmt = stmt;
    // A change of active statement counts as activity, so the interrupt interval starts anew.
    // There is no record until CON_SetAsyncInterrupt has created one.
    if (con->AsyncInterrupt != nullptr) con->AsyncInterrupt->tick = now_of(con);
    return con;
}

STMT* CON_LastActiveStmt(CON* con) { return con->LastActiveStmt; }

// ---- per-connection storage ------------------------------------------------------------------

void CON_SetQualifiedStorage(CON* con, const void* key, void* data) {
    // Nodes are pushed at the head, so storing under a key again hides the earlier data instead of
    // changing it.
    auto* node = static_cast<CON_QualStorage*>(CON_Alloc(con, sizeof(CON_QualStorage)));
    node->key = key;
    node->data = data;
    node->next = con->QualifiedStorage;
    con->QualifiedStorage = node;
}

// Keys are compared by address, not by content, so callers must pass the same pointer they stored
// with. NULL comes back both for an unknown key and for stored NULL data.
void* CON_QualifiedStorage(CON* con, const void* key) {
    for (CON_QualStorage* n = con->QualifiedStorage; n != nullptr; n = n->next)
        if (n->key == key) return n->data;
    return nullptr;
}

// ---- simple accessors ------------------------------------------------------------------------

ENV* CON_Environment(CON* con) { return con->Env; }

// As in most of the string setters here, NULL means "leave as is" and not "clear"; the text is
// copied, so the caller's buffer may go away.
CON* CON_SetConStr(CON* con, const char* s) { if (s) con->ConStr = dup(con, s); return con; }
const char* CON_ConStr(CON* con) { return con->ConStr; }
CON* CON_SetDSN(CON* con, const char* s) { if (s) con->DSN = dup(con, s); return con; }
const char* CON_DSN(CON* con) { return con->DSN; }
// Here NULL and empty are not ignored: both store "none", so the UID is never NULL once this has
// run.
CON* CON_SetUID(CON* con, const char* s) {
    con->UID = dup(con, (s == nullptr || *s == '\0') ? "none" : s);
    return con;
}
const char* CON_UID(CON* con) { return con->UID; }
CON* CON_SetPWD(CON* con, const char* s) { if (s) con->PWD = dup(con, s); return con; }
const char* CON_PWD(CON* con) { return con->PWD; }
CON* CON_SetGR_UID(CON* con, const char* s) {
    if (s == nullptr) return con;
    char* p = dup(con, s);
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
    // have.
    for (char* c = p; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    con->GR_UID = p;
    return con;
}
const char* CON_GR_UID(CON* con) { return con->GR_UID; }
CON* CON_SetGR_PWD(CON* con, const char* s) { if (s) con->GR_PWD = dup(con, s); return con; }
const char* CON_GR_PWD(CON* con) { return con->GR_PWD; }
// An empty path is ignored as well as NULL, so a blank setting cannot wipe out one made earlier.
// The temporary and new-dictionary directories follow the same rule.
CON* CON_SetDictPath(CON* con, const char* s) { if (s && *s) con->DictPath = dup(con, s); return con; }
const char* CON_DictPath(CON* con) { return con->DictPath; }
CON* CON_SetStartupDir(CON* con, const char* s) { if (s) con->StartupDir = dup(con, s); return con; }
const char* CON_StartupDir(CON* con) { return con->StartupDir; }
const char* CON_WorkingDir(CON* con) { return con->WorkingDir; }
CON* CON_SetTempDir(CON* con, const char* s) { if (s && *s) con->TempDir = dup(con, s); return con; }
const char* CON_TempDir(CON* con) { return con->TempDir; }
CON* CON_SetNewDictDir(CON* con, const char* s) { if (s && *s) con->NewDictDir = dup(con, s); return con; }
const char* CON_NewDictDir(CON* con) { return con->NewDictDir; }
CON* CON_SetSecurity(CON* con, int32_t v) { con->Security = v; return con; }
int32_t CON_Security(CON* con) { return con->Security; }
int32_t CON_BecomeUser(CON* con) { return con->BecomeUser; }
int32_t CON_UnauthorizedAccess(CON* con) { return con->UnauthorizedAccess; }
CON* CON_SetSecurityFile(CON* con, const char* s) { if (s) con->SecurityFile = dup(con, s); return con; }
const char* CON_SecurityFile(CON* con) { return con->SecurityFile; }
CON* CON_SetGR_Security(CON* con, int32_t v) { con->GR_Security = v; return con; }
int32_t CON_GR_Security(CON* con) { return con->GR_Security; }
CON* CON_SetBecomeDBA(CON* con, int32_t v) { con->BecomeDBA = v; return con; }
int32_t CON_BecomeDBA(CON* con) { return con->BecomeDBA; }
CON* CON_SetConnected(CON* con, int32_t v) { con->Connected = v; return con; }
int32_t CON_IsConnected(CON* con) { return con->Connected; }
CON* CON_SetStorage(CON* con, MAP* map) { con->Storage = map; return con; }
MAP* CON_Storage(CON* con) { return con->Storage; }
CON* CON_SetCatalog(CON* con, Catalog* c) { con->Catalog_ = c; return con; }
Catalog* CON_Catalog(CON* con) { return con->Catalog_; }
CON* CON_SetTFB(CON* con, void* p) { con->TFB = p; return con; }
void* CON_TFB(CON* con) { return con->TFB; }
CON* CON_SetTFS(CON* con, void* p) { con->TFS = p; return con; }
void* CON_TFS(CON* con) { return con->TFS; }
CON* CON_SetCreateMode(CON* con, int32_t v) { con->CreateMode = v; return con; }
int32_t CON_IsCreating(CON* con) { return con->CreateMode; }
CON* CON_SetKPRCreate(CON* con, int32_t v) { con->KPRCreate = v; return con; }
int32_t CON_KPRCreate(CON* con) { return con->KPRCreate; }
CON* CON_SetNoExternalDS(CON* con, int32_t v) { con->NoExternalDS = v; return con; }
int32_t CON_NoExternalDS(CON* con) { return con->NoExternalDS; }
CON* CON_SetNetwork(CON* con, int32_t v) { con->Network = v; return con; }
int32_t CON_Network(CON* con) { return con->Network; }
CON* CON_SetDaemonAddress(CON* con, const char* host, int32_t port) {
    // The host is copied into a fixed array in the record; a name too long for it is cut, but
    // always terminated.
    std::snprintf(con->DaemonHost, sizeof con->DaemonHost, "%s", host != nullptr ? host : "");
    con->DaemonPort = port;
    return con;
}
const char* CON_DaemonHost(CON* con) { return con->DaemonHost; }
int32_t CON_DaemonPort(CON* con) { return con->DaemonPort; }
CON* CON_SetUpdatingDict(CON* con, int32_t v) { con->UpdatingDict = v; return con; }
int32_t CON_UpdatingDict(CON* con) { return con->UpdatingDict; }
CON* CON_SetUserExprRset(CON* con, RSET* r) { con->UserExprRset = r; return con; }
RSET* CON_UserExprRset(CON* con) { return con->UserExprRset; }
CON* CON_SetTransactionActive(CON* con, int32_t v) { con->TransactionActive = v; return con; }
int32_t CON_TransactionActive(CON* con) { return con->TransactionActive; }
CON* CON_SetUserMsg(CON* con, const char* s) { if (s) con->UserMsg = dup(con, s); return con; }
const char* CON_UserMsg(CON* con) { return con->UserMsg; }
CON* CON_SetNKTabDef(CON* con, int32_t v) { con->NKTabDef = v; return con; }
int32_t CON_NKTabDef(CON* con) { return con->NKTabDef; }
CON* CON_SetKTabDef(CON* con, void* p) { con->KTabDef = p; return con; }
void* CON_KTabDef(CON* con) { return con->KTabDef; }
CON* CON_SetSQLStatistics(CON* con, int32_t v) { con->SQLStatistics = v; return con; }
int32_t CON_SQLStatistics(CON* con) { return con->SQLStatistics; }
CON* CON_SetSQLSpecialColumns(CON* con, int32_t v) { con->SQLSpecialColumns = v; return con; }
int32_t CON_SQLSpecialColumns(CON* con) { return con->SQLSpecialColumns; }
CON* CON_SetAsyncEnable(CON* con, int32_t v) { con->AsyncEnable = v; return con; }
int32_t CON_AsyncEnable(CON* con) { return con->AsyncEnable; }
CON* CON_SetReplacementExit(CON* con, CON_ExitFn f) { con->ReplacementExit = f; return con; }
// Tolerates a NULL connection, unlike its neighbours.
CON_ExitFn CON_ReplacementExit(CON* con) { return con != nullptr ? con->ReplacementExit : nullptr; }
int32_t CON_JDBCConnection(CON* con) { return con->JDBCConnection; }
CON* CON_SetExternalTxnOutstanding(CON* con, int32_t v) { con->ExternalTxnOutstanding = v; return con; }
int32_t CON_ExternalTxnOutstanding(CON* con) { return con->ExternalTxnOutstanding; }
int32_t CON_SubChangedNo(CON* con) { return con->SubChangedNo; }
CON* CON_SetInternalTrans(CON* con) { con->IntTrans = 1; return con; }
CON* CON_ResetTrans(CON* con) { con->IntTrans = 0; con->ExtTrans = 0; return con; }
int32_t CON_IntTrans(CON* con) { return con->IntTrans; }
int32_t CON_ExtTrans(CON* con) { return con->ExtTrans; }
CON* CON_SetExternalTrans(CON* con, int32_t v) { con->ExtTrans = v; return con; }
// The setting counts only on a JDBC connection; elsewhere the answer is 0 whatever its value.
int32_t CON_JDBCNoKPRChange(CON* con) { return con->JDBCConnection && con->JDBCNoKPRChange; }

// ---- read-only -------------------------------------------------------------------------------

CON* CON_SetReadOnly(CON* con, int32_t v) {
    // Turning read-only on here also sets the floor, after which neither this function nor
    // CON_RequestReadOnly can make the connection writable again. Turning it off under the floor
    // is silently ignored.
    if (v) {
        con->ReadOnly = 1;
        con->ReadOnlyFloor = 1;
    } else if (!con->ReadOnlyFloor) {
        con->ReadOnly = 0;
    }
    return con;
}

int32_t CON_ReadOnly(CON* con) { return con->ReadOnly; }

// The softer form for requests: it never sets the floor, so a request for 1 can be undone by a
// request for 0. After CON_SetReadOnly(con, 1), a request for 0 returns -1 and ReadOnly stays 1.
int CON_RequestReadOnly(CON* con, int32_t v) {
    if (v) {
        con->ReadOnly = 1;
        return 0;
    }
    if (con->ReadOnlyFloor) {
        // Posted without a trap: the caller learns of the refusal from the return value.
        CON_PostError(__FILE__, __LINE__, con, SQLSTATE_GENERAL_ERROR, 0, kReadOnlyText);
        return -1;
    }
    con->ReadOnly = 0;
    return 0;
}

// ---- internal SQL ----------------------------------------------------------------------------

int CON_ExecuteSQLWithRet(CON* con, const char* text) {
    // Returns -1 if no result set can be created, otherwise whatever RSET_Execute returns, with 0
    // taken as success by CON_ExecuteSQL.
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return -1;
    // The guard destroys the set on every way out, including an ErrorTrap thrown during execution.
    ScopeExit drop([&] { RSET_Destroy(set); });
    return RSET_Execute(set);
}

void CON_ExecuteSQL(CON* con, const char* text) {
    // For callers that cannot go on after a failure: any nonzero result becomes a trap.
    if (CON_ExecuteSQLWithRet(con, text) != 0) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_INTERNAL_SQL);
}

CON* CON_SetJDBCConnection(CON* con) {
    con->JDBCConnection = 1;
    // InternalMode keeps these statements clear of character translation and due interrupts. The
    // guard restores the former value on leaving, also when one of the updates traps and the rest
    // are skipped.
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    CON_ExecuteSQL(con, "update TMP_ODBCS set odbc_to=91 where odbc_from=9");
    CON_ExecuteSQL(con, "update TMP_ODBCS set odbc_to=92 where odbc_from=10");
    CON_ExecuteSQL(con, "update TMP_ODBCS set odbc_to=93 where odbc_from=11");
    return con;
}

// ---- driver numbers and dictionary transactions ---------------------------------------------

int32_t CON_TransientType(CON* con) { return DS_Lookup(con, "$$TRANSIENT"); }
int32_t CON_TemporaryType(CON* con) { return DS_Lookup(con, "$$TEMP"); }
int32_t CON_HashType(CON* con) { return DS_Lookup(con, "$$HASH"); }

// Opens the read and the write transaction together; CON_CommitBulkTrans ends both, so the two
// calls must be paired.
void CON_StartBulkTrans(CON* con) {
    KPR_BeginReadTrans(con);
    KPR_BeginWriteTrans(con);
}

void CON_CommitBulkTrans(CON* con) {
    KPR_EndReadTrans(con);
    KPR_EndWriteTrans(con);
}

// ---- join engine and external sources -------------------------------------------------------

int32_t CON_JoinEngine(CON* con) { return con->JoinEngine; }

CON* CON_SetExternalDSN(CON* con, const char* list) {
    con->ExternalDSN = list != nullptr && *list != '\0' ? CON_Strdup(con, list) : nullptr;
    return con;
}
const char* CON_ExternalDSN(CON* con) { return con->ExternalDSN; }

CON* CON_SetJoinEngine(CON* con, int32_t flag) {
    // Zero is final: after a call with 0, a later call with 1 changes nothing.
    if (con->JoinEngine == 0) return con;
    con->JoinEngine = flag;
    // Registered without a connection, which is why xdll_error has none to log against.
    XDLL_seterrfunc(xdll_error);
    return con;
}

void CON_AddExternal(CON* con, const char* qualifier, const char* owner, CAT_EXTSRC* entry) {
    auto* idx = static_cast<CON_ExtIndex*>(CON_Alloc(con, sizeof(CON_ExtIndex)));
    // The names are copied, but the entry is kept by pointer and must stay valid as long as the
    // connection can return it.
    idx->qualifier = dup(con, or_empty(qualifier));
    idx->owner = dup(con, or_empty(owner));
    idx->entry = entry;
    // Added at the head, so for a repeated qualifier and owner the latest entry wins.
    idx->next = con->ExtIndex;
    con->ExtIndex = idx;
    // The newest entry also becomes the default that CON_External returns when it gets no names.
    con->Externals = entry;
}

CAT_EXTSRC* CON_External(CON* con, const char* qualifier, const char* owner) {
    // A NULL for either name asks for the most recently added source. Empty strings are real names
    // instead, matching entries that were added with NULL or empty ones.
    if (qualifier == nullptr || owner == nullptr) return con->Externals;
    for (CON_ExtIndex* i = con->ExtIndex; i != nullptr; i = i->next)
        if (cbeq(i->qualifier, qualifier) && cbeq(i->owner, owner)) return i->entry;
    return nullptr;
}

// ---- qualifiers ------------------------------------------------------------------------------

CON* CON_SetQualifier(CON* con, const char* s) { con->Qualifier = dup_nonempty(con, s); return con; }
// The fallback that CON_CurrentQualifier returns while no current qualifier is set.
CON* CON_SetDefaultQualifier(CON* con, const char* s) { con->DefaultQualifier = dup_nonempty(con, s); return con; }
CON* CON_SetDefaultOwner(CON* con, const char* s) { con->DefaultOwner = dup_nonempty(con, s); return con; }
CON* CON_SetLocalQualifier(CON* con, const char* s) { con->LocalQualifier = dup_nonempty(con, s); return con; }

CON* CON_SetCurrentQualifier(CON* con, const char* s) {
    if (s == nullptr || *s == '\0') {
        // Clearing the pointer brings the default qualifier back into effect.
        con->CurrentQualifier = nullptr;
        return con;
    }
    // The text lives in a fixed buffer inside the record, so frequent changes do not use up pool
    // memory. Longer names are silently cut to kCurrentQualifierMax characters, with the
    // terminator coming after them.
    size_t n = std::min(std::strlen(s), kCurrentQualifierMax);
    std::memcpy(con->CurrentQualifierText, s, n);
    con->CurrentQualifierText[n] = '\0';
    con->CurrentQualifier = con->CurrentQualifierText;
    return con;
}

const char* CON_Qualifier(CON* con) { return con->Qualifier; }
const char* CON_DefaultOwner(CON* con) { return con->DefaultOwner; }
const char* CON_LocalQualifier(CON* con) { return con->LocalQualifier; }
const char* CON_CurrentQualifier(CON* con) {
    return con->CurrentQualifier != nullptr ? con->CurrentQualifier : con->DefaultQualifier;
}
// Gives the current qualifier when one is set, and DefaultQualifier only otherwise.
const char* CON_DefaultQualifier(CON* con) { return CON_CurrentQualifier(con); }

// ---- internal result-set cache ---------------------------------------------------------------

int CON_RsetCache_fIsOpen(CON* con) { return con->RsetCacheOpen != 0; }
// Opens nest by counting: after two opens the first close leaves the cache open, and the second
// brings the count to 0 and clears it.
void CON_RsetCache_Open(CON* con) { ++con->RsetCacheOpen; }
void CON_RsetCache_Close(CON* con) {
    // A close without an open is ignored, as a negative count would read as open.
    if (con->RsetCacheOpen == 0) return;
    if (--con->RsetCacheOpen == 0) RSET_ClearCache(con);
}

// ---- character translation -------------------------------------------------------------------

void CON_SetTranslation(CON* con, CON_TransFn to_driver, CON_TransFn to_ds) {
    con->ToDriver = to_driver;
    con->ToDataSource = to_ds;
    // Installing hooks resets the option, so a caller that needs another value has to set it
    // afterwards. A NULL hook makes that direction a plain copy.
    con->TransOption = 0;
}

int TransIniDLL(CON* con) {
    return TRANS_LoadServerFile(con, con != nullptr ? CON_StartupDir(con) : nullptr,
                                con != nullptr ? CON_DSN(con) : nullptr);
}

void CON_IniTranslation(CON* con) {
    CON_SetTranslation(con, to_driver_hook, to_ds_hook);
    // Any nonzero result counts as a failed load and ends in a trap, so the caller continues only
    // with a loaded table.
    if (TransIniDLL(con) != 0)
        CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 0, SQLSTATE_GENERAL_ERROR, "Cannot load the character translation table");
}

int CON_TranslateDSToDriver(STMT* stmt, int type, const char* source, int32_t source_length,
                            char* target, int32_t target_size, int32_t* length_out) {
    CON* con = STMT_Connection(stmt);
    // The catalog flag comes from the statement and switches off the blank padding of CHAR
    // columns.
    return translate(con, con->ToDriver, true, STMT_IsCatalogResult(stmt) != 0, type, source,
                     source_length, target, target_size, length_out);
}

int CON_TranslateDriverToDS(CON* con, int type, const char* source, int32_t source_length,
                            char* target, int32_t target_size, int32_t* length_out) {
    // Both flags are false because padding is only for data going to the application.
    return translate(con, con->ToDataSource, false, false, type, source, source_length, target,
                     target_size, length_out);
}

// ---- catalog-table cache ---------------------------------------------------------------------
// Entries record the table's owner as given (empty when none), and lookups compare it, so a
// lookup finds exactly the table of that owner.

void* CON_Table(CON* con, const char* qualifier, const char* owner, const char* name, int32_t key,
                int want_callback) {
    for (CTABLE* e = con->CTables; e != nullptr; e = e->next) {
        // A request without callback sees only entries without one. A request with callback sees
        // those that have one and, when ShareFileHandles is on, the others too.
        bool takes_part = (want_callback == 0 && e->callback == nullptr) ||
                          (want_callback != 0 && e->callback != nullptr) ||
                          (want_callback != 0 && e->callback == nullptr && con->ShareFileHandles);
        if (!takes_part || !table_matches(con, e, qualifier, owner, name, key)) continue;
        // Key 0 entries can be handed out many times at once. With any other key an entry has one
        // user at a time, so a busy one is passed over and the search goes on to a further entry
        // of the same name.
        if (e->key != 0 && e->inuse) continue;
        // The entry stays marked until CON_AddTable is called with the same names and key, which
        // hands it back.
        e->inuse = 1;
        LOGMSG(con, LOG_DBG, "CTABLE: Found table %s(%d-%x)", e->name, key, cb_bits(e->callback));
        return e->data;
    }
    return nullptr;
}

void CON_AddTable(CON* con, const char* qualifier, const char* owner, const char* name, void* data,
                  int32_t key, CON_TableCallback callback) {
    // Keeps the link at the end of the list, so a new entry is appended and older ones are found
    // first.
    CTABLE** tail = &con->CTables;
    for (CTABLE* e = con->CTables; e != nullptr; e = e->next) {
        tail = &e->next;
        // A matching entry is reused if its key is 0 or it is in use, which is the hand-back after
        // CON_Table. A free entry with another key holds a table of its own, so a second entry is
        // added: two adds with key 7 leave two tables ready for use.
        if (table_matches(con, e, qualifier, owner, name, key) && (e->key == 0 || e->inuse)) {
            e->inuse = 0;
            e->data = data;
            e->callback = callback;
            LOGMSG(con, LOG_DBG, "CTABLE: Replacing table %s(%d)", e->name, key);
            return;
        }
    }
    auto* e = static_cast<CTABLE*>(CON_Alloc(con, sizeof(CTABLE)));
    e->qualifier = dup(con, or_empty(qualifier));
    e->owner = dup(con, or_empty(owner));
    e->name = dup(con, or_empty(name));
    // Needs its own copy, because CON_SetSubstituteList rewrites SubText in place and the entry
    // would otherwise follow the change.
    e->subtext = dup(con, or_empty(con->SubText));
    e->data = data;
    e->key = key;
    e->callback = callback;
    *tail = e;
    LOGMSG(con, LOG_DBG, "CTABLE: Adding table %s(%d)", e->name, key);
}

// Matches on name and key alone, so entries of every qualifier, owner and substitution list go, in
// use or not. No callback is run for them.
void CON_DropTable(CON* con, const char* name, int32_t key) {
    for (CTABLE** link = &con->CTables; *link != nullptr;) {
        CTABLE* e = *link;
        if (e->key == key && cbeq(e->name, or_empty(name))) {
            LOGMSG(con, LOG_DBG, "CTABLE: Dropping table %s(%d)", e->name, key);
            *link = e->next;   // the entry's memory goes with the connection's pool
        } else {
            link = &e->next;
        }
    }
}

void CON_CloseFinal(CON* con) {
    for (CTABLE* e = con->CTables; e != nullptr; e = e->next) {
        // Tables still in use are left open, and entries without a callback have nothing to run.
        if (e->inuse || e->callback == nullptr) continue;
        LOGMSG(con, LOG_DBG, "CTABLE: FinalClose %s(%d)", e->name, e->key);
        CON_TableCallback cb = e->callback;
        // Cleared before the call, so neither a second pass nor a callback that comes back here
        // can close the same table twice.
        e->callback = nullptr;
        cb(con, e->data);
    }
}

void CON_UnlockAll(CON* con, CON_TableCallback callback, CON_TableCallback unlock) {
    for (CTABLE* e = con->CTables; e != nullptr; e = e->next) {
        // The callback serves as a label for the kind of table: only idle entries registered with
        // exactly this one are unlocked. They stay cached and keep their callback.
        if (e->inuse || e->callback != callback) continue;
        LOGMSG(con, LOG_DBG, "CTABLE: Unlock %s(%d)", e->name, e->key);
        unlock(con, e->data);
    }
}

// ---- asynchronous interrupts -----------------------------------------------------------------

void CON_SetAsyncInterrupt(CON* con, STMT* stmt, int32_t flag) {
    // The connection may be NULL if a statement is given to find it by; the other interrupt
    // functions follow the same rule.
    if (con == nullptr) con = STMT_Connection(stmt);
    CON_AsyncRecord* rec = con->AsyncInterrupt;
    if (rec == nullptr) {
        // Clearing an interrupt that was never set needs no record, so none is created.
        if (flag == 0) return;
        rec = static_cast<CON_AsyncRecord*>(CON_Alloc(con, sizeof(CON_AsyncRecord)));
        con->AsyncInterrupt = rec;
    }
    // Converted only after the record exists: -1 therefore creates one with flag 0, which starts
    // the timing for CON_DueInterrupt without raising an interrupt, while a plain 0 would have
    // returned above.
    if (flag == -1) flag = 0;
    if (flag != 0 || rec->flag != 0)
        LOGMSG(con, LOG_DBG, "Interrupt set (%x - %d)", unsigned(reinterpret_cast<uintptr_t>(stmt)), flag);
    // There is one record per connection, so the latest statement takes it over and earlier ones
    // read 0 from then on.
    rec->stmt = stmt;
    rec->tick = now_of(con);
    rec->flag = flag;
}

void CON_SetAsyncIntValue(CON* con, STMT* stmt, int32_t value) {
    if (con == nullptr) con = STMT_Connection(stmt);
    // Without a record the value is dropped; call CON_SetAsyncInterrupt first.
    if (con->AsyncInterrupt != nullptr) con->AsyncInterrupt->value = value;
}

int32_t CON_AsyncIntValue(CON* con, STMT* stmt) {
    if (con == nullptr) con = STMT_Connection(stmt);
    const CON_AsyncRecord* rec = con->AsyncInterrupt;
    // Answers only for the statement that holds the record, so one statement does not pick up
    // another's value.
    return rec != nullptr && rec->stmt == stmt ? rec->value : 0;
}

int32_t CON_AsyncInterrupt(CON* con, STMT* stmt) {
    if (con == nullptr) con = STMT_Connection(stmt);
    const CON_AsyncRecord* rec = con->AsyncInterrupt;
    return rec != nullptr && rec->stmt == stmt ? rec->flag : 0;
}

int CON_DueInterrupt(CON* con, STMT* stmt) {
    if (con == nullptr) con = STMT_Connection(stmt);
    CON_AsyncRecord* rec = con->AsyncInterrupt;
    // Never due during internal SQL, before a record exists, or while its tick is 0.
    if (con->InternalMode || rec == nullptr || rec->tick == 0) return 0;
    time_t now = now_of(con);
    // The interval must be exceeded, not just reached: with tick 100 and AsyncTick 10, time 110 is
    // not yet due and 111 is.
    if (now <= rec->tick + con->AsyncTick) return 0;
    // Restarting from now makes each interval report once, and late polling does not build up a
    // backlog.
    rec->tick = now;
    LOGMSG(con, LOG_DBG, "Interrupt DUE!");
    return 1;
}

CON* CON_SetClock(CON* con, CON_ClockFn clock) {
    // NULL returns the connection to the system time.
    con->Clock = clock;
    return con;
}

// ---- paths and substitution ------------------------------------------------------------------

int CON_PathBuild(CON* con, const char* name, char* out, int size) {
    return Path_BuildLimited(name, con->FileNamePrefix, con->FileNameSuffix, con->SearchList,
                             con->ServerSubList, con->SubstituteList, out, size);
}

int CON_SubstituteDst(CON* con, const char* source, char* out, int size) {
    // With no client list, the server's list is the only pass.
    if (con->SubstituteList == nullptr) return Substitute(source, con->ServerSubList, out, size);
    std::string renamed(size_t(SUBST_MAX) + 1, '\0');
    // The client's list is applied first and the server's to its result, so they chain: with a to
    // b from the client and b to c from the server, "a" ends as "c". Swapping the passes would
    // give "b".
    Substitute(source, con->SubstituteList, renamed.data(), SUBST_MAX);
    return Substitute(renamed.c_str(), con->ServerSubList, out, size);
}

CON* CON_SetServerSubstituteList(CON* con, const char* list) {
    // Counts each call, even one that clears the list or sets the same one, so code that remembers
    // CON_SubChangedNo can tell that its substituted names may be stale.
    ++con->SubChangedNo;
    if (list == nullptr || *list == '\0') {
        con->ServerSubList = nullptr;
        return con;
    }
    // Leaves four bytes beyond the text for the parsed form; List_Parse is given the same limit.
    int32_t need = int32_t(std::strlen(list)) + 4;
    con->ServerSubList = static_cast<char*>(CON_Alloc(con, size_t(need)));
    List_Parse(con->ServerSubList, need, list, CON_SubSeparator(con));
    // Works on the parsed list in place, so it has to follow List_Parse.
    Sub_Prepare(con->ServerSubList);
    return con;
}

CON* CON_SetSubstituteList(CON* con, const char* list) {
    ++con->SubChangedNo;
    if (list == nullptr || *list == '\0') {
        con->SubstituteList = nullptr;
        // Emptied along with the list so that table lookups match entries cached without
        // substitution. The buffers are kept for the next list, and the test covers the case where
        // none were ever allocated.
        if (con->SubText != nullptr && con->SubCapacity != 0) con->SubText[0] = '\0';
        return con;
    }
    int32_t need = int32_t(std::strlen(list)) + 4;
    // Both buffers grow together, with 100 bytes to spare. A list of 20 characters needs 24 and
    // gets 124, so later lists of up to 120 characters reuse the same memory.
    if (need > con->SubCapacity) {
        con->SubBuffer = static_cast<char*>(CON_Alloc(con, size_t(need) + 100));
        con->SubText = static_cast<char*>(CON_Alloc(con, size_t(need) + 100));
        con->SubCapacity = need + 100;
    } else {
        // Wiped over the full capacity, so nothing of a longer earlier list remains behind a
        // shorter one.
        std::memset(con->SubBuffer, 0, size_t(con->SubCapacity));
        std::memset(con->SubText, 0, size_t(con->SubCapacity));
    }
    con->SubstituteList = con->SubBuffer;
    // SubText keeps the list as given, since table_matches compares it as a string; parsing
    // happens in SubBuffer only.
    std::memcpy(con->SubText, list, std::strlen(list) + 1);
    // A client's own separator splits only its own list; the server's SubSeparator otherwise.
    const char* seps = (con->ClientSubSeparator != nullptr && *con->ClientSubSeparator)
                           ? con->ClientSubSeparator : CON_SubSeparator(con);
    List_Parse(con->SubBuffer, need, list, seps);
    Sub_Prepare(con->SubBuffer);
    return con;
}
