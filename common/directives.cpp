// directives.cpp - the directive tables of orvexsd.ini (declared in inival.h).
#include "common/inival.h"

namespace {

// Lists that recur.
constexpr const char* kBool = "YyTt1 NnFf0";
// Narrower than kBool: the letters T and F and the digits 1 and 0 are left out, so rows using this
// list name only Y and N in either case. There is no blank between the yes and no letters.
constexpr const char* kYN = "YyNn";
// Same four letters as kYN, but with a blank between the yes pair and the no pair, as kBool has
// between its two groups. The strings differ, so swapping one for the other changes the table data
// even though the letters match.
constexpr const char* kYsN = "Yy Nn";
// Bounds are kept as text because a Vinfo row holds strings throughout. This is -2^31, the lowest
// 32-bit int, used where a row sets no narrower lower limit, such as MaxPlans.
constexpr const char* kIntMin = "-2147483648";
// This is 2^31 - 1, the upper bound for rows with no tighter limit. A number up to here still fits
// the int that GetIniInt returns after atoi; a larger bound would admit values that it cannot
// represent.
constexpr const char* kIntMax = "2147483647";

}  // namespace

// The default is a parameter because the rows differ: most start at "N", ConversionCheck starts at
// "Y", and CaseSensitive passes nullptr, which leaves the row without a default. Both bounds stay
// null, since the list describes the accepted letters. Its first group holds the letters
// boolean_of turns into 1, its second those it turns into 0.
#define B1(name, def) {name, VINFO_BOOL, kBool, nullptr, nullptr, def}
// The default is fixed at "N", so a switch that must start on cannot use this form and needs B1 or
// a row of its own.
#define YN(name) {name, VINFO_BOOL, kYN, nullptr, nullptr, "N"}
// Differs from YN only in taking the list with the blank. The default is again fixed at "N", so
// LockLog, for one, is off in every table that holds it unless it is set.
#define YSN(name) {name, VINFO_BOOL, kYsN, nullptr, nullptr, "N"}
// Limits and default must be string literals or constants such as kIntMax, not bare numbers. For
// example, I2("LogLevel", "0", "4", "0") becomes {"LogLevel", VINFO_INT, nullptr, "0", "4", "0"}.
// A null default, as the port rows have, means the table supplies no number.
#define I2(name, lo, hi, def) {name, VINFO_INT, nullptr, lo, hi, def}
// Same layout as I2 with a different type tag, for limits that carry a fraction. PercentFilter
// runs from 0.0 to 100.00 and starts at 50.0, while RangeFactor runs from 0.0 to 1.0 and has no
// default. Percentages and factors therefore use different scales, and a new row must pick the
// right one.
#define D3(name, lo, hi, def) {name, VINFO_DOUBLE, nullptr, lo, hi, def}
// A null list means the row names no set of accepted words. Where a list is given, blanks separate
// its entries, as in "None Host", so an entry cannot itself contain a blank. Rows such as CHECKPK
// pass kBool here yet keep the text type, so changing them to B1 would change their type tag.
#define T4(name, list, def) {name, VINFO_TEXT, list, nullptr, nullptr, def}
// Carries only a name and a default, with neither list nor bounds. A default of "" is a real empty
// text, as for SWL_LIBRARY, and differs from nullptr, which gives none.
#define P5(name, def) {name, VINFO_PATH, nullptr, nullptr, nullptr, def}

// The closing {} has a null name and marks the end without a separate count, so new rows belong
// above it. Several names, such as TimeoutSeconds, MaxStackData and LockLog, also stand in
// DATA_SOURCE_ROWS as separate rows: a changed limit or default here does not carry over there.
// The port rows accept 1024 to 65535, which leaves out the privileged ports and stops at the
// highest 16-bit number. The include of inival.h matters too, because a const array at namespace
// scope is private to its source file unless declared extern beforehand.
const Vinfo Vinfo_config[] = {
    B1("TableOwnerSupport", "N"), B1("ProfilerTrace", "N"), B1("ProfilerON", "N"),
    B1("CopyUIDtoGRUID", "N"), B1("CopyUIDtoFHUID", "N"), B1("BigFetch", "N"),
    B1("NoStringTruncate", "N"), B1("ConversionCheck", "Y"), B1("UniCodeConvert", "Y"),
    YN("NumericDefaultDouble"), YN("Checkyn"), YN("SetOptionWarn"),
    I2("CacheNumPages", "0", kIntMax, "64"), I2("CachePageSize", "0", kIntMax, "2"),
    I2("TempTablePages", "512", kIntMax, "512"), I2("MaxDSD", "250", kIntMax, "250"),
    I2("LogLevel", "0", "4", "0"), I2("NTPRIORITY", "1", "5", "0"),
    I2("TimeoutSeconds", "0", kIntMax, "0"), I2("MaxStackSize", "0", kIntMax, "0"),
    I2("MaxStackData", "0", kIntMax, "32"), I2("HTTPPort", "1024", "65535", nullptr),
    I2("DefaultPort", "1024", "65535", nullptr), I2("Port", "1024", "65535", nullptr),
    T4("LeftZeroFill", kBool, "N"), T4("NOTRUNCATE", kBool, "N"), T4("CISAM5ISREAD", kBool, "N"),
    T4("CHECKPK", kBool, "Y"), T4("MFISAM", kBool, "Y"), T4("SHOWLOGICALLYDELETED", kBool, "Y"),
    T4("NUM2CHAR", "Rr Ll", nullptr), T4("ORVEXNTNETMAP", nullptr, ""),
    T4("MaxLogSize", nullptr, nullptr), T4("DefaultServer", nullptr, nullptr),
    T4("ODBCVer", nullptr, nullptr), T4("DSDrivers", nullptr, nullptr),
    T4("FileHandler", nullptr, nullptr), T4("FHUserName", nullptr, nullptr),
    T4("FHPassword", nullptr, nullptr), T4("FHREDIR", nullptr, nullptr),
    T4("KPRVER", nullptr, nullptr), T4("KPRLOCK", nullptr, nullptr),
    T4("SubSeparator", nullptr, nullptr), T4("COMPSTORAGE", nullptr, nullptr),
    T4("AdminUsers", nullptr, nullptr),
    // The "Unix" shell escape and the "Append" directory of the escape commands: off unless set.
    B1("EnableShellEscape", "N"), P5("AppendDir", nullptr),
    // Generator constants of the old GRANT/REVOKE password scramble, "multiplier,increment":
    // without them rows still in that form cannot log in.
    T4("GRScrambleConstants", nullptr, nullptr),
    T4("AssertLevel", nullptr, nullptr), T4("Server", nullptr, nullptr),
    // The server's listening address: 127.0.0.1 when absent, "*" every interface.
    T4("ListenAddress", nullptr, nullptr),
    // The HTTP gateway's listening address: 127.0.0.1 when absent, "*" every interface.
    T4("HTTPListenAddress", nullptr, nullptr),
    P5("DataTypeMapFile", nullptr), P5("NewDictionaryDir", nullptr), P5("MsgFileDir", nullptr),
    P5("LogFileName", nullptr), P5("LogFileDir", nullptr), P5("HTTPContent", nullptr),
    P5("Description", nullptr), P5("TransLogDir", nullptr),
    // The BB lock trace log, and the change-capture library (an absolute path; empty: none).
    YSN("LockLog"), P5("SWL_LIBRARY", ""),
    {},
};

// [Data Source Defaults] and the data-source sections share every row but BaseCalcDate.
// The last six rows are connection settings read from the data-source layers that an INI file
// must be able to set.
#define DATA_SOURCE_ROWS(BASECALCDATE)                                                          \
    B1("FileShare", "N"), B1("UnauthorizedAccess", "N"), B1("ForceSimilarIndex", "N"),          \
    B1("DummyTransactions", "N"), B1("DummyQualifier", "N"), B1("NullDates", "N"),              \
    B1("AllowInvalidDates", "N"), B1("ShowWholeFile", "N"), B1("EnableVarWrite", "N"),          \
    B1("UpdateUseReadLength", "N"), B1("AlternativeIndex", "N"), B1("AlwaysUpdatable", "N"),    \
    B1("ShareFileHandles", "N"), B1("RefuseLast", "N"), B1("SetInIndexUse", "N"),               \
    B1("AutoCorrectIndices", "N"), B1("AsyncEnable", "N"), B1("AsyncByDefault", "N"),           \
    B1("AsyncExecOnly", "N"), B1("AsyncCancelUpdates", "N"), B1("AsyncAlwaysStillFirst", "N"),  \
    B1("AutoTransProc", "N"), B1("BecomeUser", "N"), B1("FixedLengthCharType", "N"),            \
    B1("LeadingZero", "N"), B1("SculptorDelayIndexOpen", "N"), B1("StripUnprintable", "N"),     \
    B1("IgnoreMaximumGroupBy", "N"), B1("NoDuplicateWarn", "N"), B1("OpenExclusive", "N"),      \
    B1("Prefetch", "N"), B1("ReadOnly", "N"), B1("ZeroPadDecimal", "N"),                        \
    B1("ZeroCOMP3NUMSpaces", "N"), B1("DistinctJump", "N"), B1("PartialIndex", "N"),            \
    B1("CacheTables", "N"), B1("CopyParams", "N"), B1("TrueSFU", "N"),                          \
    B1("HideSystemTables", "N"), B1("DecimalRound", "N"), B1("CreateUserRevokeAll", "N"),       \
    B1("UFSuppressIONDRErrors", "N"), B1("MFCreateIndexedFile", "N"),                           \
    B1("ACUCreateIndexedFile", "N"), B1("NoStringTruncate", "N"), B1("SWLNoStringTrim", "N"),   \
    B1("UnikixDebug", "N"), B1("UsePAM", "N"), B1("SortByColName", "N"),                        \
    B1("ConversionCheck", "Y"), B1("UniCodeConvert", "Y"), B1("SubqryDistinct", "Y"),           \
    B1("MSAccessFixForChar", "Y"),                                                              \
    YN("CreateMXJKPR"), YN("MXJMultiTransaction"), YN("MXJShowPlan"), YN("NullUnknown"),        \
    YN("JDBCNoKPRChange"), YN("SetOptionWarn"),                                                 \
    YSN("BBLASTKEY"), YSN("BBSDOSPARAM"), YSN("BBUNIQUEBBLINK"), YSN("BBLARGEFILES"),           \
    YSN("LockLog"), YSN("BBACTIVERECISMAXREC"), YSN("BBREUSE"), YSN("BBSWL"),                   \
    YSN("MFREDOFILEINFO"),                                                                      \
    I2("MaxPlans", kIntMin, kIntMax, nullptr), I2("MaxRows", "-1", kIntMax, nullptr),           \
    I2("ACULocksPerFile", "1", kIntMax, nullptr), I2("ACUMaxLocks", "1", kIntMax, nullptr),     \
    I2("ACUMaxFiles", "1", kIntMax, nullptr), I2("DefaultRows", "1", "100000", "100"),          \
    I2("AsyncTick", "-1", "1000", "3"), I2("DivZeroRtn", "0", "9", "0"),                        \
    I2("FixedDateOffset", "0", "99", nullptr), I2("LockTimeout", "-1", "32000", "0"),           \
    I2("TranslationOption", "0", "0", "0"), I2("Abort", "0", "0", "0"),                         \
    BASECALCDATE,                                                                               \
    I2("LockAction", "0", "3", "0"), I2("TxnIsolationLevel", "0", "2", "0"),                    \
    I2("BBLOCKNAME", "0", "2", "0"), I2("TimeoutSeconds", "0", kIntMax, "0"),                   \
    I2("MaxStackSize", "0", kIntMax, "0"), I2("MaxStackData", "0", kIntMax, "32"),              \
    I2("BBJULIANFLAGS", "0", "16777215", "155648"), I2("BBREVISION", "2", "3", "2"),             \
    I2("BBACTIVERECPOS", "1", "11", "11"), I2("Port", "1024", "65535", nullptr),             \
    D3("PercentUnique", "0.0", "100.00", "0.0"), D3("PercentDuplicate", "0.0", "100.00", "1.0"), \
    D3("PercentRange", "0.0", "100.00", "2.0"), D3("PercentFilter", "0.0", "100.00", "50.0"),   \
    D3("PercentSequential", "0.0", "100.00", "100.0"), D3("RangeFactor", "0.0", "1.0", nullptr), \
    D3("TwoRangeFactor", "0.0", "1.0", nullptr),                                                \
    T4("LeftZeroFill", kBool, "N"), T4("NOTRUNCATE", kBool, "N"),                               \
    T4("CaseSensitiveEXTTables", kBool, "N"), T4("CHECKPK", kBool, "Y"),                        \
    T4("MFISAM", kBool, "Y"), T4("SHOWLOGICALLYDELETED", kBool, "Y"),                           \
    T4("NUM2CHAR", "Rr Ll", nullptr), T4("Security", "None Host", "None"),                      \
    T4("IndexStats", "YyTt1 NnFf0PpAa", "N"), T4("SQL_OUTER_JOINS", "N Y P F", nullptr),        \
    T4("WeekCalculation", "U W V ODBC", nullptr),                                               \
    /* BB is the driver's own word for the WQT lock type */                                     \
    T4("BBLOCKTYPE", "WQT ZMR KVT NONE NOTDEF BB", "NOTDEF"),                                   \
    T4("SLOCK", "Y T N YES NO TABLE", "NO"),                                                    \
    T4("FileNamePrefix", nullptr, ""), T4("FileNameSuffix", nullptr, ""),                       \
    T4("ODBCManager", nullptr, ""), T4("ODBCDLLLib", nullptr, ""), T4("BBPREFIX", nullptr, ""), \
    /* the one remote data source a client may reach through this one (pass-through mode) */  \
    T4("PassThroughDSN", nullptr, ""),                                                          \
    /* the data sources the engine's tables of other databases may connect to */             \
    T4("ExternalDSN", nullptr, ""),                                                             \
    T4("BBNAMESUFFIX", nullptr, ""), T4("BBGLOBLOCK", nullptr, ""),                             \
    /* the directories business-language files may be opened in, beside the working one */     \
    T4("BBDirectories", nullptr, ""),                                                           \
    T4("SWL_IDSTRING", nullptr, ""), T4("BBCRAMDGBB", nullptr, " ,-."),                         \
    T4("BBCRAMSDOS", nullptr, " /,."), T4("BBKEYFILLCHAR", nullptr, "0"),                       \
    T4("FileHandler", nullptr, nullptr), T4("FHUserName", nullptr, nullptr),                    \
    T4("FHPassword", nullptr, nullptr), T4("FHREDIR", nullptr, nullptr),                        \
    T4("Dictionary", nullptr, nullptr), T4("ACUConfigFile", nullptr, nullptr),                  \
    T4("Substitution", nullptr, nullptr), T4("VarRecordNull", nullptr, nullptr),                \
    T4("InsertUseVirtualColumn", nullptr, nullptr), T4("DBLDIR", nullptr, nullptr),             \
    T4("PROJECT", nullptr, nullptr), T4("DisableAPI", nullptr, nullptr),                        \
    T4("EnableAPI", nullptr, nullptr), T4("DSDrivers", nullptr, nullptr),                       \
    T4("Fixed6Char", nullptr, nullptr), T4("KPRVER", nullptr, nullptr),                         \
    T4("KPRLOCK", nullptr, nullptr), T4("SubSeparator", nullptr, nullptr),                      \
    T4("COMPSTORAGE", nullptr, nullptr), T4("DefaultQualifier", nullptr, nullptr),              \
    T4("DefaultOwner", nullptr, nullptr), T4("LocalQualifier", nullptr, nullptr),               \
    T4("Qualifier", nullptr, nullptr), T4("Server", nullptr, nullptr),                          \
    P5("Directory", nullptr), P5("SecurityFile", nullptr), P5("Description", nullptr),          \
    P5("Searchlist", nullptr), P5("TempDir", nullptr), P5("TranslationFile", nullptr),          \
    P5("TranslationDLL", nullptr), P5("ZMRMAPSVR", "ZMRMAP"),                                   \
    B1("CaseSensitive", nullptr), I2("DefaultMaxRows", "-1", kIntMax, nullptr),                 \
    I2("NumUserTypes", kIntMin, kIntMax, nullptr), B1("UseQuotes", nullptr),                    \
    T4("CurrentQualifier", nullptr, nullptr), T4("MapPath", nullptr, nullptr)

// The BaseCalcDate row is passed in as a macro argument; the parentheses of I2 shield its commas,
// so it counts as one argument. Here it takes the full int range and has no default, so the table
// itself can tell an unset date from one set to 0. The macro ends without a comma, which is why
// one follows the call before the end marker.
const Vinfo Vinfo_default[] = {
    DATA_SOURCE_ROWS(I2("BaseCalcDate", kIntMin, kIntMax, nullptr)),
    {},
};

// Only BaseCalcDate differs from Vinfo_default: it starts at "0", and its lower limit is one above
// kIntMin, so -2147483648 is within the other table's range but outside this one. Every other row
// comes from the shared macro, so an edit there changes both tables at once. A row that must
// differ between them needs a macro parameter, as this one has.
const Vinfo Vinfo_dsd[] = {
    DATA_SOURCE_ROWS(I2("BaseCalcDate", "-2147483647", kIntMax, "0")),
    {},
};

// Both rows are free text with no list and no default, so the table gives no value for either when
// the INI file leaves it out. As in the other tables, the empty last row marks the end and must
// stay last.
const Vinfo Vinfo_debug[] = {
    T4("NetMonInput", nullptr, nullptr),
    T4("NetMonOutput", nullptr, nullptr),
    {},
};
