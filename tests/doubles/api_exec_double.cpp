// Test doubles of prepare, parameters, execute, fetch and the result description. They serve
// statements by handle: a text with a script of exec_doubles() gets its scripted columns and
// rows; with a dictionary installed (rset_double.h) the simple statements the catalog prepares
// on its tables run over it; any other text prepares as a statement without result columns.
// Prepared texts are also recorded in con_doubles().sql, the record of the engine's own SQL.
// Only the statement object is touched (an executed statement is marked so that its close
// reaches the executor's close double, which tells this double the cursor is closed).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/api/prm.h"
#include "engine/api/stmt.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/doubles/con_doubles.h"
#include "tests/doubles/rset_double.h"

// Serves scripted or dictionary-backed statements to callers of the call interface, with a map
// from statement handle to prepared state at the centre. SQLPrepare classifies a text and stores
// its plan, SQLExecute turns the plan into a list of rows or a change to the dictionary's tables,
// and SQLFetch copies one row at a time into the bound buffers. Parameters and columns are bound
// by address and read or written later, so they are bound after the prepare and must outlive the
// execute or fetch. The tokenizer, parser and evaluator in between handle just the small SQL
// subset that the dictionary path accepts.
ExecDoubles& exec_doubles() {
    static ExecDoubles d;
    return d;
}

// The reference lets a test install or remove the dictionary by assignment; null means there is
// none. Nothing here deletes the object. Prepared dictionary statements look it up again when they
// execute, so it has to stay installed until then.
RsetDoubleDb*& rset_double_db() {
    static RsetDoubleDb* db = nullptr;
    return db;
}

namespace {

// Appends one line and closes the file again at once, so the line is flushed before the call
// returns. An empty path turns the journal off, and a file that cannot be opened is passed over
// silently.
void journal(const std::string& line) {
    const std::string& path = exec_doubles().journal;
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The cast to unsigned char matters because toupper is undefined for negative char values, which
// bytes above 127 can be.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
// Succeeds only when the whole text, less trailing blanks, is a decimal number: "12  " gives 12,
// while "12a" and an empty text are refused. The target may be written even when the answer is
// false, so callers use it only after true.
bool number(const std::string& s, long* v) {
    const std::string t = rtrim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    *v = std::strtol(t.c_str(), &end, 10);
    return *end == '\0';
}
// Two numeric texts compare by value and others as text without trailing blanks, so "007" equals
// "7 " and "AB" equals "AB  ". A null equals nothing, not even another null, which also keeps null
// keys from colliding in insert_row.
bool same(const RsetValue& a, const RsetValue& b) {
    if (!a || !b) return false;
    long x, y;
    if (number(*a, &x) && number(*b, &y)) return x == y;
    return rtrim(*a) == rtrim(*b);
}
// Ordering used by the sort and by max: nulls come first, and two nulls count as equal because
// neither is before the other. Numeric texts order by value, so "9" precedes "10" although it
// would follow it as text.
bool before(const RsetValue& a, const RsetValue& b) {
    if (!a || !b) return !a && b;
    long x, y;
    if (number(*a, &x) && number(*b, &y)) return x < y;
    return rtrim(*a) < rtrim(*b);
}

struct Query;
// One term of a where clause. The subquery is held through a shared pointer because Query is still
// incomplete here and contains conditions itself; copies of a condition share the same subquery.
struct Cond {
    std::string column;
    enum { Param, IsNull, Sub, Like, Literal } kind;
    std::string literal;                       // column = 'text'
    bool ucase = false;                        // {fn ucase (column)} = ?
    // Zero-based position of the marker in the whole statement, subqueries included; it indexes
    // the vector that param_values builds.
    int param = 0;
    std::shared_ptr<Query> sub;
};
// A parsed select, also used to carry the where clause of an update or delete. The conditions are
// joined by AND; there is no OR. It holds names only, and columns are resolved against the table
// each time the query runs.
struct Query {
    std::string table;
    std::vector<std::string> columns;          // empty: every column
    bool max = false;                          // select max(columns[0]) alias
    bool count = false;                        // select count(*) [[as] alias]
    std::vector<Cond> where;
    std::vector<std::string> order;
};

// Splits the whole text up front into words, quoted literals and single characters. Tokens are
// copies, so the source text may be a temporary. "c=c+1" becomes the five tokens c, =, c, + and 1.
struct Lexer {
    std::vector<std::string> tokens;
    size_t at = 0;
    explicit Lexer(const char* text) {
        for (const char* p = text; *p;) {
            if (std::isspace(static_cast<unsigned char>(*p))) { ++p; continue; }
            if (*p == '\'') {   // a text literal, kept with its quotes
                const char* s = p++;
                while (*p && *p != '\'') ++p;
                // A literal without its closing quote simply runs to the end of the text; the
                // check keeps the scan from stepping past the terminator.
                if (*p) ++p;
                tokens.emplace_back(s, p);
                continue;
            }
            if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$') {
                const char* s = p;
                while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$') ++p;
                tokens.emplace_back(s, p);
                continue;
            }
            tokens.emplace_back(1, *p++);
        }
    }
    // Compares in upper case while take returns the original spelling, so words passed to accept
    // must be upper case. At the end of the text both answer an empty string, and parsing then
    // fails at the next required word without reading out of range.
    std::string peek() const { return at < tokens.size() ? upper(tokens[at]) : ""; }
    std::string take() { return at < tokens.size() ? tokens[at++] : ""; }
    bool accept(const char* word) {
        if (peek() != word) return false;
        ++at;
        return true;
    }
};

// Recursive descent over one select. The marker counter is shared by reference with subqueries, so
// markers are numbered left to right over the whole text: in "a=? and b=(select x from t where
// c=?) and d=?" they become 0, 1 and 2. A false answer may leave the query half filled. Tokens
// after the last clause are left in place, so the outer caller has to check that the lexer reached
// its end.
bool parse_select(Lexer& lx, Query& q, int& params) {
    if (!lx.accept("SELECT")) return false;
    if (lx.accept("*")) {
    } else if (lx.accept("COUNT")) {
        q.count = true;
        if (!lx.accept("(") || !lx.accept("*") || !lx.accept(")")) return false;
        // The alias is optional with or without AS; it is dropped, since run names the column
        // itself.
        if (lx.accept("AS")) lx.take();
        else if (lx.peek() != "FROM") lx.take();
    } else if (lx.accept("MAX")) {
        q.max = true;
        if (!lx.accept("(")) return false;
        q.columns.push_back(lx.take());
        if (!lx.accept(")")) return false;
        lx.take();   // the alias
    } else {
        do q.columns.push_back(lx.take());
        while (lx.accept(","));
    }
    if (!lx.accept("FROM")) return false;
    q.table = upper(lx.take());
    // A quoted table name ('GEN$$_TABLE') is the table of that name.
    if (q.table.size() >= 2 && q.table.front() == '\'' && q.table.back() == '\'') q.table = q.table.substr(1, q.table.size() - 2);
    if (lx.accept("WHERE")) {
        do {
            Cond c;
            if (lx.accept("{")) {   // {fn ucase (column)}
                if (!lx.accept("FN") || !lx.accept("UCASE") || !lx.accept("(")) return false;
                c.column = lx.take();
                if (!lx.accept(")") || !lx.accept("}")) return false;
                c.ucase = true;
            } else {
                c.column = lx.take();
            }
            if (lx.accept("IS")) {
                if (!lx.accept("NULL")) return false;
                c.kind = Cond::IsNull;
            } else if (lx.accept("LIKE")) {
                if (!lx.accept("?")) return false;
                c.kind = Cond::Like;
                c.param = params++;
            } else if (lx.accept("=")) {
                if (lx.accept("?")) {
                    c.kind = Cond::Param;
                    c.param = params++;
                } else if (lx.peek().size() >= 2 && lx.peek()[0] == '\'') {
                    c.kind = Cond::Literal;
                    const std::string t = lx.take();
                    c.literal = t.substr(1, t.size() - 2);
                } else if (lx.accept("(")) {
                    c.kind = Cond::Sub;
                    c.sub = std::make_shared<Query>();
                    // The nested call stops at the closing parenthesis, which belongs to this
                    // level and is consumed here.
                    if (!parse_select(lx, *c.sub, params) || !lx.accept(")")) return false;
                } else {
                    return false;
                }
            } else {
                return false;
            }
            q.where.push_back(c);
        } while (lx.accept("AND"));
    }
    if (lx.accept("ORDER")) {
        if (!lx.accept("BY")) return false;
        do q.order.push_back(lx.take());
        while (lx.accept(","));
    }
    return true;
}

// Looks a column up ignoring case and trailing blanks in the name asked for. The answer -1 must be
// ruled out before the result is cast to an index, which is why known runs at prepare time.
int column_of(const RsetDoubleTable& t, const std::string& name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (upper(t.columns[i]) == upper(rtrim(name))) return int(i);
    return -1;
}

// LIKE with % and _ (no escape); the value without trailing blanks.
bool like(const std::string& v, const std::string& pat, size_t i = 0, size_t j = 0) {
    // Backtracking match, case sensitive. At % it first tries an empty match and then lets %
    // swallow one more character. For "ABC" and "A%C", A matches, % tries empty and fails on B
    // against C, then takes B, and C matches C.
    if (j == pat.size()) return i == v.size();
    if (pat[j] == '%') return like(v, pat, i, j + 1) || (i < v.size() && like(v, pat, i + 1, j));
    return i < v.size() && (pat[j] == '_' || pat[j] == v[i]) && like(v, pat, i + 1, j + 1);
}

// Checks that the table and the selected, filtered and ordered columns exist, going down into
// subqueries. run relies on this: it dereferences the table and indexes rows without checking
// again. A subquery is checked against its own table alone, so it cannot refer to columns of the
// outer one.
bool known(RsetDoubleDb& db, const Query& q) {
    RsetDoubleTable* t = db.Find(q.table);
    if (t == nullptr) return false;
    for (const std::string& c : q.columns)
        if (column_of(*t, c) < 0) return false;
    for (const Cond& c : q.where)
        if (column_of(*t, c.column) < 0 || (c.sub && !known(db, *c.sub))) return false;
    for (const std::string& c : q.order)
        if (column_of(*t, c) < 0) return false;
    return true;
}

struct Result {
    std::vector<std::string> columns;
    std::vector<std::vector<RsetValue>> rows;
};

// Filters, sorts and then projects. The query must have passed known, and params must hold an
// entry for each marker number. The result holds copies, so later changes to the table do not
// reach it.
Result run(RsetDoubleDb& db, const Query& q, const std::vector<RsetValue>& params) {
    RsetDoubleTable& t = *db.Find(q.table);
    // Pointers into the table's rows avoid copying before the projection; they stay valid because
    // nothing in this function changes the table.
    std::vector<const std::vector<RsetValue>*> hits;
    for (const auto& row : t.rows) {
        bool ok = true;
        for (const Cond& c : q.where) {
            const RsetValue& v = row[size_t(column_of(t, c.column))];
            if (c.kind == Cond::IsNull) ok = ok && !v;
            else if (c.kind == Cond::Param) ok = ok && same(c.ucase && v ? RsetValue(upper(*v)) : v, params[size_t(c.param)]);
            else if (c.kind == Cond::Literal) ok = ok && same(v, RsetValue(c.literal));
            else if (c.kind == Cond::Like) ok = ok && v && params[size_t(c.param)] && like(rtrim(*v), *params[size_t(c.param)]);
            else {
                // The subquery runs again for each outer row, and only the first column of its
                // first row is compared. No rows means the condition is false.
                Result r = run(db, *c.sub, params);
                ok = ok && !r.rows.empty() && same(v, r.rows[0][0]);
            }
        }
        if (ok) hits.push_back(&row);
    }
    // Sorting happens on full rows, before columns are picked, so a query may order by a column it
    // does not select. The sort is stable: equal rows keep their insertion order, and without an
    // order clause the table's order is kept.
    std::stable_sort(hits.begin(), hits.end(), [&](auto* a, auto* b) {
        for (const std::string& c : q.order) {
            const size_t i = size_t(column_of(t, c));
            if (before((*a)[i], (*b)[i])) return true;
            if (before((*b)[i], (*a)[i])) return false;
        }
        return false;
    });
    Result r;
    if (q.count) {
        r.columns = {"count"};
        // A count delivers exactly one row, with "0" when nothing matched.
        r.rows.push_back({std::to_string(hits.size())});
        return r;
    }
    if (q.max) {
        const size_t i = size_t(column_of(t, q.columns[0]));
        // Nulls are skipped, so best stays empty when no hit has a value, and the result then has
        // no row at all.
        RsetValue best;
        for (auto* row : hits)
            if ((*row)[i] && (!best || before(best, (*row)[i]))) best = (*row)[i];
        r.columns = {"max"};
        if (best) r.rows.push_back({best});
        return r;
    }
    // Column positions are resolved once here and reused for each hit.
    std::vector<int> pick;
    if (q.columns.empty()) {
        r.columns = t.columns;
        for (size_t i = 0; i < t.columns.size(); ++i) pick.push_back(int(i));
    } else {
        for (const std::string& c : q.columns) {
            r.columns.push_back(c);
            pick.push_back(column_of(t, c));
        }
    }
    for (auto* row : hits) {
        std::vector<RsetValue> out;
        for (int i : pick) out.push_back((*row)[size_t(i)]);
        r.rows.push_back(out);
    }
    return r;
}

}  // namespace

// Table names match without regard to case. Null means the dictionary does not hold the table,
// which the prepare treats differently by statement: a select fails, while an insert, update or
// delete is accepted without effect.
RsetDoubleTable* RsetDoubleDb::Find(const std::string& name) {
    for (RsetDoubleTable& t : tables)
        if (upper(t.name) == upper(name)) return &t;
    return nullptr;
}

namespace {

// Adds one row in table column order, or answers -1 and leaves the table as it was. The table and
// named columns were checked at prepare time.
int insert_row(RsetDoubleDb& db, const std::string& table, const std::vector<std::string>& columns,
               const std::vector<RsetValue>& values) {
    RsetDoubleTable* t = db.Find(table);
    std::vector<RsetValue> params = values;
    if (!columns.empty()) {
        if (values.size() != columns.size()) return -1;
        // Columns not named in the insert become null. With table columns A, B, C and an insert
        // into (C, A) of 1 and 2, the stored row is 2, null, 1.
        params.assign(t->columns.size(), std::nullopt);
        for (size_t i = 0; i < columns.size(); ++i) params[size_t(column_of(*t, columns[i]))] = values[i];
    }
    if (params.size() != t->columns.size()) return -1;
    std::vector<int> key;
    for (const std::string& c : t->unique) key.push_back(column_of(*t, c));
    if (!key.empty())
        for (const auto& row : t->rows) {
            // A row is a duplicate only if it agrees in the entire unique key, compared with same,
            // so keys differing just in trailing blanks or leading zeros collide.
            bool dup = true;
            for (int k : key) dup = dup && same(row[size_t(k)], params[size_t(k)]);
            if (dup) return -1;
        }
    t->rows.push_back(params);
    return 0;
}

// Where a fetched column goes. The buffer and length cell belong to the caller and are written by
// SQLFetch, not when the binding is made.
struct Bound {
    int16_t ctype = 0;
    void* buffer = nullptr;
    int32_t size = 0;
    int32_t* length = nullptr;
};

// A bound parameter. The caller's value and length are read at execution, so changing them between
// two executions changes the parameter. A length cell of -1 means null and -2 means the value
// arrives in pieces through SQLPutData.
struct Param {
    int16_t ctype = 0;
    void* value = nullptr;
    int32_t* length = nullptr;
    std::optional<std::string> put;   // the value supplied at execution (SQLPutData)
    bool supplied = false;
};

// Everything kept for one handle between prepare and the next prepare. Script is also the kind of
// a text that the dictionary accepts but does not act on; executing it changes no table rows.
struct Prepared {
    enum Kind { Script, Select, Insert, Update, Delete } kind = Script;
    std::string text;
    ExecScript script;
    Query query;                  // Select
    std::string insert_table;     // Insert
    std::vector<std::string> insert_columns;   // empty: every column in order
    std::string set_column;       // Update: set_column = ? (set_step 0) or set_column + set_step
    int set_step = 0;
    std::vector<std::string> more_columns;   // Update: further "c=?" items, parameters 1, 2 ...
    std::vector<RsetValue> insert_literals;  // Insert: 'text' values by position (nullopt: a parameter)
    int16_t nparams = 0;
    std::map<int, Bound> bound;
    std::map<int, Param> params;
    std::vector<std::vector<ExecValue>> rows;   // the rows being fetched
    size_t next_row = 0;
    bool closed = false;          // cancelled: the next fetch fails
    std::string cursor_name;
    int waits = 0;                // still-executing answers given for the current call
};

// Runs a prepared update: its where clause picks the rows (the set value is parameter 0 when
// the update sets a parameter).
int update_rows(RsetDoubleDb& db, const Prepared& p, const std::vector<RsetValue>& params) {
    RsetDoubleTable& t = *db.Find(p.query.table);
    const size_t col = size_t(column_of(t, p.set_column));
    // The hits are found before the first change, so a row already updated cannot alter what the
    // where clause selects.
    const Result hits = run(db, p.query, params);
    for (auto& row : t.rows) {
        bool hit = false;
        // Hits are full copies of rows, because the query selects every column, and are matched
        // back by content. Identical rows satisfy the same where clause, so treating them alike is
        // correct.
        for (const auto& h : hits.rows) hit = hit || h == row;
        if (!hit) continue;
        // A set_step of 0 marks the form "c=?". Otherwise the counter moves by 1 or -1, and a null
        // counter stays null.
        if (p.set_step == 0) row[col] = params[0];
        else if (row[col]) row[col] = std::to_string(std::atol(row[col]->c_str()) + p.set_step);
        for (size_t m = 0; m < p.more_columns.size(); ++m) row[size_t(column_of(t, p.more_columns[m]))] = params[m + 1];
    }
    return 0;
}

// Keyed by handle. Map entries do not move when others are added, so a pointer from find stays
// usable until its own handle is prepared again.
std::map<int32_t, Prepared>& statements() {
    static std::map<int32_t, Prepared> s;
    return s;
}

// Statements whose dictionary select is open, counted in the dictionary's open cursors.
std::map<STMT*, int32_t>& open_selects() {
    // Keyed by statement object because the close notification brings the object and not the
    // handle.
    static std::map<STMT*, int32_t> s;
    return s;
}

Prepared* find(int32_t hstmt) {
    auto it = statements().find(hstmt);
    return it == statements().end() ? nullptr : &it->second;
}

// True while the call should still answer 2.
bool still_executing(Prepared& p) {
    // With a scripted count of 2, two calls answer 2 and the third goes through, resetting the
    // counter for the next call. Execute and fetch share this counter.
    if (p.waits < p.script.still_executing) {
        ++p.waits;
        return true;
    }
    p.waits = 0;
    return false;
}

// Reads the parameter as text at the moment of execution. A supplied value has to be looked at
// first, since its length cell still holds -2 and its value pointer is not the data. Type 4 is
// read as a 32-bit integer; other types are read as text ending in a zero byte.
ExecValue param_value(const Param& p) {
    if (p.supplied) return p.put;
    if (p.length && *p.length == -1) return std::nullopt;
    if (!p.value) return std::nullopt;
    if (p.ctype == 4) {
        int32_t v;
        std::memcpy(&v, p.value, 4);
        return std::to_string(v);
    }
    return std::string(static_cast<const char*>(p.value));
}

// Bindings SQLFreeStmt reset (the values may be gone) are no bindings any more.
void drop_reset_params(int32_t hstmt, Prepared& p) {
    // A parameter is dropped only if its record exists and is marked unbound. Without a statement
    // object there is nothing to consult and the bindings are kept.
    STMT* stmt = STMT_Deref(hstmt);
    if (stmt == nullptr) return;
    std::erase_if(p.params, [&](const auto& entry) {
        PRM* prm = PRM_Find(stmt, entry.first);
        return prm != nullptr && !PRM_IsBound(prm);
    });
}

std::vector<RsetValue> param_values(const Prepared& p) {
    // Shifts from parameter numbers that start at 1 to positions that start at 0. Unbound
    // parameters stay null, and bindings beyond the statement's marker count are ignored.
    std::vector<RsetValue> out(static_cast<size_t>(p.nparams));
    for (const auto& [n, v] : p.params)
        if (n >= 1 && n <= p.nparams) out[static_cast<size_t>(n - 1)] = param_value(v);
    return out;
}

// Text for the execution record: integers bare, other values in quotes. NULL appears only for a
// length cell of -1; other missing values appear as a question mark.
std::string param_text(const Param& p) {
    const ExecValue v = param_value(p);
    if (!v) return (p.length && *p.length == -1) ? "NULL" : "?";
    return p.ctype == 4 ? *v : "'" + *v + "'";
}

// Converts one text value to the bound type. A null sets the length cell to -1 and leaves the
// buffer untouched, so a caller that ignores the length sees the previous row's value.
void store(const Bound& b, const ExecValue& v) {
    if (!v) {
        if (b.length) *b.length = -1;
        return;
    }
    switch (b.ctype) {
    case 4: {
        const int32_t n = static_cast<int32_t>(std::strtol(v->c_str(), nullptr, 10));
        if (b.size >= 4) std::memcpy(b.buffer, &n, 4);
        if (b.length) *b.length = 4;
        break;
    }
    case 8: {
        const double d = std::strtod(v->c_str(), nullptr);
        if (b.size >= 8) std::memcpy(b.buffer, &d, 8);
        if (b.length) *b.length = 8;
        break;
    }
    default: {
        // One byte is kept for the terminator, while the length reports the full size. "HELLO" in
        // a buffer of 4 becomes "HEL" with length 5, from which the caller can detect the cut.
        const size_t n = std::min(v->size(), static_cast<size_t>(b.size > 0 ? b.size - 1 : 0));
        if (b.size > 0) {
            std::memcpy(b.buffer, v->data(), n);
            static_cast<char*>(b.buffer)[n] = '\0';
        }
        if (b.length) *b.length = static_cast<int32_t>(v->size());
        break;
    }
    }
}

// The columns a dictionary select delivers.
std::vector<ExecColumn> select_columns(RsetDoubleDb& db, const Query& q) {
    std::vector<ExecColumn> out;
    if (q.max) {
        out.push_back({"max", 1, 254});
    } else if (q.columns.empty()) {
        const RsetDoubleTable& t = *db.Find(q.table);
        // The type list may be shorter than the column list; columns past its end are reported as
        // type 1.
        for (size_t i = 0; i < t.columns.size(); ++i)
            out.push_back({t.columns[i], i < t.types.size() ? t.types[i] : int16_t(1), 254});
    } else {
        for (const std::string& c : q.columns) out.push_back({c, 1, 254});
    }
    return out;
}

// Reads a text against the installed dictionary: false when it is a select the dictionary
// cannot answer (the prepare then fails, as it would on a table or column that is not there).
bool prepare_on_dictionary(RsetDoubleDb& db, const std::string& text, Prepared& p) {
    Lexer lx(text.c_str());
    int params = 0;
    if (lx.peek() == "SELECT") {
        // All tokens must be used up: a clause the parser does not know leaves tokens behind and
        // makes the prepare fail instead of being ignored.
        if (!parse_select(lx, p.query, params) || lx.at != lx.tokens.size() || !known(db, p.query)) return false;
        p.kind = Prepared::Select;
        p.nparams = static_cast<int16_t>(params);
        p.script.columns = select_columns(db, p.query);
        return true;
    }
    if (lx.accept("DELETE") && lx.accept("FROM")) {
        // "delete from t where ...": the where clause as a select's.
        std::string rest;
        // The remaining tokens are joined with blanks and read again as a select. Literals kept
        // their quotes, so they come through as the same tokens.
        for (size_t i = lx.at; i < lx.tokens.size(); ++i) rest += lx.tokens[i] + " ";
        // A table that is not in the dictionary leaves the kind at Script, and the delete is
        // accepted without effect.
        if (db.Find(lx.peek()) == nullptr) return true;
        Lexer sub(("SELECT * FROM " + rest).c_str());
        if (!parse_select(sub, p.query, params) || sub.at != sub.tokens.size() || !known(db, p.query)) return false;
        p.kind = Prepared::Delete;
        p.nparams = static_cast<int16_t>(params);
        return true;
    }
    if (lx.accept("UPDATE")) {
        // "update t set c=? | c=c+1 | c=c-1 where ...": the where clause as a select's.
        p.query.table = upper(lx.take());
        if (db.Find(p.query.table) == nullptr || !lx.accept("SET")) return true;
        p.set_column = lx.take();
        if (!lx.accept("=")) return false;
        if (lx.accept("?")) {
            // Markers in the set list come first in the text and take the first positions. In
            // "update t set a=?, b=? where k=?", a gets parameter 0, b gets 1 and the where clause
            // starts at 2, giving three in total.
            ++params;
            while (lx.accept(",")) {
                p.more_columns.push_back(lx.take());
                if (!lx.accept("=") || !lx.accept("?") || column_of(*db.Find(p.query.table), p.more_columns.back()) < 0)
                    return false;
                ++params;
            }
        } else {
            // The counter form must repeat the column being set and step by exactly 1; anything
            // else fails the prepare.
            if (upper(lx.take()) != upper(p.set_column)) return false;
            p.set_step = lx.accept("+") ? 1 : lx.accept("-") ? -1 : 0;
            if (p.set_step == 0 || lx.take() != "1") return false;
        }
        const std::string rest = "SELECT * FROM " + p.query.table + " ";
        std::string where;
        for (size_t i = lx.at; i < lx.tokens.size(); ++i) where += lx.tokens[i] + " ";
        Lexer sub((rest + where).c_str());
        Query q;
        // The where clause goes on numbering after the set markers, so its conditions index the
        // same parameter vector that update_rows uses.
        int sub_params = params;
        if (!parse_select(sub, q, sub_params) || sub.at != sub.tokens.size() || !known(db, q) ||
            column_of(*db.Find(q.table), p.set_column) < 0)
            return false;
        p.query = q;
        p.kind = Prepared::Update;
        p.nparams = static_cast<int16_t>(sub_params);
        return true;
    }
    if (lx.accept("INSERT") && lx.accept("INTO")) {
        const std::string table = lx.take();
        // Rows for a table the dictionary does not hold (one a CREATE just made): no rows kept.
        std::vector<std::string> columns;
        if (db.Find(table) != nullptr && lx.accept("(")) {
            do {
                columns.push_back(lx.take());
                if (column_of(*db.Find(table), columns.back()) < 0) return false;
            } while (lx.accept(","));
            if (!lx.accept(")")) return false;
        }
        if (db.Find(table) != nullptr && lx.accept("VALUES") && lx.accept("(")) {
            do {
                if (lx.peek().size() >= 2 && lx.peek()[0] == '\'') {
                    const std::string t = lx.take();
                    // Literals keep their position in the list, and a null entry marks the place
                    // of a marker, so SQLExecute can interleave the two.
                    p.insert_literals.push_back(t.substr(1, t.size() - 2));
                    continue;
                }
                // A value that is neither a literal nor a marker leaves the kind at Script: the
                // insert is accepted, but no row will be stored.
                if (!lx.accept("?")) return true;
                p.insert_literals.push_back(std::nullopt);
                ++params;
            } while (lx.accept(","));
            p.kind = Prepared::Insert;
            p.insert_table = table;
            p.insert_columns = columns;
            p.nparams = static_cast<int16_t>(params);
        }
    }
    return true;
}

void close_select(STMT* stmt) {
    auto it = open_selects().find(stmt);
    // Statements that are not counted are passed over, so closing twice lowers the open-cursor
    // count once. The entry is removed even if the dictionary has been uninstalled meanwhile.
    if (it == open_selects().end()) return;
    open_selects().erase(it);
    if (RsetDoubleDb* db = rset_double_db()) --db->open_cursors;
}

}  // namespace

void ExecDoublesCursorClosed(STMT* stmt) { close_select(stmt); }

__attribute__((weak)) int16_t SQLPrepare(int32_t hstmt, const char* text, int32_t length) {
    // A null text counts as empty. Length -3 means the text ends at its zero byte; another length
    // is taken as the byte count.
    const std::string t = text ? (length == -3 ? std::string(text) : std::string(text, static_cast<size_t>(length))) : "";
    if (exec_doubles().record) {
        exec_doubles().prepared.push_back(t);
        journal("prepare " + t);
        con_doubles().sql.push_back(t);
    }
    // The old entry goes before anything can fail, so after a failed prepare the handle has no
    // statement and later calls on it answer -1. Bindings and the cursor name live in the entry
    // and go with it.
    statements().erase(hstmt);
    if (con_doubles().rset_create_fails) return -1;
    Prepared p;
    p.text = t;
    auto it = exec_doubles().scripts.find(t);
    // A script wins over the dictionary, so a test can override a statement that the dictionary
    // could answer.
    if (it != exec_doubles().scripts.end()) {
        ExecScript& script = it->second;
        p.script = script;
        p.nparams = script.params;
        // The countdown changes the stored script, not the copy, so it lasts across prepares. With
        // result -1 and a count of 2, two prepares answer -1 and the third succeeds; a negative
        // count fails each time.
        if (script.prepare_times == 0) p.script.prepare = 0;
        else if (script.prepare_times > 0 && script.prepare != 0) --script.prepare_times;
        if (p.script.prepare != 0) return p.script.prepare;
    } else if (RsetDoubleDb* db = rset_double_db()) {
        if (!prepare_on_dictionary(*db, t, p)) return -1;
    }
    statements()[hstmt] = p;
    return 0;
}

__attribute__((weak)) int16_t SQLExecute(int32_t hstmt) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    if (still_executing(*p)) return 2;
    // This comes before parameter addresses are read, because a reset binding may point to storage
    // that no longer exists.
    drop_reset_params(hstmt, *p);
    for (const auto& [n, v] : p->params)
        if (v.length && *v.length == -2 && !v.supplied) return 99;   // SQLParamData and SQLPutData supply it
    // Reached only once no value is outstanding. An execution answered with 99 has so far left the
    // cursor position, the records and the tables alone.
    p->next_row = 0;
    p->closed = false;
    if (exec_doubles().record) {
        std::string record = p->text;
        if (!p->params.empty()) {
            record += " [";
            for (auto it = p->params.begin(); it != p->params.end(); ++it)
                record += (it == p->params.begin() ? "" : ", ") + param_text(it->second);
            record += "]";
        }
        exec_doubles().executed.push_back(record);
        journal("execute " + record);
    }
    STMT* stmt = STMT_Deref(hstmt);
    if (p->kind == Prepared::Select) {
        RsetDoubleDb& db = *rset_double_db();
        // Executing again without a close does not count the cursor a second time.
        if (stmt != nullptr && !open_selects().count(stmt)) {
            open_selects()[stmt] = hstmt;
            ++db.open_cursors;
        }
        if (stmt != nullptr) stmt->state = STMT_STATE_EXECUTED;   // its close reaches CloseStmt
        db.reads.push_back(p->query.table);
        // The failure comes after the read is logged and the cursor counted, so a failed select
        // still has to be closed to bring the open count back down.
        if (db.failing.count(p->query.table)) return -1;
        // The rows are a snapshot: changes made to the table while the select is open do not show
        // up in its fetches.
        p->rows = run(db, p->query, param_values(*p)).rows;
        return 0;
    }
    if (p->kind == Prepared::Delete) {
        RsetDoubleTable& t = *rset_double_db()->Find(p->query.table);
        // The matching rows are collected first, then each row equal to one of them is removed, so
        // the where clause is evaluated on the unchanged table.
        const Result hits = run(*rset_double_db(), p->query, param_values(*p));
        std::erase_if(t.rows, [&](const std::vector<RsetValue>& row) {
            return std::find(hits.rows.begin(), hits.rows.end(), row) != hits.rows.end();
        });
        return 0;
    }
    if (p->kind == Prepared::Update) return static_cast<int16_t>(update_rows(*rset_double_db(), *p, param_values(*p)));
    if (p->kind == Prepared::Insert) {
        const std::vector<RsetValue> given = param_values(*p);
        std::vector<RsetValue> values;
        size_t next = 0;
        // Literals fill their own positions and parameters fill the gaps in order: values ('A', ?,
        // ?) with parameters 1 and 2 gives A, 1, 2. A gap without a parameter becomes null.
        for (const RsetValue& l : p->insert_literals) values.push_back(l ? l : (next < given.size() ? given[next++] : std::nullopt));
        return static_cast<int16_t>(insert_row(*rset_double_db(), p->insert_table, p->insert_columns, values));
    }
    p->rows = p->script.rows;
    // A nonzero result in the script takes precedence over the general one that applies to
    // statements without their own.
    if (p->script.execute != 0) return p->script.execute;
    return static_cast<int16_t>(con_doubles().rset_execute_result);
}

__attribute__((weak)) int16_t SQLFetch(int32_t hstmt) {
    // Counts each call, including those that fail or answer that the statement is still executing.
    ++exec_doubles().fetches;
    Prepared* p = find(hstmt);
    if (!p) return -1;
    if (still_executing(*p)) return 2;
    if (p->closed) return -1;
    // Tested before the end of the rows and without advancing, so repeated fetches keep failing.
    // With 3 rows, a setting of 0 fails at once and a setting of 3 delivers all rows and then
    // fails instead of answering 100.
    if (static_cast<int>(p->next_row) == p->script.fail_fetch_at) return -1;
    if (p->next_row >= p->rows.size()) return 100;
    const std::vector<ExecValue>& row = p->rows[p->next_row++];
    // Bindings to columns the row does not have are skipped, and their buffers keep what they
    // held.
    for (const auto& [column, b] : p->bound)
        if (column >= 1 && static_cast<size_t>(column) <= row.size()) store(b, row[static_cast<size_t>(column - 1)]);
    return 0;
}

__attribute__((weak)) int16_t SQLRowCount(int32_t hstmt, int32_t* count) {
    Prepared* p = find(hstmt);
    if (!p || !count) return -1;
    *count = p->script.row_count;
    return 0;
}

__attribute__((weak)) int16_t SQLSetParam(int32_t hstmt, uint16_t number, int16_t ctype, int16_t,
                                          uint32_t, int16_t, void* value, int32_t* length) {
    Prepared* p = find(hstmt);
    if (!p || number == 0) return -1;
    // Binding a number again replaces the old entry, including a value already supplied through
    // SQLPutData.
    p->params[number] = Param{ctype, value, length, std::nullopt, false};
    // The statement's own parameter record tells later whether SQLFreeStmt reset the binding.
    if (STMT* stmt = STMT_Deref(hstmt)) {
        PRM* prm = PRM_Find(stmt, number);
        if (prm == nullptr) prm = STMT_NewParam(stmt, number);
        if (prm != nullptr) PRM_SetBound(prm);
    }
    return 0;
}

__attribute__((weak)) int16_t SQLNumParams(int32_t hstmt, int16_t* count) {
    Prepared* p = find(hstmt);
    if (!p || !count) return -1;
    *count = p->nparams;
    return 0;
}

__attribute__((weak)) int16_t SQLNumResultCols(int32_t hstmt, int16_t* count) {
    Prepared* p = find(hstmt);
    if (!p || !count) return -1;
    *count = static_cast<int16_t>(p->script.columns.size());
    return 0;
}

__attribute__((weak)) int16_t SQLDescribeCol(int32_t hstmt, uint16_t column, char* name, int16_t size,
                                             int16_t* name_length, int16_t* sqltype, uint32_t* precision,
                                             int16_t* scale, int16_t* nullable) {
    Prepared* p = find(hstmt);
    // Column numbers start at 1. Only a statement whose prepare recorded columns can be described;
    // for others the list is empty and the answer is -1.
    if (!p || column == 0 || column > p->script.columns.size()) return -1;
    const ExecColumn& c = p->script.columns[column - 1];
    if (name && size > 0) {
        const size_t n = std::min(c.name.size(), static_cast<size_t>(size - 1));
        std::memcpy(name, c.name.data(), n);
        name[n] = '\0';
    }
    // The full length is reported even if the name was cut to fit the buffer.
    if (name_length) *name_length = static_cast<int16_t>(c.name.size());
    if (sqltype) *sqltype = c.sql_type;
    if (precision) *precision = c.precision;
    if (scale) *scale = c.scale;
    if (nullable) *nullable = 1;
    return 0;
}

__attribute__((weak)) int16_t SQLBindCol(int32_t hstmt, uint16_t column, int16_t ctype, void* buffer,
                                         int32_t size, int32_t* length) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    // A scripted failure leaves an existing binding of the column in place.
    if (p->script.bind != 0) return p->script.bind;
    p->bound[column] = Bound{ctype, buffer, size, length};
    return 0;
}

namespace {

// A bound column's value as text, as the positioned-change record shows it.
std::string bound_text(const Bound& b) {
    if (b.length && *b.length == -1) return "NULL";
    switch (b.ctype) {
    case 4: {
        int32_t v;
        std::memcpy(&v, b.buffer, 4);
        return std::to_string(v);
    }
    case 8: {
        double d;
        std::memcpy(&d, b.buffer, 8);
        return std::to_string(d);
    }
    default: {
        // The length cell can exceed the buffer, because a cut text reports its full size; the
        // limit keeps the read inside the buffer. Without a usable length the text ends at its
        // first zero byte.
        const size_t n = b.length && *b.length >= 0 ? std::min<size_t>(static_cast<size_t>(*b.length), static_cast<size_t>(b.size))
                                                    : strnlen(static_cast<const char*>(b.buffer), static_cast<size_t>(b.size));
        return std::string(static_cast<const char*>(b.buffer), n);
    }
    }
}

// The first parameter bound for data at execution that has no value yet; 0 when none.
int waiting_param(const Prepared& p) {
    // The map is ordered by number, so values are asked for from the lowest parameter upward.
    for (const auto& [n, v] : p.params)
        if (v.length && *v.length == -2 && !v.supplied) return n;
    return 0;
}

// One value for the whole process, not one per statement, so the SQLParamData and SQLPutData
// sequences of two statements must not be interleaved. Zero means no parameter is waiting for
// data.
int& param_in_progress() {
    static int n = 0;
    return n;
}

const char* type_name(int16_t sql_type) {
    switch (sql_type) {
    case 1: return "CHAR";
    case 4: return "INTEGER";
    case 8: return "DOUBLE";
    case 12: return "VARCHAR";
    default: return "OTHER";
    }
}

}  // namespace

__attribute__((weak)) int16_t SQLExecDirect(int32_t hstmt, const char* text, int32_t length) {
    const int16_t rc = SQLPrepare(hstmt, text, length);
    if (rc != 0) return rc;
    return SQLExecute(hstmt);
}

// Moves the row position as the orientation asks and leaves the rest to SQLFetch, delivering at
// most one row per call. Positions before the first row become n + 1, beyond the end, so the fetch
// finds no row there.
__attribute__((weak)) int16_t SQLExtendedFetch(int32_t hstmt, uint16_t orientation, int32_t row, uint32_t* rows_fetched,
                                               uint16_t* row_status) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    const size_t n = p->rows.size();
    switch (orientation) {
    case 2: p->next_row = 0; break;
    case 3: p->next_row = n ? n - 1 : 0; break;
    // The position already points past the current row, so the previous one lies two back: after
    // fetching index 2 it is 3, and 3 - 2 gives index 1.
    case 4: p->next_row = p->next_row >= 2 ? p->next_row - 2 : n + 1; break;
    case 5: p->next_row = row >= 1 ? static_cast<size_t>(row - 1) : n + 1; break;
    case 6: {
        // Relative to the current row, which is one before the position: at position 3 an offset
        // of -1 gives 3 - 1 - 1 = 1. The signed type lets a move before the start be noticed.
        const long at = static_cast<long>(p->next_row) - 1 + row;
        p->next_row = at >= 0 ? static_cast<size_t>(at) : n + 1;
        break;
    }
    default: break;
    }
    const int16_t rc = SQLFetch(hstmt);
    if (rows_fetched) *rows_fetched = rc == 0 ? 1 : 0;
    if (row_status) *row_status = 0;
    return rc;
}

__attribute__((weak)) int16_t SQLCancel(int32_t hstmt) {
    ++exec_doubles().cancels;
    journal("cancel");
    Prepared* p = find(hstmt);
    if (!p) return 0;   // nothing prepared: nothing to close
    // The rows are kept; the mark makes fetches fail until the next execution clears it.
    p->closed = true;
    return 0;
}

__attribute__((weak)) int16_t SQLParamData(int32_t hstmt, void** token) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    // Each call answers 99 for the next parameter without a value and remembers its number for
    // SQLPutData. Once none is left, the call performs the execution and returns its result.
    if (int n = waiting_param(*p)) {
        param_in_progress() = n;
        if (token) *token = nullptr;
        return 99;
    }
    // Cleared before executing, so a late SQLPutData is refused.
    param_in_progress() = 0;
    return SQLExecute(hstmt);
}

__attribute__((weak)) int16_t SQLPutData(int32_t hstmt, const void* data, int32_t length) {
    Prepared* p = find(hstmt);
    if (!p || param_in_progress() == 0) return -1;
    Param& v = p->params[param_in_progress()];
    // Set even for a null or empty piece, since this mark is what lets SQLParamData move on to the
    // next parameter.
    v.supplied = true;
    if (length == -1) {
        v.put.reset();
    } else {
        // Pieces accumulate: "AB" followed by "CD" gives "ABCD". A piece of length 0 makes an
        // empty text, which differs from the null that length -1 produces.
        if (!v.put) v.put = std::string();
        const size_t n = length == -3 ? std::strlen(static_cast<const char*>(data)) : static_cast<size_t>(length);
        v.put->append(static_cast<const char*>(data), n);
    }
    return 0;
}

__attribute__((weak)) int16_t SQLColAttributes(int32_t hstmt, uint16_t column, uint16_t attribute, char* text,
                                               int16_t size, int16_t* text_length, int32_t* number) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    // The column count is answered before the column number is checked, so it works with column 0
    // and for statements without columns.
    if (attribute == 0) {
        if (number) *number = static_cast<int32_t>(p->script.columns.size());
        return 0;
    }
    if (column == 0 || column > p->script.columns.size()) return -1;
    const ExecColumn& c = p->script.columns[column - 1];
    std::string t;
    int32_t v = 0;
    switch (attribute) {
    case 1: t = c.name; break;
    case 2: v = c.sql_type; break;
    case 3: v = static_cast<int32_t>(c.precision); break;
    case 14: t = type_name(c.sql_type); break;
    default: v = 0; break;
    }
    // Both outputs are filled whatever the attribute: a numeric one gives an empty text, a textual
    // one gives the number 0, and an unknown one gives both.
    if (text && size > 0) {
        const size_t k = std::min(t.size(), static_cast<size_t>(size - 1));
        std::memcpy(text, t.data(), k);
        text[k] = '\0';
    }
    if (text_length) *text_length = static_cast<int16_t>(t.size());
    if (number) *number = v;
    return 0;
}

__attribute__((weak)) int16_t SQLDescribeParam(int32_t hstmt, uint16_t number, int16_t* sqltype, uint32_t* precision,
                                               int16_t* scale, int16_t* nullable) {
    Prepared* p = find(hstmt);
    if (!p || number == 0 || number > p->nparams) return -1;
    // The answer is the same for each parameter in range; neither the binding nor the table is
    // consulted.
    if (sqltype) *sqltype = 1;
    if (precision) *precision = 254;
    if (scale) *scale = 0;
    if (nullable) *nullable = 1;
    return 0;
}

// Changes no row. It records the request and the current contents of the bound buffers in column
// order, so row 1, operation 2, lock 0 with a bound integer 7 and text AB gives "1 2 0: 7, AB".
__attribute__((weak)) int16_t SQLSetPos(int32_t hstmt, uint16_t row, uint16_t operation, uint16_t lock) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    std::string record = std::to_string(row) + " " + std::to_string(operation) + " " + std::to_string(lock) + ":";
    for (auto it = p->bound.begin(); it != p->bound.end(); ++it)
        record += (it == p->bound.begin() ? " " : ", ") + bound_text(it->second);
    exec_doubles().positioned.push_back(record);
    journal("setpos " + record);
    return 0;
}

__attribute__((weak)) int16_t SQLSetCursorName(int32_t hstmt, const char* name, int16_t length) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    if (!name) return -1;
    p->cursor_name = length == -3 ? std::string(name) : std::string(name, static_cast<size_t>(length));
    journal("cursor " + p->cursor_name);
    return 0;
}

__attribute__((weak)) int16_t SQLGetCursorName(int32_t hstmt, char* buffer, int16_t size, int16_t* length) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    // Without a name of its own the statement answers one built from its handle: handle 5 gives
    // "SQL_CUR5".
    const std::string name = p->cursor_name.empty() ? "SQL_CUR" + std::to_string(hstmt) : p->cursor_name;
    if (buffer && size > 0) {
        const size_t k = std::min(name.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, name.data(), k);
        buffer[k] = '\0';
    }
    if (length) *length = static_cast<int16_t>(name.size());
    return 0;
}

// Nothing in the system installs a direct action: both answer -1 without a diagnostic.
__attribute__((weak)) int16_t SQLDirectFile(int32_t, void*, void*) { return -1; }
__attribute__((weak)) int16_t SQLDirectFetch(int32_t, void** row, int32_t* row_length) {
    // The outputs are cleared so that a caller that ignores the result does not use stale values.
    if (row) *row = nullptr;
    if (row_length) *row_length = 0;
    return -1;
}

// The programs that script the call interface keep its statement module out of their link: a
// real SQLTransact (the server's TRANSACT request names it) would bring in that module, whose
// strong SQLPrepare, SQLExecute and SQLFetch would then stand in for the scripted ones. It
// commits and rolls back nothing: scripted statements hold no transaction.
__attribute__((weak)) int16_t SQLTransact(int32_t, int32_t, uint16_t) { return 0; }
