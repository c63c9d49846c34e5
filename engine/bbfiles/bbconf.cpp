// bbconf.cpp - BB_Configure and BB_Disconnect: the BB driver's state of one connection.
#include "engine/bbfiles/bbconf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/rset.h"
#include "engine/bbfiles/bbdict.h"
#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/bbswl.h"
#include "engine/bbfiles/lfs.h"
#include "engine/bbfiles/locklog.h"
#include "engine/bbfiles/swl.h"
#include "engine/bbfiles/wqtlock.h"
#include "engine/bbfiles/zmr.h"
#include "engine/bbfiles/zmri.h"
#include "head/codes.h"

namespace {

const char BB_Storage = 0;   // the key of the connection's BB state

const char* const kQueries[8] = {
    "select dbfile, ftype, start_sector, reclen, last_record from bb_logfile where lfname=?",
    "select nfield, nindices, lfname, tabtype, cond from bb_table where tabname=?",
    "select fldname, type, len, offset, ndec from bb_field where tabname=? order by offset",
    nullptr,
    "select * from bb_index where tabname=? order by indname",
    "select fldname from bb_field where type='L' and tabname=? order by fldname",
    "select sel_fld, sel_value from bb_selector where tabname=?",
    "select fldname, nfield, num_occur, occur_name from bb_group where tabname=?",
};
const char kFieldNullForm[] =
    "select fldname, type, len, offset, ndec, fieldflags, nullvalue from bb_field where tabname=? order by offset";

std::string setting(CON* con, const char* key) {
    char out[129] = {};
    CON_GetIniString(con, key, out, sizeof out);
    return out;
}

// Yes/no settings: Y, y and 1 mean yes, whichever layer gives them.
bool yes(const std::string& v) { return !v.empty() && (v[0] == 'Y' || v[0] == 'y' || v[0] == '1'); }

int fail(CON* con, const std::string& text) {
    CON_PostError(__FILE__, __LINE__, con, SQLSTATE_CONNECTION_ERROR, 0, text.c_str());
    return -1;
}

bool cbeq_trimmed(const char* text, const char* word) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n != std::strlen(word)) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

std::vector<std::string> split_dirs(const std::string& list) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : list + ";") {
        if (c == ';' || c == ',') {
            while (!cur.empty() && cur.back() == ' ') cur.pop_back();
            size_t b = cur.find_first_not_of(' ');
            if (b != std::string::npos) out.push_back(cur.substr(b));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

bool lock_log_opened = false;   // once per process

void destroy_queries(BB_CONN* c) {
    for (RSET*& q : c->queries) {
        if (q != nullptr) RSET_Destroy(q);
        q = nullptr;
    }
}

// Reads the settings into c; 0, or -1 with the reason posted.
int read_settings(CON* con, BB_CONN* c) {
    const std::string map = setting(con, "ZMRMAPSVR");
    if (!map.empty()) ZMR_Register(c, map.c_str());
    std::string lt = setting(con, "BBLOCKTYPE");
    c->locktype = SetLockType(lt.empty() ? "ZMR" : lt.c_str());
    const std::string reuse = setting(con, "BBREUSE");
    c->reuse = reuse.empty() ? 0 : (reuse[0] == 'Y' || reuse[0] == 'y') ? 1 : std::atoi(reuse.c_str());
    if (c->reuse != 0) ZMRI_bbreuse(1);
    if (yes(setting(con, "BBSWL"))) {
        SWL_ZMRInit();
        c->change_capture = 1;
        if (SWL_Init(1) == -1) {
            // Changes would miss the capture: the row operations refuse them while reads go on.
            LOGMSG(con, LOG_ERR, "Failed to initialise Syncwell CDC.");
            c->swl_unusable = 1;
        } else {
            std::string id = setting(con, "SWL_IDSTRING");
            if (!id.empty()) {
                if (id.size() > 19) id.resize(19);
                c->swl_id = id;
                SWL_IDString(id.c_str(), int(id.size()));
            }
        }
    }
    if (yes(setting(con, "BBLARGEFILES"))) {
        if (c->locktype != DS_LOCK_ZMR) {
            LOGMSG(con, LOG_DBG, "Must set BBLOCKTYPE=ZMR if BBLARGEFILES=Y .");
            return fail(con, "Must set BBLOCKTYPE=ZMR if BBLARGEFILES=Y .");
        }
        c->locktype = DS_LOCK_ZMR_LFS;
        if (LFS_Init(1) != 0) {
            LOGMSG(con, LOG_DBG, "BBLARGEFILES=Y but platform does not support large files.");
            return fail(con, "BBLARGEFILES=Y but platform does not support large files.");
        }
    } else {
        LFS_Init(0);
    }
    if (yes(setting(con, "SLOCK"))) c->flags |= BB_CONN_SLOCK;
    if (yes(setting(con, "BBSDOSPARAM"))) c->flags |= BB_CONN_SDOSPARAM;
    c->lockname = std::atoi(setting(con, "BBLOCKNAME").c_str());
    if (yes(setting(con, "BBLASTKEY"))) c->flags |= BB_CONN_LASTKEY;
    c->fill = static_cast<unsigned char>(std::strtoul(setting(con, "BBKEYFILLCHAR").c_str(), nullptr, 16) & 0xFF);
    const std::string jf = setting(con, "BBJULIANFLAGS");
    long julian = jf.empty() ? 0x26000 : std::strtol(jf.c_str(), nullptr, 0);
    c->julian_flags = (julian | 0x6000) & ~0x10L;
    const std::string dg = RemoveQuotes(setting(con, "BBCRAMDGBB"));
    std::memcpy(c->dgbb_punct, dg.size() == 4 ? dg.c_str() : " ,-.", 5);
    const std::string sd = RemoveQuotes(setting(con, "BBCRAMSDOS"));
    std::memcpy(c->sdos_punct, sd.size() == 4 ? sd.c_str() : " /,.", 5);
    const std::string suffix = setting(con, "BBNameSuffix");
    c->name_suffix = suffix.empty() ? ".DB" : suffix == "_" ? "" : suffix.substr(0, 19);
    const std::string prefix = setting(con, "BBPREFIX");
    if (!prefix.empty()) wqt_lock_SetPrefix(prefix.c_str());
    const std::string glob = setting(con, "BBGLOBLOCK");
    if (!glob.empty()) wqt_lock_uInitGlobalLocks(glob.c_str(), std::malloc);
    const std::string pos = setting(con, "BBACTIVERECPOS");
    c->active_pos = pos.empty() ? 11 : std::atoi(pos.c_str());
    if (c->active_pos < 1 || c->active_pos > 11)
        return fail(con, "BBACTIVERECPOS " + pos + " is outside 1-11");
    const std::string ismax = setting(con, "BBACTIVERECISMAXREC");
    c->active_is_max = (!ismax.empty() && (ismax[0] == 'Y' || ismax[0] == 'y')) ? 1 : std::atoi(ismax.c_str());
    c->directories = split_dirs(setting(con, "BBDirectories"));
    c->lock_timeout = con->LockTimeout;
    c->null_dates = con->NullDates;
    return 0;
}

// Whether bb_field carries the null-value column: 1 yes, 0 no, -1 the catalog is unreadable.
int null_value_support(CON* con) {
    const char* q1 = "select tabid from kprtables where tabname = 'BB_FIELD'";
    RSET* s = RSET_Create(con, q1);
    long tabid = -1;
    if (s != nullptr) {
        if (RSET_Open(s) == 0 && !RSET_IsEOF(s) && !RSET_IsNull(s, "tabid")) tabid = RSET_Int(s, "tabid");
        RSET_Destroy(s);
    }
    if (tabid < 0) {
        LOGMSG(con, LOG_DBG, "KPR Unreadable:%s", q1);
        return -1;
    }
    const char* q2 = "select count(*) as count from kprcolumns where tabid=? and colname='nullvalue'";
    s = RSET_Create(con, q2);
    if (s == nullptr) {
        LOGMSG(con, LOG_DBG, "KPR Unreadable:%s", q2);
        return -1;
    }
    RSET_ParamInt(s, 0, int32_t(tabid));
    int n = 0;
    if (RSET_Open(s) == 0 && !RSET_IsEOF(s)) n = RSET_IntN(s, 0);
    RSET_Destroy(s);
    return n != 0 ? 1 : 0;
}

// bb_table in the dictionary: -1 it is not there, 0 it has no row, 1 it describes a table.
int bb_table_state(CON* con) {
    RSET* s = RSET_Create(con, "select tabname from bb_table");
    if (s == nullptr) return -1;
    const bool any = RSET_Open(s) == 0 && !RSET_IsEOF(s);
    RSET_Destroy(s);
    return any ? 1 : 0;
}

const char kMissingTables[] = "bb_logfile, bb_table, bb_field, bb_index, bb_group, bb_selector";

// Brings the dictionary to revision 2; 0, or -1 with the reason posted. The driver is linked
// into every connection of the server, but only a data source that uses BB files has its
// dictionary changed: one whose dictionary holds the BB tables, or whose server settings name
// the directories of BB files (BBDirectories) for a dictionary that lacks them yet. A read-only
// connection never changes the dictionary: one that would have to create the tables fails, naming
// them. Where the driver cannot serve the connection otherwise (no BB files, or an upgrade left to
// a writable connection, or tables that describe no BB file on a data source naming no BB
// directories), *idle says why, the connect goes on and every use of the driver is refused with
// that text. Any other failure fails the connect.
int bring_up_to_date(CON* con, std::string* idle) {
    // The revision first: a revision 2 read is committed with its ALTERs, so what the probe of
    // bb_table then learns is the table's new form, also when another connection just upgraded.
    int rev = BB_ReadRevision(con);
    const int tables = bb_table_state(con);
    const bool directories = !setting(con, "BBDirectories").empty();
    if (tables < 0) {
        if (!directories) {
            *idle = "BB dictionary tables are not in this data source's dictionary";
            return 0;
        }
        // A writable connect would create them here; a read-only one cannot, and says which.
        if (CON_ReadOnly(con))
            return fail(con, std::string("BB dictionary tables ") + kMissingTables + " missing in a read-only dictionary");
        // A revision without the tables is a broken BB dictionary: the queries fail below.
        if (rev == -1) return BB_CreateDictionary(con, 0, nullptr);
    }
    if (rev == -1) rev = 1;   // no row: an old dictionary with the BB tables
    LOGMSG(con, LOG_DBG, "BB Revision: %d", rev);
    if (rev <= 1 && CON_ReadOnly(con)) {
        *idle = "BB dictionary at revision " + std::to_string(rev) +
                " is upgraded by the next connection that may write; this one is read-only";
        return 0;
    }
    if (rev <= 1 && Upgrade(rev, 2, con) != 0) return -1;
    // Tables without a row and no BB directories: the data source has no BB files to serve, and
    // the runtime's lock manager is not joined for them (a dictionary is made with the tables).
    if (!directories && tables == 0)
        *idle = "No BB tables are described in this data source's dictionary, and it names no BB directories";
    return 0;
}

}  // namespace

const char* BB_QueryText(int slot, int nullvalue_form) {
    if (slot < 0 || slot > 7) return nullptr;
    if (slot == BBQ_FIELD && nullvalue_form) return kFieldNullForm;
    return kQueries[slot];
}

int BB_ReadRevision(CON* con) {
    RSET* s = RSET_Create(con, "select rev_number from dictionary_revisio");
    if (s == nullptr) return 1;
    int rev;
    if (RSET_Open(s) != 0) rev = 0;
    else if (RSET_IsEOF(s)) rev = -1;
    else if (RSET_IsNull(s, "rev_number")) rev = 1;
    else rev = RSET_IntN(s, 0);
    RSET_Destroy(s);
    return rev;
}

BB_CONN* BB_Conn(CON* con) { return static_cast<BB_CONN*>(CON_QualifiedStorage(con, &BB_Storage)); }

LOCKTYPE SetLockType(const char* text) {
    if (cbeq_trimmed(text, "BB") || cbeq_trimmed(text, "WQT")) return DS_LOCK_WQT;
    if (cbeq_trimmed(text, "KVT")) return DS_LOCK_KVT;
    if (cbeq_trimmed(text, "ZMR")) return DS_LOCK_ZMR;
    if (cbeq_trimmed(text, "NONE")) return DS_LOCK_NONE;
    if (cbeq_trimmed(text, "NOTDEF")) return wqt_lock_check_wqt() == 1 ? DS_LOCK_WQT : DS_LOCK_ZMR;
    return DS_LOCK_NOTSET;
}

const char* GetLockType(int type) {
    switch (type) {
        case DS_LOCK_WQT: return "BB";
        case DS_LOCK_KVT: return "KVT";
        case DS_LOCK_ZMR:
        case DS_LOCK_ZMR_LFS: return "ZMR";
        case DS_LOCK_NONE: return "NONE";
        case DS_LOCK_NOTSET: return "NOTSET";
        default: return "(Invalid Value)";
    }
}

std::string RemoveQuotes(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

int BB_Configure(CON* con, int32_t, void*) {
    std::string idle;
    if (bring_up_to_date(con, &idle) != 0) return -1;

    BB_CONN* c = new BB_CONN;
    c->con = con;
    c->files.resize(BB_OPENFILE_GROW);
    CON_SetQualifiedStorage(con, &BB_Storage, c);
    if (!idle.empty()) {
        // No settings read, no lock manager joined: nothing of the runtime is touched.
        LOGMSG(con, LOG_INF, "%s", idle.c_str());
        c->idle = idle;
        return 0;
    }
    if (read_settings(con, c) != 0) return -1;

    const int nv = null_value_support(con);
    if (nv < 0) return fail(con, "KPR Unreadable");
    if (nv) c->flags |= BB_CONN_NULLVALUE;

    for (int slot = 0; slot < 8; ++slot) {
        const char* text = BB_QueryText(slot, c->flags & BB_CONN_NULLVALUE);
        if (text == nullptr) continue;
        c->queries[slot] = RSET_Create(con, text);
        if (c->queries[slot] == nullptr) return fail(con, std::string("BB Configure Prepare Error for ") + text);
    }

    if (!lock_log_opened) {
        lock_log_opened = true;
        if (yes(setting(con, "LockLog"))) LogInit("BBLock.log");
    }

    if (BBI_Connect(c->locktype) != 0) {
        char text[81] = {};
        const int code = DS_LOCK_Error(text, sizeof text);
        char msg[400];
        std::snprintf(msg, sizeof msg, "BB Lock Connection Error %d (%s): BBLockType %s, BBLARGEFILES=%s", code, text,
                      GetLockType(c->locktype), c->locktype == DS_LOCK_ZMR_LFS ? "Y" : "N");
        return fail(con, msg);
    }
    c->lock_connected = true;
    if (c->locktype != DS_LOCK_NONE) c->shared_flags = wqt_get_shared_flags();
    return 0;
}

int BB_Disconnect(CON* con, int32_t, void*) {
    BB_CONN* c = BB_Conn(con);
    if (c == nullptr) return 0;
    CON_SetQualifiedStorage(con, &BB_Storage, nullptr);
    destroy_queries(c);
    // Tables still open: their index handles go, their descriptors with the file table below.
    for (auto& t : c->tables)
        for (BBF_INDEX& x : t->indexes)
            if (x.bbi != nullptr) {
                BBI_Close(x.bbi);
                x.bbi = nullptr;
            }
    for (BB_OPENFILE& f : c->files) {
        if (f.fd >= 0) close(f.fd);
        f.fd = -1;
        f.uses = 0;
    }
    if (c->lock_connected) BBI_Disconnect(c->locktype);
    if (c->map_queue > 0) ZMR_Release(c);
    LogEnd();
    lock_log_opened = false;
    delete c;
    return 0;
}
