// tio.cpp - the table-I/O operations over the driver registry.
#include "engine/datasource/tio.h"

#include <string>

#include "engine/api/con.h"
#include "engine/api/tab.h"
#include "head/trap.h"

namespace {

// After a row came from the driver: the row filter (when asked), then the assignment step.
int deliver(TAB* tab, int rc, bool filter) {
    if (rc != TIO_OK) return rc;
    if (filter && TAB_EvaluateUserExpr(tab) == TIO_FILTERED) return TIO_FILTERED;
    TAB_EvaluateAssign(tab);
    return TIO_OK;
}

// Before a change: a row the filter rejects never reaches the driver.
int change(TAB* tab, int32_t code) {
    if (TAB_EvaluateUserExpr(tab) == TIO_FILTERED) return TIO_FILTERED;
    return TIO_Gen(tab, code);
}

}  // namespace

// The connection's driver list keeps each driver's functions by code (DS_Function).
DSD_FUNC TIO_Func(TAB* tab, int32_t code) { return DS_Function(TAB_Connection(tab), TAB_Type(tab), code); }

int TIO_Gen(TAB* tab, int32_t code) {
    auto fn = reinterpret_cast<DSD_TableFn>(TIO_Func(tab, code));
    if (fn == nullptr) {
        const char* driver = DS_Name(TAB_Connection(tab), TAB_Type(tab));
        std::string text = "Illegal table function: ";
        text += driver != nullptr ? std::string(driver) : " " + std::to_string(TAB_Type(tab));
        text += " " + std::to_string(code) + " ";
        if (const char* name = TAB_Name(tab)) text += name;
        TAB_Error(tab, 0, __FILE__, __LINE__, text.c_str());
    }
    return fn(tab);
}

int TIO_Initialise(TAB* tab) { return TIO_Gen(tab, DSD_INITIALISE); }

int TIO_Open(TAB* tab) {
    int32_t changes = CON_SubChangedNo(TAB_Connection(tab));
    if (TAB_OpenState(tab) && TAB_SubChangedNo(tab) != changes) {
        int rc = TIO_Gen(tab, DSD_CLOSE);
        if (rc != 0) return rc;
        TAB_SetOpen(tab, 0);
    }
    if (TAB_OpenState(tab)) return TIO_OK;
    int rc = TIO_Gen(tab, DSD_OPEN);
    if (rc == TIO_OK) {
        TAB_SetOpen(tab, 1);
        // Opened under the list now in force: a later open of the open table changes nothing
        // until the list changes again.
        TAB_SetSubChangedNo(tab, changes);
    }
    return rc;
}

int TIO_Close(TAB* tab) {
    if (tab == nullptr || !TAB_OpenState(tab)) return TIO_OK;
    // Closed whatever the driver answers, also when its close leaves through the trap: a later
    // open must reach the driver again.
    ScopeExit closed([tab] { TAB_SetOpen(tab, 0); });
    return TIO_Gen(tab, DSD_CLOSE);
}

int TIO_Rewind(TAB* tab) { return TIO_Gen(tab, DSD_REWIND); }

int TIO_Sequential(TAB* tab) {
    int rc;
    do rc = TIO_Gen(tab, DSD_SEQUENTIAL); while (rc == TIO_SKIP);
    return deliver(tab, rc, true);
}

int TIO_Start(TAB* tab, int32_t index, int32_t mode) {
    TAB_SetIndno(tab, index);
    TAB_SetIndexMode(tab, mode);
    return TIO_Gen(tab, DSD_START);
}

int TIO_Next(TAB* tab) { return deliver(tab, TIO_Gen(tab, DSD_NEXT), true); }
int TIO_Previous(TAB* tab) { return deliver(tab, TIO_Gen(tab, DSD_PREVIOUS), true); }

int TIO_Read(TAB* tab, int32_t index) {
    TAB_SetIndno(tab, index);
    return deliver(tab, TIO_Gen(tab, DSD_READ), false);
}

int TIO_First(TAB* tab, int32_t index) {
    TAB_SetIndno(tab, index);
    return deliver(tab, TIO_Gen(tab, DSD_FIRST), false);
}

int TIO_Last(TAB* tab, int32_t index) {
    TAB_SetIndno(tab, index);
    return deliver(tab, TIO_Gen(tab, DSD_LAST), false);
}

int TIO_Insert(TAB* tab) { return change(tab, DSD_INSERT); }
int TIO_Update(TAB* tab) { return change(tab, DSD_UPDATE); }
int TIO_Delete(TAB* tab) { return change(tab, DSD_DELETE); }

int TIO_Sort(TAB* tab) { return TIO_Gen(tab, DSD_SORT); }
int TIO_ElimDups(TAB* tab) { return TIO_Gen(tab, DSD_ELIMDUPS); }
int TIO_Index(TAB* tab) { return TIO_Gen(tab, DSD_INDEX); }
int TIO_LockRecord(TAB* tab) { return TIO_Gen(tab, DSD_LOCKRECORD); }
int TIO_UnlockTable(TAB* tab) { return TIO_Gen(tab, DSD_UNLOCKTABLE); }
int TIO_UnlockAll(TAB* tab) { return TIO_Gen(tab, DSD_UNLOCKALL); }

int TIO_GenPos(TAB* tab, int32_t code, void* out) {
    auto fn = reinterpret_cast<DSD_TabInfoFn>(TIO_Func(tab, code));
    return fn != nullptr ? fn(tab, out) : 0;
}
