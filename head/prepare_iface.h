// prepare_iface.h - the two stages of preparing a statement's text, as the view driver runs
// them on a view's nested statement. The prepare pipeline defines them; until it lands, tests
// link weak doubles (tests/doubles/view_prepare_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once
#include <cstdint>

struct STMT;
struct Ptree;

Ptree* PrepareStage1(STMT* stmt, const char* text, int32_t length);   // parse and resolve
void   PrepareStage2(STMT* stmt, Ptree* tree);                        // generate the statement
