// import.cpp - import of rows from text files into tables.
#include "tools/import.h"

#include <cctype>
#include <cstring>

#include "tools/minisql.h"

namespace qncli {
namespace {

// Loads rows from a text file into tables. load_from_file takes logical lines from a Reader and
// treats them as blocks: a table line, an optional template of dashes, data lines and a closing
// "*". For a block it asks the server for the table's columns, matches them to the named fields,
// prepares one INSERT and passes data lines through SplitLine and, when that succeeds, LoadRow.
// The session holds the shared state: the statement, the error stream and line_count, which the
// Reader advances and the messages print.
bool IsNullText(const std::string& raw) {
    // Blanks around the word do not matter, so " NULL " counts as null, while "nullx" fails on its
    // length.
    const std::string t = trim(raw);
    return t.size() == 4 && strncasecmp(t.c_str(), "null", 4) == 0;
}

// Number of backslashes ending the text.
size_t TrailingBackslashes(const std::string& s, size_t end) {
    // The callers use only whether the count is odd: three backslashes are one escaped backslash
    // plus a loose one.
    size_t n = 0;
    while (n < end && s[end - 1 - n] == '\\') ++n;
    return n;
}

// Tab stops are at multiples of 8: "ab" and a tab become "ab" with six blanks. The do loop adds at
// least one blank, so a tab already at a stop moves on by a full 8.
std::string DeTab(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') {
            do out += ' ';
            while (out.size() % 8 != 0);
        } else {
            out += c;
        }
    }
    return out;
}

// Works in three layers: Physical reads up to a newline, Logical joins and cleans such lines, and
// Next filters them. Only Logical sets eof, and only when there is no line left to start with.
struct Reader {
    CliSession* s;
    FILE* f;
    bool eof = false;

    bool Physical(std::string* line) {
        line->clear();
        int c;
        bool any = false;
        while ((c = std::fgetc(f)) != EOF) {
            any = true;
            if (c == '\n') break;
            line->push_back(static_cast<char>(c));
        }
        // False only if not a single character was read, so a last line without a newline is still
        // returned and an empty line counts as a line.
        if (!any) return false;
        // Counts physical lines, so for a continued line the messages give the number of its last
        // part.
        ++s->line_count;
        while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
        return true;
    }

    // A logical line: continued lines joined (a line ending in an odd run of backslashes goes
    // on; an even run is escaped backslashes), tabs expanded, trailing blanks that no
    // backslash escapes removed.
    bool Logical(std::string* out) {
        std::string line, next;
        if (!Physical(&line)) {
            eof = true;
            return false;
        }
        while (TrailingBackslashes(line, line.size()) % 2 == 1) {
            line.pop_back();
            // A continuation at the end of the file returns what was joined so far; the call after
            // it sets eof.
            if (!Physical(&next)) break;
            line += next;
        }
        // Tabs are expanded after the joining, so their stops are counted from the start of the
        // whole logical line, as template positions are.
        line = DeTab(line);
        while (!line.empty() && line.back() == ' ' && TrailingBackslashes(line, line.size() - 1) % 2 == 0)
            line.pop_back();
        *out = line;
        return true;
    }

    // The next line that is neither empty, a comment nor SQL (which runs at once).
    bool Next(std::string* out) {
        while (Logical(out)) {
            // Callers may read (*out)[0] without a check because empty lines never leave this
            // method. Data that starts with one of these marks must be escaped: "\#c" begins with
            // a backslash and passes.
            if (out->empty() || (*out)[0] == '#') continue;
            if ((*out)[0] == '!') {
                Stmtbuf* st = s->statement;
                const std::string sql = out->substr(1);
                ExecDirect(st, sql.c_str(), static_cast<int32_t>(sql.size()));
                FreeStmt(st, 0);
                // The error of such a line is dropped here, so a later print_sql_error does not
                // show it as the import's own.
                ClearErr(&st->err);
                continue;
            }
            return true;
        }
        return false;
    }
};

// Returns '\0' for a line of blanks, which the quote detection then treats as no quote.
char FirstNonBlank(const std::string& l) {
    const size_t i = l.find_first_not_of(' ');
    return i == std::string::npos ? '\0' : l[i];
}

// At least one dash is required, so a line of blanks alone is not a template.
bool IsTemplate(const std::string& l) {
    return l.find('-') != std::string::npos && l.find_first_not_of("- ") == std::string::npos;
}

std::string Caret(size_t at) { return std::string(at, ' ') + "^"; }

struct Run {
    size_t start, width;
};

// Everything known about one table line. fields and column run in parallel. How data lines are cut
// depends on runs: if it is filled, positions decide; if it is empty, SplitDelimited works with
// quote, where 0 means plain fields parted by "|".
struct Block {
    std::string table;                 // as the table line gives it (quotes kept)
    std::vector<std::string> fields;   // field names of the table line
    std::vector<int> column;           // per field: index into the real columns, -1 not loaded
    std::vector<Run> runs;             // template, or empty
    char quote = 0;
};

// Yields one name more than there are separators, so empty text gives a single empty name. Blanks
// around names go, which also covers a table line continued after a comma. In mode1 double quotes
// are removed as well.
std::vector<std::string> SplitNames(const std::string& inner, char sep, bool mode1) {
    std::vector<std::string> out;
    size_t b = 0;
    for (;;) {
        const size_t e = inner.find(sep, b);
        std::string n = inner.substr(b, e == std::string::npos ? std::string::npos : e - b);
        size_t i = 0;
        while (i < n.size() && (n[i] == ' ' || n[i] == '\t')) ++i;
        n = trimr(n.substr(i));
        if (mode1) {
            std::string q;
            for (char c : n)
                if (c != '"') q += c;
            n = q;
        }
        out.push_back(n);
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out;
}

// "---- ----" gives the runs {0, 4} and {5, 4}. Runs come out in rising order without overlap, and
// SplitFields relies on the last one reaching furthest.
std::vector<Run> ParseTemplate(const std::string& l) {
    std::vector<Run> runs;
    for (size_t i = 0; i < l.size();) {
        if (l[i] != '-') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < l.size() && l[j] == '-') ++j;
        runs.push_back({i, j - i});
        i = j;
    }
    return runs;
}

// Needs at least one run. Fields keep their leading blanks and lose the trailing ones; backslashes
// are not decoded here.
void SplitFields(CliSession* s, const Block& b, const std::string& line, std::vector<ImportField>* out) {
    const size_t end = b.runs.back().start + b.runs.back().width;
    std::string l = line;
    // A short line is padded to the end of the last run; without this, substr would throw for a
    // run that starts past the end of the line.
    if (l.size() < end) l.resize(end, ' ');
    out->clear();
    std::vector<bool> inside(l.size(), false);
    for (const Run& r : b.runs) {
        ImportField f;
        f.text = trimr(l.substr(r.start, r.width));
        f.null = IsNullText(f.text);
        out->push_back(f);
        for (size_t i = r.start; i < r.start + r.width; ++i) inside[i] = true;
    }
    // Only the first stray character is reported, and the row is still loaded. The caret goes
    // below the stretch of 80 characters that holds it: for i = 95 block_end is at most 160, and
    // the rest of the line follows the caret.
    for (size_t i = 0; i < l.size(); ++i) {
        if (inside[i] || l[i] == ' ') continue;
        const size_t block_end = std::min(l.size(), (i / 80 + 1) * 80);
        std::fprintf(s->errors, "\n*** Warning (line %ld): Data not aligned to template:\n%s\n%s\n", s->line_count,
                     l.substr(0, block_end).c_str(), Caret(i % 80 + (i / 80) * 80).c_str());
        if (block_end < l.size()) std::fprintf(s->errors, "%s\n", l.substr(block_end).c_str());
        break;
    }
}

// False means the row must not be loaded. Stray or extra text is only a warning and still returns
// true.
bool SplitLine(CliSession* s, const Block& b, const std::string& line, std::vector<ImportField>* fields) {
    if (!b.runs.empty()) {
        SplitFields(s, b, line, fields);
        return true;
    }
    size_t stop = 0;
    const size_t n = SplitDelimited(line, b.quote, b.fields.size(), fields, &stop);
    if (n < b.fields.size()) {
        // Only blanks left after the stop means that fields are missing; anything else is a format
        // error. In the line "1" x (with its quotes) the stop is at the x, index 4.
        size_t rest = stop;
        while (rest < line.size() && line[rest] == ' ') ++rest;
        if (rest < line.size())
            std::fprintf(s->errors, "\n*** Error (line %ld): Incorrect format:\n%s\n%s\n", s->line_count, line.c_str(),
                         Caret(stop).c_str());
        else
            std::fprintf(s->errors, "\n*** Error (line %ld): Insufficient data:\n%s\n", s->line_count, line.c_str());
        return false;
    }
    size_t i = stop;
    // SplitDelimited stops on the last field's closing quote, so it is passed here before looking
    // for extra text.
    if (b.quote && i < line.size() && line[i] == b.quote) ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size())
        std::fprintf(s->errors, "\n*** Warning (line %ld): Extra data on line:\n%s\n%s\n", s->line_count, line.c_str(),
                     Caret(i).c_str());
    return true;
}

// Takes both cases, so 'b' and 'B' give 11; -1 marks a character that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// "4A" becomes the one byte 4 * 16 + 10 = 74. An odd length fails, and empty text gives an empty
// value. On a bad digit out may already hold the bytes before it.
bool FromHex(const std::string& t, std::string* out) {
    std::string h = t;
    if (h.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        const int a = HexValue(h[i]), b = HexValue(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out->push_back(static_cast<char>(a * 16 + b));
    }
    return true;
}

bool IsBinary(int16_t t) { return t == -2 || t == -3 || t == -4; }

// Binds the loaded fields and executes. Every row binds the same parameters again, so the
// statement is neither reset nor closed between rows (each of those is a request to the server
// of its own): the block's parameters were reset before its INSERT was prepared, and its cursor
// is closed when the block ends.
void LoadRow(CliSession* s, const Block& b, const std::vector<RealCol>& cols, std::vector<ImportField>& fields) {
    std::vector<std::string> values;
    std::vector<int64_t> inds;
    // SetParam is given addresses inside both vectors. Reserving room for all fields first keeps
    // push_back from moving earlier elements before Execute runs.
    values.reserve(fields.size());
    inds.reserve(fields.size());
    uint16_t number = 0;
    for (size_t i = 0; i < fields.size() && i < b.column.size(); ++i) {
        // Fields without a column take no parameter number, so number stays in step with the "?"
        // marks that load_from_file wrote for the loaded fields.
        if (b.column[i] < 0) continue;
        const RealCol& c = cols[static_cast<size_t>(b.column[i])];
        // Numbers and dates take no blanks around them; texts keep theirs.
        const bool text = c.type == 1 || c.type == 12 || c.type == -1;
        values.push_back(text ? fields[i].text : trim(fields[i].text));
        std::string& v = values.back();
        inds.push_back(fields[i].null ? -1 : static_cast<int64_t>(v.size()));
        // Apart from binary columns, values go out as characters, and types other than 1 and -1
        // are declared as 12, which leaves the conversion of numbers and dates to the server.
        int16_t ctype = 1, sqltype = c.type == 1 || c.type == -1 ? c.type : 12;
        if (IsBinary(c.type) && !fields[i].null) {
            std::string bytes;
            if (!FromHex(v, &bytes)) {
                std::fprintf(s->errors, "\n*** Error (line %ld): Field %s is not hexadecimal.\n", s->line_count,
                             b.fields[i].c_str());
                // Leaves before Execute, so one bad hex field drops the whole row; the block goes
                // on with the next line.
                return;
            }
            v = bytes;
            inds.back() = static_cast<int64_t>(v.size());
            ctype = -2;
            sqltype = c.type;
        }
        // The size is at least 1 even for an empty value, whose length of 0 is carried by the
        // indicator.
        SetParam(s->statement, ++number, ctype, sqltype, std::max<size_t>(v.size(), 1), 0, v.data(), &inds.back());
    }
    const int16_t rc = Execute(s->statement);
    if (rc != 0 && rc != 1) print_sql_error(s);
}

bool Bulk(CliSession* s, const char* cmd) {
    std::string r;
    if (SQLGetInfoEsc(s, cmd, &r) != 0) {
        print_sql_error(s);
        return false;
    }
    return true;
}

// For "'My Tab'(A,B)" the result is My Tab. The single quotes are put back by load_from_file when
// it builds the INSERT.
std::string TableName(const std::string& table_line) {
    std::string n = trim(table_line.substr(0, table_line.find('(')));
    std::string out;
    for (char c : n)
        if (c != '\'') out += c;
    return out.substr(0, 256);
}

}  // namespace

size_t SplitDelimited(const std::string& line, char quote, size_t want, std::vector<ImportField>* out, size_t* stop) {
    out->clear();
    size_t i = 0;
    // Each pass reads one field; a break leaves i at the place that could not be read, which
    // becomes *stop.
    while (out->size() < want) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (quote) {
            if (!out->empty()) {
                if (i >= line.size() || line[i] != ',') break;
                ++i;
                while (i < line.size() && line[i] == ' ') ++i;
            }
            if (i >= line.size() || line[i] != quote) break;
            ++i;
        }
        ImportField f;
        // raw keeps the backslashes that text loses. The null test uses raw, so nul\l stays the
        // text "null".
        std::string raw;
        bool closed = !quote;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (quote && c == quote) {
                closed = true;
                break;
            }
            if (!quote && c == '|') break;
            raw += c;
            // A backslash as the very last character has nothing to escape and is kept as it is.
            if (c == '\\' && i + 1 < line.size()) {
                const char n = line[++i];
                raw += n;
                f.text += n == 't' ? '\t' : n == 'r' ? '\r' : n == 'n' ? '\n' : n;
            } else {
                f.text += c;
            }
        }
        // A quoted field without its closing quote is not added, and *stop is then the end of the
        // line.
        if (!closed) break;
        f.null = IsNullText(raw);
        out->push_back(f);
        if (out->size() == want) break;
        if (quote) {
            ++i;   // the closing quote; the last field's is passed by the caller
        } else {
            if (i >= line.size()) break;
            ++i;   // the "|"
        }
    }
    *stop = i;
    return out->size();
}

int GetRealColInfo(CliSession* s, const std::string& table_line, std::vector<RealCol>* cols) {
    cols->clear();
    if (table_line.find('(') == std::string::npos) return -1;
    const std::string name = TableName(table_line);
    Stmtbuf* st = nullptr;
    if (AllocStmt(s->connection, &st) != 0) return -1;
    // Any qualifier and owner: NULL.
    const char* t[4] = {nullptr, nullptr, name.c_str(), "%"};
    const int16_t l[4] = {-3, -3, -3, -3};
    int16_t rc = Catalog(st, ID_COLUMNS, t, l, 4, nullptr, 0, nullptr, 0);
    int result = rc == 0 || rc == 1 ? 0 : -1;
    while (result == 0) {
        rc = Fetch(st);
        // 100 is the ODBC code for no more rows. A table without columns in the listing therefore
        // ends with result 0 and an empty cols.
        if (rc == 100) break;
        if (rc != 0 && rc != 1) {
            result = -1;
            break;
        }
        RealCol c;
        bool null = false;
        std::string type;
        if (GetWholeText(st, 4, &c.name, &null) != 0 || GetWholeText(st, 5, &type, &null) != 0) {
            result = -1;
            break;
        }
        c.name = str_toupper(trimr(c.name));
        c.type = static_cast<int16_t>(std::atoi(type.c_str()));
        cols->push_back(c);
    }
    if (result != 0) {
        // The error is the listing statement's: keep it on the session's for the report.
        s->statement->err = st->err;
    }
    FreeStmt(st, 1);
    return result == 0 ? static_cast<int>(cols->size()) : -1;
}

int load_from_file(CliSession* s, FILE* f) {
    s->line_count = 0;
    Reader rd{s, f};
    if (!Bulk(s, "StartBulkTrans")) return -1;
    int result = 0;
    std::string line;
    bool skipping = false;
    std::vector<ImportField> fields;
    while (!rd.eof) {
        // The next table line.
        bool found = false;
        while (rd.Next(&line)) {
            if (skipping) {
                if (line[0] == '*') skipping = false;
                continue;
            }
            if (line[0] == '*') continue;
            found = true;
            break;
        }
        if (!found) break;
        // Set before anything can fail: a continue below leaves it on, and the loop above then
        // reads past the rest of this block up to its "*".
        skipping = true;
        FreeStmt(s->statement, 3);
        std::vector<RealCol> cols;
        const int n = GetRealColInfo(s, line, &cols);
        if (n < 0) {
            std::fputs("Can't obtain KPR column information", s->errors);
            print_sql_error(s);
            result = -1;
            break;
        }
        if (n == 0) {
            std::fprintf(s->errors, "Skipping table %s - not found in KPR\n", line.c_str());
            continue;
        }
        Block b;
        b.table = trim(line.substr(0, line.find('(')));
        const size_t open = line.find('('), close = line.rfind(')');
        // Without a ")" after the "(", the rest of the line is taken as the field list.
        const std::string inner =
            line.substr(open + 1, close == std::string::npos || close < open ? std::string::npos : close - open - 1);
        b.fields = SplitNames(inner, s->display_mode == 2 ? '|' : ',', s->display_mode == 1);
        std::string data;
        if (!rd.Next(&data)) break;
        if (data[0] == '*') {
            skipping = false;
            continue;
        }
        // In mode 2 a line of dashes is data, for example "--" as a text value.
        if (s->display_mode != 2 && IsTemplate(data)) {
            b.runs = ParseTemplate(data);
            if (b.runs.size() != b.fields.size()) {
                std::fprintf(s->errors,
                             b.runs.size() > b.fields.size()
                                 ? "\n*** Error (line %ld): # cols in template is greater than in the table definition.\n"
                                 : "\n*** Error (line %ld): # cols in template is less than in the table definition.\n",
                             s->line_count);
                continue;
            }
            if (!rd.Next(&data)) break;
        } else if (s->display_mode != 2) {
            const char c = FirstNonBlank(data);
            // The block's first data line settles the form for all its rows: a letter or digit
            // means plain fields, another character is taken as the quote.
            b.quote = std::isalnum(static_cast<unsigned char>(c)) ? 0 : c;
        }
        // The INSERT names the table's own columns that the table line's fields match exactly.
        std::string names, marks;
        for (const std::string& fname : b.fields) {
            int idx = -1;
            for (size_t k = 0; k < cols.size(); ++k)
                if (strcasecmp(cols[k].name.c_str(), fname.c_str()) == 0) idx = static_cast<int>(k);
            // The -1 of an unmatched field is stored too, so column keeps the same indexes as
            // fields.
            b.column.push_back(idx);
            if (idx < 0) continue;
            names += (names.empty() ? "" : ",") + cols[static_cast<size_t>(idx)].name;
            marks += marks.empty() ? "?" : ",?";
        }
        const std::string table = TableName(line);
        const std::string target = b.table.find('\'') != std::string::npos ? "'" + table + "'" : table;
        const std::string sql = "insert into " + target + "(" + names + ") values(" + marks + ")";
        const int16_t prc = Prepare(s->statement, sql.c_str(), static_cast<int32_t>(sql.size()));
        if (prc != 0 && prc != 1) {
            print_sql_error(s);
            continue;
        }
        bool more = true;
        while (more && data[0] != '*') {
            if (SplitLine(s, b, data, &fields)) {
                LoadRow(s, b, cols, fields);
                // Prints a dot only when the row just handled ended on a line number divisible by
                // 100.
                if (s->import_flag && s->line_count % 100 == 0) {
                    std::fputc('.', s->prompt ? s->prompt : stdout);
                    std::fflush(s->prompt ? s->prompt : stdout);
                }
            }
            more = rd.Next(&data);
        }
        skipping = false;
        FreeStmt(s->statement, 0);
    }
    Bulk(s, "CommitBulkTrans");
    if (s->import_flag && s->line_count > 99) {
        std::fputc('\n', s->prompt ? s->prompt : stdout);
        std::fflush(s->prompt ? s->prompt : stdout);
    }
    return result;
}

}  // namespace qncli
