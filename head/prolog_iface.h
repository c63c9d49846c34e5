// prolog_iface.h - the profiler's entry for a statement whose cursor is closed. The profiler
// module defines it; until it lands, tests link a weak double (tests/doubles/exec_ddl_double.cpp).
#pragma once

struct STMT;

int PrologMsg(STMT* stmt);   // writes the statement's entry when profiling applies; 0
