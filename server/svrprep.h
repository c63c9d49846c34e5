// svrprep.h - the statement and execution requests of a session: ALLOCSTMT, SETSTMTOPTION,
// GETSTMTOPTION, PREPARE, FREESTMT, SETCURSORNAME, GETCURSORNAME, EXECUTE, EXECDIRECT,
// PARAMDATA, PUTDATA and CANCEL, the parameter block in front of an execution, and the
// background execution of statements whose execution answered 2 (still executing).
//
// Parameter block: entries of i16 number (0 or less ends the block), i16 SQL type, u32
// precision, i16 scale, a CVarInfo and the CVar. A statement's values live until its next
// execution (or FREESTMT 1 or 3) and are unbound in the engine before they are freed.
#pragma once
#include <cstdint>

struct SvrSession;
struct SvrStmt;

// Largest parameter, data-at-execution or direct-record value a request may carry.
constexpr int32_t kSvrMaxValue = 9999999;

// Reads the parameter block and binds every value.
void SvrRcvParams(SvrSession* s, SvrStmt* st);
// Resumes, between requests, the statements whose execution is still going on, as long as no
// client input waits.
void PreExecuteCheck(SvrSession* s);

int16_t SvrAllocStmt(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrSetStmtOption(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrGetStmtOption(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrPrepare(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrFreeStmt(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrSetCursorName(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrGetCursorName(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrExecute(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrExecDirect(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrParamData(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrPutData(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrCancel(SvrSession* s, uint16_t id, int32_t handle);
