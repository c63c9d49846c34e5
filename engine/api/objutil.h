// objutil.h - object tags and diagnostic records of the engine's handle objects.
// Every environment, connection and statement begins with its tag and owns one chain of ERR
// records in its own pool. Posting takes the first free record (appending one when all are
// pending); every call-interface entry first marks the whole chain free, so what is read back
// after a call is exactly what that call posted, first posted first read. Called by the ENV,
// CON and STMT modules, the log (numbered messages) and the pools (exhaustion).
#pragma once
#include <cstddef>
#include <cstdint>

struct MemPool;

// The first 32-bit word of every handle object.
using OBJ_TAG = int32_t;
constexpr OBJ_TAG ENV_TAG = 1001;    // environment
constexpr OBJ_TAG CON_TAG = 2001;    // connection
constexpr OBJ_TAG STMT_TAG = 3001;   // statement

// The tag of an object (its first word); 0 for NULL.
OBJ_TAG OBJ_Tag(const void* object);

constexpr char kErrPrefix[] = "[Quennel][QNODBC][orvexsd]";   // starts every message (26 characters)
constexpr size_t kErrMsgSize = 512;                            // message buffer, NUL included
constexpr size_t kErrTextMax = kErrMsgSize - 1 - (sizeof kErrPrefix - 1);   // 485: longest text kept

// One diagnostic record.
struct ERR {
    ERR* next;                  // next record of the chain, NULL at the end
    int32_t pending;            // 1 posted and not read back; 0 free
    char state[6];              // SQLSTATE
    int32_t native;             // native error number, 0 when none was given
    char message[kErrMsgSize];  // prefix and the poster's text
};

// Posts one diagnostic on the chain that starts at chain, taking records from pool. A post whose
// state equals that of a pending first record is dropped. When no record can be had the first
// record is reused with state S1001 (native and text stay the poster's). A NULL text counts as
// empty; texts longer than 485 characters are cut. A NULL chain posts nothing.
void PostError(const char* file, int line, MemPool* pool, ERR* chain, const char* state,
               int32_t native, const char* text);

// With no chain a new record (an object's first); otherwise the first free record, or a new one
// appended when all are pending. Never traps: NULL when memory is exhausted.
ERR* ErrorSlot(MemPool* pool, ERR* chain);

// The first pending record in chain order, which is marked free; NULL when none is pending.
ERR* GetError(ERR* first);

// Marks every record of the chain free.
void InitErrors(ERR* first);

const char* ERR_State(const ERR* err);    // the SQLSTATE
int32_t     ERR_ErrNo(const ERR* err);    // the native number
const char* ERR_ErrMsg(const ERR* err);   // the message, prefix included

// Out-of-memory report of a pool owner: posts S1001 on the environment, connection or
// statement (chosen by its tag) and takes that object's trap. Returns only for an object with
// none of the three tags. Installed as the pools' owner reporter (ENV_InstallRuntimeHooks).
void GeneralMemoryError(void* object);
