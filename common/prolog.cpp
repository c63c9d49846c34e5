// prolog.cpp - the statement profiler log orvexpro.log.
//
// Every server process appends to the same file, so an entry is built whole and written with one
// write() on an O_APPEND descriptor, and only the process whose descriptor still refers to the
// file under the log's name moves it to ".prev", under an fcntl lock on that file. The file is
// opened for each entry and closed after it, as the entries are rare next to the statements.
//
// ProfilerON is read for every profiled statement so that an administrator can switch profiling
// without a restart; the value is kept with the INI file's identity (device, inode, size,
// modification time) and read again only when that changes, which costs one stat per statement.
#include "common/prolog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ini.h"
#include "common/log.h"
#include "common/mask.h"

namespace {

constexpr const char kSettings[] = "Configuration Settings";
constexpr const char kIniFile[] = "orvexsd.ini";
constexpr const char kLogName[] = "orvexpro.log";
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t kMode = 0600;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ProfilerON of one start-up directory's INI, with the identity of the file it was read from.
struct OnCache {
    bool valid = false;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    int value = 0;
};

// The process-wide state of the profiler log.
struct PrologState {
    bool settled = false;          // path and size read
    std::string file;              // PrologFile
    int64_t max_size = 0;          // MaxPrologSize
    int trace = -1;                // Profiler_trace: -1 until read, then 0 off, 1 on
    bool write_failed = false;     // Write2PrologFileFailed
    uint32_t client_addr = 0;      // network byte order
    OnCache on;
};
PrologState g_pro;

void settle() {
    if (g_pro.settled) return;
    char dir[1024];
    GetIniString(kSettings, "LogFileDir", ".", dir, 255, kIniFile);
    std::string path = dir[0] ? dir : ".";
    if (path.back() != '/') path += '/';
    g_pro.file = path + kLogName;
    g_pro.max_size = LOG_MaxLogSize();
    g_pro.settled = true;
}

// ProfilerTrace of the server INI, a boolean directive.
int trace_allowed() { return GetIniBoolean(kSettings, "ProfilerTrace", 0, kIniFile) == 1 ? 1 : 0; }

std::string startup_ini(const char* dir) {
    std::string path = (dir && *dir) ? dir : ".";
    if (path.back() != '/') path += '/';
    return path + kIniFile;
}

// ProfilerON as an integer ("Y" reads as 0).
int profiler_on(const char* dir) {
    const std::string path = startup_ini(dir);
    struct stat st {};
    const bool have = stat(path.c_str(), &st) == 0;
    OnCache& c = g_pro.on;
    if (have && c.valid && c.path == path && c.dev == st.st_dev && c.ino == st.st_ino &&
        c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return c.value;
    const int value = GetIniIntClient(kSettings, "ProfilerON", 0, path.c_str());
    c.valid = have;
    if (have) {
        c.path = path;
        c.dev = st.st_dev;
        c.ino = st.st_ino;
        c.size = st.st_size;
        c.mtime = st.st_mtim;
        c.value = value;
    }
    return value;
}

int set_profiler_on(const char* dir, const char* value) {
    g_pro.on.valid = false;
    return WriteIniString(kSettings, "ProfilerON", value, startup_ini(dir).c_str());
}

// Opens the log for appending. An older, wider mode is narrowed: the file holds every
// client's statements.
int open_log() {
    const int fd = open(g_pro.file.c_str(), kOpenFlags, kMode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == geteuid()) fchmod(fd, kMode);
    return fd;
}

// Moves a full log to ".prev" and returns the descriptor to write on (a new file, or fd).
int roll_over(int fd) {
    if (!LOG_RollOver(fd, g_pro.file, g_pro.max_size)) return fd;
    close(fd);   // also releases the lock
    return open_log();
}

std::string owner_name() {
    const passwd* pw = getpwuid(geteuid());
    return (pw && pw->pw_name && *pw->pw_name) ? pw->pw_name : "none";
}

std::string dotted(uint32_t addr) {
    char buf[INET_ADDRSTRLEN] = "0.0.0.0";
    struct in_addr in {};
    in.s_addr = addr;
    inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

// The text on one line: a line of it beginning with "PRO" would read back as a new entry.
std::string one_line(const char* sql) {
    std::string s = MASK_Secrets(sql);
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

void timediff(struct timeval* result, const struct timeval* start, const struct timeval* end) {
    long sec = static_cast<long>(end->tv_sec - start->tv_sec);
    long usec = static_cast<long>(end->tv_usec - start->tv_usec);
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    result->tv_sec = sec;
    result->tv_usec = usec;
}

std::string PROLOG_FormatEntry(const char* addr, const struct timeval& parsed,
                               const struct timeval& closed, const char* user, long pid,
                               const char* sql) {
    struct timeval took {};
    timediff(&took, &parsed, &closed);
    // The elapsed seconds read as a time of day: whole days drop out.
    const long of_day = ((static_cast<long>(took.tv_sec) % 86400) + 86400) % 86400;
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%02ldh:%02ldm:%02lds.%03ldms", of_day / 3600,
                  of_day / 60 % 60, of_day % 60, static_cast<long>(took.tv_usec) / 1000);
    const time_t at = parsed.tv_sec;
    struct tm tm {};
    localtime_r(&at, &tm);
    char head[512];
    std::snprintf(head, sizeof head, "PRO: %s %02d/%.3s/%02d %02d:%02d:%02d %s %ld TotalTime: %s\n",
                  addr ? addr : "", tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, (user && *user) ? user : "none", pid, elapsed);
    return std::string(head) + "--- " + one_line(sql) + "\n";
}

int PROLOG_Msg(const PrologStatement& st) {
    if (g_pro.trace == -1) g_pro.trace = trace_allowed();
    if (g_pro.trace != 1 || st.internal) return 0;
    if (st.sql && std::strcmp(st.sql, kPrologSelfQuery) == 0) return 0;
    if (profiler_on(st.startup_dir) == 0) return 0;
    settle();
    int fd = open_log();
    if (fd < 0) {
        LOGMSG(nullptr, LOG_ERR, "Failed to create profiler log %s", g_pro.file);
        g_pro.trace = 0;
        return 0;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const std::string entry = PROLOG_FormatEntry(dotted(g_pro.client_addr).c_str(), st.parsed, now,
                                                 owner_name().c_str(), static_cast<long>(getpid()), st.sql);
    fd = roll_over(fd);
    const bool ok = fd >= 0 && LOG_WriteAll(fd, entry);
    if (fd >= 0) close(fd);
    if (!ok) {
        g_pro.write_failed = true;
        g_pro.trace = 0;
        return 0;
    }
    return 1;
}

const char* PROLOG_File() {
    settle();
    return g_pro.file.c_str();
}

int64_t PROLOG_MaxSize() {
    settle();
    return g_pro.max_size;
}

int PROLOG_Toggle(const char* startup_dir) {
    if (!trace_allowed()) return 0;
    settle();
    g_pro.trace = 1;
    const int on = profiler_on(startup_dir);
    if (on == 1) {
        set_profiler_on(startup_dir, "0");
        LOGMSG(nullptr, LOG_DBG, "Profiler logging is turned OFF");
        return 1;
    }
    if (on != 0) return 1;
    const std::string backup = g_pro.file + "_backup";
    if (rename(g_pro.file.c_str(), backup.c_str()) != 0 && errno != ENOENT)
        LOGMSG(nullptr, LOG_ERR, "Renaming profiler log failed. Error %d", errno);
    // A new, empty log; one that another process started meanwhile serves as well.
    const int fd = open(g_pro.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kMode);
    if (fd < 0 && errno != EEXIST) return 0;
    if (fd >= 0) close(fd);
    set_profiler_on(startup_dir, "1");
    LOGMSG(nullptr, LOG_DBG, "Profiler logging is turned ON");
    return 1;
}

int PROLOG_Query(const char* startup_dir) {
    if (!trace_allowed()) return -1;
    g_pro.trace = 1;
    return profiler_on(startup_dir);
}

int PROLOG_IsOn(const char* startup_dir) {
    if (g_pro.trace != 1) return 0;
    return profiler_on(startup_dir);
}

void PROLOG_SetClientAddr(uint32_t addr) { g_pro.client_addr = addr; }
