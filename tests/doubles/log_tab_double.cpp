// Test doubles of the table accessors the log reads (where a table's error goes, and the
// data-source name it shows).
#include "head/tab_iface.h"
#include "tests/doubles/log_doubles.h"

__attribute__((weak)) STMT* TAB_Stmt(TAB* tab) {
    auto it = LogDoubles().tables.find(tab);
    return it == LogDoubles().tables.end() ? nullptr : it->second.stmt;
}

__attribute__((weak)) CON* TAB_Connection(TAB* tab) {
    auto it = LogDoubles().tables.find(tab);
    return it == LogDoubles().tables.end() ? nullptr : it->second.con;
}

__attribute__((weak)) const char* TAB_DSName(TAB* tab) {
    auto it = LogDoubles().tables.find(tab);
    return it == LogDoubles().tables.end() || it->second.dsn.empty() ? nullptr : it->second.dsn.c_str();
}
