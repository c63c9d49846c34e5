// swl.cpp - the change-capture plug-in loader and notifications (see swl.h).
#include "engine/bbfiles/swl.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ini.h"
#include "common/log.h"

namespace {

using SendFn = long (*)(long, const char*, long, const void*, long, long);
using IdFn = long (*)(const char*);

// use_swl is the gate for notifications. loaded means the entry points are in place, while
// initialised means only that the loader has run, so a failure is remembered in init_result too.
struct SwlState {
    bool use_swl = false;
    int init_count = 0;
    bool init_failed = false;
    bool loaded = false;
    bool initialised = false;     // the loader has run
    int init_result = -1;
    SendFn send = nullptr;
    IdFn set_id = nullptr;
};
SwlState g_swl;

// Owned by root or the server's user, and writable by nobody else.
bool trusted(const struct stat& st) {
    // Both write bits must be clear: a root-owned file with mode 0755 passes, 0775 fails on the
    // group bit.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The resolved path of a library that may be loaded, or why not.
bool checked_library(const std::string& name, std::string* resolved, const char** why) {
    // Each refusal uses the comma operator: the reason goes to *why, then false is returned.
    if (name.empty()) return *why = "SWL_LIBRARY is not set", false;
    if (name[0] != '/') return *why = "SWL_LIBRARY is not an absolute path", false;
    char real[PATH_MAX];
    // Links are resolved first, so the checks below and the later dlopen work on the same final
    // path and not on the name as configured.
    if (!realpath(name.c_str(), real)) return *why = "the library does not exist", false;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return *why = "the library is not a regular file", false;
    if (!trusted(st)) return *why = "the library may be written by another user", false;
    std::string dir(real);
    // Cuts the path to its directory: "/opt/lib/x.so" gives "/opt/lib". For "/x.so" the slash is
    // at index 0 and one character is kept, giving "/" and not an empty path.
    dir.erase(dir.rfind('/') == 0 ? 1 : dir.rfind('/'));
    struct stat dst;
    if (stat(dir.c_str(), &dst) != 0 || !trusted(dst)) return *why = "the library's directory may be written by another user", false;
    *resolved = real;
    return true;
}

// The one gate for record and write notifications. The plug-in's return value is dropped, so
// callers cannot learn whether it accepted the message.
void send(long code, const char* file, long recno, const void* rec, long len, long offset) {
    if (g_swl.use_swl && g_swl.send) g_swl.send(code, file, recno, rec, len, offset);
}

}  // namespace

int loadSWLDLL() {
    if (g_swl.loaded) return 0;
    char name[PATH_MAX] = {};
    GetIniString("Configuration Settings", "SWL_LIBRARY", "", name, sizeof name, "orvexsd.ini");
    std::string path;
    const char* why = nullptr;
    if (!checked_library(name, &path, &why)) {
        LOGMSG(nullptr, LOG_ERR, "Change-capture library \"%s\" not loaded: %s", name, why);
        return -1;
    }
    // RTLD_LAZY puts off binding the library's own function references until they are first
    // called; its constructors still run here.
    void* lib = dlopen(path.c_str(), RTLD_LAZY);
    if (!lib) {
        fprintf(stderr, "\nFailed to load dynamic library: %s\n", path.c_str());
        LOGMSG(nullptr, LOG_ERR, "Change-capture library \"%s\" not loaded: %s", path.c_str(), dlerror());
        return -1;
    }
    auto sendfn = reinterpret_cast<SendFn>(dlsym(lib, "SendSWLMessage"));
    if (!sendfn) {
        // Without it nothing could be reported: a failed load, not a silent one.
        fprintf(stderr, "Failed get function: %s\n", "SendSWLMessage");
        LOGMSG(nullptr, LOG_ERR, "Change-capture library \"%s\" has no SendSWLMessage", path.c_str());
        // g_swl is untouched up to this point, so closing the library leaves no pointer into it.
        dlclose(lib);
        return -1;
    }
    g_swl.send = sendfn;
    // This entry point is optional: when it is absent the load still succeeds, and swl_idstring
    // does nothing.
    g_swl.set_id = reinterpret_cast<IdFn>(dlsym(lib, "SWL_BB_SETIDSTRING"));
    if (!g_swl.set_id) fprintf(stderr, "Failed get function: %s\n", "SWL_BB_SETIDSTRING");
    // The handle is not kept; the two function pointers rely on the library staying mapped until
    // the process ends.
    g_swl.loaded = true;
    return 0;
}

int swl_bb_initialise() {
    // The flag is set whatever the result, so after a failed load later calls return the stored -1
    // without reading the INI again.
    if (!g_swl.initialised) {
        g_swl.init_result = loadSWLDLL();
        g_swl.initialised = true;
    }
    return g_swl.init_result;
}

int SWL_Init(int on) {
    ++g_swl.init_count;
    g_swl.use_swl = on != 0;
    // Switching off returns before the loader, so a process that never switches capture on loads
    // nothing. Pointers from an earlier load stay set for switching on again.
    if (!g_swl.use_swl) return 0;
    if (swl_bb_initialise() != 0) {
        g_swl.use_swl = false;
        g_swl.init_failed = true;
        return -1;
    }
    return 0;
}

int SWL_IDString(const char* text, int length) {
    if (!g_swl.use_swl) return SWL_OFF;
    // The text need not end in NUL: the copy takes length bytes and adds one, so "SRC1xx" with
    // length 4 is sent as "SRC1". A null text or negative length sends an empty string.
    std::string id = text ? std::string(text, length < 0 ? 0 : size_t(length)) : std::string();
    swl_idstring(id.c_str());
    return 0;
}

// Returns 0 whenever capture is on; that says the call was forwarded, not that the plug-in handled
// it. The update, delete and write calls follow the same pattern.
int SWL_Insrec(const char* file, long recno, const void* record, long length, long offset) {
    if (!g_swl.use_swl) return SWL_OFF;
    swl_insert(file, recno, record, length, offset);
    return 0;
}

int SWL_Updrec(const char* file, long recno, const void* record, long length, long offset) {
    if (!g_swl.use_swl) return SWL_OFF;
    swl_update(file, recno, record, length, offset);
    return 0;
}

int SWL_Delrec(const char* file, long recno, const void* record, long length, long offset) {
    if (!g_swl.use_swl) return SWL_OFF;
    swl_delete(file, recno, record, length, offset);
    return 0;
}

int SWL_WriteFile(const char* physical_file, long position, const void* buffer, long length) {
    if (!g_swl.use_swl) return SWL_OFF;
    swl_writefile(physical_file, position, buffer, length);
    return 0;
}

void swl_idstring(const char* text) {
    if (g_swl.use_swl && g_swl.set_id) g_swl.set_id(text);
}
void swl_insert(const char* f, long n, const void* r, long l, long o) { send(SWL_INSERT, f, n, r, l, o); }
void swl_update(const char* f, long n, const void* r, long l, long o) { send(SWL_UPDATE, f, n, r, l, o); }
void swl_delete(const char* f, long n, const void* r, long l, long o) { send(SWL_DELETE, f, n, r, l, o); }
// A raw write has no record number, so 0 is sent and the position travels as the offset: 3 bytes
// at 512 become (4096, file, 0, buffer, 3, 512).
void swl_writefile(const char* f, long pos, const void* b, long l) { send(SWL_WRITE, f, 0, b, l, pos); }
