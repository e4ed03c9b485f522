/*
 * Turns triangle meshes into nav mesh graphs and parses the text form of a terrain patch's cells.
 * A glTF file is flattened into one list of positions and indices, which BuildNavMesh then welds,
 * checks, joins by shared sides and measures against its walls before handing the finished parts
 * to the graph. Distances are kept squared until the last step and taken in (x, z), so height
 * plays no part in widths and clearances. Failures return false with a message.
 */
#include "NavSource.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "MeshSource.h"
#include "core/math/Distance.h"
#include "gfx/MeshMunger.h"
#include "nav/NavMeshGraph.h"

namespace {

// Vertices this close count as one, which lets triangles exported with separate copies of a corner
// still share a side.
constexpr float kWeld = 0.001f;
// How far both ends of a side may lie from the open height and still count as open.
constexpr float kOpenTolerance = 0.5f;
// Widths and clearances stop counting here.
constexpr float kMaxClearance = 30.f;
// A triangle lists the walls this near (the default falloff).
constexpr float kWallListRange = 8.f;
// Side of a square cell in the grid that finds triangles by position.
constexpr float kGridCell = 4.f;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// World z lands in the y of the result, so a y read from a flat point below means z.
vec2 XZ(vec3 v) { return {v.x, v.z}; }

// Squared (x, z) distance between a triangle and a segment; 0 when they meet.
float TriangleSegmentDistanceSq(const Triangle2D& tri, vec2 a, vec2 b) {
  // Catches a segment lying wholly inside the triangle, which the distances to the three sides
  // would miss. A segment that passes right through crosses a side and gives 0 in the loop.
  if (PointInTriangle2D(a, tri) || PointInTriangle2D(b, tri)) return 0.f;
  const Segment2D segment{a, b - a};
  float best = 1e30f;
  for (int i = 0; i < 3; ++i) {
    const vec2 p = tri.p[i], q = tri.p[(i + 1) % 3];
    best = std::min(best, DistanceSqSegmentSegment2D(Segment2D{p, q - p}, segment));
  }
  return best;
}

// Takes a squared distance and returns a plain one.
float Capped(float distanceSq) { return std::min(std::sqrt(distanceSq), kMaxClearance); }

// Vertices within kWeld of an earlier one become that one, in input order.
class Welder {
 public:
  // Cells are as wide as the weld distance, so a match can be at most one cell away on each axis:
  // 0.0009 and 0.0011 fall in cells 0 and 1 and still weld. The earlier vertex keeps its position
  // and nothing is averaged, so of 0, 0.0008 and 0.0016 in a row the second joins the first and
  // the third stays apart.
  uint32_t Add(vec3 p) {
    const int64_t cx = Cell(p.x), cy = Cell(p.y), cz = Cell(p.z);
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          auto it = m_cells.find({cx + dx, cy + dy, cz + dz});
          if (it == m_cells.end()) continue;
          for (uint32_t i : it->second)
            if (vec3::Distance(positions[i], p) <= kWeld) return i;
        }
    positions.push_back(p);
    m_cells[{cx, cy, cz}].push_back(uint32_t(positions.size() - 1));
    return uint32_t(positions.size() - 1);
  }
  std::vector<vec3> positions;

 private:
  // Floor rather than truncation, so that -0.0005 falls in cell -1 and the cells around zero are
  // as wide as the others.
  static int64_t Cell(float f) { return int64_t(std::floor(double(f) / double(kWeld))); }
  std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<uint32_t>> m_cells;
};

}  // namespace

// The kind of file is told from the path. All pieces of the mesh are joined into one list, and the
// output is cleared only once the file has loaded.
bool LoadNavMeshGltf(const char* path, const uint8_t* bytes, size_t size, NavMeshSource* out,
                     std::string* error) {
  MeshSourceKind kind;
  if (!MeshSourceKindOf(path, &kind) || kind == kMeshSource_Meshgen) {
    *error = Format("%s: not a .gltf or .glb file", path);
    return false;
  }
  MeshMunger munger;
  if (!LoadMeshSource(path, kind, bytes, size, &munger, error)) return false;
  out->positions.clear();
  out->indices.clear();
  for (const MeshMungePiece* piece : munger.pieces) {
    // Each piece counts its vertices from 0, so its indices move up by what is already there:
    // after a piece of four vertices, index 2 becomes 6.
    const uint32_t base = uint32_t(out->positions.size());
    for (const MungeVertex& v : piece->vertices) out->positions.push_back(v.position);
    for (uint32_t i : piece->indices) out->indices.push_back(base + i);
  }
  return true;
}

// Later stages trust the earlier ones: sides are paired by welded vertex numbers, walls are the
// sides left unpaired and not open, and clearances need the full list of walls. The graph is
// touched only by Assign at the end, so an earlier failure leaves it as it was.
bool BuildNavMesh(const NavMeshSource& source, const NavMeshBuildOptions& options,
                  NavMeshGraph* out, std::string* error) {
  const size_t triangleCount = source.indices.size() / 3;
  if (triangleCount == 0 || source.indices.size() % 3) {
    *error = source.indices.size() % 3
                 ? Format("%zu indices do not make triangles", source.indices.size())
                 : std::string("no triangles");
    return false;
  }
  // Triangle numbers are stored in 16 bits, as are vertex and wall numbers further down.
  if (triangleCount > NavMeshGraph::kMaxIndex) {
    *error = Format("%zu triangles: at most 65535", triangleCount);
    return false;
  }
  Welder welder;
  std::vector<uint32_t> corners(source.indices.size());
  for (size_t i = 0; i < source.indices.size(); ++i) {
    if (source.indices[i] >= source.positions.size()) {
      *error = Format("triangle %zu: index %u past the %zu vertices", i / 3, source.indices[i],
                      source.positions.size());
      return false;
    }
    const vec3 p = source.positions[source.indices[i]];
    // Must come before welding, which turns each coordinate into an integer cell number.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      *error = Format("triangle %zu: a vertex is not finite", i / 3);
      return false;
    }
    corners[i] = welder.Add(p);
  }
  const std::vector<vec3>& positions = welder.positions;
  if (positions.size() > NavMeshGraph::kMaxIndex) {
    *error = Format("%zu vertices: at most 65535", positions.size());
    return false;
  }

  NavMeshGraph::Parts parts;
  parts.localOrigin = options.origin;
  parts.name = String(options.name.c_str());
  for (const vec3& p : positions) parts.vertices.Add(p);
  std::vector<Triangle2D> flat(triangleCount);
  std::vector<vec3> centroids(triangleCount);
  for (size_t t = 0; t < triangleCount; ++t) {
    NavMeshTriangle tri{};
    // Wound so that the inner side of every edge is the positive one: a point on
    // a side or a corner then lies in the triangle (the point test counts 0 as
    // positive), and points on the seams of the mesh find a triangle.
    if (vec3::Cross(positions[corners[3 * t + 1]] - positions[corners[3 * t]],
                    positions[corners[3 * t + 2]] - positions[corners[3 * t]])
            .y < 0.f)
      std::swap(corners[3 * t + 1], corners[3 * t + 2]);
    // Read after the swap, so the normal no longer points down. Corners (0,0,0), (1,0,0), (0,0,1)
    // give a normal y of -1, and the last two change places.
    const vec3 p0 = positions[corners[3 * t]], p1 = positions[corners[3 * t + 1]],
               p2 = positions[corners[3 * t + 2]];
    const vec3 n = vec3::Cross(p1 - p0, p2 - p0);
    const float length = vec3::Length(n);
    // Welding can fold a tiny triangle onto itself, hence the test for repeated corners. Three
    // distinct corners in a line are caught by the length, and the negated comparison refuses a
    // NaN as well.
    if (corners[3 * t] == corners[3 * t + 1] || corners[3 * t + 1] == corners[3 * t + 2] ||
        corners[3 * t] == corners[3 * t + 2] || !(length > 1e-9f)) {
      *error = Format("triangle %zu is degenerate", t);
      return false;
    }
    // Relative to the normal's length, so the size of the triangle does not matter. Such a
    // triangle covers no area in (x, z), where points are looked up.
    if (std::fabs(n.y) < 1e-6f * length) {
      *error = Format("triangle %zu is vertical", t);
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      tri.vertices[i] = uint16_t(corners[3 * t + size_t(i)]);
      tri.sides[i].neighbour = uint16_t(NavMeshGraph::kNoNode);
      flat[t].p[i] = XZ(positions[corners[3 * t + size_t(i)]]);
    }
    centroids[t] = (p0 + p1 + p2) * (1.f / 3.f);
    parts.triangles.Add(tri);
  }

  // Pair the sides by their vertices.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, int>>> sides;
  for (uint32_t t = 0; t < triangleCount; ++t)
    for (int i = 0; i < 3; ++i) {
      // Ordering the pair makes direction irrelevant: 5 to 2 in one triangle and 2 to 5 in its
      // neighbour share the key (2, 5).
      const uint32_t a = corners[3 * t + size_t(i)], b = corners[3 * t + size_t((i + 1) % 3)];
      auto& users = sides[{std::min(a, b), std::max(a, b)}];
      users.push_back({t, i});
      if (users.size() > 2) {
        *error = Format("triangle %u: side %d is shared by three triangles", t, i);
        return false;
      }
    }
  std::vector<std::pair<uint32_t, uint32_t>> walls;  // (start, end) vertices
  // A second pass, because whether a side has a partner is known only after every triangle has
  // been entered.
  for (uint32_t t = 0; t < triangleCount; ++t)
    for (int i = 0; i < 3; ++i) {
      const uint32_t a = corners[3 * t + size_t(i)], b = corners[3 * t + size_t((i + 1) % 3)];
      const auto& users = sides[{std::min(a, b), std::max(a, b)}];
      NavMeshSide& side = parts.triangles[t].sides[i];
      if (users.size() == 2) {
        const uint32_t other = users[0].first == t ? users[1].first : users[0].first;
        side.neighbour = uint16_t(other);
        // Distance between centroids in fixed point with 14 fraction bits: 1.5 units become 24576.
        side.cost = int32_t(vec3::Distance(centroids[t], centroids[other]) * 16384.f);
      } else if (options.hasOpenHeight &&
                 std::fabs(positions[a].y - options.openHeight) <= kOpenTolerance &&
                 std::fabs(positions[b].y - options.openHeight) <= kOpenTolerance) {
        // Open sides are not walls, so they take nothing off any clearance; the baker later cuts
        // exits along them. With an open height of 0, ends at 0.2 and 0.4 make an open side, while
        // 0.2 and 0.6 make a wall.
        side.open = 1;
      } else {
        walls.push_back({a, b});
      }
    }
  // Start vertex in the low half, end in the high half: (3, 7) is stored as 458755. The vertex
  // limit checked earlier makes both fit.
  for (const auto& [a, b] : walls) parts.walls.Add(a | b << 16);

  // Widths, clearances and wall lists, all in (x, z).
  for (uint32_t t = 0; t < triangleCount; ++t) {
    NavMeshTriangle& tri = parts.triangles[t];
    for (int i = 0; i < 3; ++i) {
      const uint32_t a = tri.vertices[i], b = tri.vertices[(i + 1) % 3];
      const vec2 middle = (XZ(positions[a]) + XZ(positions[b])) * 0.5f;
      // Starting at the cap means a side with no wall in reach gets exactly the cap.
      float best = kMaxClearance * kMaxClearance;
      for (const auto& [wa, wb] : walls) {
        // Walls touching the side's own ends are skipped. Otherwise a wall side would measure 0 to
        // itself, and a side meeting a wall at a corner could never get more than half its length.
        if (wa == a || wa == b || wb == a || wb == b) continue;
        const vec2 p = XZ(positions[wa]), q = XZ(positions[wb]);
        best = std::min(best, DistanceSqPointSegment2D(Segment2D{p, q - p}, middle, nullptr));
      }
      tri.sides[i].width = Capped(best);
    }
    // Two measures: the guaranteed one is taken from the triangle's closest point to a wall, so it
    // is 0 for a triangle with a wall side; the other is taken from the centroid and is never
    // smaller for a given wall.
    float nearest = kMaxClearance * kMaxClearance, atCentre = nearest;
    // The 0 is a stopgap for a start that does not fit; the check after the loop then refuses the
    // mesh, so it never reaches a graph.
    tri.wallStart = uint16_t(parts.wallLists.Count() <= 0xFFFF ? parts.wallLists.Count() : 0);
    const uint32_t start = parts.wallLists.Count();
    for (uint32_t w = 0; w < walls.size(); ++w) {
      const vec2 p = XZ(positions[walls[w].first]), q = XZ(positions[walls[w].second]);
      const float d = TriangleSegmentDistanceSq(flat[t], p, q);
      nearest = std::min(nearest, d);
      atCentre = std::min(atCentre,
                          DistanceSqPointSegment2D(Segment2D{p, q - p}, XZ(centroids[t]), nullptr));
      if (d <= kWallListRange * kWallListRange) parts.wallLists.Add(uint16_t(w));
    }
    if (start > 0xFFFF || parts.wallLists.Count() - start > 0xFFFF) {
      *error = Format("triangle %u: the wall lists pass 65535 entries", t);
      return false;
    }
    tri.wallCount = uint16_t(parts.wallLists.Count() - start);
    tri.guaranteedClearance = Capped(nearest);
    tri.clearance = Capped(atCentre);
  }
  // The lists above hold wall numbers in 16 bits; past the limit the build ends here, before the
  // graph sees them.
  if (walls.size() > NavMeshGraph::kMaxIndex) {
    *error = Format("%zu walls: at most 65535", walls.size());
    return false;
  }

  // Bounds padded so that the box admits every point a triangle holds.
  Box3 box{positions[0], positions[0]};
  for (const vec3& p : positions) Box3::AddPoint(box, p);
  // Only the height is padded; x and z stay tight, and the grid below starts from that corner.
  box.min.y -= NavMeshGraph::kBelow;
  box.max.y += NavMeshGraph::kAbove;
  parts.bounds = box;

  // The extra cell gives a point on the far edge somewhere to fall: a width of exactly 8 makes
  // three cells, not two.
  const int32_t width = int32_t((box.max.x - box.min.x) / kGridCell) + 1;
  const int32_t height = int32_t((box.max.z - box.min.z) / kGridCell) + 1;
  // Widened to 64 bits so that the product itself cannot overflow.
  if (int64_t(width) * height > 0xFFFF) {
    *error = Format("the location grid of %d x %d cells is too large", width, height);
    return false;
  }
  parts.gridWidth = width;
  parts.gridHeight = height;
  parts.cellSize = kGridCell;
  std::vector<std::vector<uint16_t>> cells(size_t(width) * size_t(height));
  // A triangle is listed in every cell its bounding rectangle touches, so a cell may name
  // triangles that do not reach into it. With the mesh starting at x = 0, a triangle from x = 3 to
  // 9 goes into columns 0 to 2.
  for (uint32_t t = 0; t < triangleCount; ++t) {
    float x0 = flat[t].p[0].x, x1 = x0, z0 = flat[t].p[0].y, z1 = z0;
    for (const vec2& p : flat[t].p) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
      z0 = std::min(z0, p.y), z1 = std::max(z1, p.y);
    }
    // Touching cells too: a point on a cell's edge looks in that cell.
    const int32_t cx0 = std::max(0, int32_t((x0 - box.min.x) / kGridCell));
    const int32_t cx1 = std::min(width - 1, int32_t((x1 - box.min.x) / kGridCell));
    const int32_t cz0 = std::max(0, int32_t((z0 - box.min.z) / kGridCell));
    const int32_t cz1 = std::min(height - 1, int32_t((z1 - box.min.z) / kGridCell));
    for (int32_t cz = cz0; cz <= cz1; ++cz)
      for (int32_t cx = cx0; cx <= cx1; ++cx)
        cells[size_t(cz) * size_t(width) + size_t(cx)].push_back(uint16_t(t));
  }
  // Each cell stores where its list begins, and each list is a count followed by triangle numbers.
  // Cells holding {5}, {} and {5, 6} give lists 1 5 0 2 5 6 and starts 0, 2, 3.
  for (const auto& list : cells) {
    // Checked before adding, so that every start fits its 16 bits; the 1 is for the count.
    if (parts.gridLists.Count() + 1 + list.size() > 0xFFFF) {
      *error = "the location grid's lists pass 65535 entries";
      return false;
    }
    parts.gridCells.Add(uint16_t(parts.gridLists.Count()));
    parts.gridLists.Add(uint16_t(list.size()));
    for (uint16_t t : list) parts.gridLists.Add(t);
  }
  if (!out->Assign(std::move(parts), options.name.c_str())) {
    *error = "the built mesh does not hold together";
    return false;
  }
  return true;
}

// Reads 32 rows of 32 characters, then optional slope and protect lines that adjust single cells.
// Cells are written as they are read, so after a failure the array may be partly filled.
bool ParseTerrainCells(const char* path, const std::string& text, uint8_t (&cells)[1024],
                       std::string* error) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts, while a final newline does not add an empty one.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  if (lines.size() < 32) {
    *error = Format("%s: line %zu: expected 32 lines of cells, the text has %zu", path,
                    lines.size() + 1, lines.size());
    return false;
  }
  for (size_t row = 0; row < 32; ++row) {
    const std::string& line = lines[row];
    if (line.size() != 32) {
      *error = Format("%s: line %zu: expected 32 cells, found %zu", path, row + 1, line.size());
      return false;
    }
    for (size_t column = 0; column < 32; ++column) {
      const char c = line[column];
      int value;
      // Digits give 0 to 9 and the letters a to t give 10 to 29, so with x and # a value runs from
      // 0 to 31 and fits in five bits.
      if (c >= '0' && c <= '9') value = c - '0';
      else if (c >= 'a' && c <= 't') value = 10 + (c - 'a');
      else if (c == 'x') value = 30;
      else if (c == '#') value = 31;
      else {
        *error = Format("%s: line %zu: column %zu: '%c' is not a cell class", path, row + 1,
                        column + 1, c >= 32 && c < 127 ? c : '?');
        return false;
      }
      // Stored row by row. Bits 5 to 7 start at zero and are set by the lines after the grid.
      cells[row * 32 + column] = uint8_t(value);
    }
  }
  for (size_t i = 32; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    int row = -1, column = -1, slope = -1, used = 0;
    // The final %n records how far the scan got, after any trailing blanks, and does not count
    // towards the 3. Comparing it with the line length refuses extra words such as "slope 1 2 3
    // x".
    if (sscanf(line.c_str(), "slope %d %d %d %n", &row, &column, &slope, &used) == 3 &&
        size_t(used) == line.size() && row >= 0 && row < 32 && column >= 0 && column < 32 &&
        slope >= 0 && slope <= 3) {
      uint8_t& cell = cells[row * 32 + column];
      // Clears the old slope before setting the new one, so a repeated line replaces and the other
      // bits survive: class 10 with slope 2 becomes 74.
      cell = uint8_t((cell & ~0x60) | slope << 5);
      continue;
    }
    used = 0;
    if (sscanf(line.c_str(), "protect %d %d %n", &row, &column, &used) == 2 &&
        size_t(used) == line.size() && row >= 0 && row < 32 && column >= 0 && column < 32) {
      // Sets just the top bit, so slope and protect lines may come in either order: 74 becomes
      // 202.
      cells[row * 32 + column] |= 0x80;
      continue;
    }
    *error = Format(
        "%s: line %zu: expected \"slope ROW COLUMN S\" (0-31, 0-31, 0-3) or "
        "\"protect ROW COLUMN\"",
        path, i + 1);
    return false;
  }
  return true;
}
