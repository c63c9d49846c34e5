// lex.cpp - the SQL lexer and the word tables.
#include "engine/compiler/lex.h"

#include <cstring>

#include "common/util.h"
#include "engine/compiler/symbols.h"

// Codes here all lie above 255, so a word never collides with a one-character symbol, which is
// returned as its own byte value. Words may share a code: INT and INTEGER both give 351, and the
// SQL_ names all give 415. The entries must fill RSVD_WD_COUNT, because a spare one would hold a
// null word that reserved_code reads through.
const RsvdWord rsvd_wd[RSVD_WD_COUNT] = {
    {"SELECT", 270}, {"FROM", 278}, {"WHERE", 279}, {"ORDER", 271}, {"BY", 272},
    {"GROUP", 280}, {"HAVING", 281}, {"AND", 283}, {"OR", 282}, {"NOT", 284},
    {"BETWEEN", 290}, {"IN", 291}, {"ALL", 273}, {"DISTINCT", 277}, {"ANY", 300},
    {"SOME", 288}, {"EXISTS", 289}, {"LIKE", 292}, {"COUNT", 295}, {"MAX", 297},
    {"MIN", 298}, {"AVG", 296}, {"SUM", 299}, {"ASC", 276}, {"DESC", 275},
    {"NULL", 294}, {"IS", 293}, {"DELETE", 304}, {"INSERT", 305}, {"INTO", 306},
    {"VALUES", 307}, {"UPDATE", 308}, {"SET", 309}, {"CREATE", 321}, {"TABLE", 261},
    {"CHAR", 322}, {"CHARACTER", 322}, {"NUMERIC", 323}, {"INDEX", 330}, {"UNIQUE", 331},
    {"ON", 332}, {"OFF", 437}, {"DROP", 333}, {"INITIALISE", 334}, {"DISPLAY", 335},
    {"VIEW", 336}, {"AS", 337}, {"WITH", 338}, {"CHECK", 339}, {"OPTION", 340},
    {"GRANT", 341}, {"PRIVILEGES", 342}, {"TO", 343}, {"PUBLIC", 344}, {"REVOKE", 345},
    {"VARYING", 346}, {"DECIMAL", 347}, {"DEC", 347}, {"DOUBLE", 348}, {"PRECISION", 349},
    {"FLOAT", 350}, {"INTEGER", 351}, {"INT", 351}, {"REAL", 352}, {"SMALLINT", 353},
    {"VARCHAR", 354}, {"LONGVARCHAR", 368}, {"LONGVARBINARY", 369}, {"DEFINITION", 355},
    {"CURRENT", 358}, {"OF", 359}, {"FOR", 360}, {"DATE", 361}, {"TIMESTAMP", 393},
    {"TIME", 418}, {"READ", 363}, {"ONLY", 364}, {"UNION", 274}, {"IF", 390},
    {"THEN", 391}, {"ELSE", 392}, {"ALTER", 381}, {"ADD", 382}, {"LEFT", 411},
    {"OUTER", 412}, {"JOIN", 413}, {"ESCAPE", 301}, {"TEMP", 416}, {"HIDDEN", 419},
    {"RIGHT", 420}, {"FULL", 421}, {"INNER", 422}, {"CASCADE", 423}, {"RESTRICT", 424},
    {"EXPR", 426}, {"LOCK", 428}, {"UNLOCK", 429}, {"SHARE", 430}, {"EXCLUSIVE", 431},
    {"MODE", 432}, {"TOP", 433}, {"TRANSACTION", 435}, {"COMMIT", 434}, {"ROLLBACK", 436},
    {"USER", 407}, {"EXCLUDE", 439}, {"IDENT_CURRENT", 367},
    {"SQL_BIGINT", 415}, {"SQL_BINARY", 415}, {"SQL_BIT", 415}, {"SQL_CHAR", 415},
    {"SQL_DATE", 415}, {"SQL_DECIMAL", 415}, {"SQL_DOUBLE", 415}, {"SQL_FLOAT", 415},
    {"SQL_INTEGER", 415}, {"SQL_LONGVARBINARY", 415}, {"SQL_LONGVARCHAR", 415},
    {"SQL_NUMERIC", 415}, {"SQL_REAL", 415}, {"SQL_SMALLINT", 415}, {"SQL_TIME", 415},
    {"SQL_TIMESTAMP", 415}, {"SQL_TINYINT", 415}, {"SQL_VARBINARY", 415},
    {"SQL_VARCHAR", 415}, {"SQL_LONGVARCHAR", 415}, {"SQL_GUID", 415},
    {"SQL_TSI_FRAC_SECOND", 415}, {"SQL_TSI_SECOND", 415}, {"SQL_TSI_MINUTE", 415},
    {"SQL_TSI_HOUR", 415}, {"SQL_TSI_DAY", 415}, {"SQL_TSI_WEEK", 415},
    {"SQL_TSI_MONTH", 415}, {"SQL_TSI_QUARTER", 415}, {"SQL_TSI_YEAR", 415},
    {"DUMMY", 425},
};

// Each name here also stands in rsvd_wd under code 415; the lexer reports only that shared code,
// and SQL_Constant then finds the value by name. A new name therefore needs an entry in both
// tables. Values repeat (SQL_CHAR and SQL_TSI_FRAC_SECOND are both 1), so a value can't be turned
// back into a name.
const OdbcKeyword keywords[KEYWORDS_COUNT] = {
    {"SQL_BIGINT", -5}, {"SQL_BINARY", -2}, {"SQL_BIT", -7}, {"SQL_CHAR", 1},
    {"SQL_DATE", 9}, {"SQL_DECIMAL", 3}, {"SQL_DOUBLE", 8}, {"SQL_FLOAT", 6},
    {"SQL_INTEGER", 4}, {"SQL_LONGVARBINARY", -4}, {"SQL_LONGVARCHAR", -1},
    {"SQL_NUMERIC", 2}, {"SQL_REAL", 7}, {"SQL_SMALLINT", 5}, {"SQL_TIME", 10},
    {"SQL_TIMESTAMP", 11}, {"SQL_TINYINT", -6}, {"SQL_VARBINARY", -3}, {"SQL_VARCHAR", 12},
    {"SQL_GUID", -11}, {"SQL_TSI_FRAC_SECOND", 1}, {"SQL_TSI_SECOND", 2},
    {"SQL_TSI_MINUTE", 4}, {"SQL_TSI_HOUR", 8}, {"SQL_TSI_DAY", 16}, {"SQL_TSI_WEEK", 32},
    {"SQL_TSI_MONTH", 64}, {"SQL_TSI_QUARTER", 128}, {"SQL_TSI_YEAR", 256},
};

// The scanner works with one character of lookahead. While look is a text byte, it is the one at
// index pos - 1. For a text of length 1, pos is 1 with the byte in look, then 2 with the closing
// ';', and it stays 2 while look becomes -1.
struct LEX {
    const unsigned char* text;   // not owned
    int length;
    int pos;                     // index of the next byte to read
    int look;                    // the character read last and not yet consumed
    int symbol;
    int tok_start;
    int tok_len;                 // characters kept, 0..LEX_TOKEN_MAX
    int overflow;                // 1 when the current token lost characters
    char token[LEX_TOKEN_MAX + 1];
    int save_count;
    // A save holds the scan state only. The token's characters, start and overflow flag, and the
    // mark, are not part of it.
    struct { int symbol, look, pos; } saves[LEX_SAVE_MAX];
    int mark;                    // read position when the last scan began
};

namespace {

// The classes are bits, so one byte can be in several: a digit is also C_WORD and may continue a
// name, but lacks C_LETTER and can't start one.
enum : unsigned char { C_LETTER = 1, C_DIGIT = 2, C_WORD = 4, C_BLANK = 8 };

struct CharClass {
    unsigned char c[256];
    constexpr CharClass() : c() {
        for (int i = 'A'; i <= 'Z'; ++i) c[i] = C_LETTER | C_WORD;
        for (int i = 'a'; i <= 'z'; ++i) c[i] = C_LETTER | C_WORD;
        // The upper Latin-1 range counts as letters, except 0xD7 and 0xF7, the multiplication and
        // division signs.
        for (int i = 0xC0; i <= 0xFF; ++i)
            if (i != 0xD7 && i != 0xF7) c[i] = C_LETTER | C_WORD;
        for (int i = '0'; i <= '9'; ++i) c[i] = C_DIGIT | C_WORD;
        // Underscore and backslash get C_WORD alone: they may stand inside a name but not begin
        // it.
        c[static_cast<unsigned char>('_')] = C_WORD;
        c[static_cast<unsigned char>('\\')] = C_WORD;
        c[static_cast<unsigned char>(' ')] = C_BLANK;
        c[static_cast<unsigned char>('\t')] = C_BLANK;
        c[static_cast<unsigned char>('\n')] = C_BLANK;
        c[static_cast<unsigned char>('\r')] = C_BLANK;
    }
};
constexpr CharClass kClass;

// The range test comes before the table access because the lookahead may be -1 at the end.
inline bool is(int ch, unsigned char cls) { return ch >= 0 && ch <= 255 && (kClass.c[ch] & cls); }
// Folds ASCII letters only; accented bytes that pass as C_LETTER keep their case.
inline int upper(int ch) { return (ch >= 'a' && ch <= 'z') ? ch - 32 : ch; }

// The character that reading index i gives: a text byte, the lexer's own ';', or -1.
inline int at(const LEX* lx, int i) {
    if (i < lx->length) return lx->text[i];
    return i == lx->length ? ';' : -1;
}
// Stepping stops at length + 1, so reading past the end is harmless and gives -1 each time.
inline void rd(LEX* lx) {
    lx->look = at(lx, lx->pos);
    if (lx->pos <= lx->length) ++lx->pos;
}
// True while the lookahead is a byte of the text (not the closing ';' nor the end).
inline bool in_text(const LEX* lx) { return lx->pos <= lx->length && lx->look >= 0; }

// A character beyond the limit is dropped but the caller still reads on, so the scan ends after
// the whole token in the text, not in its middle.
inline void tok_add(LEX* lx, int ch) {
    if (lx->tok_len < LEX_TOKEN_MAX) lx->token[lx->tok_len++] = static_cast<char>(ch);
    else lx->overflow = 1;
}
inline void tok_reset(LEX* lx) {
    lx->tok_len = 0;
    lx->overflow = 0;
    // The lookahead is already read, so the token's first character lies one before pos.
    lx->tok_start = lx->pos - 1;
}

// Compares without regard to case and needs the whole word to match. The word has no terminator,
// so len bounds the loop. For INT against the entry INTO, i reaches 3 but the entry goes on with
// O, so the search continues until INT itself gives 351.
int reserved_code(const char* word, int len) {
    const int first = upper(static_cast<unsigned char>(word[0]));
    for (const RsvdWord& r : rsvd_wd) {
        if (r.word[0] != first) continue;
        int i = 1;
        while (i < len && r.word[i] && r.word[i] == upper(static_cast<unsigned char>(word[i]))) ++i;
        if (i == len && r.word[i] == 0) return r.code;
    }
    return SYM_IDENT;
}

void scan_digits(LEX* lx) {
    while (is(lx->look, C_DIGIT) && in_text(lx)) { tok_add(lx, lx->look); rd(lx); }
}

// Reads a quoted text whose opening quote is the lookahead.
void scan_string(LEX* lx) {
    // The closing quote must be the same kind as the opening one, so "it's" keeps its apostrophe.
    const int quote = lx->look;
    rd(lx);
    while (in_text(lx) && lx->look != '\n') {
        if (lx->look == quote) {
            rd(lx);
            // A doubled quote stands for one: after the first is skipped, a second one falls
            // through to tok_add. So 'a''b' gives a'b, and '' gives an empty token. A newline or
            // the end of the text also ends the string.
            if (!(in_text(lx) && lx->look == quote)) break;
        }
        tok_add(lx, lx->look);
        rd(lx);
    }
    lx->symbol = SYM_STRING;
}

}  // namespace

// Gives the byte size of a structure whose layout is private to this file, so that callers can
// provide the memory LEX_Init fills.
size_t LEX_Size() { return sizeof(LEX); }

// Keeps the pointer, not a copy, so the text must outlive the lexer. Only the first character is
// read here; LEX_NxtSym must be called to get the first symbol. A negative length counts as empty,
// which leaves the closing ';' as lookahead.
int LEX_Init(LEX* lex, const char* text, int length) {
    std::memset(lex, 0, sizeof *lex);
    lex->text = reinterpret_cast<const unsigned char*>(text);
    lex->length = length < 0 ? 0 : length;
    lex->pos = 0;
    rd(lex);
    lex->save_count = 0;
    return lex->look;
}

// Skips blanks and comments, then picks the kind of symbol from the lookahead, collects its
// characters in token and leaves the lookahead on the character after it. Any text ends with an
// added ';' and then SYM_END on each further call, so an empty text still gives ';' first.
int LEX_NxtSym(LEX* lx) {
    lx->mark = lx->pos;
    for (;;) {
        while (in_text(lx) && is(lx->look, C_BLANK)) rd(lx);
        // Runs on every pass of the loop, so after a skipped comment the token start is that of
        // the real symbol. The mark is set once, before the loop, and stays ahead of the blanks
        // and comments.
        tok_reset(lx);
        const int c = lx->look;
        if (c < 0) { lx->symbol = SYM_END; return lx->symbol; }
        // Tells a ';' written in the text from the added one, which has the same character value.
        const bool text_char = in_text(lx);

        if (text_char && (is(c, C_LETTER) || c == '$')) {
            int real_len = 0;
            // A dollar sign is accepted only as the first character: $A is one name, while A$B
            // gives A and then $B.
            while (in_text(lx) && (is(lx->look, C_WORD) || (real_len == 0 && lx->look == '$'))) {
                tok_add(lx, lx->look);
                ++real_len;
                rd(lx);
            }
            // A two-character word ending in capital X right before an apostrophe is a prefix of
            // the string. For $X'0A' the prefix is discarded, the token becomes 0A and its start
            // moves to the quote.
            if (real_len == 2 && lx->token[1] == 'X' && lx->look == '\'' && in_text(lx)) {
                tok_reset(lx);
                scan_string(lx);
                return lx->symbol;
            }
            lx->overflow = 0;   // names are cut at LEX_TOKEN_MAX by rule
            lx->symbol = reserved_code(lx->token, lx->tok_len);
            return lx->symbol;
        }
        // A point starts a number only if a digit follows it; otherwise it falls to the switch and
        // is returned as '.'.
        if (text_char && (is(c, C_DIGIT) || (c == '.' && is(at(lx, lx->pos), C_DIGIT) && lx->pos < lx->length))) {
            // The added zero makes .5 come out as 0.5, so the token can be longer than its source
            // and its length must not be used to measure the text.
            if (c == '.') { tok_add(lx, '0'); tok_add(lx, '.'); rd(lx); scan_digits(lx); }
            else {
                scan_digits(lx);
                if (lx->look == '.' && in_text(lx)) { tok_add(lx, '.'); rd(lx); scan_digits(lx); }
            }
            if ((lx->look == 'e' || lx->look == 'E') && in_text(lx)) {
                tok_add(lx, 'E');
                rd(lx);
                if ((lx->look == '+' || lx->look == '-') && in_text(lx)) { tok_add(lx, lx->look); rd(lx); }
                // An exponent needs at least one digit: 1e-3 gives 1E-3, but 1e and 1e+ give
                // SYM_LEXERR.
                if (!(is(lx->look, C_DIGIT) && in_text(lx))) { lx->symbol = SYM_LEXERR; return lx->symbol; }
                scan_digits(lx);
            }
            lx->symbol = SYM_NUMBER;
            return lx->symbol;
        }
        if (text_char && (c == '\'' || c == '"')) { scan_string(lx); return lx->symbol; }

        const int n1 = text_char ? at(lx, lx->pos) : -1;   // the character after the lookahead
        // Takes the lookahead and the characters after it, so a count of 2 consumes c and n1.
        auto take = [lx](int count) { for (int i = 0; i < count; ++i) { tok_add(lx, lx->look); rd(lx); } };
        if (!text_char) { take(1); lx->symbol = c; return c; }   // the closing ';'
        switch (c) {
        case '<':
            if (n1 == '=') { take(2); lx->symbol = SYM_LE; }
            else if (n1 == '>') { take(2); lx->symbol = SYM_NE; }
            else { take(1); lx->symbol = '<'; }
            return lx->symbol;
        case '>':
            if (n1 == '=') { take(2); lx->symbol = SYM_GE; } else { take(1); lx->symbol = '>'; }
            return lx->symbol;
        case '-':
            if (n1 == '-' && lx->pos < lx->length) {
                // The four characters --(* open an escape; any other pair of minus signs is a
                // SYM_LEXERR, not a comment.
                if (at(lx, lx->pos + 1) == '(' && at(lx, lx->pos + 2) == '*' && lx->pos + 2 < lx->length) {
                    take(4); lx->symbol = SYM_ESC_OPEN;
                } else { take(2); lx->symbol = SYM_LEXERR; }
            } else { take(1); lx->symbol = '-'; }
            return lx->symbol;
        case '*':
            if (n1 == ')' && lx->pos < lx->length) {
                // Looking two further decides before anything is consumed. In COUNT(*) followed by
                // a blank, n2 is not a minus, so only '*' is taken and the next call returns ')'.
                const int n2 = lx->pos + 1 < lx->length ? at(lx, lx->pos + 1) : -1;
                const int n3 = lx->pos + 2 < lx->length ? at(lx, lx->pos + 2) : -1;
                if (n2 == '-' && n3 == '-') { take(4); lx->symbol = SYM_ESC_CLOSE; }
                else if (n2 == '-') { take(3); lx->symbol = SYM_LEXERR; }
                else { take(1); lx->symbol = '*'; }   // the ')' is read again
            } else { take(1); lx->symbol = '*'; }
            return lx->symbol;
        case '#':
            rd(lx);
            // The form #* is a hint, passed on with its text from the '*' up to the newline; any
            // other # starts a comment that is dropped with its line.
            if (lx->look == '*' && in_text(lx)) {
                while (in_text(lx) && lx->look != '\n') { tok_add(lx, lx->look); rd(lx); }
                lx->symbol = SYM_HINT;
                return lx->symbol;
            }
            while (in_text(lx) && lx->look != '\n') rd(lx);
            if (in_text(lx)) rd(lx);
            continue;
        case '/':
            if (n1 == '*' && lx->pos < lx->length) {
                rd(lx);
                rd(lx);
                if (lx->look == '*' && in_text(lx)) {
                    while (in_text(lx)) {
                        if (lx->look == '*' && at(lx, lx->pos) == '/' && lx->pos < lx->length) {
                            tok_add(lx, '*'); rd(lx); rd(lx); break;
                        }
                        tok_add(lx, lx->look);
                        rd(lx);
                    }
                    lx->symbol = SYM_HINT;
                    return lx->symbol;
                }
                while (in_text(lx)) {
                    if (lx->look == '*' && at(lx, lx->pos) == '/' && lx->pos < lx->length) { rd(lx); rd(lx); break; }
                    rd(lx);
                }
                continue;
            }
            take(1); lx->symbol = '/';
            return lx->symbol;
        case '[':
            rd(lx);
            while (in_text(lx) && lx->look != ']') { tok_add(lx, lx->look); rd(lx); }
            // Without a closing bracket the lookahead is forced beyond the added ';', so this call
            // and those after it give SYM_END.
            if (!in_text(lx)) { lx->look = -1; lx->pos = lx->length + 1; lx->symbol = SYM_END; return lx->symbol; }
            rd(lx);
            lx->overflow = 0;       // read as a name: cut by rule
            return lx->symbol;      // the previous symbol stays current
        case '{': take(1); lx->symbol = SYM_LBRACE; return lx->symbol;
        case '}': take(1); lx->symbol = SYM_RBRACE; return lx->symbol;
        case '|':
            if (n1 == '|' && lx->pos < lx->length) { take(2); lx->symbol = SYM_CONCAT; }
            else { take(1); lx->symbol = '|'; }
            return lx->symbol;
        default:
            // Any other character is its own symbol, so '(' returns 40.
            take(1); lx->symbol = c;
            return c;
        }
    }
}

int LEX_Symb(const LEX* lex) { return lex->symbol; }

// The terminator is written only here, and the array has one spare byte for it. The pointer is
// into the lexer, so the next scan overwrites the text; copy it if it must last.
const char* LEX_Token(LEX* lex) {
    lex->token[lex->tok_len] = 0;
    return lex->token;
}

int LEX_TokenStart(const LEX* lex) { return lex->tok_start; }
int LEX_TokenOverflow(const LEX* lex) { return lex->overflow; }

// Tests whether the raw text at the start of the last scan equals str, byte for byte, with case
// and leading blanks counting. On a match it moves the lookahead just past str but leaves symbol
// alone, so LEX_NxtSym must follow. Without a match nothing changes.
int LEX_IsIt(LEX* lex, const char* str) {
    if (!str || !*str) return 0;
    // The mark is one past the lookahead of that time. Before the first scan it is 0, which makes
    // this -1 and the answer 0.
    const int from = lex->mark - 1;
    const int n = static_cast<int>(std::strlen(str));
    if (from < 0 || from + n > lex->length) return 0;
    if (std::memcmp(lex->text + from, str, n) != 0) return 0;
    lex->pos = from + n;
    rd(lex);
    return 1;
}

// Looks at the start of the text, wherever the scan stands, and skips blanks but not comments. The
// word must end there: "update t" gives 1, "UPDATE_T" gives 0.
int LEX_IsItUpdate(const LEX* lex) {
    int i = 0;
    while (i < lex->length && is(lex->text[i], C_BLANK)) ++i;
    static const char kWord[] = "UPDATE";
    for (int k = 0; k < 6; ++k, ++i)
        if (i >= lex->length || upper(lex->text[i]) != kWord[k]) return 0;
    return !(i < lex->length && (is(lex->text[i], C_WORD) || lex->text[i] == '$'));
}

// The first entry with the code wins, so 322 gives CHAR even if CHARACTER was written. Codes
// without a text give "!".
const char* LEX_SymbText(int code) {
    if (code == SYM_CONSTANT) return "constant";
    for (const RsvdWord& r : rsvd_wd)
        if (r.code == code) return r.word;
    if (code == '(') return "(";
    if (code == ')') return ")";
    return "!";
}

// Saves form a stack of at most LEX_SAVE_MAX. When it is full, -1 is returned and nothing is
// stored, so a caller must not restore for that attempt.
int LEX_Save(LEX* lex) {
    if (lex->save_count >= LEX_SAVE_MAX) return -1;
    auto& s = lex->saves[lex->save_count++];
    s.symbol = lex->symbol;
    s.look = lex->look;
    s.pos = lex->pos;
    return 0;
}

// Pops the newest save, so going back to the same place twice takes two saves. LEX_Token still
// gives the characters of the last scan until LEX_NxtSym runs again.
int LEX_Restore(LEX* lex) {
    if (lex->save_count <= 0) return -1;
    const auto& s = lex->saves[--lex->save_count];
    lex->symbol = s.symbol;
    lex->look = s.look;
    lex->pos = s.pos;
    return 0;
}

// Drops the newest save and keeps the current position, for when the attempt succeeded.
int LEX_UnSave(LEX* lex) {
    if (lex->save_count <= 0) return -1;
    --lex->save_count;
    return 0;
}

int LEX_SaveCount(const LEX* lex) { return lex->save_count; }
// With a count taken earlier from LEX_SaveCount, this discards the saves made since then without
// moving the scan. A count that is negative or not below the present one does nothing.
void LEX_DropSavesAbove(LEX* lex, int count) {
    if (count >= 0 && count < lex->save_count) lex->save_count = count;
}

// This is one past the lookahead's index while the lookahead is in the text.
int LEX_Position(const LEX* lex) { return lex->pos; }
int LEX_Mark(const LEX* lex) { return lex->mark; }
int LEX_Len(const LEX* lex) { return lex->length; }

// Copies raw text and writes no terminator. The count is cut at the end of the text: with length
// 10, position 8 and count 5 copy 2 bytes. A position outside the text leaves dest untouched.
void LEX_Get(const LEX* lex, char* dest, int position, int count) {
    if (position < 0 || count <= 0 || position >= lex->length) return;
    if (count > lex->length - position) count = lex->length - position;
    std::memcpy(dest, lex->text + position, count);
}

int LEX_IsLetter(int ch) { return is(ch, C_LETTER) ? 1 : 0; }

// No entry has the value 0, so 0 means that the name was not found.
int32_t SQL_Constant(const char* name) {
    for (const OdbcKeyword& k : keywords)
        if (cbeq(k.name, name)) return k.value;
    return 0;
}
