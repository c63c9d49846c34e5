// Change-capture hooks through the stand-in plug-in: a new record's first write is an insert,
// later writes are updates, the store keeps 50 notes, deletes report the old record, and direct
// file writes are raw writes.
#include "engine/bbfiles/bbswl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/bbfiles/swl.h"
#include "tests/support/child.h"

namespace {

// Runs fn with change capture on in a child (the plug-in loads once per process) and returns
// the plug-in's log without its load line.
std::string Reports(const std::function<void()>& fn) {
    ScratchDir dir;
    const std::string lib = std::string(SWL_PLUGIN_DIR) + "/libswlplugin_full.so";
    EXPECT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nSWL_LIBRARY=" + lib + "\n"));
    setenv("SWL_PLUGIN_LOG", dir.Path("plugin.log").c_str(), 1);
    ChildResult r = RunInChild([&] {
        if (SWL_Init(1) != 0) _exit(1);
        SWL_ZMRInit();
        fn();
        _exit(0);
    });
    unsetenv("SWL_PLUGIN_LOG");
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("plugin.log"));
    const std::string loaded = "loaded 0 0 0 0\n";
    return log.compare(0, loaded.size(), loaded) == 0 ? log.substr(loaded.size()) : log;
}

TEST(ChangeCaptureHooks, WhatEachChangeReports) {
    struct Case { const char* name; std::function<void()> run; const char* seen; };
    const Case cases[] = {
        {"allocate then write, write again",
         [] {
             SWL_GetRec(5, 7);
             SWL_LWrite(5, 7, "abcd", 4, "CUST");
             SWL_LWrite(5, 7, "abce", 4, "CUST");
         },
         "send 2 CUST 7 4 0\nsend 8 CUST 7 4 0\n"},
        {"a note is per file",
         [] {
             SWL_GetRec(5, 7);
             SWL_LWrite(6, 7, "abcd", 4, "ORD");
             SWL_LWrite(5, 7, "abcd", 4, "CUST");
         },
         "send 8 ORD 7 4 0\nsend 2 CUST 7 4 0\n"},
        {"the 51st allocation drops the oldest note",
         [] {
             for (long r = 1; r <= 51; ++r) SWL_GetRec(5, r);
             SWL_LWrite(5, 1, "x", 1, "CUST");
             SWL_LWrite(5, 2, "x", 1, "CUST");
             SWL_LWrite(5, 51, "x", 1, "CUST");
         },
         "send 8 CUST 1 1 0\nsend 2 CUST 2 1 0\nsend 2 CUST 51 1 0\n"},
        {"a delete reports the record as it was",
         [] { SWL_DelRecP2(9, 6, "CUST", "before"); }, "send 4 CUST 9 6 0\n"},
        {"a direct file write is a raw write",
         [] { SWL_Write("raw", 3, "/data/cust.dat", 1024); }, "send 4096 /data/cust.dat 0 3 1024\n"},
        {"switching on again forgets the notes",
         [] {
             SWL_GetRec(5, 7);
             SWL_CloseAll();
             SWL_LWrite(5, 7, "x", 1, "CUST");
         },
         "send 8 CUST 7 1 0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Reports(c.run), c.seen) << c.name;
}

}  // namespace
