// Table numbers for new tables (empty dictionary, gaps, rows of dropped tables still named by the
// privilege tables, the smallint limit, an unreadable kprtables) and the look-up of a table's
// number by name and type in both dictionary formats, qualified and not.
#include "engine/compiler/catddl.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/con.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cattest.h"
#include "head/trap.h"

namespace {

struct Ddl : Dictionary {
    // The statement's last diagnostic as "state:native:text", or "" when none.
    std::string last_error() {
        std::string last;
        while (ERR* e = STMT_GetError(stmt)) last = Describe(e);
        return last;
    }
    std::string tabid() {
        try {
            return std::to_string(new_tabid(stmt));
        } catch (const ErrorTrap&) {
            return "ERROR " + last_error();
        }
    }
    void tabids(const char* table, std::initializer_list<const char*> ids) {
        RsetDoubleTable& t = Table(table);
        t.rows.clear();
        for (const char* id : ids) {
            std::vector<RsetValue> row(t.columns.size(), N);
            row[0] = std::string(id);
            if (std::string(table) == "kprtables") row = {N, "BOB", std::string("T") + id, id, "T", "1", "0", "0"};
            t.rows.push_back(row);
        }
    }
};

TEST(NewTabid, OneAboveEveryNumberStillInUse) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> tables, auth, userexpr;
        bool has_userexpr;
        const char* next;
    };
    const Case cases[] = {
        {"empty dictionary", {}, {}, {}, false, "1"},
        {"gap below the highest", {"3", "7"}, {}, {}, false, "8"},
        {"privilege rows of a dropped table", {"3", "7"}, {"9"}, {}, false, "10"},
        {"row filters of a dropped table", {"3"}, {"4"}, {"12"}, true, "13"},
        {"privilege tables below", {"20"}, {"2"}, {"5"}, true, "21"},
        {"last number", {"32766"}, {}, {}, false, "32767"},
        {"limit", {"32767"}, {}, {}, false, "ERROR S1000:0:table number limit reached"},
        {"limit through a stale privilege row", {"5"}, {"32767"}, {}, false, "ERROR S1000:0:table number limit reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ddl d;
        d.tabids("kprtables", c.tables);
        d.tabids("kprauth", c.auth);
        if (c.has_userexpr) {
            d.db.tables.push_back({"kpruserexpr", {"tabid", "user", "expression", "tabname"}, {}, {}});
            d.tabids("kpruserexpr", c.userexpr);
        }
        EXPECT_EQ(d.tabid(), c.next);
    }
}

TEST(NewTabid, UnreadableTablesFailTheStatement) {
    Ddl d;
    d.db.failing.insert("KPRTABLES");
    EXPECT_EQ(d.tabid().rfind("ERROR S1000:", 0), 0u);
    Ddl e;   // a dictionary without GRANT/REVOKE tables
    e.db.tables.erase(std::remove_if(e.db.tables.begin(), e.db.tables.end(),
                                     [](const RsetDoubleTable& t) { return t.name == "kprauth"; }),
                      e.db.tables.end());
    EXPECT_EQ(e.tabid(), "13");
}

TEST(GetTabid, ByNameTypeAndQualifier) {
    struct Case {
        const char* name;
        int join;
        const char* qualifier;
        const char* owner;      // the owner buffer's content; NULL: no buffer
        const char* table;
        const char* type;
        int rc;
        int32_t tabid;
        const char* owner_out;  // the buffer afterwards
    };
    const Case cases[] = {
        {"plain: padded type", 0, nullptr, "", "T", "T", 0, 1, "BOB"},
        {"plain: a view is no table", 0, nullptr, "", "V1", "T", -1, 0, ""},
        {"plain: the view by its type", 0, nullptr, "", "V1", "V", 0, 3, "BOB"},
        {"plain: system table", 0, nullptr, nullptr, "KPRALTIND", "S", 0, 7, nullptr},
        {"plain: qualifier ignored", 0, "Q1", "", "T", "T", 0, 1, "BOB"},
        {"plain: any type", 0, nullptr, "", "V1", "%", 0, 3, "BOB"},
        {"new: unqualified skips qualified rows", 1, nullptr, "", "T2", "T", -1, 0, ""},
        {"new: empty qualifier is none", 1, "", "", "T", "T", 0, 1, "BOB"},
        {"new: qualified by owner", 1, "Q1", "B", "T2", "T", 0, 5, "B"},
        {"new: the other owner", 1, "Q1", "A", "T2", "T", 0, 4, "A"},
        {"new: qualified without an owner", 1, "Q1", nullptr, "T2", "T", -1, 0, nullptr},
        {"new: a quote in the name is a name", 1, nullptr, "", "T' or tabname like '%", "%", -1, 0, ""},
        {"new: missing", 1, nullptr, "", "NONE", "T", -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ddl d;
        d.con->JoinEngine = c.join;
        char owner[kTabidOwnerSize] = {};
        if (c.owner) std::strcpy(owner, c.owner);
        int32_t tabid = 0;
        EXPECT_EQ(get_tabid_c(d.con, c.qualifier, c.owner ? owner : nullptr, sizeof owner, c.table, c.type, &tabid), c.rc);
        EXPECT_EQ(tabid, c.tabid);
        if (c.owner_out) {
            EXPECT_STREQ(owner, c.rc == 0 ? c.owner_out : c.owner);
        }
    }
}

TEST(GetTabid, OwnerIsCutToItsBuffer) {
    Ddl d;
    d.Table("kprtables").rows.push_back({N, "A_VERY_LONG_OWNER", "LONG", "40", "T", "1", "0", "0"});
    char owner[5] = {};
    int32_t tabid = 0;
    ASSERT_EQ(get_tabid_c(d.con, nullptr, owner, sizeof owner, "LONG", "T", &tabid), 0);
    EXPECT_EQ(tabid, 40);
    EXPECT_STREQ(owner, "A_VE");
}

TEST(GetTabid, MissingTableFailsTheStatementWithS0002) {
    Ddl d;
    EXPECT_EQ(get_tabid(d.stmt, nullptr, nullptr, "T", "T"), 1);
    EXPECT_EQ(get_tabid(d.stmt, "Q1", "B", "T2", "T"), 5);
    for (const char* name : {"V1", "KPRALTIND", "NONE"}) {
        bool trapped = false;
        try {
            get_tabid(d.stmt, nullptr, nullptr, name, "T");
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        EXPECT_TRUE(trapped) << name;
        EXPECT_EQ(d.last_error().substr(0, 6), "S0002:") << name;
    }
}

}  // namespace
