// Path obstruction registry calls decoded from the bytes: creations with any
// point count and any coordinates (NaN and huge included), removals through
// kept, stale and made-up handles, flushes, and the geometric questions. Nothing
// may crash or leak; a refused creation gives the null handle; patches are
// attached once and detached once; a distance never exceeds its maximum.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "physics/PathObstruction.h"

namespace {

using physics::Box2;
using physics::MoveSegment;
using physics::PathObstruction;
using physics::PathObstructionHandle;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Float() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= uint32_t(Byte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Small values most of the time, any bit pattern now and then.
  float Coordinate() {
    const uint8_t kind = Byte();
    if (kind < 200) return float(int(kind) - 100) * 0.25f;
    return Float();
  }
};

// Four patches in a row; attachments are counted per patch and obstruction.
class CountingPatches : public physics::NavigationPatches {
 public:
  void QueryPatches(const Box2& box, Array<int32_t>& out) override {
    for (int32_t i = 0; i < 4; ++i)
      if (Box2{float(i) * 10.f, 0.f, float(i) * 10.f + 10.f, 10.f}.Intersects(box)) out.Add(i);
  }
  void AttachObstruction(int32_t patch, PathObstruction* o) override {
    if (patch < 0 || patch >= 4) __builtin_trap();
    attached.push_back({patch, o});
  }
  void DetachObstruction(int32_t patch, PathObstruction* o) override {
    for (size_t i = 0; i < attached.size(); ++i)
      if (attached[i].patch == patch && attached[i].o == o) {
        attached.erase(attached.begin() + long(i));
        return;
      }
    __builtin_trap();  // detached without being attached
  }
  struct Link {
    int32_t patch;
    PathObstruction* o;
  };
  std::vector<Link> attached;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (Log::Get().SetThreshold(kLogCh_Phys, -1), true);
  (void)quiet;
  Reader in{data, size};
  CountingPatches patches;
  {
    physics::PathObstructionRegistry registry;
    registry.SetPatches(&patches);
    std::vector<PathObstructionHandle> handles;
    std::vector<vec3> points;
    for (int op = 0; op < 256 && !in.Done(); ++op) {
      switch (in.Byte() % 6) {
        case 0: {
          const uint32_t count = in.Byte() % 12;
          points.resize(count);
          for (vec3& p : points) p = vec3{in.Coordinate(), in.Coordinate(), in.Coordinate()};
          const PathObstructionHandle h =
              registry.Create(count ? points.data() : nullptr, count, in.Byte() & 1);
          if (h.array) handles.push_back(h);
          break;
        }
        case 1: {
          if (handles.empty()) break;
          registry.Remove(handles[in.Byte() % handles.size()]);
          break;
        }
        case 2: {
          PathObstructionHandle made{nullptr, in.Byte(), in.Byte()};
          if (!handles.empty() && (in.Byte() & 1)) made.array = handles[0].array;
          registry.Remove(made);
          break;
        }
        case 3:
          registry.Flush();
          break;
        case 4: {
          const MoveSegment m{in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()};
          const float r = in.Coordinate();
          registry.AnyNear(m, r);
          Array<PathObstruction*> found(kMem_HLG);
          registry.Collect(found, m.QueryBox(r));
          const bool ahead = in.Byte() & 1;
          for (PathObstruction* o : found) {
            PathObstruction::Touches(m.QueryBox(r), *o, m, r, ahead);
            const float d = PathObstruction::Distance(m.QueryBox(r), *o, m, r, ahead);
            if (std::isfinite(r) && r >= 0.f && !(d <= r)) __builtin_trap();
          }
          break;
        }
        default: {
          physics::PathObstruction* o =
              handles.empty() ? nullptr : registry.Resolve(handles[in.Byte() % handles.size()]);
          if (o && (o->GetSegments().Count() != o->GetPoints().Count() || o->GetPoints().IsEmpty()))
            __builtin_trap();
          break;
        }
      }
    }
    // Everything removed and flushed leaves no obstruction and no attachment.
    for (const PathObstructionHandle& h : handles) registry.Remove(h);
    registry.Flush();
    if (!patches.attached.empty() || registry.LiveCount() != 0) __builtin_trap();
  }
  return 0;
}
