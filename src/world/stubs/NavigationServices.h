#pragma once
// Replaced by: navigation (the terrain navigation grid and path finding).
// The terrain navigation grid and the path system as stand-ins until navigation
// exists: they keep what they were set up with. Main thread.
#include <cstdint>

#include "core/math/Vec.h"

class NavigationGrid {
 public:
  static NavigationGrid& Get();
  void Setup(vec3 origin, vec3 cellSize, int32_t xMin, int32_t xMax, int32_t zMin, int32_t zMax);
  void Clear();

  vec3 m_origin{0.0f, 0.0f, 0.0f};
  vec3 m_cellSize{0.0f, 0.0f, 0.0f};
  int32_t m_range[4] = {};
  bool m_set = false;
};

class PathSystem {
 public:
  static PathSystem& Get();
  void Start();
  void Stop();
  bool IsRunning() const { return m_running; }

 private:
  bool m_running = false;
};
