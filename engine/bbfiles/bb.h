// bb.h - the per-table records of the BB driver and the connection's shared open-file table.
// A BB table is a view of one logical file of the business-language runtime: BBF holds its
// fields, indexes, array group, record buffer and held locks; the record layer (bbrec.h) and the
// file layer (bbf.h) work on it. BB_CONN carries the connection's BB settings the layers read and
// the open-file table, which knows each data or index file once, by device and inode: closing
// any descriptor of a file drops every fcntl/lockf lock the process holds on it, so a second
// descriptor for one file would silently release record and index locks.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/dslock.h"

struct TAB;
struct STMT;
struct CON;

// Table kinds.
constexpr int BB_KIND_L = 0;   // plain record file (also Z, N and no kind letter)
constexpr int BB_KIND_D = 2;
constexpr int BB_KIND_X = 3;
constexpr int BB_KIND_I = 5;   // index-only table

// BBF flags.
constexpr int BBF_SDFCB = 0x001;        // the SDOS data file carries the control-block marker
constexpr int BBF_NFILE = 0x002;
constexpr int BBF_ISSDOS = 0x004;
constexpr int BBF_ISKVT = 0x008;        // KVT-format records
constexpr int BBF_NODELTEST = 0x010;    // no deleted-record test on sequential reads
constexpr int BBF_SDOSSTATUS = 0x020;   // SDOS record status
constexpr int BBF_SDOSHEADER = 0x040;
constexpr int BBF_DELREC = 0x080;       // DelrecFlag for record allocation and deletion
constexpr int BBF_READONLY = 0x100;
constexpr int BBF_LOCKREAD = 0x200;     // lock each record as it is read
constexpr int BBF_SLOCK = 0x400;        // also take process record locks

// Index kinds.
constexpr int BBI_KIND_UNIQUE = 1;
constexpr int BBI_KIND_DUPS = 2;
constexpr int BBI_KIND_LINK = 3;
constexpr int BBI_KIND_RECNO = 4;

// BBF_INDEX flags.
constexpr int BBX_SDOS = 0x01;
constexpr int BBX_KVT = 0x02;
constexpr int BBX_REUSE = 0x04;
constexpr int BBX_LASTKEY = 0x08;
constexpr int BBX_ONENTRY = 0x10;       // the cursor stands on the current entry
constexpr int BBX_UPDMASK = 0x60;       // update state
constexpr int BBX_MAXPARTS = 64;

struct BBF_FIELD {
    std::string name;
    int kind = 0;                       // 1-19, the field letter's kind (bbrec.h)
    short offset = 0;                   // 1-based position in the record; 0 = not stored
    short length = 0;
    short decimals = 0;
    std::vector<uint8_t> null_value;
    int null_length = 0;
    int flags = 0;                      // bit 0: the field has a null value
};

struct BBF_INDEX {
    std::string data_file;              // data-file name of the index's logical file
    char logical[11] = {};              // logical-file name, also the index's lock name
    int kind = 0;                       // BBI_KIND_
    BBI_FILE* bbi = nullptr;            // none for link and record-number indexes
    int flags = 0;                      // BBX_
    short nparts = 0;
    short parts[BBX_MAXPARTS] = {};     // field numbers
    std::vector<uint8_t> key;           // key length + 6 bytes
    std::vector<uint8_t> old_key;
    int key_length = 0;
    int reclen = 0;                     // record length of the index's logical file
    long start = 0;                     // start of the index in its file, bytes
    int fd = -1;
    unsigned char fill = 0;             // key fill character
};

struct BBF_ARRAY {
    short offset = 0;                   // offset of the group's first field
    short occ_length = 0;               // total length of one occurrence
    short nfields = 0;
    short occurrences = 0;
    short home_occurrences = 0;         // num_occur of the dictionary: the most a record holds
    short first_field = 0;
    std::vector<short> home;            // the fields' home offsets
    short counter_pos = 0;              // position of the occurrence counter in the record buffer
    short occno_field = -1;             // index of the occurrence-number field
    BBF_FIELD* occno_copy = nullptr;    // when that field is also stored in the record
};

// One data or index file open on the connection.
struct BB_OPENFILE {
    std::string name;                   // as asked (at most 767 characters)
    int fd = -1;                        // -1: free
    int uses = 0;
    int flags = 0;                      // bit 0: opened read-only
    struct stat st = {};                // identity for file locks and process record locks
};
constexpr int BB_OPENFILE_READONLY = 0x1;
constexpr int BB_OPENFILE_GROW = 16;
constexpr int BB_NAME_MAX = 768;

// The connection's BB settings read by the record and file layers.
struct BB_CONN {
    CON* con = nullptr;                 // paths are built through its directories and substitutions
    std::string idle;                   // why the driver cannot serve this connection ("" it can)
    LOCKTYPE locktype = DS_LOCK_NONE;
    int lockname = 0;                   // BBLOCKNAME: 0 logical file, 1 SQL table, 2 data file
    int lock_timeout = 0;               // seconds; 0 one attempt, negative without end
    int active_pos = 11;                // ActiveRecPos
    int active_is_max = 0;              // ActiveRecIsMaxRec
    int change_capture = 0;
    int null_dates = 0;                 // NullDates
    std::string name_suffix;            // BBNameSuffix
    std::vector<std::string> directories;   // BBDirectories (server only), absolute paths
    int map_queue = -1;                 // map server: -1 none configured, 0 unreachable
    int map_client = 0;
    int map_key = 0;
    std::vector<BB_OPENFILE> files;     // the open-file table
    // Set by BB_Configure (bbconf.h) from the data source's settings.
    int flags = 0;                      // BB_CONN_ flags
    unsigned char fill = 0;             // BBKEYFILLCHAR
    long julian_flags = 0x26000 | 0x6000;
    char dgbb_punct[5] = " ,-.";
    char sdos_punct[5] = " /,.";
    struct RSET* queries[8] = {};       // the dictionary queries by slot (slot 3 none)
    std::vector<uint8_t> cache;         // one VL or PARAM file held in memory
    bool cache_is_vl = false;
    bool cache_loaded = false;
    std::string cached_vl_name;         // data-file name whose VL file is in the cache
    int reuse = 0;                      // BBREUSE
    uint32_t shared_flags = 0;          // the lock manager's shared flags
    int swl_unusable = 0;               // BBSWL on but the plug-in could not be loaded
    std::string swl_id;                 // SWL_IDSTRING, at most 19 characters
    bool lock_connected = false;
    std::vector<std::shared_ptr<struct BBF>> tables;   // every BBF set up on the connection
    // Names already resolved and checked: the real path and the file it named. A reopen by the
    // real path that finds another file resolves the name again.
    struct Resolved {
        std::string real;
        struct stat st;
    };
    std::map<std::string, Resolved> resolved;
    int32_t resolved_subst = -1;        // the substitution list's change count they were made under
};
constexpr int BB_CONN_NULLVALUE = 1;    // bb_field has the nullvalue column
constexpr int BB_CONN_SLOCK = 2;
constexpr int BB_CONN_SDOSPARAM = 4;    // the PARAM file has a 512-byte header
constexpr int BB_CONN_LASTKEY = 8;

struct BBF {
    TAB* table = nullptr;
    STMT* statement = nullptr;
    BB_CONN* conn = nullptr;            // the connection's BB part
    int kind = BB_KIND_L;
    std::string data_file;
    char logical[11] = {};
    std::string sql_name;               // the SQL table name (lock name choice 1, map messages)
    int flags = 0;
    LOCKTYPE locktype = DS_LOCK_NONE;
    long julian_flags = 0;
    char punct[5] = " ,-.";
    std::vector<BBF_FIELD> fields;
    std::vector<BBF_INDEX> indexes;     // real indexes first, then link, then record-number
    BBF_ARRAY* array = nullptr;
    std::vector<uint8_t> map_buffer;
    int reclen = 0;
    int extlen = 0;                     // highest field end, at least reclen
    long last_record = 0;
    long start = 0;
    long recno = 0;                     // current record number, 0 none
    std::vector<uint8_t> record;
    int recno_field = -1;               // the field of kind R
    const uint8_t* cond = nullptr;      // record-type expression
    short selector_field = 0;
    std::string selector_value;
    bool has_selector = false;
    int current_index = -2;
    long locked_record = 0;
    int data_lock = -1;
    int index_lock = -1;
    int index_lock_count = 0;
    int fd = -1;                        // the data file's descriptor
    int failed_field = -1;              // the field the last pack could not write, -1 none
    bool start_below = false;           // the last start key lay below a field's range
    int index_error = 0;                // the key routine's error behind the last -3 of a walk
    int link_field = -1;                // the link field whose stored value link_stored keeps
    std::vector<uint8_t> link_stored;   // while the record shows its chain's head
    // Read-ahead of a physical scan that takes no lock on read (flag 0x200 clear).
    std::vector<uint8_t> ahead;         // up to 64 KiB of the file
    long ahead_at = -1;                 // file offset of ahead[0], -1 empty
    long known_last = -1;               // last used record seen by the scan, -1 not read
    std::shared_ptr<BBF_ARRAY> array_store;        // what array points at
    std::shared_ptr<BBF_FIELD> array_occ_copy;     // what array->occno_copy points at
    std::string cond_text;              // the record-type expression's text
    long saved_next = 0;                // the scan position kept across a change (record number)
    std::vector<uint8_t> saved_key;
    bool saved = false;
    // Records whose key of the index they were read by an update moved, since the table was
    // opened: (index, record number). A scan along that index passes over them, else a key
    // moved ahead of the scan would be met, and changed, again.
    std::set<std::pair<int, long>> moved;
};

// Opens name for the table: 0 or above the descriptor; -1 with a log line. A file that cannot
// be opened, or whose real path lies outside the working directory, the search list and
// BBDirectories, posts "[ZAZAZI] Can't open file ..." on the statement (trap) when the table has
// one, else answers -1 with errno set.
int BB_OpenFile(BBF* bbf, const char* name);
void BB_CloseFile(BBF* bbf, int fd);              // drops one use; the last closes the file
BB_OPENFILE* BB_GetFile(BBF* bbf);                // the data file's entry, or null
BB_OPENFILE* BB_FileEntry(BB_CONN* conn, int fd); // the entry of a descriptor, or null
// Reads a whole description file (VL or PARAM) named by the dictionary, resolved like a data
// file (without BBNameSuffix) and only within the same directories; at most max_bytes. 0, or -1
// with errno set (EACCES outside the directories, EFBIG too long).
int BB_ReadWholeFile(BB_CONN* conn, const char* name, std::vector<uint8_t>& out, size_t max_bytes);
