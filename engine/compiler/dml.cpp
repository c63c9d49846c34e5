// dml.cpp - the statements other than SELECT: INSERT, UPDATE, DELETE, locks and transactions,
// SET, CREATE/DROP/ALTER with column types, GRANT, REVOKE, USER and EXCLUDE; and ParseSQL, the
// entry that dispatches on a statement's first symbol.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util.h"
#include "engine/api/types.h"
#include "engine/compiler/lex.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"

namespace {

// The format must take an int first and a string second, in that order, as the arguments are
// passed unchecked. A long name is cut to fit the 256 bytes, and a null name prints as nothing.
[[noreturn]] void error_with(Ptree* t, const char* fmt, int value, const char* name) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, value, name ? name : "");
    PT_SyntaxError(t, buf);
}

[[noreturn]] void error_with_name(Ptree* t, const char* fmt, const char* name) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, name ? name : "");
    PT_SyntaxError(t, buf);
}

// WHERE [CURRENT OF name | condition] of UPDATE and DELETE.
PTNODE* where_clause(Ptree* t, PtQuery* q, const char** cursor) {
    *cursor = nullptr;
    // Three outcomes leave here: no WHERE gives a null condition and a null cursor, CURRENT OF
    // gives the cursor name only, and a condition gives the tree only. CheckNext below steps onto
    // the next symbol, demands it and passes it; CheckFor does the same with the symbol already
    // current.
    if (PT_symb(t) != SYM_WHERE) return nullptr;
    if (PT_Nxtsym(t) == SYM_CURRENT) {
        CheckNext(t, SYM_OF);
        *cursor = get_user_name(t);
        return nullptr;
    }
    return search_condition(t, q, 1);
}

// One "column = value" of the SET list. The column may carry the target's own table name, as in
// UPDATE T SET T.A = 1; after another prefix the '.' stays current and the test for '=' refuses
// it.
PtUpdItem* update_item(Ptree* t, PtQuery* q, PtTabref* target) {
    const char* column = get_user_name(t);
    if (PT_symb(t) == '.' && cbeq(column, target->table)) {
        PT_Nxtsym(t);
        column = get_user_name(t);
    }
    CheckFor(t, '=');
    PTNODE* value;
    if (PT_symb(t) == SYM_NULL) {
        PT_Nxtsym(t);
        value = PT_Null(t);
    } else if (PT_symb(t) == '(') {
        // A '(' may open a subquery or just an expression, and only the symbol behind it tells.
        // The position is saved at the '('; on SELECT the saved position is dropped and the
        // subquery read from there. Otherwise the lexer goes back, so that for (B + 1) * 2
        // value_expression sees the whole text from its '('.
        const bool saved = PT_LexSave(t) == 0;
        PT_Nxtsym(t);
        if (PT_symb(t) == SYM_SELECT) {
            if (saved && PT_LexUnSave(t) != 0) PT_AmbiguityError(t, 107);
            value = partial_subquery(t, q);
        } else {
            if (!saved || PT_LexRestore(t) != 0) PT_AmbiguityError(t, 107);
            value = value_expression(t);
        }
    } else {
        value = value_expression(t);
    }
    return PT_UpdateItem(t, column, value);
}

PTNODE* parse_update(Ptree* t) {
    PT_Nxtsym(t);
    PtTabref* target = table_reference(t);
    CheckFor(t, SYM_SET);
    // The query node is made before the SET list because the subqueries in it, the FROM list and
    // the WHERE condition are all parsed against this one node.
    PtQuery* q = PT_QryNew(t);
    PtList* set = nullptr;
    for (;;) {
        set = PT_List(t, set, update_item(t, q, target));
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    PtList* from = nullptr;
    if (PT_symb(t) == SYM_FROM) {
        PT_Nxtsym(t);
        PTNODE* on = nullptr;
        from = PT_FromSpecification(t, q, &on, 1);
    }
    const char* cursor;
    PTNODE* where = where_clause(t, q, &cursor);
    return PT_Update(t, target, set, q, from, where, cursor);
}

PTNODE* parse_insert(Ptree* t) {
    CheckNext(t, SYM_INTO);
    PtTabref* target = table_reference(t);
    PtList* columns = nullptr;
    if (PT_symb(t) == '(') {
        // An empty pair of parentheses is accepted and leaves columns null, the same as when no
        // column list is written.
        if (PT_Nxtsym(t) != ')') columns = column_list(t);
        CheckFor(t, ')');
    }
    PtList* values = nullptr;
    PtQuery* select = nullptr;
    if (PT_symb(t) == SYM_SELECT) {
        select = query_specification(t, nullptr);
    } else {
        CheckFor(t, SYM_VALUES);
        // CheckFor returns the symbol after the one it has passed, so VALUES () goes straight to
        // the closing parenthesis with an empty value list.
        if (CheckFor(t, '(') != ')') {
            for (;;) {
                PTNODE* v;
                if (PT_symb(t) == SYM_NULL) { PT_Nxtsym(t); v = PT_Null(t); }
                else v = value_expression(t);
                values = PT_List(t, values, v);
                if (PT_symb(t) != ',') break;
                PT_Nxtsym(t);
            }
        }
        CheckFor(t, ')');
    }
    PtList* order = nullptr;
    if (PT_symb(t) == SYM_ORDER) {
        CheckNext(t, SYM_BY);
        order = sort_specification(t);
    }
    return PT_Insert(t, target, columns, values, select, order);
}

PTNODE* parse_delete(Ptree* t) {
    CheckNext(t, SYM_FROM);
    PtTabref* target = table_reference(t);
    PtQuery* q = PT_QryNew(t);
    const char* cursor;
    PTNODE* where = where_clause(t, q, &cursor);
    return PT_Delete(t, target, q, where, cursor);
}

// A length, precision or scale: a number token of decimal digits only.
int32_t read_length(Ptree* t, const char* column) {
    if (PT_symb(t) != SYM_NUMBER) error_with_name(t, "Number expected for %s", column);
    const char* tok = PT_Token(t);
    for (const char* p = tok; *p; ++p)
        if (*p < '0' || *p > '9') error_with_name(t, "Number not terminated for %s", column);
    // The token is converted before PT_Nxtsym moves off it. A number too big for strtoll comes
    // back as the largest long long and is then capped: 99999999999 gives 2147483647, which the
    // callers' range checks refuse, where a plain cast could have wrapped to a small, valid
    // length.
    const long long v = std::strtoll(tok, nullptr, 10);
    PT_Nxtsym(t);
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// (n) with its range check, or the default when no '(' follows.
int32_t optional_length(Ptree* t, const char* column, int32_t low, int32_t high, int32_t dflt) {
    // Without a '(' nothing is consumed and the default is returned as it is, not checked against
    // the range. With one, a number is required and both limits are allowed values: for CHAR,
    // (254) passes and (255) is an error.
    if (PT_symb(t) != '(') return dflt;
    PT_Nxtsym(t);
    const int32_t n = read_length(t, column);
    if (n < low || n > high) error_with(t, "Invalid precision=%d for %s", n, column);
    CheckFor(t, ')');
    return n;
}

PTNODE* create_table(Ptree* t, int temp) {
    PT_Nxtsym(t);
    int definition = 0;
    if (PT_symb(t) == SYM_DEFINITION) { definition = 1; PT_Nxtsym(t); }
    PtTabref* table = table_reference(t);
    CheckFor(t, '(');
    PtList* coldefs = nullptr;
    // Testing for ')' first lets an empty column list through the parser; coldefs is then still
    // null.
    while (PT_symb(t) != ')') {
        coldefs = PT_List(t, coldefs, parse_coldef(t));
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    CheckFor(t, ')');
    // Names can only be compared once the whole list is read, and a duplicate is refused before a
    // tree node for the table is built.
    if (!PT_AllUnique(coldefs)) PT_SyntaxError(t, "Duplicated field in table definition");
    return PT_CreTab(t, definition, table, coldefs, temp);
}

PTNODE* create_index(Ptree* t, int unique, int dummy) {
    PT_Nxtsym(t);
    int definition = 0;
    if (PT_symb(t) == SYM_DEFINITION) { definition = 1; PT_Nxtsym(t); }
    PtTabref* index = table_reference(t);
    CheckFor(t, SYM_ON);
    PtTabref* base = table_reference(t);
    // Both names are read as full table references, so each may bring its own qualifier and owner.
    // An index belongs where its table is, hence the two must agree.
    if (references_differ(base, index))
        PT_SyntaxError(t, "Index cannot have qualifier/author different to base table.");
    CheckFor(t, '(');
    PtList* parts = nullptr;
    for (;;) {
        const char* name = get_user_name(t);
        // Ascending is the default: ASC is passed over without being recorded, and only DESC sets
        // the flag that fill_index later hands to the store.
        int desc = 0;
        if (PT_symb(t) == SYM_DESC) { desc = 1; PT_Nxtsym(t); }
        else Ignore(t, SYM_ASC);
        parts = PT_List(t, parts, PT_IndPart(t, name, desc));
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    CheckFor(t, ')');
    return PT_CreInd(t, definition, unique, index, base, parts, dummy);
}

// Besides the parsed query, the view keeps the query's source text, cut out of the statement
// between two lexer positions. Those positions depend on which symbol is current, so the order of
// the reads and the PT_Nxtsym calls matters.
PTNODE* create_view(Ptree* t) {
    PT_Nxtsym(t);
    const char* name = get_user_name(t);
    PtList* columns = nullptr;
    if (PT_symb(t) == '(') columns = paren_col_list(t);
    CheckFor(t, SYM_AS);
    LEX* lex = PT_Lex(t);
    bool paren = false;
    if (PT_symb(t) == '(') {
        paren = true;
        PT_Nxtsym(t);
    }
    const int start = LEX_Mark(lex) - 1;     // the first character after AS or the '('
    PTNODE* q = query_expression(t);
    PtList* order = nullptr;
    if (PT_symb(t) == SYM_ORDER) {
        CheckNext(t, SYM_BY);
        order = sort_specification(t);
    }
    // The text runs to the end of the statement unless something closes it earlier: the ')' of a
    // parenthesised query, or else the word WITH.
    int end = LEX_Len(lex);
    if (paren) {
        // CheckFor is called only to raise the error. If it also passed a correct ')', the token
        // start read next would belong to the following symbol and the ')' would end up in the
        // view's text.
        if (PT_symb(t) != ')') CheckFor(t, ')');
        end = LEX_TokenStart(lex);
        PT_Nxtsym(t);
    }
    int check = 0;
    if (PT_symb(t) == SYM_WITH) {
        // With parentheses the end is already set at the ')'. For AS (SELECT A FROM T) WITH CHECK
        // OPTION, moving it to WITH would take the ')' into the text.
        if (!paren) end = LEX_TokenStart(lex);
        CheckNext(t, SYM_CHECK);
        CheckFor(t, SYM_OPTION);
        check = 1;
    }
    int from = start < 0 ? 0 : start;
    if (end > LEX_Len(lex)) end = LEX_Len(lex);
    char first = 0;
    if (from < end) LEX_Get(lex, &first, from, 1);
    // One blank after AS or the '(' is dropped. If the range turns out empty, n is 0 and no
    // characters are copied.
    if (first == ' ') ++from;
    const int n = end > from ? end - from : 0;
    char* text = static_cast<char*>(PT_Alloc(t, n + 1));
    LEX_Get(lex, text, from, n);
    return PT_CreView(t, name, columns, PT_Select(t, q, order, 0, nullptr), text, check);
}

// UNIQUE, TEMP and DUMMY each allow one object word after them; another word breaks out to the
// common error, so CREATE UNIQUE TABLE ends as "unknown object type". The unique and dummy flags
// are never set together.
PTNODE* parse_create(Ptree* t) {
    switch (PT_Nxtsym(t)) {
    case SYM_TABLE: return create_table(t, 0);
    case SYM_INDEX: return create_index(t, 0, 0);
    case SYM_VIEW: return create_view(t);
    case SYM_UNIQUE:
        if (PT_Nxtsym(t) != SYM_INDEX) break;
        return create_index(t, 1, 0);
    case SYM_TEMP:
        if (PT_Nxtsym(t) != SYM_TABLE) break;
        return create_table(t, 1);
    case SYM_DUMMY:
        if (PT_Nxtsym(t) != SYM_INDEX) break;
        return create_index(t, 0, 1);
    default: break;
    }
    PT_SyntaxError(t, "unknown object type");
}

PTNODE* parse_drop(Ptree* t) {
    switch (PT_Nxtsym(t)) {
    case SYM_TABLE: {
        int definition = 0;
        if (PT_Nxtsym(t) == SYM_DEFINITION) { definition = 1; PT_Nxtsym(t); }
        PtTabref* r = table_reference(t);
        return PT_Drop(t, SYM_TABLE, r->table, r->qualifier, r->owner, definition);
    }
    case SYM_INDEX: case SYM_VIEW: {
        // The kind is kept before PT_Nxtsym, which replaces the current symbol. Unlike a table, an
        // index or view is dropped by a bare name, without qualifier, owner or DEFINITION.
        const int kind = PT_symb(t);
        PT_Nxtsym(t);
        return PT_Drop(t, kind, get_user_name(t), nullptr, nullptr, 0);
    }
    default: PT_SyntaxError(t, "unknown object type");
    }
}

int privilege_flag(int symbol) {
    switch (symbol) {
    case SYM_SELECT: return PRIV_SELECT;
    case SYM_UPDATE: return PRIV_UPDATE;
    case SYM_INSERT: return PRIV_INSERT;
    case SYM_DELETE: return PRIV_DELETE;
    case SYM_ALL: return PRIV_ALL;
    default: return 0;
    }
}

PTNODE* grant_or_revoke(Ptree* t, int kind) {
    PT_Nxtsym(t);
    int32_t flags = 0;
    PtList* columns = nullptr;
    for (;;) {
        const int s = PT_symb(t);
        const int bit = privilege_flag(s);
        // A symbol that is no privilege yields 0 and is refused here, as is a privilege named
        // twice, or ALL after another one: GRANT SELECT, ALL fails at ALL.
        if (!bit || (flags & bit) || (bit == PRIV_ALL && flags)) PT_SyntaxError(t, "invalid");
        flags |= bit;
        PT_Nxtsym(t);
        if (s != SYM_DELETE && PT_symb(t) == '(') columns = paren_col_list(t);
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    CheckFor(t, SYM_ON);
    PtTabref* table = table_reference(t);
    CheckFor(t, kind == SYM_GRANT ? SYM_TO : SYM_FROM);
    PtList* grantees = nullptr;
    for (;;) {
        // PUBLIC becomes a flag and not an entry of the name list, so it may stand among user
        // names, but only once. With PUBLIC alone the list stays null.
        if (PT_symb(t) == SYM_PUBLIC) {
            if (flags & PRIV_PUBLIC) PT_SyntaxError(t, "invalid");
            flags |= PRIV_PUBLIC;
            PT_Nxtsym(t);
        } else {
            grantees = PT_List(t, grantees, const_cast<char*>(kind == SYM_GRANT ? get_user_name_lcase(t) : get_user_name(t)));
        }
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    // REVOKE is finished here. A WITH GRANT OPTION behind it is not read and makes ParseSQL report
    // "superfluous".
    if (kind == SYM_REVOKE) return PT_Revoke(t, flags, table, grantees);
    if (PT_symb(t) == SYM_WITH) {
        CheckNext(t, SYM_GRANT);
        CheckFor(t, SYM_OPTION);
        flags |= PRIV_GRANT_OPTION;
    }
    return PT_Grant(t, flags, table, columns, grantees);
}

}  // namespace


PTNODE* ParseDML(Ptree* t) {
    switch (PT_symb(t)) {
    case SYM_UPDATE: return parse_update(t);
    case SYM_INSERT: return parse_insert(t);
    case SYM_DELETE: return parse_delete(t);
    default: PT_SyntaxError(t, "unknown");
    }
}

PTNODE* ParseLock(Ptree* t) {
    const int kind = PT_symb(t);
    switch (kind) {
    case SYM_COMMIT: case SYM_ROLLBACK:
        PT_Nxtsym(t);
        return PT_Lock(t, kind, 0, nullptr);
    case SYM_TRANSACTION: {
        PT_Nxtsym(t);
        Ignore(t, SYM_MODE);
        const int s = PT_symb(t);
        if (s != SYM_ON && s != SYM_OFF) PT_SyntaxError(t, "Invalid transaction mode");
        PT_Nxtsym(t);
        // The node's kind is the ON or OFF symbol itself; TRANSACTION does not appear in it.
        return PT_Lock(t, s, 0, nullptr);
    }
    case SYM_LOCK: case SYM_UNLOCK: {
        const int s = PT_Nxtsym(t);
        // LOCK or UNLOCK with nothing after it yields the same node as COMMIT.
        if (s == ';' || s == SYM_END) return PT_Lock(t, SYM_COMMIT, 0, nullptr);
        CheckFor(t, SYM_TABLE);
        PtTabref* table = table_reference(t);
        // The mode is 1 for SHARE and 2 for EXCLUSIVE; UNLOCK names no mode and keeps 0.
        int32_t mode = 0;
        if (kind == SYM_LOCK) {
            CheckFor(t, SYM_IN);
            if (PT_symb(t) == SYM_SHARE) mode = 1;
            else if (PT_symb(t) == SYM_EXCLUSIVE) mode = 2;
            else PT_SyntaxError(t, "Invalid lock mode");
            CheckNext(t, SYM_MODE);
        }
        return PT_Lock(t, kind, mode, table);
    }
    default: PT_SyntaxError(t, "Invalid lock command");
    }
}

// SET builds no tree: the directive is applied to the statement here, during the parse, and
// ParseSQL's root stays null. A nonzero result from STMT_SetSpecial becomes a syntax error that
// quotes both words.
void ParseSet(Ptree* t) {
    PT_Nxtsym(t);
    const char* name = get_token(t);
    const char* value = get_token(t);
    if (STMT_SetSpecial(PT_Stmt(t), name, value) != 0) {
        std::string msg = std::string("Invalid directive (") + name + ") to be set to (" + value + ")";
        PT_SyntaxError(t, msg.c_str());
    }
}

PTNODE* ParseDDL(Ptree* t) {
    switch (PT_symb(t)) {
    case SYM_CREATE: return parse_create(t);
    case SYM_DROP: return parse_drop(t);
    case SYM_ALTER: {
        CheckNext(t, SYM_TABLE);
        const char* name = get_user_name(t);
        CheckFor(t, SYM_ADD);
        // ALTER adds one column per statement, with the same column syntax as CREATE TABLE; a
        // comma after it is left over and ends as "superfluous".
        return PT_Alter(t, name, parse_coldef(t));
    }
    default: PT_SyntaxError(t, "unknown ddl statement");
    }
}

PTNODE* ParseAuth(Ptree* t, STMT* stmt) {
    const int kind = PT_symb(t);
    switch (kind) {
    case SYM_GRANT: case SYM_REVOKE:
        STMT_SetDetail(stmt, kind, nullptr);
        return grant_or_revoke(t, kind);
    case SYM_USER:
        STMT_SetDetail(stmt, kind, nullptr);
        // The first step leaves USER itself, so three symbols after it are passed without being
        // looked at: in USER a b c the fourth step lands on the end, as ParseSQL requires. No tree
        // is made.
        for (int i = 0; i < 4; ++i) PT_Nxtsym(t);
        return nullptr;
    case SYM_EXCLUDE: {
        STMT_SetDetail(stmt, kind, nullptr);
        CheckNext(t, SYM_ALL);
        CheckFor(t, SYM_ON);
        // One token must stand between ON and FROM, but its value is not kept.
        get_token(t);
        CheckFor(t, SYM_FROM);
        // The users, separated by blanks or commas, up to the ';' or the end; the symbol after
        // the last name is left for the end-of-statement check.
        PtList* names = PT_List(t, nullptr, const_cast<char*>(get_user_name_lcase(t)));
        for (;;) {
            if (PT_symb(t) == ',') PT_Nxtsym(t);
            else if (PT_symb(t) == ';') break;
            names = PT_List(t, names, const_cast<char*>(get_user_name_lcase(t)));
        }
        auto* root = static_cast<PtExclude*>(PT_Alloc(t, sizeof(PtExclude)));
        root->kind = SYM_EXCLUDE;
        root->names = names;
        return root;
    }
    default: PT_SyntaxError(t, "invalid");
    }
}

// The column syntax shared by CREATE TABLE and ALTER TABLE ADD. The first switch only admits the
// type word and steps past it; the second, still on the saved symbol, reads what may follow that
// type. A type word added to one switch must be added to the other, or it is refused or left with
// type 0.
PtColDef* parse_coldef(Ptree* t) {
    const char* name = get_user_name(t);
    const int s = PT_symb(t);
    int32_t type = 0, length = 0, scale = 0;
    switch (s) {
    case SYM_CHAR: case SYM_NUMERIC: case SYM_DECIMAL: case SYM_DOUBLE: case SYM_FLOAT: case SYM_INTEGER:
    case SYM_REAL: case SYM_SMALLINT: case SYM_VARCHAR: case SYM_DATE: case SYM_LONGVARCHAR:
    case SYM_LONGVARBINARY: case SYM_TIMESTAMP: case SYM_TIME:
        PT_Nxtsym(t);
        break;
    default: error_with(t, "unknown data type=%d for %s", s, name);
    }
    switch (s) {
    case SYM_CHAR:
        Ignore(t, SYM_VARYING);
        // The numbers 1, 12 and -1 set in this switch are the text types ddl.cpp knows as
        // kSqlChar, kSqlVarchar and kSqlLongVarchar, whose descending keys get special treatment.
        // The two files have to agree on them.
        type = 1;
        length = optional_length(t, name, 1, 254, 1);
        break;
    case SYM_NUMERIC: case SYM_DECIMAL:
        type = 2;
        // NUMERIC alone means precision 15 and scale 0, and NUMERIC(10,2) gives 10 and 2. The
        // scale may equal the precision but not exceed it: NUMERIC(5,7) fails with "Invalid
        // scale=7".
        length = 15;
        if (PT_symb(t) == '(') {
            PT_Nxtsym(t);
            length = read_length(t, name);
            if (length < 1 || length > 254) error_with(t, "Invalid precision=%d for %s", length, name);
            if (PT_symb(t) == ',') {
                PT_Nxtsym(t);
                scale = read_length(t, name);
                if (scale > length) error_with(t, "Invalid scale=%d for %s", scale, name);
            }
            CheckFor(t, ')');
        }
        break;
    case SYM_DOUBLE: Ignore(t, SYM_PRECISION); type = 8; break;
    case SYM_FLOAT: type = 8; length = optional_length(t, name, 1, 47, 47); break;
    case SYM_INTEGER: type = 4; break;
    case SYM_REAL: type = 8; break;
    case SYM_SMALLINT: type = 5; break;
    case SYM_VARCHAR: type = 12; length = optional_length(t, name, 1, 254, 1); break;
    case SYM_DATE: type = 9; break;
    case SYM_LONGVARCHAR: type = -1; length = optional_length(t, name, 1, 254, 1); break;
    case SYM_LONGVARBINARY: type = -4; length = optional_length(t, name, 1, 1048569, 1); break;
    case SYM_TIMESTAMP: type = 11; break;
    case SYM_TIME: type = 10; break;
    default: break;
    }
    int32_t attribute = 0;
    if (PT_symb(t) == SYM_NOT) {
        CheckNext(t, SYM_NULL);
        attribute = 1;
    }
    if (PT_symb(t) == SYM_HIDDEN) {
        PT_Nxtsym(t);
        // HIDDEN replaces the NOT NULL mark and is not added to it: NOT NULL HIDDEN gives 4, not
        // 5.
        attribute = 4;
    }
    // Types written without a length arrive here with 0; the precision stored is whatever
    // SQLPrecision makes of type and length together.
    return PT_ColDef(t, name, type, SQLPrecision(type, length), scale, attribute);
}

// Parses one statement. The first symbol picks the parser, which finds it still current through
// PT_symb; afterwards only a ';' or the end may be left. What the statement held before is purged
// first.
Ptree* ParseSQL(STMT* stmt, const char* text, int length) {
    STMT_Purge(stmt);
    Ptree* t = PT_New(stmt);
    if (!text) text = "";
    // -3 is ODBC's SQL_NTS, a null-terminated text whose length must be counted. It has to be
    // tested before the next line, which turns other negative lengths into 0.
    if (length == -3) length = static_cast<int>(std::strlen(text));
    if (length < 0) length = 0;
    // The lexer works on a copy allocated from the statement, not on the caller's buffer, because
    // the text is translated to the data source's character set on the way and is also kept as the
    // statement's SQL string.
    char* copy = static_cast<char*>(STMT_Alloc(stmt, static_cast<size_t>(length) + 1));
    int32_t out = length;
    CON_TranslateDriverToDS(STMT_Connection(stmt), 1, text, length, copy, length, &out);
    // A translated length outside the buffer's range is replaced by the original length, so the
    // lexer is never told to read more than length characters.
    if (out < 0 || out > length) out = length;
    STMT_SetSqlStr(stmt, copy);
    STMT_SetSqlStrLen(stmt, out);
    PT_LexInit(t, copy, out);
    PTNODE* root = nullptr;
    try {
        switch (PT_Nxtsym(t)) {
        case SYM_DELETE: case SYM_INSERT: case SYM_UPDATE: root = ParseDML(t); break;
        case SYM_SET: ParseSet(t); break;
        case SYM_CREATE: case SYM_DROP: case SYM_ALTER: root = ParseDDL(t); break;
        case SYM_GRANT: case SYM_REVOKE: case SYM_USER: case SYM_EXCLUDE: root = ParseAuth(t, stmt); break;
        case SYM_LOCK: case SYM_UNLOCK: case SYM_COMMIT: case SYM_TRANSACTION: case SYM_ROLLBACK:
            root = ParseLock(t);
            break;
        case '(': case SYM_SELECT: root = ParseSelect(t); break;
        default: PT_SyntaxError(t, "unknown statement");
        }
    } catch (const PtBacktrack&) {
        PT_AmbiguityError(t, 107);   // a level left open: never expected
    }
    if (PT_symb(t) != ';' && PT_symb(t) != SYM_END) PT_SyntaxError(t, "superfluous");
    // The root is null after SET and USER, which are dealt with during the parse, so users of the
    // tree have to expect that.
    PT_SetRoot(t, root);
    return t;
}
