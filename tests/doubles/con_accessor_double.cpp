// Weak stand-ins of the connection accessors that the SQL parser reads (head/con_iface.h),
// reading the same CON fields as the real ones. Several test doubles link the parser into every
// test program; without these, each parser reference would pull the whole connection module in,
// whose real posting and INI functions would then replace the doubles other tests steer (the
// log's, for example). A test that uses the connection module itself links the real functions,
// which win over these.
#include <cstring>

#include "engine/api/con.h"
#include "head/con_iface.h"

__attribute__((weak)) const char* CON_Qualifier(CON* con) { return con->Qualifier; }
__attribute__((weak)) int32_t CON_DefaultMaxRows(CON* con) { return con->MaxRows; }
__attribute__((weak)) int CON_SubqryDistinct(CON* con) { return con->SubqryDistinct; }
__attribute__((weak)) int CON_IgnoreMaximumGroupBy(CON* con) { return con->IgnoreMaximumGroupBy; }

// Without translation hooks: the copy the real function makes.
__attribute__((weak)) int CON_TranslateDriverToDS(CON*, int type, const char* source, int32_t source_length,
                                                  char* target, int32_t target_size, int32_t* length_out) {
    if (source_length == -3) source_length = source ? int32_t(std::strlen(source)) : 0;
    if (source_length < 0 || source == nullptr) source_length = 0;
    if (target_size < 0) target_size = 0;
    int32_t n = source_length < target_size ? source_length : target_size;
    if (n > 0 && source != target) std::memmove(target, source, size_t(n));
    if ((type == 1 || type == 12 || type == -1) && source_length < target_size) target[source_length] = '\0';
    if (length_out) *length_out = source_length;
    return 1;
}
