// objutil.cpp - diagnostic records and the out-of-memory report of pool owners.
#include "engine/api/objutil.h"

#include <cstring>

#include "common/log.h"
#include "common/mm.h"
#include "engine/api/env.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "head/codes.h"

namespace {

// The state as stored: at most five characters.
void CopyState(char (&dest)[6], const char* state) {
    std::memset(dest, 0, sizeof dest);
    for (size_t i = 0; state != nullptr && i < sizeof dest - 1 && state[i] != '\0'; ++i) dest[i] = state[i];
}

}  // namespace

OBJ_TAG OBJ_Tag(const void* object) {
    if (object == nullptr) return 0;
    OBJ_TAG tag;
    std::memcpy(&tag, object, sizeof tag);
    return tag;
}

ERR* ErrorSlot(MemPool* pool, ERR* chain) {
    if (chain == nullptr) return static_cast<ERR*>(MM_AllocateNoTrap(pool, sizeof(ERR)));
    ERR* last = chain;
    for (ERR* e = chain; e != nullptr; e = e->next) {
        if (!e->pending) return e;
        last = e;
    }
    auto* fresh = static_cast<ERR*>(MM_AllocateNoTrap(pool, sizeof(ERR)));
    if (fresh != nullptr) last->next = fresh;
    return fresh;
}

void PostError(const char* file, int line, MemPool* pool, ERR* chain, const char* state,
               int32_t native, const char* text) {
    if (chain == nullptr) return;
    char st[6];
    CopyState(st, state);
    // A repeat of the state the first record still holds adds nothing.
    if (chain->pending && std::strcmp(chain->state, st) == 0) return;

    ERR* rec = ErrorSlot(pool, chain);
    if (rec == nullptr) {
        // No memory for a record: the first one reports that instead, so a chain never needs
        // memory to say memory ran out.
        rec = chain;
        CopyState(st, SQLSTATE_MEMORY);
    }
    if (text == nullptr) text = "";
    std::memcpy(rec->state, st, sizeof st);
    rec->native = native;
    size_t n = std::strlen(text);
    if (n > kErrTextMax) n = kErrTextMax;
    constexpr size_t plen = sizeof kErrPrefix - 1;
    std::memcpy(rec->message, kErrPrefix, plen);
    std::memcpy(rec->message + plen, text, n);
    rec->message[plen + n] = '\0';
    rec->pending = 1;
    Logmsg(nullptr, LOG_DBG, file, line, "PostError: State=%s Errnum=%ld Errmsg=%s", rec->state,
           static_cast<long>(native), text);
}

ERR* GetError(ERR* first) {
    for (ERR* e = first; e != nullptr; e = e->next) {
        if (e->pending) {
            e->pending = 0;
            return e;
        }
    }
    return nullptr;
}

void InitErrors(ERR* first) {
    for (ERR* e = first; e != nullptr; e = e->next) e->pending = 0;
}

const char* ERR_State(const ERR* err) { return err->state; }
int32_t ERR_ErrNo(const ERR* err) { return err->native; }
const char* ERR_ErrMsg(const ERR* err) { return err->message; }

void GeneralMemoryError(void* object) {
    switch (OBJ_Tag(object)) {
    case ENV_TAG:
        ENV_ODBCError(__FILE__, __LINE__, static_cast<ENV*>(object), SQLSTATE_MEMORY);
    case CON_TAG:
        CON_ODBCError(__FILE__, __LINE__, static_cast<CON*>(object), SQLSTATE_MEMORY);
    case STMT_TAG:
        STMT_ODBCError(__FILE__, __LINE__, static_cast<STMT*>(object), SQLSTATE_MEMORY);
    default:
        return;   // not a handle object (or one still being built): the caller gets NULL
    }
}
