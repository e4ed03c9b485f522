// SWIG interface of the plain position getter, the SWIG peer of game.GetAbsPosition.
%module plainpos
%{
#include "PlainPosition.h"
%}
%include "typemaps.i"
%apply float *OUTPUT { float *x, float *y, float *z };
struct PlainEntity {
  float x, y, z;
};
void PlainGetPosition(const PlainEntity *entity, float *x, float *y, float *z);
PlainEntity *PlainEntityAt(int index);
