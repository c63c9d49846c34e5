// BB tables end to end: SQL texts through the call interface over a dictionary that holds the
// BB dictionary tables, the BB driver registered and configured on the connection, and
// hand-made runtime files; changes read back with the independent file decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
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
#include "head/bytes.h"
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

// The BB dictionary tables (revision 2) on a connection whose server INI holds the settings.
void BbDictionaryTables(SqlDb& db, const std::string& settings) {
    CON_SetWorkingDir(db.con, db.dir.path().c_str());
    WriteFile(db.dir.Path("orvexsd.ini"), "[Configuration Settings]\n" + settings);
    db.Table("DICTIONARY_REVISIO", {{"REV_NUMBER", "SMALLINT"}});
    db.Table("BB_LOGFILE", {{"LFNAME", "CHAR(10)"}, {"DBFILE", "CHAR(30)"}, {"FTYPE", "CHAR(4)"},
                            {"START_SECTOR", "INTEGER"}, {"RECLEN", "SMALLINT"}, {"LAST_RECORD", "INTEGER"}});
    db.Table("BB_TABLE", {{"TABNAME", "CHAR(18)"}, {"LFNAME", "CHAR(10)"}, {"NFIELD", "SMALLINT"},
                          {"NINDICES", "SMALLINT"}, {"TABTYPE", "CHAR(4)"}, {"COND", "CHAR(250)"}});
    db.Table("BB_FIELD", {{"TABNAME", "CHAR(18)"}, {"FLDNAME", "CHAR(18)"}, {"TYPE", "CHAR(1)"}, {"LEN", "SMALLINT"},
                          {"OFFSET", "SMALLINT"}, {"NDEC", "SMALLINT"}});
    std::vector<std::string> names;
    for (int i = 1; i <= 64; ++i) names.push_back("FLD" + std::to_string(i));
    std::vector<SqlColumn> ix = {{"TABNAME", "CHAR(18)"}, {"INDNAME", "CHAR(10)"}, {"INDTYPE", "CHAR(1)"}};
    for (const std::string& n : names) ix.push_back({n.c_str(), "CHAR(18)"});
    db.Table("BB_INDEX", ix);
    db.Table("BB_GROUP", {{"TABNAME", "CHAR(18)"}, {"FLDNAME", "CHAR(18)"}, {"NFIELD", "SMALLINT"},
                          {"NUM_OCCUR", "SMALLINT"}, {"OCCUR_NAME", "CHAR(18)"}});
    db.Table("BB_SELECTOR", {{"TABNAME", "CHAR(18)"}, {"SEL_FLD", "CHAR(18)"}, {"SEL_VALUE", "CHAR(32)"}});
    db.Ok("insert into DICTIONARY_REVISIO values (2)");
}

// Index keys as "key=record ": zero bytes as ".", other bytes outside printable text as {hh},
// trailing zero bytes left out; "BAD ..." first when the file breaks a rule.
std::string IndexKeys(const std::string& path, long offset = 0) {
    IxReport r = DecodeIndex(path, offset);
    std::string s = r.ok() ? "" : "BAD " + r.Problems() + " ";
    for (const IxEntry& e : r.entries) {
        std::string k = e.key;
        while (!k.empty() && k.back() == '\0') k.pop_back();
        for (char c : k) {
            const unsigned char u = static_cast<unsigned char>(c);
            char hex[8];
            std::snprintf(hex, sizeof hex, "{%02x}", u);
            s += u == 0 ? std::string(".") : (u >= 0x20 && u < 0x7f) ? std::string(1, c) : std::string(hex);
        }
        s += "=" + std::to_string(e.recno) + " ";
    }
    return s;
}

// CUST over custdata (16-byte records): RNO R, NAME A 1-4, CITY A 5-8, AMT I 9-10; indexes
// BYCITY (CITY, NAME) and BYNAME (NAME, unique). CITIES is a dictionary table.
struct BbSql : SqlDb {
    std::string data, ix1, ix2, ix3;
    bool amt_index = false;   // a third index, BYAMT over the signed AMT
    explicit BbSql(const std::string& settings = "BBLOCKTYPE=NONE\n", int lock_timeout = 0, bool by_amt = false)
        : amt_index(by_amt) {
        BbDictionaryTables(*this, settings);
        con->LockTimeout = lock_timeout;
        Table("CITIES", {{"CITY", "CHAR(4)"}, {"COUNTRY", "CHAR(10)"}}, {{true, {1}}});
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
    static std::string Keys(const std::string& path) { return IndexKeys(path); }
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

namespace {

// The tables of a script's include file: the fixtures it places, its BB dictionary rows, and
// its catalog entries (the DDL of UpdateDictionary, written here as the catalog's rows).
struct BbFiles : SqlDb {
    explicit BbFiles(const std::string& include) {
        BbDictionaryTables(*this, "BBLOCKTYPE=NONE\n");
        const std::string dir_of_scripts = std::string(ORVEX_SOURCE_DIR) + "/tests/sql/";
        std::istringstream in(ReadFile(dir_of_scripts + include));
        std::string line, statement;
        while (std::getline(in, line)) {
            if (line.empty() || line.rfind("--", 0) == 0) continue;
            if (line.rfind(".place ", 0) == 0) {
                const std::string from = dir_of_scripts + line.substr(7);
                const std::string name = from.substr(from.rfind('/') + 1);
                fixtures[name] = ReadFile(from);
                EXPECT_TRUE(WriteFile(dir.Path(name), fixtures[name])) << name;
                continue;
            }
            statement += (statement.empty() ? "" : " ") + line;
            if (statement.back() == ';') {
                statement.pop_back();
                Run(statement);
                statement.clear();
            }
        }
        BB_Link(con);
        EXPECT_EQ(BB_Configure(con, 0, nullptr), 0) << NextError();
    }
    ~BbFiles() {
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        BB_Disconnect(con, 0, nullptr);
    }
    // The words of a DDL text, "(", ")" and "," words of their own.
    static std::vector<std::string> Words(const std::string& text) {
        std::vector<std::string> w;
        std::string cur;
        for (char c : text) {
            if (c == '(' || c == ')' || c == ',' || c == ' ') {
                if (!cur.empty()) w.push_back(cur);
                cur.clear();
                if (c != ' ') w.push_back(std::string(1, c));
            } else {
                cur += char(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        if (!cur.empty()) w.push_back(cur);
        return w;
    }
    void Run(const std::string& sql) {
        const std::vector<std::string> w = Words(sql);
        if (w.size() > 4 && w[0] == "CREATE" && w[1] == "TABLE" && w[2] == "DEFINITION") {
            std::vector<std::string> names, types;
            for (size_t i = 5; i < w.size(); ++i) {
                if (w[i] == "," || w[i] == ")") continue;
                names.push_back(w[i]);
                std::string type = w[++i];
                if (i + 2 < w.size() && w[i + 1] == "(") type += "(" + w[i + 2] + ")", i += 3;
                types.push_back(type);
            }
            std::vector<SqlColumn> cols;
            for (size_t i = 0; i < names.size(); ++i) cols.push_back({names[i].c_str(), types[i].c_str()});
            tabids[w[3]] = next_tabid;
            Table(w[3].c_str(), cols, {}, false);
            columns[w[3]] = names;
        } else if (w.size() > 6 && w[0] == "CREATE" && (w[1] == "INDEX" || w[2] == "INDEX")) {
            const bool unique = w[1] == "UNIQUE";
            const size_t at = unique ? 4 : 3;   // the index name, then ON, the table, "("
            const std::string table = w[at + 2];
            std::string parts, values;
            int n = 0;
            for (size_t i = at + 4; i < w.size() && w[i] != ")"; ++i) {
                if (w[i] == ",") continue;
                const auto& cols = columns[table];
                const int colno = int(std::find(cols.begin(), cols.end(), w[i]) - cols.begin()) + 1;
                ++n;
                parts += ", part" + std::to_string(n);
                values += ", " + std::to_string(colno);
            }
            const std::string tabid = std::to_string(tabids[table]);
            Ok("insert into kprindices (qualifier, idxname, owner, tabid, idxtype, ndistinct, npart" + parts +
               ") values (NULL, '" + w[at] + "', 'BOB', " + tabid + ", '" + (unique ? "U" : "D") + "', 0, " +
               std::to_string(n) + values + ")");
            Ok("update kprtables set nindices = nindices + 1 where tabid = " + tabid);
        } else {
            Ok(sql);
        }
    }
    std::map<std::string, std::string> fixtures;   // each placed file as it was placed
    std::map<std::string, int> tabids;
    std::map<std::string, std::vector<std::string>> columns;
};

// One set-up of each include file, made when a case first needs it.
struct BbFilesByInclude {
    std::map<std::string, std::unique_ptr<BbFiles>> made;
    BbFiles& Get(const std::string& include) {
        std::unique_ptr<BbFiles>& db = made[include];
        if (!db) db = std::make_unique<BbFiles>(include);
        return *db;
    }
};

// A record as text: zero bytes ".", printable bytes themselves, any other {hh}.
std::string Shown(const std::string& bytes) {
    std::string s;
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "{%02x}", u);
        s += u == 0 ? std::string(".") : (u >= 0x20 && u < 0x7f) ? std::string(1, c) : std::string(hex);
    }
    return s;
}

// What the decoder must find in a data file after the changes.
struct DataWant {
    const char* file = nullptr;       // none: the table has no data file
    long header_at = -1;              // the control record (-1: the kind has none)
    long first_at = 0;                // record 1 (record 0 for kind D)
    int reclen = 0;
    bool sdos = false;                // deleted records carry 0xEA
    long unchanged_before = 0;        // bytes before the header that no change may touch
    int32_t last_used = 0, active = -1;   // active -1: not in this record length
    std::vector<long> chain;
    Rows records;                     // the records from the first, as Shown
    int count = -1;                   // how many; -1 to the end of the file
};

void ExpectData(BbFiles& db, const DataWant& w) {
    if (w.file == nullptr) return;
    const std::string path = db.dir.Path(w.file);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, size_t(w.unchanged_before)), db.fixtures[w.file].substr(0, size_t(w.unchanged_before)));
    if (w.header_at >= 0) {
        const DataHeader h = DecodeDataHeader(path, w.header_at);
        EXPECT_EQ(h.status, -2);
        EXPECT_EQ(h.chain, w.chain.empty() ? -1 : int32_t(w.chain[0]));
        EXPECT_EQ(h.last_used, w.last_used);
        if (w.active >= 0) {
            EXPECT_EQ(h.active, w.active);
        }
        bool bad = false;
        EXPECT_EQ(DecodeDeleteChain(path, h.chain, w.first_at, w.reclen, w.sdos, &bad), w.chain);
        EXPECT_FALSE(bad);
    }
    Rows records;
    for (long at = w.first_at; at + w.reclen <= long(bytes.size()) && (w.count < 0 || int(records.size()) < w.count);
         at += w.reclen)
        records.push_back(Shown(bytes.substr(size_t(at), size_t(w.reclen))));
    EXPECT_EQ(records, w.records);
}

struct KindCase {
    const char* what;
    const char* include;
    std::vector<const char*> changes;   // each must succeed
    struct IxWant { const char* file; const char* keys; long offset = 0; };
    std::vector<IxWant> keys;           // index file, its keys (the B-tree at offset)
    DataWant data;
    DataWant also{};                    // a second logical file of the same data file
};

// After SQL changes the files hold exactly the records, control record, delete chain and keys
// the changes call for, as the independent decoder reads them.
TEST(SqlBbFiles, ChangesOfEachFileKindAreExactlyWhatTheDecoderFinds) {
    const KindCase cases[] = {
        {"L file: its delete chain reused, head first, and grown again by a delete",
         "bb_kinds.inc",
         {"insert into ORD (NAME, CITY, QTY) values ('DD', 'OSLO', 4)", "delete from ORD where NAME = 'AA'",
          "insert into ORD (NAME, CITY, QTY) values ('EE', 'BERN', 5)", "update ORD set QTY = 7 where NAME = 'CC'",
          "update ORD set CITY = 'ROME' where NAME = 'DD'"},
         {{"ordix1", "CC=3 DD=4 EE=1 "}, {"ordix2", "BERNEE=1 ROMECC=3 ROMEDD=4 "}},
         {"orddata", 0, 16, 16, false, 0, 4, 3, {2},
          {"EE..BERN.{05}......", "..{ff}{ff}{ff}{ff}ME.{02}......", "CC..ROME.{07}......", "DD..ROME.{04}......"}}},
        {"link chain: a record changed along its chain keeps its stored link",
         "bb_kinds.inc",
         {"update LNK set QTY = 99 where NEXT = 1 and QTY = 11", "insert into LNK (NAME, NEXT, QTY) values ('B0', 2, 19)",
          "update LNK set NEXT = 0 where NAME = 'B1'", "delete from LNK where NAME = 'B2'"},
         {{"lnkix", "A1=1 A2=3 A3=5 B0=6 B1=2 "}},
         {"lnkdata", 0, 12, 12, false, 0, 6, -1, {4},
          {"A1.....{03}.{0a}..", "B1.......{14}..", "A2.....{05}.c..", "..{ff}{ff}{ff}{ff}...{15}..", "A3.......{0c}..",
           "B0.....{02}.{13}.."}}},
        {"D file: records from 0, keys follow an update",
         "bb_kinds.inc",
         {"update RATE set PCT = 13 where CODE = 'EUR'", "update RATE set CODE = 'GBP', NOTE = 'GB' where CODE = 'CHF'"},
         {{"rateix", "EUR=1 GBP=2 USD=3 "}},
         {"ratedata", -1, 0, 8, false, 0, 0, -1, {}, {"........", "EUR.{0d}EU.", "GBP.{07}GB.", "USD.{1e}US."}}},
        {"SDOS with a header slot after the control block, from byte 512",
         "bb_kinds.inc",
         {"insert into SDH (NAME, CITY, QTY) values ('BB', 'BERN', 2)", "insert into SDH (NAME, CITY, QTY) values ('DD', 'LIMA', 4)",
          "delete from SDH where NAME = 'AA'", "update SDH set QTY = 30 where NAME = 'CC'"},
         {{"sdhix", "BB=2 CC=3 DD=4 "}},
         {"sdhdata", 1024, 1040, 16, true, 1024, 4, 3, {1},
          {"{ea}.{ff}{ff}{ff}{ff}LO.{01}......", "BB..BERN.{02}......", "CC..ROME.{1e}......", "DD..LIMA.{04}......"}}},
        {"SDOS without a header slot: the control block counts; an SDOS index with blank-filled keys",
         "bb_kinds.inc",
         {"insert into SDN (NAME, CITY, QTY) values ('BB', 'BERN', 2)", "insert into SDN (NAME, CITY, QTY) values ('DD', 'LIMA', 4)",
          "delete from SDN where NAME = 'AA'", "update SDN set QTY = 30 where NAME = 'CC'"},
         {{"sdnix", "BB  =2 CC  =3 DD  =4 ", 512}},
         {"sdndata", 0, 512, 16, true, 0, 4, 3, {1},
          {"{ea}.{ff}{ff}{ff}{ff}LO.{01}......", "BB..BERN.{02}......", "CC..ROME.{1e}......", "DD..LIMA.{04}......"}}},
        {"SDOS described by the PARAM file, with a header slot",
         "bb_kinds.inc",
         {"insert into SDP (NAME, CITY, QTY) values ('BB', 'BERN', 2)", "delete from SDP where NAME = 'AA'"},
         {{"sdpix", "BB=2 CC=3 "}},
         {"sdpdata", 512, 528, 16, true, 512, 3, 2, {1},
          {"{ea}.{ff}{ff}{ff}{ff}LO.{01}......", "BB..BERN.{02}......", "CC..ROME.{03}......"}}},
        {"two logical files of one data file, placed by its VL file: each changes its own",
         "bb_kinds.inc",
         {"insert into VLA (NAME, QTY) values ('CC', 3)", "delete from VLA where NAME = 'AA'",
          "insert into VLB (NAME, QTY) values ('ZZ', 9)", "update VLB set QTY = 70 where NAME = 'XX'"},
         {},
         {"multi.DB", 0, 16, 16, false, 0, 3, 2, {1},
          {"..{ff}{ff}{ff}{ff}..........", "BB...{02}..........", "CC...{03}.........."}, 3},
         {"multi.DB", 512, 528, 16, false, 0, 3, 3, {},
          {"XX...F..........", "YY...{08}..........", "ZZ...{09}.........."}}},
        {"index-only: the keys are the rows",
         "bb_layouts.inc",
         {"insert into NAMES (RNO, NAME) values (3, 'CC')", "update NAMES set NAME = 'ZZ' where NAME = 'BB'",
          "delete from NAMES where NAME = 'AA'"},
         {{"namix", "CC=3 ZZ=9 "}},
         {}},
        {"array group, selector and record type over one file",
         "bb_layouts.inc",
         {"update GRPA set Q = 50 where KEY = 'BB' and OCC = 2",
          "insert into GRPT (KEY, OCC, Q, KIND) values ('EE', 1, 13, 'Y')", "delete from GRPS where KEY = 'AA'",
          "update GRPS set Q = 70 where KEY = 'CC'"},
         {{"grpix", "BB=2 CC=3 DD=4 EE=5 "}},
         {"grpdata", 0, 16, 16, false, 0, 5, 4, {1},
          {"..{ff}{ff}{ff}{ff}.{01}.{02}.{03}X...", "BB...{03}.{04}.2.{06}Y...", "CC.....F.{08}.{09}X...",
           "DD...{01}.{0a}.{0b}.{0c}Y...", "EE...{01}.{0d}....Y..."}}},
    };
    // The cases of one include file change files of their own: they share its set-up.
    BbFilesByInclude dbs;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.what);
        BbFiles& db = dbs.Get(c.include);
        for (const char* sql : c.changes) db.Ok(sql);
        for (const KindCase::IxWant& k : c.keys) EXPECT_EQ(IndexKeys(db.dir.Path(k.file), k.offset), k.keys) << k.file;
        ExpectData(db, c.data);
        ExpectData(db, c.also);
    }
}

// Refused changes leave every byte of the table's files: D and X files allocate no records
// (and X files are never changed), a row of an array group is part of a record, and the record
// number an index-only row's keys carry is fixed.
TEST(SqlBbFiles, RefusedChangesLeaveEveryByte) {
    struct Case { const char* include; const char* sql; const char* message; std::vector<const char*> files; };
    const std::vector<const char*> rates = {"ratedata", "rateix", "xratedata", "xrateix"};
    const Case cases[] = {
        {"bb_kinds.inc", "insert into RATE (CODE, PCT, NOTE) values ('JPY', 1, 'JP')", "no record allocation in D and X files", rates},
        {"bb_kinds.inc", "delete from RATE where CODE = 'USD'", "no record allocation in D and X files", rates},
        {"bb_kinds.inc", "insert into XRATE (CODE, PCT, NOTE) values ('JPY', 1, 'JP')", "Data file has been opened in read-only mode", rates},
        {"bb_kinds.inc", "update XRATE set CODE = 'JPY' where CODE = 'EUR'", "Data file has been opened in read-only mode", rates},
        {"bb_kinds.inc", "delete from XRATE where CODE = 'USD'", "Data file has been opened in read-only mode", rates},
        {"bb_layouts.inc", "delete from GRPA where KEY = 'BB'", "a row of an array group is part of a record", {"grpdata", "grpix"}},
        {"bb_layouts.inc", "update NAMES set RNO = 3 where NAME = 'AA'", "the record number of a row cannot change", {"namix"}},
    };
    BbFilesByInclude dbs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        BbFiles& db = dbs.Get(c.include);
        EXPECT_NE(db.Exec(c.sql), SQL_OK);
        EXPECT_NE(db.State().find(c.message), std::string::npos) << db.State();
        for (const char* f : c.files) EXPECT_TRUE(ReadFile(db.dir.Path(f)) == db.fixtures[f]) << f;
    }
}

// An insert refused for a value its field cannot hold frees the record it took: one from the
// end of the file is written whole first, so scans read past it.
TEST(SqlBbFiles, ARefusedValueFreesTheRecordItTookWhole) {
    BbFiles db("bb_kinds.inc");
    for (const char* v : {"('DD', 'OSLO', 4)", "('BB', 'ROME', 2)"}) db.Ok(std::string("insert into ORD (NAME, CITY, QTY) values ") + v);
    const std::string keys = IndexKeys(db.dir.Path("ordix1")) + IndexKeys(db.dir.Path("ordix2"));
    EXPECT_NE(db.Exec("insert into ORD (NAME, CITY, QTY) values ('GG', 'OSLO', 70000)"), SQL_OK);
    EXPECT_EQ(db.State().rfind("22003", 0), 0u) << db.State();
    EXPECT_EQ(IndexKeys(db.dir.Path("ordix1")) + IndexKeys(db.dir.Path("ordix2")), keys);
    ExpectData(db, {"orddata", 0, 16, 16, false, 0, 5, 4, {5},
                    {"AA..OSLO.{01}......", "BB..ROME.{02}......", "CC..ROME.{03}......", "DD..OSLO.{04}......",
                     "..{ff}{ff}{ff}{ff}.........."}});
    EXPECT_EQ(db.Rows("select RNO from ORD"), (Rows{"1", "2", "3", "4"}));
}

// The keys of DDMMYYYY and MMDDYYY dates do not sort as the dates across a century (so their
// catalog columns say equality only); those of YYYYMMDD dates do.
TEST(SqlBbFiles, DateKeysAcrossACentury) {
    BbFiles db("bb_dates.inc");
    for (auto [name, d] : {std::pair{"A", "1999-12-30"}, {"B", "1999-12-31"}, {"C", "2000-01-01"}, {"D", "2000-01-02"}}) {
        const std::string v = std::string("{d '") + d + "'}";
        db.Ok(std::string("insert into DAYS values ('") + name + "', " + v + ", " + v + ", " + v + ")");
    }
    auto numbers = [&](const char* file) {
        std::string s;
        for (const IxEntry& e : DecodeIndex(db.dir.Path(file)).entries)
            s += std::to_string(get_u32be(reinterpret_cast<const uint8_t*>(e.key.data()))) + "=" + std::to_string(e.recno) + " ";
        return s;
    };
    EXPECT_EQ(numbers("dayix1"), "1012000=3 2012000=4 30121999=1 31121999=2 ");
    EXPECT_EQ(numbers("dayix2"), "101100=3 102100=4 1230099=1 1231099=2 ");
    EXPECT_EQ(numbers("dayix3"), "19991230=1 19991231=2 20000101=3 20000102=4 ");
    EXPECT_EQ(sorted(db.Rows("select DMY from DAYS where DMY > {d '1999-12-31'}")), (Rows{"2000-01-01", "2000-01-02"}));
    EXPECT_EQ(sorted(db.Rows("select MDY from DAYS where MDY < {d '2000-01-01'}")), (Rows{"1999-12-30", "1999-12-31"}));
}

}  // namespace
