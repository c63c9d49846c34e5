// import.h - import of rows from text files into tables (the interactive client's "import").
// The file has the export layout: blocks of a table line, an optional template of dashes, data
// lines and a "*" line. Each block becomes one prepared INSERT executed once a data line, all of
// it inside one bulk transaction of the server, which is committed on every path once started.
// Lines and fields have no length limit; in the delimited forms a backslash escapes the next
// character (\t, \r, \n stand for tab, CR, LF) and a field is NULL only when its raw text is null.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "driver/clisess.h"

namespace qncli {

// Loads every block of the open file; 0, or -1 when the bulk transaction was refused or a
// table's columns could not be read.
int load_from_file(CliSession* s, FILE* f);

// The table's columns (names upper-cased, SQL types): their number, 0 when the table does not
// exist, -1 on an error.
struct RealCol {
    std::string name;
    int16_t type = 12;
};
int GetRealColInfo(CliSession* s, const std::string& table_line, std::vector<RealCol>* cols);

// A delimited field split (exposed for the tests): quote is 0 for plain fields. Returns the
// number of fields found; *stop is where reading stopped.
struct ImportField {
    std::string text;
    bool null = false;
};
size_t SplitDelimited(const std::string& line, char quote, size_t want, std::vector<ImportField>* out, size_t* stop);

}  // namespace qncli
