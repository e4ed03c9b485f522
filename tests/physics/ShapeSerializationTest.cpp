// Collision shape and rigid-body bundles: write, read and write again give the
// same bytes in both byte orders; shared objects, nulls, empty arrays, user
// words and heightfield state come back as written; rays on a loaded mesh
// report the subpart's user value; every kind of corrupt bundle is refused with
// one line naming it, without leaks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "physics/BulletAllocator.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsHit.h"
#include "physics/ShapeCopy.h"
#include "physics/ShapeSerialization.h"
#include "physics/ShapeSource.h"
#include "physics/StitchedHeightfield.h"
#include "resources/Rs_Descriptor.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace shape_serialization_test {

using physics::FlatBundle;

// The compound comes last, so LastShape returns it. Its children are, by index: 0 and 1 the crate,
// 2 the wedge, 3 the pebbles, 4 the ground, 5 the hills, 6 the rail. The tests below use these
// numbers, so a new child belongs at the end, and the count of 7 in the loading test changes with
// it.
const char kDemo[] =
    "box crate 0.5 0.5 0.5 user 0x20010000\n"
    "hull wedge 0 0 0  1 0 0  0 1 0  0 0 1  1 1 0\n"
    "cloud pebbles 0 0 0  0.5 0 0  0 0.5 0  0 0 0.5\n"
    "mesh ground 0x30000 -8 -8 0 8 4  0x50000 0 -8 8 8 4\n"
    "heightfield hills 9 9 64 -32 32 stitched\n"
    "capsule rail 0.25 3 x\n"
    "compound demo crate -2 0 0  crate 2 0 0  wedge 0 0 3  pebbles 0 0 -3  ground 0 -1 0  "
    "hills 0 -2 0  rail 0 1 0\n";

class ShapeSerializationTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so tests may flatten and rebuild in any order
  // without registering anything themselves.
  static void SetUpTestSuite() {
    InitMainThread();
    InitPhysicsGlobals();
    physics::RegisterShapeBundleTypes();
  }
  static const Rs_Descriptor* Shapes() { return physics::CollisionShapeDescriptor(); }
  static const Rs_Descriptor* Bodies() { return physics::RigidBodyDescriptor(); }

  // Parses a source (failing the test on errors).
  static void Parse(physics::ShapeSource& source, const char* text) {
    char error[256] = {};
    ASSERT_TRUE(source.Parse(text, strlen(text), "test.txt", error, sizeof error)) << error;
  }
  // The flattened bundle of a shape.
  static FlatBundle Flatten(btCollisionShape* shape, bool swap = false) {
    // The record is only a holder for the root pointer and lives for this call; the shape stays
    // with the caller. With swap set the bundle is written in the other byte order. A null shape
    // is allowed and gives a bundle with a null root.
    BulletCollisionShape record;
    record.m_shape = shape;
    FlatBundle flat;
    EXPECT_TRUE(physics::FlattenRecord(Shapes(), &record, swap, &flat));
    return flat;
  }
  // Returns null when the bundle is refused. Otherwise the caller has to free the record with
  // DeleteRecord. The swap given here must match the one used for flattening, and name is what a
  // refusal's log line mentions.
  static BulletCollisionShape* Rebuild(const FlatBundle& flat, bool swap = false,
                                       const char* name = "test") {
    return static_cast<BulletCollisionShape*>(physics::RebuildRecord(Shapes(), flat, swap, name));
  }
  // Compares all three streams, root, data and fields. The count is tested before memcmp because
  // an empty array need not have a valid data pointer.
  static bool Same(const FlatBundle& a, const FlatBundle& b) {
    auto eq = [](const Array<uint8_t>& x, const Array<uint8_t>& y) {
      return x.Count() == y.Count() && (x.Count() == 0 || !memcmp(x.Data(), y.Data(), x.Count()));
    };
    return eq(a.root, b.root) && eq(a.data, b.data) && eq(a.fields, b.fields);
  }
};

// Every float a convex shape keeps, for comparing what was read back.
void ExpectSameConvex(const btCollisionShape* a, const btCollisionShape* b) {
  ASSERT_EQ(a->getShapeType(), b->getShapeType());
  const auto* ca = static_cast<const btConvexInternalShape*>(a);
  const auto* cb = static_cast<const btConvexInternalShape*>(b);
  // Bullet never sets a hull's or a cloud's dimensions; they are written as zeros.
  const int type = a->getShapeType();
  const bool sized =
      type != CONVEX_HULL_SHAPE_PROXYTYPE && type != CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sized ? ca->getImplicitShapeDimensions()[i] : 0.f,
              cb->getImplicitShapeDimensions()[i]);
    EXPECT_EQ(ca->getLocalScaling()[i], cb->getLocalScaling()[i]);
  }
  EXPECT_EQ(ca->getMargin(), cb->getMargin());
}

// A vector's fourth lane holds whatever Bullet's arithmetic left there; shapes
// that differ only in it flatten to the same bytes, in both orders.
TEST_F(ShapeSerializationTest, AVectorsUnusedLaneNeverReachesTheBundle) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "native");
    btBoxShape a(btVector3(1, 2, 3)), b(btVector3(1, 2, 3));
    btVector3 dims = a.getImplicitShapeDimensions();
    dims.m_floats[3] = 1.f;
    a.setImplicitShapeDimensions(dims);
    // The second box gets the same x, y and z and another bit pattern in the fourth lane. Any
    // difference between the two bundles can then come only from that lane.
    dims.m_floats[3] = std::bit_cast<float>(0x74695764u);
    b.setImplicitShapeDimensions(dims);
    EXPECT_TRUE(Same(Flatten(&a, swap), Flatten(&b, swap)));
  }
}

TEST_F(ShapeSerializationTest, TheDemoRoundTripsIdenticallyInBothByteOrders) {
  physics::ShapeSource source;
  Parse(source, kDemo);
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "native");
    const FlatBundle first = Flatten(source.LastShape(), swap);
    BulletCollisionShape* read = Rebuild(first, swap);
    ASSERT_NE(read, nullptr);
    // The path is shape, bytes, shape, bytes. Equal bytes alone would miss a mistake that writing
    // and reading make in the same way, so the values are compared with the source as well.
    const FlatBundle second = Flatten(read->m_shape, swap);
    EXPECT_TRUE(Same(first, second));
    // The floats read back are the source's, whatever the order on disk.
    auto* in = static_cast<btCompoundShape*>(source.LastShape());
    auto* out = static_cast<btCompoundShape*>(read->m_shape);
    ASSERT_EQ(out->getNumChildShapes(), in->getNumChildShapes());
    // These are the box, the hull, the cloud and the capsule. Child 1 is the crate again; children
    // 4 and 5, the mesh and the heightfield, are not convex and could not take the cast in
    // ExpectSameConvex.
    for (int i : {0, 2, 3, 6}) ExpectSameConvex(in->getChildShape(i), out->getChildShape(i));
    for (int i = 0; i < in->getNumChildShapes(); ++i)
      EXPECT_EQ(in->getChildTransform(i).getOrigin(), out->getChildTransform(i).getOrigin());
    const auto* hullIn = static_cast<btConvexHullShape*>(in->getChildShape(2));
    const auto* hullOut = static_cast<btConvexHullShape*>(out->getChildShape(2));
    ASSERT_EQ(hullOut->getNumPoints(), hullIn->getNumPoints());
    for (int p = 0; p < hullIn->getNumPoints(); ++p)
      EXPECT_EQ(hullOut->getUnscaledPoints()[p], hullIn->getUnscaledPoints()[p]);
    const auto* cloud = static_cast<btConvexPointCloudShape*>(out->getChildShape(3));
    ASSERT_EQ(cloud->getNumPoints(), 4);
    EXPECT_EQ(cloud->getUnscaledPoints()[1], btVector3(0.5f, 0, 0));
    // The capsule keeps its X axis.
    EXPECT_EQ(static_cast<btCapsuleShape*>(out->getChildShape(6))->getUpAxis(), 0);
    // Frees the record and the shapes read with it. The shapes in the source are separate objects
    // and serve the next byte order.
    physics::DeleteRecord(Shapes(), read);
  }
}

TEST_F(ShapeSerializationTest, UnsetDimensionsOfHullsAndCloudsNeverReachTheBytes) {
  physics::ShapeSource source;
  Parse(source, "hull wedge 0 0 0  1 0 0  0 1 0  0 0 1\ncloud pebbles 0 0 0  0.5 0 0\n");
  for (const char* name : {"wedge", "pebbles"}) {
    SCOPED_TRACE(name);
    auto* shape = static_cast<btConvexInternalShape*>(source.FindShape(name));
    ASSERT_NE(shape, nullptr);
    // Whatever the heap left there.
    shape->setImplicitShapeDimensions(btVector3(-0.372549f, 1e-19f, 7.f));
    const FlatBundle first = Flatten(shape);
    // Other values in the same unset field: the bytes must match those taken before the change, or
    // munging the same source twice could give different files.
    shape->setImplicitShapeDimensions(btVector3(3.f, -2.f, 0.5f));
    EXPECT_TRUE(Same(first, Flatten(shape)));
  }
}

TEST_F(ShapeSerializationTest, PointersArraysAndUserWordsComeBackAsWritten) {
  physics::ShapeSource source;
  Parse(source, kDemo);
  BulletCollisionShape* read = Rebuild(Flatten(source.LastShape()));
  ASSERT_NE(read, nullptr);
  auto* compound = static_cast<btCompoundShape*>(read->m_shape);
  // The shared crate is one object behind both children.
  EXPECT_EQ(compound->getChildShape(0), compound->getChildShape(1));
  // Bit 29 is dropped, the other bits stay.
  EXPECT_EQ(uint32_t(compound->getChildShape(0)->getUserIndex()), 0x00010000u);
  // The mesh keeps its subparts' user values and a BVH.
  auto* mesh = static_cast<btBvhTriangleMeshShape*>(compound->getChildShape(4));
  // The cast succeeds only if the reader rebuilt the class that holds user values per subpart; a
  // plain Bullet interface would give null here.
  const auto* interface =
      dynamic_cast<const physics::KQTriangleIndexVertexArray*>(mesh->getMeshInterface());
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ(interface->getSubpartUserValue(0), 0x30000u);
  EXPECT_EQ(interface->getSubpartUserValue(1), 0x50000u);
  EXPECT_NE(mesh->getOptimizedBvh(), nullptr);
  physics::DeleteRecord(Shapes(), read);

  // A mesh stored without a BVH builds one as it is read.
  btBvhTriangleMeshShape plain(
      static_cast<btBvhTriangleMeshShape*>(source.FindShape("ground"))->getMeshInterface(), false,
      true);
  // Bullet starts a user index at -1, which is every bit set. Zero gives a word without flags.
  plain.setUserIndex(0);
  read = Rebuild(Flatten(&plain));
  ASSERT_NE(read, nullptr);
  EXPECT_NE(static_cast<btBvhTriangleMeshShape*>(read->m_shape)->getOptimizedBvh(), nullptr);
  physics::DeleteRecord(Shapes(), read);

  // A null root stores index 0 and reads null.
  const FlatBundle empty = Flatten(nullptr);
  // The field stream holds nothing but the 32-bit index of the root, and with no object behind it
  // there is no data.
  EXPECT_EQ(empty.fields.Count(), 4u);
  EXPECT_EQ(empty.data.Count(), 0u);
  read = Rebuild(empty);
  // The record itself exists; only its shape is null. A null record would mean that the bundle was
  // refused.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_shape, nullptr);
  physics::DeleteRecord(Shapes(), read);

  // An empty compound stores a count of 0 and reads back empty.
  btCompoundShape none(true, 0);
  // Cleared for the same reason as for the mesh above: the default of -1 would set every flag.
  none.setUserIndex(0);
  read = Rebuild(Flatten(&none));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(static_cast<btCompoundShape*>(read->m_shape)->getNumChildShapes(), 0);
  physics::DeleteRecord(Shapes(), read);
}

TEST_F(ShapeSerializationTest, AHeightfieldReadsWithoutSamplesOrNeighboursAndItsStitchAsWritten) {
  // A tile of 9 x 9 vertices takes 8 x 8 samples. The two tiles have different heights, 100 and
  // -300, so that their common edge has something to stitch.
  std::vector<int16_t> a(8 * 8, 100), b(8 * 8, -300);
  btStitchedHeightfieldShape* tile =
      btStitchedHeightfieldShape::Create(9, 9, a.data(), 64, -32, 32);
  btStitchedHeightfieldShape* east =
      btStitchedHeightfieldShape::Create(9, 9, b.data(), 64, -32, 32);
  tile->setUserIndex(0);
  // Linked before flattening, so the stitch state that is written reflects a neighbour, although
  // the neighbour itself must not come back.
  tile->setEastNeighbor(east, false);
  BulletCollisionShape* read = Rebuild(Flatten(tile));
  ASSERT_NE(read, nullptr);
  auto* h = static_cast<btStitchedHeightfieldShape*>(read->m_shape);
  EXPECT_EQ(h->GetSamples(), nullptr);
  EXPECT_EQ(h->GetEastNeighbor(), nullptr);
  EXPECT_EQ(h->GetSouthNeighbor(), nullptr);
  EXPECT_EQ(h->GetStitchState(), tile->GetStitchState());
  EXPECT_EQ(h->GetRawHeightScale(), tile->GetRawHeightScale());
  ASSERT_EQ(h->FloatOffsets().size(), tile->FloatOffsets().size());
  // Both offset tables are checked at the same index, and exactly, because stitching has changed
  // them and the reader cannot work them out again without the samples.
  for (int i = 0; i < h->FloatOffsets().size(); ++i) {
    EXPECT_EQ(h->FloatOffsets()[i], tile->FloatOffsets()[i]);
    EXPECT_EQ(h->SampleOffsets()[i], tile->SampleOffsets()[i]);
  }
  physics::DeleteRecord(Shapes(), read);
  // Unlinked before east is deleted, so that the tile does not keep a pointer to a freed
  // neighbour.
  tile->setEastNeighbor(nullptr, false);
  delete east;
  delete tile;
}

// Records hits with the subpart they came from.
struct PartCallback : btCollisionWorld::ClosestRayResultCallback {
  PartCallback(const btVector3& from, const btVector3& to) : ClosestRayResultCallback(from, to) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorld) override {
    // Overwritten at each reported hit. Bullet reports a hit only when it is no farther than the
    // closest so far, so the last value belongs to the final hit. It is -1 for a shape without
    // parts.
    part = r.m_localShapeInfo ? r.m_localShapeInfo->m_shapePart : -1;
    return ClosestRayResultCallback::addSingleResult(r, normalInWorld);
  }
  int part = -1;
};

TEST_F(ShapeSerializationTest, RaysOnALoadedMeshReportTheSubpartsUserValue) {
  physics::ShapeSource source;
  Parse(source, "mesh ground 0x30000 -8 -8 0 8 4  0x50000 0 -8 8 8 4\n");
  BulletCollisionShape* read = Rebuild(Flatten(source.LastShape()));
  ASSERT_NE(read, nullptr);
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  btCollisionObject ground;
  ground.setCollisionShape(read->m_shape);
  world.addCollisionObject(&ground);
  // The first part covers x from -8 to 0 and the second from 0 to 8, so rays at -4 and 4 fall in
  // the middle of one part each. Both run down from y = 5 to -5 and meet the ground at y = 0.
  for (const auto& [x, word] : {std::pair{-4.f, 0x30000u}, std::pair{4.f, 0x50000u}}) {
    PartCallback hit(btVector3(x, 5, 1), btVector3(x, -5, 1));
    world.rayTest(hit.m_rayFromWorld, hit.m_rayToWorld, hit);
    ASSERT_TRUE(hit.hasHit()) << x;
    EXPECT_NEAR(hit.m_hitPointWorld.y(), 0.f, 1e-4f);
    EXPECT_EQ(physics::SurfaceWordOf(&ground, hit.part), word) << x;
  }
  // The object has to leave the world before the record is deleted, as it still points at the
  // shape that goes with it.
  world.removeCollisionObject(&ground);
  physics::DeleteRecord(Shapes(), read);
}

TEST_F(ShapeSerializationTest, RigidBodiesLoadThroughTheirManagerWithOrWithoutAShape) {
  physics::ShapeSource source;
  Parse(source,
        "box crate 0.5 0.5 0.5\n"
        "body Crate 20 0.6 0.1  3.5 3.5 3.5  0 0.25 0  crate\n"
        "body Floor 0 0.8 0  0 0 0  0 0 0  none\n");
  // The last body in the text is the floor, whose shape is given as none and comes out as a null
  // pointer.
  PhysicsRigidBody floor = *source.LastBody();
  ASSERT_EQ(floor.m_pBtShape, nullptr);
  RsManager* manager = Bodies()->GetManager();
  // This body was parsed and not loaded, so it has no header and counts as the bare struct. The
  // loaded one below counts the size stored in its header.
  EXPECT_EQ(manager->GetObjectMemory(Bodies(), &floor), uint32_t(sizeof(PhysicsRigidBody)));

  Array<uint8_t> bytes(kMem_Temp1);
  ASSERT_TRUE(physics::MungeRecord(Bodies(), &floor, &bytes));
  auto* loaded = static_cast<PhysicsRigidBody*>(
      physics::LoadMungedRecord(Bodies(), bytes.Data(), bytes.Count(), "Floor.RgBdy"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->m_pBtShape, nullptr);
  EXPECT_EQ(loaded->m_params.fFriction, 0.8f);
  ASSERT_NE(loaded->m_header, nullptr);
  EXPECT_EQ(manager->GetObjectMemory(Bodies(), loaded), uint32_t(loaded->m_header->totalSize));
  // A record loaded from a munged image is deleted through its manager, while the ones made by
  // RebuildRecord further down go through DeleteRecord.
  manager->DeleteObject(Bodies(), loaded);

  // With a shape, both byte orders give the same floats.
  PhysicsRigidBody crate;
  crate.m_params.fMass = 20;
  crate.m_params.fFriction = 0.6f;
  crate.m_params.vInertiaTensor = vec3{3.5f, 3.5f, 3.5f};
  crate.m_params.vCenterOfMass = vec3{0, 0.25f, 0};
  crate.m_pBtShape = source.FindShape("crate");
  for (bool swap : {false, true}) {
    FlatBundle flat;
    ASSERT_TRUE(physics::FlattenRecord(Bodies(), &crate, swap, &flat));
    // The root has the same size in both byte orders; swapping changes the order of bytes and not
    // the layout.
    EXPECT_EQ(flat.root.Count(), 44u);
    auto* back = static_cast<PhysicsRigidBody*>(physics::RebuildRecord(Bodies(), flat, swap, "c"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_params.fMass, 20.f);
    EXPECT_EQ(back->m_params.vCenterOfMass.y, 0.25f);
    ASSERT_NE(back->m_pBtShape, nullptr);
    // The crate comes first as the source shape, which the comparison relies on.
    ExpectSameConvex(crate.m_pBtShape, back->m_pBtShape);
    physics::DeleteRecord(Bodies(), back);
  }
}

// The munged files load by name through the resource system's IO threads and
// the bundle manager, which keeps the image block with the record.
TEST_F(ShapeSerializationTest, MungedBundlesLoadByNameThroughTheResourceSystem) {
  physics::ShapeSource source;
  Parse(source, kDemo);
  BulletCollisionShape record;
  record.m_shape = source.LastShape();
  Array<uint8_t> bytes(kMem_Temp1);
  ASSERT_TRUE(physics::MungeRecord(Shapes(), &record, &bytes));
  TempDir dir;
  // The file carries a platform folder and an extension that the name "Physics/Demo" further down
  // lacks; the resource system has to add both to find it.
  dir.Write("Win/Munged/Physics/Demo.BtCol~c",
            std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  // Set before the threads start, so that the first read already looks in the temporary folder.
  File::SetReadRoot(dir.Path().c_str());
  auto* m = new Rs_InstanceMgr;
  m->SetFileOpeners(nullptr, &Rs_OpenAssetFile);
  m->SetMungingEnabled(true);
  m->GetIoMgr()->Start();
  m->StartResourceThread();
  RsHandle h = kRsNullHandle;
  rs_ref::FromName(&h, "Physics/Demo", Shapes());
  ASSERT_TRUE(RsHandleIsValid(h));
  // The result is used at once, with no polling, so Load has to return the finished record.
  const auto* loaded = static_cast<const BulletCollisionShape*>(rs_ref::Load(h, Shapes()));
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->m_shape, nullptr);
  EXPECT_EQ(loaded->m_shape->getShapeType(), COMPOUND_SHAPE_PROXYTYPE);
  EXPECT_EQ(static_cast<btCompoundShape*>(loaded->m_shape)->getNumChildShapes(), 7);
  ASSERT_NE(loaded->m_header, nullptr);
  EXPECT_EQ(Shapes()->GetManager()->GetObjectMemory(Shapes(), loaded),
            uint32_t(loaded->m_header->totalSize));
  // The instance is unloaded while the manager is still running; shutting down and deleting the
  // manager come after it.
  m->UnloadInstance(RsHandleIndex(h), Shapes(), false, false, false);
  m->Shutdown();
  delete m;
  // The read root is set through a static call and would outlast this test.
  File::SetReadRoot("");
}

// Field and data stream positions of the first shape behind a root.
constexpr uint32_t kRootField = 4;                   // the shape's type id
// The field stream opens with the root's pointer index at 0 and the type id at 4, so this level
// starts at 8. It takes 12 bytes, which puts the next level, convex or concave, at 20.
constexpr uint32_t kLevelField = kRootField + 4;     // its first level (4..16)
// Inside this level the scaling is at +0, the dimensions at +16 and the margin at +32, 48 bytes in
// all. For the crate the first dimension is therefore at byte 36 and the margin at 52.
constexpr uint32_t kConvexField = kLevelField + 12;  // scaling, dimensions, margin
constexpr uint32_t kConcaveField = kLevelField + 12;

// Copies with memcpy because an offset may be odd: a one-byte length shifts all that follows it.
// The value is written in native order, so it suits only bundles flattened without swapping, and
// the caller must keep the four bytes inside the array.
void Put32(Array<uint8_t>& a, uint32_t at, uint32_t v) { memcpy(a.Data() + at, &v, 4); }
void PutF(Array<uint8_t>& a, uint32_t at, float f) { memcpy(a.Data() + at, &f, 4); }

// The offset of the BVH block, the last block of a lone mesh's data stream.
uint32_t BvhOffset(const FlatBundle& f) {
  // Tries each 16-byte step and takes the two words at +48 and +52 as counts of nodes and headers.
  // Random data rarely fits the test below, as the sizes have to add up exactly to what is left of
  // the stream.
  for (uint32_t at = 0; at + 192 <= f.data.Count(); at += 16) {
    uint32_t nodes, headers;
    memcpy(&nodes, f.data.Data() + at + 48, 4);
    memcpy(&headers, f.data.Data() + at + 52, 4);
    // With 3 nodes and 1 header the block would be 192 + 32 + 48 = 272 bytes. The sum is done in
    // 64 bits so that large words read from unrelated data cannot wrap round to a match.
    if (uint64_t(192) + 32ull * headers + 16ull * nodes == f.data.Count() - at) return at;
  }
  // Zero means not found, and the caller checks for it before using the offset.
  return 0;
}

TEST_F(ShapeSerializationTest, CorruptBundlesAreRefusedWithALineNamingTheResource) {
  physics::ShapeSource source;
  Parse(source,
        "box crate 0.5 0.5 0.5\n"
        "capsule rail 0.25 3 z\n"
        "hull wedge 0 0 0  1 0 0  0 1 0\n"
        "cloud pebbles 0 0 0  1 0 0\n"
        "mesh ground 0 0 0 1 1 1\n"
        "heightfield hills 9 9 64 -32 32 stitched\n"
        "compound pair pebbles 0 0 0  crate 0 0 0\n"
        "body Crate 20 0.6 0.1  3 3 3  0 0 0  crate\n");
  // One corruption per case: flatten a good object, let corrupt edit the streams in place, and
  // look for expected as part of the logged text.
  struct Case {
    const char* what;
    const char* shape;  // the root shape, or null for the rigid body
    std::function<void(FlatBundle&)> corrupt;
    const char* expected;
  };
  // Each edit aims at one rule of the reader and leaves the rest valid, so the expected text tells
  // which rule answered. Offsets build on the constants above. Cutting the crate's fields to 30
  // bytes, for example, ends the stream inside its local scaling, which spans bytes 20 to 36. A
  // change to the stream layout means working these sums out again.
  const Case cases[] = {
      {"unknown type id", "crate", [](FlatBundle& f) { Put32(f.fields, kRootField, 0xB7000099); },
       "type id 0xB7000099 unknown"},
      {"level disagrees with its id", "crate",
       [](FlatBundle& f) { Put32(f.fields, kLevelField, 13); }, "shape type 13 disagrees"},
      {"truncated field stream", "crate", [](FlatBundle& f) { f.fields.Resize(30); },
       "field stream truncated"},
      {"truncated data stream", "crate", [](FlatBundle& f) { f.data.Resize(8); },
       "data stream truncated"},
      {"root index out of range", "crate", [](FlatBundle& f) { Put32(f.fields, 0, 7); },
       "pointer index 7 out of range"},
      {"negative size", "crate", [](FlatBundle& f) { PutF(f.fields, kConvexField + 16, -1.f); },
       "dimensions (-1"},
      {"NaN margin", "crate",
       [](FlatBundle& f) {
         // NaN fails every ordered comparison, so a check written only as margin < 0 would let it
         // through.
         PutF(f.fields, kConvexField + 32, std::numeric_limits<float>::quiet_NaN());
       },
       "margin nan"},
      {"negative scaling", "crate", [](FlatBundle& f) { PutF(f.fields, kConvexField, -2.f); },
       "local scaling (-2"},
      {"up axis 3", "rail", [](FlatBundle& f) { Put32(f.fields, kConvexField + 48, 3); },
       "up axis 3 outside 0-2"},
      {"hull count past the block", "wedge",
       [](FlatBundle& f) { Put32(f.fields, kConvexField + 48 + 48, 0x40000000); },
       "data stream truncated in hull points"},
      {"over-long length", "pebbles",
       [](FlatBundle& f) {
         // The point list's length (32, one byte) as a five-byte form.
         const uint32_t at = kConvexField + 48 + 48 + 16;
         // Makes sure the offset still points at the length. The high bit marks the one-byte form
         // and the low seven bits hold 32, the size of two points of 16 bytes.
         ASSERT_EQ(f.fields[at], 0x80 | 32);
         Array<uint8_t> rest(kMem_Temp1);
         // The rest of the stream is saved before the resize cuts it off, then put back behind the
         // longer form, four bytes further on.
         rest.Append(f.fields.Data() + at + 1, f.fields.Count() - at - 1);
         f.fields.Resize(at);
         // States the same length of 32 with its high bit clear, in five bytes where one would do.
         // The value is valid, so only the form can be the cause of the refusal.
         const uint8_t five[5] = {0, 0, 0, 0, 32};
         f.fields.Append(five, 5);
         f.fields.Append(rest.Data(), rest.Count());
       },
       "over-long length of point list"},
      {"child names a point list", "pair",
       [](FlatBundle& f) {
         // The second child's pointer, behind the first child's level and the
         // cloud (type id, three levels, its list's one-byte length); it names
         // index 3, the cloud's point list.
         const uint32_t cloud = kLevelField + 12 + 96 + 80;
         // The sum comes to byte 389: the cloud starts at 196, its fields and the one-byte length
         // end at 325, and the second child's transform takes 64 more. The index is within range,
         // so it is the kind of object that has to be checked.
         Put32(f.fields, cloud + 4 + 12 + 48 + 48 + 16 + 1 + 64, 3);
       },
       "names a point list, not a shape"},
      {"compound containing itself", "pair",
       [](FlatBundle& f) {
         // The first child's pointer: right after the compound's level and the
         // first child's transform.
         const uint32_t child = kLevelField + 12 + 96;
         // The first child starts at 116 and its pointer follows at 180. Index 1 is the root
         // compound itself, whose reading has not ended when this child is reached; following it
         // would recurse without end.
         Put32(f.fields, child + 64, 1);
       },
       "still being read"},
      {"triangle index past the vertices", "ground",
       [](FlatBundle& f) {
         // The first index of the index block: after the placeholder, user word,
         // interface, one entry and four vertices of 16 bytes.
         Put32(f.data, 128 + 96 + 48 + 64, 99);
       },
       "index 99 >= vertex count 4"},
      {"unknown vertex scalar type", "ground",
       [](FlatBundle& f) { f.fields[kConcaveField + 4 + 48 + 4 + 8] = 7; },
       "vertex scalar type 7 unknown"},
      {"stride smaller than its element", "ground",
       [](FlatBundle& f) { f.fields[kConcaveField + 4 + 48 + 4 + 10] = 8; }, "vertex stride 8"},
      {"BVH node out of range", "ground",
       [](FlatBundle& f) {
         const uint32_t bvh = BvhOffset(f);
         // Zero would send the loop below to unrelated data, so the search must have succeeded.
         ASSERT_NE(bvh, 0u);
         // The first node that is a leaf gets triangle 999.
         for (uint32_t n = bvh + 192 + 32; n + 16 <= f.data.Count(); n += 16) {
           int32_t v;
           memcpy(&v, f.data.Data() + n + 12, 4);
           // In a quantized Bullet node the last word is a triangle index when it is zero or more,
           // and a negative escape index for an inner node. Inner nodes are skipped because the
           // case is about a triangle.
           if (v >= 0) {
             Put32(f.data, n + 12, 999);
             // One bad leaf is enough, so the remaining nodes stay as they were.
             return;
           }
         }
       },
       "triangle 999 out of range"},
      {"heightfield W < 2", "hills",
       [](FlatBundle& f) { Put32(f.fields, kConcaveField + 4 + 48, 1); }, "1 x 9 samples refused"},
      {"NaN mass", nullptr,
       [](FlatBundle& f) { PutF(f.fields, 40, std::numeric_limits<float>::quiet_NaN()); },
       "fMass nan refused"},
      {"negative friction", nullptr, [](FlatBundle& f) { PutF(f.fields, 44, -0.5f); },
       "fFriction -0.5 refused"},
      {"negative inertia", nullptr, [](FlatBundle& f) { PutF(f.fields, 52, -3.f); },
       "vInertiaTensor.x -3 refused"},
      {"mass past any body's", nullptr, [](FlatBundle& f) { PutF(f.fields, 40, 1e38f); },
       "fMass 1e+38 refused"},
      {"negative restitution", nullptr, [](FlatBundle& f) { PutF(f.fields, 48, -1.f); },
       "fRestitution -1 refused"},
      {"inertia past any body's", nullptr, [](FlatBundle& f) { PutF(f.fields, 60, 1e30f); },
       "vInertiaTensor.z 1e+30 refused"},
      {"centre of mass far away", nullptr, [](FlatBundle& f) { PutF(f.fields, 64, 1e30f); },
       "vCenterOfMass (1e+30"},
      {"a box of 1e30", "crate", [](FlatBundle& f) { PutF(f.fields, kConvexField + 16, 1e30f); },
       "dimensions (1e+30"},
      {"scaling of 1e30", "crate", [](FlatBundle& f) { PutF(f.fields, kConvexField, 1e30f); },
       "local scaling (1e+30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rs_Descriptor* type = c.shape ? Shapes() : Bodies();
    FlatBundle flat;
    if (c.shape) {
      BulletCollisionShape record;
      record.m_shape = source.FindShape(c.shape);
      ASSERT_NE(record.m_shape, nullptr);
      // Written without swapping, because the Put helpers store values in native order. The bundle
      // is made afresh for each case, so no edit carries over to the next.
      ASSERT_TRUE(physics::FlattenRecord(type, &record, false, &flat));
    } else {
      // The body cases use plain offsets into the field stream: mass at 40, friction at 44,
      // restitution at 48, inertia from 52 to 60 and the centre of mass from 64.
      ASSERT_TRUE(physics::FlattenRecord(type, source.LastBody(), false, &flat));
    }
    c.corrupt(flat);
    // Begins after flattening and editing, so what it holds comes from the rebuild alone.
    LogCapture log;
    void* record = physics::RebuildRecord(type, flat, false, "Bad/Thing");
    EXPECT_EQ(record, nullptr);
    // Runs only if a bad bundle was accepted; the record is then freed so that the failure is not
    // followed by a leak report as well.
    if (record) physics::DeleteRecord(type, record);
    // Exactly one line may name the resource: a refusal deep inside a tree must not be reported
    // again by each level above it.
    EXPECT_EQ(log.Count("Bad/Thing"), 1);
    EXPECT_TRUE(log.Contains(c.expected)) << (log.Lines().empty() ? "" : log.Lines()[0].text);
  }
}

}  // namespace shape_serialization_test
