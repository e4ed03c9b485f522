/*
 * Tracks the cell a terrain level stands on and counts its moves, emits and rebuilds, so callers
 * can drive it without drawing. CanMoveTo is advice to the caller: MoveTo does not check it.
 */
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
  // INT32_MIN marks a level that has not moved yet; it covers an empty area.
  if (m_cellX == INT32_MIN) return {};
  // The level is held to 0 to 20 to keep the shift in range: level 3 gives 64 * 8 = 512 on each
  // side.
  const float half = 64.0f * float(1 << (m_level < 0 ? 0 : (m_level > 20 ? 20 : m_level)));
  return {float(m_cellX) - half, float(m_cellZ) - half, float(m_cellX) + half,
          float(m_cellZ) + half};
}

void QuadLevel::RebuildDeviceResources() { ++m_rebuilds; }
