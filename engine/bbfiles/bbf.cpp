// bbf.cpp - record positions, reads and writes of the BB file layer.
#include "engine/bbfiles/bbf.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/bbfiles/bbswl.h"
#include "engine/bbfiles/bbtype.h"
#include "engine/bbfiles/slock.h"
#include "engine/bbfiles/zmr.h"
#include "engine/bbfiles/zmri.h"
#include "engine/bbfiles/lfs.h"
#include "head/bytes.h"

namespace {

CON* con_of(BBF* bbf) { return bbf->conn != nullptr ? bbf->conn->con : nullptr; }

// BBF_ISSDOS has to be set before the open; BBF_SDFCB is set by BBF_Open once it has found the
// marker bytes in the file.
bool marked_sdos(const BBF* bbf) { return (bbf->flags & BBF_ISSDOS) && (bbf->flags & BBF_SDFCB); }

// The computed offset is handed back even when the seek fails. BBF_Write passes it on to the
// change report.
bool seek(BBF* bbf, long recno, long* offset) {
    *offset = BBF_GetOffset(bbf, recno);
    return *offset >= 0 && LFS_lseek(bbf->fd, off_t(*offset), SEEK_SET) == off_t(*offset);
}

// Writes all of n bytes; the last write's result when it stops short.
long write_all(int fd, const uint8_t* p, long n) {
    long done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, size_t(n - done));
        // An interrupted write is repeated from the same place, while a result of 0 ends the loop
        // so that it can't spin.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w;
        done += w;
    }
    return done;
}

}  // namespace

long BBF_InitialRecno(int table_kind) {
    switch (table_kind) {
        case BB_KIND_D: return 0;
        case BB_KIND_L: case BB_KIND_X: case BB_KIND_I: return 1;
        default: return -1;
    }
}

// For a kind X file recno is itself a byte position after start. Otherwise it counts records: with
// start 0 and reclen 100, record 3 is at 300 in an unmarked file, at 812 in a marked one with
// BBF_SDOSHEADER, and at 712 in a marked one without it, where record 1 directly follows the 512
// bytes.
long BBF_GetOffset(BBF* bbf, long recno) {
    switch (bbf->kind) {
        case BB_KIND_L: case BB_KIND_D:
            if (!marked_sdos(bbf)) return bbf->start + recno * bbf->reclen;
            if (bbf->flags & BBF_SDOSHEADER) return bbf->start + 512 + recno * bbf->reclen;
            return recno == 0 ? bbf->start + 512 : bbf->start + 512 + (recno - 1) * bbf->reclen;
        case BB_KIND_X: return bbf->start + recno;
        default: return -1;
    }
}

int BBF_GetRecLen(BBF* bbf, long recno) {
    // Record 0 of a kind L file counts for at most its first 14 bytes, so BBF_RecordRequest locks
    // just those.
    if (recno == 0 && bbf->kind == BB_KIND_L) return bbf->reclen < 14 ? bbf->reclen : 14;
    return bbf->reclen;
}

// Judges the bytes now in bbf->record, so the record must have been read there first. Gives 1 for
// deleted, 0 for in use and -1 for an unknown kind.
int BBF_IsDeleted(BBF* bbf) {
    if (bbf->kind != BB_KIND_L) return bbf->kind == BB_KIND_D || bbf->kind == BB_KIND_X || bbf->kind == BB_KIND_I ? 0 : -1;
    const uint8_t* r = bbf->record.data();
    if (bbf->flags & BBF_SDOSSTATUS) return r[0] == 0xEA ? 1 : 0;
    int16_t status = get_i16be(r);
    // The status is signed: bytes FF FF read as -1, which means deleted in a plain file but in use
    // under BBF_ISKVT, where only 0 marks a deleted record.
    if (bbf->flags & BBF_ISKVT) return status == 0 ? 1 : 0;
    return status <= 0 ? 1 : 0;
}

// For kind L the number is read afresh from bytes 6 to 9 of record 0, big-endian. Records too
// short to hold those bytes, and other kinds, fall back on last_record. A failed or short read
// gives -1.
long BBF_LastUsed(BBF* bbf) {
    if (bbf->kind != BB_KIND_L) return bbf->last_record;
    int n = BBF_GetRecLen(bbf, 0);
    if (n < 10) return bbf->last_record;
    uint8_t rec0[14] = {};
    long offset;
    if (!seek(bbf, 0, &offset)) return -1;
    ssize_t r = read(bbf->fd, rec0, size_t(n));
    if (r < 10) return -1;
    return long(get_u32be(rec0 + 6));
}

namespace {
constexpr long kAhead = 64 * 1024;
// An ahead_at of -1 marks the window as empty; the vector keeps its memory for the next fill.
void drop_ahead(BBF* bbf) { bbf->ahead_at = -1; }
}  // namespace

long BBF_ScanLastUsed(BBF* bbf, long recno) {
    // Record 0 is read again only when the scan passes the last known number. A failed read leaves
    // -1 here, so the next call tries again.
    if (bbf->known_last < 0 || recno > bbf->known_last) {
        bbf->known_last = BBF_LastUsed(bbf);
        drop_ahead(bbf);   // records appended since may lie in what was read ahead
    }
    return bbf->known_last;
}

// Serves a scan from a window of the file, so that many records cost one pread. With reclen 100 a
// full window holds 655 whole records; the next one lies partly outside and starts a new window at
// its own offset.
int BBF_ScanRead(BBF* bbf, uint8_t* buffer, long recno) {
    if ((bbf->flags & BBF_LOCKREAD) || bbf->kind == BB_KIND_I || bbf->reclen <= 0 || bbf->reclen > kAhead)
        return BBF_Read(bbf, buffer, 0, recno, 1);
    long offset = BBF_GetOffset(bbf, recno);
    long n = bbf->reclen;
    if (bbf->ahead_at < 0 || offset < bbf->ahead_at || offset + n > bbf->ahead_at + long(bbf->ahead.size())) {
        // An earlier short read may have shrunk the vector, so it is brought back to full size
        // before pread fills it.
        bbf->ahead.resize(size_t(kAhead));
        ssize_t got = pread(bbf->fd, bbf->ahead.data(), size_t(kAhead), off_t(offset));
        if (got < n) {   // the file ends here: read it the ordinary way, which logs a read of nothing
            drop_ahead(bbf);
            return BBF_Read(bbf, buffer, 0, recno, 1);
        }
        // Cut to the bytes really read, because the test above takes the vector's size as the end
        // of the valid data.
        bbf->ahead.resize(size_t(got));
        bbf->ahead_at = offset;
    }
    std::memcpy(buffer, bbf->ahead.data() + (offset - bbf->ahead_at), size_t(n));
    return int(n);
}

// A size of 0 asks for the whole record, or the whole key for kind I. The result is the number of
// bytes read, which can be less than size at the end of the file, or -1 when the seek fails.
int BBF_Read(BBF* bbf, uint8_t* buffer, int size, long recno, int log) {
    if (size == 0) size = bbf->kind == BB_KIND_I && !bbf->indexes.empty() ? bbf->indexes[0].key_length : bbf->reclen;
    int got = 0;
    if (bbf->kind == BB_KIND_I) {
        if (bbf->indexes.empty()) return 0;
        const std::vector<uint8_t>& key = bbf->indexes[0].key;
        got = size < int(key.size()) ? size : int(key.size());
        std::memcpy(buffer, key.data(), size_t(got));
    } else {
        long offset;
        if (!seek(bbf, recno, &offset)) {
            got = -1;
        } else {
            for (;;) {
                // One read may return only part of the record, so the loop goes on until size is
                // reached, the file ends or an error comes.
                ssize_t r = read(bbf->fd, buffer + got, size_t(size - got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += int(r);
                if (got == size) break;
            }
        }
    }
    // The map server sees complete reads of the record buffer (not record 0 of a plain file).
    if (got == size && size > 0 && bbf->kind != BB_KIND_I && buffer == bbf->record.data() &&
        (bbf->kind != BB_KIND_L || recno != 0))
        ZMR_Map(bbf, 'I');
    // Only a read that got nothing is logged; a short one is left for the caller to see in the
    // result.
    if (got <= 0 && log > 0)
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Read Error: %s %u", bbf->sql_name, (unsigned long)recno);
    return got;
}

int BBF_Write(BBF* bbf, const uint8_t* data, int length, long recno) {
    // There is no file to write for kind I, so the full length is reported as success.
    if (bbf->kind == BB_KIND_I) return length;
    // The window may hold the old bytes of this record, and a later BBF_ScanRead would return
    // them.
    drop_ahead(bbf);
    long offset;
    long w = -1;
    if (data == bbf->record.data() && (bbf->kind != BB_KIND_L || recno != 0)) ZMR_Map(bbf, 'O');
    if (seek(bbf, recno, &offset)) {
        w = write_all(bbf->fd, data, length);
        // A short record is filled with zeros to reclen, so nothing of a longer earlier record
        // stays behind the new data. For reclen 1200 and length 100 the 1100 bytes left go out as
        // 512, 512 and 76. Kind X is left out, as its positions are bytes, not record slots.
        if (w == length && length < bbf->reclen && bbf->kind != BB_KIND_X) {
            static const uint8_t zeros[512] = {};
            long left = bbf->reclen - length;
            while (left > 0 && w == length) {
                long piece = left < 512 ? left : 512;
                if (write_all(bbf->fd, zeros, piece) != piece) w = -1;
                left -= piece;
            }
        }
    }
    // A failed seek also ends here, since w starts at -1, as does a failed padding write.
    if (w != length) {
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Write Error: %s %u", bbf->sql_name, (unsigned long)recno);
        return int(w);
    }
    if (bbf->conn != nullptr && bbf->conn->change_capture) {
        // The report carries the whole record as written, padding included.
        std::vector<uint8_t> whole(data, data + length);
        if (int(whole.size()) < bbf->reclen) whole.resize(size_t(bbf->reclen), 0);
        // data now points into whole, which must therefore live until the SWL calls below are
        // done.
        data = whole.data();
        if (bbf->kind == BB_KIND_L) {
            Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "SWL_LWrite - table: %s", bbf->sql_name);
            // Kind L changes are reported by record number, those of other kinds by file name and
            // byte offset.
            SWL_LWrite(bbf->fd, recno, data, bbf->reclen, bbf->logical);
        } else {
            Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "SWL_Write - table: %s", bbf->sql_name);
            SWL_Write(data, bbf->reclen, bbf->data_file.c_str(), offset);
        }
    }
    return length;
}

// ---- opening, locks, allocation and index walks

namespace {

constexpr uint8_t kSdosMarker[3] = {0xAB, 0xCD, 0xEF};

// Runs attempt until it answers 0 or more, sleeping one second between tries while the
// connection's time-out allows.
template <typename F>
int with_retry(BBF* bbf, F attempt) {
    // A time-out of 0, also used without a connection, means one attempt; 3 means up to four
    // attempts with three sleeps between them; a negative one means trying for ever.
    int timeout = bbf->conn != nullptr ? bbf->conn->lock_timeout : 0;
    for (long tries = 0;; ++tries) {
        int r = attempt();
        if (r >= 0) return r;
        if (timeout >= 0 && tries >= timeout) return r;
        sleep(1);
    }
}

// The name becomes part of each lock request, so processes meet on the same lock only if they
// choose the same name. The pointer belongs to bbf and must not outlive it.
const char* lock_name(BBF* bbf) {
    int choice = bbf->conn != nullptr ? bbf->conn->lockname : 0;
    if (choice == 1) return bbf->sql_name.c_str();
    if (choice == 2) return bbf->data_file.c_str();
    return bbf->logical;
}

// Must run straight after the BBI call it judges, as it asks for the last error. The four codes
// listed are kept in index_error and make the walk functions return -3; for other codes the caller
// goes by the record number it got.
bool key_error(BBF* bbf) {
    int e = BBI_LastError();
    if (e == 2 || e == 4 || e == 15 || e == 16) {
        bbf->index_error = e;
        return true;
    }
    return false;
}

int sdos_flags(const BBF* bbf) {
    return ((bbf->flags & BBF_SDOSSTATUS) ? 1 : 0) | ((bbf->flags & BBF_SDOSHEADER) ? 2 : 0);
}

// Frees a record under the control record's lock, which the caller holds.
void free_record(BBF* bbf, long recno, int* err) {
    // Without a connection, 11 and 0 stand in for the active settings, the same values BBF_Getrec
    // passes when it allocates.
    BB_CONN* c = bbf->conn;
    ZMRI_DelrecEx(bbf->fd, bbf->reclen, (bbf->flags & BBF_SDFCB) ? 1 : 0, bbf->start, recno,
                  (bbf->flags & BBF_DELREC) ? 1 : 0, (bbf->flags & BBF_ISKVT) ? 1 : 0, (bbf->flags & BBF_ISSDOS) ? 1 : 0,
                  sdos_flags(bbf), err, c != nullptr ? c->active_pos : 11, c != nullptr ? c->active_is_max : 0);
}

// Process record lock over a record's range (SLOCK).
int slock(BBF* bbf, long recno, int type) {
    BB_OPENFILE* e = BB_GetFile(bbf);
    if (e == nullptr) return -1;
    // The place is counted from record 0, not from the start of the file, and moved on by 512:
    // record 3 with reclen 100 in an unmarked file gives 300 + 512 = 812. wqt_slock is passed no
    // offset, so the seek has to come first.
    DS_LOCK_RQST rq = BBF_RecordRequest(bbf, recno);
    if (LFS_lseek(bbf->fd, off_t(rq.start + 512), SEEK_SET) < 0) return -1;
    return wqt_slock(bbf->fd, int(e->st.st_dev), int(e->st.st_ino), type, 1, bbf->reclen);
}

}  // namespace

int BBF_Open(BBF* bbf) {
    if (bbf->kind > BB_KIND_I || bbf->kind < 0) {
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Invalid File Type for %s", bbf->sql_name);
        return -1;
    }
    if (bbf->kind == BB_KIND_I) {
        // Nothing is opened for kind I, and BBF_Close leaves such a table alone.
        bbf->fd = -1;
        return 0;
    }
    bbf->fd = BB_OpenFile(bbf, bbf->data_file.c_str());
    if (bbf->fd < 0) return -1;
    BB_OPENFILE* e = BB_GetFile(bbf);
    if (e != nullptr && (e->flags & BB_OPENFILE_READONLY)) bbf->flags |= BBF_READONLY;
    // Cleared first so that a result from an earlier open can't linger; BBF_GetOffset depends on
    // this flag for every record position of an SDOS file.
    bbf->flags &= ~BBF_SDFCB;
    if (bbf->flags & BBF_ISSDOS) {
        uint8_t m[4] = {};
        if (LFS_lseek(bbf->fd, off_t(bbf->start + 20), SEEK_SET) >= 0 && read(bbf->fd, m, 4) == 4 &&
            std::memcmp(m, kSdosMarker, 3) == 0) {
            // The byte after the marker tells the kind of control block. With a value other than
            // 0, 2 or 3 the open succeeds, but the file is treated as unmarked.
            if (m[3] == 0x00 || m[3] == 0x03) {
                bbf->flags |= BBF_SDFCB;
            } else if (m[3] == 0x02) {   // a control block of another file kind: records would overwrite it
                BB_CloseFile(bbf, bbf->fd);
                bbf->fd = -1;
                Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "BB Open Failed:%s", bbf->sql_name);
                return -1;
            }
        }
    }
    return 0;
}

int BBF_Close(BBF* bbf) {
    if (bbf->kind == BB_KIND_I || bbf->fd < 0) return 0;
    // Locks go first, because releasing an SLOCK range still needs the open descriptor.
    BBF_UnLock(bbf);
    BB_CloseFile(bbf, bbf->fd);
    bbf->fd = -1;
    return 0;
}

// The start is relative to record 0, so it leaves out both bbf->start and the 512 byte header. In
// an unmarked kind L file with reclen 100, record 3 gives start 300 and length 100, and record 0
// gives start 0 and length 14.
DS_LOCK_RQST BBF_RecordRequest(BBF* bbf, long recno) {
    return {lock_name(bbf), BBF_GetOffset(bbf, recno) - BBF_GetOffset(bbf, 0), BBF_GetRecLen(bbf, recno)};
}

// Takes the DS_LOCK first and then, under BBF_SLOCK, the process lock. bbf remembers just one data
// lock, so a caller that still holds one must save its handle before calling, as BBF_Delrec does.
int BBF_Lock(BBF* bbf, long recno) {
    DS_LOCK_RQST rq = BBF_RecordRequest(bbf, recno);
    int h = with_retry(bbf, [&] { return DS_LOCK_Lock(bbf->locktype, 1, &rq); });
    if (h < 0) {
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Lock Failed: %s %u (%d)", bbf->sql_name,
               (unsigned long)recno, bbf->conn != nullptr ? bbf->conn->lock_timeout : 0);
        return -1;
    }
    if (bbf->flags & BBF_SLOCK) {
        if (with_retry(bbf, [&] { return slock(bbf, recno, SLOCK_LOCK); }) < 0) {
            // Without the second lock the first is given back, so a failed call leaves nothing
            // held.
            DS_LOCK_Unlock(bbf->locktype, 1, h);
            Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB SLock Failed: %s %u", bbf->sql_name,
                   (unsigned long)recno);
            return -1;
        }
    }
    // Set only after both locks are held; on failure the fields keep their earlier values.
    bbf->data_lock = h;
    bbf->locked_record = recno;
    return 0;
}

// recno must be the record that was locked, since the SLOCK range is worked out from it again.
// Calling this with no lock held does nothing.
void BBF_UnLockData(BBF* bbf, long recno) {
    if (bbf->data_lock < 0) return;
    if (bbf->flags & BBF_SLOCK) slock(bbf, recno, SLOCK_UNLOCK);
    DS_LOCK_Unlock(bbf->locktype, 1, bbf->data_lock);
    bbf->data_lock = -1;
}

// All requests are locked in one call under one handle. The count is kept because the unlock needs
// it along with the handle.
int BBF_LockIndex(BBF* bbf, const DS_LOCK_RQST* requests, int count) {
    if (count == 0) return 0;
    int h = with_retry(bbf, [&] { return DS_LOCK_Lock(bbf->locktype, count, requests); });
    if (h < 0) {
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Index Lock Failed: %s %u", bbf->sql_name,
               (unsigned long)bbf->recno);
        return -1;
    }
    bbf->index_lock = h;
    bbf->index_lock_count = count;
    return 0;
}

int BBF_UnLock(BBF* bbf) {
    int r = 0;
    if (bbf->data_lock >= 0) BBF_UnLockData(bbf, bbf->locked_record);
    if (bbf->index_lock >= 0) {
        r = DS_LOCK_Unlock(bbf->locktype, bbf->index_lock_count, bbf->index_lock);
        bbf->index_lock = -1;
    }
    return r;
}

long BBF_Getrec(BBF* bbf) {
    if (bbf->kind == BB_KIND_I) return bbf->recno;
    if (bbf->kind != BB_KIND_L) return -1;
    drop_ahead(bbf);
    if (BBF_Lock(bbf, 0) != 0) return -1;
    int err = 0;
    // A last_record of 0 means no limit is set, so the largest 32-bit signed number is passed.
    long last = bbf->last_record == 0 ? 2147483647L : bbf->last_record;
    BB_CONN* c = bbf->conn;
    long r = ZMRI_Getrec_LFSEx(bbf->fd, bbf->reclen, (bbf->flags & BBF_SDFCB) ? 1 : 0, bbf->start, last,
                               sdos_flags(bbf), (bbf->flags & BBF_DELREC) ? 1 : 0, (bbf->flags & BBF_ISSDOS) ? 1 : 0,
                               &err, c != nullptr ? c->active_pos : 11, c != nullptr ? c->active_is_max : 0);
    // Record 0 is released before the new record is locked, because data_lock has room for one
    // handle.
    BBF_UnLockData(bbf, 0);
    // Failures become negative codes: -1 turns into -14, and 0 turns into the negated err, so an
    // err of 5 gives -5, or into -14 when err was not set.
    if (r == -1) r = -14;
    else if (r == 0) r = -(err != 0 ? err : 14);
    if (r < 1) {
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Get Record Error [%d]: %s", r, bbf->sql_name);
        return r;
    }
    if (BBF_Lock(bbf, r) != 0) {
        // Another process holds the new record's range: the record goes back to the file, or it
        // would stay allocated and counted, reachable by no key.
        bool freed = false;
        if (BBF_Lock(bbf, 0) == 0) {
            free_record(bbf, r, &err);
            BBF_UnLockData(bbf, 0);
            freed = err == 0;
        }
        if (!freed)
            Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Get Record Error: record %ld of %s stays allocated", r,
                   bbf->sql_name);
        // The caller gets -1 even when the record was freed again, as it has no record to use
        // either way.
        return -1;
    }
    if (c != nullptr && c->change_capture) {
        SWL_GetRec(bbf->fd, r);
        Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "SWL_GetRec - table: %s", bbf->sql_name);
    }
    return r;
}

int BBF_Delrec(BBF* bbf, long recno) {
    if (bbf->kind == BB_KIND_I) return 0;
    if (bbf->kind != BB_KIND_L) return -1;
    drop_ahead(bbf);
    // A data lock already held is taken to cover recno; otherwise the record is locked here.
    if (bbf->data_lock < 0 && BBF_Lock(bbf, recno) != 0) return -1;
    int held = bbf->data_lock;
    long held_record = bbf->locked_record;
    // The handle is set aside so that locking and unlocking record 0 can't overwrite or release
    // the record's own lock. It is put back below on success and failure alike, and stays held
    // until the caller unlocks.
    bbf->data_lock = -1;
    int err = 0;
    if (BBF_Lock(bbf, 0) != 0) {
        err = -1;
    } else {
        free_record(bbf, recno, &err);
        BBF_UnLockData(bbf, 0);
    }
    bbf->data_lock = held;
    bbf->locked_record = held_record;
    if (err == 0 && bbf->conn != nullptr && bbf->conn->change_capture) {
        // The report takes its data from the record buffer, so that must still hold the deleted
        // record.
        SWL_DelRecP2(recno, bbf->reclen, bbf->logical, bbf->record.data());
        Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "SWL_DelRec - table: %s", bbf->sql_name);
    }
    if (err != 0)
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Delete Record Error [%d]: %s", err, bbf->sql_name);
    return err;
}

// Places the current index by the key in the record fields and sets recno without reading the
// record. Mode 1 wants an exact match, mode 3 also takes a neighbouring key, and mode 2 does too
// but steps past an exact match. Gives 0 when found, 1 when not, -1 for a bad index or mode and -3
// for an index error.
int BBF_Start(BBF* bbf, int mode) {
    int ix = bbf->current_index;
    if (ix < 0 || ix >= int(bbf->indexes.size())) return -1;
    BBF_INDEX& x = bbf->indexes[size_t(ix)];
    if (mode < 1 || mode > 3) {
        Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "BB Bad Start Mode: %s", bbf->sql_name);
        return -1;
    }
    bool found = false;
    // A key no field can hold finds nothing; one below a field's range and asked for exactly
    // finds nothing either, and otherwise starts at the lowest key.
    if (BB_PackKey(bbf, ix, 0) == 0 && !(bbf->start_below && mode == 1)) {
        if (x.key.size() < size_t(x.key_length) + 8) x.key.resize(size_t(x.key_length) + 8, 0);
        BB_GetKey(bbf, ix, x.key.data());
        // With the flag off, the next BBF_Next or BBF_Prev returns recno itself instead of moving
        // on.
        x.flags &= ~BBX_ONENTRY;
        if (x.kind == BBI_KIND_LINK) {
            // For a link index bytes 0 to 3 of the key hold the record to visit next, and bytes 4
            // to 7 keep the starting number, which BBF_SetNextLink later writes into the records.
            std::memcpy(x.key.data() + 4, x.key.data(), 4);
            bbf->recno = long(get_u32be(x.key.data()));
            found = true;
        } else if (x.kind == BBI_KIND_RECNO) {
            if (bbf->recno == 0) bbf->recno = BBF_InitialRecno(bbf->kind);
            found = true;
        } else {
            long r = BBI_Start(x.bbi, x.key.data());
            if (key_error(bbf)) return -3;
            // The sign tells the kind of hit: 17 is an exact match at record 17, while -17 means
            // record 17 under another key, which mode 1 refuses.
            if (r > 0) {
                bbf->recno = r;
                found = true;
                // Marks the exact match as already visited, so BBF_Next goes to the entry after
                // it. When start_below is set the key stands for the lowest one, not the one asked
                // for, so its record must not be skipped.
                if (mode == 2 && !bbf->start_below) x.flags |= BBX_ONENTRY;
            } else if (r < 0) {
                bbf->recno = -r;
                found = mode != 1;
            }
        }
    }
    if (!found) {
        Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, mode == 2 ? "BB Start not Found: %s" : "BB Start Not Found: %s",
               bbf->sql_name);
        return 1;
    }
    return 0;
}

// The first call after BBF_Start returns the record found there; later calls move on. Only the
// position changes: the caller reads the record.
long BBF_Next(BBF* bbf) {
    int ix = bbf->current_index;
    if (ix < 0 || ix >= int(bbf->indexes.size())) return -1;
    BBF_INDEX& x = bbf->indexes[size_t(ix)];
    long r;
    if (!(x.flags & BBX_ONENTRY)) {
        r = bbf->recno;
    } else if (x.kind == BBI_KIND_RECNO) {
        // Kind X numbers are byte positions, so adding 1 would not lead to the next record.
        if (bbf->kind == BB_KIND_X) return -1;
        r = bbf->recno + 1;
        if (x.key.size() < 4) x.key.resize(4);
        put_u32be(x.key.data(), uint32_t(r));
    } else if (x.kind == BBI_KIND_LINK) {
        // This number was put in the key by BBF_SetNextLink, which must run after each record is
        // read; otherwise the walk returns the same record again. A link of 0 ends the chain.
        r = long(get_u32be(x.key.data()));
    } else {
        r = BBI_Next(x.bbi, x.key.data());
        if (key_error(bbf)) return -3;
    }
    x.flags |= BBX_ONENTRY;
    // Numbering from 0, a D file's record-number index may stand on record 0; any other 0 is none.
    const bool record_zero = r == 0 && x.kind == BBI_KIND_RECNO && bbf->kind == BB_KIND_D;
    if (r < 0 || (r == 0 && !record_zero)) {
        Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "BB Next not Found: %s", bbf->sql_name);
        return -1;
    }
    bbf->recno = r;
    return r;
}

long BBF_Prev(BBF* bbf) {
    int ix = bbf->current_index;
    if (ix < 0 || ix >= int(bbf->indexes.size())) return -1;
    BBF_INDEX& x = bbf->indexes[size_t(ix)];
    // Chains and plain record numbers can be walked forwards only; -2 tells this apart from the
    // end of the index, which is -1.
    if (x.kind == BBI_KIND_LINK || x.kind == BBI_KIND_RECNO) return -2;
    long r;
    if (x.flags & BBX_ONENTRY) {
        r = BBI_Prev(x.bbi, x.key.data());
        if (key_error(bbf)) return -3;
    } else {
        r = bbf->recno;
    }
    x.flags |= BBX_ONENTRY;
    if (r <= 0) {
        Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "BB Prev not Found: %s", bbf->sql_name);
        return -1;
    }
    bbf->recno = r;
    return r;
}

// Expects the record just read in bbf->record. It moves the link found there into the key for the
// next BBF_Next and shows the chain's starting number in its place.
void BBF_SetNextLink(BBF* bbf) {
    int ix = bbf->current_index;
    if (ix < 0 || ix >= int(bbf->indexes.size())) return;
    BBF_INDEX& x = bbf->indexes[size_t(ix)];
    if (x.kind != BBI_KIND_LINK || x.nparts < 1) return;
    const BBF_FIELD& f = bbf->fields[size_t(x.parts[0])];
    // Field offsets count from 1: offset 5 with length 4 covers bytes 4 to 7 of the buffer. A
    // field reaching outside the record is left alone.
    if (f.offset <= 0 || f.offset - 1 + f.length > int(bbf->record.size())) return;
    uint8_t* p = bbf->record.data() + f.offset - 1;
    bbf->link_field = x.parts[0];
    // The stored bytes must be copied before the field is overwritten below, as they are the only
    // copy of the real link in its file form.
    bbf->link_stored.assign(p, p + f.length);
    put_u32be(x.key.data(), uint32_t(BB_ReadUIntegerData(p, f.length)));
    BB_WriteIntegerData(int64_t(get_u32be(x.key.data() + 4)), p, f.length);
}
