// bbconf.h - the connection-wide side of the BB driver: at the end of every connect the BB
// dictionary is brought to the current revision, the data source's BB settings are read, the
// eight dictionary queries are prepared and the chosen lock manager is connected; the
// disconnect undoes it. A data source without BB files (no BB tables in its dictionary and no
// BBDirectories in the server INI), and a read-only connection whose dictionary would need the
// tables or an upgrade, leave the driver idle: the connect succeeds, the dictionary and the
// runtime's lock tables are not touched, and each use of the driver fails saying why. Keys that decide which files are opened, whose locks are honoured and
// which plug-in is loaded come from the server INI only (conset.h), so a client's directive
// string can tune a connection but never switch the runtime's locks off.
#pragma once
#include <cstdint>
#include <string>

#include "engine/bbfiles/bb.h"

struct CON;
struct RSET;

// Dictionary query slots of BB_CONN::queries.
enum BBQuery : int {
    BBQ_LOGFILE = 0, BBQ_TABLE = 1, BBQ_FIELD = 2, BBQ_INDEX = 4, BBQ_LINKS = 5, BBQ_SELECTOR = 6,
    BBQ_GROUP = 7,
};
const char* BB_QueryText(int slot, int nullvalue_form);   // null for slot 3

int BB_Configure(CON* con, int32_t argument, void* record);     // 0 / -1
int BB_Disconnect(CON* con, int32_t argument, void* record);    // 0
BB_CONN* BB_Conn(CON* con);                                     // null before BB_Configure

LOCKTYPE SetLockType(const char* text);
const char* GetLockType(int type);
std::string RemoveQuotes(const std::string& value);
// The dictionary revision: 1 when it cannot be prepared, 0 when it cannot be opened, -1 when
// the table holds no row; a null value counts as 1.
int BB_ReadRevision(CON* con);
