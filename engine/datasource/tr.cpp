// tr.cpp - the $$TRANSIENT driver.
#include "engine/datasource/tr.h"

#include <cstring>

#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"

namespace {

TR_STATE* state(TAB* tab) {
    auto* s = static_cast<TR_STATE*>(TAB_Storage(tab));
    // TAB_Error does not come back, so callers may use the result without a null check of their
    // own.
    if (s == nullptr) TAB_Error(tab, 0, __FILE__, __LINE__, "TR_Initialise");
    return s;
}

// The guard matters because a negative length would turn into a huge size_t in memcpy; a row
// length of zero or less copies nothing.
void copy(uint8_t* to, const uint8_t* from, int32_t n) {
    if (n > 0) std::memcpy(to, from, size_t(n));
}

}  // namespace

int TR_Initialise(TAB* tab) {
    auto* s = static_cast<TR_STATE*>(TAB_Alloc(tab, sizeof(TR_STATE)));
    s->rowlen = TAB_RowLen(tab);
    // A table without row bytes still gets one-byte buffers, so the allocator is not asked for
    // zero bytes.
    size_t n = s->rowlen > 0 ? size_t(s->rowlen) : 1;
    s->current = static_cast<uint8_t*>(TAB_Alloc(tab, n));
    s->pending = static_cast<uint8_t*>(TAB_Alloc(tab, n));
    s->phase = TR_FRESH;
    TAB_SetStorage(tab, s);
    return TIO_OK;
}

int TR_Open(TAB* tab) {
    TR_STATE* s = state(tab);
    if (s->rowlen > 0) std::memset(s->pending, 0, size_t(s->rowlen));
    s->phase = TR_FRESH;
    return TIO_OK;
}

int TR_Close(TAB*) { return TIO_OK; }

int TR_Rewind(TAB* tab) {
    TR_STATE* s = state(tab);
    if (s->rowlen > 0) {
        std::memset(s->pending, 0, size_t(s->rowlen));
        std::memset(s->current, 0, size_t(s->rowlen));
    }
    s->phase = TR_FRESH;
    return TIO_OK;
}

int TR_Sequential(TAB*) { return TIO_OK; }

int TR_Read(TAB* tab) {
    TR_STATE* s = state(tab);
    if (s->phase == TR_FRESH) {
        s->phase = TR_READ;
        return TIO_NOTFOUND;
    }
    if (s->phase == TR_INSERTED) {
        // The parked row becomes current here, not at the insert. A second read without an insert
        // between delivers the same current row again.
        copy(s->current, s->pending, s->rowlen);
        s->phase = TR_READ;
    }
    copy(TAB_RowBuffer(tab), s->current, s->rowlen);
    return TIO_OK;
}

int TR_Insert(TAB* tab) {
    TR_STATE* s = state(tab);
    if (s->phase == TR_FRESH) return TIO_OK;
    // The new row must be parked before the next copy overwrites the row buffer. With A current
    // and B inserted, B goes to pending, the caller gets A back, and the next read delivers B.
    copy(s->pending, TAB_RowBuffer(tab), s->rowlen);
    copy(TAB_RowBuffer(tab), s->current, s->rowlen);
    s->phase = TR_INSERTED;
    return TIO_OK;
}

int TR_Update(TAB* tab) {
    TR_STATE* s = state(tab);
    // The phase stays as it was, so a row parked by TR_Insert still replaces this one at the next
    // read.
    copy(s->current, TAB_RowBuffer(tab), s->rowlen);
    return TIO_OK;
}

namespace {
const DSD_CAPABILITY kTransientCapabilities[] = {
    {DSD_INITIALISE, DSD_Fn(TR_Initialise)}, {DSD_OPEN, DSD_Fn(TR_Open)},
    {DSD_CLOSE, DSD_Fn(TR_Close)},           {DSD_REWIND, DSD_Fn(TR_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(TR_Sequential)}, {DSD_READ, DSD_Fn(TR_Read)},
    {DSD_INSERT, DSD_Fn(TR_Insert)},         {DSD_UPDATE, DSD_Fn(TR_Update)},
};
const DSD kTransient = {"$$TRANSIENT", int32_t(sizeof kTransientCapabilities / sizeof kTransientCapabilities[0]),
                        kTransientCapabilities, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
}  // namespace

void TR_Link(CON* con) { AddDataSource(con, &kTransient); }
