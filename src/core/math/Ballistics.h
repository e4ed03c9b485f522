#pragma once
// The quadratic equation and the two solvers that aim a projectile under gravity.
// Positions are +y up; gravity is a positive magnitude; angles here are radians
// up from the horizontal. Plain values: any thread.
#include "core/math/Vec.h"

// Real roots of a x^2 + b x + c = 0: 0, 1 (a near zero) or 2 (also for a double root).
int SolveQuadratic(float& x1, float a, float b, float c, float& x2);
// The flatter launch angle that hits target at speed; each of four speeds that
// falls short is raised by 1.25 and stored back. False for a target straight
// above or below, gravity not above zero, or out of reach even so; angle is
// written only on success.
bool SolveLaunchAngle(vec3 target, vec3 launcher, float& angle, float& speed, float gravity);
// The launch speed that hits target at angle; each of four angles that cannot
// reach is raised by 1.25 and stored back. False (speed untouched) as above.
bool SolveLaunchSpeed(vec3 target, vec3 launcher, float& angle, float& speed, float gravity);
