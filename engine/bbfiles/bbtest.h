// bbtest.h - the fixture of the BB driver's tests (not part of the library): a connection whose
// server INI (in its own start-up directory) carries the BB settings, the BB driver registered
// after the built-in ones, and a BB dictionary served by the internal result-set double.
#pragma once
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/bbfiles/bbconf.h"
#include "engine/bbfiles/bbdrv.h"
#include "engine/datasource/dstest.h"
#include "tests/doubles/con_doubles.h"
#include "tests/doubles/rset_double.h"

using Row = std::vector<RsetValue>;

// The BB dictionary tables and what the configuration reads of the catalog.
inline RsetDoubleDb BbDictionary(bool nullvalue = false) {
    RsetDoubleDb db;
    db.tables.push_back({"dictionary_revisio", {"rev_number"}, {{"2"}}, {}});
    db.tables.push_back({"kprtables", {"tabid", "tabname"}, {{"41", "BB_FIELD"}}, {}});
    db.tables.push_back({"kprcolumns", {"tabid", "colname"}, {}, {}});
    if (nullvalue) db.tables[2].rows.push_back({"41", "nullvalue"});
    db.tables.push_back({"kprsources", {"tabname", "source"}, {}, {}});
    db.tables.push_back({"bb_logfile", {"lfname", "dbfile", "ftype", "start_sector", "reclen", "last_record"}, {}, {}});
    db.tables.push_back({"bb_table", {"tabname", "lfname", "nfield", "nindices", "tabtype", "cond"}, {}, {}});
    db.tables.push_back({"bb_field", {"tabname", "fldname", "type", "len", "offset", "ndec", "fieldflags", "nullvalue"}, {}, {}});
    std::vector<std::string> ix = {"tabname", "indname", "indtype"};
    for (int i = 1; i <= 64; ++i) ix.push_back("fld" + std::to_string(i));
    db.tables.push_back({"bb_index", ix, {}, {}});
    db.tables.push_back({"bb_group", {"tabname", "fldname", "nfield", "num_occur", "occur_name"}, {}, {}});
    db.tables.push_back({"bb_selector", {"tabname", "sel_fld", "sel_value"}, {}, {}});
    return db;
}

inline Row IndexRow(const std::string& table, const std::string& name, const std::string& type,
                    const std::vector<std::string>& parts) {
    Row r = {table, name, type};
    for (int i = 0; i < 64; ++i) r.push_back(i < int(parts.size()) ? RsetValue(parts[size_t(i)]) : RsetValue(""));
    return r;
}

struct BbConnection : DsTestTables {
    RsetDoubleDb db;
    // settings: lines of [Configuration Settings]; directives: the connection's directive string.
    // bb_files: the data source names a directory of BB files (its dictionary's tables describe
    // none yet), so the driver serves it; without, settings say whether it does.
    explicit BbConnection(const std::string& settings = "BBLOCKTYPE=NONE\n", const char* directives = nullptr,
                          bool nullvalue = false, bool bb_files = true)
        : db(BbDictionary(nullvalue)) {
        WriteFile(dir.Path("orvexsd.ini"),
                  "[Configuration Settings]\n" + settings + (bb_files ? "BBDirectories=/nonexistent/bb\n" : ""));
        CON_SetStartupDir(con, dir.path().c_str());
        CON_SetWorkingDir(con, dir.path().c_str());
        if (directives != nullptr) CON_SetUserMsg(con, directives);
        con_doubles() = ConDoubles{};
        rset_double_db() = &db;
        BB_Link(con);
    }
    ~BbConnection() {
        BB_Disconnect(con, 0, nullptr);
        rset_double_db() = nullptr;
    }
    int Configure() { return BB_Configure(con, 0, nullptr); }
    std::string Path(const std::string& name) { return dir.Path(name); }
};
