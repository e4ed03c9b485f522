/*
 * Answers position, clearance and straight-walk queries on a triangle mesh, and loads and stores
 * that mesh. Read gathers a record into Parts in host byte order and hands it to Assign, which
 * validates it, clears the graph and copies the four geometry arrays into one block. Point queries
 * take world positions, subtract m_origin and work largely in (x, z): FindNode goes through the
 * grid to a triangle, and that triangle's wall list then answers the clearance tests. Reset frees
 * the block and the pooled searches, so no query may run during a load.
 */
#include "nav/NavMeshGraph.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/math/Distance.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"

namespace {

// The result's y holds the world z, so code below compares p.y with the z bounds.
vec2 XZ(vec3 v) { return {v.x, v.z}; }

float Min(float a, float b) { return a < b ? a : b; }

// A radius the walks and clearance tests can compare against.
float UsableRadius(float radius) { return std::isfinite(radius) && radius > 0.f ? radius : 0.f; }

bool InsideStrict(float t, float low, float high) { return t > low && t < high; }

// Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8.
uint32_t Align4(uint32_t n) { return (n + 3u) & ~3u; }

// ---- byte order

uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
// Goes through memcpy so that an int or a float is reversed as plain bits and is never handled as
// a float while its bytes are in the wrong order.
void Swap32In(void* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  v = Swap32(v);
  memcpy(p, &v, 4);
}

// Every multi-byte field of a triangle reversed on its own.
void SwapTriangle(NavMeshTriangle& t) {
  // Reversing twice restores the value, so Read and Write share this function. The open and zero
  // members of a side are single bytes and need no turning.
  for (uint16_t& v : t.vertices) v = Swap16(v);
  t.reserved = Swap16(t.reserved);
  for (NavMeshSide& s : t.sides) {
    Swap32In(&s.cost);
    Swap32In(&s.width);
    s.neighbour = Swap16(s.neighbour);
  }
  Swap32In(&t.baseCost);
  Swap32In(&t.guaranteedClearance);
  Swap32In(&t.clearance);
  t.wallCount = Swap16(t.wallCount);
  t.wallStart = Swap16(t.wallStart);
}

// Reads with the stream's byte order and knows how much is left.
class RecordReader {
 public:
  RecordReader(BinaryStreamReader& stream, const char* name)
      : m_stream(stream), m_file(stream.GetFile()), m_name(name ? name : "") {}

  // A position past the end counts as nothing left, so the unsigned comparison in Count never sees
  // a negative number.
  int64_t Left() const {
    const int64_t left = m_file->GetSize() - m_file->Tell();
    return left > 0 ? left : 0;
  }
  // Returns false so that a caller can log and leave in one statement; Short does the same for a
  // read that ended early.
  bool Fail(const char* field, const char* what, uint64_t value) {
    LOG_ERROR(kLogCh_Rsrc, "Nav mesh \"%s\": %s %s (%llu)", m_name, field, what,
              (unsigned long long)value);
    return false;
  }
  bool Short(const char* field) {
    LOG_ERROR(kLogCh_Rsrc, "Nav mesh \"%s\": %s runs past the end of the record", m_name, field);
    return false;
  }
  bool U32(const char* field, uint32_t* value) {
    return m_stream.ReadU32(value) ? true : Short(field);
  }
  bool F32(const char* field, float* value) {
    return m_stream.ReadFloat(value) ? true : Short(field);
  }
  bool Vec3(const char* field, vec3* value) {
    return F32(field, &value->x) && F32(field, &value->y) && F32(field, &value->z);
  }
  // A count of elements of `size` bytes that must fit in what is left.
  bool Count(const char* field, uint32_t* count, uint32_t size) {
    if (!U32(field, count)) return false;
    // Multiplied in 64 bits: 0x40000000 elements of 4 bytes are 2^32 bytes, which would be 0 in 32
    // bits and pass. Checking here, before Elements allocates, keeps a bad count from asking for a
    // huge array.
    if (uint64_t(*count) * size > uint64_t(Left()))
      return Fail(field, "past the bytes left", *count);
    if (*count > Array<uint8_t>::kMaxCount) return Fail(field, "too large", *count);
    return true;
  }
  // Reads from the file itself, past the stream's byte order, so callers must swap what they get.
  // Mixing this with the stream's own reads relies on both moving the same file position.
  bool Raw(const char* field, void* out, uint32_t bytes) {
    if (bytes == 0) return true;
    return m_file->Read(out, bytes) == int32_t(bytes) ? true : Short(field);
  }
  // Call it only with a count that Count has accepted for the same element size, because the array
  // is allocated before anything is read. The elements arrive in the file's byte order.
  template <class T>
  bool Elements(const char* field, uint32_t count, Array<T>* out) {
    out->SetCapacityExact(count);
    out->Resize(count);
    return Raw(field, out->Data(), count * uint32_t(sizeof(T)));
  }
  bool Swaps() const { return m_stream.SwapsBytes(); }
  File* GetFile() const { return m_file; }

 private:
  BinaryStreamReader& m_stream;
  File* m_file;
  const char* m_name;
};

// A short write counts as a failure; writing nothing succeeds without touching the file.
bool WriteRaw(File* file, const void* bytes, uint32_t count) {
  return count == 0 || file->Write(bytes, count) == int32_t(count);
}
bool Write16(File* file, uint16_t v, bool swap) {
  if (swap) v = Swap16(v);
  return WriteRaw(file, &v, 2);
}
bool Write32(File* file, uint32_t v, bool swap) {
  if (swap) v = Swap32(v);
  return WriteRaw(file, &v, 4);
}
bool WriteF32(File* file, float f, bool swap) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return Write32(file, v, swap);
}
bool WriteVec(File* file, vec3 v, bool swap) {
  return WriteF32(file, v.x, swap) && WriteF32(file, v.y, swap) && WriteF32(file, v.z, swap);
}
// A 32-bit count followed by the values, the layout Read takes back with Count and Elements.
bool Write16s(File* file, const Array<uint16_t>& values, bool swap) {
  if (!Write32(file, values.Count(), swap)) return false;
  for (uint16_t v : values)
    if (!Write16(file, v, swap)) return false;
  return true;
}

// Copies `from` to `at` and points `array` there: not owned and read-only, so it
// never frees or grows into the block. Answers the end of the copy.
template <class T>
uint8_t* ViewInBlock(uint8_t* at, const Array<T>& from, Array<T>* array) {
  // The caller must have reserved n elements at `at`, aligned for T. An empty array copies nothing
  // and returns `at` unchanged.
  const uint32_t n = from.Count();
  if (n) memcpy(at, from.Data(), n * sizeof(T));
  // Built in place: assigning a view would copy it.
  array->~Array<T>();
  new (array) Array<T>(reinterpret_cast<T*>(at), n, kMem_NavMesh, n);
  array->SetKeepCapacity(true);
  return at + n * sizeof(T);
}

bool Finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// ---------------------------------------------------------------- life

NavMeshGraph::NavMeshGraph() : m_name(kMem_String) {}

NavMeshGraph::~NavMeshGraph() { Reset(); }

// Deletes idle searches only. One that is still acquired is not in the pool and survives this,
// though it was built for this graph, so searches must be back before the graph is reloaded or
// destroyed.
void NavMeshGraph::DeletePooledSearches() {
  platform::thread::LockGuard<platform::thread::Mutex> lock(m_searchLock);
  for (NavMeshSearch* search : m_searchPool) delete search;
  m_searchPool.Clear();
}

// The search handed out belongs to the caller until it goes to ReleaseSearch. Threads that find
// the pool empty at the same time each build their own, and the pool grows as these come back.
NavGraphSearch* NavMeshGraph::AcquireSearch() const {
  {
    // The inner scope drops the lock before a new search is allocated, so other threads do not
    // wait for that.
    platform::thread::LockGuard<platform::thread::Mutex> lock(m_searchLock);
    if (!m_searchPool.IsEmpty()) {
      NavMeshSearch* search = m_searchPool.Last();
      m_searchPool.Resize(m_searchPool.Count() - 1);
      return search;
    }
  }
  return new (kMem_GraphSearch) NavMeshSearch(
      this, new (kMem_TitleMisc) NavMeshCostModifier(kDefaultRadius, kDefaultFalloff));
}

void NavMeshGraph::ReleaseSearch(NavGraphSearch* search) const {
  if (!search) return;
  // Cleared before the lock is taken, so pooled searches are ready for reuse and the lock covers
  // just the Add. The cast below requires a search that came from AcquireSearch.
  search->Reset();
  platform::thread::LockGuard<platform::thread::Mutex> lock(m_searchLock);
  m_searchPool.Add(static_cast<NavMeshSearch*>(search));
}

void NavMeshGraph::Reset() {
  // Pooled searches are sized to the triangles about to go.
  DeletePooledSearches();
  // The first, second, fourth and fifth of these arrays may be views into m_block, so they are
  // replaced by empty ones before the block is freed.
  m_vertices = Array<vec3>(kMem_NavMesh);
  m_triangles = Array<NavMeshTriangle>(kMem_NavMesh);
  m_penaltyInputs = Array<PenaltyInput>(kMem_NavMesh);
  m_walls = Array<uint32_t>(kMem_NavMesh);
  m_wallLists = Array<uint16_t>(kMem_NavMesh);
  MemoryManager::Instance().Free(m_block);
  m_block = nullptr;
  m_blockSize = 0;
  m_gridCells.Free();
  m_gridLists.Free();
  m_regions.Free();
  m_links.Free();
  m_name = String();
  // With a width and height of 0, FindNode's grid test rejects even the point at the origin, which
  // the zeroed bounds would let through.
  m_gridWidth = m_gridHeight = 0;
  m_cellSize = m_inverseCellSize = -1.f;
  m_bounds = Box3{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  m_origin = m_localOrigin = vec3{0.f, 0.f, 0.f};
}

// Must add up the same four arrays that Assign lays out. For 4 vertices, 2 triangles, 4 walls and
// 3 list entries: 48 + 120 + 16 + 8 = 192 bytes, the last 6 rounded up to 8.
uint32_t NavMeshGraph::BlockSizeFor(uint32_t v, uint32_t t, uint32_t w, uint32_t l) {
  return v * 12u + t * 60u + w * 4u + Align4(l * 2u);
}

// ---------------------------------------------------------------- edges and costs

bool NavMeshGraph::HasEdge(uint32_t node, uint32_t edge) const {
  // An open side without a neighbour is no edge either; the open flag plays no part here. As in
  // the getters below, node must be under the node count and edge under 3, since neither is
  // checked.
  return m_triangles[node].sides[edge].neighbour != kNoNode;
}

uint32_t NavMeshGraph::GetNeighbour(uint32_t node, uint32_t edge) const {
  return m_triangles[node].sides[edge].neighbour;
}

int32_t NavMeshGraph::GetEdgeCost(uint32_t node, uint32_t edge) const {
  return m_triangles[node].sides[edge].cost;
}

int32_t NavMeshGraph::GetNodeCost(uint32_t node) const { return m_triangles[node].baseCost; }

NavGraphCostModifier* NavMeshGraph::CreateCostModifier(float radius, float falloff) const {
  return new (kMem_TitleMisc) NavMeshCostModifier(radius, falloff);
}

bool NavMeshGraph::GetStepCost(uint32_t from, vec3 p, uint32_t to, vec3 q,
                               const NavMeshCostModifier& modifier, int32_t* cost) const {
  // Both points are made relative first, as SegmentClear expects. The cost is written only on
  // success, so a caller must not read it after false.
  const vec2 a = XZ(p - m_origin), b = XZ(q - m_origin);
  const float r = UsableRadius(modifier.GetRadius());
  if (!SegmentClear(from, a, b, r) || !SegmentClear(to, a, b, r)) return false;
  *cost = int32_t(vec2::Length(b - a) * float(kCostOne));
  return true;
}

// ---------------------------------------------------------------- geometry

void NavMeshGraph::Corners2D(uint32_t node, vec2 out[3]) const {
  const NavMeshTriangle& t = m_triangles[node];
  for (int i = 0; i < 3; ++i) out[i] = XZ(m_vertices[t.vertices[i]]);
}

// Takes a point already relative to the origin, unlike NodeContains, which takes a world position.
bool NavMeshGraph::ContainsPoint2D(uint32_t node, vec2 point) const {
  Triangle2D tri;
  Corners2D(node, tri.p);
  return PointInTriangle2D(point, tri);
}

float NavMeshGraph::WallDistanceSq(uint32_t node, vec2 point) const {
  const NavMeshTriangle& t = m_triangles[node];
  // Stays FLT_MAX when the triangle lists no wall, so IsClearAt passes there and GetWallDistance
  // returns a very large number, not an error.
  float best = FLT_MAX;
  for (uint32_t i = 0; i < t.wallCount; ++i) {
    // Two steps: the triangle's slice of m_wallLists gives wall numbers, and each wall packs its
    // two vertex indices, the first in the low 16 bits. Validate has checked every index used
    // here.
    const uint32_t wall = m_walls[m_wallLists[t.wallStart + i]];
    const vec2 a = XZ(m_vertices[wall & 0xFFFF]), b = XZ(m_vertices[wall >> 16]);
    best = Min(best, DistanceSqPointSegment2D(Segment2D{a, b - a}, point, nullptr));
  }
  return best;
}

float NavMeshGraph::GetWallDistance(uint32_t node, vec3 point) const {
  return std::sqrt(WallDistanceSq(node, XZ(point - m_origin)));
}

bool NavMeshGraph::GetWallVector(vec3 point, uint32_t node, int32_t* distance, vec2* vector) const {
  const NavMeshTriangle& t = m_triangles[node];
  const vec2 p = XZ(point - m_origin);
  float best = FLT_MAX;
  bool found = false;
  vec2 towards{0.f, 0.f};
  for (uint32_t i = 0; i < t.wallCount; ++i) {
    const uint32_t wall = m_walls[m_wallLists[t.wallStart + i]];
    const vec2 a = XZ(m_vertices[wall & 0xFFFF]), b = XZ(m_vertices[wall >> 16]);
    float along = 0.f;
    // For a wall from (0, 0) to (10, 0) and a point at (4, 3), d is 9 and along is 0.4. The vector
    // is then (4, 0) - (4, 3) = (0, -3): it leads from the point to the wall.
    const float d = DistanceSqPointSegment2D(Segment2D{a, b - a}, p, &along);
    if (d <= best) {  // a later wall wins a tie
      best = d;
      found = true;
      towards = a + (b - a) * along - p;
    }
  }
  if (!found) {
    *distance = 0x7FFFFFFF;
    *vector = vec2{0.f, 0.f};
    return false;
  }
  // The distance is cut to whole units, so 3.9 gives 3. The limit is the largest float below 2^31;
  // converting 2^31 or more to int32_t would be undefined, so larger distances become the same
  // 0x7FFFFFFF as no wall.
  const float whole = std::sqrt(best);
  *distance = whole < 2147483520.f ? int32_t(whole) : 0x7FFFFFFF;
  *vector = towards;
  return true;
}

uint32_t NavMeshGraph::GetNodeAt2DUnchecked(float, float) const { return kNoNode; }

bool NavMeshGraph::GetNodeAt2D(float x, float z, uint32_t* node) const {
  *node = kNoNode;
  const vec2 p{x - m_origin.x, z - m_origin.z};
  if (!(p.x >= m_bounds.min.x && p.x <= m_bounds.max.x && p.y >= m_bounds.min.z &&
        p.y <= m_bounds.max.z))
    return false;
  // Tries every triangle in turn without the grid, so its time grows with the mesh.
  for (uint32_t i = 0; i < m_triangles.Count(); ++i)
    if (ContainsPoint2D(i, p)) return true;
  return false;
}

uint32_t NavMeshGraph::GetNodeAtPoint(vec3 point) const {
  // FindNode leaves its output alone on failure, so callers go by its result or set the value
  // first.
  uint32_t node = kNoNode;
  return FindNode(point, &node) ? node : kNoNode;
}

bool NavMeshGraph::FindNode(vec3 point, uint32_t* node) const {
  const vec3 p = point - m_origin;
  // Written so that a NaN fails every test.
  if (!(p.x >= m_bounds.min.x && p.x <= m_bounds.max.x && p.y >= m_bounds.min.y &&
        p.y <= m_bounds.max.y && p.z >= m_bounds.min.z && p.z <= m_bounds.max.z))
    return false;
  // Cell coordinates count from the low corner of the bounds. With cells of 10 and a width of 4, a
  // point 25 along x and 12 along z gives 2.5 and 1.2, so row 1, column 2, cell 6.
  const float fx = (p.x - m_bounds.min.x) * m_inverseCellSize;
  const float fz = (p.z - m_bounds.min.z) * m_inverseCellSize;
  // Tested as floats before the conversion to an index: a point exactly on the far edge of the
  // last cell lands on m_gridWidth or m_gridHeight and must not index past the cells.
  if (!(fx >= 0.f && fz >= 0.f && fx < float(m_gridWidth) && fz < float(m_gridHeight)))
    return false;
  const uint32_t cell = uint32_t(fz) * uint32_t(m_gridWidth) + uint32_t(fx);
  // The cell holds an offset k: entry k of the lists is the count, and the triangles follow from k
  // + 1.
  const uint32_t k = m_gridCells[cell];
  const uint32_t n = m_gridLists[k];
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t t = m_gridLists[k + 1 + i];
    // Passes the world point, because NodeContains subtracts the origin itself. The first match
    // wins, so where a bridge lies over a floor and both hold the point, the order of the list
    // decides.
    if (NodeContains(t, point)) {
      *node = t;
      return true;
    }
  }
  return false;
}

bool NavMeshGraph::NodeContains(uint32_t node, vec3 point) const {
  const vec3 p = point - m_origin;
  if (!ContainsPoint2D(node, XZ(p))) return false;
  const NavMeshTriangle& t = m_triangles[node];
  // The height band comes from the lowest and highest corner, not from the plane under the point.
  // Corners at 0 and 10 accept heights strictly between -4 and 1010.
  float low = m_vertices[t.vertices[0]].y, high = low;
  for (int i = 1; i < 3; ++i) {
    const float y = m_vertices[t.vertices[i]].y;
    low = y < low ? y : low;
    high = y > high ? y : high;
  }
  return p.y > low - kBelow && p.y < high + kAbove;
}

vec3 NavMeshGraph::GetNodePosition(uint32_t node) const {
  const NavMeshTriangle& t = m_triangles[node];
  // The mean of the three corners, moved back to world space. It always lies within the triangle.
  const vec3 sum =
      m_vertices[t.vertices[0]] + m_vertices[t.vertices[1]] + m_vertices[t.vertices[2]];
  return sum * (1.f / 3.f) + m_origin;
}

vec2 NavMeshGraph::GetNodePosition2D(uint32_t node) const { return XZ(GetNodePosition(node)); }

vec3 NavMeshGraph::ProjectOntoNode(vec3* out, uint32_t node, vec3 point) const {
  const NavMeshTriangle& t = m_triangles[node];
  const vec3 p0 = m_vertices[t.vertices[0]];
  // The plane through p0 with normal n is solved for y. Corners (0,0,0), (0,0,10) and (10,10,0)
  // give n = (-100, 100, 0), so at x = 4 the height is 0 + 400 / 100 = 4. A point outside the
  // triangle is not clamped; it gets the height of the extended plane.
  const vec3 n = vec3::Cross(m_vertices[t.vertices[1]] - p0, m_vertices[t.vertices[2]] - p0);
  const vec3 p = point - m_origin;
  // Loading refuses vertical planes, so n.y is never 0 here.
  const float y = p0.y - (n.x * (p.x - p0.x) + n.z * (p.z - p0.z)) / n.y;
  *out = vec3{point.x, y + m_origin.y, point.z};
  return *out;
}

float NavMeshGraph::GetHeight(uint32_t node, vec3 point) const {
  vec3 out;
  return ProjectOntoNode(&out, node, point).y;
}

bool NavMeshGraph::IsClearAt(vec3 point, float radius, uint32_t node) const {
  const NavMeshTriangle& t = m_triangles[node];
  // The stored clearance answers without visiting a wall. Otherwise distances are compared
  // squared, which saves the root, and a wall at exactly the radius still counts as clear.
  if (t.guaranteedClearance >= radius) return true;
  return WallDistanceSq(node, XZ(point - m_origin)) >= radius * radius;
}

bool NavMeshGraph::SegmentClear(uint32_t node, vec2 p, vec2 q, float radius) const {
  const NavMeshTriangle& t = m_triangles[node];
  // Takes relative points. The two early outs spare the wall loop on open floor.
  if (t.guaranteedClearance >= radius || t.wallCount == 0) return true;
  const float limit = radius * radius;
  const Segment2D walk{p, q - p};
  for (uint32_t i = 0; i < t.wallCount; ++i) {
    const uint32_t wall = m_walls[m_wallLists[t.wallStart + i]];
    const vec2 a = XZ(m_vertices[wall & 0xFFFF]), b = XZ(m_vertices[wall >> 16]);
    // Strict, so a walk that just touches the radius passes, and a radius of 0 passes whatever the
    // walls are.
    if (DistanceSqSegmentSegment2D(walk, Segment2D{a, b - a}) < limit) return false;
  }
  return true;
}

// ---------------------------------------------------------------- straight walk

bool NavMeshGraph::WalkStraight(vec3 from, vec3 to, const NavAgentParams* agent, int32_t* cost,
                                vec3* stop) const {
  // Without an agent the walk has radius 0, and wall distances then cannot stop it; only the
  // mesh's own sides can.
  const float r = UsableRadius(agent ? agent->Radius() : 0.f);
  const vec2 s = XZ(from - m_origin), e = XZ(to - m_origin);
  // Fills the stop and returns false in one step. The walk is flat, so y is just the origin's
  // height and not a height on the mesh.
  const auto stopAt = [&](vec2 at) {
    *stop = vec3{at.x + m_origin.x, m_origin.y, at.y + m_origin.z};
    return false;
  };
  uint32_t current = kNoNode;
  if (!FindNode(from, &current)) return stopAt(s);
  const Segment2D walk{s, e - s};
  const auto side = [&](uint32_t node, int i) {
    const NavMeshTriangle& t = m_triangles[node];
    const vec2 a = XZ(m_vertices[t.vertices[i]]), b = XZ(m_vertices[t.vertices[(i + 1) % 3]]);
    return Segment2D{a, b - a};
  };

  // Which side of the start triangle the walk leaves by.
  int crossed = -1;
  float best = -1.f, crossedAt = 0.f;
  for (int i = 0; i < 3; ++i) {
    const Segment2D edge = side(current, i);
    float along = 0.f, onWalk = 0.f;
    // The same pair is intersected twice with the roles swapped: along is the position on the
    // side, onWalk the position on the walk. Parallel lines give no crossing.
    if (!IntersectLines2D(edge, walk, along) || !IntersectLines2D(walk, edge, onWalk)) continue;
    if (!InsideStrict(along, -0.00001f, 1.00001f) || !InsideStrict(onWalk, -0.00001f, 1.00001f))
      continue;
    // Near a corner two sides can both be hit within the tolerance. The score is the distance to
    // the nearer end of the side, so a hit at 0.5 beats one at 0.99 and the clearer crossing is
    // taken.
    const float score = Min(along, 1.f - along);
    if (score > best) {
      best = score;
      crossed = i;
      crossedAt = along;
    }
  }
  // No side is crossed, so the walk ends in the triangle it began in and one clearance test
  // settles it.
  if (crossed < 0) {
    if (!SegmentClear(current, s, e, r)) return stopAt(e);
    *cost = 0;
    return true;
  }
  // The tolerance above lets through values such as -0.00001; clamping puts the crossing point on
  // the side itself.
  crossedAt = crossedAt < 0.f ? 0.f : (crossedAt > 1.f ? 1.f : crossedAt);
  const Segment2D first = side(current, crossed);
  vec2 p = first.origin + first.direction * crossedAt;
  if (!SegmentClear(current, s, p, r)) return stopAt(p);
  const NavMeshSide& leaving = m_triangles[current].sides[crossed];
  // True here means that the walk left the mesh through an open side, not that it reached `to` on
  // the mesh.
  if (leaving.open) {
    *cost = 0;
    return true;
  }
  if (leaving.neighbour == kNoNode) return stopAt(s);

  uint32_t previous = current;
  current = leaving.neighbour;
  const vec2 d = e - s;
  const float lengthSq = vec2::Dot(d, d);
  // A straight line crosses each triangle once; the cap only ends walks over
  // meshes that do not hold together.
  for (uint32_t step = 0; step <= 2 * m_triangles.Count() + 8; ++step) {
    const NavMeshTriangle& t = m_triangles[current];
    Triangle2D corners;
    for (int i = 0; i < 3; ++i) corners.p[i] = XZ(m_vertices[t.vertices[i]]);
    // The dot product measures how far p has come along the walk. From (0, 0) to (10, 0) lengthSq
    // is 100, and p at (11, 0) gives 110: past the end. Either that or the end lying in this
    // triangle finishes the walk with its last stretch.
    if (vec2::Dot(p - s, d) > lengthSq || PointInTriangle2D(e, corners))
      return SegmentClear(current, p, e, r) ? true : stopAt(p);
    int entered = -1;
    for (int i = 0; i < 3; ++i)
      if (t.sides[i].neighbour == previous) {
        entered = i;
        break;
      }
    // The walk leaves by one of the two sides it did not enter by: entering by side 1 leaves 2 and
    // 0. If no side names the previous triangle, entered stays -1 and sides 0 and 1 are tried.
    const int candidates[2] = {(entered + 1) % 3, (entered + 2) % 3};
    Segment2D sides[2];
    float params[2] = {0.f, 0.f};
    bool valid[2] = {false, false};
    int exit = -1;
    // A hit well inside a side is taken at once. The ends are left out because a hit near a corner
    // may belong to either side, which the scoring below decides.
    for (int k = 0; k < 2 && exit < 0; ++k) {
      const vec2 a = corners.p[candidates[k]], b = corners.p[(candidates[k] + 1) % 3];
      sides[k] = Segment2D{a, b - a};
      valid[k] = IntersectLines2D(sides[k], walk, params[k]);
      if (valid[k] && InsideStrict(params[k], 0.001f, 0.999f)) exit = k;
    }
    if (exit < 0) {
      if (!valid[0] && !valid[1]) return stopAt(p);
      // A side parallel to the walk scores -FLT_MAX and loses to the other. A position off the
      // side scores below zero: 1.2 gives -0.2 and loses to 0.9995 with 0.0005. The winner is then
      // clamped onto its side.
      const float score0 = valid[0] ? Min(params[0], 1.f - params[0]) : -FLT_MAX;
      const float score1 = valid[1] ? Min(params[1], 1.f - params[1]) : -FLT_MAX;
      exit = score0 > score1 ? 0 : 1;
      params[exit] = params[exit] < 0.f ? 0.f : (params[exit] > 1.f ? 1.f : params[exit]);
    }
    const vec2 n = sides[exit].origin + sides[exit].direction * params[exit];
    const NavMeshSide& through = t.sides[candidates[exit]];
    if (through.neighbour == kNoNode) return through.open ? true : stopAt(p);
    // The first test repeats SegmentClear's early out and spares the call for triangles with room
    // enough. On failure the walk stops where it entered this triangle.
    if (!(t.guaranteedClearance >= r) && !SegmentClear(current, p, n, r)) return stopAt(p);
    previous = current;
    current = through.neighbour;
    p = n;
  }
  return stopAt(p);
}

// ---------------------------------------------------------------- stored form

bool NavMeshGraph::Validate(const Parts& parts, const char* resourceName) {
  const char* name = resourceName ? resourceName : "";
  // The logged number is the offending value for some checks and the position of the bad entry for
  // others, such as vertices, wall segments and triangle planes.
  const auto fail = [name](const char* field, const char* what, double value) {
    LOG_ERROR(kLogCh_Rsrc, "Nav mesh \"%s\": %s %s (%g)", name, field, what, value);
    return false;
  };
  const uint32_t v = parts.vertices.Count(), t = parts.triangles.Count();
  const uint32_t w = parts.walls.Count(), l = parts.wallLists.Count();
  if (v > kMaxIndex) return fail("vertex count", "above 65535", v);
  // With at most 65535 triangles the highest index is 65534, so 0xFFFF in a neighbour can only
  // mean none.
  if (t > kMaxIndex) return fail("triangle count", "above 65535", t);
  for (uint32_t i = 0; i < v; ++i)
    if (!Finite(parts.vertices[i])) return fail("vertex", "is not finite", i);
  if (!Finite(parts.bounds.min) || !Finite(parts.bounds.max))
    return fail("bounds", "are not finite", 0);
  for (uint32_t i = 0; i < t; ++i) {
    const NavMeshTriangle& tri = parts.triangles[i];
    for (uint16_t index : tri.vertices)
      if (index >= v) return fail("triangle vertex", "past the vertices", index);
    for (const NavMeshSide& s : tri.sides)
      if (s.neighbour != kNoNode && s.neighbour >= t)
        return fail("triangle neighbour", "past the triangles", s.neighbour);
    if (uint32_t(tri.wallStart) + tri.wallCount > l)
      return fail("triangle wall list", "runs past the wall lists", tri.wallStart);
    const vec3 p0 = parts.vertices[tri.vertices[0]];
    const vec3 n =
        vec3::Cross(parts.vertices[tri.vertices[1]] - p0, parts.vertices[tri.vertices[2]] - p0);
    const float length = std::sqrt(vec3::Dot(n, n));
    // Compared with the normal's length, so the limit on steepness does not depend on the
    // triangle's size. A triangle with no area has length 0 and is refused too. ProjectOntoNode
    // divides by n.y and relies on this.
    if (!(std::fabs(n.y) >= 1e-6f * length) || !(length > 0.f))
      return fail("triangle", "has a vertical plane", i);
  }
  for (uint32_t i = 0; i < w; ++i)
    if ((parts.walls[i] & 0xFFFF) >= v || (parts.walls[i] >> 16) >= v)
      return fail("wall segment", "names a vertex past the vertices", i);
  for (uint32_t i = 0; i < l; ++i)
    if (parts.wallLists[i] >= w)
      return fail("wall list entry", "past the walls", parts.wallLists[i]);
  for (const NavMeshRegion& region : parts.regions)
    for (uint16_t index : region.triangles)
      if (index >= t) return fail("region triangle", "past the triangles", index);
  // Assign stores 1 / cellSize, and FindNode multiplies by it, so 0 or a negative size cannot be
  // let in.
  if (!std::isfinite(parts.cellSize) || !(parts.cellSize > 0.f))
    return fail("grid cell size", "is not a positive number", parts.cellSize);
  // The signs are tested before the casts: -1 x -1 as 64-bit unsigned numbers wraps to 1 and would
  // match a single cell.
  if (parts.gridWidth < 0 || parts.gridHeight < 0 ||
      uint64_t(parts.gridWidth) * uint64_t(parts.gridHeight) != parts.gridCells.Count())
    return fail("grid cell count", "is not width x height", parts.gridCells.Count());
  const uint32_t lists = parts.gridLists.Count();
  for (uint32_t i = 0; i < parts.gridCells.Count(); ++i) {
    const uint32_t k = parts.gridCells[i];
    // Even an empty cell needs an offset to an entry holding 0. Nothing stops several cells from
    // using the same list.
    if (k >= lists) return fail("grid cell", "past the grid lists", k);
    const uint32_t n = parts.gridLists[k];
    // k and n come from 16-bit values, so the sum stays far below the 32-bit limit. This and the
    // next loop let FindNode read its lists unchecked.
    if (k + 1 + n > lists) return fail("grid list", "runs past the grid lists", k);
    for (uint32_t j = 0; j < n; ++j)
      if (parts.gridLists[k + 1 + j] >= t)
        return fail("grid list triangle", "past the triangles", parts.gridLists[k + 1 + j]);
  }
  return true;
}

bool NavMeshGraph::Assign(Parts&& parts, const char* resourceName) {
  // Checked before Reset, so a refused set of parts leaves both the graph and the parts as they
  // were. When Read is the caller, the graph is already empty by then.
  if (!Validate(parts, resourceName)) return false;
  Reset();
  const uint32_t v = parts.vertices.Count(), t = parts.triangles.Count();
  const uint32_t w = parts.walls.Count(), l = parts.wallLists.Count();
  m_blockSize = BlockSizeFor(v, t, w, l);
  // A mesh without geometry still gets 4 bytes, so m_block is never null after a successful call.
  m_block = static_cast<uint8_t*>(AllocOrDie(m_blockSize ? m_blockSize : 4, 16, kMem_NavMesh));
  memset(m_block, 0, m_blockSize);
  uint8_t* at = m_block;
  // Each call moves `at` past its array. The 2-byte wall lists go last so that the 4-byte types
  // before them stay aligned without gaps; padding can only follow them, and the memset has zeroed
  // it.
  const auto view = [&at](auto& array, const auto& from) { at = ViewInBlock(at, from, &array); };
  view(m_vertices, parts.vertices);
  view(m_triangles, parts.triangles);
  // Filled from the view just made, so it has to follow the triangles. It has its own memory and
  // takes no part in the block size.
  m_penaltyInputs.SetCapacityExact(t);
  for (const NavMeshTriangle& triangle : m_triangles)
    m_penaltyInputs.Add(PenaltyInput{triangle.baseCost, triangle.clearance});
  view(m_walls, parts.walls);
  view(m_wallLists, parts.wallLists);
  // SetOrigin later moves m_origin alone. m_localOrigin keeps the stored position, and that is
  // what Write puts out.
  m_localOrigin = m_origin = parts.localOrigin;
  m_name = std::move(parts.name);
  m_bounds = parts.bounds;
  // A flat mesh's bounds would shut out every point its triangles hold.
  if (m_bounds.max.y - m_bounds.min.y <= 0.f) {
    // Bounds at height 0 become -4 to 1000, the band NodeContains uses. Write stores the widened
    // bounds, which are no longer flat and so are not widened again on the next load.
    m_bounds.min.y -= kBelow;
    m_bounds.max.y += kAbove;
  }
  m_regions = std::move(parts.regions);
  m_gridWidth = parts.gridWidth;
  m_gridHeight = parts.gridHeight;
  m_cellSize = parts.cellSize;
  m_inverseCellSize = 1.f / parts.cellSize;
  m_gridCells = std::move(parts.gridCells);
  m_gridLists = std::move(parts.gridLists);
  m_links = std::move(parts.links);
  return true;
}

bool NavMeshGraph::Read(BinaryStreamReader& stream, const char* resourceName) {
  // Emptied first, so every early return below leaves an empty graph. Everything read goes into
  // parts, and the graph's members are filled only by Assign.
  Reset();
  RecordReader in(stream, resourceName);
  Parts parts;
  uint32_t version = 0;
  if (!in.U32("version", &version)) return false;
  if (version != kVersion) return in.Fail("version", "is not 1000", version);
  if (!in.Vec3("local origin", &parts.localOrigin)) return false;
  uint32_t nameLength = 0;
  if (!in.U32("name length", &nameLength)) return false;
  if (nameLength > in.Left()) return in.Fail("name length", "past the bytes left", nameLength);
  // A longer name keeps its first 255 characters.
  char name[256] = {};
  // A length of 300 reads 256 bytes, overwrites the last with the terminator and skips the other
  // 44, so the next field is read from the right place.
  const uint32_t kept = nameLength < sizeof name ? nameLength : uint32_t(sizeof name);
  if (!in.Raw("name", name, kept)) return false;
  name[sizeof name - 1] = 0;
  if (nameLength > kept) in.GetFile()->Seek(int64_t(nameLength - kept), File::kSeek_Current);
  parts.name = String(name);

  uint32_t v = 0, t = 0, w = 0, l = 0;
  if (!in.Count("vertex count", &v, 12) || !in.Count("triangle count", &t, 60) ||
      !in.Count("wall segment count", &w, 4) || !in.Count("wall list entry count", &l, 2))
    return false;
  if (v > kMaxIndex) return in.Fail("vertex count", "above 65535", v);
  if (t > kMaxIndex) return in.Fail("triangle count", "above 65535", t);
  // Each count was checked alone, and four that fit singly may not fit together. All are known by
  // now and nothing has been allocated for them yet.
  if (uint64_t(v) * 12 + uint64_t(t) * 60 + uint64_t(w) * 4 + uint64_t(l) * 2 > uint64_t(in.Left()))
    return in.Fail("counts", "past the bytes left", uint64_t(v) + t + w + l);
  if (!in.Elements("vertices", v, &parts.vertices) ||
      !in.Elements("triangles", t, &parts.triangles) ||
      !in.Elements("wall segments", w, &parts.walls) ||
      !in.Elements("wall lists", l, &parts.wallLists))
    return false;
  const bool swap = in.Swaps();
  if (swap) {
    for (vec3& p : parts.vertices) Swap32In(&p.x), Swap32In(&p.y), Swap32In(&p.z);
    for (NavMeshTriangle& tri : parts.triangles) SwapTriangle(tri);
    // The two vertex halves were written one after the other, each reversed.
    for (uint32_t& wall : parts.walls) {
      uint16_t halves[2];
      memcpy(halves, &wall, 4);
      wall = uint32_t(Swap16(halves[0])) | uint32_t(Swap16(halves[1])) << 16;
    }
    for (uint16_t& e : parts.wallLists) e = Swap16(e);
  } else {
    // Built from the halves even without a swap, so the first vertex lands in the low 16 bits
    // whatever the host's byte order. Halves 3 and 7 give 0x00070003.
    for (uint32_t& wall : parts.walls) {
      uint16_t halves[2];
      memcpy(halves, &wall, 4);
      wall = uint32_t(halves[0]) | uint32_t(halves[1]) << 16;
    }
  }
  if (!in.Vec3("bounds minimum", &parts.bounds.min) ||
      !in.Vec3("bounds maximum", &parts.bounds.max))
    return false;

  uint32_t hasRegions = 0;
  if (!in.U32("regions flag", &hasRegions)) return false;
  if (hasRegions) {
    uint32_t count = 0;
    // 7 bytes is the smallest region: a 2-byte id, a flag byte and a 4-byte triangle count.
    if (!in.Count("region count", &count, 7)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      // The reference points into parts.regions, so nothing may be added to that array until this
      // region is complete.
      NavMeshRegion& region = parts.regions[parts.regions.Add(NavMeshRegion())];
      // The id and flag take 3 bytes with no padding, so they are read raw and the id is copied
      // out and swapped by hand.
      uint8_t head[3];
      if (!in.Raw("region", head, 3)) return false;
      memcpy(&region.id, head, 2);
      if (swap) region.id = Swap16(region.id);
      region.flag = head[2];
      uint32_t n = 0;
      if (!in.Count("region triangle count", &n, 2)) return false;
      if (!in.Elements("region triangles", n, &region.triangles)) return false;
      if (swap)
        for (uint16_t& e : region.triangles) e = Swap16(e);
    }
  }
  uint32_t width = 0, height = 0;
  if (!in.U32("grid width", &width) || !in.U32("grid height", &height) ||
      !in.F32("grid cell size", &parts.cellSize))
    return false;
  // A stored size of 2^31 or more turns negative here, and Validate refuses it.
  parts.gridWidth = int32_t(width);
  parts.gridHeight = int32_t(height);
  uint32_t cells = 0, lists = 0, links = 0;
  if (!in.Count("grid cell count", &cells, 2) ||
      !in.Elements("grid cells", cells, &parts.gridCells))
    return false;
  if (!in.Count("grid list entry count", &lists, 2) ||
      !in.Elements("grid lists", lists, &parts.gridLists))
    return false;
  if (!in.Count("link count", &links, 24) || !in.Elements("links", links, &parts.links))
    return false;
  // Must be done before Assign, because Validate follows these offsets and indices as host
  // numbers.
  if (swap) {
    for (uint16_t& e : parts.gridCells) e = Swap16(e);
    for (uint16_t& e : parts.gridLists) e = Swap16(e);
    for (NavMeshLink& link : parts.links)
      for (int32_t& value : link.values) Swap32In(&value);
  }
  return Assign(std::move(parts), resourceName);
}

bool NavMeshGraph::Write(BinaryStreamWriter& stream) const {
  File* file = stream.GetFile();
  const bool swap = stream.SwapsBytes();
  const char* name = m_name.CStr() ? m_name.CStr() : "";
  // The length includes the terminating zero, so an empty name is stored as length 1.
  const uint32_t nameLength = uint32_t(strlen(name)) + 1;
  // Each step runs only while ok holds, so the first failed write ends the output and leaves a
  // partial record in the file. The field order has to match Read exactly.
  bool ok = Write32(file, kVersion, swap) && WriteVec(file, m_localOrigin, swap) &&
            Write32(file, nameLength, swap) && WriteRaw(file, name, nameLength) &&
            Write32(file, m_vertices.Count(), swap) && Write32(file, m_triangles.Count(), swap) &&
            Write32(file, m_walls.Count(), swap) && Write32(file, m_wallLists.Count(), swap);
  for (uint32_t i = 0; ok && i < m_vertices.Count(); ++i) ok = WriteVec(file, m_vertices[i], swap);
  for (uint32_t i = 0; ok && i < m_triangles.Count(); ++i) {
    // Swapped in a copy, because the graph's own triangles must stay in host order for queries.
    NavMeshTriangle t = m_triangles[i];
    if (swap) SwapTriangle(t);
    ok = WriteRaw(file, &t, sizeof t);
  }
  // The low half goes first, as two 16-bit values. Swapping the whole 32-bit number would also
  // exchange the two vertices.
  for (uint32_t i = 0; ok && i < m_walls.Count(); ++i)
    ok = Write16(file, uint16_t(m_walls[i]), swap) &&
         Write16(file, uint16_t(m_walls[i] >> 16), swap);
  for (uint32_t i = 0; ok && i < m_wallLists.Count(); ++i) ok = Write16(file, m_wallLists[i], swap);
  // The regions flag is always 1, even without regions, so a count always follows and Read takes
  // its region branch.
  ok = ok && WriteVec(file, m_bounds.min, swap) && WriteVec(file, m_bounds.max, swap) &&
       Write32(file, 1, swap) && Write32(file, m_regions.Count(), swap);
  for (uint32_t i = 0; ok && i < m_regions.Count(); ++i) {
    const NavMeshRegion& region = m_regions[i];
    ok = Write16(file, region.id, swap) && WriteRaw(file, &region.flag, 1) &&
         Write32(file, region.triangles.Count(), swap);
    for (uint32_t j = 0; ok && j < region.triangles.Count(); ++j)
      ok = Write16(file, region.triangles[j], swap);
  }
  // Width, height and cell size come before the cells, and each array carries its own count, which
  // Validate later compares with width x height.
  ok = ok && Write32(file, uint32_t(m_gridWidth), swap) &&
       Write32(file, uint32_t(m_gridHeight), swap) && WriteF32(file, m_cellSize, swap) &&
       Write16s(file, m_gridCells, swap) && Write16s(file, m_gridLists, swap) &&
       Write32(file, m_links.Count(), swap);
  for (uint32_t i = 0; ok && i < m_links.Count(); ++i)
    for (int32_t value : m_links[i].values) ok = ok && Write32(file, uint32_t(value), swap);
  return ok;
}
