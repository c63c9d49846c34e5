// gendict.cpp - the GENERIC dictionary tables, table descriptions and UpdateDictionary (see gendict.h).
#include "engine/bbfiles/gendict.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/map.h"
#include "engine/api/objutil.h"
#include "engine/api/odbcapi.h"
#include "engine/api/rset.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/gen.h"
#include "engine/compiler/catker.h"
#include "engine/datasource/ds.h"
#include "engine/exec/rowsel.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

// The look-up statements of a connection, in the order they are prepared.
struct GEN_LOOKUPS {
    // Subscripted by the enum below. The record is stored on the connection when all five could be
    // prepared, so a look-up found through lookups() has no null member; GEN_Disconnect destroys
    // them.
    RSET* sets[5];
};
// The order must match kLookupTexts, which GEN_Configure prepares by position.
enum { kTable, kFile, kField, kIndex, kPath };
// Each text takes one parameter. The two "order by" clauses matter: the n-th row becomes the n-th
// field or index of the description, and fields are paired with table columns by that position.
const char* const kLookupTexts[5] = {
    "select * from 'GEN$$_TABLE' where tabname = ?",
    "select * from 'GEN$$_FILE' where filename = ?",
    "select * from 'GEN$$_FIELD' where tabname = ? order by seqno",
    "select * from 'GEN$$_INDEX' where tabname = ? order by indno",
    "select * from pxf_pathnames where pathid = ?",
};

const char* const kTabIdx[] = {"create unique index 'GEN$$_TABIX' on 'GEN$$_TABLE' (tabname)"};
const char* const kFilIdx[] = {"create unique index 'GEN$$_FILIX' on 'GEN$$_FILE' (filename)"};
const char* const kFldIdx[] = {"create unique index 'GEN$$_FLDIX' on 'GEN$$_FIELD' (tabname, fldname)",
                               "create unique index 'GEN$$_FLDIX2' on 'GEN$$_FIELD' (tabname, seqno)"};
const char* const kIndIdx[] = {"create unique index 'GEN$$_INDIX' on 'GEN$$_INDEX' (tabname,indno)"};

// The text is built once and kept in a static, because GEN_CreateDictionary keeps a pointer to its
// characters in a static table of its own.
const std::string& index_table_text() {
    static const std::string text = [] {
        std::string t = "create table 'GEN$$_INDEX' (tabname\tchar (32), indno\tsmallint, type\tchar (8)";
        // Gives the columns fld1 to fld64, the names read_indexes asks for; both loops run to
        // kGenMaxParts and must stay in step.
        for (int i = 1; i <= kGenMaxParts; ++i) t += ", fld" + std::to_string(i) + "\tchar(32)";
        return t + ")";
    }();
    return text;
}

// Null when GEN_Configure could not prepare the statements, and again after GEN_Disconnect.
// GEN_MakeTable and GEN_TabExpr test for this; the helpers make_file, read_fields and read_indexes
// rely on GEN_MakeTable having done so.
GEN_LOOKUPS* lookups(CON* con) { return static_cast<GEN_LOOKUPS*>(CON_QualifiedStorage(con, GEN_Driver())); }

// One byte more than the text is allocated and not written: the terminator relies on STMT_Alloc
// handing out zeroed memory. The descriptions rely on the same for members they leave unset.
char* copy_text(STMT* stmt, const std::string& s) {
    auto* out = static_cast<char*>(STMT_Alloc(stmt, s.size() + 1));
    std::memcpy(out, s.data(), s.size());
    return out;
}

// Char columns come back padded with blanks, which would spoil comparisons and file paths. Null
// becomes an empty string; tabs and leading blanks stay.
std::string rtrim(const char* s) {
    std::string out = s != nullptr ? s : "";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The type codes read as text; 1, 12 and -4 are those type_clause writes as char, varchar and
// longvarbinary. Columns of other types are read as integers by read_attrs.
bool text_column(int16_t type) { return type == 1 || type == 12 || type == -1 || type == -4; }

// Every column of the current row, text columns without their trailing blanks.
GATTRS read_attrs(STMT* stmt, RSET* set) {
    // Names and values are copied into statement memory, so the attributes stay valid after the
    // look-up moves to another row or is closed.
    GATTRS a{};
    a.count = RSET_NumCols(set);
    a.items = a.count > 0 ? static_cast<GATTR*>(STMT_Alloc(stmt, sizeof(GATTR) * size_t(a.count))) : nullptr;
    for (int32_t i = 0; i < a.count; ++i) {
        GATTR& at = a.items[i];
        at.name = copy_text(stmt, rtrim(RSET_ColName(set, i)));
        at.is_int = text_column(RSET_ColType(set, i)) ? 0 : 1;
        at.has_value = RSET_IsNull(set, at.name) == 0 ? 1 : 0;
        // A null column keeps its name but has value 0 and a null text from the zeroed memory, so
        // readers must test has_value before using the text.
        if (!at.has_value) continue;
        if (at.is_int) at.value = RSET_IntN(set, i);
        else at.text = copy_text(stmt, rtrim(RSET_TextN(set, i)));
    }
    return a;
}

// The first column of that name decides. Missing, null and integer columns give "", so the result
// can go into a std::string without a test.
const char* attr_text(const GATTRS& a, const char* name) {
    for (int32_t i = 0; i < a.count; ++i)
        if (cbeq(a.items[i].name, name)) return a.items[i].has_value && !a.items[i].is_int ? a.items[i].text : "";
    return "";
}

// A dictionary column defined as text is accepted too: "12" gives 12, and text without a leading
// number gives 0. A missing or null column also gives 0, which callers cannot tell from a stored
// 0.
int32_t attr_int(const GATTRS& a, const char* name) {
    for (int32_t i = 0; i < a.count; ++i)
        if (cbeq(a.items[i].name, name) && a.items[i].has_value)
            return a.items[i].is_int ? a.items[i].value : int32_t(std::atol(a.items[i].text));
    return 0;
}

// A column the dictionary table does not have counts as null, so tables defined without the
// optional columns still work.
bool attr_null(const GATTRS& a, const char* name) {
    for (int32_t i = 0; i < a.count; ++i)
        if (cbeq(a.items[i].name, name)) return !a.items[i].has_value;
    return true;
}

// Runs a look-up for one text parameter (or an integer one); false on a read error. The set
// stays open until the returned guard closes it.
bool open_lookup(RSET* set, const std::string* text, int32_t number) {
    // A non-null text selects the text parameter, otherwise the number is used. The set is not
    // opened when its parameter could not be set.
    const int p = text != nullptr ? RSET_ParamText(set, 0, text->c_str()) : RSET_ParamInt(set, 0, number);
    return p == 0 && RSET_Open(set) == 0;
}

// Gives the name in the trimmed upper-case form that is used as look-up parameter, and raises when
// it is too long instead of cutting it.
std::string checked_name(STMT* stmt, const char* raw) {
    std::string name;
    if (!GEN_Name(raw, name)) GEN_IniError(stmt, "Name " + rtrim(raw) + " is longer than 31 characters");
    return name;
}

// Builds the record of one file, for the table itself or for an index with a file of its own. It
// uses the shared file and path look-ups, so it must not be called while either is open. A blank
// name gives null.
GFIL* make_file(STMT* stmt, GTAB* g, const char* raw) {
    CON* con = STMT_Connection(stmt);
    GEN_LOOKUPS* l = lookups(con);
    const std::string name = checked_name(stmt, raw);
    if (name.empty()) return nullptr;
    RSET* set = l->sets[kFile];
    // The guard is set up before the look-up opens: each GEN_IniError below leaves by an
    // exception, and the shared statement must be closed again for the next table.
    ScopeExit closed([&] { RSET_Close(set); });
    if (!open_lookup(set, &name, 0)) GEN_IniError(stmt, "Error accessing 'GEN$$_FILE' table");
    if (RSET_IsEOF(set)) GEN_IniError(stmt, "File " + name + " not found in 'GEN$$_FILE'");
    auto* f = static_cast<GFIL*>(STMT_Alloc(stmt, sizeof(GFIL)));
    f->gtab = g;
    f->attrs = read_attrs(stmt, set);
    const int32_t reclen = attr_int(f->attrs, "reclen");
    const int32_t pathid = attr_int(f->attrs, "pathid");
    const std::string pathname = attr_text(f->attrs, "pathname");
    f->filename = copy_text(stmt, attr_text(f->attrs, "filename"));
    f->source = copy_text(stmt, checked_name(stmt, attr_text(f->attrs, "datasource")));
    // The handle is resolved now, so a misspelt data source fails when the table is described and
    // not at the first read. A negative handle means there is no such source.
    f->driver = DS_Lookup(con, f->source);
    if (f->driver < 0) GEN_IniError(stmt, "Datasource " + std::string(f->source) + " is invalid");
    if (reclen < 0) GEN_IniError(stmt, "Invalid record length " + std::to_string(reclen) + " of file " + name);
    f->reclen = reclen;
    // With length 0 or null the buffer stays null until the lower driver calls GFIL_SetReclen.
    if (reclen > 0) f->buffer = static_cast<uint8_t*>(STMT_Alloc(stmt, size_t(reclen)));
    // The file row is finished with before the path look-up starts. The guard closes the set a
    // second time at the end, so RSET_Close has to accept a closed one.
    RSET_Close(set);
    std::string full = pathname;
    // A pathid of 0 or null means pathname stands alone. Otherwise it is joined to the directory
    // found: "/data" and "cust.dat" give "/data/cust.dat".
    if (pathid != 0) {
        RSET* paths = l->sets[kPath];
        ScopeExit paths_closed([&] { RSET_Close(paths); });
        if (!open_lookup(paths, nullptr, pathid)) GEN_IniError(stmt, "Error accessing table PXFPATHNAMES");
        if (RSET_IsEOF(paths)) GEN_IniError(stmt, "pathid " + std::to_string(pathid) + " not found in PXFPATHNAMES");
        full = rtrim(RSET_Text(paths, "pathname")) + "/" + pathname;
    }
    // The check is made on the joined path, so neither the directory row nor the file name can
    // lead outside by itself or together with the other.
    if (!GEN_PathAllowed(con, full)) GEN_IniError(stmt, "File " + full + " is outside the GENERIC directories");
    f->pathname = copy_text(stmt, full);
    return f;
}

// Whether a column's field in the row buffer holds what the field's conversion writes there.
// Decimal and date-time columns get the value through a work area of the column layer; every
// other column is written in place, so a catalog column narrower than the field (rows changed
// without UpdateDictionary, a table defined by hand) would be overrun.
bool column_holds(COL* col, int32_t type, const GFLD& f) {
    const int32_t sql = COL_SQLType(col);
    if (sql == SQL_NUMERIC_CODE || sql == SQL_DECIMAL_CODE || sql == SQL_DATE_CODE || sql == SQL_TIME_CODE ||
        sql == SQL_TIMESTAMP_CODE)
        return true;
    // The bytes the conversion writes in place: a char field of 10 needs 11 with its terminator, a
    // -4 field of 10 needs 18, and smallint takes 4 like integer. Types not listed count as 8.
    int64_t need = 0;
    switch (type) {
    case CONV_SQL_CHAR: case CONV_SQL_VARCHAR: case -1: need = int64_t(f.length) + 1; break;
    case -4: need = int64_t(f.length) + 8; break;
    case CONV_SQL_NUMERIC: need = CONV_WORK; break;
    case CONV_SQL_INTEGER: case CONV_SQL_SMALLINT: case CONV_SQL_DATE: case CONV_SQL_TIME: need = 4; break;
    default: need = 8; break;
    }
    return COL_DataLen(col) >= need;
}

// Reads one row for each field in seqno order. The file record must exist already, because the
// record length is needed for the bounds check.
void read_fields(STMT* stmt, GTAB* g, TAB* tab) {
    CON* con = STMT_Connection(stmt);
    RSET* set = lookups(con)->sets[kField];
    ScopeExit closed([&] { RSET_Close(set); });
    const std::string name = g->name;
    if (!open_lookup(set, &name, 0)) GEN_IniError(stmt, "Error in accessing 'GEN$$_FIELD'");
    g->fields = g->nfield > 0 ? static_cast<GFLD*>(STMT_Alloc(stmt, sizeof(GFLD) * size_t(g->nfield))) : nullptr;
    for (int32_t i = 0; i < g->nfield; ++i) {
        // Fewer rows than nfield is an error; rows beyond nfield are not looked at.
        if (RSET_IsEOF(set)) GEN_IniError(stmt, "Insufficient rows in 'GEN$$_FIELD' for table " + name);
        GFLD* f = &g->fields[i];
        f->gtab = g;
        // Row i belongs to column i. GEN_MakeTable has checked that the two counts agree, so a
        // table object has a column for each field.
        f->col = tab != nullptr ? TAB_Column(tab, i) : nullptr;
        f->attrs = read_attrs(stmt, set);
        f->name = copy_text(stmt, attr_text(f->attrs, "fldname"));
        const std::string type = attr_text(f->attrs, "type");
        f->conv = CONV_Type(con, type.c_str());
        if (f->conv < 0) GEN_IniError(stmt, "Invalid data type " + type + " in table " + name);
        f->flags = CONV_Flags(con, f->conv);
        f->offset = attr_int(f->attrs, "offset");
        f->length = attr_int(f->attrs, "length");
        f->ndec = attr_int(f->attrs, "ndec");
        // The lower bounds hold in any case; the upper one is tested here when the length is known
        // and otherwise by GFIL_SetReclen. Offset 76 with length 8 ends at 84 and is refused in a
        // record of 80. The sum is made in 64 bits to rule out overflow.
        const bool outside = f->offset < 0 || f->length <= 0 ||
                             (g->file != nullptr && g->file->reclen > 0 && int64_t(f->offset) + f->length > g->file->reclen);
        if (outside) GEN_IniError(stmt, "Field " + std::string(f->name) + " of table " + name + " lies outside its record");
        int32_t precision = 0;
        // -1 means that the length and decimals make no valid SQL type for this conversion.
        if (CONV_SQLType(con, f->conv, f->length, f->ndec, &precision) == -1)
            GEN_IniError(stmt, "Invalid field type definition for field " + std::string(f->name) + " table " + name);
        if (f->col != nullptr && !column_holds(f->col, CONV_SQLType(con, f->conv, f->length, f->ndec, &precision), *f))
            GEN_IniError(stmt, "Field " + std::string(f->name) + " of table " + name + " does not fit column " +
                                   (COL_Name(f->col) ? COL_Name(f->col) : ""));
        // Null and blank both mean no format. The members then stay null and 0, which the
        // conversions and type_clause take as "use the type's own form".
        if (!attr_null(f->attrs, "dateformat") && *attr_text(f->attrs, "dateformat") != '\0') {
            f->dateformat = copy_text(stmt, attr_text(f->attrs, "dateformat"));
            f->date_type = CONV_ParseFormat(stmt, f->name, f->dateformat, &f->layout);
        }
        // This also runs after the last field, so reaching the end of the rows has to count as
        // success; a missing row is noticed by the end test at the top of the loop.
        if (RSET_Next(set) != 0) GEN_IniError(stmt, "Error in accessing 'GEN$$_FIELD'");
    }
}

// Reads one row for each index in indno order and turns its part names into pointers to the
// fields, which must therefore have been read before.
void read_indexes(STMT* stmt, GTAB* g) {
    if (g->nindex <= 0) return;
    RSET* set = lookups(STMT_Connection(stmt))->sets[kIndex];
    ScopeExit closed([&] { RSET_Close(set); });
    const std::string name = g->name;
    if (!open_lookup(set, &name, 0)) GEN_IniError(stmt, "Error accessing 'GEN$$_INDEX' table");
    g->inds = static_cast<GIND*>(STMT_Alloc(stmt, sizeof(GIND) * size_t(g->nindex)));
    // File names are kept aside here and looked up after the loop, once the index rows have been
    // read.
    std::vector<std::string> own_files(size_t(g->nindex));
    for (int32_t k = 0; k < g->nindex; ++k) {
        if (RSET_IsEOF(set)) GEN_IniError(stmt, "insufficient rows in 'GEN$$_INDEX' for table " + name);
        GIND* ind = &g->inds[k];
        ind->gtab = g;
        // The number is the row's position from 0, not the stored indno: rows with indno 1 and 5
        // become 0 and 1.
        ind->number = k;
        ind->attrs = read_attrs(stmt, set);
        const char* type = attr_text(ind->attrs, "type");
        ind->unique = type[0] == 'U' || type[0] == 'u';
        for (int p = 1; p <= kGenMaxParts; ++p) {
            const std::string part = attr_text(ind->attrs, ("fld" + std::to_string(p)).c_str());
            // The list ends at the first blank part. With fld1 = A, fld2 blank and fld3 = B the
            // index has the single part A.
            if (part.empty()) break;
            GFLD* found = nullptr;
            // The parts point into the g->fields array, which is not moved or resized after
            // read_fields has allocated it.
            for (int32_t i = 0; i < g->nfield && found == nullptr; ++i)
                if (cbeq(g->fields[i].name, part.c_str())) found = &g->fields[i];
            if (found == nullptr) GEN_IniError(stmt, "Index field " + part + " not found in table " + name);
            // The loop bound keeps nparts within kGenMaxParts, the size of the array. The lengths
            // add up to the exact number of bytes copy_key writes, for example 4 + 10 = 14.
            ind->parts[ind->nparts++] = found;
            ind->keylen += found->length;
        }
        // An index without parts gets no key buffers; both stay null and its key length is 0.
        if (ind->keylen > 0) {
            ind->key = static_cast<uint8_t*>(STMT_Alloc(stmt, size_t(ind->keylen)));
            ind->prevkey = static_cast<uint8_t*>(STMT_Alloc(stmt, size_t(ind->keylen)));
        }
        // The index table made by GEN_CreateDictionary has no filename column, so this is blank
        // there and the index shares the table's file. A table defined with such a column can name
        // a separate file.
        own_files[size_t(k)] = attr_text(ind->attrs, "filename");
        if (RSET_Next(set) != 0) GEN_IniError(stmt, "Error accessing 'GEN$$_INDEX' table");
    }
    RSET_Close(set);
    // The file look-up is a statement of its own: the index rows are all read first.
    for (int32_t k = 0; k < g->nindex; ++k)
        if (!own_files[size_t(k)].empty()) g->inds[k].file = make_file(stmt, g, own_files[size_t(k)].c_str());
}

// Drops empty and "." parts and puts a slash in front: "/data//./x/" becomes "/data/x", and
// nothing at all becomes "/". A ".." part is copied through; GEN_PathAllowed has refused file
// paths containing one before it calls this.
std::string normalised(const std::string& path) {
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".") out += "/" + part;
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

// Compares whole path parts, so both arguments must be normalised. "/data/x" lies under "/data",
// but "/data2" does not, since the character after the prefix is no slash. The root needs its own
// case because the prefix then already ends in the slash.
bool under(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// The real path of the longest part of path that exists.
std::string real_existing(std::string path) {
    // Each failed try removes the last part, so the loop ends at the root at the latest. For
    // "/data/new/x" where just "/data" exists, the result is the real path of "/data"; a file
    // still to be created can be checked that way.
    for (;;) {
        char buf[PATH_MAX];
        if (realpath(path.c_str(), buf) != nullptr) return buf;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return "/";
        path.erase(slash);
    }
}

// Gives the statement's error without the common prefix, for use inside a reply. The size of the
// prefix array includes its terminator, hence the minus one. No statement or no error gives "".
std::string error_text(STMT* stmt) {
    ERR* e = stmt != nullptr ? STMT_GetError(stmt) : nullptr;
    if (e == nullptr) return "";
    std::string text = ERR_ErrMsg(e);
    if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
    return text;
}

// ---- UpdateDictionary ------------------------------------------------------------------------

struct Handles {
    // -1 marks a handle not yet allocated. The destructor drops the others, so the many early
    // returns of update_one need no clean-up; the description in the first statement's memory must
    // not be used after that.
    int32_t h[2] = {-1, -1};
    ~Handles() {
        for (int32_t x : h)
            if (x >= 0) SQLFreeStmt(x, SQL_FREE_DROP);
    }
};

std::string type_clause(CON* con, const GFLD& f, const std::string& table, std::string& why) {
    int32_t precision = 0;
    const int32_t base = CONV_SQLType(con, f.conv, f.length, f.ndec, &precision);
    // A date format outranks the stored type: a char field with a date format becomes a date, time
    // or timestamp column.
    const int32_t type = f.date_type != 0 ? f.date_type : base;
    switch (type) {
    case 1: return " char(" + std::to_string(precision) + ")";
    case 12: return " varchar(" + std::to_string(precision) + ")";
    case -4: return " longvarbinary(" + std::to_string(precision) + ")";
    // Smallint fields are declared as integer, in line with column_holds, which asks 4 bytes for
    // both.
    case 4: case 5: return " integer";
    case 8: return " double precision";
    case 2: return " numeric(" + std::to_string(precision) + "," + std::to_string(f.ndec) + ")";
    case 9: return " date";
    case 10: return " time";
    case 11: return " timestamp";
    default: break;
    }
    // An empty result tells the caller that why has been filled in. The two wordings separate a
    // definition without a valid type from a valid type that has no clause here.
    why = (type == -1 ? "Invalid field type definition for field " : "Invalid field type definition2 for field ") +
          std::string(f.name) + " table " + table;
    return "";
}

// Runs a text on a statement of its own, which keeps the diagnostics of a failure.
int exec_direct(int32_t handle, const std::string& text) {
    // A failed prepare is returned without executing. Callers that test the code take any nonzero
    // one as failure, including ODBC's 1 for success with information.
    const int16_t rc = SQLPrepare(handle, text.c_str(), SQL_NUL_TERMINATED);
    return rc != 0 ? rc : SQLExecute(handle);
}

// 1 when a table of that name exists and is not GENERIC's, 0 when it is GENERIC's, -1 none.
int other_table(CON* con, const std::string& name) {
    // The answer decides whether the table may be dropped, so the existence of the table is asked
    // first and its owner second.
    RSET* tables = RSET_Create(con, "select * from kprtables where tabname = ?");
    if (tables == nullptr) return -1;
    ScopeExit t([&] { RSET_Destroy(tables); });
    if (RSET_ParamText(tables, 0, name.c_str()) != 0 || RSET_Open(tables) != 0 || RSET_IsEOF(tables)) return -1;
    RSET* sources = RSET_Create(con, "select * from kprsources where tabname = ?");
    // From here on the table is known to exist. When its source cannot be read or is not recorded,
    // the answer is 1, so that update_one refuses instead of dropping a table that may belong to
    // someone else.
    if (sources == nullptr) return 1;
    ScopeExit s([&] { RSET_Destroy(sources); });
    if (RSET_ParamText(sources, 0, name.c_str()) != 0 || RSET_Open(sources) != 0 || RSET_IsEOF(sources)) return 1;
    return cbeq(RSET_Text(sources, "source"), GEN_Driver()->name) ? 0 : 1;
}

// Brings the SQL definition of one table in line with the GENERIC dictionary: describe, build the
// texts, check the owner, drop, define, record. Failures come back as -1 with a text in why.
int update_one(CON* con, const char* raw, std::string& why) {
    std::string name;
    if (!GEN_Name(raw, name)) {
        why = "Name " + rtrim(raw) + " is longer than 31 characters";
        return -1;
    }
    // The name goes into the SQL texts below without quotes, so it must be a plain word.
    if (!GEN_IsWord(name)) {
        why = "Table name " + name + " is not an SQL name";
        return -1;
    }
    Handles hs;
    // Two statements are needed: the first owns the description and its errors, the second runs
    // the SQL. If the second cannot be allocated, hs still drops the first.
    for (int32_t& h : hs.h)
        if (SQLAllocStmt(MAP_HandleNum(con), &h) != 0) {
            why = "Cannot allocate a statement for table " + name;
            return -1;
        }
    STMT* first = STMT_Deref(hs.h[0]);
    STMT* second = STMT_Deref(hs.h[1]);
    GTAB* g = nullptr;
    try {
        // No table object is passed, since the SQL table may not exist yet. The fields then have
        // no columns and the selection expression is not compiled.
        g = GEN_MakeTable(first, name.c_str(), nullptr);
    } catch (const ErrorTrap&) {
        why = error_text(first);
        return -1;
    }
    // Everything pasted into DDL is checked and built before anything is dropped.
    std::string create = "create table definition " + name + "(";
    for (int32_t i = 0; i < g->nfield; ++i) {
        const GFLD& f = g->fields[i];
        if (!GEN_IsWord(f.name)) {
            why = "Field name " + std::string(f.name) + " of table " + name + " is not an SQL name";
            return -1;
        }
        // An unusable type ends the update here, while the old table is still in place.
        const std::string clause = type_clause(con, f, name, why);
        if (clause.empty()) {
            LOGMSG(con, LOG_ERR, "%s", why.c_str());
            return -1;
        }
        // Fields ID as integer and NAME as char(30) of table CUST give "create table definition
        // CUST(ID integer,NAME char(30))".
        create += (i ? "," : "") + std::string(f.name) + clause;
    }
    create += ")";
    std::vector<std::string> indexes;
    for (int32_t k = 0; k < g->nindex; ++k) {
        const GIND& ind = g->inds[k];
        // The names count from 0 in description order: CUST_ix0, CUST_ix1. The part names are
        // those of fields that have just passed the word check.
        std::string text = std::string("create ") + (ind.unique ? "unique " : "") + "index definition " + name + "_ix" +
                           std::to_string(k) + " on " + name + "(";
        for (int32_t j = 0; j < ind.nparts; ++j) text += (j ? "," : "") + std::string(ind.parts[j]->name);
        indexes.push_back(text + ")");
    }
    // -1, no such table or none found, and 0, GENERIC's own, both go on; 0 is dropped first. A
    // table of another source is left alone.
    const int other = other_table(con, name);
    if (other == 1) {
        why = "Table " + name + " exists and is not a GENERIC table";
        return -1;
    }
    if (other == 0) exec_direct(hs.h[1], "drop table " + name);
    // The table definition must run before its indexes, which refer to it. The first failure ends
    // the sequence.
    std::vector<std::string> texts{create};
    texts.insert(texts.end(), indexes.begin(), indexes.end());
    for (const std::string& text : texts)
        if (exec_direct(hs.h[1], text) != 0) {
            why = error_text(second);
            if (why.empty()) why = "Cannot define table " + name;
            return -1;
        }
    try {
        // Recorded under the driver's name once the definitions exist. other_table compares the
        // source with that same name on a later update to recognise the table as one that may be
        // replaced.
        AddToDataSource(con, GEN_Driver()->name, name.c_str());
    } catch (const ErrorTrap&) {
        why = "Cannot record table " + name + " as a GENERIC table";
        return -1;
    }
    return 0;
}

void reply_with(const std::string& text, char* reply, int32_t size, int16_t* length, int32_t* truncated) {
    // One byte is kept for the terminator: a text of 12 in a buffer of 10 gives 9 characters and
    // truncated = 1. A size of 0 or less copies nothing.
    const size_t n = size > 0 ? std::min(text.size(), size_t(size - 1)) : 0;
    if (reply != nullptr && size > 0) {
        std::memcpy(reply, text.data(), n);
        reply[n] = '\0';
    }
    // The length is that of the copied part, not of the full text, and is capped at the largest
    // 16-bit value. Each of the three outputs may be null.
    if (length != nullptr) *length = int16_t(std::min<size_t>(n, INT16_MAX));
    if (truncated != nullptr) *truncated = n < text.size() ? 1 : 0;
}

}  // namespace

// The limit applies after trimming, so 31 characters followed by blanks pass. On false, out still
// holds the whole name.
bool GEN_Name(const char* raw, std::string& out) {
    out = rtrim(raw);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out.size() <= size_t(kGenNameMax);
}

// Accepts a letter or "$" first, then letters, digits and underscores: "CUST_1" passes, "1CUST"
// and "A B" do not. This is what keeps quotes, blanks and brackets from the dictionary out of the
// SQL texts.
bool GEN_IsWord(const std::string& name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '$')) return false;
    for (size_t i = 1; i < name.size(); ++i)
        if (!(std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) return false;
    return true;
}

bool GEN_PathAllowed(CON* con, const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 0; i <= path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        // Just a whole part of two dots counts; a name such as "a..b" is accepted. This test comes
        // before the setting is read, so it also holds when the setting is "*".
        if (path.compare(i, j - i, "..") == 0 && j - i == 2) return false;
        i = j + 1;
    }
    char setting[2048] = "";
    CON_GetIniString(con, "GenericDirs", setting, sizeof setting);
    std::string dirs = rtrim(setting);
    while (!dirs.empty() && dirs.front() == ' ') dirs.erase(0, 1);
    if (dirs == "*") return true;
    char cwd[PATH_MAX] = "/";
    if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "/");
    // Without a setting the dictionary's own directory is the allowed one: "/data/db.dic" gives
    // "/data" and "/db.dic" gives "/". A relative dictionary path is taken from the working
    // directory, which also stands in when there is no dictionary path.
    if (dirs.empty()) {
        std::string dict = CON_DictPath(con) != nullptr ? CON_DictPath(con) : "";
        if (!dict.empty() && dict[0] != '/') dict = std::string(cwd) + "/" + dict;
        const size_t slash = dict.rfind('/');
        dirs = slash == std::string::npos ? std::string(cwd) : dict.substr(0, slash == 0 ? 1 : slash);
    }
    const std::string full = normalised(path[0] == '/' ? path : std::string(cwd) + "/" + path);
    // Symbolic links are resolved for as much of the path as exists, for the second comparison
    // below.
    const std::string real = real_existing(full);
    for (size_t i = 0; i <= dirs.size();) {
        // Entries are separated by semicolons or commas; blanks around them are dropped and empty
        // ones are skipped.
        size_t j = dirs.find_first_of(";,", i);
        if (j == std::string::npos) j = dirs.size();
        std::string dir = dirs.substr(i, j - i);
        i = j + 1;
        while (!dir.empty() && dir.front() == ' ') dir.erase(0, 1);
        dir = rtrim(dir.c_str());
        // Relative entries would depend on the process's working directory: they count for nothing.
        if (dir.empty() || dir[0] != '/') continue;
        const std::string d = normalised(dir);
        char real_dir[PATH_MAX];
        // The path as written must lie under the entry as written, and below the real path under
        // the real directory. With "/data" allowed, "/data/link/x" passes the first test, but if
        // link leads to "/etc" the second one fails. An entry that does not exist on disk allows
        // nothing.
        if (!under(full, d) || realpath(d.c_str(), real_dir) == nullptr) continue;
        if (under(real, real_dir)) return true;
    }
    return false;
}

// Callers rely on this raising: they use the value they have just tested without a further branch.
// GEN_TabExpr, update_one and others that want a return code catch the ErrorTrap.
void GEN_IniError(STMT* stmt, const std::string& text) {
    STMT_ErrorWithState(__FILE__, __LINE__, stmt, 0, SQLSTATE_GENERAL_ERROR, text.c_str());
}

// Prepares the five look-ups once for the connection, since each description runs several of them.
// They are stored together or not at all.
int GEN_Configure(CON* con, int32_t, void*) {
    RSET* sets[5] = {};
    for (int i = 0; i < 5; ++i) {
        sets[i] = RSET_Create(con, kLookupTexts[i]);
        if (sets[i] != nullptr) continue;
        // Without the four tables the connection goes on; its GENERIC tables cannot be described.
        for (int k = 0; k < i; ++k) RSET_Destroy(sets[k]);
        LOGMSG(con, LOG_DBG, "GENERIC look-up statement cannot be prepared: %s", kLookupTexts[i]);
        // Success is reported with nothing stored. GEN_MakeTable later finds no look-ups and
        // raises its own error for a GENERIC table.
        return 0;
    }
    auto* l = static_cast<GEN_LOOKUPS*>(CON_Alloc(con, sizeof(GEN_LOOKUPS)));
    for (int i = 0; i < 5; ++i) l->sets[i] = sets[i];
    CON_SetQualifiedStorage(con, GEN_Driver(), l);
    return 0;
}

int GEN_Disconnect(CON* con, int32_t, void*) {
    GEN_LOOKUPS* l = lookups(con);
    if (l == nullptr) return 0;
    // The pointer is cleared before the statements go, so lookups() cannot return a record whose
    // members are already destroyed. A second call then does nothing.
    CON_SetQualifiedStorage(con, GEN_Driver(), nullptr);
    for (RSET* s : l->sets) RSET_Destroy(s);
    return 0;
}

int GEN_CreateDictionary(CON* con, int32_t, void*) {
    // The number in each entry is the count of index texts in the array next to it, two for the
    // field table and one for the others. The column names are those the attribute readers ask for
    // by name and must change together with them.
    static const CAT_TABDEF defs[4] = {
        {"create table 'GEN$$_TABLE' (tabname\tchar (32), filename\tchar (32), nfield\tsmallint, nindex\tsmallint, "
         "type_expr\tchar (128))",
         1, kTabIdx},
        {"create table 'GEN$$_FILE' (filename\tchar (32), pathname\tchar (64), pathid\tsmallint, reclen\tinteger, "
         "datasource\tchar (16))",
         1, kFilIdx},
        {"create table 'GEN$$_FIELD' (tabname\tchar (32), fldname\tchar (32), seqno\tsmallint, type\tchar (16), "
         "offset\tsmallint, length\tsmallint, ndec\tsmallint, expr\tchar (128), dateformat\tchar (30))",
         2, kFldIdx},
        {index_table_text().c_str(), 1, kIndIdx},
    };
    CAT_CreateSysTables(con, defs, 4);
    return 0;
}

// Reads the table row, then the file, the fields and the indexes, in statement memory. There is no
// partial result: an error raises, and what was allocated stays with the statement.
GTAB* GEN_MakeTable(STMT* stmt, const char* raw, TAB* tab) {
    CON* con = STMT_Connection(stmt);
    GEN_LOOKUPS* l = lookups(con);
    if (l == nullptr) GEN_IniError(stmt, "GENERIC dictionary tables not available");
    const std::string name = checked_name(stmt, raw);
    auto* g = static_cast<GTAB*>(STMT_Alloc(stmt, sizeof(GTAB)));
    g->stmt = stmt;
    g->tab = tab;
    g->name = copy_text(stmt, name);
    std::string filename, type_expr;
    bool has_expr = false;
    {
        // The block closes the table look-up before the others run. The values are copied out
        // first because they are needed after that.
        RSET* set = l->sets[kTable];
        ScopeExit closed([&] { RSET_Close(set); });
        if (!open_lookup(set, &name, 0)) GEN_IniError(stmt, "Error in accessing 'GEN$$_TABLE'");
        if (RSET_IsEOF(set)) GEN_IniError(stmt, "Table " + name + " not found in 'GEN$$_TABLE'");
        g->attrs = read_attrs(stmt, set);
        filename = attr_text(g->attrs, "filename");
        g->nfield = attr_int(g->attrs, "nfield");
        g->nindex = attr_int(g->attrs, "nindex");
        has_expr = !attr_null(g->attrs, "type_expr");
        type_expr = attr_text(g->attrs, "type_expr");
    }
    if (g->nfield < 0 || g->nindex < 0)
        GEN_IniError(stmt, "Invalid field or index count of table " + name + " in 'GEN$$_TABLE'");
    // read_fields pairs fields and columns by position, so a difference in number would put values
    // into the wrong columns.
    if (tab != nullptr && g->nfield != TAB_NumCol(tab))
        GEN_IniError(stmt, "Table " + name + " has " + std::to_string(TAB_NumCol(tab)) + " columns but " +
                               std::to_string(g->nfield) + " fields in 'GEN$$_TABLE'");
    // The order of these three calls is fixed: the bounds check of the fields needs the file's
    // record length, and the index parts are looked up among the fields.
    if (!filename.empty()) g->file = make_file(stmt, g, filename.c_str());
    read_fields(stmt, g, tab);
    read_indexes(stmt, g);
    // A lone underscore means no selection, like a blank or null expression. Compiling needs the
    // table's columns, so it is left out without a table object.
    if (tab != nullptr && has_expr && !type_expr.empty() && type_expr != "_")
        g->select_expr = TAB_CompileSelectExpr(tab, type_expr.c_str());
    return g;
}

// Copies the selection expression of a table as text. -1 stands for no expression as well as for a
// failed look-up, and the caller's buffer is then untouched.
int GEN_TabExpr(STMT* stmt, const char* table, char* text, int32_t size) {
    GEN_LOOKUPS* l = lookups(STMT_Connection(stmt));
    std::string name;
    if (l == nullptr || !GEN_Name(table, name) || text == nullptr || size <= 0) return -1;
    RSET* set = l->sets[kTable];
    ScopeExit closed([&] { RSET_Close(set); });
    if (!open_lookup(set, &name, 0)) {
        // The read error is posted on the statement, but the trap stops here so that the caller
        // gets -1 like for the other cases.
        try {
            GEN_IniError(stmt, "Error in accessing 'GEN$$_TABLE'");
        } catch (const ErrorTrap&) {
        }
        return -1;
    }
    if (RSET_IsEOF(set) || RSET_IsNull(set, "type_expr")) return -1;
    const std::string expr = rtrim(RSET_Text(set, "type_expr"));
    if (expr.empty() || expr == "_") return -1;
    // An expression longer than size - 1 is cut there, leaving room for the terminator.
    const size_t n = std::min(expr.size(), size_t(size - 1));
    std::memcpy(text, expr.data(), n);
    text[n] = '\0';
    return 0;
}

int16_t GEN_UpdateDictionary(CON* con, const char* argument, char* reply, int32_t size, int16_t* length,
                             int32_t* truncated) {
    std::vector<std::string> names;
    std::string messages;
    bool failed = false;
    // A missing or blank argument means each table listed in the GENERIC dictionary; otherwise the
    // argument is one table name.
    if (argument == nullptr || rtrim(argument).empty()) {
        // Every name is read before any table changes.
        RSET* all = RSET_Create(con, "select tabname from 'gen$$_table'");
        if (all == nullptr) {
            reply_with("GENERIC dictionary tables not available", reply, size, length, truncated);
            return -1;
        }
        ScopeExit drop([&] { RSET_Destroy(all); });
        if (RSET_Open(all) != 0) {
            reply_with("Error in accessing 'GEN$$_TABLE'", reply, size, length, truncated);
            return -1;
        }
        while (!RSET_IsEOF(all)) {
            names.push_back(rtrim(RSET_TextN(all, 0)));
            if (RSET_Next(all) != 0) {
                // The names read so far are still updated below, but the call as a whole reports
                // failure and its reply begins with this text.
                failed = true;
                messages = "Error in accessing 'GEN$$_TABLE'";
                break;
            }
        }
    } else {
        names.push_back(argument);
    }
    // One table's failure does not stop the others. The reasons are collected one to a line, and a
    // single failure makes the result -1.
    for (const std::string& n : names) {
        std::string why;
        if (update_one(con, n.c_str(), why) == 0) continue;
        failed = true;
        if (!messages.empty()) messages += "\n";
        messages += why;
    }
    // After full success the text is empty, so the caller gets an empty reply with length 0.
    reply_with(messages, reply, size, length, truncated);
    return failed ? -1 : 0;
}

int16_t GEN_DoUpdateDictionary(CON* con, const char* argument, char* reply, int32_t size, int16_t* length,
                               int32_t* truncated) {
    return GEN_UpdateDictionary(con, argument, reply, size, length, truncated);
}
