// gen.cpp - the GENERIC driver's table operations and the description accessors (see gen.h).
#include "engine/bbfiles/gen.h"

#include <cstring>
#include <string>

#include "common/util.h"
#include "engine/api/colconv.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gendict.h"
#include "engine/exec/rowsel.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

// The codes a lower driver must offer, in the order they are bound.
constexpr int32_t kLowerCodes[] = {DSD_CONFIGURE, DSD_INITIALISE, DSD_OPEN,   DSD_CLOSE,  DSD_REWIND,
                                   DSD_SEQUENTIAL, DSD_START,     DSD_NEXT,   DSD_INSERT, DSD_UPDATE,
                                   DSD_DELETE,    DSD_CREATEDICTIONARY, DSD_UPDATEDICTIONARY};

// The first thirteen rows carry the same codes as kLowerCodes, so a GENERIC table call passes
// through a function here and usually on to its lower counterpart. The last two, DSD_TABEXPR and
// DSD_DISCONNECT, are answered here and are not asked of a lower driver.
const DSD_CAPABILITY kCaps[] = {
    {DSD_CONFIGURE, DSD_Fn(GEN_Configure)},
    {DSD_INITIALISE, DSD_Fn(GEN_Initialise)},
    {DSD_OPEN, DSD_Fn(GEN_Open)},
    {DSD_CLOSE, DSD_Fn(GEN_Close)},
    {DSD_REWIND, DSD_Fn(GEN_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(GEN_Sequential)},
    {DSD_START, DSD_Fn(GEN_Start)},
    {DSD_NEXT, DSD_Fn(GEN_Next)},
    {DSD_INSERT, DSD_Fn(GEN_Insert)},
    {DSD_UPDATE, DSD_Fn(GEN_Update)},
    {DSD_DELETE, DSD_Fn(GEN_Delete)},
    {DSD_CREATEDICTIONARY, DSD_Fn(GEN_CreateDictionary)},
    {DSD_UPDATEDICTIONARY, DSD_Fn(GEN_UpdateDictionary)},
    {DSD_TABEXPR, DSD_Fn(GEN_TabExpr)},
    {DSD_DISCONNECT, DSD_Fn(GEN_Disconnect)},
};
// The 15 is the number of rows in kCaps and must change with it. DSD_TYPE_GENERIC is the bit
// GEN_Initialise tests to refuse this driver as its own lower driver.
const DSD kGeneric = {"GENERIC", 15, kCaps, DSD_TYPE_GENERIC, "1.00.0000", nullptr, 0};

// Raises the error on the table and must not return: callers such as gtab_of and record go on to
// use the pointer they have just found to be missing.
[[noreturn]] void fail(TAB* tab, const std::string& text) {
    TAB_ErrorWithState(tab, 0, __FILE__, __LINE__, SQLSTATE_GENERAL_ERROR, text.c_str());
}

// A table object that never went through GEN_Initialise has no description to work with.
GTAB* gtab_of(TAB* tab) {
    auto* g = static_cast<GTAB*>(TAB_Storage(tab));
    if (g == nullptr) fail(tab, "GENERIC table " + std::string(TAB_Name(tab) ? TAB_Name(tab) : "") + " is not initialised");
    return g;
}

// Calls the lower driver through the table GEN_Initialise filled. The capability code itself is
// the subscript, so it must be one of kLowerCodes and below kGenCodes, and the slot must hold a
// function taking a TAB.
int lower(TAB* tab, int32_t code) {
    GTAB* g = gtab_of(tab);
    return reinterpret_cast<DSD_TableFn>(g->lower[code])(tab);
}

// The record buffer every conversion works in; a file without a record length has none.
uint8_t* record(GTAB* g) {
    // A length of 0 is legal in the dictionary until the lower driver sets one, so the test is
    // made here at the time of use. GEN_UnpackRecord, GEN_PackRecord and GEN_MakeKey call this for
    // the check alone and ignore the result.
    if (g->file == nullptr || g->file->buffer == nullptr || g->file->reclen <= 0)
        fail(g->tab, "File " + std::string(g->file ? g->file->filename : "") + " has no record length");
    return g->file->buffer;
}

// What the field's conversion gets in place of the field's bytes.
void* source(GFLD* f) {
    // The flags come from CONV_Flags: 1 hands over the field description, 2 the table description,
    // 4 the lower driver's own word. Other values give the field's bytes, at an address worked out
    // afresh from the current record buffer.
    switch (f->flags) {
    case 1: return f;
    case 2: return f->gtab;
    case 4: return f->gtab->ds_specific;
    default: return GFLD_Buffer(f);
    }
}

// A field without a column belongs to a description built without a table object; there is no row
// buffer to fill, so it is skipped.
void from_record(GFLD* f) {
    if (f->col == nullptr) return;
    COL_FromDS(f->col, f->conv, source(f), f->length, f->ndec, f->dateformat != nullptr);
}

// A value the field cannot hold would leave the field's old bytes in the record while the write
// reports success: the statement fails instead.
void to_record(GFLD* f) {
    if (f->col == nullptr) return;
    if (COL_ToDS(f->col, f->conv, source(f), f->length, f->ndec, f->dateformat != nullptr) != 0)
        fail(f->gtab->tab, "Value of column " + std::string(COL_Name(f->col) ? COL_Name(f->col) : "") +
                               " does not fit field " + f->name + " of table " + f->gtab->name);
}

// Lays the part fields end to end in part order, without separators: parts of 4 and 10 bytes land
// at 0 and 4 and fill 14 bytes, the keylen read_indexes added up. The bytes come from the record
// buffer, so the record must hold the wanted values first. An index without parts has a null key,
// which is not touched because the loop does not run.
void copy_key(GIND* ind, uint8_t* to) {
    uint8_t* at = to;
    for (int32_t j = 0; j < ind->nparts; ++j) {
        GFLD* f = ind->parts[j];
        std::memcpy(at, GFLD_Buffer(f), static_cast<size_t>(f->length));
        at += f->length;
    }
}

// The sum is taken in 64 bits so that a large offset cannot wrap round and pass. A field at offset
// 8 of length 4 fits a record of 12 bytes but not one of 11.
bool fields_fit(GTAB* g, int32_t reclen) {
    for (int32_t i = 0; i < g->nfield; ++i) {
        const GFLD& f = g->fields[i];
        if (f.offset < 0 || f.length <= 0 || int64_t(f.offset) + f.length > reclen) return false;
    }
    return true;
}

// The first match wins. A null name and an unknown name both give -1, which the two callers below
// turn into their "no value" results.
int find_attr(const GATTRS& a, const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < a.count; ++i)
        if (cbeq(a.items[i].name, name)) return i;
    return -1;
}

// On 0 the caller's *value is left as it was, so a default can be put there beforehand. A null
// value pointer just asks whether the attribute has an integer value.
int int_attr(const GATTRS& a, const char* name, int32_t* value) {
    const int i = find_attr(a, name);
    if (i < 0 || !a.items[i].is_int || !a.items[i].has_value) return 0;
    if (value != nullptr) *value = a.items[i].value;
    return 1;
}

// The result is not null, so callers can use it as a string straight away. A text found is the
// description's own copy and lasts as long as the statement memory it lies in.
const char* text_attr(const GATTRS& a, const char* name) {
    const int i = find_attr(a, name);
    if (i < 0 || a.items[i].is_int || !a.items[i].has_value || a.items[i].text == nullptr) return "";
    return a.items[i].text;
}

}  // namespace

// The address also serves as the key under which gendict.cpp keeps a connection's look-up
// statements, so it has to be the same on each call.
const DSD* GEN_Driver() { return &kGeneric; }
void GEN_Install() { DS_SetGenericDriver(&kGeneric); }

// ---- table operations ------------------------------------------------------------------------

int GEN_Initialise(TAB* tab) {
    CON* con = TAB_Connection(tab);
    // Builds the complete description from the dictionary and raises on an error there, so the
    // lines below work on a finished one.
    GTAB* g = GEN_MakeTable(TAB_Stmt(tab), TAB_Name(tab), tab);
    g->tab = tab;
    // This must come before the first call of lower(), which finds the description through the
    // table's storage, as the lower driver does through its accessors.
    TAB_SetStorage(tab, g);
    // GEN_MakeTable accepts a table with a blank file name, which is enough for updating the
    // dictionary. Reading and writing need the file and its driver, so it is refused here.
    if (g->file == nullptr) fail(tab, "GENERIC table " + std::string(g->name) + " has no file");
    const char* src = g->file->source;
    const DSD* below = DS_Driver(con, g->file->driver);
    // GENERIC below itself would describe the table again and again without end.
    if (below == nullptr || (below->type & DSD_TYPE_GENERIC) != 0)
        fail(tab, "Datasource " + std::string(src) + " cannot serve GENERIC tables (capability " +
                      std::to_string(DSD_INITIALISE) + ")");
    // The functions are bound together before any of them is called. A driver that lacks, say,
    // DSD_DELETE is refused here rather than at the first delete in the middle of a statement.
    for (int32_t code : kLowerCodes) {
        DSD_FUNC fn = DS_Function(con, g->file->driver, code);
        if (fn == nullptr)
            fail(tab, "Datasource " + std::string(src) + " cannot serve GENERIC tables (capability " +
                          std::to_string(code) + ")");
        g->lower[code] = fn;
    }
    const int rc = lower(tab, DSD_INITIALISE);
    // The lower driver keeps its own words in the description, never in the table's storage,
    // which is the description itself.
    if (TAB_Storage(tab) != g) {
        // The description is put back before the error is raised, so that a later call on this
        // table, such as a close, finds a GTAB in the storage and not the lower driver's data.
        TAB_SetStorage(tab, g);
        fail(tab, "Datasource " + std::string(src) + " replaced the GENERIC description of table " + g->name);
    }
    return rc;
}

int GEN_Open(TAB* tab) {
    const int rc = lower(tab, DSD_OPEN);
    GTAB* g = gtab_of(tab);
    // The lower driver may set the record length as it opens the file; without one the file is
    // closed again and the statement fails.
    if (rc == 0 && (g->file->buffer == nullptr || g->file->reclen <= 0)) {
        // The file is open at this point, so it is closed before record() raises. With a
        // dictionary length of 0, a driver that calls GFIL_SetReclen(f, 80) while opening does not
        // come here.
        lower(tab, DSD_CLOSE);
        record(g);
    }
    return rc;
}

int GEN_Close(TAB* tab) { return lower(tab, DSD_CLOSE); }

int GEN_Rewind(TAB* tab) {
    // Index number 0 is made current first, so the lower driver already sees it while it rewinds.
    TAB_SetIndno(tab, 0);
    return lower(tab, DSD_REWIND);
}

int GEN_Sequential(TAB* tab) {
    const int rc = lower(tab, DSD_SEQUENTIAL);
    // A nonzero code from the lower driver is passed on without touching the row buffer, as there
    // may be no new record to convert. After a good read the result can still be 2, when the
    // record selection rejects the record.
    return rc != 0 ? rc : GEN_UnpackRecord(gtab_of(tab));
}

int GEN_Next(TAB* tab) {
    const int rc = lower(tab, DSD_NEXT);
    return rc != 0 ? rc : GEN_UnpackRecord(gtab_of(tab));
}

int GEN_Start(TAB* tab) {
    GTAB* g = gtab_of(tab);
    // The position found can differ from the table's own current index number. The lower driver
    // has to use GEN_CurrentIndex as well, or it would look at a different index from the one
    // whose key is built here.
    const int32_t n = GEN_CurrentIndex(g);
    if (n < 0) fail(tab, "GENERIC table " + std::string(g->name) + " has no index " + std::to_string(TAB_CurrIndno(tab)));
    // The key values travel from the row buffer through the record buffer into the index's key, so
    // the part fields of the record buffer are overwritten before the lower driver starts.
    GEN_MakeKey(g, n);
    return lower(tab, DSD_START);
}

int GEN_Insert(TAB* tab) {
    // Packing must come first: it fills the record buffer and the keys that the lower driver then
    // takes from the description.
    GEN_PackRecord(gtab_of(tab));
    return lower(tab, DSD_INSERT);
}

int GEN_Update(TAB* tab) {
    GEN_PackRecord(gtab_of(tab));
    return lower(tab, DSD_UPDATE);
}

int GEN_Delete(TAB* tab) {
    // A delete packs too, so the lower driver finds the record, key, previous key and changed flag
    // in the same state as for an update.
    GEN_PackRecord(gtab_of(tab));
    return lower(tab, DSD_DELETE);
}

// ---- conversion ------------------------------------------------------------------------------

namespace {
// The fields the record selection needs: its own columns and the key columns.
bool selection_field(const GFLD* f) { return f->col != nullptr && (COL_IsConditional(f->col) || COL_InIndex(f->col)); }
}  // namespace

// Works in two passes when there is a selection expression: first the columns needed to judge the
// record, then the rest. A rejected record thus costs few conversions.
int GEN_UnpackRecord(GTAB* g) {
    record(g);
    const bool selecting = g->select_expr != nullptr;
    if (selecting) {
        for (int32_t i = 0; i < g->nfield; ++i)
            if (selection_field(&g->fields[i])) from_record(&g->fields[i]);
        // Returning here leaves the other columns and the previous keys as they were; the record
        // belongs to another record type and must not become the "last read" one.
        if (!TAB_EvalSelectExpr(g->tab, g->select_expr)) return 2;
    }
    for (int32_t i = 0; i < g->nfield; ++i) {
        GFLD* f = &g->fields[i];
        // Fields converted in the first pass are left out. Without a selection there was no first
        // pass, so key and condition columns are converted here if they are active.
        if (f->col != nullptr && COL_IsActive(f->col) && !(selecting && selection_field(f))) from_record(f);
    }
    // The key is copied from the record's bytes and not from columns, so it is complete even when
    // the statement does not use the key columns. An update can later find the old key in prevkey.
    for (int32_t k = 0; k < g->nindex; ++k) {
        GIND* ind = &g->inds[k];
        copy_key(ind, ind->prevkey);
        ind->changed = 0;
    }
    return 0;
}

void GEN_PackRecord(GTAB* g) {
    record(g);
    // A column the statement neither read nor set holds no value of the record: converting it
    // would overwrite the field as read with a NULL field.
    for (int32_t i = 0; i < g->nfield; ++i) {
        GFLD* f = &g->fields[i];
        if (f->col != nullptr && (COL_IsActive(f->col) || COL_HasChanged(f->col))) to_record(f);
    }
    // Runs after the fields are packed, so key holds the new values while prevkey still holds
    // those of the last record read.
    for (int32_t k = 0; k < g->nindex; ++k) {
        GIND* ind = &g->inds[k];
        copy_key(ind, ind->key);
        // The flag starts at 0 for each pack and one changed part is enough: with parts A and B,
        // setting B alone gives 1. It follows COL_HasChanged and does not compare the two keys.
        ind->changed = 0;
        for (int32_t j = 0; j < ind->nparts; ++j)
            if (ind->parts[j]->col != nullptr && COL_HasChanged(ind->parts[j]->col)) ind->changed = 1;
    }
}

void GEN_MakeKey(GTAB* g, int32_t n) {
    record(g);
    GIND* ind = GTAB_Index(g, n);
    // A position outside the description leaves the record and the keys untouched.
    if (ind == nullptr) return;
    // Part columns are converted whether active or not, unlike in GEN_PackRecord, because the
    // start needs the whole key. A value too large for its field raises here.
    for (int32_t j = 0; j < ind->nparts; ++j) to_record(ind->parts[j]);
    copy_key(ind, ind->key);
}

// The catalog lists a table's indexes by name, so X_IX10 comes before X_IX2 and the position of
// the table's current index is not its indno: the index is found by its key fields, the one at
// the same position winning among indexes of the same fields.
int32_t GEN_CurrentIndex(GTAB* g) {
    const int32_t cur = TAB_CurrIndno(g->tab);
    IND* ind = TAB_Index(g->tab, cur);
    // Without an index object the number is taken as it stands, provided the table has no indexes
    // in the catalog and the number lies within the description; otherwise there is no match.
    if (ind == nullptr) return cur >= 0 && cur < g->nindex && TAB_NumInd(g->tab) == 0 ? cur : -1;
    int32_t found = -1;
    for (int32_t k = 0; k < g->nindex; ++k) {
        GIND* gi = &g->inds[k];
        if (gi->nparts != IND_NumPart(ind)) continue;
        bool same = true;
        // Columns are compared part by part, so an index on (A,B) does not match one on (B,A), and
        // a part without a column matches nothing.
        for (int32_t j = 0; j < gi->nparts && same; ++j)
            same = gi->parts[j]->col != nullptr && COL_Number(gi->parts[j]->col) == IND_PartColno(ind, j);
        if (!same) continue;
        // A match at the same position ends the search; the first match elsewhere is just a
        // fallback. With indexes _ix0 to _ix10 sorted by name, position 2 is _ix10: entry 2 has
        // other fields, entry 10 has the same ones, and 10 is returned.
        if (k == cur) return k;
        if (found < 0) found = k;
    }
    return found;
}

// ---- accessors -------------------------------------------------------------------------------

GFLD* GTAB_Field(GTAB* g, int32_t n) { return g != nullptr && n >= 0 && n < g->nfield ? &g->fields[n] : nullptr; }
const char* GFLD_DateFormat(GFLD* f) { return f != nullptr ? f->dateformat : nullptr; }
CONV_FORMAT* GFLD_DateLayout(GFLD* f) { return f != nullptr ? f->layout : nullptr; }

GFIL* GTAB_File(GTAB* g) { return g->file; }
int32_t GTAB_NumInd(GTAB* g) { return g->nindex; }
GIND* GTAB_Index(GTAB* g, int32_t n) { return n >= 0 && n < g->nindex ? &g->inds[n] : nullptr; }
void* GTAB_DSSpecific(GTAB* g) { return g->ds_specific; }
void GTAB_SetDSSpecific(GTAB* g, void* p) { g->ds_specific = p; }
int GTAB_IntAttribute(GTAB* g, const char* name, int32_t* value) { return int_attr(g->attrs, name, value); }
const char* GTAB_TextAttribute(GTAB* g, const char* name) { return text_attr(g->attrs, name); }

const char* GFIL_Filename(GFIL* f) { return f->filename; }
const char* GFIL_Pathname(GFIL* f) { return f->pathname; }
uint8_t* GFIL_Buffer(GFIL* f) { return f->buffer; }
int32_t GFIL_Recsize(GFIL* f) { return f->reclen; }
const char* GFIL_Source(GFIL* f) { return f->source; }
int GFIL_IntAttribute(GFIL* f, const char* name, int32_t* value) { return int_attr(f->attrs, name, value); }
const char* GFIL_TextAttribute(GFIL* f, const char* name) { return text_attr(f->attrs, name); }

// Meant to be called by a lower driver, so a refusal comes back as -1 and not as an exception.
int GFIL_SetReclen(GFIL* f, int32_t reclen) {
    GTAB* g = f->gtab;
    // The fields lie in the table's own file, so they are checked for that one alone. A separate
    // index file needs no more than a positive length.
    if (reclen <= 0 || (f == g->file && !fields_fit(g, reclen))) {
        const std::string text = "Record length " + std::to_string(reclen) + " of file " + f->filename +
                                 " does not hold the fields of table " + g->name;
        // Posting the error raises a trap. It is caught here so that the text stays on the
        // statement while the caller gets an ordinary return code.
        try {
            STMT_ErrorWithState(__FILE__, __LINE__, g->stmt, 0, SQLSTATE_GENERAL_ERROR, text.c_str());
        } catch (const ErrorTrap&) {
        }
        return -1;
    }
    // The old contents are not carried over, and a pointer taken from GFIL_Buffer or GFLD_Buffer
    // before this call still points into the old buffer. Fetch it again afterwards.
    f->buffer = static_cast<uint8_t*>(STMT_Alloc(g->stmt, static_cast<size_t>(reclen)));
    f->reclen = reclen;
    return 0;
}

GTAB* GFLD_Table(GFLD* f) { return f->gtab; }
int32_t GFLD_Type(GFLD* f) { return f->conv; }
int32_t GFLD_Offset(GFLD* f) { return f->offset; }
int32_t GFLD_Length(GFLD* f) { return f->length; }
uint8_t* GFLD_Buffer(GFLD* f) {
    GFIL* file = f->gtab->file;
    // The address is renewed from the file because GFIL_SetReclen can replace the buffer at any
    // time. While there is no buffer the result is null, and no offset is added to it.
    f->address = file != nullptr && file->buffer != nullptr ? file->buffer + f->offset : nullptr;
    return f->address;
}
int GFLD_IntAttribute(GFLD* f, const char* name, int32_t* value) { return int_attr(f->attrs, name, value); }
const char* GFLD_TextAttribute(GFLD* f, const char* name) { return text_attr(f->attrs, name); }

GFIL* GIND_File(GIND* i) { return i->file != nullptr ? i->file : i->gtab->file; }
int32_t GIND_Unique(GIND* i) { return i->unique; }
int32_t GIND_NumPart(GIND* i) { return i->nparts; }
GFLD* GIND_PartFld(GIND* i, int32_t n) { return n >= 0 && n < i->nparts ? i->parts[n] : nullptr; }
int32_t GIND_Keylen(GIND* i) { return i->keylen; }
// Filled by GEN_PackRecord for a write and by GEN_MakeKey for a start. It is null for an index
// without part fields, whose key length is 0.
uint8_t* GIND_Key(GIND* i) { return i->key; }
uint8_t* GIND_WasKey(GIND* i) { return i->prevkey; }
int32_t GIND_HasChanged(GIND* i) { return i->changed; }
void* GIND_DSSpecific(GIND* i) { return i->ds_specific; }
void GIND_SetDSSpecific(GIND* i, void* p) { i->ds_specific = p; }
int GIND_IntAttribute(GIND* i, const char* name, int32_t* value) { return int_attr(i->attrs, name, value); }
const char* GIND_TextAttribute(GIND* i, const char* name) { return text_attr(i->attrs, name); }
