// env.h - the environment object: the root of a process's connections.
// SQLAllocEnv creates it with ENV_New and SQLFreeEnv destroys it with ENV_Destroy once its
// connection list is empty. It owns a pool (whose exhaustion it reports itself), the chain of
// its diagnostics and the user-exit table the program links. Its trap is the ErrorTrap
// exception (head/trap.h), caught by the innermost call-interface entry (engine/api/entry.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objutil.h"

struct MemPool;
struct CON;
struct UsrFnc;

struct ENV {
    OBJ_TAG tag;                 // ENV_TAG
    MemPool* pool;               // the environment's own pool; owner = this environment
    CON* connections;            // head of its connections (pushed by CON_New, unlinked by CON_Destroy)
    ERR* errors;                 // first record of its diagnostic chain
    int16_t century;             // local calendar year / 100 when it was created
    const UsrFnc* userexits;     // LinkUsrFncs' table; NULL when the program links none
};

// Life.
ENV* ENV_New();                  // NULL when any allocation fails (nothing is posted)
// Hands the common runtime what it reaches of the engine's objects: the pools' out-of-memory
// reporter (S1001 on the owner) and the log's connection-setting lookup. ENV_New calls it, so
// every program that makes an environment has them; calling it again changes nothing.
void ENV_InstallRuntimeHooks();
void ENV_Destroy(ENV* env);      // S1010 and the trap while connections remain; else frees all
void ENV_LinkUsrFncs(ENV* env);  // stores the program's user-exit table

// Handle checks for the call-interface entries.
ENV* ENV_Deref(int32_t handle);  // the environment, or NULL (free handle, other object kind)
ENV* ENV_OK(int32_t handle);     // ENV_Deref, then marks its diagnostics free

// Pool.
void* ENV_Alloc(ENV* env, size_t n);   // zero-filled; exhaustion posts S1001 and traps

// Diagnostics and the trap.
[[noreturn]] void ENV_ErrorTrap(ENV* env);                                        // ends the call with -1
void ENV_PostError(const char* file, int line, ENV* env, const char* state, int32_t native, const char* text);
[[noreturn]] void ENV_ODBCError(const char* file, int line, ENV* env, const char* state);          // native 0, no text
[[noreturn]] void ENV_Error(const char* file, int line, ENV* env, int32_t native, const char* text); // S1000
ERR* ENV_GetError(ENV* env);     // next pending diagnostic (marked read), NULL when none

int16_t ENV_GetCentury(const ENV* env);   // 20 for 2000-2099
