// svrcatlg.h - the information requests of a session: GETINFO with its private types, GETVER,
// and the direct-record requests SQLDIRECTFILE and SQLDIRECTFETCH.
//
// GETINFO (45, connection handle): u16 type; type 1001 (run an escape command) adds u16 buffer
// size n and a Str command. The reply carries a CVarInfo and CVar of the type's C type; types
// 1005 and 1009 answer every standard type 0-114 in one reply, one CVar each without CVarInfo.
// GETVER (24): u16 24 and a Str with the engine's revision, no handle and no return code.
//
// Catalog requests (TABLES 54, COLUMNS 40, STATISTICS 53, GETTYPEINFO 47, SPECIALCOLUMNS 52,
// PRIMARYKEYS 65, TABLEPRIVILEGES 70, COLUMNPRIVILEGES 56): Str arguments passed whole (NULL
// as NULL) and the u16 options; the reply carries the result description of the
// catalog result, whose rows come with the FETCH requests. The engine's catalog functions are
// not there yet: outside pass-through mode these answer -1 with S1C00 "Driver not capable".
#pragma once
#include <cstdint>

struct SvrSession;

// C type of an information type's value: 5 (16-bit), 4 (32-bit), -2 (binary, type 1001), 1 (text).
int16_t GetInfoCType(uint16_t type);

int16_t SvrGetInfo(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrGetVersion(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrDirectFile(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrDirectFetch(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrTables(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrColumns(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrStatistics(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrGetTypeInfo(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrSpecialColumns(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrPrimaryKey(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrTablePrivileges(SvrSession* s, uint16_t id, int32_t handle);
int16_t SvrColumnPrivileges(SvrSession* s, uint16_t id, int32_t handle);
