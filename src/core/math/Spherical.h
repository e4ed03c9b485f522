#pragma once
// Spherical to Cartesian coordinates for cameras and the player character. The
// simulation uses it, so it goes through the engine's own sines and cosines and
// gives the same bits on every machine. Pure: any thread.
#include "core/math/Vec.h"

// spherical: radius, yaw in degrees, pitch in degrees (0 on the horizontal plane,
// 90 straight down). Gives out.
vec3& SphericalToCartesian(const vec3& spherical, vec3& out);
