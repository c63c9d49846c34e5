// recfile.h - a lower driver for the GENERIC driver's tests: "RECFILE" keeps fixed-length records
// one after another in a plain file at the description's path (GFIL_Pathname), opened with
// O_NOFOLLOW. Sequential reads go in file order; a keyed start orders the records by the bytes of
// the current index's key (GIND_Key) and the reads after it walk that order from the first key
// at or after it (as the dictionary driver, it leaves stepping over equal keys to the executor's
// bounds); insert appends,
// update rewrites the record last read in place, delete removes it. It reads the description only
// through the accessors a lower driver is given, and counts its calls. Header only (the test
// support library is linked into programs without the GENERIC driver); one program registers it
// from its link unit with RecfileLink.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/api/tab.h"
#include "engine/bbfiles/gen.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "head/codes.h"

struct RecfileState {
    int fd = -1;
    int64_t next = 0;                 // next record of a sequential read
    int64_t current = -1;             // record last read
    bool keyed = false;
    int64_t* order = nullptr;         // records in key order after a keyed start (table memory)
    size_t norder = 0;
    size_t at = 0;                    // next position in order
    int32_t index = -1;               // the index of the keyed start
    int64_t nrec = 0;                 // records in the file, counted at the open
    uint8_t* block = nullptr;         // read-ahead of sequential reads (table memory)
    int64_t block_first = 0, block_count = 0;
};

constexpr int64_t kRecfileBlock = 64 * 1024;   // bytes read ahead by a sequential read

struct RecfileCalls {
    int inits = 0, opens = 0, starts = 0, writes = 0;
    bool replace_storage = false;     // Initialise replaces the table's storage (a faulty driver)
    int32_t set_reclen = 0;           // Initialise sets this record length when not 0
    std::vector<std::string> paths;   // paths opened
};

inline RecfileCalls& recfile_calls() {
    static RecfileCalls c;
    return c;
}

namespace recfile {

inline GTAB* gtab(TAB* tab) { return static_cast<GTAB*>(TAB_Storage(tab)); }
inline RecfileState* state(TAB* tab) { return static_cast<RecfileState*>(GTAB_DSSpecific(gtab(tab))); }
inline GFIL* file(TAB* tab) { return GTAB_File(gtab(tab)); }
inline int64_t reclen(TAB* tab) { return GFIL_Recsize(file(tab)); }

inline int64_t count(TAB* tab) { return state(tab)->nrec; }

inline bool read_at(TAB* tab, int64_t n, uint8_t* into) {
    // Key orders and moves read past the read-ahead.
    const ssize_t r = pread(state(tab)->fd, into, size_t(reclen(tab)), off_t(n * reclen(tab)));
    return r == reclen(tab);
}

inline int read_record(TAB* tab, int64_t n) {
    RecfileState* s = state(tab);
    if (n < 0 || n >= count(tab)) return TIO_EOF;
    const int64_t len = reclen(tab);
    if (n < s->block_first || n >= s->block_first + s->block_count) {
        const int64_t per = std::max<int64_t>(1, kRecfileBlock / len);
        if (s->block == nullptr) s->block = static_cast<uint8_t*>(TAB_Alloc(tab, size_t(per * len)));
        const ssize_t r = pread(s->fd, s->block, size_t(per * len), off_t(n * len));
        s->block_first = n;
        s->block_count = r > 0 ? r / len : 0;
        if (s->block_count == 0) return TIO_EOF;
    }
    std::memcpy(GFIL_Buffer(file(tab)), s->block + (n - s->block_first) * len, size_t(len));
    s->current = n;
    return TIO_OK;
}

// A write makes the read-ahead stale.
inline void written(RecfileState* s, int64_t nrec) {
    s->nrec = nrec;
    s->block_count = 0;
}

// The key of record n for index ind, from the record's bytes at its key fields' offsets.
inline std::string key_of(TAB* tab, GIND* ind, int64_t n) {
    std::vector<uint8_t> rec(size_t(reclen(tab)));
    read_at(tab, n, rec.data());
    std::string key;
    for (int32_t j = 0; j < GIND_NumPart(ind); ++j) {
        GFLD* f = GIND_PartFld(ind, j);
        key.append(reinterpret_cast<const char*>(rec.data()) + GFLD_Offset(f), size_t(GFLD_Length(f)));
    }
    return key;
}

inline int configure(CON*, int32_t, void*) { return 0; }
inline int16_t update_dictionary(CON*, const char*, char*, int32_t, int16_t*, int32_t*) { return 0; }

inline int initialise(TAB* tab) {
    ++recfile_calls().inits;
    if (recfile_calls().set_reclen != 0 && GFIL_SetReclen(file(tab), recfile_calls().set_reclen) != 0) return TIO_ERROR;
    auto* s = static_cast<RecfileState*>(TAB_Alloc(tab, sizeof(RecfileState)));
    new (s) RecfileState();
    GTAB_SetDSSpecific(gtab(tab), s);
    if (recfile_calls().replace_storage) TAB_SetStorage(tab, s);
    return TIO_OK;
}

inline int open_file(TAB* tab) {
    ++recfile_calls().opens;
    const char* path = GFIL_Pathname(file(tab));
    recfile_calls().paths.push_back(path);
    state(tab)->fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (state(tab)->fd < 0)
        TAB_Error(tab, errno, __FILE__, __LINE__, ("Cannot open " + std::string(path)).c_str());
    struct stat st {};
    state(tab)->nrec = fstat(state(tab)->fd, &st) == 0 && reclen(tab) > 0 ? st.st_size / reclen(tab) : 0;
    return TIO_OK;
}

inline int close_file(TAB* tab) {
    if (state(tab)->fd >= 0) close(state(tab)->fd);
    state(tab)->fd = -1;
    return TIO_OK;
}

inline int rewind_file(TAB* tab) {
    RecfileState fresh;
    fresh.fd = state(tab)->fd;
    fresh.nrec = state(tab)->nrec;
    fresh.block = state(tab)->block;
    *state(tab) = fresh;
    return TIO_OK;
}

inline int sequential(TAB* tab) { return read_record(tab, state(tab)->next++); }

inline int start(TAB* tab) {
    ++recfile_calls().starts;
    RecfileState* s = state(tab);
    GTAB* g = gtab(tab);
    s->index = GEN_CurrentIndex(g);
    GIND* ind = GTAB_Index(g, s->index);
    if (ind == nullptr) return TIO_ERROR;
    const std::string key(reinterpret_cast<const char*>(GIND_Key(ind)), size_t(GIND_Keylen(ind)));
    std::vector<std::pair<std::string, int64_t>> keys;
    for (int64_t n = 0; n < count(tab); ++n) keys.emplace_back(key_of(tab, ind, n), n);
    std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first < b.first; });
    s->order = static_cast<int64_t*>(TAB_Alloc(tab, sizeof(int64_t) * (keys.size() + 1)));
    s->norder = 0;
    const int32_t mode = TAB_IndexMode(tab);
    for (auto& [k, n] : keys)
        if (mode == INDEX_FIRST || k >= key) s->order[s->norder++] = n;
    s->at = 0;
    s->keyed = true;
    return TIO_OK;
}

inline int next(TAB* tab) {
    RecfileState* s = state(tab);
    if (!s->keyed) return sequential(tab);
    if (s->at >= s->norder) return TIO_EOF;
    return read_record(tab, s->order[s->at++]);
}

inline int insert(TAB* tab) {
    ++recfile_calls().writes;
    const ssize_t w = pwrite(state(tab)->fd, GFIL_Buffer(file(tab)), size_t(reclen(tab)), off_t(count(tab) * reclen(tab)));
    if (w != reclen(tab)) return TIO_ERROR;
    written(state(tab), count(tab) + 1);
    return TIO_OK;
}

inline int update(TAB* tab) {
    ++recfile_calls().writes;
    RecfileState* s = state(tab);
    if (s->current < 0) return TIO_ERROR;
    const ssize_t w = pwrite(s->fd, GFIL_Buffer(file(tab)), size_t(reclen(tab)), off_t(s->current * reclen(tab)));
    if (w != reclen(tab)) return TIO_ERROR;
    written(s, count(tab));
    return TIO_OK;
}

// Removes the record last read: the records after it move up one place.
inline int remove(TAB* tab) {
    ++recfile_calls().writes;
    RecfileState* s = state(tab);
    const int64_t n = count(tab);
    if (s->current < 0 || s->current >= n) return TIO_ERROR;
    std::vector<uint8_t> rec(size_t(reclen(tab)));
    for (int64_t i = s->current + 1; i < n; ++i) {
        read_at(tab, i, rec.data());
        if (pwrite(s->fd, rec.data(), rec.size(), off_t((i - 1) * reclen(tab))) != reclen(tab)) return TIO_ERROR;
    }
    if (ftruncate(s->fd, off_t((n - 1) * reclen(tab))) != 0) return TIO_ERROR;
    written(s, n - 1);
    if (!s->keyed && s->next > s->current) --s->next;
    for (size_t i = 0; i < s->norder; ++i)
        if (s->order[i] > s->current) --s->order[i];
    s->current = -1;
    return TIO_OK;
}

inline const DSD_CAPABILITY kCaps[] = {
    {DSD_CONFIGURE, DSD_Fn(configure)},       {DSD_INITIALISE, DSD_Fn(initialise)}, {DSD_OPEN, DSD_Fn(open_file)},
    {DSD_CLOSE, DSD_Fn(close_file)},          {DSD_REWIND, DSD_Fn(rewind_file)},     {DSD_SEQUENTIAL, DSD_Fn(sequential)},
    {DSD_START, DSD_Fn(start)},               {DSD_NEXT, DSD_Fn(next)},              {DSD_INSERT, DSD_Fn(insert)},
    {DSD_UPDATE, DSD_Fn(update)},             {DSD_DELETE, DSD_Fn(remove)},          {DSD_CREATEDICTIONARY, DSD_Fn(configure)},
    {DSD_UPDATEDICTIONARY, DSD_Fn(update_dictionary)},
};
inline const DSD kRecfile = {"RECFILE", 13, kCaps, DSD_TYPE_EXTERNAL, "1.00.0000", nullptr, 0};
// The same driver without keyed starts: GENERIC must refuse it.
inline const DSD kNoStart = {"NOSTART", 6, kCaps, DSD_TYPE_EXTERNAL, "1.00.0000", nullptr, 0};

}  // namespace recfile

inline void RecfileLink(CON* con) {
    AddDataSource(con, &recfile::kRecfile);
    AddDataSource(con, &recfile::kNoStart);
}
