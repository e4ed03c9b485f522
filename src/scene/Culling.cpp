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
    for (uint32_t i = 0; i < kOccluderVolumePlanes && inside; ++i)
      inside = planes[i].Distance(capsule.a) < -capsule.radius &&
               planes[i].Distance(capsule.b) < -capsule.radius;
    if (inside) return true;
  }
  return false;
}

bool AnySphereInOccluders(const SceneFrame& frame, const Sphere& sphere) {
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
  const ViewOptions& options = frame.viewOptions;
  int32_t n = instance.drawnLOD;
  if (!frame.features.Get(FeatureSwitches::kLODControl) ||
      (force && options.forcedDetailCount > 0)) {
    n = 0;
  } else if (options.useVisualTypeLOD) {
    n = 0;
    const uint32_t type = instance.visualType;
    // The built-in rows give no levels: until the table loads, draw the finest.
    const VisualTypeDefinitions* table =
        type < uint32_t(kVisualTypeCount) && options.visualTypeLOD[type]
            ? VisualTypeDefinitions::Loaded()
            : nullptr;
    if (table) {
      const VisualTypeDefinition& row = table->Row(type);
      const int32_t current = instance.drawnLOD;
      // Levels finer than the drawn one are harder to return to; coarser ones
      // harder to fall to.
      int32_t i = 0;
      for (; i < 4; ++i) {
        const int64_t band = row.diagonalBandsFixed[i];
        const int64_t threshold = row.diagonalThresholdsFixed[i] + (i < current ? band : -band);
        if (threshold < sizeKey) break;
      }
      n = i;
      for (; n < 4; ++n) {
        const int64_t band = row.distanceBandsFixed[n];
        const int64_t threshold = row.distanceThresholdsFixed[n] + (n < current ? -band : band);
        if (threshold > distanceKey) break;
      }
      if (n < i) n = i;
    }
  }
  const int32_t forced = frame.features.ForcedLOD();
  if (forced != -1) n = forced;
  return n;
}
