// inival.h - validation of the server INI file orvexsd.ini and its directive tables.
// The daemon validates the file line by line against the built-in directive tables at start-up
// and, before each accept, whenever the file changed (checkIniFile); every accepted directive is
// kept in memory, and once the file has been read, lookups of the server INI (GetIniString,
// ini.h) are answered from these tables (GetDirectiveValue). Sections in error are marked, and
// getIniValidStatus tells the network server whether a data source may be connected to. Every
// problem goes to the log with the line number concerned. Owns the validated tables (one
// process-wide record; session processes inherit it through fork).
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include <sys/types.h>

// One row of a directive table; a row with no name ends a table.
struct Vinfo {
    const char* name;      // compared case-blind, trailing blanks not counting
    int type;              // VINFO_BOOL .. VINFO_PATH
    const char* valid;     // list of valid values, or NULL
    const char* minimum;   // range (types 2 and 3), or NULL
    const char* maximum;
    const char* def;       // returned by the typed lookups when the directive is absent; or NULL
};

// Directive types.
enum : int {
    VINFO_BOOL = 1,    // one character of the valid list, or yes / no
    VINFO_INT = 2,     // integer within [minimum, maximum]
    VINFO_DOUBLE = 3,  // floating-point number within [minimum, maximum]
    VINFO_TEXT = 4,    // text; with a valid list, its upper case must occur in the list's
    VINFO_PATH = 5,    // path or free text, anything passes
};

// The directive tables (directives.cpp).
extern const Vinfo Vinfo_config[];    // [Configuration Settings]
extern const Vinfo Vinfo_default[];   // [Data Source Defaults]
extern const Vinfo Vinfo_dsd[];       // data-source sections
extern const Vinfo Vinfo_debug[];     // [Debug]

// Kinds of stored values.
enum : int { INIKIND_BOOL = 1, INIKIND_INT = 2, INIKIND_DOUBLE = 3, INIKIND_TEXT = 4 };

// One accepted directive.
struct IniDirective {
    std::string name;     // the table's own spelling (the line's in Data Sources and access sections)
    std::string text;     // INIKIND_TEXT
    long ival = 0;        // INIKIND_BOOL (0 or 1) and INIKIND_INT
    double dval = 0;      // INIKIND_DOUBLE
    int kind = INIKIND_TEXT;
    const Vinfo* row = nullptr;   // its table row (NULL in Data Sources and access sections)
};

// One validated section.
struct IniSection {
    std::string name;                   // header name without trailing blanks
    int error = 0;                      // a directive or the header failed: connections refused
    int skip = 0;                       // the rest of the section is skipped
    std::vector<IniDirective> slots;    // in file order
};

constexpr int INI_MIN_DSD = 250;          // data-source sections at least allowed (MaxDSD)
constexpr int INI_PATH_SIZE = 257;        // the path buffer of checkIniFile / getVIniFile
constexpr const char* INI_SYSTEM_FILE = "/usr/vuzedor/orvexsd.ini";   // used when readable

// What checkIniFile remembers of the file it last validated. Modification time (with its
// nanoseconds), size and inode are all compared, so that two edits within one second, or a
// file replaced by a rename, are not missed.
struct IniStamp {
    bool valid = false;    // false: nothing remembered yet
    timespec mtime{};
    off_t size = 0;
    ino_t ino = 0;
    dev_t dev = 0;
};

// Locating and validating.
int getVIniFile(char* path, int size);             // the server INI's path; 0, or -1 (logged)
int checkIniFile(char* path, IniStamp* stamp);     // 1 unchanged, 0 read clean, -1 missing or in error
int readOrvexsdFile(const char* path);             // reads and validates into the tables; 0 or -1

// 0 when the data source may be used; non-zero when its security and access checks fail, or an
// error is marked on its section, its access section or a fixed section, or its section was
// dropped because the section limit was reached.
int getIniValidStatus(const char* dsn);

// The table lookup behind GetIniString: the stored value, else def; at most capacity - 1
// characters and a NUL. Returns the number of characters copied.
int GetDirectiveValue(const char* section, const char* key, const char* def, char* dest,
                      int capacity);

// The same with the key compared exactly (case and trailing blanks count).
int GetDirectiveValueExact(const char* section, const char* key, const char* def, char* dest,
                           int capacity);

// Flags.
void setIniFileError(int flag);
int  getIniFileError();
void setTooManyDSDsError(int flag);
int  getTooManyDSDsError();
void setDirectiveCheck(int flag);
int  getDirectiveCheck();

// 0 when the name is longer than 7 characters and ends in "_Access" (exact case), else -1.
int section_Access(const char* name);

// Typed lookups: the stored value when present, else the table's default. getIniVString copies
// at most capacity - 1 characters and a NUL (an empty text when there is neither).
void   getIniVString(const char* section, const char* directive, char* dest, int capacity);
long   getIniVInt(const char* section, const char* directive);
double getIniVDouble(const char* section, const char* directive);

// The messages the last validation logged, in order, one text each (without the log's header).
const std::vector<std::string>& getIniMessages();

void printDirectives();   // every section and directive to standard output
void freeMemory();        // empties the tables
