#pragma once
// Sine, cosine and tangent of float radians that round alike on every machine:
// reduction and polynomials in double with plain IEEE operations, where the C
// library may pick a different code path per processor. Pure: any thread.

void SinCos(float radians, float& s, float& c);
float Sin(float radians);
float Cos(float radians);
float Tan(float radians);
