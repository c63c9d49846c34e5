// svrstmt.h - the session's statement records, the result description sent to the client, the
// fetch buffers that carry rows ahead of the client's FETCH requests, and the result-level
// requests (DESCRIBECOL, COLATTRIBUTES, DESCRIBEPARAM, ROWCOUNT, FETCH, EXTENDEDFETCH, SETPOS).
//
// Every statement with result columns has the server's own buffer bound to each column. Rows go
// out in blocks: a statement's FetchBuf is one message (id 13, the statement, return code 0),
// then entries: at a row start an i16 fetch code (an error record after -1 and 1), for 0 and 1
// one CVar per column. A block may end after any column; the next one then starts with the next
// column. A code other than 0 and 1 is the last entry of its block. Blocks are filled between
// requests (PreFetchCheck), the first block a statement sends while the client waits carries one
// row, later ones as many as fit.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/msg.h"

struct SvrSession;

// One result column and the server's buffer bound to it.
struct SvrCol {
    uint16_t number = 0;        // 1-based
    int16_t ctype = 0;          // C type of the bound buffer
    int16_t sqltype = 0;
    char name[32] = {};         // cut to 31 characters
    int16_t name_len = 0;
    uint32_t precision = 0;
    int16_t scale = 0;
    int16_t nullable = 0;
    std::vector<char> value;    // the bound buffer
    int32_t size = 0;           // its size
    int32_t len = -1;           // length or indicator of the last fetched value (-1 NULL)
    long xlen = -1;             // pass-through: the manager's pointer-sized indicator
};

// One bound parameter value, kept until the statement's next execution frees it.
struct SvrParam {
    int32_t len = 0;            // the length slot bound with the value
    std::vector<char> value;    // empty for NULL and data at execution
    long xlen = 0;              // pass-through: the slot in the manager's width
};

struct SvrStmt {
    SvrStmt* next = nullptr;
    int32_t handle = 0;         // the engine's statement (pass-through: the session's number); 0 = record free
    void* xstmt = nullptr;      // pass-through: the driver manager's statement
    std::vector<SvrCol> cols;
    int16_t ncols = 0;          // 0 = no result set
    int32_t widest = 0;         // largest bound-buffer size
    MsgPtr fetch;               // the FetchBuf, allocated on first use
    int resume = -1;            // next column to send when a block ended inside a row; -1 at a row start
    int32_t rows_in_buf = 0;    // rows begun in the current block
    int32_t entries = 0;        // row codes and values written into the current block
    int32_t row_limit = 0;      // 1 when prefetch is not allowed
    int32_t requests = 0;       // FETCH and EXTENDEDFETCH requests not yet answered
    int32_t complete = 1;       // the current block is filled (or there is none)
    int32_t prefetch = 0;       // 0 not allowed (FOR UPDATE), 1 allowed, 2 extended fetch in use
    int32_t buffers_sent = 0;
    int64_t activity = 0;       // wall-clock seconds of the last execution or fetch request
    int32_t watched = 0;        // the time-out check looks at the statement
    int32_t timed_out = 0;      // cancelled by the time-out check
    std::vector<std::unique_ptr<SvrParam>> params;
    int32_t xfetch_type = 0;    // pending extended fetch type; -1 once performed; 0 plain FETCH
    int32_t xfetch_row = 0;
    int32_t scroll_mode = 0;    // cursor type set with statement option 6
    int32_t exec_state = 0;     // 0 idle, 1 still executing (resumed between requests), 2 finished in the background
    int16_t last_rc = 0;        // the last execution's return code
    int32_t resuming = 0;       // the session itself resumes the execution: no reply is written
};

// Largest bound buffer of one column: a longer value goes out cut to it.
constexpr int32_t kSvrMaxColBuffer = 1024 * 1024 + 1;

SvrStmt* Stmt_New(SvrSession* s, int32_t handle);   // NULL when memory runs out
SvrStmt* Stmt_Get(SvrSession* s, int32_t handle);   // NULL when the session does not know it
SvrStmt* Stmt_First(SvrSession* s);
SvrStmt* Stmt_Next(SvrSession* s, SvrStmt* st);
void Stmt_Delete(SvrSession* s, SvrStmt* st);
void Stmt_FreeCols(SvrSession* s, SvrStmt* st);
// Unbinds the values in the engine (unless the statement is gone) before they are freed.
void Stmt_FreeParams(SvrStmt* st, bool unbind = true);
int Stmt_SetupCols(SvrSession* s, SvrStmt* st);   // 0, or -1 when memory ran out
void Stmt_Execute(SvrSession* s, SvrStmt* st);
void Stmt_Cancel(SvrSession* s, SvrStmt* st);
void Stmt_Free(SvrSession* s, int32_t handle, uint16_t option);
void Stmt_BufComplete(SvrSession* s, SvrStmt* st, int32_t flag);
void Stmt_BufReqAdd(SvrSession* s, SvrStmt* st, int32_t n);
void Stmt_BufInit(SvrSession* s, SvrStmt* st);
void Stmt_BufFill(SvrSession* s, SvrStmt* st);
void Stmt_BufSend(SvrSession* s, SvrStmt* st);
// Frees every record at the session's end.
void Stmt_FreeAll(SvrSession* s);

// Bound C type and buffer size of a column by its SQL type.
void GetBufInfo(int16_t sqltype, uint32_t precision, int16_t* ctype, int32_t* size);
// The result description after a PREPARE, EXECDIRECT or catalog reply: u16 column count; when
// not 0, u16 widest buffer (at most 65535), u16 prefetch flag and per column u16 C type and SQL
// type; then always u16 parameter count.
void SvrPutColInfo(SvrSession* s, SvrStmt* st);

// Background work of the loop, between requests.
void PreFetchCheck(SvrSession* s);
void TimeoutCheck(SvrSession* s, int seconds);

int16_t SvrDescribeCol(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrColAttributes(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrDescribeParam(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrRowCount(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrFetch(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrExtendedFetch(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrSetPos(SvrSession* s, uint16_t id, int32_t handle);
