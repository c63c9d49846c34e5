// tfs.h - the temporary file system of one connection.
// Each connection owns one scratch file, "sql%d.tmp" with the process id (".1", ".2" ... added
// for the other connections of the process that hold one at the same time), in which the work
// tables of its statements live as up to 32 logical files. Files grow page by page in extents
// of 128 pages; a logical page maps to its place in the scratch file through the file's extent
// map. Nothing is cached here: the work tables move pages through the page cache (tfsb.h),
// which calls TFS_IO for handles 1024..1055. Made at connect (TFS_Init, after TFSB_Init), kept
// in the connection's pool (CON_TFS), closed and removed at disconnect (TFS_CloseAll).
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

struct CON;

constexpr int32_t kTfsFirstHandle = 1024;   // handle of slot 0
constexpr int kTfsFiles = 32;               // logical files at once
constexpr int32_t kTfsExtentPages = 128;    // pages of one extent
constexpr int32_t kTfsDefaultTablePages = 512;   // TempTablePages when the setting is empty or 0
constexpr int kTfsPathMax = 1024;

// Error codes (native error of the S0000 "TFS Error" diagnostic).
constexpr int32_t kTfsNoExtent = -101;      // no free extent, or the file holds TempTablePages extents
constexpr int32_t kTfsBadPage = -102;       // page beyond the file's extents
constexpr int32_t kTfsSeek = -103;
constexpr int32_t kTfsShortRead = -104;
constexpr int32_t kTfsShortWrite = -105;
constexpr int32_t kTfsBadHandle = -106;     // outside 1024..1055, or a slot not open

// The private files of connections. Of the connections of a process that hold a file of one
// kind at the same time, the first is named "<stem><pid><ext>" and each other one
// "<stem><pid><ext>.<n>" with the lowest number n that is free, so connections of one process
// never share, nor remove, each other's file; a process alone with one connection keeps the
// plain name.
enum : int { kTfsScratchNames = 0, kTfsTempStoreNames = 1 };   // the two kinds
int32_t     TFS_TakeNameSlot(int kind);                 // 0 for the plain name, else n
void        TFS_FreeNameSlot(int kind, int32_t slot);   // -1 does nothing
std::string TFS_PrivateName(const char* stem, const char* ext, int32_t slot);

// One logical file.
struct TFS_FILE {
    int32_t handle;         // 1024 + slot while open; 0 when free
    int32_t extents;        // extents the file holds
    int32_t used;           // pages used in its last extent (0..128)
    int32_t* map;           // TempTablePages entries: extent number of the 1st, 2nd ... extent
};

struct TFS {
    CON* con;
    int fd;                 // the scratch file, -1 once closed
    char path[kTfsPathMax];
    dev_t dev;              // identity of the file created, so only it is removed
    ino_t ino;
    int32_t name_slot;      // TFS_TakeNameSlot's number of the name; -1 once given back
    int32_t table_pages;    // TempTablePages: bitmap bytes and most extents per file
    uint8_t* bitmap;        // bit 0x80 of byte i is extent 8i; set = in use
    TFS_FILE* files[kTfsFiles];
};

// Connect and disconnect.
void TFS_Init(CON* con);        // creates the scratch file; C1000 and the trap when it cannot
void TFS_CloseAll(CON* con);    // closes every file, then closes and removes the scratch file
TFS* TFS_Of(CON* con);          // the connection's record, NULL before TFS_Init

// TempTablePages of this process: read from the connection's settings on first need, then kept.
int32_t TFS_TempTablePages(CON* con);

// Logical files.
int32_t TFS_Open(CON* con);                          // handle, or -1 when all 32 are open (nothing posted)
int32_t TFS_Allocate(CON* con, int32_t handle);      // appends a page: its number, or -1
void    TFS_Close(CON* con, int32_t handle);         // drops its cached pages unwritten, frees its extents
void    TFS_Swap(CON* con, int32_t a, int32_t b);    // exchanges the contents (and cached pages) of two files
int32_t TFS_NumPages(CON* con, int32_t handle);      // pages allocated, -1 for a file not open
off_t   TFS_PageOffset(CON* con, int32_t handle, int32_t page);   // byte offset in the scratch file, -1 when none

// Page I/O: the page cache's function for TFS handles; 0 or -1 (with "TFS Error" posted).
int TFS_IO(CON* con, int write, int32_t handle, int32_t page, uint8_t* data);
int TFS_Read(TFS* tfs, int32_t handle, int32_t page, uint8_t* buffer);
int TFS_Write(TFS* tfs, int32_t handle, int32_t page, const uint8_t* data);
