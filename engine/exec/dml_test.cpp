// Data changes and row locking through Execute on a fresh dictionary: INSERT ... VALUES and
// ... SELECT (the statement's row limit, a SELECT reading the target table, resumed under a
// tick due on every poll), unique refusals, searched UPDATE and DELETE, refusals by the row
// filter, positioned changes, LOCK, the row locks of SELECT FOR UPDATE with TrueSFU and
// LockAction, the multiple-source guard and COMMIT releasing record locks.
#include "engine/exec/dml.h"

#include <gtest/gtest.h>

#include "engine/datasource/kpr.h"
#include "engine/exec/rowsel.h"
#include "tests/support/exec_db.h"

namespace {

// T(X, Y) with a unique index on X, holding (1,10), (2,20), (3,30).
struct Change : ExecDb {
    // This object loads the three rows when the fixture is built. The tests work through further
    // objects of the same stored table, made by T().
    TAB* t;
    Change() { t = Kpr("T", {"X", "Y"}, {{1}}, {{1, 10}, {2, 20}, {3, 30}}, true, nullptr, true); }
    // A second table object of T (a statement's own view of the same stored table).
    TAB* T() { return Kpr("T", {"X", "Y"}, {{1}}, {}, false, nullptr, true); }
    // The scan goes through a fresh table object, so it does not depend on where the statement's
    // own objects are positioned. The expected lists are in text order, which is why "11,10"
    // stands before "2,20".
    std::vector<std::string> Rows() { return Scan(T()); }

    // Builds the statement's INSERT from values code that stores into the target's columns. The
    // target's query holds the target as its only table and, for INSERT ... SELECT, the select as
    // subquery 0, which is the number CopySelected reads from. Everything is allocated on the
    // statement.
    InsertDetail* Insert(QRY* select, const Code& values) {
        TAB* target = T();
        QRY* tq = Query({target}, nullptr, select != nullptr ? 1 : 0);
        if (select != nullptr) QRY_SetSubq(tq, 0, select);
        auto* d = static_cast<InsertDetail*>(STMT_Alloc(stmt, sizeof(InsertDetail)));
        d->stmt = stmt;
        d->target = tq;
        // The code is copied because the caller's Code is usually a temporary that is gone by the
        // time Run executes the statement.
        d->values_code = static_cast<uint8_t*>(STMT_Alloc(stmt, values.size()));
        std::memcpy(d->values_code, values.data(), values.size());
        STMT_SetDetail(stmt, STMT_INSERT, d);
        return d;
    }
    // SELECT X + add, Y FROM table.
    QRY* SelectFrom(TAB* from, int32_t add) {
        // The query delivers into a two-column work table. Table columns count from 1 and result
        // positions from 0, so X is Col(0, 1) and goes to Store(0). With add = 10 the row (2,20)
        // is delivered as (12,20).
        QRY* q = Query({from}, Work("$$TEMP", 2));
        SetCode(End(Col(0, 1) + Lit(add) + Op(OP_ADD) + Store(0) + Col(0, 2) + Store(1)), QRY_SetResultProjection, q);
        return q;
    }
    // Values code for INSERT ... SELECT: result positions 0 and 1 of subquery 0 go to the target's
    // columns 1 and 2. It fits only an INSERT whose select was set as subquery 0.
    static Code CopySelected() {
        return End(Operand({OP_SUBQUERY_COLUMN, 0}, 0) + StoreCol(0, 1) + Operand({OP_SUBQUERY_COLUMN, 0}, 1) + StoreCol(0, 2));
    }
    // Gives an empty string when nothing was posted, so a comparison fails with a readable
    // message. Callers that check a state compare the first five characters.
    std::string FirstError() {
        std::vector<std::string> e = StmtErrors();
        return e.empty() ? "" : e[0];
    }
};

// X = 5 is a free key, so the table grows to four rows with a row count of 1. X = 2 is already in
// the unique index, so the insert ends in 23000 and the table keeps its three rows.
TEST(Insert, ValuesAndUniqueRefusal) {
    struct Case {
        int32_t x;
        const char* error;   // the state posted, "" none
        size_t rows;
    };
    for (const Case& c : {Case{5, "", 4}, Case{2, "23000", 3}}) {
        // Each case gets its own fixture, so a row inserted by one case cannot change the size
        // another case expects.
        Change ch;
        ch.Insert(nullptr, End(Lit(c.x) + StoreCol(0, 1) + Lit(50) + StoreCol(0, 2)));
        bool trapped = ch.Traps([&] { ch.Run(); });
        EXPECT_EQ(trapped, *c.error != 0);
        if (trapped) {
            EXPECT_EQ(ch.FirstError().substr(0, 5), c.error);
        } else {
            EXPECT_EQ(STMT_RowCount(ch.stmt), 1);
        }
        EXPECT_EQ(ch.Rows().size(), c.rows);
    }
}

// The SELECT can deliver three rows in both cases. A limit of -1 lets all three in, and a limit of
// 2 stops the INSERT after two, leaving 3 + 2 = 5 rows in T.
TEST(Insert, SelectHonoursTheStatementsRowLimit) {
    struct Case {
        int32_t max_rows;
        int32_t inserted;
    };
    for (const Case& c : {Case{-1, 3}, Case{2, 2}}) {
        Change ch;
        TAB* s = ch.Kpr("S", {"X", "Y"}, {}, {{1, 1}, {2, 2}, {3, 3}});
        // Adding 100 turns the keys 1, 2, 3 into 101, 102, 103, which keeps the unique index on T
        // from refusing a row and hiding the effect of the limit.
        ch.Insert(ch.SelectFrom(s, 100), Change::CopySelected());
        // The limit is set on the INSERT statement itself; the select is only a query inside it.
        STMT_SetMaxRows(ch.stmt, c.max_rows);
        ch.Run();
        EXPECT_EQ(STMT_RowCount(ch.stmt), c.inserted);
        EXPECT_EQ(ch.Rows().size(), size_t(3 + c.inserted));
    }
}

time_t g_clock = 5000;
// Every reading of the clock is two seconds after the one before. With AsyncTick at 1, more than a
// tick has passed between any two polls.
time_t Ticking() { return g_clock += 2; }

// The select reads T while the INSERT writes to it. If it met its own new rows, (1,10) would give
// (11,10), that row would give (21,10), and so on. Exactly three new rows show that the source
// rows were fixed before the first insert, and the ticking run shows that resuming keeps it so.
TEST(Insert, ASelectOfTheTargetTableInsertsTheRowsItSawBeforeTheFirstInsert) {
    for (bool ticking : {false, true}) {
        SCOPED_TRACE(ticking ? "a tick due on every poll" : "no ticks");
        Change ch;
        QRY* sel = ch.SelectFrom(ch.T(), 10);
        ch.Insert(sel, Change::CopySelected());
        if (ticking) {
            ch.con->AsyncTick = 1;
            CON_SetClock(ch.con, &Ticking);
            sel->async = static_cast<QRY_AsyncRecord*>(STMT_Alloc(ch.stmt, sizeof(QRY_AsyncRecord)));
            // The resume points in dml.h start at 100, so -1 is none of them and the first call
            // does not look like a resumed one.
            CON_SetAsyncInterrupt(ch.con, ch.stmt, -1);
        }
        // Run repeats the statement until it is finished and returns how many calls that took.
        // More than one proves that the ticking run really was interrupted.
        int calls = ch.Run();
        // The ticking clock is taken off before the table is scanned, so the check itself does not
        // run under ticks.
        CON_SetClock(ch.con, nullptr);
        if (ticking) {
            EXPECT_GT(calls, 1);
        }
        EXPECT_EQ(STMT_RowCount(ch.stmt), 3);
        EXPECT_EQ(ch.Rows(), (std::vector<std::string>{"1,10", "11,10", "12,20", "13,30", "2,20", "3,30"}));
    }
}

// UPDATE T SET Y = Y + 1 [WHERE X >= 2]; DELETE FROM T [WHERE X = 2].
TEST(Change, SearchedUpdateAndDelete) {
    // An empty where means no filter, so every row is changed. The count is the statement's row
    // count, and rows is the whole table afterwards, which also shows that rows outside the filter
    // were left alone.
    struct Case {
        const char* what;
        int32_t type;
        Code where;
        int32_t count;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"update all", STMT_UPDATE, {}, 3, {"1,11", "2,21", "3,31"}},
        {"update X >= 2", STMT_UPDATE, End(Col(0, 1) + Lit(2) + Op(OP_GE)), 2, {"1,10", "2,21", "3,31"}},
        {"delete X = 2", STMT_DELETE, End(Col(0, 1) + Lit(2) + Op(OP_EQ)), 1, {"1,10", "3,30"}},
        {"delete all", STMT_DELETE, {}, 3, {}},
    };
    // Each statement runs once straight through and once interrupted, with the same expected
    // outcome. A row skipped or changed twice on resuming would show in the count or in Y, since Y
    // + 1 applied twice gives 12 instead of 11.
    for (bool ticking : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (ticking ? ", a tick due on every poll" : ""));
        Change ch;
        TAB* target = ch.T();
        QRY* q = ch.Query({target}, nullptr);
        if (ticking) {
            ch.con->AsyncTick = 1;
            CON_SetClock(ch.con, &Ticking);
            q->async = static_cast<QRY_AsyncRecord*>(STMT_Alloc(ch.stmt, sizeof(QRY_AsyncRecord)));
            CON_SetAsyncInterrupt(ch.con, ch.stmt, -1);
        }
        if (!c.where.empty()) QRY_SetPlanFilter(q, 0, c.where.data(), int32_t(c.where.size()));
        if (c.type == STMT_UPDATE) {
            // Reads the current Y, adds 1 and stores it back in column 2: 10 becomes 11.
            Code set = End(Col(0, 2) + Lit(1) + Op(OP_ADD) + StoreCol(0, 2));
            auto* d = static_cast<UpdateDetail*>(STMT_Alloc(ch.stmt, sizeof(UpdateDetail)));
            *d = UpdateDetail{ch.stmt, target, q, static_cast<uint8_t*>(STMT_Alloc(ch.stmt, set.size())), nullptr};
            std::memcpy(d->set_code, set.data(), set.size());
            STMT_SetDetail(ch.stmt, STMT_UPDATE, d);
        } else {
            auto* d = static_cast<DeleteDetail*>(STMT_Alloc(ch.stmt, sizeof(DeleteDetail)));
            *d = DeleteDetail{ch.stmt, target, q, nullptr};
            STMT_SetDetail(ch.stmt, STMT_DELETE, d);
        }
        int calls = ch.Run();
        CON_SetClock(ch.con, nullptr);
        if (ticking) {
            // The bound is the same for all four statements because T has three rows to read even
            // where the filter keeps one, as in the delete of X = 2. Three interruptions and a
            // finishing call make at least four.
            EXPECT_GT(calls, 3) << "every row read was interrupted once";
        }
        EXPECT_EQ(STMT_RowCount(ch.stmt), c.count);
        EXPECT_EQ(ch.Rows(), c.rows);
    }
}

// A SELECT FOR UPDATE cursor over T on a second statement, and UPDATE ... WHERE CURRENT OF it.
struct Positioned : Change {
    // The fixture makes this second statement and destroys it. The cursor needs a statement of its
    // own because the inherited stmt carries the positioned UPDATE or DELETE.
    STMT* cur;
    SEL* sel;
    // Leaves the cursor executed but before its first row, so each test chooses how far to fetch.
    // The materialised flag decides between a collected cursor and one that is read as it is
    // fetched.
    explicit Positioned(bool materialised) {
        cur = STMT_New(con);
        // The cursor reads T through its own table object, allocated on its own statement, and not
        // through the object the UPDATE names as target.
        TAB* ct = Kpr("T", {"X", "Y"}, {{1}}, {}, false, cur, true);
        QRY* cq = Query({ct}, Work("$$TEMP", 2, {}, false, {}, cur), 0, cur);
        SetCode(Project({{0, 1}, {0, 2}}), QRY_SetResultProjection, cq);
        sel = Select({cq}, materialised, {}, false, cur);
        sel->for_update = kForUpdateMarker;
        // The name is given before the run and has to outlast it: Execute passes a null name for
        // every SELECT, and the positioned statements still look for C1 afterwards.
        STMT_SetCursorName(cur, "C1");
        Run(cur);
    }
    ~Positioned() {
        // The cursor is closed while its statement still exists, because its tables and query were
        // allocated on that statement.
        CloseStmt(cur);
        STMT_Destroy(cur);
    }
    // The table may differ from the cursor's, which is how the mismatch case is built. It must
    // already be stored, since Kpr is called here without creating it.
    void Update(const char* table, const char* cursor) {
        TAB* target = Kpr(table, {"X", "Y"}, {{1}}, {}, false, nullptr, true);
        QRY* q = Query({target}, nullptr);
        // No row of the fixture has Y = 99, so the row that was changed can be recognised.
        Code set = End(Lit(99) + StoreCol(0, 2));
        auto* d = static_cast<UpdateDetail*>(STMT_Alloc(stmt, sizeof(UpdateDetail)));
        // Room for a cursor name of up to seven characters and its terminator.
        char* name = static_cast<char*>(STMT_Alloc(stmt, 8));
        std::strcpy(name, cursor);
        *d = UpdateDetail{stmt, target, q, static_cast<uint8_t*>(STMT_Alloc(stmt, set.size())), name};
        std::memcpy(d->set_code, set.data(), set.size());
        STMT_SetDetail(stmt, STMT_UPDATE, d);
    }
};

// X = 1 becomes 11, which lies ahead of a scan going upwards through the index on X. A scan that
// wrote as it read would meet the row again and make it 21. Three changes and the keys 11, 12, 13
// show that each row was updated once.
TEST(Change, AnUpdateOfTheKeyItScansUpdatesEachRowOnce) {
    Change ch;
    TAB* target = ch.T();
    QRY* q = ch.Query({target}, nullptr);
    // UPDATE T SET X = X + 10, reading T through its index on X from the lowest key.
    ch.Action(q, 0, 0, 1, End(Lit(0) + StoreCol(0, 1)));
    // The new key is computed from the row's own X, so a second visit would add another 10 and not
    // just store the same value again.
    Code set = End(Col(0, 1) + Lit(10) + Op(OP_ADD) + StoreCol(0, 1));
    auto* d = static_cast<UpdateDetail*>(STMT_Alloc(ch.stmt, sizeof(UpdateDetail)));
    *d = UpdateDetail{ch.stmt, target, q, static_cast<uint8_t*>(STMT_Alloc(ch.stmt, set.size())), nullptr};
    std::memcpy(d->set_code, set.data(), set.size());
    STMT_SetDetail(ch.stmt, STMT_UPDATE, d);
    ch.Run();
    EXPECT_EQ(STMT_RowCount(ch.stmt), 3);
    EXPECT_EQ(ch.Rows(), (std::vector<std::string>{"11,10", "12,20", "13,30"}));
}

TEST(Change, PositionedUpdateActsOnTheCursorsRowOrIsRefused) {
    struct Case {
        const char* what;
        bool materialised;
        const char* table;
        const char* error;
    };
    const Case cases[] = {
        {"streamed cursor", false, "T", ""},
        {"cursor on another table", false, "U", "24000"},
        {"collected cursor: the table is not on the cursor's row", true, "T", "24000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Positioned p(c.materialised);
        // U is created so that the refusal comes from the cursor not reading that table, and not
        // from a table that is missing.
        if (std::strcmp(c.table, "U") == 0) p.Kpr("U", {"X", "Y"}, {{1}}, {}, true, nullptr, true);
        STMT_SetOrientation(p.cur, FETCH_NEXT, 0);
        ASSERT_EQ(Fetch(p.cur), 0);
        // A second fetch takes the cursor off its first row, so an UPDATE that simply took the
        // first row of T would change the wrong one and fail the check.
        STMT_SetOrientation(p.cur, FETCH_NEXT, 0);
        ASSERT_EQ(Fetch(p.cur), 0);
        // The row is noted before the UPDATE. If it reads "2,20", the text up to the comma plus
        // ",99" gives "2,99", the row that must be found afterwards.
        std::string current = p.Row(p.sel->result);
        p.Update(c.table, "C1");
        bool trapped = p.Traps([&] { p.Run(); });
        EXPECT_EQ(trapped, *c.error != 0);
        if (trapped) {
            EXPECT_EQ(p.FirstError().substr(0, 5), c.error);
            EXPECT_EQ(p.Rows(), (std::vector<std::string>{"1,10", "2,20", "3,30"})) << "nothing changed";
        } else {
            std::vector<std::string> rows = p.Rows();
            std::string changed = current.substr(0, current.find(',')) + ",99";
            EXPECT_NE(std::find(rows.begin(), rows.end(), changed), rows.end()) << current;
            EXPECT_EQ(STMT_RowCount(p.stmt), 1);
        }
    }
}

// A $$KPR driver whose row locks are recorded and refused on a chosen table.
struct Locking {
    // The state is static because the driver functions are plain function pointers that receive
    // only a table. It outlives each test: Link resets calls and open_fails, while refuse and
    // delete_result keep their values until a test sets them.
    static inline std::vector<std::string> calls;
    static inline std::string refuse;
    static inline std::vector<DSD_CAPABILITY> caps;
    static inline DSD dsd;
    static inline bool open_fails = false;
    static inline DSD_FUNC kpr_open = nullptr;
    // The generic pointer is cast back to its real signature before the call, so the KPR driver
    // still does the opening when no failure is asked for.
    static int open(TAB* t) { return open_fails ? -1 : reinterpret_cast<int (*)(TAB*)>(kpr_open)(t); }
    static inline int delete_result = 0;   // what every delete answers
    static int refuse_delete(TAB*) { return delete_result; }
    // The call is recorded before the answer is chosen, so a refused lock appears in the list too.
    static int lock(TAB* t) {
        calls.push_back(std::string("lock ") + TAB_Name(t));
        return refuse == TAB_Name(t) ? 1 : 0;
    }
    static int unlock_all(TAB* t) {
        calls.push_back(std::string("unlock-all ") + TAB_Name(t));
        return 0;
    }
    static int unlock_table(TAB* t) {
        calls.push_back(std::string("unlock-table ") + TAB_Name(t));
        return 0;
    }
    // Registers a copy of the KPR driver on the connection and returns the number to give to
    // TAB_SetType. Only the replaced capabilities differ; the rest still point to KPR's functions.
    static int32_t Link(CON* con) {
        const DSD* kpr = KPR_Driver();
        // The list is taken afresh from KPR at every call. If an earlier patched copy were reused,
        // kpr_open would pick up the open function of this struct, which would then call itself.
        caps.assign(kpr->capabilities, kpr->capabilities + kpr->count);
        for (DSD_CAPABILITY& c : caps) {
            if (c.code == DSD_LOCKRECORD) c.fn = DSD_Fn(&lock);
            if (c.code == DSD_UNLOCKALL) c.fn = DSD_Fn(&unlock_all);
            if (c.code == DSD_UNLOCKTABLE) c.fn = DSD_Fn(&unlock_table);
            if (c.code == DSD_DELETE) c.fn = DSD_Fn(&refuse_delete);
            if (c.code == DSD_OPEN) {
                kpr_open = c.fn;
                c.fn = DSD_Fn(&open);
            }
        }
        dsd = *kpr;
        dsd.name = "LOCKKPR";
        // The driver points into caps, so the vector has to stay alive and in place while a
        // connection uses the driver.
        dsd.capabilities = caps.data();
        calls.clear();
        open_fails = false;
        return AddDataSource(con, &dsd);
    }
};

// TrueSFU at 0 takes no locks. At 1 each table of the row is locked in query order. When B
// refuses, the fetch gives no row and LockAction decides about the locks: 0 keeps the lock on A, 1
// calls unlock-all and 2 calls unlock-table, on B as well as A.
TEST(Locks, SelectForUpdateLocksEveryRowWithTrueSFUAndReleasesByLockAction) {
    struct Case {
        int true_sfu;
        int lock_action;
        const char* refuse;
        int fetch;                        // 0 a row, otherwise no row
        std::vector<std::string> calls;   // after the first fetch
    };
    const Case cases[] = {
        {0, 0, "", 0, {}},
        {1, 0, "", 0, {"lock A", "lock B"}},
        {1, 1, "B", 1, {"lock A", "lock B", "unlock-all A", "unlock-all B"}},
        {1, 2, "B", 1, {"lock A", "lock B", "unlock-table A", "unlock-table B"}},
        {1, 0, "B", 1, {"lock A", "lock B"}},
    };
    for (const Case& c : cases) {
        ExecDb db;
        int32_t driver = Locking::Link(db.con);
        TAB* a = db.Kpr("A", {"X"}, {}, {{1}});
        TAB* b = db.Kpr("B", {"X"}, {}, {{1}});
        for (TAB* t : {a, b}) {
            // The table is closed under the driver that opened it before its type changes, then
            // initialised again so that later calls reach the recording functions.
            TIO_Close(t);
            TAB_SetType(t, driver);
            ASSERT_EQ(TIO_Initialise(t), 0);
        }
        db.con->TrueSFU = c.true_sfu;
        db.con->LockAction = c.lock_action;
        Locking::refuse = c.refuse;
        QRY* q = db.Query({a, b}, db.Work("$$TEMP", 1));
        db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
        SEL* sel = db.Select({q}, false);
        sel->for_update = kForUpdateMarker;
        db.Run();
        // A fetch takes its direction from the SELECT's first query, so setting it there has the
        // same effect as setting it for the statement.
        QRY_SetOrientation(q, FETCH_NEXT, 0);
        EXPECT_EQ(Fetch(db.stmt) == 0 ? 0 : 1, c.fetch);
        EXPECT_EQ(Locking::calls, c.calls);
    }
}

TEST(Change, APositionedChangeWhoseExternalTargetDoesNotOpenFails) {
    for (int32_t type : {STMT_UPDATE, STMT_DELETE}) {
        SCOPED_TRACE(type == STMT_UPDATE ? "update" : "delete");
        Positioned p(false);
        int32_t driver = Locking::Link(p.con);
        STMT_SetOrientation(p.cur, FETCH_NEXT, 0);
        ASSERT_EQ(Fetch(p.cur), 0);
        // The cursor's table belongs to an external source: the change goes through the
        // statement's own target table, which does not open.
        TAB* ct = QRY_Table(p.sel->queries[0], 0);
        // With this set, the change is made through the statement's own target instead of the
        // cursor's table, and so depends on the target being opened.
        ct->external = reinterpret_cast<CAT_EXTSRC*>(&p);
        p.Update("T", "C1");
        auto* up = static_cast<UpdateDetail*>(STMT_Detail(p.stmt));
        TIO_Close(up->target);
        TAB_SetType(up->target, driver);
        // Set after Link, which puts the flag back to false, and after the cursor's fetch.
        Locking::open_fails = true;
        // The DELETE takes over the target, query and cursor name of the UPDATE just built, so
        // both kinds of change meet the same closed table.
        if (type == STMT_DELETE) {
            auto* d = static_cast<DeleteDetail*>(STMT_Alloc(p.stmt, sizeof(DeleteDetail)));
            *d = DeleteDetail{p.stmt, up->target, up->query, up->cursor};
            STMT_SetDetail(p.stmt, STMT_DELETE, d);
        }
        // No statement counts -1 rows, so finding it afterwards proves that the failure came
        // before a count was stored.
        STMT_SetRowCount(p.stmt, -1);
        EXPECT_TRUE(p.Traps([&] { p.Run(); }));
        EXPECT_NE(p.FirstError().find("Unable to open file: T"), std::string::npos) << p.FirstError();
        EXPECT_EQ(STMT_RowCount(p.stmt), -1) << "no row reported changed";
        Locking::open_fails = false;
        // Cleared before the fixture closes the cursor, so its table is closed as an ordinary one.
        ct->external = nullptr;
    }
}

// A collected cursor is refused even after a fetch, because its rows come from the result table
// and the source table is no longer on the matching row.
TEST(Locks, LockingTheCurrentRowNeedsAStreamedCursorOnARow) {
    struct Case {
        const char* what;
        bool materialised;
        bool fetch;
        bool refused;
    };
    const Case cases[] = {
        {"streamed cursor on a row", false, true, false},
        {"before the first row", false, false, true},
        {"collected cursor", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Positioned p(c.materialised);
        if (c.fetch) {
            STMT_SetOrientation(p.cur, FETCH_NEXT, 0);
            ASSERT_EQ(Fetch(p.cur), 0);
        }
        // Starting from -1 means that the 0 checked below must have come from LockRecord.
        int rc = -1;
        bool trapped = p.Traps([&] { rc = LockRecord(p.cur); });
        EXPECT_EQ(trapped, c.refused);
        if (!trapped) {
            EXPECT_EQ(rc, 0);
        }
    }
    Change ch;
    // A statement of another type with no detail at all: the type has to be tested before the
    // detail is used.
    STMT_SetDetail(ch.stmt, STMT_DELETE, nullptr);
    EXPECT_TRUE(ch.Traps([&] { LockRecord(ch.stmt); }));
    EXPECT_EQ(ch.FirstError().substr(0, 5), "24000");
}

// No transaction is active, so ExecCommit skips the drivers' commit, but it still releases the
// connection's locks. A COMMIT that returned early would leave A locked.
TEST(Locks, CommitWithoutATransactionReleasesTheRecordLocks) {
    ExecDb db;
    int32_t driver = Locking::Link(db.con);
    TAB* a = db.Kpr("A", {"X"}, {}, {{1}});
    TIO_Close(a);
    TAB_SetType(a, driver);
    ASSERT_EQ(TIO_Initialise(a), 0);
    db.con->TrueSFU = 1;
    QRY* q = db.Query({a}, db.Work("$$TEMP", 1));
    db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
    SEL* sel = db.Select({q}, false);
    sel->for_update = kForUpdateMarker;
    db.Run();
    QRY_SetOrientation(q, FETCH_NEXT, 0);
    ASSERT_EQ(Fetch(db.stmt), 0);
    STMT* commit = STMT_New(db.con);
    STMT_SetDetail(commit, STMT_COMMIT, nullptr);
    // Drops the "lock A" entry made by the fetch, so the list shows only what the COMMIT does.
    Locking::calls.clear();
    Execute(commit);
    EXPECT_EQ(Locking::calls, std::vector<std::string>{"unlock-table A"});
    EXPECT_EQ(TAB_HasLocks(a), 0);
    STMT_Destroy(commit);
}

TEST(Locks, LockAndUnlockOfATableThatDoesNotOpenFail) {
    for (int32_t type : {STMT_LOCK, STMT_UNLOCK}) {
        ExecDb db;
        int32_t driver = Locking::Link(db.con);
        TAB* a = db.Kpr("A", {"X"}, {}, {{1}});
        TIO_Close(a);
        TAB_SetType(a, driver);
        // The table is closed and cannot be opened again, so neither LOCK nor UNLOCK may reach the
        // driver's lock functions. Link has already emptied the call list.
        Locking::open_fails = true;
        auto* d = static_cast<LockDetail*>(STMT_Alloc(db.stmt, sizeof(LockDetail)));
        *d = LockDetail{db.stmt, type, a, 1};
        STMT_SetDetail(db.stmt, type, d);
        EXPECT_TRUE(db.Traps([&] { db.Run(); }));
        EXPECT_NE(db.StmtErrors().at(0).find("Unable to open file: A"), std::string::npos);
        EXPECT_TRUE(Locking::calls.empty()) << "no unlock of a table that is not open";
        Locking::open_fails = false;
    }
}

// The two results map to different failures: TIO_FILTERED to error 264 and TIO_ERROR to the
// general insert/update message. The last posted message is searched, since others may come before
// it.
TEST(Change, ADeleteTheDriverRefusesFailsAndCountsNoRow) {
    struct Case {
        int result;
        const char* error;
    };
    for (const Case& c : {Case{TIO_FILTERED, "264"}, Case{TIO_ERROR, "Insert/Update error"}}) {
        ExecDb db;
        int32_t driver = Locking::Link(db.con);
        TAB* a = db.Kpr("A", {"X"}, {}, {{1}, {2}});
        TIO_Close(a);
        TAB_SetType(a, driver);
        ASSERT_EQ(TIO_Initialise(a), 0);
        Locking::delete_result = c.result;
        auto* d = static_cast<DeleteDetail*>(STMT_Alloc(db.stmt, sizeof(DeleteDetail)));
        *d = DeleteDetail{db.stmt, a, db.Query({a}, nullptr), nullptr};
        STMT_SetDetail(db.stmt, STMT_DELETE, d);
        STMT_SetRowCount(db.stmt, -1);
        EXPECT_TRUE(db.Traps([&] { db.Run(); }));
        std::vector<std::string> errors = db.StmtErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find(c.error), std::string::npos) << errors.back();
        EXPECT_EQ(STMT_RowCount(db.stmt), -1) << "no count reported";
        // Link does not reset this value, so leaving it set would make deletes fail in later tests
        // that use this driver.
        Locking::delete_result = 0;
    }
}

// Each case makes its changes in order on one connection, which remembers the source of the first.
// {1, 1} stays with one source and passes, while {1, 0} fails because the engine's own tables
// count as a source too.
TEST(Locks, MultipleSourceTransactions) {
    struct Case {
        const char* what;
        std::vector<int> sources;   // 0 internal, k external source k, in order of the changes
        bool fails;                 // the last change fails
    };
    const Case cases[] = {
        {"internal only", {0, 0}, false},
        {"one external source", {1, 1}, false},
        {"internal, then external", {0, 1}, true},
        {"external, then internal", {1, 0}, true},
        {"two external sources", {1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecDb db;
        CAT_EXTSRC* sources[3] = {nullptr, reinterpret_cast<CAT_EXTSRC*>(&db), reinterpret_cast<CAT_EXTSRC*>(&db.path)};
        bool failed = false;
        for (int s : c.sources) {
            TAB* t = db.Work("$$TEMP", 1);
            t->external = sources[s];
            // The result is overwritten at every change, so after the loop it tells about the last
            // one, which is the change the table describes.
            failed = db.Traps([&] { CheckMultiTrans(db.con, t); });
            t->external = nullptr;
        }
        EXPECT_EQ(failed, c.fails);
        if (failed) {
            EXPECT_NE(db.StmtErrors().at(0).find("Unable to begin multiple-source transactions"), std::string::npos);
        }
    }
}

}  // namespace
