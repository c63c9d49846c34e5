// entry.h - the frame of every call-interface function that takes a handle.
// The entry checks the handle with the object kind's OK function (ENV_OK, CON_OK, STMT_OK: it
// dereferences the handle, checks the tag and marks the object's diagnostics free), answers -2
// for a bad handle without posting anything, runs the work and returns its ODBC code. A failure
// deep in the engine posts its diagnostic and throws ErrorTrap; the innermost entry still in
// progress catches it and returns -1. Calls nest naturally: an inner call-interface call catches
// its own traps, and once it has returned a trap ends the outer call.
//
//   int16_t SQLFreeEnv(int32_t henv) {
//       return api_entry(henv, ENV_OK, [&](ENV& env) { ...; return SQL_OK; });
//   }
#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>

#include "head/trap.h"

constexpr int16_t kInvalidHandle = -2;   // the handle maps to nothing or to another kind of object

template <typename Obj, typename Work>
int16_t api_entry(int32_t handle, Obj* (*ok)(int32_t), Work&& work) {
    Obj* obj = ok(handle);
    if (obj == nullptr) return kInvalidHandle;
    try {
        return static_cast<int16_t>(std::forward<Work>(work)(*obj));
    } catch (const ErrorTrap& trap) {
        return static_cast<int16_t>(trap.value);
    }
}
