// qsstest.h - the fixtures of the pass-through driver's tests (not part of the library).
// QssFixture: a connection with the built-in drivers whose external sources are SQLite
// databases reached through the unixODBC manager and the SQLite ODBC driver, registered as DSNs
// r1, r2 and bad (a database that cannot be opened) in an odbc.ini of the
// process's own scratch directory. Remote tables are $$QSS tables whose remote texts, result
// columns and parameters the test writes by hand, the way the regeneration writes them; the
// databases are read and written directly through the SQLite library to check what arrived.
#pragma once
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/compiler/catacc.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/qss.h"
#include "engine/exec/num.h"
#include "head/exec_iface.h"

constexpr char kSqliteOdbcDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The process's ODBC configuration directory (the manager may cache what it read, so one per process).
inline const std::string& QssOdbcDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qss_odbc_XXXXXX";
        std::string d = mkdtemp(tmpl);
        WriteFile(d + "/odbcinst.ini", std::string("[SQLite3]\nDriver=") + kSqliteOdbcDriver + "\n");
        WriteFile(d + "/odbc.ini", "[r1]\nDriver=SQLite3\nDatabase=" + d + "/r1.db\nTimeout=2000\n"
                                   "[r2]\nDriver=SQLite3\nDatabase=" + d + "/r2.db\nTimeout=2000\n"
                                   "[bad]\nDriver=SQLite3\nDatabase=/nonexistent/qss/bad.db\nNoCreat=1\n");
        ::setenv("ODBCSYSINI", d.c_str(), 1);
        ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
        ::setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        XDLL_managername("libodbc.so.2");
        // The manager unloads a driver with its last connection; kept loaded, what the driver and
        // the manager's INI reader keep for the process shows under their names in a leak report,
        // where the test program's suppressions (QSS_LEAK_SUPPRESSIONS) find it.
        dlopen(kSqliteOdbcDriver, RTLD_NOW | RTLD_NODELETE);
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        return d;
    }();
    return dir;
}

// What the manager, its INI reader and the SQLite driver keep until the process ends.
#define QSS_LEAK_SUPPRESSIONS \
    extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3odbc\nleak:libodbcinst\nleak:libodbc.so\n"; }

// One SQLite database, opened directly.
struct SqliteDb {
    std::string path;
    sqlite3* db = nullptr;
    explicit SqliteDb(const std::string& p) : path(p) {
        std::remove(path.c_str());
        sqlite3_open(path.c_str(), &db);
        sqlite3_busy_timeout(db, 2000);
    }
    ~SqliteDb() { sqlite3_close(db); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // "" or the error.
    std::string Exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
        std::string e = err != nullptr ? err : "error";
        sqlite3_free(err);
        return e;
    }
    // Each row "v|v|...", NULL as NULL, blobs in hexadecimal.
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {std::string("ERR ") + sqlite3_errmsg(db)};
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += "|";
                if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                    row += "NULL";
                } else if (sqlite3_column_type(st, i) == SQLITE_BLOB) {
                    const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                    char hex[3];
                    for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
                        std::snprintf(hex, sizeof hex, "%02X", b[k]);
                        row += hex;
                    }
                } else {
                    row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                }
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
};

struct QssFixture {
    QssFixture() : odbc(QssOdbcDir()), r1(odbc + "/r1.db"), r2(odbc + "/r2.db") {
        CON_SetExternalDSN(t.con, "r1, r2;bad");
    }
    ~QssFixture() {
        // The records die before the connection: it must not walk them again.
        QSS_Release(CON_External(t.con, nullptr, nullptr));
        t.con->Externals = nullptr;
        t.con->ExtIndex = nullptr;
    }

    // An external source of qualifier Q and the owner, newest first on the connection's chain.
    CAT_EXTSRC* Source(const char* owner, const char* connstr, const char* connstr2 = " ") {
        CAT_EXTSRC& s = sources.emplace_back();
        s.qualifier = Text("Q");
        s.owner = Text(owner);
        s.connstr = Text(connstr);
        s.connstr2 = Text(connstr2);
        s.type = Text("SQLITE");
        s.openquote = Text("");
        s.closequote = Text("");
        s.next = CON_External(t.con, nullptr, nullptr);
        CON_AddExternal(t.con, "Q", owner, &s);
        return &s;
    }

    // A $$QSS table of the source with the main text; with a query of its own unless no_query.
    TAB* Remote(CAT_EXTSRC* s, const std::vector<DsCol>& cols, const char* main, bool no_query = false,
                const char* name = "T") {
        TAB* tab = t.Table("$$QSS", cols, {}, false, name);
        TAB_Externalise(tab, s);
        if (main != nullptr) QSS_Table(tab)->main_text = Text(main);
        if (!no_query) {
            QRY* qry = QRY_New(t.stmt, 2, 0, 0);
            QRY_SetTable(qry, 0, tab);
            TAB_SetQuery(tab, qry);
        }
        return tab;
    }
    // Every column of the table is a result column of its main text, in order.
    static void BindAll(TAB* tab) {
        for (int i = 0; i < TAB_NumCol(tab); ++i) QSS_AddBoundCol(tab, TAB_Column(tab, i));
    }
    // A parameter of the statement (1 main, 2 second) reading column number col of the query's
    // table slot.
    static QssParam* ColumnParam(TAB* tab, int statement, int slot, int col) {
        QssParam* p = QSS_AddParam(tab);
        p->statement = statement;
        p->table_slot = slot;
        p->column_no = col;
        return p;
    }

    // The column's value as text ("NULL"; numbers with "."; binary in hexadecimal).
    static std::string Value(COL* c) {
        if (COL_IsNull(c)) return "NULL";
        const void* f = COL_Buffer(c);
        char buf[NUM_TEXT_MAX];
        switch (COL_CType(c)) {
        case 4: {
            int32_t v;
            std::memcpy(&v, f, 4);
            return std::to_string(v);
        }
        case 8: {
            double d;
            std::memcpy(&d, f, 8);
            std::snprintf(buf, sizeof buf, "%.6g", d);
            return buf;
        }
        case 100: {
            const char old = NUM_DecSepChar();
            NUM_SetDecSepChar('.');
            NUM_ToChar(static_cast<const uint8_t*>(f), buf, sizeof buf);
            NUM_SetDecSepChar(old);
            return buf;
        }
        case -4: {
            const auto* b = static_cast<const uint8_t*>(f);
            const int n = std::atoi(std::string(reinterpret_cast<const char*>(b), 7).c_str());
            std::string out;
            for (int i = 0; i < n; ++i) {
                std::snprintf(buf, sizeof buf, "%02X", b[7 + i]);
                out += buf;
            }
            return out;
        }
        default: return static_cast<const char*>(f);
        }
    }
    static std::string Row(TAB* tab) {
        std::string row;
        for (int i = 0; i < TAB_NumCol(tab); ++i) row += (i ? "|" : "") + Value(TAB_Column(tab, i));
        return row;
    }
    // Opens, starts and reads the table to its end; the rows. The row function runs on each.
    std::vector<std::string> Scan(TAB* tab, const std::function<void()>& each = {}) {
        std::vector<std::string> rows;
        TIO_Open(tab);
        if (TIO_Rewind(tab) != TIO_OK) return rows;
        while (TIO_Next(tab) == TIO_OK) {
            rows.push_back(Row(tab));
            if (each) each();
        }
        TIO_Close(tab);
        return rows;
    }

    char* Text(const char* s) {
        texts.emplace_back(s);
        return texts.back().data();
    }

    DsTestTables t;
    std::string odbc;
    SqliteDb r1, r2;
    std::deque<CAT_EXTSRC> sources;
    std::deque<std::string> texts;
};
