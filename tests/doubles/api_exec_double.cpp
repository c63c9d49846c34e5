// Test doubles of prepare, parameters, execute, fetch and the result description: they serve
// the scripts of exec_doubles() by statement handle. No call into the engine here: a double
// must not pull real modules into the test programs that stand in for them.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "head/api_iface.h"
#include "tests/doubles/api_exec_doubles.h"

ExecDoubles& exec_doubles() {
    static ExecDoubles d;
    return d;
}

namespace {

struct Bound {
    int16_t ctype = 0;
    void* buffer = nullptr;
    int32_t size = 0;
    int32_t* length = nullptr;
};

struct Param {
    int16_t ctype = 0;
    void* value = nullptr;
    int32_t* length = nullptr;
};

struct Prepared {
    std::string text;
    ExecScript script;
    std::map<int, Bound> bound;
    std::map<int, Param> params;
    size_t next_row = 0;
    int waits = 0;            // still-executing answers given for the current call
};

std::map<int32_t, Prepared>& statements() {
    static std::map<int32_t, Prepared> s;
    return s;
}

Prepared* find(int32_t hstmt) {
    auto it = statements().find(hstmt);
    return it == statements().end() ? nullptr : &it->second;
}

// True while the call should still answer 2.
bool still_executing(Prepared& p) {
    if (p.waits < p.script.still_executing) {
        ++p.waits;
        return true;
    }
    p.waits = 0;
    return false;
}

std::string param_text(const Param& p) {
    if (p.length && *p.length == -1) return "NULL";
    if (!p.value) return "?";
    if (p.ctype == 4) {
        int32_t v;
        std::memcpy(&v, p.value, 4);
        return std::to_string(v);
    }
    return "'" + std::string(static_cast<const char*>(p.value)) + "'";
}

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

}  // namespace

__attribute__((weak)) int16_t SQLPrepare(int32_t hstmt, const char* text, int32_t length) {
    const std::string t = text ? (length == -3 ? std::string(text) : std::string(text, static_cast<size_t>(length))) : "";
    if (exec_doubles().record) exec_doubles().prepared.push_back(t);
    Prepared p;
    p.text = t;
    auto it = exec_doubles().scripts.find(t);
    if (it != exec_doubles().scripts.end()) {
        ExecScript& script = it->second;
        p.script = script;
        if (script.prepare_times == 0) p.script.prepare = 0;
        else if (script.prepare_times > 0 && script.prepare != 0) --script.prepare_times;
    }
    if (p.script.prepare != 0) {
        statements().erase(hstmt);
        return p.script.prepare;
    }
    statements()[hstmt] = p;
    return 0;
}

__attribute__((weak)) int16_t SQLExecute(int32_t hstmt) {
    Prepared* p = find(hstmt);
    if (!p) return -1;
    if (still_executing(*p)) return 2;
    p->next_row = 0;
    if (!exec_doubles().record) return p->script.execute;
    std::string record = p->text;
    if (!p->params.empty()) {
        record += " [";
        for (auto it = p->params.begin(); it != p->params.end(); ++it)
            record += (it == p->params.begin() ? "" : ", ") + param_text(it->second);
        record += "]";
    }
    exec_doubles().executed.push_back(record);
    p->next_row = 0;
    return p->script.execute;
}

__attribute__((weak)) int16_t SQLFetch(int32_t hstmt) {
    ++exec_doubles().fetches;
    Prepared* p = find(hstmt);
    if (!p) return -1;
    if (still_executing(*p)) return 2;
    if (static_cast<int>(p->next_row) == p->script.fail_fetch_at) return -1;
    if (p->next_row >= p->script.rows.size()) return 100;
    const std::vector<ExecValue>& row = p->script.rows[p->next_row++];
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
    p->params[number] = Param{ctype, value, length};
    return 0;
}

__attribute__((weak)) int16_t SQLNumParams(int32_t hstmt, int16_t* count) {
    Prepared* p = find(hstmt);
    if (!p || !count) return -1;
    *count = p->script.params;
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
    if (!p || column == 0 || column > p->script.columns.size()) return -1;
    const ExecColumn& c = p->script.columns[column - 1];
    if (name && size > 0) {
        const size_t n = std::min(c.name.size(), static_cast<size_t>(size - 1));
        std::memcpy(name, c.name.data(), n);
        name[n] = '\0';
    }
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
    if (p->script.bind != 0) return p->script.bind;
    p->bound[column] = Bound{ctype, buffer, size, length};
    return 0;
}
