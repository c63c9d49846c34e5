// qplan.cpp - the query-plan printer (see qplan.h).
//
// A program is turned into tokens, one per opcode and one per printed operand. The dump writes
// them in lines of at most 72 columns. The readable form classifies each token and rebuilds the
// expression on a stack of texts: operands are pushed, an operator pops its operands and pushes
// the combined text, and the program's end writes what the stack holds. The stack grows as
// needed and a pop of an empty stack yields "unknown", so a program the renderer does not expect
// gives odd text but never fails. Operands are skipped by the lengths of the instruction table
// (opcodes.h), so operand bytes are never read as opcodes.
#include "engine/api/qplan.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "engine/api/qry.h"
#include "engine/api/sqlesc.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/cat.h"
#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"

namespace {

// The dump breaks its lines at this width, and render() uses the same limit to decide where a long
// expression gets a line break.
constexpr size_t kLineWidth = 72;

// Levels 2 and 3 select the dump; any other level gives the readable form. Much of the code below
// branches on this, since the dump writes tokens as they come while the readable form has to
// interpret them.
bool is_full(int level) { return level == 2 || level == 3; }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of exactly that size.
// The first pass uses up ap, so the second needs the copy made beforehand. A failed or empty
// format gives an empty string. The second pass may write size() + 1 bytes because its terminating
// NUL lands on the string's own terminator.
std::string fmt(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, ap2);
    va_end(ap2);
    return s;
}

// NORESULT in the server's environment leaves the result sections out of dumps (read once).
bool no_result() {
    // Only the presence of the variable counts, so NORESULT set to an empty value has the same
    // effect.
    static const bool set = std::getenv("NORESULT") != nullptr;
    return set;
}

// The spellings of one opcode. The readable one is more than output: findToken() recognises the
// token by this text, so changing a spelling here means changing the test there as well.
struct Symbol {
    uint8_t op;
    const char* readable;
    const char* full;   // NULL: as readable
};
// An empty spelling marks an opcode whose operand says it all: token() drops the empty text and
// only the operand is rendered. Trailing blanks are trimmed before the readable form classifies a
// token, so "max of " is matched as the six characters "max of".
constexpr Symbol kSymbols[] = {
    {OP_NOP, "nop", nullptr}, {OP_ADD, "+", nullptr}, {OP_SUB, "-", nullptr}, {OP_MUL, "*", nullptr},
    {OP_DIV, "/", nullptr}, {OP_AND, "and", nullptr}, {OP_OR, "or", nullptr}, {OP_NOT, "not", nullptr},
    {OP_PARAM, "param", nullptr},
    {OP_STRING, "", nullptr}, {OP_COLUMN, "", nullptr}, {OP_OUTER_COLUMN, "", nullptr},
    {OP_STORE_COLUMN, "", nullptr}, {OP_NUMERIC, "", nullptr}, {OP_IN_ITEM, "", nullptr},
    {OP_DATE, "", nullptr}, {OP_TIME, "", nullptr}, {OP_TIMESTAMP, "", nullptr},
    {OP_RESULT_COLUMN, "rsltcol", "RCOL"},
    {OP_IN_BEGIN, "in (", nullptr}, {OP_NULL, "null", nullptr}, {OP_LIKE, "like", nullptr},
    {OP_QUANT, "quant ", nullptr}, {OP_EXISTS, "exists", nullptr},
    {OP_STORE_RESULT, "strslt", "SetRCOL"},
    {OP_INT1, "N1", nullptr}, {OP_INT2, "N2", nullptr}, {OP_INT3, "N3", nullptr}, {OP_INT4, "N4", nullptr},
    {OP_EQ, "=", nullptr}, {OP_NE, "<>", nullptr}, {OP_LT, "<", nullptr}, {OP_GT, ">", nullptr},
    {OP_LE, "<=", nullptr}, {OP_GE, ">=", nullptr}, {OP_NEG, "neg", nullptr},
    {0x28, "likepre", nullptr}, {OP_END, "rtn", nullptr},
    {OP_AGG_AVG, "avg", "AVG"}, {OP_AGG_SUM, "sum", "SUM"}, {OP_AGG_MIN, "min", "MIN"},
    {OP_AGG_MAX, "max", "MAX"}, {OP_AGG_COUNT, "count", "COUNT"},
    {OP_QUANT_ALL, "all ", nullptr}, {OP_QUANT_ANY, "any ", nullptr}, {OP_QUANT_SINGLE, "single ", nullptr},
    {OP_SUBQUERY, "subq", nullptr}, {OP_SCALAR_SUBQUERY, "subqget", nullptr}, {OP_IN_END, ")", nullptr},
    {OP_SUBQUERY_COLUMN, "subqrslt", nullptr},
    {OP_MOD, "rem", nullptr}, {OP_BETWEEN, "between", nullptr}, {OP_LIKE_LO, "likelo", nullptr},
    {OP_LIKE_HI, "likehi", nullptr}, {OP_SUBQ_LO, "subqlo", nullptr}, {OP_SUBQ_HI, "subqhi", nullptr},
    {OP_JUMP, "jmp", nullptr}, {OP_JUMP_FALSE, "jif", nullptr}, {OP_CALL_SFN, "function", nullptr},
    {0x4C, "stparam", nullptr}, {OP_COMPARE, "compare", nullptr}, {OP_JUMP_TRUE_KEEP, "jne", nullptr},
    {OP_CONCAT, "concat", nullptr}, {OP_LONG, "integer", nullptr}, {OP_AGG_COUNT_COLUMN, "countcol", nullptr},
    {OP_SUM_ADD_CODE, "sumadd", nullptr}, {OP_DOUBLE, "double", nullptr}, {OP_CALL_USER, "usrfnc", nullptr},
    {OP_IS, "=", "IS"},
    {OP_QUANT_IN_INDEX, "inindex ", nullptr}, {OP_JUMP_FALSE_KEEP, "JumpifNot ", nullptr},
    {OP_JUMP_TRUE_KEEP2, "Jumpif ", nullptr}, {OP_GREATEST, "max of ", nullptr}, {OP_LEAST, "min of ", nullptr},
    {OP_EQ_OR_NEVER, "=", "(const)="},
    {OP_VIEW_ENTER, "ViewStart", nullptr}, {OP_VIEW_LEAVE, "ViewEnd", nullptr}, {OP_EQ_ININDEX, "=(IN)", nullptr},
};

// Linear search, first match wins. An opcode outside the table gives "unknown", which findToken()
// maps to class 0, and render() does nothing with that class.
const char* op_symb(uint8_t op, int level) {
    for (const Symbol& s : kSymbols)
        if (s.op == op) return is_full(level) && s.full != nullptr ? s.full : s.readable;
    return "unknown";
}

// ---- token classes ---------------------------------------------------------------------------

constexpr int kText = 0x0A, kTarget = 0x0B, kCorrel = 0x0D, kNumber = 0x19, kOperand = 0x13;

// Maps a trimmed token to its class by text alone, so the order of the tests matters: the first
// match wins. A token with a dot is never compared with the keywords through exact() or
// contains(), which keeps a column such as T.nullable from being taken for "null"; it falls
// through to the later tests and ends as a target or an operand.
int findToken(const std::string& t) {
    const bool dot = t.find('.') != std::string::npos;
    auto exact = [&](const char* s) { return !dot && t == s; };
    auto contains = [&](const char* s) { return !dot && t.find(s) != std::string::npos; };
    if (exact("nop") || exact("unknown")) return 0;
    if (!t.empty()) {
        switch (t[0]) {
        case '-': return 0x02;
        case '+': return 0x01;
        case '*': return 0x03;
        case '/': return 0x04;
        default: break;
        }
    }
    if (exact("and")) return 0x05;
    if (exact("or")) return 0x06;
    if (exact("not")) return 0x07;
    if (contains("param")) return 0x08;
    // Quoted text needs both quotes, hence at least two characters.
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') return kText;
    // A name with "=" at its end is an assignment target, as column() builds it for a stored
    // column. The tests on the first character keep "<=" and ">=" out, and the length test keeps
    // out a plain "=".
    if (t.size() > 1 && t.back() == '=' && t[0] != '=' && t[0] != '<' && t[0] != '>') return kTarget;
    if (exact("RCOL") || exact("rsltcol")) return 0x0C;
    if (contains("(Correl")) return kCorrel;
    if (exact("in (")) return 0x0E;
    if (contains("null")) return 0x0F;
    if (contains("exists")) return 0x12;
    if (exact("like")) return 0x10;
    if (exact("quant")) return 0x11;
    if (exact("SetRCOL") || exact("strslt")) return 0x14;
    // N1 to N4 become the classes 0x15 to 0x18; N3, for example, gives 0x15 + 2 = 0x17.
    if (t.size() == 2 && t[0] == 'N' && t[1] >= '1' && t[1] <= '4') return 0x15 + (t[1] - '1');
    if (!t.empty() && t[0] >= '0' && t[0] <= '9') return kNumber;
    struct Exact {
        const char* s;
        int c;
    };
    static const Exact k8[] = {{"(const)=", 0x5B}, {">=", 0x25}, {"=", 0x20}, {"=(IN)", 0x5E}, {">", 0x23},
                               {"<", 0x22},        {"<=", 0x24}, {"<>", 0x21}, {"likepre", 0x28},
                               {"rtn", 0x29},      {"neg", 0x26}, {"AVG", 0x30}, {"avg", 0x30},
                               {"SUM", 0x31},      {"sum", 0x31}, {"MIN", 0x32}, {"min", 0x32},
                               {"MAX", 0x33},      {"max", 0x33}, {"COUNT", 0x34}, {"count", 0x34}};
    for (const Exact& e : k8)
        if (exact(e.s)) return e.c;
    // These words are searched for inside the token because run() joins them with other text, as
    // in "=any subq". The exact test for "subq" further down does not match such a joined token.
    if (contains("all")) return 0x35;
    if (contains("any")) return 0x36;
    if (contains("inindex")) return 0x56;
    if (contains("single")) return 0x37;
    if (exact("subq")) return 0x38;
    if (exact("subqget")) return 0x39;
    if (!t.empty() && t[0] == ')') return 0x3A;
    if (exact("subqrslt")) return 0x3B;
    static const Exact k12[] = {{"rem", 0x40},    {"between", 0x41}, {"likelo", 0x42}, {"likehi", 0x43},
                                {"subqlo", 0x44}, {"subqhi", 0x45},  {"jmp", 0x46},    {"jif", 0x47},
                                {"function", 0x48}};
    for (const Exact& e : k12)
        if (exact(e.s)) return e.c;
    if (contains("stparam")) return 0x4C;
    if (contains("compare")) return 0x4D;
    static const Exact k12b[] = {{"jne", 0x4E},      {"concat", 0x4F}, {"integer", 0x50}, {"countcol", 0x51},
                                 {"sumadd", 0x52},   {"double", 0x53}, {"usrfnc", 0x54},  {"is", 0x55}};
    for (const Exact& e : k12b)
        if (exact(e.s)) return e.c;
    // Six characters is the length of "max of" and "min of" once the trailing blank is trimmed.
    if (t.size() == 6 && t.find("of") != std::string::npos) {
        if (t.find("max") != std::string::npos) return 0x59;
        if (t.find("min") != std::string::npos) return 0x5A;
    }
    if (t == "Jumpif") return 0x58;
    if (t == "JumpifNot") return 0x57;
    // Whatever no test recognised is an operand, such as T.C or ?(3).
    return kOperand;
}

// ---- the renderer ----------------------------------------------------------------------------

enum : uint32_t {
    // Each flag is set by one token and changes how later ones are rendered. F_IN_LIST stays set
    // until the closing parenthesis, and F_SCALAR and F_SUBQ_COLUMN stay set until an assignment
    // target arrives. The others are cleared by the token that uses them.
    F_IN_LIST = 0x001,
    F_SUBQ_NUMBER = 0x002,
    F_CORREL = 0x004,
    F_EXISTS_NUMBER = 0x008,
    F_TAKE_NEXT = 0x010,
    F_WIDTH_MARK = 0x020,
    F_GREATEST = 0x040,
    F_FUNCTION = 0x080,
    F_ARG_COUNT = 0x100,
    F_SUBQ_COLUMN = 0x200,
    F_SCALAR = 0x400,
};

// Measures what already stands on the line where the next text would go. A newline at the very
// start is not treated as a break, so such a text counts in full.
size_t width(const std::string& s) {   // the length of the last line
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos || nl == 0 ? s.size() : s.size() - nl - 1;
}
// Counterpart of width() for a text to be appended: just the part up to its first newline goes on
// the current line. The carriage return before that newline is counted.
size_t first_line(const std::string& s) {
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? s.size() : nl;
}

// Holds the state for printing one program. Nothing resets the stack or the flags at the start of
// run(), so a Printer is meant for one program; odbc_add_code() makes a new one for each. The
// query and the reply are borrowed and must outlive it.
class Printer {
public:
    Printer(QRY* qry, int level, const std::string& path, EscReply& reply)
        : qry_(qry), level_(level), path_(path), r_(reply) {}

    void run(const uint8_t* code);

private:
    // One token: the dump writes it, the readable form renders it (cls: the class, -1 to take it
    // from the text).
    void token(const std::string& t, int cls = -1);
    void render(std::string t, int cls);
    // The text is moved out before the element is removed, so a long expression is not copied at
    // each step.
    std::string pop() {
        if (stack_.empty()) return "unknown";
        std::string s = std::move(stack_.back());
        stack_.pop_back();
        return s;
    }
    void push(std::string s) { stack_.push_back(std::move(s)); }
    std::string column(QRY* q, const uint8_t*& p, bool store);

    QRY* qry_;
    int level_;
    // Number of the query block, such as "1.2". Subquery references are built by appending to it,
    // correlated ones by cutting parts off its end.
    std::string path_;
    EscReply& r_;
    std::vector<std::string> stack_;
    uint32_t flags_ = 0;
    // Columns used on the current dump line. The readable form does not touch it and measures the
    // texts on the stack instead.
    size_t line_ = 0;
};

void Printer::token(const std::string& t, int cls) {
    if (is_full(level_)) {
        // A token is never split: if it does not fit, it starts a new line. With 70 columns used,
        // a token of 5 breaks the line and leaves line_ at 5.
        if (line_ + t.size() > kLineWidth) {
            r_.ret();
            line_ = t.size();
        } else {
            line_ += t.size();
        }
        r_.add(t.c_str());
        return;
    }
    // Trimming comes before classification because run() puts blanks around each symbol and after
    // many operands, while findToken() compares whole texts.
    std::string s = t;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && s[lead] == ' ') ++lead;
    s.erase(0, lead);
    // Opcodes with an empty spelling end here, and render() can rely on a text of at least one
    // character.
    if (s.empty()) return;
    render(s, cls < 0 ? findToken(s) : cls);
}

// Renders one token against the stack. The flags are tested first: a token that an earlier one is
// waiting for is consumed there whatever its class, and the switch sees a token only when none of
// those flags is set.
void Printer::render(std::string t, int c) {
    // Gives 0 for a text that does not start with a number, so it is meaningful only where a
    // number is expected.
    const int number = std::atoi(t.c_str());
    auto drop_last = [](std::string s) {
        if (!s.empty()) s.pop_back();
        return s;
    };
    // Operand of "exists". Subqueries are stored from 0 but shown from 1: with path "1" and
    // operand 2 the text becomes "Exists of Subquery 1.3", the same number print_query_plan()
    // gives that block.
    if (flags_ & F_EXISTS_NUMBER) {
        std::string s = pop();
        push(fmt("%s %s.%d", s.c_str(), path_.c_str(), number + 1));
        flags_ &= ~F_EXISTS_NUMBER;
        return;
    }
    // After "subqget" come the subquery's number and then the target. The number arrives as the
    // class c, so a byte of 1 pushes "2"; the target T.C= then turns it into "Set T.C to Result of
    // Subquery 2".
    if (flags_ & F_SCALAR) {
        if (c == kTarget) {
            std::string s = pop();
            push(fmt("Set %s to Result of Subquery %s\r\n", drop_last(t).c_str(), s.c_str()));
            flags_ &= ~F_SCALAR;
        } else {
            push(std::to_string(c + 1));
        }
        return;
    }
    // First operand of a function call, its number. The name is pushed above the arguments already
    // on the stack, and the next token is awaited as the argument count.
    if (flags_ & F_FUNCTION) {
        const char* name = SFN_FuncName(c == kNumber ? number : c);
        push(name != nullptr ? name : "unknown");
        flags_ = (flags_ & ~F_FUNCTION) | F_ARG_COUNT;
        return;
    }
    // The name is on top, with the arguments below it. With A and B pushed and a count of 2, ",B"
    // is placed first and "A" then goes in front of it, giving NAME(A,B). A count of 0 gives
    // NAME().
    if (flags_ & F_ARG_COUNT) {
        const int n = c == kNumber ? number : c;
        std::string text = pop() + "(";
        const size_t open = text.size();
        // Arguments are popped last first; each goes in front of those already placed.
        std::string args;
        for (int i = 0; i < n - 1; ++i) args.insert(0, "," + pop());
        if (n >= 1) args.insert(0, pop());
        text.insert(open, args);
        push(text + ")");
        flags_ &= ~F_ARG_COUNT;
        return;
    }
    // Three tokens pass through here after "subqrslt", told apart by what is on top of the stack.
    // For the bytes 0 and 2, the first finds the marker itself and pushes "1" above it, the second
    // joins both into "Column 3 of Query 1subqrslt", and the third, the target, finds the marker
    // at the end, cuts it off and writes "Set T.C to Column 3 of Query 1".
    if (flags_ & F_SUBQ_COLUMN) {
        std::string s = pop();
        const size_t at = s.find("subqrslt");
        if (s == "subqrslt") {
            push(s);
            push(std::to_string(c + 1));
        } else if (at != std::string::npos && s.size() >= 9) {
            s.resize(at);
            push(fmt("Set %s to %s\r\n", drop_last(t).c_str(), s.c_str()));
            flags_ &= ~F_SUBQ_COLUMN;
        } else {
            std::string s2 = pop();
            push(fmt("Column %d of Query %s%s", c + 1, s.c_str(), s2.c_str()));
        }
        return;
    }
    // The value after "double" is pushed unclassified. Otherwise -1.500000 would be taken for the
    // minus operator because of its first character.
    if (flags_ & F_TAKE_NEXT) {
        push(t);
        flags_ &= ~F_TAKE_NEXT;
        return;
    }
    // Stands for an absent program. No program end follows that would write the stack, so the word
    // goes straight to the reply.
    if (t == "none") {
        r_.add(t.c_str());
        return;
    }
    switch (c) {
    // The right operand was pushed last, so it is popped first. If the left text and the operator
    // do not fit, the line breaks before the operator; if only the right text does not fit, it
    // breaks after it. With widths 60, 1 and 20, the sum 61 fits but 81 does not, so the operator
    // stays and the right operand moves down.
    case 0x01: case 0x02: case 0x03: case 0x04:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x55: case 0x5E: {
        std::string right = pop(), left = pop();
        if (width(left) + width(t) > kLineWidth) push(left + "\r\n " + t + " " + right);
        else if (width(left) + width(t) + width(right) > kLineWidth) push(left + " " + t + "\r\n " + right);
        else push(left + " " + t + " " + right);
        break;
    }
    // Parentheses keep the grouping visible when conditions nest. The right side counts only up to
    // its first line break, since its later lines do not lengthen this one.
    case 0x05: case 0x06: {
        std::string right = pop(), left = pop();
        if (width(left) + t.size() > kLineWidth) push("(" + left + "\r\n " + t + " " + right + ")");
        else if (width(left) + t.size() + first_line(right) > kLineWidth) push("(" + left + " " + t + "\r\n " + right + ")");
        else push("(" + left + " " + t + " " + right + ")");
        break;
    }
    case 0x07: {
        std::string s = pop();
        if (width(s) + width(t) > kLineWidth) t += "\r\n";
        push("(" + t + " " + s + ")");
        break;
    }
    // Inside an IN list the item is appended to the text on top instead of being pushed, so the
    // whole list stays one stack entry. After a "(Correl" token the column name is joined to that
    // remark in the same way.
    case kText: case kOperand:
        if (flags_ & F_IN_LIST) {
            push(pop() + " " + t);
        } else if (flags_ & F_CORREL) {
            push(pop() + " " + t);
            flags_ &= ~F_CORREL;
        } else {
            push(t);
        }
        break;
    case kTarget: {
        // A "max of" or "min of" expression is completed here, when its target arrives. On top is
        // the count, below it the words, below those the operands: X, Y, "max of", "2" becomes
        // "max of (Y, X)". The result is pushed back so that the pop below takes it as the
        // assigned value.
        if (flags_ & F_GREATEST) {
            const int n = std::atoi(pop().c_str());
            std::string f = pop() + " (";
            for (int i = 0; i < n; ++i) f += pop() + (i + 1 < n ? ", " : ")");
            if (n <= 0) f += ")";
            push(f);
            flags_ &= ~F_GREATEST;
        }
        std::string v = pop();
        const std::string target = drop_last(t);
        // The program's end writes the stack from the top down, so a later assignment comes out
        // before an earlier one. The separator therefore goes after the later text: with "Set T.A
        // to 1" below, the next is stored as "Set T.B to 2, " plus a line break, and the output
        // reads in sequence.
        if (!stack_.empty()) {
            std::string s2 = pop();
            const bool chained = s2.rfind("Set ", 0) == 0;
            push(s2);
            push(fmt(chained ? "Set %s to %s, \r\n " : "Set %s to %s", target.c_str(), v.c_str()));
        } else {
            push(fmt("Set %s to %s", target.c_str(), v.c_str()));
        }
        break;
    }
    // The number after the last blank says how many blocks outward the column lives, and one part
    // of the path is cut off for each. From path "1.2.3", one level gives "1.2" and two give "1".
    // The closing parenthesis is removed first.
    case kCorrel: {
        flags_ |= F_CORREL;
        t = drop_last(t);
        const size_t blank = t.rfind(' ');
        int n = std::atoi(t.c_str() + (blank == std::string::npos ? 0 : blank + 1));
        std::string p = path_;
        while (n-- > 0) {
            const size_t dot = p.rfind('.');
            p = dot == std::string::npos ? std::string() : p.substr(0, dot);
        }
        push("(Correl from Query " + p + ")");
        break;
    }
    case 0x0E:
        flags_ |= F_IN_LIST;
        push(pop() + " " + t);
        break;
    case 0x0F: push(t); break;
    // Value, pattern and escape were pushed in this order. An escape operand whose text starts
    // with 0 is left out; a quoted character starts with its quote and is shown.
    case 0x10: {
        std::string escape = pop(), pattern = pop(), value = pop();
        if (!escape.empty() && escape[0] == '0') push(value + " " + t + " " + pattern);
        else push(value + " " + t + " " + pattern + " escape " + escape);
        break;
    }
    // Pushes nothing. The flag waits through the following "=any subq" token, which is no number,
    // and is used by the subquery number after it.
    case 0x11: flags_ |= F_SUBQ_NUMBER; break;
    case 0x12:
        push("Exists of Subquery");
        flags_ |= F_EXISTS_NUMBER;
        break;
    // The width name is pushed as a mark, which the number that follows pops again, so only the
    // value remains. N1 has no case here; its number is simply pushed.
    case 0x16: case 0x17: case 0x18:
        push(t);
        flags_ |= F_WIDTH_MARK;
        break;
    case kNumber:
        if (flags_ & F_IN_LIST) {
            push(pop() + " " + t);
        } else if (flags_ & F_WIDTH_MARK) {
            pop();
            push(t);
            flags_ &= ~F_WIDTH_MARK;
        } else if (flags_ & F_SUBQ_NUMBER) {
            // Completes "Subquery" or "... Results of Subquery" with the block's number, counted
            // from 1 below the current path.
            std::string s = pop();
            push(fmt("%s %s.%d", s.c_str(), path_.c_str(), number + 1));
            flags_ &= ~F_SUBQ_NUMBER;
        } else {
            push(t);
        }
        break;
    case 0x26: push("-" + pop()); break;
    // Writes from the top of the stack down and leaves it empty.
    case 0x29:
        r_.add(" ");
        while (!stack_.empty()) r_.add(pop().c_str());
        break;
    // Appends the quantifier to the compared value. From "=any subq" the part before the last
    // blank is kept, so T.C gives "T.C =any Results of Subquery", and the number token then adds
    // 1.1, for example.
    case 0x35: case 0x36: case 0x37: case 0x56: {
        std::string s = pop();
        const size_t sq = t.find("subq", 1);
        if (sq != std::string::npos) {
            const size_t blank = t.rfind(' ', sq);
            push(s + " " + t.substr(0, blank == std::string::npos ? sq : blank) + " Results of Subquery");
        } else {
            push(s + " " + t);
        }
        break;
    }
    case 0x38:
        flags_ |= F_SUBQ_NUMBER;
        push("Subquery");
        break;
    case 0x39: flags_ |= F_SCALAR; break;
    // The list flag must be cleared here, or later operands would still be appended to this text.
    case 0x3A:
        flags_ &= ~F_IN_LIST;
        push(pop() + " " + t);
        break;
    case 0x3B:
        push("subqrslt");
        flags_ |= F_SUBQ_COLUMN;
        break;
    case 0x42: push("the Lowest that matches " + pop()); break;
    case 0x43: push("the Highest that matches " + pop()); break;
    case 0x44: push("the Lowest of " + pop()); break;
    case 0x45: push("the Highest of " + pop()); break;
    case 0x48: flags_ |= F_FUNCTION; break;
    case 0x4F: {
        std::string right = pop(), left = pop();
        push(t + "(" + left + ", " + right + ")");
        break;
    }
    case 0x53: flags_ |= F_TAKE_NEXT; break;
    case 0x59: case 0x5A:
        flags_ |= F_GREATEST;
        push(t);
        break;
    // Such a token leaves the stack alone. For "param" or "rsltcol", the operand token that
    // follows supplies the text.
    default: break;
    }
}

// A table slot and column number of the program: the table's and column's names.
std::string Printer::column(QRY* q, const uint8_t*& p, bool store) {
    // Takes p by reference and moves it past the slot and the column number, so a caller can go on
    // reading behind them. If the table or the column is not found, the raw numbers are shown,
    // such as "2.5".
    const int slot = *p++;
    const int number = static_cast<int>(OP_GetColumn(p));
    TAB* tab = q != nullptr ? QRY_Table(q, slot) : nullptr;
    COL* col = tab != nullptr ? TAB_ColumnByNumber(tab, number) : nullptr;
    std::string s;
    if (col == nullptr) s = fmt("%d.%d", slot, number);
    else if (is_full(level_)) s = fmt("%s(%d).%s(%d)", TAB_FullName(tab), slot, COL_Name(col), number);
    else s = fmt("%s.%s", TAB_FullName(tab), COL_Name(col));
    // The "=" is what makes findToken() class the name as a target; render() removes it again
    // before printing.
    return store ? s + "=" : s;
}

// Walks the program one instruction at a time, sending the symbol first and the operands after it,
// because render() relies on that order. Operands are read through p, while pc moves by the table
// length alone, so a case that skips some operand bytes does not upset the walk.
void Printer::run(const uint8_t* code) {
    if (code == nullptr) {
        token("none");
        return;
    }
    const bool full = is_full(level_);
    for (const uint8_t* pc = code;;) {
        const uint8_t op = *pc;
        const size_t len = OP_Length(pc);
        token(fmt(" %s%s ", full ? fmt("(%d)", op).c_str() : "", op_symb(op, level_)));
        if (len == 0) break;   // not an instruction: nothing after it can be read
        const uint8_t* p = pc + 1;
        switch (op) {
        case OP_STRING: case OP_DATE: case OP_TIME: case OP_TIMESTAMP:
            // The operand is read as a NUL-terminated string. The quotes added here give it the
            // text class.
            token(fmt("'%s'", reinterpret_cast<const char*>(p)));
            break;
        case OP_COLUMN: case OP_STORE_COLUMN:
            token(column(qry_, p, op == OP_STORE_COLUMN));
            break;
        // A levels byte precedes the slot and column. The slot counts in the tables of that outer
        // block, so the name is looked up there and not in qry_.
        case OP_OUTER_COLUMN: {
            const int levels = *p++;
            token(fmt("(Correl %d)", levels));
            QRY* outer = QRY_OuterQuery(qry_, levels);
            if (outer == nullptr) token("ERROR");
            else token(column(outer, p, false));
            break;
        }
        case OP_PARAM: token(fmt("?(%u) ", OP_GetColumn(p))); break;
        case OP_RESULT_COLUMN:
            // The readable form names the column of the block just printed (INSERT ... SELECT).
            if (full) token(fmt("?(%u) ", OP_GetColumn(p)));
            else if (path_.empty()) token(fmt("Column %u", OP_GetColumn(p) + 1), kOperand);
            else token(fmt("Column %u of Query %s", OP_GetColumn(p) + 1, path_.c_str()), kOperand);
            break;
        case OP_STORE_RESULT: case OP_AGG_AVG: case OP_AGG_SUM: case OP_AGG_MIN:
        case OP_AGG_MAX: case OP_AGG_COUNT: case OP_AGG_COUNT_COLUMN: case OP_AGG_IDENT_CURRENT:
            // An instruction of this group may carry several column numbers, so the dump reads
            // until its end. The readable form leaves them out.
            if (full)
                while (p < pc + len) token(fmt("?(%u) ", OP_GetColumn(p)));
            break;
        case OP_QUANT: {
            // Two operand bytes are opcodes themselves and are shown by their symbols, joined into
            // one token such as "=any subq "; the third byte is the subquery's number. render()
            // expects exactly this sequence of two tokens after "quant".
            token(std::string(op_symb(p[0], level_)) + op_symb(p[1], level_) + "subq ");
            token(fmt("%d ", p[2]));
            break;
        }
        case OP_EXISTS:
            if (!full) token(fmt("%d", p[0]));
            break;
        // The value is stored with its high byte first. The dump shows the single bytes, the
        // readable form the number: N2 with bytes 1 and 44 is 1 * 256 + 44 = 300. Only four bytes
        // can reach the sign bit; shorter values come out as zero or more.
        case OP_INT1: case OP_INT2: case OP_INT3: case OP_INT4: {
            const size_t n = len - 1;
            if (full) {
                for (size_t i = 0; i < n; ++i) token(fmt("%d ", p[i]));
            } else {
                uint32_t v = 0;
                for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
                token(fmt("%d ", static_cast<int32_t>(v)));
            }
            break;
        }
        case OP_NUMERIC: {
            char text[128] = "";
            NUM_ToChar(p, text, sizeof text);
            token(text);
            break;
        }
        case OP_SUBQUERY: case OP_GREATEST: case OP_LEAST: token(fmt("%d ", p[0])); break;
        case OP_CALL_SFN:
            // Sent as two tokens in this order, because render() takes the first as the function's
            // number and the second as the argument count.
            if (!full) {
                token(fmt("%d", p[0]));
                token(std::to_string(p[1]), kNumber);
            }
            break;
        case OP_LONG: {
            int32_t v;
            // Copied bytewise because an operand can start at any address. Unlike N1 to N4, the
            // value is in the machine's own byte order.
            std::memcpy(&v, p, 4);
            token(fmt("%d ", v));
            break;
        }
        case OP_DOUBLE:
            if (!full) {
                double d;
                std::memcpy(&d, p, 8);
                token(fmt("%f", d));
            }
            break;
        // The readable form names a subquery's result column by the slot and column bytes,
        // each taken as a token of that class.
        case OP_SUBQUERY_COLUMN:
            if (!full) {
                token(std::to_string(p[0]), p[0]);
                token(std::to_string(p[1]), p[1]);
            }
            break;
        case OP_SCALAR_SUBQUERY:
            if (!full) token(std::to_string(p[0]), p[0]);
            break;
        default: break;
        }
        // Tested after the token was sent, since in the readable form rendering "rtn" is what
        // writes the finished text.
        if (op == OP_END) break;
        pc += len;
    }
}

// ---- blocks ----------------------------------------------------------------------------------

void code_line(QRY* q, const char* label, const uint8_t* code, int level, const std::string& path, EscReply& r) {
    // Puts the label and the program on the same line. A null program shows up as "none" behind
    // the label.
    r.add(label);
    odbc_add_code(q, code, level, path, r);
    r.ret();
}

// A dump's code block: the label on its own line, then the program.
void code_block(QRY* q, const char* label, const uint8_t* code, int level, const std::string& path, EscReply& r) {
    r.add(label);
    r.ret();
    odbc_add_code(q, code, level, path, r);
    r.ret();
}

// Lists the columns and indexes of the block's result table, or nothing if it has none. A column's
// assignment program, if present, follows on the column's own line.
void print_result_table(QRY* q, int level, const std::string& path, EscReply& r) {
    TAB* t = QRY_ResultTable(q);
    if (t == nullptr) return;
    std::string head = fmt("Result Table: (type %d)", TAB_Type(t));
    if (const char* ds = TAB_DSName(t)) head += fmt(" %s", ds);
    r.add(head.c_str());
    r.ret();
    for (int i = 0; i < TAB_NumCol(t); ++i) {
        COL* c = TAB_Column(t, i);
        r.add(fmt("No(%d) Type(%d) CType(%d) Size(%d.%d) Name(%s) Offset(%d) Index(%d)", c->number, c->sql_type,
                  c->ctype, c->precision, c->scale, c->name ? c->name : "", c->offset, c->in_index).c_str());
        if (c->assign_code != nullptr) odbc_add_code(q, c->assign_code, level, path, r);
        r.ret();
    }
    for (int i = 0; i < TAB_NumInd(t); ++i) {
        IND* ind = TAB_Index(t, i);
        if (ind == nullptr) continue;
        std::string line = fmt("No(%d) Unique(%d) Dummy(%d) %d Parts:", ind->number, ind->unique, ind->dummy, ind->nparts);
        for (int j = 0; j < ind->nparts; ++j) line += fmt("(Col %d,%d) ", ind->parts[j].column, ind->parts[j].descending);
        r.add(line.c_str());
        r.ret();
    }
}

// Writes the heading of step s. The step's position is not its table number: step.table gives the
// slot to look up. The dump shows that slot, the readable form the block's path. view_dump tells
// the caller whether to print the view's own plan beneath.
void print_heading(QRY* q, int s, const std::string& path, int level, EscReply& r, bool& view_dump) {
    const QueryStep& step = q->steps[s];
    TAB* t = QRY_Table(q, step.table);
    const bool full = is_full(level);
    const char* name = t != nullptr ? TAB_FullName(t) : "";
    std::string head = full ? fmt("\r\n(Query: %d) %s", step.table, name ? name : "")
                            : fmt("\r\n(Query: %s) %s", path.c_str(), name ? name : "");
    const char* outer = step.swap != nullptr || step.outer_join == 2 ? " (full outer)"
                        : step.outer_join == 1                       ? " (left outer)"
                                                                     : "";
    view_dump = false;
    // In the readable form an external table is described by its remote text, or by a note that it
    // is joined with an earlier table, so neither INDEXED nor SEQUENTIAL is written.
    if (t != nullptr && t->external != nullptr && !full) {
        head += outer;
        if (t->joined) head += "\r\nExternal: Joined with earlier table";
        else head += std::string("\r\nExternal: ") + (t->remote_text ? t->remote_text : "");
        r.add(head.c_str());
        r.ret();
        if (t->actioned_using != nullptr) {
            r.add(fmt("Actioned Using: %s", t->actioned_using).c_str());
            r.ret();
        }
        return;
    }
    if (t != nullptr && t->view != nullptr) {
        head += " (VIEW)";
        view_dump = full;
    } else {
        head += step.naction > 0 ? " INDEXED" : " SEQUENTIAL";
    }
    head += outer;
    // A table without a name read in order is the result of the query block itself.
    const size_t close = head.find(')');
    // The two blanks come from the heading's format after ")" and from " SEQUENTIAL", with an
    // empty name between them. The comparison runs to the end of the text, so an outer-join suffix
    // prevents the match. For path "1" the line ends in "Read of 1.1 Results".
    if (!full && close != std::string::npos && head.compare(close + 1, std::string::npos, "  SEQUENTIAL") == 0)
        head += " Read of " + path + ".1 Results";
    r.add(head.c_str());
    r.ret();
}

// Prints the index accesses of step s. A range has a program that sets the start key and one that
// tests the end: forward these are the low key and the high test, backward the high key and the
// low test. The readable form shows just the forward pair.
void print_actions(QRY* q, int s, int level, const std::string& path, EscReply& r) {
    const QueryStep& step = q->steps[s];
    const bool full = is_full(level);
    for (int k = 0; k < step.naction; ++k) {
        const IndexAction& a = step.actions[k];
        if (full) {
            r.add(fmt("   Action %d Index %d DJump %d", k, a.index, a.distinct).c_str());
            r.ret();
            if (a.mid_count != 0) {
                r.add(fmt("    Also jump %d fields from %d", a.mid_count, a.mid_start).c_str());
                r.ret();
            }
        } else {
            r.add(fmt("Index No. %d", a.index).c_str());
            r.ret();
        }
        code_line(q, "Lower :", a.key_codes[KEY_SET_LOW_1], level, path, r);
        code_line(q, "Upper :", a.key_codes[KEY_TEST_HIGH_1], level, path, r);
        if (full) {
            code_line(q, "Backward Start :", a.key_codes[KEY_SET_HIGH_1], level, path, r);
            code_line(q, "         While :", a.key_codes[KEY_TEST_LOW_1], level, path, r);
            r.add(fmt("   (Items used in backward jump=%d)", a.high_parts[0]).c_str());
            r.ret();
        }
        if (a.filter != nullptr) code_line(q, "With Filter :", a.filter, level, path, r);
        // If the readable form has only this filter, it uses the plain label; with both filters,
        // or in the dump, the label tells them apart.
        if (a.cfilter != nullptr)
            code_line(q, !full && a.filter == nullptr ? "With Filter :" : "Post-Join Filter :", a.cfilter, level, path, r);
        struct Second {
            int slot;
            const char* label;
        };
        static const Second seconds[] = {{KEY_SET_LOW_2, "2nd Section Lower Jump:"},
                                         {KEY_SET_HIGH_2, "2nd Section Upper Jump:"},
                                         {KEY_TEST_LOW_2, "2nd Section Lower Test:"},
                                         {KEY_TEST_HIGH_2, "2nd Section Upper Test:"}};
        // Absent programs of the second section are skipped, whereas the first section prints
        // "none" for them.
        for (const Second& sc : seconds) {
            if (a.key_codes[sc.slot] == nullptr) continue;
            code_line(q, sc.label, a.key_codes[sc.slot], level, path, r);
            if (sc.slot == KEY_SET_HIGH_2) {
                r.add(fmt("  (Items used in backward jump2=%d)", a.high_parts[1]).c_str());
                r.ret();
            }
        }
    }
}

}  // namespace

// A new Printer for each program keeps texts and flags from carrying over into the next. No line
// end is written, so the caller adds it.
void odbc_add_code(QRY* qry, const uint8_t* code, int level, const std::string& path, EscReply& reply) {
    Printer p(qry, level, path, reply);
    p.run(code);
}

// Prints one query block: in the dump first its general data, then in both forms its steps in
// order, then its subqueries by recursion with a longer path.
void print_query_plan(QRY* q, int level, const std::string& path, EscReply& r) {
    if (q == nullptr) return;
    const bool full = is_full(level);
    if (full) {
        // Set to 1 for a subquery that does not depend on its outer query, otherwise 0.
        const int once = q->outer != nullptr && !QRY_Correlated(q) ? 1 : 0;
        r.add(fmt("FULL PLAN QUERY (%lx) (%d)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(q)), once).c_str());
        r.ret();
        if (!no_result()) {
            if (q->projection != nullptr) code_block(q, "Result Projection:", q->projection, level, path, r);
            print_result_table(q, level, path, r);
        }
        STMT* st = QRY_Stmt(q);
        const char* sql = st != nullptr && STMT_SqlStr(st) ? STMT_SqlStr(st) : "";
        r.add(fmt("  Statement (%lx)(%.30s)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(st)), sql).c_str());
        r.ret();
        if (q->aggr_init != nullptr) code_block(q, "Aggregate Init:", q->aggr_init, level, path, r);
        if (q->having != nullptr) code_block(q, "Aggregate Having:", q->having, level, path, r);
        if (q->group_test != nullptr) code_block(q, "Aggregate Test:", q->group_test, level, path, r);
    }
    for (int s = 0; q->steps != nullptr && s < q->ntables; ++s) {
        const QueryStep& step = q->steps[s];
        TAB* t = QRY_Table(q, step.table);
        bool view_dump = false;
        print_heading(q, s, path, level, r, view_dump);
        // view_dump is set only for a table that exists and has a view, so t and its view can be
        // used here without another test.
        if (view_dump) {
            r.add("---------------------Starting VIEW");
            r.ret();
            auto* view = static_cast<CAT_VIEW*>(t->view);
            // The view's statement is printed through print_select(), so its blocks are numbered
            // from "1" again, independent of the current path.
            if (view->stmt != nullptr && STMT_Type(view->stmt) == STMT_SELECT && STMT_Detail(view->stmt) != nullptr)
                print_select(static_cast<SEL*>(STMT_Detail(view->stmt)), level, r);
            r.add("---------------------Ending VIEW");
            r.ret();
        }
        // The readable heading already described such a table, so the index lines are left out;
        // its filters are still printed.
        const bool external_readable = t != nullptr && t->external != nullptr && !full;
        if (!external_readable) {
            if (full && step.dedup != nullptr) {
                r.add(fmt("   Dupelim tab (%s) ", TAB_FullName(step.dedup)).c_str());
                odbc_add_code(q, step.dedup_code, level, path, r);
                r.ret();
            }
            print_actions(q, s, level, path, r);
        }
        if (step.filter != nullptr) code_line(q, "FILTER :", step.filter, level, path, r);
        if (step.cfilter != nullptr)
            code_line(q, !full && step.filter == nullptr ? "FILTER :" : "Post-Join FILTER :", step.cfilter, level, path, r);
    }
    for (int j = 0; j < q->nsubq; ++j) {
        QRY* sub = QRY_SubQuery(q, j);
        // Skipped subqueries keep their number: if the first is left out, the second is still 1.2,
        // which matches the references render() writes in expressions.
        if (sub == nullptr || QRY_DontDo(sub)) continue;
        if (full) {
            r.add(fmt(" Subquery %d", j).c_str());
            r.ret();
        }
        print_query_plan(sub, level, path + "." + std::to_string(j + 1), r);
    }
}

void print_select(SEL* sel, int level, EscReply& r) {
    if (sel == nullptr) return;
    if (is_full(level)) {
        r.add(fmt("Select %d unions(%d) - Prepare=%d", sel->nunion, sel->dedup, sel->materialised).c_str());
        r.ret();
    }
    // The branches of a union are separate blocks, and each starts with path "1".
    for (int i = 0; i < sel->nunion; ++i) print_query_plan(sel->queries[i], level, "1", r);
}

void print_delete(DeleteDetail* d, int level, EscReply& r) {
    if (d != nullptr) print_query_plan(d->query, level, "1", r);
}

void print_insert(InsertDetail* d, int level, EscReply& r) {
    if (d == nullptr) return;
    std::string path;
    QRY* target = d->target;
    // For INSERT ... SELECT the source is the target's first subquery and is printed first. The
    // path set afterwards makes the values read "Column 3 of Query 1"; with no source it stays
    // empty and they read "Column 3".
    if (target != nullptr && QRY_NumSubq(target) > 0) {
        print_query_plan(QRY_SubQuery(target, 0), level, "1", r);
        path = "1";
    }
    TAB* t = target != nullptr ? QRY_Table(target, 0) : nullptr;
    // An external target is described by its remote text in place of the values program.
    if (t != nullptr && t->external != nullptr) {
        r.add("INSERT External: ");
        r.add(t->remote_text ? t->remote_text : "");
        r.ret();
    } else {
        r.add("INSERT: ");
        odbc_add_code(target, d->values_code, level, path, r);
    }
    r.ret();
}

// The block that finds the rows comes first, then the assignments, with the same path "1" so that
// subquery numbers in SET agree with the blocks printed above.
void print_update(UpdateDetail* d, int level, EscReply& r) {
    if (d == nullptr) return;
    print_query_plan(d->query, level, "1", r);
    r.add("SET: ");
    odbc_add_code(d->query, d->set_code, level, "1", r);
    r.ret();
}
