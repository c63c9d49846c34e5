// dict.cpp - table definitions and dictionary commands of the interactive client.
#include "tools/dict.h"

#include <cstring>

#include "tools/isql.h"
#include "tools/minisql.h"

namespace qncli {
namespace {

// Rebuilds CREATE statements from the dictionary tables and runs the client's other dictionary
// commands. A lookup goes through a Query object, which binds text parameters and hands rows back
// as strings. The table display first learns which name columns this dictionary has, finds the
// table's id, then reads its columns, a view's text and the indexes by that id. Column names are
// collected by column number on the way, because the index rows refer to columns by number only.
// The dictionary format is kept for the whole process, while everything else lives in the session
// or the call.
struct DictState {
    int format = -1;   // dictionary format, found once per process: 0, 1 or 2
};
DictState dict_state;

// A query with text parameters; rows come back as texts (empty for NULL).
struct Query {
    Stmtbuf* st = nullptr;
    std::vector<std::string> params;
    std::vector<int64_t> inds;
    // The object owns the statement and the destructor frees it. A failed allocation leaves st
    // null: Run then returns false, but Next and Close do not check, so they may be called only
    // after a successful Run.
    explicit Query(CliSession* s) {
        if (AllocStmt(s->connection, &st) != 0) st = nullptr;
    }
    ~Query() {
        if (st) FreeStmt(st, 1);
    }
    bool Run(const std::string& sql, std::vector<std::string> p = {}) {
        if (!st) return false;
        FreeStmt(st, 0);
        FreeStmt(st, 3);   // the bindings of a previous run point into its own parameters
        // The texts move into the member because SetParam is given their addresses, and Execute
        // comes later. Neither params nor inds may be resized between the binding loop and the
        // execution.
        params = std::move(p);
        inds.assign(params.size(), 0);
        int16_t rc = Prepare(st, sql.c_str(), static_cast<int32_t>(sql.size()));
        if (rc != 0 && rc != 1) return false;
        for (size_t i = 0; i < params.size(); ++i) {
            inds[i] = static_cast<int64_t>(params[i].size());
            // An empty text is bound with a size of 1 while its indicator stays 0, so the declared
            // size is never zero and the value is still empty.
            SetParam(st, static_cast<uint16_t>(i + 1), 1, 12, std::max<size_t>(params[i].size(), 1), 0,
                     params[i].data(), &inds[i]);
        }
        rc = Execute(st);
        return rc == 0 || rc == 1;
    }
    // 1 a row, 0 the end, -1 an error.
    int Next(std::vector<std::string>* row, std::vector<bool>* nulls = nullptr) {
        const int16_t rc = Fetch(st);
        if (rc == 100) return 0;
        // A return of 1 counts as success here, as it does in Run, so the row is still delivered.
        if (rc != 0 && rc != 1) return -1;
        int16_t n = 0;
        NumResultCols(st, &n);
        row->assign(static_cast<size_t>(n), "");
        if (nulls) nulls->assign(static_cast<size_t>(n), false);
        for (int16_t i = 0; i < n; ++i) {
            bool null = false;
            if (GetWholeText(st, static_cast<uint16_t>(i + 1), &(*row)[static_cast<size_t>(i)], &null) != 0) return -1;
            if (nulls) (*nulls)[static_cast<size_t>(i)] = null;
        }
        return 1;
    }
    void Close() { FreeStmt(st, 0); }
};

// Finds the format by preparing queries without executing them: if the columns are unknown, the
// prepare fails. 0 means no qualifier and owner columns, 1 means kprtables has them, 2 means
// kprindices has them too. The second probe runs only if the first succeeds.
int DictFormat(CliSession* s) {
    if (dict_state.format >= 0) return dict_state.format;
    auto probe = [&](const char* sql) {
        Stmtbuf* st = nullptr;
        if (AllocStmt(s->connection, &st) != 0) return false;
        const int16_t rc = Prepare(st, sql, -3);
        FreeStmt(st, 1);
        return rc == 0 || rc == 1;
    };
    const bool tables = probe("select qualifier, owner from kprtables");
    const bool indices = tables && probe("select qualifier, owner from kprindices");
    dict_state.format = indices ? 2 : tables ? 1 : 0;
    return dict_state.format;
}

bool Digits(const std::string& t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos; }

// Empty parts are left out together with their dot, so an empty qualifier and owner give the bare
// name.
std::string Dotted(const std::string& q, const std::string& o, const std::string& n) {
    std::string out;
    if (!q.empty()) out += q + ".";
    if (!o.empty()) out += o + ".";
    return out + n;
}

// Restores the plan flags on every path.
struct PlanFlagsOff {
    CliSession* s;
    int saved;
    // The old flags are saved in the initialiser list, before the body clears them.
    explicit PlanFlagsOff(CliSession* x) : s(x), saved(x->plan_flags) { s->plan_flags = 0; }
    ~PlanFlagsOff() { s->plan_flags = saved; }
};

// Prints one statement per index, or one comment per index for a view. The first query finds the
// highest part number in use, and the second selects that many part columns. tabid is pasted into
// the SQL, so the caller must have checked that it is all digits.
int ShowIndexes(CliSession* s, const std::string& tabid, bool view, const std::string& table_name,
                const std::vector<std::string>& colnames, int format) {
    Query q(s);
    std::vector<std::string> row;
    if (!q.Run("select max(npart) from kprindices where tabid = " + tabid)) return 1;
    int nparts = 0;
    // max over no rows is NULL, which arrives as an empty text and becomes 0, so a table without
    // indexes prints nothing and succeeds.
    if (q.Next(&row) == 1) nparts = std::atoi(row[0].c_str());
    q.Close();
    if (nparts <= 0) return 0;
    // The cap bounds the length of the select list built below.
    nparts = std::min(nparts, 64);
    std::string sql = "select idxname, idxtype";
    if (format == 2) sql += ", qualifier, owner";
    for (int i = 1; i <= nparts; ++i) sql += ", part" + std::to_string(i);
    sql += " from kprindices where tabid = " + tabid + " order by idxname";
    if (format == 2) sql += ", qualifier, owner";
    if (!q.Run(sql)) return 1;
    // Columns 0 and 1 are the name and type. Format 2 puts qualifier and owner next, which moves
    // the first part from 2 to 4.
    const size_t first_part = format == 2 ? 4 : 2;
    std::vector<bool> nulls;
    for (;;) {
        const int r = q.Next(&row, &nulls);
        if (r < 0) return 1;
        if (r == 0) break;
        const std::string name = trimr(row[0]), type = trimr(row[1]);
        const std::string iq = format == 2 ? trimr(row[2]) : "", io = format == 2 ? trimr(row[3]) : "";
        std::string text;
        if (view) {
            if (nulls[first_part] || std::atoi(row[first_part].c_str()) == 0) break;
            text = "\n/* " + name + ": " + (type == "U" ? "Unique row identifier" : "Pseudo-key") + " ";
        } else {
            text = std::string("\ncreate ") + (type == "U" ? "unique " : "") + "index " +
                   (iq.empty() ? name : iq + "." + io + "." + name) + " on " + table_name + " (";
        }
        // Each part is a column number, negative for descending, and the list ends at the first
        // NULL or 0. With ID as column 1 and NAME as column 3, the parts 3, -1, 0 give "NAME,ID
        // desc".
        for (size_t k = first_part; k < row.size(); ++k) {
            if (nulls[k]) break;
            const int part = std::atoi(row[k].c_str());
            if (part == 0) break;
            const size_t col = static_cast<size_t>(part < 0 ? -part : part);
            if (k > first_part) text += ",";
            // A number beyond the collected columns prints as "?" and is not used as an index.
            text += col < colnames.size() ? colnames[col] : "?";
            if (part < 0) text += " desc";
        }
        text += view ? " */" : ");";
        if (type == "X") text += "   /* Key disabled within Orvex */";
        std::fprintf(s->output, "%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

std::string ColumnTypeText(int type, long length, int scale) {
    static const char* names[] = {"", "char", "numeric", "decimal", "integer", "smallint", "float",
                                  "real", "double", "date", "time", "timestamp", "varchar"};
    static const char* negative[] = {"", "longvarchar", "binary", "varbinary", "longvarbinary", "bigint", "tinyint", "bit"};
    // Negative codes index their own table by absolute value, so -5 gives "bigint". Codes outside
    // -7 to 12 give "unknown".
    std::string t = type >= 0 && type <= 12 ? names[type] : type < 0 && type >= -7 ? negative[-type] : "unknown";
    // Character and binary types carry their length, and numeric and decimal add a scale unless it
    // is 0: type 3 with length 10 and scale 2 gives "decimal(10,2)", with scale 0 "decimal(10)".
    if (type == 1 || type == 12 || (type >= -4 && type <= -1)) t += "(" + std::to_string(length) + ")";
    else if (type == 2 || type == 3) t += "(" + std::to_string(length) + (scale != 0 ? "," + std::to_string(scale) : "") + ")";
    return t;
}

int show_info(CliSession* s, const std::string& arg) {
    // Declared first, so the flags are off for every query below, including the format probes, and
    // come back only after the Query object has been destroyed.
    PlanFlagsOff guard(s);
    std::string text = trim(arg);
    if (text.empty()) CatalogPromptUpper(s, "Table Name: ", &text);
    text = str_toupper(trim(text));
    if (!text.empty() && text.back() == ';') text.pop_back();
    std::string qual, owner, name = text;
    const size_t d1 = text.find('.'), d2 = d1 == std::string::npos ? d1 : text.find('.', d1 + 1);
    // Only a text with two dots is split. "A.B.C" gives qualifier A, owner B and name C; with
    // fewer dots the whole text stays the name.
    if (d2 != std::string::npos) {
        qual = text.substr(0, d1);
        owner = text.substr(d1 + 1, d2 - d1 - 1);
        name = text.substr(d2 + 1);
    }
    const int format = DictFormat(s);
    Query q(s);
    if (!q.st) return 1;
    bool ok;
    // Format 0 has no qualifier and owner columns to compare, so the name alone decides. In the
    // other formats a bare name matches only entries whose qualifier is NULL.
    if (format == 0) ok = q.Run("select tabid, tabtype from kprtables where tabname = ?", {name});
    else if (!qual.empty() || !owner.empty())
        ok = q.Run("select tabid, tabtype from kprtables where qualifier = ? and owner = ? and tabname = ?",
                   {qual, owner, name});
    else ok = q.Run("select tabid, tabtype from kprtables where tabname = ? and qualifier is null", {name});
    if (!ok) return 1;
    std::vector<std::string> row;
    const int found = q.Next(&row);
    if (found < 0) return 1;
    if (found == 0) {
        std::fprintf(s->output, "\nNo table %s present.\n", Dotted(qual, owner, name).c_str());
        return 0;
    }
    // Copied out now, because the later queries reuse row.
    const std::string tabid = trim(row[0]);
    const bool view = trimr(row[1]) == "V";
    q.Close();
    // The id is pasted into the SQL of the queries that follow, so anything but digits stops here.
    if (!Digits(tabid)) return 1;
    const std::string full = Dotted(qual, owner, name);
    std::string out = view ? "\ncreate view " + full + " (" : "\ncreate table " + full + " (\n";
    if (!q.Run("select colname, coltype, collength, colscale, notnull, colno from kprcolumns where tabid = " + tabid +
               " and colno > 0 order by colno"))
        return 1;
    std::vector<std::string> colnames;
    bool first = true;
    for (;;) {
        const int r = q.Next(&row);
        if (r < 0) return 1;
        if (r == 0) break;
        const std::string cname = trimr(row[0]);
        const size_t colno = static_cast<size_t>(std::max(0, std::atoi(row[5].c_str())));
        // Names are stored at their column number so that index parts can look them up directly.
        // The limit keeps an odd number in the dictionary from growing the vector without bound;
        // such a column is still printed.
        if (colno < 100000) {
            if (colnames.size() <= colno) colnames.resize(colno + 1);
            colnames[colno] = cname;
        }
        if (view) {
            out += (first ? "" : ", ") + cname;
        } else {
            char line[512];
            std::snprintf(line, sizeof line, "\t%-20s%s", cname.c_str(),
                          ColumnTypeText(std::atoi(row[1].c_str()), std::atol(row[2].c_str()), std::atoi(row[3].c_str())).c_str());
            out += (first ? "" : ",\n") + std::string(line) + (std::atoi(row[4].c_str()) == 1 ? " not null" : "");
        }
        first = false;
    }
    q.Close();
    if (view) {
        if (!q.Run("select viewtext, seqno from kprviews where tabid = " + tabid + " order by seqno")) return 1;
        std::string body;
        bool check = false, first_piece = true;
        size_t prev = 64;
        for (;;) {
            std::vector<bool> nulls;
            const int r = q.Next(&row, &nulls);
            if (r < 0) return 1;
            if (r == 0) break;
            std::string piece = row[0];
            // A leading '*' on the first piece is a marker and not part of the text. It is removed
            // and comes back as "with check option" at the end.
            if (first_piece && !piece.empty() && piece[0] == '*') {
                check = true;
                piece.erase(0, 1);
                prev = 64;
            }
            // A piece shorter than 64 characters gets a blank before the next one, while a full
            // piece is joined directly, so a word split at the boundary stays whole. "select a"
            // followed by "from t" gives "select a from t".
            if (!first_piece && prev < 64) body += ' ';
            // Measured on the row as stored, so a removed '*' still counts towards the 64.
            prev = row[0].size();
            body += piece;
            first_piece = false;
        }
        q.Close();
        out += ") as " + body + (check ? " with check option" : "") + ";\n";
    } else {
        out += "\n);\n";
    }
    // Nothing is printed until the whole definition has been read, so an error before this point
    // leaves no partial statement. Indexes are printed row by row afterwards.
    std::fputs(out.c_str(), s->output);
    return ShowIndexes(s, tabid, view, full, colnames, format);
}

int do_update_dict(CliSession* s, const std::vector<std::string>& tables) {
    std::string reply;
    if (SQLGetInfoEsc(s, "GrantRevokeUser;", &reply) == 0) {
        if (reply.rfind("dba", 0) != 0) {
            std::fputs("\n*** Error: User must be Database Administrator.\n\n", s->output);
            return 1;
        }
        std::string rev;
        if (SQLGetInfoEsc(s, "EngineInfo;", &rev) == 0 && rev < "3.10.0200") {
            std::fputs("\n*** Warning: Security privileges will need to be reapplied for tables that\nare updated.\n",
                       s->output);
            std::fputs("\nDo you wish to continue? (Y/N) [N]: ", s->prompt);
            std::fflush(s->prompt);
            std::string a;
            // Only an answer starting with Y or y goes on. An empty line reads as '\0' here and
            // declines, which matches the [N] default.
            if (!ReadAnswer(s, &a) || (a[0] != 'Y' && a[0] != 'y')) return 1;
        }
    } else if (s->connection) {
        // A failed GrantRevokeUser request does not stop the command, so its error is cleared
        // before the update requests.
        ClearErr(&s->connection->err);
    }
    // A single configured source is taken without asking; with none or several, the user is
    // prompted.
    std::string dsn = s->sources.size() == 1 ? s->sources[0].name : "";
    if (s->sources.size() != 1) CatalogPromptUpper(s, "Data Source: ", &dsn);
    std::fputs("\nUpdating tables...\n", s->output);
    bool failed = false;
    std::vector<std::string> list = tables;
    // With no tables given, one request still goes out with an empty last field, such as
    // "UpdateDictionary;SRC;".
    if (list.empty()) list.push_back("");
    for (const std::string& t : list) {
        std::string r;
        if (SQLGetInfoEsc(s, "UpdateDictionary;" + dsn + ";" + t, &r) != 0) {
            print_sql_error(s);
            // A failure is reported and remembered, but the remaining tables are still tried.
            failed = true;
        }
    }
    std::fputs(failed ? "One or more tables have failed to update successfully.\n" : "All tables successfully updated.\n",
               s->output);
    return failed ? 1 : 0;
}

// Stores the query that show_dict_type runs, so it must come first unless the session's query is
// set some other way.
void prepare_dict_type(CliSession* s) {
    s->dict_type_query =
        "select tabname from kprtables where tabtype='S' and (tabname like '%TABLE' and tabname <> 'GEN$$_TABLE');";
}

void show_dict_type(CliSession* s) {
    std::string sql = s->dict_type_query;
    // Only the local copy loses its semicolon; the session's text stays as it was.
    if (!sql.empty() && sql.back() == ';') sql.pop_back();
    Query q(s);
    if (!q.Run(sql)) return;
    std::fputc('\n', s->output);
    std::vector<std::string> row;
    while (q.Next(&row) == 1) {
        const std::string n = trimr(row[0]);
        const size_t u = n.find('_');
        if (n.empty() || u == std::string::npos) break;
        // The type is the part before the first underscore: "ABC_TABLE" prints "DSD Type = ABC".
        std::fprintf(s->output, "DSD Type = %s\n", n.substr(0, u).c_str());
    }
    std::fputc('\n', s->output);
}

}  // namespace qncli
