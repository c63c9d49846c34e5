// minisql.cpp - result display and export layout of the interactive client.
#include "tools/minisql.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace qncli {
namespace {

// Turns the result set of an executed statement into lines for a terminal or an export. MiniSql
// describes the columns once and passes them to DisplayResults, which writes the opening lines,
// then fetches, checks and formats one row at a time, overwriting the value held in each ColDesc.
// Lines leave through output_line, whose nonzero return means the user stopped the paging. The
// session's display_mode (1 quoted, 2 pipes, otherwise fixed columns) and export_flag choose the
// layout throughout, so both must stay unchanged during a run.
struct DisplayState {
    bool results = true;      // the "results" switch, program-wide
};
DisplayState display_state;

struct ColDesc {
    uint16_t number = 0;      // result column
    std::string name;
    int16_t type = 0;
    uint32_t precision = 0;
    int16_t scale = 0;
    int16_t nullable = 0;
    int width = 4;
    bool left = false;
    std::string value;
    bool null = false;
};

// Ignores case and surrounding blanks, so " Null " counts as well.
bool IsNullWord(const std::string& v) {
    const std::string t = trim(v);
    return t.size() == 4 && strncasecmp(t.c_str(), "null", 4) == 0;
}

// The SQL type code is the index. Codes outside 0 to 12, such as the negative ones ODBC gives long
// types, yield "ERROR!".
const char* TypeStr(int16_t t) {
    static const char* names[] = {"Unknown0", "Char", "Numeric", "Decimal", "Integer", "Smallint", "Float",
                                  "Real", "Double", "Date", "Unknown10", "Timestamp", "Varchar"};
    return t >= 0 && t <= 12 ? names[t] : "ERROR!";
}

// A NULL becomes the bare word NULL. A text value that spells null must therefore be escaped or
// warned about elsewhere, or the two would look the same in an export.
std::string Shown(const ColDesc& c) { return c.null ? "NULL" : c.value; }

// Joins pieces with a separator, breaking the line (export only) before a piece that would
// reach the width: brk is written after the separator.
struct LineBuilder {
    explicit LineBuilder(int w) : width(w) {}
    int width;
    std::string text;
    size_t since = 0;         // characters since the last break
    void Add(const std::string& sep, const std::string& piece, const std::string& brk, int piece_width) {
        if (!text.empty()) {
            // With width 80 and 70 characters since the last break, a piece of 8 gives 70 + 8 + 2
            // = 80 and moves to the next line; a piece of 7 stays. Width 0 turns breaking off.
            if (width > 0 && !brk.empty() && static_cast<int>(since + piece_width + 2) >= width) {
                text += sep + brk;
                since = 0;
            } else {
                text += sep;
                since += sep.size();
            }
        }
        text += piece;
        since += piece.size();
    }
};

int Headings(CliSession* s, std::vector<ColDesc>& cols) {
    std::string line;
    for (size_t i = 0; i < cols.size(); ++i) {
        const ColDesc& c = cols[i];
        switch (s->display_mode) {
        case 1: line += (i ? "," : "") + std::string("\"") + c.name + "\""; break;
        case 2: line += (i ? "|" : "") + c.name; break;
        default: line += (i ? " " : "") + prjust(c.name, c.width, c.left); break;
        }
    }
    // Padding after the last heading is dropped in the fixed form; in the other forms a trailing
    // blank would belong to the name.
    return output_line(s, s->display_mode == 0 ? trimr(line) : line);
}

int Definition(CliSession* s, std::vector<ColDesc>& cols) {
    LineBuilder b(s->display_mode == 2 ? 0 : s->line_width);
    // The builder starts with the table name already in it, so the first column is appended by
    // hand; Add would put a separator right after the parenthesis. Columns A and B of table T give
    // T(A,B), or T("A","B") in mode 1.
    b.text = s->export_table + "(";
    b.since = b.text.size();
    for (size_t i = 0; i < cols.size(); ++i) {
        const std::string name = s->display_mode == 1 ? "\"" + cols[i].name + "\"" : cols[i].name;
        if (i == 0) {
            b.text += name;
            b.since += name.size();
        } else {
            b.Add(s->display_mode == 2 ? "|" : ",", name, " \\\n", static_cast<int>(name.size()));
        }
    }
    return output_line(s, b.text + ")");
}

int Template(CliSession* s, std::vector<ColDesc>& cols) {
    LineBuilder b(s->export_flag ? s->line_width : 0);
    for (const ColDesc& c : cols) {
        // An export fills the whole column with dashes, so the line records the widths. On display
        // the dashes just underline the name: N in a right-justified column of 10 gives nine
        // blanks and one dash.
        const int n = s->export_flag ? c.width : static_cast<int>(c.name.size());
        b.Add(" ", prjust(std::string(static_cast<size_t>(n), '-'), c.width, c.left), " \\\n", c.width);
    }
    return output_line(s, trimr(b.text));
}

// Checks the row's values against the export form; false stops the export.
bool CheckExportRow(CliSession* s, std::vector<ColDesc>& cols, long row) {
    // The delimited forms escape what they cannot carry as it is, so they need no check.
    if (s->display_mode != 0) return true;
    for (size_t i = 0; i < cols.size(); ++i) {
        const ColDesc& c = cols[i];
        const std::string v = Shown(c);
        // Tested before NULLs are skipped, because the word NULL itself needs four characters of
        // width.
        if (static_cast<int>(v.size()) > c.width) {
            std::fprintf(s->errors, "\n*** Error: Table %s, column %s, row %ld: the value is wider than its column (%d).\n",
                         s->export_table.c_str(), c.name.c_str(), row, c.width);
            s->export_failed = true;
            return false;
        }
        // Without this, FixedFormProblem would warn about each real NULL, taking it for the text
        // null.
        if (c.null) continue;
        // A CHAR value's trailing blanks are its padding, which an insert puts back.
        const std::string carried = c.type == 1 ? trimr(v) : v;
        // The line-kind check is asked for a left-justified first column, whose value begins the
        // line; right-justified values normally have padding in front. A warning does not stop the
        // export.
        if (const char* why = FixedFormProblem(carried, i == 0 && c.left, i + 1 == cols.size()))
            std::fprintf(s->errors, "\n*** Warning: Table %s, column %s, row %ld: %s.\n", s->export_table.c_str(),
                         c.name.c_str(), row, why);
    }
    return true;
}

int Row(CliSession* s, std::vector<ColDesc>& cols) {
    const bool ex = s->export_flag;
    std::string line;
    if (s->display_mode == 1) {
        LineBuilder b(ex ? s->line_width : 0);
        for (size_t i = 0; i < cols.size(); ++i) {
            std::string v = Shown(cols[i]);
            if (ex && !cols[i].null) {
                v = ExportEscape(v, 1, i == 0);
            } else {
                // On display just the quote and the backslash are escaped, and tabs and line
                // breaks pass through. A NULL in an export takes this branch too and stays
                // unescaped, which sets it apart from the text null.
                std::string e;
                for (char ch : v) {
                    if (ch == '"' || ch == '\\') e += '\\';
                    e += ch;
                }
                v = e;
            }
            // The 2 counts the quotes around the value, which v.size() leaves out.
            b.Add(",", "\"" + v + "\"", " \\\n", static_cast<int>(v.size() + 2));
        }
        line = b.text;
    } else if (s->display_mode == 2) {
        for (size_t i = 0; i < cols.size(); ++i) {
            std::string v = Shown(cols[i]);
            if (ex && !cols[i].null) v = ExportEscape(v, 2, i == 0);
            line += (i ? "|" : "") + v;
        }
        // A line of dashes and blanks only would read back as a template.
        if (ex && !line.empty() && line.find_first_not_of("- ") == std::string::npos) line = "\\" + line;
    } else {
        LineBuilder b(ex ? s->line_width : 0);
        for (const ColDesc& c : cols) b.Add(" ", prjust(Shown(c), c.width, c.left), " \\\n", c.width);
        // Trims the padding of the last column, which is why the fixed form loses a value's own
        // trailing blanks.
        line = trimr(b.text);
    }
    return output_line(s, line);
}

int DisplayResults(CliSession* s, std::vector<ColDesc>& cols) {
    s->line_count = 1;
    bool stop = false;
    if (s->export_flag) stop = Definition(s, cols) != 0;
    else stop = Headings(s, cols) != 0;
    if (!stop && s->display_mode == 0) stop = Template(s, cols) != 0;
    long rows = 0;
    int rc = 0;
    while (!stop) {
        const int16_t f = Fetch(s->statement);
        // 100 is ODBC's "no data"; 0 and 1 are success, the latter with a warning attached.
        if (f == 100) break;
        if (f != 0 && f != 1) {
            print_sql_error(s);
            rc = -1;
            break;
        }
        bool bad = false;
        for (size_t i = 0; i < cols.size() && !bad; ++i)
            bad = GetWholeText(s->statement, cols[i].number, &cols[i].value, &cols[i].null) != 0;
        if (bad) {
            print_sql_error(s);
            rc = -1;
            break;
        }
        // The row is checked before it is written, so a value that is too wide stops the export
        // without leaving half a row behind. The message counts rows from 1.
        if (s->export_flag && !CheckExportRow(s, cols, rows + 1)) {
            rc = -1;
            break;
        }
        // A "n" at the page prompt: the count says how many rows were shown.
        if (Row(s, cols) != 0) break;
        ++rows;
    }
    if (s->export_flag) {
        // The closing "*" is left out after an error, so a broken-off export lacks its end line.
        if (rc == 0) output_line(s, "*");
    } else {
        output_line(s, "");
        output_line(s, std::to_string(rows) + " records retrieved");
    }
    return rc;
}

}  // namespace

// Other spellings, "On" among them, leave the switch as it was.
void set_display_results(const std::string& word) {
    if (word == "ON" || word == "on") display_state.results = true;
    else if (word == "OFF" || word == "off") display_state.results = false;
}

bool display_results_on() { return display_state.results; }

std::string prjust(const std::string& text, int width, bool left) {
    // Also keeps the subtraction below from wrapping around when the text is longer than the
    // width.
    if (static_cast<int>(text.size()) >= width) return text;
    const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
    return left ? text + pad : pad + text;
}

std::string ExportEscape(const std::string& v, int mode, bool first) {
    const char sep = mode == 2 ? '|' : '"';
    size_t lead = 0, tail = v.size();
    if (mode == 2) {
        while (lead < v.size() && v[lead] == ' ') ++lead;
        while (tail > lead && v[tail - 1] == ' ') --tail;
    }
    std::string e;
    for (size_t i = 0; i < v.size(); ++i) {
        const char ch = v[i];
        if (ch == '\t') { e += "\\t"; continue; }
        if (ch == '\r') { e += "\\r"; continue; }
        if (ch == '\n') { e += "\\n"; continue; }
        const bool skipped_blank = ch == ' ' && (i < lead || i >= tail);
        const bool line_start = mode == 2 && first && i == 0 && (ch == '#' || ch == '!' || ch == '*');
        if (ch == '\\' || ch == sep || skipped_blank || line_start) e += '\\';
        e += ch;
    }
    // The text null reads back as NULL: its last letter is escaped.
    if (IsNullWord(v)) {
        // "null" becomes "nul\l". The escapes added above contain no letter l, so the last one
        // found is the word's own.
        const size_t l = e.find_last_of("lL");
        e.insert(l, "\\");
    }
    return e;
}

// Reports the first problem found. The final backslash matters in the last column alone, where
// trimming can leave it at the end of the line.
const char* FixedFormProblem(const std::string& v, bool first, bool last) {
    if (IsNullWord(v)) return "the fixed form reads the text null back as NULL";
    if (v.find_first_of("\t\r\n") != std::string::npos) return "the fixed form cannot carry tabs or line breaks";
    if (!v.empty() && v.back() == ' ') return "the fixed form drops trailing blanks";
    if (last && !v.empty() && v.back() == '\\') return "a final backslash continues the line in the fixed form";
    if (first && !v.empty() && (v[0] == '#' || v[0] == '!' || v[0] == '*')) return "the fixed form reads this first character as a line kind";
    return nullptr;
}

int output_line(CliSession* s, const std::string& text) {
    // With the switch off the line is dropped but reported as written, so callers go on fetching
    // rows.
    if (!display_state.results) return 0;
    if (s->interactive && isatty(fileno(s->output))) {
        // Counts terminal lines of 80 columns: 79 characters take 1, 80 are counted as 2, and an
        // empty text takes 1.
        const long lines = static_cast<long>(text.size() / 80 + 1);
        // The count starts at 1, so 22 short lines pass (1 + 22 = 23) and the next one brings up
        // the prompt.
        if (s->line_count + lines > 23) {
            FILE* p = s->prompt ? s->prompt : stdout;
            std::fputs("More (y/n) : ", p);
            std::fflush(p);
            char buf[64] = "";
            const bool got = s->input && std::fgets(buf, sizeof buf, s->input) != nullptr;
            // Reads off the rest of an answer longer than the buffer, which would otherwise be
            // taken as the next input line.
            if (got && !std::strchr(buf, '\n'))
                for (int c = std::fgetc(s->input); c != EOF && c != '\n'; c = std::fgetc(s->input)) {}
            s->line_count = 1;
            // On "n" the pending line is not written. Any other answer, or the end of input,
            // continues with a new page.
            if (got && (buf[0] == 'n' || buf[0] == 'N')) return 1;
        }
        s->line_count += lines;
    }
    // Written by length, so a zero byte inside a value does not cut the line.
    std::fwrite(text.data(), 1, text.size(), s->output);
    std::fputc('\n', s->output);
    return 0;
}

void print_sql_error(CliSession* s) {
    std::string text, state;
    if (!get_odbc_error(s, &text, &state)) {
        std::fputs("\n*** Error: Unable to retrieve ODBC error.\n", s->errors);
        return;
    }
    if (text.empty() || text.back() != '.') text += '.';
    std::fprintf(s->errors, "\n*** Error: %s\n", text.c_str());
}

int MiniSql(CliSession* s, const int* list, int count) {
    std::vector<int> numbers;
    if (list) {
        numbers.assign(list, list + count);
    } else {
        int16_t n = 0;
        if (NumResultCols(s->statement, &n) != 0) return -1;
        for (int i = 1; i <= n; ++i) numbers.push_back(i);
    }
    // A statement without result columns shows nothing and is no error.
    if (numbers.empty()) return 0;
    std::vector<ColDesc> cols(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        ColDesc& c = cols[i];
        c.number = static_cast<uint16_t>(numbers[i]);
        char name[256] = "";
        int16_t nl = 0;
        uint64_t prec = 0;
        const int16_t d = DescribeCol(s->statement, static_cast<uint16_t>(numbers[i]), name, sizeof name, &nl,
                                      &c.type, &prec, &c.scale, &c.nullable);
        if (d != 0 && d != 1) return -1;
        c.name = name[0] ? name : "(EXPRESSION)";
        // A precision beyond 32 bits is capped; a plain cast would turn 4294967296 into 0.
        c.precision = static_cast<uint32_t>(std::min<uint64_t>(prec, 0xFFFFFFFFu));
        // Uses the name after "(EXPRESSION)" has replaced an empty one, so the width is worked out
        // from the heading really shown.
        c.width = get_col_len(c.type, static_cast<int>(c.name.size()), c.precision, c.scale, s->export_flag);
        c.left = LeftJustified(c.type);
        // Left out of an export, where these description lines would mix with the data.
        if (s->detail && !s->export_flag) {
            int64_t upd = 0;
            ColAttributes(s->statement, static_cast<uint16_t>(numbers[i]), 10, nullptr, 0, nullptr, &upd);
            char line[512];
            std::snprintf(line, sizeof line, "%s - %s (%u,%d) - %s, %s", c.name.c_str(), TypeStr(c.type), c.precision,
                          c.scale, c.nullable ? "Null" : "Not null", upd ? "Updatable" : "Non-Updatable");
            output_line(s, line);
        }
    }
    const int rc = DisplayResults(s, cols);
    // Option 0 closes the cursor but keeps the statement for further use. It comes after
    // DisplayResults, which has by then printed any error still held by the statement.
    FreeStmt(s->statement, 0);
    return rc;
}

}  // namespace qncli
