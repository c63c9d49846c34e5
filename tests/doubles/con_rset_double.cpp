// Test double of the internal result sets (rset_double.h): token sets for the connection's tests,
// and a small statement runner over a dictionary the test installs.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "head/rset_iface.h"
#include "tests/doubles/con_doubles.h"
#include "tests/doubles/rset_double.h"

// Runs a small subset of SELECT and INSERT over in-memory tables reached through one process-wide
// pointer, which tests set through the returned reference. RSET_Create parses and checks the text,
// the parameter calls fill its markers, and RSET_Execute or RSET_Open computes the whole result at
// once; RSET_Next and the readers then only walk that copy. With no dictionary installed, texts
// become token sets whose execution answers a scripted number. Cursor counts and the list of
// tables read are kept in the dictionary, so it must outlive the sets opened on it.
RsetDoubleDb*& rset_double_db() {
    static RsetDoubleDb* db = nullptr;
    return db;
}

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
// Accepts a value only if strtol consumes all of it after trailing blanks are dropped: "12 " gives
// 12, while "12a" and a blank value are refused. The output may be written even when the answer is
// false.
bool number(const std::string& s, long* v) {
    const std::string t = rtrim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    *v = std::strtol(t.c_str(), &end, 10);
    return *end == '\0';
}
// NULL equals nothing, not even another NULL. Two numeric texts compare by value, so "007" matches
// "7"; otherwise case counts and trailing blanks do not.
bool same(const RsetValue& a, const RsetValue& b) {
    if (!a || !b) return false;
    long x, y;
    if (number(*a, &x) && number(*b, &y)) return x == y;
    return rtrim(*a) == rtrim(*b);
}
// Sorts NULL ahead of every value and answers false for two NULLs, as a sort comparison must for
// equal items. Numeric texts compare as numbers, so "9" comes before "10".
bool before(const RsetValue& a, const RsetValue& b) {
    if (!a || !b) return !a && b;
    long x, y;
    if (number(*a, &x) && number(*b, &y)) return x < y;
    return rtrim(*a) < rtrim(*b);
}

struct Query;
// One term of the AND list. The parameter index counts across the whole statement, subqueries
// included, and the shared pointer lets a term be copied and refer to Query before that type is
// complete.
struct Cond {
    std::string column;
    enum { Param, IsNull, Sub } kind;
    int param = 0;
    std::shared_ptr<Query> sub;
};
struct Query {
    std::string table;
    std::vector<std::string> columns;          // empty: every column
    bool max = false;                          // select max(columns[0]) alias
    std::vector<Cond> where;
    std::vector<std::string> order;
};

// Splits the text into words of letters, digits, "_" and "$"; any other non-blank character is a
// token of its own. Quotes get no special treatment, so a quoted literal falls apart into several
// tokens.
struct Lexer {
    std::vector<std::string> tokens;
    size_t at = 0;
    explicit Lexer(const char* text) {
        for (const char* p = text; *p;) {
            if (std::isspace(static_cast<unsigned char>(*p))) { ++p; continue; }
            if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$') {
                const char* s = p;
                while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$') ++p;
                tokens.emplace_back(s, p);
                continue;
            }
            tokens.emplace_back(1, *p++);
        }
    }
    // Upper-cases for keyword tests, whereas take() keeps the spelling of names. Words passed to
    // accept() must therefore be upper case, and a failed accept() consumes nothing.
    std::string peek() const { return at < tokens.size() ? upper(tokens[at]) : ""; }
    std::string take() { return at < tokens.size() ? tokens[at++] : ""; }
    bool accept(const char* word) {
        if (peek() != word) return false;
        ++at;
        return true;
    }
};

// Recursive descent that leaves leftover tokens to the caller, since a subquery is followed by its
// closing parenthesis. The marker counter is shared by reference, so numbering follows text order:
// in "a = ? AND b = (SELECT c FROM t WHERE d = ?) AND e = ?" the markers get 0, 1 and 2.
bool parse_select(Lexer& lx, Query& q, int& params) {
    if (!lx.accept("SELECT")) return false;
    if (lx.accept("*")) {
    } else if (lx.accept("MAX")) {
        q.max = true;
        if (!lx.accept("(")) return false;
        q.columns.push_back(lx.take());
        if (!lx.accept(")")) return false;
        // The alias is mandatory: without one this would swallow FROM and the next check would
        // reject the text.
        lx.take();   // the alias
    } else {
        do q.columns.push_back(lx.take());
        while (lx.accept(","));
    }
    if (!lx.accept("FROM")) return false;
    q.table = upper(lx.take());
    if (lx.accept("WHERE")) {
        do {
            Cond c;
            c.column = lx.take();
            if (lx.accept("IS")) {
                if (!lx.accept("NULL")) return false;
                c.kind = Cond::IsNull;
            } else if (lx.accept("=")) {
                if (lx.accept("?")) {
                    c.kind = Cond::Param;
                    c.param = params++;
                } else if (lx.accept("(")) {
                    c.kind = Cond::Sub;
                    c.sub = std::make_shared<Query>();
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

// Ignores case and trailing blanks in the name asked for; -1 means the table has no such column.
int column_of(const RsetDoubleTable& t, const std::string& name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (upper(t.columns[i]) == upper(rtrim(name))) return int(i);
    return -1;
}

// Must succeed before run(), which uses the table pointer and the column indexes unchecked. Each
// subquery is checked against its own table, so it cannot name columns of the outer one.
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

// Filters, sorts, then copies out the selected columns. The hits point into the table's own rows,
// which nothing changes during the run.
Result run(RsetDoubleDb& db, const Query& q, const std::vector<RsetValue>& params) {
    RsetDoubleTable& t = *db.Find(q.table);
    std::vector<const std::vector<RsetValue>*> hits;
    for (const auto& row : t.rows) {
        bool ok = true;
        for (const Cond& c : q.where) {
            const RsetValue& v = row[size_t(column_of(t, c.column))];
            if (c.kind == Cond::IsNull) ok = ok && !v;
            else if (c.kind == Cond::Param) ok = ok && same(v, params[size_t(c.param)]);
            else {
                // The subquery is run again for each outer row and only its first row's first
                // column counts. An empty result makes the term false.
                Result r = run(db, *c.sub, params);
                ok = ok && !r.rows.empty() && same(v, r.rows[0][0]);
            }
        }
        if (ok) hits.push_back(&row);
    }
    // With no ORDER BY the comparison is false for each pair, and the stable sort then keeps table
    // order; rows with equal keys keep it too.
    std::stable_sort(hits.begin(), hits.end(), [&](auto* a, auto* b) {
        for (const std::string& c : q.order) {
            const size_t i = size_t(column_of(t, c));
            if (before((*a)[i], (*b)[i])) return true;
            if (before((*b)[i], (*a)[i])) return false;
        }
        return false;
    });
    Result r;
    // NULLs are skipped, and when no value is left the result has no row at all instead of one
    // NULL row. The column is named "max" whatever alias the text gave.
    if (q.max) {
        const size_t i = size_t(column_of(t, q.columns[0]));
        RsetValue best;
        for (auto* row : hits)
            if ((*row)[i] && (!best || before(best, (*row)[i]))) best = (*row)[i];
        r.columns = {"max"};
        if (best) r.rows.push_back({best});
        return r;
    }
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

RsetDoubleTable* RsetDoubleDb::Find(const std::string& name) {
    for (RsetDoubleTable& t : tables)
        if (upper(t.name) == upper(name)) return &t;
    return nullptr;
}

struct RSET {
    enum Kind { Token, Select, Insert } kind = Token;
    Query query;
    std::string insert_table;
    std::vector<RsetValue> params;
    Result result;
    size_t row = 0;
    // Starts true so that the readers find no current row before the set is run.
    bool eof = true;
    bool open = false;                         // counted in open_cursors
    std::string text;                          // RSET_TextN's answer
};

namespace {

bool valid(RSET* s) { return s != nullptr; }

// Counts the cursor once per set, however often it is run again before closing. A table marked as
// failing is still recorded as read and its cursor stays counted until RSET_Close or RSET_Destroy.
// The table name is upper case here, so the failing names must be too; subquery tables are not
// recorded.
int fetch_all(RSET* s) {
    RsetDoubleDb* db = rset_double_db();
    if (!s->open) ++db->open_cursors;
    s->open = true;
    db->reads.push_back(s->query.table);
    if (db->failing.count(s->query.table)) return -1;
    s->result = run(*db, s->query, s->params);
    s->row = 0;
    return 0;
}

// Parameters go to columns by position, so their counts must agree. A row is refused when every
// unique column matches an existing row: with a key of two columns, ("01", "x ") collides with
// ("1", "x"). A NULL in the key never collides, and an empty key list skips the check.
int insert(RSET* s) {
    RsetDoubleTable* t = rset_double_db()->Find(s->insert_table);
    if (s->params.size() != t->columns.size()) return -1;
    std::vector<int> key;
    for (const std::string& c : t->unique) key.push_back(column_of(*t, c));
    if (!key.empty())
        for (const auto& row : t->rows) {
            bool dup = true;
            for (int k : key) dup = dup && same(row[size_t(k)], s->params[size_t(k)]);
            if (dup) return -1;
        }
    t->rows.push_back(s->params);
    return 0;
}

const RsetValue* value(RSET* s, const char* column) {
    // The row bound is needed besides the end flag, because RSET_Execute clears that flag even
    // when the result is empty.
    if (s->eof || s->kind != RSET::Select || s->row >= s->result.rows.size()) return nullptr;
    for (size_t i = 0; i < s->result.columns.size(); ++i)
        if (upper(s->result.columns[i]) == upper(rtrim(column ? column : ""))) return &s->result.rows[s->row][i];
    return nullptr;
}

}  // namespace

__attribute__((weak)) RSET* RSET_Create(CON*, const char* text) {
    // Recorded before anything can fail, so tests also see the texts that were refused.
    con_doubles().sql.push_back(text ? text : "");
    if (con_doubles().rset_create_fails) return nullptr;
    if (text == nullptr) text = "";
    auto set = std::make_unique<RSET>();
    RsetDoubleDb* db = rset_double_db();
    if (db != nullptr) {
        Lexer lx(text);
        int params = 0;
        if (lx.peek() == "SELECT") {
            // A SELECT that does not parse, has tokens left over or names an unknown table or
            // column yields no set, unlike other unrecognised statements, which become tokens.
            if (!parse_select(lx, set->query, params) || lx.at != lx.tokens.size() || !known(*db, set->query))
                return nullptr;
            set->kind = RSET::Select;
            // The new parameters are NULL, so a marker left unbound matches no row.
            set->params.resize(size_t(params));
        } else if (lx.accept("INSERT") && lx.accept("INTO")) {
            set->insert_table = lx.take();
            // Rows for a table the dictionary does not hold (one a CREATE just made): a token.
            if (db->Find(set->insert_table) != nullptr && lx.accept("VALUES") && lx.accept("(")) {
                set->kind = RSET::Insert;
                do {
                    // Any value other than a marker turns the insert back into a token, which runs
                    // without touching the table.
                    if (!lx.accept("?")) { set->kind = RSET::Token; break; }
                    ++params;
                } while (lx.accept(","));
                set->params.resize(size_t(params));
            }
        }
    }
    return set.release();
}

__attribute__((weak)) int RSET_Execute(RSET* s) {
    if (!valid(s)) return -1;
    switch (s->kind) {
    case RSET::Select: s->eof = false; return fetch_all(s);
    case RSET::Insert: return insert(s);
    default: return con_doubles().rset_execute_result;
    }
}
// Unlike RSET_Execute, this sets the end flag at once for an empty result; otherwise the set
// stands on its first row without a call to RSET_Next.
__attribute__((weak)) int RSET_Open(RSET* s) {
    if (!valid(s) || s->kind != RSET::Select) return -1;
    if (fetch_all(s) != 0) return -1;
    s->eof = s->result.rows.empty();
    return 0;
}
// Answers 0 at the end as well, so callers must ask RSET_IsEOF to stop. With two rows, the second
// call moves the position to 2 and sets the flag.
__attribute__((weak)) int RSET_Next(RSET* s) {
    if (!valid(s) || s->kind != RSET::Select) return -1;
    if (!s->eof && ++s->row >= s->result.rows.size()) s->eof = true;
    return 0;
}
// Keeps the query and its parameters, so the set can be run again. The open flag makes a second
// close harmless to the cursor count.
__attribute__((weak)) int RSET_Close(RSET* s) {
    if (!valid(s)) return -1;
    if (s->open && rset_double_db() != nullptr) --rset_double_db()->open_cursors;
    s->open = false;
    s->eof = true;
    return 0;
}
__attribute__((weak)) int RSET_Destroy(RSET* s) {
    ++con_doubles().rset_destroyed;
    if (s != nullptr && s->open && rset_double_db() != nullptr) --rset_double_db()->open_cursors;
    delete s;
    return 0;
}
__attribute__((weak)) void RSET_ClearCache(CON*) { ++con_doubles().rset_cache_cleared; }
__attribute__((weak)) int RSET_IsEOF(RSET* s) { return valid(s) ? int(s->eof) : 1; }
// Filled by a run, so it is 0 beforehand, whereas RSET_ColNoByName works from the parsed query and
// can answer earlier.
__attribute__((weak)) int RSET_NumCols(RSET* s) { return valid(s) ? int(s->result.columns.size()) : -1; }
__attribute__((weak)) int RSET_ColNoByName(RSET* s, const char* name) {
    if (!valid(s) || s->kind != RSET::Select) return -1;
    RsetDoubleTable* t = rset_double_db()->Find(s->query.table);
    if (s->query.columns.empty()) return column_of(*t, name ? name : "");
    for (size_t i = 0; i < s->query.columns.size(); ++i)
        if (upper(s->query.columns[i]) == upper(rtrim(name ? name : ""))) return int(i);
    return -1;
}
// Parameters count from 0, and a null text is stored as an empty string; only RSET_ParamNull
// stores NULL.
__attribute__((weak)) int RSET_ParamText(RSET* s, int n, const char* text) {
    if (!valid(s) || n < 0 || size_t(n) >= s->params.size()) return -1;
    s->params[size_t(n)] = std::string(text ? text : "");
    return 0;
}
__attribute__((weak)) int RSET_ParamInt(RSET* s, int n, int32_t v) { return RSET_ParamText(s, n, std::to_string(v).c_str()); }
__attribute__((weak)) int RSET_ParamNull(RSET* s, int n) {
    // Borrows the checks on the set and index, then clears the empty text it just stored.
    if (RSET_ParamText(s, n, "") != 0) return -1;
    s->params[size_t(n)].reset();
    return 0;
}
// A NULL value reads as "", while a missing column or row gives a null pointer. The text belongs
// to the result and is lost when the set is run again or destroyed.
__attribute__((weak)) const char* RSET_Text(RSET* s, const char* column) {
    const RsetValue* v = valid(s) ? value(s, column) : nullptr;
    if (v == nullptr) return nullptr;
    return *v ? (*v)->c_str() : "";
}
// Answers -2 when there is no such column or row; a NULL reads as "" and so gives 0, which only
// RSET_IsNull can tell from a real zero.
__attribute__((weak)) int32_t RSET_Int(RSET* s, const char* column) {
    const char* t = RSET_Text(s, column);
    return t ? int32_t(std::atol(t)) : -2;
}
__attribute__((weak)) int32_t RSET_Long(RSET* s, const char* column) { return RSET_Int(s, column); }
__attribute__((weak)) double RSET_Double(RSET* s, const char* column) {
    const char* t = RSET_Text(s, column);
    return t ? std::atof(t) : -2.0;
}
__attribute__((weak)) int RSET_IsNull(RSET* s, const char* column) {
    const RsetValue* v = valid(s) ? value(s, column) : nullptr;
    return v == nullptr ? -2 : !*v;
}
__attribute__((weak)) const char* RSET_TextN(RSET* s, int n) {
    if (!valid(s) || s->kind != RSET::Select || s->eof || n < 0 || size_t(n) >= s->result.columns.size()) return nullptr;
    const RsetValue& v = s->result.rows[s->row][size_t(n)];
    // Copied into the set, so the returned pointer holds only until the next RSET_TextN call on
    // it.
    s->text = v ? *v : "";
    return s->text.c_str();
}
