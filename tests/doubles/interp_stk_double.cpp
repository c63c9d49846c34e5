// Test doubles of the value stack's subquery operations: the quantified comparison pops the
// tested value and pushes the subquery stand-in's quant_result (negative: STK_DONTKNOW); EXISTS pushes whether it has
// rows; the bounds push its first result column.
#include "engine/exec/stk.h"
#include "head/qry_iface.h"
#include "head/stk_iface.h"
#include "head/tab_iface.h"
#include "tests/doubles/interp_doubles.h"

namespace {
InterpQuery* q_of(QRY* q) { return reinterpret_cast<InterpQuery*>(q); }
}  // namespace

__attribute__((weak)) void STK_EvalQuant(STK* stk, int relop, int quantifier, QRY* subq, QRY*, int*) {
    interp_calls().quant_ops.push_back(relop * 256 + quantifier);
    QRY_Check(subq);
    STK_PopNoTrim(stk);
    if (q_of(subq)->quant_result < 0) STK_PushDontKnow(stk);   // a result still undecided
    else STK_PushInt(stk, q_of(subq)->quant_result);
}
__attribute__((weak)) void STK_PushExists(STK* stk, QRY* subq) {
    QRY_Check(subq);
    STK_PushInt(stk, QRY_RowCount(subq) > 0);
}
__attribute__((weak)) void STK_SubqLo(STK* stk, QRY* subq, QRY*) { STK_PushColumn(stk, TAB_Column(QRY_ResultTable(subq), 0)); }
__attribute__((weak)) void STK_SubqHi(STK* stk, QRY* subq) { STK_PushColumn(stk, TAB_Column(QRY_ResultTable(subq), 0)); }
