#pragma once
// IEEE 754 binary16 for compact data: sign bit 15, exponent bits 10-14 (bias 15),
// mantissa bits 0-9. Plain functions: any thread.
#include <cstdint>

float HalfToFloat(uint16_t half);
// From a float's 32-bit pattern; halves round away from zero, values past the
// largest half become infinity, values below 2^-25 become +0, NaNs 0x7C01 with
// their sign.
uint16_t FloatToHalf(uint32_t floatBits);
