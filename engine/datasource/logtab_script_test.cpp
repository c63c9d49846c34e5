// The profiler table's configure when its table stays unreadable after the creation ran: the
// creation's statements all succeed yet the table's query still cannot be prepared, which a
// real dictionary cannot be made to do on demand, so the call interface answers from the
// scripted doubles (tests/doubles/api_exec_doubles.h). The real configure cases run on a real
// dictionary in logtab_test.cpp.
#include "engine/datasource/logtab.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/datasource/dstest.h"
#include "tests/doubles/api_exec_doubles.h"

namespace {

TEST(LogTables, ProfilerConfigureFailsWhenItsTableStaysUnreadable) {
    DsTestTables t;
    exec_doubles() = ExecDoubles{};
    exec_doubles().scripts["select * from kprprolog"].prepare = -1;
    exec_doubles().scripts["select * from kprprolog"].prepare_times = 2;
    auto configure = reinterpret_cast<DSD_ConnFn>(DS_Function(t.con, DS_Lookup(t.con, "KPRPROLOG"), DSD_CONFIGURE));
    ASSERT_NE(configure, nullptr);
    t.con->InternalMode = 0;
    EXPECT_EQ(configure(t.con, 0, nullptr), -1);
    EXPECT_EQ(t.con->InternalMode, 0);
    EXPECT_EQ(t.con->CreateMode, 0);
    const std::vector<std::string>& run = exec_doubles().executed;
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[0].rfind("create table kprprolog (", 0), 0u) << run[0];
    EXPECT_EQ(run[1], "insert into kprsources (tabname, source, path) values ('KPRPROLOG', 'KPRPROLOG', NULL)");
    EXPECT_EQ(run[2], "update kprtables set tabtype = 'S' where tabname = 'KPRPROLOG'");
}

}  // namespace
