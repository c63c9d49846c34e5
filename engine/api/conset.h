// conset.h - connection settings.
// At connect, CON_PreConfig loads about 120 settings of a connection (fields of CON, con.h) from
// the server INI file orvexsd.ini and from the connection's directive string (key=value items
// separated by ";", sent by the client with CONNECT). A value is looked up in layers, each later
// one overriding the earlier when it gives the key: the default, [Configuration Settings] (table
// rows and CON_GetIniString only), [Data Source Defaults], the data source's own section, the
// directive string. SQL SET changes a table setting of a live connection (CON_SetSpecial); other
// modules read single keys with CON_GetIniString.
//
// Keys that decide who gets in, what may be written, which files are opened, which code is
// loaded and how processes share a file are taken from the server INI only: a directive item or
// SET for one of them is ignored and logged at WRN (the one list, with the reason for each key,
// is kServerOnlyKeys in conset.cpp). ReadOnly from a client can only make the connection
// read-only (see CON_RequestReadOnly, con.h). File-name substitutions from the client (directive,
// SET, the CONNECT field) are kept apart from the server's: they rename data files only within
// the data source's own directories (see CON_PathBuild, con.h), and a client's SubSeparator
// splits only the client's own substitution text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/api/con.h"

constexpr char kInstallIni[] = "/usr/vuzedor/orvexsd.ini";   // the installation's server INI
constexpr char kIniName[] = "orvexsd.ini";
constexpr char kDefaultSubSeparators[] = ";,:";

// Directive string. Finds the item of key (quoted items first, then plain ones; see conset.cpp)
// and copies its whole value into out. Returns 1 when found (out written), 0 otherwise.
int ExtractConnStrItem(const char* directives, const char* key, std::string& out);

// 1 for a key that only the server INI may set.
int CON_ServerOnlyKey(const char* key);

// Data-source layers. Each INI layer is one GetIniString lookup into a buffer of size bytes,
// getting the value so far as its default; then the directive item (for keys the client may set)
// replaces it. GetDSNBoolean: first letter 0/F/N gives 0, 1/T/Y gives 1, else the value so far.
int GetDSNString(CON* con, const char* key, const char* def, std::string& out, int size,
                 const char* file_a, const char* file_b);
int GetDSNBoolean(CON* con, const char* key, int def, const char* file_a, const char* file_b);
int GetDSNInt(CON* con, const char* key, int def, const char* file_a, const char* file_b);

// [Configuration Settings] (default empty), then the data-source layers, of the orvexsd.ini in
// the connection's start-up directory. At most size - 1 characters and a NUL; the length.
int CON_GetIniString(CON* con, const char* key, char* out, size_t size);

// The load at connect: 0 loaded, -1 the installation INI exists but may not be read, -2 data
// source not active or no dictionary path. Translation-table and TrueSFU failures trap (S1000).
int CON_PreConfig(CON* con);

// SQL SET of a table setting: 0, or -1 for an unknown key, a server-only key (WRN logged) or a
// read-only request below the connection's floor.
int CON_SetSpecial(CON* con, const char* key, const char* value);

// Optimiser settings.
void CON_SetCostValues(CON* con, const char* file_a, const char* file_b);
// Hands over each value only when in range (percentages 0-100, factors 0-1, counts >= 0),
// leaving the planner's own value otherwise.
void CON_CopyCostValues(CON* con, double percent[kPercentCount], double* rangefactor,
                        double* tworangefactor, int32_t* defaultrows, int32_t* maxplans);

void CON_SetNewDictPath(CON* con);           // DictPath = NewDictDir joined with a plain DSN
// Whether a new dictionary may be made for the connection's DSN, whose file-name part names the
// INI section that gets its Dictionary key: 0 yes; -1 (why says it) when that names a section of
// the server's own or an access list, when the DSN or that section is not listed in [Data
// Sources] of the installation's INI, or, without that INI, when the DSN is a path.
int CON_CheckNewDictionary(CON* con, std::string& why);
const char* CON_SubSeparator(CON* con);      // the setting, else ";,:"

// String settings (strxref rows) and their readers.
CON* CON_SetSubSeparator(CON* con, const char* s);      // "0x" and two hex digits: that character
CON* CON_SetClientSubSeparator(CON* con, const char* s);  // the same, for the client's substitutions only
CON* CON_SetWorkingDir(CON* con, const char* s);        // Directory; empty changes nothing
CON* CON_SetDisabledFuncs(CON* con, const char* s);     const char* CON_DisabledFuncs(CON* con);
CON* CON_SetEnabledFuncs(CON* con, const char* s);      const char* CON_EnabledFuncs(CON* con);
CON* CON_SetFileNamePrefix(CON* con, const char* s);    const char* CON_FileNamePrefix(CON* con);
CON* CON_SetFileNameSuffix(CON* con, const char* s);    const char* CON_FileNameSuffix(CON* con);
CON* CON_SetLocalFileNameSuffix(CON* con, const char* s);
CON* CON_SetIndexStats(CON* con, const char* s);        int32_t CON_IndexStats(CON* con);
CON* CON_SetNUM2CHAR(CON* con, const char* s);          int32_t CON_NUM2CHAR(CON* con);
CON* CON_SetLeftZeroFill(CON* con, const char* s);      int32_t CON_LeftZeroFill(CON* con);
CON* CON_SetSearchList(CON* con, const char* s);        const char* CON_SearchList(CON* con);
CON* CON_SetSqlOuterJoin(CON* con, const char* s);      const char* CON_SqlOuterJoin(CON* con);
CON* CON_SetWeekCalc(CON* con, const char* s);          const char* CON_GetWeekCalc(CON* con);

// Integer settings (intxref rows) with a rule of their own.
CON* CON_SetCacheNumPgs(CON* con, int32_t v);       int32_t CON_CacheNumPgs(CON* con);
CON* CON_SetCachePgSz(CON* con, int32_t kb);        int32_t CON_CachePgSz(CON* con);   // bytes
CON* CON_SetRollingDateOrigin(CON* con, int32_t v); int32_t CON_GetRollingDateOrigin(CON* con);
CON* CON_SetMFISAM(CON* con, int32_t v);            int32_t CON_NoMFIsam(CON* con);
CON* CON_SetAsyncByDefault(CON* con, int32_t v);
CON* CON_SetDefaultMaxRows(CON* con, int32_t v);    // both DefaultMaxRows and MaxRows
CON* CON_SetLocalReadOnly(CON* con, int32_t v);     // a client request (CON_RequestReadOnly)
CON* CON_SetLocalNumUserTypes(CON* con, int32_t v); // no effect
CON* CON_SetTblOwnerSupport(CON* con, int32_t v);   int32_t CON_TblOwnerSupport(CON* con);
CON* CON_SetDivZeroRtn(CON* con, int32_t v);
CON* CON_SetInIndexUse(CON* con, int32_t v);        int32_t CON_InIndexUse(CON* con);
CON* CON_SetSetOptionWarn(CON* con, int32_t v);     int32_t CON_SetOptionWarn(CON* con);
CON* CON_SetJDBCNoKPRChange(CON* con, int32_t v);   // read with CON_JDBCNoKPRChange (con.h)

// Integer settings stored as given: CON_Set<Key>(con, value) and CON_<Key>(con).
#define CON_PLAIN_INT_SETTINGS(X)                                                                \
    X(AllowInvalidDates) X(AlternativeIndex) X(AlwaysUpdatable) X(AsyncCancelUpdates)            \
    X(AsyncExecOnly) X(AsyncTick) X(AutoTransProc) X(BaseCalcDate) X(CacheTables)                \
    X(CaseSensitiveEXTTables) X(ConversionCheck) X(CopyParams) X(CreateMXJKPR) X(DistinctJump)   \
    X(DummyQualifier) X(DummyTransactions) X(FixedLengthCharType) X(ForceSimilarIndex)           \
    X(MXJMultiTransaction) X(MXJShowPlan) X(HideSystemTables) X(IgnoreMaximumGroupBy)            \
    X(LeadingZero) X(LockAction) X(LockTimeout) X(MaxStackSize) X(MaxStackData) X(NoTruncate)    \
    X(NullDates) X(NullUnknown) X(PartialIndex) X(RefuseLast) X(ShareFileHandles)                \
    X(StripUnprintable) X(SubqryDistinct) X(TimeoutSeconds) X(TrueSFU) X(TxnIsolationLevel)      \
    X(UniCodeConvert) X(ZeroPadDecimal) X(CreateUserRevokeAll) X(MSAccessFixForChar)             \
    X(NoStringTruncate) X(SWLNoStringTrim) X(SortByColName)

#define CON_DECLARE_PLAIN_INT(Key) CON* CON_Set##Key(CON* con, int32_t v); int32_t CON_##Key(CON* con);
CON_PLAIN_INT_SETTINGS(CON_DECLARE_PLAIN_INT)
#undef CON_DECLARE_PLAIN_INT
