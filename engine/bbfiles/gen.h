// gen.h - the GENERIC driver: fixed-layout record files read and written as SQL tables.
// A GENERIC table is described by four dictionary tables (gendict.h): its file, where each field
// lies in a record and in which stored format, which fields make up its keys, and a record-
// selection expression for files holding several record types. The description (GTAB with its
// GFIL, GFLD and GIND records) lives in statement memory and is the table's driver storage.
// Every table operation goes on to a lower driver, named per file in the dictionary, which moves
// the records; around it this module converts the record into the row buffer after each read
// and the row buffer into the record before each write (through the column layer's field
// conversions), and builds the key images of keyed starts. The lower driver is called with the
// GENERIC table object and reads the description only through the accessors below.
//
// No conversion, key copy or pack touches a byte outside the record or key buffer: every field
// is checked to lie inside the record when the description is built (with a record length) and
// again whenever a lower driver sets the record length.
#pragma once
#include <cstdint>

#include "engine/datasource/ds.h"
#include "head/gtab_iface.h"

struct CON;
struct STMT;
struct TAB;
struct COL;
struct CONV_FORMAT;

constexpr int kGenMaxParts = 64;     // part fields of one index
constexpr int kGenNameMax = 31;      // longest table, file and data-source name
constexpr int kGenCodes = 62;        // capability codes a lower driver's table is indexed by

// One column of a dictionary row, kept for the lower driver.
struct GATTR {
    char* name;                      // the column name
    int32_t is_int;                  // 1: an integer column (value), 0: a text column (text)
    int32_t has_value;               // 0 for a null column
    int32_t value;
    char* text;
};
struct GATTRS {
    int32_t count;
    GATTR* items;
};

struct GTAB;

struct GFIL {
    GTAB* gtab;                      // the owner
    char* filename;
    char* pathname;                  // the full, checked path
    int32_t reclen;
    uint8_t* buffer;                 // reclen bytes, NULL while reclen is 0
    char* source;                    // lower data-source name (upper case)
    int32_t driver;                  // its handle
    GATTRS attrs;
};

struct GFLD {
    GTAB* gtab;
    COL* col;                        // the table column, NULL without a table object
    char* name;
    int32_t conv;                    // conversion index (CONV_Type)
    int32_t flags;                   // its flags word: what the conversion gets as the field
    int32_t offset;
    uint8_t* address;                // record buffer + offset, recomputed before every use
    int32_t length;
    int32_t ndec;
    GATTRS attrs;
    char* dateformat;                // NULL without a format
    CONV_FORMAT* layout;             // its parsed layout
    int32_t date_type;               // 9, 10, 11 from the format; 0 without one
};

struct GIND {
    GTAB* gtab;
    GFIL* file;                      // its own file record, NULL when it shares the table's
    int32_t number;                  // 0-based position in indno order
    int32_t unique;
    int32_t nparts;
    GFLD* parts[kGenMaxParts];
    uint8_t* key;                    // keylen bytes
    int32_t keylen;
    void* ds_specific;
    GATTRS attrs;
    uint8_t* prevkey;                // the key of the record as last read
    int32_t changed;                 // a part field's column changed since the read
};

struct GTAB {
    STMT* stmt;                      // whose memory holds the description
    TAB* tab;                        // NULL when built without a table object
    char* name;
    GFIL* file;
    int32_t nfield;
    GFLD* fields;
    int32_t nindex;
    GIND* inds;
    const uint8_t* select_expr;      // compiled record selection, NULL none
    void* ds_specific;               // the lower driver's word
    DSD_FUNC lower[kGenCodes];       // the lower driver's functions by capability code
    GATTRS attrs;
};

// ---- the driver ----
const DSD* GEN_Driver();             // the descriptor (15 capabilities)
// Makes GEN_Link register the real descriptor; the program calls it once at start.
void GEN_Install();

int GEN_Initialise(TAB* tab);        // builds the description and binds the lower driver
int GEN_Open(TAB* tab);
int GEN_Close(TAB* tab);
int GEN_Rewind(TAB* tab);
int GEN_Sequential(TAB* tab);        // 2: the record is not one of this table's
int GEN_Start(TAB* tab);
int GEN_Next(TAB* tab);
int GEN_Insert(TAB* tab);
int GEN_Update(TAB* tab);
int GEN_Delete(TAB* tab);

// Row and record conversion (exposed for the lower drivers' and the tests' use).
int  GEN_UnpackRecord(GTAB* gtab);   // 0, or 2 when the record selection is false
void GEN_PackRecord(GTAB* gtab);
void GEN_MakeKey(GTAB* gtab, int32_t n);
// The description's index of the table's current index (matched by its key fields); -1 none.
int32_t GEN_CurrentIndex(GTAB* gtab);

// ---- accessors for the lower drivers (GTAB_Field is in head/gtab_iface.h) ----
GFIL*       GTAB_File(GTAB* g);
int32_t     GTAB_NumInd(GTAB* g);
GIND*       GTAB_Index(GTAB* g, int32_t n);
void*       GTAB_DSSpecific(GTAB* g);
void        GTAB_SetDSSpecific(GTAB* g, void* p);
// Integer attributes: 1 with *value when the column is an integer column with a value, else 0.
// Text attributes: the text, or "" when missing, null or an integer column.
int         GTAB_IntAttribute(GTAB* g, const char* name, int32_t* value);
const char* GTAB_TextAttribute(GTAB* g, const char* name);

const char* GFIL_Filename(GFIL* f);
const char* GFIL_Pathname(GFIL* f);
uint8_t*    GFIL_Buffer(GFIL* f);
int32_t     GFIL_Recsize(GFIL* f);
const char* GFIL_Source(GFIL* f);
// Sets the record length and a new record buffer of that size in table memory; -1 (posted on
// the statement, nothing changed) when a field of the table would lie outside the record.
int         GFIL_SetReclen(GFIL* f, int32_t reclen);
int         GFIL_IntAttribute(GFIL* f, const char* name, int32_t* value);
const char* GFIL_TextAttribute(GFIL* f, const char* name);

GTAB*       GFLD_Table(GFLD* f);
int32_t     GFLD_Type(GFLD* f);
int32_t     GFLD_Offset(GFLD* f);
int32_t     GFLD_Length(GFLD* f);
uint8_t*    GFLD_Buffer(GFLD* f);    // recomputed: the file's record buffer + offset
int         GFLD_IntAttribute(GFLD* f, const char* name, int32_t* value);
const char* GFLD_TextAttribute(GFLD* f, const char* name);

GFIL*       GIND_File(GIND* i);      // its own file, else the table's
int32_t     GIND_Unique(GIND* i);
int32_t     GIND_NumPart(GIND* i);
GFLD*       GIND_PartFld(GIND* i, int32_t n);
int32_t     GIND_Keylen(GIND* i);
uint8_t*    GIND_Key(GIND* i);
uint8_t*    GIND_WasKey(GIND* i);
int32_t     GIND_HasChanged(GIND* i);
void*       GIND_DSSpecific(GIND* i);
void        GIND_SetDSSpecific(GIND* i, void* p);
int         GIND_IntAttribute(GIND* i, const char* name, int32_t* value);
const char* GIND_TextAttribute(GIND* i, const char* name);
