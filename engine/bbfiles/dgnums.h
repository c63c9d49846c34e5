// dgnums.h - n-byte big-endian loads and stores of the keyed-file manager and the record layer.
// Fields longer than 4 bytes keep their value in the last 4 bytes: loads read those, stores
// write them and fill the front bytes (zero, or 0xFF for a negative signed value).
#pragma once
#include <cstdint>

uint32_t uDGldu(const uint8_t* p, int n);       // unsigned
int32_t  uDGlds(const uint8_t* p, int n);       // signed, the sign taken from the first byte loaded
uint32_t uDGldulong(const uint8_t* p, int n);   // unsigned
void uDGstu(uint32_t value, uint8_t* p, int n);
void uDGstulong(uint32_t value, uint8_t* p, int n);
void uDGsts(int32_t value, uint8_t* p, int n);  // front bytes 0xFF when the stored part is negative
uint32_t DGld4u(const uint8_t* p);              // a 32-bit big-endian value
