// conset.cpp - connection settings (see conset.h).
#include "engine/api/conset.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/log.h"
#include "common/path.h"
#include "common/util.h"
#include "head/qss_iface.h"
#include "engine/exec/sfn.h"
#include "head/codes.h"

namespace {

constexpr char kConfigSection[] = "Configuration Settings";
constexpr char kDefaultSection[] = "Data Source Defaults";
constexpr char kSourcesSection[] = "Data Sources";
constexpr int kValueSize = 2049;         // INI buffer of the table rows
constexpr int kTranslationSize = 1024;   // INI buffer of TranslationFile
constexpr int kCostSize = 100;           // INI buffer of the optimiser keys
constexpr size_t kPathMax = 2048;        // paths built here

// Keys only the server INI may set: a directive item or SET for one of them is ignored (WRN), and
// CON_GetIniString leaves the directive layer out for them. This is the one list; the directive
// reader, SET and the single-key lookup all ask CON_ServerOnlyKey. Why each key is here:
const char* const kServerOnlyKeys[] = {
    // Who gets in, as whom, with which rights.
    "Security",             // whether logins are checked at all
    "BecomeUser",           // whether the session takes on the user's Unix identity
    "UnauthorizedAccess",   // whether a failed login is still let in read-only
    "SecurityFile",         // which file holds the access lists
    "JDBCNoKPRChange",      // whether a JDBC client may change the dictionary
    "CreateUserRevokeAll",  // the rights a new GRANT/REVOKE user starts with
    "HideSystemTables",     // whether the dictionary's own tables are shown
    // Which files are opened, created or written.
    "Dictionary",           // the dictionary file
    "Directory",            // the working directory (data files, relative dictionary paths)
    "WorkingDir",           // the same, by its other name
    "TempDir",              // where the scratch and temporary-table files are created
    "NewDictionaryDir",     // where a new dictionary is created
    "SearchList",           // the directories data files are looked for in
    "GenericDirs",          // the directories GENERIC dictionary rows may name files in
    "FileNamePrefix",       // put in front of every data-file name
    "FileNameSuffix",       // put behind every data-file name
    "TranslationFile",      // the character translation file read at connect
    "LogFileDir", "LogFile", "LogFileName", "TransLogDir",   // the server's logs
    "MsgFileDir", "MsgFile",                                 // the message catalogue
    // Which code is loaded.
    "ODBCManager",          // the driver manager library
    "ODBCDLLLib",           // the driver library
    "PassThroughDSN",       // the remote data source a client may be handed on to
    "ExternalDSN",          // the data sources the engine's pass-through tables may connect to
    // How processes share a file: a client that changes one of these stops waiting for, or
    // stops being seen by, the other processes on the same file, and their changes are lost.
    "KPRLOCK",              // record locks of the dictionary store
    "KPRVER",               // the format of a new dictionary, which sets its default locking
    "BBLOCKTYPE",           // the lock manager of the business-language files (NONE: no locks)
    "BBLARGEFILES",         // the large-file variant of that lock manager
    "SLOCK",                // the system record locks on those data files
    "BBLOCKNAME",           // which name the record locks are taken under
    "BBPREFIX",             // the prefix of the lock names in the shared lock table
    "BBGLOBLOCK",           // the global-locks file
    "ZMRMAPSVR",            // the map server the lock manager talks to
    "BBNameSuffix",         // which file a dictionary name opens
    "BBDirectories",        // the directories business-language files may be opened in
    "BBSWL",                // whether changes reach the change-capture plug-in
    "SWL_IDSTRING",         // how the plug-in names this source's changes
    "BBACTIVERECPOS",       // where the runtime's control record keeps its counts
    "BBACTIVERECISMAXREC",  // how those counts are read
    "LockLog",              // whether every lock request is traced to a file on the server
};

const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

bool first_in(const char* s, const char* letters) {
    return s != nullptr && *s != '\0' && std::strchr(letters, *s) != nullptr;
}

char* dup(CON* con, const char* s) { return CON_Strdup(con, s); }

char* dup_upper(CON* con, const char* s) {
    char* p = dup(con, s);
    for (char* c = p; c && *c; ++c) *c = char(std::toupper(static_cast<unsigned char>(*c)));
    return p;
}

// The client's item for key, when the client may set the key; a server-only key given by the
// client is logged and ignored.
bool directive_item(CON* con, const char* key, std::string& out) {
    std::string v;
    if (!ExtractConnStrItem(con->UserMsg, key, v)) return false;
    if (CON_ServerOnlyKey(key)) {
        LOGMSG(con, LOG_WRN, "Client setting %s ignored (server INI only)", key);
        return false;
    }
    out = v;
    return true;
}

// One INI lookup with the value so far as default.
void ini_layer(const char* section, const char* key, std::string& value, int size, const char* file) {
    std::vector<char> buf(size_t(size) + 1, '\0');
    std::string def = value;
    GetIniString(section, key, def.c_str(), buf.data(), size, file);
    value = buf.data();
}

// ---- table rows --------------------------------------------------------------------------------

using StrSetter = int (*)(CON*, const char*);
using IntSetter = int (*)(CON*, int32_t);

struct StrRow {
    const char* key;
    StrSetter set;
    const char* def;
    StrSetter client = nullptr;   // set: what the client gives goes here and the server's to set
};

struct IntRow {
    const char* key;
    IntSetter set;
    const char* def;
};

int nothing_str(CON*, const char*) { return 0; }
int nothing_int(CON*, int32_t) { return 0; }

#define STR_ROW(key, fn, def) {key, [](CON* c, const char* v) { fn(c, v); return 0; }, def}
// A row whose client value is kept apart from the server's.
#define SPLIT_ROW(key, fn, client_fn, def)                                                        \
    {key, [](CON* c, const char* v) { fn(c, v); return 0; }, def,                                \
     [](CON* c, const char* v) { client_fn(c, v); return 0; }}
#define INT_ROW(key, fn, def) {key, [](CON* c, int32_t v) { fn(c, v); return 0; }, def}

// In table order: SubSeparator first, so that SearchList and Substitution are split with the
// separators it sets. The client's SubSeparator and Substitution never replace the server's: a
// client's separator splits only the client's own substitution text, and the client's
// substitutions only rename names within the data source's directories (CON_PathBuild).
const StrRow kStrRows[] = {
    SPLIT_ROW("SubSeparator", CON_SetSubSeparator, CON_SetClientSubSeparator, ""),
    STR_ROW("CurrentQualifier", CON_SetCurrentQualifier, ""),
    STR_ROW("DefaultOwner", CON_SetDefaultOwner, ""),
    STR_ROW("DefaultQualifier", CON_SetDefaultQualifier, ""),
    STR_ROW("Directory", CON_SetWorkingDir, ""),
    STR_ROW("DisableAPI", CON_SetDisabledFuncs, ""),
    STR_ROW("EnableAPI", CON_SetEnabledFuncs, "SQLMoreResults"),
    {"FileHandler", nothing_str, ""},
    STR_ROW("FileNamePrefix", CON_SetFileNamePrefix, ""),
    STR_ROW("FileNameSuffix", CON_SetLocalFileNameSuffix, ""),
    {"Fixed6Char", nothing_str, ""},
    STR_ROW("IndexStats", CON_SetIndexStats, "N"),
    {"InsertUseVirtualColumn", nothing_str, ""},
    STR_ROW("LocalQualifier", CON_SetLocalQualifier, ""),
    {"MapPath", nothing_str, ""},
    STR_ROW("NUM2CHAR", CON_SetNUM2CHAR, "R"),
    STR_ROW("LeftZeroFill", CON_SetLeftZeroFill, "N"),
    STR_ROW("Qualifier", CON_SetQualifier, ""),
    STR_ROW("SearchList", CON_SetSearchList, ""),
    STR_ROW("SQL_OUTER_JOINS", CON_SetSqlOuterJoin, "F"),
    SPLIT_ROW("Substitution", CON_SetServerSubstituteList, CON_SetSubstituteList, ""),
    {"ORVEXNTNETMAP", nothing_str, ""},
    STR_ROW("WeekCalculation", CON_SetWeekCalc, "ODBC"),
};

const IntRow kIntRows[] = {
    {"ACUCreateIndexedFile", nothing_int, "0"},
    INT_ROW("AllowInvalidDates", CON_SetAllowInvalidDates, ""),
    INT_ROW("AlternativeIndex", CON_SetAlternativeIndex, ""),
    INT_ROW("AlwaysUpdatable", CON_SetAlwaysUpdatable, ""),
    {"AsyncAlwaysStillFirst", nothing_int, ""},
    INT_ROW("AsyncByDefault", CON_SetAsyncByDefault, ""),
    INT_ROW("AsyncCancelUpdates", CON_SetAsyncCancelUpdates, ""),
    INT_ROW("AsyncEnable", CON_SetAsyncEnable, ""),
    INT_ROW("AsyncExecOnly", CON_SetAsyncExecOnly, ""),
    INT_ROW("AsyncTick", CON_SetAsyncTick, "3"),
    {"AutoCorrectIndices", nothing_int, "1"},
    INT_ROW("AutoTransProc", CON_SetAutoTransProc, ""),
    INT_ROW("BaseCalcDate", CON_SetBaseCalcDate, ""),
    INT_ROW("CacheNumPgs", CON_SetCacheNumPgs, "64"),
    INT_ROW("CachePageSize", CON_SetCachePgSz, "4"),
    INT_ROW("CacheTables", CON_SetCacheTables, ""),
    {"CaseSensitive", nothing_int, ""},
    INT_ROW("CaseSensitiveEXTTables", CON_SetCaseSensitiveEXTTables, "N"),
    {"CheckPK", nothing_int, "1"},
    INT_ROW("ConversionCheck", CON_SetConversionCheck, "1"),
    INT_ROW("CopyParams", CON_SetCopyParams, "1"),
    INT_ROW("CreateMXJKPR", CON_SetCreateMXJKPR, ""),
    {"DecimalRound", nothing_int, ""},
    INT_ROW("DefaultMaxRows", CON_SetDefaultMaxRows, ""),
    INT_ROW("DistinctJump", CON_SetDistinctJump, "1"),
    INT_ROW("DivZeroRtn", CON_SetDivZeroRtn, "9"),
    INT_ROW("DummyQualifier", CON_SetDummyQualifier, ""),
    INT_ROW("DummyTransactions", CON_SetDummyTransactions, ""),
    {"EnableVarWrite", nothing_int, ""},
    {"FileShare", nothing_int, ""},
    INT_ROW("FixedDateOffset", CON_SetRollingDateOrigin, "!CY+5"),
    INT_ROW("FixedLengthCharType", CON_SetFixedLengthCharType, ""),
    INT_ROW("ForceSimilarIndex", CON_SetForceSimilarIndex, ""),
    INT_ROW("MXJMultiTransaction", CON_SetMXJMultiTransaction, ""),
    INT_ROW("MXJShowPlan", CON_SetMXJShowPlan, ""),
    INT_ROW("HideSystemTables", CON_SetHideSystemTables, ""),
    INT_ROW("IgnoreMaximumGroupBy", CON_SetIgnoreMaximumGroupBy, "1"),
    INT_ROW("JDBCNoKPRChange", CON_SetJDBCNoKPRChange, ""),
    INT_ROW("LeadingZero", CON_SetLeadingZero, "1"),
    INT_ROW("LockAction", CON_SetLockAction, ""),
    INT_ROW("LockTimeout", CON_SetLockTimeout, "-1"),
    INT_ROW("MaxRows", CON_SetDefaultMaxRows, "-1"),
    INT_ROW("MaxStackSize", CON_SetMaxStackSize, "32"),
    INT_ROW("MaxStackData", CON_SetMaxStackData, "32"),
    INT_ROW("MFISAM", CON_SetMFISAM, "1"),
    {"NoDuplicateWarn", nothing_int, ""},
    INT_ROW("NoTruncate", CON_SetNoTruncate, ""),
    INT_ROW("NullDates", CON_SetNullDates, ""),
    INT_ROW("NullUnknown", CON_SetNullUnknown, ""),
    INT_ROW("NumUserTypes", CON_SetLocalNumUserTypes, ""),
    INT_ROW("PartialIndex", CON_SetPartialIndex, ""),
    {"Prefetch", nothing_int, ""},
    {"ReadOnly", [](CON* c, int32_t v) { return CON_RequestReadOnly(c, v); }, ""},
    INT_ROW("RefuseLast", CON_SetRefuseLast, ""),
    {"SculptorDelayIndexOpen", nothing_int, ""},
    INT_ROW("SetInIndexUse", CON_SetInIndexUse, ""),
    INT_ROW("SetOptionWarn", CON_SetSetOptionWarn, ""),
    INT_ROW("ShareFileHandles", CON_SetShareFileHandles, ""),
    INT_ROW("StripUnprintable", CON_SetStripUnprintable, "1"),
    INT_ROW("SubqryDistinct", CON_SetSubqryDistinct, "1"),
    INT_ROW("TableOwnerSupport", CON_SetTblOwnerSupport, "1"),
    INT_ROW("TimeoutSeconds", CON_SetTimeoutSeconds, ""),
    INT_ROW("TrueSFU", CON_SetTrueSFU, ""),
    INT_ROW("TxnIsolationLevel", CON_SetTxnIsolationLevel, "1"),
    INT_ROW("UniCodeConvert", CON_SetUniCodeConvert, "0"),
    {"UpdateUseReadLength", nothing_int, "0"},
    {"UseQuotes", nothing_int, ""},
    {"VarRecordNull", nothing_int, "-1"},
    INT_ROW("ZeroPadDecimal", CON_SetZeroPadDecimal, ""),
    INT_ROW("CreateUserRevokeAll", CON_SetCreateUserRevokeAll, "0"),
    {"MFCreateIndexedFile", nothing_int, "0"},
    INT_ROW("MSAccessFixForChar", CON_SetMSAccessFixForChar, "1"),
    {"ZeroCOMP3NUMSpaces", nothing_int, "0"},
    {"UnikixDebug", nothing_int, "0"},
    INT_ROW("NoStringTruncate", CON_SetNoStringTruncate, "0"),
    INT_ROW("SWLNoStringTrim", CON_SetSWLNoStringTrim, "0"),
    INT_ROW("SortByColName", CON_SetSortByColName, "0"),
};

#undef STR_ROW
#undef SPLIT_ROW
#undef INT_ROW

static_assert(sizeof kStrRows / sizeof kStrRows[0] == 23);
static_assert(sizeof kIntRows / sizeof kIntRows[0] == 77);

// Integer value of a table row's text, from the INI or a SET: Y/y/T/t is 1, anything else atoi
// (so F and N are 0).
int32_t row_int(const char* v) {
    if (first_in(v, "YyTt")) return 1;
    return int32_t(std::atoi(v));
}

// The two INI data-source layers: [Data Source Defaults], then the data source's own section.
void ini_layers(CON* con, const char* key, std::string& value, int size, const char* file_a,
                const char* file_b) {
    ini_layer(kDefaultSection, key, value, size, file_a);
    ini_layer(or_empty(con->DSN), key, value, size, file_b);
}

// Value of a table row at load: default, [Configuration Settings], data-source layers (without
// the directive string when server_only).
std::string row_value(CON* con, const char* key, const std::string& def, const char* ini,
                      bool server_only = false) {
    std::string value = def;
    ini_layer(kConfigSection, key, value, kValueSize, ini);
    if (server_only) ini_layers(con, key, value, kValueSize, ini, ini);
    else GetDSNString(con, key, value.c_str(), value, kValueSize, ini, ini);
    return value;
}

// "0x" and two hexadecimal digits stand for that character; anything else stays as written
// (a 00 would end the text early, so it stays too).
std::string sub_separators(const char* s) {
    std::string v = s;
    size_t pos = 0;
    for (;;) {
        size_t at = v.find("0x", pos);
        if (at == std::string::npos || at + 4 > v.size()) break;
        char hex[3] = {v[at + 2], v[at + 3], '\0'};
        char* end = nullptr;
        long code = std::strtol(hex, &end, 16);
        if (std::isxdigit(static_cast<unsigned char>(hex[0])) && std::isxdigit(static_cast<unsigned char>(hex[1])) &&
            end == hex + 2 && code != 0) {
            v.replace(at, 4, 1, char(code));
            pos = 0;
        } else {
            pos = at + 1;
        }
    }
    return v;
}

std::string startup_ini(CON* con) {
    if (con->StartupDir == nullptr || *con->StartupDir == '\0') return kIniName;
    std::string p = con->StartupDir;
    p += '/';
    p += kIniName;
    return p;
}

std::string current_dir() {
    std::vector<char> buf(kPathMax + 1, '\0');
    if (getcwd(buf.data(), buf.size() - 1) == nullptr) return std::string();
    return buf.data();
}

// Joins base and name as Path_Append does, within kPathMax; empty when it does not fit.
std::string join_path(const std::string& base, const char* name) {
    std::vector<char> buf(kPathMax + 1, '\0');
    if (base.size() >= kPathMax) return std::string();
    std::memcpy(buf.data(), base.data(), base.size());
    if (Path_Append(buf.data(), int(kPathMax), name) != 0) return std::string();
    return buf.data();
}

}  // namespace

// ---- directive string --------------------------------------------------------------------------

int ExtractConnStrItem(const char* directives, const char* key, std::string& out) {
    if (directives == nullptr || *directives == '\0' || key == nullptr || *key == '\0') return 0;
    std::string work = directives;
    // Quoted items: "key=value" may hold ";" and "=" in its value.
    size_t pos = 0;
    for (;;) {
        size_t open = work.find('"', pos);
        if (open == std::string::npos) break;
        size_t close = work.find('"', open + 1);
        if (close == std::string::npos) break;
        std::string item = work.substr(open + 1, close - open - 1);
        size_t eq = item.find('=');
        if (eq == std::string::npos) break;
        if (cbeq(item.substr(0, eq).c_str(), key)) {
            out = item.substr(eq + 1);
            return 1;
        }
        size_t end = close + 1;
        if (end < work.size() && work[end] == ';') ++end;
        work.erase(open, end - open);
        pos = open;
    }
    // Plain items; items without "=" after the matching one belong to its value.
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= work.size()) {
        size_t semi = work.find(';', start);
        if (semi == std::string::npos) semi = work.size();
        if (semi > start) items.push_back(work.substr(start, semi - start));
        start = semi + 1;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        size_t eq = items[i].find('=');
        if (eq == std::string::npos || !cbeq(items[i].substr(0, eq).c_str(), key)) continue;
        std::string value = items[i].substr(eq + 1);
        for (size_t j = i + 1; j < items.size() && items[j].find('=') == std::string::npos; ++j) {
            value += ';';
            value += items[j];
        }
        out = value;
        return 1;
    }
    return 0;
}

int CON_ServerOnlyKey(const char* key) {
    for (const char* k : kServerOnlyKeys)
        if (cbeq(k, key)) return 1;
    return 0;
}

// ---- data-source layers ------------------------------------------------------------------------

int GetDSNString(CON* con, const char* key, const char* def, std::string& out, int size,
                 const char* file_a, const char* file_b) {
    std::string value = or_empty(def);
    ini_layers(con, key, value, size, file_a, file_b);
    directive_item(con, key, value);
    out = value;
    return 0;
}

int GetDSNBoolean(CON* con, const char* key, int def, const char* file_a, const char* file_b) {
    int v = GetIniBoolean(kDefaultSection, key, def, file_a);
    v = GetIniBoolean(or_empty(con->DSN), key, v, file_b);
    std::string item;
    if (directive_item(con, key, item)) {
        if (first_in(item.c_str(), "0FfNn")) v = 0;
        else if (first_in(item.c_str(), "1TtYy")) v = 1;
    }
    return v;
}

int GetDSNInt(CON* con, const char* key, int def, const char* file_a, const char* file_b) {
    int v = GetIniInt(kDefaultSection, key, def, file_a);
    v = GetIniInt(or_empty(con->DSN), key, v, file_b);
    std::string item;
    if (directive_item(con, key, item) && !item.empty()) v = std::atoi(item.c_str());
    return v;
}

int CON_GetIniString(CON* con, const char* key, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    std::string ini = startup_ini(con);
    std::string value;
    // The INI service keeps size - 2 characters of a value; one byte more gives the caller its
    // size - 1, cut below.
    const int layer = int(std::min<size_t>(size, INT_MAX - 1)) + 1;
    ini_layer(kConfigSection, key, value, layer, ini.c_str());
    GetDSNString(con, key, value.c_str(), value, layer, ini.c_str(), ini.c_str());
    size_t n = std::min(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return int(n);
}

// ---- the load ----------------------------------------------------------------------------------

int CON_PreConfig(CON* con) {
    ResetLogLevel();
    // A new connect: whatever read-only an earlier connect imposed no longer holds.
    con->ReadOnlyFloor = 0;
    con->ReadOnly = 0;

    if (con->StartupDir == nullptr || *con->StartupDir == '\0') {
        std::string cwd = current_dir();
        CON_SetStartupDir(con, cwd.c_str());
    }

    std::string ini;
    bool installation = false;
    if (access(kInstallIni, R_OK) == 0) {
        ini = kInstallIni;
        installation = true;
    } else if (errno == EACCES) {
        return -1;
    } else {
        ini = startup_ini(con);
    }
    const char* file = ini.c_str();

    if (installation) {
        char active[21] = {0};
        GetIniString(kSourcesSection, or_empty(con->DSN), "Not Active", active, sizeof active, file);
        if (qnstrnicmp(active, "Not Active", 20) == 0) return -2;
    }

    std::string trans;
    GetDSNString(con, "TranslationFile", "", trans, kTranslationSize, file, file);
    if (!trans.empty()) CON_IniTranslation(con);

    // A new connect: nothing of an earlier connect's client substitutions holds.
    con->ClientSubSeparator = nullptr;
    for (const StrRow& r : kStrRows) {
        std::string v = row_value(con, r.key, r.def, file, r.client != nullptr);
        r.set(con, v.c_str());
        if (r.client != nullptr) {
            std::string item;
            ExtractConnStrItem(con->UserMsg, r.key, item);
            r.client(con, item.c_str());
        }
    }
    for (const IntRow& r : kIntRows) {
        std::string def = r.def;
        if (def == "!CY+5") def = std::to_string(Current_Year() + 5);
        std::string v = row_value(con, r.key, def, file);
        if (std::strcmp(r.key, "ReadOnly") == 0) continue;   // settled below
        r.set(con, row_int(v.c_str()));
    }

    std::string manager, dlllib;
    GetDSNString(con, "ODBCManager", "", manager, kValueSize, file, file);
    if (!manager.empty()) XDLL_managername(manager.c_str());
    GetDSNString(con, "ODBCDLLLib", "", dlllib, kValueSize, file, file);
    if (!dlllib.empty()) XDLL_dlllib(dlllib.c_str());
    std::string external_dsn;
    GetDSNString(con, "ExternalDSN", "", external_dsn, kValueSize, file, file);
    CON_SetExternalDSN(con, external_dsn.c_str());

    const char* tmpdir = std::getenv("TMPDIR");
    std::string temp;
    GetDSNString(con, "TempDir", tmpdir != nullptr ? tmpdir : "/tmp", temp, kValueSize, file, file);
    CON_SetTempDir(con, temp.c_str());

    // ReadOnly: what the server INI says is imposed; the client may only add read-only.
    if (con->KPRCreate) {
        con->ReadOnly = 0;
    } else {
        int imposed = GetIniBoolean(kDefaultSection, "ReadOnly", 0, file);
        imposed = GetIniBoolean(or_empty(con->DSN), "ReadOnly", imposed, file);
        if (imposed) CON_SetReadOnly(con, 1);
        std::string item;
        if (ExtractConnStrItem(con->UserMsg, "ReadOnly", item) && first_in(item.c_str(), "1TtYy"))
            CON_RequestReadOnly(con, 1);
    }

    std::string dict;
    GetDSNString(con, "Dictionary", or_empty(con->DSN), dict, kValueSize, file, file);
    if (!File_Exists(dict.c_str()) && (dict.empty() || dict[0] != '/')) {
        std::string base = (con->WorkingDir != nullptr && *con->WorkingDir) ? con->WorkingDir : or_empty(con->StartupDir);
        dict = join_path(base, dict.empty() ? or_empty(con->DSN) : dict.c_str());
    }
    if (dict.empty()) return -2;
    CON_SetDictPath(con, dict.c_str());

    std::string security;
    GetDSNString(con, "Security", "None", security, kValueSize, file, file);
    if (cbeq(security.c_str(), "None") || cbeq(security.c_str(), "NULL")) CON_SetSecurity(con, 0);
    else if (cbeq(security.c_str(), "Host")) CON_SetSecurity(con, 1);
    else if (cbeq(security.c_str(), "Internal")) CON_SetSecurity(con, 2);
    else CON_SetSecurity(con, 1);

    con->BecomeUser = GetDSNBoolean(con, "BecomeUser", 0, file, file);
    con->UnauthorizedAccess = GetDSNBoolean(con, "UnauthorizedAccess", 0, file, file);

    std::string secfile;
    GetDSNString(con, "SecurityFile", "No File", secfile, kValueSize, file, file);
    if (secfile == "No File") con->SecurityFile = nullptr;
    else if (secfile.empty() || secfile[0] == '*') con->SecurityFile = dup(con, file);
    else con->SecurityFile = dup(con, secfile.c_str());

    std::string newdict;
    ini_layer(kConfigSection, "NewDictionaryDir", newdict, kValueSize, file);
    CON_SetNewDictDir(con, newdict.c_str());

    CON_SetCostValues(con, file, file);

    if (con->TrueSFU && con->NoMFIsam) {
        LOGMSG(con, LOG_ERR, "Cannot use TrueSFU with MFIsam=Y");
        CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, 0, SQLSTATE_GENERAL_ERROR, "Cannot use TrueSFU with MFIsam=Y");
    }

    if (con->WorkingDir != nullptr && *con->WorkingDir) {
        if (chdir(con->WorkingDir) != 0)
            LOGMSG(con, LOG_WRN, "Cannot change to the directory %s", con->WorkingDir);
    }
    return 0;
}

// ---- SET ---------------------------------------------------------------------------------------

int CON_SetSpecial(CON* con, const char* key, const char* value) {
    value = or_empty(value);
    LOGMSG(con, LOG_DBG, "SET [%s] -> [%s]", or_empty(key), LOG_SecretName(or_empty(key)) ? "" : value);
    if (key == nullptr || *key == '\0') return -1;
    if (CON_ServerOnlyKey(key)) {
        LOGMSG(con, LOG_WRN, "SET %s refused (server INI only)", key);
        return -1;
    }
    for (const StrRow& r : kStrRows)
        if (cbeq(r.key, key)) return (r.client != nullptr ? r.client : r.set)(con, value);
    for (const IntRow& r : kIntRows)
        if (cbeq(r.key, key)) return r.set(con, row_int(value));
    return -1;
}

// ---- optimiser settings ------------------------------------------------------------------------

void CON_SetCostValues(CON* con, const char* file_a, const char* file_b) {
    static const char* const suffixes[kPercentCount] = {"UNIQUE", "DUPLICATE", "RANGE", "FILTER", "SEQUENTIAL"};
    auto read_double = [&](const std::string& key) {
        std::string v;
        GetDSNString(con, key.c_str(), "", v, kCostSize, file_a, file_b);
        return v.empty() ? -1.0 : std::strtod(v.c_str(), nullptr);
    };
    for (int i = 0; i < kPercentCount; ++i) con->Percent[i] = read_double(std::string("PERCENT") + suffixes[i]);
    con->RangeFactor = read_double("RANGEFACTOR");
    con->TwoRangeFactor = read_double("TWORANGEFACTOR");
    con->DefaultRows = GetDSNInt(con, "DEFAULTROWS", -1, file_a, file_b);
    con->MaxPlans = GetDSNInt(con, "MAXPLANS", -1, file_a, file_b);
}

void CON_CopyCostValues(CON* con, double percent[kPercentCount], double* rangefactor,
                        double* tworangefactor, int32_t* defaultrows, int32_t* maxplans) {
    for (int i = 0; i < kPercentCount; ++i)
        if (con->Percent[i] >= 0 && con->Percent[i] <= 100) percent[i] = con->Percent[i];
    if (con->RangeFactor >= 0 && con->RangeFactor <= 1) *rangefactor = con->RangeFactor;
    if (con->TwoRangeFactor >= 0 && con->TwoRangeFactor <= 1) *tworangefactor = con->TwoRangeFactor;
    if (con->DefaultRows >= 0) *defaultrows = con->DefaultRows;
    if (con->MaxPlans >= 0) *maxplans = con->MaxPlans;
}

namespace {

// A section every server INI has for itself (any case, trailing blanks and a ".kpr" ending not
// counting, as the INI writer finds headers), or an access list.
bool fixed_or_access_section(std::string name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() >= 4 && qnstrnicmp(name.c_str() + name.size() - 4, ".kpr", 4) == 0) name.resize(name.size() - 4);
    for (const char* f : {kConfigSection, kDefaultSection, kSourcesSection, "Debug"})
        if (cbeq(name.c_str(), f)) return true;
    return name.size() > 7 && qnstrnicmp(name.c_str() + name.size() - 7, "_Access", 7) == 0;
}

// 1 when name is listed in [Data Sources] of the INI file and not "Not Active".
bool listed_source(const char* name, const char* file) {
    char active[21] = {0};
    GetIniString(kSourcesSection, name, "Not Active", active, sizeof active, file);
    return qnstrnicmp(active, "Not Active", 20) != 0;
}

}  // namespace

int CON_CheckNewDictionary(CON* con, std::string& why) {
    const char* dsn = or_empty(con->DSN);
    const char* section = Path_Filename(dsn);
    if (*section == '\0' || fixed_or_access_section(section)) {
        why = std::string("cannot create: the data source name ") + dsn + " names no data source";
        return -1;
    }
    if (access(kInstallIni, R_OK) == 0) {
        // The load has found the DSN listed; the section that gets the key must be one too.
        if (listed_source(dsn, kInstallIni) && listed_source(section, kInstallIni)) return 0;
        why = std::string("cannot create: ") + section + " is not a data source of the server INI";
        return -1;
    }
    // Without the installation's list of data sources, only a plain name, whose section and
    // file are its own: a path would let the client choose where the file is made.
    if (Is_Path(dsn)) {
        why = std::string("cannot create: the data source path ") + dsn + " is not a listed data source";
        return -1;
    }
    return 0;
}

void CON_SetNewDictPath(CON* con) {
    if (con->DSN == nullptr || Is_Path(con->DSN)) return;
    if (con->NewDictDir == nullptr || *con->NewDictDir == '\0') return;
    std::string path = join_path(con->NewDictDir, con->DSN);
    if (!path.empty()) CON_SetDictPath(con, path.c_str());
}

const char* CON_SubSeparator(CON* con) {
    return (con->SubSeparator != nullptr && *con->SubSeparator) ? con->SubSeparator : kDefaultSubSeparators;
}

// ---- string settings ---------------------------------------------------------------------------

CON* CON_SetSubSeparator(CON* con, const char* s) {
    if (s == nullptr || *s == '\0') return con;
    con->SubSeparator = dup(con, sub_separators(s).c_str());
    return con;
}

CON* CON_SetClientSubSeparator(CON* con, const char* s) {
    if (s == nullptr || *s == '\0') return con;
    con->ClientSubSeparator = dup(con, sub_separators(s).c_str());
    return con;
}

CON* CON_SetWorkingDir(CON* con, const char* s) { if (s && *s) con->WorkingDir = dup(con, s); return con; }
CON* CON_SetDisabledFuncs(CON* con, const char* s) { con->DisabledFuncs = dup(con, or_empty(s)); return con; }
const char* CON_DisabledFuncs(CON* con) { return con->DisabledFuncs; }
CON* CON_SetEnabledFuncs(CON* con, const char* s) { con->EnabledFuncs = dup(con, or_empty(s)); return con; }
const char* CON_EnabledFuncs(CON* con) { return con->EnabledFuncs; }
CON* CON_SetFileNamePrefix(CON* con, const char* s) { if (s && *s) con->FileNamePrefix = dup(con, s); return con; }
const char* CON_FileNamePrefix(CON* con) { return con->FileNamePrefix; }
CON* CON_SetFileNameSuffix(CON* con, const char* s) { if (s && *s) con->FileNameSuffix = dup(con, s); return con; }
const char* CON_FileNameSuffix(CON* con) { return con->FileNameSuffix; }
CON* CON_SetLocalFileNameSuffix(CON* con, const char* s) { return CON_SetFileNameSuffix(con, s); }

CON* CON_SetIndexStats(CON* con, const char* s) {
    if (first_in(s, "1TtYy")) con->IndexStats = 1;
    else if (first_in(s, "Pp")) con->IndexStats = 2;
    else if (first_in(s, "Aa")) con->IndexStats = 3;
    else con->IndexStats = 0;
    return con;
}
int32_t CON_IndexStats(CON* con) { return con->IndexStats; }
CON* CON_SetNUM2CHAR(CON* con, const char* s) { con->NUM2CHAR = first_in(s, "Rr") ? 1 : 0; return con; }
int32_t CON_NUM2CHAR(CON* con) { return con->NUM2CHAR; }
CON* CON_SetLeftZeroFill(CON* con, const char* s) { con->LeftZeroFill = first_in(s, "Yy") ? 1 : 0; return con; }
int32_t CON_LeftZeroFill(CON* con) { return con->LeftZeroFill; }

CON* CON_SetSearchList(CON* con, const char* s) {
    if (s == nullptr || *s == '\0') {
        con->SearchList = nullptr;
        return con;
    }
    int size = int(std::strlen(s)) + 4;
    con->SearchList = static_cast<char*>(CON_Alloc(con, size_t(size)));
    List_Parse(con->SearchList, size, s, CON_SubSeparator(con));
    return con;
}
const char* CON_SearchList(CON* con) { return con->SearchList; }
CON* CON_SetSqlOuterJoin(CON* con, const char* s) { con->SqlOuterJoin = dup_upper(con, or_empty(s)); return con; }
const char* CON_SqlOuterJoin(CON* con) { return con->SqlOuterJoin; }
CON* CON_SetWeekCalc(CON* con, const char* s) { if (s && *s) con->WeekCalc = dup_upper(con, s); return con; }
const char* CON_GetWeekCalc(CON* con) { return con->WeekCalc; }

// ---- integer settings with rules of their own --------------------------------------------------

CON* CON_SetCacheNumPgs(CON* con, int32_t v) {
    if (v < 16) v = 16;
    char buf[256] = {0};
    CON_GetIniString(con, "CacheNumPages", buf, sizeof buf);
    long pages = std::atol(buf);
    if (pages != 0 && pages > v && pages <= INT32_MAX) v = int32_t(pages);
    con->CacheNumPgs = v;
    return con;
}
int32_t CON_CacheNumPgs(CON* con) { return con->CacheNumPgs; }

CON* CON_SetCachePgSz(CON* con, int32_t kb) {
    if (kb < 2) kb = 16;
    if (kb > INT32_MAX / 1024) kb = INT32_MAX / 1024;   // bytes must fit the 32-bit field
    con->CachePgSz = kb * 1024;
    return con;
}
int32_t CON_CachePgSz(CON* con) { return con->CachePgSz; }

CON* CON_SetRollingDateOrigin(CON* con, int32_t v) { con->RollingDateOrigin = (v >= 0 && v <= 99) ? v : 0; return con; }
int32_t CON_GetRollingDateOrigin(CON* con) { return con->RollingDateOrigin; }
CON* CON_SetMFISAM(CON* con, int32_t v) { con->NoMFIsam = v == 0 ? 1 : 0; return con; }
int32_t CON_NoMFIsam(CON* con) { return con->NoMFIsam; }
CON* CON_SetAsyncByDefault(CON* con, int32_t v) { if (v) con->AsyncEnable = 2; return con; }
CON* CON_SetDefaultMaxRows(CON* con, int32_t v) { con->MaxRows = v; return con; }
int32_t CON_DefaultMaxRows(CON* con) { return con != nullptr ? con->MaxRows : -1; }
CON* CON_SetLocalReadOnly(CON* con, int32_t v) { CON_RequestReadOnly(con, v); return con; }
CON* CON_SetLocalNumUserTypes(CON* con, int32_t) { return con; }
CON* CON_SetTblOwnerSupport(CON* con, int32_t v) { con->TblOwnerSupport = v; return con; }
int32_t CON_TblOwnerSupport(CON* con) { return con->TblOwnerSupport; }
CON* CON_SetDivZeroRtn(CON* con, int32_t v) { con->DivZeroRtn = v; return con; }
int CON_GetDivZeroRtn(CON* con) { return con != nullptr ? con->DivZeroRtn : 9; }
CON* CON_SetInIndexUse(CON* con, int32_t v) { con->InIndexUse = v; return con; }
int32_t CON_InIndexUse(CON* con) { return con->InIndexUse; }
CON* CON_SetSetOptionWarn(CON* con, int32_t v) { con->SetOptionWarn = v; return con; }
int32_t CON_SetOptionWarn(CON* con) { return con->SetOptionWarn; }
CON* CON_SetJDBCNoKPRChange(CON* con, int32_t v) { con->JDBCNoKPRChange = v; return con; }

#define CON_DEFINE_PLAIN_INT(Key)                                                                 \
    CON* CON_Set##Key(CON* con, int32_t v) { con->Key = v; return con; }                          \
    int32_t CON_##Key(CON* con) { return con != nullptr ? con->Key : 0; }
CON_PLAIN_INT_SETTINGS(CON_DEFINE_PLAIN_INT)
#undef CON_DEFINE_PLAIN_INT
