// mask.h - hiding passwords in texts that go to a log.
// SQL texts and connect strings reach the server log and the profiler log; a password they carry
// must not. MASK_Secrets returns the text with every password written "****": the value of each
// PWD= or PASSWORD= key (GR_PWD= too), and the password word of a USER statement.
#pragma once
#include <string>
#include <utility>
#include <vector>

constexpr const char kMaskedSecret[] = "****";

// The text with its passwords replaced by kMaskedSecret; NULL gives an empty text.
std::string MASK_Secrets(const char* text);
// Where MASK_Secrets finds passwords in the text (offset, length): for a copy that must keep its
// length, such as the traffic monitor's, which writes "*" over each byte of them.
std::vector<std::pair<size_t, size_t>> MASK_SecretSpans(const char* text);
