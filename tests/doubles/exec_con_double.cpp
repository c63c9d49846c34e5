// Test doubles of the connection settings the evaluator reads. They read the same fields of the
// connection record as the settings module does, so a test steers them by filling a zeroed CON
// (CON con{}; con.ConversionCheck = 1; ...) whichever definition ends up linked.
#include "engine/api/con.h"
#include "head/con_iface.h"

__attribute__((weak)) int32_t CON_ConversionCheck(CON* con) { return con ? con->ConversionCheck : 1; }
__attribute__((weak)) int32_t CON_NullUnknown(CON* con) { return con ? con->NullUnknown : 0; }
__attribute__((weak)) int32_t CON_GetDivZeroRtn(CON* con) { return con ? con->DivZeroRtn : 9; }
__attribute__((weak)) int32_t CON_MaxStackSize(CON* con) { return con ? con->MaxStackSize : 32; }
__attribute__((weak)) int32_t CON_MaxStackData(CON* con) { return con ? con->MaxStackData : 32; }
__attribute__((weak)) int32_t CON_SWLNoStringTrim(CON* con) { return con ? con->SWLNoStringTrim : 0; }
__attribute__((weak)) int32_t CON_FixedLengthCharType(CON* con) { return con ? con->FixedLengthCharType : 0; }
__attribute__((weak)) int32_t CON_AllowInvalidDates(CON* con) { return con ? con->AllowInvalidDates : 0; }
__attribute__((weak)) int32_t CON_LeadingZero(CON* con) { return con ? con->LeadingZero : 1; }
__attribute__((weak)) int32_t CON_ZeroPadDecimal(CON* con) { return con ? con->ZeroPadDecimal : 0; }
