// interp.cpp - the byte-code interpreter (see interp.h).
#include "engine/exec/interp.h"

#include "engine/api/tab.h"

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/ops.h"
#include "engine/exec/sfn.h"
#include "engine/exec/stk.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "head/exec_iface.h"
#include "engine/api/prm.h"
#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "head/trap.h"
#include "engine/api/uf.h"
#include "head/view_iface.h"
#include "head/codes.h"
#include "engine/datasource/view.h"
#include "engine/exec/exec.h"
#include "engine/exec/grp.h"

namespace {

// The state of one Interpret call.
struct Run {
    const uint8_t* pc;                    // next byte to read
    const uint8_t* start;                 // first byte of the program
    QRY* qry;                             // current query (the view instructions change it)
    // This stays the stack of the query Interpret was called for even while OP_VIEW_ENTER has
    // switched qry, so values pushed inside a view are still there after OP_VIEW_LEAVE.
    STK* stk;                             // the caller's query's stack
    QRY* views[INTERP_VIEW_DEPTH];        // saved queries of OP_VIEW_ENTER
    int depth;                            // entries of views
    // op_quant defers a correlated subquery while this is 0; Interpret sets it to 1 before the
    // second pass.
    int run;                              // 0 first run, 1 the re-run
    // op_agg_min depends on this: it uses the column as its work area, so the MIN argument's
    // column instruction must be the latest one before the step.
    COL* last_col;                        // column of the latest column instruction
    QRY* selected;                        // subquery of the latest subquery instruction
    const uint8_t* in_end;                // end of the current IN list
    int in_index_seen;                    // the quantifier's once-per-call flag
};

using Handler = void (*)(Run& r);

CON* connection(Run& r) { return STK_Connection(r.stk); }

// Logs the text and raises it as a general error on the stack. Declared noreturn, so callers use
// their pointers right after the check without another test.
[[noreturn]] void fail(Run& r, const char* text) {
    LOGMSG(connection(r), LOG_ERR, "%s", text);
    STK_RaiseText(r.stk, SQLSTATE_GENERAL_ERROR, text);
}

uint8_t byte(Run& r) { return *r.pc++; }
uint32_t column_no(Run& r) { return OP_GetColumn(r.pc); }
// The two-byte offset counts from the byte after the operand: with the operand at byte 10 and an
// offset of 5 the target is byte 17. pc moves past the operand here, so a conditional jump that is
// not taken simply carries on.
const uint8_t* jump_target(Run& r) {
    const uint8_t* t = r.pc + 2 + OP_GetJump(r.pc);
    r.pc += 2;
    return t;
}

TAB* table(Run& r, QRY* q, int slot) {
    TAB* t = QRY_Table(q, slot);
    if (t == nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "Byte code names table slot %d, which the query does not have", slot);
        fail(r, text);
    }
    return t;
}
TAB* result_table(Run& r, QRY* q) {
    TAB* t = QRY_ResultTable(q);
    if (t == nullptr) fail(r, "Byte code reads a result table the query does not have");
    return t;
}
QRY* subquery(Run& r, int slot) {
    QRY* q = QRY_SubQuery(r.qry, slot);
    if (q == nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "Byte code names subquery %d, which the query does not have", slot);
        fail(r, text);
    }
    return q;
}
// Column by number of a query's table: numbered message 20 when the table has no such column.
COL* column_by_number(Run& r, TAB* t, uint32_t c) {
    COL* col = TAB_ColumnByNumber(t, static_cast<int>(c));
    if (col == nullptr) {
        // The compiler wrote a column the table lacks.
        char text[320];
        std::snprintf(text, sizeof text, "Internal error: column %d not in table %s", static_cast<int>(c),
                      TAB_Name(t) != nullptr ? TAB_Name(t) : "");
        if (CON* con = connection(r)) LOGMSG(con, LOG_ERR, "%s", text);
        STK_RaiseText(r.stk, SQLSTATE_GENERAL_ERROR, text);
    }
    return col;
}
// Looks a column up by its position from 0, whereas column_by_number takes the table's own column
// number. OP_RESULT_COLUMN and the aggregate steps carry positions, OP_COLUMN carries numbers;
// mixing them up reads a neighbouring column.
COL* position_column(Run& r, TAB* t, uint32_t c) {
    COL* col = TAB_Column(t, static_cast<int>(c));
    if (col == nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "Byte code names result column %u, which the table does not have", c);
        fail(r, text);
    }
    return col;
}
COL* result_column(Run& r, uint32_t c) { return position_column(r, result_table(r, r.qry), c); }
// Aggregates read their input from table slot 0 at the same position as the result column they
// update, so the two tables must line up position by position.
COL* source_column(Run& r, uint32_t c) { return position_column(r, table(r, r.qry, 0), c); }

// A column's value as a double or an integer (0 when NULL), through the stack.
double column_double(Run& r, COL* col) {
    if (COL_IsNull(col)) return 0.0;
    STK_PushColumn(r.stk, col);
    return STK_PopDouble(r.stk);
}
int32_t column_int(Run& r, COL* col) {
    if (COL_IsNull(col)) return 0;
    STK_PushColumn(r.stk, col);
    // The count column may be declared with another type, so the value is converted before it is
    // popped as an integer.
    STK_Convert(r.stk, SQL_C_LONG_CODE);
    return STK_PopInt(r.stk);
}
// Pops a value as a double; NULL counts as 0.
double pop_double(Run& r) {
    // The type is looked at before popping, because neither a NULL nor a YES marker carries a
    // number to convert.
    const STK_ITEM* top = STK_Top(r.stk);
    if (top != nullptr && (top->type == STK_NULL || top->type == STK_YES)) {
        STK_PopNoTrim(r.stk);
        return 0.0;
    }
    return STK_PopDouble(r.stk);
}

// ---- handlers

// Fast path of the commonest case, two INTEGER operands on top: the same result as the stack
// operation, without its coercion steps. The lower item (8 bytes reserved) takes the result in
// place, which leaves the stack exactly as popping both and pushing the INTEGER would.
bool two_ints(const STK* stk, int32_t& left, int32_t& right) {
    if (stk->count < 2) return false;
    const STK_ITEM& a = stk->items[stk->count - 2];
    const STK_ITEM& b = stk->items[stk->count - 1];
    if (a.type != SQL_C_LONG_CODE || b.type != SQL_C_LONG_CODE) return false;
    std::memcpy(&left, a.data, sizeof left);
    std::memcpy(&right, b.data, sizeof right);
    return true;
}
// With two literals at offsets 0 and 8, count goes from 2 to 1 and used from 16 to 8. The length
// stays at the reserved 8 bytes although the integer fills 4, so the next push starts where it
// would have after an ordinary push.
void replace_two(STK* stk, int32_t value) {
    STK_ITEM& a = stk->items[stk->count - 2];
    stk->count -= 1;
    std::memcpy(a.data, &value, sizeof value);
    stk->used = static_cast<size_t>(a.data - stk->data) + static_cast<size_t>(a.len);
}

// The loop has already stepped past the opcode, so its address is pc - 1. The shared handlers read
// pc[-1] for the same reason, and must do so before they consume an operand.
void op_bad(Run& r) { bad_code(r.qry, r.pc - 1); }
void op_nop(Run&) {}
void op_arith(Run& r) { STK_Arithmetic(r.stk, r.pc[-1]); }
void op_logic(Run& r) {
    int32_t a, b;
    // Any nonzero integer counts as true and the result is exactly 0 or 1. Operands that are not
    // both INTEGER, such as NULL or a marker, go to STK_LogOp.
    if (two_ints(r.stk, a, b)) replace_two(r.stk, r.pc[-1] == OP_AND ? (a != 0 && b != 0) : (a != 0 || b != 0));
    else STK_LogOp(r.stk, r.pc[-1]);
}
void op_unary(Run& r) { STK_Unary(r.stk, r.pc[-1]); }
// A comparison (OP_EQ ... OP_GE) of two integers.
int compare_ints(uint8_t op, int32_t a, int32_t b) {
    switch (op) {
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_LT: return a < b;
    case OP_GT: return a > b;
    case OP_LE: return a <= b;
    default: return a >= b;
    }
}

void op_relop(Run& r) {
    int32_t a, b;
    if (!two_ints(r.stk, a, b)) {
        STK_Relop(r.stk, r.pc[-1]);
        return;
    }
    replace_two(r.stk, compare_ints(r.pc[-1], a, b));
}
void op_is(Run& r) { STK_Relop(r.stk, STK_REL_IS); }

void op_param(Run& r) {
    uint32_t n = column_no(r);
    PRM* prm = r.stk->stmt ? PRM_Find(r.stk->stmt, static_cast<int>(n)) : nullptr;
    if (prm == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "Parameter #%u was not resolved", n);
        fail(r, text);
    }
    STK_PushParam(r.stk, prm);
}

// The text sits in the program itself, ended by a zero byte. pc skips the text and that byte, so
// an empty literal still moves it by one.
void op_string(Run& r) {
    const char* text = reinterpret_cast<const char*>(r.pc);
    size_t n = std::strlen(text);
    STK_PushText(r.stk, SQL_C_CHAR_CODE, text, n);
    r.pc += n + 1;
}

// Pushes an INTEGER literal the way STK_PushInt does (8 bytes reserved, the same limits), inline:
// literals are in nearly every filter.
void push_literal(Run& r, int32_t v) {
    STK* stk = r.stk;
    // An item that would end exactly at the end of the buffer also takes the slow path, so this
    // test must stay in step with the one in STK_PushInt.
    if (stk->count >= stk->capacity || stk->used + 8 >= stk->data_size) {
        STK_PushInt(stk, v);   // raises the stack's own error
        return;
    }
    STK_ITEM& it = stk->items[stk->count++];
    it.type = SQL_C_LONG_CODE;
    it.data = stk->data + stk->used;
    it.len = 8;
    stk->used += 8;
    std::memcpy(it.data, &v, sizeof v);
}

// STK_PushColumn, with the INTEGER field (the commonest key and filter column) pushed inline.
void push_column(Run& r, COL* col) {
    // The length test keeps the 4-byte copy within what the column holds, and the NULL test is
    // needed because the buffer alone does not show that a value is NULL.
    if (COL_CType(col) == SQL_C_LONG_CODE && COL_DataLen(col) == 4 && !COL_IsNull(col)) {
        int32_t v;
        std::memcpy(&v, COL_Buffer(col), sizeof v);
        push_literal(r, v);
    } else {
        STK_PushColumn(r.stk, col);
    }
}

// Pushes the column's value, or a YES marker when the row has no usable value for it at this point
// of the join. The marker replaces the buffer contents, which may belong to another row.
void op_column(Run& r) {
    int s = byte(r);
    uint32_t c = column_no(r);
    COL* col = column_by_number(r, table(r, r.qry, s), c);
    r.last_col = col;
    bool yes = COL_NotAvailable(col) != 0;
    // While a full outer join is active, tables at the plan levels below n get the marker. With n
    // = 2, the tables planned at levels 0 and 1 are affected. PrevLevInterpret sets
    // prev_level_flag to switch this rule off.
    if (!yes && !r.stk->prev_level_flag) {
        int n = QRY_FullOuterActive(r.qry);
        for (int level = 0; level < n && !yes; ++level) yes = QRY_PlanTabno(r.qry, level) == s;
    }
    // UpperInterpret names one plan level whose table gets the marker unless the column is
    // conditional; a level of -1 switches the rule off.
    if (!yes && r.stk->upper_flag && r.stk->upper_level != -1)
        yes = QRY_PlanTabno(r.qry, r.stk->upper_level) == s && !COL_IsConditional(col);
    if (yes) STK_PushYes(r.stk);
    else push_column(r, col);
    // Inside a view the outermost saved query, not the nearest one, is told about the column.
    if (r.depth > 0) PotentiallyAddViewColumn(r.views[0], col);
}

void op_result_column(Run& r) {
    COL* col = result_column(r, column_no(r));
    r.last_col = col;
    STK_PushColumn(r.stk, col);
}

// Reads a column of an enclosing query and records the dependency that QRY_Check later uses to
// decide whether a subquery must run again.
void op_outer_column(Run& r) {
    int levels = byte(r);
    int s = byte(r);
    uint32_t c = column_no(r);
    QRY* outer = QRY_OuterQuery(r.qry, levels);
    if (outer == nullptr) fail(r, "Byte code climbs above the outermost query");
    COL* col = column_by_number(r, table(r, outer, s), c);
    QRY* parent = QRY_Parent(outer);
    if (parent != nullptr && QRY_HasAggCode(parent)) {
        // The aggregate parent's result row carries the grouped value under the same name.
        TAB* res = QRY_ResultTable(parent);
        const char* name = COL_Name(col);
        int n = res ? TAB_NumCol(res) : 0;
        for (int i = 0; i < n && name; ++i) {
            COL* rc = TAB_Column(res, i);
            const char* rn = rc ? COL_Name(rc) : nullptr;
            if (rn && std::strcmp(rn, name) == 0) {
                col = rc;
                break;
            }
        }
    }
    // This comes after the possible switch to the parent's result column, so the column recorded
    // as a dependency below is the very one whose value is pushed.
    r.last_col = col;
    // Every query between this one and the column's own depends on the value: a subquery whose
    // only outer reference sits in a subquery of its own must run again when it changes too.
    for (QRY* q = r.qry; q != nullptr && q != outer; q = QRY_Parent(q))
        if (QRY_CorrUnSet(q)) QRY_AddCorrSet(q, col);
    STK_PushColumn(r.stk, col);
}

// Keeps a spare copy of the tested value, since each comparison uses up one copy. The target must
// lie beyond OP_IN_END: a match leaves a single result, while OP_IN_END pops two items.
void op_in_begin(Run& r) {
    r.in_end = jump_target(r);
    STK_Dup(r.stk);
}

// For 5 IN (3, 5) the stack starts as 5 5. Item 3 does not match and the remaining 5 is copied
// again; item 5 matches, the remaining 5 is replaced by 1 and control leaves the list.
void op_in_item(Run& r) {
    if (r.in_end == nullptr) fail(r, "IN list item outside an IN list");
    if (STK_RelopVal(r.stk, STK_REL_EQ)) {
        STK_PopNoTrim(r.stk);
        STK_PushInt(r.stk, 1);
        r.pc = r.in_end;
    } else {
        STK_Dup(r.stk);
    }
}

// Reached when no item matched: the tested value and its last spare copy are dropped and the
// answer is 0.
void op_in_end(Run& r) {
    STK_PopNoTrim(r.stk);
    STK_PopNoTrim(r.stk);
    STK_PushInt(r.stk, 0);
}

void op_null(Run& r) { STK_PushNull(r.stk); }
void op_like(Run& r) { STK_Like(r.stk); }

// The subquery a quantifier or EXISTS names: an aggregate query's subqueries hang on its first
// subquery.
QRY* quant_subquery(Run& r, int q) {
    if (QRY_HasAggCode(r.qry)) {
        QRY* first = subquery(r, 0);
        QRY* sub = QRY_SubQuery(first, q);
        if (sub == nullptr) fail(r, "Byte code names a subquery the query does not have");
        return sub;
    }
    return subquery(r, q);
}

// Replaces the left operand with the outcome of comparing it against a subquery. The three operand
// bytes are read in separate statements because C++ does not fix the order in which call arguments
// are evaluated.
void op_quant(Run& r) {
    int relop = byte(r);
    int quantifier = byte(r);
    QRY* sub = quant_subquery(r, byte(r));
    if (QRY_DontDo(sub)) {
        STK_PopNoTrim(r.stk);
        STK_PushInt(r.stk, 1);
    } else if (QRY_Correlated(sub) && r.run == 0) {
        STK_PopNoTrim(r.stk);
        STK_PushDontKnow(r.stk);
    } else {
        STK_EvalQuant(r.stk, relop, quantifier, sub, r.qry, &r.in_index_seen);
    }
}

void op_exists(Run& r) {
    QRY* sub = subquery(r, byte(r));
    // EXISTS has no left operand, so nothing is popped here, unlike the same case in op_quant.
    if (QRY_DontDo(sub)) STK_PushInt(r.stk, 1);
    else STK_PushExists(r.stk, sub);
}

void op_store_column(Run& r) {
    int s = byte(r);
    COL* col = column_by_number(r, table(r, r.qry, s), column_no(r));
    r.last_col = col;
    STK_PopColumn(r.stk, col);
}

void op_store_result(Run& r) {
    COL* col = result_column(r, column_no(r));
    r.last_col = col;
    STK_PopColumn(r.stk, col);
}

template <int Bytes>
void op_int(Run& r) {
    // The bytes are stored high byte first and not sign-extended: 01 2C gives 300 and a one-byte
    // FF gives 255, so a negative value needs the four-byte form. column_against_literal decodes
    // them the same way and must be kept in step.
    const uint8_t* p = r.pc;
    uint32_t v = 0;
    for (int i = 0; i < Bytes; ++i) v = (v << 8) | p[i];
    r.pc = p + Bytes;
    push_literal(r, static_cast<int32_t>(v));
}

void op_numeric(Run& r) {
    size_t n = NUM_Length(r.pc);
    STK_PushNumeric(r.stk, r.pc);
    r.pc += n + 1;
}

void op_end_marker(Run& r) { bad_code(r.qry, r.pc - 1); }   // never dispatched: the loop ends on it

// Updates a running average from the average and count so far. With average 10, count 2 and a new
// value 16 it stores (2 * 10 + 16) / 3 = 12. The count is left at 2, because the COUNT step that
// follows raises it to 3.
void op_agg_avg(Run& r) {
    uint32_t c1 = column_no(r);
    COL* avg_col = result_column(r, c1);
    COL* count_col = result_column(r, column_no(r));
    // The value counts unless the first table's column at position c1 is NULL.
    COL* source = source_column(r, c1);
    double avg = column_double(r, avg_col);
    int32_t count = column_int(r, count_col);
    double v = pop_double(r);
    if (source != nullptr && !COL_IsNull(source)) {
        avg = (static_cast<double>(count) * avg + v) / (static_cast<double>(count) + 1.0);
        STK_PushDouble(r.stk, avg);
        STK_PopColumn(r.stk, avg_col);
    } else {
        --count;   // the COUNT step after this adds it back: only non-NULL values count
    }
    STK_PushInt(r.stk, count);
    STK_PopColumn(r.stk, count_col);
}

// The new value is already on the stack and the running total goes on top of it. For a group with
// 100 and 101 the result column goes from 0 to 100 to 201.
void op_agg_sum(Run& r) {
    COL* res = result_column(r, column_no(r));
    STK_PushColumn(r.stk, res);
    STK_Arithmetic(r.stk, STK_OP_SUM);
    STK_PopColumn(r.stk, res);
}

void op_agg_min(Run& r) {
    COL* res = result_column(r, column_no(r));
    COL* last = r.last_col;
    if (last == nullptr) fail(r, "MIN step without a column");
    // Storing the value in the argument's own column overwrites that column, but lets the value be
    // tested for NULL and pushed twice below. A NULL leaves the minimum as it was.
    STK_PopColumn(r.stk, last);
    if (COL_IsNull(last)) return;
    STK_PushColumn(r.stk, last);
    STK_PushColumn(r.stk, res);
    // With a minimum of 5, a value of 3 is not greater and replaces it, while 7 is greater and is
    // dropped. Equal values are stored again without effect.
    if (!STK_RelopVal(r.stk, STK_REL_GT)) {
        STK_PushColumn(r.stk, last);
        STK_PopColumn(r.stk, res);
    }
}

void op_agg_max(Run& r) {
    COL* res = result_column(r, column_no(r));
    const STK_ITEM* top = STK_Top(r.stk);
    if (top == nullptr) STK_Raise(r.stk, SQLSTATE_MEMORY);
    if (top->type == STK_NULL) {
        STK_PopNoTrim(r.stk);
        return;
    }
    // The comparison uses up one copy and the stored maximum; the other copy is left to be stored
    // or dropped. Both branches below must remove it, or the stack would grow with each row.
    STK_Dup(r.stk);
    STK_PushColumn(r.stk, res);
    if (!STK_RelopVal(r.stk, STK_REL_LT)) STK_PopColumn(r.stk, res);
    else STK_PopNoTrim(r.stk);
}

void add_one(Run& r, COL* col) {
    STK_PushColumn(r.stk, col);
    STK_PushInt(r.stk, 1);
    STK_Arithmetic(r.stk, STK_OP_ADD);
    STK_PopColumn(r.stk, col);
}

void op_agg_count(Run& r) { add_one(r, result_column(r, column_no(r))); }

// COUNT of a column: rows where the input column is NULL are skipped, whereas op_agg_count counts
// the row whatever it holds.
void op_agg_count_column(Run& r) {
    uint32_t c = column_no(r);
    if (!COL_IsNull(source_column(r, c))) add_one(r, result_column(r, c));
}

void op_subquery(Run& r) { r.selected = subquery(r, byte(r)); }

// Brings the subquery up to date before its row count is read, since a count from an earlier outer
// row could be wrong.
void op_scalar_subquery(Run& r) {
    QRY* sub = subquery(r, byte(r));
    r.selected = sub;
    QRY_Check(sub);
    int32_t n = QRY_RowCount(sub);
    if (n > 1) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "Subquery result using single-row operation may only have one row, (had %d)", n);
        fail(r, text);
    }
    COL* first = position_column(r, result_table(r, sub), 0);
    if (n == 0) {
        // The result column is set to NULL as well, so that a later OP_SUBQUERY_COLUMN does not
        // read a value left from an earlier run.
        COL_SetNull(first);
        STK_PushNull(r.stk);
    } else {
        STK_PushColumn(r.stk, first);
    }
}

// Reads the subquery's result as it stands without calling QRY_Check, so an earlier step must have
// brought it up to date.
void op_subquery_column(Run& r) {
    QRY* sub = subquery(r, byte(r));
    r.selected = sub;
    COL* col = position_column(r, result_table(r, sub), column_no(r));
    r.last_col = col;
    STK_PushColumn(r.stk, col);
}

void op_between(Run& r) { STK_Between(r.stk); }
void op_like_lo(Run& r) { STK_LikeLo(r.stk); }
void op_like_hi(Run& r) { STK_LikeHi(r.stk); }

QRY* selected(Run& r) {
    if (r.selected == nullptr) fail(r, "Subquery bound without a selected subquery");
    return r.selected;
}
void op_subq_lo(Run& r) { STK_SubqLo(r.stk, selected(r), r.qry); }
void op_subq_hi(Run& r) { STK_SubqHi(r.stk, selected(r)); }

void op_jump(Run& r) { r.pc = jump_target(r); }
void op_jump_false(Run& r) {
    const uint8_t* t = jump_target(r);
    if (STK_PopInt(r.stk) == 0) r.pc = t;
}
// Serves short-circuit evaluation. When the left side is true its value is put back and the right
// side is skipped; when it is 0 it is dropped, so the right side alone gives the answer and one
// value remains either way.
void op_jump_true_keep(Run& r) {
    const uint8_t* t = jump_target(r);
    int32_t v = STK_PopInt(r.stk);
    if (v != 0) {
        STK_PushInt(r.stk, v);
        r.pc = t;
    }
}
void op_jump_false_keep(Run& r) {
    const uint8_t* t = jump_target(r);
    int32_t v = STK_PopInt(r.stk);
    if (v == 0) {
        STK_PushInt(r.stk, v);
        r.pc = t;
    }
}

void op_call_sfn(Run& r) {
    int n = byte(r);
    int argc = byte(r);
    SFN_Evaluate(r.stk, n, argc);
}
void op_concat(Run& r) { SFN_Evaluate(r.stk, SFN_CONCAT, 2); }

void op_datetime(Run& r) {
    // The opcode must be saved before pc moves over the text, because afterwards pc[-1] is the
    // text's closing zero byte.
    uint8_t op = r.pc[-1];
    const char* text = reinterpret_cast<const char*>(r.pc);
    r.pc += std::strlen(text) + 1;
    STMT* stmt = r.stk->stmt;
    if (op == OP_DATE) {
        DATE_STRUCT d{};
        CToC(stmt, SQL_C_CHAR_CODE, text, SQL_C_DATE_CODE, &d, sizeof d);
        STK_PushDate(r.stk, d);
    } else if (op == OP_TIME) {
        TIME_STRUCT t{};
        CToC(stmt, SQL_C_CHAR_CODE, text, SQL_C_TIME_CODE, &t, sizeof t);
        STK_PushTime(r.stk, t);
    } else {
        TIMESTAMP_STRUCT ts{};
        CToC(stmt, SQL_C_CHAR_CODE, text, SQL_C_TIMESTAMP_CODE, &ts, sizeof ts);
        STK_PushTstamp(r.stk, ts);
    }
}

void op_compare(Run& r) { STK_Compare(r.stk); }

void op_long(Run& r) {
    int32_t v;
    std::memcpy(&v, r.pc, sizeof v);
    r.pc += sizeof v;
    STK_PushInt(r.stk, v);
}

void op_double(Run& r) {
    double d;
    std::memcpy(&d, r.pc, sizeof d);
    r.pc += sizeof d;
    STK_PushDouble(r.stk, d);
}

void op_call_user(Run& r) {
    int argc = byte(r);
    int s = byte(r);
    UF_EvalFunction(table(r, r.qry, s), r.stk, argc);
}

void op_minmax(Run& r) {
    // Saved first, since byte(r) advances pc and pc[-1] would then be the argument count.
    uint8_t op = r.pc[-1];
    STK_MinMax(r.stk, byte(r), op == OP_GREATEST ? STK_GREATEST : STK_LEAST);
}

// A mismatch pushes a "never" marker instead of a plain 0. If that is the final value, Interpret
// returns 0 and also sets the stack's never flag.
void op_eq_or_never(Run& r) {
    if (STK_RelopVal(r.stk, STK_REL_EQ)) STK_PushInt(r.stk, 1);
    else STK_PushNever(r.stk);
}

void op_view_enter(Run& r) {
    if (r.depth >= INTERP_VIEW_DEPTH) fail(r, "View Stack overflow");
    QRY* outer = ViewQuery(r.qry);
    if (outer == nullptr) fail(r, "View query not found");
    // Only the current query is saved and changed. Each enter needs its leave before OP_END,
    // because the second pass of Interpret does not restore qry or depth.
    r.views[r.depth++] = r.qry;
    r.qry = outer;
}

void op_view_leave(Run& r) {
    if (r.depth == 0) fail(r, "View Stack error");
    r.qry = r.views[--r.depth];
}

void op_eq_inindex(Run& r) {
    int eq = STK_RelopVal(r.stk, STK_REL_EQ);
    if (!eq) {
        LOGMSG(connection(r), LOG_DBG, "ININDEX(EQ) Activating");
        QRY_SetInIndex(r.qry, 2);
    }
    STK_PushInt(r.stk, eq);
}

struct Dispatch {
    Handler h[256];
    constexpr Dispatch() : h{} {
        // All 256 entries start as op_bad, so the loop can call through the table without a range
        // or null test, and an unassigned byte raises an error.
        for (Handler& x : h) x = op_bad;
        h[OP_NOP] = op_nop;
        h[OP_ADD] = h[OP_SUB] = h[OP_MUL] = h[OP_DIV] = h[OP_MOD] = op_arith;
        h[OP_AND] = h[OP_OR] = op_logic;
        h[OP_NOT] = h[OP_NEG] = op_unary;
        h[OP_PARAM] = op_param;
        h[OP_STRING] = op_string;
        h[OP_COLUMN] = op_column;
        h[OP_RESULT_COLUMN] = op_result_column;
        h[OP_OUTER_COLUMN] = op_outer_column;
        h[OP_IN_BEGIN] = op_in_begin;
        h[OP_NULL] = op_null;
        h[OP_LIKE] = op_like;
        h[OP_QUANT] = op_quant;
        h[OP_EXISTS] = op_exists;
        h[OP_STORE_COLUMN] = op_store_column;
        h[OP_STORE_RESULT] = op_store_result;
        h[OP_INT1] = op_int<1>;
        h[OP_INT2] = op_int<2>;
        h[OP_INT3] = op_int<3>;
        h[OP_INT4] = op_int<4>;
        h[OP_NUMERIC] = op_numeric;
        h[OP_EQ] = h[OP_NE] = h[OP_LT] = h[OP_GT] = h[OP_LE] = h[OP_GE] = op_relop;
        h[OP_IN_ITEM] = op_in_item;
        h[OP_END] = op_end_marker;
        h[OP_AGG_AVG] = op_agg_avg;
        h[OP_AGG_SUM] = op_agg_sum;
        h[OP_AGG_MIN] = op_agg_min;
        h[OP_AGG_MAX] = op_agg_max;
        h[OP_AGG_COUNT] = op_agg_count;
        h[OP_SUBQUERY] = op_subquery;
        h[OP_SCALAR_SUBQUERY] = op_scalar_subquery;
        h[OP_IN_END] = op_in_end;
        h[OP_SUBQUERY_COLUMN] = op_subquery_column;
        h[OP_BETWEEN] = op_between;
        h[OP_LIKE_LO] = op_like_lo;
        h[OP_LIKE_HI] = op_like_hi;
        h[OP_SUBQ_LO] = op_subq_lo;
        h[OP_SUBQ_HI] = op_subq_hi;
        h[OP_JUMP] = op_jump;
        h[OP_JUMP_FALSE] = op_jump_false;
        h[OP_CALL_SFN] = op_call_sfn;
        h[OP_DATE] = h[OP_TIME] = h[OP_TIMESTAMP] = op_datetime;
        h[OP_COMPARE] = op_compare;
        h[OP_JUMP_TRUE_KEEP] = h[OP_JUMP_TRUE_KEEP2] = op_jump_true_keep;
        h[OP_CONCAT] = op_concat;
        h[OP_LONG] = op_long;
        h[OP_AGG_COUNT_COLUMN] = op_agg_count_column;
        h[OP_DOUBLE] = op_double;
        h[OP_CALL_USER] = op_call_user;
        h[OP_IS] = op_is;
        h[OP_JUMP_FALSE_KEEP] = op_jump_false_keep;
        h[OP_GREATEST] = h[OP_LEAST] = op_minmax;
        h[OP_EQ_OR_NEVER] = op_eq_or_never;
        h[OP_VIEW_ENTER] = op_view_enter;
        h[OP_VIEW_LEAVE] = op_view_leave;
        h[OP_EQ_ININDEX] = op_eq_inindex;
    }
};
constexpr Dispatch kDispatch{};

}  // namespace

// Does not return. The error is recorded on the statement when the query has one, and the throw
// then ends the run; a null address is reported as 0x00.
void bad_code(QRY* qry, const uint8_t* address) {
    STMT* stmt = QRY_Stmt(qry);
    char text[80];
    std::snprintf(text, sizeof text, "Undefined byte code 0x%02X", address ? *address : 0);
    LOGMSG(stmt ? STMT_Connection(stmt) : nullptr, LOG_ERR, "%s", text);
    if (stmt) STMT_ErrorWithState(__FILE__, __LINE__, stmt, 0, SQLSTATE_GENERAL_ERROR, text);
    throw ErrorTrap{nullptr};
}

namespace {

// The commonest row filter, a column against an integer literal ("AMT = 7"): where the column
// holds an INTEGER value and nothing about the join level changes what the column instruction
// pushes, the answer the instructions give, without running them. Else false.
bool column_against_literal(QRY* qry, const uint8_t* code, int* result) {
    const uint8_t* p = code;
    if (*p++ != OP_COLUMN) return false;
    const int slot = *p++;
    const uint32_t number = OP_GetColumn(p);
    const uint8_t lit = *p++;
    if (lit < OP_INT1 || lit > OP_INT4) return false;
    uint32_t v = 0;
    // INT1 to INT4 are consecutive opcodes, so the difference gives the number of value bytes:
    // INT1 reads one, INT4 reads four.
    for (int i = 0; i <= lit - OP_INT1; ++i) v = (v << 8) | *p++;
    const uint8_t rel = *p++;
    // The program must end right after the comparison. Anything more, such as an AND, needs the
    // full interpreter.
    if (rel < OP_EQ || rel > OP_GE || *p != OP_END) return false;
    STK* stk = QRY_Stack(qry);
    // In these join states op_column might push a marker instead of the value, so the shortcut
    // steps aside. A query without a stack does too, as STK_Init has yet to run for it.
    if (stk == nullptr || stk->upper_flag || (QRY_FullOuterActive(qry) > 0 && !stk->prev_level_flag)) return false;
    COL* col = TAB_ColumnByNumber(QRY_Table(qry, slot), static_cast<int>(number));
    // A missing column also goes the long way, where column_by_number raises the proper error.
    if (col == nullptr || COL_NotAvailable(col) || COL_CType(col) != SQL_C_LONG_CODE || COL_DataLen(col) != 4 ||
        COL_IsNull(col))
        return false;
    int32_t a;
    std::memcpy(&a, COL_Buffer(col), sizeof a);
    *result = compare_ints(rel, a, static_cast<int32_t>(v));
    STK_Reset(stk);   // as the run leaves it: empty, no "never" from an earlier row
    return true;
}

}  // namespace

// Returns the truth of the program for the current row: 1 or 0 when it ends on an INTEGER, else
// what STK_IntValue makes of the top item.
int Interpret(QRY* qry, const uint8_t* code) {
    int quick;
    if (column_against_literal(qry, code, &quick)) return quick;
    Run r;
    r.pc = code;
    r.start = code;
    r.qry = qry;
    r.stk = STK_Init(qry);
    r.depth = 0;
    r.run = 0;
    r.last_col = nullptr;
    r.selected = nullptr;
    r.in_end = nullptr;
    r.in_index_seen = 0;
    for (;;) {
        uint8_t op = *r.pc++;
        if (op != OP_END) {
            kDispatch.h[op](r);
            continue;
        }
        STK* stk = r.stk;
        if (stk->count > 0 && stk->items[stk->count - 1].type == SQL_C_LONG_CODE) {
            // The usual ending, as STK_IntValue reads it.
            STK_ITEM& top = stk->items[--stk->count];
            stk->used = static_cast<size_t>(top.data - stk->data);
            int32_t v;
            std::memcpy(&v, top.data, sizeof v);
            // Reducing to 0 or 1 matters: an ordinary integer result of -1 is returned as 1 and is
            // not mistaken for "don't know".
            return v != 0;
        }
        int v = STK_IntValue(stk);
        if (v == -1 && r.run == 0) {
            // A deferred correlated quantifier: run again, this time evaluating it.
            r.run = 1;
            STK_Reset(r.stk);
            r.pc = r.start;
            r.last_col = nullptr;
            r.selected = nullptr;
            r.in_end = nullptr;
            continue;
        }
        if (v == -2) {
            r.stk->never = 1;
            return 0;
        }
        return v;
    }
}

// Evaluates a condition with the table at the given plan level treated as having no value yet. The
// flag also keeps Interpret off its shortcut, which would read that table's buffer. Interpret
// calls STK_Init again, so STK_Init must leave these flags alone.
int UpperInterpret(QRY* qry, const uint8_t* code, int level) {
    STK* stk = STK_Init(qry);
    ScopedSet<int> flag(stk->upper_flag, 1);
    ScopedSet<int> lev(stk->upper_level, level);
    return Interpret(qry, code);
}

int PrevLevInterpret(QRY* qry, const uint8_t* code) {
    STK* stk = STK_Init(qry);
    // Makes op_column read real values of tables that an active full outer join would otherwise
    // hide, and lets the literal shortcut run in that state too.
    ScopedSet<int> flag(stk->prev_level_flag, 1);
    return Interpret(qry, code);
}
