// bbinit.h - set-up of one BB table: its BBF (bb.h) built from the BB dictionary tables - the
// logical file and where its description lives (the bb_logfile row, a VL file beside the data
// file or the data source's PARAM file), the table kind, the fields with their kinds and null
// values, the indexes with their key parts, the selector and the array group. Rows that would
// make the record layer read or write outside a record or key are refused here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bbfiles/bb.h"

struct TAB;

// Description of a logical file.
struct BB_LFINFO {
    char logical[12] = {};
    std::string data_file;
    long start = 0;
    int reclen = 0;
    long last_record = 0;
    int flags = 0;            // BBLF_ bits
    char letters[11] = {};    // upper-cased ftype
};
constexpr int BBLF_S = 1;     // letter S
constexpr int BBLF_B = 2;     // letter B (not with S)
constexpr int BBLF_A = 4;     // letter A
constexpr int BBLF_P = 8;     // with S: letter P or a start above 1

constexpr int BB_VL_ENTRY = 32;
constexpr int BB_PARAM_ENTRY = 42;
constexpr int BB_PARAM_HEADER = 512;
constexpr size_t BB_DESCRIPTION_MAX = 16u << 20;   // a VL or PARAM file larger than this is refused

int BB_Initialise(TAB* tab);                      // 0, or -1 after a table error
int BB_DoInitialise(TAB* tab, int updating);      // updating: no VL/PARAM look-up, no expression
void GetTabType(const char* letters, const char* tabtype, BBF* bbf);
int ReadLogFile(BB_CONN* conn, TAB* tab, BB_LFINFO* info, int updating);
int GetVLInfo(TAB* tab, BB_LFINFO* info);
int GetParamInfo(TAB* tab, BB_LFINFO* info);
int Str2AsciiBytes(const char* text, std::vector<uint8_t>& out, int* count);   // 0 / -1
[[noreturn]] void InitError(TAB* tab, const std::string& text);
BBF* BB_TableBBF(TAB* tab);                       // the table's BBF, null before set-up
