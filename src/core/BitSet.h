#pragma once
// Searches in bit sets numbered from the most significant bit of the first byte:
// bit i is bit (7 - i % 8) of byte i / 8. Plain functions: any thread.
#include <cstdint>

// Index of the first clear bit of a set of `bytes` bytes (a multiple of 8), or -1
// when every bit is set.
int BitSetFindFirstClear(const uint8_t* bits, int bytes);
