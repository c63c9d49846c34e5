// path.cpp - lists, substitution and data-file paths.
#include "common/path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"

namespace {

// The module's one piece of process-wide state.
struct PathState {
    FileShareFn FileShareFncPtr = nullptr;   // file-existence hook; none installed by default
};
PathState g_path;

// The cast matters: where plain char is signed, the byte 0xFF reads as -1 and would not equal
// LIST_END, which is 255. An empty element also counts as the end, so readers stop at two
// separators in a row.
bool at_end(const char* p) {
    return p == nullptr || static_cast<unsigned char>(*p) == LIST_END || *p == '\0';
}

std::string trimmed(const char* s) {
    std::string out(s != nullptr ? s : "");
    size_t b = out.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = out.find_last_not_of(" \t");
    return out.substr(b, e - b + 1);
}

// Every occurrence of old in text replaced by neu, the result cut to max characters.
std::string replace_all(const std::string& text, const std::string& old, const std::string& neu,
                        size_t max) {
    // An empty old text would be found at p again and again, so the loop would insert neu without
    // getting any further in the text.
    if (old.empty()) return text.substr(0, max);
    std::string out;
    size_t p = 0;
    for (;;) {
        size_t at = text.find(old, p);
        if (at == std::string::npos) break;
        out.append(text, p, at - p);
        out += neu;
        // Goes on behind the match in the source text, so inserted text is not searched again:
        // replacing "a" by "aa" comes to an end.
        p = at + old.size();
        if (out.size() >= max) break;
    }
    if (out.size() < max && p < text.size()) out.append(text, p, std::string::npos);
    if (out.size() > max) out.resize(max);
    return out;
}

int copy_bounded(const std::string& s, char* dest, int length) {
    if (dest == nullptr || length < 0) return 0;
    size_t n = s.size() < static_cast<size_t>(length) ? s.size() : static_cast<size_t>(length);
    memcpy(dest, s.data(), n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

int List_Parse(char* buffer, int size, const char* text, const char* separators) {
    if (buffer == nullptr || size <= 0) return -1;
    if (text == nullptr || *text == '\0' || size < 2) {
        buffer[0] = static_cast<char>(LIST_END);
        return 0;
    }
    char sep = '\0';
    for (const char* s = separators; s != nullptr && *s != '\0'; ++s)
        if (strchr(text, *s) != nullptr) {
            sep = *s;
            break;
        }
    size_t n = strlen(text);
    // Two bytes are kept back for the NUL and the end byte: with size 5, "abcdef" keeps "abc" at 0
    // to 2, the NUL at 3 and LIST_END at 4.
    if (n > static_cast<size_t>(size - 2)) n = static_cast<size_t>(size - 2);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    buffer[n + 1] = static_cast<char>(LIST_END);
    if (sep != '\0')
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] == sep) buffer[i] = '\0';
    return 0;
}

const char* List_GetFirstElement(const char* list) { return at_end(list) ? nullptr : list; }

// element must point at the start of an element of a finished list, because the byte behind its
// NUL is read to see whether another follows.
const char* List_GetNextElement(const char* element) {
    if (element == nullptr) return nullptr;
    const char* next = element + strlen(element) + 1;
    return at_end(next) ? nullptr : next;
}

// On -1 the elements before the one without "=" stay split and those from it on are untouched. A
// second run over a prepared list also answers -1, since the old texts no longer hold a "=".
int Sub_Prepare(char* list) {
    if (list == nullptr) return 0;
    for (char* p = list; !at_end(p);) {
        size_t len = strlen(p);
        char* eq = static_cast<char*>(memchr(p, '=', len));
        if (eq == nullptr) return -1;
        *eq = '\0';
        p += len + 1;
    }
    return 0;
}

// Each pair works on the result of the pair before it: "ab" with a=b and b=c becomes "bb" and then
// "cc". The work is done on copies, so text is read completely before dest is written.
int Substitute(const char* text, const char* sublist, char* dest, int length) {
    const std::string original = text != nullptr ? text : "";
    std::string cur = original.substr(0, SUBST_MAX);
    for (const char* old = List_GetFirstElement(sublist); old != nullptr;) {
        const char* neu = List_GetNextElement(old);
        if (neu == nullptr) break;   // an incomplete last pair
        std::string o = trimmed(old), n = trimmed(neu);
        if (!o.empty()) cur = replace_all(cur, o, n, SUBST_MAX);
        old = List_GetNextElement(neu);
    }
    if (cur != original) LOGMSG(nullptr, LOG_CON, "Substituted file name %s -> %s", original, cur);
    return copy_bounded(cur, dest, length);
}

const char* StrFindSubstr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr || *pattern == '\0') return nullptr;
    return strstr(text, pattern);
}

int StrSubst(const char* source, const char* old, const char* neu, char* dest, int size) {
    if (dest == nullptr || size <= 0) return -1;
    // Built without a limit so that its full length shows whether it was cut: "a.b.c.d" with "::"
    // for "." gives 10 characters, and a dest of 8 keeps 7 and answers -1.
    std::string full = replace_all(source != nullptr ? source : "", old != nullptr ? old : "",
                                   neu != nullptr ? neu : "", std::string::npos);
    copy_bounded(full, dest, size - 1);
    return full.size() > static_cast<size_t>(size - 1) ? -1 : 0;
}

void trimspc(const char* source, char* dest) {
    if (dest == nullptr) return;
    std::string t = trimmed(source);
    memmove(dest, t.c_str(), t.size() + 1);
}

int Path_Append(char* path, int size, const char* name) {
    if (path == nullptr || name == nullptr) return -1;
    size_t pl = strlen(path), nl = strlen(name);
    // Counts the "/" and the NUL even when path already ends in "/", so "/tmp/" plus "x" asks for
    // 8 bytes although 7 are used.
    if (size < 0 || static_cast<size_t>(size) < pl + nl + 2) return -1;
    if (pl > 0 && path[pl - 1] != '/') path[pl++] = '/';
    memcpy(path + pl, name, nl + 1);
    return 0;
}

int Path_Build(const char* name, const char* prefix, const char* suffix, const char* searchlist,
               const char* sublist, char* out, int size) {
    if (out == nullptr || size <= 0) return -1;
    std::string base = prefix != nullptr ? prefix : "";
    // The name and the suffix are cut to 62 characters one by one and then the whole to 63: "AR",
    // 100 letters and ".dat" give 2 + 62 + 4 = 68, so 63 stay and the suffix is gone.
    base.append(name != nullptr ? name : "", 0, 62);
    base.append(suffix != nullptr ? suffix : "", 0, 62);
    if (base.size() > 63) base.resize(63);

    Substitute(base.c_str(), sublist, out, size - 1);
    if (File_Exists(out)) return 0;
    // Kept aside because the loop overwrites out, while a failed search has to answer with this
    // name.
    const std::string substituted = out;

    for (const char* dir = List_GetFirstElement(searchlist); dir != nullptr;
         dir = List_GetNextElement(dir)) {
        size_t dl = strlen(dir);
        std::string joined(static_cast<size_t>(size), '\0');
        if (dl >= static_cast<size_t>(size)) {
            out[0] = '\0';
            return -1;
        }
        memcpy(joined.data(), dir, dl + 1);
        // Joins the name before substitution: the pairs then apply once to the whole path, so one
        // of them can also replace the search directory.
        if (Path_Append(joined.data(), size, base.c_str()) != 0) {
            out[0] = '\0';
            return -1;
        }
        Substitute(joined.c_str(), sublist, out, size - 1);
        if (File_Exists(out)) return 0;
    }
    memcpy(out, substituted.c_str(), substituted.size() + 1);
    return 1;
}

namespace {

// The path with links followed and "." and ".." taken out; a missing last component is kept as
// it is (the parent must exist). Empty when it cannot be resolved.
std::string resolved(const std::string& path) {
    if (path.empty()) return std::string();
    if (char* r = realpath(path.c_str(), nullptr)) {
        std::string out = r;
        free(r);
        return out;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return std::string();   // a dangling link, or unreadable
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    // Splits off the last component: "a/new" gives "a" and "new", "/x" gives "/" and "x", and a
    // bare "x" counts from ".".
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::string();
    char* r = realpath(parent.c_str(), nullptr);
    if (r == nullptr) return std::string();
    std::string out = r;
    free(r);
    if (out.back() != '/') out += '/';
    return out + last;
}

std::string joined(const char* dir, const std::string& base, int size) {
    std::string buf(static_cast<size_t>(size) + 1, '\0');
    size_t dl = strlen(dir);
    if (dl >= static_cast<size_t>(size)) return std::string();
    memcpy(buf.data(), dir, dl + 1);
    if (Path_Append(buf.data(), size, base.c_str()) != 0) return std::string();
    return buf.c_str();
}

}  // namespace

int Path_Within(const char* path, const char* dir) {
    if (path == nullptr || dir == nullptr || *path == '\0' || *dir == '\0') return 0;
    const std::string p = resolved(path), d = resolved(dir);
    if (p.empty() || d.empty()) return 0;
    if (p == d) return 1;
    // The closing "/" keeps neighbours apart: without it "/s/ab" would count as lying below
    // "/s/a".
    const std::string prefix = d.back() == '/' ? d : d + "/";
    return p.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
}

int Path_BuildLimited(const char* name, const char* prefix, const char* suffix,
                      const char* searchlist, const char* sublist, const char* clientsubs,
                      char* out, int size) {
    if (out == nullptr || size <= 0) return -1;
    // Must compose the base name exactly as Path_Build does, which builds it again from the same
    // parts when the client's pairs change nothing.
    std::string base = prefix != nullptr ? prefix : "";
    base.append(name != nullptr ? name : "", 0, 62);
    base.append(suffix != nullptr ? suffix : "", 0, 62);
    if (base.size() > 63) base.resize(63);
    std::string renamed(static_cast<size_t>(SUBST_MAX) + 1, '\0');
    Substitute(base.c_str(), clientsubs, renamed.data(), SUBST_MAX);
    renamed.resize(strlen(renamed.c_str()));
    if (List_GetFirstElement(clientsubs) == nullptr || renamed == base)
        return Path_Build(name, prefix, suffix, searchlist, sublist, out, size);

    // The client's name is looked for where the server's would be, but only inside each place.
    if (Path_Within(renamed.c_str(), ".")) {
        Substitute(renamed.c_str(), sublist, out, size - 1);
        if (File_Exists(out)) return 0;
    }
    for (const char* dir = List_GetFirstElement(searchlist); dir != nullptr;
         dir = List_GetNextElement(dir)) {
        const std::string candidate = joined(dir, renamed, size);
        if (candidate.empty()) {
            out[0] = '\0';
            return -1;
        }
        // Leaving one directory only rules out this candidate; the name may still lie within the
        // next one.
        if (!Path_Within(candidate.c_str(), dir)) continue;
        Substitute(candidate.c_str(), sublist, out, size - 1);
        if (File_Exists(out)) return 0;
    }
    // The loop may have left another candidate in out, so the not-found name is written afresh,
    // and the check on the working directory decides between 1 and a refusal.
    if (Path_Within(renamed.c_str(), ".")) {
        Substitute(renamed.c_str(), sublist, out, size - 1);
        return 1;
    }
    LOGMSG(nullptr, LOG_WRN, "File name %s refused: the client's substitution %s leaves the data source's directories",
           base, renamed);
    out[0] = '\0';
    return -1;
}

int Is_Path(const char* text) { return text != nullptr && strchr(text, '/') != nullptr ? 1 : 0; }

const char* Path_Filename(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int File_Exists(const char* path) {
    if (path == nullptr) return 0;
    if (g_path.FileShareFncPtr != nullptr && g_path.FileShareFncPtr(path) != 0) return 1;
    // Only existence is asked, not the right to read; a directory counts too, and a link counts
    // when its target exists.
    return access(path, F_OK) == 0 ? 1 : 0;
}

FileShareFn File_SetShareHook(FileShareFn hook) {
    FileShareFn old = g_path.FileShareFncPtr;
    g_path.FileShareFncPtr = hook;
    return old;
}

int WrapString(char* text, char c, int size) {
    if (text == nullptr) return 0;
    size_t n = strlen(text);
    if (size < 0 || static_cast<size_t>(size) < n + 3) return 0;
    // The ranges overlap, hence memmove; the NUL is not moved along but written anew. "abcd" needs
    // 4 + 3 = 7 bytes.
    memmove(text + 1, text, n);
    text[0] = c;
    text[n + 1] = c;
    text[n + 2] = '\0';
    return 1;
}
