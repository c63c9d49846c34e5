// dsd_builtin.cpp - link functions of the built-in drivers whose modules do not link themselves:
// the dictionary ($$KPR, whose module gives its descriptor through KPR_Driver), and GENERIC record
// files, whose module sits above the engine and installs its descriptor (DS_SetGenericDriver). The
// log and profiler tables link themselves (logtab.cpp), views theirs (view.cpp), the pass-through
// driver its own (qss.cpp). Each is registered at its fixed place so every handle stays what the
// catalog has stored; until GENERIC's module installs its descriptor, the placeholder offers no
// capability, so the dispatch answers a call with its missing-capability error rather than a
// made-up result.
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"

namespace {

const DSD kGeneric = {"GENERIC", 0, nullptr, DSD_TYPE_GENERIC, "1.00.0000", nullptr, 0};
const DSD* g_generic = &kGeneric;

}  // namespace

void KPR_Link(CON* con) { AddDataSource(con, KPR_Driver()); }
void GEN_Link(CON* con) { AddDataSource(con, g_generic); }
void DS_SetGenericDriver(const DSD* dsd) { g_generic = dsd != nullptr ? dsd : &kGeneric; }
