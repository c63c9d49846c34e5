// prm_iface.h - the parameter accessors the value stack calls to push a bound parameter's value.
// The parameter module defines them.
#pragma once
#include <cstdint>

struct PRM;

int32_t PRM_CType(PRM* prm);                   // the C type the application bound
int     PRM_IsNull(PRM* prm);                  // 1 when the bound indicator says NULL
int32_t PRM_DataLen(PRM* prm);                 // the value's length, a text's terminator included
void    PRM_GetData(PRM* prm, void* dest);     // copies the value (PRM_DataLen bytes at most)
int     InvalidCType(int32_t ctype);           // 1 for a code that is not a valid C type

struct STMT;
PRM* PRM_Find(STMT* stmt, int number);         // the statement's parameter (1-based), or NULL

// Used by the statement object.
PRM* PRM_New(STMT* stmt, int32_t number);      // a new parameter at the head of the statement's list
PRM* PRM_Next(PRM* prm);                       // the next one of the statement's list
void PRM_ResetBound(PRM* prm);                 // the parameter is no longer supplied
