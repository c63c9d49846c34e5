// bbdict.cpp - creation, upgrade and catalog entries of the BB dictionary tables.
#include "engine/bbfiles/bbdict.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/rset.h"
#include "engine/api/sqlesc.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbconf.h"
#include "engine/bbfiles/bbinit.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/sds.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

// Builds the tail of the bb_index column list: ", fld1 char (18)" through ", fld64 char (18)".
// Every piece begins with its own comma, so the text can only follow another column.
std::string fld_columns() {
    std::string s;
    for (int i = 1; i <= 64; ++i) s += ", fld" + std::to_string(i) + " char (18)";
    return s;
}

// Builds the creation script in the order it must run: a table comes before its index. Only
// revision 3 gives bb_field the fieldflags and nullvalue columns; any other number yields the
// revision 2 layout. The last statement records 3 or 2 by the same test, so the stored number
// matches the columns created. It inserts into dictionary_revisio, which the script does not
// create, so that table must exist by then.
std::vector<std::string> statements(int revision) {
    const std::string field =
        revision == 3 ? "create table bb_field (tabname char (18), fldname char (18), type char (1), len smallint, "
                        "offset smallint, ndec smallint, fieldflags integer, nullvalue char (64))"
                      : "create table bb_field (tabname char (18), fldname char (18), type char (1), len smallint, "
                        "offset smallint, ndec smallint)";
    return {
        "create table bb_logfile (lfname char (10), dbfile char (30), ftype char (4), start_sector integer, "
        "reclen smallint, last_record integer)",
        "create unique index bb_lfix on bb_logfile (lfname)",
        "create table bb_table (tabname char (18), lfname char (10), nfield smallint, nindices smallint, "
        "tabtype char (4), cond char (250))",
        "create unique index bb_tabix on bb_table (tabname)",
        field,
        "create index bb_fldix on bb_field (tabname)",
        "create table bb_index (tabname char (18), indname char (10), indtype char (1)" + fld_columns() + ")",
        "create index bb_indix on bb_index (tabname)",
        "create table bb_group (tabname char (18), fldname char (18), nfield smallint, num_occur smallint, "
        "occur_name char (18))",
        "create table bb_selector (tabname char (18), sel_fld char (18), sel_value char (32))",
        "insert into dictionary_revisio values (" + std::to_string(revision == 3 ? 3 : 2) + ")",
    };
}

std::string setting(CON* con, const char* key) {
    // The zeroed buffer makes a setting that is not filled in come back as an empty string. The
    // value is limited by the 129 bytes given here.
    char out[129] = {};
    CON_GetIniString(con, key, out, sizeof out);
    return out;
}

// The bulk transaction of the dictionary, when the connection has its store.
struct Bulk {
    CON* con;
    // Decided once, in the constructor, so the destructor commits exactly when a transaction was
    // started, even if the connection's source changes in between.
    bool on;
    explicit Bulk(CON* c) : con(c), on(KPR_Source(c) != nullptr && KPR_Source(c)->store != nullptr) {
        if (on) CON_StartBulkTrans(con);
    }
    // Runs on every way out of the scope, so a function holding a Bulk needs no commit of its own
    // before a return.
    ~Bulk() {
        if (on) CON_CommitBulkTrans(con);
    }
};

std::string upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, so a char above 127 has to
    // pass through unsigned char first.
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Takes the blanks off the end only, as fixed-width char columns may come padded with them. A null
// pointer gives an empty string, which BB_UpdateDictionary reads as "all tables".
std::string trimmed(const char* s) {
    std::string t = s != nullptr ? s : "";
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// A count query with the table as its one parameter: the count (null 0), or -1 with its report.
long count_of(CON* con, const char* text, const char* table, const char* prep, const char* exec, const char* fetch,
              BB_OUTPUT* out) {
    RSET* s = RSET_Create(con, text);
    // The texts prep, exec and fetch name the stage that failed. BB_UpdateError returns -1, so
    // reporting and giving the failure count are one step.
    if (s == nullptr) return BB_UpdateError(prep, table, out);
    RSET_ParamText(s, 0, table);
    // Stays -1 through a failed open or an empty result, so both reach the common RSET_Destroy and
    // still return a failure.
    long n = -1;
    if (RSET_Open(s) != 0) BB_UpdateError(exec, table, out);
    else if (RSET_IsEOF(s)) BB_UpdateError(fetch, table, out);
    else n = RSET_IntN(s, 0);   // a null count reads 0
    RSET_Destroy(s);
    return n;
}

// The table name's catalog entry: 0 none, 1 this driver's, 2 another source's.
int catalog_entry(CON* con, const char* table) {
    int found = 0;
    if (RSET* s = RSET_Create(con, "select tabname from kprtables where tabname=?")) {
        RSET_ParamText(s, 0, table);
        found = RSET_Open(s) == 0 && !RSET_IsEOF(s);
        RSET_Destroy(s);
    }
    // A query that could not be created or opened ends here too, as a name without an entry.
    if (!found) return 0;
    int ours = 0;
    // The name is known to the catalog at this point; only a kprsources row that names this driver
    // makes the entry its own. Without such a row the result is 2, and BB_DoUpdateDictionary
    // refuses to touch the table.
    if (RSET* s = RSET_Create(con, "select tabname from kprsources where tabname=? and source='DIZUD'")) {
        RSET_ParamText(s, 0, table);
        ours = RSET_Open(s) == 0 && !RSET_IsEOF(s);
        RSET_Destroy(s);
    }
    return ours ? 1 : 2;
}

// Keys compare as unsigned bytes: over a field whose bytes do not sort as its values (signed
// integers, the date forms that store a signed or century-split number) an index finds equal
// values only. The catalog's column says so, and the planner then tests ranges on each row.
bool key_order_differs(const BBF_FIELD& f) {
    switch (f.kind) {
        case BBK_I: case BBK_G: case BBK_E: case BBK_F: case BBK_H: case BBK_M: return true;
        default: return false;
    }
}

// Finds the fields that are part of a key and whose bytes do not sort as their values, then adds
// kCatEqualityOnly to their catalog columns. It adds to notnull and does not test for an earlier
// mark, so it must run once per table definition, right after the definition is created. Returns 0
// when nothing needs marking, -1 when the catalog could not be changed.
int mark_equality_only(CON* con, const BBF* bbf, const char* table) {
    std::vector<const BBF_FIELD*> marked;
    // The outer loop goes over the fields, not the indexes, so a field used in three indexes is
    // still marked once. Marking it three times would add the constant three times.
    for (size_t i = 0; i < bbf->fields.size(); ++i) {
        bool key_part = false;
        for (const BBF_INDEX& x : bbf->indexes)
            for (int p = 0; p < x.nparts && !key_part; ++p) key_part = x.parts[p] == int(i);
        if (key_part && key_order_differs(bbf->fields[i])) marked.push_back(&bbf->fields[i]);
    }
    if (marked.empty()) return 0;
    // Remains -1 when the table's row cannot be read; without the id no column row can be
    // addressed, so the call fails.
    long tabid = -1;
    if (RSET* s = RSET_Create(con, "select tabid from kprtables where tabname=?")) {
        RSET_ParamText(s, 0, table);
        if (RSET_Open(s) == 0 && !RSET_IsEOF(s)) tabid = RSET_IntN(s, 0);
        RSET_Destroy(s);
    }
    if (tabid < 0) return -1;
    for (const BBF_FIELD* f : marked) {
        // Adding keeps what notnull already says about the column; setting the value would lose
        // it.
        RSET* up = RSET_Create(con, "update kprcolumns set notnull = notnull + ? where tabid=? and colname=?");
        if (up == nullptr) return -1;
        RSET_ParamInt(up, 0, kCatEqualityOnly);
        RSET_ParamInt(up, 1, int32_t(tabid));
        RSET_ParamText(up, 2, f->name.c_str());
        const int rc = RSET_Execute(up);
        RSET_Destroy(up);
        if (rc != 0) return -1;
    }
    return 0;
}

}  // namespace

// Returns pointers into static strings that are not changed after they are built, so the list
// stays valid for the whole run and the caller must not free it. Slot 1 holds revision 3, slot 0
// serves every other number.
const char* const* BB_DictStatements(int revision, int* count) {
    static std::vector<std::string> texts[2] = {statements(2), statements(3)};
    static std::vector<const char*> ptrs[2];
    const int k = revision == 3 ? 1 : 0;
    if (ptrs[k].empty())
        for (const std::string& t : texts[k]) ptrs[k].push_back(t.c_str());
    *count = int(ptrs[k].size());
    return ptrs[k].data();
}

int BB_CreateDictionary(CON* con, int32_t, void*) {
    // An absent or non-numeric setting gives 0 from atoi, which selects the revision 2 script.
    const int revision = std::atoi(setting(con, "BBREVISION").c_str());
    int n = 0;
    const char* const* list = BB_DictStatements(revision, &n);
    for (int i = 0; i < n; ++i) {
        // Stops at the first failing statement, since later ones rely on the tables made before
        // them. What has already run is not undone in this function.
        if (CON_ExecuteSQLWithRet(con, list[i]) != 0) {
            CON_PostError(__FILE__, __LINE__, con, SQLSTATE_CONNECTION_ERROR, 0, "Create Dictionary Error");
            return -1;
        }
    }
    return 0;
}

// Writes a copy of the dictionary file beside it before Upgrade alters it. The bytes come from the
// open store if there is one, otherwise from a descriptor opened here. No path, no readable source
// or no free name gives -1.
int CopyKPR(CON* con, int revision) {
    const char* path = CON_DictPath(con);
    if (path == nullptr || *path == '\0') return -1;
    // The open dictionary is read through its store: a descriptor of its own, closed here, would
    // drop the record locks of the upgrade's transaction, and another connection could then write.
    SDS* store = KPR_Source(con) != nullptr ? KPR_Source(con)->store : nullptr;
    const int in = store != nullptr ? -1 : open(path, O_RDONLY | O_CLOEXEC);
    if (store == nullptr && in < 0) return -1;
    // The copy keeps the dictionary's contents: private, never through a planted link, and an
    // earlier copy is kept by numbering this one.
    std::string name = std::string(path) + ".rev" + std::to_string(revision);
    int outfd = -1;
    // For revision 1 the names tried are path.rev1, path.rev1.1 and so on up to path.rev1.99.
    // O_EXCL makes the test for an existing file and its creation one step.
    for (int n = 0; n < 100 && outfd < 0; ++n) {
        const std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
        outfd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try; a missing directory or a full disk would
        // fail for the next number too.
        if (outfd < 0 && errno != EEXIST) break;
    }
    if (outfd < 0) {
        if (in >= 0) close(in);
        return -1;
    }
    char buf[2048];
    int rc = store != nullptr ? SDS_CopyFile(store, outfd) : 0;
    // Runs only without a store, as SDS_CopyFile has then not done the work.
    while (store == nullptr) {
        const ssize_t r = read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { rc = -1; break; }
        if (r == 0) break;
        ssize_t done = 0;
        // write may take fewer bytes than asked. If 2048 were read and 1500 written, the next
        // round sends the remaining 548 from buf + 1500.
        while (done < r) {
            const ssize_t w = write(outfd, buf + done, size_t(r - done));
            if (w < 0 && errno == EINTR) continue;
            // Zero counts as a failure here, otherwise the loop could repeat without progress.
            if (w <= 0) { rc = -1; break; }
            done += w;
        }
        if (rc != 0) break;
    }
    // The dictionary is altered right after this returns 0, so the copy has to be on disk first,
    // not just in the system's cache.
    if (rc == 0 && fsync(outfd) != 0) rc = -1;
    close(outfd);
    if (in >= 0) close(in);
    return rc;
}

// Adds the two bb_table columns that revision 2 has and records the new number. It expects a
// revision 1 dictionary: run again on the same one, the first "alter table" would meet a column
// that exists. Upgrade calls it within its transaction and after the copy.
int BB_Rev1_to_Rev2(CON* con) {
    // The number tells which statement failed: 1 and 2 are the added columns, 4 the creation of
    // dictionary_revisio, 3 the insert after it. It returns -1, so the caller can post and leave
    // in one statement.
    auto err = [&](int n) {
        const std::string text = "BB Error " + std::to_string(n) + " when converting KPR from rev 1 to rev 2";
        CON_PostError(__FILE__, __LINE__, con, SQLSTATE_CONNECTION_ERROR, n, text.c_str());
        return -1;
    };
    if (CON_ExecuteSQLWithRet(con, "alter table bb_table add tabtype char(4)") != 0) return err(1);
    if (CON_ExecuteSQLWithRet(con, "alter table bb_table add cond char(250)") != 0) return err(2);
    // A failed insert is taken to mean that dictionary_revisio does not exist yet; it is then
    // created and the insert repeated.
    if (CON_ExecuteSQLWithRet(con, "insert into dictionary_revisio values (2)") != 0) {
        if (CON_ExecuteSQLWithRet(con, "create table dictionary_revisio (rev_number smallint)") != 0) return err(4);
        if (CON_ExecuteSQLWithRet(con, "insert into dictionary_revisio values (2)") != 0) return err(3);
    }
    return 0;
}

int Upgrade(int revision, int target, CON* con) {
    // One bulk transaction: a connect that upgraded meanwhile has left revision 2 behind.
    Bulk bulk(con);
    // Read again inside the transaction, because the number passed in was found before it began
    // and may be out of date.
    const int again = BB_ReadRevision(con);
    if (again >= target) {
        // Another connection upgraded it meanwhile: what this one learnt of bb_table before is old.
        CAT_DropCached(con, "bb_table");
        return 0;
    }
    // Both 1 and -1 are handled as a revision 1 dictionary. Any other number below the target
    // leaves the caller's revision in force.
    if (again == 1 || again == -1) revision = 1;
    while (revision < target) {
        // The conversion known here is from 1 to 2. With revision 1 and target 2 the loop runs
        // once; a round that starts from another number returns -1.
        if (revision != 1) return -1;
        // The copy must succeed before the first "alter table"; if it fails, the dictionary has
        // not been touched.
        if (CopyKPR(con, revision) != 0) {
            CON_PostError(__FILE__, __LINE__, con, SQLSTATE_CONNECTION_ERROR, 0,
                          "BB dictionary copy before the upgrade failed");
            return -1;
        }
        if (BB_Rev1_to_Rev2(con) != 0) return -1;
        revision = 2;
    }
    return 0;
}

// Gives the decimal digits for a binary number of 1 to 8 bytes: 2 bytes give 5, 4 bytes give 10. A
// length outside that range gives 0 instead of reading past the table.
int num_digits(int length) {
    static const int digits[] = {0, 3, 5, 8, 10, 12, 15, 17, 18};
    return length >= 1 && length <= 8 ? digits[length] : 0;
}

// Sends one line to two places: the connection's log, when there is one, and the reply buffer,
// when its counters are given. Either may be missing.
void BB_AddText(const std::string& text, BB_OUTPUT* out) {
    if (out != nullptr && out->con != nullptr) {
        std::string line = text;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // The level hangs on the text " : O.K.", which BB_UpdateDictionary writes for a table that
        // succeeded; changing that wording would turn successes into warnings.
        LOGMSG(out->con, line.find(" : O.K.") != std::string::npos ? LOG_INF : LOG_WRN, "UpdateDictionary %s", line.c_str());
    }
    if (out == nullptr || out->length == nullptr || out->truncated == nullptr) return;
    // The size is limited before it is narrowed to 16 bits: 40000 would otherwise usually turn
    // into -25536.
    SQLEscAddText(text.c_str(), out->reply, int16_t(std::min<int32_t>(out->size, 32767)), out->length, out->truncated);
}

// The -1 it returns lets callers write the report and the failure as one return statement. The
// table name must not be null, since it is joined to a string.
int BB_UpdateError(const char* message, const char* table, BB_OUTPUT* out) {
    BB_AddText(std::string("Table=") + table + " : " + message + "\n", out);
    return -1;
}

// Names that pass are put straight into statement text, where no parameter can stand, so blanks,
// quotes and punctuation must be refused. The limit of 18 is the width of the tabname and fldname
// columns.
bool BB_PlainIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 18 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The result begins with a blank so that it can be joined directly to the column name.
std::string BB_FieldType(const BBF_FIELD& f) {
    char buf[64];
    switch (f.kind) {
        case BBK_A: case BBK_S:
            std::snprintf(buf, sizeof buf, " char (%d)", f.length);
            return buf;
        case BBK_C:
            // Three characters for every two bytes, rounded up: a length of 4 gives 4 + 2 + 0 = 6,
            // and 5 gives 5 + 2 + 1 = 8.
            std::snprintf(buf, sizeof buf, " char (%d)", f.length + f.length / 2 + (f.length % 2));
            return buf;
        case BBK_I: case BBK_U: case BBK_T: case BBK_3: {
            // The column type follows from the digits, not the bytes. Without decimals 1 byte has
            // 3 digits and becomes smallint, 2 bytes have 5 and become integer, 4 bytes have 10
            // and become numeric (10). With 2 decimals, 2 bytes become numeric (5,2).
            const int d = num_digits(f.length);
            if (f.decimals == 0 && d < 5) return " smallint";
            if (f.decimals == 0 && d < 10) return " integer";
            if (f.decimals == 0) std::snprintf(buf, sizeof buf, " numeric (%d)", d);
            else std::snprintf(buf, sizeof buf, " numeric (%d,%d)", d, f.decimals);
            return buf;
        }
        case BBK_L: case BBK_R: return " integer";
        case BBK_J: case BBK_G: case BBK_K: case BBK_E: case BBK_D: case BBK_F: case BBK_H: case BBK_M: case BBK_N:
            return " date";
        case BBK_B: return " smallint";
        default: return "";
    }
}

// Joins the table name and the index's logical name. A link gets two underscores and a real index
// one, so the two kinds stay apart when they share a logical name. The position ix must be valid,
// and it becomes part of the name only when the name is too long.
std::string BB_IndexName(const BBF* bbf, const char* table, int ix) {
    const BBF_INDEX& x = bbf->indexes[size_t(ix)];
    std::string name;
    if (x.kind == BBI_KIND_RECNO) name = std::string("ZZZ_") + table;
    else if (x.kind == BBI_KIND_LINK) name = std::string(table) + "__" + x.logical;
    else name = std::string(table) + "_" + x.logical;
    // Only a plain identifier may reach the DDL text.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    // The first 14 characters plus a tail of 4 make 18. For table CUSTOMER_ORDERS, the
    // record-number index at position 0 starts as ZZZ_CUSTOMER_ORDERS, 19 characters, and becomes
    // ZZZ_CUSTOMER_O_K01.
    if (name.size() > 17) {
        char tail[8];
        // The remainder keeps the number at two digits, so the tail fits its buffer and the name
        // its 18 characters: position 99 gives _K00.
        std::snprintf(tail, sizeof tail, "_K%02d", (ix + 1) % 100);
        name = name.substr(0, 14) + tail;
    }
    return name;
}

// Writes the catalog entry from a layout already read: the table definition, the equality marks on
// its columns, the index definitions, and last the kprsources row that makes the entry this
// driver's. An entry of the same name must have been dropped before. The first failure ends it
// with a report.
int BB_CreateKPREntry(CON* con, BBF* bbf, const char* table, BB_OUTPUT* out) {
    const std::string ul = setting(con, "BBUNIQUEBBLINK");
    const bool unique_links = !ul.empty() && ul[0] == '1';
    std::string def = std::string("create table definition ") + table + "(";
    for (size_t i = 0; i < bbf->fields.size(); ++i) {
        const BBF_FIELD& f = bbf->fields[i];
        // Field names go into the statement as they stand, so one that is not a plain identifier
        // ends the entry before anything is created.
        if (!BB_PlainIdentifier(f.name)) return BB_UpdateError(("invalid field name " + f.name).c_str(), table, out);
        if (i > 0) def += ",";
        def += f.name + BB_FieldType(f);
    }
    def += ")";
    if (CON_ExecuteSQLWithRet(con, def.c_str()) != 0) return BB_UpdateError("create table", table, out);
    if (mark_equality_only(con, bbf, table) != 0) return BB_UpdateError("create table", table, out);
    // Definitions are created in the order of bbf->indexes, the same list in which BB_Start looks
    // up the statement's index number.
    for (size_t ix = 0; ix < bbf->indexes.size(); ++ix) {
        const BBF_INDEX& x = bbf->indexes[ix];
        // With an array group one record yields several rows under the same key, so not even the
        // record number is unique. Otherwise links are unique only when the setting says so.
        const bool unique = bbf->array == nullptr &&
                            (x.kind == BBI_KIND_UNIQUE || x.kind == BBI_KIND_RECNO ||
                             (x.kind == BBI_KIND_LINK && unique_links));
        std::string text = std::string("create ") + (unique ? "unique " : "") + "index definition " +
                           BB_IndexName(bbf, table, int(ix)) + " on " + table + "(";
        for (int p = 0; p < x.nparts; ++p) {
            if (p > 0) text += ",";
            text += bbf->fields[size_t(x.parts[p])].name;
        }
        text += ")";
        if (CON_ExecuteSQLWithRet(con, text.c_str()) != 0) return BB_UpdateError("create index", table, out);
    }
    // A row left from an earlier update goes first, so the insert below does not add a second one
    // for the same table.
    if (RSET* d = RSET_Create(con, "delete from kprsources where tabname=? and source='DIZUD'")) {
        RSET_ParamText(d, 0, table);
        RSET_Execute(d);
        RSET_Destroy(d);
    } else {
        return BB_UpdateError("Prepare Delete KPRSOURCES", table, out);
    }
    RSET* ins = RSET_Create(con, "insert into kprsources (tabname, source) values (?, 'DIZUD')");
    if (ins == nullptr) return BB_UpdateError("Prepare Insert KPRSOURCES", table, out);
    RSET_ParamText(ins, 0, table);
    const int rc = RSET_Execute(ins);
    RSET_Destroy(ins);
    if (rc != 0) return BB_UpdateError("Insert KPRSOURCES", table, out);
    return 0;
}

// Brings one table's catalog entry in line with the BB dictionary: it counts fields and indexes,
// stores the counts, reads the layout, drops the old entry and creates the new one. The drop comes
// after everything that can be checked beforehand. Messages go to out as they arise.
int BB_DoUpdateDictionary(CON* con, const char* table, BB_OUTPUT* out) {
    if (!BB_PlainIdentifier(table)) return BB_UpdateError("invalid name", table, out);
    const long nfield = count_of(con, "select count (*) from bb_field where tabname=?", table, "Prepare BB_FIELD",
                                 "Execute. BB_FIELD", "Fetch. BB_FIELD", out);
    if (nfield < 0) return -1;
    const long nind = count_of(con, "select count (*) from bb_index where tabname=?", table, "Prepare. BB_INDEX",
                               "Execute. BB_INDEX", "Fetch. BB_INDEX", out);
    if (nind < 0) return -1;
    const long nlink = count_of(con, "select count (*) from bb_field where type='L' and tabname=?", table,
                                "Prepare. BB_FIELD", "Execute. BB_FIELD", "Fetch. BB_FIELD", out);
    if (nlink < 0) return -1;
    RSET* up = RSET_Create(con, "update bb_table set nfield=?, nindices=? where tabname=?");
    if (up == nullptr) return BB_UpdateError("Prepare Update BB_TABLE", table, out);
    RSET_ParamInt(up, 0, int32_t(nfield));
    // Link fields serve as indexes too, so they are added: 2 rows in bb_index and 1 field of type
    // L store nindices = 3.
    RSET_ParamInt(up, 1, int32_t(nind + nlink));
    RSET_ParamText(up, 2, table);
    const int urc = RSET_Execute(up);
    RSET_Destroy(up);
    if (urc != 0) return BB_UpdateError("Execute Update BB_TABLE", table, out);

    // The layout first: a table whose rows are broken keeps its catalog entry.
    STMT* stmt = STMT_New(con);
    // The layout in bbf comes from a table of this statement and is used by the last call below,
    // so the statement is freed only on leaving the function, whichever return is taken.
    ScopeExit drop_stmt([&] { STMT_Free(stmt, 1); });
    TAB* tab = TAB_New(stmt, table, 0, 0);
    BBF* bbf = nullptr;
    {
        // UpdatingDict is set only while the table is initialised; leaving the block restores it,
        // also through a return or a trap.
        ScopedSet<int32_t> updating(con->UpdatingDict, 1);
        try {
            if (BB_DoInitialise(tab, 1) != 0) return BB_UpdateError("Table initialisation failed", table, out);
        } catch (const ErrorTrap&) {
            while (CON_GetError(con) != nullptr) continue;
            return BB_UpdateError("Table initialisation failed", table, out);
        }
        bbf = static_cast<BBF*>(TAB_Storage(tab));
    }
    // A name the catalog gives another source (a dictionary table) must not lose its entry.
    const int entry = catalog_entry(con, table);
    if (entry == 2) return BB_UpdateError("belongs to another source", table, out);
    // Only an entry that exists is dropped: a failing DROP rolls the dictionary back, and
    // inside the escape's bulk transaction that took the new counts of bb_table with it.
    if (entry == 1) {
        // The name can be joined into the statement because it passed BB_PlainIdentifier at the
        // top.
        const std::string drop = std::string("drop table ") + table;
        if (RSET* d = RSET_Create(con, drop.c_str())) {
            RSET_Execute(d);
            RSET_Destroy(d);
        } else {
            return BB_UpdateError("Prepare drop table", table, out);
        }
    }
    return BB_CreateKPREntry(con, bbf, table, out);
}

int16_t BB_UpdateDictionary(CON* con, const char* table, char* reply, int32_t size, int16_t* length,
                            int32_t* truncated) {
    BB_OUTPUT out{reply, size, length, truncated, con};
    const BB_CONN* c = BB_Conn(con);
    // A non-empty idle text is the reason why the driver is not working on this connection; it is
    // reported and nothing is changed.
    if (c != nullptr && !c->idle.empty()) return int16_t(BB_UpdateError(c->idle.c_str(), "BB_TABLE", &out));
    // Null, empty or blank means every table in bb_table; any other name is matched in upper case.
    std::string name = upper(trimmed(table));
    const bool one = !name.empty();
    RSET* s = RSET_Create(con, one ? "select tabname from bb_table where tabname=?"
                                   : "select tabname from bb_table order by tabname");
    if (s == nullptr) return int16_t(BB_UpdateError("select", "BB_TABLE", &out));
    ScopeExit drop([&] { RSET_Destroy(s); });
    if (one) RSET_ParamText(s, 0, name.c_str());
    if (RSET_Open(s) != 0) return int16_t(BB_UpdateError("Execute", "BB_TABLE", &out));
    if (RSET_IsEOF(s)) return int16_t(BB_UpdateError("Fetch", "BB_TABLE", &out));
    // The names are collected before the first update, because BB_DoUpdateDictionary changes rows
    // of bb_table, the table this query reads.
    std::vector<std::string> names;
    while (!RSET_IsEOF(s)) {
        names.push_back(trimmed(RSET_TextN(s, 0)));
        RSET_Next(s);
    }
    if (names.empty()) return int16_t(BB_UpdateError("No matching table(s)", "NONE", &out));
    int rc = 0;
    // One failure does not stop the rest. With three tables of which the second fails, the reply
    // holds O.K., the error and O.K., and the result is -1.
    for (const std::string& n : names) {
        if (BB_DoUpdateDictionary(con, n.c_str(), &out) == 0) BB_AddText("Table=" + n + " : O.K.\n", &out);
        else rc = -1;
    }
    return int16_t(rc);
}
