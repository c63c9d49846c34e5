// bbf.cpp - record positions, reads and writes of the BB file layer.
#include "engine/bbfiles/bbf.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "engine/bbfiles/bbswl.h"
#include "engine/bbfiles/lfs.h"
#include "head/bytes.h"

namespace {

CON* con_of(BBF* bbf) { return bbf->conn != nullptr ? bbf->conn->con : nullptr; }

bool marked_sdos(const BBF* bbf) { return (bbf->flags & BBF_ISSDOS) && (bbf->flags & BBF_SDFCB); }

bool seek(BBF* bbf, long recno, long* offset) {
    *offset = BBF_GetOffset(bbf, recno);
    return *offset >= 0 && LFS_lseek(bbf->fd, off_t(*offset), SEEK_SET) == off_t(*offset);
}

// Writes all of n bytes; the last write's result when it stops short.
long write_all(int fd, const uint8_t* p, long n) {
    long done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, size_t(n - done));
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
    if (recno == 0 && bbf->kind == BB_KIND_L) return bbf->reclen < 14 ? bbf->reclen : 14;
    return bbf->reclen;
}

int BBF_IsDeleted(BBF* bbf) {
    if (bbf->kind != BB_KIND_L) return bbf->kind == BB_KIND_D || bbf->kind == BB_KIND_X || bbf->kind == BB_KIND_I ? 0 : -1;
    const uint8_t* r = bbf->record.data();
    if (bbf->flags & BBF_SDOSSTATUS) return r[0] == 0xEA ? 1 : 0;
    int16_t status = get_i16be(r);
    if (bbf->flags & BBF_ISKVT) return status == 0 ? 1 : 0;
    return status <= 0 ? 1 : 0;
}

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
                ssize_t r = read(bbf->fd, buffer + got, size_t(size - got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += int(r);
                if (got == size) break;
            }
        }
    }
    if (got <= 0 && log > 0)
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Read Error: %s %u", bbf->sql_name, (unsigned long)recno);
    return got;
}

int BBF_Write(BBF* bbf, const uint8_t* data, int length, long recno) {
    if (bbf->kind == BB_KIND_I) return length;
    long offset;
    long w = -1;
    if (seek(bbf, recno, &offset)) {
        w = write_all(bbf->fd, data, length);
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
    if (w != length) {
        Logmsg(con_of(bbf), LOG_ERR, __FILE__, __LINE__, "BB Write Error: %s %u", bbf->sql_name, (unsigned long)recno);
        return int(w);
    }
    if (bbf->conn != nullptr && bbf->conn->change_capture) {
        if (bbf->kind == BB_KIND_L) {
            Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "SWL_LWrite - table: %s", bbf->sql_name);
            SWL_LWrite(bbf->fd, recno, data, bbf->reclen, bbf->logical);
        } else {
            Logmsg(con_of(bbf), LOG_DBG, __FILE__, __LINE__, "SWL_Write - table: %s", bbf->sql_name);
            SWL_Write(data, bbf->reclen, bbf->data_file.c_str(), offset);
        }
    }
    return length;
}
