// runtime.cpp - the script runner's stand-in runtime (runtime.h).
#include "tests/sql/runtime.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/dslock.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "tests/support/bbruntime.h"
#include "tests/support/kvtserver.h"

namespace {

constexpr long kZmrBannerKey = 7010;   // the ZMR lock manager's banner; the segment and semaphores follow
constexpr int kJobNumber = 7;          // the runtime job's job number in the ZMR tables
constexpr pid_t kZmrJobPid = 4242;     // and the process id it writes there
constexpr int kKeysWait = 90;          // seconds a runtime waits for its keys to be free
// Said where a KVT lock server cannot serve this machine (the tests take it as a skip).
constexpr const char* kKvtCannotServe = "a KVT lock server cannot serve this machine: ";

// A runtime job under KVT: a process of its own, with a client slot and its check-file bytes.
struct KvtJob {
    pid_t pid = -1;
    int release_fd = -1;   // closing it ends the job
};

struct Field {
    char kind;
    int first, last;   // 1-based, inclusive
};
struct FileLayout {
    std::string data;
    int reclen = 0;
    std::vector<Field> fields;
};

std::unique_ptr<FakeRuntime> g_zmr;
std::unique_ptr<FakeKvtServer> g_kvt;
KvtJob g_job;
int g_locks = 0;
std::map<std::string, FileLayout> g_files;

SqlRuntimeAnswer Why(const std::string& why) { return {why, false, {}}; }

// Starts the KVT job: a free slot of the client table and the lock of its bytes in the check
// file, as a client of the server holds them while it lives.
std::string StartKvtJob() {
    int slot = 8;
    while (slot <= 299 && g_kvt->ClientPid(slot) != 0) ++slot;
    if (slot > 299) return "the KVT client table is full";
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return "no pipe";
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return "no pipe";
    }
    const std::string check = g_kvt->dir + "/rev3check.m";
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = open(check.c_str(), O_RDWR);
        char c = fd >= 0 && lseek(fd, off_t(slot) * 4, SEEK_SET) >= 0 && lockf(fd, F_TLOCK, 4) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        while (read(release[0], &c, 1) > 0) {}
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    const bool up = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    g_job = {pid, release[1]};
    if (!up) return "the runtime job did not start";
    g_kvt->PlantClient(slot, pid);
    return "";
}

void EndKvtJob() {
    if (g_job.pid <= 0) return;
    close(g_job.release_fd);
    waitpid(g_job.pid, nullptr, 0);
    if (g_kvt) g_kvt->DropClient(g_job.pid);
    g_job = {};
}

std::string Lock(const std::vector<std::string>& w) {
    if (w.size() != 4) return "usage: .lock NAME FIRST LAST";
    const uint32_t first = uint32_t(std::atol(w[2].c_str())), last = uint32_t(std::atol(w[3].c_str()));
    const int id = 50 + g_locks;
    if (g_zmr) {
        // As a job of the runtime would: its own pid and job number, one free lock entry each.
        int slot = 0;
        while (slot < g_zmr->layout.lt_entries && DecodeLock(*g_zmr, 0, slot).in_use) ++slot;
        if (slot == g_zmr->layout.lt_entries) return "the runtime's lock table is full";
        g_zmr->PlantLock(slot, kZmrJobPid, kJobNumber, id, w[1].c_str(), first, last);
    } else {
        if (g_job.pid <= 0) {
            const std::string why = StartKvtJob();
            if (!why.empty()) return why;
        }
        FakeKvtServer::Record r{};
        r.pid = int32_t(uint16_t(g_job.pid));
        for (int p = 8; p <= 299; ++p)
            if (g_kvt->ClientPid(p) == uint16_t(g_job.pid)) r.kvt_pid = p;
        r.id = id;
        r.name = w[1];
        r.first = int32_t(first);
        r.last = int32_t(last);
        r.timeout = -1;
        g_kvt->PlantActive(r);
    }
    ++g_locks;
    return "";
}

void Unlock() {
    if (g_zmr) {   // the job's entries only: a session's stay as they are
        for (int slot = 0; slot < g_zmr->layout.lt_entries; ++slot) {
            const LockEntry e = DecodeLock(*g_zmr, 0, slot);
            if (!e.in_use || e.job != kJobNumber) continue;
            std::memset(g_zmr->seg + g_zmr->lt_off + 4 + slot * 32, 0, 32);
            g_zmr->SetInUseCount(DecodeInUseCount(*g_zmr) - 1);
        }
    }
    EndKvtJob();
    g_locks = 0;
}

SqlRuntimeAnswer Locks() {
    SqlRuntimeAnswer a;
    a.read = true;
    if (g_zmr) {
        for (int p = 0; p <= g_zmr->layout.extra; ++p)
            for (int i = 0; i < g_zmr->layout.lt_entries; ++i) {
                const LockEntry e = DecodeLock(*g_zmr, p, i);
                if (e.in_use && e.job != kJobNumber)
                    a.rows.push_back({e.name, std::to_string(e.first), std::to_string(e.last)});
            }
    } else {
        for (int i = 0; i < g_kvt->Active(); ++i) {
            const FakeKvtServer::Record r = g_kvt->Active(i);
            if (g_job.pid <= 0 || r.pid != int32_t(uint16_t(g_job.pid)))
                a.rows.push_back({r.name, std::to_string(r.first), std::to_string(r.last)});
        }
    }
    return a;
}

std::string DefineFile(const std::vector<std::string>& w) {
    if (w.size() < 5) return "usage: .runtime file NAME DATAFILE RECLEN FIELD...";
    FileLayout f;
    f.data = w[3];
    f.reclen = std::atoi(w[4].c_str());
    if (f.reclen < 1) return "a record length of at least 1";
    for (size_t i = 5; i < w.size(); ++i) {
        Field x{};
        char dash = 0;
        int used = 0;
        if (std::sscanf(w[i].c_str(), "%c%d%c%d%n", &x.kind, &x.first, &dash, &x.last, &used) != 4 || dash != '-' ||
            size_t(used) != w[i].size() || std::strchr("AIX", x.kind) == nullptr || x.first < 1 || x.last < x.first ||
            x.last > f.reclen || (x.kind == 'I' && x.last - x.first >= 8))
            return "bad field " + w[i] + " (A, I or X, FIRST-LAST inside the record; I at most 8 bytes)";
        f.fields.push_back(x);
    }
    g_files[w[2]] = f;
    return "";
}

// Values of one record as the runtime program reads them.
std::vector<std::string> Unpack(const FileLayout& f, const uint8_t* rec) {
    std::vector<std::string> out;
    for (const Field& x : f.fields) {
        const uint8_t* p = rec + x.first - 1;
        const int n = x.last - x.first + 1;
        if (x.kind == 'A') {   // the runtime's text ends at its first NUL byte
            out.emplace_back(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size_t(n)));
        } else if (x.kind == 'I') {
            int64_t v = (p[0] & 0x80) ? -1 : 0;
            for (int i = 0; i < n; ++i) v = int64_t(uint64_t(v) << 8) | p[i];
            out.push_back(std::to_string(v));
        } else {
            static const char kHex[] = "0123456789abcdef";
            std::string h;
            for (int i = 0; i < n; ++i) h += {kHex[p[i] >> 4], kHex[p[i] & 15]};
            out.push_back(h);
        }
    }
    return out;
}

// The runtime program's look-up, in the forked process: "" and the rows, or why not.
std::string LookUp(const std::string& data_dir, const FileLayout& f, const std::string& index, const std::string& key,
                   std::vector<std::vector<std::string>>* rows) {
    const int dfd = open((data_dir + "/" + f.data).c_str(), O_RDONLY | O_CLOEXEC);
    const int ifd = open((data_dir + "/" + index).c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd < 0 || ifd < 0) return "cannot open " + (dfd < 0 ? f.data : index);
    BBI_FILE* ix = BBI_Open(ifd, 0, 0, "", 0, 0, 0, 0, DS_LOCK_NONE, 0, 0);
    if (ix == nullptr) return "the keyed-file layer cannot open " + index;
    if (key.empty() || key.size() > size_t(ix->MaxKeyLen)) return "a key of 1 to " + std::to_string(ix->MaxKeyLen) + " bytes";
    std::vector<uint8_t> buf(size_t(ix->MaxKeyLen) + 8, 0);
    std::memcpy(buf.data(), key.data(), key.size());
    const std::vector<uint8_t> wanted(buf.begin(), buf.begin() + ix->MaxKeyLen);   // padded as the key routine pads
    std::vector<uint8_t> rec(size_t(f.reclen));
    for (long r = BBI_Start(ix, buf.data()); r != 0; r = BBI_Next(ix, buf.data())) {
        if (std::memcmp(buf.data(), wanted.data(), wanted.size()) != 0) break;
        const long recno = r < 0 ? -r : r;
        int end = 0;
        if (ZMRI_Lread(dfd, 0, f.reclen, recno, rec.data(), f.reclen, 0, &end) != f.reclen)
            return "the key leads to record " + std::to_string(recno) + ", which cannot be read";
        if (get_i16be(rec.data()) <= 0) return "the key leads to record " + std::to_string(recno) + ", which reads as deleted";
        std::vector<std::string> row = Unpack(f, rec.data());
        row.insert(row.begin(), std::to_string(recno));
        rows->push_back(row);
    }
    const int err = BBI_LastError();
    if (err != 0 && err != 3) return "index error " + std::to_string(err) + " in " + index;
    return "";
}

// Rows over the pipe: a count, then each value as its length and bytes; or 0xFFFFFFFF and why.
void PutWord(std::string* out, uint32_t v) {
    uint8_t b[4];
    put_u32be(b, v);
    out->append(reinterpret_cast<const char*>(b), 4);
}
void PutText(std::string* out, const std::string& s) {
    PutWord(out, uint32_t(s.size()));
    *out += s;
}

bool GetWord(const std::string& in, size_t* at, uint32_t* v) {
    if (*at + 4 > in.size()) return false;
    *v = get_u32be(reinterpret_cast<const uint8_t*>(in.data() + *at));
    *at += 4;
    return true;
}
bool GetText(const std::string& in, size_t* at, std::string* s) {
    uint32_t n;
    if (!GetWord(in, at, &n) || *at + n > in.size()) return false;
    *s = in.substr(*at, n);
    *at += n;
    return true;
}

SqlRuntimeAnswer Read(const std::string& data_dir, const std::vector<std::string>& w) {
    if (w.size() != 5) return Why("usage: .runtime read NAME INDEXFILE KEY");
    const auto file = g_files.find(w[2]);
    if (file == g_files.end()) return Why("no .runtime file " + w[2]);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Why("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        // Another process, as a runtime program is: nothing of the SQL side is used here.
        close(fds[0]);
        std::vector<std::vector<std::string>> rows;
        const std::string why = LookUp(data_dir, file->second, w[3], w[4], &rows);
        std::string out;
        if (!why.empty()) {
            PutWord(&out, 0xFFFFFFFFu);
            PutText(&out, why);
        } else {
            PutWord(&out, uint32_t(rows.size()));
            for (const auto& row : rows) {
                PutWord(&out, uint32_t(row.size()));
                for (const std::string& v : row) PutText(&out, v);
            }
        }
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) _exit(1);
            at += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string in;
    char buf[4096];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        in.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Why("the runtime program did not finish");
    size_t at = 0;
    uint32_t count = 0;
    SqlRuntimeAnswer a;
    a.read = true;
    if (!GetWord(in, &at, &count)) return Why("the runtime program said nothing");
    if (count == 0xFFFFFFFFu) {
        std::string why;
        GetText(in, &at, &why);
        return Why("runtime read " + w[2] + " by " + w[3] + ": " + why);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        if (!GetWord(in, &at, &n)) return Why("the runtime program's answer is cut short");
        std::vector<SqlValue> row;
        for (uint32_t j = 0; j < n; ++j) {
            std::string v;
            if (!GetText(in, &at, &v)) return Why("the runtime program's answer is cut short");
            row.push_back(v);
        }
        a.rows.push_back(row);
    }
    return a;
}

// What the sessions, all disconnected, still hold of the lock manager's tables: "" nothing. A
// server's session may still be ending, so the tables are looked at again for a while.
std::string LeftBehind() {
    if (!g_zmr && !g_kvt) return "";
    std::string left;
    for (int tries = 0; tries < 10; ++tries) {
        left.clear();
        for (const std::vector<SqlValue>& l : Locks().rows) left += " lock " + *l[0] + " " + *l[1] + "-" + *l[2] + ";";
        if (g_zmr) {
            for (int job = 1; job <= g_zmr->layout.job_slots; ++job)
                if (DecodeJob(*g_zmr, job).in_use)
                    left += " job " + std::to_string(job) + " of process " + std::to_string(DecodeJob(*g_zmr, job).pid) + ";";
            for (int slot = 0; slot < g_zmr->layout.fc_entries; ++slot) {
                const FileEntry f = DecodeFile(*g_zmr, slot);
                if (f.count != 0 || !f.jobs.empty()) left += " open file " + f.name + ";";
            }
        } else if (g_kvt) {
            for (int p = 8; p <= 299; ++p)
                if (g_kvt->ClientPid(p) != 0 && (g_job.pid <= 0 || g_kvt->ClientPid(p) != uint16_t(g_job.pid)))
                    left += " client slot " + std::to_string(p) + ";";
            if (g_kvt->Waiting() != 0) left += " waiting records;";
            if (g_kvt->UseCounts() != 0) left += " open-file counts;";
        }
        if (left.empty()) return "";
        sleep(1);
    }
    return "after the last disconnect the lock manager's tables still hold:" + left;
}

std::string StartLocks(const std::vector<std::string>& w) {
    if (w.size() > 2 || (w.size() == 2 && w[1] != "kvt")) return "usage: .runtime [kvt]";
    const bool kvt = w.size() == 2;
    if (g_zmr || g_kvt) return (g_kvt != nullptr) == kvt ? "" : "the runtime already runs with the other lock manager";
    if (kvt) {
        // A revision 3 server keeps process ids in 16 bits, and its clients refuse larger ones.
        long pid_max = 0;
        if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
            if (std::fscanf(f, "%ld", &pid_max) != 1) pid_max = 0;
            std::fclose(f);
        }
        if (pid_max > 65536) return std::string(kKvtCannotServe) + "its process ids go past 65535";
        // Its check file lives in /kvt, which only the administrator may make.
        if (access("/kvt", W_OK) != 0 && (errno != ENOENT || access("/", W_OK) != 0))
            return std::string(kKvtCannotServe) + "/kvt cannot be written here";
    }
    // The keys are machine-wide: a run of another build's lock scripts may hold them for a while.
    for (int waited = 0;; ++waited) {
        if (kvt) {
            g_kvt = std::make_unique<FakeKvtServer>(KvtServerPlaces{}, 16, 32);
            if (g_kvt->ok()) return "";
            g_kvt.reset();
        } else {
            FakeLayout layout;
            layout.fixed_banner_key = kZmrBannerKey;
            g_zmr = std::make_unique<FakeRuntime>(layout);
            if (g_zmr->ok()) return "";
            g_zmr.reset();
        }
        if (waited == kKeysWait)
            return kvt ? "the KVT lock server could not be made (/kvt/rev3check.m or keys 32001, 32002, 32011, queue 123 in use?)"
                       : "the runtime's lock tables could not be made (keys 7010-7012 in use?)";
        sleep(1);
    }
}

}  // namespace

SqlRuntimeAnswer SqlRuntimeLine(const std::string& data_dir, const std::string& line) {
    std::vector<std::string> w;
    if (!SqlQuotedWords(line, &w) || w.empty()) return Why("badly quoted: ." + line);
    if (w[0] == "end") {   // the script is over: its runtime goes, saying what sessions left
        const std::string left = LeftBehind();
        EndKvtJob();
        g_zmr.reset();
        g_kvt.reset();
        g_locks = 0;
        g_files.clear();
        return Why(left);
    }
    if (w[0] == "runtime" && w.size() > 1 && w[1] == "file") return Why(DefineFile(w));
    if (w[0] == "runtime" && w.size() > 1 && w[1] == "read") return Read(data_dir, w);
    if (w[0] == "runtime" && !(w.size() > 1 && w[1] == "locks")) return Why(StartLocks(w));
    if (!g_zmr && !g_kvt) return Why("no .runtime before ." + line);
    if (w[0] == "runtime") return Locks();
    if (w[0] == "lock") return Why(Lock(w));
    Unlock();
    return {};
}
