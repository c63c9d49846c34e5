// bbinit.cpp - BB_Initialise: a BB table's layout from the BB dictionary.
#include "engine/bbfiles/bbinit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbconf.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/exec/rowsel.h"
#include "head/bytes.h"

namespace {

// A null text counts as empty. The text is cut to n bytes first and trailing blanks go afterwards,
// so blanks that the cut leaves at the end are dropped too: "AB  CD" cut to 4 gives "AB".
std::string cut(const char* s, size_t n) {
    std::string t = s != nullptr ? s : "";
    if (t.size() > n) t.resize(n);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// The cast keeps bytes above 127 from reaching toupper as negative values, for which it is
// undefined.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// strchr also finds the terminating zero, so c must not be '\0'. Callers pass a fixed letter or a
// character already tested as nonzero.
bool has(const char* letters, char c) { return std::strchr(letters, c) != nullptr; }

// Falls back to the name itself when there is no connection or the substitution reports a negative
// result. Either way at most 10 characters come back, the width used to match logical names.
std::string substitute(CON* con, const std::string& name) {
    char out[64] = {};
    if (con == nullptr || CON_SubstituteDst(con, name.c_str(), out, sizeof out) < 0) return cut(name.c_str(), 10);
    return cut(out, 10);
}

// Opens a dictionary query with one text parameter; null when it cannot be run.
RSET* open_query(BB_CONN* c, int slot, const char* param) {
    // Each slot holds one reusable result set, so opening a slot again ends any earlier read of
    // it. Nested reads must use different slots.
    RSET* s = c->queries[slot];
    if (s == nullptr) return nullptr;
    RSET_Close(s);
    RSET_ParamText(s, 0, param);
    if (RSET_Open(s) != 0) return nullptr;
    return s;
}

// Every kind except A, S and C counts here, including B and R. The field checks use it to apply
// the 8-byte limit.
bool numeric_or_date(int kind) { return kind != BBK_A && kind != BBK_S && kind != BBK_C; }

// Exact, case-sensitive search that returns a position in bbf->fields or -1; with duplicate names
// the first wins. Callers cut the wanted name to 18 characters, as the stored names were.
int field_named(const BBF* bbf, const std::string& name) {
    for (size_t i = 0; i < bbf->fields.size(); ++i)
        if (bbf->fields[i].name == name) return int(i);
    return -1;
}


}  // namespace

// Callers put no return after this call. The lines behind a failed check use the very value that
// was tested, so they rely on TAB_Error not coming back.
void InitError(TAB* tab, const std::string& text) { TAB_Error(tab, 2, __FILE__, __LINE__, text.c_str()); }

// Gives the pointer that BB_DoInitialise put in the table's storage, so it is meaningful only
// after that step. The connection's tables list owns the object, not the caller.
BBF* BB_TableBBF(TAB* tab) { return static_cast<BBF*>(TAB_Storage(tab)); }

// Settles the table's kind and corrects the flags derived from the logical file. It clears bits as
// well as setting them, so it must run after those flags are set and before anything tests
// BBF_ISSDOS. The letters must already be upper case.
void GetTabType(const char* letters, const char* tabtype, BBF* bbf) {
    bbf->flags &= ~BBF_READONLY;
    if (tabtype != nullptr && (has(tabtype, 'I') || has(tabtype, 'i'))) {
        bbf->kind = BB_KIND_I;
        return;
    }
    // The last of D, L, N, X and Z in the string decides and other letters are ignored: "XBD"
    // gives D, while "SB" keeps the default L.
    char last = 'L';
    for (const char* p = letters; *p != '\0'; ++p)
        if (has("DLNXZ", *p)) last = *p;
    switch (last) {
        case 'D': bbf->kind = BB_KIND_D; break;
        case 'X':
            bbf->kind = BB_KIND_X;
            bbf->flags &= ~(BBF_ISSDOS | BBF_ISKVT | BBF_SDOSSTATUS | BBF_SDOSHEADER);
            bbf->flags |= BBF_DELREC | BBF_READONLY;
            break;
        case 'Z':
            bbf->kind = BB_KIND_L;
            bbf->flags &= ~(BBF_ISSDOS | BBF_SDOSSTATUS | BBF_READONLY);
            bbf->flags |= BBF_ISKVT;
            break;
        case 'N':
            bbf->kind = BB_KIND_L;
            // BBF_DELREC is set for every table before this call, and this is the case that takes
            // it away again.
            bbf->flags &= ~(BBF_ISSDOS | BBF_SDOSSTATUS | BBF_SDOSHEADER | BBF_DELREC);
            bbf->flags |= BBF_NFILE | BBF_ISKVT | BBF_READONLY;
            break;
        default: bbf->kind = BB_KIND_L; break;
    }
}

// Turns a written byte list into bytes. Items follow one another with no separator: quoted text, X
// with one or two hex digits, or up to three decimal digits with an optional H in front.
// "AB"X0DH10 gives 65, 66, 13, 10. On -1 the count is not set and out may hold the items read so
// far; empty text succeeds with a count of 0.
int Str2AsciiBytes(const char* text, std::vector<uint8_t>& out, int* count) {
    out.clear();
    const char* p = text;
    while (*p != '\0') {
        if (*p == '"') {
            ++p;
            while (*p != '\0' && *p != '"') out.push_back(static_cast<uint8_t>(*p++));
            // The text ended before the closing quote. A quote cannot be part of quoted text,
            // since the first one met closes it.
            if (*p != '"') return -1;
            ++p;
        } else if (*p == 'X' || *p == 'x') {
            ++p;
            int n = 0, v = 0;
            // Stops after two digits, so a third starts a new item: X414 is the byte 0x41 followed
            // by decimal 4.
            while (n < 2 && std::isxdigit(static_cast<unsigned char>(*p))) {
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::toupper(*p) - 'A' + 10);
                ++p, ++n;
            }
            if (n == 0) return -1;
            out.push_back(static_cast<uint8_t>(v));
        } else if (*p == 'H' || *p == 'h' || std::isdigit(static_cast<unsigned char>(*p))) {
            if (*p == 'H' || *p == 'h') ++p;
            int n = 0, v = 0;
            while (n < 3 && std::isdigit(static_cast<unsigned char>(*p))) v = v * 10 + (*p++ - '0'), ++n;
            // Three digits can reach 999, so the range is tested before the value is narrowed to a
            // byte: 255 passes and 256 fails.
            if (n == 0 || v > 255) return -1;
            out.push_back(static_cast<uint8_t>(v));
        } else {
            return -1;
        }
    }
    *count = int(out.size());
    return 0;
}

// Takes start, record length and last record from the VL file that lies beside the data file. Its
// name swaps a .DB ending for .VL in the same case; otherwise the ending is appended, in lower
// case if the name starts with a lower-case letter. The data file name itself stays as it was.
int GetVLInfo(TAB* tab, BB_LFINFO* info) {
    BB_CONN* c = BB_Conn(TAB_Connection(tab));
    std::string vl = info->data_file;
    const size_t n = vl.size();
    if (n >= 3 && vl.compare(n - 3, 3, ".DB") == 0) vl.replace(n - 3, 3, ".VL");
    else if (n >= 3 && vl.compare(n - 3, 3, ".db") == 0) vl.replace(n - 3, 3, ".vl");
    else vl += (!vl.empty() && std::islower(static_cast<unsigned char>(vl[0]))) ? ".vl" : ".VL";
    // The connection has one cache for VL and PARAM contents. It is reused only if it holds the VL
    // file of this same data file.
    if (!(c->cache_loaded && c->cache_is_vl && c->cached_vl_name == info->data_file)) {
        // Marked as not loaded before the read, so that a failed read cannot leave old or partial
        // contents passing for a valid cache.
        c->cache_loaded = false;
        if (BB_ReadWholeFile(c, vl.c_str(), c->cache, BB_DESCRIPTION_MAX) != 0) {
            LOGMSG(c->con, LOG_DBG, "BB Can't OpenVLFile:%s", vl.c_str());
            return -1;
        }
        // Whole entries only: a partial last entry is no description.
        c->cache.resize(c->cache.size() - c->cache.size() % BB_VL_ENTRY);
        // Trailing blanks of the 10-byte name become zeros, because the lookup compares all 10
        // bytes with a zero-padded name.
        for (size_t e = 0; e < c->cache.size(); e += BB_VL_ENTRY)
            for (int i = 9; i >= 0 && c->cache[e + size_t(i)] == ' '; --i) c->cache[e + size_t(i)] = 0;
        c->cache_loaded = true;
        c->cache_is_vl = true;
        c->cached_vl_name = info->data_file;
    }
    // strncpy pads a short name with zeros and adds no terminator to one of 10 characters. That
    // suits memcmp, but name must not be used as a C string.
    char name[10] = {};
    std::strncpy(name, info->logical, 10);
    for (size_t e = 0; e < c->cache.size(); e += BB_VL_ENTRY) {
        const uint8_t* r = c->cache.data() + e;
        if (std::memcmp(r, name, 10) != 0) continue;
        // The characters "01" at bytes 20 and 21 select the layout with a 3-byte start and a
        // 4-byte last record; otherwise these are 2 and 3 bytes wide. All numbers are big-endian,
        // so 00 01 2C as a start is 300. The start counts 512-byte units, which ReadLogFile scales
        // for files without BBLF_S.
        if (r[20] == '0' && r[21] == '1') {
            info->start = long(be24(r + 10));
            info->reclen = get_u16be(r + 13);
            info->last_record = long(get_u32be(r + 16));
        } else {
            info->start = get_u16be(r + 10);
            info->reclen = get_u16be(r + 12);
            info->last_record = long(be24(r + 15));
        }
        return 0;
    }
    LOGMSG(c->con, LOG_DBG, "BB Logical File %s Not Found", info->logical);
    return -1;
}

// Looks the logical file up in the connection's single PARAM file. Unlike GetVLInfo it also
// replaces the data file name with the one in the entry.
int GetParamInfo(TAB* tab, BB_LFINFO* info) {
    BB_CONN* c = BB_Conn(TAB_Connection(tab));
    if (!c->cache_loaded || c->cache_is_vl) {
        c->cache_loaded = false;
        if (BB_ReadWholeFile(c, "PARAM", c->cache, BB_DESCRIPTION_MAX) != 0) {
            LOGMSG(c->con, LOG_DBG, "BB Can't Open Param File:%s", "PARAM");
            return -1;
        }
        // With this flag a header comes before the entries and must go first, or every entry would
        // be read at a shifted position. A file shorter than the header counts as having no
        // entries.
        if (c->flags & BB_CONN_SDOSPARAM) {
            if (c->cache.size() < BB_PARAM_HEADER) c->cache.clear();
            else c->cache.erase(c->cache.begin(), c->cache.begin() + BB_PARAM_HEADER);
        }
        c->cache.resize(c->cache.size() - c->cache.size() % BB_PARAM_ENTRY);
        for (size_t e = 0; e < c->cache.size(); e += BB_PARAM_ENTRY) {
            // Both names in an entry, bytes 2 to 11 and 12 to 21, get zeros for trailing blanks,
            // so the first can be compared whole and the second ends at its first zero.
            for (int i = 11; i >= 2 && c->cache[e + size_t(i)] == ' '; --i) c->cache[e + size_t(i)] = 0;
            for (int i = 21; i >= 12 && c->cache[e + size_t(i)] == ' '; --i) c->cache[e + size_t(i)] = 0;
        }
        c->cache_loaded = true;
        c->cache_is_vl = false;
        c->cached_vl_name.clear();
    }
    char name[10] = {};
    std::strncpy(name, info->logical, 10);
    for (size_t e = 0; e < c->cache.size(); e += BB_PARAM_ENTRY) {
        const uint8_t* r = c->cache.data() + e;
        // An entry whose first two bytes are zero is skipped even if its name matches.
        if (get_u16be(r) == 0 || std::memcmp(r + 2, name, 10) != 0) continue;
        info->start = long(get_u32be(r + 22));
        // The entry gives the start in bytes, while ReadLogFile multiplies by 512 for files
        // without BBLF_S. Dividing here cancels that: 1536 becomes 3 and then 1536 again.
        if (!(info->flags & BBLF_S)) info->start /= 512;
        info->reclen = get_u16be(r + 26);
        info->last_record = long(get_u32be(r + 28));
        // A name that fills all 10 bytes has no terminator, so the length is bounded by strnlen.
        info->data_file.assign(reinterpret_cast<const char*>(r + 12), strnlen(reinterpret_cast<const char*>(r + 12), 10));
        return 0;
    }
    LOGMSG(c->con, LOG_DBG, "BB Logical File %s Not Found", info->logical);
    return -1;
}

// Describes one logical file: the dictionary row comes first, then a VL or PARAM entry may replace
// its numbers. info->logical must be filled in by the caller. On return start is in bytes for
// files without BBLF_S and unscaled for the others.
int ReadLogFile(BB_CONN* c, TAB* tab, BB_LFINFO* info, int updating) {
    RSET* s = open_query(c, BBQ_LOGFILE, info->logical);
    if (s == nullptr || RSET_IsEOF(s)) InitError(tab, "Select BB_LOGFILE");
    info->data_file = cut(RSET_Text(s, "dbfile"), 766);
    const std::string letters = upper(cut(RSET_Text(s, "ftype"), 10));
    std::snprintf(info->letters, sizeof info->letters, "%s", letters.c_str());
    info->start = RSET_Long(s, "start_sector");
    info->reclen = RSET_Int(s, "reclen");
    info->last_record = RSET_Long(s, "last_record");
    RSET_Close(s);
    info->flags = 0;
    if (has(info->letters, 'S')) info->flags |= BBLF_S;
    if (has(info->letters, 'A')) info->flags |= BBLF_A;
    // This uses the start from the dictionary row, before a VL or PARAM entry can replace it.
    // BBLF_P is given only to files with BBLF_S and BBLF_B only to files without it.
    if (info->flags & BBLF_S) {
        if (info->start > 1 || has(info->letters, 'P')) info->flags |= BBLF_P;
    } else if (has(info->letters, 'B')) {
        info->flags |= BBLF_B;
    }
    // While updating, the dictionary's values stand and no description file is read. Otherwise V
    // is tested before P, so a file with both letters uses its VL file.
    if (!updating) {
        if (has(info->letters, 'V')) {
            if (GetVLInfo(tab, info) != 0)
                InitError(tab, std::string(info->logical) + " not found in " + info->data_file + " VL file");
        } else if (has(info->letters, 'P')) {
            if (GetParamInfo(tab, info) != 0) InitError(tab, std::string(info->logical) + " not found in PARAM file");
        }
    }
    if (!(info->flags & BBLF_S)) info->start *= 512;
    return 0;
}

// The ordinary entry: with updating at 0 the VL and PARAM descriptions are consulted and the
// table's condition is compiled.
int BB_Initialise(TAB* tab) { return BB_DoInitialise(tab, 0); }

// Builds the whole BBF in dependent steps. The logical file gives the record length that the
// fields may extend; the fields must all be present before indexes, selector and array group look
// them up by name; the buffers are sized last, when extlen is final.
int BB_DoInitialise(TAB* tab, int updating) {
    CON* con = TAB_Connection(tab);
    BB_CONN* c = BB_Conn(con);
    if (c == nullptr) InitError(tab, "BB driver not configured");
    // A non-empty idle text is itself the error message and stops the set-up.
    if (!c->idle.empty()) InitError(tab, c->idle);
    // A table has no hook at its end: the set-ups of statements gone since, whose files are
    // closed, go now, so a long connection does not keep every table it ever set up.
    std::erase_if(c->tables, [&](const std::shared_ptr<BBF>& t) {
        if (t->fd >= 0) return false;
        for (const BBF_INDEX& x : t->indexes)
            if (x.bbi != nullptr) return false;
        // The stored statement pointer is only compared with the connection's live list and never
        // followed, since the statement may already be gone.
        for (STMT* s = con->Stmts; s != nullptr; s = s->next)
            if (s == t->statement) return false;
        return true;
    });
    // The list holds shared pointers, so the raw pointer placed in the table's storage stays valid
    // when the vector grows or other entries are erased.
    c->tables.push_back(std::make_shared<BBF>());
    BBF* bbf = c->tables.back().get();
    TAB_SetStorage(tab, bbf);
    bbf->table = tab;
    bbf->statement = TAB_Stmt(tab);
    bbf->conn = c;
    bbf->sql_name = TAB_Name(tab);
    bbf->locktype = c->locktype;
    bbf->julian_flags = c->julian_flags;
    if (c->flags & BB_CONN_SLOCK) bbf->flags |= BBF_SLOCK;
    bbf->current_index = -2;

    // The table row.
    RSET* s = open_query(c, BBQ_TABLE, bbf->sql_name.c_str());
    if (s == nullptr || RSET_IsEOF(s)) InitError(tab, "Select BB_TABLE");
    // Counts are taken as signed 16-bit values, so 65535 reads as -1 and is refused by the tests
    // below.
    const int nfield = int16_t(RSET_Int(s, "nfield"));
    const int nindices = int16_t(RSET_Int(s, "nindices"));
    const std::string lfname = cut(RSET_Text(s, "lfname"), 18);
    const std::string tabtype = cut(RSET_Text(s, "tabtype"), 10);
    std::string cond = RSET_Text(s, "cond") != nullptr ? RSET_Text(s, "cond") : "";
    if (cond.size() > 255) cond.resize(255);
    RSET_Close(s);
    // A condition made only of blanks counts as none; any other keeps its blanks.
    if (cond.find_first_not_of(' ') == std::string::npos) cond.clear();
    if (nfield < 1) InitError(tab, "Select BB_FIELD");
    if (nindices < 0) InitError(tab, "Number of indices BB_INDEX");

    // The logical file.
    BB_LFINFO lf;
    const std::string logical = substitute(con, lfname);
    std::snprintf(lf.logical, sizeof lf.logical, "%.10s", logical.c_str());
    ReadLogFile(c, tab, &lf, updating);
    std::snprintf(bbf->logical, sizeof bbf->logical, "%s", lf.logical);
    bbf->start = lf.start;
    bbf->reclen = lf.reclen;
    bbf->last_record = lf.last_record;
    if (lf.flags & BBLF_S) bbf->flags |= BBF_ISSDOS | BBF_SDOSSTATUS;
    if (lf.flags & BBLF_A) bbf->flags |= BBF_NODELTEST;
    // Tests the letter and not BBLF_B, which ReadLogFile leaves off for files with BBLF_S. A table
    // can thus have both BBF_ISSDOS and BBF_ISKVT until GetTabType decides.
    if (has(lf.letters, 'B')) bbf->flags |= BBF_ISKVT;
    if (lf.flags & BBLF_P) bbf->flags |= BBF_SDOSHEADER;
    bbf->flags |= BBF_DELREC;
    bbf->recno_field = -1;
    GetTabType(lf.letters, tabtype.c_str(), bbf);
    if (bbf->kind != BB_KIND_I && bbf->reclen < 1) InitError(tab, "Record length of " + logical + " must be at least 1");
    // extlen begins as the record length and grows when a field reaches past it. reclen keeps the
    // length from the file's description.
    bbf->extlen = bbf->reclen;
    bbf->data_file = lf.data_file;
    // GetTabType may have cleared BBF_ISSDOS, so the punctuation follows the corrected flag and
    // not the file's S letter.
    if (bbf->flags & BBF_ISSDOS) {
        std::memcpy(bbf->punct, c->sdos_punct, 5);
        if (bbf->start == 1) bbf->start = 0;
    } else {
        std::memcpy(bbf->punct, c->dgbb_punct, 5);
    }

    // Fields.
    s = open_query(c, BBQ_FIELD, bbf->sql_name.c_str());
    if (s == nullptr) InitError(tab, "Select BB_FIELD");
    bool want_recno_index = false;
    // Exactly nfield rows are taken: a missing row is an error and extra rows are ignored.
    for (int i = 0; i < nfield; ++i) {
        if (RSET_IsEOF(s)) {
            RSET_Close(s);
            InitError(tab, "Select BB_FIELD");
        }
        BBF_FIELD f;
        f.name = cut(RSET_Text(s, "fldname"), 18);
        const std::string type = cut(RSET_Text(s, "type"), 1);
        f.length = short(RSET_Int(s, "len"));
        f.offset = short(RSET_Int(s, "offset"));
        f.decimals = short(RSET_Int(s, "ndec"));
        if ((c->flags & BB_CONN_NULLVALUE) && (RSET_Int(s, "fieldflags") & 0x400)) {
            std::string nv = RSET_Text(s, "nullvalue") != nullptr ? RSET_Text(s, "nullvalue") : "";
            while (!nv.empty() && nv.back() == ' ') nv.pop_back();
            // Leaves four characters for each byte of the field, enough for a form such as H255,
            // plus two more.
            if (nv.size() > size_t(4 * f.length + 2)) nv.resize(size_t(4 * f.length + 2));
            std::vector<uint8_t> bytes;
            int count = 0;
            if (Str2AsciiBytes(nv.c_str(), bytes, &count) != 0) {
                LOGMSG(con, LOG_DBG, "BB Bad Null Value:%s", f.name.c_str());
            } else if (count > 0 && count <= f.length) {
                // Kept only if it has at least one byte and fits the field. An unreadable or too
                // long null value does not stop the set-up; the field goes on without one.
                f.null_value = bytes;
                f.null_length = count;
                f.flags |= 1;
            }
        }
        RSET_Next(s);
        const char letter = type.empty() ? ' ' : type[0];
        f.kind = BB_KindOfLetter(letter);
        if (f.kind == 0) {
            RSET_Close(s);
            InitError(tab, "Field " + f.name + " invalid type '" + type + "'");
        }
        // This kind is always six bytes long, whatever length the dictionary gives.
        if (f.kind == BBK_3) f.length = 6;
        // The record layer reads and writes exactly these bytes: a field outside the buffer
        // or wider than its kind's form would run past it.
        const bool stored = f.offset > 0;
        if (f.offset < 0 || (stored && f.length < 1) || (f.kind != BBK_R && f.length < 1 && stored))
            InitError(tab, "Field " + f.name + " invalid length " + std::to_string(f.length));
        if (stored && numeric_or_date(f.kind) && f.kind != BBK_B && f.length > 8)
            InitError(tab, "Field " + f.name + " longer than 8 bytes");
        // For this kind decimals holds a bit number, so it must lie between 0 and 7.
        if (f.kind == BBK_B && (f.decimals < 0 || f.decimals > 7 || (stored && f.length != 1 && f.length < 1)))
            InitError(tab, "Field " + f.name + " invalid bit " + std::to_string(f.decimals));
        if (f.decimals < 0 || f.decimals > 18) InitError(tab, "Field " + f.name + " invalid decimals");
        // With offset 11 and length 4 the field ends at byte 14, so a record length of 12 gives an
        // extlen of 14.
        if (stored && f.offset - 1 + f.length > bbf->extlen) bbf->extlen = f.offset - 1 + f.length;
        if (f.kind == BBK_R && bbf->kind != BB_KIND_I) {
            // Taken before the push, when the size equals the position this field is about to get.
            // If there are several such fields the last one counts.
            bbf->recno_field = int(bbf->fields.size());
            want_recno_index = true;
        }
        bbf->fields.push_back(std::move(f));
    }
    RSET_Close(s);

    // Index count against the catalog.
    if (TAB_NumInd(tab) > nindices && !CON_UpdatingDict(con)) {
        if (TAB_NumInd(tab) != nindices + 1 || bbf->recno_field < 0) InitError(tab, "Number of indices BB_INDEX");
    }

    // Real indexes.
    s = open_query(c, BBQ_INDEX, bbf->sql_name.c_str());
    if (s == nullptr) InitError(tab, "Select BB_INDEX");
    std::vector<BBF_INDEX> real;
    while (!RSET_IsEOF(s) && int(real.size()) < nindices) {
        BBF_INDEX x;
        BB_LFINFO il;
        const std::string iname = substitute(con, cut(RSET_Text(s, "indname"), 10));
        const std::string itype = cut(RSET_Text(s, "indtype"), 1);
        std::vector<std::string> parts;
        // The parts end at the first missing column or blank value, so names after a gap are not
        // read. The loop bound also keeps nparts within BBX_MAXPARTS.
        for (int p = 1; p <= BBX_MAXPARTS; ++p) {
            const std::string col = "fld" + std::to_string(p);
            if (RSET_ColNoByName(s, col.c_str()) < 0) break;
            const std::string v = cut(RSET_Text(s, col.c_str()), 18);
            if (v.empty()) break;
            parts.push_back(v);
        }
        RSET_Next(s);
        std::snprintf(il.logical, sizeof il.logical, "%s", iname.c_str());
        std::snprintf(x.logical, sizeof x.logical, "%s", iname.c_str());
        x.kind = (!itype.empty() && (itype[0] == 'U' || itype[0] == 'u')) ? BBI_KIND_UNIQUE : BBI_KIND_DUPS;
        real.push_back(x);
        // The description of the index's logical file needs the logical-file query, which the
        // open index query shares no state with.
        BBF_INDEX& r = real.back();
        r.nparts = 0;
        for (const std::string& p : parts) {
            const int f = field_named(bbf, p);
            if (f < 0) {
                RSET_Close(s);
                InitError(tab, "Index field " + p + " not in table");
            }
            r.parts[r.nparts++] = short(f);
            // The key is as long as its parts together: fields of 4 and 10 bytes give 14.
            r.key_length += bbf->fields[size_t(f)].length;
        }
        r.data_file = il.logical;   // filled from the description below
    }
    RSET_Close(s);
    for (BBF_INDEX& r : real) {
        BB_LFINFO il;
        std::snprintf(il.logical, sizeof il.logical, "%s", r.logical);
        ReadLogFile(c, tab, &il, updating);
        // ReadLogFile has already scaled the start of files without BBLF_S. The others are scaled
        // here, so every real index start is in bytes: 3 becomes 1536.
        r.start = (il.flags & BBLF_S) ? il.start << 9 : il.start;
        r.reclen = il.reclen;
        r.data_file = il.data_file;
        if (il.flags & BBLF_S) r.flags |= BBX_SDOS;
        if (has(il.letters, 'B')) r.flags |= BBX_KVT;
        if (c->flags & BB_CONN_LASTKEY) r.flags |= BBX_LASTKEY;
        if (c->reuse == 1 || has(il.letters, 'R')) r.flags |= BBX_REUSE;
        // A nonzero fill set on the connection wins; otherwise S files use a blank and the rest a
        // zero byte.
        r.fill = c->fill != 0 ? c->fill : has(il.letters, 'S') ? ' ' : 0;
        // An odd key length is rounded up to even for V files without S, so 7 becomes 8. This must
        // come before the key buffers are sized.
        if ((r.key_length % 2) != 0 && !(il.flags & BBLF_S) && has(il.letters, 'V')) ++r.key_length;
        if (r.key_length < 1) InitError(tab, std::string("Index ") + r.logical + " has no key");
        r.key.assign(size_t(r.key_length + 6), 0);
        r.old_key.assign(size_t(r.key_length + 6), 0);
        bbf->indexes.push_back(r);
    }

    // Link indexes.
    if (int(bbf->indexes.size()) < nindices) {
        s = open_query(c, BBQ_LINKS, bbf->sql_name.c_str());
        if (s == nullptr) InitError(tab, "Select BB_FIELD(links)");
        while (int(bbf->indexes.size()) < nindices) {
            if (RSET_IsEOF(s)) {
                RSET_Close(s);
                InitError(tab, "Select BB_FIELD(links)");
            }
            const std::string name = cut(RSET_Text(s, "fldname"), 18);
            RSET_Next(s);
            const int f = field_named(bbf, name);
            if (f < 0) {
                RSET_Close(s);
                InitError(tab, "Link Index field " + name + " not in table");
            }
            BBF_INDEX x;
            x.kind = BBI_KIND_LINK;
            x.nparts = 1;
            x.parts[0] = short(f);
            x.key_length = 8;
            // The fixed key length of 8 plus the same 6 extra bytes that the real indexes get.
            x.key.assign(14, 0);
            x.old_key.assign(14, 0);
            std::snprintf(x.logical, sizeof x.logical, "%s", name.substr(0, 10).c_str());
            bbf->indexes.push_back(x);
        }
        RSET_Close(s);
    }
    if (int(bbf->indexes.size()) < nindices) InitError(tab, "not enough index info");

    // Record-number index.
    if (want_recno_index) {
        BBF_INDEX x;
        x.kind = BBI_KIND_RECNO;
        x.nparts = 1;
        x.parts[0] = short(bbf->recno_field);
        x.key_length = 4;
        x.key.assign(10, 0);
        x.old_key.assign(10, 0);
        std::snprintf(x.logical, sizeof x.logical, "%s",
                      bbf->fields[size_t(bbf->recno_field)].name.substr(0, 10).c_str());
        bbf->indexes.push_back(x);
    }

    // Selector.
    s = open_query(c, BBQ_SELECTOR, bbf->sql_name.c_str());
    // A selector is optional: a query that cannot be opened or has no row leaves the table without
    // one. A row that names an unknown field is an error.
    if (s != nullptr && !RSET_IsEOF(s)) {
        const std::string fld = cut(RSET_Text(s, "sel_fld"), 18);
        std::string value = RSET_Text(s, "sel_value") != nullptr ? RSET_Text(s, "sel_value") : "";
        if (value.size() > 256) value.resize(256);
        RSET_Close(s);
        const int f = field_named(bbf, fld);
        if (f < 0) InitError(tab, "Selector field " + fld + " not in table");
        bbf->selector_field = short(f);
        bbf->selector_value = value;
        bbf->has_selector = true;
    } else if (s != nullptr) {
        RSET_Close(s);
    }

    // Array group.
    s = open_query(c, BBQ_GROUP, bbf->sql_name.c_str());
    if (s != nullptr && !RSET_IsEOF(s)) {
        const std::string first = cut(RSET_Text(s, "fldname"), 18);
        const int nf = RSET_Int(s, "nfield");
        const int occurs = RSET_Int(s, "num_occur");
        const std::string occname = cut(RSET_Text(s, "occur_name"), 18);
        RSET_Close(s);
        const int f0 = field_named(bbf, first);
        if (f0 < 0) InitError(tab, "Array Field " + first + " not in table");
        // The group is nf consecutive fields starting at f0, so all of them must exist in the
        // field list.
        if (nf < 1 || f0 + nf > int(bbf->fields.size())) InitError(tab, "Invalid Array Count (" + std::to_string(nf) + ")");
        const int occ = field_named(bbf, occname);
        if (occ < 0) InitError(tab, "Array Index Field " + occname + " not in table");
        bbf->array_store = std::make_shared<BBF_ARRAY>();
        BBF_ARRAY* a = bbf->array_store.get();
        a->offset = bbf->fields[size_t(f0)].offset;
        a->nfields = short(nf);
        a->occurrences = short(occurs);
        a->home_occurrences = short(occurs);
        a->first_field = short(f0);
        // One occurrence is as long as its fields together, and home keeps each field's original
        // offset in field order.
        for (int i = f0; i < f0 + nf; ++i) {
            a->occ_length = short(a->occ_length + bbf->fields[size_t(i)].length);
            a->home.push_back(bbf->fields[size_t(i)].offset);
        }
        // Every occurrence must lie inside the record buffer.
        long end = 0;
        for (int i = f0; i < f0 + nf; ++i) {
            const BBF_FIELD& g = bbf->fields[size_t(i)];
            if (g.offset > 0) end = std::max(end, long(g.offset) - 1 + g.length + long(occurs - 1) * a->occ_length);
        }
        if (occurs < 1 || end > bbf->extlen) InitError(tab, "Invalid Array Count (" + std::to_string(occurs) + ")");
        BBF_FIELD& of = bbf->fields[size_t(occ)];
        if (of.kind != BBK_I || of.decimals != 0 || (of.offset > 0 && of.length != 2))
            InitError(tab, "Bad Array Index Field " + occname);
        of.length = 2;
        // The copy keeps the field's place in the stored record. It must be made before of.offset
        // is moved to the extra counter bytes.
        if (of.offset > 0) {
            bbf->array_occ_copy = std::make_shared<BBF_FIELD>(of);
            a->occno_copy = bbf->array_occ_copy.get();
        }
        a->occno_field = short(occ);
        // Both values name the same spot, as counter_pos counts from 0 and offset from 1. With an
        // extlen of 100 they are 100 and 101, and the record buffer gets two more bytes for the
        // counter.
        a->counter_pos = short(bbf->extlen);
        of.offset = short(bbf->extlen + 1);
        bbf->array = a;
    } else if (s != nullptr) {
        RSET_Close(s);
    }

    // Buffers.
    if (bbf->extlen > bbf->reclen) bbf->map_buffer.assign(size_t(bbf->extlen + 56), 0);
    bbf->record.assign(size_t(bbf->extlen + (bbf->array ? 2 : 0)), 0);

    if (!cond.empty() && !updating) {
        bbf->cond_text = cond;
        bbf->cond = TAB_CompileSelectExpr(tab, cond.c_str());
        if (bbf->cond == nullptr) InitError(tab, "Error in record type expression");
    }
    return 0;
}
