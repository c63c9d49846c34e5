// api_exec_doubles.h - what the prepare/execute/fetch doubles serve and record.
// The real functions (engine/api/sqlexec.*, sqldesc.*) compile through the prepare pipeline,
// which is not built yet; until it is, the tests of the internal result sets, the catalog and
// the connect link weak doubles of them that serve scripted results (the real ones win in a
// program that links their modules, as the call interface's own tests do): a test names, by
// SQL text, the columns and rows a prepared text yields and what each call answers, and reads
// back what was prepared, executed and bound. Direct execution, the extended fetch, cancel, data
// at execution, the column and parameter attributes, positioned changes and cursor names are
// served over the same statements. A text without a script prepares as a statement without result columns
// that executes with 0.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ExecColumn {
    std::string name;
    int16_t sql_type;
    uint32_t precision;
    int16_t scale = 0;
};

using ExecValue = std::optional<std::string>;   // a value as text; nullopt is NULL

struct ExecScript {
    int16_t prepare = 0;                        // SQLPrepare's answer
    int prepare_times = -1;                     // prepares that give it (-1: all); later ones answer 0
    std::vector<ExecColumn> columns;
    int16_t params = 0;                         // parameter markers
    std::vector<std::vector<ExecValue>> rows;
    int16_t execute = 0;                        // SQLExecute's answer after the still-executing ones
    int still_executing = 0;                    // answers 2 this often before each execute and fetch
    int fail_fetch_at = -1;                     // the fetch of this row (from 0) answers -1
    int16_t bind = 0;                           // SQLBindCol's answer
    int32_t row_count = 0;                      // SQLRowCount's count
};

struct ExecDoubles {
    std::map<std::string, ExecScript> scripts;  // by SQL text
    std::vector<std::string> prepared;          // texts given to SQLPrepare, in order
    std::vector<std::string> executed;          // "text" or "text [p1, NULL, ...]" per SQLExecute
    int fetches = 0;                            // SQLFetch calls
    int cancels = 0;                            // SQLCancel calls
    std::vector<std::string> positioned;        // "row option lock: v1, NULL, ..." per SQLSetPos (bound values)
    bool record = true;                         // false: prepared and executed stay empty (benchmarks)
    // When set, every prepared, executed and positioned record, cancel and cursor name is also
    // appended to this file as a line ("prepare TEXT", "execute RECORD", "setpos RECORD",
    // "cancel", "cursor NAME"): a test reads there what a forked server process handed the engine.
    std::string journal;
};

ExecDoubles& exec_doubles();                    // the process's record; tests reset it with = ExecDoubles{}

// Called by the executor's close double: the statement's cursor is closed.
struct STMT;
void ExecDoublesCursorClosed(STMT* stmt);
