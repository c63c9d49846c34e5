// st.cpp - the $$SINGLETON driver.
#include "engine/datasource/st.h"

#include <string>

#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"

namespace {

// Implements a table of at most one row as a presence flag and a read counter kept in the TAB's
// storage; no row data is moved here. ST_Initialise must run first, since the other calls that use
// the state raise an error without it, and ST_Open then clears it. ST_Link registers the
// capability table through which the functions are reached.
ST_STATE* state(TAB* tab) {
    auto* s = static_cast<ST_STATE*>(TAB_Storage(tab));
    if (s == nullptr) TAB_Error(tab, kStError, __FILE__, __LINE__, "ST_Initialise");
    return s;
}

[[noreturn]] void misuse(TAB* tab, const char* what) {
    const char* name = TAB_Name(tab);
    std::string text = std::string(what) + ", table: " + (name != nullptr ? name : "");
    TAB_Error(tab, kStError, __FILE__, __LINE__, text.c_str());
}

}  // namespace

int ST_Initialise(TAB* tab) {
    TAB_SetStorage(tab, TAB_Alloc(tab, sizeof(ST_STATE)));
    return TIO_OK;
}

int ST_Open(TAB* tab) {
    *state(tab) = ST_STATE{};
    return TIO_OK;
}

int ST_Close(TAB*) { return TIO_OK; }

int ST_Rewind(TAB* tab) {
    state(tab)->reads = 0;
    return TIO_OK;
}

int ST_Sequential(TAB* tab) {
    ST_STATE* s = state(tab);
    // The counter goes up even when no row is present: after a read at EOF, a row inserted next
    // stays unseen here until ST_Rewind sets reads back to 0.
    return s->reads++ == 0 && s->present ? TIO_OK : TIO_EOF;
}

// Leaves reads alone, so it can succeed repeatedly without disturbing a sequential scan.
int ST_Read(TAB* tab) { return state(tab)->present ? TIO_OK : TIO_EOF; }

int ST_Insert(TAB* tab) {
    ST_STATE* s = state(tab);
    if (s->present) misuse(tab, "ST_Insert");
    s->present = 1;
    return TIO_OK;
}

int ST_Update(TAB* tab) {
    if (!state(tab)->present) misuse(tab, "ST_Update");
    return TIO_OK;
}

int ST_Delete(TAB* tab) {
    ST_STATE* s = state(tab);
    if (!s->present) misuse(tab, "ST_Delete");
    // Keeps reads, so a delete and reinsert does not restart the scan.
    s->present = 0;
    return TIO_OK;
}

int ST_Index(TAB*) { return TIO_OK; }

namespace {
const DSD_CAPABILITY kSingletonCapabilities[] = {
    {DSD_INITIALISE, DSD_Fn(ST_Initialise)}, {DSD_OPEN, DSD_Fn(ST_Open)},
    {DSD_CLOSE, DSD_Fn(ST_Close)},           {DSD_REWIND, DSD_Fn(ST_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(ST_Sequential)}, {DSD_READ, DSD_Fn(ST_Read)},
    {DSD_INSERT, DSD_Fn(ST_Insert)},         {DSD_UPDATE, DSD_Fn(ST_Update)},
    {DSD_DELETE, DSD_Fn(ST_Delete)},         {DSD_INDEX, DSD_Fn(ST_Index)},
};
const DSD kSingleton = {"$$SINGLETON", int32_t(sizeof kSingletonCapabilities / sizeof kSingletonCapabilities[0]),
                        kSingletonCapabilities, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
}  // namespace

void ST_Link(CON* con) { AddDataSource(con, &kSingleton); }
