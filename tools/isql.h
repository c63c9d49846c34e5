// isql.h - the interactive SQL client orvexi: options, connect with login prompts, the
// statement reader and the command table. Called by orvexi_main.cpp (and by the tests, which
// hand it their own streams). Passwords come only from the prompt (echo off on a terminal and
// back on every path, an interrupt too) and never reach the arguments, a log or a reply.
#pragma once
#include <cstdio>
#include <string>

#include "driver/clisess.h"

namespace qncli {

// Runs the program; returns the exit status. in is the terminal (or a script on standard
// input), prompt where prompts go, out and err the default output and error streams.
int IsqlMain(int argc, char** argv, FILE* in, FILE* prompt, FILE* out, FILE* err);

// Catalog-command helpers shared with the dictionary commands.
void CatalogPromptUpper(CliSession* s, const char* prompt, std::string* out);
// Reads one answer line whole from the session's input (its new line removed); false at the end.
bool ReadAnswer(CliSession* s, std::string* out);
// The first word of a line (blanks, tabs skipped; "!" ends a word and is part of it) and the rest.
std::string get_word(const std::string& line, size_t* pos);
// A file name with ".sql" appended unless it ends in it.
std::string SqlFileName(const std::string& name);

}  // namespace qncli
