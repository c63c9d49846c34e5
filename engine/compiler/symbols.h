// symbols.h - the symbol codes of the SQL dialect and its two word tables.
// The lexer returns these codes; the parse tree uses the same numbers as node kinds, and the
// resolver, planner, plan printer, row-selection compiler and remote SQL regeneration read them
// back, so every number here is fixed. A single character stands for its own code (0-255).
// rsvd_wd and keywords are searched in table order (first match wins); the order also decides
// which word a code shows in messages.
#pragma once
#include <cstdint>

enum : int {
    SYM_END = -1,              // end of text
    SYM_IDENT = 256,           // identifier
    SYM_NUMBER = 257,          // number literal
    SYM_STRING = 258,          // string literal
    SYM_PARAM = 259,           // node only: parameter marker
    SYM_COLUMN = 260,          // node only: column reference

    SYM_TABLE = 261,
    SYM_SELECT = 270, SYM_ORDER = 271, SYM_BY = 272, SYM_ALL = 273, SYM_UNION = 274,
    SYM_DESC = 275, SYM_ASC = 276, SYM_DISTINCT = 277, SYM_FROM = 278, SYM_WHERE = 279,
    SYM_GROUP = 280, SYM_HAVING = 281, SYM_OR = 282, SYM_AND = 283, SYM_NOT = 284,
    SYM_NE = 285,              // <>
    SYM_LE = 286,              // <=
    SYM_GE = 287,              // >=
    SYM_SOME = 288, SYM_EXISTS = 289, SYM_BETWEEN = 290, SYM_IN = 291, SYM_LIKE = 292,
    SYM_IS = 293, SYM_NULL = 294, SYM_COUNT = 295, SYM_AVG = 296, SYM_MAX = 297, SYM_MIN = 298,
    SYM_SUM = 299, SYM_ANY = 300, SYM_ESCAPE = 301,
    SYM_UMINUS = 302,          // node only: unary minus
    SYM_DELETE = 304, SYM_INSERT = 305, SYM_INTO = 306, SYM_VALUES = 307, SYM_UPDATE = 308,
    SYM_SET = 309,
    SYM_COMPARISON = 311,      // node only: comparison
    SYM_QUANTIFIED = 312,      // node only: quantified comparison; also the usage of its subquery
    SYM_PRIMARY = 314,         // node only: boolean primary
    SYM_STAR = 318,            // node only: '*' in a select list or COUNT(*)
    SYM_SINGLEROW = 319,       // node only: quantifier of a single-row subquery comparison
    SYM_ITEMREF = 320,         // node only: reference to a select item (grouping resolution)
    SYM_CREATE = 321, SYM_CHAR = 322, SYM_NUMERIC = 323, SYM_INDEX = 330, SYM_UNIQUE = 331,
    SYM_ON = 332, SYM_DROP = 333, SYM_INITIALISE = 334, SYM_DISPLAY = 335, SYM_VIEW = 336,
    SYM_AS = 337, SYM_WITH = 338, SYM_CHECK = 339, SYM_OPTION = 340, SYM_GRANT = 341,
    SYM_PRIVILEGES = 342, SYM_TO = 343, SYM_PUBLIC = 344, SYM_REVOKE = 345, SYM_VARYING = 346,
    SYM_DECIMAL = 347, SYM_DOUBLE = 348, SYM_PRECISION = 349, SYM_FLOAT = 350,
    SYM_INTEGER = 351, SYM_REAL = 352, SYM_SMALLINT = 353, SYM_VARCHAR = 354,
    SYM_DEFINITION = 355, SYM_CURRENT = 358, SYM_OF = 359, SYM_FOR = 360, SYM_DATE = 361,
    SYM_READ = 363, SYM_ONLY = 364,
    SYM_FOR_READONLY = 365,    // FOR mode of a select node: FOR READ ONLY
    SYM_FOR_UPDATE = 366,      // FOR mode of a select node: FOR UPDATE
    SYM_IDENT_CURRENT = 367, SYM_LONGVARCHAR = 368, SYM_LONGVARBINARY = 369,
    SYM_ALTER = 381, SYM_ADD = 382, SYM_IF = 390, SYM_THEN = 391, SYM_ELSE = 392,
    SYM_TIMESTAMP = 393,
    SYM_ESC_OPEN = 395,        // "--(*", the long escape opener
    SYM_ESC_CLOSE = 396,       // "*)--", the long escape closer
    SYM_LBRACE = 397,          // '{'
    SYM_RBRACE = 398,          // '}'
    SYM_LEXERR = 399,          // lexical error
    SYM_ESCAPE_NODE = 400,     // node only: escape clause
    SYM_ESC_DATE = 401, SYM_ESC_TIME = 402, SYM_ESC_TIMESTAMP = 403,   // escape kinds
    SYM_PROCCALL = 404,        // statement type of a procedure call
    SYM_ESC_FUNCTION = 406,    // escape kind: scalar function
    SYM_USER = 407, SYM_LEFT = 411, SYM_OUTER = 412, SYM_JOIN = 413,
    SYM_CONCAT = 414,          // "||"
    SYM_CONSTANT = 415,        // an ODBC constant name (SQL_xxx)
    SYM_TEMP = 416, SYM_TIME = 418, SYM_HIDDEN = 419, SYM_RIGHT = 420, SYM_FULL = 421,
    SYM_INNER = 422, SYM_CASCADE = 423, SYM_RESTRICT = 424, SYM_DUMMY = 425, SYM_EXPR = 426,
    SYM_HINT = 427,            // optimiser hint
    SYM_LOCK = 428, SYM_UNLOCK = 429, SYM_SHARE = 430, SYM_EXCLUSIVE = 431, SYM_MODE = 432,
    SYM_TOP = 433, SYM_COMMIT = 434, SYM_TRANSACTION = 435, SYM_ROLLBACK = 436,
    SYM_OFF = 437,
    SYM_INDEXED_IN = 438,      // quantifier set by the planner: IN evaluated through an index
    SYM_EXCLUDE = 439,
};

// One reserved word and its code.
struct RsvdWord {
    const char* word;
    int code;
};

// One ODBC constant name and its value.
struct OdbcKeyword {
    const char* name;
    int32_t value;
};

constexpr int RSVD_WD_COUNT = 138;
constexpr int KEYWORDS_COUNT = 29;

extern const RsvdWord rsvd_wd[RSVD_WD_COUNT];     // reserved words, in search order
extern const OdbcKeyword keywords[KEYWORDS_COUNT]; // ODBC constant names, in search order
