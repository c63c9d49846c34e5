// ini.cpp - INI text reader and writer, and the INI service lookups.
#include "common/ini.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/inival.h"

namespace {

// The sections that never take the ".kpr" variant (and [Data Sources], which names them all).
const char* const kFixedSections[] = {"Configuration Settings", "Data Source Defaults", "Debug",
                                      "Data Sources"};

bool is_fixed_section(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (const char* f : kFixedSections)
        if (name.size() == strlen(f) && strncasecmp(name.data(), f, name.size()) == 0) return true;
    return false;
}

bool has_kpr_suffix(std::string_view name) {
    return name.size() >= 4 && strncasecmp(name.data() + name.size() - 4, ".kpr", 4) == 0;
}

std::string other_spelling(std::string_view name) {
    if (has_kpr_suffix(name)) return std::string(name.substr(0, name.size() - 4));
    return std::string(name) + ".kpr";
}

// Reads a whole file into lines (newline removed); false when it cannot be opened.
bool read_lines(const char* path, std::vector<std::string>& lines) {
    if (path == nullptr || *path == '\0') return false;
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        if (n > 0 && buf[n - 1] == '\n') --n;
        lines.emplace_back(buf, static_cast<size_t>(n));
    }
    free(buf);
    fclose(f);
    return true;
}

// True when line is the header of section: "[" name, optional blanks, "]" (case-blind).
bool header_is(const std::string& line, std::string_view name) {
    if (line.empty() || line[0] != '[') return false;
    if (line.size() < 1 + name.size() + 1) return false;
    if (strncasecmp(line.c_str() + 1, name.data(), name.size()) != 0) return false;
    size_t i = 1 + name.size();
    while (i < line.size() && line[i] == ' ') ++i;
    return i < line.size() && line[i] == ']';
}

// The key's value on this line when the line is key=... (key in column one, case-blind unless
// exact).
bool key_value(const std::string& line, std::string_view key, std::string& value, bool exact = false) {
    if (key.empty() || line.size() <= key.size() || line[key.size()] != '=') return false;
    if ((exact ? strncmp(line.c_str(), key.data(), key.size())
               : strncasecmp(line.c_str(), key.data(), key.size())) != 0)
        return false;
    std::string_view v(line);
    v.remove_prefix(key.size() + 1);
    if (!v.empty() && (v[0] == '\'' || v[0] == '"')) {
        // Between the opening quote and the last same quote; an unclosed quote gives "".
        size_t close = v.rfind(v[0]);
        value = close == 0 ? std::string() : std::string(v.substr(1, close - 1));
        return true;
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' ||
                          v.back() == '\n' || v.back() == '\f' || v.back() == '\v'))
        v.remove_suffix(1);
    value = std::string(v);
    return true;
}

// Index of the first header line of the section, or -1.
long find_header(const std::vector<std::string>& lines, std::string_view name) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (header_is(lines[i], name)) return static_cast<long>(i);
    return -1;
}

// The section as asked when it exists, else its other ".kpr" spelling (data sources only).
long find_section(const std::vector<std::string>& lines, const char* section) {
    long at = find_header(lines, section);
    if (at >= 0 || is_fixed_section(section)) return at;
    return find_header(lines, other_spelling(section));
}

// Copies text into dest (at most capacity - 1 characters and a NUL); returns the count.
int copy_out(const char* text, size_t len, char* dest, int capacity) {
    if (dest == nullptr || capacity <= 0) return 0;
    size_t n = len < static_cast<size_t>(capacity - 1) ? len : static_cast<size_t>(capacity - 1);
    if (text != dest) memmove(dest, text, n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

int copy_default(const char* def, char* dest, int capacity) {
    if (def == nullptr) def = "";
    return copy_out(def, strlen(def), dest, capacity);
}

bool has_line_break(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

// True when the path names the server INI (NULL, "orvexsd.ini" or ".../orvexsd.ini").
bool is_server_ini(const char* path) {
    if (path == nullptr) return true;
    const char* slash = strrchr(path, '/');
    return strcmp(slash != nullptr ? slash + 1 : path, "orvexsd.ini") == 0;
}

// Where the server INI is looked for, without logging: the system file when readable, else
// orvexsd.ini in the working directory.
bool locate_server_ini(char* out, size_t size) {
    if (access(INI_SYSTEM_FILE, R_OK) == 0)
        return static_cast<size_t>(snprintf(out, size, "%s", INI_SYSTEM_FILE)) < size;
    if (errno == EACCES) return false;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    return static_cast<size_t>(snprintf(out, size, "%s/orvexsd.ini", cwd)) < size;
}

// Writes the whole text to fd; false on any failure.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens and write-locks the INI file itself (creating it 0600 when missing). The lock is taken
// on the file the path names at the moment of locking: a writer that renamed a new file over it
// meanwhile makes us lock again. Returns the descriptor or -1.
int open_locked(const char* path, bool& created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(path, O_RDWR | O_CLOEXEC);
        created = false;
        if (fd < 0 && errno == ENOENT) {
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) continue;
        }
        if (fd < 0) return -1;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int rc;
        while ((rc = fcntl(fd, F_SETLKW, &fl)) < 0 && errno == EINTR) {}
        if (rc < 0) {
            close(fd);
            return -1;
        }
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            return fd;
        close(fd);   // replaced while we waited: lock the new file
    }
    return -1;
}

bool read_fd(int fd, std::string& text) {
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

// True when the line opens the section in either spelling: "[" name, an optional ".kpr" in any
// case, optional blanks, "]".
bool header_either(const std::string& line, std::string_view base) {
    if (header_is(line, base)) return true;
    return header_is(line, std::string(base) + ".kpr");
}

// Writes a temporary file beside the original, gives it the original's mode and owner, makes it
// durable, then renames it over the original. A file the caller created for the write goes
// again on failure.
bool replace_file(const std::string& real, const struct stat& st, const std::string& out, bool created) {
    std::string dir = ".";
    size_t slash = real.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : real.substr(0, slash);
    std::string tmpl = dir + "/.ini" + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int tfd = mkostemp(name.data(), O_CLOEXEC);
    if (tfd < 0) {
        if (created) unlink(real.c_str());
        return false;
    }
    bool ok = write_all(tfd, out) && fchmod(tfd, st.st_mode & 07777) == 0;
    if (ok && fchown(tfd, st.st_uid, st.st_gid) != 0) {
        struct stat ts;
        ok = fstat(tfd, &ts) == 0 && ts.st_uid == st.st_uid && ts.st_gid == st.st_gid;
    }
    ok = ok && fsync(tfd) == 0;
    ok = close(tfd) == 0 && ok;
    ok = ok && rename(name.data(), real.c_str()) == 0;
    if (!ok) {
        unlink(name.data());
        if (created) unlink(real.c_str());
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The real file a path names, so that a symbolic link stays a link to the rewritten file.
std::string real_path(const char* path) {
    std::string real = path;
    if (char* r = realpath(path, nullptr)) {
        real = r;
        free(r);
    }
    return real;
}

// Splits a text into lines, each keeping its own ending.
std::vector<std::string> split_keeping_ends(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t nl = text.find('\n', p);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(p, end - p));
        p = end;
    }
    return lines;
}

}  // namespace

namespace {

int file_string(const char* section, const char* key, const char* def, char* dest, int capacity,
                const char* path, bool exact) {
    std::vector<std::string> lines;
    if (section == nullptr || key == nullptr || !read_lines(path, lines))
        return copy_default(def, dest, capacity);
    long at = find_section(lines, section);
    if (at < 0) return copy_default(def, dest, capacity);
    std::string value;
    for (size_t i = static_cast<size_t>(at) + 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] == '[') break;
        if (key_value(lines[i], key, value, exact)) return copy_out(value.data(), value.size(), dest, capacity);
    }
    return copy_default(def, dest, capacity);
}

}  // namespace

int GetIniFileString(const char* section, const char* key, const char* def, char* dest,
                     int capacity, const char* path) {
    return file_string(section, key, def, dest, capacity, path, false);
}

int WriteIniFileString(const char* section, const char* key, const char* value, const char* path) {
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr || *path == '\0')
        return 0;
    // Refuse what could add lines or headers: line breaks anywhere, a key that a reader would
    // take for a header or for another key, a section name that would close its header early.
    if (has_line_break(section) || has_line_break(key) || has_line_break(value) || *key == '\0' ||
        *key == '[' || strchr(key, '=') != nullptr || strchr(section, ']') != nullptr)
        return 0;

    // Work on the real file so that a symbolic link stays a link to the rewritten file.
    const std::string real = real_path(path);
    bool created = false;
    int fd = open_locked(real.c_str(), created);
    if (fd < 0) return 0;
    struct CloseFd {
        int fd;
        ~CloseFd() { close(fd); }   // also releases the lock
    } guard{fd};

    std::string text;
    struct stat st;
    if (!read_fd(fd, text) || fstat(fd, &st) != 0) return 0;

    const std::vector<std::string> lines = split_keeping_ends(text);
    auto bare = [](const std::string& l) {
        return !l.empty() && l.back() == '\n' ? l.substr(0, l.size() - 1) : l;
    };

    std::string base = section;
    if (has_kpr_suffix(base)) base.resize(base.size() - 4);
    long header = -1, keyline = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = bare(lines[i]);
        if (header < 0) {
            bool match = is_fixed_section(section) ? header_is(l, section)
                                                   : header_either(l, base) || header_is(l, section);
            if (match) header = static_cast<long>(i);
            continue;
        }
        if (!l.empty() && l[0] == '[') break;
        std::string v;
        if (key_value(l, key, v)) {
            keyline = static_cast<long>(i);
            break;
        }
    }

    std::string entry = std::string(key) + "=" + value + "\n";
    std::string out;
    if (header < 0) {
        out = text + "\n[" + section + "]\n" + entry;
    } else {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (keyline >= 0 && static_cast<long>(i) == keyline) {
                out += entry;
                continue;
            }
            out += lines[i];
            if (keyline < 0 && static_cast<long>(i) == header) {
                if (out.empty() || out.back() != '\n') out += '\n';
                out += entry;
            }
        }
    }

    return replace_file(real, st, out, created) ? 1 : 0;
}

int RemoveIniFileSection(const char* section, const char* path) {
    if (section == nullptr || *section == '\0' || path == nullptr || *path == '\0') return -1;
    const std::string real = real_path(path);
    int fd = open(real.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    close(fd);
    bool created = false;
    fd = open_locked(real.c_str(), created);
    if (fd < 0) return -1;
    struct CloseFd {
        int fd;
        ~CloseFd() { close(fd); }   // also releases the lock
    } guard{fd};
    std::string text;
    struct stat st;
    if (!read_fd(fd, text) || fstat(fd, &st) != 0) return -1;
    // The section's header and every line up to the next header go; nothing else changes.
    const std::vector<std::string> lines = split_keeping_ends(text);
    std::string out;
    bool found = false, dropping = false;
    for (const std::string& line : lines) {
        std::string l = !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty() && l[0] == '[') {
            dropping = header_is(l, section);
            found = found || dropping;
        }
        if (!dropping) out += line;
    }
    if (!found) return 0;
    return replace_file(real, st, out, false) ? 1 : -1;
}

int WriteIniString(const char* section, const char* key, const char* value, const char* path) {
    return WriteIniFileString(section, key, value, path);
}

int GetIniString(const char* section, const char* key, const char* def, char* dest, int size,
                 const char* path) {
    if (is_server_ini(path) && getDirectiveCheck())
        return GetDirectiveValue(section, key, def, dest, size - 1);
    if (path == nullptr) {
        // The server INI before its first validation: read the file where validation looks
        // (quietly: the log reads its own settings through here).
        char located[INI_PATH_SIZE];
        if (!locate_server_ini(located, sizeof located)) return copy_default(def, dest, size - 1);
        return GetIniFileString(section, key, def, dest, size - 1, located);
    }
    return GetIniFileString(section, key, def, dest, size - 1, path);
}

int GetIniStringExact(const char* section, const char* key, const char* def, char* dest, int size,
                      const char* path) {
    if (is_server_ini(path) && getDirectiveCheck())
        return GetDirectiveValueExact(section, key, def, dest, size - 1);
    char located[INI_PATH_SIZE];
    if (path == nullptr) {
        if (!locate_server_ini(located, sizeof located)) return copy_default(def, dest, size - 1);
        path = located;
    }
    return file_string(section, key, def, dest, size - 1, path, true);
}

int GetIniStringClient(const char* section, const char* key, const char* def, char* dest,
                       int size, const char* path) {
    return GetIniFileString(section, key, def, dest, size - 1, path);
}

namespace {

int boolean_of(const char* v, int def) {
    switch (toupper(static_cast<unsigned char>(v[0]))) {
        case '1': case 'T': case 'Y': return 1;
        case '0': case 'F': case 'N': return 0;
        default: return def;
    }
}

}  // namespace

int GetIniBoolean(const char* section, const char* key, int def, const char* path) {
    char buf[10];
    GetIniString(section, key, "", buf, sizeof buf, path);
    return boolean_of(buf, def);
}

int GetIniBooleanClient(const char* section, const char* key, int def, const char* path) {
    char buf[10];
    GetIniStringClient(section, key, "", buf, sizeof buf, path);
    return boolean_of(buf, def);
}

int GetIniInt(const char* section, const char* key, int def, const char* path) {
    char d[30], buf[30];
    snprintf(d, sizeof d, "%d", def);
    GetIniString(section, key, d, buf, sizeof buf, path);
    return atoi(buf);
}

int GetIniIntClient(const char* section, const char* key, int def, const char* path) {
    char d[30], buf[30];
    snprintf(d, sizeof d, "%d", def);
    GetIniStringClient(section, key, d, buf, sizeof buf, path);
    return atoi(buf);
}
