// sfn.h - the scalar-function table and its evaluation.
// The ODBC scalar functions (string, numeric, time and date, system, conversion) live in one
// static table, odbc_func; a function's number is its index. The SQL compiler looks functions up
// by name and asks for the result type and precision of a call, SQLGetInfo reports the supported
// functions from the table, the interpreter runs OP_CALL_SFN through SFN_Evaluate and the
// pass-through layer writes calls back as SQL text by name. Handlers take their arguments from
// the value stack (the last argument on top) and push one result.
//
// Data errors fail the statement with S1000 "Data Error in Scalar Function %s"; out-of-range and
// divide-by-zero conditions of the numeric functions log a WRN line and give NULL.
#pragma once
#include <cstdint>

struct STK;
struct PtList;

// One table entry.
struct SFN_ENTRY {
    const char* name;
    int32_t nargs;          // a fixed count n, or max * 100 + min (302: two or three)
    int32_t category;       // SQLGetInfo type: 48 CONVERT, 49 NUMERIC, 50 STRING, 51 SYSTEM, 52 TIMEDATE
    uint32_t bit;           // the function's bit within its category
    int32_t sqltype;        // result SQL type
    int (*handler)(STK* stk, int argc);
    int32_t special;        // 1 USER, 2 PI, 3 DATABASE (written without parentheses), else 0
};

constexpr int SFN_COUNT = 67;
constexpr int SFN_CONCAT = 2;        // the function OP_CONCAT calls
constexpr int SFN_IFNULL = 62;       // the one function that sees NULL arguments
constexpr int SFN_TEXT_MAX = 256;    // characters of a string function's result
constexpr int SFN_ARG_MAX = 254;     // characters of a text argument
extern const SFN_ENTRY odbc_func[SFN_COUNT];

// Lookup.
int SFN_FuncNo(const char* name);                // case-blind, trailing blanks ignored; -1 none
const char* SFN_FuncName(int n);                 // NULL outside 0..66
const char* SFN_FuncNameWithSpecial(int n, int32_t* special);
int32_t SFN_NumArgs(int n);                      // the stored count field; -1 outside the table

// Result type and precision of a call with the compiler's argument list (PtList of PTNODE).
int32_t SFN_SQLType(int n, PtList* args);
int32_t SFN_Precision(int n, PtList* args);

// SQLGetInfo masks: 48-52 the category masks, 109 and 110 all nine interval bits, else 0.
uint32_t SFN_SupportedFunctions(int info_type);
uint32_t SFN_SupportedConversions(int info_type);   // 0

// Runs function n on the top argc values (the count actually passed). Except for IFNULL a NULL
// argument gives a NULL result without running the handler.
int SFN_Evaluate(STK* stk, int n, int argc);

// ---- the clock ----
int Current_Year();   // the local year minus 2000 (years since 1900, minus 100)
