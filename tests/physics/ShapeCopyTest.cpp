/*
 * Copies Bullet shapes at a new scale with MakeScaledShapeCopy and frees the results with
 * ReleaseShapeTree. The tests build a source, copy it, compare size, axis, margin and user word,
 * then release the copy separately from the source, which the copy must leave unchanged. Shapes
 * that cannot be copied and unusable scales must give null. Several checks on ownership have no
 * assertion of their own and show only when the tests run under a sanitizer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/PhysicsHit.h"
#include "physics/ShapeCopy.h"
#include "support/LogCapture.h"

namespace shape_copy_test {

using physics::kShape_RunTime;
using physics::MakeScaledShapeCopy;
using physics::ReleaseShapeTree;

// Compares x, y and z with an absolute tolerance of 1e-5; the fourth lane of the vector is left
// out.
void ExpectNear(const btVector3& a, const btVector3& b, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-5f) << what << " axis " << i;
}

TEST(ShapeCopyTest, ConvexCopiesScaleKeepTheirAxisAndUserWord) {
  struct Case {
    const char* what;
    btCollisionShape* source;
    int copiedType;
  };
  const Case cases[] = {
      {"box", new btBoxShape(btVector3(1.f, 2.f, 3.f)), BOX_SHAPE_PROXYTYPE},
      {"sphere", new btSphereShape(0.5f), SPHERE_SHAPE_PROXYTYPE},
      {"capsule x", new btCapsuleShapeX(0.5f, 2.f), CAPSULE_SHAPE_PROXYTYPE},
      {"capsule y", new btCapsuleShape(0.5f, 2.f), CAPSULE_SHAPE_PROXYTYPE},
      {"capsule z", new btCapsuleShapeZ(0.5f, 2.f), CAPSULE_SHAPE_PROXYTYPE},
      {"cylinder x", new btCylinderShapeX(btVector3(2.f, 0.5f, 0.5f)), CYLINDER_SHAPE_PROXYTYPE},
      {"cylinder z", new btCylinderShapeZ(btVector3(0.5f, 0.5f, 2.f)), CYLINDER_SHAPE_PROXYTYPE},
      {"triangle", new btTriangleShape(btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(0, 1, 0)),
       TRIANGLE_SHAPE_PROXYTYPE},
  };
  for (const Case& c : cases) {
    // The copy must carry the same word with no flag added, which is why it is compared whole
    // further down.
    c.source->setUserIndex(0x00050000);
    btCollisionShape* copy = MakeScaledShapeCopy(c.source, 2.f);
    ASSERT_NE(copy, nullptr) << c.what;
    EXPECT_EQ(copy->getShapeType(), c.copiedType) << c.what;
    EXPECT_EQ(copy->getUserIndex(), 0x00050000) << c.what;
    // A triangle is compared corner by corner, because Bullet widens a triangle's box by the
    // collision margin.
    if (c.copiedType == TRIANGLE_SHAPE_PROXYTYPE) {
      for (int v = 0; v < 3; ++v)
        ExpectNear(static_cast<btTriangleShape*>(copy)->m_vertices1[v],
                   static_cast<btTriangleShape*>(c.source)->m_vertices1[v] * 2.f, c.what);
    } else {
      // Twice the size: the box of the copy is the source's box doubled.
      btVector3 lo, hi, copyLo, copyHi;
      c.source->getAabb(btTransform::getIdentity(), lo, hi);
      copy->getAabb(btTransform::getIdentity(), copyLo, copyHi);
      // The high corner is enough, as these shapes are centred on the origin. Bullet stores a box
      // without its margin: half size 1 is kept as 0.96 plus 0.04. The copy needs 1.96 plus 0.04;
      // doubling the stored 0.96 would give 1.96 in total and fail.
      ExpectNear(copyHi, hi * 2.f, c.what);
      // Limited to boxes and cylinders: a sphere's margin is its radius and so grows with the
      // scale.
      if (c.copiedType == BOX_SHAPE_PROXYTYPE || c.copiedType == CYLINDER_SHAPE_PROXYTYPE) {
        EXPECT_FLOAT_EQ(copy->getMargin(), c.source->getMargin()) << c.what;
      }
    }
    // Capsules along x, y and z share one type id, so the type check cannot notice a lost axis.
    // The same goes for the cylinders below.
    if (c.copiedType == CAPSULE_SHAPE_PROXYTYPE) {
      EXPECT_EQ(static_cast<btCapsuleShape*>(copy)->getUpAxis(),
                static_cast<btCapsuleShape*>(c.source)->getUpAxis())
          << c.what;
    }
    if (c.copiedType == CYLINDER_SHAPE_PROXYTYPE) {
      EXPECT_EQ(static_cast<btCylinderShape*>(copy)->getUpAxis(),
                static_cast<btCylinderShape*>(c.source)->getUpAxis())
          << c.what;
    }
    ReleaseShapeTree(copy);
    delete c.source;
  }
}

TEST(ShapeCopyTest, UncopyableShapesAndBadScalesGiveNull) {
  float heights[4] = {};
  btHeightfieldTerrainShape field(2, 2, heights, 1.f, -1.f, 1.f, 1, PHY_FLOAT, false);
  EXPECT_EQ(MakeScaledShapeCopy(&field, 2.f), nullptr);
  btBoxShape box(btVector3(1, 1, 1));
  // Started after the heightfield was refused, so the count covers just the four bad scales.
  LogCapture log;
  // NaN needs its own case, since a plain test for scale <= 0 is false for it.
  for (float scale :
       {0.f, -1.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    EXPECT_EQ(MakeScaledShapeCopy(&box, scale), nullptr) << scale;
  EXPECT_EQ(log.Count(), 4u);
  // A compound holding an uncopyable child leaves nothing behind.
  btCompoundShape compound;
  compound.addChildShape(btTransform::getIdentity(), &box);
  // Added after the box, so a copy that works in child order has already made one child when it
  // meets the heightfield.
  compound.addChildShape(btTransform::getIdentity(), &field);
  EXPECT_EQ(MakeScaledShapeCopy(&compound, 2.f), nullptr);
}

TEST(ShapeCopyTest, ACloudBecomesAHullWithItsPointsAndScaledScaling) {
  btVector3 points[4] = {btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(0, 1, 0),
                         btVector3(0, 0, 1)};
  // The cloud only points at the array, while a Bullet hull keeps its own points, so the copy does
  // not depend on this local array.
  btConvexPointCloudShape cloud(points, 4, btVector3(1.f, 2.f, 3.f));
  btCollisionShape* copy = MakeScaledShapeCopy(&cloud, 2.f);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
  auto* hull = static_cast<btConvexHullShape*>(copy);
  ASSERT_EQ(hull->getNumPoints(), 4);
  // The scale goes into the local scaling and the points stay as they were. Point (0, 1, 0) stood
  // at y = 2 and now stands at 4; scaling the points as well would double it twice.
  for (int i = 0; i < 4; ++i) ExpectNear(hull->getUnscaledPoints()[i], points[i], "point");
  ExpectNear(hull->getLocalScaling(), btVector3(2.f, 4.f, 6.f), "scaling");
  ReleaseShapeTree(copy);
}

TEST(ShapeCopyTest, ACompoundCopiesASharedChildTwiceAndScalesPlacements) {
  btSphereShape shared(0.5f);
  btCompoundShape compound;
  compound.addChildShape(btTransform(btQuaternion(0, 0, 0, 1), btVector3(1, 0, 0)), &shared);
  compound.addChildShape(btTransform(btQuaternion(0, 0, 0, 1), btVector3(0, 0, -2)), &shared);
  btCollisionShape* copy = MakeScaledShapeCopy(&compound, 3.f);
  ASSERT_NE(copy, nullptr);
  auto* out = static_cast<btCompoundShape*>(copy);
  ASSERT_EQ(out->getNumChildShapes(), 2);
  // Each child slot gets a copy of its own, so the copied tree shares nothing even where the
  // source did.
  EXPECT_NE(out->getChildShape(0), out->getChildShape(1));
  ExpectNear(out->getChildTransform(1).getOrigin(), btVector3(0, 0, -6), "placement");
  EXPECT_FLOAT_EQ(static_cast<btSphereShape*>(out->getChildShape(0))->getRadius(), 1.5f);
  // The run-time flag is clear until the visit sets it, so the checks on the children below show
  // that the visit reaches past the root.
  EXPECT_EQ(uint32_t(out->getUserIndex()) & kShape_RunTime, 0u);
  physics::VisitShapeTree(copy, &physics::AddShapeFlags, nullptr, kShape_RunTime);
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(uint32_t(out->getChildShape(i)->getUserIndex()) & kShape_RunTime, 0u);
  ReleaseShapeTree(copy);
}

TEST(ShapeCopyTest, AMeshCopyOwnsScaledBlocksAndKeepsSubpartValues) {
  float vertices[] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 5, 6, 0, 5, 5, 0, 6};
  int indices[] = {0, 1, 2, 0, 1, 2};
  physics::KQTriangleIndexVertexArray mesh;
  for (int part = 0; part < 2; ++part) {
    btIndexedMesh m;
    m.m_numTriangles = 1;
    // The indices of each part count from that part's own first vertex, so both parts use 0, 1, 2
    // while their vertex bases lie nine floats apart.
    m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices + 3 * part);
    m.m_triangleIndexStride = 3 * sizeof(int);
    m.m_numVertices = 3;
    m.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices + 9 * part);
    m.m_vertexStride = 3 * sizeof(float);
    mesh.AddIndexedMesh(m, part == 0 ? 0x30000u : 0x50000u);
  }
  btBvhTriangleMeshShape source(&mesh, true);
  btCollisionShape* copy = MakeScaledShapeCopy(&source, 2.f);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->getShapeType(), TRIANGLE_MESH_SHAPE_PROXYTYPE);
  // Unlike the convex copies, a copied mesh carries the run-time flag, as it owns the blocks made
  // for its vertices and indices.
  EXPECT_EQ(uint32_t(copy->getUserIndex()), kShape_RunTime);
  auto* copied = static_cast<btBvhTriangleMeshShape*>(copy);
  auto* copiedMesh = dynamic_cast<physics::KQTriangleIndexVertexArray*>(copied->getMeshInterface());
  ASSERT_NE(copiedMesh, nullptr);
  EXPECT_EQ(copiedMesh->getSubpartUserValue(0), 0x30000u);
  EXPECT_EQ(copiedMesh->getSubpartUserValue(1), 0x50000u);
  btVector3 lo, hi;
  copy->getAabb(btTransform::getIdentity(), lo, hi);
  // The second part reaches x = 6, doubled to 12. The wide tolerance leaves room for the margin
  // that Bullet adds to a mesh's box.
  EXPECT_NEAR(hi.x(), 12.f, 0.1f);
  EXPECT_EQ(vertices[9], 5.f) << "the source is untouched";
  ReleaseShapeTree(copy);  // ASan: the blocks and the interface go with it
}

TEST(ShapeCopyTest, AShapeSharedInATreeIsReleasedOnce) {
  auto* shared = new btBoxShape(btVector3(1, 1, 1));
  auto* compound = new btCompoundShape();
  compound->addChildShape(btTransform::getIdentity(), shared);
  // The same pointer sits in two slots, so the release has to tell distinct shapes from slots.
  compound->addChildShape(btTransform(btQuaternion(0, 0, 0, 1), btVector3(3, 0, 0)), shared);
  ReleaseShapeTree(compound);  // ASan reports a double delete

  // A run-time cloud frees its points block.
  auto* points = static_cast<btVector3*>(physics::AllocShapeBlock(3 * sizeof(btVector3)));
  for (int i = 0; i < 3; ++i) new (points + i) btVector3(float(i), 0, 0);
  auto* cloud = new btConvexPointCloudShape(points, 3, btVector3(1, 1, 1));
  // Set before the release: the flag marks the points as belonging to the shape. A Bullet cloud
  // does not free its points by itself.
  cloud->setUserIndex(int(kShape_RunTime));
  ReleaseShapeTree(cloud);  // LeakSanitizer reports a kept block
  physics::ReleaseShapeTree(nullptr);
}

}  // namespace shape_copy_test
