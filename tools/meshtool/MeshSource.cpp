/*
 * Turns authored mesh sources into the engine's binary mesh format. LoadMeshSource fills a
 * MeshMunger with pieces from .meshgen shape lines or glTF primitives, and MungeMeshFile splits
 * those pieces into sub-meshes and writes the bytes. Once RegisterMeshSourceLoaders has run, the
 * resource system reaches the same path through LoadMeshFromSource and FindSource, both of which
 * go through LoadSourceFile. Turning the bytes into a live mesh needs a graphics device, so
 * MungeDevice makes a headless recording one when none exists; meshes must be unloaded before
 * ReleaseMungeDevice takes it away. The source root and the device's objects are shared state at
 * file scope.
 */
#include "MeshSource.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "core/KQApp.h"
#include "core/Log.h"
#include "core/math/HalfFloat.h"
#include "gfx/GraphicsManager.h"
#include "gfx/InstanceVertexData.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshFile.h"
#include "gfx/MeshMunger.h"
#include "gfx/VertexFormat.h"
#include "platform/gpu/RecordingDevice.h"
#include "gfx/ResourceServices.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_DataFolders.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// SplitPiece opens a new group when a triangle would take a group past this many joints. The
// palette length is written as a single byte, so the limit has to stay at or below 255.
constexpr uint32_t kMaxJointsPerSubMesh = 64;

// The attribute lets the compiler check arguments against the format. The text is cut at 511
// characters, so a message with a very long path loses its end instead of overrunning the buffer.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

vec3 Sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 Cross(vec3 a, vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The fallback comes back exactly as given, so callers pass one that already has unit length. A
// length that is not a number fails the comparison and takes the fallback as well.
vec3 Normalized(vec3 v, vec3 fallback) {
  const float length = std::sqrt(Dot(v, v));
  return length > 1e-12f ? vec3{v.x / length, v.y / length, v.z / length} : fallback;
}

// An empty name skips the lookup and gives the null handle, which is how shapes and primitives
// without a material end up.
RsHandle MaterialNamed(const std::string& name) {
  RsHandle handle = kRsNullHandle;
  if (!name.empty()) rs_ref::FromName(&handle, name.c_str(), MaterialDescriptor());
  return handle;
}

// The munger's material of that name, added at the end when new; names that do not
// resolve still keep their place, so sub-mesh indices follow the source.
uint32_t MaterialIndex(MeshMunger* out, std::vector<std::string>* names, const std::string& name) {
  // The names list and out->materials grow together, so a position in one is the index in the
  // other. The names "a", "b", "a" give 0, 1, 0, and the empty name takes a place like any other.
  // A caller must therefore keep one list for as long as it fills the same munger.
  for (size_t i = 0; i < names->size(); ++i)
    if ((*names)[i] == name) return uint32_t(i);
  names->push_back(name);
  out->materials.AddDefault()->SetHandle(MaterialNamed(name));
  return uint32_t(names->size() - 1);
}

// Per-vertex tangents from the first texture coordinates, for pieces without them.
void ComputeTangents(MeshMungePiece* piece) {
  // Triangles that share a vertex add their tangents here, so the direction is blended across
  // them. The contributions are not normalised first, so a triangle whose texture is stretched
  // over more distance weighs more.
  std::vector<vec3> sum(piece->vertices.Count(), vec3{0, 0, 0});
  for (uint32_t t = 0; t + 2 < piece->indices.Count(); t += 3) {
    const uint32_t i[3] = {piece->indices[t], piece->indices[t + 1], piece->indices[t + 2]};
    // The indices must already lie inside the vertex array. LoadGltf checks them before adding
    // them, and the shape makers use only indices that Builder::Vertex returned.
    const MungeVertex& a = piece->vertices[i[0]];
    const MungeVertex& b = piece->vertices[i[1]];
    const MungeVertex& c = piece->vertices[i[2]];
    const vec3 e1 = Sub(b.position, a.position), e2 = Sub(c.position, a.position);
    const float du1 = b.uv0.x - a.uv0.x, dv1 = b.uv0.y - a.uv0.y;
    const float du2 = c.uv0.x - a.uv0.x, dv2 = c.uv0.y - a.uv0.y;
    // Twice the signed area of the triangle in texture space. With e1 = (2,0,0) and texture steps
    // (1,0) and (0,1), det is 1 and the tangent comes out as (2,0,0), the direction in which U
    // grows.
    const float det = du1 * dv2 - du2 * dv1;
    // A triangle with no area in texture space has no U direction, and dividing by its det would
    // spread infinities into the sums of its three vertices.
    if (std::fabs(det) < 1e-12f) continue;
    const float r = 1.0f / det;
    const vec3 tangent{(e1.x * dv2 - e2.x * dv1) * r, (e1.y * dv2 - e2.y * dv1) * r,
                       (e1.z * dv2 - e2.z * dv1) * r};
    for (uint32_t k : i)
      sum[k] = {sum[k].x + tangent.x, sum[k].y + tangent.y, sum[k].z + tangent.z};
  }
  for (uint32_t v = 0; v < piece->vertices.Count(); ++v) {
    MungeVertex& m = piece->vertices[v];
    const vec3 n = m.normal;
    // Gram-Schmidt against the normal; any perpendicular when the UVs give none.
    vec3 t = sum[v];
    const float d = Dot(n, t);
    // Removes the part of the sum that runs along the normal. For n = (0,1,0) and t = (3,4,0), d
    // is 4 and (3,0,0) remains, which normalises to (1,0,0).
    t = {t.x - n.x * d, t.y - n.y * d, t.z - n.z * d};
    // The helper axis must not be parallel to the normal or the cross product vanishes, so Y
    // replaces X once the normal is close to X. For n = (0,1,0) the fallback tangent is (0,0,1).
    const vec3 other = std::fabs(n.x) < 0.9f ? vec3{1, 0, 0} : vec3{0, 1, 0};
    m.tangent = Normalized(t, Normalized(Cross(other, n), vec3{1, 0, 0}));
  }
}

// --- .meshgen

struct ShapeArgs {
  // Full extents, used by the box and the plane: size 1 spans -0.5 to 0.5 before the offset.
  float size[3] = {1, 1, 1};
  float radius = 0.5f;
  // Read by the tube alone, where it must stay below the radius.
  float inner = 0.25f;
  float height = 1.0f;
  // Steps around and rings from top to bottom for the round shapes; cells along X and along Z for
  // the plane.
  int segments[2] = {16, 8};
  float offset[3] = {0, 0, 0};
  int joint = -1;  // the one joint every vertex follows; -1: not skinned
  std::string material;
};

// Appends vertices and triangles to one piece. Both pointers are borrowed, so the piece and the
// offset array must outlive the builder. Several surfaces can go into the same piece because
// triangles are built from the indices Vertex returns, not from counts starting at zero.
class Builder {
 public:
  explicit Builder(MeshMungePiece* piece, const float* offset) : m_piece(piece), m_offset(offset) {}
  // The offset moves the position alone; normals and texture coordinates stay as given. Both
  // texture coordinate pairs get the same values, and the full weight on the first slot is what
  // lets a shape follow a single joint later.
  uint32_t Vertex(vec3 p, vec3 n, float u, float v) {
    MungeVertex m{};
    m.position = {p.x + m_offset[0], p.y + m_offset[1], p.z + m_offset[2]};
    m.normal = n;
    m.uv0 = {u, v, u, v};
    m.colour0 = m.colour1 = 0xFFFFFFFFu;
    m.weights = {1, 0, 0, 0};
    return m_piece->vertices.Add(m);
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    m_piece->indices.Add(a);
    m_piece->indices.Add(b);
    m_piece->indices.Add(c);
  }
  // The corners must run around the outline, since the quad is cut along a-c. Both triangles keep
  // that direction, so passing the corners in reverse turns the face over, which the inward
  // surfaces rely on.
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Triangle(a, b, c);
    Triangle(a, c, d);
  }

 private:
  MeshMungePiece* m_piece;
  const float* m_offset;
};

// Each face gets four vertices of its own, 24 in total, because neighbouring faces need different
// normals and texture coordinates at a shared corner. The two spanning axes are ordered so that
// their cross product is the face normal, which keeps the winding the same on all six.
void MakeBox(Builder& b, const ShapeArgs& a) {
  const float h[3] = {a.size[0] * 0.5f, a.size[1] * 0.5f, a.size[2] * 0.5f};
  // Each face: its normal, then two axes spanning it.
  const vec3 faces[6][3] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
  for (const auto& f : faces) {
    uint32_t v[4];
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
      const float s = corners[k][0], t = corners[k][1];
      // For size 2,4,6 the half extents are 1,2,3. The +X face at s = -1, t = -1 gives (1,-1,1)
      // before scaling and (1,-2,3) after it.
      const vec3 p{(f[0].x + f[1].x * s + f[2].x * t) * h[0],
                   (f[0].y + f[1].y * s + f[2].y * t) * h[1],
                   (f[0].z + f[1].z * s + f[2].z * t) * h[2]};
      // V runs downwards: the edge at t = 1 gets V 0 and the edge at t = -1 gets V 1.
      v[k] = b.Vertex(p, f[0], (s + 1) * 0.5f, 1 - (t + 1) * 0.5f);
    }
    b.Quad(v[0], v[1], v[2], v[3]);
  }
}

// Cells need one more vertex than their count in each direction, so the grid holds (nx + 1) * (nz
// + 1) entries. Row 0 lies at +Z, and it is this direction that makes the quads below face up, in
// agreement with the normal.
void MakePlane(Builder& b, const ShapeArgs& a) {
  const int nx = a.segments[0], nz = a.segments[1];
  std::vector<uint32_t> grid;
  for (int z = 0; z <= nz; ++z)
    for (int x = 0; x <= nx; ++x) {
      const float u = float(x) / float(nx), v = float(z) / float(nz);
      grid.push_back(
          b.Vertex({(u - 0.5f) * a.size[0], 0, (0.5f - v) * a.size[2]}, {0, 1, 0}, u, 1 - v));
    }
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < nx; ++x) {
      // With nx = 3 a row has 4 vertices, so the cell z = 1, x = 2 starts at 6 and uses 6, 7, 11
      // and 10.
      const uint32_t i = uint32_t(z * (nx + 1) + x);
      b.Quad(grid[i], grid[i + 1], grid[i + 1 + nx + 1], grid[i + nx + 1]);
    }
}

// Rings from latitude `from` to `to` (radians from the top), normals out or in.
void MakeSphereBand(Builder& b, float radius, int around, int rings, float from, float to,
                    bool inward) {
  // Each row holds around + 1 vertices: the last repeats the position of the first but carries U 1
  // instead of 0, so the texture does not run backwards across the seam. At a pole the whole row
  // falls on one point, and one triangle of each quad there has no area.
  std::vector<uint32_t> v;
  for (int r = 0; r <= rings; ++r) {
    const float phi = from + (to - from) * float(r) / float(rings);
    for (int s = 0; s <= around; ++s) {
      const float theta = 2 * kPi * float(s) / float(around);
      // Z takes the negative sine, so steps run counter-clockwise seen from above. The corner
      // order further down depends on this; changing the sign here would turn the faces over.
      const vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi),
                   -std::sin(phi) * std::sin(theta)};
      const vec3 normal = inward ? vec3{-n.x, -n.y, -n.z} : n;
      v.push_back(b.Vertex({n.x * radius, n.y * radius, n.z * radius}, normal,
                           float(s) / float(around), float(r) / float(rings)));
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < around; ++s) {
      const uint32_t i = uint32_t(r * (around + 1) + s);
      // The corners go down one row, then across, then back up. With around = 16, r = 1, s = 0
      // they are entries 17, 34, 35 and 18.
      const uint32_t q[4] = {v[i], v[i + around + 1], v[i + around + 2], v[i + 1]};
      if (inward) b.Quad(q[3], q[2], q[1], q[0]);
      else b.Quad(q[0], q[1], q[2], q[3]);
    }
}

// A side wall of `radius` from y0 to y1; normals out, or in for the inner wall.
void MakeWall(Builder& b, float radius, float y0, float y1, int around, bool inward, float slope) {
  // Two rows of around + 1 vertices, the y0 row first, with the seam vertex doubled so that U can
  // end at 1.
  std::vector<uint32_t> v;
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s <= around; ++s) {
      const float theta = 2 * kPi * float(s) / float(around);
      const float c = std::cos(theta), d = -std::sin(theta);
      // The slope is the share of the radius lost at y1. The cone passes 0.999, leaving a
      // thousandth of the radius at the tip, so its upper triangles keep a small area; cylinders
      // and tubes pass 0 and stay straight.
      const float rr = r == 0 ? radius : radius * (1 - slope);
      // A wall that narrows upwards tilts its normals up by the radius lost over the height:
      // radius 0.5, height 1 and slope 0.999 give a Y part of 0.4995 before normalising. The lower
      // bound on the height avoids a division by zero.
      vec3 n = Normalized({c, slope * radius / std::fmax(y1 - y0, 1e-6f), d}, {c, 0, d});
      if (inward) n = {-n.x, -n.y, -n.z};
      v.push_back(b.Vertex({c * rr, r == 0 ? y0 : y1, d * rr}, n, float(s) / float(around),
                           r == 0 ? 1.0f : 0.0f));
    }
  for (int s = 0; s < around; ++s) {
    const uint32_t q[4] = {v[uint32_t(s)], v[uint32_t(s + 1)], v[uint32_t(s + around + 2)],
                           v[uint32_t(s + around + 1)]};
    if (inward) b.Quad(q[3], q[2], q[1], q[0]);
    else b.Quad(q[0], q[1], q[2], q[3]);
  }
}

// A flat ring (or disc for inner 0) at height y facing up or down.
void MakeRing(Builder& b, float outer, float inner, float y, int around, bool up) {
  const vec3 n{0, up ? 1.0f : -1.0f, 0};
  std::vector<uint32_t> o, i;
  for (int s = 0; s <= around; ++s) {
    const float theta = 2 * kPi * float(s) / float(around);
    const float c = std::cos(theta), d = -std::sin(theta);
    o.push_back(b.Vertex({c * outer, y, d * outer}, n, 0.5f + c * 0.5f, 0.5f - d * 0.5f));
    // Scales the inner texture coordinates so that the ring shows a flat, undistorted cut of the
    // image. For a disc k is 0 and the inner vertices share one point, so the second triangle of
    // each quad has no area and ComputeTangents passes over it.
    const float k = outer > 0 ? inner / outer : 0;
    i.push_back(b.Vertex({c * inner, y, d * inner}, n, 0.5f + c * 0.5f * k, 0.5f - d * 0.5f * k));
  }
  for (int s = 0; s < around; ++s) {
    const uint32_t q[4] = {i[uint32_t(s)], o[uint32_t(s)], o[uint32_t(s + 1)], i[uint32_t(s + 1)]};
    if (up) b.Quad(q[0], q[1], q[2], q[3]);
    else b.Quad(q[3], q[2], q[1], q[0]);
  }
}

// Fails on more than `most` values, on an empty field as in "1,,2", on trailing letters and on
// infinities or NaN. An empty text fails too, through the count. After a failure `out` may already
// hold the earlier numbers.
bool ParseNumbers(const std::string& text, float* out, int most, int* count) {
  std::stringstream in(text);
  std::string part;
  *count = 0;
  while (std::getline(in, part, ',')) {
    if (*count >= most || part.empty()) return false;
    char* end = nullptr;
    const float f = strtof(part.c_str(), &end);
    if (*end || !std::isfinite(f)) return false;
    out[(*count)++] = f;
  }
  return *count > 0;
}

// One shape a line, followed by key=value words in free order; each shape becomes a piece of its
// own. On failure the pieces of earlier lines are still in `out`, so the caller has to discard it.
bool LoadMeshgen(const char* path, const std::string& text, MeshMunger* out, std::string* error) {
  std::stringstream lines(text);
  std::string line;
  std::vector<std::string> materials;
  int number = 0;
  // A mesh is skinned or not as a whole: the first shape decides, the rest follow it.
  int skinnedLine = 0, plainLine = 0;
  // The names are checked before the keys, which is why the chain of makers below can take its
  // last branch for the cone. A name added here needs a branch there too, or it would be built as
  // a cone.
  static const char* const kShapes[] = {"box",      "plane", "sphere", "halfsphere",
                                        "cylinder", "tube",  "cone",   "skydome"};
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    // The cut comes before the words are split, so a remark may follow a shape's keys. Lines left
    // empty are skipped but still counted, which keeps the numbers in error messages true to the
    // file.
    if (hash != std::string::npos) line.resize(hash);
    std::stringstream words(line);
    std::string shape;
    if (!(words >> shape)) continue;
    if (std::find_if(std::begin(kShapes), std::end(kShapes),
                     [&](const char* s) { return shape == s; }) == std::end(kShapes)) {
      *error = Format("%s:%d: unknown shape \"%s\"", path, number, shape.c_str());
      return false;
    }
    ShapeArgs args;
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) {
        *error = Format("%s:%d: \"%s\" is not key=value", path, number, word.c_str());
        return false;
      }
      const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
      float numbers[3];
      int count = 0;
      bool ok = true;
      if (key == "material") {
        ok = !value.empty();
        args.material = value;
      } else if (!ParseNumbers(value, numbers, 3, &count)) {
        ok = false;
      } else if (key == "size") {
        // A single number fills the three axes: size=2 means 2,2,2. Ranges are checked after the
        // loop over the keys.
        for (int k = 0; k < 3; ++k) args.size[k] = numbers[count == 3 ? k : 0];
        ok = count == 1 || count == 3;
      } else if (key == "offset") {
        ok = count == 3;
        for (int k = 0; k < 3 && ok; ++k) args.offset[k] = numbers[k];
      } else if (key == "radius" || key == "inner" || key == "height") {
        ok = count == 1 && numbers[0] > 0 && numbers[0] < 1e6f;
        (key == "radius" ? args.radius : key == "inner" ? args.inner : args.height) = numbers[0];
      } else if (key == "joint") {
        // A joint is stored in one byte, hence the bound of 255; the floor test refuses values
        // such as 1.5.
        ok = count == 1 && numbers[0] >= 0 && numbers[0] <= 255 &&
             numbers[0] == std::floor(numbers[0]);
        if (ok) args.joint = int(numbers[0]);
      } else if (key == "segments") {
        ok = count <= 2;
        for (int k = 0; k < count && ok; ++k) {
          ok = numbers[k] >= 3 && numbers[k] <= 256 && numbers[k] == std::floor(numbers[k]);
          // Converted only once in range: a huge count has no int value.
          if (ok) args.segments[k] = int(numbers[k]);
        }
        // A lone count also sets the second one to half of it, but not below 2: segments=32 gives
        // 32 and 16, segments=3 gives 3 and 2.
        if (ok && count == 1) args.segments[1] = std::max(2, args.segments[0] / 2);
      } else {
        *error = Format("%s:%d: unknown key \"%s\"", path, number, key.c_str());
        return false;
      }
      if (!ok) {
        *error =
            Format("%s:%d: bad value for %s: \"%s\"", path, number, key.c_str(), value.c_str());
        return false;
      }
    }
    for (float s : args.size)
      if (!(s > 0 && s < 1e6f)) {
        *error = Format("%s:%d: bad size", path, number);
        return false;
      }
    // Tested once the line is read, because the keys may come in either order and the defaults
    // count as well: a tube with radius=0.2 and no inner fails against the default inner radius of
    // 0.25.
    if (shape == "tube" && args.inner >= args.radius) {
      *error = Format("%s:%d: inner radius %g not below radius %g", path, number,
                      double(args.inner), double(args.radius));
      return false;
    }
    (args.joint >= 0 ? skinnedLine : plainLine) = number;
    if (skinnedLine && plainLine) {
      *error = args.joint >= 0 ? Format("%s:%d: a joint on a mesh whose line %d names none", path,
                                        number, plainLine)
                               : Format("%s:%d: no joint on a mesh whose line %d names one", path,
                                        number, skinnedLine);
      return false;
    }
    auto* piece = new MeshMungePiece();
    out->pieces.Add(piece);
    piece->name = Name(shape.c_str());
    piece->material = MaterialIndex(out, &materials, args.material);
    Builder b(piece, args.offset);
    const int around = args.segments[0], rings = args.segments[1];
    // Cylinder, tube and cone are centred on Y 0 and reach half the height either way. The half
    // sphere and the sky dome stand on Y 0 instead.
    const float h = args.height * 0.5f;
    if (shape == "box") MakeBox(b, args);
    else if (shape == "plane") MakePlane(b, args);
    else if (shape == "sphere") MakeSphereBand(b, args.radius, around, rings, 0, kPi, false);
    else if (shape == "halfsphere") {
      // The band stops at a quarter turn from the top, the equator, and a downward disc closes it
      // there. The sky dome uses the same band but faces inwards and stays open below.
      MakeSphereBand(b, args.radius, around, rings, 0, kPi * 0.5f, false);
      MakeRing(b, args.radius, 0, 0, around, false);
    } else if (shape == "skydome") {
      MakeSphereBand(b, args.radius, around, rings, 0, kPi * 0.5f, true);
    } else if (shape == "cylinder") {
      MakeWall(b, args.radius, -h, h, around, false, 0);
      MakeRing(b, args.radius, 0, h, around, true);
      MakeRing(b, args.radius, 0, -h, around, false);
    } else if (shape == "tube") {
      MakeWall(b, args.radius, -h, h, around, false, 0);
      MakeWall(b, args.inner, -h, h, around, true, 0);
      MakeRing(b, args.radius, args.inner, h, around, true);
      MakeRing(b, args.radius, args.inner, -h, around, false);
    } else {  // cone
      MakeWall(b, args.radius, -h, h, around, false, 0.999f);
      MakeRing(b, args.radius, 0, -h, around, false);
    }
    if (args.joint >= 0) {
      // Rigid: the whole shape follows its joint, weight 1 on the first slot.
      for (MungeVertex& v : piece->vertices) v.joints[0] = uint8_t(args.joint);
      // A palette that is not empty is what tells MungeMeshFile to write the mesh as skinned.
      piece->palette.Add(uint8_t(args.joint));
    }
    // Comes last because the tangents need the finished triangle list of the shape, caps included.
    ComputeTangents(piece);
  }
  if (out->pieces.IsEmpty()) {
    *error = Format("%s: no shape", path);
    return false;
  }
  return true;
}

// --- glTF

// Reads accessor `index` as `width` floats a vertex (integers converted, normalised
// when the accessor says so); false with an error when it lies outside its view.
bool ReadAccessor(const tinygltf::Model& model, int index, int width, std::vector<float>* out,
                  const std::string& where, std::string* error) {
  if (index < 0 || size_t(index) >= model.accessors.size()) {
    *error = Format("%s: accessor %d does not exist", where.c_str(), index);
    return false;
  }
  const tinygltf::Accessor& a = model.accessors[size_t(index)];
  // Sparse accessors keep part of their values outside the view, and an accessor without a view
  // has no bytes to read, so neither is taken.
  if (a.bufferView < 0 || size_t(a.bufferView) >= model.bufferViews.size() || a.sparse.isSparse) {
    *error = Format("%s: accessor %d has no plain buffer view", where.c_str(), index);
    return false;
  }
  const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
  if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) {
    *error = Format("%s: accessor %d names no buffer", where.c_str(), index);
    return false;
  }
  const tinygltf::Buffer& buffer = model.buffers[size_t(view.buffer)];
  const int components = tinygltf::GetNumComponentsInType(uint32_t(a.type));
  const int size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  if (components <= 0 || size <= 0 || components > 16) {
    *error = Format("%s: accessor %d has an unknown type", where.c_str(), index);
    return false;
  }
  const size_t element = size_t(components) * size_t(size);
  // A stride of zero is glTF's way of saying that the elements are tightly packed.
  const size_t stride = view.byteStride ? view.byteStride : element;
  // The last element needs its own bytes but not a full stride: 3 elements of 12 bytes at stride
  // 32 need 2 * 32 + 12 = 76. A count of zero is handled apart because count - 1 would wrap
  // around.
  const uint64_t need =
      a.count ? uint64_t(a.byteOffset) + uint64_t(stride) * (a.count - 1) + element : 0;
  if (stride < element || need > view.byteLength ||
      uint64_t(view.byteOffset) + view.byteLength > buffer.data.size()) {
    *error = Format("%s: accessor %d runs past its view", where.c_str(), index);
    return false;
  }
  // The output has `width` floats a vertex whatever the accessor's type: extra components are
  // dropped and absent ones stay 0. Callers can therefore get the vertex count by dividing the
  // size by the width.
  out->assign(a.count * size_t(width), 0.0f);
  const uint8_t* base = buffer.data.data() + view.byteOffset + a.byteOffset;
  for (size_t i = 0; i < a.count; ++i) {
    const uint8_t* p = base + i * stride;
    for (int c = 0; c < components && c < width; ++c) {
      const uint8_t* q = p + size_t(c) * size_t(size);
      float f = 0;
      switch (a.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
          // Copied instead of read through a cast pointer, since a view may place the value at an
          // address that is not aligned for it.
          memcpy(&f, q, 4);
          break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
          f = float(*q) / (a.normalized ? 255.0f : 1.0f);
          break;
        case TINYGLTF_COMPONENT_TYPE_BYTE:
          f = float(int8_t(*q)) / (a.normalized ? 127.0f : 1.0f);
          break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t s = 0;
          memcpy(&s, q, 2);
          f = float(s) / (a.normalized ? 65535.0f : 1.0f);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
          int16_t s;
          memcpy(&s, q, 2);
          f = float(s) / (a.normalized ? 32767.0f : 1.0f);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
          uint32_t s = 0;
          memcpy(&s, q, 4);
          f = float(s);
          break;
        }
        default:
          *error =
              Format("%s: accessor %d component type %d", where.c_str(), index, a.componentType);
          return false;
      }
      // Stopping these values here means the index and joint range tests in LoadGltf compare
      // ordinary numbers; NaN would pass a pair of "too low" and "too high" tests.
      if (!std::isfinite(f)) {
        *error = Format("%s: accessor %d holds a value that is not finite", where.c_str(), index);
        return false;
      }
      (*out)[i * size_t(width) + size_t(c)] = f;
    }
  }
  return true;
}

// Reports success without decoding anything, so a glTF loads whatever its image data holds.
// Materials are matched by name and the pixels are not used.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
  return true;
}

// Takes red, green, blue, alpha and packs them with alpha in the top byte, then red, green and
// blue: opaque red becomes 0xFFFF0000. Clamping first keeps an out-of-range channel from spilling
// into its neighbour.
uint32_t PackColour(const float* c) {
  auto byte = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
  return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

// The file reads of a glTF's buffers and images: only a relative URI that stays
// inside the glTF file's own folder is read. The loader joins the folder and the
// URI, then tries the working folder too; that second try finds nothing.
struct GltfFolder {
  std::string prefix;  // the folder as the loader joins it, with its slash
};

// The URI part of a joined path, or false when the path is not under the folder.
bool UriOf(const std::string& joined, const GltfFolder& folder, std::string* uri) {
  // The prefix ends in a slash, so with "art/" the path "art/a.bin" gives "a.bin", while
  // "artist/a.bin" does not match.
  if (joined.compare(0, folder.prefix.size(), folder.prefix) != 0) return false;
  *uri = joined.substr(folder.prefix.size());
  return true;
}

// Why the URI may not be read, or empty when it may.
std::string UriRefusal(const std::string& uri) {
  const std::filesystem::path p(uri);
  if (p.is_absolute() || p.has_root_name()) return "is absolute";
  // The depth is tested after each component, not at the end: "a/../b.bin" goes 1, 0, 1 and
  // passes, while "../x/y" would finish at 1 but is refused at its first step.
  int depth = 0;
  for (const std::filesystem::path& part : p) {
    if (part == "..") --depth;
    else if (part != "." && !part.empty()) ++depth;
    if (depth < 0) return "climbs out of the glTF file's folder";
  }
  return std::string();
}

bool GltfFileExists(const std::string& joined, void* user) {
  std::string uri;
  if (!UriOf(joined, *static_cast<GltfFolder*>(user), &uri)) return false;
  // A refused URI goes on to the read, which says why.
  return !UriRefusal(uri).empty() || tinygltf::FileExists(joined, nullptr);
}

// Returns the path untouched, so a "~" or "$" in a URI stays an ordinary character and UriRefusal
// judges the same text that is later opened.
std::string GltfExpandPath(const std::string& path, void*) { return path; }

// Tests the URI again because GltfFileExists lets refused ones through; the reason put in `err`
// here can then reach the user through LoadGltf's message.
bool GltfReadFile(std::vector<unsigned char>* out, std::string* err, const std::string& joined,
                  void* user) {
  std::string uri;
  if (!UriOf(joined, *static_cast<GltfFolder*>(user), &uri)) return false;
  const std::string refusal = UriRefusal(uri);
  if (!refusal.empty()) {
    *err = Format("URI \"%s\" %s", uri.c_str(), refusal.c_str());
    return false;
  }
  return tinygltf::ReadWholeFile(out, err, joined, nullptr);
}

bool GltfWriteFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  *err = "meshtool writes no glTF files";
  return false;
}

// Strips and fans as a triangle list, in the winding glTF gives them; triangles
// that repeat an index (a strip's joins) are dropped.
std::vector<float> TrianglesOf(int mode, const std::vector<float>& indices) {
  // Indices are floats here because that is what ReadAccessor returns. A plain list passes through
  // unchanged, including triangles that repeat an index.
  if (mode == TINYGLTF_MODE_TRIANGLES) return indices;
  std::vector<float> out;
  for (size_t i = 0; i + 2 < indices.size(); ++i) {
    float a, b, c;
    if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
      // The shared vertex goes last: the fan 0,1,2,3 gives (1,2,0) and (2,3,0).
      a = indices[i + 1], b = indices[i + 2], c = indices[0];
    } else {
      // Odd triangles swap their last two corners, since a strip alternates its winding: 0,1,2,3
      // gives (0,1,2) and (1,3,2).
      a = indices[i], b = indices[i + 1 + i % 2], c = indices[i + 2 - i % 2];
    }
    if (a == b || b == c || a == c) continue;
    out.insert(out.end(), {a, b, c});
  }
  return out;
}

// Makes one piece a primitive, walking the meshes and not the scene. Node transforms are not
// applied, and a mesh placed by several nodes is taken once. On failure `out` may hold pieces
// already added, so the caller discards it.
bool LoadGltf(const char* path, MeshSourceKind kind, const uint8_t* bytes, size_t size,
              MeshMunger* out, std::string* error) {
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&SkipImage, nullptr);
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent folder; "." gives the prefix "./", which UriOf can then match
  // against the joined paths.
  if (folder.empty()) folder = ".";
  GltfFolder files{folder.back() == '/' ? folder : folder + "/"};
  loader.SetFsCallbacks({&GltfFileExists, &GltfExpandPath, &GltfReadFile, &GltfWriteFile, &files});
  std::string err, warn;
  // The loader takes the length as an unsigned int, so the bound keeps the casts below from
  // cutting it.
  if (size > 0x7FFFFFFF) {
    *error = Format("%s: too large", path);
    return false;
  }
  const bool ok =
      kind == kMeshSource_Glb
          ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes, unsigned(size), folder)
          : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes),
                                       unsigned(size), folder);
  if (!ok) {
    *error = Format("%s: %s", path, err.empty() ? "not a glTF file" : err.c_str());
    return false;
  }
  std::vector<std::string> materials;
  for (size_t m = 0; m < model.meshes.size(); ++m) {
    const tinygltf::Mesh& mesh = model.meshes[m];
    for (size_t p = 0; p < mesh.primitives.size(); ++p) {
      const tinygltf::Primitive& prim = mesh.primitives[p];
      const std::string where = Format("%s: mesh \"%s\" primitive %zu", path, mesh.name.c_str(), p);
      if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
          prim.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        *error = Format("%s: mode %d is not triangles", where.c_str(), prim.mode);
        return false;
      }
      // glTF's reader uses -1 for a primitive that names no material; it is accepted and becomes
      // the empty name further down.
      if (prim.material < -1 ||
          (prim.material >= 0 && size_t(prim.material) >= model.materials.size())) {
        *error = Format("%s: material %d past the %zu materials", where.c_str(), prim.material,
                        model.materials.size());
        return false;
      }
      auto attribute = [&](const char* name) {
        auto it = prim.attributes.find(name);
        return it == prim.attributes.end() ? -1 : it->second;
      };
      std::vector<float> positions, normals, uv0, uv1, colours, joints, weights, tangents, indices;
      if (attribute("POSITION") < 0) {
        *error = Format("%s: no POSITION", where.c_str());
        return false;
      }
      const int position = attribute("POSITION");
      // Positions must be float triples, because ReadAccessor would convert other types without
      // complaint. An index past the accessors skips this test and gets its message from
      // ReadAccessor.
      if (size_t(position) < model.accessors.size()) {
        const tinygltf::Accessor& a = model.accessors[size_t(position)];
        if (a.type != TINYGLTF_TYPE_VEC3 || a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
          *error = Format("%s: POSITION accessor %d is component type %d, type %d, not float VEC3",
                          where.c_str(), position, a.componentType, a.type);
          return false;
        }
      }
      if (!ReadAccessor(model, position, 3, &positions, where, error)) return false;
      const size_t count = positions.size() / 3;
      // An attribute that is absent leaves its vector empty, and the vertex loop reads empty as
      // "use the default". One that is present must cover all the vertices, since that loop
      // indexes it without further checks.
      struct Optional {
        const char* name;
        int width;
        std::vector<float>* out;
      } optional[] = {{"NORMAL", 3, &normals},  {"TEXCOORD_0", 2, &uv0},
                      {"TEXCOORD_1", 2, &uv1},  {"COLOR_0", 4, &colours},
                      {"JOINTS_0", 4, &joints}, {"WEIGHTS_0", 4, &weights},
                      {"TANGENT", 4, &tangents}};
      for (const Optional& o : optional) {
        if (attribute(o.name) < 0) continue;
        if (!ReadAccessor(model, attribute(o.name), o.width, o.out, where, error)) return false;
        if (o.out->size() != count * size_t(o.width)) {
          *error = Format("%s: %s has %zu values for %zu vertices", where.c_str(), o.name,
                          o.out->size() / size_t(o.width), count);
          return false;
        }
      }
      if (prim.indices >= 0) {
        if (!ReadAccessor(model, prim.indices, 1, &indices, where, error)) return false;
      } else {
        // Without an index accessor the vertices are used in their stored order: 0, 1, 2 and so
        // on.
        for (size_t i = 0; i < count; ++i) indices.push_back(float(i));
      }
      if (prim.mode != TINYGLTF_MODE_TRIANGLES) {
        // Checked before the conversion because TrianglesOf drops triangles that repeat an index,
        // and a bad index inside one of those would disappear unreported.
        for (float f : indices)
          if (f < 0 || f >= float(count)) {
            *error = Format("%s: index %g past the %zu vertices", where.c_str(), double(f), count);
            return false;
          }
        indices = TrianglesOf(prim.mode, indices);
        if (indices.empty()) {
          *error = Format("%s: the strip or fan makes no triangle", where.c_str());
          return false;
        }
      }
      if (indices.size() % 3) {
        *error = Format("%s: %zu indices do not make triangles", where.c_str(), indices.size());
        return false;
      }
      auto* piece = new MeshMungePiece();
      out->pieces.Add(piece);
      piece->name = Name(mesh.name.c_str());
      const std::string material =
          prim.material >= 0 && size_t(prim.material) < model.materials.size()
              ? model.materials[size_t(prim.material)].name
              : std::string();
      piece->material = MaterialIndex(out, &materials, material);
      // Joints become palette entries; vertices keep palette-local indices.
      std::map<uint32_t, uint8_t> palette;
      for (size_t v = 0; v < count; ++v) {
        MungeVertex m{};
        m.position = {positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]};
        m.normal = normals.empty()
                       ? vec3{0, 1, 0}
                       : Normalized({normals[v * 3], normals[v * 3 + 1], normals[v * 3 + 2]},
                                    vec3{0, 1, 0});
        const float u0 = uv0.empty() ? 0 : uv0[v * 2], v0 = uv0.empty() ? 0 : uv0[v * 2 + 1];
        // Without a second set of texture coordinates the first one is used in its place, so both
        // always hold usable values.
        const float u1 = uv1.empty() ? u0 : uv1[v * 2], v1 = uv1.empty() ? v0 : uv1[v * 2 + 1];
        m.uv0 = {u0, v0, u1, v1};
        m.uv1 = {u1, v1, 0, 0};
        const float white[4] = {1, 1, 1, 1};
        m.colour0 = PackColour(colours.empty() ? white : &colours[v * 4]);
        m.colour1 = 0xFFFFFFFFu;
        // Covers two cases: a primitive without joints, and one whose joints come without weights,
        // which then follows its first joint alone.
        m.weights = {1, 0, 0, 0};
        if (!joints.empty()) {
          for (int k = 0; k < 4; ++k) {
            const float j = joints[v * 4 + size_t(k)];
            if (j < 0 || j > 255 || j != std::floor(j)) {
              *error = Format("%s: vertex %zu joint %g past 255", where.c_str(), v, double(j));
              return false;
            }
            // The joint number is stored as the source gives it; MungeMeshFile later turns it into
            // a position in the palette of the group the vertex lands in.
            m.joints[k] = uint8_t(j);
          }
          if (!weights.empty())
            m.weights = {weights[v * 4], weights[v * 4 + 1], weights[v * 4 + 2],
                         weights[v * 4 + 3]};
        }
        if (!tangents.empty())
          m.tangent = {tangents[v * 4], tangents[v * 4 + 1], tangents[v * 4 + 2]};
        piece->vertices.Add(m);
      }
      for (float f : indices) {
        // This is the range check for plain triangle lists. It has to come before the index is
        // added, as ComputeTangents and SplitPiece index the vertices with it directly.
        if (f < 0 || f >= float(count)) {
          *error = Format("%s: index %g past the %zu vertices", where.c_str(), double(f), count);
          return false;
        }
        piece->indices.Add(uint32_t(f));
      }
      if (!joints.empty()) {
        // Collects the joints that really pull on a vertex, without duplicates. The sum below
        // picks the weight of slot k: for k = 2 only the z term is multiplied by 1. Slots with no
        // weight are left out so they do not fill the palette.
        std::set<uint32_t> used;
        for (const MungeVertex& m : piece->vertices)
          for (int k = 0; k < 4; ++k)
            if (m.weights.x * (k == 0) + m.weights.y * (k == 1) + m.weights.z * (k == 2) +
                    m.weights.w * (k == 3) >
                0)
              used.insert(m.joints[k]);
        for (uint32_t j : used) piece->palette.Add(uint8_t(j));
      }
      if (tangents.empty()) ComputeTangents(piece);
    }
  }
  if (out->pieces.IsEmpty()) {
    *error = Format("%s: no triangle primitive", path);
    return false;
  }
  return true;
}

// --- munging

uint16_t Half(float f) {
  // FloatToHalf works on the bit pattern, and memcpy obtains it without converting the value.
  uint32_t bits = 0;
  memcpy(&bits, &f, 4);
  return FloatToHalf(bits);
}

// Writes 8 bytes, low byte first in each half, whatever the byte order of the machine.
void PutHalf4(std::vector<uint8_t>* out, float a, float b, float c, float d) {
  for (float f : {a, b, c, d}) {
    const uint16_t h = Half(f);
    out->push_back(uint8_t(h));
    out->push_back(uint8_t(h >> 8));
  }
}

// Low byte first: 0x11223344 is written as 44 33 22 11.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

// One sub-mesh's worth: the vertices a group of triangles uses, renumbered.
struct Group {
  std::vector<uint32_t> vertices;  // piece vertex indices
  std::vector<uint32_t> indices;   // into `vertices`
  std::vector<uint8_t> palette;    // joints in palette order
};

// Splits a piece's triangles so no group needs more than 64 joints or 65,536
// vertices; triangles keep their order.
std::vector<Group> SplitPiece(const MeshMungePiece& piece, bool skinned) {
  // Only the last group is open. `remap` and `joints` describe that group and are emptied when a
  // new one starts, so a vertex used on both sides of a split is copied into both groups.
  std::vector<Group> groups(1);
  std::map<uint32_t, uint32_t> remap;
  std::set<uint8_t> joints;
  for (uint32_t t = 0; t + 2 < piece.indices.Count(); t += 3) {
    // A trial set: the group's joints plus those of this triangle. It is kept only after the
    // decision whether the triangle still fits.
    std::set<uint8_t> needed = joints;
    uint32_t fresh = 0;
    for (int k = 0; k < 3; ++k) {
      const MungeVertex& v = piece.vertices[piece.indices[t + uint32_t(k)]];
      if (!remap.count(piece.indices[t + uint32_t(k)])) ++fresh;
      if (skinned)
        for (int j = 0; j < 4; ++j)
          if ((&v.weights.x)[j] > 0) needed.insert(v.joints[j]);
    }
    // A group with 62 joints meeting a triangle with 3 new ones would need 65, so it closes. A
    // triangle has at most 12 joints and 3 vertices, so it fits into a fresh group. The vertex
    // bound keeps the highest index at 65,535.
    if ((skinned && needed.size() > kMaxJointsPerSubMesh) ||
        groups.back().vertices.size() + fresh > 65536) {
      groups.emplace_back();
      remap.clear();
      joints.clear();
      // The trial set still holds the old group's joints, so it is rebuilt from this triangle
      // alone.
      needed.clear();
      for (int k = 0; k < 3 && skinned; ++k) {
        const MungeVertex& v = piece.vertices[piece.indices[t + uint32_t(k)]];
        for (int j = 0; j < 4; ++j)
          if ((&v.weights.x)[j] > 0) needed.insert(v.joints[j]);
      }
    }
    joints = needed;
    Group& g = groups.back();
    for (int k = 0; k < 3; ++k) {
      const uint32_t source = piece.indices[t + uint32_t(k)];
      auto it = remap.find(source);
      if (it == remap.end()) {
        it = remap.emplace(source, uint32_t(g.vertices.size())).first;
        g.vertices.push_back(source);
      }
      g.indices.push_back(it->second);
    }
    // The set hands its joints over in ascending order, and the binary search in MungeMeshFile
    // depends on that order.
    g.palette.assign(joints.begin(), joints.end());
  }
  return groups;
}

}  // namespace

// Goes by the last dot of the path and ignores case. When it returns false, `kind` is left unset,
// so callers must test the result first.
bool MeshSourceKindOf(const char* path, MeshSourceKind* kind) {
  const char* dot = strrchr(path, '.');
  if (!dot) return false;
  if (!strcasecmp(dot, ".meshgen")) *kind = kMeshSource_Meshgen;
  else if (!strcasecmp(dot, ".gltf")) *kind = kMeshSource_Gltf;
  else if (!strcasecmp(dot, ".glb")) *kind = kMeshSource_Glb;
  else return false;
  return true;
}

bool LoadMeshSource(const char* path, MeshSourceKind kind, const uint8_t* bytes, size_t size,
                    MeshMunger* out, std::string* error) {
  if (kind == kMeshSource_Meshgen)
    return LoadMeshgen(path, std::string(reinterpret_cast<const char*>(bytes), size), out, error);
  return LoadGltf(path, kind, bytes, size, out, error);
}

// The order of the writer calls is the layout of the file, so a call that is moved or added
// changes what a reader meets. A failure in the middle leaves the bytes written so far in `out`.
bool MungeMeshFile(const MeshMunger& source, Array<uint8_t>* out, std::string* error) {
  Box3 box;
  Sphere sphere;
  source.ComputeBounds(&box, &sphere);
  // Positions so far apart that the bounds overflow would load as a refused file.
  for (float f : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z, sphere.radius})
    if (!std::isfinite(f) || std::fabs(f) > 1e18f) {
      *error = "positions too far apart: their bounds overflow";
      return false;
    }
  // The range compact positions are expressed against; a flat axis keeps a unit span.
  Box3 range = box;
  vec3 centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
              (box.min.z + box.max.z) * 0.5f};
  float half[3] = {(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                   (box.max.z - box.min.z) * 0.5f};
  for (int k = 0; k < 3; ++k)
    if (!(half[k] > 1e-6f)) {
      // An axis without extent would otherwise divide by zero below. For a plane at Y 3 the half
      // extent becomes 1, the range 2 to 4, and the compact Y of its vertices 0.
      half[k] = 1.0f;
      (&range.min.x)[k] = (&centre.x)[k] - 1.0f;
      (&range.max.x)[k] = (&centre.x)[k] + 1.0f;
    }
  // One piece with a palette makes the whole file skinned. A piece without joints is then written
  // with full weight on joint 0, which is what its vertices already hold.
  bool skinned = false;
  for (const MeshMungePiece* piece : source.pieces) skinned = skinned || !piece->palette.IsEmpty();
  MeshWriter w(out, false);
  w.U32(kTagMesh);
  w.U32(0);
  w.Vec3(&sphere.centre.x);
  w.F32(sphere.radius);
  w.Vec3(&box.min.x);
  w.Vec3(&box.max.x);
  // Written besides the true bounds because the compact positions are relative to this range; the
  // two boxes differ only on flat axes.
  w.Vec3(&range.min.x);
  w.Vec3(&range.max.x);
  w.F32(-1.0f);
  w.F32(-1.0f);
  w.U32(kTagMaterials);
  w.U32(source.materials.Count());
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // A material without a name still writes an entry, so the count above and the indices stored in
  // the sub-meshes stay right.
  for (const RsRef<Material>& m : source.materials) {
    const char* name = instances && !m.IsNull()
                           ? instances->GetInstanceName(RsHandleIndex(m.GetHandle()))
                           : nullptr;
    w.WriteString(name && *name ? name : nullptr);
  }
  // The pieces are split before anything more is written because the number of sub-meshes stands
  // ahead of the first one.
  std::vector<std::vector<Group>> groups;
  uint32_t subCount = 0;
  for (const MeshMungePiece* piece : source.pieces) {
    groups.push_back(SplitPiece(*piece, skinned));
    subCount += uint32_t(groups.back().size());
  }
  w.U32(subCount);
  const VertexFormatType type = skinned ? kVERTTYPE_Skin_Compact : kVERTTYPE_Mesh_Compact;
  for (uint32_t p = 0; p < source.pieces.Count(); ++p) {
    const MeshMungePiece& piece = *source.pieces[p];
    for (const Group& g : groups[p]) {
      std::vector<uint8_t> data;
      // Starts inside out, so the first point added sets both corners.
      Box3 subBox{{3.4e38f, 3.4e38f, 3.4e38f}, {-3.4e38f, -3.4e38f, -3.4e38f}};
      for (uint32_t source_index : g.vertices) {
        const MungeVertex& v = piece.vertices[source_index];
        Box3::AddPoint(subBox, v.position);
        // Maps the range to -1..1: for X from 2 to 6 the centre is 4 and the half extent 2, so X 5
        // becomes 0.5. Halves then spend their precision on the mesh's own extent.
        const float px = (v.position.x - centre.x) / half[0],
                    py = (v.position.y - centre.y) / half[1],
                    pz = (v.position.z - centre.z) / half[2];
        if (skinned) {
          uint8_t local[4] = {0, 0, 0, 0};
          uint8_t weights[4] = {0, 0, 0, 0};
          int total = 0;
          for (int j = 0; j < 4; ++j) {
            const float weight = (&v.weights.x)[j];
            // A slot without weight keeps joint 0 and weight 0. Its joint may be missing from the
            // palette, so looking it up would give a meaningless position.
            if (weight <= 0) continue;
            // SplitPiece put each joint that has weight into the palette, so the search finds an
            // exact match: in the palette 3, 7, 20 the joint 7 becomes 1.
            local[j] = uint8_t(std::lower_bound(g.palette.begin(), g.palette.end(), v.joints[j]) -
                               g.palette.begin());
            // Rounding each weight alone can miss the total: 0.5, 0.25, 0.25 become 128, 64, 64,
            // which is 256, and the correction below lowers the first to 127.
            weights[j] = uint8_t(std::lround(std::clamp(weight, 0.0f, 1.0f) * 255.0f));
            total += weights[j];
          }
          // The weights sum to 255 exactly; the rounding rest goes to the first.
          if (total > 0) weights[0] = uint8_t(std::clamp(int(weights[0]) + 255 - total, 0, 255));
          data.insert(data.end(), local, local + 4);
          data.insert(data.end(), weights, weights + 4);
          PutHalf4(&data, px, py, pz, 1);
          PutHalf4(&data, v.uv0.x, v.uv0.y, v.uv0.z, v.uv0.w);
          PutHalf4(&data, v.normal.x, v.normal.y, v.normal.z, 0);
          PutHalf4(&data, v.tangent.x, v.tangent.y, v.tangent.z, 0);
        } else {
          // The two formats order their fields differently: here the texture coordinates follow
          // the tangent, while the skinned layout has them right after the position. The colours
          // end both.
          PutHalf4(&data, px, py, pz, 1);
          PutHalf4(&data, v.normal.x, v.normal.y, v.normal.z, 0);
          PutHalf4(&data, v.tangent.x, v.tangent.y, v.tangent.z, 0);
          PutHalf4(&data, v.uv0.x, v.uv0.y, v.uv0.z, v.uv0.w);
        }
        Put32(&data, v.colour0);
        Put32(&data, v.colour1);
      }
      // A vertex comes to 48 bytes when skinned and 40 when not. The comparison catches a wrong
      // size only; two fields of equal size in the wrong order would pass it.
      if (data.size() != g.vertices.size() * GetVertexStride(type)) {
        *error = "vertex layout mismatch";
        return false;
      }
      w.U32(kTagSubMesh);
      w.U32(piece.material);
      w.U32(1);
      w.U32(kTagVertexBlock);
      w.U32(uint32_t(g.vertices.size()));
      w.U8(0);
      w.U8(uint8_t(type));
      w.Bytes(data.data(), uint32_t(data.size()));
      w.U32(0);  // no morph targets
      w.U32(kTagIndexBlock);
      // The highest index is one below the vertex count, so 65,536 vertices still fit 16-bit
      // indices.
      const bool wide = g.vertices.size() > 65536;
      w.U32(wide ? 1 : 0);
      w.U32(uint32_t(g.indices.size()));
      w.U32(kPRIM_TriangleList);
      for (uint32_t i : g.indices) wide ? w.U32(i) : w.U16(uint16_t(i));
      w.U8(uint8_t(g.palette.size()));
      w.Bytes(g.palette.data(), uint32_t(g.palette.size()));
      Sphere subSphere;
      // The sphere is drawn around the box and not fitted to the vertices: a box of 2 by 2 by 2
      // gives a radius of about 1.73.
      subSphere.centre = {(subBox.min.x + subBox.max.x) * 0.5f,
                          (subBox.min.y + subBox.max.y) * 0.5f,
                          (subBox.min.z + subBox.max.z) * 0.5f};
      const vec3 d = Sub(subBox.max, subSphere.centre);
      subSphere.radius = std::sqrt(Dot(d, d));
      w.Vec3(&subSphere.centre.x);
      w.F32(subSphere.radius);
      w.Vec3(&subBox.min.x);
      w.Vec3(&subBox.max.x);
      w.U32(0);  // no decal
      w.U8(1);
      w.U8(1);
      w.F32(1.0f);
      w.U8((piece.flags & MeshMungePiece::kFlag_Foliage) ? 1 : 0);
      for (int f = 0; f < 5; ++f) w.U8(0);
    }
  }
  // The skinning value: skinned meshes take the instance's matrices.
  w.U16(uint16_t(skinned ? 0 : -1));
  w.U16(uint16_t(-1));
  return true;
}

namespace {

std::string g_sourceRoot = ".";
// Set only when MungeDevice made the device itself, so a value that is not null also marks the
// device as one for ReleaseMungeDevice to destroy.
pgpu::RecordingConfig* g_config = nullptr;
pgpu::RecordingTrace* g_trace = nullptr;
KQApp::WindowRecord g_window{nullptr, {0, 0}, nullptr, nullptr, nullptr};

// Reads both globals when the factory is called, so they have to be set before
// GraphicsManager::Create runs.
pgpu::System* MakeSystem(void*) { return pgpu::CreateRecordingSystem(g_config, g_trace); }

bool ReadWhole(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  uint8_t buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes->insert(bytes->end(), buffer, buffer + n);
  fclose(file);
  return true;
}

// The caller owns the munger it gets. After a failed load the half-filled one is deleted here, and
// null comes back with the reason in `error`.
MeshMunger* LoadSourceFile(const char* path, std::string* error) {
  MeshSourceKind kind;
  std::vector<uint8_t> bytes;
  if (!MeshSourceKindOf(path, &kind) || !ReadWhole(path, &bytes)) {
    *error = Format("%s: cannot be read", path);
    return nullptr;
  }
  auto* munger = new MeshMunger();
  if (!LoadMeshSource(path, kind, bytes.data(), bytes.size(), munger, error)) {
    delete munger;
    return nullptr;
  }
  return munger;
}

// The Mesh type's extension loader: a source into a mesh on the munge device.
void* LoadMeshFromSource(const char* path, const Rs_Descriptor*) {
  std::string error;
  MeshMunger* munger = LoadSourceFile(path, &error);
  Array<uint8_t> bytes(kMem_Mesh);
  const bool ok = munger && MungeMeshFile(*munger, &bytes, &error);
  // The munged bytes stand on their own, so the munger can go before the mesh is made. It may be
  // null here, which delete accepts.
  delete munger;
  if (!ok) {
    LOG_ERROR(kLogCh_Render, "%s", error.c_str());
    return nullptr;
  }
  // The device is made on first need, before the bytes are turned into a mesh.
  if (!MungeDevice()) return nullptr;
  return MeshRsMgr::LoadFromMemory(bytes.Data(), bytes.Count(), path);
}

// A mesh name's source under the Unmunged folder, for mesh sets built from "LODs".
// The path below `folder` whose components match `name`'s without regard to case:
// instance names come back lowered, source files keep their authored case.
bool FindNoCase(const std::filesystem::path& folder, const std::string& name,
                std::filesystem::path* out) {
  // Goes down one component at a time: "props/crate.gltf" finds "Props/Crate.gltf". If two entries
  // differ only in case, the folder's listing order decides. `out` is set only when the whole name
  // matched.
  std::filesystem::path at = folder;
  std::stringstream parts(name);
  std::string part;
  std::error_code error;
  while (std::getline(parts, part, '/')) {
    bool found = false;
    // With the error code, a folder that is missing or cannot be opened lists nothing instead of
    // throwing, and the search ends as not found.
    for (const auto& entry : std::filesystem::directory_iterator(at, error)) {
      if (strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0) {
        at = entry.path();
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  *out = at;
  return true;
}

MeshMunger* FindSource(const char* name, void*) {
  const std::filesystem::path folder =
      std::filesystem::path(g_sourceRoot) / Rs_GetDataFolder(kRsFolder_Unmunged);
  // The order is a priority: the first extension that exists decides. If that file fails to load,
  // the error is logged and null returned without trying the others.
  for (const char* extension : {".meshgen", ".gltf", ".glb"}) {
    std::filesystem::path path;
    if (!FindNoCase(folder, std::string(name) + extension, &path)) continue;
    std::string error;
    MeshMunger* munger = LoadSourceFile(path.c_str(), &error);
    if (!munger) LOG_ERROR(kLogCh_Render, "%s", error.c_str());
    return munger;
  }
  LOG_ERROR(kLogCh_Render, "mesh \"%s\": no %s.meshgen, .gltf or .glb under %s", name, name,
            folder.c_str());
  return nullptr;
}

}  // namespace

// Reads lines of the form "entry KEY VALUE" and "vertex COLOUR EXTRA", where a vertex adds 8
// bytes. At least one vertex is required, entries are optional. On failure both outputs may hold
// what earlier lines gave.
bool ReadInstanceListing(const char* path, const std::string& text, InstanceVertexData* out,
                         std::vector<uint8_t>* vertices, std::string* error) {
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::stringstream words(line);
    std::string kind, a, b, rest;
    if (!(words >> kind)) continue;
    char* end1 = nullptr;
    char* end2 = nullptr;
    if (!(words >> a >> b) || (words >> rest)) {
      *error = Format("%s:%d: expected two values", path, number);
      return false;
    }
    if (kind == "entry") {
      // The conversions set errno on overflow but do not clear it, so a value left by an earlier
      // call would look like a bad number.
      errno = 0;
      // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8.
      const unsigned long long key = strtoull(a.c_str(), &end1, 0);
      const long long value = strtoll(b.c_str(), &end2, 0);
      // The minus sign is tested by hand because strtoull accepts it and wraps: "-1" would become
      // the largest 64-bit key.
      if (*end1 || *end2 || errno || a[0] == '-' || value < INT32_MIN || value > INT32_MAX) {
        *error = Format("%s:%d: bad entry", path, number);
        return false;
      }
      out->entries.Insert(uint64_t(key), int32_t(value));
    } else if (kind == "vertex") {
      errno = 0;
      const unsigned long long colour = strtoull(a.c_str(), &end1, 16);
      const unsigned long long extra = strtoull(b.c_str(), &end2, 16);
      if (*end1 || *end2 || errno || a[0] == '-' || b[0] == '-' || colour > 0xFFFFFFFFull ||
          extra > 0xFFFFFFFFull) {
        *error = Format("%s:%d: bad vertex", path, number);
        return false;
      }
      // Each word goes out low byte first: the colour 80FF0000 becomes 00 00 FF 80.
      for (unsigned long long word : {colour, extra})
        for (int k = 0; k < 4; ++k) vertices->push_back(uint8_t(word >> (8 * k)));
    } else {
      *error = Format("%s:%d: unknown line \"%s\"", path, number, kind.c_str());
      return false;
    }
  }
  if (vertices->empty()) {
    *error = Format("%s: no vertex", path);
    return false;
  }
  return true;
}

// May be called repeatedly: an existing graphics manager is used as it is, whoever made it. In
// that case g_config stays null and ReleaseMungeDevice leaves the manager alone.
bool MungeDevice() {
  if (!g_graphicsManager) {
    g_config = new pgpu::RecordingConfig();
    g_trace = new pgpu::RecordingTrace();
    g_trace->SetEnabled(false);
    pgpu::SetSystemFactory(&MakeSystem, nullptr);
    int w = 64, h = 64;
    GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &g_window);
  }
  return g_graphicsManager != nullptr;
}

void ReleaseMungeDevice() {
  if (!g_config) return;
  // The manager goes first, since its device was created with the config and the trace; those two
  // are freed after it.
  delete g_graphicsManager;
  pgpu::SetSystemFactory(nullptr, nullptr);
  delete g_trace;
  delete g_config;
  g_trace = nullptr;
  g_config = nullptr;
}

void StartMeshResources(Rs_InstanceMgr* instances) {
  // The openers and the munging switch are set before the threads start, so the first request
  // already finds them.
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  SetGfxResourceServices(ResourceSystemGfxServices());
  MungeDevice();
}

void StopMeshResources(Rs_InstanceMgr* instances) {
  // Meshes are unloaded while the device they were made on still exists; the other way round they
  // would outlive it.
  instances->UnloadTypes(kRsCat_All, false);
  ReleaseMungeDevice();
}

void RegisterMeshSourceLoaders(const char* root) {
  // Taken on each call, while the registration below happens once, so a later call can still move
  // the root.
  g_sourceRoot = root ? root : ".";
  static bool done = false;
  if (done) return;
  done = true;
  RegisterGraphicsTypes();
  Rs_Descriptor* type = InstallMeshResourceType();
  if (type)
    for (const char* extension : {"meshgen", "gltf", "glb"}) {
      Rs_Descriptor::AddExtensionLoaders(extension, type);
      // Redirects the entry for this extension to the source loader. It counts on the list
      // starting with the entry that was just added, so the two statements belong together.
      const_cast<RsExtensionEntry*>(type->GetExtensionLoaders())->loader = &LoadMeshFromSource;
    }
  MeshMunger::SetSourceLoader(&FindSource, nullptr);
}
