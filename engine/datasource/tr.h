// tr.h - the streaming one-row work table $$TRANSIENT (driver handle 5).
// The result table of a SELECT whose rows are streamed: the executor feeds it one row at a time
// and reads it back. It keeps a current row and a pending row beside the row buffer (whose null
// bitmap is laid out as a $$TEMP row's); its read reports TIO_NOTFOUND (2) the first time after
// it was opened or rewound, which the executor takes as the group break before the first row.
#pragma once
#include <cstdint>

struct TAB;

enum TR_Phase : int32_t { TR_FRESH = 1, TR_INSERTED = 2, TR_READ = 3 };

// Per-table state (TAB_Storage), with its two row-length buffers.
struct TR_STATE {
    uint8_t* current;
    uint8_t* pending;
    int32_t rowlen;
    int32_t phase;          // TR_Phase
};

int TR_Initialise(TAB* tab);
int TR_Open(TAB* tab);          // pending row zeroed; fresh
int TR_Close(TAB* tab);
int TR_Rewind(TAB* tab);        // both rows zeroed; fresh
int TR_Sequential(TAB* tab);    // 0, the row buffer unchanged
int TR_Read(TAB* tab);          // fresh: 2; else the pending row (when inserted) becomes current and is delivered
int TR_Insert(TAB* tab);        // fresh: nothing; else the row is parked and the current row given back
int TR_Update(TAB* tab);        // the row buffer becomes the current row
