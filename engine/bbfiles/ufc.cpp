// ufc.cpp - the file control table (see ufc.h).
#include "engine/bbfiles/ufc.h"

#include <cstring>
#include <new>

#include "engine/bbfiles/lockgd.h"

namespace {

// Records which job has which file open, in a table shared by the jobs and a channel list private
// to the process. Register picks a channel, takes the table lock, finds or fills an entry, sets
// the job's bit and writes the channel last; UFC_ReleaseFile drops the job's bit along with its
// last channel for the file. In a shared entry the count is of jobs, not opens, so it can be
// rebuilt from the bitmap. UFC_Init must come first: ready() fails before it and after UFC_Finish.
struct UfcState {
    uint8_t* table = nullptr;
    int entries = 0;
    int job_slots = 0;
    int bitmap_len = 0;
    int job = 0;
    int (*lock)() = nullptr;
    int (*unlock)() = nullptr;
    void (*message)(const char*) = nullptr;
    int (*extra_open_count)(uint32_t, uint16_t) = nullptr;
    int channels = 0;
    uint8_t* channel_list = nullptr;
    bool own_list = false;
};
UfcState g_ufc;

constexpr int F_INODE = 0, F_DEV = 4, F_EXCL = 6, F_COUNT = 8, F_NAME = 10;

// memcpy lets the table and channel list start at any address; a cast to a wider pointer would
// need alignment.
uint16_t ld16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
uint32_t ld32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
void st16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void st32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

uint8_t* entry(int i) { return g_ufc.table + size_t(i) * UFC_ENTRY; }
// Bitmaps follow the last entry. With 60 entries and 3-byte bitmaps, bitmap(2) starts at 60 * 32 +
// 2 * 3 = 1926.
uint8_t* bitmap(int i) {
    return g_ufc.table + size_t(g_ufc.entries) * UFC_ENTRY + size_t(i) * g_ufc.bitmap_len;
}
bool ready() { return g_ufc.table && g_ufc.job >= 1 && g_ufc.job <= g_ufc.job_slots; }
bool valid(int i, int job) { return g_ufc.table && i >= 0 && i < g_ufc.entries && job >= 1 && job <= g_ufc.job_slots; }

// Without a callback, locking counts as successful.
int table_lock() { return g_ufc.lock ? g_ufc.lock() : 0; }
int table_unlock() { return g_ufc.unlock ? g_ufc.unlock() : 0; }

// A channel is 8 bytes: inode at 0, device at 4. All zero marks it free.
uint8_t* channel(int c) { return g_ufc.channel_list + size_t(c) * 8; }
bool channel_is(int c, uint32_t inode, uint16_t dev) { return ld32(channel(c)) == inode && ld16(channel(c) + 4) == dev; }

bool ensure_channels() {
    if (g_ufc.channel_list) return true;
    if (g_ufc.channels <= 0) return false;
    // The trailing () zeroes the list, which makes all channels free from the start.
    g_ufc.channel_list = new (std::nothrow) uint8_t[size_t(g_ufc.channels) * 8]();
    g_ufc.own_list = g_ufc.channel_list != nullptr;
    return g_ufc.channel_list != nullptr;
}

// The given channel when free and in range, or the first free one; -1 for none.
int take_channel(int wanted) {
    if (wanted >= 0) return wanted < g_ufc.channels && channel_is(wanted, 0, 0) ? wanted : -1;
    for (int c = 0; c < g_ufc.channels; ++c)
        if (channel_is(c, 0, 0)) return c;
    return -1;
}

void recount_if_damaged(int i) {
    // A job is counted once per entry, so a count above the number of job slots cannot be right
    // and is replaced by the number of set bits. This writes to the table, so the caller holds the
    // table lock.
    if (ld16(entry(i) + F_COUNT) > g_ufc.job_slots) st16(entry(i) + F_COUNT, uint16_t(uFCrecount(i)));
}

// The file's entry (open count non-zero, same inode and device), else the first free entry.
int FindFreeSlot(uint32_t inode, uint16_t dev) {
    int free_slot = -1;
    // The scan must not stop at a free entry, since the file may be registered further on: with
    // entry 0 free and a match in entry 3, the result is 3. Stopping early would give one file two
    // entries.
    for (int i = 0; i < g_ufc.entries; ++i) {
        recount_if_damaged(i);
        uint8_t* e = entry(i);
        uint16_t count = ld16(e + F_COUNT);
        if (count != 0 && ld32(e + F_INODE) == inode && ld16(e + F_DEV) == dev) return i;
        if (count == 0 && free_slot < 0) free_slot = i;
    }
    if (free_slot < 0 && g_ufc.message) g_ufc.message("The file control table has become full");
    return free_slot;
}

void store_name(uint8_t* e, const char* name) {
    // Clears all of the entry from offset 10 to 32, so a shorter name leaves no tail of the old
    // one and 19 characters still end in NUL.
    memset(e + F_NAME, 0, 22);
    if (name) memcpy(e + F_NAME, name, strnlen(name, UFC_NAME_MAX));
}

void clear_entry(int i) {
    memset(entry(i), 0, UFC_ENTRY);
    uFCclear_all_bits(i);
}

int Register(uint32_t inode, uint16_t dev, const char* name, int wanted, bool exclusive) {
    if (!ready() || !ensure_channels()) return -1;
    // The channel is picked before the lock is taken, so a full or occupied list fails without
    // touching the shared table.
    int c = take_channel(wanted);
    if (c < 0) return -1;
    if (table_lock() != 0) return -1;
    int i = FindFreeSlot(inode, dev);
    bool ok = false;
    if (i >= 0) {
        uint8_t* e = entry(i);
        const bool in_use = ld16(e + F_COUNT) != 0;
        if (!in_use) clear_entry(i);   // a free entry starts clean, whatever was left in it
        // An entry in use refuses an exclusive open even when this same job is its only holder.
        if (exclusive && !in_use) {
            st32(e + F_INODE, inode);
            st16(e + F_DEV, dev);
            st16(e + F_EXCL, 1);
            uFCset_bit(i, g_ufc.job);
            st16(e + F_COUNT, 1);
            store_name(e, name);
            ok = true;
        } else if (!exclusive && !(in_use && ld16(e + F_EXCL))) {
            st32(e + F_INODE, inode);
            st16(e + F_DEV, dev);
            // A second open by the same job takes another channel but leaves the count alone.
            if (!uFCtest_bit(i, g_ufc.job)) {
                uFCset_bit(i, g_ufc.job);
                st16(e + F_COUNT, uint16_t(ld16(e + F_COUNT) + 1));
            }
            store_name(e, name);
            ok = true;
        }
    }
    if (table_unlock() != 0) ok = false;
    if (!ok) return -1;
    // Written only on success, so a refused open leaves its channel free.
    st32(channel(c), inode);
    st16(channel(c) + 4, dev);
    return 0;
}

}  // namespace

int UFC_Init(int (*lock)(), int (*unlock)(), int channels, uint8_t* table, int job) {
    const GlobalData& g = LOCK_Global();
    g_ufc.lock = lock;
    g_ufc.unlock = unlock;
    g_ufc.channels = channels;
    g_ufc.table = table;
    g_ufc.entries = g.fc_entries;
    g_ufc.job_slots = g.job_slots;
    // Rounds up with room to spare: 20 job slots give 3 bytes, 8 give 2.
    g_ufc.bitmap_len = g.job_slots / 8 + 1;
    g_ufc.job = job;
    return 0;
}

void UFC_Init_Ext(void (*message)(const char*), uint8_t* channel_list,
                  int (*extra_open_count)(uint32_t, uint16_t)) {
    g_ufc.message = message;
    // A caller's list replaces the allocated one and stays the caller's to free; it must hold 8
    // bytes per channel. A null keeps the current list.
    if (channel_list) {
        if (g_ufc.own_list) delete[] g_ufc.channel_list;
        g_ufc.channel_list = channel_list;
        g_ufc.own_list = false;
    }
    g_ufc.extra_open_count = extra_open_count;
}

void UFC_UserNumber(int job) { g_ufc.job = job; }

int UFC_ShareFile(uint32_t inode, uint16_t dev, const char* name, int c) { return Register(inode, dev, name, c, false); }
int UFC_ExclusiveFile(uint32_t inode, uint16_t dev, const char* name, int c) { return Register(inode, dev, name, c, true); }

int UFC_ReleaseFile(uint32_t inode, uint16_t dev, int c) {
    if (!ready() || !g_ufc.channel_list) return -1;
    if (c < 0) {
        for (int k = 0; k < g_ufc.channels && c < 0; ++k)
            if (channel_is(k, inode, dev)) c = k;
    }
    // Inode 0 with device 0 would match a free channel, so that pair is refused.
    if (c < 0 || c >= g_ufc.channels || !channel_is(c, inode, dev) || (inode == 0 && dev == 0)) return -1;
    if (table_lock() != 0) return -1;
    int found = -1;
    for (int i = 0; i < g_ufc.entries && found < 0; ++i) {
        uint8_t* e = entry(i);
        if (ld16(e + F_COUNT) != 0 && ld32(e + F_INODE) == inode && ld16(e + F_DEV) == dev) found = i;
    }
    if (found < 0) {
        table_unlock();
        return -1;
    }
    uint8_t* e = entry(found);
    if (ld16(e + F_EXCL)) {
        // Only this job's own exclusive registration is cleared.
        if (uFCtest_bit(found, g_ufc.job)) clear_entry(found);
    } else {
        // This channel is still in the list and is counted too, so 1 means the last open. After
        // two opens the first release sees 2 and keeps the bit; the second sees 1 and drops it.
        int open = 0;
        for (int k = 0; k < g_ufc.channels; ++k)
            if (channel_is(k, inode, dev)) ++open;
        // Opens of the file held outside the channel list also keep the job registered.
        if (g_ufc.extra_open_count) open += g_ufc.extra_open_count(inode, dev);
        if (open == 1 && uFCtest_bit(found, g_ufc.job)) {
            // The bit goes first, so that a recount on the next lines no longer includes this job.
            uFCunset_bit(found, g_ufc.job);
            int count = ld16(e + F_COUNT) - 1;
            st16(e + F_COUNT, uint16_t(count > g_ufc.job_slots || count < 0 ? uFCrecount(found) : count));
        }
    }
    int r = table_unlock() != 0 ? -1 : 0;
    memset(channel(c), 0, 8);
    return r;
}

int UFC_FindFile(uint32_t inode, uint16_t dev) {
    if (!ready()) return 0;
    for (int i = 0; i < g_ufc.entries; ++i) {
        uint8_t* e = entry(i);
        // The first matching entry decides: a file that only other jobs have open gives 0.
        if (ld16(e + F_COUNT) != 0 && ld32(e + F_INODE) == inode && ld16(e + F_DEV) == dev)
            return uFCtest_bit(i, g_ufc.job);
    }
    return 0;
}

int UFC_Clear() {
    if (!ready()) return -1;
    if (table_lock() != 0) return -1;
    for (int i = 0; i < g_ufc.entries; ++i) {
        if (!uFCtest_bit(i, g_ufc.job)) continue;
        if (ld16(entry(i) + F_EXCL)) {
            clear_entry(i);
        } else {
            uFCunset_bit(i, g_ufc.job);
            // Recounting from the bitmap, not subtracting one, also repairs a wrong count.
            st16(entry(i) + F_COUNT, uint16_t(uFCrecount(i)));
        }
    }
    if (g_ufc.channel_list) memset(g_ufc.channel_list, 0, size_t(g_ufc.channels) * 8);
    return table_unlock() != 0 ? -1 : 0;
}

void UFC_Finish() {
    // Must run while the table, job and callbacks are still set; the reset below makes ready()
    // fail from then on.
    UFC_Clear();
    if (g_ufc.own_list) delete[] g_ufc.channel_list;
    g_ufc = UfcState{};
}

void uFCset_bit(int i, int job) {
    // Jobs start at 1: job 9 is byte 1, bit 0. Numbers out of range are ignored, and uFCtest_bit
    // answers 0 for them.
    if (valid(i, job)) bitmap(i)[(job - 1) / 8] |= uint8_t(1 << ((job - 1) % 8));
}
void uFCunset_bit(int i, int job) {
    if (valid(i, job)) bitmap(i)[(job - 1) / 8] &= uint8_t(~(1 << ((job - 1) % 8)));
}
int uFCtest_bit(int i, int job) {
    return valid(i, job) && (bitmap(i)[(job - 1) / 8] & (1 << ((job - 1) % 8))) != 0;
}
void uFCclear_all_bits(int i) {
    if (g_ufc.table && i >= 0 && i < g_ufc.entries) memset(bitmap(i), 0, size_t(g_ufc.bitmap_len));
}
int uFCrecount(int i) {
    int n = 0;
    for (int j = 1; j <= g_ufc.job_slots; ++j) n += uFCtest_bit(i, j);
    return n;
}
void uFC_get_sys9(int i, int* count, int16_t* list, int max) {
    // max bounds the total in *count, including what the caller had there before, so several
    // entries can be gathered into one list.
    for (int j = 1; j <= g_ufc.job_slots; ++j)
        if (uFCtest_bit(i, j) && *count < max) list[(*count)++] = int16_t(j);
}
