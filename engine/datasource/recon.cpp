// recon.cpp - remote SQL text from byte code (see recon.h).
#include "engine/datasource/recon.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/catacc.h"
#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "head/exec_iface.h"

namespace {

// Names a PROGRESS source reserves; such a column is written in double quotes there.
const char* const kProgressReserved[] = {
"A", "ABS", "ACCUMULATE", "ACOS", "ACTIVE_WINDOW", "ADD", "ADD_MONTHS", "AFTER", 
"ALIAS", "ALL", "ALTER", "AMBIGUOUS", "AN", "ANALYZE", "AND", "ANY", 
"APPLICATION_CONTEXT", "APPLY", "AREA", "ARRAY", "AS", "ASC", "ASCENDING", "ASCII", 
"ASIN", "ASSIGN", "ASYNCHRONOUS", "AT", "ATAN", "ATAN2", "ATTR_SPACE", "AUDIT", 
"AUDIT_ADMIN", "AUDIT_ARCHIVE", "AUDIT_INSERT", "AUDIT_READ", "AUDIT_CONTROL", "AUDIT_POLICY", "AUTHORIZATION", "AUTO_RETURN", 
"AVAILABLE", "AVG", "BACKGROUND", "BEFORE", "BEFORE-HIDE", "BEGIN", "BEGINS", "BELL", 
"BETWEEN", "BIG-ENDIAN", "BIGINT", "BINARY", "BIND", "BINDING", "BIT", "BLANK", 
"BLOB", "BREAK", "BTOS", "BUFFER_COMPARE", "BUFFER_COPY", "BY", "BY_POINTER", "BY_VARIANT_POINTER", 
"CALL", "CAN_DO", "CAN_FIND", "CASCADE", "CASE", "CASE-SENSITIVE", "CAST", "CEILING", 
"CENTERED", "CHAR", "CHAR_LENGTH", "CHARACTER", "CHARACTER_LENGTH", "CHARTOROWID", "CHECK", "CHR", 
"CLEANUP", "CLEAR", "CLIPBOARD", "CLOB", "CLOSE", "CLUSTERED", "COALESCE", "CODEBASE_LOCATOR", 
"COL", "COLGROUP", "COLLATE", "COLON", "COLOR", "COLUMN", "COLUMN_LABEL", "COLUMNS", 
"COMMIT", "COMPILER", "COMPLEX", "COMPONENT_SELF", "COMPRESS", "COM_SELF", "CONCAT", "CONNECT", 
"CONNECTED", "CONSTRAINT", "CONTAINS", "CONTINUE", "CONTROL", "CONVERT", "COPY_LOB", "COS", 
"COUNT", "COUNT_OF", "CPSTREAM", "CREATE", "CROSS", "CTOS", "CURDATE", "CURRENT", 
"CURRENT_DATE", "CURRENT_CHANGED", "CURRENT_LANGUAGE", "CURRENT_WINDOW", "CURRVAL", "CURSOR", "CURTIME", "CVAR", 
"CYCLE", "DATABASE", "DATAPAGES", "DATASERVERS", "DATASET", "DATASET_HANDLE", "DATE", "DAYNAME", 
"DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "DB_NAME", "DBA", "DBCODEPAGE", "DBCOLLATION", "DBNAME", 
"DBPARAM", "DBRESTRICTIONS", "DBTASKID", "DBTYPE", "DBVERSION", "DDE", "DEBLANK", "DEBUGGER", 
"DEBUG_LIST", "DEC", "DECIMAL", "DECIMALS", "DECLARATION", "DECLARE", "DECODE", "DEF", 
"DEFAULT", "DEFAULT_NOXLATE", "DEFAULT_WINDOW", "DEFINE", "DEFINITION", "DEGREES", "DELETE", "DELIMITER", 
"DESC", "DESCENDING", "DESCRIBE", "DESCRIPTOR", "DHTYPE", "DICTIONARY", "DIFFERENCE", "DISABLE", 
"DISCONNECT", "DISP", "DISPLAY", "DISTINCT", "DO", "DOS", "DOUBLE", "DOWN", 
"DROP", "DYNAMIC_FUNCTION", "EACH", "EDITING", "ELSE", "ENABLE", "ENCODE", "END", 
"ENTRY", "ERROR_STATUS", "ESCAPE", "ETIME", "EVENT_GROUP", "EVENT_PROCEDURE", "EXCEPT", "EXCLUSIVE", 
"EXCLUSIVE_LOCK", "EXCLUSIVE_WEB_USER", "EXEC", "EXECUTE", "EXISTS", "EXIT", "EXP", "EXPLICIT", 
"EXPORT", "EXTENT", "FALSE", "FALSE_LEAKS", "FETCH", "FIELD", "FIELDS", "FILE", 
"FILE_INFORMATION", "FILL", "FIND", "FIND_CASE_SENSITIVE", "FIND_GLOBAL", "FIND_NEXT_OCCURRENCE", "FIND_PREV_OCCURRENCE", "FIND_SELECT", 
"FIND_WRAP_AROUND", "FIRST", "FIRST_OF", "FLOAT", "FLOOR", "FOCUS", "FONT", "FOR", 
"FOREIGN", "FORM", "FORMAT", "FOUND", "FRAME", "FRAME_COL", "FRAME_DB", "FRAME_DOWN", 
"FRAME_FIELD", "FRAME_FILE", "FRAME_INDEX", "FRAME_LINE", "FRAME_NAME", "FRAME_ROW", "FRAME_VALUE", "FROM", 
"FROM_CHARS", "FROMNOREORDER", "FROM_PIXELS", "FULL", "FUNCTION_CALL_TYPE", "GATEWAYS", "GET_ATTR_CALL_TYPE", "GETBYTE", 
"GET_BYTE", "GET_CODEPAGES", "GET_COLLATIONS", "GET_KEY_VALUE", "GLOBAL", "GO", "GO_ON", "GO_PENDING", 
"GOTO", "GRANT", "GRAPHIC_EDGE", "GREATEST", "GROUP", "HASH", "HAVING", "HEADER", 
"HELP", "HIDE", "HOST_BYTE_ORDER", "HOUR", "IDENTIFIED", "IF", "IFNULL", "IMMEDIATE", 
"IMPORT", "IN", "INDEX", "INDEXPAGES", "INDICATOR", "INITCAP", "INNER", "INOUT", 
"INPUT", "INPUT_OUTPUT", "INSERT", "INSTR", "INT", "INTEGER", "INTERFACE", "INTERSECT", 
"INTO", "IS", "IS_ATTR_SPACE", "ISOLATION", "JOIN", "KBLABEL", "KEY", "KEYCODE", 
"KEY_CODE", "KEYFUNCTION", "KEY_FUNCTION", "KEYLABEL", "KEY_LABEL", "KEYS", "KEYWORD", "LABEL", 
"LAST", "LAST_DAY", "LAST_EVENT", "LASTKEY", "LAST_KEY", "LAST_OF", "LCASE", "LDBNAME", 
"LEAK_DETECTION", "LEAST", "LEAVE", "LEFT", "LENGTH", "LEVEL", "LIBRARY", "LIKE", 
"LINE_COUNTER", "LINK", "LIST", "LISTING", "LITTLE_ENDIAN", "LOCATE", "LOCK", "LOCKED", 
"LOG", "LOG10", "LOG_MANAGER", "LONG", "LOOKUP", "LOWER", "LPAD", "LTRIM", 
"LVARBINARY", "LVARCHAR", "MACHINE_CLASS", "MAIN", "MAP", "MAX", "MEMBER", "MESSAGE", 
"MESSAGE_LINES", "METADATA_ONLY", "MIN", "MINUS", "MINUTE", "MOD", "MODE", "MODIFY", 
"MONEY", "MONTH", "MONTHNAME", "MONTHS_BETWEEN", "MOUSE", "MPE", "NAME", "NATIONAL", 
"NATURAL", "NCHAR", "NEW", "NEWROW", "NEXT", "NEXT_DAY", "NEXT_PROMPT", "NEXTVAL", 
"NO", "NO_ATTR", "NO_ATTR_SPACE", "NOCOMPRESS", "NO_ERROR", "NO_FILL", "NO_HELP", "NO_HIDE", 
"NO_LABELS", "NO_LOBS", "NO_LOCK", "NO_MAP", "NO_MESSAGE", "NO_PAUSE", "NO_PREFETCH", "NO_RETURN_VALUE", 
"NOT", "NO_UNDO", "NO_VALIDATE", "NOW", "NOWAIT", "NO_WAIT", "NULL", "NULLIF", 
"NULLVALUE", "NUM_ALIASES", "NUMBER", "NUM_DBS", "NUM_ENTRIES", "NUMERIC", "NVL", "OBJECT_ID", 
"ODBC_CONVERT", "ODBCINFO", "OF", "OFF", "OLD", "OLDROW", "ON", "OPEN", 
"OPSYS", "OPTION", "OR", "ORDER", "OS2", "OS400", "OS_APPEND", "OS_COMMAND", 
"OS_COPY", "OS_CREATE_DIR", "OS_DELETE", "OS_DIR", "OS_DRIVES", "OS_ERROR", "OS_RENAME", "OTHERWISE", 
"OUT", "OUTER", "OUTPUT", "OVERLAY", "PAGE", "PAGE_BOTTOM", "PAGE_NUMBER", "PAGE_TOP", 
"PARAMETER", "PASSWORD_FIELD", "PAUSE", "PCTFREE", "PDBNAME", "PERSISTENT", "PI", "PIXELS", 
"POWER", "PRECISION", "PREFIX", "PREPARE", "PREPROCESS", "PRIMARY", "PRIVILEGES", "PRO_ACTIVE", 
"PRO_ASSIGN", "PRO_CAN_CREATE", "PRO_CAN_DELETE", "PRO_CAN_DUMP", "PRO_CAN_LOAD", "PRO_CAN_READ", "PRO_CAN_WRITE", "PRO_CASE_SENSITIVE", 
"PRO_CLIENT_FIELD_TRIGGER", "PRO_CLIENT_FILE_TRIGGER", "PRO_COL_LABEL", "PRO_CONNECT", "PRO_CRC", "PRO_CREATE", "PRO_DATA_TYPE", "PRO_DEFAULT_INDEX", 
"PRO_DELETE", "PRO_DESCRIPTION", "PRO_DUMP_NAME", "PRO_ENABLE_64BIT_SEQUENCES", "PRO_ENABLE_LARGE_KEYS", "PRO_FIND", "PRO_FORMAT", "PRO_FROZEN", 
"PRO_HELP", "PRO_HIDDEN", "PRO_LABEL", "PRO_LOB_SIZE_TEXT", "PRO_NAME", "PRO_ORDER", "PRO_OVERRIDEABLE", "PRO_PROCNAME", 
"PRO_REPL_CREATE", "PRO_REPL_DELETE", "PRO_REPL_WRITE", "PRO_RPOS", "PRO_SA_COL_LABEL", "PRO_SA_FORMAT", "PRO_SA_HELP", "PRO_SA_INITIAL", 
"PRO_SERVER", "PRO_SQL-WIDTH", "PRO_STATUS", "PRO_TYPE", "PRO_UNIFIED_SCHEMA", "PRO_VALEXP", "PRO_VALMSG", "PRO_VIEW_AS", 
"PRO_WORD", "PRO_WRITE", "PROCEDURE", "PROCEDURE_CALL_TYPE", "PROCESS", "PROC_HANDLE", "PROC_STATUS", "PROFILER", 
"PROGRAM_NAME", "PROGRESS", "PROMPT", "PROMPT_FOR", "PROMSGS", "PROPATH", "PROVERSION", "PUBLIC", 
"PUBLISH", "PUT", "PUTBYTE", "PUT_BYTE", "PUT_KEY_VALUE", "QUARTER", "QUERY", "QUERY_TIMEOUT", 
"QUERY_TUNING", "QUIT", "RADIANS", "RAND", "RANGE", "RAW", "RCODE_INFORMATION", "READ_AVAILABLE", 
"READ_EXACT_NUM", "READKEY", "READPAST", "REAL", "RECID", "RECORD", "RECORD_LENGTH", "RECTANGLE", 
"REFERENCES", "REFERENCING", "RELEASE", "RENAME", "REPEAT", "REPLACE", "REPOSITION", "RESOURCE", 
"RESTRICT", "RESULT", "RETAIN", "RETRY", "RETURN", "RETURN_VALUE", "REVERT", "REVOKE", 
"RIGHT", "R_INDEX", "ROLLBACK", "ROW", "ROW_CREATED", "ROW_DELETED", "ROWID", "ROWIDTOCHAR", 
"ROW_MODIFIED", "ROWNUM", "ROW_UNMODIFIED", "RPAD", "RTRIM", "RUN", "SAVE", "SAX_COMPLETE", 
"SAX_PARSER_ERROR", "SAX_RUNNING", "SAX_UNINITIALIZED", "SAX_WRITE_BEGIN", "SAX_WRITE_COMPLETE", "SAX_WRITE_CONTENT", "SAX_WRITE_ELEMENT", "SAX_WRITE_ERROR", 
"SAX_WRITE_IDLE", "SAX_WRITE_TAG", "SCHEMA", "SCREEN", "SCREEN_IO", "SCREEN_LINES", "SCROLL", "SDBNAME", 
"SEARCH", "SEARCHED_CASE", "SEARCH_SELF", "SEARCH_TARGET", "SECOND", "SECTION", "SECURITY_POLICY", "SEEK", 
"SELECT", "SELF", "SEQUENCE", "SERVICE", "SESSION", "SET", "SET_ATTR_CALL_TYPE", "SETUSERID", 
"SHARE", "SHARED", "SHARE_LOCK", "SHORT", "SHOW", "SHOW_STATS", "SIGN", "SIMPLE_CASE", 
"SIN", "SIZE", "SKIP", "SMALLINT", "SOME", "SOUNDEX", "SOURCE_PROCEDURE", "SPACE", 
"SQL", "SQL_BIGINT", "SQL_BINARY", "SQL_BIT", "SQL_CHAR", "SQL_DATE", "SQL_DECIMAL", "SQL_DOUBLE", 
"SQL_FLOAT", "SQL_INTEGER", "SQL_LONGVARBINARY", "SQL_LONGVARCHAR", "SQL_NUMERIC", "SQL_REAL", "SQL_SMALLINT", "SQL_TIME", 
"SQL_TIMESTAMP", "SQL_TINYINT", "SQL_TSI_DAY", "SQL_TSI_FRAC_SECOND", "SQL_TSI_HOUR", "SQL_TSI_MINUTE", "SQL_TSI_MONTH", "SQL_TSI_QUARTER", 
"SQL_TSI_SECOND", "SQL_TSI_WEEK", "SQL_TSI_YEAR", "SQL_VARBINARY", "SQL_VARCHAR", "SQLERROR", "SQLWARNING", "SQRT", 
"START", "STATEMENT", "STATISTICS", "STATUS", "STOMP_DETECTION", "STOMP_FREQUENCY", "STOP", "STORAGE_ATTRIBUTES", 
"STORAGE_MANAGER", "STORE_IN_SQLENG", "STREAM", "STREAM_IO", "STRING_XREF", "SUBSCRIBE", "SUBSTR", "SUBSTRING", 
"SUFFIX", "SUM", "SUPER", "SUSER_NAME", "SYNONYM", "SYSDATE", "SYSTEM_DIALOG", "SYSTIME", 
"SYSTIMESTAMP", "SYSTIMESTAMP_TZ", "TABLE", "TABLE_HANDLE", "TAN", "TARGET_PROCEDURE", "TERM", "TERMINAL", 
"TEXT", "TEXT_CURSOR", "TEXT_SEG_GROWTH", "THEN", "THIS_OBJECT", "THIS_PROCEDURE", "TIME", "TIMEOUT", 
"TIMESTAMP", "TIMESTAMPADD", "TIMESTAMPDIFF", "TINYINT", "TITLE", "TO", "TO_CHAR", "TO_DATE", 
"TO_NUMBER", "TO_TIME", "TO_TIMESTAMP", "TODAY", "TOP", "TOP_ONLY", "TPE", "TRANS", 
"TRANSACTION", "TRANSLATE", "TRIGGER", "TRIGGERS", "TRIM", "TRUE", "TYPE", "UCASE", 
"UID", "UNDERLINE", "UNDO", "UNFORMATTED", "UNION", "UNIQUE", "UNIX", "UNLESS_HIDDEN", 
"UNSIGNED", "UNSUBSCRIBE", "UP", "UPDATE", "UPPER", "USE_INDEX", "USER", "USER_ID", 
"USER_NAME", "USE_REVVIDEO", "USERID", "USE_UNDERLINE", "USING", "UUID", "V6FRAME", "VALUE", 
"VALUES", "VARARRAY", "VARBINARY", "VARCHAR", "VARIABLES", "VARYING", "VERSION", "VIEW", 
"VIEW-AS", "VMS", "WAIT_FOR", "WEB_CONTEXT", "WEEK", "WHEN", "WHENEVER", "WHERE", 
"WHILE", "WINDOW", "WINDOW_DELAYED_MINIMIZE", "WINDOW_MAXIMIZED", "WINDOW_MINIMIZED", "WINDOW_NORMAL", "WITH", "WORK", 
"WORKFILE", "WORK_TABLE", "WRITE", "XCODE", "XREF", "YEAR", "YES", "ZONE", 
};

// A missing source or type becomes an empty string, so the strcmp calls on the dialect need no
// null test of their own.
const char* type_of(const CAT_EXTSRC* s) { return s != nullptr && s->type != nullptr ? s->type : ""; }
// A null result means that the table does not belong to an external source; combinable() refuses
// such a table.
CAT_EXTSRC* source_of(TAB* t) { return t != nullptr ? t->external : nullptr; }

// One text of the stack; kind marks the start of an IN list and constant patterns.
enum EntryKind : int { ENTRY_TEXT = 0, ENTRY_IN = 1, ENTRY_CONSTANT = 2 };
// An entry can fall short in two ways. A text holding the marker cannot be sent at all; an inexact
// text can be sent, but only where letting more rows pass does no harm, which is under AND and OR.
// The flag has to travel with the text until the final result is taken.
struct Entry {
    std::string text;
    int kind = ENTRY_TEXT;
    bool inexact = false;     // a predicate some conjunct of which was left out: it lets more rows pass
};

// Spellings of the operators written between two operands. Null means there is none: subquery()
// tests for that, while dyadic() relies on step() sending it only opcodes listed here.
const char* opstr(uint8_t op) {
    switch (op) {
    case OP_ADD: return "+";
    case OP_SUB: return "-";
    case OP_MUL: return "*";
    case OP_DIV: return "/";
    case OP_AND: return "and";
    case OP_OR: return "or";
    case OP_EQ: case OP_EQ_OR_NEVER: return "=";
    case OP_NE: return "<>";
    case OP_LT: return "<";
    case OP_GT: return ">";
    case OP_LE: return "<=";
    case OP_GE: return ">=";
    case OP_CONCAT: return "||";
    case OP_IS: return "is";
    default: return nullptr;
    }
}

// The marker is looked for anywhere in a text, so a larger text built around it is untranslatable
// as well.
const std::string kMarker(1, kReconUntranslatable);

// A stack machine over postfix code: operands push their SQL text, and an operator pops its
// operands and pushes one combined text. With alias letter A and query number 1, the codes for
// column x, the integer 5 and OP_EQ leave the single text (A1.x = 5). The handlers return 0 or an
// error number, and the first error ends the run. Parameters, counters and aliases live in env,
// which nested translators share.
struct Translator {
    ReconEnv& env;
    QRY* qry;
    TAB* target;
    CAT_EXTSRC* src;          // the dialect: the target's source
    int qnum;
    bool no_alias;
    // Kept so that run() can report how many bytes it used. The code carries no length: reading
    // ends at OP_END or at the wanted result, so each handler must move pc past exactly its own
    // operands.
    const uint8_t* start;
    const uint8_t* pc;
    std::vector<Entry> st;
    // The number of views entered and not yet left; views[view_depth - 1] is the query to go back
    // to. The array size is the limit tested at OP_VIEW_ENTER, and the two must change together.
    int view_depth = 0;
    QRY* views[15] = {};

    // Null when the environment has no statement; the log calls are then given a null connection.
    CON* con() const { return env.stmt != nullptr ? STMT_Connection(env.stmt) : nullptr; }

    // Hands its number back so that a handler can log and leave in one statement. The number must
    // not be 0, which the callers take as success.
    int fail(int number, const char* what) {
        LOGMSG(con(), LOG_ERR, "Remote text: %s (%d)", what, number);
        return number;
    }
    // Taking back() or pop_back() of an empty vector is undefined, so a handler asks this before
    // it takes operands; damaged code then ends in an error number.
    bool need(size_t n) const { return st.size() >= n; }
    // The new entry is exact; dyadic() builds its entries itself where they must carry the inexact
    // flag. env.built grows by the length of each text pushed and is not lowered by a pop, so it
    // measures the writing done, not the length of the result.
    void push(std::string text, int kind = ENTRY_TEXT) {
        env.built += text.size();
        st.push_back(Entry{std::move(text), kind});
    }
    // The top text as an operand of a value operator: an inexact predicate counts as
    // untranslatable there.
    std::string pop() {
        std::string t = st.back().inexact ? kMarker : std::move(st.back().text);
        st.pop_back();
        return t;
    }
    uint8_t peek() const { return *pc; }

    // addparam() appends a blank record and gives it its number. The number and view depth are
    // copied into p first, because the assignment then overwrites the whole record. The reference
    // r is good only while nothing else is appended to params. A use of the same value elsewhere
    // gets a record and number of its own.
    std::string param(ReconParam p) {
        const int32_t n = addparam(env, target, view_depth);
        ReconParam& r = env.of(target).params.back();
        p.number = r.number;
        p.view_depth = view_depth;
        r = p;
        return paraminsert(n);
    }

    // The column text of a table of a remote statement; NULL name is a damaged code.
    int column_text(TAB* t, COL* c, int32_t number, std::string* text) {
        if (c == nullptr || c->name == nullptr) return fail(RECON_STACK, "column not found");
        // recon_column_text() copies the name into the SQL without escaping anything, so the name
        // has to pass this test first.
        if (!recon_name_ok(c->name)) return recon_bad_name(con(), c->name);
        *text = recon_column_text(source_of(t), env.of(t).alias, number, c->name, no_alias);
        return 0;
    }

    // The right operand is on top, so it is taken first: a, then b, then OP_SUB gives (a - b). The
    // parentheses keep the engine's grouping whatever precedence the remote side has.
    int dyadic(uint8_t op) {
        if (!need(2)) return fail(RECON_STACK, "operator without operands");
        Entry r = std::move(st.back());
        st.pop_back();
        Entry l = std::move(st.back());
        st.pop_back();
        const bool lu = recon_untranslatable(l.text), ru = recon_untranslatable(r.text);
        if (op == OP_AND || op == OP_OR) {
            // A conjunct the remote side cannot test is left out: the engine tests the whole
            // predicate again, so more rows may come back, never fewer. An alternative that
            // cannot be tested makes the whole disjunction untestable.
            if (op == OP_AND && lu != ru) {
                // Of the texts (A1.x = 5) and the marker, the first is kept and flagged inexact.
                // env.lost tells the caller that the remote text tests less than the engine's
                // predicate.
                Entry& kept = lu ? r : l;
                ++env.lost;
                st.push_back(Entry{std::move(kept.text), ENTRY_TEXT, true});
                return 0;
            }
            // Reached for AND when both sides are untranslatable, and for OR when at least one is.
            if (lu || ru) {
                push(kMarker);
                return 0;
            }
            env.built += l.text.size() + r.text.size() + 8;
            // AND and OR can only pass more rows when one of their sides passes more, so an
            // inexact side makes the result inexact but still usable.
            st.push_back(Entry{"(" + l.text + " " + opstr(op) + " " + r.text + ")", ENTRY_TEXT, l.inexact || r.inexact});
            return 0;
        }
        // Comparisons and arithmetic need the exact value of both sides. A predicate that is true
        // too often would give a wrong value here, so it counts as untranslatable.
        if (lu || ru || l.inexact || r.inexact) push(kMarker);
        else push("(" + l.text + " " + opstr(op) + " " + r.text + ")");
        return 0;
    }

    // The top entry as an exact operand: an inexact predicate cannot be negated or compared.
    bool exact_top() const { return !st.back().inexact && !recon_untranslatable(st.back().text); }

    // OP_NOT after an operator that takes it as its own negation.
    bool take_not() {
        // Looks one opcode ahead and consumes the NOT, so that the operator can write its own
        // negated form and the main loop does not apply the NOT a second time.
        if (peek() != OP_NOT) return false;
        ++pc;
        return true;
    }

    // A value that recon_quote_string() reports as local is replaced by the marker. The
    // ENTRY_CONSTANT kind is what later lets op_like() send a pattern that has no ESCAPE.
    void string_value(const char* s) {
        bool local = false;
        std::string q = recon_quote_string(s, &local);
        if (local) push(kMarker);
        else push(std::move(q), std::strchr(s, '\\') == nullptr ? ENTRY_CONSTANT : ENTRY_TEXT);
    }

    int op_column() {
        const int s = *pc++;
        const uint32_t c = OP_GetColumn(pc);
        TAB* t = QRY_Table(qry, s);
        if (t == nullptr) return fail(RECON_STACK, "table slot beyond the query");
        // No letter means that the table is not in the statement being built. Its current value is
        // then sent as a parameter, described by slot and column.
        if (env.of(t).alias == 0) {
            ReconParam p;
            p.slot = s;
            p.column = int32_t(c);
            push(param(p));
            return 0;
        }
        std::string text;
        if (int r = column_text(t, TAB_ColumnByNumber(t, int(c)), qnum, &text)) return r;
        push(std::move(text));
        return 0;
    }

    // The outer column ends in one of three forms, tried in this order: a column of the same
    // remote statement, the marker inside an embedded subquery, or a parameter filled from the
    // outer row. The three operand bytes and column must be read before the choice, since pc has
    // to pass them in all cases.
    int op_outer_column() {
        const int levels = *pc++;
        const int s = *pc++;
        const uint32_t c = OP_GetColumn(pc);
        QRY* outer = QRY_OuterQuery(qry, levels);
        TAB* t = outer != nullptr ? QRY_Table(outer, s) : nullptr;
        // The outer table is in this remote statement exactly when it carries a letter now: the
        // enclosing block gives letters to the tables of the statement being built, and takes
        // them away when a new remote statement starts.
        if (t != nullptr && env.of(t).alias != 0 && combinable(t, target)) {
            std::string text;
            // The number is that of the outer query, not qnum. Letter and number together name the
            // table, so A1.x and A2.x can stand in one statement for tables of two query levels.
            if (int r = column_text(t, TAB_ColumnByNumber(t, int(c)), env.number_of(outer), &text)) return r;
            push(std::move(text));
            return 0;
        }
        if (env.embedding > 0) {
            // A subquery being written into an enclosing text: its outer values cannot be
            // supplied for rows the remote side itself produces.
            push(kMarker);
            return 0;
        }
        // The engine learns that a subquery depends on its outer row when it evaluates the
        // outer column itself; the remote statement takes the value as a parameter instead, so
        // the dependency is recorded here (else the subquery would be run once for all rows).
        if (t != nullptr && QRY_Correlated(qry))
            if (COL* col = TAB_ColumnByNumber(t, int(c))) QRY_AddCorrSet(qry, col);
        ReconParam p;
        p.outer_level = levels;
        p.slot = s;
        p.column = int32_t(c);
        push(param(p));
        return 0;
    }

    // What NULL becomes depends on the opcode after it. Before a store it is a plain value and the
    // store is left for step(). Before OP_EQ or OP_IS the comparison is consumed too, because in
    // SQL a comparison with NULL by = is not true for any row: column x, OP_NULL, OP_EQ, OP_NOT
    // becomes A1.x is not NULL.
    int op_null() {
        const uint8_t next = peek();
        if (next == OP_STORE_RESULT || next == OP_STORE_COLUMN) {
            push("NULL");
            return 0;
        }
        if (next == OP_EQ || next == OP_IS) {
            ++pc;
            if (!need(1)) return fail(RECON_STACK, "IS NULL without its value");
            const bool negated = take_not();
            std::string v = pop();
            if (recon_untranslatable(v)) push(kMarker);
            else push(v + (negated ? " is not NULL" : " is NULL"));
            return 0;
        }
        LOGMSG(con(), LOG_ERR, "(%d) unrecognised after NULL", int(next));
        std::fprintf(stderr, "(%d) unrecognised after NULL\n", int(next));
        return RECON_BAD_AFTER_NULL;
    }

    int op_like() {
        if (!need(3)) return fail(RECON_STACK, "LIKE without its operands");
        Entry e = st.back();
        st.pop_back();
        Entry p = st.back();
        st.pop_back();
        std::string v = pop();
        // The bare text 0 in the place of the escape means that there is none. An escape given as
        // the string 0 arrives with its quotes and is not mistaken for it.
        const bool no_escape = e.text == "0";
        // Without ESCAPE some databases take a backslash as one: only a constant pattern free
        // of backslashes means the same there.
        if (recon_untranslatable(v) || recon_untranslatable(p.text) || recon_untranslatable(e.text) ||
            (no_escape && p.kind != ENTRY_CONSTANT)) {
            push(kMarker);
            return 0;
        }
        const std::string esc = no_escape ? "" : " escape " + e.text;
        if (src != nullptr && (src->spacesensitive & 1)) {
            // Blank-padded values: the trimmed value must match; the untrimmed value starting
            // with the pattern is the weaker test kept when trimming cannot be sent.
            std::vector<std::string> concat_args{p.text, "'%'"}, rtrim_args{v};
            // For the pattern 'ab' the first test becomes like 'ab%' and the second compares the
            // trimmed value with 'ab'. The padded value 'ab   ' passes both, while 'abc' passes
            // the first and fails the second. Without a usable CONCAT neither form can be written.
            std::string cat = call("CONCAT", concat_args), rtrim = call("RTRIM", rtrim_args);
            if (recon_untranslatable(cat)) push(kMarker);
            else if (recon_untranslatable(rtrim)) push("(" + v + " like " + cat + esc + ")");
            else push("((" + v + " like " + cat + esc + ") and (" + rtrim + " like " + p.text + esc + "))");
            return 0;
        }
        push("(" + v + " like " + p.text + esc + ")");
        return 0;
    }

    // A function call through the source's translation list; the arguments are texts.
    std::string call(const char* name, const std::vector<std::string>& args) {
        // Tested before anything is written: a call with one argument that cannot be sent cannot
        // be sent either.
        for (const std::string& a : args)
            if (recon_untranslatable(a)) return kMarker;
        const CAT_EXTFUNC* f = nullptr;
        for (const CAT_EXTFUNC* x = src != nullptr ? src->functions : nullptr; x != nullptr; x = x->next)
            if (x->funcname != nullptr && std::strcmp(x->funcname, name) == 0) {
                f = x;
                break;
            }
        // An entry with neither a new name nor a translation says that the source lacks the
        // function. A function with no entry at all is different: it is sent under its own name.
        if (f != nullptr && f->newname == nullptr && f->translation == nullptr) return kMarker;
        const std::string callname = f != nullptr && f->newname != nullptr ? f->newname : name;
        const char* tr = f != nullptr ? f->translation : nullptr;
        // The new name * means that the translation is the whole expression. With the translation
        // (@1 || @2) and the arguments a and b the result is (a || b), without name, parentheses
        // or the source's function brackets.
        const bool wrapper = callname != "*";
        std::string out;
        if (wrapper) {
            const char* fs = src != nullptr && src->fnstart != nullptr ? src->fnstart : "";
            out = std::string(fs) + " " + callname + "(";
        }
        if (tr != nullptr) {
            for (const char* q = tr; *q; ++q) {
                if (*q == '@' && q[1] >= '0' && q[1] <= '9') {
                    // All the digits after @ are taken together, so @12 is the twelfth argument
                    // and not the first followed by a 2. A number outside the argument list writes
                    // nothing, and an @ without a digit is copied as it is.
                    size_t n = 0;
                    while (q[1] >= '0' && q[1] <= '9') n = n * 10 + size_t(*++q - '0');
                    if (n >= 1 && n <= args.size()) out += args[n - 1];
                } else {
                    out += *q;
                }
            }
        } else {
            // The first argument of these two functions is a unit, which the engine holds as a
            // number and the remote side expects as a keyword. This applies only without a
            // translation; a translation gets the argument unchanged.
            const bool interval = args.size() == 3 && (std::strcmp(name, "TIMESTAMPADD") == 0 ||
                                                       std::strcmp(name, "TIMESTAMPDIFF") == 0);
            for (size_t i = 0; i < args.size(); ++i) {
                if (i > 0) out += ",";
                out += interval && i == 0 ? interval_name(args[0]) : args[i];
            }
        }
        if (wrapper) out += std::string(")") + (src != nullptr && src->fnend != nullptr ? src->fnend : "");
        return out;
    }

    static std::string interval_name(const std::string& code) {
        static const struct { const char* code; const char* name; } k[] = {
            {"1", "SQL_TSI_FRAC_SECOND"}, {"2", "SQL_TSI_SECOND"}, {"4", "SQL_TSI_MINUTE"},
            {"8", "SQL_TSI_HOUR"}, {"16", "SQL_TSI_DAY"}, {"32", "SQL_TSI_WEEK"},
            {"64", "SQL_TSI_MONTH"}, {"128", "SQL_TSI_QUARTER"}, {"256", "SQL_TSI_YEAR"}};
        // The code is compared as text, so only a plain number matches: 16 gives SQL_TSI_DAY. A
        // column or a parameter in this place finds no entry, and the marker returned then makes
        // the finished call untranslatable.
        for (const auto& e : k)
            if (code == e.code) return e.name;
        return kMarker;   // an interval the remote side would not know
    }

    int op_call_sfn() {
        const int n = *pc++;
        const int argc = *pc++;
        if (!need(size_t(argc))) return fail(RECON_STACK, "function without its arguments");
        int32_t special = 0;
        const char* name = SFN_FuncNameWithSpecial(n, &special);
        if (name == nullptr) return fail(RECON_BAD_OPCODE, "unknown scalar function");
        // These are values of the engine's own connection, so they are written as literals and not
        // as calls, which the remote side would answer for its own session.
        if (special == 1 || special == 3) {
            const char* v = special == 1 ? CON_UID(con()) : CON_DSN(con());
            string_value(v != nullptr ? v : "");
            // string_value() may have marked the text as a constant. The mark is taken off, so
            // this value is not accepted as a LIKE pattern without ESCAPE.
            st.back().kind = ENTRY_TEXT;
            return 0;
        }
        if (special == 2) {
            push(recon_double(3.14159265358979323846));
            return 0;
        }
        std::vector<std::string> args(static_cast<size_t>(argc));
        // The last argument is on top of the stack, so the vector is filled from its end and
        // args[0] is the first argument.
        for (int i = argc; i-- > 0;) args[size_t(i)] = pop();
        const CAT_EXTFUNC* f = nullptr;
        for (const CAT_EXTFUNC* x = src != nullptr ? src->functions : nullptr; x != nullptr; x = x->next)
            if (x->funcname != nullptr && std::strcmp(x->funcname, name) == 0) f = x;
        // A translation of * asks for a bare word: with no arguments and the new name SYSDATE, the
        // text is SYSDATE without parentheses.
        if (f != nullptr && f->translation != nullptr && std::strcmp(f->translation, "*") == 0) {
            // A function without arguments, a system value of the remote side.
            for (std::string& a : args) push(std::move(a));
            push(f->newname != nullptr ? f->newname : name);
            return 0;
        }
        push(call(name, args));
        return 0;
    }

    int op_in_end() {
        size_t at = st.size();
        while (at > 0 && st[at - 1].kind != ENTRY_IN) --at;
        // After the search, at is the index of the first item, at - 1 that of the IN entry and at
        // - 2 that of the tested value. For the stack A1.x, IN, 1, 2 it is 2. An at of 1 means
        // that nothing lies below the IN entry. The search runs from the top, so the innermost
        // open list is the one closed.
        if (at == 0 || at < 2) return fail(RECON_STACK, "IN list without its start");
        const size_t begin = at - 1;   // the IN entry; the tested value is below it
        bool local = recon_untranslatable(st[begin - 1].text);
        size_t len = 0;
        // One item that cannot be sent spoils the whole list. Leaving it out of an IN would lose
        // the rows that match it, and the engine cannot bring back rows it did not receive.
        for (size_t i = at; i < st.size(); ++i) {
            local = local || recon_untranslatable(st[i].text);
            len += st[i].text.size() + 2;
        }
        const bool negated = take_not();
        std::string out;
        if (local) {
            out = kMarker;
        } else {
            std::string list;
            list.reserve(len);
            for (size_t i = at; i < st.size(); ++i) {
                if (i > at) list += ", ";
                list += st[i].text;
            }
            out.reserve(list.size() + st[begin - 1].text.size() + 16);
            out += "(";
            out += st[begin - 1].text;
            out += negated ? " not in (" : " in (";
            out += list;
            out += "))";
        }
        // Removes the items, the IN entry and the tested value in one step, so that the whole
        // predicate leaves one entry: (A1.x in (1, 2)).
        st.resize(begin - 1);
        push(std::move(out));
        return 0;
    }

    // EXISTS, a quantified comparison or a scalar subquery.
    int subquery(uint8_t kind, uint8_t relop, uint8_t quant, int slot) {
        QRY* sub = QRY_SubQuery(qry, slot);
        if (sub == nullptr) return fail(RECON_STACK, "subquery slot beyond the query");
        std::string text;
        // The order of the conditions matters. The table count is tested before table 0 is taken,
        // and the text is built last, since that changes env and is useless when an earlier
        // condition fails.
        const bool remote = env.remote.count(sub) != 0 && QRY_NumTable(sub) > 0 && target != nullptr &&
                            combinable(QRY_Table(sub, 0), target) &&
                            recon_subquery_text(env, sub, target, &text) == 0 && !recon_untranslatable(text);
        if (!remote) {
            if (kind == OP_QUANT && !need(1)) return fail(RECON_STACK, "comparison without its value");
            // A quantified comparison has its left value on the stack, while EXISTS and a scalar
            // subquery have none. Removing it leaves one marker for the whole predicate in all
            // three cases.
            if (kind == OP_QUANT) st.pop_back();
            if (target != nullptr) env.of(target).partial = 1;
            push(kMarker);
            return 0;
        }
        // The engine still runs the subquery and tests the predicate again: taken as true
        // unevaluated, it would turn NOT EXISTS, NOT IN and OR around it into wrong answers.
        if (kind == OP_EXISTS) {
            push("exists (" + text + ")");
        } else if (kind == OP_QUANT) {
            if (!need(1)) return fail(RECON_STACK, "comparison without its value");
            std::string v = pop();
            // Any quantifier other than ALL and SINGLE is written as ANY. For A1.x and OP_GT that
            // gives (A1.x > any (...)), and with SINGLE the word is empty: (A1.x > (...)).
            const char* word = quant == OP_QUANT_ALL ? "all " : quant == OP_QUANT_SINGLE ? "" : "any ";
            const char* op = opstr(relop);
            // = ANY is written IN and <> ALL NOT IN: the same test, which every database knows.
            if (quant != OP_QUANT_SINGLE && (relop == OP_EQ || relop == OP_EQ_OR_NEVER) && quant != OP_QUANT_ALL) op = "in", word = "";
            else if (quant == OP_QUANT_ALL && relop == OP_NE) op = "not in", word = "";
            if (recon_untranslatable(v) || op == nullptr) push(kMarker);
            else push("(" + v + " " + op + " " + word + "(" + text + "))");
        } else {
            push("(" + text + ")");
        }
        return 0;
    }

    // The literal lies in the code as text ended by a zero byte, so pc moves past its length and
    // that byte. A target without a source gets style 0, the ODBC escape form.
    int datetime(uint8_t op) {
        const char* text = reinterpret_cast<const char*>(pc);
        pc += std::strlen(text) + 1;
        bool local = false;
        std::string lit = amend_datelit(text, op == OP_DATE ? 1 : op == OP_TIME ? 2 : 3,
                                        src != nullptr ? src->date_literal : 0, &local);
        push(local ? kMarker : lit);
        return 0;
    }

    // Values the engine computes and the remote text does without: their operands are consumed.
    int local_value(size_t operands) {
        if (!need(operands)) return fail(RECON_STACK, "operator without operands");
        // However many operands go, one entry comes back, as with a translated operator. Operators
        // further on therefore still find their own operands in the right places.
        st.resize(st.size() - operands);
        push(kMarker);
        return 0;
    }

    // Translates one instruction. out and done are used at OP_STORE_RESULT only, when the column
    // equals stop_col; stores() passes -2 with a null out and so relies on no result column having
    // that number.
    int step(int stop_col, std::string* out, bool* done) {
        const uint8_t op = *pc++;
        switch (op) {
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_AND: case OP_OR: case OP_EQ: case OP_NE:
        case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_CONCAT: case OP_EQ_OR_NEVER:
            return dyadic(op);
        case OP_NOT: {
            if (!need(1)) return fail(RECON_STACK, "NOT without operand");
            // Read before the pop, which discards the flag. If x = 5 was kept from x = 5 and f,
            // its negation would drop rows with x = 5 where f is false, although the full
            // predicate wants them. NOT turns too many rows into too few.
            const bool exact = exact_top();
            std::string v = pop();
            push(exact ? "(not " + v + ")" : kMarker);
            return 0;
        }
        case OP_PARAM: {
            ReconParam p;
            // The engine's parameter number is only recorded. The number written in the text is
            // counted per target table, so one engine parameter used twice becomes two remote
            // parameters.
            p.engine_param = int32_t(OP_GetColumn(pc));
            push(param(p));
            return 0;
        }
        case OP_STRING: {
            const char* s = reinterpret_cast<const char*>(pc);
            pc += std::strlen(s) + 1;
            string_value(s);
            return 0;
        }
        case OP_COLUMN: return op_column();
        case OP_RESULT_COLUMN: {
            const uint32_t c = OP_GetColumn(pc);
            // The column number stands between two mark characters, so its end is clear and column
            // 1 cannot be confused with the start of column 12.
            push(std::string(1, kReconResult) + std::to_string(c) + std::string(1, kReconResult));
            return 0;
        }
        case OP_OUTER_COLUMN: return op_outer_column();
        case OP_IN_BEGIN:
            // The translation does not use these two operand bytes, but they must be skipped or
            // they would be read as opcodes.
            pc += 2;
            push("IN", ENTRY_IN);
            return 0;
        case OP_NULL: return op_null();
        case OP_LIKE: return op_like();
        case OP_QUANT: {
            // The bytes follow in the order comparison, quantifier, slot, and are read into
            // variables first because the order in which function arguments are evaluated is not
            // fixed.
            const uint8_t relop = *pc++;
            const uint8_t quant = *pc++;
            const int slot = *pc++;
            return subquery(OP_QUANT, relop, quant, slot);
        }
        case OP_EXISTS: return subquery(OP_EXISTS, 0, 0, *pc++);
        case OP_SCALAR_SUBQUERY: return subquery(OP_SCALAR_SUBQUERY, 0, 0, *pc++);
        case OP_STORE_COLUMN: {
            const int s = *pc++;
            const uint32_t c = OP_GetColumn(pc);
            TAB* t = QRY_Table(qry, s);
            COL* col = t != nullptr ? TAB_ColumnByNumber(t, int(c)) : nullptr;
            if (col == nullptr || !need(1)) return fail(RECON_STACK, "store without its column or value");
            if (!recon_name_ok(col->name)) return recon_bad_name(con(), col->name);
            // The column stays named even when its value cannot be sent: that value becomes a
            // parameter of the column.
            std::string v = pop();
            // The table's full name is used here, not its alias letter, giving a text such as T.a
            // = 5. An untranslatable value leaves the marker after the equals sign, where the
            // column can still be read.
            push(std::string(TAB_FullName(t)) + "." + col->name + " = " + v);
            return 0;
        }
        case OP_STORE_RESULT: {
            const uint32_t c = OP_GetColumn(pc);
            // The value stays on the stack whether or not the column matches, so run() finds the
            // results in store order when it reaches the end. On a match the text is handed over
            // as it is, marker included, and the caller has to test it.
            if (int(c) == stop_col) {
                if (!need(1)) return fail(RECON_STACK, "store without its value");
                if (st.back().inexact) ++env.lost;
                *out += st.back().text;
                *done = true;
            }
            return 0;
        }
        case OP_INT1: case OP_INT2: case OP_INT3: case OP_INT4: {
            // Relies on the four opcodes having consecutive numbers. The bytes come highest first:
            // OP_INT2 with 1 and 2 gives 258. Only the four-byte form can be negative, since the
            // shorter ones leave the top byte 0: one byte of 255 stays 255.
            const int bytes = op - OP_INT1 + 1;
            uint32_t v = 0;
            for (int i = 0; i < bytes; ++i) v = (v << 8) | *pc++;
            push(std::to_string(static_cast<int32_t>(v)));
            return 0;
        }
        case OP_LONG: {
            int32_t v;
            // An operand may lie at any address in the code, so it is copied and not read through
            // a pointer. Unlike the OP_INT forms it is in the machine's own byte order.
            std::memcpy(&v, pc, sizeof v);
            pc += sizeof v;
            push(std::to_string(v));
            return 0;
        }
        case OP_DOUBLE: {
            double d;
            std::memcpy(&d, pc, sizeof d);
            pc += sizeof d;
            push(recon_double(d));
            return 0;
        }
        case OP_NUMERIC: {
            const size_t n = NUM_Length(pc);
            push(recon_numeric(pc));
            // One byte more than NUM_Length() is skipped, whether or not the number could be
            // written as text.
            pc += n + 1;
            return 0;
        }
        case OP_NEG: {
            if (!need(1)) return fail(RECON_STACK, "negation without operand");
            std::string v = pop();
            push(recon_untranslatable(v) ? kMarker : "(-" + v + ")");
            return 0;
        }
        // The items are already separate entries above the IN entry, which is how op_in_end()
        // finds them, so nothing has to be done between them.
        case OP_IN_ITEM: return 0;
        case OP_IN_END: return op_in_end();
        case OP_SUBQUERY_COLUMN: {
            const int slot = *pc++;
            const uint32_t c = OP_GetColumn(pc);
            QRY* sub = QRY_SubQuery(qry, slot);
            TAB* last = sub != nullptr && QRY_NumTable(sub) > 0 ? QRY_Table(sub, QRY_NumTable(sub) - 1) : nullptr;
            // A letter on the subquery's last table shows that its tables are in this statement.
            // The expression behind the result column is then written in place by a translator
            // with its own stack. Otherwise the subquery's result is sent as a parameter, with
            // slot 0 recorded as 1.
            if (last != nullptr && env.of(last).alias != 0) {
                std::string text;
                if (int r = recon_line(env, QRY_ResultProjection(sub), sub, target, int(c), &text, nullptr, no_alias))
                    return r;
                push(text.empty() ? kMarker : text);
            } else {
                ReconParam p;
                p.subquery = slot + 1;
                p.result_table = 1;
                p.column = int32_t(c);
                push(param(p));
            }
            return 0;
        }
        case OP_CALL_SFN: return op_call_sfn();
        case OP_DATE: case OP_TIME: case OP_TIMESTAMP: return datetime(op);
        case OP_IS: {
            if (!need(2)) return fail(RECON_STACK, "IS without operands");
            // The NOT follows OP_IS in the code and must be taken before the text is built, since
            // it goes inside: is not.
            const bool negated = take_not();
            std::string r = pop();
            std::string l = pop();
            if (recon_untranslatable(l) || recon_untranslatable(r)) push(kMarker);
            else push("(" + l + (negated ? " is not " : " is ") + r + ")");
            return 0;
        }
        case OP_VIEW_ENTER:
            if (view_depth >= 15) {
                push("<ERROR:ViewParam>");
                return 0;
            }
            // From here on table slots are looked up in the view's query, until OP_VIEW_LEAVE
            // restores the saved one. param() records the depth because a slot number alone would
            // no longer say which query it belongs to.
            views[view_depth++] = qry;
            qry = ViewQuery(qry);
            if (qry == nullptr) return fail(RECON_STACK, "view query not found");
            return 0;
        case OP_VIEW_LEAVE:
            if (view_depth == 0) {
                push("<ERROR:EndViewParam>");
                return 0;
            }
            qry = views[--view_depth];
            return 0;
        // Values the engine evaluates itself; the remote text leaves them out.
        case OP_MOD: return local_value(2);
        case OP_BETWEEN: return local_value(4);
        // The number of operands is not fixed for these two; it is the byte after the opcode.
        case OP_GREATEST: case OP_LEAST: return local_value(size_t(*pc++));
        default: {
            // An unknown opcode cannot be skipped, because the length of its operands is unknown
            // and the next byte might be data.
            const int number = RECON_BAD_OPCODE;
            LOGMSG(con(), LOG_ERR, "(%d) unrecognised %d", int(op), number);
            std::fprintf(stderr, "(%d) unrecognised %d\n", int(op), number);
            return number;
        }
        }
    }

    // Runs to OP_END without stopping at a result column, then hands over the stack from the
    // bottom, which is the order of the code. On an error the list is left as it was. Texts with
    // the marker are passed on for the caller to deal with.
    int stores(std::vector<std::string>* entries) {
        bool done = false;
        while (*pc != OP_END)
            if (int r = step(-2, nullptr, &done)) return r;
        for (Entry& e : st) entries->push_back(std::move(e.text));
        return 0;
    }

    // Ends at the store of column stop_col, or at OP_END. In the first case consumed points just
    // past that store, so a caller can go on from there; in the second it includes the OP_END
    // byte. With stop_col -1 the whole stack is the result, and with 0 or more the entry at that
    // position from the bottom.
    int run(int stop_col, std::string* out, int32_t* consumed) {
        bool done = false;
        while (*pc != OP_END) {
            if (int r = step(stop_col, out, &done)) return r;
            if (done) {
                if (consumed != nullptr) *consumed = int32_t(pc - start);
                return 0;
            }
        }
        ++pc;
        if (consumed != nullptr) *consumed = int32_t(pc - start);
        if (st.empty()) return 0;
        // Several texts become one list: a and b give a, b. One marker in it then makes the whole
        // list untranslatable at the test below.
        if (stop_col == -1 && st.size() > 1) {
            std::string joined;
            for (size_t i = 0; i < st.size(); ++i) joined += (i > 0 ? ", " : "") + st[i].text;
            st.assign(1, Entry{joined, ENTRY_TEXT});
        }
        const size_t at = stop_col == -1 ? 0 : size_t(stop_col);
        // No such entry is treated as a lost part, not as an error: the caller gets 0 and an empty
        // text, and env.lost shows the difference. Text that out held before the call goes too.
        if (stop_col < -1 || at >= st.size()) {
            ++env.lost;
            out->clear();
            return 0;
        }
        const std::string& e = st[at].text;
        if (st[at].inexact) ++env.lost;
        // Only the whole result is emptied here. A single entry chosen by position is handed over
        // with its marker, so its caller must test recon_untranslatable() itself.
        if (stop_col == -1 && recon_untranslatable(e)) {
            ++env.lost;
            out->clear();
            return 0;
        }
        // Calls that share one out build a conjunction: (A1.x = 1) from one and (A1.y = 2) from
        // the next give (A1.x = 1) and (A1.y = 2).
        if (!out->empty()) *out += " and ";
        *out += e;
        return 0;
    }
};

bool has_char(const char* s, const char* set) { return std::strpbrk(s, set) != nullptr; }

}  // namespace

// Names go into the SQL unescaped, so only listed ASCII characters pass. Quotes, brackets and dots
// are refused, which is what lets recon_column_text() put brackets or double quotes around a name
// without looking inside it. Letters are compared as ranges, so the locale has no influence, and
// an empty or null name fails.
bool recon_name_ok(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '$' || c == '#' || c == '-' || c == ' ';
        if (!ok) return false;
    }
    return true;
}

// A search of the whole text, since the marker may lie deep inside an expression.
bool recon_untranslatable(const std::string& text) { return text.find(kReconUntranslatable) != std::string::npos; }

// Quotes are doubled: O'Neil becomes 'O''Neil'. The text is completed even when local is set, so a
// caller must look at local before using it.
std::string recon_quote_string(const char* value, bool* local) {
    std::string out = "'";
    *local = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        // Some databases read a backslash as an escape in literals; control bytes may be
        // reinterpreted by a driver. The engine evaluates such values itself.
        if (*p == '\\' || *p < 0x20 || *p == 0x7F) *local = true;
        if (*p == '\'') out += '\'';
        out += char(*p);
    }
    return out + "'";
}

std::string recon_double(double d) {
    char buf[64];
    // Seventeen significant digits bring a double back unchanged; 0.1 is written
    // 0.10000000000000001. to_chars ignores the locale, so the separator is a point, and it writes
    // no closing zero byte, so the end comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

std::string recon_numeric(const uint8_t* num) {
    char buf[NUM_TEXT_MAX];
    // A number that cannot be converted becomes the marker, so the caller can push the result
    // without a test.
    if (NUM_ToChar(num, buf, sizeof buf) <= 0) return kMarker;
    std::string s = buf;
    // The engine writes its own decimal separator; remote SQL always takes ".".
    if (NUM_DecSepChar() != '.')
        for (char& c : s)
            if (c == NUM_DecSepChar()) c = '.';
    return s;
}

int32_t addparam(ReconEnv& env, TAB* target, int32_t view_depth) {
    ReconTab& t = env.of(target);
    ReconParam p;
    // The number is one more than the index of the record, so the first parameter is 1. That holds
    // as long as records are only added at the end.
    p.number = int32_t(t.params.size()) + 1;
    p.view_depth = view_depth;
    t.params.push_back(p);
    return p.number;
}

std::string paraminsert(int32_t number) {
    char buf[16];
    // Parameter 7 becomes the mark character followed by 007. The leading mark is what tells it
    // from the digits of ordinary SQL text.
    std::snprintf(buf, sizeof buf, "%c%03d", kReconParam, int(number));
    return buf;
}

// A plain walk through the list. recon_column_text() tests the source type first, so other
// dialects do not pay for it.
bool check_reserved_progress(const char* name) {
    for (const char* w : kProgressReserved)
        if (cbeq(name, w)) return true;
    return false;
}

std::string recon_select_list(const std::string& work) {
    std::string s = work;
    // Byte 1 separates the columns in the working text, so commas inside an expression, as in a
    // function call, are not taken for separators before this point. An empty list becomes 1,
    // because a SELECT needs something to select.
    for (char& c : s)
        if (c == '\x01') c = ',';
    return s.empty() ? " 1" : s;
}

// Brings its own leading blank and keyword, or nothing at all, so the caller can append it without
// asking whether there is a condition.
std::string recon_where_part(const ReconTab& t) { return t.where.empty() ? "" : " WHERE " + t.where; }

std::string recon_nowait_part(const CAT_EXTSRC* src, const ReconTab& t) {
    // The source must ask for it and supply a non-empty word, and a statement with an outer join
    // goes without. src is read directly and must not be null.
    const bool on = src->always_nowait && src->nowait_word != nullptr && *src->nowait_word && !t.outer_join;
    return on ? std::string(" ") + src->nowait_word + " " : "";
}

// The comparison is exact, including case; a null source counts as the empty type.
bool recon_is_type(const CAT_EXTSRC* src, const char* type) { return std::strcmp(type_of(src), type) == 0; }

// The counterpart of fail() for a refused name, also usable outside the translator; a null name is
// logged as empty.
int recon_bad_name(CON* con, const char* name) {
    LOGMSG(con, LOG_ERR, "Name not allowed in remote text (%s)", name != nullptr ? name : "");
    return RECON_BAD_NAME;
}

// With letter A and number 2, the name order-no gives A2.[order-no] and, for a PROGRESS source,
// DATE gives A2."DATE". The bracket test comes first, so a reserved name with a hyphen, such as
// VIEW-AS, gets brackets and not quotes.
std::string recon_column_text(const CAT_EXTSRC* src, char alias, int32_t qnum, const char* name, bool no_alias) {
    const std::string prefix = no_alias ? "" : std::string(1, alias) + std::to_string(qnum) + ".";
    if (has_char(name, "- ")) return prefix + "[" + name + "]";
    if (std::strcmp(type_of(src), "PROGRESS") == 0 && check_reserved_progress(name))
        return prefix + "\"" + name + "\"";
    return prefix + name;
}

// Both tables need a source with the same qualifier. Different owners are then accepted only if
// the source of a has combine set; that of b is not asked, so the order of the arguments counts.
bool combinable(TAB* a, TAB* b) {
    const CAT_EXTSRC* x = source_of(a);
    const CAT_EXTSRC* y = source_of(b);
    if (x == nullptr || y == nullptr) return false;
    if (!cbeq(x->qualifier, y->qualifier)) return false;
    return x->combine != 0 || cbeq(x->owner, y->owner);
}

// Decides whether the query can go out as one remote statement. Its tables, and those of its
// direct subqueries, are compared with the query's table 0, and one that does not fit decides
// against it. A query without tables gives false.
bool all_are_combinable(QRY* q) {
    if (q == nullptr || QRY_NumTable(q) == 0) return false;
    TAB* first = QRY_Table(q, 0);
    if (source_of(first) == nullptr) return false;
    for (int i = 0; i < QRY_NumTable(q); ++i) {
        const QueryStep& s = q->steps[i];
        TAB* t = QRY_Table(q, s.table);
        if (!combinable(t, first)) return false;
        if (s.outer_join) {
            // outerjoins is a set of bits: 1 for an outer join as written, 2 for one with swap
            // set. A source with the value 1 therefore takes the first kind only, and 3 takes
            // both.
            const int kind = s.swap != nullptr ? 2 : 1;
            if ((source_of(t)->outerjoins & kind) == 0) return false;
        }
    }
    for (int k = 0; k < QRY_NumSubq(q); ++k) {
        QRY* sub = QRY_SubQuery(q, k);
        for (int i = 0; i < QRY_NumTable(sub); ++i)
            if (!combinable(QRY_Table(sub, i), first)) return false;
    }
    return true;
}

namespace {
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string oracle_date(const std::string& d) {
    const size_t a = d.find('-');
    if (a == std::string::npos) return "ERROR!!!! - Date literal invalid (year)";
    const size_t b = d.find('-', a + 1);
    if (b == std::string::npos) return "ERROR!!! - Date literal invalid (day)";
    // 1999-07-04 becomes 04-JUL-1999. The range test must stay ahead of the table, since month - 1
    // is used as its index. The year is copied as text and not checked.
    const int month = std::atoi(d.substr(a + 1, b - a - 1).c_str());
    if (month < 1 || month > 12) return "ERROR!! - Date literal invalid (month)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d-%s-%s", std::atoi(d.substr(b + 1).c_str()), kMonths[month - 1],
                  d.substr(0, a).c_str());
    return buf;
}

// The 12-hour form keeps hours and minutes only: a time with seconds cannot be written.
std::string oracle_time(const std::string& t, bool* local) {
    const int hour = std::atoi(t.c_str());
    if (hour < 0 || hour > 23) return "ERROR! in Oracle time format (hour)";
    const size_t a = t.find(':');
    if (a == std::string::npos) return "ERROR! in Oracle time format (minute)";
    const int minute = std::atoi(t.c_str() + a + 1);
    if (minute < 0 || minute > 59) return "ERROR! in Oracle time format (mins)";
    const size_t b = t.find(':', a + 1);
    // 13:05:00 loses nothing in this form, but 13:05:09 would lose its seconds, so the engine
    // keeps that literal. local is only ever raised here; amend_datelit() clears it beforehand.
    if (b != std::string::npos && std::strtod(t.c_str() + b + 1, nullptr) != 0.0) *local = true;
    char buf[32];
    // Hours 0 and 12 are both written as 12 and differ by the suffix: 00:30 gives 12:30am, 12:30
    // gives 12:30pm and 13:05 gives 1:05pm.
    std::snprintf(buf, sizeof buf, "%d:%02d%s", hour % 12 == 0 ? 12 : hour % 12, minute, hour < 12 ? "am" : "pm");
    return buf;
}
}  // namespace

std::string amend_datelit(const char* literal, int kind, int how, bool* local) {
    *local = false;
    const std::string text = literal != nullptr ? literal : "";
    // A quote would end the literal early and a backslash may be read as an escape, so such a text
    // is left to the engine in every style.
    if (text.find_first_of("'\\") != std::string::npos) {
        *local = true;
        return kMarker;
    }
    if (how == 0) {
        // Style 0 is the ODBC escape form, which the driver turns into its own syntax: kind 1 with
        // 1999-07-04 gives {d '1999-07-04'}.
        const char* open = kind == 1 ? "{d '" : kind == 2 ? "{t '" : "{ts '";
        return open + text + "'}";
    }
    if (how == 1) {
        if (kind == 1) return "{d '" + oracle_date(text) + "'}";
        if (kind == 2) return "{t '" + oracle_time(text, local) + "'}";
        // The first blank divides date and time, and each half is converted separately. Seconds
        // that are not zero set local here too, and the caller then drops the text.
        const size_t blank = text.find(' ');
        if (blank == std::string::npos) return "{ts '[ERROR IN ORACLE TIMESTAMP!]'}";
        return "{ts '" + oracle_date(text.substr(0, blank)) + " " + oracle_time(text.substr(blank + 1), local) + "'}";
    }
    // Another style is unknown to the translator: the engine keeps the literal.
    std::fprintf(stderr, "ERROR: Unknown amend_datelit how %d\n", how);
    *local = true;
    return kMarker;
}

int recon_stores(ReconEnv& env, const uint8_t* code, QRY* qry, TAB* target, std::vector<std::string>* entries,
                 int no_alias) {
    // No code means no assignments: success, with the list unchanged.
    if (code == nullptr) return 0;
    Translator t{env, qry, target, source_of(target), env.number_of(qry), no_alias != 0, code, code, {}};
    return t.stores(entries);
}

int recon_line(ReconEnv& env, const uint8_t* code, QRY* qry, TAB* target, int stop_col, std::string* out,
               int32_t* consumed, int no_alias) {
    // Set before the early return, so a caller that advances by consumed stays in place when there
    // is no code. out is left unchanged in that case.
    if (consumed != nullptr) *consumed = 0;
    if (code == nullptr || *code == OP_END) return 0;
    // The translator has its own stack and position but works on the caller's env, so the nested
    // call at OP_SUBQUERY_COLUMN adds its parameters and losses to the same totals.
    Translator t{env, qry, target, source_of(target), env.number_of(qry), no_alias != 0, code, code, {}};
    return t.run(stop_col, out, consumed);
}
