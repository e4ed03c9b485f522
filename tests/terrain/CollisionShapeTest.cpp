// A tile's static collision: its stored form written and read back field by
// field, a shape shared by chunks stored and freed once, bad forms refused by
// name, and the static objects made from its chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/BulletWorld.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "terrain/CollisionShapeRsMgr.h"
#include "world/level/LevelFixture.h"

namespace {

// Drives CollisionShapeRsMgr and CollisionShape from one hand-built object. Build fills it, Stored
// turns it into bytes, and the tests either read those bytes back, damage them one word at a time,
// or skip storage and make collision objects from the chunks. Word and SetWord look into the
// stored bytes at fixed offsets, so a change of layout has to be carried into those offsets too.
// The resource type is installed once for the suite, after the base fixture's own setup.
class CollisionShapeTest : public LevelResourceFixture {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base's, and gtest calls just the one it finds on the derived
    // class, so the base setup has to be called by hand.
    LevelResourceFixture::SetUpTestSuite();
    ASSERT_NE(InstallCollisionShapeResourceType(), nullptr);
  }

  // Two chunks sharing one compound of a box and a sphere, a third with a box of
  // its own, and a box as the terrain shape; the shapes are the object's.
  static void Build(CollisionShape& shape) {
    // A Bullet compound keeps pointers to its children without owning them, so the box and sphere
    // go into m_ownedShapes beside the compound itself.
    auto* compound = new btCompoundShape();
    auto* box = new btBoxShape(btVector3(1, 2, 3));
    auto* sphere = new btSphereShape(0.5f);
    btTransform t;
    // A default-constructed btTransform holds no defined values; the identity must be set before
    // its first use.
    t.setIdentity();
    compound->addChildShape(t, box);
    t.setOrigin(btVector3(0, 3, 0));
    compound->addChildShape(t, sphere);
    auto* other = new btBoxShape(btVector3(0.5f, 0.5f, 0.5f));
    auto* terrain = new btBoxShape(btVector3(8, 1, 8));
    for (btCollisionShape* s :
         std::initializer_list<btCollisionShape*>{compound, box, sphere, other, terrain})
      shape.m_ownedShapes.Add(s);
    // Each field differs from chunk to chunk, so a swapped record or field shows up. Chunk 2, for
    // example, has id 42, friction 0.75, restitution 0.2 and a turn of 1 radian at (2, 2, -2).
    for (int i = 0; i < 3; ++i) {
      CollisionShape::Chunk c;
      c.transform.setIdentity();
      c.transform.setRotation(btQuaternion(btVector3(0, 1, 0), 0.5f * float(i)));
      c.transform.setOrigin(btVector3(float(i), 2.f, -float(i)));
      c.objectId = 40 + i;
      c.friction = 0.25f * float(i + 1);
      c.restitution = 0.1f * float(i);
      c.collisionLayer = uint32_t(kLAYER_Fixed) | uint32_t(i) << 5;
      c.collisionShape = i < 2 ? static_cast<btCollisionShape*>(compound) : other;
      shape.m_collisionChunks.Add(c);
    }
    shape.m_terrainShape = terrain;
  }
  static std::vector<uint8_t> Stored(const CollisionShape& shape) {
    Array<uint8_t> bytes(kMem_Temp1);
    EXPECT_TRUE(CollisionShapeRsMgr::Write(shape, bytes));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  // Assembles a little-endian word byte by byte, which works at unaligned offsets and on any host.
  // The caller must make sure that four bytes exist at `at`.
  static uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
  }
  static void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
};

TEST_F(CollisionShapeTest, ChunksReadBackFieldByFieldWithASharedShapeStoredOnce) {
  CollisionShape built;
  Build(built);
  const std::vector<uint8_t> bytes = Stored(built);
  // 16-byte image, the area's length, 16 + 3 × 96 bytes of area, three shapes.
  ASSERT_GT(bytes.size(), 16u + 4u + 16u + 3u * 96u + 4u);
  EXPECT_EQ(Word(bytes, 4), 3u);
  // The area's length counts its own 16-byte head: 16 + 288 = 304. The shape count therefore sits
  // at 20 + 304 = 324.
  EXPECT_EQ(Word(bytes, 16), 16u + 3u * 96u);
  // Five shapes are owned but three are stored: the compound, the third chunk's box and the
  // terrain box. The compound's children travel inside it.
  EXPECT_EQ(Word(bytes, 20 + 16 + 3 * 96), 3u);
  CollisionShape* read = CollisionShapeRsMgr::Read(bytes.data(), bytes.size(), "t.StObj");
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->m_collisionChunks.Count(), 3u);
  EXPECT_EQ(read->m_shapeRecords.Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const CollisionShape::Chunk& a = built.m_collisionChunks[i];
    const CollisionShape::Chunk& b = read->m_collisionChunks[i];
    EXPECT_EQ(b.objectId, a.objectId);
    EXPECT_EQ(b.friction, a.friction);
    EXPECT_EQ(b.restitution, a.restitution);
    EXPECT_EQ(b.collisionLayer, a.collisionLayer);
    EXPECT_TRUE(b.transform.getOrigin() == a.transform.getOrigin());
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(b.transform.getBasis()[r] == a.transform.getBasis()[r]);
  }
  // Compares pointers, not contents: two equal copies of the compound would fail here.
  EXPECT_EQ(read->m_collisionChunks[0].collisionShape, read->m_collisionChunks[1].collisionShape);
  ASSERT_EQ(read->m_collisionChunks[0].collisionShape->getShapeType(), COMPOUND_SHAPE_PROXYTYPE);
  EXPECT_EQ(
      static_cast<btCompoundShape*>(read->m_collisionChunks[0].collisionShape)->getNumChildShapes(),
      2);
  ASSERT_NE(read->m_terrainShape, nullptr);
  EXPECT_EQ(read->m_terrainShape->getShapeType(), BOX_SHAPE_PROXYTYPE);
  // Written again, it is the same bytes.
  EXPECT_EQ(Stored(*read), bytes);
  delete read;  // each shape freed once (the sanitizer would say otherwise)
}

// An empty object is a valid form. Read returns an object for it, since null is its answer to a
// refused image, and the missing terrain shape comes back as null.
TEST_F(CollisionShapeTest, NoChunksWriteAZeroCountAndReadBackEmpty) {
  CollisionShape empty;
  const std::vector<uint8_t> bytes = Stored(empty);
  EXPECT_EQ(Word(bytes, 4), 0u);
  CollisionShape* read = CollisionShapeRsMgr::Read(bytes.data(), bytes.size(), "e.StObj");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_collisionChunks.Count(), 0u);
  EXPECT_EQ(read->m_terrainShape, nullptr);
  delete read;
}

TEST_F(CollisionShapeTest, BadFormsAreRefusedByName) {
  CollisionShape built;
  Build(built);
  const std::vector<uint8_t> good = Stored(built);
  // With three chunks the first record starts at 36, its shape index is at 116 and the shape table
  // is at 324.
  const size_t area = 20, firstChunk = area + 16, shapeIndex = firstChunk + 80;
  const size_t table = area + 16 + 3 * 96;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"cut image", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
  {
    std::vector<uint8_t> b = good;
    // Leaves 280 bytes of records, which 96 does not divide.
    SetWord(b, 16, 16 + 3 * 96 - 8);
    cases.push_back({"not 96", b});
  }
  {
    std::vector<uint8_t> b = good;
    // Less the 16-byte head this is 22369621 whole records of 96 bytes, so the division check
    // alone would accept it; the length has to be held against the bytes present.
    SetWord(b, 16, 0x7FFFFFF0u);
    cases.push_back({"past the area", b});
  }
  {
    std::vector<uint8_t> b = good;
    SetWord(b, shapeIndex, 9);
    cases.push_back({"index out of range", b});
  }
  {
    std::vector<uint8_t> b = good;
    SetWord(b, 12, 4);
    cases.push_back({"terrain index out of range", b});
  }
  {
    std::vector<uint8_t> b = good;
    // Starts 8 bytes in, so the shape count stays intact and the damage falls within the first
    // shape's data.
    for (size_t i = table + 8; i < table + 40; ++i) b[i] ^= 0x5A;
    cases.push_back({"shape does not read", b});
  }
  {
    std::vector<uint8_t> b = good;
    b.push_back(0);
    cases.push_back({"trailing byte", b});
  }
  {
    std::vector<uint8_t> b = good;
    // The area still holds three whole records, so the count disagrees with a length that is valid
    // by itself.
    SetWord(b, 4, 2);
    cases.push_back({"count mismatch", b});
  }
  for (const Case& c : cases) {
    // A new capture for each case keeps an earlier refusal's log line from passing for this one's.
    LogCapture log;
    EXPECT_EQ(CollisionShapeRsMgr::Read(c.bytes.data(), c.bytes.size(), "bad.StObj"), nullptr)
        << c.what;
    bool named = false;
    for (const auto& line : log.Lines())
      named = named || line.text.find("bad.StObj") != std::string::npos;
    EXPECT_TRUE(named) << c.what;
  }
}

TEST_F(CollisionShapeTest, EachChunkBecomesAStaticObjectPlacedUnderTheParent) {
  CollisionShape built;
  Build(built);
  physics::PhysicsWorld world({-100.f, -100.f, -100.f}, {100.f, 100.f, 100.f}, false);
  btTransform parent;
  parent.setIdentity();
  parent.setRotation(btQuaternion(btVector3(0, 1, 0), 1.f));
  parent.setOrigin(btVector3(10, 0, 5));
  Array<btCollisionObject*> objects(kMem_Temp1);
  EXPECT_EQ(built.CreateCollisionObjects(&world, parent, objects), 3u);
  ASSERT_EQ(objects.Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const CollisionShape::Chunk& c = built.m_collisionChunks[i];
    // The chunk's transform applies first, then the parent's. Chunk 1 at (1, 2, -1) is turned 1
    // radian about Y and shifted, landing near (9.70, 2, 3.62).
    const btTransform expected = parent * c.transform;
    EXPECT_TRUE((objects[i]->getWorldTransform().getOrigin() - expected.getOrigin()).length() <
                1e-5f);
    // The objects point at the shapes of `built` and do not copy them, so they must be destroyed
    // before it is.
    EXPECT_EQ(objects[i]->getCollisionShape(), c.collisionShape);
    EXPECT_EQ(objects[i]->getUserIndex(), c.objectId);
    EXPECT_EQ(objects[i]->getFriction(), c.friction);
    EXPECT_EQ(objects[i]->getCollisionFlags(), btCollisionObject::CF_STATIC_OBJECT | 0x8000);
    EXPECT_NE(objects[i]->getBroadphaseHandle(), nullptr);
    EXPECT_EQ(physics::RecordOf(objects[i])->filter, c.collisionLayer);
  }
  CollisionShape::DestroyCollisionObjects(&world, objects);
  EXPECT_EQ(objects.Count(), 0u);
}

}  // namespace
