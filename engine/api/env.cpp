// env.cpp - the environment object.
#include "engine/api/env.h"

#include <ctime>

#include "common/log.h"
#include "common/mm.h"
#include "engine/api/conset.h"
#include "engine/api/map.h"
#include "engine/api/objutil.h"
#include "head/trap.h"
#include "engine/api/uf.h"
#include "head/codes.h"

// Builds, looks up and tears down environment records, and turns a failure on one into a posted
// diagnostic followed by a thrown ErrorTrap. Creation installs the runtime hooks before it makes
// the pool, then sets the tag and takes the first diagnostic record from that pool. Handle lookups
// accept an object only while its tag matches, which is why destruction clears the tag before
// freeing.
void ENV_InstallRuntimeHooks() {
    MM_SetOwnerReporter(GeneralMemoryError);
    LOG_SetConnectionSetting(CON_GetIniString);
}

ENV* ENV_New() {
    ENV_InstallRuntimeHooks();
    auto* env = static_cast<ENV*>(mmalloc(sizeof(ENV)));
    if (env == nullptr) return nullptr;
    // The tag is set only once the pool exists: a failing MM_New must not treat the half-built
    // record as an environment to post on.
    env->pool = MM_New(env);
    if (env->pool == nullptr) {
        mmfree(env);
        return nullptr;
    }
    env->tag = ENV_TAG;
    env->errors = ErrorSlot(env->pool, nullptr);
    if (env->errors == nullptr) {
        MM_Release(env->pool);
        mmfree(env);
        return nullptr;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so for 2024 it is 124 and (124 + 1900) / 100 gives 20.
    env->century = static_cast<int16_t>((local.tm_year + 1900) / 100);
    ENV_LinkUsrFncs(env);
    return env;
}

void ENV_LinkUsrFncs(ENV* env) { env->userexits = LinkUsrFncs(); }

void ENV_Destroy(ENV* env) {
    // The throw skips the lines below, so a refused environment keeps its tag, pool and record and
    // stays usable through its handle.
    if (env->connections != nullptr) ENV_ODBCError(__FILE__, __LINE__, env, SQLSTATE_SEQUENCE);
    env->tag = 0;   // a stale pointer to the freed record is no environment
    MM_Release(env->pool);
    mmfree(env);
}

ENV* ENV_Deref(int32_t handle) {
    void* obj = MAP_UnixHandle(handle);
    // The map holds objects of several kinds, so the tag comparison has to come before the cast.
    return OBJ_Tag(obj) == ENV_TAG ? static_cast<ENV*>(obj) : nullptr;
}

ENV* ENV_OK(int32_t handle) {
    ENV* env = ENV_Deref(handle);
    if (env != nullptr) InitErrors(env->errors);
    return env;
}

void* ENV_Alloc(ENV* env, size_t n) { return MM_Allocate(env->pool, n); }

void ENV_ErrorTrap(ENV* env) { throw ErrorTrap{env, -1}; }

void ENV_PostError(const char* file, int line, ENV* env, const char* state, int32_t native, const char* text) {
    PostError(file, line, env->pool, env->errors, state, native, text);
}

void ENV_ODBCError(const char* file, int line, ENV* env, const char* state) {
    // Posting comes first because the trap never returns, and the caller reads the record after
    // the call has ended.
    ENV_PostError(file, line, env, state, 0, nullptr);
    ENV_ErrorTrap(env);
}

void ENV_Error(const char* file, int line, ENV* env, int32_t native, const char* text) {
    ENV_PostError(file, line, env, SQLSTATE_GENERAL_ERROR, native, text);
    ENV_ErrorTrap(env);
}

ERR* ENV_GetError(ENV* env) { return GetError(env->errors); }

int16_t ENV_GetCentury(const ENV* env) { return env->century; }
