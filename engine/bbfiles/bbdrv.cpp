// bbdrv.cpp - the BB driver's descriptor and its row operations.
#include "engine/bbfiles/bbdrv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/procerr.h"
#include "engine/api/qry.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/bbfiles/bbconf.h"
#include "engine/bbfiles/bbdict.h"
#include "engine/bbfiles/bbf.h"
#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/bbinit.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/datasource/ds.h"
#include "engine/exec/rowsel.h"
#include "head/bytes.h"
#include "head/codes.h"

namespace {

// Passed as the native error number with "Lock Time Out", which lets a caller tell a busy record
// from other failures without reading the text.
constexpr int kLockTimeOut = 57;

// The table's BBF; a table the driver never set up fails its statement instead of being used.
BBF* bb(TAB* tab) {
    // The row operations below fetch their state through this check. BB_Close does not, since
    // closing a table that was never set up is no error.
    BBF* b = static_cast<BBF*>(TAB_Storage(tab));
    if (b == nullptr) TAB_Error(tab, 2, __FILE__, __LINE__, (std::string("BB table not set up: ") + TAB_Name(tab)).c_str());
    return b;
}

// True for the indexes that have a file and entries of their own. Record-number and link indexes
// have neither, so opening, locking and key maintenance pass over them.
bool real_index(const BBF_INDEX& x) { return x.kind == BBI_KIND_UNIQUE || x.kind == BBI_KIND_DUPS; }

// Control does not come back from here: TAB_Error leaves through the statement's trap. Whatever
// must be released, undone or reset has to be done before the call.
[[noreturn]] void fail(BBF* b, const std::string& text, int native = 0) {
    TAB_Error(b->table, native, __FILE__, __LINE__, text.c_str());
}

[[noreturn]] void lock_time_out(BBF* b) { fail(b, "Lock Time Out", kLockTimeOut); }

// Reports the number left in index_error. The callers reach it when BBF_Start, BBF_Next or
// BBF_Prev returns -3.
[[noreturn]] void key_error(BBF* b) {
    fail(b, "BB Index Error " + std::to_string(b->index_error) + ": " + b->sql_name, b->index_error);
}

[[noreturn]] void read_error(BBF* b, long recno) {
    Logmsg(TAB_Connection(b->table), LOG_ERR, __FILE__, __LINE__, "BB Read Error: %s %u", b->sql_name.c_str(),
           (unsigned long)recno);
    fail(b, "BB Read Error: " + b->sql_name + " " + std::to_string((unsigned long)recno));
}

void unpack(BBF* b, int mode) {
    if (BB_Unpack(b, mode) != 0) fail(b, "BB Unpack Error: " + b->sql_name + " " + std::to_string(b->recno));
}

// Tells whether the record in the buffer belongs to some other table kept in the same file.
// Without a selector, or when its field has no place in the record (offset 0 or less), no record
// is turned away.
bool selector_differs(BBF* b) {
    if (!b->has_selector) return false;
    const BBF_FIELD& f = b->fields[size_t(b->selector_field)];
    if (f.offset <= 0) return false;
    // The wanted value is padded with zero bytes to the field's length, or cut to it. A 2-byte
    // value for a 4-byte field matches only if the other two bytes are zero.
    std::vector<uint8_t> want(size_t(f.length), 0);
    std::memcpy(want.data(), b->selector_value.data(), std::min(want.size(), b->selector_value.size()));
    return std::memcmp(b->record.data() + f.offset - 1, want.data(), want.size()) != 0;
}

bool locking_on_read(BBF* b) { return (b->flags & BBF_LOCKREAD) != 0; }

void lock_record(BBF* b, long recno) {
    // Callers lock before they read, so the bytes they get are those protected by the lock.
    // Without BBF_LOCKREAD nothing is locked.
    if (locking_on_read(b) && BBF_Lock(b, recno) != 0) lock_time_out(b);
}

// Steps 4-6 of a read: the record-type expression, the columns, the array group.
int finish_row(BBF* b) {
    // The expression needs column values, so mode 1 runs before it and mode 0 follows once the
    // record has passed; without an expression one call in mode 2 does the work. The result 4
    // means that a record was read but is no row of this table.
    if (b->cond != nullptr) {
        unpack(b, 1);
        if (TAB_EvalSelectExpr(b->table, b->cond) == 0) return 4;
    }
    unpack(b, b->cond != nullptr ? 0 : 2);
    BB_StartArray(b);
    // BB_StartArray has just put the group's fields back to their first occurrence. The earlier
    // unpacking may have used the offsets where the previous record ended, so the columns are
    // filled again.
    if (b->array != nullptr) unpack(b, 2);
    return 0;
}

// An index-only table's record is what its key holds.
void record_from_key(BBF* b, int ix) {
    // The parts lie one behind the other in the key. With a 4-byte part at offset 1 and a 2-byte
    // part at offset 9, key bytes 0 to 3 go to record bytes 0 to 3, and key bytes 4 and 5 to
    // record bytes 8 and 9.
    const BBF_INDEX& x = b->indexes[size_t(ix)];
    int pos = 0;
    for (int j = 0; j < x.nparts; ++j) {
        const BBF_FIELD& f = b->fields[size_t(x.parts[j])];
        if (f.offset <= 0) continue;
        // A part that would pass the end of either buffer is not copied, but its length still
        // counts, so later parts keep their place.
        if (size_t(pos + f.length) <= x.key.size() && size_t(f.offset - 1 + f.length) <= b->record.size())
            std::memcpy(b->record.data() + f.offset - 1, x.key.data() + pos, size_t(f.length));
        pos += f.length;
    }
}

int read_current(BBF* b, int ix) {
    if (b->kind == BB_KIND_I) {
        record_from_key(b, ix);
        // There is no record to read, so the full length is returned and the callers' test for a
        // short read passes.
        return b->reclen;
    }
    const int n = BBF_Read(b, b->record.data(), 0, b->recno, 1);
    // After a short read nothing of the previous record may remain in the buffer. The callers then
    // see the short count and report an error or the end.
    if (n < b->reclen) std::memset(b->record.data(), '0', size_t(b->reclen));
    return n;
}

std::vector<DS_LOCK_RQST> index_requests(BBF* b, const std::vector<int>& which) {
    std::vector<DS_LOCK_RQST> r;
    for (int i : which) {
        const BBF_INDEX& x = b->indexes[size_t(i)];
        // An index that is not open gives a block size of 512.
        r.push_back({x.logical, 0, x.bbi != nullptr ? x.bbi->BlkSize : 512});
    }
    return r;
}

std::vector<int> real_indexes(BBF* b) {
    std::vector<int> v;
    for (size_t i = 0; i < b->indexes.size(); ++i)
        if (real_index(b->indexes[i])) v.push_back(int(i));
    return v;
}

// The scan position across a change: the entry after the current one, found again afterwards.
void save_position(BBF* b) {
    b->saved = false;
    const int ix = b->current_index;
    if (ix < 0 || ix >= int(b->indexes.size()) || !real_index(b->indexes[size_t(ix)])) return;
    BBF_INDEX& x = b->indexes[size_t(ix)];
    // The step to the next entry works on a copy, so the index's own key stays as it is. A
    // saved_next of 0 means that the current entry was the last.
    b->saved_key = x.key;
    const long r = BBI_Next(x.bbi, b->saved_key.data());
    b->saved_next = r > 0 ? r : 0;
    b->saved = true;
}

// Puts the scan on the entry found by save_position. It must run after the keys have been changed
// and while the index is still locked, which is why callers unlock after it.
void restore_position(BBF* b) {
    if (!b->saved) return;
    b->saved = false;
    BBF_INDEX& x = b->indexes[size_t(b->current_index)];
    x.key = b->saved_key;
    x.flags &= ~BBX_ONENTRY;
    if (b->saved_next == 0) {
        b->recno = 0;
        return;
    }
    // Several entries may share the key, so the start alone is not enough. If 120 was saved and
    // the start finds record 87, the loop steps on until it meets 120, or sets recno to 0 if that
    // entry is gone. The sign of the start's result is dropped, as only the number is compared.
    long r = BBI_Start(x.bbi, x.key.data());
    if (r < 0) r = -r;
    while (r > 0 && r != b->saved_next) r = BBI_Next(x.bbi, x.key.data());
    b->recno = r > 0 ? r : 0;
}

// The changes call this first, before a record is allocated, a lock is taken or a byte is written,
// so a refusal has nothing to undo.
void refuse_change(BBF* b, int msgno) {
    CON* con = TAB_Connection(b->table);
    if (b->conn->swl_unusable) {
        PROCERR(con, b->statement, b->table, msgno, "change capture is not available", b->sql_name.c_str());
    }
    if (b->flags & BBF_READONLY) {
        LOGMSG(con, LOG_ERR, "Data file has been opened in read-only mode");
        PROCERR(con, b->statement, b->table, msgno, "Data file has been opened in read-only mode", b->sql_name.c_str());
    }
}

// Tests the new column values against the table's record expression. A row that fails it would be
// stored and then turned away by finish_row, out of reach through this table.
void check_new_row(BBF* b) {
    if (b->cond != nullptr && TAB_EvalSelectExpr(b->table, b->cond) == 0) {
        CON* con = TAB_Connection(b->table);
        LOGMSG(con, LOG_ERR, "Invalid Data in record expression field");
        PROCERR(con, b->statement, b->table, 308, b->sql_name.c_str());
    }
}

// Ends the statement with the state and text that packing left behind, or with a general error if
// it left none. Callers must have undone their work before this.
[[noreturn]] void pack_failure(BBF* b) {
    std::string text;
    const char* state = BB_PackFailure(b, &text);
    TAB_ErrorWithState(b->table, 0, __FILE__, __LINE__, state != nullptr ? state : SQLSTATE_GENERAL_ERROR,
                       text.empty() ? "BB Pack Failed" : text.c_str());
}

[[noreturn]] void maintenance_failed(BBF* b, const char* what) {
    PROCERR(TAB_Connection(b->table), b->statement, b->table, 413, what);
    // Follows PROCERR so that this function does not return, whatever PROCERR does.
    fail(b, std::string("BB index maintenance failed: ") + what);
}

// The executor starts with the planner's access method: 0 reads the one row of a unique key;
// any other (1 duplicates, 2 a key range, 3 and 4 filters) starts at the first entry at or after
// the key and leaves the bounds to its own tests. A range's low bound is the value itself for
// ">" as for ">=", so starting strictly after it would lose the rows equal to a ">=" bound.
int tab_mode_to_start(int32_t mode) { return mode == 0 ? 1 : 3; }

// Pairs the engine's operation codes with the driver's functions. Their parameter lists differ and
// DSD_Fn brings them to one type, so a changed signature has to be matched by hand where the
// engine makes the call.
const DSD_CAPABILITY kCaps[] = {
    {DSD_CONFIGURE, DSD_Fn(BB_Configure)},   {DSD_DISCONNECT, DSD_Fn(BB_Disconnect)},
    {DSD_INITIALISE, DSD_Fn(BB_Initialise)}, {DSD_OPEN, DSD_Fn(BB_Open)},
    {DSD_CLOSE, DSD_Fn(BB_Close)},           {DSD_REWIND, DSD_Fn(BB_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(BB_Sequential)}, {DSD_START, DSD_Fn(BB_Start)},
    {DSD_NEXT, DSD_Fn(BB_Next)},             {DSD_PREVIOUS, DSD_Fn(BB_Previous)},
    {DSD_INSERT, DSD_Fn(BB_Insert)},         {DSD_UPDATE, DSD_Fn(BB_Update)},
    {DSD_DELETE, DSD_Fn(BB_Delete)},         {DSD_CREATEDICTIONARY, DSD_Fn(BB_CreateDictionary)},
    {DSD_UPDATEDICTIONARY, DSD_Fn(BB_UpdateDictionary)}, {DSD_TABEXPR, DSD_Fn(BB_TabExpr)},
    {DSD_GETTABINFO, DSD_Fn(BB_GetTabInfo)},
};

}  // namespace

// The count is computed from the table, so a new capability needs only its line above.
const DSD BB_ds = {"DIZUD", int32_t(sizeof kCaps / sizeof kCaps[0]), kCaps, DSD_TYPE_EXTERNAL, "5.10.0000", nullptr, 0};

void BB_Link(CON* con) { AddDataSource(con, &BB_ds); }

// ---- array groups ----------------------------------------------------------------------------

void BB_InitialiseArray(BBF* b) {
    BBF_ARRAY* a = b->array;
    if (a == nullptr) return;
    put_i16be(b->record.data() + a->counter_pos, 0);
    for (int i = 0; i < a->nfields; ++i) b->fields[size_t(a->first_field + i)].offset = a->home[size_t(i)];
}

void BB_StartArray(BBF* b) {
    BBF_ARRAY* a = b->array;
    if (a == nullptr) return;
    if (a->occno_copy != nullptr) {
        const int n = get_i16be(b->record.data() + a->occno_copy->offset - 1);
        // The count stored in the record is held between 0 and the number the layout has room for:
        // with room for 5, a stored 7 becomes 5 and a stored -1 becomes 0. Otherwise later
        // occurrences would be read past the group.
        a->occurrences = short(std::max(0, std::min(n, int(a->home_occurrences))));
    }
    // The first occurrence is handed out with the record itself, so the count begins at 1.
    put_i16be(b->record.data() + a->counter_pos, 1);
    for (int i = 0; i < a->nfields; ++i) b->fields[size_t(a->first_field + i)].offset = a->home[size_t(i)];
}

// The counter holds how many occurrences have been handed out. With 3 occurrences it is true at 1
// and 2 and false at 3, and the scan then reads the next record.
bool BB_InArray(BBF* b) {
    BBF_ARRAY* a = b->array;
    if (a == nullptr) return false;
    const int counter = get_i16be(b->record.data() + a->counter_pos);
    return counter > 0 && counter < a->occurrences;
}

// Moves the group's fields on by one occurrence: with a first offset of 11 and a length of 8 they
// stand at 11, 19 and 27. The offsets in the layout itself change, so BB_StartArray or
// BB_InitialiseArray must set them back. The table must have an array; callers make sure through
// BB_InArray.
void BB_NextArray(BBF* b) {
    BBF_ARRAY* a = b->array;
    const int counter = get_i16be(b->record.data() + a->counter_pos);
    put_i16be(b->record.data() + a->counter_pos, int16_t(counter + 1));
    for (int i = 0; i < a->nfields; ++i) {
        BBF_FIELD& f = b->fields[size_t(a->first_field + i)];
        // A field without a place in the record keeps its offset; adding to it would give it one.
        if (f.offset > 0) f.offset = short(f.offset + a->occ_length);
    }
}

// ---- open and close --------------------------------------------------------------------------

namespace {

// Opens the real indexes' files; a failure leaves through the statement's trap.
void open_indexes(BBF* b, CON* con) {
    for (size_t i = 0; i < b->indexes.size(); ++i) {
        BBF_INDEX& x = b->indexes[i];
        if (!real_index(x)) continue;
        x.fd = BB_OpenFile(b, x.data_file.c_str());
        if (x.fd < 0) fail(b, "BB Open Failed:" + x.data_file);
        x.bbi = BBI_Open(x.fd, x.start, 0, x.logical, 0, (x.flags & BBX_LASTKEY) ? 1 : 0, (x.flags & BBX_SDOS) ? 1 : 0,
                         (x.flags & BBX_KVT) ? 1 : 0, b->locktype, (x.flags & BBX_REUSE) ? 1 : 0, x.fill);
        if (x.bbi == nullptr) {
            LOGMSG(con, LOG_DBG, "BB BBI_Open Failed:%s %d", b->sql_name.c_str(), int(i));
            fail(b, "BB BBI_Open Failed:" + b->sql_name + " " + std::to_string(i));
        }
        // A key longer than the index file's entries would be cut by the key routine.
        if (x.key_length > x.bbi->MaxKeyLen)
            fail(b, "BB Index " + std::string(x.logical) + " key of " + std::to_string(x.key_length) +
                        " bytes exceeds its file's " + std::to_string(x.bbi->MaxKeyLen), 2);
        // The file's entries may be longer than the key described in the dictionary. The key
        // buffers then grow to the file's length, since the index routines work with its entries.
        if (x.bbi->MaxKeyLen > x.key_length) {
            x.key.resize(size_t(x.bbi->MaxKeyLen + 6), 0);
            x.old_key.resize(size_t(x.bbi->MaxKeyLen + 6), 0);
        }
    }
}

}  // namespace

int BB_Open(TAB* tab) {
    BBF* b = bb(tab);
    CON* con = TAB_Connection(tab);
    // Set before the files are opened, so that it belongs to the statement now using the table;
    // the errors of the change operations are reported against it.
    b->statement = TAB_Stmt(tab);
    if (BBF_Open(b) != 0) {
        LOGMSG(con, LOG_DBG, "BB Open Failed:%s", b->sql_name.c_str());
        fail(b, "BB Open Failed:" + b->sql_name);
    }
    try {
        open_indexes(b, con);
    } catch (...) {
        BB_Close(tab);   // what was opened goes again: a failed open leaves nothing held
        throw;
    }
    // The flag is worked out afresh, since the same BBF may last have been opened for another kind
    // of statement.
    b->flags &= ~BBF_LOCKREAD;
    const int32_t type = STMT_Type(b->statement);
    QRY* q = TAB_Query(tab);
    const bool sub = q != nullptr && QRY_IsSubQuery(q);
    // Rows are locked as they are read only when the statement may go on to change them. Tables of
    // a subquery and files opened read-only are left out, so an UPDATE does not lock what its
    // subquery merely looks at.
    if (!(b->flags & BBF_READONLY) && !sub &&
        ((type == STMT_SELECT && STMT_IsSelectForUpdate(b->statement)) || type == STMT_UPDATE || type == STMT_DELETE))
        b->flags |= BBF_LOCKREAD;
    // Neither a physical scan (-1) nor an index (0 and up), so the first BB_Sequential has to
    // position the scan itself.
    b->current_index = -2;
    // The list of moved entries belongs to one scan; kept longer, it would hide rows from the
    // next.
    b->moved.clear();
    return 0;
}

// Also cleans up after a failed open, so it tests what is open and resets handles as it closes
// them. The index goes before the descriptor it works on.
int BB_Close(TAB* tab) {
    BBF* b = static_cast<BBF*>(TAB_Storage(tab));
    if (b == nullptr) return 0;
    for (BBF_INDEX& x : b->indexes) {
        if (!real_index(x)) continue;
        if (x.bbi != nullptr) BBI_Close(x.bbi);
        x.bbi = nullptr;
        if (x.fd >= 0) BB_CloseFile(b, x.fd);
        x.fd = -1;
    }
    BBF_Close(b);
    return 0;
}

// ---- reads -----------------------------------------------------------------------------------

namespace {

// Begins an index scan: frees the previous row's lock, checks the index number and looks up the
// first entry. Returns 0 when positioned and 1 when there is no entry; other results end the
// statement. No row is delivered yet, that is the work of BB_Next.
int start_index(BBF* b, int ix, int32_t mode) {
    BBF_UnLock(b);
    if (ix < 0 || ix >= int(b->indexes.size()))
        fail(b, "BB Index " + std::to_string(ix) + " not in table " + b->sql_name);
    b->current_index = ix;
    const int r = BBF_Start(b, tab_mode_to_start(mode));
    if (r == -3) key_error(b);
    if (r > 0) return 1;
    if (r < 0) fail(b, "BB Start Error: " + b->sql_name);
    // Otherwise the first BB_Next would take the next occurrence of a record left from an earlier
    // scan.
    BB_InitialiseArray(b);
    return 0;
}

// An SDOS file without header has no count of its records: it ends where they do.
bool unbounded(const BBF* b) { return (b->flags & BBF_SDOSSTATUS) && !(b->flags & BBF_SDOSHEADER); }

// Whether the record number lies past the file's last used record (read again only past the
// one known).
bool past_last_used(BBF* b) {
    const long last = BBF_ScanLastUsed(b, b->recno);
    if (last < 0) fail(b, "BB Read Error: " + b->sql_name + " control record");
    return (unsigned long)b->recno > (unsigned long)last;
}

int physical_rewind(BBF* b) {
    BBF_UnLock(b);
    b->current_index = -1;
    // One before the first record, because BB_Sequential adds 1 before it reads: a first record of
    // 1 gives 0 here.
    b->recno = BBF_InitialRecno(b->kind) - 1;
    // Forgets the last used record, so the new scan looks it up again and sees records added
    // since.
    b->known_last = -1;
    BB_InitialiseArray(b);
    return 0;
}

}  // namespace

int BB_Rewind(TAB* tab) {
    BBF* b = bb(tab);
    // These two kinds are not scanned by record number; their rows are reached through the first
    // index, from its beginning.
    if (b->kind == BB_KIND_X || b->kind == BB_KIND_I) {
        TAB_SetIndexMode(tab, INDEX_FIRST);
        TAB_Zero(tab);
        return start_index(b, 0, INDEX_FIRST);
    }
    return physical_rewind(b);
}

int BB_Sequential(TAB* tab) {
    BBF* b = bb(tab);
    if (b->kind == BB_KIND_X || b->kind == BB_KIND_I) {
        if (b->current_index < 0) {
            const int r = BB_Rewind(tab);
            if (r != 0) return r;
        }
        // BB_Rewind has only set the position, so the first row comes from here as the later ones
        // do.
        return BB_Next(tab);
    }
    // Another index or -2 means that no physical scan is under way; it then starts from the first
    // record.
    if (b->current_index != -1) physical_rewind(b);
    // The next occurrence is taken from the record already in the buffer, without a read, and a
    // lock held on the record stays.
    if (BB_InArray(b)) {
        BB_NextArray(b);
        unpack(b, 2);
        return 0;
    }
    const bool open_ended = unbounded(b);
    for (;;) {
        // Every round begins by giving up the record before, so records passed over as deleted or
        // of another type do not stay locked.
        BBF_UnLock(b);
        ++b->recno;
        if (!open_ended && past_last_used(b)) return 1;
        lock_record(b, b->recno);
        // A record just locked is read directly with BBF_Read; only a scan without locks uses
        // BBF_ScanRead.
        const int n = locking_on_read(b) ? BBF_Read(b, b->record.data(), 0, b->recno, 1)
                                         : BBF_ScanRead(b, b->record.data(), b->recno);
        if (n <= 0 && open_ended) return 1;   // an SDOS file without header ends where its records do
        // The number lies within the used part of the file here, so a short record is an error and
        // not the end.
        if (n < b->reclen) read_error(b, b->recno);
        if (!(b->flags & BBF_NODELTEST)) {
            const int d = BBF_IsDeleted(b);
            if (d < 0) fail(b, "BB Read Error: " + b->sql_name + " record status");
            if (d == 1) continue;
        }
        if (selector_differs(b)) continue;
        return finish_row(b);
    }
}

int BB_Start(TAB* tab) {
    BBF* b = bb(tab);
    return start_index(b, TAB_CurrIndno(tab), TAB_IndexMode(tab));
}

// Delivers the next row of an index scan: first the remaining occurrences of the current record,
// then the next entry that is a row. Returns 0 for a row, 1 at the end and 4 for a record that
// fails the record expression or its key check. BB_Start or BB_Rewind must have chosen the index.
int BB_Next(TAB* tab) {
    BBF* b = bb(tab);
    const int ix = b->current_index;
    if (ix < 0 || ix >= int(b->indexes.size())) fail(b, "BB Next without an index: " + b->sql_name);
    if (BB_InArray(b)) {
        BB_NextArray(b);
        unpack(b, 2);
        return 0;
    }
    for (;;) {
        BBF_UnLock(b);
        const long r = BBF_Next(b);
        if (r == -3) key_error(b);
        // Any negative result but -3 is the end of the index; recno 0 says that there is no
        // current record.
        if (r < 0) {
            b->recno = 0;
            return 1;
        }
        // The record-number index steps through numbers, not entries: as a physical scan it
        // ends after the last used record (or, in an SDOS file without header, where the
        // records do).
        const bool by_number = b->indexes[size_t(ix)].kind == BBI_KIND_RECNO;
        const bool open_ended = unbounded(b);
        if (by_number && !open_ended && b->kind != BB_KIND_X && past_last_used(b)) {
            b->recno = 0;
            return 1;
        }
        // BB_Update notes here the entries it moved within the scanned index. If an update raises
        // the key of record 5 from 100 to 110, the scan meets record 5 again at 110; without this
        // test it would be raised once more, and again after that.
        if (!b->moved.empty() && b->moved.count({ix, b->recno}) != 0) continue;
        lock_record(b, b->recno);
        const int n = read_current(b, ix);
        if (by_number && open_ended && n <= 0) {
            b->recno = 0;
            return 1;
        }
        if (n < b->reclen) read_error(b, b->recno);
        // A deleted record is no row: the record-number index passes over it; a chain that
        // reaches one (deleted without being taken off its chain) ends there, as its link
        // field no longer holds a link.
        const bool by_link = b->indexes[size_t(ix)].kind == BBI_KIND_LINK;
        if ((by_number || by_link) && !(b->flags & BBF_NODELTEST)) {
            const int d = BBF_IsDeleted(b);
            if (d < 0) fail(b, "BB Read Error: " + b->sql_name + " record status");
            if (d == 1 && by_link) {
                b->recno = 0;
                return 1;
            }
            if (d == 1) continue;
        }
        // Comes while the record is in the buffer and before the tests that may turn it away, so a
        // chain continues past a record that is no row.
        BBF_SetNextLink(b);
        if (b->cond != nullptr && BB_CheckKey(b, ix) != 0) {
            unpack(b, 1);
            return 4;
        }
        if (selector_differs(b)) continue;
        return finish_row(b);
    }
}

int BB_Previous(TAB* tab) {
    BBF* b = bb(tab);
    const int ix = b->current_index;
    if (ix < 0 || ix >= int(b->indexes.size())) fail(b, "BB Previous without an index: " + b->sql_name);
    // The occurrences are counted upwards only, so there is no way to step back through them.
    if (b->array != nullptr) fail(b, "BB Previous not possible on a table with an array group: " + b->sql_name);
    for (;;) {
        BBF_UnLock(b);
        const long r = BBF_Prev(b);
        if (r == -3) key_error(b);
        // Only -1 means the beginning was reached; other negative results say that the index
        // cannot be read backwards.
        if (r == -1) {
            b->recno = 0;
            return 1;
        }
        if (r < 0) fail(b, "BB Previous not possible on this index: " + b->sql_name);
        lock_record(b, b->recno);
        const int n = read_current(b, ix);
        if (n < b->reclen) read_error(b, b->recno);
        if (b->cond != nullptr && BB_CheckKey(b, ix) != 0) {
            unpack(b, 1);
            return 4;
        }
        if (selector_differs(b)) continue;
        // The same steps as in finish_row without the array part, since tables with an array were
        // refused above.
        if (b->cond != nullptr) {
            unpack(b, 1);
            if (TAB_EvalSelectExpr(b->table, b->cond) == 0) return 4;
        }
        unpack(b, b->cond != nullptr ? 0 : 2);
        return 0;
    }
}

// ---- changes ---------------------------------------------------------------------------------

int BB_Insert(TAB* tab) {
    BBF* b = bb(tab);
    refuse_change(b, 410);
    if (b->kind == BB_KIND_D || b->kind == BB_KIND_X)
        PROCERR(TAB_Connection(tab), b->statement, tab, 410, "no record allocation in D and X files", b->sql_name.c_str());
    check_new_row(b);
    save_position(b);
    // Clears what the last read left in the buffer, so fields that packing does not fill hold
    // zeros.
    std::fill(b->record.begin(), b->record.end(), 0);
    long recno = b->recno;
    if (b->kind != BB_KIND_I) {
        recno = BBF_Getrec(b);
        if (recno < 1) {
            b->recno = 0;
            BBF_UnLock(b);
            // The value -1 is a record held elsewhere and is reported as a time-out; other numbers
            // below 1 are allocation errors.
            if (recno == -1) lock_time_out(b);
            fail(b, "BB Record Allocation Error " + std::to_string(recno) + ": " + b->sql_name);
        }
        b->recno = recno;
    }
    // Shared by the failures below: gives the record back, frees the locks and drops the saved
    // position. An index-only table has no record to give back.
    auto release = [&] {
        if (b->kind != BB_KIND_I) BBF_Delrec(b, recno);
        BBF_UnLock(b);
        b->saved = false;
    };
    if (BB_Pack(b, BB_MODE_INSERT) != 0) {
        // A record just taken from the end of the file has no bytes yet past those the
        // allocation cleared: it is written whole before it is freed, else every later scan
        // would stop at it with a short read.
        if (b->kind != BB_KIND_I) {
            const std::vector<uint8_t> blank(size_t(b->reclen), 0);
            BBF_Write(b, blank.data(), b->reclen, recno);
        }
        release();
        pack_failure(b);
    }
    // An index-only row takes its number from what packing left in recno, and its keys carry that
    // number.
    if (b->kind == BB_KIND_I) recno = b->recno;
    else {
        // A packed record that still reads as deleted gets 1 in its first two bytes, otherwise the
        // scans would pass over the new row.
        if (BBF_IsDeleted(b) == 1) put_u16be(b->record.data(), 1);
        if (BBF_Write(b, b->record.data(), b->reclen, recno) != b->reclen) {
            release();
            fail(b, "BB Write Error: " + b->sql_name + " " + std::to_string(recno));
        }
    }
    const std::vector<int> ixs = real_indexes(b);
    const std::vector<DS_LOCK_RQST> rq = index_requests(b, ixs);
    if (BBF_LockIndex(b, rq.data(), int(rq.size())) != 0) {
        release();   // the record just written would otherwise stay, reachable by no key
        lock_time_out(b);
    }
    size_t done = 0;
    for (; done < ixs.size(); ++done) {
        BBF_INDEX& x = b->indexes[size_t(ixs[done])];
        if (BB_PackKey(b, ixs[done], BB_MODE_INSERT) != 0) break;
        BB_GetKey(b, ixs[done], x.old_key.data());
        // Success is the record number coming back; anything else stops the loop, with done
        // counting the indexes already finished.
        if (BBI_Insert(x.bbi, x.old_key.data(), recno) != recno) break;
    }
    if (done == ixs.size()) {
        b->recno = recno;
        restore_position(b);
        BBF_UnLock(b);
        return 0;
    }
    // If the third of three indexes refuses its key, done is 2 and the first two entries are
    // removed before the record is freed.
    for (size_t k = 0; k < done; ++k) {
        BBF_INDEX& x = b->indexes[size_t(ixs[k])];
        BB_GetKey(b, ixs[k], x.old_key.data());
        BBI_Delete(x.bbi, x.old_key.data(), recno);
    }
    release();
    maintenance_failed(b, "Insert");
}

// Changes the row in place. The old entries of the affected indexes are removed, the record is
// written, then the new entries are added; progress is noted per index so that a failure can
// restore the old state. Indexes without a changed key column are left alone.
int BB_Update(TAB* tab) {
    BBF* b = bb(tab);
    refuse_change(b, 410);
    check_new_row(b);
    const long recno = b->recno;
    // The record number of an L, D or X row is where it lives: changing it would overwrite
    // another record. That of an index-only row is what its keys carry, and an update writes
    // the keys with the number they had: a new one would be dropped unseen.
    int number_field = b->recno_field;
    if (b->kind == BB_KIND_I)
        for (size_t i = 0; i < b->fields.size() && number_field < 0; ++i)
            if (b->fields[i].kind == BBK_R) number_field = int(i);
    if (number_field >= 0) {
        COL* rc = TAB_Column(tab, number_field);
        int32_t v = 0;
        // Assigning the number the row already has is allowed; a null or a different one is
        // refused.
        if (rc != nullptr && COL_HasChanged(rc)) {
            if (!COL_IsNull(rc)) std::memcpy(&v, COL_Buffer(rc), 4);
            if (COL_IsNull(rc) || v != recno)
                PROCERR(TAB_Connection(tab), b->statement, tab, 410, "the record number of a row cannot change",
                        b->sql_name.c_str());
        }
    }
    std::vector<int> noted;
    for (size_t i = 0; i < b->indexes.size(); ++i) {
        BBF_INDEX& x = b->indexes[i];
        x.flags &= ~BBX_UPDMASK;
        if (!real_index(x)) continue;
        bool changed = false;
        for (int p = 0; p < x.nparts; ++p) {
            COL* c = TAB_Column(tab, x.parts[p]);
            if (c != nullptr && COL_HasChanged(c)) changed = true;
        }
        if (changed) {
            // Only the index being scanned has a position that the change could lose.
            if (int(i) == b->current_index) save_position(b);
            noted.push_back(int(i));
        }
    }
    const std::vector<DS_LOCK_RQST> rq = index_requests(b, noted);
    if (!noted.empty() && BBF_LockIndex(b, rq.data(), int(rq.size())) != 0) {
        b->saved = false;
        lock_time_out(b);
    }
    // Progress marks within an index's flags: 0x20 once the old entry is out, 0x40 once the new
    // one is in. The second replaces the first.
    constexpr int kOldRemoved = 0x20, kNewInserted = 0x40;
    bool ok = true;
    for (int i : noted) {
        BBF_INDEX& x = b->indexes[size_t(i)];
        // The old key is fetched before BB_Pack changes the record, and kept in old_key in case it
        // has to be put back.
        BB_GetKey(b, i, x.old_key.data());
        if (BBI_Delete(x.bbi, x.old_key.data(), recno) != recno) {
            ok = false;
            break;
        }
        x.flags |= kOldRemoved;
    }
    bool written = false;
    std::vector<uint8_t> kept;
    bool pack_refused = false;
    if (ok) {
        // The image before the change, for the file and the buffer if a later step fails.
        kept = b->record;
        if (BB_Pack(b, BB_MODE_UPDATE) != 0) {
            ok = false;
            pack_refused = true;
        } else if (b->kind != BB_KIND_I && BBF_Write(b, b->record.data(), b->reclen, recno) != b->reclen) {
            ok = false;
        } else {
            written = true;
            for (int i : noted) {
                BBF_INDEX& x = b->indexes[size_t(i)];
                if (BB_PackKey(b, i, BB_MODE_UPDATE) != 0) {
                    ok = false;
                    pack_refused = true;
                    break;
                }
                BB_GetKey(b, i, x.key.data());
                if (BBI_Insert(x.bbi, x.key.data(), recno) != recno) {
                    ok = false;
                    break;
                }
                x.flags = (x.flags & ~BBX_UPDMASK) | kNewInserted;
            }
        }
        if (!ok) {
            if (written) BBF_Write(b, kept.data(), b->reclen, recno);
            b->record = kept;
        }
    }
    if (!ok) {
        // With two indexes where the second refuses its new key, the first carries 0x40 and has
        // the new entry replaced by the old, while the second carries 0x20 and only gets the old
        // one back. An index not reached has no mark and stays as it is.
        for (int i : noted) {
            BBF_INDEX& x = b->indexes[size_t(i)];
            if (x.flags & kNewInserted) BBI_Delete(x.bbi, x.key.data(), recno);
            if (x.flags & (kNewInserted | kOldRemoved)) BBI_Insert(x.bbi, x.old_key.data(), recno);
            x.flags &= ~BBX_UPDMASK;
        }
        // Must come before the error calls, which do not return.
        BBF_UnLock(b);
        b->saved = false;
        if (pack_refused) pack_failure(b);
        maintenance_failed(b, "Update");
    }
    for (int i : noted) {
        b->indexes[size_t(i)].flags &= ~BBX_UPDMASK;
        // The row's new entry may lie ahead of the scan; noting it lets BB_Next skip it.
        if (i == b->current_index) b->moved.insert({i, recno});
    }
    b->recno = recno;
    restore_position(b);
    BBF_UnLock(b);
    return 0;
}

// Removes the keys first and frees the record last, so no entry is left pointing to a freed
// record. If a step fails, the keys already removed are inserted again and the record stays.
int BB_Delete(TAB* tab) {
    BBF* b = bb(tab);
    refuse_change(b, 412);
    if (b->kind == BB_KIND_D || b->kind == BB_KIND_X)
        PROCERR(TAB_Connection(tab), b->statement, tab, 412, "no record allocation in D and X files", b->sql_name.c_str());
    // A row of an array group is one occurrence: removing its record would take the record's
    // other occurrences, rows not asked for, with it.
    if (b->array != nullptr)
        PROCERR(TAB_Connection(tab), b->statement, tab, 412, "a row of an array group is part of a record",
                b->sql_name.c_str());
    const long recno = b->recno;
    save_position(b);
    const std::vector<int> ixs = real_indexes(b);
    const std::vector<DS_LOCK_RQST> rq = index_requests(b, ixs);
    if (BBF_LockIndex(b, rq.data(), int(rq.size())) != 0) {
        b->saved = false;
        lock_time_out(b);
    }
    size_t done = 0;
    for (; done < ixs.size(); ++done) {
        BBF_INDEX& x = b->indexes[size_t(ixs[done])];
        BB_GetKey(b, ixs[done], x.old_key.data());
        if (BBI_Delete(x.bbi, x.old_key.data(), recno) != recno) break;
    }
    // The record is freed only if all its keys are out. The 1 stands for a failed key and leads to
    // the maintenance error below.
    const int freed = done == ixs.size() ? BBF_Delrec(b, recno) : 1;
    if (freed == 0) {
        restore_position(b);
        BBF_UnLock(b);
        return 0;
    }
    for (size_t k = 0; k < done; ++k) {
        BBF_INDEX& x = b->indexes[size_t(ixs[k])];
        // Each index still holds in old_key the key taken out above, so it need not be built
        // again.
        BBI_Insert(x.bbi, x.old_key.data(), recno);
    }
    BBF_UnLock(b);
    b->saved = false;
    if (freed == -1) lock_time_out(b);   // the control record was held elsewhere: the keys are back
    maintenance_failed(b, "Delete");
}

// Hands out the current record number as 4 bytes; out must have room for them but need not be
// aligned.
int BB_GetTabInfo(TAB* tab, void* out) {
    const int32_t r = int32_t(bb(tab)->recno);
    std::memcpy(out, &r, 4);
    return 0;
}

int BB_TabExpr(STMT* stmt, const char* table, char* text, int32_t size) {
    CON* con = STMT_Connection(stmt);
    BB_CONN* c = BB_Conn(con);
    RSET* s = c != nullptr ? c->queries[BBQ_TABLE] : nullptr;
    if (s != nullptr) {
        // The query belongs to the connection and is used again for other tables, so an earlier
        // run is closed before the new name is set. The later exits close it as well.
        RSET_Close(s);
        RSET_ParamText(s, 0, table);
    }
    if (s == nullptr || RSET_Open(s) != 0 || RSET_IsEOF(s)) {
        if (s != nullptr) RSET_Close(s);
        LOGMSG(con, LOG_DBG, "BB Table Not Found:%s", table);
        CON_PostError(__FILE__, __LINE__, con, SQLSTATE_GENERAL_ERROR, 0, (std::string("BB Table Not Found:") + table).c_str());
        return -1;
    }
    // The text is copied before the query is closed, and a null column counts as no expression.
    std::string cond = RSET_Text(s, "cond") != nullptr ? RSET_Text(s, "cond") : "";
    RSET_Close(s);
    if (cond.size() > 255) cond.resize(255);
    while (!cond.empty() && cond.back() == ' ') cond.pop_back();
    if (cond.empty()) {
        LOGMSG(con, LOG_DBG, "BB No Table Expression Found:%s", table);
        CON_PostError(__FILE__, __LINE__, con, SQLSTATE_GENERAL_ERROR, 0,
                      (std::string("BB No Table Expression Found:") + table).c_str());
        return -1;
    }
    // The expression is cut to fit: a size of 10 takes at most 9 characters and the closing zero.
    // With a size of 0 or less nothing is written, yet the result is still 0.
    if (size > 0) {
        const size_t n = std::min(cond.size(), size_t(size - 1));
        std::memcpy(text, cond.data(), n);
        text[n] = '\0';
    }
    return 0;
}
