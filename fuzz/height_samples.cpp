// Arbitrary bytes as a tile's height samples, then a stitched heightfield over
// them, stitched to itself, and its cell queries at the corners and beyond.
// Nothing may crash; a refused block leaves no samples, and every query answers
// a finite value.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/Log.h"
#include "physics/StitchedHeightfield.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (Log::Get().SetThreshold(kLogCh_Phys, -1), true);
  (void)quiet;
  physics::HeightfieldSamples samples;
  if (!samples.Read(data, size, "FuzzTile")) {
    if (!samples.samples.IsEmpty() || samples.width || samples.length) __builtin_trap();
    return 0;
  }
  const int w = int(samples.width), l = int(samples.length);
  btStitchedHeightfieldShape* shape = btStitchedHeightfieldShape::Create(
      w + 1, l + 1, samples.samples.Data(), 65535.f, -40000.f, 40000.f);
  if (!shape) __builtin_trap();
  shape->setEastNeighbor(shape, false);
  shape->setSouthNeighbor(shape, false);
  shape->setSouthEastNeighbor(shape, false);
  const int xs[] = {-1, 0, w / 2, w - 1, w, w + 1};
  const int ys[] = {-1, 0, l / 2, l - 1, l, l + 1};
  for (int x : xs)
    for (int y : ys) {
      const int32_t sample = shape->GetStitchedSample(x, y);
      if (sample < -65536 || sample > 65536) __builtin_trap();
      if (x < 0 || y < 0 || x >= w || y >= l) continue;
      if (!std::isfinite(physics::InterpolateCellHeight(*shape, x, y, 0.5f, 0.75f)) ||
          !std::isfinite(physics::AverageCellHeight(*shape, x, y)) ||
          !(physics::CellSlopeCosine(*shape, x, y) > 0.f))
        __builtin_trap();
    }
  shape->setEastNeighbor(nullptr, false);
  shape->setSouthNeighbor(nullptr, false);
  shape->setSouthEastNeighbor(nullptr, false);
  delete shape;
  return 0;
}
