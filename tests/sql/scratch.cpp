// scratch.cpp - a script's own data directory (scratch.h).
#include "tests/sql/scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

SqlScratch::SqlScratch() {
    char tmpl[] = "/tmp/orvex_sql_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=2\n[Data Sources]\ntest=Active\n[test]\n"
                                        << "TempDir=" << dir << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir
                                        << "/test.kpr\nSecurity=None\n";
}

SqlScratch::~SqlScratch() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string SqlScratch::LogTail(size_t bytes) const {
    std::ifstream in(dir + "/vuzedor.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}
