// bb.cpp - the shared open-file table of the BB driver.
#include "engine/bbfiles/bb.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "common/path.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/bbfiles/lfs.h"

namespace {

// The directories a dictionary-named file may lie in: the working directory, the search list
// and the server's BBDirectories.
bool allowed(BB_CONN* conn, const char* real) {
    // Expects a path already resolved by realpath. The connection's working directory takes the
    // place of the process's when it is set; if getcwd fails the file is refused, even if another
    // list would admit it.
    std::string work;
    if (conn->con != nullptr && CON_WorkingDir(conn->con) != nullptr && *CON_WorkingDir(conn->con) != '\0') {
        work = CON_WorkingDir(conn->con);
    } else {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        work = cwd;
    }
    if (Path_Within(real, work.c_str())) return true;
    if (conn->con != nullptr) {
        for (const char* e = List_GetFirstElement(conn->con->SearchList); e != nullptr; e = List_GetNextElement(e))
            if (*e != '\0' && Path_Within(real, e)) return true;
    }
    for (const std::string& d : conn->directories)
        if (!d.empty() && d[0] == '/' && Path_Within(real, d.c_str())) return true;
    return false;
}

// The path of name: with BBNameSuffix when such a file exists, else the bare name; through the
// connection's directories and substitutions when there is a connection.
std::string build_path(BB_CONN* conn, const char* name) {
    char out[BB_NAME_MAX] = {};
    auto resolve = [&](const std::string& n) -> int {
        if (conn->con == nullptr) {
            std::snprintf(out, sizeof out, "%s", n.c_str());
            return access(out, F_OK) == 0 ? 0 : 1;
        }
        return CON_PathBuild(conn->con, n.c_str(), out, int(sizeof out - 1));
    };
    if (!conn->name_suffix.empty() && resolve(std::string(name) + conn->name_suffix) == 0) return out;
    // Only a negative answer gives the empty path. A missing file, 1 without a connection, still
    // returns its path, so that realpath in the caller fails and sets errno.
    if (resolve(name) < 0) return "";
    return out;
}

[[noreturn]] void cannot_open(BBF* bbf, const std::string& path, int err) {
    std::string text = "[ZAZAZI] Can't open file " + path + " (errno=" + std::to_string(err) + ")";
    errno = err;
    STMT_Error(__FILE__, __LINE__, bbf->statement, err, text.c_str());
}

int refuse(BBF* bbf, const std::string& path, int err) {
    if (bbf->statement != nullptr) cannot_open(bbf, path, err);
    errno = err;
    return -1;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Growing the table may move its entries, so pointers into files taken earlier must not be used
// afterwards. With 16 entries in use the table grows to 32 and entry 16 is returned.
BB_OPENFILE* free_entry(BB_CONN* conn) {
    for (BB_OPENFILE& f : conn->files)
        if (f.fd < 0 && f.uses == 0) return &f;
    size_t n = conn->files.size();
    conn->files.resize(n + BB_OPENFILE_GROW);
    return &conn->files[n];
}

const char* base_name(const char* path) {
    const char* b = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') b = p + 1;
    return b;
}

}  // namespace

int BB_OpenFile(BBF* bbf, const char* name) {
    BB_CONN* conn = bbf->conn;
    const int32_t subst = conn->con != nullptr ? CON_SubChangedNo(conn->con) : 0;
    if (subst != conn->resolved_subst) {   // names may now resolve elsewhere
        conn->resolved.clear();
        conn->resolved_subst = subst;
    }
    std::string path, real;
    struct stat st {};
    auto known = conn->resolved.find(name);
    if (known != conn->resolved.end()) {
        path = real = known->second.real;
        st = known->second.st;
    } else {
        path = build_path(conn, name);
        if (path.empty()) return refuse(bbf, name, EACCES);
        char rp[PATH_MAX];
        if (realpath(path.c_str(), rp) == nullptr) return refuse(bbf, path, errno);
        real = rp;
        // The check is on the real path, so a link inside an allowed directory that points outside
        // is refused.
        if (!allowed(conn, real.c_str())) return refuse(bbf, path, EACCES);
        if (LFS_stat(real.c_str(), &st) != 0) return refuse(bbf, path, errno);
    }
    // Compared by device and inode, so a second name for an open file shares its descriptor
    // instead of opening another.
    for (BB_OPENFILE& f : conn->files) {
        if (f.fd >= 0 && f.uses > 0 && same_file(f.st, st)) {
            ++f.uses;
            return f.fd;
        }
    }
    int flags = 0;
    // Read-write is tried first; read-only is a fallback recorded in flags. The real path's last
    // part was no link when resolved, so O_NOFOLLOW makes the open fail if one has been put there
    // since.
    int fd = LFS_open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        fd = LFS_open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0 && known != conn->resolved.end()) {
            // The remembered path no longer opens, so it is forgotten and the name resolved
            // afresh. The retry finds no remembered entry, so it cannot recurse a second time.
            conn->resolved.erase(known);
            return BB_OpenFile(bbf, name);
        }
        if (fd < 0) return refuse(bbf, path, errno);
        flags |= BB_OPENFILE_READONLY;
    }
    struct stat fst {};
    // The descriptor is examined, not the path, because the path may name another file by now.
    // This failure and the lock setup failure below answer -1 with a log line, without a trap.
    if (LFS_fstat(fd, &fst) != 0) {
        close(fd);
        Logmsg(conn->con, LOG_DBG, __FILE__, __LINE__, "BB Stat Failed for:%s", name);
        return -1;
    }
    if (!same_file(fst, st)) {   // the name was replaced between the check and the open
        close(fd);
        if (known != conn->resolved.end()) {   // checked earlier: check the name again
            conn->resolved.erase(known);
            return BB_OpenFile(bbf, name);
        }
        return refuse(bbf, path, EACCES);
    }
    if (DS_LOCK_FileLock(conn->locktype, base_name(real.c_str()), &fst, 0) < 0) {
        close(fd);
        Logmsg(conn->con, LOG_DBG, __FILE__, __LINE__, "BB Lock Setup Failed for:%s", name);
        return -1;
    }
    // Remembered after open, comparison and lock setup have succeeded, so a refused name is
    // checked in full the next time.
    if (known == conn->resolved.end()) conn->resolved[name] = BB_CONN::Resolved{real, fst};
    BB_OPENFILE* e = free_entry(conn);
    e->name.assign(name, strnlen(name, BB_NAME_MAX - 1));
    e->fd = fd;
    e->uses = 1;
    e->flags = flags;
    e->st = fst;
    return fd;
}

BB_OPENFILE* BB_FileEntry(BB_CONN* conn, int fd) {
    if (conn == nullptr || fd < 0) return nullptr;
    for (BB_OPENFILE& f : conn->files)
        if (f.fd == fd && f.uses > 0) return &f;
    return nullptr;
}

void BB_CloseFile(BBF* bbf, int fd) {
    BB_OPENFILE* e = BB_FileEntry(bbf->conn, fd);
    if (e == nullptr) return;
    // Two opens of one file leave uses at 2; the first close brings it to 1 and the descriptor
    // stays valid for the other user. The last close unlocks while the descriptor is still open,
    // then resets the entry so free_entry can hand it out again.
    if (--e->uses > 0) return;
    DS_LOCK_FileUnlock(bbf->conn->locktype, &e->st, 0);
    close(e->fd);
    *e = BB_OPENFILE{};
}

int BB_ReadWholeFile(BB_CONN* conn, const char* name, std::vector<uint8_t>& out, size_t max_bytes) {
    char built[BB_NAME_MAX] = {};
    if (conn->con == nullptr) std::snprintf(built, sizeof built, "%s", name);
    else if (CON_PathBuild(conn->con, name, built, int(sizeof built - 1)) < 0) return errno = EACCES, -1;
    char real[PATH_MAX];
    if (realpath(built, real) == nullptr) return -1;
    if (!allowed(conn, real)) return errno = EACCES, -1;
    const int fd = LFS_open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return -1;
    // Failures up to here leave out untouched; a read error or an oversized file later leaves the
    // part read so far in it.
    out.clear();
    uint8_t buf[8192];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // close may change errno, so the read's error is kept across it.
            const int e = errno;
            close(fd);
            return errno = e, -1;
        }
        if (r == 0) break;
        // Tested before appending, so out never exceeds max_bytes. With a limit of 10000 and a
        // first read of 8192, a further 1808 bytes pass and 1809 give EFBIG.
        if (out.size() + size_t(r) > max_bytes) {
            close(fd);
            return errno = EFBIG, -1;
        }
        out.insert(out.end(), buf, buf + r);
    }
    close(fd);
    return 0;
}

BB_OPENFILE* BB_GetFile(BBF* bbf) { return BB_FileEntry(bbf->conn, bbf->fd); }
