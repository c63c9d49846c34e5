// tfs.cpp - logical files in extents of one scratch file.
#include "engine/datasource/tfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/datasource/tfsb.h"
#include "head/codes.h"

namespace {

// The process-wide TempTablePages: the first connection that needs it decides it.
struct TfsProcess {
    int32_t table_pages = 0;   // 0 until read
};
TfsProcess& process() {
    static TfsProcess p;
    return p;
}

// Reports a failure: a line on standard output, S0000 "TFS Error" with the code on the
// connection (no trap), and -1 for the caller to return.
int tfs_error(CON* con, int32_t code, int line) {
    std::printf("\nTFS Error %d at %s:%d\n", int(code), "tfs", line);
    std::fflush(stdout);
    CON_PostError(__FILE__, line, con, SQLSTATE_TEMP_FILE_ERROR, code, "TFS Error");
    return -1;
}
#define TFS_ERROR(con, code) tfs_error((con), (code), __LINE__)

// Creates the scratch file at path: never follows a link, never opens a file another created.
// A stale file of our own user under the name (a process of the same id that died) is removed
// and the creation tried once more.
int create_private(const char* path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
        struct stat st;
        if (lstat(path, &st) != 0) return -1;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            errno = EEXIST;
            return -1;
        }
        if (unlink(path) != 0) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Which name numbers the connections of this process hold, per kind. A forked child holds none
// of its parent's (its process id, and so its names, differ).
struct NameSlots {
    pid_t pid = 0;
    std::vector<bool> used[2];
};
NameSlots& name_slots() {
    static NameSlots n;
    if (n.pid != getpid()) {
        n.pid = getpid();
        n.used[0].clear();
        n.used[1].clear();
    }
    return n;
}

TFS_FILE* file_of(TFS* t, int32_t handle) {
    if (t == nullptr || handle < kTfsFirstHandle || handle >= kTfsFirstHandle + kTfsFiles) return nullptr;
    TFS_FILE* f = t->files[handle - kTfsFirstHandle];
    return f != nullptr && f->handle == handle ? f : nullptr;
}

// Seeks to the page's place; 0 or the error code.
int32_t tfs_seek(TFS* t, TFS_FILE* f, int32_t page) {
    if (page < 0 || page / kTfsExtentPages >= f->extents) return kTfsBadPage;
    off_t pagesize = CON_CachePgSz(t->con);
    off_t where = pagesize * (off_t(f->map[page / kTfsExtentPages]) * kTfsExtentPages + page % kTfsExtentPages);
    if (lseek(t->fd, where, SEEK_SET) != where) return kTfsSeek;
    return 0;
}

// Reads or writes one whole page of a file: io(done, left) moves up to left bytes at offset done
// of the page, as read or write does. 0, or -1 with the error posted (short_code when the file
// gives or takes less than the page).
template <typename Io>
int whole_page(TFS* t, int32_t handle, int32_t page, int32_t short_code, Io io) {
    TFS_FILE* f = file_of(t, handle);
    if (f == nullptr) return TFS_ERROR(t->con, kTfsBadHandle);
    if (int32_t rc = tfs_seek(t, f, page)) return TFS_ERROR(t->con, rc);
    size_t want = size_t(CON_CachePgSz(t->con)), done = 0;
    while (done < want) {
        ssize_t n = io(done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return TFS_ERROR(t->con, short_code);
        done += size_t(n);
    }
    return 0;
}

void free_extents(TFS* t, TFS_FILE* f) {
    for (int32_t k = 0; k < f->extents; ++k) {
        int32_t e = f->map[k];
        t->bitmap[e / 8] &= uint8_t(~(0x80u >> (e % 8)));
    }
    f->extents = 0;
    f->used = 0;
}

}  // namespace

int32_t TFS_TakeNameSlot(int kind) {
    std::vector<bool>& used = name_slots().used[kind != 0];
    size_t n = 0;
    while (n < used.size() && used[n]) ++n;
    if (n == used.size()) used.push_back(false);
    used[n] = true;
    return int32_t(n);
}

void TFS_FreeNameSlot(int kind, int32_t slot) {
    std::vector<bool>& used = name_slots().used[kind != 0];
    if (slot >= 0 && size_t(slot) < used.size()) used[size_t(slot)] = false;
}

std::string TFS_PrivateName(const char* stem, const char* ext, int32_t slot) {
    std::string name = stem + std::to_string(std::labs(long(getpid()))) + ext;
    if (slot > 0) name += "." + std::to_string(slot);
    return name;
}

int32_t TFS_TempTablePages(CON* con) {
    TfsProcess& p = process();
    if (p.table_pages == 0) {
        char buf[32] = {0};
        CON_GetIniString(con, "TempTablePages", buf, sizeof buf);
        long v = std::atol(buf);
        // The bitmap holds 8 extents a byte and every extent's number must fit an int32_t.
        p.table_pages = (v <= 0 || v > INT32_MAX / 8 / kTfsExtentPages) ? kTfsDefaultTablePages : int32_t(v);
    }
    return p.table_pages;
}

void TFS_Init(CON* con) {
    TFS* t = static_cast<TFS*>(CON_Alloc(con, sizeof(TFS)));
    t->con = con;
    t->fd = -1;
    t->table_pages = TFS_TempTablePages(con);
    t->bitmap = static_cast<uint8_t*>(CON_Alloc(con, size_t(t->table_pages)));

    t->name_slot = TFS_TakeNameSlot(kTfsScratchNames);
    const std::string file = TFS_PrivateName("sql", ".tmp", t->name_slot);
    const char* name = file.c_str();
    const char* dir = CON_TempDir(con);
    t->path[0] = '\0';
    if (dir != nullptr && *dir != '\0' && std::strlen(dir) < sizeof t->path) {
        std::strcpy(t->path, dir);
        if (Path_Append(t->path, int(sizeof t->path), name) == 0) t->fd = create_private(t->path);
    }
    if (t->fd <= 0) {
        if (t->fd == 0) close(t->fd);
        t->fd = -1;
        if (getcwd(t->path, sizeof t->path) != nullptr && Path_Append(t->path, int(sizeof t->path), name) == 0)
            t->fd = create_private(t->path);
        if (t->fd <= 0) {
            int err = errno;
            if (t->fd == 0) close(t->fd);
            char text[kTfsPathMax + 64];
            std::snprintf(text, sizeof text, "Temporary File Create. File=%s errno=%d", t->path, err);
            TFS_FreeNameSlot(kTfsScratchNames, t->name_slot);
            CON_Error(__FILE__, __LINE__, con, err, text);
        }
    }
    struct stat st;
    if (fstat(t->fd, &st) == 0) {
        t->dev = st.st_dev;
        t->ino = st.st_ino;
    }
    CON_SetTFS(con, t);
}

TFS* TFS_Of(CON* con) { return static_cast<TFS*>(CON_TFS(con)); }

void TFS_CloseAll(CON* con) {
    TFS* t = TFS_Of(con);
    if (t == nullptr) return;
    for (TFS_FILE* f : t->files)
        if (f != nullptr && f->handle != 0) TFS_Close(con, f->handle);
    if (t->fd >= 0) {
        // Remove the name only while it is still our file: another connection of this
        // process may have replaced it since.
        struct stat st;
        if (lstat(t->path, &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino) unlink(t->path);
        close(t->fd);
        t->fd = -1;
        TFS_FreeNameSlot(kTfsScratchNames, t->name_slot);
        t->name_slot = -1;
    }
}

int32_t TFS_Open(CON* con) {
    TFS* t = TFS_Of(con);
    if (t == nullptr) return -1;
    for (int slot = 0; slot < kTfsFiles; ++slot) {
        TFS_FILE*& f = t->files[slot];
        if (f != nullptr && f->handle != 0) continue;
        if (f == nullptr) {
            f = static_cast<TFS_FILE*>(CON_Alloc(con, sizeof(TFS_FILE)));
            f->map = static_cast<int32_t*>(CON_Alloc(con, sizeof(int32_t) * size_t(t->table_pages)));
        }
        f->handle = kTfsFirstHandle + slot;
        f->extents = 0;
        f->used = 0;
        std::memset(f->map, 0, sizeof(int32_t) * size_t(t->table_pages));
        return f->handle;
    }
    return -1;
}

int32_t TFS_Allocate(CON* con, int32_t handle) {
    TFS* t = TFS_Of(con);
    TFS_FILE* f = file_of(t, handle);
    if (f == nullptr) return TFS_ERROR(con, kTfsBadHandle);
    if (f->extents == 0 || f->used == kTfsExtentPages) {
        if (f->extents >= t->table_pages) return TFS_ERROR(con, kTfsNoExtent);
        int32_t e = -1;
        for (int32_t i = 0; i < t->table_pages && e < 0; ++i) {
            if (t->bitmap[i] == 0xFF) continue;
            for (int bit = 0; bit < 8; ++bit)
                if (!(t->bitmap[i] & (0x80u >> bit))) { e = i * 8 + bit; break; }
        }
        if (e < 0) return TFS_ERROR(con, kTfsNoExtent);
        t->bitmap[e / 8] |= uint8_t(0x80u >> (e % 8));
        f->map[f->extents++] = e;
        f->used = 0;
    }
    return (f->extents - 1) * kTfsExtentPages + f->used++;
}

void TFS_Close(CON* con, int32_t handle) {
    TFS* t = TFS_Of(con);
    TFS_FILE* f = file_of(t, handle);
    if (f == nullptr) return;
    TFSB_Close(con, handle, 0);
    free_extents(t, f);
    f->handle = 0;
}

void TFS_Swap(CON* con, int32_t a, int32_t b) {
    TFS* t = TFS_Of(con);
    TFS_FILE* fa = file_of(t, a);
    TFS_FILE* fb = file_of(t, b);
    if (fa == nullptr || fb == nullptr || fa == fb) return;
    std::swap(fa->extents, fb->extents);
    std::swap(fa->used, fb->used);
    std::swap(fa->map, fb->map);
    TFSB_Swap(con, a, b);
}

int32_t TFS_NumPages(CON* con, int32_t handle) {
    TFS_FILE* f = file_of(TFS_Of(con), handle);
    if (f == nullptr) return -1;
    return f->extents == 0 ? 0 : (f->extents - 1) * kTfsExtentPages + f->used;
}

off_t TFS_PageOffset(CON* con, int32_t handle, int32_t page) {
    TFS_FILE* f = file_of(TFS_Of(con), handle);
    if (f == nullptr || page < 0 || page / kTfsExtentPages >= f->extents) return -1;
    return off_t(CON_CachePgSz(con)) *
           (off_t(f->map[page / kTfsExtentPages]) * kTfsExtentPages + page % kTfsExtentPages);
}

int TFS_IO(CON* con, int write, int32_t handle, int32_t page, uint8_t* data) {
    TFS* t = TFS_Of(con);
    if (t == nullptr) return -1;
    return write ? TFS_Write(t, handle, page, data) : TFS_Read(t, handle, page, data);
}

int TFS_Read(TFS* t, int32_t handle, int32_t page, uint8_t* buffer) {
    return whole_page(t, handle, page, kTfsShortRead,
                      [&](size_t done, size_t left) { return read(t->fd, buffer + done, left); });
}

int TFS_Write(TFS* t, int32_t handle, int32_t page, const uint8_t* data) {
    return whole_page(t, handle, page, kTfsShortWrite,
                      [&](size_t done, size_t left) { return write(t->fd, data + done, left); });
}
