#include "world/stubs/NavigationServices.h"

#include "world/stubs/StubLog.h"

NavigationGrid& NavigationGrid::Get() {
  static NavigationGrid grid;
  return grid;
}

void NavigationGrid::Setup(vec3 origin, vec3 cellSize, int32_t xMin, int32_t xMax, int32_t zMin,
                           int32_t zMax) {
  m_origin = origin;
  m_cellSize = cellSize;
  m_range[0] = xMin;
  m_range[1] = xMax;
  m_range[2] = zMin;
  m_range[3] = zMax;
  m_set = true;
  StubLog::Record("NavigationGrid",
                  "NavigationGrid::Setup origin (%g, %g, %g) cell (%g, %g, %g) x %d..%d z %d..%d",
                  double(origin.x), double(origin.y), double(origin.z), double(cellSize.x),
                  double(cellSize.y), double(cellSize.z), xMin, xMax, zMin, zMax);
}

void NavigationGrid::Clear() {
  m_set = false;
  StubLog::Record("NavigationGrid", "NavigationGrid::Clear");
}

PathSystem& PathSystem::Get() {
  static PathSystem system;
  return system;
}

void PathSystem::Start() {
  m_running = true;
  StubLog::Record("PathSystem", "PathSystem::Start");
}

void PathSystem::Stop() {
  m_running = false;
  StubLog::Record("PathSystem", "PathSystem::Stop");
}
