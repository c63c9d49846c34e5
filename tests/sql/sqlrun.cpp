// sqlrun.cpp - the SQL script runner (format in sqlrun.h): items are read first, then run in
// order on named connections; each difference is reported with the script line, the statement,
// what was expected and what happened, and the run goes on with the next item.
#include "tests/sql/sqlrun.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>

namespace {

// Newlines are not in the set, so a statement spanning several lines keeps them; carriage returns
// are, so a script with CRLF line ends reads the same.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Runs of white space count as one break, and a blank line gives an empty list, which callers
// check before they look at the first word.
std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string x;
    while (in >> x) w.push_back(x);
    return w;
}

// Quotes and backslashes are escaped the way SqlParseRow undoes them, so a reported value can be
// pasted into a "row" line. NULL stays unquoted to tell it from the text "NULL".
std::string Show(const SqlValue& v) {
    if (!v) return "NULL";
    std::string out = "\"";
    for (char c : *v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string ShowRow(const std::vector<SqlValue>& row) {
    std::string out;
    for (size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + Show(row[i]);
    return out;
}

std::string RightTrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// NULL matches NULL alone, not an empty string. An unquoted expected AB matches a read "AB  "
// because trailing blanks are dropped from the read side; a quoted "AB" does not match it.
bool Matches(const SqlExpected& e, const SqlValue& actual) {
    if (!e.value || !actual) return !e.value && !actual;
    return e.exact ? *e.value == *actual : *e.value == RightTrim(*actual);
}

// A row compared as text: the form sorting uses on both sides.
std::string SortKey(const std::vector<SqlValue>& row) {
    std::string k;
    // The leading 1 or 0 keeps NULL apart from an empty string and sorts it first. The closing
    // \x1f keeps field borders: (a, bc) gives 1a.1bc. and (ab, c) gives 1ab.1c. with the dot for
    // \x1f, so the two differ.
    for (const SqlValue& v : row) k += (v ? "1" + RightTrim(*v) : "0") + '\x1f';
    return k;
}
std::string SortKey(const std::vector<SqlExpected>& row) {
    std::string k;
    // A quoted value loses its trailing blanks here as the read side does, or equal rows could
    // sort to different places in the two lists. RowEquals still compares those blanks afterwards.
    for (const SqlExpected& v : row) k += (v.value ? "1" + (v.exact ? RightTrim(*v.value) : *v.value) : "0") + '\x1f';
    return k;
}

// The words a ".fetch" line may use, with the ODBC fetch orientation that ExtendedFetch is given.
// Directive checks that the word is present before it calls at(), which would throw otherwise.
const std::map<std::string, int> kOrientations = {{"next", 1}, {"first", 2}, {"last", 3},
                                                  {"prior", 4}, {"absolute", 5}, {"relative", 6}};

// A named connection with its statements. c is null before Open and after a disconnect or a failed
// connect; stmts maps a script's statement names to the ids allocated on this connection, so the
// two must be replaced together.
struct Conn {
    std::unique_ptr<SqlConn> c;
    std::map<std::string, int> stmts;
    std::string current = "main";
};

// Runs one script's items and counts the differences. Some directives only set a flag (async_,
// prepare_only_) that a later item uses up, so the order in which flags are cleared matters as
// much as the calls themselves. target and report are held by reference and must outlive the
// runner.
class Runner {
public:
    Runner(const std::string& path, const SqlTarget& target, std::ostream& report)
        : path_(path), target_(target), report_(report) {
        // The directory ".place" copies from: "a/b.sql" gives "a", and a bare "b.sql" gives the
        // working directory.
        const size_t slash = path.rfind('/');
        script_dir_ = slash == std::string::npos ? "." : path.substr(0, slash);
    }

    // Answers the number of differences, 0 for a pass. A failed first connect ends the run at
    // once, since the items after it need a connection.
    int Run(const std::vector<SqlItem>& items) {
        // Leading ".runtime" lines come first: the first connect already meets the runtime.
        size_t first = 0;
        for (; first < items.size() && items[first].directive && items[first].text.rfind("runtime", 0) == 0; ++first) {
            item_ = &items[first];
            Directive(items[first]);
        }
        item_ = nullptr;
        const int rc = Open("main", "");
        if (rc != 0 && rc != 1) {
            Fail("connect failed: " + std::to_string(rc) + Diag(-1));
            return failures_;
        }
        // Starts after the leading ".runtime" lines, which have already run; later ones are run
        // here in their place.
        for (size_t i = first; i < items.size(); ++i) {
            const SqlItem& item = items[i];
            item_ = &item;
            if (item.directive) Directive(item);
            else Statement(item.text);
        }
        // Every session is closed before the runtime hears "end", because that call reports what
        // sessions left in the lock tables and an open session's own entries would be counted.
        // Entries already disconnected hold a null c and are skipped.
        for (auto& [name, conn] : conns_)
            if (conn.c) conn.c->Disconnect();
        item_ = nullptr;
        where_ = "(end)";
        if (target_.runtime) {
            const SqlRuntimeAnswer a = target_.runtime("end");
            if (!a.why.empty()) Fail(a.why);
        }
        return failures_;
    }

private:
    // Counts and reports, but does not stop anything: the caller decides whether to go on. It
    // returns void so that "return Fail(...)" works in void methods, and "return Fail(...), false"
    // in those that answer a bool.
    void Fail(const std::string& what) {
        ++failures_;
        report_ << path_ << ":" << (item_ ? item_->line : 0) << ": " << (item_ ? item_->text : std::string(where_))
                << "\n  " << what << "\n";
    }

    // Each diagnostic comes out as " [state:native text]", with a leading blank so the result can
    // be appended to a message. An id of -1 is passed when the call belonged to the connection
    // rather than to a statement.
    std::string Diag(int id) {
        std::string out;
        for (const SqlDiag& d : Conn_().c->Errors(id)) out += " [" + d.state + ":" + std::to_string(d.native) + " " + d.text + "]";
        return out;
    }

    // Opens connection name (replacing one of that name) and makes it current; answers the
    // connect's return code, the connection dropped again when it failed.
    int Open(const std::string& name, const std::string& directives) {
        Conn& conn = conns_[name];
        if (conn.c) conn.c->Disconnect();
        // Starting from an empty Conn also forgets the old statement ids, which mean nothing on
        // the new connection, and makes "main" the current statement again.
        conn = Conn{};
        conn.c = target_.make();
        // Made current before connecting, so that Diag reads the diagnostics of this connection
        // when the connect fails.
        current_ = name;
        std::string cs = "DSN=" + target_.dsn + ";UID=" + target_.uid + ";PWD=" + target_.pwd;
        if (!directives.empty()) cs += ";" + directives;
        return conn.c->Connect(cs);
    }

    // Looks the name up on each call, and would add an empty entry for an unknown one. After
    // ".disconnect" the entry's c is null, so a script has to ".use" or ".connect" before its next
    // call.
    Conn& Conn_() { return conns_[current_]; }

    // The current statement of the current connection, made on first use.
    int Stmt() {
        Conn& conn = Conn_();
        auto it = conn.stmts.find(conn.current);
        if (it != conn.stmts.end()) return it->second;
        int id = -1;
        if (conn.c->AllocStmt(&id) != 0) Fail("cannot allocate statement" + Diag(-1));
        conn.stmts[conn.current] = id;
        return id;
    }

    // Repeats a call while it answers 2 when asynchronous; remembers that it did.
    int Call(const std::function<int()>& f) {
        int rc = f();
        // Reset on each call, so a "still" line speaks of the last call made through here: for a
        // statement that is the execute, not the prepare.
        still_ = false;
        if (async_) {
            // The limit keeps a call that never finishes from hanging the run; the 2 is then
            // returned and Outcome reports it.
            for (int n = 0; rc == 2 && n < 1000000; ++n) {
                still_ = true;
                rc = f();
            }
        }
        return rc;
    }

    // Compares the first pending diagnostic with an "error" or "warning" line; a difference is
    // reported.
    void MatchError(const std::string& e, int id) {
        // The line reads: kind, state, an optional native code, then a fragment of the message.
        // "error S0002 -204 not found" wants state S0002, code -204 and a text containing "not
        // found". With the kind alone, the return code was the whole check.
        std::vector<std::string> w = Words(e);
        if (w.size() < 2) return;
        std::vector<SqlDiag> d = Conn_().c->Errors(id);
        if (d.empty()) return Fail("expected " + e + ", no diagnostic");
        size_t next = 2;
        bool ok = d[0].state == w[1];
        // A third word made of digits and minus signs is taken as the native code, so a fragment
        // that begins with a number needs the code written before it.
        if (ok && w.size() > 2 && std::all_of(w[2].begin(), w[2].end(), [](char c) { return isdigit(c) || c == '-'; })) {
            ok = d[0].native == std::atoi(w[2].c_str());
            next = 3;
        }
        std::string fragment;
        for (size_t i = next; i < w.size(); ++i) fragment += (fragment.empty() ? "" : " ") + w[i];
        if (ok && !fragment.empty()) ok = d[0].text.find(fragment) != std::string::npos;
        if (!ok) Fail("expected " + e + ", got [" + d[0].state + ":" + std::to_string(d[0].native) + " " + d[0].text + "]");
    }

    // Checks the outcome lines against rc; answers false when the item failed on its outcome.
    bool Outcome(int rc, int id) {
        // A false answer means "check no results", not "a difference was found": an expected
        // error, warning or end of data that is met gives false too. Callers that need to know
        // about differences compare failures_.
        bool given = false;
        for (const std::string& e : item_->expect) {
            std::vector<std::string> w = Words(e);
            if (w.empty()) continue;
            if (w[0] == "ok") {
                given = true;
                if (rc != 0 && rc != 1) return Fail("expected success, got " + std::to_string(rc) + Diag(id)), false;
            } else if (w[0] == "nodata") {
                given = true;
                if (rc != 100) return Fail("expected no data (100), got " + std::to_string(rc) + Diag(id)), false;
            } else if (w[0] == "error" || w[0] == "warning") {
                given = true;
                const bool err = w[0] == "error";
                // A SELECT may fail only when its rows are fetched: the check waits for that.
                if (err && (rc == 0 || rc == 1) && deferrable_) {
                    // The error line is kept for Rows to match when a fetch fails, or for Results
                    // to report when none does.
                    deferred_error_ = e;
                    continue;
                }
                if (rc != (err ? -1 : 1)) return Fail("expected " + e + ", got " + std::to_string(rc) + Diag(id)), false;
                MatchError(e, id);
                return false;   // nothing more to check after an expected failure
            }
        }
        // With no outcome line, success, success with a warning and no data all pass, so a plain
        // statement needs no "ok".
        if (!given && rc != 0 && rc != 1 && rc != 100) return Fail("failed: " + std::to_string(rc) + Diag(id)), false;
        if (rc == -1 || rc == 100) return false;
        for (const std::string& e : item_->expect)
            if (Trim(e) == "still" && !still_) Fail("expected the call to answer 2 (still executing) at least once");
        return true;
    }

    // A column count above 0 is what tells Results that there are rows to fetch. A "col" line
    // gives number, name, type, precision and scale, and may add the nullable code.
    void Columns(int id, bool* has_result, int* ncols) {
        *ncols = 0;
        Conn_().c->NumResultCols(id, ncols);
        *has_result = *ncols > 0;
        for (const std::string& e : item_->expect) {
            std::vector<std::string> w = Words(e);
            if (w.empty()) continue;
            if (w[0] == "cols" && w.size() == 2 && std::atoi(w[1].c_str()) != *ncols)
                Fail("expected " + w[1] + " columns, got " + std::to_string(*ncols));
            if (w[0] == "col" && w.size() >= 6) {
                SqlColDesc d;
                const int col = std::atoi(w[1].c_str());
                if (Conn_().c->DescribeCol(id, col, &d) != 0) {
                    Fail("describe column " + w[1] + " failed" + Diag(id));
                    continue;
                }
                std::string got = d.name + " " + std::to_string(d.sqltype) + " " + std::to_string(d.precision) + " " +
                                  std::to_string(d.scale);
                // Both sides are compared as text, so numbers must be written as to_string prints
                // them. The nullable code joins the comparison only when the line has a seventh
                // word.
                std::string want = w[2] + " " + w[3] + " " + w[4] + " " + w[5];
                if (w.size() >= 7) {
                    got += " " + std::to_string(d.nullable);
                    want += " " + w[6];
                }
                if (got != want) Fail("column " + w[1] + ": expected " + want + ", got " + got);
            }
        }
    }

    void Count(int id) {
        for (const std::string& e : item_->expect) {
            std::vector<std::string> w = Words(e);
            if (w.size() == 2 && w[0] == "count") {
                // Starts from a value other than 0, so that a RowCount which succeeds without
                // setting it is not mistaken for a count of 0.
                int32_t n = -99;
                if (Conn_().c->RowCount(id, &n) != 0) Fail("row count failed" + Diag(id));
                else if (n != std::atoi(w[1].c_str())) Fail("expected count " + w[1] + ", got " + std::to_string(n));
            }
        }
    }

    // Columns are numbered from 1 and read left to right. Any answer but 0 is a failure here, 1
    // included, and the row is then incomplete.
    bool ReadRow(int id, int ncols, std::vector<SqlValue>* row) {
        row->clear();
        for (int c = 1; c <= ncols; ++c) {
            SqlValue v;
            if (Conn_().c->GetData(id, c, &v) != 0) {
                Fail("reading column " + std::to_string(c) + " failed" + Diag(id));
                return false;
            }
            row->push_back(v);
        }
        return true;
    }

    // Lines of other kinds are passed over, as other checks read them. A bare "row" is a row with
    // no fields, while a word that only begins with "row" is not a row line.
    std::vector<std::vector<SqlExpected>> ExpectedRows(bool* sorted) {
        std::vector<std::vector<SqlExpected>> rows;
        *sorted = false;
        for (const std::string& e : item_->expect) {
            std::string t = Trim(e);
            if (t == "sorted") *sorted = true;
            if (t.rfind("row", 0) == 0 && (t.size() == 3 || t[3] == ' ')) {
                std::vector<SqlExpected> r;
                if (!SqlParseRow(t.substr(3), &r)) Fail("badly quoted row: " + t);
                // A badly quoted row is still added after being reported, so that the rows after
                // it keep their positions.
                rows.push_back(r);
            }
        }
        return rows;
    }

    static bool RowEquals(const std::vector<SqlExpected>& e, const std::vector<SqlValue>& a) {
        if (e.size() != a.size()) return false;
        for (size_t i = 0; i < e.size(); ++i)
            if (!Matches(e[i], a[i])) return false;
        return true;
    }

    static std::string ShowExpected(const std::vector<SqlExpected>& r) {
        std::vector<SqlValue> v;
        for (const SqlExpected& x : r) v.push_back(x.value);
        return ShowRow(v);
    }

    // Reads the whole result before comparing, because sorting needs every row and the mismatch
    // message gives both totals.
    void Rows(int id, int ncols) {
        bool sorted = false;
        std::vector<std::vector<SqlExpected>> want = ExpectedRows(&sorted);
        std::vector<std::vector<SqlValue>> got;
        int rc;
        while ((rc = Call([&] { return Conn_().c->Fetch(id); })) == 0 || rc == 1) {
            std::vector<SqlValue> row;
            if (!ReadRow(id, ncols, &row)) return;
            got.push_back(row);
            // Bounds a result that never ends. Leaving here leaves rc at 0 or 1, which is why the
            // test after the loop lets those pass as well as 100.
            if (got.size() > 100000) break;
        }
        if (rc != 100 && rc != 0 && rc != 1) {
            // This is the failure the script asked for. The waiting line is cleared so that it
            // cannot hold for a later item, and the diagnostic is read before the cursor is
            // closed.
            if (!deferred_error_.empty()) {
                const std::string e = deferred_error_;
                deferred_error_.clear();
                MatchError(e, id);
                Conn_().c->FreeStmt(id, 0);
                return;
            }
            // The run goes on to compare the rows read so far, so one failed fetch can add a
            // second difference.
            Fail("fetch failed: " + std::to_string(rc) + Diag(id));
        }
        Conn_().c->FreeStmt(id, 0);
        if (!deferred_error_.empty()) {
            Fail("expected " + deferred_error_ + ", got every row");
            deferred_error_.clear();
            return;
        }
        CompareRows(want, got, sorted);
    }

    // The rows read against the "> row" lines (sorted first when the item says so).
    void CompareRows(std::vector<std::vector<SqlExpected>> want, std::vector<std::vector<SqlValue>> got, bool sorted) {
        // Both lists are sorted by the same key, so the script may write its rows in any order;
        // duplicates stay in and must occur equally often on both sides.
        if (sorted) {
            std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return SortKey(a) < SortKey(b); });
            std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return SortKey(a) < SortKey(b); });
        }
        // Going to the longer length finds missing and surplus rows alike: with 3 expected and 2
        // equal ones read, row 3 is reported as "got no more rows".
        const size_t n = std::max(want.size(), got.size());
        for (size_t i = 0; i < n; ++i) {
            if (i < want.size() && i < got.size() && RowEquals(want[i], got[i])) continue;
            std::string msg = "row " + std::to_string(i + 1) + ": expected " +
                              (i < want.size() ? ShowExpected(want[i]) : std::string("no more rows")) + ", got " +
                              (i < got.size() ? ShowRow(got[i]) : std::string("no more rows"));
            Fail(msg + " (" + std::to_string(want.size()) + " rows expected, " + std::to_string(got.size()) + " read)");
            // Only the first difference is told, since one missing row would shift all the rows
            // after it.
            return;
        }
    }

    // After a successful execute: columns, count and rows as the expectations ask.
    void Results(int id) {
        // Columns goes first because it finds out whether there is a result to fetch. An "open"
        // line skips the fetching and leaves the cursor where it is.
        bool has_result = false;
        int ncols = 0;
        Columns(id, &has_result, &ncols);
        Count(id);
        for (const std::string& e : item_->expect)
            if (Trim(e) == "open") return;   // the cursor stays for ".fetch" lines
        if (has_result) Rows(id, ncols);
        // A statement without a result never gets to Rows, so an expected error still waiting here
        // did not happen.
        if (!deferred_error_.empty()) Fail("expected " + deferred_error_ + ", got success");
        deferred_error_.clear();
    }

    // Executes, supplying the pieces queued by ".param N ... = DAE" lines. With "ab" | "cd" queued
    // for one parameter and "x" for the next, ParamData answers 99, ab and cd are put, it answers
    // 99 again, x is put, and the third ParamData gives the final return code.
    int ExecuteWithData(int id) {
        const auto pending = at_exec_.find(id);
        const bool data = pending != at_exec_.end() && !pending->second.empty();
        // When the connection says its execute does not ask for data, Execute is skipped and 99
        // assumed, which leads straight to ParamData.
        int rc = data && !Conn_().c->ExecuteAsksForData() ? 99 : Call([&] { return Conn_().c->Execute(id); });
        if (rc != 99) return rc;
        // Each answer 99 of ParamData asks for the next parameter's pieces; the last call runs
        // the statement.
        rc = Conn_().c->ParamData(id);
        while (rc == 99) {
            const auto it = at_exec_.find(id);
            // Asked for more than was queued, the loop stops with 99, which Outcome reports unless
            // the item's own lines settle it.
            if (it == at_exec_.end() || it->second.empty()) break;
            for (const SqlValue& piece : it->second.front()) Conn_().c->PutData(id, piece);
            // Pieces are used up in the order of the ".param" lines, so that order must be the one
            // in which they are asked for, and another execute needs them queued again.
            it->second.erase(it->second.begin());
            rc = Conn_().c->ParamData(id);
        }
        return rc;
    }

    void Statement(const std::string& sql) {
        const int id = Stmt();
        int rc = Call([&] { return Conn_().c->Prepare(id, sql); });
        // The flag is taken and cleared before anything can return, so ".prepare" holds for one
        // statement even if its prepare fails.
        const bool only_prepare = prepare_only_;
        prepare_only_ = false;
        if (rc == 0 || rc == 1) {
            if (only_prepare) {
                async_ = false;
                if (Outcome(rc, id)) {
                    bool has = false;
                    int n = 0;
                    Columns(id, &has, &n);
                }
                return;
            }
            rc = ExecuteWithData(id);
        }
        // Cleared before the results are read, so ".async" covers the prepare and execute but not
        // the fetches that Rows makes through Call.
        async_ = false;
        // Set only around this check and the one in ".execute", the two places where rows may be
        // fetched afterwards; elsewhere an expected error has to come from the call itself.
        deferrable_ = true;
        const bool ran = Outcome(rc, id);
        deferrable_ = false;
        if (ran) Results(id);
        else Conn_().c->FreeStmt(id, 0);
    }

    void Param(const std::vector<std::string>& w, const std::string& line) {
        // param N CTYPE SQLTYPE PREC SCALE = VALUE
        const size_t eq = line.find('=');
        if (w.size() < 7 || eq == std::string::npos) return Fail("usage: .param N CTYPE SQLTYPE PREC SCALE = VALUE");
        const int id = Stmt();
        const int n = std::atoi(w[1].c_str());
        const std::string rest = Trim(line.substr(eq + 1));
        bool dae = false;
        SqlValue value;
        // A value starting with DAE is sent in pieces at execution, as in DAE "ab" | "cd". Plain
        // text that begins with those letters has to be quoted.
        if (rest.rfind("DAE", 0) == 0) {
            dae = true;
            std::vector<SqlExpected> pieces;
            if (!SqlParseRow(rest.substr(3), &pieces)) return Fail("badly quoted pieces");
            std::vector<SqlValue> list;
            for (const SqlExpected& p : pieces) list.push_back(p.value);
            at_exec_[id].push_back(list);
        } else {
            std::vector<SqlExpected> v;
            // Exactly one value is allowed. Nothing after the equals sign parses as no value and
            // is refused, so an empty string is written as "" and a null as NULL.
            if (!SqlParseRow(rest, &v) || v.size() != 1) return Fail("badly written value");
            value = v[0].value;
        }
        const int rc = Conn_().c->BindParam(id, n, std::atoi(w[2].c_str()), std::atoi(w[3].c_str()),
                                            static_cast<uint32_t>(std::atol(w[4].c_str())), std::atoi(w[5].c_str()), value, dae);
        Outcome(rc, id);
    }

    // Picks the action by the first word. Some branches also test the number of words, so a
    // directive with too few or too many falls through to the last branch and is reported as
    // malformed.
    void Directive(const SqlItem& item) {
        std::vector<std::string> w = Words(item.text);
        if (w.empty()) return;
        const std::string& d = w[0];
        // The text after the directive's name, with its inner spacing kept, which joining the
        // split words would lose.
        auto rest = [&] {
            const size_t at = item.text.find(d) + d.size();
            return Trim(item.text.substr(at));
        };
        if (d == "connect") {
            if (w.size() < 2) return Fail("usage: .connect NAME [DIRECTIVES]");
            const std::string directives = Trim(rest().substr(w[1].size()));
            const int before = failures_;
            const int rc = Open(w[1], directives);
            Outcome(rc, -1);
            // Dropped after Outcome has read the diagnostics from it. The connection goes when the
            // connect failed, expected or not, and also when it succeeded against what the script
            // expected.
            if (failures_ != before || (rc != 0 && rc != 1)) Conn_().c.reset();
        } else if (d == "use") {
            // Looking up an unknown name adds an empty entry, which the closing loop in Run skips.
            if (w.size() < 2 || !conns_[w[1]].c) return Fail("no open connection " + (w.size() > 1 ? w[1] : ""));
            current_ = w[1];
        } else if (d == "disconnect") {
            Outcome(Conn_().c->Disconnect(), -1);
            Conn_().c.reset();
        } else if (d == "stmt") {
            if (w.size() < 2) return Fail("usage: .stmt NAME");
            // Only names the statement; Stmt allocates it when a later item first needs it.
            Conn_().current = w[1];
        } else if (d == "connopt" && w.size() == 3) {
            Outcome(Conn_().c->SetConnectOption(std::atoi(w[1].c_str()), std::atol(w[2].c_str())), -1);
        } else if (d == "stmtopt" && w.size() == 3) {
            const int id = Stmt();
            Outcome(Conn_().c->SetStmtOption(id, std::atoi(w[1].c_str()), std::atol(w[2].c_str())), id);
        } else if (d == "param") {
            Param(w, item.text);
        } else if (d == "resetparams") {
            const int id = Stmt();
            // The queued pieces go together with the bindings they belong to, or the next execute
            // would send them for parameters no longer bound.
            at_exec_.erase(id);
            Outcome(Conn_().c->FreeStmt(id, 3), id);
        } else if (d == "prepare") {
            prepare_only_ = true;
        } else if (d == "execute") {
            const int id = Stmt();
            const int rc = ExecuteWithData(id);
            async_ = false;
            deferrable_ = true;
            const bool ran = Outcome(rc, id);
            deferrable_ = false;
            if (ran) Results(id);
        } else if (d == "fetch" && w.size() >= 2 && kOrientations.count(w[1])) {
            const int id = Stmt();
            const int offset = w.size() > 2 ? std::atoi(w[2].c_str()) : 0;
            const int rc = Call([&] { return Conn_().c->ExtendedFetch(id, kOrientations.at(w[1]), offset); });
            async_ = false;
            if (!Outcome(rc, id)) return;
            int ncols = 0;
            Conn_().c->NumResultCols(id, &ncols);
            std::vector<SqlValue> row;
            if (!ReadRow(id, ncols, &row)) return;
            bool sorted = false;
            std::vector<std::vector<SqlExpected>> want = ExpectedRows(&sorted);
            // Exactly one "row" line is wanted. Going past the end is tested with "nodata", for
            // which Outcome has already returned.
            if (want.size() != 1 || !RowEquals(want[0], row))
                Fail("expected " + (want.empty() ? std::string("no row line") : ShowExpected(want[0])) + ", got " + ShowRow(row));
        } else if (d == "async") {
            async_ = true;
        } else if (d == "commit" || d == "rollback") {
            Outcome(Conn_().c->Transact(d == "commit"), -1);
        } else if (d == "close") {
            const int id = Stmt();
            Outcome(Conn_().c->FreeStmt(id, 0), id);
        } else if (d == "cancel") {
            const int id = Stmt();
            Outcome(Conn_().c->Cancel(id), id);
        } else if (d == "cursorname" && w.size() == 2) {
            const int id = Stmt();
            Outcome(Conn_().c->SetCursorName(id, w[1]), id);
        } else if (d == "runtime" || d == "lock" || d == "unlock") {
            if (!target_.runtime) return Fail("no runtime in this run");
            const SqlRuntimeAnswer a = target_.runtime(item.text);
            if (!a.why.empty()) return Fail(a.why);
            // An answer marked as read is always compared, so a read with no "row" lines under it
            // must find nothing.
            if (a.read) {
                bool sorted = false;
                std::vector<std::vector<SqlExpected>> want = ExpectedRows(&sorted);
                CompareRows(want, a.rows, sorted);
            }
        } else if (d == "place" && w.size() == 2) {
            Place(w[1]);
        } else if (d == "file" && w.size() == 2) {
            FileHolds(w[1], item.expect);
        } else if (d == "escape" && w.size() >= 2) {
            std::string reply;
            const int rc = Conn_().c->Escape(rest(), &reply);
            if (!Outcome(rc, -1)) return;
            for (const std::string& e : item.expect) {
                const std::string t = Trim(e);
                if (t.rfind("reply ", 0) == 0 && reply.find(Trim(t.substr(6))) == std::string::npos)
                    Fail("expected a reply with \"" + Trim(t.substr(6)) + "\", got \"" + reply + "\"");
            }
        } else if (d == "setpos" && w.size() == 3) {
            const int id = Stmt();
            Outcome(Conn_().c->SetPos(id, std::atoi(w[1].c_str()), std::atoi(w[2].c_str())), id);
        } else {
            Fail("unknown or malformed directive ." + item.text);
        }
    }

    // The data directory's file holds the "> text" fragments, in order.
    void FileHolds(const std::string& name, const std::vector<std::string>& expect) {
        std::ifstream in(target_.data_dir + "/" + name, std::ios::binary);
        if (!in) return Fail("no file " + name + " in the data directory");
        std::stringstream whole;
        whole << in.rdbuf();
        const std::string text = whole.str();
        // The search position moves past each match, so fragments must follow one another without
        // overlap: "a" twice needs two separate a's in the file.
        size_t at = 0;
        for (const std::string& e : expect) {
            const std::string t = Trim(e);
            if (t.rfind("text ", 0) != 0) return Fail("a .file line takes \"> text FRAGMENT\" lines, not \"" + t + "\"");
            const std::string fragment = Trim(t.substr(5));
            const size_t found = text.find(fragment, at);
            if (found == std::string::npos)
                return Fail(name + " lacks \"" + fragment + "\" (after what came before); it holds:\n" + text);
            at = found + fragment.size();
        }
    }

    // Copies a fixture file into the data directory, private to the owner as data files are.
    void Place(const std::string& file) {
        std::ifstream in(script_dir_ + "/" + file, std::ios::binary);
        if (!in) return Fail("cannot read " + file);
        const size_t slash = file.rfind('/');
        // Only the last part of the name is kept, so "sub/cust" lands as "cust" and replaces a
        // file of that name.
        const std::string to = target_.data_dir + "/" + (slash == std::string::npos ? file : file.substr(slash + 1));
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        // Closing first flushes the data, so a write that fails late still shows in the stream's
        // state when it is tested.
        out.close();
        if (!out || chmod(to.c_str(), 0600) != 0) Fail("cannot write " + to);
    }

    std::string path_;
    std::string script_dir_;
    const SqlTarget& target_;
    std::ostream& report_;
    std::map<std::string, Conn> conns_;
    std::string current_ = "main";
    const SqlItem* item_ = nullptr;
    int failures_ = 0;
    const char* where_ = "(connect)";   // what a failure outside every item belongs to
    // Set by ".async" and cleared by the statement, ".execute" or ".fetch" that follows.
    bool async_ = false;
    bool still_ = false;
    bool prepare_only_ = false;
    bool deferrable_ = false;       // an expected error may come from the fetch
    std::string deferred_error_;    // the "error" line waiting for the fetch
    std::map<int, std::vector<std::vector<SqlValue>>> at_exec_;   // per statement: pieces per parameter
};

}  // namespace

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Splits a line into words where "..." may hold blanks and any byte. False means an unclosed quote
// or a \x without two hex digits. In a word that does not start with a quote, quotes and
// backslashes are ordinary characters.
bool SqlQuotedWords(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == n) break;
        std::string w;
        if (line[i] != '"') {
            while (i < n && line[i] != ' ' && line[i] != '\t') w += line[i++];
            words->push_back(w);
            continue;
        }
        for (++i;; ++i) {
            if (i >= n) return false;
            if (line[i] == '"') break;
            if (line[i] != '\\') {
                w += line[i];
                continue;
            }
            if (++i >= n) return false;
            if (line[i] == 'x') {
                // \x41 gives 4 * 16 + 1 = 65, the letter A. The index then stands on the last
                // digit and the loop's own step moves past it; the bounds tests keep a line ending
                // in \x4 from being read beyond its end.
                const int hi = i + 1 < n ? HexDigit(line[i + 1]) : -1, lo = i + 2 < n ? HexDigit(line[i + 2]) : -1;
                if (hi < 0 || lo < 0) return false;
                w += char(hi * 16 + lo);
                i += 2;
            } else {
                w += line[i];
            }
        }
        ++i;
        words->push_back(w);
    }
    return true;
}

// Parts a connect string into login items and the rest, each with a closing semicolon:
// "DSN=test;X=1" gives "DSN=test;" and "X=1;". Keys are matched in capitals only, and an item
// without an equals sign counts as its own key.
void SqlSplitConnect(const std::string& cs, std::string* login, std::string* directive) {
    login->clear();
    directive->clear();
    size_t at = 0;
    // The test includes the end itself, so the string's end is handled as a last, empty item and
    // dropped; the step past the final item then ends the loop.
    while (at <= cs.size()) {
        size_t end = cs.find(';', at);
        if (end == std::string::npos) end = cs.size();
        const std::string item = cs.substr(at, end - at);
        const std::string key = item.substr(0, item.find('='));
        if (key == "DSN" || key == "UID" || key == "PWD") *login += item + ";";
        else if (!item.empty()) *directive += item + ";";
        at = end + 1;
    }
}

// Turns a parameter's text into the bytes of its C type, in the machine's byte order: type 5 with
// "258" gives 02 01 on a little-endian machine. Text that is not a number gives 0, and other types
// pass the text through.
std::string SqlParamBytes(int ctype, const std::string& text) {
    auto bytes = [](const auto& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    switch (ctype) {
        case 4: return bytes(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
        case 5: return bytes(static_cast<int16_t>(std::strtol(text.c_str(), nullptr, 10)));
        case 8: return bytes(std::strtod(text.c_str(), nullptr));
        default: return text;
    }
}

// Parses fields separated by bars: AB | "c " | NULL gives AB, "c " marked exact, and a null. Blank
// text is no fields at all, but a lone bar is two empty ones. False means an unclosed quote or
// text after a closing one.
bool SqlParseRow(const std::string& text, std::vector<SqlExpected>* out) {
    out->clear();
    size_t i = 0;
    const size_t n = text.size();
    auto skip = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skip();
    if (i == n) return true;
    for (;;) {
        skip();
        SqlExpected v;
        if (i < n && text[i] == '"') {
            std::string s;
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < n) ++i;
                s += text[i++];
            }
            if (i == n) return false;
            ++i;
            v.value = s;
            v.exact = true;
            skip();
            if (i < n && text[i] != '|') return false;
        } else {
            const size_t bar = text.find('|', i);
            std::string s = Trim(text.substr(i, bar == std::string::npos ? std::string::npos : bar - i));
            i = bar == std::string::npos ? n : bar;
            // Only the unquoted word is a null, which is left as the field's empty value; "NULL"
            // in quotes is text.
            if (s != "NULL") v.value = s;
        }
        out->push_back(v);
        if (i >= n) return true;
        ++i;   // the bar
    }
}

// Turns the text into items, with expectations attached to the item above them. On an error it
// answers no items and sets error, which it never clears, so the caller passes in an empty string.
std::vector<SqlItem> SqlParseScript(const std::string& text, std::string* error) {
    std::vector<SqlItem> items;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    SqlItem pending;   // a statement being read
    bool reading = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        // Tested before the line kinds, so inside a statement a line starting with a dot, > or --
        // is part of the SQL.
        if (reading) {
            pending.text += "\n" + line;
            // Only a semicolon at the end of a line closes a statement; one in the middle is kept
            // as text.
            if (!t.empty() && t.back() == ';') {
                pending.text = Trim(pending.text);
                pending.text.pop_back();
                pending.text = Trim(pending.text);
                items.push_back(pending);
                reading = false;
            }
            continue;
        }
        if (t.empty() || t.rfind("--", 0) == 0 || t[0] == '#') continue;
        if (t[0] == '>') {
            if (items.empty()) {
                if (error) *error = "line " + std::to_string(number) + ": an expectation before any statement";
                return {};
            }
            items.back().expect.push_back(Trim(t.substr(1)));
            continue;
        }
        if (t[0] == '.') {
            SqlItem d;
            d.line = number;
            d.text = Trim(t.substr(1));
            d.directive = true;
            items.push_back(d);
            continue;
        }
        pending = SqlItem{};
        pending.line = number;
        pending.text = line;
        if (t.back() == ';') {
            pending.text = Trim(t.substr(0, t.size() - 1));
            items.push_back(pending);
        } else {
            reading = true;
        }
    }
    // The number given is that of the statement's first line, as the missing semicolon is only
    // noticed at the end of the text.
    if (reading) {
        if (error) *error = "line " + std::to_string(pending.line) + ": a statement without its closing ';'";
        return {};
    }
    return items;
}

// Collects the values of the tag lines at the head of a script, one to a line: with tag "-- ini:",
// the line "-- ini: A=1" adds "A=1". Blank and other "--" lines are passed over, and the first
// line of any other kind ends the search.
std::string SqlScriptSettings(const std::string& path, const std::string& tag) {
    std::ifstream in(path);
    std::string line, out;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty()) continue;
        if (t.rfind(tag, 0) == 0) out += Trim(t.substr(tag.size())) + "\n";
        else if (t.rfind("--", 0) != 0) break;
    }
    return out;
}

// A script that cannot be read or parsed counts as one difference, and none of it is run.
int SqlRunScript(const std::string& path, const SqlTarget& target, std::ostream& report) {
    std::ifstream in(path);
    if (!in) {
        report << path << ": cannot be read\n";
        return 1;
    }
    // ".include FILE" lines stand for the named file beside the script (one level deep).
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string text, line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.rfind(".include ", 0) == 0) {
            std::ifstream inc(dir + Trim(t.substr(9)));
            if (!inc) {
                report << path << ": cannot read " << Trim(t.substr(9)) << "\n";
                return 1;
            }
            std::stringstream part;
            part << inc.rdbuf();
            text += part.str();
            // Without this, an included file lacking a final newline would run into the script's
            // next line.
            if (!text.empty() && text.back() != '\n') text += '\n';
            continue;
        }
        text += line + "\n";
    }
    std::string error;
    std::vector<SqlItem> items = SqlParseScript(text, &error);
    if (!error.empty()) {
        report << path << ": " << error << "\n";
        return 1;
    }
    Runner runner(path, target, report);
    return runner.Run(items);
}
