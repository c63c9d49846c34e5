// recon.h - remote SQL text from the engine's byte code.
// The pass-through regeneration (reconq.h, recondml.h) never returns to the statement's SQL text:
// it reads the byte code the compiler generated for each predicate, key range, assignment and
// projection and writes it back as SQL text in the dialect of the remote database. This module is
// that translator (recon_line) with its helpers: a stack of texts mirroring the interpreter's value
// stack, operator words, quoting of names and literals, date and time literals, and function
// translation through the remote type's function list.
//
// Texts can carry markers, bytes that never occur in SQL text:
//   kReconUntranslatable (4)  this value or predicate stays with the engine
//   kReconParam (2) + digits  a value the engine supplies at execution (a ReconParam's number)
//   kReconResult (3) n (3)    result column n of the query (resolved by aggregate push-down)
// A text holding byte 4 anywhere is untranslatable.
//
// What goes into remote text never changes the remote statement's meaning: names outside
// letters, digits, "_", "$", "#", "-" and blanks fail the regeneration; string values double
// their quotes, and one holding a backslash or a control byte stays local; numbers are written
// with "." whatever the locale; doubles keep 17 significant digits; negation is parenthesised.
// Texts grow as needed.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TAB;
struct COL;
struct QRY;
struct STMT;
struct CAT_EXTSRC;
struct CON;

constexpr char kReconUntranslatable = '\x04';
constexpr char kReconParam = '\x02';
constexpr char kReconResult = '\x03';

// Failure numbers (each site its own; they reach "Failed to generate remote query (%d)").
enum ReconFailure : int {
    RECON_OK = 0,
    RECON_BAD_OPCODE = 501,        // an opcode the translator does not know
    RECON_BAD_AFTER_NULL = 502,    // OP_NULL followed by something else than a store, = or IS
    RECON_BAD_NAME = 503,          // a name that cannot be written into remote text
    RECON_STACK = 504,             // an operator without its operands (damaged code)
    RECON_NO_SFU = 505,            // SELECT ... FOR UPDATE the source cannot do
    RECON_NO_WCO = 506,            // WHERE CURRENT OF the source cannot do
    RECON_NO_SPLIT = 507,          // a split UPDATE or DELETE the source cannot do
    RECON_PK_SPLIT = 508,          // a primary-key split, not available
    RECON_DROP_INDEX = 509,        // DROP INDEX of a remote table
    RECON_NO_TYPE_TEXT = 510,      // CREATE TABLE column of a type without remote text
    RECON_CURSOR = 511,            // WHERE CURRENT OF a cursor that is not a SELECT
};

// One value a remote statement takes from the engine (the source fields of the driver's
// parameter record).
struct ReconParam {
    int32_t number = 0;            // marker number, then the binding number of its statement
    int32_t engine_param = 0;      // the statement's own parameter, 0 for a column value
    int32_t result_table = 0;      // the column belongs to the query's result table
    int32_t outer_level = 0;
    int32_t view_depth = 0;
    int32_t subquery = 0;          // 1 + subquery slot, 0 none
    int32_t slot = 0;              // table slot of the query
    int32_t column = 0;            // column number (position for a result-table column)
    int32_t rowid = 0;             // the value is the rowid buffer
    int32_t statement = 0;         // 1 main, 2 second, 0 unused
};

// What the regeneration keeps per table while it builds one statement's remote texts.
struct ReconTab {
    char alias = 0;                // "A", "B" ... within the remote statement; 0 not part of it
    int32_t partial = 0;           // a subquery predicate on this table stays with the engine
    int32_t combined = 0;          // read by another table's remote statement
    int32_t outer_join = 0;        // the statement holds an outer join
    std::string select_work;       // select items separated by byte 1
    std::string from, where, group_by, having, order_by;
    std::vector<ReconParam> params;
    std::vector<COL*> bound;       // the columns the main statement returns, in order
    bool has_main = false, has_second = false;
    std::string main, second;
    int32_t strategy = 0;
    int32_t extended_fetch = 0;
    int32_t rowid_column = 0;      // result column of the fetched rowid, 0 none
    TAB* positioned_via = nullptr;
    TAB* rowid_source = nullptr;
};

// The state of one regeneration: per table and per query block.
struct ReconEnv {
    STMT* stmt = nullptr;
    std::map<TAB*, ReconTab> tabs;
    std::map<QRY*, int32_t> numbers;   // query numbers (1 the first block)
    std::map<QRY*, int32_t> remote;    // subqueries whose text an enclosing text may hold
    int32_t embedding = 0;
    int32_t lost = 0;                  // counts parts of predicates and values left to the engine
    size_t built = 0;                  // bytes of text the translator has made (its work)             // > 0 while a subquery is written into an enclosing text
    ReconTab& of(TAB* t) { return tabs[t]; }
    int32_t number_of(QRY* q) const {
        auto it = numbers.find(q);
        return it == numbers.end() ? 0 : it->second;
    }
};

// Translates code into out (appended; see the module comment for stop_col). Returns 0 or a
// ReconFailure. consumed, when not NULL, receives the number of code bytes read.
int recon_line(ReconEnv& env, const uint8_t* code, QRY* qry, TAB* target, int stop_col, std::string* out,
               int32_t* consumed, int no_alias);

// The entries an assignment list leaves, one per OP_STORE_COLUMN in code order, each
// "table.column = value" (the value untranslatable when it holds the marker).
int recon_stores(ReconEnv& env, const uint8_t* code, QRY* qry, TAB* target, std::vector<std::string>* entries, int no_alias);

// Helpers the regeneration shares.
bool recon_name_ok(const char* name);                        // may go into remote text as written
bool recon_untranslatable(const std::string& text);
std::string recon_quote_string(const char* value, bool* local);   // '...' with quotes doubled
std::string recon_double(double d);                          // 17 significant digits, "." always
std::string recon_numeric(const uint8_t* num);               // a NUMERIC value, "." always
int32_t addparam(ReconEnv& env, TAB* target, int32_t view_depth);   // a new parameter; its number
std::string paraminsert(int32_t number);                      // the marker of a parameter
// The column name as written in a select list or expression, with alias ("%c%d.") or without.
std::string recon_column_text(const CAT_EXTSRC* src, char alias, int32_t qnum, const char* name, bool no_alias);
bool check_reserved_progress(const char* name);
bool recon_is_type(const CAT_EXTSRC* src, const char* type);   // the source's dialect is type
// Pieces of a remote SELECT of a table's statement: its select list (" 1" when empty), the
// dialect's no-wait word where the source always takes it (never in an outer join), " WHERE ...".
std::string recon_select_list(const std::string& work);
std::string recon_nowait_part(const CAT_EXTSRC* src, const ReconTab& t);
std::string recon_where_part(const ReconTab& t);
// Logs a name the remote text cannot carry; RECON_BAD_NAME.
int recon_bad_name(CON* con, const char* name);

bool combinable(TAB* a, TAB* b);
bool all_are_combinable(QRY* q);
// Date and time literals in the source's style (kind 1 date, 2 time, 3 timestamp). *local is
// set when the literal cannot be written without losing a part of it.
std::string amend_datelit(const char* literal, int kind, int how, bool* local);

// The text of a subquery written into an enclosing remote statement whose table is target: its
// tables get letters of their own. 0 only when the whole subquery means there exactly what it
// means to the engine (it may stand under NOT); nonzero otherwise (reconq.cpp). The engine still
// runs the subquery itself: the remote text only narrows the rows that come back.
int recon_subquery_text(ReconEnv& env, QRY* sub, TAB* target, std::string* text);
