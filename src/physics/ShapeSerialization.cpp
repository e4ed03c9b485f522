/*
 * Turns Bullet shape trees, and the two records that hold one, into a pair of byte streams and
 * back. The data stream carries object images, points, meshes and BVH blocks; the field stream
 * carries the member bytes and lengths in the order they are consumed. WriteRoot,
 * WriteShapePointer and WriteShapeObject walk the tree on the way out; ReadRoot, ReadShape and
 * ReadObject take the same steps on the way in, so a change of order, padding or size on one side
 * needs its twin on the other. Shared objects are written once and named by index afterwards. What
 * a load creates belongs to a ShapeBundleObjects, released before the memory block it points into.
 */
#include "physics/ShapeSerialization.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/SerializationPointerTable.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsBounds.h"
#include "physics/PhysicsHit.h"
#include "physics/ShapeCopy.h"
#include "physics/StitchedHeightfield.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_Descriptor.h"

namespace physics {

namespace {

// The stored classes, in the order they are registered.
constexpr ShapeTypeEntry kShapeTypes[] = {
    {kShapeId_Capsule, 80, "btCapsuleShape"},
    {kShapeId_Cylinder, 80, "btCylinderShape"},
    {kShapeId_Box, 64, "btBoxShape"},
    {kShapeId_Sphere, 64, "btSphereShape"},
    {kShapeId_ConvexHull, 160, "btConvexHullShape"},
    {kShapeId_PointCloud, 128, "btConvexPointCloudShape"},
    {kShapeId_BvhTriangleMesh, 112, "btBvhTriangleMeshShape"},
    {kShapeId_Heightfield, 160, "btHeightfieldTerrainShape"},
    {kShapeId_StitchedHeightfield, 224, "btStitchedHeightfieldShape"},
    {kShapeId_Compound, 112, "btCompoundShape"},
    {kShapeId_SampledHeightfield, 240, "KQSampledHeightFieldShape"},
};

// Size in bytes given to the pointer table for a mesh interface. It is separate from the 96-byte
// placeholder that WriteMeshInterface reserves in the data stream.
constexpr uint32_t kMeshInterfaceRange = 32;
// Fixed part in front of a stored BVH. The first 56 bytes are filled, with three vectors and two
// counts; the others stay zero but still count in the block's length.
constexpr uint32_t kBvhHeadSize = 192;
// One subtree record: six 16-bit box coordinates, the root node at byte 12 and the subtree size at
// byte 16. The last 12 bytes are zero.
constexpr uint32_t kBvhHeaderSize = 32;
// One node: six 16-bit box coordinates, then at byte 12 the word that holds either a triangle
// reference or a negated escape distance.
constexpr uint32_t kBvhNodeSize = 16;
// One compound child: three basis rows and the origin in 64 bytes, the shape's pointer index at
// 64, its type at 68 and its margin at 72.
constexpr uint32_t kChildSize = 80;
// Bullet's BVH keeps the subpart in 10 bits and the triangle in 21.
constexpr uint32_t kMaxSubparts = 1u << 10;
// Also used as a mask: kMaxTriangles - 1 picks the low 21 bits of a leaf word. With the 10 subpart
// bits this makes 31, which leaves the sign bit free to mark an escape index.
constexpr uint32_t kMaxTriangles = 1u << 21;

// Protected members of Bullet's classes, reached through pointers to members
// taken in derived scopes (the classes themselves are never made).
struct ConvexAccess : btConvexInternalShape {
  // Naming the member through the derived struct passes the access check, while the resulting
  // pointer still has the base class's type. It can therefore be applied to any
  // btConvexInternalShape without casting the object to ConvexAccess.
  static constexpr btScalar btConvexInternalShape::*kMargin = &ConvexAccess::m_collisionMargin;
  static constexpr btVector3 btConvexInternalShape::*kScaling = &ConvexAccess::m_localScaling;
};
// The cached box is reached through its protected getter, not through the two vectors behind it.
// The getter expects the box to be valid, which holds for hulls and clouds once recalcLocalAabb
// has run.
struct CachingAccess : btPolyhedralConvexAabbCachingShape {
  static constexpr void (btPolyhedralConvexAabbCachingShape::*kCachedAabb)(
      btVector3&, btVector3&) const = &CachingAccess::getCachedLocalAabb;
};
struct ConcaveAccess : btConcaveShape {
  static constexpr btScalar btConcaveShape::*kMargin = &ConcaveAccess::m_collisionMargin;
};
struct HeightAccess : btHeightfieldTerrainShape {
  using H = btHeightfieldTerrainShape;
  static constexpr btVector3 H::*kAabbMin = &HeightAccess::m_localAabbMin;
  static constexpr btVector3 H::*kAabbMax = &HeightAccess::m_localAabbMax;
  static constexpr btVector3 H::*kOrigin = &HeightAccess::m_localOrigin;
  static constexpr int H::*kStickWidth = &HeightAccess::m_heightStickWidth;
  static constexpr int H::*kStickLength = &HeightAccess::m_heightStickLength;
  static constexpr btScalar H::*kMinHeight = &HeightAccess::m_minHeight;
  static constexpr btScalar H::*kMaxHeight = &HeightAccess::m_maxHeight;
  static constexpr btScalar H::*kWidth = &HeightAccess::m_width;
  static constexpr btScalar H::*kLength = &HeightAccess::m_length;
  static constexpr btScalar H::*kHeightScale = &HeightAccess::m_heightScale;
  static constexpr PHY_ScalarType H::*kDataType = &HeightAccess::m_heightDataType;
  static constexpr bool H::*kFlip = &HeightAccess::m_flipQuadEdges;
  static constexpr bool H::*kDiamond = &HeightAccess::m_useDiamondSubdivision;
  static constexpr int H::*kUpAxis = &HeightAccess::m_upAxis;
  static constexpr btVector3 H::*kScaling = &HeightAccess::m_localScaling;
};
// Gives direct access to scaling and revision because the public calls have side effects:
// setLocalScaling also rescales the children, and addChildShape advances the revision.
struct CompoundAccess : btCompoundShape {
  static constexpr btVector3 btCompoundShape::*kAabbMin = &CompoundAccess::m_localAabbMin;
  static constexpr btVector3 btCompoundShape::*kAabbMax = &CompoundAccess::m_localAabbMax;
  static constexpr int btCompoundShape::*kRevision = &CompoundAccess::m_updateRevision;
  static constexpr btScalar btCompoundShape::*kMargin = &CompoundAccess::m_collisionMargin;
  static constexpr btVector3 btCompoundShape::*kScaling = &CompoundAccess::m_localScaling;
};
struct BvhAccess : btQuantizedBvh {
  using B = btQuantizedBvh;
  static constexpr btVector3 B::*kAabbMin = &BvhAccess::m_bvhAabbMin;
  static constexpr btVector3 B::*kAabbMax = &BvhAccess::m_bvhAabbMax;
  static constexpr btVector3 B::*kQuantization = &BvhAccess::m_bvhQuantization;
  // The number of nodes in use, not the array's size. Bullet sizes the array at twice the leaf
  // count, so four triangles give 8 slots but 7 nodes, and just those 7 are stored.
  static constexpr int B::*kNodeCount = &BvhAccess::m_curNodeIndex;
  static constexpr bool B::*kQuantized = &BvhAccess::m_useQuantization;
  static constexpr QuantizedNodeArray B::*kNodes = &BvhAccess::m_quantizedContiguousNodes;
  static constexpr BvhSubtreeInfoArray B::*kHeaders = &BvhAccess::m_SubtreeHeaders;
};

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

bool Finite(float f) { return std::isfinite(f); }

}  // namespace

// The table has static storage, so the returned pointer stays valid for the whole run. A null
// count is accepted.
const ShapeTypeEntry* ShapeTypes(uint32_t* count) {
  if (count) *count = uint32_t(sizeof kShapeTypes / sizeof kShapeTypes[0]);
  return kShapeTypes;
}

// Null is the refusal that both directions depend on: ReadShape gets it for an unknown stored id,
// and WriteShapePointer for the 0 that ShapeTypeIdOf returns. No table entry may therefore use 0
// as its id.
const ShapeTypeEntry* FindShapeType(uint32_t id) {
  for (const ShapeTypeEntry& e : kShapeTypes)
    if (e.id == id) return &e;
  return nullptr;
}

// Finds the stored class of a live shape. The result decides which static_cast WriteShapeObject
// makes, so a wrong answer here would read the members of the wrong class. 0 means null or not
// storable.
uint32_t ShapeTypeIdOf(const btCollisionShape* shape) {
  if (!shape) return 0;
  // Engine classes first: they share Bullet's shape type numbers.
  if (dynamic_cast<const KQSampledHeightFieldShape*>(shape)) return kShapeId_SampledHeightfield;
  // The sampled class is tested before this one because it derives from the stitched class: this
  // cast would succeed for it too and store the wrong id.
  if (dynamic_cast<const btStitchedHeightfieldShape*>(shape)) return kShapeId_StitchedHeightfield;
  switch (shape->getShapeType()) {
    case CAPSULE_SHAPE_PROXYTYPE:
      return kShapeId_Capsule;
    case CYLINDER_SHAPE_PROXYTYPE:
      return kShapeId_Cylinder;
    case BOX_SHAPE_PROXYTYPE:
      return kShapeId_Box;
    case SPHERE_SHAPE_PROXYTYPE:
      return kShapeId_Sphere;
    case CONVEX_HULL_SHAPE_PROXYTYPE:
      return kShapeId_ConvexHull;
    case CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE:
      return kShapeId_PointCloud;
    case TRIANGLE_MESH_SHAPE_PROXYTYPE:
      // Bullet gives this type number to more than one triangle mesh class. The cast lets through
      // the one whose BVH and mesh interface WriteShapeObject can store.
      return dynamic_cast<const btBvhTriangleMeshShape*>(shape) ? uint32_t(kShapeId_BvhTriangleMesh)
                                                                : 0u;
    case TERRAIN_SHAPE_PROXYTYPE:
      return kShapeId_Heightfield;
    case COMPOUND_SHAPE_PROXYTYPE:
      return kShapeId_Compound;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// A thin view over the SerializationWriter. Nested WriteShapePointer calls each make their own Out
// over the same writer, so stream positions and the failed flag are shared through `w` and no
// state may be kept in this struct.
struct Out {
  SerializationWriter& w;

  // Logs the first failure and stays quiet afterwards, since one refused child makes its parents
  // fail as well. Returns false so that a caller can return the call itself. Text beyond 255
  // characters is cut off.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!w.failed) {
      char text[256];
      va_list args;
      va_start(args, format);
      vsnprintf(text, sizeof text, format, args);
      va_end(args);
      LOG_ERROR(kLogCh_Rsrc, "shape bundle: %s", text);
    }
    w.failed = true;
    return false;
  }
  // Alignment is counted from the start of the stream, not from a memory address: 20 bytes padded
  // to 16 become 32. Blocks are aligned in memory only if the loaded stream itself begins on a
  // 16-byte boundary, which RebuildRecord arranges.
  static void Pad(Array<uint8_t>& a, uint32_t to) {
    while (a.Count() % to) a.Add(0);
  }
  // Returns an offset and not a pointer, because a later append can move the array's storage.
  // Callers add it to Data() again after anything that may have grown the stream. The new bytes
  // are zero, so gaps in an image need no writing.
  static uint32_t Reserve(Array<uint8_t>& a, uint32_t n) {
    const uint32_t at = a.Count();
    if (n == 0) return at;
    a.Resize(at + n);
    memset(a.Data() + at, 0, n);
    return at;
  }
  uint32_t Word(uint32_t v) const { return w.swap ? Swap32(v) : v; }
  void Put32(uint8_t* at, uint32_t v) const {
    v = Word(v);
    memcpy(at, &v, 4);
  }
  void PutF(uint8_t* at, float f) const { Put32(at, std::bit_cast<uint32_t>(f)); }
  // The fourth lane is written as zero: nothing reads it, and Bullet's vector
  // arithmetic leaves whatever the memory held there, which a file must not carry.
  void PutVec(uint8_t* at, const btVector3& v) const {
    for (int i = 0; i < 3; ++i) PutF(at + 4 * i, v.m_floats[i]);
    PutF(at + 12, 0.f);
  }
  void Append32(Array<uint8_t>& a, uint32_t v) const {
    uint8_t b[4] = {};
    Put32(b, v);
    a.Append(b, 4);
  }
  // Appends words swapped as the stream asks.
  void AppendWords(Array<uint8_t>& a, const uint8_t* bytes, uint32_t n) const {
    // Copies first and swaps in place afterwards, which leaves the source mesh untouched. A tail
    // shorter than four bytes would stay unswapped; WriteMeshInterface checks that strides are
    // multiples of four before it calls this.
    const uint32_t at = Reserve(a, n);
    memcpy(a.Data() + at, bytes, n);
    if (w.swap)
      for (uint32_t i = 0; i + 4 <= n; i += 4) {
        uint32_t v;
        memcpy(&v, a.Data() + at + i, 4);
        v = Swap32(v);
        memcpy(a.Data() + at + i, &v, 4);
      }
  }
  void AppendHalves(Array<uint8_t>& a, const uint8_t* bytes, uint32_t n) const {
    const uint32_t at = Reserve(a, n);
    memcpy(a.Data() + at, bytes, n);
    if (w.swap)
      for (uint32_t i = 0; i + 2 <= n; i += 2) {
        uint16_t v;
        memcpy(&v, a.Data() + at + i, 2);
        v = Swap16(v);
        memcpy(a.Data() + at + i, &v, 2);
      }
  }
  // A level: its bytes are reserved in the field stream before its handlers
  // run and filled from the scratch image after.
  uint32_t BeginLevel(uint32_t start, uint32_t end) { return Reserve(*w.fields, end - start); }
  // Must get the same start and end as its BeginLevel. Nested objects may have been appended in
  // between, so the bytes go to the reserved offset and not to the end: a level from 16 to 64
  // keeps its 48 bytes in front of whatever its handlers wrote.
  void EndLevel(uint32_t at, const uint8_t* scratch, uint32_t start, uint32_t end) {
    memcpy(w.fields->Data() + at, scratch + start, end - start);
  }
  // An array member: the count in the member's first word, the elements in the
  // data stream at the next 16-byte boundary.
  uint32_t BeginArray(uint8_t* member, uint32_t count, uint32_t width) {
    // Padding is added for an empty array too. In::Data rounds its cursor up even for zero bytes
    // and refuses a position past the end, so a stream ending at byte 20 with an unpadded empty
    // array would fail at 32.
    Pad(*w.data, 16);
    Put32(member, count);
    return Reserve(*w.data, count * width);
  }
};

void WriteVectors(Out& o, uint8_t* member, const btVector3* points, int count) {
  // The loop only overwrites bytes already reserved, so Data() cannot move during it. With a count
  // of 0 the points pointer is not touched and may be null.
  const uint32_t at = o.BeginArray(member, uint32_t(count), 16);
  for (int i = 0; i < count; ++i) o.PutVec(o.w.data->Data() + at + 16 * uint32_t(i), points[i]);
}

// Innermost level of each shape image. It begins at byte 4; the first four bytes of the image are
// left zero and do not enter the field stream.
void WriteCollisionShapeLevel(Out& o, const btCollisionShape* s, uint8_t* img) {
  const uint32_t at = o.BeginLevel(4, 16);
  o.Put32(img + 4, uint32_t(s->getShapeType()));
  // The user word sits right behind the placeholder, without the run-time bit.
  o.Append32(*o.w.data, uint32_t(s->getUserIndex()) & ~kShape_RunTime);
  o.EndLevel(at, img, 4, 16);
}

// Writes its base level first, as the other level writers do, so the field stream runs from base
// class to derived class. Scaling, dimensions and margin are taken raw; setConvex puts the same
// raw values back.
void WriteConvexInternalLevel(Out& o, const btConvexInternalShape* s, uint8_t* img) {
  WriteCollisionShapeLevel(o, s, img);
  const uint32_t at = o.BeginLevel(16, 64);
  o.PutVec(img + 16, s->*ConvexAccess::kScaling);
  // Bullet never sets a hull's or a cloud's dimensions, and they are never used:
  // zeros keep the bytes written the same from one run or build to the next.
  const int type = s->getShapeType();
  const bool sized =
      type != CONVEX_HULL_SHAPE_PROXYTYPE && type != CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE;
  o.PutVec(img + 32, sized ? s->getImplicitShapeDimensions() : btVector3(0, 0, 0));
  o.PutF(img + 48, s->*ConvexAccess::kMargin);
  o.EndLevel(at, img, 16, 64);
}

// Shared by capsules and cylinders, whose images differ from the plain convex one by this single
// word. Bytes 68 to 79 stay zero but still belong to the level.
void WriteAxisLevel(Out& o, const btConvexInternalShape* s, int axis, uint8_t* img) {
  WriteConvexInternalLevel(o, s, img);
  const uint32_t at = o.BeginLevel(64, 80);
  o.Put32(img + 64, uint32_t(axis));
  o.EndLevel(at, img, 64, 80);
}

// The box and its valid flag at byte 96 complete the image, but ReadObject skips over their values
// and calls recalcLocalAabb once points, scaling and margin are in place.
void WriteCachingLevel(Out& o, const btPolyhedralConvexAabbCachingShape* s, uint8_t* img) {
  WriteConvexInternalLevel(o, s, img);
  const uint32_t at = o.BeginLevel(64, 112);
  btVector3 lo, hi;
  (s->*CachingAccess::kCachedAabb)(lo, hi);
  o.PutVec(img + 64, lo);
  o.PutVec(img + 80, hi);
  img[96] = 1;
  o.EndLevel(at, img, 64, 112);
}

// Covers bytes 16 to 19 and no more, because the classes built on it start their own level at 32.
// The 12 bytes between are zero in the image and absent from the field stream.
void WriteConcaveLevel(Out& o, const btConcaveShape* s, uint8_t* img) {
  WriteCollisionShapeLevel(o, s, img);
  const uint32_t at = o.BeginLevel(16, 20);
  o.PutF(img + 16, s->*ConcaveAccess::kMargin);
  o.EndLevel(at, img, 16, 20);
}

// Stores the mesh interface once, however many shapes use it: for a known pointer the index goes
// out and nothing else follows. The index is copied unchanged because WritePointer was already
// told whether to swap, while the reader decodes it with Word.
bool WriteMeshInterface(Out& o, const btStridingMeshInterface* mesh, uint8_t* member) {
  uint32_t index = 0;
  const bool isNew =
      SerializationPointerTable::WritePointer(index, mesh, kMeshInterfaceRange, o.w.swap);
  memcpy(member, &index, 4);
  if (!isNew) return true;
  const int parts = mesh->getNumSubParts();
  // Exactly 1024 subparts still pass, since their numbers run from 0 to 1023 and fit the 10 bits
  // of a leaf word.
  if (parts < 0 || uint32_t(parts) > kMaxSubparts)
    return o.Fail("a mesh of %d subparts cannot be stored", parts);
  WriteVarUInt(o.w.fields, uint32_t(parts));
  Out::Pad(*o.w.data, 16);
  // This block and the 48 bytes per subpart below stay zero. They are placeholders that
  // ReadMeshInterface steps over, yet they must be there, or every later data block would be
  // looked for too early.
  Out::Reserve(*o.w.data, 96);
  Out::Pad(*o.w.data, 16);
  Out::Reserve(*o.w.data, 48 * uint32_t(parts));
  // The subpart count has a variable length, so the field stream is realigned once here. Each
  // subpart then adds 16 bytes, which keeps the words of the next one aligned without more
  // padding.
  Out::Pad(*o.w.fields, 4);
  // Null for a mesh interface of another class, in which case the subpart user values are stored
  // as 0.
  const auto* tagged = dynamic_cast<const KQTriangleIndexVertexArray*>(mesh);
  for (int part = 0; part < parts; ++part) {
    const unsigned char* vertices = nullptr;
    const unsigned char* indices = nullptr;
    int vertexCount = 0, vertexStride = 0, indexStride = 0, triangles = 0;
    PHY_ScalarType vertexType = PHY_FLOAT, indexType = PHY_INTEGER;
    mesh->getLockedReadOnlyVertexIndexBase(&vertices, vertexCount, vertexType, vertexStride,
                                           &indices, indexStride, triangles, indexType, part);
    // Strides are stored in one byte each, hence the limit of 255. They must also be whole
    // multiples of the unit that gets swapped: 12-byte vertices with 6-byte short index triples
    // pass, while a vertex stride of 14 is refused.
    bool ok = vertexCount >= 0 && triangles >= 0 && vertexStride > 0 && vertexStride < 256 &&
              vertexStride % 4 == 0 && indexStride > 0 && indexStride < 256 &&
              indexStride % (indexType == PHY_SHORT ? 2 : 4) == 0;
    if (ok) {
      o.Append32(*o.w.fields, uint32_t(vertexCount));
      o.Append32(*o.w.fields, uint32_t(triangles));
      const uint8_t bytes[4] = {uint8_t(vertexType), uint8_t(indexType), uint8_t(vertexStride),
                                uint8_t(indexStride)};
      o.w.fields->Append(bytes, 4);
      o.Append32(*o.w.fields, tagged ? tagged->getSubpartUserValue(part) : 0u);
      Out::Pad(*o.w.data, 16);
      o.AppendWords(*o.w.data, vertices, uint32_t(vertexCount) * uint32_t(vertexStride));
      Out::Pad(*o.w.data, 16);
      const uint32_t indexBytes = uint32_t(triangles) * uint32_t(indexStride);
      if (indexType == PHY_SHORT) o.AppendHalves(*o.w.data, indices, indexBytes);
      else o.AppendWords(*o.w.data, indices, indexBytes);
    }
    // Unlocked before `ok` is looked at, so that a refused subpart does not stay locked.
    mesh->unLockReadOnlyVertexBase(part);
    if (!ok)
      return o.Fail("mesh subpart %d: strides %d and %d cannot be stored", part, vertexStride,
                    indexStride);
  }
  // The flag takes one byte; the padding and the 32-byte box follow only when it is 1.
  // ReadMeshInterface aligns under the same condition, so padding without a box would shift what
  // comes after.
  const bool premade = mesh->hasPremadeAabb();
  o.w.fields->Add(premade ? 1 : 0);
  if (premade) {
    btVector3 lo, hi;
    mesh->getPremadeAabb(&lo, &hi);
    Out::Pad(*o.w.fields, 16);
    uint8_t b[32];
    o.PutVec(b, lo);
    o.PutVec(b + 16, hi);
    o.w.fields->Append(b, 32);
  }
  return true;
}

// Runs after the mesh interface is stored, because the reader checks each leaf against that mesh's
// triangle counts. An unquantized tree is not stored; the reader takes index 0 as a request to
// build one from the mesh.
void WriteBvh(Out& o, const btOptimizedBvh* bvh, uint8_t* member) {
  uint32_t index = 0;
  if (!bvh || !(bvh->*BvhAccess::kQuantized)) {
    memset(member, 0, 4);  // read back as "build one"
    return;
  }
  const bool isNew = SerializationPointerTable::WritePointer(index, bvh, kBvhHeadSize, o.w.swap);
  memcpy(member, &index, 4);
  if (!isNew) return;
  const auto& nodes = bvh->*BvhAccess::kNodes;
  const auto& headers = bvh->*BvhAccess::kHeaders;
  const uint32_t nodeCount = uint32_t(bvh->*BvhAccess::kNodeCount);
  const uint32_t headerCount = uint32_t(headers.size());
  // One subtree header and 7 nodes give 192 + 32 + 112 = 336 bytes. ReadBvh repeats this sum and
  // refuses a block whose length differs by even one byte.
  const uint32_t length = kBvhHeadSize + kBvhHeaderSize * headerCount + kBvhNodeSize * nodeCount;
  WriteVarUInt(o.w.fields, length);
  Out::Pad(*o.w.data, 16);
  const uint32_t blockAt = Out::Reserve(*o.w.data, length);
  // A raw pointer is fine here because the whole block is reserved and nothing below appends to
  // the data stream. A call that grew the stream inside these loops would leave `at` dangling.
  uint8_t* at = o.w.data->Data() + blockAt;
  o.PutVec(at, bvh->*BvhAccess::kAabbMin);
  o.PutVec(at + 16, bvh->*BvhAccess::kAabbMax);
  o.PutVec(at + 32, bvh->*BvhAccess::kQuantization);
  o.Put32(at + 48, nodeCount);
  o.Put32(at + 52, headerCount);
  at += kBvhHeadSize;
  auto halves = [&](uint8_t* p, const unsigned short* v) {
    for (int i = 0; i < 3; ++i) {
      const uint16_t h = o.w.swap ? Swap16(v[i]) : v[i];
      memcpy(p + 2 * i, &h, 2);
    }
  };
  for (uint32_t i = 0; i < headerCount; ++i, at += kBvhHeaderSize) {
    halves(at, headers[int(i)].m_quantizedAabbMin);
    halves(at + 6, headers[int(i)].m_quantizedAabbMax);
    o.Put32(at + 12, uint32_t(headers[int(i)].m_rootNodeIndex));
    o.Put32(at + 16, uint32_t(headers[int(i)].m_subtreeSize));
  }
  for (uint32_t i = 0; i < nodeCount; ++i, at += kBvhNodeSize) {
    halves(at, nodes[int(i)].m_quantizedAabbMin);
    halves(at + 6, nodes[int(i)].m_quantizedAabbMax);
    o.Put32(at + 12, uint32_t(nodes[int(i)].m_escapeIndexOrTriangleIndex));
  }
}

// The samples themselves are left out; what is stored is the grid's shape and settings. The box,
// origin, widths and half widths fill the image, while ReadHeightfield ignores them and lets the
// constructor work them out again.
void WriteHeightfieldLevel(Out& o, const btHeightfieldTerrainShape* s, uint8_t* img) {
  WriteConcaveLevel(o, s, img);
  const uint32_t at = o.BeginLevel(32, 160);
  o.PutVec(img + 32, s->*HeightAccess::kAabbMin);
  o.PutVec(img + 48, s->*HeightAccess::kAabbMax);
  o.PutVec(img + 64, s->*HeightAccess::kOrigin);
  o.Put32(img + 80, uint32_t(s->*HeightAccess::kStickWidth));
  o.Put32(img + 84, uint32_t(s->*HeightAccess::kStickLength));
  o.PutF(img + 88, s->*HeightAccess::kMinHeight);
  o.PutF(img + 92, s->*HeightAccess::kMaxHeight);
  o.PutF(img + 96, s->*HeightAccess::kWidth);
  o.PutF(img + 100, s->*HeightAccess::kLength);
  o.PutF(img + 104, s->*HeightAccess::kWidth * 0.5f);
  o.PutF(img + 108, s->*HeightAccess::kLength * 0.5f);
  o.PutF(img + 112, s->*HeightAccess::kHeightScale);
  o.Put32(img + 120, uint32_t(s->*HeightAccess::kDataType));
  img[124] = s->*HeightAccess::kFlip ? 1 : 0;
  img[125] = s->*HeightAccess::kDiamond ? 1 : 0;
  o.Put32(img + 128, uint32_t(s->*HeightAccess::kUpAxis));
  o.PutVec(img + 144, s->*HeightAccess::kScaling);
  o.EndLevel(at, img, 32, 160);
}

// Both offset arrays go to the data stream in this order, floats and then words, and
// ReadHeightfield fetches them in that order. Their counts sit apart in the image, at 160 and 180.
void WriteStitchedLevel(Out& o, const btStitchedHeightfieldShape* s, uint8_t* img) {
  WriteHeightfieldLevel(o, s, img);
  const uint32_t at = o.BeginLevel(160, 224);
  const auto& floats = s->FloatOffsets();
  uint32_t block = o.BeginArray(img + 160, uint32_t(floats.size()), 4);
  for (int i = 0; i < floats.size(); ++i)
    o.PutF(o.w.data->Data() + block + 4 * uint32_t(i), floats[i]);
  const auto& words = s->SampleOffsets();
  block = o.BeginArray(img + 180, uint32_t(words.size()), 4);
  for (int i = 0; i < words.size(); ++i)
    o.Put32(o.w.data->Data() + block + 4 * uint32_t(i), words[i]);
  o.Put32(img + 212, s->GetStitchState());
  o.PutF(img + 216, s->GetRawHeightScale());
  o.EndLevel(at, img, 160, 224);
}

// Reserves the block for all child records before the children are visited, so the shapes they
// refer to land behind it. Each child then adds an 80-byte level to the field stream, followed by
// its shape if that is new.
bool WriteCompound(Out& o, const btCompoundShape* s, uint8_t* img) {
  WriteCollisionShapeLevel(o, s, img);
  const uint32_t at = o.BeginLevel(16, 112);
  const int count = s->getNumChildShapes();
  const uint32_t block = o.BeginArray(img + 16, uint32_t(count), kChildSize);
  for (int i = 0; i < count && !o.w.failed; ++i) {
    const btCompoundShapeChild& child = const_cast<btCompoundShape*>(s)->getChildList()[i];
    uint8_t c[kChildSize] = {};
    const uint32_t level = o.BeginLevel(0, kChildSize);
    const btMatrix3x3& basis = child.m_transform.getBasis();
    for (int r = 0; r < 3; ++r) o.PutVec(c + 16 * r, basis[r]);
    o.PutVec(c + 48, child.m_transform.getOrigin());
    // May recurse through nested compounds. The result is not tested here because a failure sets
    // the writer's shared flag, which ends the loop and becomes the return value.
    WriteShapePointer(child.m_childShape, c + 64, o.w);
    o.Put32(c + 68, uint32_t(child.m_childShapeType));
    o.PutF(c + 72, child.m_childMargin);
    o.EndLevel(level, c, 0, kChildSize);
    // Data() is asked for again in each round: storing the child's shape may have grown the stream
    // and moved its memory. The copy mirrors the field-stream level, and ReadCompound works from
    // that level.
    memcpy(o.w.data->Data() + block + kChildSize * uint32_t(i), c, kChildSize);
  }
  o.PutVec(img + 48, s->*CompoundAccess::kAabbMin);
  o.PutVec(img + 64, s->*CompoundAccess::kAabbMax);
  o.Put32(img + 84, uint32_t(s->*CompoundAccess::kRevision));
  o.PutF(img + 88, s->*CompoundAccess::kMargin);
  o.PutVec(img + 96, s->*CompoundAccess::kScaling);
  o.EndLevel(at, img, 16, 112);
  return !o.w.failed;
}

// The registered class's field writers, most derived first.
bool WriteShapeObject(Out& o, uint32_t id, const btCollisionShape* shape, uint8_t* img) {
  // The static casts hold because `id` came from ShapeTypeIdOf for this very shape. Each case must
  // write levels, arrays and nested objects in the order the same case of In::ReadObject takes
  // them.
  switch (id) {
    case kShapeId_Capsule:
      WriteAxisLevel(o, static_cast<const btCapsuleShape*>(shape),
                     static_cast<const btCapsuleShape*>(shape)->getUpAxis(), img);
      return true;
    case kShapeId_Cylinder:
      WriteAxisLevel(o, static_cast<const btCylinderShape*>(shape),
                     static_cast<const btCylinderShape*>(shape)->getUpAxis(), img);
      return true;
    // Nothing beyond the convex level is needed: half extents or radius are already in the
    // implicit dimensions, a sphere's radius in the x lane.
    case kShapeId_Box:
    case kShapeId_Sphere:
      WriteConvexInternalLevel(o, static_cast<const btConvexInternalShape*>(shape), img);
      return true;
    case kShapeId_ConvexHull: {
      const auto* hull = static_cast<const btConvexHullShape*>(shape);
      WriteCachingLevel(o, hull, img);
      const uint32_t at = o.BeginLevel(112, 160);
      // Bullet takes the address of the first point even when there is none.
      WriteVectors(o, img + 112, hull->getNumPoints() ? hull->getUnscaledPoints() : nullptr,
                   hull->getNumPoints());
      // Even with a count of 0 this call pads the data stream, and ReadObject steps over an
      // aligned block of that many entries at the same point.
      o.BeginArray(img + 132, 0, 2);  // no debug triangles are kept
      o.EndLevel(at, img, 112, 160);
      return true;
    }
    case kShapeId_PointCloud: {
      const auto* cloud = static_cast<const btConvexPointCloudShape*>(shape);
      WriteCachingLevel(o, cloud, img);
      const uint32_t at = o.BeginLevel(112, 128);
      const int n = cloud->getNumPoints();
      const btVector3* points = cloud->getUnscaledPoints();
      // Stays 0, the null index, for a cloud without points. The test below ends before
      // WritePointer in that case, so an empty list takes no index of its own.
      uint32_t index = 0;
      const uint32_t bytes = 16 * uint32_t(n > 0 ? n : 0);
      // Clouds that share a point list store it once, keyed by the list's address. The length in
      // bytes, 128 for eight points, and the points themselves follow just the first time.
      if (n > 0 && points &&
          SerializationPointerTable::WritePointer(index, points, bytes, o.w.swap)) {
        WriteVarUInt(o.w.fields, bytes);
        Out::Pad(*o.w.data, 16);
        const uint32_t block = Out::Reserve(*o.w.data, bytes);
        for (int i = 0; i < n; ++i)
          o.PutVec(o.w.data->Data() + block + 16 * uint32_t(i), points[i]);
      }
      memcpy(img + 112, &index, 4);
      // Each cloud has its own count next to the shared index. The reader compares count times 16
      // with the size of the list it resolved.
      o.Put32(img + 116, uint32_t(n > 0 && points ? n : 0));
      o.EndLevel(at, img, 112, 128);
      return true;
    }
    case kShapeId_BvhTriangleMesh: {
      const auto* mesh = static_cast<const btBvhTriangleMeshShape*>(shape);
      WriteConcaveLevel(o, mesh, img);
      // This level stays open while the mesh interface is written, so the 48 bytes from 32 to 79
      // come first in the field stream and the subpart data after them. The level from 80 on
      // follows, and then the BVH.
      uint32_t at = o.BeginLevel(32, 80);
      o.PutVec(img + 32, mesh->getLocalAabbMin());
      o.PutVec(img + 48, mesh->getLocalAabbMax());
      if (!WriteMeshInterface(o, mesh->getMeshInterface(), img + 64)) return false;
      o.EndLevel(at, img, 32, 80);
      at = o.BeginLevel(80, 112);
      // getOptimizedBvh is reached only for a mesh with compression; for another one null is
      // passed, which stores index 0.
      WriteBvh(o,
               mesh->usesQuantizedAabbCompression()
                   ? const_cast<btBvhTriangleMeshShape*>(mesh)->getOptimizedBvh()
                   : nullptr,
               img + 80);
      img[88] = mesh->usesQuantizedAabbCompression() ? 1 : 0;
      o.EndLevel(at, img, 80, 112);
      return true;
    }
    case kShapeId_Heightfield:
      WriteHeightfieldLevel(o, static_cast<const btHeightfieldTerrainShape*>(shape), img);
      return true;
    case kShapeId_StitchedHeightfield:
    case kShapeId_SampledHeightfield:
      WriteStitchedLevel(o, static_cast<const btStitchedHeightfieldShape*>(shape), img);
      return true;
    case kShapeId_Compound:
      return WriteCompound(o, static_cast<const btCompoundShape*>(shape), img);
    default:
      return false;
  }
}

}  // namespace

// Puts the pointer index into the caller's image and, the first time a shape is met, the shape
// itself into the streams. A null or already stored shape is a success that adds nothing further.
// The scratch word must lie in a level that the caller has yet to close.
bool WriteShapePointer(const btCollisionShape* shape, uint8_t* scratch, SerializationWriter& w) {
  Out o{w};
  if (!shape) {
    memset(scratch, 0, 4);
    return true;
  }
  const uint32_t id = ShapeTypeIdOf(shape);
  const ShapeTypeEntry* entry = FindShapeType(id);
  if (!entry) return o.Fail("a %s shape cannot be stored", shape->getName());
  uint32_t index = 0;
  const bool isNew = SerializationPointerTable::WritePointer(index, shape, entry->size, w.swap);
  memcpy(scratch, &index, 4);
  if (!isNew) return true;
  // Type ids sit on 4-byte boundaries because the variable-length integers before them can end
  // anywhere. ReadShape realigns in the same place before it reads the id.
  Out::Pad(*w.fields, 4);
  o.Append32(*w.fields, id);
  Out::Pad(*w.data, 16);
  // Reserved before the members are written, so the shape's image comes first and its arrays and
  // nested shapes behind it. The bytes are filled at the end, when the offsets and counts in `img`
  // are known.
  const uint32_t placeholder = Out::Reserve(*w.data, entry->size);
  // Must hold the largest size in kShapeTypes, at present 240 bytes. ReadObject uses a buffer of
  // the same size, so both need attention when a larger class is added.
  uint8_t img[256] = {};
  if (!WriteShapeObject(o, id, shape, img)) return o.Fail("%s could not be stored", entry->name);
  memcpy(w.data->Data() + placeholder, img, entry->size);
  return !w.failed;
}

// ---------------------------------------------------------------------------
// Reading

class ShapeBundleObjects {
 public:
  // Shapes go first and in reverse order of creation, so a compound is deleted before the children
  // it points to. BVHs and mesh interfaces follow, as mesh shapes refer to them, and the height
  // blocks come last.
  ~ShapeBundleObjects() {
    for (uint32_t i = m_shapes.Count(); i-- > 0;) delete m_shapes[i];
    for (btOptimizedBvh* b : m_bvhs) delete b;
    for (btStridingMeshInterface* m : m_meshes) delete m;
    for (void* b : m_blocks) MemoryManager::Instance().Free(b);
  }
  Array<btCollisionShape*> m_shapes{kMem_GameRsrc};
  Array<btOptimizedBvh*> m_bvhs{kMem_GameRsrc};
  Array<btStridingMeshInterface*> m_meshes{kMem_GameRsrc};
  Array<void*> m_blocks{kMem_GameRsrc};
};

namespace {

// What a pointer index can stand for. Resolve compares it before handing out the untyped pointer,
// which is what makes the static_casts in the callers valid.
enum class Kind : uint8_t { Shape, MeshInterface, Bvh, Points };
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Shape:
      return "shape";
    case Kind::MeshInterface:
      return "mesh interface";
    case Kind::Bvh:
      return "BVH";
    case Kind::Points:
      return "point list";
  }
  return "?";
}

// A loaded BVH, filled from its node block.
struct LoadedBvh : btOptimizedBvh {
  // The bounds and the quantization are set exactly as stored, because the node boxes were
  // quantized with them. Recomputed values that differed slightly would shift each box when it is
  // decoded.
  void Fill(const btVector3& lo, const btVector3& hi, const btVector3& quantization) {
    m_bvhAabbMin = lo;
    m_bvhAabbMax = hi;
    m_bvhQuantization = quantization;
    m_useQuantization = true;
    m_traversalMode = TRAVERSAL_STACKLESS;
  }
  QuantizedNodeArray& Nodes() { return m_quantizedContiguousNodes; }
  BvhSubtreeInfoArray& Headers() { return m_SubtreeHeaders; }
  // Bullet keeps these counts beside the arrays and ends its stackless walk at the node count.
  // They have to be set after the arrays are filled, or the tree would look empty.
  void SetCounts(int nodes, int headers) {
    m_curNodeIndex = nodes;
    m_subtreeHeaderCount = headers;
  }
};

// Two cursors move forward through the two streams, and an error, once set, sticks. Null can be a
// legitimate result, so callers test the failed flag and not just the pointer. The data image is
// writable because blocks are swapped in place, and mesh and point blocks are used from there for
// as long as the shapes live.
class In {
 public:
  In(uint8_t* data, uint32_t dataSize, const uint8_t* fields, uint32_t fieldSize, bool swap,
     ShapeBundleObjects* objects)
      : m_data(data),
        m_dataSize(dataSize),
        m_fields(fields),
        m_fieldSize(fieldSize),
        m_swap(swap),
        m_objects(objects) {
    // Entry 0 stands for null. Real objects therefore start at 1, and the number of entries is at
    // any moment the index that the next new object must have.
    m_entries.Add(Entry{});
  }

  bool Failed() const { return m_failed; }
  const char* Error() const { return m_error; }

  // Keeps the first message, which names the real cause; failures reported while the calls unwind
  // do not replace it. Nothing is logged here, as ReadRecord prints the text once.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!m_failed) {
      va_list args;
      va_start(args, format);
      vsnprintf(m_error, sizeof m_error, format, args);
      va_end(args);
    }
    m_failed = true;
    return false;
  }

  uint32_t Word(const uint8_t* p) const {
    uint32_t v;
    memcpy(&v, p, 4);
    return m_swap ? Swap32(v) : v;
  }
  float Float(const uint8_t* p) const { return std::bit_cast<float>(Word(p)); }
  btVector3 Vec(const uint8_t* p) const {
    btVector3 v;
    for (int i = 0; i < 4; ++i) v.m_floats[i] = Float(p + 4 * i);
    return v;
  }
  bool FiniteVec(const btVector3& v) const {
    return Finite(v.x()) && Finite(v.y()) && Finite(v.z());
  }
  // Every coordinate in [lo, hi] (a NaN never is).
  static bool Within(const btVector3& v, float lo, float hi) {
    for (int i = 0; i < 3; ++i)
      if (!(v[i] >= lo && v[i] <= hi)) return false;
    return true;
  }

  // Field stream.
  bool AlignFields(uint32_t to) {
    // Rounds up by integer division: a cursor at 5 aligned to 4 becomes (5 + 3) / 4 * 4 = 8. The
    // cursor moves only if the result lies inside the stream.
    const uint32_t at = (m_fc + to - 1) / to * to;
    if (at > m_fieldSize) return Fail("field stream truncated at %u", m_fc);
    m_fc = at;
    return true;
  }
  bool Fields(void* out, uint32_t n, const char* what) {
    if (m_failed) return false;
    // The subtraction cannot wrap, because the cursor never passes the stream's end. Written as
    // m_fc + n > m_fieldSize, a huge n could overflow and get through.
    if (n > m_fieldSize - m_fc)
      return Fail("field stream truncated in %s: %u bytes at %u of %u", what, n, m_fc, m_fieldSize);
    memcpy(out, m_fields + m_fc, n);
    m_fc += n;
    return true;
  }
  bool FieldWord(uint32_t* v, const char* what) {
    uint8_t b[4] = {};
    if (!Fields(b, 4, what)) return false;
    *v = Word(b);
    return true;
  }
  bool VarUInt(uint32_t* v, const char* what) {
    if (m_failed) return false;
    // Works on a copy of the position, so the cursor stays put when the integer is truncated or
    // longer than it needs to be, and the message can name where it began.
    const uint8_t* p = m_fields + m_fc;
    if (!ReadVarUInt(p, m_fields + m_fieldSize, v))
      return Fail("field stream: length of %s truncated at %u", what, m_fc);
    // Each value has one encoding: the shortest.
    const uint32_t used = uint32_t(p - (m_fields + m_fc));
    // Seven payload bits per byte set the steps: 127 takes one byte and 128 takes two. 300 is
    // below 0x4000, so it must have used two bytes, and the same value spread over three is
    // refused.
    const uint32_t shortest = *v < 0x80         ? 1
                              : *v < 0x4000     ? 2
                              : *v < 0x200000   ? 3
                              : *v < 0x10000000 ? 4
                                                : 5;
    if (used != shortest)
      return Fail("field stream: over-long length of %s at %u (%u bytes for %u)", what, m_fc, used,
                  *v);
    m_fc = uint32_t(p - m_fields);
    return true;
  }
  // Level bytes into the scratch image.
  bool Level(uint8_t* img, uint32_t start, uint32_t end, const char* what) {
    return Fields(img + start, end - start, what);
  }

  // Data stream: a block at the next 16-byte boundary (or none), or null.
  uint8_t* Data(uint64_t n, uint32_t align, const char* what) {
    if (m_failed) return nullptr;
    // Done in 64 bits so that neither the rounding nor a length multiplied from file counts can
    // wrap. A cursor at 84 with alignment 16 gives 96. The position is checked first, which keeps
    // the subtraction in the second test from going below zero.
    const uint64_t at = (uint64_t(m_dc) + align - 1) / align * align;
    if (at > m_dataSize || n > m_dataSize - at) {
      Fail("data stream truncated in %s: %llu bytes at %llu of %u", what, (unsigned long long)n,
           (unsigned long long)at, m_dataSize);
      return nullptr;
    }
    m_dc = uint32_t(at + n);
    return m_data + at;
  }
  // Changes the image itself, so a block must pass through here exactly once. That is why a shared
  // point list is swapped when it is new and not again when another cloud refers to it.
  void SwapWords(uint8_t* p, uint64_t n) const {
    if (!m_swap) return;
    for (uint64_t i = 0; i + 4 <= n; i += 4) {
      uint32_t v;
      memcpy(&v, p + i, 4);
      v = Swap32(v);
      memcpy(p + i, &v, 4);
    }
  }
  void SwapHalves(uint8_t* p, uint64_t n) const {
    if (!m_swap) return;
    for (uint64_t i = 0; i + 2 <= n; i += 2) {
      uint16_t v;
      memcpy(&v, p + i, 2);
      v = Swap16(v);
      memcpy(p + i, &v, 2);
    }
  }

  // Pointer indices: 0 null, a known index its object, the next index a new
  // object that follows in the streams.
  struct Entry {
    Kind kind = Kind::Shape;
    void* object = nullptr;
    // True from the moment the index is handed out until the object is complete. A reference met
    // in between would be a cycle, such as a compound that contains itself, and Resolve refuses
    // it.
    bool reading = false;
    uint32_t size = 0;            // a point list's bytes, a mesh's subparts
    const void* owner = nullptr;  // the mesh a BVH was checked against
  };
  // 0: null or known (`*object` set); 1: new (index reserved); -1: refused.
  int Resolve(const uint8_t* field, Kind kind, const char* what, void** object, uint32_t* index) {
    *object = nullptr;
    *index = Word(field);
    // Both outputs are set before this first return, so a caller may look at the object and the
    // index whatever the result is.
    if (m_failed) return -1;
    if (*index == 0) return 0;
    if (*index < m_entries.Count()) {
      const Entry& e = m_entries[*index];
      if (e.kind != kind)
        return Fail("%s: pointer index %u names a %s, not a %s", what, *index, KindName(e.kind),
                    KindName(kind)),
               -1;
      if (e.reading)
        return Fail("%s: pointer index %u names an object still being read", what, *index), -1;
      *object = e.object;
      return 0;
    }
    // New objects must be numbered without gaps. With two objects known there are three entries: 1
    // and 2 name those objects, 3 announces a new one, and 4 is refused.
    if (*index != m_entries.Count())
      return Fail("%s: pointer index %u out of range (next %u)", what, *index, m_entries.Count()),
             -1;
    Entry e;
    e.kind = kind;
    e.reading = true;
    // The index is taken before the object's contents are read, so nested objects get higher
    // numbers than the object around them. The writer also registers a pointer before it writes
    // what lies behind it.
    m_entries.Add(e);
    return 1;
  }
  // The reference is good until the next Add. Nested reads add entries, so callers fetch it after
  // the contents are read, not before.
  Entry& At(uint32_t index) { return m_entries[index]; }

  btCollisionShape* ReadShape(const uint8_t* field, const char* what);

 private:
  btCollisionShape* ReadObject(uint32_t id, const ShapeTypeEntry& entry);
  bool ReadCollisionLevel(uint8_t* img, int shapeType, uint32_t* userWord, const char* name);
  bool ReadConvexLevel(uint8_t* img, int shapeType, uint32_t* userWord, const char* name,
                       btVector3* scaling, btVector3* dims, float* margin);
  bool ReadConcaveLevel(uint8_t* img, int shapeType, uint32_t* userWord, const char* name,
                        float* margin);
  btStridingMeshInterface* ReadMeshInterface(const uint8_t* field);
  btOptimizedBvh* ReadBvh(const uint8_t* field, const btStridingMeshInterface* mesh);
  btCollisionShape* ReadHeightfield(uint32_t id, const char* name);
  btCollisionShape* ReadCompound(const char* name);
  // Hands the shape to the bundle's objects, which will delete it. Each shape must be registered
  // once, or it would be deleted twice.
  btCollisionShape* Keep(btCollisionShape* shape, uint32_t userWord) {
    shape->setUserIndex(int(userWord));
    m_objects->m_shapes.Add(shape);
    return shape;
  }

  uint8_t* m_data;
  uint32_t m_dataSize;
  // Next unread byte of the data stream. Data is the one method that moves it, and it never
  // exceeds m_dataSize.
  uint32_t m_dc = 0;
  const uint8_t* m_fields;
  uint32_t m_fieldSize;
  // Next unread byte of the field stream, never above m_fieldSize; the length checks rely on that.
  uint32_t m_fc = 0;
  bool m_swap;
  // Not owned. ReadRecord deletes it when reading fails, and otherwise the finished record takes
  // it over.
  ShapeBundleObjects* m_objects;
  Array<Entry> m_entries{kMem_Temp1};
  bool m_failed = false;
  char m_error[256] = {};
  int m_depth = 0;
};

btCollisionShape* In::ReadShape(const uint8_t* field, const char* what) {
  void* known;
  uint32_t index;
  const int r = Resolve(field, Kind::Shape, what, &known, &index);
  // Covers three outcomes: null stored, known object, and refusal. The first and the last both
  // return null, and Failed() tells them apart.
  if (r <= 0) return static_cast<btCollisionShape*>(known);
  // Compounds nest; a hostile chain must not exhaust the stack.
  if (m_depth >= 64) return Fail("%s: shapes nested deeper than 64", what), nullptr;
  uint32_t id = 0;
  if (!AlignFields(4) || !FieldWord(&id, "type id")) return nullptr;
  const ShapeTypeEntry* entry = FindShapeType(id);
  if (!entry) return Fail("%s: type id 0x%08X unknown", what, id), nullptr;
  // Steps over the shape's image in the data stream. The members are taken from the field stream,
  // but the cursor has to move so that the user word is found right behind it.
  if (!Data(entry->size, 16, entry->name)) return nullptr;
  ++m_depth;
  btCollisionShape* shape = ReadObject(id, *entry);
  --m_depth;
  if (!shape) return nullptr;
  // Looked up after ReadObject because reading children may have added entries and moved the
  // array. From here on other pointers may name this shape.
  Entry& e = At(index);
  e.object = shape;
  e.reading = false;
  return shape;
}

// Reads the base level and the user word. The run-time bit is cleared again on loading: it would
// make ReleaseShape free points or mesh blocks that lie inside the bundle's own memory.
bool In::ReadCollisionLevel(uint8_t* img, int shapeType, uint32_t* userWord, const char* name) {
  if (!Level(img, 4, 16, name)) return false;
  const uint32_t stored = Word(img + 4);
  // The type is stored twice, as the registered id and as Bullet's own number. The id chose the
  // class about to be built, so a different number means the bytes that follow belong to something
  // else.
  if (stored != uint32_t(shapeType))
    return Fail("%s: shape type %u disagrees with its type id", name, stored);
  const uint8_t* word = Data(4, 1, "user word");
  if (!word) return false;
  *userWord = Word(word) & ~kShape_RunTime;
  return true;
}

bool In::ReadConvexLevel(uint8_t* img, int shapeType, uint32_t* userWord, const char* name,
                         btVector3* scaling, btVector3* dims, float* margin) {
  if (!ReadCollisionLevel(img, shapeType, userWord, name) || !Level(img, 16, 64, name))
    return false;
  *scaling = Vec(img + 16);
  *dims = Vec(img + 32);
  *margin = Float(img + 48);
  if (!Within(*scaling, kMinScale, kMaxScale))
    return Fail("%s: local scaling (%g, %g, %g) refused", name, double(scaling->x()),
                double(scaling->y()), double(scaling->z()));
  // Hulls and clouds never use the dimensions (Bullet may leave them unset):
  // they are carried as they are.
  const bool sized =
      shapeType != CONVEX_HULL_SHAPE_PROXYTYPE && shapeType != CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE;
  if (sized && !Within(*dims, 0.f, kMaxSize))
    return Fail("%s: dimensions (%g, %g, %g) refused", name, double(dims->x()), double(dims->y()),
                double(dims->z()));
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(*margin >= 0 && *margin <= kMaxSize))
    return Fail("%s: margin %g refused", name, double(*margin));
  return true;
}

bool In::ReadConcaveLevel(uint8_t* img, int shapeType, uint32_t* userWord, const char* name,
                          float* margin) {
  if (!ReadCollisionLevel(img, shapeType, userWord, name) || !Level(img, 16, 20, name))
    return false;
  *margin = Float(img + 16);
  if (!Finite(*margin) || *margin < 0) return Fail("%s: margin %g refused", name, double(*margin));
  return true;
}

btCollisionShape* In::ReadObject(uint32_t id, const ShapeTypeEntry& entry) {
  uint8_t img[256] = {};
  const char* name = entry.name;
  uint32_t user = 0;
  btVector3 scaling, dims;
  float margin = 0;
  // The order matters. On a box or cylinder setMargin recomputes the dimensions from the old
  // margin, so margin, scaling and dimensions are written raw after it and end up exactly as
  // stored.
  auto setConvex = [&](btConvexInternalShape* s) {
    s->setMargin(margin);
    s->*ConvexAccess::kMargin = margin;
    s->*ConvexAccess::kScaling = scaling;
    s->setImplicitShapeDimensions(dims);
  };
  switch (id) {
    case kShapeId_Capsule:
    case kShapeId_Cylinder: {
      const bool capsule = id == kShapeId_Capsule;
      if (!ReadConvexLevel(img, capsule ? CAPSULE_SHAPE_PROXYTYPE : CYLINDER_SHAPE_PROXYTYPE, &user,
                           name, &scaling, &dims, &margin) ||
          !Level(img, 64, 80, name))
        return nullptr;
      const uint32_t axis = Word(img + 64);
      if (axis > 2) return Fail("%s: up axis %u outside 0-2", name, axis), nullptr;
      btConvexInternalShape* s;
      if (capsule) {
        // Along the up axis the dimensions hold half the height, on the other two the radius. For
        // axis 1 the radius comes from lane (1 + 2) % 3 = 0, so dimensions of (0.3, 0.5, 0.3) give
        // radius 0.3 and height 1.0.
        const float radius = dims[int(axis + 2) % 3];
        const float height = 2 * dims[int(axis)];
        if (axis == 0) s = new btCapsuleShapeX(radius, height);
        else if (axis == 1) s = new btCapsuleShape(radius, height);
        else s = new btCapsuleShapeZ(radius, height);
      } else {
        // The stored dimensions already have the margin taken off, and the constructor takes it
        // off again: 0.46 becomes 0.42 with a margin of 0.04. setConvex then writes back 0.46.
        if (axis == 0) s = new btCylinderShapeX(dims);
        else if (axis == 1) s = new btCylinderShape(dims);
        else s = new btCylinderShapeZ(dims);
      }
      setConvex(s);
      return Keep(s, user);
    }
    case kShapeId_Box:
    case kShapeId_Sphere: {
      const bool box = id == kShapeId_Box;
      if (!ReadConvexLevel(img, box ? BOX_SHAPE_PROXYTYPE : SPHERE_SHAPE_PROXYTYPE, &user, name,
                           &scaling, &dims, &margin))
        return nullptr;
      btConvexInternalShape* s;
      if (box) s = new btBoxShape(dims);
      else s = new btSphereShape(dims.x());
      setConvex(s);
      return Keep(s, user);
    }
    case kShapeId_ConvexHull:
    case kShapeId_PointCloud: {
      const bool hull = id == kShapeId_ConvexHull;
      if (!ReadConvexLevel(img,
                           hull ? CONVEX_HULL_SHAPE_PROXYTYPE : CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE,
                           &user, name, &scaling, &dims, &margin) ||
          !Level(img, 64, 112, name))
        return nullptr;
      if (hull) {
        if (!Level(img, 112, 160, name)) return nullptr;
        const uint32_t count = Word(img + 112);
        uint8_t* points = Data(uint64_t(count) * 16, 16, "hull points");
        if (!points) return nullptr;
        SwapWords(points, uint64_t(count) * 16);
        // The triangle list is not used, but its count must be read and its block stepped over, or
        // the next object's data would be looked for in the wrong place.
        const uint32_t debugCount = Word(img + 132);
        uint8_t* debug = Data(uint64_t(debugCount) * 2, 16, "hull triangles");
        if (!debug) return nullptr;
        for (uint32_t i = 0; i < count; ++i) {
          const btVector3 p = Vec(points + 16 * i);
          if (!FiniteVec(p)) return Fail("%s: point %u not finite", name, i), nullptr;
        }
        // The hull copies its points; it is built in native order.
        auto* s = new btConvexHullShape(reinterpret_cast<const btScalar*>(points), int(count), 16);
        setConvex(s);
        // The constructor computed the box with default scaling and margin, before setConvex ran.
        // Without this call the hull would keep those stale bounds.
        s->recalcLocalAabb();
        return Keep(s, user);
      }
      if (!Level(img, 112, 128, name)) return nullptr;
      const uint32_t count = Word(img + 116);
      // 2^24 points take 256 MiB, so a count that passes fits an int without trouble.
      if (count > (1u << 24)) return Fail("%s: %u points refused", name, count), nullptr;
      void* known;
      uint32_t index;
      const int r = Resolve(img + 112, Kind::Points, "point list", &known, &index);
      if (r < 0) return nullptr;
      btVector3* points = static_cast<btVector3*>(known);
      // Runs for a list seen for the first time. The points are swapped and checked in place and
      // the cloud keeps pointing at them, so the data image must outlive the shape.
      if (r == 1) {
        uint32_t length = 0;
        if (!VarUInt(&length, "point list")) return nullptr;
        uint8_t* block = Data(length, 16, "point list");
        if (!block) return nullptr;
        SwapWords(block, length);
        for (uint32_t i = 0; i + 16 <= length; i += 16) {
          btVector3 p;
          memcpy(p.m_floats, block + i, 16);
          if (!FiniteVec(p)) return Fail("%s: point %u not finite", name, i / 16), nullptr;
        }
        points = reinterpret_cast<btVector3*>(block);
        At(index).object = points;
        At(index).size = length;
        At(index).reading = false;
      }
      // Size of the resolved list, or 0 for a null one, so a cloud without a list is accepted with
      // a count of 0 and nothing else. A list of 128 bytes allows up to 8 points.
      const uint32_t have = points ? At(Word(img + 112)).size : 0;
      if (uint64_t(count) * 16 > have)
        return Fail("%s: %u points in a list of %u bytes", name, count, have), nullptr;
      // The last argument puts off the bounding box. It depends on the margin that setConvex
      // installs, so it is computed once, after that.
      auto* s = new btConvexPointCloudShape(points, int(count), scaling, false);
      setConvex(s);
      s->recalcLocalAabb();
      return Keep(s, user);
    }
    case kShapeId_BvhTriangleMesh: {
      if (!ReadConcaveLevel(img, TRIANGLE_MESH_SHAPE_PROXYTYPE, &user, name, &margin) ||
          !Level(img, 32, 80, name))
        return nullptr;
      btStridingMeshInterface* mesh = ReadMeshInterface(img + 64);
      // A null result without an error means index 0 was stored. Bullet's mesh shape cannot work
      // without its triangles, so that is turned into a failure here.
      if (!mesh) return m_failed ? nullptr : (Fail("%s: no mesh interface", name), nullptr);
      if (!Level(img, 80, 112, name)) return nullptr;
      const bool quantized = img[88] != 0;
      btOptimizedBvh* bvh = ReadBvh(img + 80, mesh);
      if (m_failed) return nullptr;
      // A stored tree is always a quantized one, so the shape's compression flag has to agree with
      // it.
      if (bvh && !quantized)
        return Fail("%s: a quantized BVH on a mesh without compression", name), nullptr;
      // The third argument asks Bullet to build a tree, which happens just when none was stored. A
      // loaded tree is attached below and stays the property of the bundle's objects, not of the
      // shape.
      auto* s = new btBvhTriangleMeshShape(mesh, quantized, bvh == nullptr);
      if (bvh) s->setOptimizedBvh(bvh);
      s->setMargin(margin);
      return Keep(s, user);
    }
    case kShapeId_Heightfield:
    case kShapeId_StitchedHeightfield:
    case kShapeId_SampledHeightfield:
      return ReadHeightfield(id, name);
    case kShapeId_Compound:
      return ReadCompound(name);
    default:
      return Fail("type id 0x%08X cannot be read", id), nullptr;
  }
}

// Builds an interface whose vertex and index pointers lead straight into the data image. Indices
// and coordinates are checked here, once, because Bullet follows them later without looking.
btStridingMeshInterface* In::ReadMeshInterface(const uint8_t* field) {
  void* known;
  uint32_t index;
  const int r = Resolve(field, Kind::MeshInterface, "mesh interface", &known, &index);
  if (r <= 0) return static_cast<btStridingMeshInterface*>(known);
  uint32_t parts = 0;
  if (!VarUInt(&parts, "subpart count")) return nullptr;
  if (parts > kMaxSubparts) return Fail("mesh interface: %u subparts refused", parts), nullptr;
  // These two blocks have no content to read; the calls move the data cursor past them and prove
  // that they are there.
  if (!Data(96, 16, "mesh interface") || !Data(uint64_t(parts) * 48, 16, "subpart entries") ||
      !AlignFields(4))
    return nullptr;
  auto* mesh = new KQTriangleIndexVertexArray;
  // Registered before anything is read into it, so an early return below leaves nothing behind:
  // ReadRecord deletes the bundle's objects on failure.
  m_objects->m_meshes.Add(mesh);
  for (uint32_t part = 0; part < parts; ++part) {
    uint32_t vertexCount = 0, triangles = 0, user = 0;
    uint8_t bytes[4] = {};
    if (!FieldWord(&vertexCount, "vertex count") || !FieldWord(&triangles, "triangle count") ||
        !Fields(bytes, 4, "subpart types") || !FieldWord(&user, "subpart user value"))
      return nullptr;
    const uint32_t vertexType = bytes[0], indexType = bytes[1];
    const uint32_t vertexStride = bytes[2], indexStride = bytes[3];
    if (vertexType != PHY_FLOAT && vertexType != PHY_DOUBLE)
      return Fail("subpart %u: vertex scalar type %u unknown", part, vertexType), nullptr;
    if (indexType != PHY_INTEGER && indexType != PHY_SHORT)
      return Fail("subpart %u: index scalar type %u unknown", part, indexType), nullptr;
    // Room for three coordinates: 12 bytes as floats, 24 as doubles. A longer stride is accepted
    // and its extra bytes are not interpreted.
    const uint32_t vertexMin = vertexType == PHY_FLOAT ? 12 : 24;
    if (vertexStride < vertexMin || vertexStride % 4)
      return Fail("subpart %u: vertex stride %u refused", part, vertexStride), nullptr;
    const uint32_t indexWidth = indexType == PHY_SHORT ? 2 : 4;
    if (indexStride < 3 * indexWidth || indexStride % indexWidth)
      return Fail("subpart %u: index stride %u refused", part, indexStride), nullptr;
    if (triangles >= kMaxTriangles)
      return Fail("subpart %u: %u triangles refused", part, triangles), nullptr;
    // Multiplied in 64 bits, since a count near 2^32 times the stride would wrap in 32 bits and
    // seem to fit the stream.
    const uint64_t vertexBytes = uint64_t(vertexCount) * vertexStride;
    const uint64_t indexBytes = uint64_t(triangles) * indexStride;
    uint8_t* vertices = Data(vertexBytes, 16, "vertex block");
    if (!vertices) return nullptr;
    // Comes before the checks below, which read indices and coordinates in native order.
    SwapWords(vertices, vertexBytes);
    uint8_t* indices = Data(indexBytes, 16, "index block");
    if (!indices) return nullptr;
    if (indexType == PHY_SHORT) SwapHalves(indices, indexBytes);
    else SwapWords(indices, indexBytes);
    for (uint32_t t = 0; t < triangles; ++t)
      for (uint32_t k = 0; k < 3; ++k) {
        const uint8_t* p = indices + uint64_t(t) * indexStride + k * indexWidth;
        uint32_t v;
        if (indexType == PHY_SHORT) {
          uint16_t h;
          memcpy(&h, p, 2);
          v = h;
        } else {
          memcpy(&v, p, 4);
        }
        // An index equal to the vertex count is already one too far: 8 vertices allow 0 to 7. With
        // no vertices any triangle is refused.
        if (v >= vertexCount)
          return Fail("subpart %u: triangle %u index %u >= vertex count %u", part, t, v,
                      vertexCount),
                 nullptr;
      }
    for (uint32_t i = 0; i < vertexCount; ++i) {
      const uint8_t* p = vertices + uint64_t(i) * vertexStride;
      for (int k = 0; k < 3; ++k) {
        double c;
        if (vertexType == PHY_FLOAT) {
          float f;
          memcpy(&f, p + 4 * k, 4);
          c = f;
        } else {
          memcpy(&c, p + 8 * k, 8);
        }
        if (!std::isfinite(c)) return Fail("subpart %u: vertex %u not finite", part, i), nullptr;
      }
    }
    btIndexedMesh indexed;
    indexed.m_numTriangles = int(triangles);
    indexed.m_triangleIndexBase = indices;
    indexed.m_triangleIndexStride = int(indexStride);
    indexed.m_numVertices = int(vertexCount);
    indexed.m_vertexBase = vertices;
    indexed.m_vertexStride = int(vertexStride);
    indexed.m_vertexType = PHY_ScalarType(vertexType);
    mesh->AddIndexedMesh(indexed, user, PHY_ScalarType(indexType));
  }
  // Single subparts may be empty, but the mesh as a whole needs a triangle, because a BVH cannot
  // be built over nothing.
  if (mesh->getNumSubParts() > 0) {
    bool any = false;
    for (uint32_t part = 0; part < parts; ++part)
      any |= mesh->getIndexedMeshArray()[int(part)].m_numTriangles > 0;
    if (!any) return Fail("mesh interface: no triangles"), nullptr;
  } else {
    return Fail("mesh interface: no subparts"), nullptr;
  }
  // Any value but 0 or 1 is refused, not treated as true, since it suggests that the streams have
  // lost step.
  uint8_t premade = 0;
  if (!Fields(&premade, 1, "premade box flag")) return nullptr;
  if (premade > 1) return Fail("mesh interface: premade box flag %u", premade), nullptr;
  if (premade) {
    uint8_t box[32] = {};
    if (!AlignFields(16) || !Fields(box, 32, "premade box")) return nullptr;
    const btVector3 lo = Vec(box), hi = Vec(box + 16);
    if (!FiniteVec(lo) || !FiniteVec(hi)) return Fail("mesh interface: box not finite"), nullptr;
    mesh->setPremadeAabb(lo, hi);
  }
  // The entry is completed last. A mesh interface that failed halfway stays marked as being read
  // and cannot be referred to.
  Entry& e = At(index);
  e.object = mesh;
  e.size = parts;
  e.reading = false;
  return mesh;
}

// Rebuilds a tree from its block, checking each subtree and node so that Bullet's walk stays
// inside the node array and ends. Null without an error means none was stored.
btOptimizedBvh* In::ReadBvh(const uint8_t* field, const btStridingMeshInterface* mesh) {
  void* known;
  uint32_t index;
  const int r = Resolve(field, Kind::Bvh, "BVH", &known, &index);
  if (r < 0) return nullptr;
  if (r == 0) {
    // The leaves were checked against one mesh's subparts and triangle counts. Used with another
    // mesh, the same numbers could point past its triangles, so sharing is limited to shapes with
    // the same interface.
    if (known && At(index).owner != mesh)
      return Fail("BVH: pointer index %u shared by meshes of other interfaces", index), nullptr;
    return static_cast<btOptimizedBvh*>(known);
  }
  uint32_t length = 0;
  if (!VarUInt(&length, "BVH")) return nullptr;
  // This block is not swapped in place, because 16-bit and 32-bit values are mixed in it. Each
  // value is converted as it is read and copied into the tree's own arrays.
  const uint8_t* block = Data(length, 16, "BVH");
  if (!block) return nullptr;
  if (length < kBvhHeadSize) return Fail("BVH: block of %u bytes", length), nullptr;
  const btVector3 lo = Vec(block), hi = Vec(block + 16), q = Vec(block + 32);
  const uint32_t nodes = Word(block + 48), headers = Word(block + 52);
  if (uint64_t(kBvhHeadSize) + uint64_t(headers) * kBvhHeaderSize +
          uint64_t(nodes) * kBvhNodeSize !=
      length)
    return Fail("BVH: %u nodes and %u subtrees do not fill %u bytes", nodes, headers, length),
           nullptr;
  if (nodes == 0) return Fail("BVH: no nodes"), nullptr;
  // Bullet divides by the quantization to turn box coordinates back into world units, so each
  // component must be above zero. The comparison also catches a NaN.
  if (!FiniteVec(lo) || !FiniteVec(hi) || !FiniteVec(q) || !(q.x() > 0 && q.y() > 0 && q.z() > 0))
    return Fail("BVH: bounds or quantization refused"), nullptr;
  // Collects the triangle count of each subpart first, so that the node loop can check a leaf with
  // one lookup instead of locking the mesh each time.
  const int parts = mesh->getNumSubParts();
  Array<uint32_t> triangleCounts(kMem_Temp1);
  for (int p = 0; p < parts; ++p) {
    const unsigned char *v, *i;
    int nv = 0, vs = 0, is = 0, nt = 0;
    PHY_ScalarType vt, it;
    mesh->getLockedReadOnlyVertexIndexBase(&v, nv, vt, vs, &i, is, nt, it, p);
    mesh->unLockReadOnlyVertexBase(p);
    triangleCounts.Add(uint32_t(nt));
  }
  auto* bvh = new LoadedBvh;
  m_objects->m_bvhs.Add(bvh);
  bvh->Fill(lo, hi, q);
  auto halves = [&](const uint8_t* p, unsigned short* out) {
    for (int i = 0; i < 3; ++i) {
      uint16_t h;
      memcpy(&h, p + 2 * i, 2);
      out[i] = m_swap ? Swap16(h) : h;
    }
  };
  const uint8_t* at = block + kBvhHeadSize;
  btBvhSubtreeInfo blankHeader;
  // Cleared so that members and padding which the stream does not supply have a fixed value in
  // each element that resize makes.
  memset(static_cast<void*>(&blankHeader), 0, sizeof blankHeader);
  bvh->Headers().resize(int(headers), blankHeader);
  for (uint32_t i = 0; i < headers; ++i, at += kBvhHeaderSize) {
    btBvhSubtreeInfo& h = bvh->Headers()[int(i)];
    halves(at, h.m_quantizedAabbMin);
    halves(at + 6, h.m_quantizedAabbMax);
    const uint32_t root = Word(at + 12), size = Word(at + 16);
    // The root is tested first, which keeps nodes - root from wrapping. With 7 nodes, a subtree
    // rooted at 3 may have 1 to 4 nodes.
    if (root >= nodes || size == 0 || size > nodes - root)
      return Fail("BVH: subtree %u at node %u of %u nodes refused", i, root, size), nullptr;
    h.m_rootNodeIndex = int(root);
    h.m_subtreeSize = int(size);
  }
  btQuantizedBvhNode blankNode;
  memset(static_cast<void*>(&blankNode), 0, sizeof blankNode);
  bvh->Nodes().resize(int(nodes), blankNode);
  for (uint32_t i = 0; i < nodes; ++i, at += kBvhNodeSize) {
    btQuantizedBvhNode& n = bvh->Nodes()[int(i)];
    halves(at, n.m_quantizedAabbMin);
    halves(at + 6, n.m_quantizedAabbMax);
    const int32_t value = int32_t(Word(at + 12));
    if (value >= 0) {
      // The upper bits hold the subpart and the low 21 the triangle: 0x00200005 means subpart 1,
      // triangle 5.
      const uint32_t part = uint32_t(value) >> 21, triangle = uint32_t(value) & (kMaxTriangles - 1);
      if (part >= uint32_t(parts) || triangle >= triangleCounts[part])
        return Fail("BVH node %u: subpart %u triangle %u out of range", i, part, triangle), nullptr;
    } else {
      // Negated in 64 bits because the lowest 32-bit value has no positive counterpart. The
      // distance must move the walk forward and no further than the end: node 2 of 7 may skip at
      // most 5, which lands exactly on 7.
      const int64_t escape = -int64_t(value);
      if (escape < 1 || escape > int64_t(nodes - i))
        return Fail("BVH node %u: escape index %lld out of range", i, (long long)escape), nullptr;
    }
    n.m_escapeIndexOrTriangleIndex = value;
  }
  bvh->SetCounts(int(nodes), int(headers));
  Entry& e = At(index);
  // Converted to the base class before it becomes a void pointer, because a later reference casts
  // it back to that class and not to LoadedBvh.
  e.object = static_cast<btOptimizedBvh*>(bvh);
  e.owner = mesh;
  e.reading = false;
  return bvh;
}

// Serves the plain heightfield and the two engine classes. They share the levels up to byte 160;
// after that the plain one is built over a block of zeros, and the others read their stitch data.
btCollisionShape* In::ReadHeightfield(uint32_t id, const char* name) {
  uint8_t img[256] = {};
  uint32_t user = 0;
  float margin = 0;
  if (!ReadConcaveLevel(img, TERRAIN_SHAPE_PROXYTYPE, &user, name, &margin) ||
      !Level(img, 32, 160, name))
    return nullptr;
  const uint32_t width = Word(img + 80), length = Word(img + 84);
  const float minHeight = Float(img + 88), maxHeight = Float(img + 92);
  const float heightScale = Float(img + 112);
  const uint32_t dataType = Word(img + 120);
  const bool flip = img[124] != 0, diamond = img[125] != 0;
  const uint32_t upAxis = Word(img + 128);
  const btVector3 scaling = Vec(img + 144);
  if (width < 2 || length < 2)
    return Fail("%s: %u x %u samples refused (at least 2 x 2)", name, width, length), nullptr;
  // The 64-bit product keeps two large sides from wrapping to a small number. Passing this limit
  // also makes the casts to int and the size computed below harmless for sides of at least 2.
  if (uint64_t(width) * length > kMaxHeightSamples)
    return Fail("%s: %u x %u samples refused", name, width, length), nullptr;
  if (!Finite(minHeight) || !Finite(maxHeight) || minHeight > maxHeight || !Finite(heightScale))
    return Fail("%s: heights %g to %g, scale %g refused", name, double(minHeight),
                double(maxHeight), double(heightScale)),
           nullptr;
  if (upAxis > 2) return Fail("%s: up axis %u outside 0-2", name, upAxis), nullptr;
  if (!FiniteVec(scaling) || !(scaling.x() > 0 && scaling.y() > 0 && scaling.z() > 0))
    return Fail("%s: local scaling refused", name), nullptr;
  if (id == kShapeId_Heightfield) {
    uint32_t sampleBytes;
    switch (dataType) {
      case PHY_FLOAT:
        sampleBytes = 4;
        break;
      case PHY_DOUBLE:
        sampleBytes = 8;
        break;
      case PHY_SHORT:
        sampleBytes = 2;
        break;
      case PHY_UCHAR:
        sampleBytes = 1;
        break;
      default:
        return Fail("%s: height data type %u unknown", name, dataType), nullptr;
    }
    // Heights are never stored: a zero block stands until the owner gives some.
    const size_t bytes = size_t(width) * length * sampleBytes;
    void* zeros = MemoryManager::Instance().Alloc(bytes, 16, kMem_GameRsrc);
    if (!zeros) return Fail("%s: no memory for %zu bytes of heights", name, bytes), nullptr;
    memset(zeros, 0, bytes);
    // Bullet keeps just the pointer to the heights, so the bundle's objects own the block and free
    // it after the shape is deleted.
    m_objects->m_blocks.Add(zeros);
    auto* s = new btHeightfieldTerrainShape(int(width), int(length), zeros, heightScale, minHeight,
                                            maxHeight, int(upAxis), PHY_ScalarType(dataType), flip);
    s->setUseDiamondSubdivision(diamond);
    s->setLocalScaling(scaling);
    s->setMargin(margin);
    return Keep(s, user);
  }
  // The two Create calls below take neither an up axis nor a data type, so a file that states
  // other values could not be honoured and is refused.
  if (upAxis != 1 || dataType != PHY_SHORT)
    return Fail("%s: up axis %u and data type %u refused (1 and 3)", name, upAxis, dataType),
           nullptr;
  if (!Level(img, 160, 224, name)) return nullptr;
  const uint32_t floatCount = Word(img + 160);
  uint8_t* floats = Data(uint64_t(floatCount) * 4, 16, "stitch offsets");
  if (!floats) return nullptr;
  const uint32_t wordCount = Word(img + 180);
  uint8_t* words = Data(uint64_t(wordCount) * 4, 16, "stitch sample offsets");
  if (!words) return nullptr;
  // One entry per cell along each of two edges and two more: 65 x 65 samples give 64 + 64 + 2 =
  // 130. Both arrays must have this length because the loop below runs over them together.
  const uint32_t expected = (width - 1) + (length - 1) + 2;
  if (floatCount != expected || wordCount != expected)
    return Fail("%s: %u and %u stitch offsets for %u samples on the edges", name, floatCount,
                wordCount, expected),
           nullptr;
  const uint32_t state = Word(img + 212);
  const float rawScale = Float(img + 216);
  if (!Finite(rawScale)) return Fail("%s: raw height scale not finite", name), nullptr;
  btStitchedHeightfieldShape* s;
  if (id == kShapeId_SampledHeightfield)
    s = KQSampledHeightFieldShape::Create(int(width), int(length), heightScale, minHeight,
                                          maxHeight, nullptr);
  else
    s = btStitchedHeightfieldShape::Create(int(width), int(length), nullptr, heightScale, minHeight,
                                           maxHeight);
  if (!s) return Fail("%s: the heightfield could not be made", name), nullptr;
  // Registered directly, not through Keep, so the shape is already owned while the stitch data is
  // restored. The user word is set at the end, and a call to Keep there would register it twice.
  m_objects->m_shapes.Add(s);
  Array<float> f(kMem_Temp1);
  Array<uint32_t> u(kMem_Temp1);
  // Converts the offsets into arrays in native byte order, leaving the image as it is. These
  // arrays last until the function returns, after RestoreStitch has taken what it needs.
  for (uint32_t i = 0; i < expected; ++i) {
    f.Add(Float(floats + 4 * i));
    u.Add(Word(words + 4 * i));
  }
  // No neighbours come back: what a stitch owned is not owned any more.
  s->RestoreStitch(f.Data(), u.Data(),
                   state & ~uint32_t(btStitchedHeightfieldShape::kStitch_OwnsEast |
                                     btStitchedHeightfieldShape::kStitch_OwnsSouth |
                                     btStitchedHeightfieldShape::kStitch_OwnsSouthEast),
                   rawScale);
  // Set through the member pointer because Create has no argument for it. The plain heightfield
  // above gets the same flag from its constructor.
  s->*HeightAccess::kFlip = flip;
  s->setUseDiamondSubdivision(diamond);
  s->setLocalScaling(scaling);
  s->setMargin(margin);
  s->setUserIndex(int(user));
  return s;
}

btCollisionShape* In::ReadCompound(const char* name) {
  uint8_t img[256] = {};
  uint32_t user = 0;
  if (!ReadCollisionLevel(img, COMPOUND_SHAPE_PROXYTYPE, &user, name) || !Level(img, 16, 112, name))
    return nullptr;
  const uint32_t count = Word(img + 16);
  // Steps over the copy of the child records in the data stream; the loop below takes them from
  // the field stream, where each is followed by its shape.
  if (!Data(uint64_t(count) * kChildSize, 16, "compound children")) return nullptr;
  struct Child {
    btTransform transform;
    btCollisionShape* shape;
  };
  // The children are gathered first because the compound is made after the last of them has been
  // read. Nothing is half assembled if one is refused.
  Array<Child> children(kMem_Temp1);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t c[kChildSize] = {};
    if (!Level(c, 0, kChildSize, "compound child")) return nullptr;
    btVector3 rows[4];
    for (int r = 0; r < 4; ++r) {
      rows[r] = Vec(c + 16 * r);
      if (!FiniteVec(rows[r])) return Fail("compound child %u: transform not finite", i), nullptr;
    }
    // The recursive call can fail or return a stored null. Both end the compound, but the first
    // already has its message, so the flag is tested before the pointer.
    btCollisionShape* shape = ReadShape(c + 64, "compound child");
    if (m_failed) return nullptr;
    if (!shape) return Fail("compound child %u: null shape", i), nullptr;
    const uint32_t type = Word(c + 68);
    if (type != uint32_t(shape->getShapeType()))
      return Fail("compound child %u: shape type %u, the shape's is %d", i, type,
                  shape->getShapeType()),
             nullptr;
    Child child;
    child.transform.getBasis().setValue(rows[0].x(), rows[0].y(), rows[0].z(), rows[1].x(),
                                        rows[1].y(), rows[1].z(), rows[2].x(), rows[2].y(),
                                        rows[2].z());
    child.transform.setOrigin(rows[3]);
    child.shape = shape;
    children.Add(child);
  }
  const float margin = Float(img + 88);
  const btVector3 scaling = Vec(img + 96);
  if (!Finite(margin) || margin < 0)
    return Fail("%s: margin %g refused", name, double(margin)), nullptr;
  if (!FiniteVec(scaling) || !(scaling.x() > 0 && scaling.y() > 0 && scaling.z() > 0))
    return Fail("%s: local scaling refused", name), nullptr;
  // The first argument turns on Bullet's dynamic tree over the children, the second gives room for
  // them in advance. Registered after its children, the compound is deleted before them.
  auto* s = new btCompoundShape(true, int(count));
  Keep(s, user);
  // The tree is never stored: adding the children builds it.
  for (const Child& c : children) s->addChildShape(c.transform, c.shape);
  s->setMargin(margin);
  // Set directly because setLocalScaling would scale the child positions and shapes once more,
  // while the stored ones already stand as they should be used.
  s->*CompoundAccess::kScaling = scaling;
  // Comes last, since each addChildShape above advanced the counter.
  s->*CompoundAccess::kRevision = int(Word(img + 84));
  return s;
}

// ---------------------------------------------------------------------------
// Records

bool CheckParams(In& in, const RigidBodyParams& p) {
  // The three arrays run in parallel, so a value, its name and its upper limit must keep the same
  // position. The limits are inclusive; a restitution of 1 passes and 1.01 does not.
  const float values[] = {
      p.fMass,           p.fFriction, p.fRestitution, p.vInertiaTensor.x, p.vInertiaTensor.y,
      p.vInertiaTensor.z};
  const char* names[] = {
      "fMass",           "fFriction", "fRestitution", "vInertiaTensor.x", "vInertiaTensor.y",
      "vInertiaTensor.z"};
  const float highest[] = {kMaxMass, kMaxFriction, 1.f, kMaxInertia, kMaxInertia, kMaxInertia};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
    if (!(values[i] >= 0 && values[i] <= highest[i]))
      return in.Fail("%s %g refused (sound: 0 to %g)", names[i], double(values[i]),
                     double(highest[i]));
  // Unlike the values above, a centre of mass may be negative, so it is held to a range on both
  // sides of zero. A NaN fails the test as well.
  const vec3 c = p.vCenterOfMass;
  for (const float v : {c.x, c.y, c.z})
    if (!(v >= -kMaxSize && v <= kMaxSize))
      return in.Fail("vCenterOfMass (%g, %g, %g) refused", double(c.x), double(c.y), double(c.z));
  return true;
}

// Nine floats in a row, 36 bytes in the order PutParams writes them. Any range is accepted here;
// CheckParams judges the result.
RigidBodyParams ParamsFrom(const In& in, const uint8_t* p) {
  RigidBodyParams r;
  r.fMass = in.Float(p);
  r.fFriction = in.Float(p + 4);
  r.fRestitution = in.Float(p + 8);
  r.vInertiaTensor = vec3{in.Float(p + 12), in.Float(p + 16), in.Float(p + 20)};
  r.vCenterOfMass = vec3{in.Float(p + 24), in.Float(p + 28), in.Float(p + 32)};
  return r;
}

void PutParams(const Out& o, uint8_t* p, const RigidBodyParams& r) {
  const float v[9] = {r.fMass,
                      r.fFriction,
                      r.fRestitution,
                      r.vInertiaTensor.x,
                      r.vInertiaTensor.y,
                      r.vInertiaTensor.z,
                      r.vCenterOfMass.x,
                      r.vCenterOfMass.y,
                      r.vCenterOfMass.z};
  for (int i = 0; i < 9; ++i) o.PutF(p + 4 * i, v[i]);
}

bool IsRigidBody(const Rs_Descriptor* descriptor) { return descriptor == RigidBodyDescriptor(); }

// Writes the root image (8 or 44 bytes) and the streams.
bool WriteRoot(const Rs_Descriptor* descriptor, const void* record, SerializationWriter& w,
               uint8_t* root) {
  Out o{w};
  if (IsRigidBody(descriptor)) {
    const auto* body = static_cast<const PhysicsRigidBody*>(record);
    // The outer level is reserved first and closed last, so the parameters appear twice in the
    // field stream: in these 40 bytes and in the 36 bytes that follow. ReadRoot uses the second
    // copy, and from the first just the shape's index at byte 40.
    const uint32_t at = o.BeginLevel(4, kRigidBodyRootSize);
    const uint32_t params = o.BeginLevel(4, 40);
    PutParams(o, root + 4, body->m_params);
    o.EndLevel(params, root, 4, 40);
    WriteShapePointer(body->m_pBtShape, root + 40, w);
    o.EndLevel(at, root, 4, kRigidBodyRootSize);
    return !w.failed;
  }
  const auto* col = static_cast<const BulletCollisionShape*>(record);
  const uint32_t at = o.BeginLevel(4, kCollisionShapeRootSize);
  WriteShapePointer(col->m_shape, root + 4, w);
  o.EndLevel(at, root, 4, kCollisionShapeRootSize);
  return !w.failed;
}

// Builds the record from the streams; null with the error in `in`.
void* ReadRoot(const Rs_Descriptor* descriptor, In& in, ShapeBundleObjects* objects) {
  if (IsRigidBody(descriptor)) {
    uint8_t record[kRigidBodyRootSize] = {};
    uint8_t params[36] = {};
    if (!in.Level(record, 4, kRigidBodyRootSize, "PhysicsRigidBody") ||
        !in.Fields(params, 36, "m_params"))
      return nullptr;
    const RigidBodyParams p = ParamsFrom(in, params);
    if (!CheckParams(in, p)) return nullptr;
    // The shape may be null without an error, which gives a body that has no shape. For that
    // reason the flag is tested below and not the pointer.
    btCollisionShape* shape = in.ReadShape(record + 40, "m_pBtShape");
    if (in.Failed()) return nullptr;
    // Made when nothing can be refused any more, so a failed read has no record to clean up. The
    // record takes over the objects here.
    auto* body = new (kMem_GameRsrc) PhysicsRigidBody;
    body->m_params = p;
    body->m_pBtShape = shape;
    body->m_objects = objects;
    return body;
  }
  uint8_t record[kCollisionShapeRootSize] = {};
  if (!in.Level(record, 4, kCollisionShapeRootSize, "BulletCollisionShape")) return nullptr;
  btCollisionShape* shape = in.ReadShape(record + 4, "m_shape");
  if (in.Failed()) return nullptr;
  auto* col = new (kMem_GameRsrc) BulletCollisionShape;
  col->m_shape = shape;
  col->m_objects = objects;
  return col;
}

// Reads a record whose image lies in `data` (kept by the caller for the
// record's life); logs once on failure.
void* ReadRecord(const Rs_Descriptor* descriptor, uint8_t* data, uint32_t dataSize,
                 const uint8_t* fields, uint32_t fieldSize, bool swap, const char* name) {
  // Gathers what the reader makes from the first shape on. If the read fails, deleting it removes
  // each finished or half-built object; the data block is left to the caller.
  auto* objects = new (kMem_GameRsrc) ShapeBundleObjects;
  In in(data, dataSize, fields, fieldSize, swap, objects);
  void* record = ReadRoot(descriptor, in, objects);
  if (!record) {
    LOG_ERROR(kLogCh_Rsrc, "%s (%s): %s", name && *name ? name : "bundle",
              descriptor->GetExtension(), in.Error());
    delete objects;
  }
  return record;
}

// Takes the record's class from the descriptor alone, as HeaderSlot and ShapeOf do. A record
// passed with the other descriptor would be read at the wrong members.
ShapeBundleObjects*& ObjectsOf(const Rs_Descriptor* descriptor, void* record) {
  return IsRigidBody(descriptor) ? static_cast<PhysicsRigidBody*>(record)->m_objects
                                 : static_cast<BulletCollisionShape*>(record)->m_objects;
}
RsBundleHeader*& HeaderSlot(const Rs_Descriptor* descriptor, void* record) {
  return IsRigidBody(descriptor) ? static_cast<PhysicsRigidBody*>(record)->m_header
                                 : static_cast<BulletCollisionShape*>(record)->m_header;
}
btCollisionShape* ShapeOf(const Rs_Descriptor* descriptor, void* record) {
  return IsRigidBody(descriptor) ? static_cast<PhysicsRigidBody*>(record)->m_pBtShape
                                 : static_cast<BulletCollisionShape*>(record)->m_shape;
}

}  // namespace

// Tells loaded records from built ones by their objects. A loaded tree is owned piece by piece by
// the bundle, so ReleaseShapeTree must not touch it; a built tree has no other owner.
void DeleteRecord(const Rs_Descriptor* descriptor, void* record) {
  if (!record) return;
  ShapeBundleObjects* objects = ObjectsOf(descriptor, record);
  RsBundleHeader* header = HeaderSlot(descriptor, record);
  if (objects) {
    delete objects;  // the shapes first: they point into the block
  } else {
    // Built outside a bundle: the record owns its tree.
    ReleaseShapeTree(ShapeOf(descriptor, record));
  }
  // Comes after the shapes are gone, because loaded point clouds and meshes still refer to memory
  // in this block. The slot was read earlier, while the record was there.
  RsBundleManagerBase::FreeLoadedBlock(header);
  if (IsRigidBody(descriptor)) delete static_cast<PhysicsRigidBody*>(record);
  else delete static_cast<BulletCollisionShape*>(record);
}

bool FlattenRecord(const Rs_Descriptor* descriptor, const void* record, bool swap,
                   FlatBundle* out) {
  out->root.Clear();
  out->data.Clear();
  out->fields.Clear();
  SerializationWriter w{&out->data, &out->fields, swap};
  const uint32_t size = IsRigidBody(descriptor) ? kRigidBodyRootSize : kCollisionShapeRootSize;
  uint8_t root[kRigidBodyRootSize] = {};
  // Begins a fresh numbering for this record, so its indices start over as the reader expects. End
  // is called whether or not writing succeeded, which leaves the table ready for the next record.
  SerializationPointerTable::BeginWrite();
  const bool ok = record && WriteRoot(descriptor, record, w, root);
  SerializationPointerTable::End();
  // The root is appended even after a failure or for a null record, so its size is fixed; the
  // return value says whether the contents can be used.
  out->root.Append(root, size);
  return ok;
}

void* RebuildRecord(const Rs_Descriptor* descriptor, const FlatBundle& bundle, bool swap,
                    const char* name) {
  // The image lives as the loaded block would: header, root, data.
  const uint32_t root = (bundle.root.Count() + 15) & ~15u;
  // The root was rounded up to 16, 44 bytes to 48 and 8 to 16, so that the data stream starts
  // aligned behind it. The copy is needed because reading swaps in place and the shapes keep
  // pointing into it.
  const size_t total = RsBundleHeader::kSize + root + bundle.data.Count();
  auto* block = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(total, 16, kMem_GameRsrc));
  if (!block) return nullptr;
  memset(block, 0, RsBundleHeader::kSize + root);
  memcpy(block + RsBundleHeader::kSize, bundle.root.Data(), bundle.root.Count());
  if (bundle.data.Count())
    memcpy(block + RsBundleHeader::kSize + root, bundle.data.Data(), bundle.data.Count());
  auto* header = reinterpret_cast<RsBundleHeader*>(block);
  header->totalSize = total;
  void* record = ReadRecord(descriptor, block + RsBundleHeader::kSize + root, bundle.data.Count(),
                            bundle.fields.Data(), bundle.fields.Count(), swap, name);
  if (!record) {
    // ReadRecord has already deleted the objects that pointed into the block, so it can be freed
    // at once.
    MemoryManager::Instance().Free(block);
    return nullptr;
  }
  // From here the record owns the block, and DeleteRecord releases it through this pointer.
  HeaderSlot(descriptor, record) = header;
  return record;
}

}  // namespace physics

// ---------------------------------------------------------------------------
// The managers

namespace {

// The manager's counterpart of FlattenRecord, writing to the builder's image and fixup streams. It
// neither begins nor ends the pointer table, so the numbering depends on the state in which the
// caller left it. The root block goes to the caller through `leading`.
void FlattenFor(const Rs_Descriptor* descriptor, void* object,
                RsBundleManagerBase::ImageBuilder* builder, void** leading, uint32_t* leadingSize,
                uint32_t* leadingAlignment) {
  const uint32_t size = descriptor == physics::RigidBodyDescriptor()
                            ? physics::kRigidBodyRootSize
                            : physics::kCollisionShapeRootSize;
  auto* root = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(size, 4, kMem_RsrcSystem));
  memset(root, 0, size);
  physics::SerializationWriter w{&builder->image, &builder->fixups, builder->byteSwap};
  if (object) physics::WriteRoot(descriptor, object, w, root);
  // The builder's alignment is only ever raised, as its image may hold other content with a
  // stricter need.
  if (builder->alignment < w.alignment) builder->alignment = w.alignment;
  *leading = root;
  *leadingSize = size;
  *leadingAlignment = 4;
}

// Reads a bundle that the resource system has loaded, in native byte order. The image part is the
// data stream and the fixups are the field stream; the leading block is used to find the header
// and not for its contents.
void* RelocateFor(const Rs_Descriptor* descriptor, void* leading,
                  const RsBundleManagerBase::Parts& parts) {
  if (!leading) return nullptr;
  void* record = physics::ReadRecord(descriptor, parts.image, parts.imageSize, parts.fixups,
                                     parts.fixupSize, false, parts.name);
  // The header lies directly in front of the leading block, so stepping back by its size gives the
  // start of the whole allocation. On failure the slot is not set and the record is null.
  if (record)
    physics::HeaderSlot(descriptor, record) =
        reinterpret_cast<RsBundleHeader*>(static_cast<uint8_t*>(leading) - RsBundleHeader::kSize);
  return record;
}

// A loaded record reports its whole block, shapes' point and mesh data included; one without a
// header reports just the record itself, since its tree lives elsewhere.
template <class T>
uint32_t MemoryOf(const void* object) {
  if (!object) return 0;
  const auto* record = static_cast<const T*>(object);
  return record->m_header ? uint32_t(record->m_header->totalSize) : uint32_t(sizeof(T));
}

class CollisionShapeManager final : public RsBundleManager<BulletCollisionShape> {
 public:
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void* object) override {
    return MemoryOf<BulletCollisionShape>(object);
  }
};
class RigidBodyManager final : public RsBundleManager<PhysicsRigidBody> {
 public:
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void* object) override {
    return MemoryOf<PhysicsRigidBody>(object);
  }
};

// Defined before the descriptors that take their addresses; within one source file, globals are
// constructed in order of definition.
CollisionShapeManager g_shapeManager;
RigidBodyManager g_bodyManager;
// Both carry the manager-buffers flag: their files are bundles.
Rs_Descriptor g_shapeDescriptor("BulletCollisionShape", "BtCol", "Bullet Collision Shape",
                                physics::kCollisionShapeRootSize, kRsCat_World,
                                0x120 | kRsFlag_ManagerBuffers, 0, 1, &g_shapeManager);
Rs_Descriptor g_bodyDescriptor("PhysicsRigidBody", "RgBdy", "Rigid Body",
                               physics::kRigidBodyRootSize, kRsCat_World, 0x310, 6, 1,
                               &g_bodyManager);

}  // namespace

// These specializations connect the generic manager to the functions above, with the descriptor
// fixed by the record's type. The descriptor passed in is therefore left unused in each of them.
template <>
void* RsBundleManager<BulletCollisionShape>::CreateObject(const Rs_Descriptor*) {
  return new (kMem_GameRsrc) BulletCollisionShape;
}
template <>
void RsBundleManager<BulletCollisionShape>::DeleteObject(const Rs_Descriptor*, void* object) {
  physics::DeleteRecord(&g_shapeDescriptor, object);
}
template <>
void* RsBundleManager<BulletCollisionShape>::RelocateBundle(void* leading, const Parts& parts) {
  return RelocateFor(&g_shapeDescriptor, leading, parts);
}
template <>
void RsBundleManager<BulletCollisionShape>::FlattenBundle(void* object, ImageBuilder* builder,
                                                          void** leading, uint32_t* leadingSize,
                                                          uint32_t* leadingAlignment) {
  FlattenFor(&g_shapeDescriptor, object, builder, leading, leadingSize, leadingAlignment);
}

template <>
void* RsBundleManager<PhysicsRigidBody>::CreateObject(const Rs_Descriptor*) {
  return new (kMem_GameRsrc) PhysicsRigidBody;
}
// Releases through DeleteRecord and not with a plain delete, which would leave the shapes and the
// loaded block behind.
template <>
void RsBundleManager<PhysicsRigidBody>::DeleteObject(const Rs_Descriptor*, void* object) {
  physics::DeleteRecord(&g_bodyDescriptor, object);
}
template <>
void* RsBundleManager<PhysicsRigidBody>::RelocateBundle(void* leading, const Parts& parts) {
  return RelocateFor(&g_bodyDescriptor, leading, parts);
}
template <>
void RsBundleManager<PhysicsRigidBody>::FlattenBundle(void* object, ImageBuilder* builder,
                                                      void** leading, uint32_t* leadingSize,
                                                      uint32_t* leadingAlignment) {
  FlattenFor(&g_bodyDescriptor, object, builder, leading, leadingSize, leadingAlignment);
}

namespace physics {

Rs_Descriptor* CollisionShapeDescriptor() { return &g_shapeDescriptor; }
Rs_Descriptor* RigidBodyDescriptor() { return &g_bodyDescriptor; }

Rs_Descriptor* RegisterShapeBundleTypes(Rs_Descriptor** rigidBody) {
  // The static makes the body run once, even if two threads arrive together. The type index is
  // tested as well, so a descriptor that was already registered some other way is not registered
  // again.
  static const bool done = [] {
    for (Rs_Descriptor* d : {&g_shapeDescriptor, &g_bodyDescriptor})
      if (d->GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
        Rs_Descriptor::Register(d, nullptr, nullptr, nullptr);
    return true;
  }();
  (void)done;
  if (rigidBody) *rigidBody = &g_bodyDescriptor;
  return &g_shapeDescriptor;
}

bool MungeRecord(const Rs_Descriptor* descriptor, void* record, Array<uint8_t>* out) {
  // Stored, not compressed: the bundles are small and load without inflating.
  RsMungeParams params;
  // Also what LoadMungedRecord expects: it accepts an image whose stored size equals its main size
  // and refuses any other.
  params.m_compression = false;
  return Rs_MungeObject(descriptor, record, &params, out);
}

// Loads a munged file from memory by taking the manager's own path: allocate the read buffers,
// fill them, construct, release. The source bytes are copied and may be freed after the call.
void* LoadMungedRecord(const Rs_Descriptor* descriptor, const uint8_t* bytes, size_t size,
                       const char* name) {
  if (size < RsMungedHeader::kSize) {
    LOG_ERROR(kLogCh_Rsrc, "%s: %zu bytes are no munged file", name, size);
    return nullptr;
  }
  uint8_t head[RsMungedHeader::kSize];
  memcpy(head, bytes, sizeof head);
  // Checked before the header is parsed, so the sizes are not looked at for a file of another type
  // or version.
  if (!RsAssetFile::CheckHeader(head, descriptor, 0)) {
    LOG_ERROR(kLogCh_Rsrc, "%s: not a %s file of this version", name, descriptor->GetExtension());
    return nullptr;
  }
  const RsMungedHeader h = RsMungedHeader::Parse(head);
  const size_t rest = size - RsMungedHeader::kSize;
  // After the header the file must be one stored image and nothing else. Both sizes have to match
  // the bytes actually given, which rules out a cut-off file as well as trailing data.
  if (h.compression != 1 || h.headerSize != 0 || h.mainSize != rest || h.storedSize != rest) {
    LOG_ERROR(kLogCh_Rsrc, "%s: stored sizes %u/%u do not match %zu bytes", name, h.mainSize,
              h.storedSize, rest);
    return nullptr;
  }
  RsManager* manager = descriptor->GetManager();
  RsReadBuffers buffers;
  manager->AllocReadBuffers(nullptr, h.readInfo, int32_t(h.mainSize), &buffers);
  // The loops below assume exactly two buffers, filled one after the other from consecutive bytes
  // of the file.
  if (buffers.count != 2) return nullptr;
  const uint8_t* at = bytes + RsMungedHeader::kSize;
  for (int i = 0; i < 2; ++i) {
    memcpy(buffers.buffers[i].data, at, buffers.buffers[i].size);
    at += buffers.buffers[i].size;
  }
  Array<MemFile*> views(kMem_RsrcSystem);
  for (int i = 0; i < 2; ++i)
    views.Add(new MemFile(name, static_cast<uint8_t*>(buffers.buffers[i].data),
                          buffers.buffers[i].size, true));
  void* record = manager->ConstructObject(nullptr, descriptor, h.readInfo, nullptr, views, nullptr);
  // The views are deleted after ConstructObject has used them and before the buffers under them
  // are handed back to the manager.
  for (MemFile* v : views) delete v;
  manager->ReleaseReadData(&buffers);
  return record;
}

}  // namespace physics
