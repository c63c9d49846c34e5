// A new dictionary as a "C" connect makes it, in both formats, read back through SQL: the system
// tables it lists (every one of type "S"), their seed rows, the bootstrap rows the kernel set is
// rebuilt from on the next connect, and the creation steps run again on a made dictionary (rows
// that are there already are skipped; a table that exists stops the step). Each format runs in a
// child of a fresh process, as the INI is read once per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/compiler/catker.h"
#include "engine/compiler/catsys.h"
#include "head/trap.h"
#include "tests/support/dict_session.h"

namespace {

std::string Joined(const std::vector<std::string>& rows, const char* sep = ";") {
    std::string s;
    for (const std::string& r : rows) s += (s.empty() ? "" : sep) + r;
    return s;
}

// The bootstrap rows joined back into statements: a statement ends at a row ending in ";".
std::vector<std::string> Statements(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    std::string cur;
    for (const std::string& r : rows) {
        cur += r;
        if (!r.empty() && r.back() == ';') {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back("unfinished: " + cur);
    return out;
}

// A kernel text as the bootstrap stores it.
std::string AsStored(std::string text) {
    for (char& c : text)
        if (c == '\t') c = ' ';
    return text + ";";
}

struct FormatCase {
    bool new_format;
    std::vector<std::string> tables;   // kprtables' names in creation order
};

// The tables of both formats, before and after the drivers' own (KPRLOG, KPRPROLOG), which
// are made between the system tables' second and third groups.
std::vector<std::string> Tables(std::vector<std::string> kernel, const std::vector<std::string>& external) {
    kernel.insert(kernel.end(), {"KPRVIEWS", "KPRTABAUTH", "KPRCOLAUTH", "ODBC_SPECIAL_COLUM", "ODBC_TYPES", "ODBC_STATISTICS",
                                 "PXF_PATHNAMES", "DICTIONARY_REVISIO", "KPRLOG", "KPRPROLOG", "KPRALTIND", "KPRSTATS"});
    kernel.insert(kernel.end(), external.begin(), external.end());
    return kernel;
}

TEST(NewDictionary, HoldsTheTablesAndSeedRowsOfItsFormatAndRebuildsItsKernelSet) {
    IN_FRESH_PROCESS();
    const FormatCase kCases[] = {
        {true, Tables({"KPRTABLES", "KPRCOLUMNS", "KPRINDICES", "KPRSOURCES", "KPRBOOTSTRAP"}, {"KPREXTSRC", "KPREXTTYPE", "KPREXTFUNC"})},
        {false, Tables({"KPRTABLES", "KPRCOLUMNS", "KPRINDICES", "KPRSOURCES"}, {})},
    };
    for (const FormatCase& c : kCases) {
        ChildResult r = RunInChild([&] {
            DictSession s(c.new_format);   // made, disconnected and connected again
            if (!s.connected) {
                std::printf("%s\n", s.failure.c_str());
                return;
            }
            std::vector<std::string> names, types;
            for (const std::string& row : s.Rows("SELECT tabname, tabtype FROM kprtables ORDER BY tabid")) {
                const size_t comma = row.find(',');
                std::string name = row.substr(0, comma);
                for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                names.push_back(name);
                if (row.substr(comma + 1) != "S") types.push_back(row);
            }
            std::printf("tables %s\n", Joined(names, " ").c_str());
            std::printf("not system [%s]\n", Joined(types).c_str());
            std::printf("types %s\n", Joined(s.Rows("SELECT type_name, data_type FROM odbc_types"), " ").c_str());
            std::printf("exttype %s\n", Joined(s.Rows("SELECT COUNT(*) FROM kprexttype")).c_str());
            std::printf("extfunc %s\n", Joined(s.Rows("SELECT COUNT(*) FROM kprextfunc")).c_str());
            std::printf("named %s\n",
                        Joined(s.Rows("SELECT type, funcname, newfuncname, translation FROM kprextfunc WHERE "
                                      "(type = 'ORACLE' AND (funcname = 'NOW' OR funcname = 'ACOS')) OR "
                                      "(type = 'ORUNIX' AND funcname = 'CEILING') ORDER BY type, funcname")).c_str());
            // The kernel texts come back from the bootstrap rows, and the reconnect built its
            // kernel set from them.
            const std::vector<std::string> boot = Statements(s.Rows("SELECT boot FROM kprbootstrap"));
            std::vector<std::string> want;
            const CAT_TABDEF* defs = CATKER_NewDefinitions();
            for (int32_t d = 0; d < kCatNewKernelTables; ++d) {
                want.push_back(AsStored(defs[d].create));
                for (int32_t i = 0; i < defs[d].nextra; ++i) want.push_back(AsStored(defs[d].extra[i]));
            }
            std::printf("boot %zu same %d\n", boot.size(), boot == want);
            std::printf("kernel set %d of %d\n", CATKER_NumKernelTables(s.con), CON_NKTabDef(s.con));

            // The creation's steps again: the function rows are all there already and are
            // skipped; a table that exists stops its step with the internal-SQL failure.
            const std::string before = Joined(s.Rows("SELECT COUNT(*) FROM kprextfunc"));
            bool trapped = false;
            try {
                CAT_InsertFunctionData(s.con);
            } catch (const ErrorTrap&) {
                trapped = true;
            }
            std::printf("again %d %s\n", trapped, Joined(s.Rows("SELECT COUNT(*) FROM kprextfunc")).c_str());
            while (CON_GetError(s.con) != nullptr) {
            }
            trapped = false;
            try {
                CAT_CreateOtherTables1(s.con);
            } catch (const ErrorTrap&) {
                trapped = true;
            }
            ERR* e = CON_GetError(s.con);
            std::printf("existing %d %s internal %d\n", trapped, e ? ERR_State(e) : "-", s.con->InternalMode);
        });
        ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
        std::string expect = "tables " + Joined(c.tables, " ") + "\nnot system []\n";
        expect += "types CHAR,1 VARCHAR,12 LONGVARCHAR,-1 DECIMAL,3 NUMERIC,2 DOUBLE,8 FLOAT,6 INTEGER,4 REAL,7 SMALLINT,5 "
                  "DATE,9 TIMESTAMP,11 TIME,10 LONGVARBINARY,-4\n";
        if (c.new_format) {
            expect += "exttype 19\nextfunc 66\nnamed ORACLE,ACOS,,;ORACLE,NOW,SYSDATE,*;ORUNIX,CEILING,CEIL,\n"
                      "boot 13 same 1\nkernel set 5 of 5\nagain 0 66\nexisting 1 S9999 internal 0\n";
        } else {
            // No external-source or bootstrap tables: their reads fail, the kernel set is the
            // old format's four.
            expect += "exttype 37000 Unknown Table 'kprexttype'\nextfunc 37000 Unknown Table 'kprextfunc'\n"
                      "named 37000 Unknown Table 'kprextfunc'\nboot 1 same 0\nkernel set 4 of 4\n"
                      "again 0 37000 Unknown Table 'kprextfunc'\nexisting 1 S9999 internal 0\n";
        }
        EXPECT_EQ(r.out, expect) << c.new_format;
    }
}

}  // namespace
