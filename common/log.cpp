// log.cpp - the log file vuzedor.log and the message catalogue vuzedor.msg.
//
// An entry is built whole in memory and written with one write() on an O_APPEND descriptor, so
// the entries of the daemon and its sessions, which share the file, never interleave. The
// roll-over to ".prev" runs under an fcntl lock on the file being rolled, and only the process
// whose descriptor still refers to the file under the log's name renames it, so two processes
// that both see a full log cannot lose a generation.
#include "common/log.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/ini.h"
#include "head/trap.h"

namespace {

constexpr const char kSettings[] = "Configuration Settings";
constexpr const char kIniFile[] = "orvexsd.ini";
constexpr int64_t kDefaultMaxLogSize = 2097152;   // 2 MB
constexpr int kMaxMsgNo = 2000;                    // catalogue numbers run from 1 to this
constexpr size_t kMaxCatalogueLine = 1999;         // longer lines are cut
constexpr size_t kMaxMsgText = 2003;               // formatted and posted texts are cut here
constexpr size_t kSqlChunk = 8191;                 // characters of a long text per entry
constexpr int kWrapColumn = 79;                    // a wrapped line is full at this column
constexpr int kFirstColumn = 5;                    // the first line starts behind "---  "
constexpr size_t kMinBeforeCut = 31;               // a word cut keeps at least this much on the line
constexpr int kMaxWidth = 4096;                    // larger field widths and precisions are cut
constexpr size_t kMaxScratch = size_t(16) << 20;   // qn_snprintf gives up growing beyond this

// The process-wide state of the log and the catalogue.
struct LogState {
    std::string log_file;                          // LogFileDir + "/vuzedor.log"
    std::string msg_file;                          // MsgFileDir + "/vuzedor.msg"
    int level = -1;                                // LogLevel; -1 until the settings are read
    int ast_level = 0;                             // AssertLevel
    int64_t max_size = kDefaultMaxLogSize;         // MaxLogSize in bytes
    int fd = -1;                                   // the open log, O_APPEND
    bool write_failed = false;                     // Write2LogFileFailed: nothing more is written
    bool initialising = false;                     // reading the settings; entries are dropped meanwhile
    int show_whole = -1;                           // whole-value switch: -1 undecided, 0 off, 1 on
    bool catalogue_loaded = false;
    std::array<std::optional<std::string>, kMaxMsgNo + 1> catalogue;  // slot n holds message n
    uid_t user_uid = static_cast<uid_t>(-1);       // whose name user_name holds
    std::string user_name;
    LOG_ConnectionSetting connection_setting = nullptr;   // installed by the layer that owns connections
};
LogState g_log;

const char* const kLevelTags[] = {"AST", "ERR", "WRN", "CON", "INF", "DBG"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* level_tag(int level) {
    if (level >= LOG_AST && level <= LOG_DBG) return kLevelTags[level + 1];
    return "LOG";
}

std::string join_dir(const std::string& dir, const char* name) {
    std::string path = dir.empty() ? std::string(".") : dir;
    if (path.back() != '/') path += '/';
    return path + name;
}

// ---- the formatter -------------------------------------------------------------------------

const char* kind_name(LogArg::Kind k) {
    switch (k) {
    case LogArg::Int: return "int";
    case LogArg::UInt: return "uint";
    case LogArg::Double: return "double";
    case LogArg::Str: return "str";
    case LogArg::Ptr: return "ptr";
    }
    return "?";
}

void marker(std::string& out, char conv, const char* what) {
    out += "%!";
    out += conv;
    out += '(';
    out += what;
    out += ')';
}

// The directive is a C string: va_start on a reference parameter is undefined.
std::string c_format(const char* directive, ...) {
    va_list ap, aq;
    va_start(ap, directive);
    va_copy(aq, ap);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, directive, ap);
    va_end(ap);
    std::string r;
    if (n < 0) {
        r = "%!(format)";
    } else if (static_cast<size_t>(n) < sizeof small) {
        r.assign(small, static_cast<size_t>(n));
    } else {
        r.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(r.data(), r.size(), directive, aq);
        r.resize(static_cast<size_t>(n));
    }
    va_end(aq);
    return r;
}

// A control character (below 0x20, and DEL) that a value brings: written as a blank in the log,
// so a value can neither break an entry, pad the word wrap with tabs, nor reach a terminal
// that shows the log as an escape sequence.
bool is_control(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Characters that end a key written key=value inside a message.
bool ends_key(char c) { return std::strchr(" \t;,\"'[]()<>{}&?|", c) != nullptr; }
// Characters that end such a value.
bool ends_value(char c) { return std::strchr(";\"'])>}&\n", c) != nullptr; }

// Removes the values of key=value items whose key names a secret, wherever a message holds one
// (a connection string, a directive line, an INI line), so a password never reaches the log.
void hide_secrets(std::string& text) {
    for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
        size_t end = eq;
        while (end > 0 && text[end - 1] == ' ') --end;
        size_t begin = end;
        while (begin > 0 && !ends_key(text[begin - 1])) --begin;
        if (begin == end || !LOG_SecretName(std::string_view(text).substr(begin, end - begin))) continue;
        size_t stop = eq + 1;
        while (stop < text.size() && !ends_value(text[stop])) ++stop;
        text.erase(eq + 1, stop - eq - 1);
    }
}

// Applies fmt to the typed arguments. With blank_crlf (the log's own use), control characters
// that the arguments bring (texts and characters) become blanks, so a value cannot break an
// entry in two, and the values of secret keys are removed from the result.
std::string format_args(const char* fmt, const LogArg* args, size_t nargs, bool blank_crlf) {
    std::string out;
    if (!fmt) return out;
    size_t next = 0;
    const char* p = fmt;
    while (*p) {
        if (*p != '%') { out += *p++; continue; }
        ++p;
        if (*p == '%') { out += '%'; ++p; continue; }

        std::string flags;
        while (*p && std::strchr("-+ #0", *p)) flags += *p++;

        int width = -1, prec = -1;
        // A '*' takes an integer argument; anything else shows a marker and the field goes
        // without that width or precision.
        auto star = [&](int& v) -> bool {
            if (next >= nargs) { marker(out, '*', "missing"); return false; }
            const LogArg& a = args[next++];
            long long x;
            if (a.kind == LogArg::Int) x = a.i;
            else if (a.kind == LogArg::UInt) x = a.u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(a.u);
            else { marker(out, '*', kind_name(a.kind)); return false; }
            if (x > kMaxWidth) x = kMaxWidth;
            if (x < -kMaxWidth) x = -kMaxWidth;
            v = static_cast<int>(x);
            return true;
        };
        if (*p == '*') {
            ++p;
            int v = 0;
            if (star(v)) {
                if (v < 0) { flags += '-'; v = -v; }   // a negative width left-justifies
                width = v;
            }
        } else {
            long w = 0;
            bool any = false;
            while (std::isdigit(static_cast<unsigned char>(*p))) { any = true; if (w < kMaxWidth) w = w * 10 + (*p - '0'); ++p; }
            if (any) width = static_cast<int>(w > kMaxWidth ? kMaxWidth : w);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int v = -1;
                if (star(v)) prec = v < 0 ? -1 : v;   // a negative precision counts as none
            } else {
                long v = 0;
                while (std::isdigit(static_cast<unsigned char>(*p))) { if (v < kMaxWidth) v = v * 10 + (*p - '0'); ++p; }
                prec = static_cast<int>(v > kMaxWidth ? kMaxWidth : v);
            }
        }
        // Length modifiers say how wide the caller's value was; the argument carries its own
        // type, so they matter only for showing a negative value in an unsigned conversion.
        int bits = 0;   // 0: not given
        if (*p == 'h') { ++p; bits = 16; if (*p == 'h') { ++p; bits = 8; } }
        else if (*p == 'l') { ++p; bits = 64; if (*p == 'l') ++p; }
        else if (*p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') { ++p; bits = 64; }

        const char conv = *p;
        if (conv == '\0') { out += "%!(end)"; break; }
        ++p;

        std::string directive = "%" + flags;
        if (width >= 0) directive += std::to_string(width);
        if (prec >= 0) directive += "." + std::to_string(prec);

        if (conv == 'n') {                    // would write through a pointer: refused
            if (next < nargs) ++next;
            marker(out, 'n', "refused");
            continue;
        }
        if (!std::strchr("diouxXcs" "eEfFgGaA" "p", conv)) {
            marker(out, conv, "bad");
            continue;
        }
        if (next >= nargs) { marker(out, conv, "missing"); continue; }
        const LogArg& a = args[next++];
        const bool integral = a.kind == LogArg::Int || a.kind == LogArg::UInt;
        std::string piece;
        switch (conv) {
        case 'd': case 'i':
            if (!integral) { marker(out, conv, kind_name(a.kind)); continue; }
            if (a.kind == LogArg::Int) piece = c_format((directive + "lld").c_str(), a.i);
            else if (a.u <= static_cast<unsigned long long>(LLONG_MAX)) piece = c_format((directive + "lld").c_str(), static_cast<long long>(a.u));
            else piece = c_format((directive + "llu").c_str(), a.u);
            break;
        case 'o': case 'u': case 'x': case 'X': {
            if (!integral) { marker(out, conv, kind_name(a.kind)); continue; }
            unsigned long long v = a.u;
            if (a.kind == LogArg::Int && a.i < 0) {
                int w = bits ? bits : (a.i >= INT32_MIN ? 32 : 64);
                v = w == 64 ? static_cast<unsigned long long>(a.i)
                            : static_cast<unsigned long long>(a.i) & ((1ULL << w) - 1);
            }
            piece = c_format((directive + "ll" + conv).c_str(), v);
            break;
        }
        case 'c': {
            if (!integral) { marker(out, conv, kind_name(a.kind)); continue; }
            char ch = static_cast<char>(a.kind == LogArg::Int ? a.i : static_cast<long long>(a.u));
            if (blank_crlf && is_control(ch) && ch != '\0') ch = ' ';
            if (ch == '\0') { piece = c_format((directive + "s").c_str(), ""); break; }
            piece = c_format((directive + "c").c_str(), ch);
            break;
        }
        case 's':
            if (a.kind != LogArg::Str) { marker(out, conv, kind_name(a.kind)); continue; }
            piece = c_format((directive + "s").c_str(), a.s ? a.s : "(null)");
            if (blank_crlf)
                for (char& ch : piece)
                    if (is_control(ch)) ch = ' ';
            break;
        case 'p':
            if (a.kind != LogArg::Ptr && a.kind != LogArg::Str) { marker(out, conv, kind_name(a.kind)); continue; }
            piece = c_format((directive + "p").c_str(), a.kind == LogArg::Ptr ? a.p : static_cast<const void*>(a.s));
            break;
        default:   // floating conversions
            if (a.kind != LogArg::Double) { marker(out, conv, kind_name(a.kind)); continue; }
            piece = c_format((directive + conv).c_str(), a.d);
            break;
        }
        out += piece;
    }
    if (blank_crlf) hide_secrets(out);
    return out;
}

// ---- settings --------------------------------------------------------------------------------

int64_t parse_max_size(const char* value) {
    const long long n = std::atoll(value);
    if (n <= 0) return kDefaultMaxLogSize;
    const size_t len = std::strlen(value);
    const unsigned char last = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(value[len - 1])));
    const int64_t unit = (std::isalpha(last) && last != 'M') ? 1024 : 1048576;
    if (n > INT64_MAX / unit) return INT64_MAX;
    return static_cast<int64_t>(n) * unit;
}

void read_settings() {
    if (g_log.level != -1 || g_log.initialising) return;
    ScopedSet<bool> busy(g_log.initialising, true);
    char buf[1024];
    GetIniString(kSettings, "LogFileDir", ".", buf, 255, kIniFile);
    g_log.log_file = join_dir(buf, "vuzedor.log");
    const int level = GetIniInt(kSettings, "LogLevel", 0, kIniFile);
    GetIniString(kSettings, "MsgFileDir", ".", buf, sizeof buf, kIniFile);
    g_log.msg_file = join_dir(buf, "vuzedor.msg");
    g_log.ast_level = GetIniInt(kSettings, "AssertLevel", 0, kIniFile);
    GetIniString(kSettings, "MaxLogSize", "", buf, sizeof buf, kIniFile);
    g_log.max_size = parse_max_size(buf);
    g_log.level = level < 0 ? 0 : level;   // -1 is kept for "not read yet"
}

// ---- writing ---------------------------------------------------------------------------------

const std::string& user_name() {
    const uid_t uid = geteuid();
    if (uid != g_log.user_uid || g_log.user_name.empty()) {
        const passwd* pw = getpwuid(uid);
        g_log.user_name = (pw && pw->pw_name && *pw->pw_name) ? pw->pw_name : "none";
        g_log.user_uid = uid;
    }
    return g_log.user_name;
}

void close_log() {
    if (g_log.fd >= 0) close(g_log.fd);
    g_log.fd = -1;
}

bool trusted_owner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// A link at the log's name is followed only when an administrator can have made it: the link
// and the directory holding it belong to root or to this process's own user. Then st holds the
// link's identity, to be checked again once it has been followed.
bool trusted_link(const std::string& path, struct stat& st) {
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !trusted_owner(st.st_uid)) return false;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat d;
    return stat(dir.c_str(), &d) == 0 && trusted_owner(d.st_uid);
}

// Logging goes off for the process, said once on standard error.
void refuse_log(const char* why) {
    std::fprintf(stderr, "Log file %s refused: %s; nothing more is logged\n", g_log.log_file.c_str(), why);
    std::fflush(stderr);
    g_log.write_failed = true;
}

// Opens the log for appending. Nothing at the name is followed or written but a regular file
// (O_NONBLOCK: a pipe or device at the name must not hang the open); a missing directory just
// drops entries until it exists.
bool open_log() {
    if (g_log.fd >= 0) return true;
    const std::string& path = g_log.log_file;
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), flags | O_NOFOLLOW, 0644);
    struct stat link {};
    bool via_link = false;
    if (fd < 0 && errno == ELOOP) {
        if (!trusted_link(path, link)) {
            refuse_log("it is a link that neither root nor this server made");
            return false;
        }
        via_link = true;
        fd = open(path.c_str(), flags, 0644);
    }
    if (fd < 0) {
        if (errno == EISDIR || errno == ENXIO || errno == ELOOP) refuse_log("it is not a regular file");
        return false;
    }
    struct stat st, again;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (via_link && (lstat(path.c_str(), &again) != 0 || again.st_ino != link.st_ino || again.st_dev != link.st_dev))) {
        close(fd);
        refuse_log("it is not a regular file");
        return false;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    g_log.fd = fd;
    return true;
}

// Rolls the log over when it has grown past MaxLogSize.
void roll_over() {
    if (!LOG_RollOver(g_log.fd, g_log.log_file, g_log.max_size)) return;
    close_log();   // also releases the lock
    open_log();
}

const char* base_name(const char* file) {
    if (!file) return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// True when a line begins like an entry header (a level tag), as the log's readers find them.
bool looks_like_header(const std::string& text, size_t at) {
    for (const char* tag : kLevelTags)
        if (text.compare(at, 3, tag) == 0) return true;
    return false;
}

// Cuts a text into lines for reading: a line is full at column 79, the first one starting at
// column 5 (behind "---  "); a full line whose last character is not white space is cut after
// its last white space or comma when at least 31 characters stay on it, else where it filled.
// A line feed of the format itself ends a line. Blanks around the cuts are dropped, except one
// in front of a later line that would begin with a level tag: a value must not forge an entry.
std::string wrap_text(const std::string& text) {
    std::string out;
    size_t pos = 0;
    bool first = true;
    const size_t n = text.size();
    while (pos < n) {
        int col = first ? kFirstColumn : 0;
        size_t end = pos;                 // one past the last character taken
        bool hard_break = false;
        while (end < n && col < kWrapColumn) {
            const char c = text[end];
            if (c == '\n') { hard_break = true; break; }
            col = c == '\t' ? (col == 0 ? 0 : (col / 8 + 1) * 8) : col + 1;
            ++end;
        }
        size_t cut = end;
        if (!hard_break && end < n && !is_white(text[end - 1])) {
            for (size_t k = end; k > pos; --k) {
                const char c = text[k - 1];
                if (is_white(c) || c == ',') {
                    if (k - pos >= kMinBeforeCut) cut = k;
                    break;
                }
            }
        }
        size_t b = pos, e = cut;
        while (b < e && is_blank(text[b])) ++b;
        while (e > b && is_white(text[e - 1])) --e;
        if (e > b || first) {
            if (!first) out += '\n';
            if (!first && looks_like_header(text, b)) out += ' ';
            out.append(text, b, e - b);
        }
        first = false;
        pos = hard_break ? cut + 1 : cut;
    }
    return out;
}

// Builds and writes one entry; `text` is the formatted message.
void write_entry(int level, const char* file, int line, std::string text, int saved_errno) {
    if (g_log.write_failed || level > g_log.level) return;
    if (level == LOG_AST && g_log.ast_level == 0) return;
    const bool opened_now = g_log.fd < 0;
    if (!open_log()) { errno = saved_errno; return; }
    if (opened_now && level != LOG_ERR) saved_errno = 0;

    const bool reg = file && std::strcmp(file, "Reg") == 0;
    std::string entry;
    if (reg) {
        entry = text + "\n";
    } else {
        if (level == LOG_AST && g_log.ast_level == 2) text += " - exit()";
        if (level == LOG_AST && g_log.ast_level == 3) text += " - abort() (core dump)";
        if (level != LOG_AST && level != LOG_DBG) text = wrap_text(text);
        if (text.empty() || text.back() != '.') text += '.';

        const time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        char head[512];
        std::snprintf(head, sizeof head, "%.3s: %02d/%.3s/%02d %02d:%02d:%02d %s %ld", level_tag(level),
                      tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year % 100, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, user_name().c_str(), static_cast<long>(getpid()));
        entry = head;
        if (level == LOG_AST || level == LOG_DBG || g_log.level == LOG_DBG) {
            entry += ' ';
            entry += base_name(file);
            entry += ' ';
            entry += std::to_string(static_cast<long>(line));
        }
        entry += ":\n";
        if (level == LOG_ERR) {
            std::snprintf(head, sizeof head, "--- errno: %02d\n", saved_errno);
            entry += head;
        }
        entry += "---  ";
        entry += text;
        entry += '\n';
    }

    roll_over();
    if (g_log.fd < 0 || !LOG_WriteAll(g_log.fd, entry)) {
        g_log.write_failed = true;
        close_log();
    }
    errno = level == LOG_ERR ? 0 : saved_errno;
    if (level == LOG_AST && !g_log.write_failed) {
        if (g_log.ast_level == 2) std::exit(1);
        if (g_log.ast_level == 3) std::abort();
    }
}

void decide_show_whole(CON* con) {
    if (g_log.show_whole != -1 || !con || !g_log.connection_setting) return;
    g_log.show_whole = 0;   // a log entry from inside the lookup must not ask again
    char value[64] = "";
    g_log.connection_setting(con, "ShowWholeFile", value, sizeof value);
    g_log.show_whole = (value[0] && std::strchr("YyTt1", value[0])) ? 1 : 0;
}

void cut(std::string& s, size_t n) {
    if (s.size() > n) s.resize(n);
}

// ---- the catalogue ---------------------------------------------------------------------------

// Loads the catalogue. Returns false and fills `problem` (a text and its native number 0) when
// the file cannot be opened or holds a number beyond the table.
bool load_catalogue(std::string& problem) {
    std::ifstream in(g_log.msg_file);
    if (!in) {
        problem = format_args("Cannot open message file: %s.", std::array<LogArg, 1>{g_log.msg_file.c_str()}.data(), 1, true);
        return false;
    }
    std::array<std::optional<std::string>, kMaxMsgNo + 1> slots;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxCatalogueLine) line.resize(kMaxCatalogueLine);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '*' || line[0] == ' ') continue;
        size_t i = 0;
        long long no = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            if (no <= INT_MAX) no = no * 10 + (line[i] - '0');
            ++i;
        }
        if (i == 0 || i >= line.size() || line[i] != ' ') continue;   // not "number blank text"
        if (no < 1) continue;
        if (no > kMaxMsgNo) {
            const LogArg a[2] = {no > INT_MAX ? INT_MAX : no, kMaxMsgNo};
            problem = format_args("Message number %d out of range (%d) for internal buffer", a, 2, true);
            return false;
        }
        slots[static_cast<size_t>(no)] = line.substr(i + 1);
    }
    g_log.catalogue = std::move(slots);
    g_log.catalogue_loaded = true;
    return true;
}

const std::string* catalogue_text(int msgno) {
    if (msgno < 1 || msgno > kMaxMsgNo) return nullptr;
    const auto& slot = g_log.catalogue[static_cast<size_t>(msgno)];
    return slot ? &*slot : nullptr;
}

// Text of message 1 when the catalogue itself lacks it.
constexpr const char kMissingMessage[] = "Message %d is not in the message file %s";

}  // namespace

bool LOG_RollOver(int fd, const std::string& name, int64_t max_size) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0 || static_cast<int64_t>(mine.st_size) <= max_size) return false;
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &lk) != 0 && errno == EINTR) {}
    struct stat disk {};
    if (stat(name.c_str(), &disk) == 0 && disk.st_dev == mine.st_dev && disk.st_ino == mine.st_ino &&
        static_cast<int64_t>(disk.st_size) > max_size) {
        const std::string prev = name + ".prev";
        rename(name.c_str(), prev.c_str());   // replaces the older generation at once
    }
    return true;
}

bool LOG_WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// ---- interface -------------------------------------------------------------------------------

std::string LOG_Format(const char* fmt, const LogArg* args, size_t nargs) {
    return format_args(fmt, args, nargs, false);
}

void LogmsgArgs(CON* con, int level, const char* file, int line, const char* fmt,
                const LogArg* args, size_t nargs) {
    const int saved_errno = errno;
    if (g_log.initialising) return;
    decide_show_whole(con);
    read_settings();
    errno = saved_errno;
    if (g_log.write_failed || level > g_log.level) return;
    if (level == LOG_AST && g_log.ast_level == 0) return;
    write_entry(level, file, line, format_args(fmt, args, nargs, true), saved_errno);
}

void LogmsgSQL(CON* con, int level, const char* file, int line, const char* fmt, const char* text) {
    if (!text || std::strlen(text) <= kSqlChunk) {
        Logmsg(con, level, file, line, fmt, text);
        return;
    }
    const size_t len = std::strlen(text);
    std::string chunk;
    for (size_t at = 0; at < len; at += kSqlChunk) {
        chunk.assign(text + at, std::min(kSqlChunk, len - at));
        Logmsg(con, level, file, line, at == 0 ? fmt : "..continued.. %s", chunk);
    }
}

LOG_ConnectionSetting LOG_SetConnectionSetting(LOG_ConnectionSetting lookup) {
    const LOG_ConnectionSetting previous = g_log.connection_setting;
    g_log.connection_setting = lookup;
    return previous;
}

int32_t LOG_CatalogueError(int msgno, bool table, const char* dsn, const LogArg* args, size_t nargs,
                           std::string& text) {
    const int saved_errno = errno;
    read_settings();
    if (!g_log.catalogue_loaded) {
        if (!load_catalogue(text)) {
            errno = saved_errno;
            return 0;
        }
    }

    int32_t native = msgno;
    if (g_log.write_failed) {
        const LogArg a[1] = {g_log.log_file.c_str()};
        text = format_args("Cannot write to log file: %s.", a, 1, true);
        native = 0;
    } else {
        const std::string* fmt = catalogue_text(msgno);
        std::string body;
        if (fmt) {
            body = format_args(fmt->c_str(), args, nargs, true);
        } else {
            // Message 1 reports the missing number and the catalogue it was looked for in.
            const std::string* one = catalogue_text(1);
            const LogArg a[2] = {msgno, g_log.msg_file.c_str()};
            body = format_args(one ? one->c_str() : kMissingMessage, a, 2, true);
            native = 1;
        }
        cut(body, kMaxMsgText);
        if (body.empty() || body.back() != '.') body += '.';

        const time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "(log: %ld-%02d%02d%02d)", static_cast<long>(getpid()),
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        if (table) {
            text = "[" + std::string(dsn ? dsn : "") + "]" + prefix + " " + body;
        } else {
            text = std::string(prefix) + " " + body;
        }
        cut(text, kMaxMsgText);
    }
    errno = saved_errno;
    return native;
}

size_t UnprnChars2Hex(const void* bytes, size_t count, char* dest, size_t capacity) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    size_t n = 0;
    if (dest && capacity > 0) {
        for (size_t i = 0; i < count; ++i) {
            const unsigned char c = b[i];
            if (c >= 0x20 && c < 0x7f && c != '%' && c != '\\') {
                if (n + 1 >= capacity) break;
                dest[n++] = static_cast<char>(c);
            } else {
                if (n + 4 >= capacity) break;
                std::snprintf(dest + n, 5, "\\x%02x", c);
                n += 4;
            }
        }
        dest[n] = '\0';
    }
    if (g_log.show_whole == 1 && b) {
        std::string dump;
        char one[16];
        for (size_t i = 0; i < count; ++i) {
            const unsigned char c = b[i];
            std::snprintf(one, sizeof one, "%c(%02x) ", (c >= 0x20 && c < 0x7f) ? c : ' ', c);
            dump += one;
        }
        LOGMSG(nullptr, LOG_DBG, "<%s>", dump);
    }
    return n;
}

bool LOG_SecretName(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"PASSWORD", "PASSWD", "PWD", "SECRET", "KEY"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

int LOG_Level() {
    read_settings();
    return g_log.level;
}

const char* LOG_File() {
    read_settings();
    return g_log.log_file.c_str();
}

const char* LOG_MsgFile() {
    read_settings();
    return g_log.msg_file.c_str();
}

int64_t LOG_MaxLogSize() {
    read_settings();
    return g_log.max_size;
}

int ReturnLogLevel() { return g_log.level; }

void ResetLogLevel() {
    read_settings();
    const int level = GetIniInt(kSettings, "LogLevel", 0, kIniFile);
    g_log.level = level < 0 ? 0 : level;
}

int qn_snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list aq;
    va_copy(aq, ap);
    int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        // Some systems answer a too small buffer with -1: grow a scratch buffer until it fits.
        size_t scratch = size * 4;
        n = -1;
        while (scratch <= kMaxScratch) {
            std::vector<char> tmp(scratch);
            va_list ar;
            va_copy(ar, aq);
            const int m = std::vsnprintf(tmp.data(), tmp.size(), fmt, ar);
            va_end(ar);
            if (m >= 0 && static_cast<size_t>(m) < scratch) { n = m; break; }
            scratch += 2048;
        }
        if (n < 0) n = size ? static_cast<int>(strnlen(buf, size)) : 0;
    }
    va_end(aq);
    return n;
}
