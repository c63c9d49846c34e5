// lex.h - the SQL lexer.
// Cuts one SQL text into symbols (codes in symbols.h) for the recursive-descent parser and the
// expression compiler, which reach it through the parse tree (ptree.h). One call scans one
// symbol in a single forward pass; the token text sits in a fixed buffer of the record and
// nothing is allocated. The record is allocated by the caller (LEX_Size bytes); the text is not
// owned. Letters are classified by a fixed table (ASCII letters and the Latin-1 letters
// 0xC0-0xFF except 0xD7 and 0xF7), so a statement lexes the same whatever the locale.
#pragma once
#include <cstddef>
#include <cstdint>

struct LEX;

constexpr int LEX_TOKEN_MAX = 255;     // token characters kept; later ones are dropped
constexpr int LEX_SAVE_MAX = 100;      // saved positions for backtracking

size_t LEX_Size();                                        // bytes of a LEX record
int    LEX_Init(LEX* lex, const char* text, int length);  // position 0, first character read; returns it
int    LEX_NxtSym(LEX* lex);                              // scans the next symbol, makes it current
int    LEX_Symb(const LEX* lex);                          // the current symbol code
const char* LEX_Token(LEX* lex);                          // the current token, NUL-terminated
int    LEX_TokenStart(const LEX* lex);                    // text position of the current token
// 1 when the current token is a string literal that had more than LEX_TOKEN_MAX characters
// (the token then holds only the first ones); the parser refuses such a literal.
int    LEX_TokenOverflow(const LEX* lex);

// 1 when the text from the start of the last scan begins with str; the position then moves
// behind it and the current symbol and token stay. 0 with nothing moved otherwise.
int    LEX_IsIt(LEX* lex, const char* str);
int    LEX_IsItUpdate(const LEX* lex);                    // 1 when the text's first word is UPDATE
const char* LEX_SymbText(int code);                       // the text messages show for a code

// Backtracking: {symbol, lookahead, read position}. Each returns 0, or -1 when the stack is full
// (save) or empty (restore, unsave). The token is not saved: rescan after a restore.
int    LEX_Save(LEX* lex);
int    LEX_Restore(LEX* lex);
int    LEX_UnSave(LEX* lex);
int    LEX_SaveCount(const LEX* lex);                     // entries held
void   LEX_DropSavesAbove(LEX* lex, int count);           // forgets entries beyond the first count

int    LEX_Position(const LEX* lex);                      // the read position
int    LEX_Mark(const LEX* lex);                          // the read position when the last scan began
int    LEX_Len(const LEX* lex);                           // the text length
void   LEX_Get(const LEX* lex, char* dest, int position, int count);  // copies text bytes (clipped to the text)

int    LEX_IsLetter(int ch);                             // the fixed letter class (ch as unsigned char or -1)

int32_t SQL_Constant(const char* name);                   // value of an ODBC constant name; 0 when unknown
