// dml.h - data changes and row locking: INSERT, UPDATE, DELETE (searched and WHERE CURRENT OF),
// LOCK and UNLOCK TABLE, the row locks of SELECT FOR UPDATE, and the guard against one
// transaction spanning the engine's own tables and an external data source. Each change runs
// the statement's query to find its rows and writes through the table-I/O dispatch; INSERT,
// UPDATE and DELETE return early under asynchronous execution and resume on the next call.
#pragma once
#include <cstdint>

struct CON;
struct TAB;
struct QRY;
struct STMT;
struct UpdateDetail;
struct DeleteDetail;
struct InsertDetail;
struct LockDetail;

// Resume points (the connection's interrupt value).
constexpr int32_t DML_RESUME_OPEN = 100;
constexpr int32_t INS_RESUME_OPEN_SELECT = 110;
constexpr int32_t INS_RESUME_REMOTE = 120;
constexpr int32_t INS_RESUME_NEXT = 130;
constexpr int32_t INS_RESUME_INSERT = 140;    // integer value 0: row loop, 1: staging copy
constexpr int32_t UPD_RESUME_NEXT = 120;
constexpr int32_t UPD_RESUME_UPDATE = 130;
constexpr int32_t DEL_RESUME_NEXT = 110;
constexpr int32_t DEL_RESUME_DELETE = 120;

void ExecUpdate(UpdateDetail* detail);
void ExecDelete(DeleteDetail* detail);
void ExecInsert(InsertDetail* detail);
void ExecLock(LockDetail* detail);

// 0 locked, 2 still executing, another nonzero driver result when a lock is refused.
int  QRY_LockRecord(QRY* qry);
// The current row of a SELECT's cursor; "24000" when the statement is not a SELECT.
int  LockRecord(STMT* stmt);
// Fails with 01000 "Unable to begin multiple-source transactions" when the table would join a
// transaction of another source; otherwise records which source the transaction belongs to.
void CheckMultiTrans(CON* con, TAB* table);
// A driver's insert, update or delete result as the statement's failure (0 passes).
void check_ret(TAB* table, int result);
// Position by position like table_copy, never masked; each copied value is marked changed.
void copy_from_temp(TAB* dst, TAB* src);
