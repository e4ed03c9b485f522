#pragma once
// Culling tests of the snapshot and light code against boxes and occluder
// volumes. A volume is nine planes; a shape "passes" one when it lies wholly on
// the inner (negative) side of all nine, hidden behind the occluder. Any thread.
#include <cstdint>

#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/Plane.h"
#include "core/math/Sphere.h"

class SceneFrame;

constexpr uint32_t kOccluderVolumePlanes = 9;

// Whether the query box overlaps one of the boxes (touching is no overlap).
bool AABBOverlapMask(const Box3& query, const Box3* boxes, uint32_t count);
// `volumes` holds count x nine planes.
bool AnyBoxPasses(const Plane* volumes, const Box3& box, uint32_t count);
bool AnyCapsulePasses(const Plane* volumes, const Capsule& capsule, uint32_t count);
// Against the frame's cull-view occluder volumes.
bool AnySphereInOccluders(const SceneFrame& frame, const Sphere& sphere);
