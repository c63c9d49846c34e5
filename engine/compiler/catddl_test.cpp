// Table numbers for new tables (empty dictionary, gaps, rows of dropped tables still named by the
// privilege tables, the smallint limit, an unreadable kprtables) and the look-up of a table's
// number by name and type in both dictionary formats, qualified and not.
#include "engine/compiler/catddl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/api/con.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/api/types.h"
#include "engine/compiler/cattest.h"
#include "head/ddl_iface.h"
#include "head/trap.h"

namespace {

// Fixture for calls that report failure by trap. It turns a result or a diagnostic into text, so
// one expected string in a case table can stand for either outcome.
struct Ddl : Dictionary {
    // The statement's last diagnostic as "state:native:text", or "" when none.
    std::string last_error() {
        std::string last;
        while (ERR* e = STMT_GetError(stmt)) last = Describe(e);
        return last;
    }
    // Returns the new number as text, or "ERROR " and the last diagnostic when new_tabid traps.
    // For example 7 as the highest number gives "8", and 32767 gives "ERROR S1000:0:table number
    // limit reached".
    std::string tabid() {
        try {
            return std::to_string(new_tabid(stmt));
        } catch (const ErrorTrap&) {
            return "ERROR " + last_error();
        }
    }
    // Replaces the rows of a table by one row per id. The rows the dictionary starts with are
    // removed first, or their numbers would count towards the maximum; an empty list leaves an
    // empty table. The id goes into column 0 and the other columns are null, except for kprtables.
    void tabids(const char* table, std::initializer_list<const char*> ids) {
        RsetDoubleTable& t = Table(table);
        t.rows.clear();
        for (const char* id : ids) {
            std::vector<RsetValue> row(t.columns.size(), N);
            row[0] = std::string(id);
            // kprtables keeps its number in the fourth column, so it needs a full row of its own:
            // id "3" becomes table T3, owner BOB, tabid 3, type T.
            if (std::string(table) == "kprtables") row = {N, "BOB", std::string("T") + id, id, "T", "1", "0", "0"};
            t.rows.push_back(row);
        }
    }
};

// The next number is the maximum over kprtables, kprauth and kpruserexpr, plus one. Numbers freed
// by a drop are not filled in while a higher one is still named somewhere.
TEST(NewTabid, OneAboveEveryNumberStillInUse) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> tables, auth, userexpr;
        bool has_userexpr;
        const char* next;
    };
    // Worked examples: tables 3 and 7 give 8, not the free 4. Table 3 with 4 in kprauth and 12 in
    // kpruserexpr gives 13. 32766 still yields 32767, but once 32767 is in use there is no next
    // number, even if only a privilege row names it.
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
        // kpruserexpr has to be added to the dictionary before tabids can look it up by name. The
        // cases without row filters do not add it.
        if (c.has_userexpr) {
            d.db.tables.push_back({"kpruserexpr", {"tabid", "user", "expression", "tabname"}, {}, {}});
            d.tabids("kpruserexpr", c.userexpr);
        }
        EXPECT_EQ(d.tabid(), c.next);
    }
}

// Sets a privilege table that does not exist apart from one that exists but cannot be read. The
// first is passed over and a number is still given; the second fails the statement, as does an
// unreadable kprtables.
TEST(NewTabid, UnreadableTablesFailTheStatement) {
    Ddl d;
    d.db.failing.insert("KPRTABLES");
    // rfind with start 0 is a prefix test: only the state is fixed here, while native code and
    // text may differ.
    EXPECT_EQ(d.tabid().rfind("ERROR S1000:", 0), 0u);
    Ddl e;   // a dictionary without GRANT/REVOKE tables
    // Takes away the whole table, not just its rows. The other tables' highest number is then 12,
    // which makes 13 the next.
    e.db.tables.erase(std::remove_if(e.db.tables.begin(), e.db.tables.end(),
                                     [](const RsetDoubleTable& t) { return t.name == "kprauth"; }),
                      e.db.tables.end());
    EXPECT_EQ(e.tabid(), "13");
    Ddl f;   // privilege rows that cannot be read might name any number
    f.db.failing.insert("KPRAUTH");
    EXPECT_EQ(f.tabid().rfind("ERROR S1000:", 0), 0u);
}

// Runs get_tabid_c with JoinEngine 0 (the "plain" cases) and 1 (the "new" cases). A qualifier is
// ignored in the plain format; in the new one it takes part in the match, together with the owner.
TEST(GetTabid, ByNameTypeAndQualifier) {
    struct Case {
        const char* name;
        int join;
        const char* qualifier;
        const char* owner;      // the owner buffer's content; NULL: no buffer
        const char* table;
        const char* type;
        // 0 when a row was found, -1 when not; in the second case the number stays 0.
        int rc;
        int32_t tabid;
        const char* owner_out;  // the buffer afterwards
    };
    // The owner buffer works both ways. Without a qualifier it goes in empty and comes back as
    // BOB; with Q1 it selects among tables of the same name, so T2 is 5 for owner B and 4 for
    // owner A. Type "%" accepts a view as well as a table. The name with a quote in it must be
    // compared as a value: as part of the statement's text its "like '%" would match other tables.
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
        // Zeroed for each case, so an owner found by an earlier case cannot show up in a later
        // one.
        char owner[kTabidOwnerSize] = {};
        if (c.owner) std::strcpy(owner, c.owner);
        int32_t tabid = 0;
        // The size is passed even when the buffer pointer is null, so a null buffer must be
        // recognised by the pointer and not by a zero size.
        EXPECT_EQ(get_tabid_c(d.con, c.qualifier, c.owner ? owner : nullptr, sizeof owner, c.table, c.type, &tabid), c.rc);
        EXPECT_EQ(tabid, c.tabid);
        // A null owner_out marks the cases that pass no buffer and have nothing to compare. In the
        // others a failed look-up must leave the buffer as it went in.
        if (c.owner_out) {
            EXPECT_STREQ(owner, c.rc == 0 ? c.owner_out : c.owner);
        }
    }
}

// A buffer of 5 holds four characters and the terminator, so A_VERY_LONG_OWNER comes back as A_VE.
// Cutting the owner is no error: the call still returns 0 and the right number.
TEST(GetTabid, OwnerIsCutToItsBuffer) {
    Ddl d;
    d.Table("kprtables").rows.push_back({N, "A_VERY_LONG_OWNER", "LONG", "40", "T", "1", "0", "0"});
    char owner[5] = {};
    int32_t tabid = 0;
    ASSERT_EQ(get_tabid_c(d.con, nullptr, owner, sizeof owner, "LONG", "T", &tabid), 0);
    EXPECT_EQ(tabid, 40);
    EXPECT_STREQ(owner, "A_VE");
}

// get_tabid returns the number itself and traps when there is no match, where get_tabid_c returns
// a code. A name that exists under another type, such as the view V1 asked for as "T", counts as
// missing.
TEST(GetTabid, MissingTableFailsTheStatementWithS0002) {
    Ddl d;
    EXPECT_EQ(get_tabid(d.stmt, nullptr, nullptr, "T", "T"), 1);
    EXPECT_EQ(get_tabid(d.stmt, "Q1", "B", "T2", "T"), 5);
    // One statement serves all three names. That works because last_error empties the list at the
    // end of each round, so every S0002 belongs to its own look-up.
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

namespace {

// One column of a table as text, in row order. A null value becomes "NULL", since the rows are
// compared as plain strings. Every row must have the column, as the index is not checked.
std::vector<std::string> rows_of(RsetDoubleTable& t, size_t column) {
    std::vector<std::string> out;
    for (const auto& r : t.rows) out.push_back(r[column] ? *r[column] : "NULL");
    return out;
}

// Joins a row's values with "|" and writes a null value as NULL, which lets a whole row be
// compared with one literal, such as "KPRALTIND|ROWID".
std::string row_text(const std::vector<RsetValue>& row) {
    std::string s;
    for (const RsetValue& v : row) s += (s.empty() ? "" : "|") + (v ? *v : std::string("NULL"));
    return s;
}

// Adds the two ODBC tables, both empty, and two distinct users: ann as login user and grace as
// GRANT/REVOKE user. The owner found in a new row therefore tells which of them was used.
struct Rows : Ddl {
    Rows() {
        // The order of the columns matters, because the tests compare statistics rows by position:
        // name, non_unique, index, type, sequence, column, direction, cardinality, pages,
        // non_primary.
        db.tables.push_back({"odbc_statistics", {"tname", "non_unique", "ind_name", "type", "seq_in_ind", "col_name",
                                                 "collation", "cardinality", "pages", "non_primary"}, {}, {}});
        db.tables.push_back({"odbc_special_colum", {"tname", "cname"}, {}, {}});
        CON_SetUID(con, "ann");
        CON_SetGR_UID(con, "grace");
    }
    std::vector<std::string> rows(const char* table) {
        std::vector<std::string> out;
        for (const auto& r : Table(table).rows) out.push_back(row_text(r));
        return out;
    }
    std::vector<std::string> column_values(const char* table, size_t col) { return rows_of(Table(table), col); }
    // Rows written since the table held "before" rows. It relies on inserts going to the end and
    // on nothing having been deleted meanwhile; "before" must not exceed the present row count.
    std::vector<std::string> new_rows(const char* table, size_t before) {
        std::vector<std::string> all = rows(table);
        return std::vector<std::string>(all.begin() + long(before), all.end());
    }
};

}  // namespace

// CreateTableSQL gives back the new table number and writes the kprtables row, one kprcolumns row
// per column and, depending on the creation mode, a statistics row for the table itself.
TEST(CreateTableRows, TableColumnAndStatisticsRows) {
    struct Case {
        const char* name;
        const char* qualifier;
        int gr_security;
        int mode;
        std::string table_row;    // qualifier|owner|tabname|tabid|tabtype|ncols|nindices|nrows
        bool statistics;
    };
    // All cases pass WRITTEN as owner, but it is kept only with a real qualifier such as Q9. A
    // null or empty qualifier means a local table, which gets ann, or grace when GR_Security is
    // on. Creation modes 0 and 1 write the statistics row, mode 2 does not.
    const Case cases[] = {
        {"login user owns it", nullptr, 0, 0, "NULL|ann|NEWT|13|T|2|0|NULL", true},
        {"GRANT/REVOKE user owns it", "", 1, 0, "NULL|grace|NEWT|13|T|2|0|NULL", true},
        {"qualified keeps its owner", "Q9", 1, 0, "Q9|WRITTEN|NEWT|13|T|2|0|NULL", true},
        {"creation mode 1", nullptr, 0, 1, "NULL|ann|NEWT|13|T|2|0|NULL", true},
        {"creation mode 2: no statistics", nullptr, 0, 2, "NULL|ann|NEWT|13|T|2|0|NULL", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows d;
        d.con->GR_Security = c.gr_security;
        d.con->CreateMode = c.mode;
        // Two columns of different types: the stored precision of "a" goes through SQLPrecision,
        // while that of "B" stays the 10 given here. The lower-case name must be stored as it is.
        ColDef cols[] = {{const_cast<char*>("a"), 4, 10, 0, 0}, {const_cast<char*>("B"), 1, 10, 0, 1}};
        CreateTableDesc desc{const_cast<char*>(c.qualifier), const_cast<char*>("WRITTEN"), const_cast<char*>("NEWT"),
                             2, cols, 0, 0, "T", const_cast<char*>(""), nullptr};
        // Both tables already have rows, so their sizes are taken before the call to pick out the
        // new ones. odbc_statistics starts empty and can be compared as a whole.
        const size_t tables = d.Table("kprtables").rows.size(), columns = d.Table("kprcolumns").rows.size();
        EXPECT_EQ(CreateTableSQL(d.stmt, &desc), 13);
        EXPECT_EQ(d.new_rows("kprtables", tables), std::vector<std::string>{c.table_row});
        // Columns are numbered from 1 in the order of the definition, and each row carries the
        // table number 13 that the call returned.
        EXPECT_EQ(d.new_rows("kprcolumns", columns),
                  (std::vector<std::string>{"a|13|1|4|" + std::to_string(SQLPrecision(4, 10)) + "|0|0", "B|13|2|1|10|0|1"}));
        EXPECT_EQ(d.rows("odbc_statistics"),
                  c.statistics ? std::vector<std::string>{"NEWT|NULL|NULL|0|NULL|NULL|NULL|1000|100|NULL"}
                               : std::vector<std::string>{});
    }
}

// Checks that an insert refused by the catalog is passed on as a trap with a diagnostic, instead
// of the call returning a table number.
TEST(CreateTableRows, AFailingInsertFailsTheStatement) {
    Rows d;
    // Making tabname unique and storing a NEWT beforehand forces the insert into kprtables to
    // fail. The call has no look-up failure to report here, only the insert's own.
    d.Table("kprtables").unique = {"tabname"};
    d.Table("kprtables").rows.push_back({N, "BOB", "NEWT", "99", "T", "1", "0", "0"});
    CreateTableDesc desc{nullptr, nullptr, const_cast<char*>("NEWT"), 0, nullptr, 0, 0, "T", const_cast<char*>(""), nullptr};
    bool trapped = false;
    try {
        CreateTableSQL(d.stmt, &desc);
    } catch (const ErrorTrap&) {
        trapped = true;
    }
    EXPECT_TRUE(trapped);
    const std::string e = d.last_error();
    EXPECT_EQ(e.rfind("S1000:", 0), 0u) << e;
    // The diagnostic must carry the text of the failed insert, which sets it apart from the bare
    // "S1000:0:" that a missing table or column gives in the index and alter tests.
    EXPECT_NE(e.find("RSET error"), std::string::npos) << e;
}

// AddRowidInfo looks the name up as a system table, then describes ROWID in three places: as a
// column, as the special column and as a unique index #ROWID. The column number is 0, below the
// user columns that start at 1. A user table such as T is not found by that look-up and ends in
// S0002.
TEST(CreateTableRows, RowidRowsOfASystemTable) {
    Rows d;
    AddRowidInfo(d.stmt, "KPRALTIND");
    EXPECT_EQ(row_text(d.Table("kprcolumns").rows.back()), "ROWID|7|0|4|0|0|1");
    EXPECT_EQ(d.rows("odbc_special_colum"), std::vector<std::string>{"KPRALTIND|ROWID"});
    EXPECT_EQ(d.rows("odbc_statistics"), std::vector<std::string>{"KPRALTIND|0|#ROWID|3|1|ROWID|A|1000|100|0"});
    bool trapped = false;
    try {
        AddRowidInfo(d.stmt, "T");   // a user table has no ROWID rows
    } catch (const ErrorTrap&) {
        trapped = true;
    }
    EXPECT_TRUE(trapped);
    EXPECT_EQ(d.last_error().substr(0, 6), "S0002:");
}

// What the catalog reads back from stored pieces: each stored value loses its trailing blanks,
// and a blank follows every piece that reads back shorter than 64 characters.
std::string read_back(const std::vector<std::string>& pieces) {
    std::string out;
    // Takes each piece by value because trimming changes it. "ab " is cut to "ab" and gets its
    // blank back, but a piece ending in two blanks would return with one. That is why a piece
    // followed by another may end in one blank at most.
    for (std::string p : pieces) {
        while (!p.empty() && p.back() == ' ') p.pop_back();
        out += p;
        if (p.size() < 64) out += ' ';
    }
    return out;
}

// Cuts texts around the 64-character limit and checks three things: the sizes, that the pieces
// joined give the text, and that the text survives the catalog's trimming and padding.
TEST(ViewText, PiecesReadBackExactly) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<size_t> sizes;
    };
    const std::string x64(64, 'x');
    // In the case of 60 letters, 10 blanks and "end", a cut at 64 would leave four blanks at the
    // end and three would be lost. The piece stops after the first blank instead, giving 61, and
    // the other 9 blanks start the next piece of 12. A single blank at position 64, as in "one
    // blank at the cut", needs no such step.
    const Case cases[] = {
        {"130 characters", std::string(130, 'v'), {64, 64, 2}},
        {"exactly one piece", x64, {64}},
        {"one blank at the cut", std::string(63, 'a') + " b", {64, 1}},
        {"blank run across the cut", std::string(60, 'a') + std::string(10, ' ') + "end", {61, 12}},
        {"blank run ending at the cut", std::string(60, 'a') + "    " + "tail", {61, 7}},
        // A run longer than a piece can only be held one stored blank at a time.
        {"a run longer than a piece", "a" + std::string(200, ' ') + "z", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> pieces = view_text_pieces(c.text);
        std::vector<size_t> sizes;
        for (const std::string& p : pieces) sizes.push_back(p.size());
        std::vector<size_t> want = c.sizes;
        // An empty size list stands for the long run, whose sizes are built here: "a" with one
        // blank (2), then 136 pieces of one blank, then 63 blanks and "z" (64), together the 202
        // characters of the text. A lone blank is trimmed to nothing and the reader's blank
        // replaces it.
        if (want.empty()) {
            want = {2};
            want.insert(want.end(), 136, 1);
            want.push_back(64);
        }
        EXPECT_EQ(sizes, want);
        std::string joined;
        for (const std::string& p : pieces) joined += p;
        EXPECT_EQ(joined, c.text);
        // Writing i + 1 < size leaves out the last piece and avoids an unsigned wrap on an empty
        // list. The length test in the body keeps substr from starting before the piece.
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
            EXPECT_FALSE(pieces[i].size() >= 2 && pieces[i].substr(pieces[i].size() - 2) == "  ") << i;
        // Every piece but the last reads back as written; the last gains the reader's blank.
        std::string back = read_back(pieces);
        // A last piece of exactly 64 characters gets no blank from the reader, so nothing is taken
        // off for it. The 130-character text ends in a piece of 2 and does lose one.
        if (pieces.back().size() < 64) back.pop_back();
        EXPECT_EQ(back, c.text);
    }
}

// 130 characters make three rows, numbered from 0 and all under the table number passed in.
// Readers need that sequence to join the pieces in the right order. The rows present at the start
// are cleared so that only these three are seen.
TEST(ViewText, PiecesAreStoredInOrder) {
    Rows d;
    d.Table("kprviews").rows.clear();
    insert_view_text(d.stmt, 44, std::string(130, 'q').c_str());
    EXPECT_EQ(rows_of(d.Table("kprviews"), 1), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(rows_of(d.Table("kprviews"), 0), (std::vector<std::string>{"44", "44", "44"}));
    EXPECT_EQ(d.Table("kprviews").rows[2][2], std::string("qq"));
}

namespace {

// kprindices with all 64 part columns, emptied.
void full_indices(RsetDoubleTable& t) {
    // Seven fixed columns and 64 parts make 71 values per row. Dropping the old rows below keeps
    // rows of another width out of the table.
    t.columns = {"qualifier", "idxname", "owner", "tabid", "idxtype", "ndistinct", "npart"};
    for (int i = 1; i <= 64; ++i) t.columns.push_back("part" + std::to_string(i));
    t.rows.clear();
}

// The kprindices row as row_text gives it, with the 64 part values.
std::string index_row(const std::string& head, std::vector<int> parts) {
    // Unused parts are stored as 0, not null. A used part is the table's column number, negative
    // when descending, so (A desc, B) on T is -1, 2 followed by 62 zeros. The vector is a copy, so
    // the caller's list keeps its length.
    parts.resize(64, 0);
    std::string s = head;
    for (int p : parts) s += "|" + std::to_string(p);
    return s;
}

}  // namespace

// Follows one CreateIndexSQL call through the four tables it touches: the index row, the special
// columns, the statistics and the table's index count. A failing call must leave all of them as
// they were.
TEST(CreateIndexRows, IndexSpecialColumnAndStatisticsRows) {
    struct Part { const char* name; int desc; };
    struct Case {
        const char* name;
        int join, mode, unique, dummy;
        const char* qualifier;
        const char* owner;
        const char* table;
        std::vector<Part> parts;
        bool special_present;                 // the table has special-column rows already
        std::string index;                    // the kprindices row; "" when the call fails
        std::vector<std::string> special, statistics;
        std::string nindices;                 // "tabid:count" of the table afterwards
    };
    // Special columns are written only for a unique index on a table that has none yet, so T|OLD
    // is not joined by T|B. Hidden column C is a part in the index row (3, 1) but is left out of
    // the ODBC rows, where A then gets sequence 1. The last statistics value is 0 for a table's
    // first index, as with V1, and 1 for T, which already had one. With NOPE missing, the valid
    // part A must not be written either.
    const Case cases[] = {
        {"unique (a desc, b)", 1, 0, 1, 0, nullptr, nullptr, "T", {{"A", 1}, {"B", 0}}, false,
         index_row("NULL|UX|ann|1|U|NULL|2", {-1, 2}), {"T|A", "T|B"},
         {"T|0|UX|3|1|A|D|1000|100|1", "T|0|UX|3|2|B|A|1000|100|1"}, "1:2"},
        {"second unique index names no special columns", 1, 0, 1, 0, nullptr, nullptr, "T", {{"B", 0}}, true,
         index_row("NULL|UX|ann|1|U|NULL|1", {2}), {"T|OLD"}, {"T|0|UX|3|1|B|A|1000|100|1"}, "1:2"},
        {"hidden part written, not listed", 1, 0, 1, 0, nullptr, nullptr, "T", {{"C", 0}, {"A", 0}}, false,
         index_row("NULL|UX|ann|1|U|NULL|2", {3, 1}), {"T|A"}, {"T|0|UX|3|1|A|A|1000|100|1"}, "1:2"},
        {"first index of a table, duplicates allowed", 1, 0, 0, 0, nullptr, nullptr, "V1", {{"X", 0}}, false,
         index_row("NULL|UX|ann|3|D|NULL|1", {1}), {}, {"V1|1|UX|3|1|X|A|1000|100|0"}, "3:1"},
        {"dummy index", 1, 0, 0, 1, nullptr, nullptr, "T", {{"A", 0}}, false,
         index_row("NULL|UX|ann|1|X|NULL|1", {1}), {}, {"T|1|UX|3|1|A|A|1000|100|1"}, "1:2"},
        {"qualified", 1, 0, 0, 0, "Q1", "B", "T2", {{"R", 1}}, false,
         index_row("Q1|UX|B|5|D|NULL|1", {-1}), {}, {"T2|1|UX|3|1|R|D|1000|100|0"}, "5:1"},
        {"creation mode 2: no ODBC rows", 1, 2, 1, 0, nullptr, nullptr, "T", {{"A", 0}}, false,
         index_row("NULL|UX|ann|1|U|NULL|1", {1}), {}, {}, "1:2"},
        {"new format: an external table is not found unqualified", 1, 0, 0, 0, nullptr, nullptr, "REMOTE", {{"R", 0}},
         false, "", {}, {}, "6:0"},
        {"plain format finds it by name", 0, 0, 0, 0, nullptr, nullptr, "REMOTE", {{"R", 0}}, false,
         index_row("NULL|UX|ann|6|D|NULL|1", {1}), {}, {"REMOTE|1|UX|3|1|R|A|1000|100|0"}, "6:1"},
        {"missing column", 1, 0, 0, 0, nullptr, nullptr, "T", {{"A", 0}, {"NOPE", 0}}, false, "", {}, {}, "1:1"},
        {"missing table", 1, 0, 0, 0, nullptr, nullptr, "NONE", {{"A", 0}}, false, "", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows d;
        full_indices(d.Table("kprindices"));
        d.con->JoinEngine = c.join;
        d.con->CreateMode = c.mode;
        if (c.special_present) d.Table("odbc_special_colum").rows.push_back({"T", "OLD"});
        // The parts hold plain char pointers into these strings, so the list is filled completely
        // before the first pointer is taken. Adding a name later could move the strings and leave
        // the pointers dangling.
        std::vector<std::string> names;
        for (const Part& p : c.parts) names.push_back(p.name);
        std::vector<IndPartDef> parts;
        // Position and hidden flag start at -1, a value that no result uses.
        for (size_t i = 0; i < c.parts.size(); ++i) parts.push_back({names[i].data(), c.parts[i].desc, -1, -1});
        CreateIndexDesc desc{const_cast<char*>("UX"), const_cast<char*>(c.qualifier), const_cast<char*>(c.owner),
                             const_cast<char*>(c.table), c.unique, 0, int32_t(parts.size()), parts.data(), c.dummy,
                             const_cast<char*>(""), nullptr};
        std::string error;
        try {
            CreateIndexSQL(d.stmt, &desc);
        } catch (const ErrorTrap&) {
            error = d.last_error();
        }
        // An empty expected row marks a failing case: the diagnostic has a state but no text, and
        // kprindices stays empty.
        if (c.index.empty()) {
            EXPECT_EQ(error, "S1000:0:");
            EXPECT_TRUE(d.rows("kprindices").empty());
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(d.rows("kprindices"), std::vector<std::string>{c.index});
        }
        EXPECT_EQ(d.rows("odbc_special_colum"), c.special_present ? std::vector<std::string>{"T|OLD"} : c.special);
        EXPECT_EQ(d.rows("odbc_statistics"), c.statistics);
        // The table's index count: "tabid:count", up by one only when the row was written.
        if (!c.nindices.empty()) {
            const std::string tabid = c.nindices.substr(0, c.nindices.find(':'));
            // Finds the table by its number in column 3 and compares the index count in column 6.
            // For T, "1:2" means it rose from 1 to 2, and "1:1" that a failed call left it alone.
            for (const auto& row : d.Table("kprtables").rows)
                if (row[3] == tabid) {
                    EXPECT_EQ(*row[6], c.nindices.substr(c.nindices.find(':') + 1));
                }
        }
    }
}

// CreateIndexSQL also fills in the part definitions it is given. The position counts within the
// index and not within the table: B is T's second column but the first part, so it gets 1.
TEST(CreateIndexRows, PartsLearnTheirPositionHiddenFlagAndStoredName) {
    Rows d;
    full_indices(d.Table("kprindices"));
    // The names are held in modifiable strings that outlive the call, because the stored name is
    // put back into the part without its padding.
    std::string b = "B", c = "C";
    IndPartDef parts[] = {{b.data(), 0, -1, -1}, {c.data(), 1, -1, -1}};
    CreateIndexDesc desc{const_cast<char*>("IX"), nullptr, nullptr, const_cast<char*>("T"), 0, 0, 2, parts, 0,
                         const_cast<char*>(""), nullptr};
    CreateIndexSQL(d.stmt, &desc);
    EXPECT_EQ(parts[0].position, 1);
    EXPECT_EQ(parts[0].hidden, 0);
    EXPECT_STREQ(parts[0].name, "B");   // stored as "B   "
    EXPECT_EQ(parts[1].position, 2);
    EXPECT_EQ(parts[1].hidden, 1);
}

namespace {

// T (tabid 1, A B C with C hidden) with indexes UB unique (B), UC unique (A desc, C), D1 (A),
// and an external table's index also named UB; V1 (3) with its text; ODBC rows for both.
struct Drops : Rows {
    Drops() {
        RsetDoubleTable& ind = Table("kprindices");
        full_indices(ind);
        auto index = [&](RsetValue qual, const char* name, const char* tabid, const char* type, std::vector<int> parts) {
            // npart is taken from the list before it is padded to 64: for UC the parts {-1, 3}
            // give 2, followed by 62 zeros.
            std::vector<RsetValue> row = {qual, name, "BOB", tabid, type, "0", std::to_string(parts.size())};
            parts.resize(64, 0);
            for (int p : parts) row.push_back(std::to_string(p));
            ind.rows.push_back(row);
        };
        index(N, "UB", "1", "U", {2});
        index(N, "UC", "1", "U", {-1, 3});
        index(N, "D1", "1", "D", {1});
        index("EXT", "UB", "6", "U", {1});
        // Sets T's index count to 3, to agree with its local indexes UB, UC and D1. The drop tests
        // count down from there.
        for (auto& row : Table("kprtables").rows)
            if (row[3] == std::string("1")) row[6] = "3";
        Table("odbc_special_colum").rows = {{"T", "B"}, {"V1", "X"}, {"IDX", "K1"}};
        // The rows without an index name belong to the tables themselves. They must outlive the
        // drop of an index and go only with their table.
        Table("odbc_statistics").rows = {
            {"T", "0", "UB", "3", "1", "B", "A", "1000", "100", "0"},
            {"T", "0", "UC", "3", "1", "A", "D", "1000", "100", "1"},
            {"T", "1", "D1", "3", "1", "A", "A", "1000", "100", "1"},
            {"T", "0", N, "0", N, N, N, "1000", "100", N},
            {"V1", "0", N, "0", N, N, N, "1000", "100", N},
        };
        Table("kprsources").rows.push_back({"T", "$$KPR", ""});
    }
    std::vector<std::string> column(const char* table, size_t col) { return rows_of(Table(table), col); }
    // Runs a call and gives the last diagnostic if it traps, or "" if it returns. Only ErrorTrap
    // is caught; another exception still fails the test.
    std::string error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const ErrorTrap&) {
            return last_error();
        }
        return "";
    }
};

}  // namespace

// After the drop no row for T may be left in any of the six tables checked. Columns are checked by
// number 1, the sources and ODBC rows by name. The external UB stays because it belongs to table
// 6.
TEST(DropRows, TableRowsGoByNumberAndName) {
    Drops d;
    DropTableDesc desc{const_cast<char*>("T"), nullptr, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(d.error_of([&] { DropTableSQL(d.stmt, &desc); }), "");
    EXPECT_EQ(d.column("kprtables", 2), (std::vector<std::string>{"IDX", "V1", "T2", "T2", "REMOTE", "KPRALTIND", "BAD",
                                                                   "KPRUSER", "KPREXTSRC", "REMOTE2"}));
    for (const std::string& tabid : d.column("kprcolumns", 1)) EXPECT_NE(tabid, "1");
    EXPECT_EQ(d.column("kprindices", 1), std::vector<std::string>{"UB"});   // the external one
    EXPECT_EQ(d.column("kprsources", 0), std::vector<std::string>{"IDX"});
    EXPECT_EQ(d.column("odbc_special_colum", 0), (std::vector<std::string>{"V1", "IDX"}));
    EXPECT_EQ(d.column("odbc_statistics", 0), std::vector<std::string>{"V1"});
}

// DROP TABLE accepts only user tables and DROP VIEW only views. The kind is part of the look-up,
// so the wrong one ends in the same S0002 as a missing name, with no kprtables row removed.
TEST(DropRows, OnlyTheirOwnKindIsDropped) {
    struct Case { const char* name; bool view; const char* object; };
    const Case cases[] = {
        {"DROP TABLE of a view", false, "V1"},
        {"DROP TABLE of a system table", false, "KPRALTIND"},
        {"DROP TABLE of nothing", false, "NONE"},
        {"DROP VIEW of a table", true, "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drops d;
        const size_t tables = d.Table("kprtables").rows.size();
        DropTableDesc desc{const_cast<char*>(c.object), nullptr, nullptr, nullptr, 0, nullptr};
        EXPECT_EQ(d.error_of([&] { c.view ? DropViewSQL(d.stmt, c.object) : DropTableSQL(d.stmt, &desc); }).substr(0, 6), "S0002:");
        EXPECT_EQ(d.Table("kprtables").rows.size(), tables);
    }
}

// The view's number 3 leads to its text and its name to the ODBC rows. T's four statistics rows
// and the special columns of T and IDX must stay.
TEST(DropRows, ViewRowsGoWithItsTextAndODBCRows) {
    Drops d;
    EXPECT_EQ(d.error_of([&] { DropViewSQL(d.stmt, "V1"); }), "");
    for (const std::string& tabid : d.column("kprtables", 3)) EXPECT_NE(tabid, "3");
    EXPECT_TRUE(d.Table("kprviews").rows.empty());
    EXPECT_EQ(d.column("odbc_special_colum", 0), (std::vector<std::string>{"T", "IDX"}));
    EXPECT_EQ(d.column("odbc_statistics", 0), (std::vector<std::string>{"T", "T", "T", "T"}));
}

TEST(DropRows, IndexRowsAndWhatTheIndexNamed) {
    struct Case {
        const char* name;
        std::vector<const char*> drops;
        std::string table;
        std::vector<int32_t> positions;        // of the last drop
        std::vector<std::string> indices;      // idxname of what remains
        std::vector<std::string> special;      // T's special columns
        std::vector<std::string> statistics;   // ind_name of T's statistics rows
        std::string nindices;
    };
    // A dropped unique index takes T's special columns with it, and the next unique index supplies
    // new ones: without UB, UC (A desc, C) gives only A, since C is hidden. Positions are the
    // column numbers without sign and counted from 0, so UC's -1, 3 become 0, 2. Dropping D1,
    // which is not unique, leaves special column B in place.
    const Case cases[] = {
        {"unique: the next unique index names them, hidden parts left out", {"UB"}, "T", {1},
         {"UC", "D1", "UB"}, {"A"}, {"UC", "D1", "NULL"}, "2"},
        {"descending parts give positions", {"UC"}, "T", {0, 2}, {"UB", "D1", "UB"}, {"B"}, {"UB", "D1", "NULL"}, "2"},
        {"not unique: special columns stay", {"D1"}, "T", {0}, {"UB", "UC", "UB"}, {"B"}, {"UB", "UC", "NULL"}, "2"},
        {"last unique index: none left", {"UB", "UC"}, "T", {0, 2}, {"D1", "UB"}, {}, {"D1", "NULL"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drops d;
        // Declared outside the loop so that the table name and positions of the last drop can be
        // checked afterwards. Each round starts from a cleared descriptor, so nothing is carried
        // over from the drop before.
        DropIndexDesc desc{};
        for (const char* name : c.drops) {
            desc = DropIndexDesc{};
            desc.name = const_cast<char*>(name);
            ASSERT_EQ(d.error_of([&] { DropIndexSQL(d.stmt, &desc); }), "");
        }
        EXPECT_EQ(desc.table, c.table);
        EXPECT_EQ(std::vector<int32_t>(desc.positions, desc.positions + desc.nparts), c.positions);
        EXPECT_EQ(d.column("kprindices", 1), c.indices);
        // The name UB alone does not tell the two indexes apart, so the qualifier of the remaining
        // last row is checked too.
        EXPECT_EQ(d.Table("kprindices").rows.back()[0], RsetValue("EXT"));   // the external index stays
        std::vector<std::string> special, statistics;
        for (const auto& row : d.Table("odbc_special_colum").rows)
            if (row[0] == std::string("T")) special.push_back(*row[1]);
        for (const auto& row : d.Table("odbc_statistics").rows)
            if (row[0] == std::string("T")) statistics.push_back(row[2] ? *row[2] : "NULL");
        EXPECT_EQ(special, c.special);
        EXPECT_EQ(statistics, c.statistics);
        // T is the first row of kprtables. Its count falls by one per dropped index, from 3 to 2,
        // or to 1 after both unique ones.
        EXPECT_EQ(*d.Table("kprtables").rows[0][6], c.nindices);
    }
}

// S0002 covers two cases: no index of that name, and an index whose table number leads to no
// table.
TEST(DropRows, MissingIndexOrTableIsS0002) {
    Drops d;
    DropIndexDesc desc{};
    desc.name = const_cast<char*>("NOPE");
    EXPECT_EQ(d.error_of([&] { DropIndexSQL(d.stmt, &desc); }).substr(0, 6), "S0002:");
    // Copying an existing row gives the new one its full width and a local qualifier. Only the
    // name and the table number 99, which no table has, are then changed.
    d.Table("kprindices").rows.push_back(d.Table("kprindices").rows[0]);
    d.Table("kprindices").rows.back()[1] = "ORPHAN";
    d.Table("kprindices").rows.back()[3] = "99";
    desc.name = const_cast<char*>("ORPHAN");
    EXPECT_EQ(d.error_of([&] { DropIndexSQL(d.stmt, &desc); }).substr(0, 6), "S0002:");
}

// AlterTableSQL numbers the new column one above the table's last and raises the table's column
// count to match. T has 3 columns, so D becomes number 4; REMOTE has 1, so it becomes 2 there. An
// existing column or a table that is not found gives a bare S1000 and no new row.
TEST(AlterRows, AddsOneColumnAfterTheLast) {
    struct Case {
        const char* name;
        int join;
        const char* table;
        const char* column;
        std::string error;
        std::string row;        // the new kprcolumns row
    };
    const Case cases[] = {
        {"new column", 1, "T", "D", "", "D|1|4|1|10|0|1"},
        {"existing column", 1, "T", "A", "S1000:0:", ""},
        {"missing table", 1, "NONE", "D", "S1000:0:", ""},
        {"new format: an external table is not found unqualified", 1, "REMOTE", "D", "S1000:0:", ""},
        {"plain format finds it", 0, "REMOTE", "D", "", "D|6|2|1|10|0|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows d;
        d.con->JoinEngine = c.join;
        const size_t columns = d.Table("kprcolumns").rows.size();
        AlterDetail detail{d.stmt, const_cast<char*>(c.table), const_cast<char*>(c.column), 1, 10, 0, 1};
        std::string error;
        try {
            AlterTableSQL(&detail);
        } catch (const ErrorTrap&) {
            error = d.last_error();
        }
        EXPECT_EQ(error, c.error);
        const std::vector<std::string> added = d.new_rows("kprcolumns", columns);
        EXPECT_EQ(added, c.row.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.row});
        if (!c.row.empty()) {
            // Reads the table number and, further down, the column number out of the expected row
            // by position: "D|1|4|..." gives "1" and "4". This holds only while the column name
            // and both numbers in the cases are one character long.
            const std::string tabid = c.row.substr(2, 1);
            for (const auto& t : d.Table("kprtables").rows)
                if (t[3] == tabid) {
                    EXPECT_EQ(*t[5], c.row.substr(4, 1));   // ncols follows
                }
        }
    }
}

// CreateViewSQL stores the view as a table of type V with its columns, its index and its text, all
// tied to the one number it returns. The column and index rows take the same form as those of a
// real table.
TEST(CreateViewRows, TableColumnsIndexAndText) {
    Rows d;
    full_indices(d.Table("kprindices"));
    d.Table("kprviews").rows.clear();
    ColDef cols[] = {{const_cast<char*>("X"), 4, 10, 0, 0}};
    CreateTableDesc table{nullptr, nullptr, const_cast<char*>("VNEW"), 1, cols, 1, 0, "V", const_cast<char*>(""), nullptr};
    std::string part = "X";
    IndPartDef parts[] = {{part.data(), 0, -1, -1}};
    CreateIndexDesc index{const_cast<char*>("VNEW_IX"), nullptr, nullptr, const_cast<char*>("VNEW"), 85, 1, 1, parts, 0,
                          const_cast<char*>(""), nullptr};
    // The first part has 22 characters, so the text is 130 long and is stored in pieces of 64, 64
    // and 2. No cut falls on a blank, and the stored pieces joined must give the text as it was
    // passed in.
    const std::string text = "select x from t where " + std::string(108, 'y');
    CreateViewDesc view{const_cast<char*>("VNEW"), const_cast<char*>(text.c_str()), &table, &index};
    EXPECT_EQ(CreateViewSQL(d.stmt, &view), 13);
    EXPECT_EQ(row_text(d.Table("kprtables").rows.back()), "NULL|ann|VNEW|13|V|1|1|NULL");
    EXPECT_EQ(row_text(d.Table("kprcolumns").rows.back()), "X|13|1|4|" + std::to_string(SQLPrecision(4, 10)) + "|0|0");
    EXPECT_EQ(d.column_values("kprindices", 1), std::vector<std::string>{"VNEW_IX"});
    EXPECT_EQ(rows_of(d.Table("kprviews"), 1), (std::vector<std::string>{"0", "1", "2"}));
    std::string joined;
    for (const auto& row : d.Table("kprviews").rows) joined += *row[2];
    EXPECT_EQ(joined, text);
}
