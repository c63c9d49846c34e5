// fuzz_util.h - what the fuzz targets share: a connection with a page cache in a private
// directory, and the check that stops a run on a broken promise of a module.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/datasource/tfsb.h"

// Stops the run (the fuzzer keeps the input) when a module breaks what it promises.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// One connection for the whole run, its page cache of 2048-byte pages, its diagnostics dropped
// after each input.
struct FuzzConnection {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    std::string dir;
    FuzzConnection() {
        char tmpl[] = "/tmp/orvex_fuzzXXXXXX";
        const char* d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
        con->CachePgSz = 2048;
        con->CacheNumPgs = 32;
        CON_SetTempDir(con, dir.c_str());
        TFSB_Init(con);
    }
    void drain() {
        while (CON_GetError(con) != nullptr) {}
    }
};
