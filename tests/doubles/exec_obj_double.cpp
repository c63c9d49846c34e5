// Test doubles of the column, parameter, query and statement accessors the value stack calls;
// the objects are the stand-ins of exec_doubles.h.
#include <algorithm>
#include <cstring>

#include "head/col_iface.h"
#include "head/prm_iface.h"
#include "head/qry_iface.h"
#include "head/stmt_iface.h"
#include "tests/doubles/exec_doubles.h"

namespace {
ExecFakeColumn* col_of(COL* c) { return reinterpret_cast<ExecFakeColumn*>(c); }
ExecFakeParam* prm_of(PRM* p) { return reinterpret_cast<ExecFakeParam*>(p); }
ExecFakeQuery* qry_of(QRY* q) { return reinterpret_cast<ExecFakeQuery*>(q); }
}  // namespace

std::vector<STMT*>& exec_internal_stmts() {
    static std::vector<STMT*> v;
    return v;
}

__attribute__((weak)) int32_t COL_CType(COL* c) { return col_of(c)->ctype; }
__attribute__((weak)) int32_t COL_DataLen(COL* c) { return col_of(c)->len; }
__attribute__((weak)) void* COL_Buffer(COL* c) { return col_of(c)->buffer.data(); }
__attribute__((weak)) int COL_IsNull(COL* c) { return col_of(c)->null ? 1 : 0; }
__attribute__((weak)) void COL_FromC(COL* c, int32_t ctype, const void* data, int32_t length) {
    ExecFakeColumn* f = col_of(c);
    f->stored_type = ctype;
    f->stored_null = ctype == 102 || data == nullptr;
    f->stored = data ? std::string(static_cast<const char*>(data), static_cast<size_t>(length)) : std::string();
    // Like the real store routine for a value of the column's own type: the field takes it.
    f->null = f->stored_null;
    if (!f->stored_null && ctype == f->ctype) {
        f->buffer.assign(static_cast<size_t>(f->len > 0 ? f->len : 0), '\0');
        f->buffer.replace(0, std::min(f->stored.size(), f->buffer.size()), f->stored.substr(0, f->buffer.size()));
    }
}

__attribute__((weak)) int32_t PRM_CType(PRM* p) { return prm_of(p)->ctype; }
__attribute__((weak)) int PRM_IsNull(PRM* p) { return prm_of(p)->null ? 1 : 0; }
__attribute__((weak)) int32_t PRM_DataLen(PRM* p) { return static_cast<int32_t>(prm_of(p)->data.size()); }
__attribute__((weak)) void PRM_GetData(PRM* p, void* dest) {
    std::memcpy(dest, prm_of(p)->data.data(), prm_of(p)->data.size());
}
__attribute__((weak)) int InvalidCType(int32_t t) {
    static const int32_t valid[] = {1, 4, 5, 7, 8, 9, 10, 11, -1, -4, -11, -15, -16, -17, -18, 100};
    return std::find(std::begin(valid), std::end(valid), t) == std::end(valid);
}

__attribute__((weak)) STMT* QRY_Stmt(QRY* q) { return qry_of(q)->stmt; }
__attribute__((weak)) STK* QRY_Stack(QRY* q) { return qry_of(q)->stk; }
__attribute__((weak)) void QRY_SetStack(QRY* q, STK* stk) { qry_of(q)->stk = stk; }

__attribute__((weak)) int STMT_Internal(STMT* stmt) {
    auto& v = exec_internal_stmts();
    return std::find(v.begin(), v.end(), stmt) != v.end();
}

// The subquery reads of the value stack's quantifiers: neutral answers (run every time, no
// rows, no index) so every program that links the operators links; the quantifier tests define
// their own.
#include "head/tio_iface.h"

__attribute__((weak)) int TIO_First(TAB*, int32_t) { return 1; }
__attribute__((weak)) int TIO_Last(TAB*, int32_t) { return 1; }
__attribute__((weak)) int TIO_Next(TAB*) { return 1; }
__attribute__((weak)) int TIO_Read(TAB*, int32_t) { return 2; }
__attribute__((weak)) int32_t TAB_NumInd(TAB*) { return 0; }
__attribute__((weak)) int32_t TAB_IndexMode(TAB*) { return 1; }
__attribute__((weak)) void TAB_SetIndexMode(TAB*, int32_t) {}
