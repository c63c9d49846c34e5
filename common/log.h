// log.h - the log file vuzedor.log and the numbered message catalogue vuzedor.msg.
// Every program reports through Logmsg (levelled, time-stamped, word-wrapped entries); numbered
// errors take their text from the catalogue (LOG_CatalogueError), which the engine's ProcErr
// logs and posts on the statement or connection concerned. The log knows connections only as
// opaque pointers: what it needs of one it asks through a lookup the engine installs. Formats
// are printf formats applied to typed arguments by LOG_Format: a conversion that does not fit
// its argument prints a visible marker instead of reading the wrong type, and %n is refused. Log settings and the catalogue are read once per process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct CON;   // a connection of the engine: opaque here, handed back to the installed lookup

// Log levels: an entry is written when its level is at most LogLevel.
enum : int {
    LOG_AST = -1,   // assertion; only while AssertLevel is non-zero
    LOG_ERR = 0,    // error; the entry carries errno
    LOG_WRN = 1,    // warning
    LOG_CON = 2,    // connection events
    LOG_INF = 3,    // information
    LOG_DBG = 4,    // debugging
};

// One typed argument of a log or catalogue format.
struct LogArg {
    enum Kind { Int, UInt, Double, Str, Ptr } kind;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* s;      // NULL prints as "(null)"
        const void* p;
    };
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    LogArg(T v) : kind(Int), i(v) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
    LogArg(T v) : kind(UInt), u(v) {}
    template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    LogArg(T v) : kind(Int), i(static_cast<long long>(v)) {}
    LogArg(double v) : kind(Double), d(v) {}
    LogArg(const char* v) : kind(Str), s(v) {}
    LogArg(char* v) : kind(Str), s(v) {}
    LogArg(const unsigned char* v) : kind(Str), s(reinterpret_cast<const char*>(v)) {}
    LogArg(unsigned char* v) : kind(Str), s(reinterpret_cast<const char*>(v)) {}
    LogArg(const std::string& v) : kind(Str), s(v.c_str()) {}
    LogArg(const void* v) : kind(Ptr), p(v) {}
    LogArg(std::nullptr_t) : kind(Str), s(nullptr) {}
};

// Formats fmt with typed arguments (printf conversions, flags, width, precision, '*'). Length
// modifiers are accepted; the argument's own type decides how it is read. A conversion that does
// not fit its argument prints "%!d(str)" (conversion, argument kind), a missing argument
// "%!d(missing)", an unknown conversion "%!y(bad)"; %n prints "%!n(refused)". Widths and
// precisions above 4096 are cut to 4096. Surplus arguments are ignored.
std::string LOG_Format(const char* fmt, const LogArg* args, size_t nargs);

// Writes one entry (see Logmsg).
void LogmsgArgs(CON* con, int level, const char* file, int line, const char* fmt,
                const LogArg* args, size_t nargs);

// Writes an entry when level <= LogLevel. Control characters that arguments bring (below 0x20,
// and DEL) are written as blanks, so one entry never becomes two, and the values of secret keys
// written key=value (LOG_SecretName) are left out. The header shows the full process id. The log
// follows a link at its name only when root or the server's own user made it; anything else at
// the name but a regular file turns logging off (said once on standard error).
// The first call with a connection decides the whole-value switch from that connection's
// ShowWholeFile setting (on only for a value starting with Y, y, T, t or 1).
template <typename... A>
void Logmsg(CON* con, int level, const char* file, int line, const char* fmt, const A&... a) {
    const LogArg args[sizeof...(A) + 1] = {LogArg(a)..., LogArg(0)};
    LogmsgArgs(con, level, file, line, fmt, args, sizeof...(A));
}
#define LOGMSG(con, level, ...) Logmsg((con), (level), __FILE__, __LINE__, __VA_ARGS__)

// Logs a long text (up to 8191 characters an entry; later entries "..continued.. %s").
void LogmsgSQL(CON* con, int level, const char* file, int line, const char* fmt, const char* text);

// The text of numbered catalogue message msgno formatted with args, as the engine posts it:
// "(log: <pid>-<hhmmss>) <text>." behind "[<dsn>]" when it concerns a table (table true; a NULL
// dsn gives "[]"). Returns the native number to post it with: msgno, 1 when the catalogue lacks
// msgno (the text then reports the missing number), 0 when the log cannot be written or the
// catalogue cannot be read (the text then says so). errno is kept.
int32_t LOG_CatalogueError(int msgno, bool table, const char* dsn, const LogArg* args, size_t nargs,
                           std::string& text);

// The connection's value of an INI setting (its INI layers), as the engine reads it; the first
// entry logged with a connection decides the whole-value switch through it. Installed once by
// the engine; until then a connection decides nothing. Returns the previous lookup.
using LOG_ConnectionSetting = int (*)(CON* con, const char* key, char* out, size_t size);
LOG_ConnectionSetting LOG_SetConnectionSetting(LOG_ConnectionSetting lookup);

// Makes bytes displayable: printable characters but '%' and '\' are kept, others become
// "\x%02x"; stops at the capacity and NUL-terminates. Returns the length written.
size_t UnprnChars2Hex(const void* bytes, size_t count, char* dest, size_t capacity);

// 1 when a key's value is a secret that no log line, message or display shows: its name holds
// PASSWORD, PASSWD, PWD, SECRET or KEY, in any case.
bool LOG_SecretName(std::string_view name);

// Shared by the text logs (this log, the statement profiler log). Rolls the file open on fd over
// to name + ".prev" once it has grown past max_size: under a write lock on that very file, and
// only while the file under the name is still the one open, so of two processes that both see
// it full one moves it and the other merely reopens. True when it was full: the caller closes
// fd (which releases the lock) and opens the name again.
bool LOG_RollOver(int fd, const std::string& name, int64_t max_size);
// Writes all of s on fd (one append), resuming after a signal; false when the write fails.
bool LOG_WriteAll(int fd, const std::string& s);

// Settings.
int         LOG_Level();          // current level, reading the settings first when needed
const char* LOG_File();           // the log path, likewise
int         ReturnLogLevel();     // current level without reading anything (-1 before the settings)
void        ResetLogLevel();      // reads LogLevel again from the INI and makes it current
const char* LOG_MsgFile();        // the catalogue path, likewise
int64_t     LOG_MaxLogSize();     // the roll-over size in bytes, likewise

// snprintf that returns the full length the text needs; buf keeps the (possibly cut) text.
int qn_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
