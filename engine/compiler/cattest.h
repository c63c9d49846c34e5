// cattest.h - the fixtures of this directory's catalog tests (not part of the library): a small
// new-format dictionary served by the internal result sets' double, a connection whose catalog is
// prepared on it, and a one-line description of a look-up's answer.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/compiler/cat.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/catker.h"
#include "engine/compiler/catshow.h"
#include "engine/datasource/dstest.h"
#include "tests/doubles/con_doubles.h"
#include "tests/doubles/rset_double.h"
#include "tests/doubles/view_prepare_doubles.h"

const RsetValue N;   // an SQL null

// kprindices with four part columns: enough for the fixture's indexes.
inline RsetDoubleTable Indices() {
    return {"kprindices", {"qualifier", "idxname", "owner", "tabid", "idxtype", "ndistinct", "npart", "part1", "part2", "part3", "part4"}, {}, {}};
}

// The fixture dictionary (new format).
//   T (tabid 1): A INTEGER NOT NULL, B CHAR(20), C VARCHAR(30) HIDDEN; index TA unique on (A, C desc);
//     an alternative order over TA and statistics for TA; $$KPR, so ROWID is added.
//   IDX (2): three columns, indexes ZB and ZA, held by $$TEMP (no ROWID).
//   V1 (3): a view whose stored text begins with "*".
//   T2 under Q1 for owners A and B; REMOTE only under qualifier EXT (owner OWN).
//   KPRALTIND (7), KPRUSER (10), KPREXTSRC (11): system tables of the dictionary. BAD (8): ncols 2
//   but no column rows. REMOTE2 (12) shares REMOTE's qualifier and owner.
inline RsetDoubleDb Fixture() {
    RsetDoubleDb db;
    db.tables.push_back({"kprtables", {"qualifier", "owner", "tabname", "tabid", "tabtype", "ncols", "nindices", "nrows"},
                         {{N, "BOB", "T", "1", "T  ", "3", "1", "100"},
                          {N, "BOB", "IDX", "2", "T", "3", "2", "0"},
                          {N, "BOB", "V1", "3", "V", "1", "0", "0"},
                          {"Q1", "A", "T2", "4", "T", "1", "0", "0"},
                          {"Q1", "B", "T2", "5", "T", "1", "0", "0"},
                          {"EXT", "OWN", "REMOTE", "6", "T", "1", "0", "0"},
                          {N, "dba", "KPRALTIND", "7", "S", "1", "0", "0"},
                          {N, "BOB", "BAD", "8", "T", "2", "0", "0"},
                          {N, "dba", "KPRUSER", "10", "S", "1", "0", "0"},
                          {N, "dba", "KPREXTSRC", "11", "S", "1", "0", "0"},
                          {"EXT", "OWN", "REMOTE2", "12", "T", "1", "0", "0"}},
                         {}});
    db.tables.push_back({"kprcolumns", {"colname", "tabid", "colno", "coltype", "collength", "colscale", "notnull"},
                         {{"ROWID", "1", "0", "4", "0", "0", "0"},
                          {"A", "1", "1", "4", "0", "0", "1"},
                          {"B   ", "1", "2", "1", "20", "0", "0"},
                          {"C", "1", "3", "12", "30", "0", "4"},
                          {"K1", "2", "1", "4", "0", "0", "0"},
                          {"K2", "2", "2", "4", "0", "0", "0"},
                          {"K3", "2", "3", "4", "0", "0", "0"},
                          {"X", "3", "1", "4", "0", "0", "0"},
                          {"R", "4", "1", "4", "0", "0", "0"},
                          {"R", "5", "1", "4", "0", "0", "0"},
                          {"R", "6", "1", "4", "0", "0", "0"},
                          {"TABNAME", "7", "1", "1", "30", "0", "0"},
                          {"USER", "10", "1", "1", "30", "0", "0"},
                          {"CONNSTR", "11", "1", "1", "254", "0", "0"},
                          {"R", "12", "1", "4", "0", "0", "0"}},
                         {}});
    RsetDoubleTable ind = Indices();
    ind.rows = {{N, "TA", "BOB", "1", "U", "0", "2", "1", "-3", "0", "0"},
                {N, "ZB", "BOB", "2", "D", "0", "1", "1", "0", "0", "0"},
                {N, "ZA", "BOB", "2", "u", "0", "1", "2", "0", "0", "0"}};
    db.tables.push_back(ind);
    db.tables.push_back({"kprsources", {"tabname", "source", "path"}, {{"IDX", "$$TEMP", ""}}, {}});
    db.tables.push_back({"kpruser", {"user", "password"}, {}, {}});
    db.tables.push_back({"kprauth", {"tabid", "user", "colno", "access"}, {}, {}});
    db.tables.push_back({"kpraltind", {"tabname", "thisno", "realidx", "unique", "npart", "part1", "part2"},
                         {{"T", "1", "0", "U", "2", "3", "1"}}, {}});
    db.tables.push_back({"kprstats", {"qualifier", "owner", "tabname", "indno", "npart", "part1", "part2"},
                         {{N, N, "T", "0", "2", "40", "100"}}, {}});
    const std::string piece0 = "*select x from t where x > 1 and x < 1000 and x <> 500 or x = 17";
    db.tables.push_back({"kprviews", {"tabid", "seqno", "viewtext"}, {{"3", "1", "0"}, {"3", "0", piece0}}, {}});
    db.tables.push_back({"kprextsrc", {"qualifier", "owner", "remotequal", "remoteowner", "connstr", "connstr2", "type",
                                       "connfactor", "readfactor", "combine"},
                         {{"EXT", "OWN", "rq", "ro", "DSN=remote", N, "ORACLE", "1.5", "2", "Y"}}, {}});
    db.tables.push_back({"kprexttype", {"type", "fnstart", "fnend", "ojstart", "ojend", "outerjoins", "split_upd",
                                        "upd_wco", "sfu", "split_sfu", "parameters", "date_literal", "spacesensitive",
                                        "use_alias", "retry_lock", "nowait_word", "rowid", "lock_error_str",
                                        "always_nowait", "otherflags", "openquote", "closequote"},
                         {{"ORACLE", "{fn", "}", "{oj", "}", "9", "145", "144", "145", "145", "0", "0", "1", "0", "1",
                           "NOWAIT", "ROWID", "ORA-00054", "0", "0", N, N}},
                         {}});
    db.tables.push_back({"kprextfunc", {"type", "funcname", "newfuncname", "translation"},
                         {{"ORACLE", "NOW", "SYSDATE", "*"}, {"ORACLE", "ACOS", " ", " "}}, {}});
    return db;
}

// A connection with the built-in drivers, its catalog prepared on the fixture dictionary.
struct Dictionary : DsTestTables {
    RsetDoubleDb db = Fixture();
    explicit Dictionary(int cache = 0) : DsTestTables(2048, 64) {
        con_doubles() = ConDoubles{};
        view_prepare_doubles() = ViewPrepareDoubles{};
        rset_double_db() = &db;
        con->JoinEngine = 1;
        con->CacheTables = cache;
        con->AlternativeIndex = 1;
        con->IndexStats = 1;
        CAT_Initialise(con, 1);
        STMT_SetDetail(stmt, 270, nullptr);
    }
    ~Dictionary() {
        STMT_ClearView(stmt);   // the nested statements of the views looked up
        CAT_Free(con);
        rset_double_db() = nullptr;
    }
    RsetDoubleTable& Table(const char* name) { return *db.Find(name); }
};
