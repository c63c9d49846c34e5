// mask.cpp - hiding passwords in texts that go to a log.
//
// A key's value runs to the next ";" (connect strings), blank, quote or brace; a value in braces
// runs to the closing brace. The USER statement is USER name (password | REMOVE | UPDATE): its
// third word is the password unless it is one of the two keywords. Masking errs towards hiding:
// a text that merely looks like a key also loses its value, which costs a log reader little.
#include "common/mask.h"

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool starts_blind(const std::string& s, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    if (at + n > s.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    return true;
}

// End of a key's value that starts at `at`.
size_t value_end(const std::string& s, size_t at) {
    if (at < s.size() && s[at] == '{') {
        const size_t close = s.find('}', at + 1);
        return close == std::string::npos ? s.size() : close + 1;
    }
    size_t e = at;
    while (e < s.size() && !blank(s[e]) && !std::strchr(";'\"{}", s[e])) ++e;
    return e;
}

// Where the PWD= and PASSWORD= values lie (blanks allowed around "="), in order.
std::vector<std::pair<size_t, size_t>> key_spans(const std::string& s) {
    static const char* const kKeys[] = {"PASSWORD", "PWD"};
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && word_char(s[i - 1])) continue;
        for (const char* key : kKeys) {
            if (!starts_blind(s, i, key)) continue;
            size_t p = i + std::strlen(key);
            if (p < s.size() && word_char(s[p])) continue;
            while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
            if (p >= s.size() || s[p] != '=') continue;
            ++p;
            while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
            const size_t e = value_end(s, p);
            if (e > p) out.push_back({p, e - p});
            i = e > p ? e - 1 : p;
            break;
        }
    }
    return out;
}

// Bounds of the next word from `at` (a quoted word keeps its quotes); false at the end.
bool next_word(const std::string& s, size_t& at, size_t& begin, size_t& end) {
    while (at < s.size() && blank(s[at])) ++at;
    if (at >= s.size()) return false;
    begin = at;
    if (s[at] == '\'' || s[at] == '"') {
        const size_t close = s.find(s[at], at + 1);
        end = close == std::string::npos ? s.size() : close + 1;
    } else {
        end = at;
        while (end < s.size() && !blank(s[end]) && s[end] != ';') ++end;
    }
    at = end;
    return true;
}

// Where the password of a USER statement lies; length 0 when the text is none.
std::pair<size_t, size_t> user_span(const std::string& s) {
    size_t at = 0, b = 0, e = 0;
    if (!next_word(s, at, b, e) || e - b != 4 || !starts_blind(s, b, "USER")) return {0, 0};
    if (!next_word(s, at, b, e)) return {0, 0};   // the user name
    if (!next_word(s, at, b, e)) return {0, 0};   // the password, or a keyword
    const std::string word = s.substr(b, e - b);
    if (word.size() == 6 && (starts_blind(word, 0, "REMOVE") || starts_blind(word, 0, "UPDATE"))) return {0, 0};
    return {b, e - b};
}

void replace_spans(std::string& s, const std::vector<std::pair<size_t, size_t>>& spans) {
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) s.replace(it->first, it->second, kMaskedSecret);
}

}  // namespace

std::string MASK_Secrets(const char* text) {
    if (!text) return {};
    std::string s(text);
    const std::pair<size_t, size_t> user = user_span(s);
    if (user.second > 0) replace_spans(s, {user});
    replace_spans(s, key_spans(s));
    return s;
}

std::vector<std::pair<size_t, size_t>> MASK_SecretSpans(const char* text) {
    std::vector<std::pair<size_t, size_t>> out;
    if (!text) return out;
    const std::string s(text);
    const std::pair<size_t, size_t> user = user_span(s);
    if (user.second > 0) out.push_back(user);
    for (const auto& span : key_spans(s))
        if (user.second == 0 || span.first >= user.first + user.second || span.first + span.second <= user.first)
            out.push_back(span);
    return out;
}
