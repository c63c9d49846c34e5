// ufc.h - the runtime's file control table: which job has which business-language file open,
// shared or exclusively. A file opened exclusively by one job cannot be opened by any other, and
// a file open anywhere cannot be opened exclusively. Files are known by inode and device (cut to
// the table's 32 and 16 bits), so two paths to one file are one entry. The table lies in the
// lock segment (sizes from the attached lock table, see lockgd.h); every change runs under the
// table routines (semaphore 3). Each process keeps a private list of channels, one per open.
// Entry (32 bytes, native order): 0 inode (32-bit), 4 device, 6 exclusive, 8 open count (16-bit),
// 10 name (19 characters and NUL). After the last entry, one bitmap per entry of
// job slots / 8 + 1 bytes: bit (job - 1) set while that job has the file open.
#pragma once
#include <cstdint>

constexpr int UFC_ENTRY = 32;
constexpr int UFC_NAME_MAX = 19;
constexpr int UFC_CHANNELS = 50;   // channels the dispatcher asks for

int  UFC_Init(int (*lock)(), int (*unlock)(), int channels, uint8_t* table, int job);
void UFC_Init_Ext(void (*message)(const char*), uint8_t* channel_list,
                  int (*extra_open_count)(uint32_t inode, uint16_t device));
void UFC_UserNumber(int job);
int  UFC_ShareFile(uint32_t inode, uint16_t device, const char* name, int channel);      // 0 or -1
int  UFC_ExclusiveFile(uint32_t inode, uint16_t device, const char* name, int channel);  // 0 or -1
int  UFC_ReleaseFile(uint32_t inode, uint16_t device, int channel);                      // 0 or -1
int  UFC_FindFile(uint32_t inode, uint16_t device);   // 1 when this job has the file registered
int  UFC_Clear();
void UFC_Finish();

// Bitmap access by entry index.
void uFCset_bit(int entry, int job);
void uFCunset_bit(int entry, int job);
int  uFCtest_bit(int entry, int job);
void uFCclear_all_bits(int entry);
int  uFCrecount(int entry);
// Appends the job numbers whose bits are set (at most max) and raises *count.
void uFC_get_sys9(int entry, int* count, int16_t* list, int max);
