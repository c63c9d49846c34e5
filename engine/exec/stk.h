// stk.h - the typed value stack.
// Every expression the engine evaluates (predicates, projections, key bounds, aggregates,
// row-selection expressions, scalar and user functions) runs on one value stack per query
// object. The interpreter drives it; the operators (ops.h) and the scalar functions take their
// operands from it and leave their results on it. The stack owns its item array and one data
// area, both allocated once in the statement's memory; it never grows: a full stack is S1001.
// Errors are posted on the stack's statement and end the call through its error trap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/exec/conv.h"

struct STMT;
struct QRY;
struct COL;
struct PRM;
struct CON;

// One value: its type (conv.h), its bytes in the data area and their reserved length (a
// multiple of 8). A popped value stays readable until the next push.
struct STK_ITEM {
    int32_t type;
    uint8_t* data;
    int32_t len;
};

struct STK {
    STMT* stmt;              // every error is posted on it
    int32_t capacity;        // MaxStackSize items
    int32_t count;           // items on the stack
    STK_ITEM* items;
    uint8_t* data;           // the data area
    size_t data_size;        // MaxStackData * 1024 + 6 bytes
    size_t used;             // offset of the first free byte
    int upper_flag;          // 1 while a program runs through UpperInterpret
    int upper_level;         // the join level given to UpperInterpret, else -1
    int never;               // the last program ended with STK_NEVER
    int prev_level_flag;     // 1 while a program runs through PrevLevInterpret
    uint8_t* scratch;        // STK_Convert's buffer of the data area's size, made on first use
};

constexpr int32_t STK_DEFAULT_ITEMS = 32;   // MaxStackSize when the setting is 0 or absent
constexpr int32_t STK_DEFAULT_DATA_KB = 32; // MaxStackData likewise

// Set-up.
STK* STK_New(STMT* stmt);          // a stack sized by the statement's connection settings
STK* STK_Init(QRY* qry);           // the query's stack (made on first use), emptied
int  STK_Never(QRY* qry);          // the never flag of the query's stack
void STK_Reset(STK* stk);          // empties a stack (item count, bytes used, never flag)

// Pushes.
void STK_PushColumn(STK* stk, COL* col);
void STK_PushString(STK* stk, const char* text);
void STK_PushText(STK* stk, int32_t type, const char* text, size_t length);   // CHAR or long text
void STK_PushNumeric(STK* stk, const uint8_t* num);
void STK_PushLongVarBinary(STK* stk, const void* value);   // 7 length digits, then the bytes
void STK_PushDate(STK* stk, const DATE_STRUCT& date);
void STK_PushTime(STK* stk, const TIME_STRUCT& time);
void STK_PushTstamp(STK* stk, const TIMESTAMP_STRUCT& ts);
void STK_PushParam(STK* stk, PRM* prm);
void STK_PushInt(STK* stk, int32_t n);
void STK_PushLong(STK* stk, int32_t n);
void STK_PushDouble(STK* stk, double d);
void STK_PushNull(STK* stk);
void STK_PushYes(STK* stk);
void STK_PushDontKnow(STK* stk);
void STK_PushNever(STK* stk);
void STK_PushAlways(STK* stk);
void STK_PushValue(STK* stk, int32_t type, const void* bytes, size_t length);  // raw copy
void STK_RePush(STK* stk, const STK_ITEM& item);
void STK_Dup(STK* stk);

// Pops.
STK_ITEM STK_PopNoTrim(STK* stk);
STK_ITEM STK_Pop(STK* stk);        // trailing blanks of CHAR cut unless SWLNoStringTrim
int32_t  STK_PopInt(STK* stk);     // the item must be INTEGER (07006)
int32_t  STK_PopLong(STK* stk);
int      STK_IntValue(STK* stk);   // truth value: 0 empty, -1 don't know, -2 never, 1 always, 1/0
char*    STK_PopChar(STK* stk);    // the value as text (NULL: the empty text)
// Pops a CHAR value (07006 otherwise) into buffer: the bytes the text had before its trailing
// blanks were cut, at most capacity bytes, no terminator added.
void     STK_PopString(STK* stk, char* buffer, size_t capacity);
double   STK_PopDouble(STK* stk);
void     STK_PopDateNull(STK* stk, DATE_STRUCT* date);
void     STK_PopTime(STK* stk, TIME_STRUCT* time);
void     STK_PopTstamp(STK* stk, TIMESTAMP_STRUCT* ts);
void     STK_PopColumn(STK* stk, COL* col);
void     STK_Convert(STK* stk, int32_t ctype);

// Inspection.
const STK_ITEM* STK_Top(const STK* stk);   // the top item, NULL when empty
CON* STK_Connection(const STK* stk);       // the statement's connection, NULL without one

// Raising on the stack's statement (standard text, or a text of ours).
[[noreturn]] void STK_Raise(STK* stk, const char* state);
[[noreturn]] void STK_RaiseText(STK* stk, const char* state, const char* text);
