// BB configuration: lock types, settings of each layer and the refusals of the connect, and the
// dictionary revision brought up to date.
#include "engine/bbfiles/bbconf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "engine/bbfiles/bbdict.h"
#include "engine/bbfiles/bblog.h"
#include "engine/bbfiles/locklog.h"
#include "engine/bbfiles/bbtest.h"
#include "engine/bbfiles/wqtlock.h"
#include "tests/support/bbruntime.h"

namespace {

// Configures connections over a test dictionary and checks what is left in BB_CONN, in the posted
// errors and in the dictionary. The table-driven tests build a BbConnection from server INI text,
// some with a client directive string, call Configure and read the result through BB_Conn.
// con_doubles().sql holds the SQL that was issued, which shows whether a query was prepared or a
// table altered. Revision rows, dictionary path and the read-only mark must be set before
// Configure, because the dictionary is examined ahead of the settings. Other tests call the
// lock-type helpers, CopyKPR or Upgrade directly.
TEST(BbLockTypes, WordsAndNames) {
    struct Case { const char* text; LOCKTYPE type; const char* name; };
    // Words match in either case and with trailing blanks. The way back is not symmetric: "wqt"
    // gives DS_LOCK_WQT, whose name is "BB". Text that matches no word, the empty string included,
    // gives DS_LOCK_NOTSET.
    const Case cases[] = {
        {"BB", DS_LOCK_WQT, "BB"},   {"wqt", DS_LOCK_WQT, "BB"},   {"KVT  ", DS_LOCK_KVT, "KVT"},
        {"zmr", DS_LOCK_ZMR, "ZMR"}, {"NONE", DS_LOCK_NONE, "NONE"}, {"", DS_LOCK_NOTSET, "NOTSET"},
        {"LOCKS", DS_LOCK_NOTSET, "NOTSET"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetLockType(c.text), c.type) << c.text;
        EXPECT_STREQ(GetLockType(c.type), c.name) << c.text;
    }
    // NOTDEF follows the runtime: its own lock table when its banner segment exists.
    EXPECT_EQ(SetLockType("NOTDEF"), wqt_lock_check_wqt() == 1 ? DS_LOCK_WQT : DS_LOCK_ZMR);
    // No word selects the large-file type; read_settings sets it when BBLARGEFILES is on, and
    // messages still call it ZMR.
    EXPECT_STREQ(GetLockType(DS_LOCK_ZMR_LFS), "ZMR");
    EXPECT_STREQ(GetLockType(9), "(Invalid Value)");
    // The quotes let a value keep its leading blank.
    EXPECT_EQ(RemoveQuotes("\" ,-.\""), " ,-.");
    // A lone quote is both first and last character. The length check keeps it whole, where
    // stripping would leave an empty string.
    EXPECT_EQ(RemoveQuotes("\""), "\"");
    EXPECT_EQ(RemoveQuotes("ab"), "ab");
}

TEST(BbConfigure, SettingsGiveTheConnectionsFields) {
    struct Case {
        const char* what;
        std::string ini;
        const char* directives;
        std::function<void(BB_CONN*)> check;
    };
    // BBLOCKTYPE=NONE lets these cases connect without the runtime's lock segments, so that the
    // settings alone are under test.
    const Case cases[] = {
        {"defaults", "BBLOCKTYPE=NONE\n", nullptr,
         [](BB_CONN* c) {
             EXPECT_EQ(c->locktype, DS_LOCK_NONE);
             EXPECT_EQ(c->name_suffix, ".DB");
             EXPECT_STREQ(c->dgbb_punct, " ,-.");
             EXPECT_STREQ(c->sdos_punct, " /,.");
             // The default 0x26000 already contains 0x6000 and lacks 0x10, so the forced bits
             // leave it unchanged.
             EXPECT_EQ(c->julian_flags, (0x26000 | 0x6000) & ~0x10L);
             EXPECT_EQ(c->active_pos, 11);
             EXPECT_EQ(c->fill, 0);
             EXPECT_EQ(c->flags, 0);
             EXPECT_EQ(int(c->files.size()), 16);
         }},
        {"quoted and three-character punctuation", "BBLOCKTYPE=NONE\nBBCRAMDGBB=\"*/+-\"\nBBCRAMSDOS=abc\n", nullptr,
         [](BB_CONN* c) {
             // The quotes come off before the length is checked, so six characters in the INI
             // count as the required four.
             EXPECT_STREQ(c->dgbb_punct, "*/+-");
             // A value that is not exactly four characters long is dropped whole for the default;
             // "abc" is not padded.
             EXPECT_STREQ(c->sdos_punct, " /,.");
         }},
        {"key fill, suffix none, julian flags", "BBLOCKTYPE=NONE\nBBKEYFILLCHAR=1A20\nBBNameSuffix=_\nBBJULIANFLAGS=0x800010\n",
         nullptr,
         [](BB_CONN* c) {
             // The text is read as hexadecimal and only the low byte is kept: 0x1A20 becomes 0x20.
             EXPECT_EQ(c->fill, 0x20);
             // An empty setting means the default ".DB", so "_" is the way to ask for no suffix.
             EXPECT_EQ(c->name_suffix, "");
             // 0x800010 gains 0x6000 and loses 0x10: 0x806010, then 0x806000.
             EXPECT_EQ(c->julian_flags, 0x806000);
         }},
        {"yes in every spelling", "BBLOCKTYPE=NONE\nSLOCK=y\nBBSDOSPARAM=Y\nBBLASTKEY=1\nBBREUSE=y\n", nullptr,
         [](BB_CONN* c) {
             // The whole word is compared, so a stray flag such as BB_CONN_NULLVALUE would fail
             // here too.
             EXPECT_EQ(c->flags, BB_CONN_SLOCK | BB_CONN_SDOSPARAM | BB_CONN_LASTKEY);
             // BBREUSE may also be a number; "y" is tested first because atoi would turn it into
             // 0.
             EXPECT_EQ(c->reuse, 1);
         }},
        {"a directive item of a server-only key is ignored", "BBLOCKTYPE=NONE\n",
         "BBLOCKTYPE=ZMR;BBNameSuffix=_;BBACTIVERECPOS=3;BBLASTKEY=Y",
         [](BB_CONN* c) {
             EXPECT_EQ(c->locktype, DS_LOCK_NONE);
             EXPECT_EQ(c->name_suffix, ".DB");
             EXPECT_EQ(c->active_pos, 11);
             EXPECT_EQ(c->flags, BB_CONN_LASTKEY);   // a tuning key the client may set
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbConnection k(c.ini, c.directives);
        ASSERT_EQ(k.Configure(), 0) << k.NextError();
        ASSERT_NE(BB_Conn(k.con), nullptr);
        c.check(BB_Conn(k.con));
        // Slot 3 is left out: it has no query text, and BB_Configure skips it.
        for (int slot : {0, 1, 2, 4, 5, 6, 7}) EXPECT_NE(BB_Conn(k.con)->queries[slot], nullptr) << slot;
    }
}

TEST(BbConfigure, RefusedSettingsFailTheConnect) {
    struct Case { const char* what; std::string ini; const char* error; };
    // The first four are refused while the settings are read. An unknown lock word passes that
    // stage as DS_LOCK_NOTSET and fails only when the lock manager is connected, hence the
    // different message.
    const Case cases[] = {
        {"large files need ZMR", "BBLOCKTYPE=KVT\nBBLARGEFILES=Y\n", "Must set BBLOCKTYPE=ZMR if BBLARGEFILES=Y ."},
        {"large files unsupported", "BBLOCKTYPE=ZMR\nBBLARGEFILES=1\n", "BBLARGEFILES=Y but platform does not support large files."},
        {"active position 0", "BBLOCKTYPE=NONE\nBBACTIVERECPOS=0\n", "BBACTIVERECPOS 0 is outside 1-11"},
        {"active position 12", "BBLOCKTYPE=NONE\nBBACTIVERECPOS=12\n", "BBACTIVERECPOS 12 is outside 1-11"},
        {"unknown lock word", "BBLOCKTYPE=LOCKS\n", "BB Lock Connection Error -1002 (Unknown lock manager): BBLockType NOTSET, BBLARGEFILES=N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbConnection k(c.ini);
        EXPECT_EQ(k.Configure(), -1);
        // The prefix is the SQLSTATE and the native error 0 that fail() posts with every refusal.
        EXPECT_EQ(k.NextError(), std::string("C1000:0:") + c.error);
    }
}

TEST(BbConfigure, NullValueColumnSelectsTheFieldQueryForm) {
    for (bool nv : {false, true}) {
        BbConnection k("BBLOCKTYPE=NONE\n", nullptr, nv);
        ASSERT_EQ(k.Configure(), 0);
        EXPECT_EQ(BB_Conn(k.con)->flags & BB_CONN_NULLVALUE, nv ? BB_CONN_NULLVALUE : 0);
        bool prepared = false;
        // The two forms of the field query differ in text, so a match proves that the form
        // belonging to nv was prepared.
        for (const std::string& t : con_doubles().sql) prepared = prepared || t == BB_QueryText(BBQ_FIELD, nv);
        EXPECT_TRUE(prepared) << nv;
    }
    BbConnection k;
    // Without that row null_value_support finds no table id and returns -1. The connect then fails
    // instead of assuming the shorter query form.
    k.db.tables[1].rows.clear();   // no catalog row for bb_field
    EXPECT_EQ(k.Configure(), -1);
}

TEST(BbRevisions, OldDictionaryIsCopiedThenAltered) {
    // A data source without BB files, and a read-only connection, leave the dictionary alone:
    // the connect goes on with the driver idle, saying why, or fails where the tables are missing
    // (text: the idle reason, or the connect's error).
    const std::string dirs = "BBLOCKTYPE=NONE\nBBDirectories=/srv/bb\n";
    struct Case {
        // The rows are those of dictionary_revisio. With none, BB_ReadRevision returns -1, which
        // counts as revision 1 where bb_table exists and leads to creating the tables where it
        // does not and BB directories are named.
        const char* what; std::string ini; std::vector<Row> rows; bool bb_table; bool read_only;
        bool upgraded; bool created; int rc; const char* text;
    };
    const Case cases[] = {
        {"revision 2 kept", dirs, {{"2"}}, true, false, false, false, 0, ""},
        {"revision 1 upgraded", dirs, {{"1"}}, true, false, true, false, 0, ""},
        {"empty with bb_table: revision 1", dirs, {}, true, false, true, false, 0, ""},
        {"bb_table without rows, no BB directories: idle", "BBLOCKTYPE=NONE\n", {{"2"}}, true, false, false, false, 0,
         "No BB tables are described in this data source's dictionary, and it names no BB directories"},
        // Without bb_table the test dictionary serves no queries after the creation.
        {"empty without bb_table, BB directories: created", dirs, {}, false, false, false, true, -1, ""},
        {"empty without bb_table, no BB directories: untouched", "BBLOCKTYPE=NONE\n", {}, false, false, false, false, 0,
         "BB dictionary tables are not in this data source's dictionary"},
        {"revision 1 on a read-only connection: untouched", dirs, {{"1"}}, true, true, false, false, 0,
         "BB dictionary at revision 1 is upgraded by the next connection that may write; this one is read-only"},
        {"empty without bb_table, read-only: fails, untouched", dirs, {}, false, true, false, false, -1,
         "BB dictionary tables bb_logfile, bb_table, bb_field, bb_index, bb_group, bb_selector missing in a read-only "
         "dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument leaves bb_table without a row, so among the cases that have the table,
        // naming BB directories decides whether a writable connection is served or idle.
        BbConnection k(c.ini, nullptr, false, false);
        k.db.Find("dictionary_revisio")->rows = c.rows;
        // Under another name the table cannot be queried, which bb_table_state reports as -1, not
        // there.
        if (!c.bb_table) k.db.Find("bb_table")->name = "gone";
        CON_SetReadOnly(k.con, c.read_only ? 1 : 0);
        const std::string dict = k.Path("dict.kpr");
        // Control bytes and a length above 5000 make a copy that is cut short or treated as text
        // show up.
        const std::string content = "dictionary bytes \x01\x02" + std::string(5000, 'x');
        WriteFile(dict, content);
        CON_SetDictPath(k.con, dict.c_str());
        const int rc = k.Configure();
        const std::string error = rc != 0 ? k.NextError() : "";
        EXPECT_EQ(rc, c.rc) << error;
        // An empty text on a failing case means that its error is not checked; idle reasons are
        // compared further down.
        if (c.rc != 0 && *c.text != '\0') {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
        bool altered = false, created = false;
        for (const std::string& t : con_doubles().sql) {
            // One statement of the upgrade and the start of one of the creation serve as marks for
            // the whole step.
            altered = altered || t == "alter table bb_table add tabtype char(4)";
            created = created || t.rfind("create table bb_logfile", 0) == 0;
        }
        EXPECT_EQ(altered, c.upgraded);
        EXPECT_EQ(created, c.created);
        struct stat st {};
        // The copy is named after the revision being replaced and must exist exactly when an
        // upgrade ran.
        const bool copied = stat((dict + ".rev1").c_str(), &st) == 0;
        EXPECT_EQ(copied, c.upgraded);
        if (copied) {
            EXPECT_EQ(ReadFile(dict + ".rev1"), content);
            // The copy holds the entire dictionary, so only its owner may read or write it.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(ReadFile(dict), content);
        if (c.rc == 0) {
            ASSERT_NE(BB_Conn(k.con), nullptr);
            EXPECT_EQ(BB_Conn(k.con)->idle, c.text);
            // An idle connect returns before the lock manager is joined; an empty reason means
            // that the connect went all the way.
            EXPECT_EQ(BB_Conn(k.con)->lock_connected, *c.text == '\0');
        }
    }
}

TEST(BbRevisions, AnEarlierCopyIsKept) {
    BbConnection k;
    const std::string dict = k.Path("dict.kpr");
    WriteFile(dict, "new");
    WriteFile(dict + ".rev1", "old");
    CON_SetDictPath(k.con, dict.c_str());
    // The name .rev1 is taken, so the new copy goes to .rev1.1 and the older dictionary is not
    // overwritten.
    ASSERT_EQ(CopyKPR(k.con, 1), 0);
    EXPECT_EQ(ReadFile(dict + ".rev1"), "old");
    EXPECT_EQ(ReadFile(dict + ".rev1.1"), "new");
    // A dictionary file that cannot be found makes the copy fail with -1.
    CON_SetDictPath(k.con, k.Path("missing").c_str());
    EXPECT_EQ(CopyKPR(k.con, 1), -1);
}

}  // namespace

namespace {

TEST(BbConfigure, AnEmptyLockTypeMeansTheRuntimesZmrLocks) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    // The lock code is given the fake runtime's keys before Configure, which is where the lock
    // manager is connected.
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
    // A missing key and an empty value both take the default "ZMR", although SetLockType itself
    // turns an empty string into DS_LOCK_NOTSET.
    for (const char* ini : {"", "BBLOCKTYPE=\n", "BBLOCKTYPE=zmr \n"}) {
        SCOPED_TRACE(ini);
        // No BB directories are named here, so the connect gets as far as the locks only because
        // the default test dictionary has a row in bb_table.
        BbConnection k(ini);
        ASSERT_EQ(k.Configure(), 0) << k.NextError();
        EXPECT_EQ(BB_Conn(k.con)->locktype, DS_LOCK_ZMR);
        EXPECT_TRUE(BB_Conn(k.con)->lock_connected);
    }
}

}  // namespace

namespace {

// Two connects read revision 1; the first upgrades. The second's upgrade reads the revision
// again inside its transaction and finds nothing left to do: no second copy, no ALTER.
TEST(BbRevisions, AnUpgradeDoneMeanwhileIsNotDoneAgain) {
    BbConnection k;
    const std::string dict = k.Path("dict.kpr");
    WriteFile(dict, "dictionary");
    CON_SetDictPath(k.con, dict.c_str());
    k.db.Find("dictionary_revisio")->rows = {{"2"}};   // what the first connect left
    // Clearing the record leaves only the statements of the Upgrade call below to be searched.
    con_doubles().sql.clear();
    // The caller still passes the outdated revision 1; finding 2 in the table counts as success,
    // not as an error.
    EXPECT_EQ(Upgrade(1, 2, k.con), 0);
    for (const std::string& t : con_doubles().sql) EXPECT_EQ(t.find("alter table"), std::string::npos) << t;
    struct stat st {};
    EXPECT_NE(stat((dict + ".rev1").c_str(), &st), 0);
}

}  // namespace

namespace {

// The lock trace is the server's to switch on: its INI, from any of its data-source layers; a
// client's directive item changes nothing.
TEST(BbConfigure, TheLockTraceFollowsTheServerSettingOnly) {
    struct Case { const char* what; std::string ini; const char* directives; bool open; };
    const Case cases[] = {
        {"on", "BBLOCKTYPE=NONE\nLockLog=Y\n", nullptr, true},
        {"on, lower case", "BBLOCKTYPE=NONE\nLockLog=y\n", nullptr, true},
        {"off", "BBLOCKTYPE=NONE\nLockLog=N\n", nullptr, false},
        {"absent", "BBLOCKTYPE=NONE\n", nullptr, false},
        {"asked by the client", "BBLOCKTYPE=NONE\n", "LockLog=Y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbConnection k(c.ini, c.directives);
        // The directory is set before Configure, which opens the log, and is reset at the end of
        // the round because the scratch directory belongs to this connection.
        BBLOG_SetDir(k.Path(""));
        ASSERT_EQ(k.Configure(), 0) << k.NextError();
        EXPECT_EQ(LogIsOpen(), c.open);
        // LockLog is read once per process until a disconnect clears lock_log_opened. Without this
        // call the second case would not look at its setting.
        BB_Disconnect(k.con, 0, nullptr);
        EXPECT_FALSE(LogIsOpen());
        BBLOG_SetDir("");
    }
}

}  // namespace
