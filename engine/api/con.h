// con.h - the connection object CON.
// SQLAllocConnect creates a connection with CON_New, SQLConnect connects it (which loads its
// settings, engine/api/conset.h) and SQLFreeConnect destroys it. Everything that lives as long as
// the connection hangs on it and comes from its own pool: the login identity, the settings, the
// dictionary and temporary-file handles, the catalog root, the drivers' storage, the statements,
// the transaction flags, the asynchronous-interrupt record and the catalog-table cache. Its
// diagnostics form its own ERR chain; its trap is the ErrorTrap exception, caught by the
// innermost call-interface entry in progress (engine/api/entry.h).
//
// The record is public because a few modules read or write InternalMode directly (and engine
// code sets it around its own SQL with a ScopedSet, so every exit restores it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "engine/api/objutil.h"

struct CON;

struct ENV;
struct STMT;
struct MemPool;
struct MAP;
struct Catalog;
struct RSET;
struct CAT_EXTSRC;

// Character translation function (ODBC translation DLL signature): option, SQL type, input,
// input length, output, output size, &output length, message buffer, message size, &error code.
using CON_TransFn = int (*)(uint32_t option, int16_t type, const void* in, int32_t inlen,
                            void* out, int32_t outsize, int32_t* outlen, char* msg,
                            int16_t msgsize, int16_t* msglen);
using CON_TableCallback = void (*)(CON* con, void* data);   // final close / unlock of a cached table
using CON_ExitFn = void (*)(int);                            // replacement exit
using CON_ClockFn = time_t (*)();                            // the time the asynchronous tick uses

constexpr size_t kCurrentQualifierMax = 30;   // characters kept of a current qualifier
constexpr int kPercentCount = 5;              // PERCENT UNIQUE, DUPLICATE, RANGE, FILTER, SEQUENTIAL

// A block hung on the connection under a key pointer (compared by address).
struct CON_QualStorage {
    CON_QualStorage* next;
    const void* key;
    void* data;
};

// Catalog-table cache entry.
struct CTABLE {
    char* qualifier;
    char* owner;
    char* name;
    char* subtext;                 // the substitution list in force when the entry was added
    void* data;                    // the cached catalog table
    int32_t inuse;
    int32_t key;
    CON_TableCallback callback;    // final close, or NULL
    CTABLE* next;
};

// Asynchronous-interrupt record (made on first use, kept with the pool).
struct CON_AsyncRecord {
    STMT* stmt;
    int32_t flag;                  // interrupt flag
    int32_t value;                 // resume value
    time_t tick;                   // time of the last tick, seconds since the epoch
};

// Lookup side of the external-source list: the qualifier and owner each entry was added under.
struct CON_ExtIndex {
    CON_ExtIndex* next;
    char* qualifier;
    char* owner;
    CAT_EXTSRC* entry;
};

struct CON {
    OBJ_TAG Tag;                   // CON_TAG
    CON* Next;                     // next connection of the same environment
    MemPool* Pool;
    ENV* Env;
    STMT* Stmts;                   // head of the statement list (linked through the statements)
    ERR* Errors;
    char* ConStr;
    char* DSN;
    char* UID;
    char* PWD;
    char* GR_UID;                  // lower case
    char* GR_PWD;
    char* DictPath;
    char* StartupDir;
    char* WorkingDir;              // setting Directory
    char* TempDir;
    char* NewDictDir;              // setting NewDictionaryDir
    char* FileNamePrefix;
    char* FileNameSuffix;
    char* SearchList;              // parsed list, NULL when none
    char* SubstituteList;          // the client's parsed list in use (directive, SET, CONNECT), NULL when none
    int32_t SubCapacity;           // bytes of each of SubText and SubBuffer
    char* SubText;                 // the client's substitution list's text (also a cache key)
    char* SubBuffer;               // the parsed-list buffer, kept for reuse
    char* ServerSubList;           // the server INI's parsed substitution list, NULL when none
    int32_t Security;              // 0 none, 1 host, 2 internal
    int32_t BecomeUser;
    int32_t UnauthorizedAccess;
    char* SecurityFile;            // NULL: no access lists
    int32_t GR_Security;
    int32_t BecomeDBA;
    int32_t CaseSensitiveEXTTables;
    int32_t Connected;
    MAP* Storage;
    void* DriverFunctions;         // the driver list's table of functions (DS_Function), reached directly
    CON_TransFn ToDriver;
    CON_TransFn ToDataSource;
    uint32_t TransOption;
    int32_t InternalMode;          // engine-internal SQL is running; no accessor
    Catalog* Catalog_;             // catalog root
    void* TFB;                     // page cache
    void* TFS;                     // temporary file system
    int32_t CreateMode;            // dictionary-creation phase 0-3
    CON_QualStorage* QualifiedStorage;
    int32_t ReadOnly;
    int32_t ReadOnlyFloor;         // 1: read-only was imposed at connect; only a new connect clears it
    STMT* LastActiveStmt;
    int32_t KPRCreate;
    int32_t NoExternalDS;
    int32_t Network;                  // made for a client of the network server
    char DaemonHost[64];              // that server's address and port as the client reached them
    int32_t DaemonPort;               //   (the dictionary-creation escape's client goes there too)
    int32_t AutoTransProc;
    int32_t RsetCacheOpen;
    int32_t LockTimeout;
    int32_t DivZeroRtn;
    char* WeekCalc;
    int32_t RollingDateOrigin;     // setting FixedDateOffset
    int32_t CacheNumPgs;
    int32_t CachePgSz;             // bytes
    int32_t TblOwnerSupport;
    int32_t NUM2CHAR;
    int32_t LeftZeroFill;
    int32_t NoTruncate;
    int32_t NoMFIsam;
    int32_t ConversionCheck;
    int32_t LeadingZero;
    int32_t UpdatingDict;
    RSET* UserExprRset;
    int32_t FixedLengthCharType;
    char* SqlOuterJoin;
    int32_t ZeroPadDecimal;
    int32_t AlternativeIndex;
    int32_t InIndexUse;
    double Percent[kPercentCount];
    double RangeFactor;
    double TwoRangeFactor;
    int32_t DefaultRows;
    int32_t MaxPlans;
    int32_t ForceSimilarIndex;
    int32_t IndexStats;
    int32_t DistinctJump;
    int32_t SubqryDistinct;
    int32_t PartialIndex;
    CTABLE* CTables;
    int32_t CacheTables;
    int32_t CopyParams;
    char* DisabledFuncs;           // setting DisableAPI
    int32_t TrueSFU;
    int32_t LockAction;
    int32_t TxnIsolationLevel;
    int32_t TransactionActive;
    int32_t NullDates;
    char* EnabledFuncs;            // setting EnableAPI
    char* UserMsg;                 // directive string
    int32_t BaseCalcDate;
    int32_t MaxRows;
    int32_t CreateMXJKPR;
    int32_t NKTabDef;
    void* KTabDef;
    CAT_EXTSRC* Externals;         // external-source chain, linked through the entries
    CON_ExtIndex* ExtIndex;
    int32_t JoinEngine;
    char* ExternalDSN;             // the data sources pass-through tables may connect to (server INI only)
    char* Qualifier;
    int32_t MXJMultiTransaction;
    int32_t IntTrans;
    int32_t ExtTrans;
    int32_t MXJShowPlan;
    int32_t NullUnknown;
    int32_t SQLStatistics;
    int32_t SQLSpecialColumns;
    int32_t StripUnprintable;
    int32_t AsyncEnable;           // 0 not allowed, 1 allowed and off, 2 on
    int32_t AsyncTick;
    int32_t AsyncCancelUpdates;
    int32_t AsyncExecOnly;
    CON_AsyncRecord* AsyncInterrupt;
    int32_t AllowInvalidDates;
    int32_t HideSystemTables;
    char* DefaultQualifier;
    char* DefaultOwner;
    char* LocalQualifier;
    char* CurrentQualifier;        // CurrentQualifierText when set, else NULL
    char CurrentQualifierText[kCurrentQualifierMax + 1];
    CON_ExitFn ReplacementExit;
    char* SubSeparator;            // the server INI's; splits SearchList and its substitutions
    char* ClientSubSeparator;      // the client's; splits only the client's substitution text
    int32_t SetOptionWarn;
    int32_t TimeoutSeconds;
    int32_t SubChangedNo;
    int32_t AlwaysUpdatable;
    int32_t DummyTransactions;
    int32_t DummyQualifier;
    int32_t ShareFileHandles;
    int32_t MaxStackSize;
    int32_t RefuseLast;
    int32_t UniCodeConvert;
    int32_t IgnoreMaximumGroupBy;
    int32_t JDBCConnection;
    int32_t JDBCNoKPRChange;
    int32_t CreateUserRevokeAll;
    int32_t ExternalTxnOutstanding;
    int32_t MSAccessFixForChar;
    int32_t NoStringTruncate;
    int32_t SWLNoStringTrim;
    int32_t MaxStackData;
    int32_t SortByColName;
    CON_ClockFn Clock;             // NULL: time(); tests give a clock of their own
};

// Creation and release.
CON* CON_New(ENV* env);            // traps on the environment (S1000 invalid INI, S1001 memory)
void CON_Destroy(CON* con);        // S1010 while connected
void CON_Purge(CON* con);          // end of a disconnect
CON* CON_Deref(int32_t handle);    // NULL unless the handle maps to a connection
CON* CON_OK(int32_t handle);       // CON_Deref; marks its diagnostics read, clears LastActiveStmt

// Errors and trap (raising functions post, then throw ErrorTrap; declared below:
// CON_PostError, CON_ODBCError, CON_ODBCErrorWithMsg, CON_Error, CON_ErrorTrap).
[[noreturn]] void CON_Reject(CON* con, const char* text);   // 08004
ERR* CON_GetError(CON* con);

// Memory (CON_Alloc below).
void* CON_Realloc(CON* con, void* block, size_t oldsize, size_t newsize);
char* CON_Strdup(CON* con, const char* text);   // pool copy; NULL for NULL

// Statements.
STMT* CON_GetViewStatement(CON* con, void* view);
STMT* CON_GetQueryPlanStmt(CON* con);
void  CON_UnlockActiveLocks(CON* con);
CON*  CON_SetLastActiveStmt(CON* con, STMT* stmt);
STMT* CON_LastActiveStmt(CON* con);

// Per-connection storage.
void  CON_SetQualifiedStorage(CON* con, const void* key, void* data);
void* CON_QualifiedStorage(CON* con, const void* key);

// Simple accessors.
ENV*  CON_Environment(CON* con);
CON*  CON_SetConStr(CON* con, const char* s);       const char* CON_ConStr(CON* con);
CON*  CON_SetDSN(CON* con, const char* s);          const char* CON_DSN(CON* con);
CON*  CON_SetUID(CON* con, const char* s);          const char* CON_UID(CON* con);
CON*  CON_SetPWD(CON* con, const char* s);          const char* CON_PWD(CON* con);
CON*  CON_SetGR_UID(CON* con, const char* s);       const char* CON_GR_UID(CON* con);
CON*  CON_SetGR_PWD(CON* con, const char* s);       const char* CON_GR_PWD(CON* con);
CON*  CON_SetDictPath(CON* con, const char* s);     const char* CON_DictPath(CON* con);
CON*  CON_SetStartupDir(CON* con, const char* s);   const char* CON_StartupDir(CON* con);
const char* CON_WorkingDir(CON* con);
CON*  CON_SetTempDir(CON* con, const char* s);      const char* CON_TempDir(CON* con);
CON*  CON_SetNewDictDir(CON* con, const char* s);   const char* CON_NewDictDir(CON* con);
CON*  CON_SetSecurity(CON* con, int32_t v);         int32_t CON_Security(CON* con);
int32_t CON_BecomeUser(CON* con);
int32_t CON_UnauthorizedAccess(CON* con);
CON*  CON_SetSecurityFile(CON* con, const char* s); const char* CON_SecurityFile(CON* con);
CON*  CON_SetGR_Security(CON* con, int32_t v);      int32_t CON_GR_Security(CON* con);
CON*  CON_SetBecomeDBA(CON* con, int32_t v);        int32_t CON_BecomeDBA(CON* con);
CON*  CON_SetConnected(CON* con, int32_t v);        int32_t CON_IsConnected(CON* con);
CON*  CON_SetStorage(CON* con, MAP* map);           MAP* CON_Storage(CON* con);
CON*  CON_SetCatalog(CON* con, Catalog* c);         Catalog* CON_Catalog(CON* con);
CON*  CON_SetTFB(CON* con, void* p);                void* CON_TFB(CON* con);
CON*  CON_SetTFS(CON* con, void* p);                void* CON_TFS(CON* con);
CON*  CON_SetCreateMode(CON* con, int32_t v);       int32_t CON_IsCreating(CON* con);
CON*  CON_SetKPRCreate(CON* con, int32_t v);        int32_t CON_KPRCreate(CON* con);
CON*  CON_SetNoExternalDS(CON* con, int32_t v);     int32_t CON_NoExternalDS(CON* con);
CON*  CON_SetNetwork(CON* con, int32_t v);          int32_t CON_Network(CON* con);
CON*  CON_SetDaemonAddress(CON* con, const char* host, int32_t port);
const char* CON_DaemonHost(CON* con);                int32_t CON_DaemonPort(CON* con);   // "" and 0 when unknown
CON*  CON_SetUpdatingDict(CON* con, int32_t v);     int32_t CON_UpdatingDict(CON* con);
CON*  CON_SetUserExprRset(CON* con, RSET* r);       RSET* CON_UserExprRset(CON* con);
CON*  CON_SetTransactionActive(CON* con, int32_t v); int32_t CON_TransactionActive(CON* con);
CON*  CON_SetUserMsg(CON* con, const char* s);      const char* CON_UserMsg(CON* con);
CON*  CON_SetNKTabDef(CON* con, int32_t v);         int32_t CON_NKTabDef(CON* con);
CON*  CON_SetKTabDef(CON* con, void* p);            void* CON_KTabDef(CON* con);
CON*  CON_SetSQLStatistics(CON* con, int32_t v);    int32_t CON_SQLStatistics(CON* con);
CON*  CON_SetSQLSpecialColumns(CON* con, int32_t v); int32_t CON_SQLSpecialColumns(CON* con);
CON*  CON_SetAsyncEnable(CON* con, int32_t v);      int32_t CON_AsyncEnable(CON* con);
CON*  CON_SetReplacementExit(CON* con, CON_ExitFn f); CON_ExitFn CON_ReplacementExit(CON* con);
CON*  CON_SetJDBCConnection(CON* con);              int32_t CON_JDBCConnection(CON* con);
CON*  CON_SetExternalTxnOutstanding(CON* con, int32_t v); int32_t CON_ExternalTxnOutstanding(CON* con);
int32_t CON_SubChangedNo(CON* con);
CON*  CON_SetInternalTrans(CON* con);
CON*  CON_ResetTrans(CON* con);
int32_t CON_IntTrans(CON* con);
int32_t CON_ExtTrans(CON* con);
CON*  CON_SetExternalTrans(CON* con, int32_t v);
int32_t CON_JDBCNoKPRChange(CON* con);             // JDBCConnection and the setting both set

// Read-only. CON_SetReadOnly is the imposing setter of the connect (INI, access list,
// UnauthorizedAccess, the server's "RO" option): setting read-only also sets the floor.
// CON_RequestReadOnly serves client requests (SQL SET, connect option 101, the ReadWrite and
// ReadOnly escapes): it switches freely above the floor; a request to go below it posts S1000
// "Error - Attempt to update read only database" on the connection and returns -1.
CON*  CON_SetReadOnly(CON* con, int32_t v);
int32_t CON_ReadOnly(CON* con);
int   CON_RequestReadOnly(CON* con, int32_t v);

// Internal SQL (with InternalMode set while it runs).
int  CON_ExecuteSQLWithRet(CON* con, const char* text);   // -1 when the set cannot be made
void CON_ExecuteSQL(CON* con, const char* text);          // non-zero result: S9999 and the trap

// Driver numbers.
int32_t CON_TransientType(CON* con);
int32_t CON_TemporaryType(CON* con);
int32_t CON_HashType(CON* con);

// Dictionary bulk transactions.
void CON_StartBulkTrans(CON* con);
void CON_CommitBulkTrans(CON* con);

// Join engine and external sources. The caller links a new entry to the current head
// (CON_External(con, NULL, NULL)) through the entry's own next field before adding it.
int32_t CON_JoinEngine(CON* con);
CON*  CON_SetJoinEngine(CON* con, int32_t flag);
void  CON_AddExternal(CON* con, const char* qualifier, const char* owner, CAT_EXTSRC* entry);
CAT_EXTSRC* CON_External(CON* con, const char* qualifier, const char* owner);
// The data source's ExternalDSN setting: the DSNs external sources may name (no default: none).
CON*  CON_SetExternalDSN(CON* con, const char* list);
const char* CON_ExternalDSN(CON* con);      // NULL when unset

// Qualifiers (also the setters of the settings of the same names).
CON* CON_SetQualifier(CON* con, const char* s);
CON* CON_SetDefaultQualifier(CON* con, const char* s);
CON* CON_SetDefaultOwner(CON* con, const char* s);
CON* CON_SetLocalQualifier(CON* con, const char* s);
CON* CON_SetCurrentQualifier(CON* con, const char* s);
const char* CON_DefaultOwner(CON* con);
const char* CON_LocalQualifier(CON* con);
const char* CON_CurrentQualifier(CON* con);
const char* CON_DefaultQualifier(CON* con);

// Internal result-set cache nesting.
int  CON_RsetCache_fIsOpen(CON* con);
void CON_RsetCache_Open(CON* con);
void CON_RsetCache_Close(CON* con);

// Character translation. The length out pointer may be NULL.
void CON_IniTranslation(CON* con);   // S1000 and the trap when the table cannot be loaded
// Loads the translation table for the connection's data source from the file its server INI
// names (the orvexsd.ini of its startup directory): 0, or 1 when it cannot be loaded.
int TransIniDLL(CON* con);
int  CON_TranslateDSToDriver(STMT* stmt, int type, const char* source, int32_t source_length,
                             char* target, int32_t target_size, int32_t* length_out);
int  CON_TranslateDriverToDS(CON* con, int type, const char* source, int32_t source_length,
                             char* target, int32_t target_size, int32_t* length_out);
void CON_SetTranslation(CON* con, CON_TransFn to_driver, CON_TransFn to_ds);   // installs hooks

// Catalog-table cache.
void* CON_Table(CON* con, const char* qualifier, const char* owner, const char* name, int32_t key,
                int want_callback);
void  CON_AddTable(CON* con, const char* qualifier, const char* owner, const char* name,
                   void* data, int32_t key, CON_TableCallback callback);
void  CON_DropTable(CON* con, const char* name, int32_t key);   // every entry of the name and key
void  CON_CloseFinal(CON* con);
void  CON_UnlockAll(CON* con, CON_TableCallback callback, CON_TableCallback unlock);

// Asynchronous interrupts. A NULL connection means the statement's connection.
void    CON_SetAsyncInterrupt(CON* con, STMT* stmt, int32_t flag);
void    CON_SetAsyncIntValue(CON* con, STMT* stmt, int32_t value);
int32_t CON_AsyncIntValue(CON* con, STMT* stmt);
int32_t CON_AsyncInterrupt(CON* con, STMT* stmt);
int     CON_DueInterrupt(CON* con, STMT* stmt);   // 1 when strictly more than AsyncTick seconds passed
CON*    CON_SetClock(CON* con, CON_ClockFn clock);   // NULL restores time()

// Paths and substitution. The server INI's substitutions apply to whole paths; the client's
// (directive, SET, the CONNECT field) rename names only, before the server's, and a data-file
// name they rename must stay within the data source's directories (Path_BuildLimited).
int  CON_PathBuild(CON* con, const char* name, char* out, int size);
int  CON_SubstituteDst(CON* con, const char* source, char* out, int size);   // client's, then server's
CON* CON_SetSubstituteList(CON* con, const char* list);        // the client's list
CON* CON_SetServerSubstituteList(CON* con, const char* list);  // the server INI's list

// ---- posting diagnostics ----
// Raising functions post an ERR and then throw ErrorTrap (head/trap.h): they never return.
// Posting functions only add the record.
// Connection (posting on its ERR chain; traps end the innermost call-interface call).
void  CON_PostError(const char* file, int line, CON* con, const char* state, int32_t native, const char* text);
[[noreturn]] void CON_ODBCError(const char* file, int line, CON* con, const char* state);
[[noreturn]] void CON_ODBCErrorWithMsg(const char* file, int line, CON* con, int32_t native, const char* state, const char* text);
[[noreturn]] void CON_Error(const char* file, int line, CON* con, int32_t native, const char* text);   // C1000
[[noreturn]] void CON_ErrorTrap(CON* con);
void* CON_Alloc(CON* con, size_t n);                                         // zero-filled, connection pool

// ---- settings the evaluator and the parser read ----
// Each returns the connection's current value of the setting of its name (SET changes it).

int32_t CON_ConversionCheck(CON* con);      // 1: conversion overflows and bad texts are errors
int32_t CON_NullUnknown(CON* con);          // 1: = and <> with a NULL operand are false
int32_t CON_GetDivZeroRtn(CON* con);        // division by zero: 0 gives 0, 1 gives NULL, else 22012
int32_t CON_MaxStackSize(CON* con);         // value stack capacity in items
int32_t CON_MaxStackData(CON* con);         // value stack data area in kilobytes
int32_t CON_SWLNoStringTrim(CON* con);      // 1: keep trailing blanks of CHAR values on pop
int32_t CON_FixedLengthCharType(CON* con);  // 1: pad CHAR columns with blanks on push
int32_t CON_AllowInvalidDates(CON* con);    // 1: text dates are not validated
int32_t CON_LeadingZero(CON* con);          // 1: keep leading zeros of decimal texts
int32_t CON_ZeroPadDecimal(CON* con);       // 1: keep trailing fraction zeros of decimal texts

// Read by the SQL parser.
const char* CON_Qualifier(CON* con);     // qualifier separator; NULL when not set
int CON_DefaultMaxRows(CON* con);   // row limit of a top-level SELECT without TOP; -1 none
int32_t CON_SubqryDistinct(CON* con);       // 1: every subquery is DISTINCT
int32_t CON_IgnoreMaximumGroupBy(CON* con); // 1: no limit of 64 GROUP BY items
// Translates a client text into data-source characters (a plain copy without a translation hook).
int CON_TranslateDriverToDS(CON* con, int type, const char* source, int32_t source_length,
                            char* target, int32_t target_size, int32_t* length_out);
