#pragma once
// The plain getter the SWIG peer wraps: a position in a struct of three floats,
// read through a pointer, as a hand-written binding would read it.
struct PlainEntity {
  float x, y, z;
};

void PlainGetPosition(const PlainEntity* entity, float* x, float* y, float* z);
// The entity of that index in the benchmark's array; null outside it.
PlainEntity* PlainEntityAt(int index);
