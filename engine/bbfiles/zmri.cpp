// zmri.cpp - data record files, file creation and the index lock (see zmri.h).
#include "engine/bbfiles/zmri.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "engine/bbfiles/dslock.h"
#include "engine/bbfiles/ib.h"
#include "engine/bbfiles/lfs.h"
#include "engine/bbfiles/wqtlock.h"
#include "head/bytes.h"

namespace {

// Allocates, deletes, reads and writes fixed-length records, creates data and index files, and
// takes the index lock. A record number is turned into a file offset through Layout, while
// read_rec0 and write_rec0 carry the header in record 0. Allocation pops the chain of deleted
// records or raises the last used number, and deletion pushes onto that chain. The write paths end
// in CheckWrite, which guards the size limit. The record routines take no lock themselves, so a
// caller must hold one across a call. The check level and lock slot are process-wide.
struct ZmriState {
    int check_level = 1;
    int lock_slot = -1;            // the index lock's table slot while held
};
ZmriState& Z() {
    static ZmriState s;
    return s;
}

// Reported for unusable arguments as well as for a damaged header, chain or record.
constexpr int kDataError = 10;

// The write error of allocation and deletion from a CheckWrite result.
int gr_err(int cw) { return cw == 0 ? 0 : cw == 7 ? 7 : cw == 11 ? 11 : 12; }

// Moves the descriptor's file position and leaves it behind the written bytes. A failed seek gives
// 8, which gr_err turns into 12.
int write_at(int fd, long off, const uint8_t* buf, long n) {
    if (off < 0 || LFS_lseek(fd, off, SEEK_SET) != off) return 8;
    return CheckWrite(fd, buf, n);
}

// Where the header and record n lie in the allocation and deletion routines' layouts.
struct Layout {
    long start;
    int reclen;
    bool block;        // SDOS with a 512-byte control block
    // Has an effect only together with block; a plain file ignores it.
    bool slot;         // header slot after the block
    long header() const { return block && slot ? start + 512 : start; }
    long record(long n) const {
        // Record 0 needs its own case: with a block and no slot, the formula below would put it at
        // start + 512 - reclen, inside the block.
        if (n == 0) return header();
        // With reclen 20 and start 0, record 1 lies at 512 without the slot and at 532 with it; in
        // a plain file it lies at 20.
        if (block) return slot ? start + 512 + n * long(reclen) : start + 512 + (n - 1) * long(reclen);
        return start + n * long(reclen);
    }
};

// The header fields the routines use.
struct Rec0 {
    // Keeps the header bytes as read, so write_rec0 puts back unchanged those it does not decode.
    uint8_t raw[14] = {};
    int len = 0;                   // min(record length, 14)
    int16_t status = 0;
    int32_t chain = -1;
    // Stays -1 for records shorter than 10 bytes, which have no room for the counter; such files
    // can allocate only from the chain.
    int32_t last_used = -1;
    int32_t active = 0;
};

// The position counts from 1 and the field takes four bytes, so 11 covers raw[10] to raw[13], the
// last place inside the 14-byte header.
bool active_used(int reclen, int pos) { return reclen >= 14 && pos >= 1 && pos <= 11; }

bool read_rec0(int fd, const Layout& l, int pos, Rec0* h) {
    h->len = std::min(l.reclen, 14);
    if (LFS_read_at(fd, l.header(), h->raw, h->len) != h->len) return false;
    h->status = get_i16be(h->raw);
    h->chain = get_i32be(h->raw + 2);
    h->last_used = l.reclen >= 10 ? get_i32be(h->raw + 6) : -1;
    if (active_used(l.reclen, pos)) h->active = get_i32be(h->raw + pos - 1);
    return true;
}

// Patches the decoded fields into the raw bytes and writes only h.len of them. With 12-byte
// records that is 12 bytes, so record 1 right behind the header is not touched.
int write_rec0(int fd, const Layout& l, int pos, Rec0& h) {
    put_i16be(h.raw, h.status);
    put_i32be(h.raw + 2, h.chain);
    if (l.reclen >= 10) put_i32be(h.raw + 6, h.last_used);
    if (active_used(l.reclen, pos)) put_i32be(h.raw + pos - 1, h.active);
    return gr_err(write_at(fd, l.header(), h.raw, h.len));
}

// Arguments every routine checks before it reads or writes anything.
bool sound_args(int fd, int reclen, long start, int pos) {
    // Six bytes is the least a record can have, because a deleted one must hold two marker bytes
    // and a 32-bit link.
    return fd >= 0 && reclen >= 6 && start >= 0 && pos >= 1 && pos <= 11;
}

// Record position of the transfer routines.
long xfer_pos(long start, int reclen, long recno, int flags) {
    Layout l{start, reclen, (flags & 1) != 0, (flags & 2) != 0};
    return l.record(recno);
}

}  // namespace

int CheckWrite(int fd, const void* buf, long n) {
    off_t here = LFS_lseek(fd, 0, SEEK_CUR);
    if (here < 0) return errno == EBADF ? 7 : 8;
    // Compares the offset of the last byte to be written, so a file may end exactly on the limit.
    if (long(here) + n - 1 > IB_FILE_LIMIT) return 11;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    for (;;) {
        ssize_t r = write(fd, p, size_t(n));
        if (r < 0 && errno == EINTR) continue;
        if (r == n) return 0;
        // A short write is not continued: it is reported as 11, and the bytes already written stay
        // in the file.
        if (r >= 0) return 11;
        if (errno == EBADF) return 7;
        if (errno == EFBIG) return 11;
        return 8;
    }
}

// Prefers the head of the delete chain and raises the last used number only when the chain is
// empty. The header goes to disk before the number is returned, so the next allocation cannot hand
// out the same record.
long ZMRI_Getrec_LFSEx(int fd, int reclen, int has_ctrl, long start, long last_allowed, int sdos_flags,
                       int clear, int isSDOS, int* err, int active_pos, int active_is_max) {
    *err = 0;
    if (!sound_args(fd, reclen, start, active_pos)) {
        *err = kDataError;
        return 0;
    }
    Layout l{start, reclen, has_ctrl && isSDOS, (sdos_flags & 2) != 0};
    Rec0 h;
    if (!read_rec0(fd, l, active_pos, &h)) {
        *err = kDataError;
        return 0;
    }
    // The comparisons are unsigned, so a damaged negative counter is caught too: -2 becomes
    // 0xFFFFFFFF after the increment, lies above a limit of 1000 and gives -1.
    const uint32_t limit = uint32_t(last_allowed);
    long recno;
    // Must be remembered here, because h.chain is replaced by the next link before the active
    // count is adjusted.
    bool reuse = h.chain != -1;
    if (!reuse) {
        if (h.last_used == -1) return -1;
        uint32_t n = uint32_t(h.last_used) + 1;
        if (n > limit) return -1;
        recno = long(n);
        h.last_used = int32_t(n);
    } else {
        // The chain head must be a record of this file that carries a deleted header.
        if (h.chain <= 0 || uint32_t(h.chain) > limit) {
            *err = kDataError;
            return 0;
        }
        recno = h.chain;
        uint8_t d[6];
        if (LFS_read_at(fd, l.record(recno), d, 6) != 6) {
            *err = kDataError;
            return 0;
        }
        if (sdos_flags & 1) {
            if (d[0] != ZMRI_DEL_MARKER) {
                *err = 9;
                return 0;
            }
        } else if (get_i16be(d) != 0) {
            *err = kDataError;
            return 0;
        }
        // Pops the head. The new head is not checked now but when a later allocation takes it.
        h.chain = get_i32be(d + 2);
    }
    // When the field holds the highest record number instead of a count, reusing a record inside
    // the file must not raise it; a new record at the end does.
    if (!(reuse && active_is_max)) ++h.active;
    if ((*err = write_rec0(fd, l, active_pos, h)) != 0) return 0;
    // Wipes the old link of a reused record. A zero status with a nonzero link would make a
    // checked deletion take the live record for a deleted one.
    if (!isSDOS && clear) {
        const uint8_t zero[6] = {};
        if ((*err = gr_err(write_at(fd, start + recno * long(reclen), zero, 6))) != 0) return 0;
    }
    if (recno == 0 || uint32_t(recno) > limit) {
        *err = kDataError;
        return 0;
    }
    return recno;
}

long ZMRI_Getrec_LFS(int fd, int reclen, int has_ctrl, long start, long last_allowed, int sdos_flags,
                     int clear, int isSDOS, int* err) {
    return ZMRI_Getrec_LFSEx(fd, reclen, has_ctrl, start, last_allowed, sdos_flags, clear, isSDOS, err,
                             ZMRI_ACTIVE_POS, 0);
}

long ZMRI_Getrec(int fd, int reclen, int has_ctrl, long start, long last_allowed, int sdos_flags, int clear,
                 int isSDOS, int* err) {
    return ZMRI_Getrec_LFS(fd, reclen, has_ctrl, start, last_allowed, sdos_flags, clear, isSDOS, err);
}

void ZMRI_DelrecEx(int fd, int reclen, int has_ctrl, long start, long recno, int check, int /*isKVT*/,
                   int isSDOS, int sdos_flags, int* err, int active_pos, int active_is_max) {
    *err = 0;
    // The number is stored as a signed 32-bit link, hence the upper bound.
    if (!sound_args(fd, reclen, start, active_pos) || recno < 1 || recno > 0x7FFFFFFF) {
        *err = kDataError;
        return;
    }
    Layout l{start, reclen, has_ctrl && isSDOS, (sdos_flags & 2) != 0};
    Rec0 first;
    if (!read_rec0(fd, l, active_pos, &first)) {
        *err = kDataError;
        return;
    }
    uint8_t d[6];
    if (LFS_read_at(fd, l.record(recno), d, 6) != 6) {     // no such record
        *err = kDataError;
        return;
    }
    if (sdos_flags & 1) {
        if (d[0] == ZMRI_DEL_MARKER) {
            *err = 13;
            return;
        }
    } else if (check && get_i16be(d) == 0 && get_u32be(d + 2) != 0) {
        *err = kDataError;
        return;
    }
    d[0] = (sdos_flags & 1) ? ZMRI_DEL_MARKER : 0;
    d[1] = 0;
    put_i32be(d + 2, first.chain);
    // The record is written before the header. If this write fails, the header still names the old
    // chain; the other order could leave the head pointing to a record without a link.
    if ((*err = gr_err(write_at(fd, l.record(recno), d, 6))) != 0) return;
    Rec0 again;
    if (!read_rec0(fd, l, active_pos, &again)) {
        *err = kDataError;
        return;
    }
    // Status, chain and active count derive from the first read; the last used number and the
    // undecoded bytes come from the second.
    again.status = first.status;
    again.chain = int32_t(recno);
    if (reclen > 13 && !active_is_max) again.active = first.active - 1;
    *err = write_rec0(fd, l, active_pos, again);
}

void ZMRI_Delrec(int fd, int reclen, int has_ctrl, long start, long recno, int check, int isKVT, int isSDOS,
                 int sdos_flags, int* err) {
    ZMRI_DelrecEx(fd, reclen, has_ctrl, start, recno, check, isKVT, isSDOS, sdos_flags, err, ZMRI_ACTIVE_POS,
                  0);
}

// Writes a whole record: the valid bytes of buf, then zeros up to reclen. The end of the record is
// checked against the limit beforehand, so an oversized one is refused with nothing written.
int ZMRI_Lwrite(int fd, long start, int reclen, long recno, const void* buf, int valid, int flags) {
    if (reclen <= 0 || recno < 0 || start < 0) return 8;
    if (valid > reclen) valid = reclen;        // never into the next record
    if (valid < 0) valid = 0;
    long pos = xfer_pos(start, reclen, recno, flags);
    if (pos < 0) return 8;
    if (pos + reclen - 1 > IB_FILE_LIMIT) return 11;
    if (LFS_lseek(fd, pos, SEEK_SET) != pos) return errno == EBADF ? 7 : 8;
    if (valid > 0) {
        int r = CheckWrite(fd, buf, valid);
        if (r != 0) return r;
    }
    static const uint8_t zeros[4096] = {};
    // With reclen 5000 and 10 valid bytes, the 4990 zeros go out as 4096 and then 894.
    for (long left = reclen - valid; left > 0;) {
        long n = std::min(left, long(sizeof zeros));
        int r = CheckWrite(fd, zeros, n);
        if (r != 0) return r;
        left -= n;
    }
    return 0;
}

// Reads buflen bytes, which need not equal reclen. A read error looks like the end of the file: 0
// bytes and *end set to 1.
long ZMRI_Lread(int fd, long start, int reclen, long recno, void* buf, int buflen, int flags, int* end) {
    *end = 1;
    if (reclen <= 0 || recno < 0 || start < 0 || buflen < 0) return 0;
    long n = LFS_read_at(fd, xfer_pos(start, reclen, recno, flags), static_cast<uint8_t*>(buf), buflen);
    if (n < 0) n = 0;
    *end = n < buflen ? 1 : 0;
    return n;
}

namespace {

int init_data(int fd, int type, int reclen, long maxrecs, int extents, int isSDOS) {
    // At least 512 bytes, so the SDOS fields fit whatever the record length. The last used number
    // stays 0, which makes 1 the first record allocated.
    std::vector<uint8_t> h(size_t(std::max(reclen, 512)), 0);
    put_i16be(h.data(), -2);
    put_i32be(h.data() + 2, -1);
    if (isSDOS) {
        // Extents add to the record count: 2 extents of 100-byte records give 2 * 51200 / 100 =
        // 1024, on top of maxrecs.
        if (reclen > 0) maxrecs += long(extents) * 51200 / reclen;
        put_u32be(h.data() + 14, uint32_t(maxrecs));
        put_u16be(h.data() + 18, uint16_t(reclen));
        put_u32be(h.data() + 20, type == 'D' ? ZMRI_LN_PATTERN : ZMRI_U_PATTERN);
        return CheckWrite(fd, h.data(), 512);
    }
    if (reclen < 6) return 8;
    return CheckWrite(fd, h.data(), reclen);
}

int init_index(int fd, int type, int keylen, long maxrecs, int extents) {
    // Never below 2, since this function itself writes two blocks.
    long blocks = std::max(long(extents) * 100 + maxrecs, 2L);
    int bs = 512, usable = 508, flags = 0;
    bool big = false;
    if (blocks > 65535) {
        // The count no longer fits 16 bits, so blocks become four times as large and the count is
        // divided by four, rounded up: 100000 becomes 25000.
        blocks = (blocks + 3) / 4;
        bs = 2048;
        usable = 2040;
        flags = 2;
        if (type == 'J') keylen += 2;
        if (blocks > 65535) {
            big = true;
            if (blocks > 0xFFFFFF) blocks = 0xFFFFFE;
        }
    }
    if (type == 'J') flags |= 1;
    const int el = keylen + 4;
    if (keylen < 1 || el > usable) return 8;
    std::vector<uint8_t> b(size_t(bs), 0);
    put_u16be(b.data(), uint16_t(el));
    // Entries per block: a 20-byte key makes a 24-byte entry, so 508 / 24 = 21, and the half-block
    // figure below is 254 / 24 = 10.
    put_u16be(b.data() + 2, uint16_t(usable / el));
    put_u16be(b.data() + 4, uint16_t(blocks));
    put_u16be(b.data() + 6, 2);
    put_u16be(b.data() + 8, 1);
    put_u16be(b.data() + 10, uint16_t(usable / 2 / el));
    put_u16be(b.data() + 12, uint16_t(flags));
    put_u32be(b.data() + 20, ZMRI_I_PATTERN);
    if (big) IB_ZMR_CreatePlus(b.data(), blocks);
    int r = CheckWrite(fd, b.data(), bs);
    if (r != 0) return r;
    std::fill(b.begin(), b.end(), 0xFF);
    put_u16be(b.data(), 1);
    return CheckWrite(fd, b.data(), bs);
}

}  // namespace

int ZMRI_Init(const char* name, int flags, int mode, long start, int type, int reclen, long maxrecs,
              int devtype, int extents, ZMRI_OpenHook hook, int isSDOS) {
    type = std::toupper(type);
    int fd;
    if (hook) {
        int dev = devtype;
        fd = hook(name, flags | O_CLOEXEC, mode, 1, devtype, &dev);
    } else {
        fd = LFS_open(name, flags | O_CLOEXEC, mode);
    }
    if (fd < 0) return errno == EACCES ? -5 : -6;
    if (type != 'D' && type != 'U' && type != 'I' && type != 'J') return fd;
    // Stands when start is negative or cannot be reached by the seek.
    int r = 8;
    if (start >= 0 && LFS_lseek(fd, start, SEEK_SET) == start) {
        r = (type == 'D' || type == 'U') ? init_data(fd, type, reclen, maxrecs, extents, isSDOS)
                                         : init_index(fd, type, reclen, maxrecs, extents);
    }
    // The descriptor is closed but the file remains. The codes become -7, -8 or -11 and so never
    // collide with the open failures -5 and -6.
    if (r != 0) {
        close(fd);
        return -r;
    }
    return fd;
}

void ZMRI_bbreuse(int flag) { IB_Global().bbreuse = flag ? 1 : 0; }
void ZMRI_CheckLevel(int flag) { Z().check_level = flag; }
int ZMRI_GetCheckLevel() { return Z().check_level; }

namespace {
bool table_type(int t) { return t == DS_LOCK_WQT || t == DS_LOCK_ZMR || t == DS_LOCK_ZMR_LFS; }
}

int ZMRI_KLock(const char* name, long start, long len, int locktype, int attempts) {
    if (attempts < 1) attempts = 1;
    for (int i = 0; i < attempts; ++i) {
        if (table_type(locktype)) {
            // Passes on the attempts that are left, so retries after a lock failure do not
            // lengthen the total; -2 ends the loop at once.
            int r = wqt_lock_timed(ZMRI_LOCK_ID, name, start, len, attempts - i);
            if (r >= 0) {
                Z().lock_slot = r;
                return 0;
            }
            if (r == -2) return 1;
        } else {
            DS_LOCK_RQST rq{name, start, int(len)};
            // Success gives back the lock id; every failure code lies at -1000 and below (a
            // refused lock too, which must not let the operation run unlocked).
            if (DS_LOCK_LockFullIF(locktype, ZMRI_LOCK_ID, 0, &rq) > DS_LOCK_FAIL) return 0;
        }
        // The lock manager failed: wait a little, but only as often as the attempts allow.
        if (i + 1 < attempts) sleep(1);
    }
    return 1;
}

int ZMRI_KUnlock(int locktype) {
    // The slot is forgotten even if the release then fails. The lock type must be the one given to
    // ZMRI_KLock, since it selects the lock manager.
    Z().lock_slot = -1;
    if (table_type(locktype)) return wqt_unlock_fast(ZMRI_LOCK_ID) < 0 ? -1 : 0;
    return DS_LOCK_Unlock(locktype, 1, ZMRI_LOCK_ID) < 0 ? -1 : 0;
}

int ZMRI_AutoLock(int op, int lockit, const uint8_t* area, int cache) {
    if (!lockit) return 0;
    if (op == 1 || op == 2 || op == 3) return 1;
    // Without a usable cached position the operation has to go to the file, so it needs the lock.
    if (!cache || area == nullptr || get_u16le(area + 12) != 3) return 1;
    const int pos = get_u16le(area + 6), count = get_u16be(area + 32);
    // With 4 entries cached, stepping on from position 3 needs no lock, but from position 4 it
    // does. The other direction needs it at position 1.
    if (op == 4) return count < pos + 1 ? 1 : 0;   // the step goes past the cached leaf
    return pos < 2 ? 1 : 0;
}
