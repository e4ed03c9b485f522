/*
 * Tests shapes against lists of boxes or occluder volumes, and picks mesh detail levels. A volume
 * is dropped at its first failed plane and the search ends at the first volume holding the whole
 * shape, so a shape covered only by two volumes together does not pass. An empty list gives false.
 * The level functions fetch the visual type data and leave the choice to the header's inline
 * overloads.
 */
#include "scene/Culling.h"

#include "scene/MeshInstance.h"
#include "scene/SceneFrame.h"
#include "scene/VisualTypes.h"

bool AABBOverlapMask(const Box3& q, const Box3* boxes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const Box3& b = boxes[i];
    if (b.min.x < q.max.x && b.max.x > q.min.x && b.min.y < q.max.y && b.max.y > q.min.y &&
        b.min.z < q.max.z && b.max.z > q.min.z)
      return true;
  }
  return false;
}

bool AnyBoxPasses(const Plane* volumes, const Box3& box, uint32_t count) {
  for (uint32_t v = 0; v < count; ++v) {
    const Plane* planes = volumes + v * kOccluderVolumePlanes;
    bool inside = true;
    for (uint32_t i = 0; i < kOccluderVolumePlanes && inside; ++i) {
      const vec3 n = planes[i].normal;
      // The corner farthest along the normal: if even its distance is negative, the whole box is
      // inside this plane.
      const vec3 far{n.x >= 0 ? box.max.x : box.min.x, n.y >= 0 ? box.max.y : box.min.y,
                     n.z >= 0 ? box.max.z : box.min.z};
      inside = planes[i].Distance(far) < 0.0f;
    }
    if (inside) return true;
  }
  return false;
}

bool AnyCapsulePasses(const Plane* volumes, const Capsule& capsule, uint32_t count) {
  for (uint32_t v = 0; v < count; ++v) {
    const Plane* planes = volumes + v * kOccluderVolumePlanes;
    bool inside = true;
    // Distance is linear between the ends, so testing both covers the capsule: with radius 2,
    // distances -3 and -1.5 fail.
    for (uint32_t i = 0; i < kOccluderVolumePlanes && inside; ++i)
      inside = planes[i].Distance(capsule.a) < -capsule.radius &&
               planes[i].Distance(capsule.b) < -capsule.radius;
    if (inside) return true;
  }
  return false;
}

bool AnySphereInOccluders(const SceneFrame& frame, const Sphere& sphere) {
  // Integer division ignores an incomplete last volume: 20 planes make 2.
  const uint32_t count = frame.occluderVolumes.Count() / kOccluderVolumePlanes;
  for (uint32_t v = 0; v < count; ++v) {
    const Plane* planes = frame.occluderVolumes.Data() + v * kOccluderVolumePlanes;
    bool inside = true;
    for (uint32_t i = 0; i < kOccluderVolumePlanes && inside; ++i)
      inside = planes[i].Distance(sphere.centre) < -sphere.radius;
    if (inside) return true;
  }
  return false;
}

int32_t SelectMeshLODNoHysteresis(uint32_t visualType, int64_t sizeKey, int64_t distanceKey) {
  return SelectMeshLODNoHysteresis(VisualTypeDefinitions::Get().Row(visualType), sizeKey,
                                   distanceKey);
}

int32_t SelectMeshLOD(const MeshInstance& instance, const SceneFrame& frame, int64_t sizeKey,
                      int64_t distanceKey, bool force) {
  // The table may be null before loading, which the overload handles.
  return SelectMeshLOD(frame.viewOptions, frame.features, VisualTypeDefinitions::Loaded(),
                       instance.visualType, instance.drawnLOD, sizeKey, distanceKey, force);
}
