// bbruntime.h - a stand-in for the business-language runtime's shared lock objects, for tests.
// FakeRuntime builds a banner segment, a lock segment and a semaphore set from the documented
// layouts under keys of the test's own (a key base as an embedding program registers it), and
// removes exactly those objects when it goes, also when the test fails. The decoders read the
// lock, job and file control entries back from the same layouts, independently of the module
// under test.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

struct FakeLayout {
    int job_slots = 20;
    int lt_entries = 16;         // per partition
    int fc_entries = 8;
    int extra = 0;               // extra partitions
    bool magic = true;           // banner magic for the partition fields
    bool nocount = false;
    int lowest_kept = 0;         // job table header: lowest job kept for the runtime
    bool semaphores = true;      // create the semaphore set
    int nsems = 8;
    int banner_size = 2100;
    long declared_seg_size = 0;  // banner's word at 2004 (0: the real size)
    long fixed_banner_key = 0;   // the manager's own keys (banner, segment, semaphores): this, +1, +2
};

struct FakeRuntime {
    explicit FakeRuntime(const FakeLayout& layout = {});
    ~FakeRuntime();
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    bool ok() const { return seg != nullptr && banner != nullptr; }
    long key_base = 0;           // for wqt_lock_flags with step kKeyStep, ZMR mode
    static constexpr long kKeyStep = 2;
    uint8_t* banner = nullptr;
    uint8_t* seg = nullptr;
    size_t seg_size = 0;
    int semid = -1;
    uint32_t job_off = 0, lt_off = 0, fc_off = 0;
    FakeLayout layout;

    // Writes a lock entry as a runtime job would (raising the in-use count).
    void PlantLock(int slot, pid_t pid, int job, int lock_id, const char* name, uint32_t first, uint32_t last);
    void SetInUseCount(int n);
    void SetHeader16(int offset, uint16_t v);
    void SetHeader32(int offset, uint32_t v);

private:
    int banner_id = -1, seg_id = -1;
};

// Decoded entries.
struct LockEntry { int32_t pid, lock_id, first, last; int in_use, job; std::string name; };
struct JobEntry { int32_t pid; int in_use, kind; std::string user, api1, api2; };
struct FileEntry { uint32_t inode; int device, exclusive, count; std::string name; std::string jobs; };

LockEntry DecodeLock(const FakeRuntime& rt, int partition, int slot);
int DecodeInUseCount(const FakeRuntime& rt);
JobEntry DecodeJob(const FakeRuntime& rt, int job);
// jobs: the job numbers whose bits are set, as "1,3".
FileEntry DecodeFile(const FakeRuntime& rt, int slot);
// Lock entries in use, as "NAME:first-last:job:id" joined by blanks, all partitions.
std::string DescribeLocks(const FakeRuntime& rt);
