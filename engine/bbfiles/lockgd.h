// lockgd.h - GlobalData, the process-wide state the lock modules share: the dispatcher's last
// error and lock id counter, and the attached lock table (segments, semaphore set, the copy of
// the segment header, this process's job). One record per process; the lock table module
// fills it at attach, the dispatcher and the file control table read it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct GlobalData {
    // Dispatcher.
    int last_error = 0;           // the last failure code (-1002 .. -1014)
    int kvt_status = 0;           // in: time-out x 10; out: the KVT request's status code
    bool trace = false;           // request and result lines to standard error
    int next_lock_id = 1;         // restarts at 1 at every attach

    // Lock table: mode and keys.
    bool initialised = false;
    bool zmr = false;             // ZMR keys
    bool lfs = false;             // large-file ZMR keys
    long key_base = -1;           // registered key base (-1: none), used with ZMR keys
    long key_step = 0;
    key_t banner_key = 0, seg_key = 0, sem_key = 0;

    // Attached objects and their real sizes.
    const uint8_t* banner = nullptr;
    uint8_t* seg = nullptr;
    size_t seg_size = 0;
    int semid = -1;
    int sem_count = 0;
    int sem_flags = 0;            // registered flags; SEM_UNDO is always added

    // The segment header, copied at attach.
    uint32_t job_off = 0, lt_off = 0, fc_off = 0, tas_off = 0;
    uint16_t job_slots = 0, lt_entries = 0, fc_entries = 0;
    int extra = 0;                // extra lock-table partitions
    bool nocount = false;         // the table keeps no in-use count: searched whole
    int partition = 0;            // selected partition

    pid_t pid = 0;
    int job = 0;
    char prefix[5] = {};
    std::vector<std::string> global_names;

    // Routines an embedding program may register.
    int (*table_lock)() = nullptr;
    int (*table_unlock)() = nullptr;
    void (*message)(const char*) = nullptr;
    int* tas_report = nullptr;
    uint8_t** seg_report = nullptr;
};

GlobalData& LOCK_Global();
