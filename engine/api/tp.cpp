// tp.cpp - the transaction commands of the "TransProc" escape (see tp.h).
#include "engine/api/tp.h"

#include <cstring>
#include <string>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/procerr.h"
#include "engine/api/sqlexec.h"

namespace {

// Parses a one-line transaction command and carries it out on the connection's own handle. The
// dispatcher reads the first word and hands the whole text, not the rest of it, to a handler,
// which parses again from the start so that its syntax message can quote the full command. Both
// handlers check every word up to the end of the text before they call the connect option or
// SQLTransact, so a malformed command changes nothing. No state is kept between commands.
enum TpWord { TP_NONE = -1, TP_TRANSACTION = 1, TP_MODE, TP_ON, TP_OFF, TP_COMMIT, TP_ROLLBACK, TP_WORK };

struct Keyword {
    const char* word;
    TpWord code;
};
constexpr Keyword tp_keywords[] = {
    {"TRANSACTION", TP_TRANSACTION}, {"MODE", TP_MODE}, {"ON", TP_ON},     {"OFF", TP_OFF},
    {"COMMIT", TP_COMMIT},           {"ROLLBACK", TP_ROLLBACK},            {"WORK", TP_WORK},
};

TpWord reserved_word(const std::string& word) {
    for (const Keyword& k : tp_keywords)
        if (cbeq(word.c_str(), k.word)) return k.code;
    // TP_NONE is not a code in the table, so an empty or unknown word fails every comparison the
    // callers make.
    return TP_NONE;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The next word of the command, "" at the end: "(" and ")" stand alone; a trailing "," goes and
// a trailing ")" is left to be read as the next word.
const char* get_word(const char* text, std::string& word) {
    word.clear();
    while (*text != '\0' && is_space(*text)) ++text;
    // A parenthesis at the start of a word is returned by itself, and no keyword matches it, so a
    // command containing one ends as a syntax error.
    if (*text == '(' || *text == ')') {
        word.assign(1, *text);
        return text + 1;
    }
    const char* start = text;
    while (*text != '\0' && !is_space(*text)) ++text;
    word.assign(start, static_cast<size_t>(text - start));
    if (!word.empty() && word.back() == ',') word.pop_back();
    // For "OFF)" the word becomes "OFF" and the pointer steps back onto ")", so the next call
    // returns ")" and at_end sees that text remains.
    if (word.size() > 1 && word.back() == ')') {
        word.pop_back();
        --text;
    }
    return text;
}

[[noreturn]] void invalid_syntax(CON* con, const char* text) {
    // The log line has to come first, because PROCERR does not return.
    LOGMSG(con, 0, "Invalid syntax: \"%s\"", text);
    PROCERR(con, nullptr, nullptr, 3);
    CON_ErrorTrap(con);   // PROCERR leaves through the trap; this only tells the compiler
}

bool at_end(const char* p) {
    std::string w;
    get_word(p, w);
    return w.empty();
}

int process_transaction(CON* con, const char* text) {
    std::string w;
    const char* p = get_word(text, w);
    if (reserved_word(w) != TP_TRANSACTION) invalid_syntax(con, text);
    p = get_word(p, w);
    // MODE is optional: "TRANSACTION MODE ON" and "TRANSACTION ON" both arrive at the next line
    // with ON in w.
    if (reserved_word(w) == TP_MODE) p = get_word(p, w);
    const TpWord mode = reserved_word(w);
    if ((mode != TP_ON && mode != TP_OFF) || !at_end(p)) invalid_syntax(con, text);
    // ON is transaction mode (automatic commit off), OFF automatic commit.
    return SQLSetConnectOption(MAP_HandleNum(con), 102, mode == TP_ON ? 0 : 1);
}

int process_commit_rollback(CON* con, const char* text) {
    std::string w;
    const char* p = get_word(text, w);
    const TpWord verb = reserved_word(w);
    if (verb != TP_COMMIT && verb != TP_ROLLBACK) invalid_syntax(con, text);
    const char* after = get_word(p, w);
    // The pointer moves past the second word just when it is WORK. For "COMMIT NOW" it stays
    // before NOW, and at_end then rejects the command.
    if (reserved_word(w) == TP_WORK) p = after;
    if (!at_end(p)) invalid_syntax(con, text);
    return SQLTransact(0, MAP_HandleNum(con), verb == TP_COMMIT ? 0 : 1);
}

}  // namespace

int tp_TransactionProcessing(CON* con, const char* text) {
    std::string w;
    get_word(text, w);
    switch (reserved_word(w)) {
    case TP_TRANSACTION: return process_transaction(con, text);
    case TP_COMMIT:
    case TP_ROLLBACK: return process_commit_rollback(con, text);
    default: break;
    }
    PROCERR(con, nullptr, nullptr, 2);
    CON_ErrorTrap(con);
}
