// BB tables end to end: SQL texts through the call interface over a dictionary that holds the
// BB dictionary tables, the BB driver registered and configured on the connection, and
// hand-made runtime files; changes read back with the independent file decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/api/conset.h"
#include "engine/bbfiles/bbconf.h"
#include "engine/bbfiles/bbdict.h"
#include "engine/bbfiles/bbdrv.h"
#include "engine/bbfiles/wqtlock.h"
#include "engine/bbfiles/zmri.h"
#include "engine/compiler/cat.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"
#include "tests/support/swlsends.h"
#include "tests/support/ixdecode.h"
#include "tests/support/sql_db.h"

namespace {

using Rows = std::vector<std::string>;

std::string fld_columns_values(const std::vector<std::string>& parts) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += ", '" + (i < int(parts.size()) ? parts[size_t(i)] : std::string()) + "'";
    return s;
}

// CUST over custdata (16-byte records): RNO R, NAME A 1-4, CITY A 5-8, AMT I 9-10; indexes
// BYCITY (CITY, NAME) and BYNAME (NAME, unique). CITIES is a dictionary table.
struct BbSql : SqlDb {
    std::string data, ix1, ix2, ix3;
    bool amt_index = false;   // a third index, BYAMT over the signed AMT
    explicit BbSql(const std::string& settings = "BBLOCKTYPE=NONE\n", int lock_timeout = 0, bool by_amt = false)
        : amt_index(by_amt) {
        CON_SetWorkingDir(con, dir.path().c_str());
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\n" + settings);
        con->LockTimeout = lock_timeout;
        Table("DICTIONARY_REVISIO", {{"REV_NUMBER", "SMALLINT"}});
        Table("BB_LOGFILE", {{"LFNAME", "CHAR(10)"}, {"DBFILE", "CHAR(30)"}, {"FTYPE", "CHAR(4)"},
                             {"START_SECTOR", "INTEGER"}, {"RECLEN", "SMALLINT"}, {"LAST_RECORD", "INTEGER"}});
        Table("BB_TABLE", {{"TABNAME", "CHAR(18)"}, {"LFNAME", "CHAR(10)"}, {"NFIELD", "SMALLINT"},
                           {"NINDICES", "SMALLINT"}, {"TABTYPE", "CHAR(4)"}, {"COND", "CHAR(250)"}});
        Table("BB_FIELD", {{"TABNAME", "CHAR(18)"}, {"FLDNAME", "CHAR(18)"}, {"TYPE", "CHAR(1)"}, {"LEN", "SMALLINT"},
                           {"OFFSET", "SMALLINT"}, {"NDEC", "SMALLINT"}});
        std::vector<std::string> names;
        for (int i = 1; i <= 64; ++i) names.push_back("FLD" + std::to_string(i));
        std::vector<SqlColumn> ix = {{"TABNAME", "CHAR(18)"}, {"INDNAME", "CHAR(10)"}, {"INDTYPE", "CHAR(1)"}};
        for (const std::string& n : names) ix.push_back({n.c_str(), "CHAR(18)"});
        Table("BB_INDEX", ix);
        Table("BB_GROUP", {{"TABNAME", "CHAR(18)"}, {"FLDNAME", "CHAR(18)"}, {"NFIELD", "SMALLINT"},
                           {"NUM_OCCUR", "SMALLINT"}, {"OCCUR_NAME", "CHAR(18)"}});
        Table("BB_SELECTOR", {{"TABNAME", "CHAR(18)"}, {"SEL_FLD", "CHAR(18)"}, {"SEL_VALUE", "CHAR(32)"}});
        Table("CITIES", {{"CITY", "CHAR(4)"}, {"COUNTRY", "CHAR(10)"}}, {{true, {1}}});
        Ok("insert into DICTIONARY_REVISIO values (2)");
        Ok("insert into BB_LOGFILE values ('CUST', 'custdata', 'L', 0, 16, 20)");
        Ok("insert into BB_LOGFILE values ('BYNAME', 'custix1', 'L', 0, 512, 0)");
        Ok("insert into BB_LOGFILE values ('BYCITY', 'custix2', 'L', 0, 512, 0)");
        Ok(std::string("insert into BB_TABLE values ('CUST', 'CUST', 4, ") + (amt_index ? "3" : "2") + ", '', '')");
        if (amt_index) {
            Ok("insert into BB_LOGFILE values ('BYAMT', 'custix3', 'L', 0, 512, 0)");
            Ok("insert into BB_INDEX values ('CUST', 'BYAMT', 'D'" + fld_columns_values({"AMT"}) + ")");
        }
        Ok("insert into BB_FIELD values ('CUST', 'RNO', 'R', 0, 0, 0)");
        Ok("insert into BB_FIELD values ('CUST', 'NAME', 'A', 4, 1, 0)");
        Ok("insert into BB_FIELD values ('CUST', 'CITY', 'A', 4, 5, 0)");
        Ok("insert into BB_FIELD values ('CUST', 'AMT', 'I', 2, 9, 0)");
        Ok("insert into BB_INDEX values ('CUST', 'BYNAME', 'U'" + fld_columns_values({"NAME"}) + ")");
        Ok("insert into BB_INDEX values ('CUST', 'BYCITY', 'D'" + fld_columns_values({"CITY", "NAME"}) + ")");
        Ok("insert into CITIES values ('OSLO', 'Norway')");
        Ok("insert into CITIES values ('ROME', 'Italy')");
        data = dir.Path("custdata");
        ix1 = dir.Path("custix1");
        ix2 = dir.Path("custix2");
        ix3 = dir.Path("custix3");
        for (auto [path, type, len] : {std::tuple{data, 'D', 16}, {ix1, 'I', 4}, {ix2, 'J', 8}, {ix3, 'J', 2}}) {
            const int fd = ZMRI_Init(path.c_str(), O_RDWR | O_CREAT, 0600, 0, type, len, type == 'D' ? 20 : 0, 0, 0, nullptr, 0);
            EXPECT_GE(fd, 0);
            if (fd >= 0) close(fd);
        }
        BB_Link(con);
        EXPECT_EQ(BB_Configure(con, 0, nullptr), 0) << NextError();
        // The catalog entries UpdateDictionary makes: the definition, its indexes, its source.
        CatalogEntry();
    }
    ~BbSql() {
        SQLFreeStmt(h, SQL_FREE_CLOSE);   // as a disconnect does: statements closed first
        BB_Disconnect(con, 0, nullptr);
    }
    void CatalogEntry() {
        const int tabid = next_tabid++;
        Ok("insert into kprtables values (NULL, 'BOB', 'CUST', " + std::to_string(tabid) + ", 'T', 4, " +
           (amt_index ? "4" : "3") + ", 10)");
        // AMT is a signed field: its catalog column says its keys find equal values only.
        const struct { const char* name; int code, length, notnull; } cols[] = {
            {"RNO", 4, 10, 0}, {"NAME", 1, 4, 0}, {"CITY", 1, 4, 0}, {"AMT", 4, 10, kCatEqualityOnly}};
        for (int i = 0; i < 4; ++i)
            Ok("insert into kprcolumns values ('" + std::string(cols[i].name) + "', " + std::to_string(tabid) + ", " +
               std::to_string(i + 1) + ", " + std::to_string(cols[i].code) + ", " + std::to_string(cols[i].length) +
               ", 0, " + std::to_string(cols[i].notnull) + ")");
        struct Idx { const char* name; const char* type; std::vector<int> parts; };
        std::vector<Idx> idx = {{"CUST_BYCITY", "D", {3, 2}}, {"CUST_BYNAME", "U", {2}}, {"ZZZ_CUST", "U", {1}}};
        if (amt_index) idx.insert(idx.begin(), Idx{"CUST_BYAMT", "D", {4}});
        for (const auto& x : idx) {
            std::string names, values;
            for (size_t k = 0; k < x.parts.size(); ++k) {
                names += ", part" + std::to_string(k + 1);
                values += ", " + std::to_string(x.parts[k]);
            }
            Ok("insert into kprindices (qualifier, idxname, owner, tabid, idxtype, ndistinct, npart" + names +
               ") values (NULL, '" + x.name + "', 'BOB', " + std::to_string(tabid) + ", '" + x.type + "', 0, " +
               std::to_string(x.parts.size()) + values + ")");
        }
        Ok("insert into kprsources (tabname, source) values ('CUST', 'DIZUD')");
    }
    static std::string Keys(const std::string& path) {
        IxReport r = DecodeIndex(path);
        std::string s = r.ok() ? "" : "BAD " + r.Problems() + " ";
        for (const IxEntry& e : r.entries) {
            std::string k = e.key;
            while (!k.empty() && k.back() == '\0') k.pop_back();
            for (char& c : k)
                if (c == '\0') c = '.';
            s += k + "=" + std::to_string(e.recno) + " ";
        }
        return s;
    }
    void Fill() {
        for (const char* v : {"('BB', 'ROME', 5)", "('AA', 'OSLO', -7)", "('CC', 'ROME', 300)"})
            Ok(std::string("insert into CUST (NAME, CITY, AMT) values ") + v);
    }
};

Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

TEST(SqlBb, InsertsThenSelectsInEveryOrder) {
    BbSql db;
    db.Fill();
    EXPECT_EQ(BbSql::Keys(db.ix1), "AA=2 BB=1 CC=3 ");
    EXPECT_EQ(BbSql::Keys(db.ix2), "OSLOAA=2 ROMEBB=1 ROMECC=3 ");
    EXPECT_EQ(DecodeDataHeader(db.data).last_used, 3);
    struct Case { const char* sql; Rows want; bool ordered; };
    const Case cases[] = {
        {"select RNO, NAME, CITY, AMT from CUST", {"1,BB,ROME,5", "2,AA,OSLO,-7", "3,CC,ROME,300"}, false},
        {"select NAME from CUST order by NAME", {"AA", "BB", "CC"}, true},
        {"select NAME from CUST where NAME = 'BB'", {"BB"}, false},
        {"select NAME from CUST where NAME >= 'B'", {"BB", "CC"}, false},
        {"select NAME from CUST where NAME > 'A' and NAME < 'C'", {"AA", "BB"}, false},
        {"select NAME from CUST where CITY = 'ROME'", {"BB", "CC"}, false},
        {"select NAME from CUST where AMT > 0", {"BB", "CC"}, false},
        {"select count(*) from CUST where AMT < 100", {"2"}, false},
        {"select C.NAME, T.COUNTRY from CUST C, CITIES T where C.CITY = T.CITY", {"AA,Norway", "BB,Italy", "CC,Italy"}, false},
    };
    for (const Case& c : cases) {
        const Rows got = db.Rows(c.sql);
        if (c.ordered) EXPECT_EQ(got, c.want) << c.sql;
        else EXPECT_EQ(sorted(got), sorted(c.want)) << c.sql;
    }
}

// Keys compare as unsigned bytes, so -7 (FFF9) sorts after 300 (012C) in BYAMT: a range on AMT
// turned into key bounds would miss or add rows, and an ORDER BY AMT read along BYAMT would come
// in byte order. Ranges are tested on each row and the order is sorted; an equality still goes
// through the index.
TEST(SqlBb, ASignedKeyPartServesEqualitiesOnly) {
    BbSql db("BBLOCKTYPE=NONE\n", 0, true);
    db.Fill();
    db.Ok("insert into CUST (NAME, CITY, AMT) values ('DD', 'OSLO', -300)");
    struct Case { const char* sql; Rows want; };
    const Case cases[] = {
        {"select NAME from CUST where AMT > 0", {"BB", "CC"}},
        {"select NAME from CUST where AMT < 100", {"AA", "BB", "DD"}},
        {"select NAME from CUST where AMT >= -7 and AMT <= 5", {"AA", "BB"}},
        {"select NAME from CUST where AMT between -500 and -1", {"AA", "DD"}},
        {"select NAME from CUST where AMT = -7", {"AA"}},
        {"select NAME from CUST where AMT in (-300, 300)", {"CC", "DD"}},
        {"select count(*) from CUST where AMT < 0", {"2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(db.Rows(c.sql)), sorted(c.want)) << c.sql;
    const Case ordered[] = {
        {"select NAME from CUST order by AMT", {"DD", "AA", "BB", "CC"}},
        {"select NAME from CUST order by AMT desc", {"CC", "BB", "AA", "DD"}},
        {"select NAME from CUST where AMT < 100 order by AMT", {"DD", "AA", "BB"}},
        {"select NAME from CUST where AMT = -7 order by AMT", {"AA"}},
    };
    for (const Case& c : ordered) EXPECT_EQ(db.Rows(c.sql), c.want) << c.sql;
}

TEST(SqlBb, ARefusedInsertLeavesNoRecordBehind) {
    BbSql db;
    db.Fill();
    const std::string keys = BbSql::Keys(db.ix1) + BbSql::Keys(db.ix2);
    EXPECT_NE(db.Exec("insert into CUST (NAME, CITY, AMT) values ('AA', 'BERN', 1)"), SQL_OK);   // NAME is unique
    EXPECT_NE(db.State().find("Index maintenance failed during Insert"), std::string::npos) << db.State();
    EXPECT_EQ(BbSql::Keys(db.ix1) + BbSql::Keys(db.ix2), keys);
    bool bad = false;
    const DataHeader h = DecodeDataHeader(db.data);
    EXPECT_EQ(DecodeDeleteChain(db.data, h.chain, 16, 16, false, &bad), std::vector<long>{4});   // allocated, then freed
    EXPECT_EQ(sorted(db.Rows("select NAME from CUST")), (Rows{"AA", "BB", "CC"}));
    db.Ok("insert into CUST (NAME, CITY, AMT) values ('DD', 'BERN', 1)");
    EXPECT_EQ(BbSql::Keys(db.ix1), "AA=2 BB=1 CC=3 DD=4 ");
}

TEST(SqlBb, UpdatesAndDeletesReachTheFiles) {
    BbSql db;
    db.Fill();
    db.Ok("update CUST set AMT = 6 where NAME = 'BB'");
    EXPECT_EQ(BbSql::Keys(db.ix1), "AA=2 BB=1 CC=3 ");
    db.Ok("update CUST set NAME = 'ZZ' where NAME = 'AA'");
    EXPECT_EQ(BbSql::Keys(db.ix1), "BB=1 CC=3 ZZ=2 ");
    EXPECT_EQ(BbSql::Keys(db.ix2), "OSLOZZ=2 ROMEBB=1 ROMECC=3 ");
    db.Ok("delete from CUST where CITY = 'ROME' and AMT > 100");
    EXPECT_EQ(BbSql::Keys(db.ix1), "BB=1 ZZ=2 ");
    EXPECT_EQ(BbSql::Keys(db.ix2), "OSLOZZ=2 ROMEBB=1 ");
    bool bad = false;
    const DataHeader h = DecodeDataHeader(db.data);
    EXPECT_EQ(DecodeDeleteChain(db.data, h.chain, 16, 16, false, &bad), std::vector<long>{3});
    EXPECT_FALSE(bad);
    EXPECT_EQ(sorted(db.Rows("select RNO, NAME, AMT from CUST")), (Rows{"1,BB,6", "2,ZZ,-7"}));
    // A duplicate of the unique name is refused and changes nothing.
    const std::string before = ReadFile(db.data) + ReadFile(db.ix1) + ReadFile(db.ix2);
    EXPECT_NE(db.Exec("update CUST set NAME = 'BB' where NAME = 'ZZ'"), SQL_OK);
    EXPECT_EQ(ReadFile(db.data) + ReadFile(db.ix1) + ReadFile(db.ix2), before);
}

TEST(SqlBb, ARuntimeRecordLockTimesOutChangesNotReads) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
    BbSql db("BBLOCKTYPE=ZMR\n", 1);
    db.Fill();
    rt.PlantLock(0, 4242, 7, 50, "CUST", 16, 31);   // a runtime job holds record 1 (BB)
    const std::string before = ReadFile(db.data) + ReadFile(db.ix1) + ReadFile(db.ix2);
    EXPECT_NE(db.Exec("update CUST set AMT = 1 where NAME = 'BB'"), SQL_OK);
    EXPECT_NE(db.State().find("Lock Time Out"), std::string::npos) << db.State();
    const Rows locked = db.Rows("select NAME from CUST where NAME = 'BB' for update");
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_NE(locked[0].find("Lock Time Out"), std::string::npos) << locked[0];
    EXPECT_EQ(ReadFile(db.data) + ReadFile(db.ix1) + ReadFile(db.ix2), before);
    EXPECT_EQ(db.Rows("select NAME, AMT from CUST where NAME = 'BB'"), (Rows{"BB,5"}));   // a plain read goes on
    std::memset(rt.seg + rt.lt_off + 4, 0, 32);   // the job lets go
    rt.SetInUseCount(0);
    db.Ok("update CUST set AMT = 1 where NAME = 'BB'");
    EXPECT_EQ(db.Rows("select NAME, AMT from CUST where NAME = 'BB'"), (Rows{"BB,1"}));
}

// With change capture on, an INSERT and then an UPDATE through SQL reach the plug-in as one
// insert, then one update, of the record written. Runs in a child: the plug-in is loaded once
// per process.
TEST(SqlBb, ChangeCaptureSeesAnInsertThenAnUpdate) {
    const std::string lib = std::string(SWL_PLUGIN_DIR) + "/libswlplugin_full.so";
    ChildResult r;
    const std::string sends = SwlSendsOf([&] {
        BbSql db("BBLOCKTYPE=NONE\nBBSWL=1\nSWL_LIBRARY=" + lib + "\n");
        if (chdir(db.dir.path().c_str()) != 0) _exit(1);   // the loader reads the INI found here
        if (db.Exec("insert into CUST (NAME, CITY, AMT) values ('AA', 'OSLO', 1)") != SQL_OK) _exit(2);
        if (db.Exec("update CUST set AMT = 2 where NAME = 'AA'") != SQL_OK) _exit(3);
        _exit(0);
    }, &r);
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(sends, "send 2 CUST 1 16 0\nsend 8 CUST 1 16 0\n");
}

}  // namespace
