// reconq.cpp - remote query regeneration (see reconq.h).
#include "engine/datasource/reconq.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/code.h"
#include "engine/compiler/symbols.h"
#include "engine/compiler/ptree.h"
#include "engine/datasource/qss.h"
#include "engine/datasource/recondml.h"
#include "engine/exec/opcodes.h"

namespace {

const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// Steps from op to op, so an operand byte that happens to equal OP_END is not taken for the end. A
// zero length from OP_Length stops the walk, which could otherwise never advance.
size_t code_len(const uint8_t* code) {   // bytes before OP_END
    size_t n = 0;
    while (code[n] != OP_END) {
        const size_t l = OP_Length(code + n);
        if (l == 0) break;
        n += l;
    }
    return n;
}

// Joins two postfix programs: the operands run one after the other and the operator follows. With
// a of 5 bytes and b of 7, 14 bytes are allocated: a at 0, b at 5, the operator at 12 and OP_END
// at 13. A NULL operand means no condition, so the other program is returned itself, not a copy,
// and two NULLs give NULL.
const uint8_t* code_join(STMT* stmt, const uint8_t* a, const uint8_t* b, uint8_t op) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    const size_t la = code_len(a), lb = code_len(b);
    auto* out = static_cast<uint8_t*>(STMT_Alloc(stmt, la + lb + 2));
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb);
    out[la + lb] = op;
    out[la + lb + 1] = OP_END;
    return out;
}

// The rows one index action lets through, as one program (NULL: every row).
const uint8_t* action_predicate(STMT* stmt, const IndexAction& a) { return code_join(stmt, a.filter, a.cfilter, OP_AND); }

// The predicate of a step's index actions: one of them holds (NULL: no restriction).
const uint8_t* actions_predicate(STMT* stmt, const QueryStep& s) {
    // An action without a predicate lets every row through, so the OR of all actions restricts
    // nothing. Skipping that action instead would lose its rows.
    const uint8_t* any = nullptr;
    for (int a = 0; a < s.naction; ++a) {
        const uint8_t* p = action_predicate(stmt, s.actions[a]);
        if (p == nullptr) return nullptr;
        any = any == nullptr ? p : code_join(stmt, any, p, OP_OR);
    }
    return any;
}

// Counts the closing OP_END, unlike code_len, and gives 0 for a NULL program.
int32_t code_length(const uint8_t* code) { return code != nullptr ? int32_t(code_len(code) + 1) : 0; }

// The program and its length must change together, so a step's filter is replaced through here.
void set_filter(QueryStep& s, const uint8_t* code) {
    s.filter = code;
    s.filter_len = code_length(code);
}

// Appends one translated predicate to a text with " and ".
void and_text(std::string* text, const std::string& add) {
    if (add.empty()) return;
    if (!text->empty()) *text += " and ";
    *text += add;
}

// Builds the remote statements of one query block. Texts, select items and bound columns collect
// in the ReconTab of the driving table, the first table of each statement; tables joined to it are
// marked combined and get no statement. The helpers also serve callers that set the aliases
// themselves and never call run().
struct Walk {
    ReconEnv& env;
    QRY* q;
    int32_t n;
    bool no_alias;
    bool for_update;
    STMT* stmt() const { return env.stmt; }

    // The target is the table whose statement will hold the text. Callers that need the whole
    // condition remotely compare env.lost before and after, since it changes when something could
    // not be carried over.
    int translate(const uint8_t* code, TAB* target, std::string* out) {
        return recon_line(env, code, q, target, -1, out, nullptr, no_alias);
    }

    // The WHERE part of one step: its index actions (any of them), its filters.
    int step_where(const QueryStep& s, TAB* target, std::string* where) {
        // The three parts are conditions of the same step and must all hold, so they are joined
        // with "and": index part a, filter b and cfilter c give "a and b and c". The part text is
        // cleared between calls because each translation is added on its own.
        std::string part;
        if (const uint8_t* acts = actions_predicate(stmt(), s))
            if (int r = translate(acts, target, &part)) return r;
        and_text(where, part);
        part.clear();
        if (int r = translate(s.filter, target, &part)) return r;
        and_text(where, part);
        part.clear();
        if (int r = translate(s.cfilter, target, &part)) return r;
        and_text(where, part);
        return 0;
    }

    // The table's alias letter must be set before this call. Letter B in block 1 gives the remote
    // name followed by " B1"; the block number keeps a subquery's aliases apart from those of the
    // statement around it.
    int from_item(TAB* t, std::string* out) {
        std::string name;
        if (recon_from_name(t->external, t->name, &name) != 0) return recon_bad_name(STMT_Connection(stmt()), t->name);
        *out = name;
        if (!no_alias) *out += " " + std::string(1, env.of(t).alias) + std::to_string(n);
        return 0;
    }

    // Adds the columns of t to the driving table's list, even when t itself is only joined. Each
    // text in select_work has its column at the same position in bound, and recon_publish numbers
    // result columns by that position, so both must be extended together.
    int select_items(TAB* t, TAB* driving) {
        ReconTab& d = env.of(driving);
        for (int c = 0; c < TAB_NumCol(t); ++c) {
            COL* col = TAB_Column(t, c);
            if (col == nullptr || col->number == 0) continue;
            // An inactive column is left out of a plain read, but a SELECT FOR UPDATE fetches it
            // too.
            if (!for_update && !COL_IsActive(col)) continue;
            if (!recon_name_ok(col->name)) return recon_bad_name(STMT_Connection(stmt()), col->name);
            if (!d.select_work.empty()) d.select_work += '\x01';
            d.select_work += " " + recon_column_text(t->external, env.of(t).alias, n, col->name, no_alias);
            d.bound.push_back(col);
        }
        return 0;
    }

    // A left outer join step joins the driving table's statement: only when its whole ON
    // condition can be written there (the engine does not test a merged table's ON again).
    int try_outer(const QueryStep& s, TAB* t, TAB* driving, bool* joined) {
        *joined = false;
        CAT_EXTSRC* src = t->external;
        ReconTab& d = env.of(driving);
        // Only s.filter is written as the ON text, so a step with index actions or without a
        // filter cannot be joined. A statement takes one outer join at most, which d.outer_join
        // records. Refusing is no error: joined stays false and run() gives the table a statement
        // of its own.
        if (s.swap != nullptr || s.naction > 0 || (src->outerjoins & 1) == 0 || (src->outerjoins & 8) != 0 ||
            d.outer_join != 0 || s.filter == nullptr)
            return 0;
        // If the attempt is given up its text is thrown away, so the losses it counted are taken
        // back as well.
        const int32_t lost = env.lost;
        std::string on;
        if (int r = translate(s.filter, driving, &on)) return r;
        if (on.empty() || env.lost != lost || recon_untranslatable(on)) {
            env.lost = lost;
            return 0;
        }
        std::string item;
        if (int r = from_item(t, &item)) return r;
        const std::string ojs = text_or_empty(src->ojstart), oje = text_or_empty(src->ojend);
        // The join is attached to the last item of the FROM list. "T A1, U B1" becomes "T A1, U B1
        // LEFT OUTER JOIN V C1 ON ...", with the source's start and end marks, if it has them,
        // around the part from U onward. Without a comma the whole list is the left side.
        const size_t comma = d.from.rfind(", ");
        const std::string open = ojs.empty() ? "" : ojs + " ", close = oje.empty() ? "" : " " + oje;
        if (comma != std::string::npos)
            d.from = d.from.substr(0, comma) + ", " + open + d.from.substr(comma + 2) + " LEFT OUTER JOIN " + item + " ON " +
                     on + close;
        else
            d.from = open + d.from + " LEFT OUTER JOIN " + item + " ON " + on + close;
        d.outer_join = 1;
        // The step's other conditions are tested after the join: they go into the WHERE text.
        std::string part;
        if (int r = translate(s.cfilter, driving, &part)) return r;
        and_text(&d.where, part);
        *joined = true;
        return 0;
    }

    // Works in three passes: collect the texts step by step, merge the engine's predicates, then
    // compose each statement. The merge has to follow the first pass, because it clears the index
    // actions that step_where reads.
    int run() {
        TAB* driving = nullptr;
        char letter = 'A';
        // Holds, for each step, the table whose statement reads it; merge_predicates uses it to
        // find the step that has to test the predicates.
        std::vector<TAB*> drivers(size_t(q->ntables), nullptr);
        bool after_full = false;
        for (int i = 0; i < q->ntables; ++i) {
            QueryStep& s = q->steps[i];
            TAB* t = QRY_Table(q, s.table);
            // The driver finds the values of parameters from the table's own query.
            if (t->query == nullptr) TAB_SetQuery(t, q);
            CAT_EXTSRC* src = t->external;
            // A table on the far side of a full outer join is copied whole into the swap table,
            // once, before any row of the other side is known: its statement reads every row, the
            // engine tests every condition, and no later table joins that statement.
            const bool full = s.swap != nullptr;
            // Both tables must be remote and combinable, and neither this step nor the one before
            // it may be a full outer step. The letter test ends a statement after 26 tables, as
            // the aliases run from A to Z.
            bool join = !full && !after_full && driving != nullptr && src != nullptr && driving->external != nullptr &&
                        combinable(t, driving) && letter <= 'Z';
            if (join && s.outer_join) {
                // The ON text and the FROM item both use the alias, so it is set before the
                // attempt. When the attempt fails it goes back to 0, so that the table does not
                // count as part of the old statement.
                env.of(t).alias = letter;
                bool joined = false;
                if (int r = try_outer(s, t, driving, &joined)) return r;
                if (!joined) {
                    env.of(t).alias = 0;
                    join = false;
                }
            }
            if (!join) {
                // A new remote statement: the tables of earlier ones turn into parameters.
                driving = t;
                for (int k = 0; k < QRY_NumTotTable(q); ++k)
                    if (TAB* x = QRY_Table(q, k)) env.of(x).alias = 0;
                // Aliases need to be unique only within one statement, so the letters start again.
                letter = 'A';
            }
            drivers[size_t(i)] = driving;
            env.of(t).alias = letter++;
            after_full = full;   // a full outer step always starts its own statement
            if (src == nullptr) continue;
            ReconTab& d = env.of(driving);
            if (int r = select_items(t, driving)) return r;
            if (t == driving) {
                d.has_main = true;
                if (int r = from_item(t, &d.from)) return r;
                if (!full)
                    if (int r = step_where(s, t, &d.where)) return r;
            } else if (!s.outer_join) {
                // The rows of this table now arrive with those of the driving table, so no
                // statement is composed for it.
                env.of(t).combined = 1;
                std::string item;
                if (int r = from_item(t, &item)) return r;
                d.from += ", " + item;
                if (int r = step_where(s, driving, &d.where)) return r;
            } else {
                // try_outer has already written the FROM item and the conditions of this table.
                env.of(t).combined = 1;
            }
        }
        merge_predicates(drivers);
        for (int i = 0; i < q->ntables; ++i) {
            TAB* t = QRY_Table(q, q->steps[i].table);
            if (t->external == nullptr || env.of(t).combined) continue;
            if (int r = statement_text(t)) return r;
        }
        return 0;
    }

    // A remote table is read by its statement, never by index, and the engine tests the
    // predicates of tables merged into a statement on the driving table's rows.
    void merge_predicates(const std::vector<TAB*>& drivers) {
        for (int i = 0; i < q->ntables; ++i) {
            QueryStep& s = q->steps[i];
            TAB* t = QRY_Table(q, s.table);
            if (t->external == nullptr) continue;
            if (s.naction > 0) {
                // With a single action its filter and cfilter can stay apart, each joined to the
                // step's own. With several, the choice is between whole actions: (f1 and c1) or
                // (f2 and c2) cannot be divided into a filter and a cfilter, so all of it goes
                // into the filter.
                if (s.naction == 1) {
                    set_filter(s, code_join(stmt(), s.filter, s.actions[0].filter, OP_AND));
                    s.cfilter = code_join(stmt(), s.cfilter, s.actions[0].cfilter, OP_AND);
                } else {
                    set_filter(s, code_join(stmt(), s.filter, actions_predicate(stmt(), s), OP_AND));
                }
                s.cfilter_len = code_length(s.cfilter);
                // The conditions of the actions now live in the filters. Leaving the actions in
                // place would still ask for an index access, which a remote table does not have.
                s.naction = 0;
                s.actions = nullptr;
                s.dedup = nullptr;
                s.dedup_code = nullptr;
                s.dedup_len = 0;
            }
            if (!env.of(t).combined) continue;
            TAB* d = drivers[size_t(i)];
            int at = -1;
            // A driving table comes before the tables joined to it, so looking at the earlier
            // steps is enough.
            for (int k = 0; k < i; ++k)
                if (QRY_Table(q, q->steps[k].table) == d) at = k;
            if (at < 0) continue;
            QueryStep& ds = q->steps[at];
            // For an outer join the ON filter is left out. A row without a match arrives with
            // NULLs in the joined columns, and testing the ON condition on it again would drop the
            // row that the join has to keep. The cfilter applies after the join and is still
            // tested.
            const uint8_t* add = s.outer_join ? s.cfilter : code_join(stmt(), s.filter, s.cfilter, OP_AND);
            set_filter(ds, code_join(stmt(), ds.filter, add, OP_AND));
        }
    }

    // Only for a table with its own statement, after all joined tables have added their parts. The
    // clauses follow SQL order, with the FOR UPDATE part last.
    int statement_text(TAB* t) {
        ReconTab& d = env.of(t);
        CAT_EXTSRC* src = t->external;
        std::string text = "SELECT" + recon_select_list(d.select_work) + " FROM " + d.from + recon_nowait_part(src, d) +
                           recon_where_part(d);
        if (!d.group_by.empty()) text += " GROUP BY " + d.group_by;
        if (!d.having.empty()) text += " HAVING " + d.having;
        if (!d.order_by.empty()) text += " ORDER BY " + d.order_by;
        if (for_update) {
            if (int r = for_update_strategy(t, &text)) return r;
        }
        d.main = text;
        return 0;
    }

    // Picks the first locking method the source offers: a FOR UPDATE clause, then SETPOS with a
    // lock, then plain SETPOS. With bits 84 (64 + 16 + 4) extended_fetch is 1 and the strategy is
    // QSS_STRAT_SETPOS_LOCK with QSS_STRAT_TXN_LOCKS added. If none fits the statement fails, as
    // reading without the lock would not be what was asked.
    int for_update_strategy(TAB* t, std::string* text) {
        ReconTab& d = env.of(t);
        CAT_EXTSRC* src = t->external;
        // A query whose tables cannot all be combined is judged by the separate split_sfu set.
        const int32_t bits = all_are_combinable(q) ? src->sfu : src->split_sfu;
        if (bits & 64) d.extended_fetch = 1;
        if (bits & 1) {
            *text += " FOR UPDATE";
            if (src->nowait_word != nullptr && *src->nowait_word) *text += std::string(" ") + src->nowait_word;
            d.strategy = (src->split_upd & 2) ? QSS_STRAT_CURSOR_NAME : 0;
        } else if ((bits & 64) && (bits & 4)) {
            d.strategy = QSS_STRAT_SETPOS_LOCK;
        } else if ((bits & 64) && (bits & 8)) {
            d.strategy = QSS_STRAT_SETPOS;
        } else {
            LOGMSG(STMT_Connection(stmt()), LOG_ERR, "Cannot replicate Select For Update remotely");
            return RECON_NO_SFU;
        }
        if (bits & 16) d.strategy |= QSS_STRAT_TXN_LOCKS;
        return 0;
    }
};

// ---- aggregate push-down ----------------------------------------------------------------------

// Whether a select item holds a set function over DISTINCT values (the byte code does not show
// it; the remote statement could not say it either way).
bool has_distinct_set_function(PTNODE* e) {
    if (e == nullptr) return false;
    // MAX and MIN carry the mark whatever was written: it changes nothing for them.
    if (e->kind == SYM_COUNT || e->kind == SYM_AVG || e->kind == SYM_SUM) return static_cast<PtSetFn*>(e)->distinct != 0;
    return false;
}

// One result column of a grouping query as its aggregate program shows it.
struct AggItem {
    uint8_t op = 0;        // OP_AGG_* that computes it, 0 for a grouping column
    bool hidden = false;   // the count accompanying an average
    std::string text;      // its remote text
};

// A grouping query Q whose inner query S lives wholly on one source is sent as one remote
// statement: its aggregate table receives the grouped rows, and Q only copies them. Answers 0
// with *done false whenever some part would not mean exactly the same remotely.
int aggregate_pushdown(ReconEnv& env, QRY* q, int32_t n, PtQuery* node, bool* done) {
    *done = false;
    // First decides from the plan whether the push-down is possible, then writes the texts, and
    // changes Q only once every text is complete. A NULL node is refused because DISTINCT can be
    // seen only in the parse tree.
    QRY* s = QRY_SubQuery(q, 0);
    if (node == nullptr || QRY_NumSubq(q) != 1 || s == nullptr || QRY_NumSubq(s) != 0 || QRY_NumTable(q) != 1 ||
        !all_are_combinable(s) || q->tables[0] != s->result || q->projection == nullptr)
        return 0;
    for (PtList* cell = node->select; cell != nullptr; cell = cell->next)
        if (has_distinct_set_function(static_cast<PtSitem*>(cell->item)->expr)) return 0;
    // The FROM text built below is a plain comma list, which cannot express an outer join.
    for (int i = 0; i < s->ntables; ++i)
        if (s->steps[i].outer_join) return 0;
    TAB* t = q->tables[0];
    // The same number recon_query gives the inner query when this attempt is declined, so with n =
    // 1 the aliases are A10, B10 and so on.
    const int32_t m = 10 * n;
    env.numbers[s] = m;
    const int ncols = TAB_NumCol(t);
    std::vector<AggItem> items(static_cast<size_t>(ncols));
    // The aggregate program names the operation of every aggregated column.
    for (const uint8_t* pc = q->projection; *pc != OP_END;) {
        const uint8_t op = *pc;
        const size_t len = OP_Length(pc);
        if (len == 0) return 0;
        const uint8_t* arg = pc + 1;
        switch (op) {
        case OP_AGG_COUNT: case OP_AGG_SUM: case OP_AGG_MIN: case OP_AGG_MAX: {
            const uint32_t c = OP_GetColumn(arg);
            if (int(c) >= ncols) return 0;
            items[c].op = op;
            break;
        }
        case OP_AGG_AVG: {
            // An average names two columns, its own and that of its count. OP_GetColumn moves arg
            // forward, so the order of these two calls matters.
            const uint32_t c = OP_GetColumn(arg);
            const uint32_t cnt = OP_GetColumn(arg);
            if (int(c) >= ncols || int(cnt) >= ncols) return 0;
            items[c].op = op;
            items[cnt].hidden = true;
            break;
        }
        case OP_COLUMN: break;
        default: return 0;   // anything else is computed by the engine
        }
        pc += len;
    }
    // These values let a declined attempt be undone, so that recon_query can go on to read the
    // inner query with the engine grouping its rows.
    const int32_t lost = env.lost;
    const size_t params = env.of(t).params.size();
    std::vector<char> saved(static_cast<size_t>(s->ntables));
    for (int i = 0; i < s->ntables; ++i) saved[size_t(i)] = env.of(QRY_Table(s, i)).alias;
    char letter = 'A';
    // All aliases are set before any text is written, since a condition of one step may name a
    // table of another.
    for (int i = 0; i < s->ntables; ++i) env.of(QRY_Table(s, s->steps[i].table)).alias = letter++;
    // The texts are written in the dialect of the source the aggregate table is about to read.
    CAT_EXTSRC* local_source = t->external;
    t->external = QRY_Table(s, 0)->external;
    // Used only for from_item and step_where; run() would build statements for the inner tables
    // themselves.
    Walk w{env, s, m, false, false};
    std::string select, from, where, group;
    // A positive rc is an error that ends the statement, while -1 only means the grouping cannot
    // be sent.
    int rc = 0;
    for (int i = 0; i < s->ntables && rc == 0; ++i) {
        std::string item;
        rc = w.from_item(QRY_Table(s, s->steps[i].table), &item);
        from += (from.empty() ? "" : ", ") + item;
        if (rc == 0) rc = w.step_where(s->steps[i], t, &where);
    }
    ReconTab& rt = env.of(t);
    std::vector<COL*> bound;
    for (int k = 0; k < ncols && rc == 0; ++k) {
        AggItem& it = items[size_t(k)];
        // The count beside an average is needed only while the engine computes the average, so it
        // is neither selected nor bound.
        if (it.hidden) continue;
        std::string arg;
        rc = recon_line(env, QRY_ResultProjection(s), s, t, k, &arg, nullptr, 0);
        if (rc != 0) break;
        if (arg.empty() || recon_untranslatable(arg)) {
            rc = -1;
            break;
        }
        switch (it.op) {
        // The argument text NULL is sent as count(*), because a remote count(NULL) would count no
        // rows at all.
        case OP_AGG_COUNT: it.text = arg == "NULL" ? "count(*)" : "count(" + arg + ")"; break;
        case OP_AGG_SUM: it.text = "sum(" + arg + ")"; break;
        case OP_AGG_AVG: it.text = "avg(" + arg + ")"; break;
        case OP_AGG_MIN: it.text = "min(" + arg + ")"; break;
        case OP_AGG_MAX: it.text = "max(" + arg + ")"; break;
        default:
            it.text = arg;
            // A grouping column goes into both lists: for g and sum(x) the select text is
            // "g,sum(x)" and the group text is "g".
            group += (group.empty() ? "" : ",") + arg;
        }
        select += (select.empty() ? "" : ",") + it.text;
        bound.push_back(TAB_Column(t, k));
    }
    std::string having;
    if (rc == 0 && q->having != nullptr) {
        env.of(t).alias = 0;
        std::string h;
        rc = recon_line(env, q->having, q, t, -1, &h, nullptr, 0);
        // Result-column markers become the items' own texts.
        for (size_t p = 0; rc == 0 && p < h.size();) {
            // A marker is a column number between two kReconResult characters. If column 1 is
            // sum(x), a marked 1 followed by " > 100" becomes "sum(x) > 100".
            if (h[p] != kReconResult) {
                having += h[p++];
                continue;
            }
            const size_t e = h.find(kReconResult, p + 1);
            const int c = e == std::string::npos ? -1 : std::atoi(h.substr(p + 1, e - p - 1).c_str());
            // The count column of an average has no text, so a HAVING that refers to it makes the
            // push-down decline.
            if (c < 0 || c >= ncols || items[size_t(c)].text.empty()) rc = -1;
            else having += items[size_t(c)].text;
            // When the closing marker is missing, e + 1 wraps round to 0; the loop still ends
            // because rc is already -1.
            p = e + 1;
        }
        // A HAVING that translates to nothing would let every group through, so the attempt is
        // declined.
        if (rc == 0 && having.empty()) rc = -1;
    }
    for (int i = 0; i < s->ntables; ++i) env.of(QRY_Table(s, i)).alias = saved[size_t(i)];
    // The remote side has to do all of the work: a lost condition would put wrong rows into the
    // groups, and a text that needs a parameter is not sent in this form either.
    if (rc == 0 && (env.lost != lost || rt.params.size() != params || recon_untranslatable(select))) rc = -1;
    if (rc != 0) {
        env.lost = lost;
        rt.params.resize(params);
        t->external = local_source;
        // Declining answers 0 with done still false; only a real error is passed on.
        return rc > 0 ? rc : 0;
    }
    // The aggregate table is read from the remote source; the query copies its rows.
    TAB* first = QRY_Table(s, 0);
    TAB_SetType(t, first->driver);
    TAB_SetDSName(t, first->driver);
    TAB_SetQuery(t, q);
    rt.main = "SELECT " + select + " FROM " + from + (where.empty() ? "" : " WHERE " + where) +
              (group.empty() ? "" : " GROUP BY " + group) + (having.empty() ? "" : " HAVING " + having);
    rt.has_main = true;
    rt.bound = bound;
    CODE* code = STMT_Code(env.stmt);
    CODE_Init(code);
    // The new projection copies column k of the aggregate table to result k, one pair of ops per
    // column, in place of the aggregate program.
    for (int k = 0; k < ncols; ++k) {
        CODE_Gen(code, OP_COLUMN);
        CODE_Gen(code, 0);
        CODE_GenColumn(code, uint32_t(TAB_Column(t, k)->number));
        CODE_Gen(code, OP_STORE_RESULT);
        CODE_GenColumn(code, uint32_t(k));
    }
    CODE_Gen(code, OP_END);
    QRY_SetResultProjection(q, CODE_Code(code), int32_t(CODE_Len(code)));
    // The rows arrive already grouped. Aggregating them again would give wrong results, for
    // instance a count of 1 for a group whose remote count is 5, so every grouping part of Q is
    // removed.
    q->aggr_init = nullptr;
    q->aggr_init_len = 0;
    q->group_test = nullptr;
    q->group_test_len = 0;
    q->having = nullptr;
    q->having_len = 0;
    // Without GROUP BY the remote side itself returns one row for empty input, so the engine must
    // not add another.
    q->empty_group_row = 0;
    // The inner query is now part of the remote text and must not run on its own.
    q->nsubq = 0;
    *done = true;
    return 0;
}

// The i-th query block of a SELECT's tree, left operand first.
void branches(PTNODE* node, std::vector<PtQuery*>* out) {
    // The order matters: recon_select pairs the i-th block found here with the i-th query of the
    // statement.
    if (node == nullptr) return;
    if (node->kind == 274) {
        auto* u = static_cast<PtUnion*>(node);
        branches(u->left, out);
        branches(u->right, out);
        return;
    }
    out->push_back(static_cast<PtQuery*>(node));
}

int recon_select(ReconEnv& env, Ptree* tree) {
    auto* sel = static_cast<SEL*>(STMT_Detail(env.stmt));
    if (sel == nullptr) return 0;
    std::vector<PtQuery*> nodes;
    auto* root = static_cast<PtSelect*>(PT_RootNode(tree));
    if (root != nullptr) branches(root->query, &nodes);
    const bool for_update = sel->for_update == kForUpdateMarker;
    for (int i = 0; i < sel->nunion; ++i) {
        QRY* q = sel->queries[i];
        if (!external_anywhere(q)) continue;
        // If the tree has fewer blocks than the plan, the node is NULL and aggregate_pushdown
        // declines that block.
        PtQuery* node = size_t(i) < nodes.size() ? nodes[size_t(i)] : nullptr;
        // Blocks are numbered from 1, so the subqueries of block 1 start at 10 and those of block
        // 2 at 20.
        if (int r = recon_query(env, q, i + 1, node, for_update, false)) {
            LOGMSG(STMT_Connection(env.stmt), LOG_DBG, "rq line %d", __LINE__);
            return r;
        }
    }
    return 0;
}

}  // namespace

// Looks through subqueries at any depth; a NULL query has no remote table.
bool external_anywhere(QRY* q) {
    if (q == nullptr) return false;
    for (int i = 0; i < QRY_NumTable(q); ++i)
        if (QRY_Table(q, i) != nullptr && QRY_Table(q, i)->external != nullptr) return true;
    for (int k = 0; k < QRY_NumSubq(q); ++k)
        if (external_anywhere(QRY_SubQuery(q, k))) return true;
    return false;
}


namespace {
// Empty qualifiers and owners pass, as they are left out of the name. For a TEXT source the
// qualifier is a directory path, which is not held to the rules for names.
bool names_ok(const CAT_EXTSRC* src, const char* name, bool qualifier_is_path) {
    if (!recon_name_ok(name)) return false;
    const char* rq = text_or_empty(src->remotequal);
    const char* ro = text_or_empty(src->remoteowner);
    if (*rq && !qualifier_is_path && !recon_name_ok(rq)) return false;
    if (*ro && !recon_name_ok(ro)) return false;
    return true;
}
}  // namespace

int recon_from_name(const CAT_EXTSRC* src, const char* name, std::string* out) {
    const bool text_type = recon_is_type(src, "TEXT");
    if (!names_ok(src, name, text_type)) return RECON_BAD_NAME;
    const std::string oq = text_or_empty(src->openquote), cq = text_or_empty(src->closequote);
    const std::string rq = text_or_empty(src->remotequal), ro = text_or_empty(src->remoteowner);
    // This source type takes the bare name, without quotes, qualifier or owner, though the latter
    // two have been checked above all the same.
    if (recon_is_type(src, "SYBASE ADS")) *out = name;
    else if (text_type) *out = rq + "\\" + oq + name + cq;
    else *out = (rq.empty() ? "" : oq + rq + cq + ".") + (ro.empty() ? "" : oq + ro + cq + ".") + oq + name + cq;
    return 0;
}

// The unquoted form: qualifier db, owner me and name t give "db.me.t", and an empty part
// disappears together with its dot. The qualifier is checked as a name here for every source type.
int recon_plain_name(const CAT_EXTSRC* src, const char* name, std::string* out) {
    if (!names_ok(src, name, false)) return RECON_BAD_NAME;
    const std::string rq = text_or_empty(src->remotequal), ro = text_or_empty(src->remoteowner);
    *out = (rq.empty() ? "" : rq + ".") + (ro.empty() ? "" : ro + ".") + name;
    return 0;
}

// Replaces the markers in the finished texts and numbers the parameters by position. If the main
// text holds marker 7 before marker 3, the parameter marked 7 becomes number 1 and the one marked
// 3 number 2.
void clean_up_params(ReconTab& t, const CAT_EXTSRC* src) {
    std::vector<int32_t> marker(t.params.size());
    std::vector<bool> used(t.params.size(), false);
    for (size_t i = 0; i < t.params.size(); ++i) {
        // The original numbers are kept aside because rewriting overwrites them, and a new number
        // could equal a marker still to be looked up.
        marker[i] = t.params[i].number;
        t.params[i].statement = 0;
    }
    const bool colon = src != nullptr && src->parameters == 1;
    auto rewrite = [&](std::string* text, int32_t statement) {
        std::string out;
        out.reserve(text->size());
        // Counting starts again for each statement, since each is bound separately.
        int32_t next = 0;
        for (size_t p = 0; p < text->size();) {
            if ((*text)[p] != kReconParam) {
                out += (*text)[p++];
                continue;
            }
            size_t e = p + 1;
            while (e < text->size() && (*text)[e] >= '0' && (*text)[e] <= '9') ++e;
            const std::string digits = text->substr(p + 1, e - p - 1);
            const int32_t m = int32_t(std::atoi(digits.c_str()));
            for (size_t i = 0; i < t.params.size(); ++i)
                if (!used[i] && marker[i] == m) {
                    used[i] = true;
                    t.params[i].number = ++next;
                    t.params[i].statement = statement;
                }
            // The colon form keeps the marker's own digits, whereas a question mark is known only
            // by its position.
            out += colon ? ":" + digits : "?";
            p = e;
        }
        *text = out;
    };
    if (t.has_main) rewrite(&t.main, QSS_STMT_MAIN);
    if (t.has_second) rewrite(&t.second, QSS_STMT_SECOND);
    // A parameter whose marker stands in neither text is dropped, for example one recorded for a
    // condition whose text was given up.
    std::vector<ReconParam> kept;
    for (size_t i = 0; i < t.params.size(); ++i)
        if (used[i]) kept.push_back(t.params[i]);
    t.params = kept;
}

int recon_query(ReconEnv& env, QRY* q, int32_t n, PtQuery* node, bool for_update, bool no_alias) {
    env.numbers[q] = n;
    int first_sub = 0;
    if (QRY_HasAggCode(q) && QRY_NumSubq(q) > 0) {
        bool done = false;
        if (int r = aggregate_pushdown(env, q, n, node, &done)) return r;
        // The lock request is not passed down, neither here nor to the subqueries below.
        if (done) return 0;
        // The inner query of a grouping is read remotely; the engine groups its rows.
        if (int r = recon_query(env, QRY_SubQuery(q, 0), 10 * n, nullptr, false, no_alias)) return r;
        // The inner query has just been handled, so the loop below must not visit it again.
        first_sub = 1;
    }
    for (int k = first_sub; k < QRY_NumSubq(q); ++k) {
        QRY* sub = QRY_SubQuery(q, k);
        // With n = 1 the tenth subquery gets 19, but the eleventh gets 20, which is also the first
        // subquery of block 2.
        const int32_t number = 10 * n + k;
        env.numbers[sub] = number;
        // Beyond the tenth, 10n + k would be another block's number: such a subquery keeps
        // statements of its own and never enters an enclosing text.
        if (k < 10) env.remote[sub] = 1;
        if (external_anywhere(sub))
            if (int r = recon_query(env, sub, number, nullptr, false, no_alias)) return r;
    }
    // Runs after the subqueries are numbered and marked, because translating this block's
    // conditions may write one of them into its text.
    Walk w{env, q, n, no_alias, for_update};
    return w.run();
}

// Writes a subquery as text for use inside the statement of target. The answer 1 means it cannot
// be embedded and text is left unchanged; only RECON_BAD_NAME is passed on as an error.
int recon_subquery_text(ReconEnv& env, QRY* sub, TAB* target, std::string* text) {
    if (QRY_HasAggCode(sub) || !all_are_combinable(sub) || QRY_ResultTable(sub) == nullptr) return 1;
    for (int i = 0; i < sub->ntables; ++i)
        if (sub->steps[i].outer_join) return 1;
    const int32_t n = env.number_of(sub);
    // The aliases belong to the subquery's tables only while this text is written, so they are put
    // back on success and on failure alike.
    std::vector<char> saved(static_cast<size_t>(sub->ntables));
    for (int i = 0; i < sub->ntables; ++i) saved[size_t(i)] = env.of(QRY_Table(sub, i)).alias;
    const int32_t lost = env.lost;
    // Nothing may return between here and the decrement, or later translations would still count
    // as embedded. That is why failures below only set rc.
    ++env.embedding;
    int rc = 0;
    std::string select, from, where;
    char letter = 'A';
    for (int i = 0; i < sub->ntables && rc == 0; ++i) env.of(QRY_Table(sub, sub->steps[i].table)).alias = letter++;
    TAB* res = QRY_ResultTable(sub);
    for (int c = 0; c < TAB_NumCol(res) && rc == 0; ++c) {
        std::string item;
        rc = recon_line(env, QRY_ResultProjection(sub), sub, target, c, &item, nullptr, 0);
        if (rc == 0 && (item.empty() || recon_untranslatable(item))) rc = 1;
        if (rc == 0) select += (select.empty() ? "" : ", ") + item;
    }
    Walk w{env, sub, n, false, false};
    for (int i = 0; i < sub->ntables && rc == 0; ++i) {
        TAB* t = QRY_Table(sub, sub->steps[i].table);
        std::string item;
        rc = w.from_item(t, &item);
        from += (from.empty() ? "" : ", ") + item;
        if (rc == 0) rc = w.step_where(sub->steps[i], target, &where);
    }
    --env.embedding;
    for (int i = 0; i < sub->ntables; ++i) env.of(QRY_Table(sub, i)).alias = saved[size_t(i)];
    // Written into another statement, the subquery must mean exactly what it means here.
    if (rc == 0 && env.lost != lost) rc = 1;
    if (rc != 0) {
        // The caller has to deal with the condition in another way, so the losses of this attempt
        // are not counted.
        env.lost = lost;
        return rc == RECON_BAD_NAME ? rc : 1;
    }
    *text = "SELECT " + select + " FROM " + from + (where.empty() ? "" : " WHERE " + where);
    return 0;
}

// Moves the finished texts out of the working state, which ends with reconstitute, into memory
// allocated on each table. Runs only when the whole statement succeeded.
void recon_publish(ReconEnv& env) {
    for (auto& entry : env.tabs) {
        TAB* tab = entry.first;
        auto& rt = entry.second;
        if (tab->external == nullptr) continue;
        // Set before the next test, because a combined table has no text of its own and would be
        // skipped there.
        if (rt.combined) tab->combined = 1;
        if (!rt.has_main && !rt.has_second) continue;
        // Must come before the copying below, as it changes both the texts and the parameter list.
        clean_up_params(rt, tab->external);
        QssTable* q = QSS_Table(tab);
        auto dup = [&](const std::string& s) {
            auto* p = static_cast<char*>(TAB_Alloc(tab, s.size() + 1));
            std::memcpy(p, s.c_str(), s.size() + 1);
            return p;
        };
        q->main_text = rt.has_main ? dup(rt.main) : nullptr;
        q->second_text = rt.has_second ? dup(rt.second) : nullptr;
        tab->remote_text = q->main_text;
        q->strategy = rt.strategy;
        q->extended_fetch = rt.extended_fetch;
        q->positioned_via = rt.positioned_via;
        q->rowid_source = rt.rowid_source;
        q->rowid_column = rt.rowid_column;
        // Appending through the address of the last link keeps the list in the order of rt.params.
        QssParam** plink = &q->params;
        for (const ReconParam& p : rt.params) {
            auto* x = static_cast<QssParam*>(TAB_Alloc(tab, sizeof(QssParam)));
            x->number = p.number;
            x->engine_param = p.engine_param;
            x->result_table = p.result_table;
            x->outer_level = p.outer_level;
            x->view_depth = p.view_depth;
            x->subquery = p.subquery;
            x->table_slot = p.slot;
            x->column_no = p.column;
            x->rowid = p.rowid;
            x->statement = p.statement;
            *plink = x;
            plink = &x->next;
        }
        QssBoundCol** blink = &q->bound;
        int32_t number = 0;
        for (COL* c : rt.bound) {
            auto* x = static_cast<QssBoundCol*>(TAB_Alloc(tab, sizeof(QssBoundCol)));
            // Numbers start at 1 and follow the select list, so column x is the result column at
            // that position.
            x->number = ++number;
            x->column = c;
            *blink = x;
            blink = &x->next;
        }
    }
}

namespace {

// Every remote table reading by a statement of its own, subqueries first.
void remote_tables(QRY* q, std::vector<TAB*>* out) {
    if (q == nullptr) return;
    for (int k = 0; k < QRY_NumSubq(q); ++k) remote_tables(QRY_SubQuery(q, k), out);
    for (int i = 0; i < QRY_NumTable(q); ++i) {
        // Follows the join order when the query has steps, otherwise the plain table order.
        TAB* t = QRY_Table(q, q->steps != nullptr ? q->steps[i].table : i);
        if (t != nullptr && t->external != nullptr && !t->combined && t->qss != nullptr) out->push_back(t);
    }
}

// The table counts as prepared after the attempt, whatever its outcome (a failure has been
// posted and ends the prepare).
struct PreparedAfter {
    TAB* tab;
    // Being a destructor, it also sets the stage when QSS_Almost_Open is left by an exception.
    ~PreparedAfter() { tab->qss_stage = 1; }
};

}  // namespace

// Collects the remote tables of the statement and then prepares each. It relies on what
// recon_publish stored, since tables marked combined or without QSS data are passed over.
void QSS_Initialise(STMT* stmt) {
    std::vector<TAB*> tables;
    switch (STMT_Type(stmt)) {
    case STMT_SELECT:
        if (auto* sel = static_cast<SEL*>(STMT_Detail(stmt)))
            for (int i = 0; i < sel->nunion; ++i) remote_tables(sel->queries[i], &tables);
        break;
    case STMT_DELETE:
        if (auto* d = static_cast<DeleteDetail*>(STMT_Detail(stmt))) remote_tables(d->query, &tables);
        break;
    case STMT_UPDATE:
        if (auto* d = static_cast<UpdateDetail*>(STMT_Detail(stmt))) remote_tables(d->query, &tables);
        break;
    case STMT_INSERT:
        if (auto* d = static_cast<InsertDetail*>(STMT_Detail(stmt)); d != nullptr && d->target != nullptr) {
            remote_tables(d->source, &tables);
            for (int k = 0; k < QRY_NumSubq(d->target); ++k) remote_tables(QRY_SubQuery(d->target, k), &tables);
            // The target of an INSERT is added directly and comes last, after the source query and
            // the target's subqueries.
            TAB* t = QRY_NumTable(d->target) > 0 ? QRY_Table(d->target, 0) : nullptr;
            if (t != nullptr && t->external != nullptr && t->qss != nullptr) tables.push_back(t);
        }
        break;
    default: return;
    }
    for (TAB* t : tables) {
        // Prepares a table only once, even if it is listed twice or this function is called again.
        if (t->qss_stage != 0) continue;
        PreparedAfter mark{t};
        QSS_Almost_Open(t);
    }
}

// All working state lives in one ReconEnv for the statement, so names, numbers and losses are
// shared by its query blocks. On an error nothing is published to the tables and the code is
// returned to the caller.
int reconstitute(STMT* stmt, Ptree* tree) {
    ReconEnv env;
    env.stmt = stmt;
    int r = 0;
    switch (STMT_Type(stmt)) {
    case STMT_SELECT: r = recon_select(env, tree); break;
    case STMT_DELETE: r = recon_delete(env, tree); break;
    case STMT_INSERT: r = recon_insert(env, tree); break;
    case STMT_UPDATE: r = recon_update(env, tree); break;
    case STMT_CREATE: r = recon_create(env, tree); break;
    case STMT_DROP: r = recon_drop(env, tree); break;
    default: LOGMSG(STMT_Connection(stmt), LOG_DBG, "No reconstitute work reqd"); return 0;
    }
    if (r == 0) recon_publish(env);
    return r;
}
