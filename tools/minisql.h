// minisql.h - result display and export layout of the interactive client.
// MiniSql shows the result of the statement just executed on the session's statement in one of
// three forms (fixed columns, delimited, pipe-delimited), pages it on a terminal and, while the
// export command runs, writes the export form the import command reads back. Values are read
// whole and never cut: in the delimited export forms every character import would read
// otherwise (separator, quote, backslash, tab, CR, LF, skipped blanks, the text null, a leading
// "#", "!" or "*") is escaped by a backslash; the fixed form cannot carry some values and warns
// about each, and a value wider than its column stops the export with an error.
#pragma once
#include <string>

#include "driver/clisess.h"

namespace qncli {

// Column list: 1-based result column numbers, or none for all. 0, or -1 when the columns
// cannot be described, a row cannot be fetched or the export had to stop.
int MiniSql(CliSession* s, const int* cols, int count);
// Writes one line (and its new line) to the output, paging on a terminal; 1 when the user
// answered "n" at the page prompt.
int output_line(CliSession* s, const std::string& text);
void print_sql_error(CliSession* s);
// The text justified in the width: padded on the right (left) or on the left; never cut.
std::string prjust(const std::string& text, int width, bool left);

// Result display switch (the "results" command): "ON"/"on" sets it, "OFF"/"off" clears it.
void set_display_results(const std::string& word);
bool display_results_on();

// The export escapes of a value in display mode 1 or 2; first is true for the line's first value.
std::string ExportEscape(const std::string& v, int mode, bool first);
// Why the fixed form cannot carry a value, or nullptr when it can.
const char* FixedFormProblem(const std::string& v, bool first, bool last);

}  // namespace qncli
