// map.h - the process's handle map: integer handles of the call interface to object pointers.
// A handle is its slot number + 1000, so no handle below 1000 is ever valid. Registration takes
// the lowest free slot; the map grows by 512 zeroed slots when all are taken. Called by the
// allocation and free functions of the call interface and by the objects' OK functions.
#pragma once
#include <cstdint>

constexpr int32_t kFirstHandle = 1000;    // handle of slot 0
constexpr int32_t kHandleGrowth = 512;    // slots added when the map is full

int32_t MAP_HAlloc(void* object);         // registers object; its handle, or -1 when the map cannot grow
void    MAP_HFree(int32_t handle);        // frees the slot; handles out of range are ignored
void*   MAP_UnixHandle(int32_t handle);   // the object, or NULL for a free or out-of-range handle
int32_t MAP_HandleNum(const void* object);   // the object's handle, or -1 (linear search; rare paths)
