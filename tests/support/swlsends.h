// swlsends.h - what the stand-in change-capture plug-in was sent while a child ran: the plug-in
// writes one line per change to the file SWL_PLUGIN_LOG names, after a line for its load. The
// child runs in a process of its own because the plug-in is loaded once per process.
#pragma once
#include <stdlib.h>

#include <functional>
#include <string>

#include "tests/support/child.h"

// The plug-in's change lines, or "" with *result saying how the child ended.
inline std::string SwlSendsOf(const std::function<void()>& child, ChildResult* result) {
    ScratchDir logdir(false);
    setenv("SWL_PLUGIN_LOG", logdir.Path("plugin.log").c_str(), 1);
    *result = RunInChild(child);
    unsetenv("SWL_PLUGIN_LOG");
    const std::string log = ReadFile(logdir.Path("plugin.log"));
    const size_t load = log.find('\n');
    return load == std::string::npos ? "" : log.substr(load + 1);
}
