#include "world/stubs/QuadLevels.h"

#include <climits>

#include "world/stubs/StubLog.h"

QuadLevel::QuadLevel(const char* kind, int32_t level, int32_t second, int32_t last)
    : m_kind(kind), m_level(level), m_second(second), m_last(last) {
  if (second >= 0) StubLog::Record("Terrain", "%s (%d, %d) %d", kind, level, second, last);
  else StubLog::Record("Terrain", "%s %d %d", kind, level, last);
}

QuadLevel::~QuadLevel() = default;

void QuadLevel::Initialise() {}

bool QuadLevel::FocusCellChanged(int32_t x, int32_t z) const {
  return x != m_cellX || z != m_cellZ;
}

bool QuadLevel::CanMoveTo(int32_t, int32_t) const { return !refuseMoves; }

void QuadLevel::MoveTo(int32_t x, int32_t z) {
  m_cellX = x;
  m_cellZ = z;
  ++m_moves;
  StubLog::Record("Terrain", "%s %d moves to (%d, %d)", m_kind, m_level, x, z);
}

void QuadLevel::Emit(void*, void*, const void*, const QuadArea& hole, const void*, void*) {
  m_lastHole = hole;
  ++m_emits;
}

QuadArea QuadLevel::CoveredArea() const {
  if (m_cellX == INT32_MIN) return {};
  const float half = 64.0f * float(1 << (m_level < 0 ? 0 : (m_level > 20 ? 20 : m_level)));
  return {float(m_cellX) - half, float(m_cellZ) - half, float(m_cellX) + half,
          float(m_cellZ) + half};
}

void QuadLevel::RebuildDeviceResources() { ++m_rebuilds; }

uint32_t quad_level::BuildIndexList(uint16_t* scratch, uint32_t capacity, uint32_t side,
                                    uint32_t stitchMask) {
  if (side < 2 || side > 65) return 0;
  const uint32_t quads = side - 1;
  if (!scratch || capacity < quads * quads * 6) return 0;
  const uint32_t last = side - 1;
  // A vertex on a stitched edge at an odd position is folded onto the even one before it.
  auto vertex = [&](uint32_t x, uint32_t z) -> uint16_t {
    if ((stitchMask & 1) && z == 0 && (x & 1)) --x;
    else if ((stitchMask & 4) && z == last && (x & 1)) --x;
    else if ((stitchMask & 8) && x == 0 && (z & 1)) --z;
    else if ((stitchMask & 2) && x == last && (z & 1)) --z;
    return uint16_t(z * side + x);
  };
  uint32_t n = 0;
  for (uint32_t z = 0; z < quads; ++z)
    for (uint32_t x = 0; x < quads; ++x) {
      const uint16_t a = vertex(x, z), b = vertex(x + 1, z), c = vertex(x, z + 1),
                     d = vertex(x + 1, z + 1);
      const uint16_t tri[6] = {a, c, b, b, c, d};
      for (uint16_t i : tri) scratch[n++] = i;
    }
  return n;
}
