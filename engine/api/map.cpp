// map.cpp - the handle map.
#include "engine/api/map.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The process's handle map.
struct HandleMap {
    void** handles = nullptr;   // one object pointer per slot; NULL = free
    int32_t maxhandle = 0;      // number of slots
};
HandleMap map;

bool Grow() {
    // Checks before adding, so neither the new slot count nor the highest handle, slot + 1000, can
    // overflow int32_t.
    if (map.maxhandle > std::numeric_limits<int32_t>::max() - kFirstHandle - kHandleGrowth) return false;
    int32_t slots = map.maxhandle + kHandleGrowth;
    auto* grown = static_cast<void**>(std::realloc(map.handles, sizeof(void*) * static_cast<size_t>(slots)));
    if (grown == nullptr) return false;   // the old map stays as it was
    // realloc leaves the new tail indeterminate, and a stray nonzero word there would count as a
    // taken slot.
    std::memset(grown + map.maxhandle, 0, sizeof(void*) * kHandleGrowth);
    map.handles = grown;
    map.maxhandle = slots;
    return true;
}

}  // namespace

int32_t MAP_HAlloc(void* object) {
    int32_t slot = 0;
    while (slot < map.maxhandle && map.handles[slot] != nullptr) ++slot;
    // The scan stopped at the old slot count, which after growth is the first new slot: 512 full
    // slots give slot 512, handle 1512.
    if (slot == map.maxhandle && !Grow()) return -1;
    map.handles[slot] = object;
    return slot + kFirstHandle;
}

void MAP_HFree(int32_t handle) {
    // The lower test comes first because the subtraction would overflow for INT32_MIN.
    if (handle < kFirstHandle || handle - kFirstHandle >= map.maxhandle) return;
    map.handles[handle - kFirstHandle] = nullptr;
}

void* MAP_UnixHandle(int32_t handle) {
    if (handle < kFirstHandle || handle - kFirstHandle >= map.maxhandle) return nullptr;
    return map.handles[handle - kFirstHandle];
}

int32_t MAP_HandleNum(const void* object) {
    // NULL marks a free slot, so a search for it would find one.
    if (object == nullptr) return -1;
    for (int32_t slot = 0; slot < map.maxhandle; ++slot)
        if (map.handles[slot] == object) return slot + kFirstHandle;
    return -1;
}
