/*
 * Turns a line-based text description into live Bullet shapes and rigid body records, and builds
 * flat grid meshes. Parse copies one line at a time into a buffer, splits it in place, strips
 * trailing options, checks the arguments and then builds what the first word asks for. Finished
 * shapes are kept by name, so compounds and bodies can refer only to shapes from earlier lines.
 * The source owns its shapes, bodies and plain height blocks until its destructor runs; a failed
 * parse leaves in it what earlier lines made. MakeGridMesh shares the grid builder with the mesh
 * kind but hands its shape to the caller.
 */
#include "physics/ShapeSource.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/MemoryManager.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsBounds.h"
#include "physics/PhysicsHit.h"
#include "physics/ShapeCopy.h"
#include "physics/StitchedHeightfield.h"

namespace physics {

namespace {

// Sizes the token table, the parsed floats and the mesh group arrays together. The error texts in
// Parse spell out 512 and 4097 as literals, so they have to change along with these constants.
constexpr int kMaxTokens = 512;
constexpr int kMaxHeightSide = 4097;

// The tokens point into text, so they are valid only until the next line is copied in; whatever
// must outlast the line, such as a shape's name, has to be copied.
struct Line {
  char text[4096];
  const char* tokens[kMaxTokens];
  int count = 0;
};

// Splits at spaces and tabs; false for a line with too many tokens.
bool Tokenize(Line& line) {
  line.count = 0;
  char* p = line.text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = 0;
    // A # starts a comment only where a token could begin: "box a#b" keeps "a#b" as one token,
    // while "box a #b" ends after "a".
    if (!*p || *p == '#') break;
    if (line.count == kMaxTokens) return false;
    line.tokens[line.count++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
  }
  if (*p == '#') *p = 0;
  return true;
}

bool ToFloat(const char* s, float* out) {
  char* end;
  errno = 0;
  const float v = strtof(s, &end);
  // The whole token must be a number, so "1.5f" fails on its leftover "f". strtof takes "inf" and
  // "nan" without setting errno, hence the separate finite test.
  if (end == s || *end || errno || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ToUInt(const char* s, uint32_t* out) {
  char* end;
  errno = 0;
  // Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. strtoul would wrap "-1"
  // to a huge value instead of failing, so a leading minus is refused; the explicit 32-bit limit
  // matters where long is 64 bits wide.
  const unsigned long v = strtoul(s, &end, 0);
  if (end == s || *end || errno || v > 0xFFFFFFFFul || s[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

namespace {

// One subpart: a flat grid of `cells` x `cells` quads over [x0, x1] x [z0, z1].
void AddGridPart(KQTriangleIndexVertexArray* mesh, float x0, float z0, float x1, float z1,
                 int cells, uint32_t userValue) {
  const int side = cells + 1;
  // 16 bytes per vertex are four floats, the last one padding; 24 bytes per cell are two triangles
  // of three 32-bit indices. The strides set on the indexed mesh below must match this layout.
  auto* vertices = static_cast<float*>(AllocShapeBlock(size_t(side) * side * 16));
  auto* indices = static_cast<int32_t*>(AllocShapeBlock(size_t(cells) * cells * 24));
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      float* v = vertices + 4 * (size_t(z) * side + x);
      // Multiplies before dividing, so the intermediate value can reach the span times the cell
      // count; the span check in Parse relies on this order.
      v[0] = x0 + (x1 - x0) * float(x) / float(cells);
      v[1] = 0.f;
      v[2] = z0 + (z1 - z0) * float(z) / float(cells);
      v[3] = 0.f;
    }
  int32_t* i = indices;
  for (int z = 0; z < cells; ++z)
    for (int x = 0; x < cells; ++x) {
      // With cells = 2 a row has 3 vertices, so the first cell has a = 0, b = 1, c = 3, d = 4 and
      // gives triangles 0,3,1 and 1,3,4. For spans that grow in x and z this winding makes both
      // normals point up along +y.
      const int32_t a = z * side + x, b = a + 1, c = a + side, d = c + 1;
      *i++ = a, *i++ = c, *i++ = b;
      *i++ = b, *i++ = c, *i++ = d;
    }
  btIndexedMesh indexed;
  indexed.m_numTriangles = cells * cells * 2;
  indexed.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices);
  indexed.m_triangleIndexStride = 12;
  indexed.m_numVertices = side * side;
  indexed.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
  indexed.m_vertexStride = 16;
  indexed.m_vertexType = PHY_FLOAT;
  mesh->AddIndexedMesh(indexed, userValue, PHY_INTEGER);
}

}  // namespace

// Lays the parts side by side along x: with size 10, part 1 covers x 10 to 20 and z 0 to 10.
// Neighbours do not share vertices. userValues is null for all zeros or holds one entry per part.
btCollisionShape* MakeGridMesh(int parts, int cells, float size, const uint32_t* userValues) {
  auto* mesh = new KQTriangleIndexVertexArray;
  for (int part = 0; part < parts; ++part)
    AddGridPart(mesh, float(part) * size, 0.f, float(part + 1) * size, size, cells,
                userValues ? userValues[part] : 0u);
  // The constructor builds the BVH from the triangles present now, so the parts have to be added
  // before it.
  auto* shape = new btBvhTriangleMeshShape(mesh, true, true);
  shape->setUserIndex(int(kShape_RunTime));
  return shape;
}

// Bodies merely point at shapes, so deleting them leaves the shapes alone. The height blocks go
// last because the plain heightfields read them in place.
ShapeSource::~ShapeSource() {
  for (PhysicsRigidBody* b : m_bodies) delete b;
  // Every named shape once; compounds do not own their children.
  for (const Named& n : m_shapes) ReleaseShape(n.shape);
  for (void* b : m_blocks) FreeShapeBlock(b);
}

// Exact, case-sensitive match over the shapes made so far; bodies are not in this list.
btCollisionShape* ShapeSource::FindShape(const char* name) const {
  for (const Named& n : m_shapes)
    if (!strcmp(n.name, name)) return n.shape;
  return nullptr;
}

// Returns false at the first bad line with "file:line: reason" in error; error is not written on
// success.
bool ShapeSource::Parse(const char* text, size_t size, const char* fileName, char* error,
                        size_t errorSize) {
  size_t at = 0;
  int lineNumber = 0;
  Line line;
  // Each format takes exactly one %s. Returning false lets a check report and leave Parse in one
  // statement.
  auto fail = [&](const char* format, const char* value) {
    char message[256];
    snprintf(message, sizeof message, format, value);
    snprintf(error, errorSize, "%s:%d: %s", fileName, lineNumber, message);
    return false;
  };
  while (at < size) {
    ++lineNumber;
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    const size_t length = end - at;
    // The buffer needs one byte for the closing zero, so 4095 characters is the longest line that
    // fits.
    if (length >= sizeof line.text) return fail("line longer than %s characters", "4095");
    memcpy(line.text, text + at, length);
    line.text[length] = 0;
    at = end + 1;
    // Tokenize stops at a zero, so one inside the line would silently drop the rest of it.
    if (memchr(line.text, 0, length)) return fail("%s", "a zero byte in the line");
    if (!Tokenize(line)) return fail("more than %s values on the line", "512");
    if (line.count == 0) continue;
    const char* kind = line.tokens[0];
    if (line.count < 2) return fail("'%s' without a name", kind);
    const char* name = line.tokens[1];
    // The name must fit with its closing zero; the copy into Named would otherwise cut it, and
    // later lookups by the full name would miss.
    if (strlen(name) >= sizeof(Named::name)) return fail("name '%s' too long", name);
    if (FindShape(name)) return fail("'%s' named twice", name);
    // Trailing options.
    int count = line.count;
    uint32_t user = 0;
    float margin = -1.f;
    const char* marginText = "";
    bool hasUser = false;
    // Options are peeled off in pairs from the end: "box b 1 1 1 user 5 margin 0.1" goes from 9
    // tokens to 7 to 5, leaving three sizes. At least 4 tokens are required so that the kind and
    // name are never taken as an option. When an option is repeated, the leftmost one wins, as it
    // is read last.
    while (count >= 4) {
      if (!strcmp(line.tokens[count - 2], "user")) {
        if (!ToUInt(line.tokens[count - 1], &user))
          return fail("bad user word '%s'", line.tokens[count - 1]);
        hasUser = true;
      } else if (!strcmp(line.tokens[count - 2], "margin")) {
        if (!ToFloat(line.tokens[count - 1], &margin) || margin < 0)
          return fail("bad margin '%s'", line.tokens[count - 1]);
        marginText = line.tokens[count - 1];
      } else {
        break;
      }
      count -= 2;
    }
    const char* const* args = line.tokens + 2;
    const int n = count - 2;
    float f[kMaxTokens];
    // Values keep the index of their argument, so f[i] belongs to args[i]. Slots of arguments that
    // are not numbers stay unset.
    auto floats = [&](int from, int howMany) {
      for (int i = 0; i < howMany; ++i)
        if (!ToFloat(args[from + i], &f[from + i])) return false;
      return true;
    };
    // Converts again just to find the offending token for the message; it is called after floats
    // has failed on the same range.
    auto badFloat = [&](int from, int howMany) -> const char* {
      for (int i = 0; i < howMany; ++i)
        if (!ToFloat(args[from + i], &f[from + i])) return args[from + i];
      return "";
    };
    auto axisOf = [](const char* s) {
      return !strcmp(s, "x") ? 0 : !strcmp(s, "y") ? 1 : !strcmp(s, "z") ? 2 : -1;
    };
    // Boxes and cylinders keep their margin inside the half extents: a
    // larger one would leave negative dimensions no reader takes.
    auto marginFits = [&](int sizes) {
      for (int i = 0; i < sizes; ++i)
        if (margin > f[i]) return false;
      return true;
    };
    btCollisionShape* shape = nullptr;
    if (!strcmp(kind, "box") || !strcmp(kind, "sphere")) {
      const bool box = kind[0] == 'b';
      const int want = box ? 3 : 1;
      if (n != want) return fail("'%s' wants its sizes", kind);
      if (!floats(0, want)) return fail("bad size '%s'", badFloat(0, want));
      for (int i = 0; i < want; ++i)
        if (!(f[i] > 0 && f[i] <= kMaxSize))
          return fail("size '%s' not above 0 and within 1e5", args[i]);
      if (box && !marginFits(3)) return fail("margin '%s' exceeds a half extent", marginText);
      shape = box ? static_cast<btCollisionShape*>(new btBoxShape(btVector3(f[0], f[1], f[2])))
                  : new btSphereShape(f[0]);
    } else if (!strcmp(kind, "capsule") || !strcmp(kind, "cylinder")) {
      const bool capsule = kind[1] == 'a';
      const int want = capsule ? 2 : 3;
      if (n != want + 1) return fail("'%s' wants its sizes and an axis", kind);
      if (!floats(0, want)) return fail("bad size '%s'", badFloat(0, want));
      for (int i = 0; i < want; ++i)
        if (!(f[i] > 0 && f[i] <= kMaxSize))
          return fail("size '%s' not above 0 and within 1e5", args[i]);
      const int axis = axisOf(args[want]);
      if (axis < 0) return fail("axis '%s' is not x, y or z", args[want]);
      if (!capsule && !marginFits(3)) return fail("margin '%s' exceeds a half extent", marginText);
      // Capsules take a radius and the distance between the cap centres, so "capsule c 0.5 2 y" is
      // 2 + 2 * 0.5 = 3 long. Cylinders take half extents in x, y, z order whatever the axis.
      if (capsule) {
        if (axis == 0) shape = new btCapsuleShapeX(f[0], f[1]);
        if (axis == 1) shape = new btCapsuleShape(f[0], f[1]);
        if (axis == 2) shape = new btCapsuleShapeZ(f[0], f[1]);
      } else {
        const btVector3 h(f[0], f[1], f[2]);
        if (axis == 0) shape = new btCylinderShapeX(h);
        if (axis == 1) shape = new btCylinderShape(h);
        if (axis == 2) shape = new btCylinderShapeZ(h);
      }
    } else if (!strcmp(kind, "hull") || !strcmp(kind, "cloud")) {
      if (n < 3 || n % 3) return fail("'%s' wants x y z triples", kind);
      if (!floats(0, n)) return fail("bad coordinate '%s'", badFloat(0, n));
      if (kind[0] == 'h') {
        auto* hull = new btConvexHullShape;
        // Passing false skips the bounds update for each point, which makes the single
        // recalcLocalAabb after the loop necessary.
        for (int i = 0; i < n; i += 3) hull->addPoint(btVector3(f[i], f[i + 1], f[i + 2]), false);
        hull->recalcLocalAabb();
        shape = hull;
      } else {
        auto* points = static_cast<btVector3*>(AllocShapeBlock(sizeof(btVector3) * size_t(n / 3)));
        for (int i = 0; i < n; i += 3) points[i / 3] = btVector3(f[i], f[i + 1], f[i + 2]);
        shape = new btConvexPointCloudShape(points, n / 3, btVector3(1, 1, 1));
        shape->setUserIndex(int(kShape_RunTime));  // it owns the points
      }
    } else if (!strcmp(kind, "mesh")) {
      // 512 tokens less the kind and name leave 510 arguments, exactly the 85 groups that the
      // per-group arrays hold.
      if (n < 6 || n % 6) return fail("'%s' wants USER X0 Z0 X1 Z1 N groups", kind);
      // Every group is checked before any block is made.
      uint32_t partUsers[kMaxTokens / 6], partCells[kMaxTokens / 6];
      for (int g = 0; g < n; g += 6) {
        if (!ToUInt(args[g], &partUsers[g / 6])) return fail("bad user value '%s'", args[g]);
        if (!floats(g + 1, 4)) return fail("bad coordinate '%s'", badFloat(g + 1, 4));
        // The grid's vertices step across the span: a span past the float range
        // would place them at infinity, which no bundle reader takes.
        const float cells = float(m_maxGridCells);
        // Uses the largest permitted cell count, whatever the group asks for. A span of 1e38 with
        // 4 cells would already overflow, since 4e38 is above the float maximum of about 3.4e38.
        if (!std::isfinite((f[g + 3] - f[g + 1]) * cells) ||
            !std::isfinite((f[g + 4] - f[g + 2]) * cells))
          return fail("group span from '%s' too wide", args[g + 1]);
        if (!ToUInt(args[g + 5], &partCells[g / 6]) || partCells[g / 6] < 1 ||
            partCells[g / 6] > uint32_t(m_maxGridCells))
          return fail("grid size '%s' too large or below 1", args[g + 5]);
      }
      auto* mesh = new KQTriangleIndexVertexArray;
      for (int g = 0; g < n; g += 6)
        AddGridPart(mesh, f[g + 1], f[g + 2], f[g + 3], f[g + 4], int(partCells[g / 6]),
                    partUsers[g / 6]);
      shape = new btBvhTriangleMeshShape(mesh, true, true);
      shape->setUserIndex(int(kShape_RunTime));
    } else if (!strcmp(kind, "heightfield")) {
      if (n != 5 && n != 6)
        return fail("'%s' wants W L SCALE MIN MAX [plain|stitched|sampled]", kind);
      uint32_t w, l;
      if (!ToUInt(args[0], &w) || w < 2 || w > uint32_t(kMaxHeightSide))
        return fail("width '%s' not 2 to 4097", args[0]);
      if (!ToUInt(args[1], &l) || l < 2 || l > uint32_t(kMaxHeightSide))
        return fail("length '%s' not 2 to 4097", args[1]);
      // Each side may pass alone while the product does not: 2048 x 2048 is exactly the limit,
      // 4097 x 4097 is about four times too many.
      if (uint64_t(w) * l > kMaxHeightSamples)
        return fail("'%s' has more samples than a bundle carries (4194304)", name);
      if (!floats(2, 3)) return fail("bad value '%s'", badFloat(2, 3));
      if (f[3] > f[4]) return fail("minimum '%s' above the maximum", args[3]);
      const char* form = n == 6 ? args[5] : "stitched";
      if (!strcmp(form, "plain")) {
        void* zeros = AllocShapeBlock(size_t(w) * l * 2);
        memset(zeros, 0, size_t(w) * l * 2);
        // Bullet keeps the pointer rather than a copy of the heights, so the block is held here
        // until the destructor has released the shape.
        m_blocks.Add(zeros);
        shape = new btHeightfieldTerrainShape(int(w), int(l), zeros, f[2], f[3], f[4], 1, PHY_SHORT,
                                              false);
      } else if (!strcmp(form, "stitched")) {
        shape = btStitchedHeightfieldShape::Create(int(w), int(l), nullptr, f[2], f[3], f[4]);
      } else if (!strcmp(form, "sampled")) {
        shape = KQSampledHeightFieldShape::Create(int(w), int(l), f[2], f[3], f[4], nullptr);
      } else {
        return fail("form '%s' is not plain, stitched or sampled", form);
      }
      if (!shape) return fail("heightfield '%s' could not be made", name);
    } else if (!strcmp(kind, "compound")) {
      if (n < 4 || n % 4) return fail("'%s' wants CHILD X Y Z groups", kind);
      // Children and offsets are all checked before the compound is allocated, so a bad group
      // leaves nothing to free. The compound's own name is not registered yet, so it cannot
      // contain itself.
      for (int g = 0; g < n; g += 4)
        if (!FindShape(args[g])) return fail("no shape named '%s' before", args[g]);
      for (int g = 0; g < n; g += 4)
        if (!floats(g + 1, 3)) return fail("bad offset '%s'", badFloat(g + 1, 3));
      auto* compound = new btCompoundShape(true, n / 4);
      for (int g = 0; g < n; g += 4) {
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(f[g + 1], f[g + 2], f[g + 3]));
        compound->addChildShape(t, FindShape(args[g]));
      }
      shape = compound;
    } else if (!strcmp(kind, "body")) {
      if (n != 10) return fail("'%s' wants 9 numbers and a shape", kind);
      if (!floats(0, 9)) return fail("bad value '%s'", badFloat(0, 9));
      // What the bundle reader takes: mass, friction, restitution, inertia, centre.
      const float highest[9] = {kMaxMass,    kMaxFriction, 1.f,      kMaxInertia, kMaxInertia,
                                kMaxInertia, kMaxSize,     kMaxSize, kMaxSize};
      for (int i = 0; i < 9; ++i) {
        // The first six values (mass, friction, restitution, inertia) may not be negative; the
        // centre of mass may, within the same limit on both sides.
        if (i < 6 && f[i] < 0) return fail("value '%s' is negative", args[i]);
        if (!(f[i] <= highest[i] && f[i] >= -highest[i]))
          return fail("value '%s' beyond what a body takes", args[i]);
      }
      btCollisionShape* bodyShape = nullptr;
      // "none" leaves the pointer null and is tested before the lookup, so a body cannot refer to
      // a shape of that name.
      if (strcmp(args[9], "none") && !(bodyShape = FindShape(args[9])))
        return fail("no shape named '%s' before", args[9]);
      auto* body = new (kMem_Temp1) PhysicsRigidBody;
      body->m_params.fMass = f[0];
      body->m_params.fFriction = f[1];
      body->m_params.fRestitution = f[2];
      body->m_params.vInertiaTensor = vec3{f[3], f[4], f[5]};
      body->m_params.vCenterOfMass = vec3{f[6], f[7], f[8]};
      body->m_pBtShape = bodyShape;
      m_bodies.Add(body);
      // Skips the steps below, which are for shapes: the body's name is not stored and m_lastShape
      // stays as it was.
      continue;
    } else {
      return fail("unknown kind '%s'", kind);
    }
    // Bullet starts user indices at -1; the engine's user word starts empty.
    const uint32_t runTime =
        shape->getUserIndex() == -1 ? 0u : uint32_t(shape->getUserIndex()) & kShape_RunTime;
    // -1 has every bit set, so masking it would wrongly report the run-time flag; it counts as 0
    // instead. A mesh with "user 5" ends up with 5 combined with the flag set when it was built.
    shape->setUserIndex(int((hasUser ? user : 0u) | runTime));
    if (margin >= 0) shape->setMargin(margin);
    // Bullet keeps a box's or cylinder's half extents less the margin in floats: an
    // extent far below the margin cancels to a negative size, which no reader takes.
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE ||
        shape->getShapeType() == CYLINDER_SHAPE_PROXYTYPE) {
      const btVector3& dims =
          static_cast<btConvexInternalShape*>(shape)->getImplicitShapeDimensions();
      if (dims.x() < 0 || dims.y() < 0 || dims.z() < 0) {
        // The shape is not in m_shapes yet, so the destructor would not reach it.
        ReleaseShape(shape);
        return fail("sizes of '%s' too small for its margin", name);
      }
    }
    Named named;
    snprintf(named.name, sizeof named.name, "%s", name);
    named.shape = shape;
    m_shapes.Add(named);
    m_lastShape = shape;
  }
  return true;
}

}  // namespace physics
