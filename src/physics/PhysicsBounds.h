#pragma once
// The finite bounds physics data is held to where it comes in (shape records,
// component attributes): beyond them Bullet's sums overflow (a mass of 1e38
// turns a body NaN at its first step) or a body leaves any world there is.
#include <cfloat>

namespace physics {

constexpr float kMaxMass = 1e6f;    // kg
constexpr float kMinScale = 1e-3f;  // a uniform or local scaling factor
constexpr float kMaxScale = 1e3f;
constexpr float kMinSize = 1e-3f;     // a capsule's radius, metres
constexpr float kMaxSize = 1e5f;      // any extent, offset or distance, metres
constexpr float kMaxInertia = 1e12f;  // the mass bound over a 1 km body: kg m²
constexpr float kMaxFriction = 100.f;
constexpr float kMaxSpeed = 1e4f;         // m/s, and rad/s
constexpr float kMaxAcceleration = 1e3f;  // m/s², an extra gravity
constexpr float kMaxStrength = 1e9f;      // pushes, strengths and thresholds

}  // namespace physics
