// inival.cpp - validation of orvexsd.ini into the directive tables, and lookups in them.
#include "common/inival.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "common/util.h"

namespace {

// Which section the reader is in.
enum class Cur { None, Skip, Config, Default, Debug, DataSources, Dsd };

// One validation's result: replaced as a whole by each read.
struct IniTables {
    IniSection configSection, defaultSection, debugSection, dataSourcesSection;
    std::vector<IniSection> dsdSection;        // data-source and access sections, header order
    std::vector<std::string> dropped;          // data-source sections refused by the limit
    // Counted from 1 and including ignored lines, as an editor shows it. After the read it stays
    // at the last line, which is the number the cross-checks print.
    int IniLineNo = 0;
    // Each flag becomes 1 at a section's first header and drops back to 0 at a repeated one.
    int configFlag = 0, defaultFlag = 0, debugFlag = 0, dataSourcesFlag = 0;
    // 1 while the current section is an access list, whose entries are user names and are not
    // checked against a directive table.
    int section_AccessAvail = 0;
    std::vector<std::string> messages;         // what this validation logged
};

// The process-wide state of the validated server INI.
struct IniValState {
    IniTables tables;
    // Limit on the entries of dsdSection, never below INI_MIN_DSD. Access sections count towards
    // it like data sources.
    long max_dsd = INI_MIN_DSD;
    // Set to 1 by each read that gets through the file, even one that found errors.
    int directiveCheck = 0;
    // Stored and handed back through its setter and getter; the validation itself does not touch
    // it.
    int iniFileError = 0;
    int tooManyDSDsError = 0;
};
IniValState g_ini;

// Names compare case-blind with trailing blanks not counting: the key of the lookup maps.
std::string fold(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::string out(s);
    // The cast keeps bytes above 127 from reaching toupper as negative numbers, which would be
    // undefined.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Row index of every directive table, by folded name.
using RowIndex = std::unordered_map<std::string, const Vinfo*>;
// The index of a table is built on first use and kept, keyed by the table's address. A row with a
// null name ends the table, and if two rows fold to the same name the first one stays.
const RowIndex& index_of(const Vinfo* table) {
    static std::unordered_map<const Vinfo*, RowIndex> all;
    auto it = all.find(table);
    if (it != all.end()) return it->second;
    // References into an unordered_map survive later insertions, so an index already handed out
    // stays valid when another table is added.
    RowIndex& idx = all[table];
    for (const Vinfo* v = table; v->name != nullptr; ++v) idx.emplace(fold(v->name), v);
    return idx;
}

const Vinfo* find_row(const Vinfo* table, const std::string& name) {
    const RowIndex& idx = index_of(table);
    auto it = idx.find(fold(name));
    return it == idx.end() ? nullptr : it->second;
}

// The first match wins. The pointer leads into the section's slots and is good until a directive
// is added there or the tables are replaced.
const IniDirective* find_slot(const IniSection& s, const char* name) {
    for (const IniDirective& d : s.slots)
        if (cbeq(d.name.c_str(), name)) return &d;
    return nullptr;
}

bool is_access_name(const std::string& name) { return section_Access(name.c_str()) == 0; }

bool has_kpr(const std::string& n) {
    return n.size() >= 4 && strncasecmp(n.c_str() + n.size() - 4, ".kpr", 4) == 0;
}
std::string other_spelling(const std::string& n) {
    return has_kpr(n) ? n.substr(0, n.size() - 4) : n + ".kpr";
}

// The data-source record of a name: as asked when it exists, else in its other ".kpr" spelling.
IniSection* find_dsd(IniTables& t, const std::string& name) {
    for (IniSection& s : t.dsdSection)
        if (cbeq(s.name.c_str(), name.c_str())) return &s;
    // The second pass starts after the whole list was searched for the name asked for, so that
    // spelling wins wherever it stands: with [both.kpr] above [both], "both" still finds [both].
    std::string other = other_spelling(name);
    for (IniSection& s : t.dsdSection)
        if (cbeq(s.name.c_str(), other.c_str())) return &s;
    return nullptr;
}

// The record with exactly this name (case counts; names carry no trailing blanks).
IniSection* find_exact(IniTables& t, const std::string& name) {
    // The cross-checks tie access lists to data sources through this exact match, so [Sales] needs
    // [Sales_Access]; [sales_Access] does not serve it.
    for (IniSection& s : t.dsdSection)
        if (s.name == name) return &s;
    return nullptr;
}

// The fixed section of a name (whole name, case-blind, trailing blanks ignored), or NULL.
IniSection* fixed_section(IniTables& t, const char* name, Cur* cur = nullptr, int** flag = nullptr) {
    // Pointers to members let one static table serve both the tables being built and those in
    // g_ini.
    struct F { const char* name; IniSection IniTables::*sec; Cur cur; int IniTables::*flag; };
    static const F kFixed[] = {
        {"Configuration Settings", &IniTables::configSection, Cur::Config, &IniTables::configFlag},
        {"Data Source Defaults", &IniTables::defaultSection, Cur::Default, &IniTables::defaultFlag},
        {"Data Sources", &IniTables::dataSourcesSection, Cur::DataSources, &IniTables::dataSourcesFlag},
        {"Debug", &IniTables::debugSection, Cur::Debug, &IniTables::debugFlag},
    };
    for (const F& f : kFixed) {
        // cur and flag are written on a match alone, so a caller must not read them after a NULL
        // result.
        if (!cbeq(name, f.name)) continue;
        if (cur) *cur = f.cur;
        if (flag) *flag = &(t.*f.flag);
        IniSection& s = t.*f.sec;
        if (s.name.empty()) s.name = f.name;   // fixed sections are known by their own spelling
        return &s;
    }
    return nullptr;
}

// Null for states whose lines are not checked against a table. readOrvexsdFile deals with None,
// Skip and DataSources before it asks, so validate_and_store gets a real table.
const Vinfo* table_of(Cur cur) {
    switch (cur) {
        case Cur::Config: return Vinfo_config;
        case Cur::Default: return Vinfo_default;
        case Cur::Debug: return Vinfo_debug;
        case Cur::Dsd: return Vinfo_dsd;
        default: return nullptr;
    }
}

// Logs one validation message (with no connection) and keeps it for getIniMessages.
__attribute__((format(printf, 3, 4))) void report(IniTables& t, int level, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string text;
    // vsnprintf returns the full length even when it cuts the text. A message of 3000 characters
    // is formatted again into 3001 bytes and then shortened by one to drop the NUL. The first pass
    // has used up the argument list, so it is started anew.
    if (n >= static_cast<int>(sizeof buf)) {
        text.resize(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        vsnprintf(text.data(), text.size(), fmt, ap);
        va_end(ap);
        text.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(buf, static_cast<size_t>(n));
    }
    // The text goes through "%s" because it can contain pieces of the file, where a "%" would
    // otherwise be taken as a format.
    LOGMSG(nullptr, level, "%s", text.c_str());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    t.messages.push_back(std::move(text));
}

// Values of directives whose name speaks of a secret are never shown in a message.
bool is_secret(std::string_view name) { return LOG_SecretName(name); }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// atol without the undefined overflow: out-of-range texts saturate (and so fail any range).
long to_long(const char* s) {
    errno = 0;
    return strtol(s, nullptr, 10);
}

// The validator's view of one line: trailing newline (and a carriage return before it), then
// trailing blanks and tabs removed. False for a line that is ignored.
bool clean_line(std::string& line) {
    // "Port=1 \r\n" becomes "Port=1". Leading blanks stay, so an indented "[" does not open a
    // section: the reader looks at the first character.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Dropping lines of fewer than two characters, empty ones included, also lets the callers read
    // line[0] without a check.
    if (line.size() < 2) return false;
    if (line[0] == '#' || line[0] == '.' || line[0] == ';') return false;
    if (strncasecmp(line.c_str(), "rem", 3) == 0) return false;
    return true;
}

void split_directive(const std::string& line, std::string& name, std::string& value) {
    // The first "=" splits the line, so "A=b=c" gives the name "A" and the value "b=c". Without
    // any "=" both parts are empty, and a table-checked section then refuses the line.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        name.clear();
        value.clear();
        return;
    }
    name = line.substr(0, eq);
    value = line.substr(eq + 1);
}

std::string trim_leading(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

std::string trim_trailing(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Logs a number outside its row's range, each number as %ld or %f prints it; a secret
// directive's value is not shown.
template <typename V>
void report_out_of_range(IniTables& t, int ln, const Vinfo* row, bool secret, V v, V lo, V hi) {
    // The temporary strings live until the end of the whole call statement, so their c_str()
    // pointers are valid while report formats them.
    report(t, LOG_ERR, "Line %d:      The '%s' directive value '%s' is out of range. Min '%s', Max '%s'\n", ln,
           row->name, secret ? "" : std::to_string(v).c_str(), std::to_string(lo).c_str(),
           std::to_string(hi).c_str());
}

// Validates one directive of a table-checked section and stores it; false on failure (logged).
bool validate_and_store(IniTables& t, IniSection& sec, const Vinfo* table,
                        const std::string& rawname, const std::string& rawvalue) {
    const int ln = t.IniLineNo;
    // Decided from the name as written, before the table lookup, so a directive the table does not
    // know is also reported without its value when its name speaks of a secret.
    const bool secret = is_secret(rawname);
    const std::string shown = secret ? std::string() : rawvalue;
    if (UTIL_Strlen(rawname.c_str()) == 0) {
        report(t, LOG_ERR, "Line %d:      [%s=%s] Directive name cannot be empty.\n", ln,
               rawname.c_str(), shown.c_str());
        return false;
    }
    const Vinfo* row = find_row(table, rawname);
    if (row == nullptr) {
        report(t, LOG_ERR, "Line %d:      [%s=%s] The '%s' directive is not supported\n", ln,
               rawname.c_str(), shown.c_str(), rawname.c_str());
        return false;
    }
    // The value is checked and kept without the blanks that may follow the "=".
    const std::string value = trim_leading(rawvalue);
    const std::string vshown = secret ? std::string() : value;
    IniDirective d;
    // The stored name is the table's spelling, whatever case the file used.
    d.name = row->name;
    d.row = row;
    switch (row->type) {
        case VINFO_BOOL: {
            const char* list = row->valid ? row->valid : "";
            // A single character must occur in the row's own list, where case counts; anything
            // else must be yes or no in any case. With the list "10", "1" and "YES" pass and
            // "true" does not. An empty value takes the second branch and is refused, so value[0]
            // exists further down.
            if (value.size() == 1) {
                if (strchr(list, value[0]) == nullptr) {
                    report(t, LOG_ERR,
                           "Line %d:      The '%s' directive value '%c' is not valid. Valid list "
                           "'%s  Yes No yes no'\n",
                           ln, row->name, secret ? ' ' : value[0], list);
                    return false;
                }
            } else {
                std::string l = lower(value);
                if (l != "yes" && l != "no") {
                    report(t, LOG_ERR,
                           "Line %d:      The '%s' directive value '%s' is invalid. Valid list "
                           "'%s Yes No yes no'\n",
                           ln, row->name, vshown.c_str(), list);
                    return false;
                }
            }
            char c = static_cast<char>(toupper(static_cast<unsigned char>(value[0])));
            d.kind = INIKIND_BOOL;
            d.ival = (c == '1' || c == 'T' || c == 'Y') ? 1 : 0;
            break;
        }
        case VINFO_INT: {
            // The number is read up to the first character that does not fit, so "42abc" counts as
            // 42 and text without digits as 0. Rows of this type must have both a minimum and a
            // maximum, since neither is tested for null.
            long v = to_long(value.c_str());
            long lo = to_long(row->minimum), hi = to_long(row->maximum);
            if (v < lo || v > hi) {
                report_out_of_range(t, ln, row, secret, v, lo, hi);
                return false;
            }
            d.kind = INIKIND_INT;
            d.ival = v;
            break;
        }
        case VINFO_DOUBLE: {
            double v = atof(value.c_str());
            double lo = atof(row->minimum), hi = atof(row->maximum);
            // The negated form refuses NaN as well: both comparisons are false for it, so "v < lo
            // || v > hi" would let it through.
            if (!(v >= lo && v <= hi)) {
                report_out_of_range(t, ln, row, secret, v, lo, hi);
                return false;
            }
            d.kind = INIKIND_DOUBLE;
            d.dval = v;
            break;
        }
        case VINFO_TEXT:
            if (row->valid != nullptr && upper(row->valid).find(upper(value)) == std::string::npos) {
                report(t, LOG_ERR,
                       "Line %d:      The '%s' directive value '%s' is invalid. Valid list '%s'\n",
                       ln, row->name, vshown.c_str(), row->valid);
                return false;
            }
            d.kind = INIKIND_TEXT;
            d.text = value;
            break;
        default:
            d.kind = INIKIND_TEXT;
            d.text = value;
            break;
    }
    // Repeats are recognised by table row, so spellings that differ in case count as the same
    // directive. The first value stays stored. As this comes last, a repeat with a bad value is
    // reported for the value instead.
    bool repeated = false;
    for (const IniDirective& have : sec.slots) repeated = repeated || have.row == row;
    if (repeated) {
        report(t, LOG_ERR, "Line %d:      The '%s' directive already exists\n", ln, row->name);
        return false;
    }
    sec.slots.push_back(std::move(d));
    return true;
}

// Security: 1 host, 2 none, 0 otherwise or absent. SecurityFile: 1 "*", 2 another, 0 absent.
int security_value(const IniDirective* d) {
    if (d == nullptr) return 0;
    if (cbeq(d->text.c_str(), "host")) return 1;
    if (cbeq(d->text.c_str(), "none")) return 2;
    return 0;
}
int security_file_value(const IniDirective* d) {
    if (d == nullptr || d->text.empty()) return 0;
    return cbeq(d->text.c_str(), "*") ? 1 : 2;
}

// A data source's own directive when it has one with a value, else the defaults'.
const IniDirective* layered(IniTables& t, const IniSection* s, const char* name) {
    // An empty "SecurityFile=" in a data source does not cancel the defaults' value; it falls
    // through to it. This fits text directives alone, because the other kinds leave text empty and
    // would look absent.
    if (s != nullptr) {
        const IniDirective* d = find_slot(*s, name);
        if (d != nullptr && !d->text.empty()) return d;
    }
    const IniDirective* d = find_slot(t.defaultSection, name);
    return d != nullptr && !d->text.empty() ? d : nullptr;
}

// The access word of an access-list value: before the first ":", leading blanks skipped and
// cut at the first white space.
std::string access_word(const std::string& v) {
    // " readonly:x" gives "readonly" and "read only" gives "read". When nothing precedes the ":"
    // the result is empty.
    size_t i = 0;
    while (i < v.size() && isspace(static_cast<unsigned char>(v[i]))) ++i;
    size_t j = i;
    while (j < v.size() && v[j] != ':' && !isspace(static_cast<unsigned char>(v[j]))) ++j;
    return v.substr(i, j - i);
}

// The security and access cross-checks, for every section (only == NULL) or one data source.
int check_AccessSections(IniTables& t, const char* only) {
    // Failures set the error flag of the section concerned, which getIniValidStatus reads, and the
    // checks carry on so that one pass reports them all. The line number is that of the last line
    // read, since a conflict between sections has no line of its own.
    const int ln = t.IniLineNo;
    int rc = 0;
    IniSection* target = nullptr;
    std::string target_name;
    if (only != nullptr) {
        target = find_dsd(t, only);
        // The name asked for may itself be an access section, which is no data source, so it is
        // handled like a name without a section.
        if (target != nullptr && is_access_name(target->name)) target = nullptr;
        // The record's own spelling is used from here on: asking for "sales" when [sales.kpr]
        // exists looks for "sales.kpr_Access".
        target_name = target != nullptr ? target->name : trim_trailing(only);
        bool has_access = find_dsd(t, target_name + "_Access") != nullptr;
        // Neither a data source nor an access list exists, so the defaults alone decide and there
        // is no record to mark. With Security=host, SecurityFile=* fails for want of an access
        // list, while a named file passes.
        if (target == nullptr && !has_access) {
            int sec = security_value(layered(t, nullptr, "Security"));
            int sf = security_file_value(layered(t, nullptr, "SecurityFile"));
            const char* n = target_name.c_str();
            if (sec == 2 && sf != 0) {
                report(t, LOG_ERR,
                       "Line %d:  For the DSD '%s' the value of the directive 'Security' is set to "
                       "'none' but the directive 'SecurityFile' is defined.  \n",
                       ln, n);
                return -1;
            }
            if (sec == 0 && sf != 0) {
                report(t, LOG_ERR,
                       "Line %d:  For the DSD '%s' the value of the directive 'Security' is not "
                       "defined but the directive 'SecurityFile' is defined.  \n",
                       ln, n);
                return -1;
            }
            if (sec == 1 && sf == 1) {
                report(t, LOG_ERR,
                       "Line %d:  For the DSD '%s' the directives 'Security' and'SecurityFile' "
                       "have been defined in the 'Data Source Defaults' section without defining "
                       "a '%s' section.\n",
                       ln, n, n);
                return -1;
            }
            return 0;
        }
    }

    // Access sections.
    for (size_t i = 0; i < t.dsdSection.size(); ++i) {
        IniSection& a = t.dsdSection[i];
        if (!is_access_name(a.name)) continue;
        if (only != nullptr && a.name != target_name + "_Access") continue;
        // "_Access" has 7 characters, so "stock_Access" gives "stock". section_Access demands more
        // than 7, so the base is never empty.
        const std::string base = a.name.substr(0, a.name.size() - 7);
        IniSection* d = find_exact(t, base);
        const IniDirective* sfd;
        if (d == nullptr) {
            report(t, LOG_ERR,
                   "Line %d: The User Access section '%s_Access' exists without the corresponding "
                   "'%s' DSD section\n",
                   ln, base.c_str(), base.c_str());
            t.dsdSection[i].error = 1;
            rc = -1;
            // The check goes on with the defaults' SecurityFile, so one access section without its
            // data source can draw two messages.
            sfd = layered(t, nullptr, "SecurityFile");
        } else {
            sfd = layered(t, d, "SecurityFile");
        }
        IniSection& acc = t.dsdSection[i];
        // An access list goes together with SecurityFile=*, nothing else. Under it a bad access
        // word is merely a warning: rc and the error flag stay as they are, and the data source is
        // not refused for it.
        if (security_file_value(sfd) == 1) {
            for (const IniDirective& u : acc.slots) {
                std::string w = access_word(u.text);
                if (!cbeq(w.c_str(), "full") && !cbeq(w.c_str(), "readonly") &&
                    !cbeq(w.c_str(), "none"))
                    report(t, LOG_WRN,
                           "Line %d: The invalid value '%s' has been assigned to the user '%s'. "
                           "Valid values are 'full, readonly or none'\n",
                           ln, u.text.c_str(), u.name.c_str());
            }
        } else {
            report(t, LOG_ERR,
                   "Line %d: The User Access section '%s_Access' exists in orvexsd.ini but the "
                   "value of the directive 'SecurityFile' for '%s' is not '*'\n",
                   ln, base.c_str(), base.c_str());
            acc.error = 1;
            rc = -1;
        }
    }

    // Data-source sections.
    for (IniSection& d : t.dsdSection) {
        if (is_access_name(d.name)) continue;
        // When a single name was asked for and it has no data source, target is null and this loop
        // passes over every section.
        if (only != nullptr && &d != target) continue;
        int sec = security_value(layered(t, &d, "Security"));
        int sf = security_file_value(layered(t, &d, "SecurityFile"));
        const char* n = d.name.c_str();
        // This test does not exclude the two below. Security=none with SecurityFile=* and no
        // access section reports two errors for the same data source.
        if (sf == 1 && find_exact(t, d.name + "_Access") == nullptr) {
            report(t, LOG_ERR,
                   "Line %d:  For the DSD '%s' the value of the directive 'SecurityFile' is '*' but "
                   "no corresponding '%s_Access' section has been defined.\n",
                   ln, n, n);
            d.error = 1;
            rc = -1;
        }
        if (sec == 2 && sf != 0) {
            report(t, LOG_ERR,
                   "Line %d:  For the DSD '%s' the value of the directive 'Security' is set to "
                   "'none' but the directive 'SecurityFile' is defined.  \n",
                   ln, n);
            d.error = 1;
            rc = -1;
        }
        if (sec == 0 && sf != 0) {
            report(t, LOG_ERR,
                   "Line %d:  For the DSD '%s' the value of the directive 'Security' is not "
                   "defined but the directive 'SecurityFile' is defined.  \n",
                   ln, n);
            d.error = 1;
            rc = -1;
        }
    }
    return rc;
}

// Reads a whole file into lines; false when it cannot be opened.
bool read_file_lines(const char* path, std::vector<std::string>& lines) {
    // The "e" in the mode closes the descriptor on exec. getline grows its buffer as needed, so
    // long lines arrive whole; each keeps its newline, and a last line without one is kept too.
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) lines.emplace_back(buf, static_cast<size_t>(n));
    free(buf);
    fclose(f);
    return true;
}

// The section record a lookup names: a fixed section by its name, else a data source.
IniSection* record_of(IniTables& t, const char* section, Cur* cur) {
    if (section == nullptr) return nullptr;
    // Fixed names are tried first, so they never resolve to a data source. Past this point cur is
    // Dsd even if no record is found, and typed_lookup relies on that to reach the table's
    // defaults.
    if (IniSection* f = fixed_section(t, section, cur)) return f;
    if (cur) *cur = Cur::Dsd;
    return find_dsd(t, section);
}

void format_value(const IniDirective& d, std::string& out) {
    char buf[64];
    switch (d.kind) {
        case INIKIND_BOOL:
        // A boolean comes back as "1" or "0" whatever word the file used. A double of 0.5 comes
        // back as "0.500000".
        case INIKIND_INT: snprintf(buf, sizeof buf, "%ld", d.ival); out = buf; break;
        case INIKIND_DOUBLE: snprintf(buf, sizeof buf, "%f", d.dval); out = buf; break;
        default: out = d.text; break;
    }
}

int copy_out(const char* text, size_t len, char* dest, int capacity) {
    if (dest == nullptr || capacity <= 0) return 0;
    // One byte is kept for the NUL: capacity 5 with ten characters copies 4 and returns 4.
    size_t n = len < static_cast<size_t>(capacity - 1) ? len : static_cast<size_t>(capacity - 1);
    // The text may be the caller's default lying inside dest itself, hence memmove; when both
    // start at the same address, cutting is enough.
    if (text != dest) memmove(dest, text, n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

int section_Access(const char* name) {
    if (name == nullptr) return -1;
    size_t n = strlen(name);
    // Case counts here, and 0 means a match, as with strcmp. The bare name "_Access" does not
    // qualify, because nothing would be left as the data source's name.
    return n > 7 && strcmp(name + n - 7, "_Access") == 0 ? 0 : -1;
}

int getVIniFile(char* path, int size) {
    if (path == nullptr || size <= 0) return -1;
    path[0] = '\0';
    if (access(INI_SYSTEM_FILE, R_OK) == 0) {
        if (snprintf(path, static_cast<size_t>(size), "%s", INI_SYSTEM_FILE) >= size) return -1;
        return 0;
    }
    // errno must still be the one set by access(), so no other call may come between. Denied
    // permission ends the search; other failures, such as a missing system file, fall back to the
    // working directory.
    if (errno == EACCES) {
        LOGMSG(nullptr, LOG_ERR, "File %s can not be read!\n", INI_SYSTEM_FILE);
        return -1;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr ||
        snprintf(path, static_cast<size_t>(size), "%s/orvexsd.ini", cwd) >= size) {
        path[0] = '\0';
        LOGMSG(nullptr, LOG_ERR, "File %s could not be opened!\n", "orvexsd.ini");
        return -1;
    }
    // Success means that a path was formed, not that the fallback file exists; the reader reports
    // a file it cannot open.
    return 0;
}

int checkIniFile(char* path, IniStamp* stamp) {
    // path must have room for INI_PATH_SIZE bytes.
    if (getVIniFile(path, INI_PATH_SIZE) != 0) return -1;
    struct stat st;
    if (stat(path, &st) != 0) {
        // Forgetting the stamp makes the next call read the file again once it is back.
        if (stamp) stamp->valid = false;
        return readOrvexsdFile(path);
    }
    if (stamp != nullptr) {
        // The result 1 says that the file is unchanged since the stamp, not that it was valid.
        // Inode and device are compared because a replacement by rename can have the same size and
        // time.
        if (stamp->valid && stamp->mtime.tv_sec == st.st_mtim.tv_sec &&
            stamp->mtime.tv_nsec == st.st_mtim.tv_nsec && stamp->size == st.st_size &&
            stamp->ino == st.st_ino && stamp->dev == st.st_dev)
            return 1;
        // The stamp is taken before the file is read, so a change that slips in between differs
        // from it and is picked up by the next call.
        stamp->valid = true;
        stamp->mtime = st.st_mtim;
        stamp->size = st.st_size;
        stamp->ino = st.st_ino;
        stamp->dev = st.st_dev;
    }
    return readOrvexsdFile(path);
}

int readOrvexsdFile(const char* path) {
    std::vector<std::string> lines;
    if (path == nullptr || !read_file_lines(path, lines)) {
        report(g_ini.tables, LOG_ERR, "Line %d:     File %s could not be opened!\n",
               g_ini.tables.IniLineNo, path ? path : "(null)");
        return -1;
    }
    // Pre-scan for the section limit (any section, first occurrence).
    std::vector<std::string> clean(lines.size());
    std::vector<char> used(lines.size(), 0);
    bool limit_seen = false;
    // The limit has to be known before the first section is counted, because maxdsd may stand
    // below the data sources it governs. The cleaned lines are kept at their original indexes for
    // the main pass, so line numbers stay right.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        if (!clean_line(l)) continue;
        used[i] = 1;
        clean[i] = std::move(l);
        if (!limit_seen && clean[i][0] != '[') {
            size_t eq = clean[i].find('=');
            if (eq != std::string::npos && cbeq(clean[i].substr(0, eq).c_str(), "maxdsd")) {
                long v = to_long(clean[i].c_str() + eq + 1);
                g_ini.max_dsd = v > INI_MIN_DSD ? v : INI_MIN_DSD;
                limit_seen = true;
            }
        }
    }

    // The result is built aside in t. Until the move at the end, lookups in g_ini.tables still
    // answer from the previous read.
    IniTables t;
    g_ini.tooManyDSDsError = 0;
    int rc = 0;
    Cur cur = Cur::None;
    IniSection* sec = nullptr;
    std::unordered_set<std::string> dsd_names;
    std::string name, value;
    for (size_t i = 0; i < lines.size(); ++i) {
        t.IniLineNo = static_cast<int>(i + 1);
        if (!used[i]) continue;
        const std::string& line = clean[i];
        if (line[0] == '[') {
            // Whatever follows the first "]" is ignored, so a header may carry a comment behind
            // it.
            size_t close = line.find(']');
            t.section_AccessAvail = 0;
            if (close == std::string::npos) {
                report(t, LOG_ERR, "Line %d:      Invalid line entry '%s'\n", t.IniLineNo,
                       line.c_str());
                rc = -1;
                cur = Cur::None;
                sec = nullptr;
                continue;
            }
            std::string hname = trim_trailing(line.substr(1, close - 1));
            int* flag = nullptr;
            Cur fc;
            if (IniSection* f = fixed_section(t, hname.c_str(), &fc, &flag)) {
                cur = fc;
                sec = f;
                // The flag alternates: the first header sets it, a second one clears it and has
                // its lines skipped, and a third is read again into the same record. The error
                // mark left by the second stays throughout.
                if (*flag) {
                    report(t, LOG_ERR, "Line %d:      The '%s' header already exists\n",
                           t.IniLineNo, f->name.c_str());
                    f->error = 1;
                    f->skip = 1;
                    *flag = 0;
                    rc = -1;
                } else {
                    *flag = 1;
                    f->skip = 0;   // a later header of the section is read again
                }
                continue;
            }
            t.section_AccessAvail = is_access_name(hname) ? 1 : 0;
            std::string key = fold(hname);
            // Folded names make [Sales] and [SALES ] the same section, and the lines of the second
            // are skipped. [sales] and [sales.kpr] fold differently and may stand side by side.
            if (dsd_names.count(key)) {
                report(t, LOG_ERR, "Line %d:      The '%s' kpr section already exists\n",
                       t.IniLineNo, hname.c_str());
                rc = -1;
                cur = Cur::Skip;
                sec = nullptr;
                continue;
            }
            if (static_cast<long>(t.dsdSection.size()) >= g_ini.max_dsd) {
                report(t, LOG_ERR,
                       "Too many Data Sources are defined in the orvexsd.ini file. The maximum "
                       "allowed number is %ld.",
                       g_ini.max_dsd);
                g_ini.tooManyDSDsError = 1;
                // The name is remembered so that getIniValidStatus can refuse this data source
                // rather than take it for one that simply has no section.
                t.dropped.push_back(hname);
                cur = Cur::None;
                sec = nullptr;
                continue;
            }
            dsd_names.insert(key);
            t.dsdSection.emplace_back();
            // The next emplace_back may move the vector's elements, which would leave this pointer
            // dangling. That does no harm because every header sets sec anew before another
            // directive uses it.
            sec = &t.dsdSection.back();
            sec->name = hname;
            cur = Cur::Dsd;
            continue;
        }

        if (cur == Cur::None) {
            if (g_ini.tooManyDSDsError) {
                report(t, LOG_ERR, "Line %d:      Directive without a preceding section\n",
                       t.IniLineNo);
                rc = -1;
            }
            continue;
        }
        if (cur == Cur::Skip || sec->skip) continue;
        split_directive(line, name, value);
        if (cur == Cur::DataSources || (cur == Cur::Dsd && t.section_AccessAvail)) {
            IniDirective d;
            // Access lists are keyed by Unix user names, which are compared exactly.
            d.name = cur == Cur::DataSources ? trim_trailing(name) : name;
            d.text = trim_leading(value);
            sec->slots.push_back(std::move(d));
            continue;
        }
        if (!validate_and_store(t, *sec, table_of(cur), name, value)) {
            // After one bad directive the rest of the section is ignored, so a section reports its
            // first bad line and stores what came before it.
            sec->error = 1;
            sec->skip = 1;
            rc = -1;
        }
    }

    // The cross-checks compare sections with each other, so they have to wait until the whole file
    // has been read.
    if (check_AccessSections(t, nullptr) != 0) rc = -1;
    // The new tables take over even when rc is -1: the errors are marked per section, and
    // getIniValidStatus then decides for each data source by itself.
    g_ini.tables = std::move(t);
    g_ini.directiveCheck = 1;
    return rc;
}

int getIniValidStatus(const char* dsn) {
    IniTables& t = g_ini.tables;
    // An error in one of these shared sections refuses every data source, whatever its own state.
    // The result is 1 for refused and 0 for usable.
    if (t.configSection.error || t.defaultSection.error || t.debugSection.error) return 1;
    if (dsn == nullptr) return 1;
    std::string n = trim_trailing(dsn);
    IniSection* d = find_dsd(t, n);
    if (d == nullptr) {
        std::string other = other_spelling(n);
        // Both spellings are compared, since a dropped [sales.kpr] would have answered a request
        // for "sales".
        for (const std::string& x : t.dropped)
            if (cbeq(x.c_str(), n.c_str()) || cbeq(x.c_str(), other.c_str())) return 1;
    }
    if (d != nullptr && d->error) return 1;
    IniSection* a = find_exact(t, (d != nullptr ? d->name : n) + "_Access");
    if (a != nullptr && a->error) return 1;
    // The cross-checks run again for this one name because a data source without a section has no
    // error flag to consult. What they report is logged and added to the live message list on each
    // call.
    return check_AccessSections(t, n.c_str()) != 0 ? 1 : 0;
}

int GetDirectiveValue(const char* section, const char* key, const char* def, char* dest,
                      int capacity) {
    if (def == nullptr) def = "";
    IniSection* s = record_of(g_ini.tables, section, nullptr);
    const IniDirective* d = s != nullptr && key != nullptr ? find_slot(*s, key) : nullptr;
    if (d != nullptr) {
        std::string v;
        format_value(*d, v);
        // A directive stored with an empty value counts as missing here, and the caller's default
        // is returned.
        if (!v.empty()) return copy_out(v.data(), v.size(), dest, capacity);
    }
    return copy_out(def, strlen(def), dest, capacity);
}

int GetDirectiveValueExact(const char* section, const char* key, const char* def, char* dest,
                           int capacity) {
    if (def == nullptr) def = "";
    IniSection* s = record_of(g_ini.tables, section, nullptr);
    // Only the key is compared exactly; the section is still found case-blind and in either .kpr
    // spelling.
    if (s != nullptr && key != nullptr)
        for (const IniDirective& d : s->slots) {
            if (d.name != key) continue;
            std::string v;
            format_value(d, v);
            if (!v.empty()) return copy_out(v.data(), v.size(), dest, capacity);
            // The first exact match settles it: if its value is empty the default is used, and a
            // later entry of the same name is not tried.
            break;
        }
    return copy_out(def, strlen(def), dest, capacity);
}

void setIniFileError(int flag) { g_ini.iniFileError = flag; }
int getIniFileError() { return g_ini.iniFileError; }
void setTooManyDSDsError(int flag) { g_ini.tooManyDSDsError = flag; }
int getTooManyDSDsError() { return g_ini.tooManyDSDsError; }
void setDirectiveCheck(int flag) { g_ini.directiveCheck = flag; }
int getDirectiveCheck() { return g_ini.directiveCheck; }

namespace {

// The stored directive and the table row for a typed lookup.
void typed_lookup(const char* section, const char* directive, const IniDirective** d,
                  const Vinfo** row) {
    Cur cur = Cur::None;
    IniSection* s = record_of(g_ini.tables, section, &cur);
    *d = s != nullptr && directive != nullptr ? find_slot(*s, directive) : nullptr;
    // For a section that does not exist cur is Dsd, so the data-source table can still supply a
    // default. A null section leaves None, and then there is no row.
    const Vinfo* table = table_of(cur);
    *row = table != nullptr && directive != nullptr ? find_row(table, directive) : nullptr;
}

}  // namespace

void getIniVString(const char* section, const char* directive, char* dest, int capacity) {
    const IniDirective* d;
    const Vinfo* row;
    typed_lookup(section, directive, &d, &row);
    std::string v;
    // Unlike GetDirectiveValue, a directive stored empty is returned empty here. The table's
    // default stands in when the directive is absent, and without a default the result is "".
    if (d != nullptr) format_value(*d, v);
    else if (row != nullptr && row->def != nullptr) v = row->def;
    copy_out(v.data(), v.size(), dest, capacity);
}

long getIniVInt(const char* section, const char* directive) {
    const IniDirective* d;
    const Vinfo* row;
    typed_lookup(section, directive, &d, &row);
    if (d != nullptr) {
        // The cast drops the fraction, so 2.9 becomes 2.
        if (d->kind == INIKIND_DOUBLE) return static_cast<long>(d->dval);
        if (d->kind == INIKIND_TEXT) return to_long(d->text.c_str());
        return d->ival;
    }
    return row != nullptr && row->def != nullptr ? to_long(row->def) : 0;
}

double getIniVDouble(const char* section, const char* directive) {
    const IniDirective* d;
    const Vinfo* row;
    typed_lookup(section, directive, &d, &row);
    if (d != nullptr) {
        if (d->kind == INIKIND_DOUBLE) return d->dval;
        if (d->kind == INIKIND_TEXT) return atof(d->text.c_str());
        return static_cast<double>(d->ival);
    }
    // An unknown directive and one whose row has no default both give 0, which a caller cannot
    // tell from a stored zero.
    return row != nullptr && row->def != nullptr ? atof(row->def) : 0.0;
}

// The reference is to the live list: a failing getIniValidStatus adds to it, and a completed read
// or freeMemory replaces its contents.
const std::vector<std::string>& getIniMessages() { return g_ini.tables.messages; }

// Prints to standard output rather than the log: the four fixed sections first, then the
// data-source and access sections in header order.
void printDirectives() {
    auto print_section = [](const IniSection& s) {
        for (const IniDirective& d : s.slots) {
            printf("directive = %s\t\t\t", d.name.c_str());
            switch (d.kind) {
                case INIKIND_BOOL:
                case INIKIND_INT: printf("value = %ld\t", d.ival); break;
                case INIKIND_DOUBLE: printf("value = %f\t", d.dval); break;
                default: printf("value = %s\t", is_secret(d.name) ? "" : d.text.c_str()); break;
            }
            printf("\n");
        }
    };
    const IniTables& t = g_ini.tables;
    printf(" DEBUG SECTION \n");
    print_section(t.debugSection);
    printf(" DATA SOURCES SECTION \n");
    print_section(t.dataSourcesSection);
    printf(" CONFIGURATION SECTION \n");
    print_section(t.configSection);
    printf(" DEFAULT SECTION \n");
    print_section(t.defaultSection);
    for (const IniSection& s : t.dsdSection) {
        printf(" %s DSD SECTION \n", s.name.c_str());
        print_section(s);
    }
}

// Empties the sections, the messages and the line number. max_dsd and the flags beside the tables
// stay, so directiveCheck can still be 1 while every lookup finds nothing.
void freeMemory() { g_ini.tables = IniTables(); }
