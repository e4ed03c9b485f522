#pragma once
// Replaced by: terrain drawing (the quad levels, their tiles and tile snapshots).
// The terrain's nested quad levels as the terrain renderer drives them, as
// stand-ins until the streamed terrain is drawn: each records its construction and
// moves on the stub log and counts the frames it was asked to emit, and draws
// nothing; the stitched index lists are real (scene/QuadIndexList). Built on the
// main thread under the device lock, driven on the render thread.
#include <cstdint>

// A square of the ground plane (x and z), as a level covers it or a hole skips it.
struct QuadArea {
  float minX = 0.0f, minZ = 0.0f, maxX = 0.0f, maxZ = 0.0f;
};

// What both kinds of quad level answer.
class QuadLevel {
 public:
  // `last`: 7 for a dynamic level, 6 for a static pair.
  QuadLevel(const char* kind, int32_t level, int32_t second, int32_t last);
  virtual ~QuadLevel();
  QuadLevel(const QuadLevel&) = delete;
  QuadLevel& operator=(const QuadLevel&) = delete;

  void Initialise();
  // Whether the focus cell differs from the one the level stands on.
  bool FocusCellChanged(int32_t x, int32_t z) const;
  // False while a test makes the level refuse.
  bool CanMoveTo(int32_t x, int32_t z) const;
  void MoveTo(int32_t x, int32_t z);
  // Emits the visible tiles' snapshots of a frame (none from a stand-in); every
  // argument is the caller's and only looked at, the hole is kept.
  void Emit(void* context, void* frame, const void* stitchTable, const QuadArea& hole,
            const void* frustum, void* arena);
  // Centred on the level's cell, 64 units times 2 to the level on each side.
  QuadArea CoveredArea() const;
  void RebuildDeviceResources();

  int32_t Level() const { return m_level; }
  int32_t SecondLevel() const { return m_second; }
  int32_t LastArgument() const { return m_last; }
  bool IsDynamic() const { return m_last == 7; }
  int32_t CellX() const { return m_cellX; }
  int32_t CellZ() const { return m_cellZ; }
  uint32_t Moves() const { return m_moves; }
  uint32_t Emits() const { return m_emits; }
  uint32_t Rebuilds() const { return m_rebuilds; }
  const QuadArea& LastHole() const { return m_lastHole; }
  bool refuseMoves = false;

 private:
  const char* m_kind;
  int32_t m_level;
  int32_t m_second;
  int32_t m_last;
  int32_t m_cellX = INT32_MIN;
  int32_t m_cellZ = INT32_MIN;
  uint32_t m_moves = 0;
  uint32_t m_emits = 0;
  uint32_t m_rebuilds = 0;
  QuadArea m_lastHole;
};

class QuadLevelDynamic final : public QuadLevel {
 public:
  // `second` −1 by the terrain size; the level again with a streaming tile size.
  QuadLevelDynamic(int32_t level, int32_t second, int32_t last)
      : QuadLevel("QuadLevelDynamic", level, second, last) {}
};

class QuadLevelStatic final : public QuadLevel {
 public:
  QuadLevelStatic(int32_t level, int32_t second, int32_t last)
      : QuadLevel("QuadLevelStatic", level, second, last) {}
};
