// The change-capture plug-in loader, each case in a fresh child (a library loads once per
// process): the three stand-in builds, paths and owners refused, notifications while off, and
// no second load.
#include "engine/bbfiles/swl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child.h"

namespace {

// Checks which libraries the loader accepts and what an accepted one receives. A test writes the
// INI, names a log file in the environment and forks a child that calls the SWL functions; the
// parent then compares the log the plug-in wrote and the child's exit code. The loader's state is
// per process, so the children do the loading and the parent must not call SWL_Init itself.
std::string Plugin(const char* kind) { return std::string(SWL_PLUGIN_DIR) + "/libswlplugin_" + kind + ".so"; }

// A failed ASSERT in this helper returns from the helper only; the calling test goes on.
void UseLibrary(const ScratchDir& dir, const std::string& path) {
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nSWL_LIBRARY=" + path + "\n"));
}

bool Copy(const std::string& from, const std::string& to, mode_t mode) {
    std::string bytes = ReadFile(from);
    // An empty read counts as failure, so a missing plug-in build is not mistaken for a refused
    // one. chmod sets the exact mode, which the umask cannot reduce.
    return !bytes.empty() && WriteFile(to, bytes) && chmod(to.c_str(), mode) == 0;
}

// Runs the notifications a data source sends and returns what the plug-in saw.
std::string Exercise(const ScratchDir& dir, int* init) {
    const std::string log = dir.Path("plugin.log");
    // Set before the fork, so the child inherits it.
    setenv("SWL_PLUGIN_LOG", log.c_str(), 1);
    ChildResult r = RunInChild([] {
        // The notifications follow even when SWL_Init failed: a refused library must show up as an
        // empty log, not merely as a bad result.
        int rc = SWL_Init(1);
        SWL_IDString("SRC1xx", 4);
        SWL_Insrec("CUST", 7, "rec", 3, 0);
        SWL_Updrec("CUST", 7, "rec", 3, 0);
        SWL_Delrec("CUST", 8, "rec", 3, 0);
        SWL_WriteFile("/data/cust.dat", 512, "raw", 3);
        _exit(rc == 0 ? 0 : 1);
    });
    *init = r.exited ? (r.exit_code == 0 ? 0 : -1) : -99;
    unsetenv("SWL_PLUGIN_LOG");
    return ReadFile(log);
}

// Each send line gives code, file, record number, length and offset, in the order of the arguments
// to SendSWLMessage, leaving out the record itself.
const char kAllSent[] =
    "loaded 0 0 0 0\n"
    "id 0SRC1 0 0 0\n"
    "send 2 CUST 7 3 0\n"
    "send 8 CUST 7 3 0\n"
    "send 4 CUST 8 3 0\n"
    "send 4096 /data/cust.dat 0 3 512\n";

TEST(ChangeCapture, TheThreeBuildsOfThePlugIn) {
    // "nosend" still logs its loaded line, because dlopen runs the library before the missing
    // symbol is noticed. "noid" loses just the id line.
    struct Case { const char* kind; int init; const char* seen; };
    const Case cases[] = {
        {"full", 0, kAllSent},
        {"nosend", -1, "loaded 0 0 0 0\n"},   // nothing could be reported: refused
        {"noid", 0, "loaded 0 0 0 0\nsend 2 CUST 7 3 0\nsend 8 CUST 7 3 0\nsend 4 CUST 8 3 0\n"
                    "send 4096 /data/cust.dat 0 3 512\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        UseLibrary(dir, Plugin(c.kind));
        int init = 0;
        EXPECT_EQ(Exercise(dir, &init), c.seen) << c.kind;
        EXPECT_EQ(init, c.init) << c.kind;
    }
}

TEST(ChangeCapture, LibrariesOthersCouldChangeAreRefused) {
    // Each case breaks one condition and keeps the others in order, so a refusal points to that
    // condition. An owner of 0 means the copy stays with the user running the test.
    struct Case { const char* what; mode_t file_mode; mode_t dir_mode; uid_t owner; bool relative; };
    const Case cases[] = {
        {"group-writable file", 0775, 0700, 0, false},
        {"world-writable file", 0757, 0700, 0, false},
        {"world-writable directory", 0755, 0777, 0, false},
        {"file of another user", 0755, 0700, 4321, false},
        {"relative path", 0755, 0700, 0, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The library gets a directory of its own, so its mode can be changed without touching the
        // directory that holds the INI and the log.
        ASSERT_EQ(mkdir(dir.Path("lib").c_str(), 0700), 0);
        const std::string lib = dir.Path("lib/libswlBB.so");
        ASSERT_TRUE(Copy(Plugin("full"), lib, c.file_mode)) << c.what;
        ASSERT_EQ(chmod(dir.Path("lib").c_str(), c.dir_mode), 0);
        if (c.owner && geteuid() == 0) { ASSERT_EQ(chown(lib.c_str(), c.owner, 0), 0); }
        if (c.owner && geteuid() != 0) continue;   // only root can hand a file to another user
        UseLibrary(dir, c.relative ? "lib/libswlBB.so" : lib);
        int init = 0;
        EXPECT_EQ(Exercise(dir, &init), "") << c.what;   // never loaded
        EXPECT_EQ(init, -1) << c.what;
        // The same copy made safe loads.
        chmod(lib.c_str(), 0755);
        // Undoing the defect on the same file shows that the refusal came from mode, owner or path
        // and not from a bad copy. A new child is needed because the first one's failure is
        // remembered.
        chmod(dir.Path("lib").c_str(), 0700);
        if (c.owner) { ASSERT_EQ(chown(lib.c_str(), geteuid(), 0), 0); }
        UseLibrary(dir, lib);
        // The refused run logged nothing, so the file holds this run's lines alone.
        EXPECT_EQ(Exercise(dir, &init), kAllSent) << c.what;
    }
}

TEST(ChangeCapture, OffOrUnsetSendsNothing) {
    ScratchDir dir;
    UseLibrary(dir, Plugin("full"));
    setenv("SWL_PLUGIN_LOG", dir.Path("plugin.log").c_str(), 1);
    ChildResult off = RunInChild([] {
        // The INI names a loadable library here, so the empty log below is due to capture being
        // off.
        if (SWL_Init(0) != 0) _exit(1);
        const bool all_off = SWL_Insrec("C", 1, "r", 1, 0) == SWL_OFF && SWL_Updrec("C", 1, "r", 1, 0) == SWL_OFF &&
                             SWL_Delrec("C", 1, "r", 1, 0) == SWL_OFF && SWL_WriteFile("f", 0, "r", 1) == SWL_OFF &&
                             SWL_IDString("X", 1) == SWL_OFF;
        _exit(all_off ? 0 : 2);
    });
    unsetenv("SWL_PLUGIN_LOG");
    EXPECT_TRUE(off.ExitedWith(0)) << off.Describe();
    EXPECT_EQ(ReadFile(dir.Path("plugin.log")), "");   // not even loaded
    UseLibrary(dir, "");
    int init = 0;
    EXPECT_EQ(Exercise(dir, &init), "");
    EXPECT_EQ(init, -1);
}

TEST(ChangeCapture, ASecondInitDoesNotLoadAgain) {
    ScratchDir dir;
    UseLibrary(dir, Plugin("full"));
    setenv("SWL_PLUGIN_LOG", dir.Path("plugin.log").c_str(), 1);
    ChildResult r = RunInChild([&] {
        if (SWL_Init(1) != 0) _exit(1);
        // The INI now names the build without an id entry point. A second load would add another
        // loaded line, and the id sent below could go missing; the expected log has one loaded
        // line followed by the id.
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nSWL_LIBRARY=" + Plugin("noid") + "\n");
        if (SWL_Init(1) != 0) _exit(2);
        SWL_IDString("AGAIN", 5);
        _exit(0);
    });
    unsetenv("SWL_PLUGIN_LOG");
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(ReadFile(dir.Path("plugin.log")), "loaded 0 0 0 0\nid 0AGAIN 0 0 0\n");
}

}  // namespace
