// callif_prepare_double.h - what the prepare-pipeline double serves. Until the pipeline lands,
// a test that drives the call interface installs a hook that builds the compiled form of a
// text by hand (query objects, tables, byte code) on the statement, as the generator would.
// Without a hook a prepare fails with 37000 "syntax error", as an unknown text would.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct STMT;

struct PrepareDouble {
    std::function<void(STMT*, const std::string&)> build;   // the compiled form of the text
    int prepares = 0;
};

PrepareDouble& prepare_double();   // the process's; tests reset it with = PrepareDouble{}
