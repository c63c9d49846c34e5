// kvtserver.h - a stand-in KVT lock server for tests.
// Builds the control area, lock area, semaphore set and message queue of either server revision
// under keys of the test's own, writes the check file in a private directory, and keeps a child
// process holding bytes 4-7 of it as the running server does. Everything it made goes when it
// does (IPC_RMID of its own objects only), also when the test fails. The decoder reads lock
// records back from the documented layouts, independently of the client.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

// A server of revision 3 where every client looks for one, a daemon's sessions included: the
// check file /kvt/rev3check.m, keys from 32000, queue 123 (machine-wide: tests that make it hold
// a resource lock). It refuses (ok() false) when any of them is there already, and removes only
// what it made, /kvt itself when it made that directory.
struct KvtServerPlaces {};

struct FakeKvtServer {
    // Revision 2 clients create the lock area and holder table when missing: without_rev2_areas
    // leaves them to the client (the server still removes them, under its keys, at the end).
    FakeKvtServer(int revision, int method = 100, int lock_capacity = 8, int use_capacity = 6,
                  bool without_rev2_areas = false);
    FakeKvtServer(KvtServerPlaces, int lock_capacity, int use_capacity);
    ~FakeKvtServer();
    FakeKvtServer(const FakeKvtServer&) = delete;
    FakeKvtServer& operator=(const FakeKvtServer&) = delete;

    bool ok() const { return ctl && (locks || without_areas) && semid >= 0 && qid >= 0 && holder > 0; }
    void StopHolding();          // the server "stops": bytes 4-7 are no longer locked
    // Where the client must look (give these to kvt_places()).
    std::string dir;
    long base = 0;
    long queue = 0;
    int revision;
    uint8_t* ctl = nullptr;
    uint8_t* locks = nullptr;
    int semid = -1, qid = -1;
    pid_t holder = -1;

    struct Record { int32_t pid; int kvt_pid, id; bool waiter; std::string name; int32_t first, last; int timeout; };
    int Active() const;
    int Waiting() const;
    Record Active(int i) const;
    Record Waiting(int k) const;          // k = 0 is the first waiting record (top slot)
    void PlantActive(const Record& r);    // another client's record
    void PlantWaiting(const Record& r);
    int ClientPid(int kvt_pid) const;     // revision 3 slot table
    int UseCounts() const;                // open-file entries, shared and exclusive
    void PlantClient(int kvt_pid, pid_t pid);   // a client's slot in the revision 3 table
    // As the server does for a client whose check-file lock has gone: its active records and
    // its slot go (pid compared as the records keep it).
    void DropClient(pid_t pid);
    std::string Describe() const;         // active records "NAME:first-last:id[w]" by blanks

private:
    void Make(int method, int lock_capacity, int use_capacity, const std::string& check);
    int ctl_id = -1, locks_id = -1, holders_id = -1;
    int capacity;
    bool without_areas;
    int release_fd = -1;
    bool own_dir = true;     // the directory is the server's to remove
    std::string check_file;  // made here (removed at the end)
};
