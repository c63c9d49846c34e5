// The read-only check of DDL (only CREATE TEMP TABLE and CREATE INDEX on a temporary table pass)
// and DDL on an external source without its remote statement. The DDL itself runs through SQL in
// tests/ddl_sql_test.cpp.
#include "engine/compiler/ddl.h"

#include <gtest/gtest.h>

#include "engine/api/stmt.h"
#include "engine/compiler/cattest.h"
#include "engine/datasource/ctemp.h"
#include "head/ddl_iface.h"
#include "head/trap.h"

// ok_for_read_only is tested alone: each case plants a CreateDetail on the statement with
// STMT_SetDetail and asks for the verdict, so no SQL is parsed and none of the described objects
// is created. Only TMP really exists.
TEST(ReadOnly, OnlyTheTemporaryStoreMayChange) {
    Dictionary d;
    CAT_COLUMN cols[1] = {};
    cols[0].number = 1;
    cols[0].name = "K";
    cols[0].sqltype = 4;
    CAT_TABLE def{};
    def.name = "TMP";
    def.ncols = 1;
    def.cols = cols;
    // The index cases are decided by a look-up of the table's name in the connection's temporary
    // store (TEMP_IsTemp), so TMP has to be there first; T is not put there and must give 0.
    ASSERT_EQ(TEMP_CreateTable(d.stmt, &def), 0);

    // The check reads nothing but the temporary flag of a table description, so zero columns will
    // do. The seventh value is that flag; the plain copy differs from this one in it alone.
    CreateTableDesc temp{nullptr, nullptr, const_cast<char*>("X"), 0, nullptr, 0, 1, "T", const_cast<char*>(""), nullptr};
    CreateTableDesc plain = temp;
    plain.temporary = 0;
    CreateIndexDesc on_temp{const_cast<char*>("IX"), nullptr, nullptr, const_cast<char*>("TMP"), 0, 0, 0, nullptr, 0,
                            const_cast<char*>(""), nullptr};
    CreateIndexDesc on_table = on_temp;
    on_table.table = const_cast<char*>("T");
    struct Case {
        const char* name;
        int32_t type;
        int32_t kind;
        void* desc;
        int ok;
    };
    // The last two cases point at the description that passes in the first one. Their 0 therefore
    // proves that the kind and the statement type are tested before the flag is looked at.
    const Case cases[] = {
        {"CREATE TEMP TABLE", STMT_CREATE, DDL_TABLE, &temp, 1},
        {"CREATE TABLE", STMT_CREATE, DDL_TABLE, &plain, 0},
        {"CREATE INDEX on a temporary table", STMT_CREATE, DDL_INDEX, &on_temp, 1},
        {"CREATE INDEX on a dictionary table", STMT_CREATE, DDL_INDEX, &on_table, 0},
        {"CREATE VIEW", STMT_CREATE, DDL_VIEW, &temp, 0},
        {"DROP of a temporary table", 333, DDL_TABLE, &temp, 0},
    };
    for (const Case& c : cases) {
        CreateDetail detail{d.stmt, c.kind, c.desc};
        STMT_SetDetail(d.stmt, c.type, &detail);
        EXPECT_EQ(ok_for_read_only(d.stmt), c.ok) << c.name;
    }
    // Without a detail the answer must be 0 too: the function returns at its type test or its null
    // test, before it follows the pointer.
    STMT_SetDetail(d.stmt, 270, nullptr);
    EXPECT_EQ(ok_for_read_only(d.stmt), 0);
    TEMP_Cleanup(d.con);
}

// An external source's object without its remote statement: nothing is written and nothing is
// reported done.
TEST(ExternalDdl, NoRemoteStatementFailsBeforeAnythingIsWritten) {
    Dictionary d;
    alignas(8) unsigned char source[64] = {};   // stands for the source record; never read
    auto* extsrc = reinterpret_cast<CAT_EXTSRC*>(source);
    ColDef col{const_cast<char*>("K"), 4, 10, 0, 0};
    CreateTableDesc table{const_cast<char*>("EXT"), const_cast<char*>("OWN"), const_cast<char*>("NEWREMOTE"), 1, &col, 0, 0,
                          "T", const_cast<char*>(""), extsrc};
    // DropTable takes its external branch because a qualifier is given, while CreateTable goes by
    // extsrc. Both ask for the remote text before they open a DictWrite.
    DropTableDesc drop{const_cast<char*>("REMOTE"), const_cast<char*>("EXT"), const_cast<char*>("OWN"), const_cast<char*>(""), 0,
                       extsrc};
    // The count is taken once, before both cases: a row added by the CREATE or removed by the DROP
    // would show against it.
    const size_t tables = d.Table("kprtables").rows.size();
    struct Case {
        const char* what;
        void (*op)(STMT*, void*);
        void* desc;
    };
    const Case cases[] = {{"CREATE TABLE", CreateTable, &table}, {"DROP TABLE", DropTable, &drop}};
    for (const Case& c : cases) {
        bool trapped = false;
        try {
            c.op(d.stmt, c.desc);
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        EXPECT_TRUE(trapped) << c.what;
        // The loop takes errors until none is left and keeps the last, so the second case does not
        // read the first one's message.
        std::string last;
        while (ERR* e = STMT_GetError(d.stmt)) last = std::string(ERR_State(e)) + " " + ERR_ErrMsg(e);
        EXPECT_NE(last.find("S1000"), std::string::npos) << c.what << ": " << last;
        EXPECT_NE(last.find("No remote statement for the external data source"), std::string::npos) << c.what << ": " << last;
        EXPECT_EQ(d.Table("kprtables").rows.size(), tables) << c.what;
    }
}

// CREATE INDEX looks its table up itself (name resolution leaves a DEFINITION index to it).
TEST(ExternalDdl, CreateIndexTellsAMissingTableFromAMissingSource) {
    struct Case {
        const char* qualifier;
        const char* owner;
        const char* table;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, nullptr, "NOSUCH", "S0002 (Base Table Not Found)"},
        {"Q1", "A", "T2", "S0002 (External Data Source Not Found)"},   // its rows name no source record
    };
    // Each case gets its own Dictionary, so neither errors nor rows carry over from one to the
    // next.
    for (const Case& c : cases) {
        Dictionary d;
        // Column A is never looked up: CreateIndex resolves the key parts only after it has found
        // the table, and both cases fail before that.
        IndPartDef part{const_cast<char*>("A"), 0, 0, 0};
        CreateIndexDesc x{const_cast<char*>("IXQ"), const_cast<char*>(c.qualifier), const_cast<char*>(c.owner),
                          const_cast<char*>(c.table), 0, 1, 1, &part, 0, const_cast<char*>(""), nullptr};
        const size_t indexes = d.Table("kprindices").rows.size();
        bool trapped = false;
        try {
            CreateIndex(d.stmt, &x);
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        EXPECT_TRUE(trapped) << c.error;
        std::string last;
        while (ERR* e = STMT_GetError(d.stmt)) last = std::string(ERR_State(e)) + " " + ERR_ErrMsg(e);
        EXPECT_NE(last.find(c.error), std::string::npos) << last;
        // rfind with position 0 matches only at the start, so this tests the SQLSTATE that was put
        // in front, not the same code inside the message text.
        EXPECT_EQ(last.rfind("S0002", 0), 0u) << last;
        EXPECT_EQ(d.Table("kprindices").rows.size(), indexes);
    }
}
