// qrun.cpp - the query fetch loop (see qrun.h): open, nested-loop join over the plan steps with
// index actions, left outer null extension, full outer second pass, close.
#include "engine/exec/qrun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/rowcmp.h"
#include "engine/api/colconv.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/tio.h"
#include "engine/exec/dml.h"
#include "engine/exec/grp.h"
#include "engine/exec/interp.h"
#include "engine/exec/stk.h"
#include "engine/api/stmt.h"

namespace {

// Levels are plan steps, not table numbers: steps[i].table maps one to the other. With
// steps[0].table == 2, level 0 reads q->tables[2]. Every function here that takes an i expects a
// plan step.
TAB* step_tab(QRY* q, int i) { return q->tables[q->steps[i].table]; }
bool backward(QRY* q) { return q->orientation == 4; }
CON* con_of(QRY* q) { return STMT_Connection(q->stmt); }

// Marks the statement as still executing when nothing else did (a driver's own interruption).
void mark_interrupted(QRY* q) {
    // An interrupt value already recorded for the statement is left as it is; -2 is stored only
    // when there is none.
    if (CON_AsyncInterrupt(con_of(q), q->stmt) == 0) CON_SetAsyncInterrupt(con_of(q), q->stmt, -2);
}

// The tick poll before a row read. A query that just returned on a tick reads one row before it
// polls again, so a clock that is due on every poll still lets every call make progress.
bool tick_due(QRY* q) {
    if (q->async == nullptr) return false;
    if (q->tick_taken) {
        q->tick_taken = 0;
        return false;
    }
    if (!CON_DueInterrupt(con_of(q), q->stmt)) return false;
    q->tick_taken = 1;
    CON_SetAsyncInterrupt(con_of(q), q->stmt, -2);
    return true;
}

// A program that is absent holds.
bool holds(QRY* q, const uint8_t* code) { return code == nullptr || Interpret(q, code) != 0; }
// Tells whether the last program came out false because of a STK_NEVER result, which ends the read
// instead of rejecting one row. Callers ask right after the failed program, before another one is
// run.
bool never(QRY* q) { return STK_Never(q) != 0; }

// Key values were written into the row buffer: the table's transform expressions turn them
// into the stored form the index holds.
void transform(TAB* tab) { TAB_Transform(tab, 1); }

// TIO_Start's answers inside the loop: interrupted becomes 2, any other failure ends the read.
int start_failed(QRY* q, int rc) {
    if (rc == TIO_INTERRUPTED) {
        mark_interrupted(q);
        return 2;
    }
    return -1;
}

// For a step with a swap table the index number planned for the base table is mapped by
// QRY_FullOuterTRIndex. Every start and key operation of an action must go through this number.
int action_index(QRY* q, int i, const IndexAction& a) {
    if (q->steps[i].swap != nullptr) return QRY_FullOuterTRIndex(q, i, a.index);
    return a.index;
}

constexpr int32_t kStartFoundNothing = -1;   // IndexAction::done_next after a start that found no row

// Positions the index for one action without delivering a row; act_next does the reading. Forward,
// the start is at the low key. Backward, the position is put just past the upper end of the range,
// so that the first TIO_Previous returns the range's last row.
int act_start(QRY* q, int i, int ai) {
    QueryStep& s = q->steps[i];
    IndexAction& a = s.actions[ai];
    TAB* tab = step_tab(q, i);
    int idx = action_index(q, i, a);
    TAB_Zero(tab);
    int rc = TIO_OK;
    if (!backward(q)) {
        bool ran = false;
        // Both low key programs write into the same zeroed row buffer, and the transform runs once
        // after both. Running it between them would leave the second program's values
        // untransformed.
        for (int slot : {KEY_SET_LOW_1, KEY_SET_LOW_2})
            if (a.key_codes[slot] != nullptr) {
                Interpret(q, a.key_codes[slot]);
                ran = true;
            }
        if (ran) transform(tab);
        rc = TIO_Start(tab, idx, a.mode);
    } else if (a.key_codes[KEY_SET_HIGH_1] == nullptr) {
        rc = TIO_Last(tab, idx);
        // Steps off the last row, because act_next begins with TIO_Previous and would otherwise
        // miss that row.
        if (rc == TIO_OK) TIO_Next(tab);
    } else {
        Interpret(q, a.key_codes[KEY_SET_HIGH_1]);
        // With a nonzero mode the key is moved on by one value, so the start lands beyond the rows
        // that equal the high key rather than on the first of them.
        if (a.mode != 0) TAB_Increment_Values(tab, idx, a.high_parts[0]);
        transform(tab);
        rc = TIO_Start(tab, idx, a.mode);
        if (rc == TIO_OK) {
            // The start may still land inside the range. The empty loop reads on until a row fails
            // the bound or a read fails, and leaves the position there for TIO_Previous. Without a
            // bound it runs to the end of the index.
            const uint8_t* bound = a.key_codes[KEY_TEST_HIGH_1];
            while (TIO_Next(tab) == TIO_OK && (bound == nullptr || UpperInterpret(q, bound, i) != 0)) {
            }
        } else {
            // Nothing at or after the key past the range: the range runs to the table's end.
            rc = TIO_Last(tab, idx);
            if (rc == TIO_OK) TIO_Next(tab);
        }
    }
    // The outcome travels in done_next, not in the return value, which is 0 either way. 0 means
    // started and not yet read, 1 means act_next has been called, -1 means the start did not
    // succeed.
    a.done_next = rc == TIO_OK ? 0 : kStartFoundNothing;
    return 0;
}

// Reads on within one action until a row passes its filters. Returns 0 with the row in the table's
// buffer, 2 when interrupted, -1 when the action is used up. The steps before the read (restart,
// distinct jump) only reposition and then loop, so the tick is polled again before the row is
// read.
int act_next(QRY* q, int i, int ai) {
    QueryStep& s = q->steps[i];
    IndexAction& a = s.actions[ai];
    TAB* tab = step_tab(q, i);
    int idx = action_index(q, i, a);
    if (a.done_next == kStartFoundNothing) return -1;
    // An action with mode 0 gives at most one row per start: the first call sets done_next to 1
    // and the next one ends here. The exception is last_result 2, where the previous call was
    // interrupted and must be allowed to carry on.
    if (a.mode == 0 && a.done_next != 0 && q->last_result != 2) return -1;
    a.done_next = 1;
    bool jumped = false;
    const uint8_t* const* key = a.key_codes;
    for (;;) {
        if (tick_due(q)) {
            // No row was read yet, so the single read of a mode 0 action is given back; otherwise
            // the repeated call could be refused by the test at the top.
            if (a.mode == 0) a.done_next = 0;
            return 2;
        }
        if (q->no_more) return -1;
        // A nonzero in_index asks for a new start from the low key. It is cleared before the start
        // so that the loop goes on to read instead of starting again.
        if (q->in_index != 0) {
            TAB_Zero(tab);
            if (key[KEY_SET_LOW_1] != nullptr) Interpret(q, key[KEY_SET_LOW_1]);
            q->in_index = 0;
            transform(tab);
            int rc = TIO_Start(tab, idx, a.mode);
            if (rc != TIO_OK) return start_failed(q, rc);
            continue;
        }
        // State 1 is set below when a row of a distinct action is returned; state 2 asks to leave
        // the remaining rows with the same leading key parts. The first a.distinct parts are
        // incremented and the index is started there. Increment result -1 means no higher key
        // exists and ends the action; other nonzero results just read on.
        if (s.distinct_state == 2) {
            s.distinct_state = 0;
            if (a.distinct > 0) {
                int r = TAB_Increment_Values(tab, idx, a.distinct);
                if (r == -1) return -1;
                if (r == 0) {
                    transform(tab);
                    int rc = TIO_Start(tab, idx, INDEX_AT_OR_AFTER);
                    if (rc != TIO_OK) return start_failed(q, rc);
                    jumped = true;
                }
            }
            continue;
        }
        TAB_Zero(tab);
        int rc = backward(q) ? TIO_Previous(tab) : TIO_Next(tab);
        if (rc == TIO_INTERRUPTED) {
            mark_interrupted(q);
            return 2;
        }
        // The bound is the far end in reading direction: the high test when reading forward, the
        // low test when reading backward.
        const uint8_t* bound = backward(q) ? key[KEY_TEST_LOW_1] : key[KEY_TEST_HIGH_1];
        if (rc == TIO_SKIP) {
            if (bound == nullptr || UpperInterpret(q, bound, i) != 0) continue;
            return -1;
        }
        if (rc != TIO_OK && rc != TIO_NOTFOUND && rc != TIO_FILTERED) return -1;
        // The bound is tested before the row is skipped for its read result, so a removed or
        // filtered row beyond the range still ends the action instead of letting the loop run on.
        if (bound != nullptr && UpperInterpret(q, bound, -1) == 0) return -1;
        if (rc != TIO_OK) continue;
        bool ok = holds(q, a.filter);
        if (!ok && never(q)) return -1;
        // In the first pass of a full outer join a row that meets its join conditions is marked
        // matched before the WHERE conditions are tested (after the last level); testing them
        // here would leave it unmarked and deliver it again null-extended in the second pass.
        const bool first_pass_of_full_outer = q->has_full_outer && q->full_outer < 0;
        if (ok) {
            // Set before the cfilter is tested. A row that met the join filter but fails WHERE
            // must still count as a match, or check_oj_post_filter would let a null-extended row
            // take its place.
            s.row_passed = 1;
            ok = first_pass_of_full_outer || holds(q, a.cfilter);
            if (!ok && never(q)) return -1;
        }
        if (ok) {
            if (a.distinct > 0) {
                int same = TAB_SameAgain(tab, idx, a.distinct);
                if (jumped && same != 0) return -1;
                s.distinct_state = 1;
            }
            return 0;
        }
        // A rejected row of a second key range (forward-only cursors): jump to the range's
        // next key instead of reading every row in between.
        if (a.mid_count > 0 && STMT_ScrollMode(q->stmt) == 0) {
            // Number of leading key parts up to and including the second range: mid_start 1 and
            // mid_count 2 give 3. A row below that range restarts at its low key with the later
            // parts blanked; a row above it moves the leading parts on first and then sets the low
            // key again.
            int parts = a.mid_start + a.mid_count;
            if (key[KEY_TEST_LOW_2] != nullptr && Interpret(q, key[KEY_TEST_LOW_2]) == 0) {
                TAB_Blank_Beyond(tab, idx, parts);
                if (key[KEY_SET_LOW_2] != nullptr) Interpret(q, key[KEY_SET_LOW_2]);
                transform(tab);
                rc = TIO_Start(tab, idx, INDEX_AT_OR_AFTER);
                if (rc != TIO_OK) return start_failed(q, rc);
            } else if (key[KEY_TEST_HIGH_2] != nullptr && UpperInterpret(q, key[KEY_TEST_HIGH_2], -1) == 0 &&
                       key[KEY_SET_LOW_2] != nullptr) {
                if (TAB_Increment_Values(tab, idx, parts) == 0) {
                    Interpret(q, key[KEY_SET_LOW_2]);
                    transform(tab);
                    rc = TIO_Start(tab, idx, INDEX_AT_OR_AFTER);
                    if (rc != TIO_OK) return start_failed(q, rc);
                }
            }
        }
    }
}

// Resets a level for a new row of the levels before it. got_row is 0 while nothing was delivered,
// 1 with a real row current, and -1 once the level stands null-extended; lev_next relies on these
// three values.
void lev_start(QRY* q, int i) {
    QueryStep& s = q->steps[i];
    TAB* tab = step_tab(q, i);
    s.got_row = 0;
    s.row_found = 0;
    s.row_passed = 0;
    // A combined table is not read: lev_next delivers it once, while current is 0, and then ends
    // the level.
    if (tab->combined) {
        s.got_row = 1;
        s.row_found = 1;
        s.current = 0;
        return;
    }
    if (s.naction == 0) {
        if (backward(q)) {
            // Steps past the last row so that the first TIO_Previous of a backward scan returns
            // it.
            if (TIO_Last(tab, 0) == TIO_OK) TIO_Next(tab);
        } else {
            TIO_Rewind(tab);
        }
        return;
    }
    QRY_LevStart(q, i);
    // Backward reading also takes the actions in reverse: with naction 3 the order is 2, 1, 0, and
    // -1 ends the level.
    s.current = backward(q) ? s.naction - 1 : 0;
    act_start(q, i, s.current);
}

// Filters over a null-extended row (from, to: plan steps).
bool check_oj_post_filter(QRY* q, int from, int to) {
    // row_passed means the level had a row that met its join filter, so no null-extended row is
    // due. Callers that pass 0 for from skip this test.
    if (from != 0 && q->steps[from].row_passed) return false;
    // Checks all steps from 0, not from the from step. The actions of a step are alternatives, so
    // one cfilter that holds is enough, while the step's own cfilter must hold as well. With two
    // actions giving false and true, the step passes its action test.
    for (int k = 0; k <= to; ++k) {
        QueryStep& s = q->steps[k];
        if (s.naction > 0) {
            bool any = false;
            for (int a = 0; a < s.naction && !any; ++a) any = holds(q, s.actions[a].cfilter);
            if (!any) return false;
        }
        if (!holds(q, s.cfilter)) return false;
    }
    return true;
}

// Marks the current rows of the full-outer tables at or before step i as matched.
void check_fullouter(QRY* q, int i) {
    for (int k = 0; k <= i; ++k) {
        QueryStep& s = q->steps[k];
        // Only a real row can be marked; a null-extended one (got_row -1) has no record to update.
        if (s.swap == nullptr || s.got_row != 1) continue;
        COL* used = QRY_FullOuterCol(q, k);
        if (used == nullptr) continue;
        STK* stk = STK_Init(q);
        // Stores 1 in the used column and writes the row back. The second pass delivers only rows
        // whose used column is still null.
        STK_PushInt(stk, 1);
        STK_PopColumn(stk, used);
        TIO_Update(s.swap->swap);
    }
}

void blank_rows(QRY* q, int from, int to) {
    for (int k = from; k <= to; ++k) {
        TAB_Zero(step_tab(q, k));
        // The -1 makes the next lev_next of an outer-joined level end at once, so the
        // null-extended row goes out a single time.
        q->steps[k].got_row = -1;
    }
}

// The acceptance test of a row read at level i; never_out reports a STK_NEVER rejection.
bool accept(QRY* q, int i, int o, bool* never_out) {
    QueryStep& s = q->steps[i];
    *never_out = false;
    if (!holds(q, s.filter)) {
        *never_out = never(q);
        return false;
    }
    s.row_passed = 1;
    // While the first pass of a full outer join runs, WHERE is held back here too and tested at
    // the last level, after the row has been marked.
    bool first_pass_of_full_outer = q->has_full_outer && q->full_outer < 0;
    if (!first_pass_of_full_outer && !holds(q, s.cfilter)) {
        *never_out = never(q);
        return false;
    }
    s.got_row = 1;
    // got_row has to be 1 by now, since check_fullouter passes over steps without a real row, this
    // one included.
    if (o != 0) check_fullouter(q, i);
    // At the last level all joined rows are present, so the conditions held back on every step are
    // tested together.
    if (!q->has_full_outer || i != q->ntables - 1) return true;
    return check_oj_post_filter(q, 0, q->ntables - 1);
}

// Second pass for level i: reads its table from front to back and returns the rows that no join
// marked. NORM_Next has already zeroed the earlier tables and rewound this one.
int lev_next_full_outer(QRY* q, int i) {
    QueryStep& s = q->steps[i];
    TAB* tab = step_tab(q, i);
    for (;;) {
        if (tick_due(q)) return 2;
        TAB_Zero(tab);
        int rc = TIO_Sequential(tab);
        if (rc == TIO_INTERRUPTED) {
            mark_interrupted(q);
            return 2;
        }
        if (rc != TIO_OK) return -1;
        COL* used = QRY_FullOuterCol(q, i);
        if (used != nullptr && !used->null) continue;
        // An unmatched row goes out null-extended whatever its join conditions (the ON
        // conditions only decide matching, in the first pass); the WHERE conditions still hold.
        s.row_passed = 1;
        if (!holds(q, s.cfilter)) {
            if (never(q)) return -1;
            continue;
        }
        if (s.naction > 0) {
            bool any = false;
            for (int a = 0; a < s.naction && !any; ++a) {
                bool cf = holds(q, s.actions[a].cfilter);
                if (!cf && never(q)) return -1;
                any = cf;
            }
            if (!any) continue;
        }
        bool all = true;
        // The earlier steps are null in this row, and their WHERE conditions must accept that.
        // Unlike the step's own actions above, each cfilter present on an earlier action has to
        // hold here; one that gives 0 rejects the row.
        for (int j = 0; j < i && all; ++j) {
            QueryStep& p = q->steps[j];
            if (p.cfilter != nullptr && PrevLevInterpret(q, p.cfilter) == 0) all = false;
            for (int a = 0; a < p.naction && all; ++a)
                if (p.actions[a].cfilter != nullptr && PrevLevInterpret(q, p.actions[a].cfilter) == 0) all = false;
        }
        if (all) {
            s.got_row = 1;
            return 0;
        }
    }
}

// Advances one level: 0 with a row, 2 interrupted with the position kept, -1 when the level is
// exhausted. The caller then moves to the next level, returns, or steps back to the previous one.
int lev_next(QRY* q, int i) {
    QueryStep& s = q->steps[i];
    TAB* tab = step_tab(q, i);
    if (tab->combined) {
        if (s.current == 0) {
            s.got_row = 1;
            s.current = 1;
            return 0;
        }
        TAB_Zero(tab);
        s.got_row = 0;
        return -1;
    }
    if (i == q->full_outer) return lev_next_full_outer(q, i);
    // 0 for a level without an outer join, otherwise 1 + the first plan step that is null-extended
    // together with this one.
    int o = QRY_OuterJoin(q, i);
    // The null-extended row was this level's last. got_row goes back to 0 and the level ends.
    if (o != 0 && s.got_row == -1) {
        s.got_row = 0;
        return -1;
    }
    bool rejected_never = false;
    if (s.naction == 0) {
        for (;;) {
            if (tick_due(q)) return 2;
            if (q->no_more) return -1;
            TAB_Zero(tab);
            int rc = backward(q) ? TIO_Previous(tab) : TIO_Sequential(tab);
            if (rc == TIO_INTERRUPTED) {
                mark_interrupted(q);
                return 2;
            }
            if (rc == TIO_NOTFOUND || rc == TIO_FILTERED) continue;
            if (rc != TIO_OK) break;
            if (accept(q, i, o, &rejected_never)) return 0;
            if (rejected_never) {
                // In a table scan a STK_NEVER rejection stops the whole query, as every later read
                // sees no_more. In the index branch below it only ends this level.
                q->no_more = 1;
                break;
            }
        }
    } else {
        // The actions were used up by an earlier call. An outer-joined level that has delivered
        // nothing still gives its null-extended row.
        if (s.current < 0 || s.current >= s.naction) {
            TAB_Zero(tab);
            if (o == 0 || s.got_row != 0) return -1;
            s.got_row = -1;
            return 0;
        }
        for (;;) {
            if (q->no_more) return -1;
            int rc = act_next(q, i, s.current);
            if (rc == 0) {
                // A row reported as a duplicate is dropped before accept, so got_row is not
                // touched by it.
                if (QRY_GotDup(q, i)) continue;
                if (accept(q, i, o, &rejected_never)) return 0;
                if (rejected_never) break;
                continue;
            }
            if (rc == 2) return 2;
            // This action is finished; the next one in reading direction is started, and a start
            // without a row shows up as -1 from the following act_next.
            s.current += backward(q) ? -1 : 1;
            if (s.current < 0 || s.current >= s.naction) break;
            act_start(q, i, s.current);
        }
    }
    // End of the level: a null-extended row for an outer join that matched nothing.
    TAB_Zero(tab);
    if (o == 0 || s.got_row != 0) return -1;
    // Example with i = 3 and o = 2: oj is 1, so steps 1 to 3 are blanked together. With index
    // actions, steps 1 and 2 must already be null-extended; if one of them holds a real row, the
    // level just ends.
    int oj = o - 1;
    if (oj > 0 && q->steps[oj - 1].row_found) return -1;
    if (s.naction > 0)
        for (int j = oj; j < i; ++j)
            if (q->steps[j].got_row != -1) return -1;
    blank_rows(q, oj, i);
    // The filters run after blanking, so they see the null-extended values. A row that met the
    // join filter at this level makes the check fail, and the level ends.
    return check_oj_post_filter(q, i, i) ? 0 : -1;
}

// The first joined row: every level but the last advanced once, the last only started.
// Resumable: q->begin_level holds 1 + the level reached when a read was interrupted.
int qry_begin(QRY* q) {
    int n = q->ntables;
    int i = 0;
    if (q->begin_level > 0) {
        i = q->begin_level - 1;
        q->begin_level = 0;
    } else {
        lev_start(q, 0);
    }
    for (;;) {
        // The last level is started but not advanced, because NORM_Next begins by advancing it.
        // With a single table this is reached straight after lev_start.
        if (i == n - 1) {
            q->state = 1;
            return 0;
        }
        int rc = lev_next(q, i);
        if (rc == 0) {
            ++i;
            lev_start(q, i);
            continue;
        }
        if (rc == 2) {
            q->begin_level = i + 1;
            return 2;
        }
        // The rows of the second pass may still be due, so -2 sends NORM_Next into its own loop
        // from level 0. A -1 would make it set no_more and end the query.
        if (q->has_full_outer) {
            q->state = 1;
            return -2;
        }
        if (i == 0) return -1;
        // No row at this level for the current outer row: the level before is advanced, and this
        // one is then started afresh.
        --i;
    }
}

void save(QRY* q, int32_t point, int32_t value) {
    if (q->async == nullptr) return;
    q->async->stage = point;
    q->async->index = value;
}

// Opens the table of a plan step that reads through a full outer join: the base table's rows
// are copied into the swap table, which takes the base table's place. false: interrupted.
bool open_full_outer(QRY* q, int step, int t, bool resuming) {
    TAB* base = nullptr;
    TAB* swap = nullptr;
    QRY_InitSwapTables(q, step, &base, &swap);
    q->has_full_outer = 1;
    // A resumed copy keeps the buffers and open tables and does not rewind, so it carries on with
    // the next base row. Repeating the setup would copy the earlier rows again.
    if (!resuming) {
        TAB_AllocBuffers(swap);
        TIO_Initialise(swap);
        TIO_Open(swap);
        int rc = TIO_Open(base);
        if (rc == TIO_NOTFOUND || rc == TIO_INTERRUPTED) {
            mark_interrupted(q);
            save(q, QRY_RESUME_TABLE, t);
            return false;
        }
        TIO_Rewind(base);
    }
    for (;;) {
        int rc = TIO_Sequential(base);
        if (rc == TIO_NOTFOUND || rc == TIO_INTERRUPTED) {
            mark_interrupted(q);
            save(q, QRY_RESUME_SWAPCOPY, t);
            return false;
        }
        if (rc != TIO_OK) break;
        TAB_NullInsert(swap);
        TAB_CopyRowBufActive(swap, base);
        TIO_Insert(swap);
    }
    // Sorted once, after all rows are in, and only when the swap table has indexes.
    if (TAB_NumInd(swap) > 0) TIO_Sort(swap);
    QRY_SwapTables(q, step, &base, &swap);
    TIO_Close(base);
    return true;
}

// Gives the plan step that reads table t, or -1 when none does or there are no steps; such a table
// is opened the plain way.
int step_of_table(QRY* q, int t) {
    for (int i = 0; q->steps != nullptr && i < q->ntables; ++i)
        if (q->steps[i].table == t) return i;
    return -1;
}

}  // namespace

void QRY_Open(QRY* q) {
    if (q == nullptr || QRY_DontDo(q)) return;
    CON* con = con_of(q);
    int32_t point = q->async != nullptr ? q->async->stage : 0;
    int32_t value = q->async != nullptr ? q->async->index : 0;
    // The resume points rise in the order of the work, so each stage is skipped by comparison.
    // Stage 0 or 100 starts here, at the saved subquery; 110 or 120 goes to the tables, starting
    // at the saved one; 130 and above goes straight to QRY_Materialise. For example, stage 110
    // with index 2 leaves the subqueries alone and opens from table 2.
    if (point < QRY_RESUME_TABLE) {
        q->in_index = 0;
        q->full_outer = -1;
        q->no_more = 0;
        q->orientation = 0;
        q->offset = 0;
        q->end_marker = 0;
        q->last_result = 0;
        q->begin_level = 0;
        q->tick_taken = 0;
        for (int s = point == QRY_RESUME_SUBQUERY ? value : 0; s < q->nsubq; ++s) {
            QRY* sub = q->subq[s];
            if (sub == nullptr) continue;
            sub->is_subquery = 1;
            save(q, 0, 0);
            QRY_Open(sub);
            // QRY_Open returns nothing, so an interrupted subquery shows only in the connection's
            // interrupt value. Its number is saved and the same subquery is opened again on the
            // next call.
            if (CON_AsyncInterrupt(con, q->stmt) != 0) {
                save(q, QRY_RESUME_SUBQUERY, s);
                return;
            }
            sub->async = nullptr;   // its later reads are never interrupted
        }
        point = 0;
    }
    if (point < QRY_RESUME_COLLECT) {
        int from = (point == QRY_RESUME_TABLE || point == QRY_RESUME_SWAPCOPY) ? value : 0;
        bool resuming_copy = point == QRY_RESUME_SWAPCOPY;
        save(q, 0, 0);
        int total = q->ntables + q->extra;
        // resuming_copy applies to the saved table alone; the loop step clears it, also after a
        // continue, so later full-outer tables get their full setup. Tables from ntables on are
        // extras that no plan step reads.
        for (int t = from; t < total; ++t, resuming_copy = false) {
            TAB* tab = q->tables[t];
            if (tab == nullptr) continue;
            int step = t < q->ntables ? step_of_table(q, t) : -1;
            if (t < q->ntables && tab->combined) continue;
            if (step >= 0 && q->steps[step].swap != nullptr) {
                if (!open_full_outer(q, step, t, resuming_copy)) return;
                continue;
            }
            int rc = TIO_Open(tab);
            if (rc == TIO_NOTFOUND || rc == TIO_INTERRUPTED) {
                mark_interrupted(q);
                save(q, QRY_RESUME_TABLE, t);
                return;
            }
            if (rc != TIO_OK) {
                char text[512];
                std::snprintf(text, sizeof text, "Unable to open file: %s", TAB_Name(tab) != nullptr ? TAB_Name(tab) : "");
                STMT_PostError(__FILE__, __LINE__, q->stmt, "01000", errno, text);
                STMT_ErrorTrap(q->stmt);
            }
        }
        if (q->result != nullptr) TIO_Open(q->result);
        if (QueryHashList* h = q->hash_list)
            for (int i = 0; i < h->ntables; ++i)
                if (TIO_Open(h->tables[i]) != TIO_OK)
                    STMT_ODBCErrorWithMessage(__FILE__, __LINE__, q->stmt, "01000", "Hash table creation error");
        for (int i = 0; q->steps != nullptr && i < q->ntables; ++i)
            if (q->steps[i].dedup != nullptr && TIO_Open(q->steps[i].dedup) != TIO_OK)
                STMT_ODBCErrorWithMessage(__FILE__, __LINE__, q->stmt, "01000", "Hash table creation error");
        // State 0 means no row was fetched yet, 1 that the join is running, 2 that rows come from
        // the finished result table.
        q->state = 0;
        q->row_count = 0;
        q->group_state = 0;
        QRY_ForgetRecentRows(q);
    }
    QRY_Materialise(q);
}

int QRY_Next(QRY* q) {
    // Every return stores last_result, which act_next consults to tell a repeated call after an
    // interruption from a request for another row.
    if (q->group_test != nullptr && q->state != 2) return q->last_result = GRP_Next(q);
    int rc = 0;
    // A row whose lock was interrupted is still current. The next call skips the fetch and tries
    // the lock again; fetching first would lose that row.
    if (!q->lock_retry) {
        rc = NORM_Next(q);
        if (rc != 0) return q->last_result = rc;
    }
    q->lock_retry = 0;
    // Rows read back from the result table need neither lock nor projection.
    if (q->state == 2) return q->last_result = 0;
    if (q->outer == nullptr && !q->is_subquery && STMT_Type(q->stmt) == STMT_SELECT && STMT_IsSelectForUpdate(q->stmt)) {
        rc = QRY_LockRecord(q);
        if (rc == 2) q->lock_retry = 1;
        if (rc != 0) return q->last_result = rc;
    }
    return q->last_result = Project(q);
}

// Works like an odometer: the last level is advanced first; when it is exhausted the level before
// moves on and the later ones restart. A row is complete each time the last level answers 0.
int NORM_Next(QRY* q) {
    if (q->state == 2) {
        if (tick_due(q)) return 2;
        for (;;) {
            int rc = backward(q) ? TIO_Previous(q->result) : TIO_Sequential(q->result);
            if (rc == TIO_OK) return 0;
            if (rc == TIO_NOTFOUND || rc == TIO_FILTERED) continue;   // a removed duplicate
            return -1;
        }
    }
    int n = q->ntables;
    if (n == 0 || q->steps == nullptr) {
        // A block without tables yields one row.
        if (q->state != 0) return -1;
        q->state = 1;
        return 0;
    }
    int i = n - 1;
    if (q->state == 0) {
        int rc = qry_begin(q);
        if (rc == 2) return 2;
        if (rc == -1) {
            q->state = 1;
            q->no_more = 1;   // every later call ends at once
            return -1;
        }
        // The first row could not be built, so reading starts over at level 0 and can reach the
        // second pass.
        if (rc == -2) i = 0;
    } else if (q->begin_level > 0) {
        // An interrupted read continues at the level it was made on.
        i = q->begin_level - 1;
        q->begin_level = 0;
    }
    if (q->full_outer >= 0 && i < q->full_outer) return -1;
    for (;;) {
        q->steps[i].row_found = 0;
        int rc = lev_next(q, i);
        if (rc == 0) {
            if (i == n - 1) return 0;
            ++i;
            lev_start(q, i);
        } else if (rc == 2) {
            q->begin_level = i + 1;
            return 2;
        } else {
            if (i == 0) break;
            --i;
        }
    }
    // The ordinary join is exhausted. Each full-outer step gets its second pass in plan order,
    // beginning after the one just finished: with full_outer at -1 the search starts at step 0.
    // The tables before step k are zeroed to stand for the null side.
    for (int k = q->full_outer + 1; k < n; ++k) {
        if (q->steps[k].swap == nullptr || step_tab(q, k)->combined) continue;
        for (int j = 0; j < k; ++j) TAB_Zero(step_tab(q, j));
        TIO_Rewind(step_tab(q, k));
        // Must be set before lev_next, which recognises the second pass by i == full_outer. A
        // value of 0 or more also makes accept and act_next test WHERE at once again.
        q->full_outer = k;
        return lev_next(q, k);
    }
    return -1;
}

void QRY_Close(QRY* q) {
    if (q == nullptr) return;
    if (QueryHashList* h = q->hash_list)
        for (int i = 0; i < h->ntables; ++i) TIO_Close(h->tables[i]);
    for (int i = 0; q->steps != nullptr && i < q->ntables; ++i) TIO_Close(q->steps[i].dedup);
    // A null entry is allowed here, as the recursive call returns at once on null.
    for (int s = 0; s < q->nsubq; ++s) QRY_Close(q->subq[s]);
    for (int t = 0; t < q->ntables + q->extra; ++t) TIO_Close(q->tables[t]);
    TIO_Close(q->result);
}
