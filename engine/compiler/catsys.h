// catsys.h - the system tables a new dictionary gets beyond the kernel, and their seed rows.
// While a new dictionary is created (engine/compiler/catker.h: the kernel first, the bootstrap
// rows last) three steps run their CREATE, INDEX, UPDATE and INSERT texts on the connection with
// InternalMode on, each under its creation mode: views, the older privilege tables and the ODBC
// catalog tables with the type list (mode 2); path names and the dictionary revision (mode 1);
// alternative indexes and index statistics and, with the join engine, the external-source, dialect
// and function-translation tables with their rows (mode 0). The layouts are a file format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/compiler/catker.h"

struct CON;

constexpr int kCatSysTabDef1 = 6;
constexpr int kCatSysTabDef2 = 2;
constexpr int kCatSysTabDef3 = 2;
constexpr int kCatSysTabDef3a = 5;

// The built-in definition arrays and seed texts.
const CAT_TABDEF* CAT_SysTabDef1();
const CAT_TABDEF* CAT_SysTabDef2();
const CAT_TABDEF* CAT_SysTabDef3();
const CAT_TABDEF* CAT_SysTabDef3a();
const std::vector<std::string>& CAT_TypeInserts();       // the odbc_types rows, in order
const char* const* CAT_FunctionSets();                  // dialect texts, ended by NULL

// One function translation row of KPREXTFUNC.
struct CAT_FUNCROW {
    std::string type, funcname, newname, translation;
};
// The rows of one function-set text: the type, then "#name", "#name=new" or "#name=new(args)"
// items up to the first empty one ("##").
std::vector<CAT_FUNCROW> CAT_FunctionRows(const char* set);

// Creation steps.
void CAT_CreateOtherTables1(CON* con);
int32_t CAT_CreateOtherTables2(CON* con);
void CAT_CreateOtherTables3(CON* con);
void CAT_InsertFunctionData(CON* con);   // a row that cannot be inserted is skipped
