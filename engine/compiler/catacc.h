// catacc.h - what hangs off a catalog entry beyond its layout: the GRANT/REVOKE access strings of
// a table and its columns with the check that a statement may do what it does, and the record of
// an external ODBC source (qualifier and owner) reached through the pass-through driver.
// Called by the catalog's look-up (engine/compiler/cat.h) and by name resolution. Rights fail
// closed: a privilege read that cannot run fails the statement rather than granting everything.
// External-source records live in connection memory on the connection's list, built once.
#pragma once
#include <cstdint>

struct CON;
struct CAT_TABLE;
struct CAT_COLUMN;

// One function translation of a dialect (the last row read comes first).
struct CAT_EXTFUNC {
    char* funcname;
    char* newname;                           // NULL: no replacement name
    char* translation;                       // NULL: no argument translation
    CAT_EXTFUNC* next;
};

// The record of one external source. Texts are copies, NULL when the column is null.
struct CAT_EXTSRC {
    char* qualifier;                         // the KPREXTSRC key (read first by the table objects)
    char* owner;
    char* remotequal;
    char* remoteowner;
    char* connstr;
    char* connstr2;
    char* type;                              // the dialect, a key of KPREXTTYPE
    char* fnstart;
    char* fnend;
    int32_t outerjoins;
    char* ojstart;
    char* ojend;
    double connfactor;
    double readfactor;
    int32_t combine;                         // combine begins with "Y"
    int32_t split_upd, upd_wco, sfu, split_sfu, parameters, date_literal, spacesensitive, use_alias,
        retry_lock;
    char* nowait_word;
    char* rowid;
    char* lock_error_str;
    int32_t always_nowait;
    void* henv;                              // kept by the pass-through driver
    void* hdbc;
    void* driver_data;
    CAT_EXTFUNC* functions;
    int32_t otherflags;
    char* openquote;                         // "" when absent
    char* closequote;
    CAT_EXTSRC* next;                        // the connection's chain
};

// Statement kinds the rights check knows.
enum : int32_t { CAT_RIGHT_SELECT = 270, CAT_RIGHT_DELETE = 304, CAT_RIGHT_INSERT = 305, CAT_RIGHT_UPDATE = 308 };

// Loads the access strings for the connection's GRANT/REVOKE user (no privilege row at all: the
// table string "A"). A look-up that cannot run fails the statement with message 2.
void CAT_SetAccess(CAT_TABLE* table, int32_t tabid);
// Checks the statement's kind against the strings; fails the statement with message 259 (a table
// string decides) or 260 (a column string decides), 2 for a statement of another kind. Without a
// column the table level alone is checked.
void CAT_GetAccess(CAT_TABLE* table, CAT_COLUMN* column);
// The verdict alone: 0 pass, 259 or 260. The user's own column row decides first, then the user's
// table row, then PUBLIC's column row, then PUBLIC's table row; none of them: pass.
int CAT_AccessVerdict(const char* user_table, const char* public_table, const char* user_column,
                      const char* public_column, int32_t kind);

// The record of a qualifier and owner, built on first use; NULL (and an ERR line) when the
// dictionary has no source or no dialect for it.
CAT_EXTSRC* ExternalLookup(CON* con, const char* qualifier, const char* owner);
