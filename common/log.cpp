// log.cpp - the log file and the message catalogue (first cut: plain entries, no catalogue yet).
#include "common/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "head/engine_errors.h"

namespace {

struct LogState {
    int level = -1;
    int fd = -1;
};
LogState g_log;

}  // namespace

std::string LOG_Format(const char* fmt, const LogArg* args, size_t nargs) {
    std::string out;
    size_t next = 0;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') { out += *p; continue; }
        ++p;
        if (*p == '%') { out += '%'; continue; }
        while (*p && !std::strchr("diouxXeEfgGcsp", *p)) ++p;
        if (!*p) break;
        if (next >= nargs) { out += "%!(missing)"; continue; }
        const LogArg& a = args[next++];
        char buf[64];
        switch (a.kind) {
        case LogArg::Int: std::snprintf(buf, sizeof buf, "%lld", a.i); out += buf; break;
        case LogArg::UInt: std::snprintf(buf, sizeof buf, "%llu", a.u); out += buf; break;
        case LogArg::Double: std::snprintf(buf, sizeof buf, "%g", a.d); out += buf; break;
        case LogArg::Str: out += a.s ? a.s : "(null)"; break;
        case LogArg::Ptr: out += "(ptr)"; break;
        }
    }
    return out;
}

void LogmsgArgs(CON*, int level, const char*, int, const char* fmt, const LogArg* args, size_t nargs) {
    if (g_log.level < 0) g_log.level = 0;
    if (level > g_log.level) return;
    if (g_log.fd < 0) g_log.fd = open("vuzedor.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (g_log.fd < 0) return;
    std::string e = LOG_Format(fmt, args, nargs) + "\n";
    if (write(g_log.fd, e.data(), e.size()) < 0) {}
}

void LogmsgSQL(CON* con, int level, const char* file, int line, const char* fmt, const char* text) {
    Logmsg(con, level, file, line, fmt, text);
}

int ProcErrArgs(CON* con, STMT* stmt, TAB*, int msgno, const char* file, int line, const LogArg*, size_t) {
    Logmsg(con, LOG_ERR, file, line, "message %d", msgno);
    SQLSetError(con, stmt, "message", msgno);
    return 0;
}

void SQLSetError(CON* con, STMT* stmt, const char* text, int32_t native) {
    if (stmt) STMT_Error(__FILE__, __LINE__, stmt, native, text);
    if (con) CON_Error(__FILE__, __LINE__, con, native, text);
}

size_t UnprnChars2Hex(const void* bytes, size_t count, char* dest, size_t capacity) {
    if (capacity == 0) return 0;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (n + 1 >= capacity) break;
        dest[n++] = static_cast<char>(b[i]);
    }
    dest[n] = '\0';
    return n;
}

int LOG_Level() { if (g_log.level < 0) g_log.level = 0; return g_log.level; }
const char* LOG_File() { return "./vuzedor.log"; }
int ReturnLogLevel() { return g_log.level; }
void ResetLogLevel() { LOG_Level(); }

int qn_snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}
