/*
 * Builds scaled deep copies of Bullet collision shapes and tears shape trees down again. A copy
 * request goes through one recursive switch on shape type; meshes get vertex and index blocks of
 * their own, and compounds get a new copy per child entry. The run-time flag in a shape's user
 * index links the two halves: it tells the release code that the blocks behind a mesh or point
 * cloud go with the shape. Release gathers the whole tree before it deletes anything, so a child
 * used twice is freed once.
 */
#include "physics/ShapeCopy.h"

#include <cmath>
#include <cstring>

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsHit.h"

namespace physics {
namespace {

// The hull stores its own copy of the points, so the result doesn't depend on the source's point
// memory. Points go in unscaled, with the scale kept as local scaling.
btConvexHullShape* HullOver(const btVector3* points, int count, const btVector3& scaling) {
  // Bullet's constructor recomputes the box after every point: add them without.
  auto* hull = new btConvexHullShape();
  for (int i = 0; i < count; ++i) hull->addPoint(points[i], false);
  hull->setLocalScaling(scaling);  // also recomputes the box
  return hull;
}

// The mesh shape doesn't own its mesh interface, and the interface only points at the blocks
// allocated here. ReleaseShape frees all of it.
btCollisionShape* CopyMesh(const btBvhTriangleMeshShape* source, float scale) {
  const btStridingMeshInterface* from = source->getMeshInterface();
  // Null when the source uses another mesh class; its parts then get the user value 0.
  const auto* tagged = dynamic_cast<const KQTriangleIndexVertexArray*>(from);
  auto* mesh = new KQTriangleIndexVertexArray();
  for (int part = 0; part < from->getNumSubParts(); ++part) {
    const unsigned char* vertices = nullptr;
    const unsigned char* indices = nullptr;
    int vertexCount = 0, vertexStride = 0, indexStride = 0, triangles = 0;
    PHY_ScalarType vertexType = PHY_FLOAT, indexType = PHY_INTEGER;
    from->getLockedReadOnlyVertexIndexBase(&vertices, vertexCount, vertexType, vertexStride,
                                           &indices, indexStride, triangles, indexType, part);
    // The index stride is per triangle, not per index: 10 triangles at a stride of 12 make 120
    // bytes.
    const size_t indexBytes = size_t(indexStride) * size_t(triangles);
    const size_t vertexBytes = size_t(vertexStride) * size_t(vertexCount);
    // An empty part still asks for one byte, so it never makes a zero-size request.
    auto* indexCopy = static_cast<unsigned char*>(AllocShapeBlock(indexBytes ? indexBytes : 1));
    auto* vertexCopy = static_cast<unsigned char*>(AllocShapeBlock(vertexBytes ? vertexBytes : 1));
    if (indexCopy && indexBytes) std::memcpy(indexCopy, indices, indexBytes);
    if (vertexCopy && vertexBytes) std::memcpy(vertexCopy, vertices, vertexBytes);
    // The source pointers are good only while locked, so both blocks are filled before this.
    from->unLockReadOnlyVertexBase(part);
    if (vertexCopy && vertexType == PHY_FLOAT) {
      // Only the first three floats of each vertex are scaled; with a stride of 16 the last 4
      // bytes stay as copied. Going through memcpy avoids any demand on the alignment of the
      // vertex data.
      for (int v = 0; v < vertexCount; ++v) {
        float xyz[3];
        std::memcpy(xyz, vertexCopy + size_t(v) * size_t(vertexStride), sizeof xyz);
        for (float& f : xyz) f *= scale;
        std::memcpy(vertexCopy + size_t(v) * size_t(vertexStride), xyz, sizeof xyz);
      }
    } else if (vertexCopy && vertexType == PHY_DOUBLE) {
      for (int v = 0; v < vertexCount; ++v) {
        double xyz[3];
        std::memcpy(xyz, vertexCopy + size_t(v) * size_t(vertexStride), sizeof xyz);
        for (double& d : xyz) d *= double(scale);
        std::memcpy(vertexCopy + size_t(v) * size_t(vertexStride), xyz, sizeof xyz);
      }
    }
    btIndexedMesh indexed;
    indexed.m_numTriangles = triangles;
    indexed.m_triangleIndexBase = indexCopy;
    indexed.m_triangleIndexStride = indexStride;
    indexed.m_numVertices = vertexCount;
    indexed.m_vertexBase = vertexCopy;
    indexed.m_vertexStride = vertexStride;
    indexed.m_vertexType = vertexType;
    mesh->AddIndexedMesh(indexed, tagged ? tagged->getSubpartUserValue(part) : 0u, indexType);
  }
  // Building the shape also builds its tree from the vertices, so they must be scaled by now.
  auto* copy = new btBvhTriangleMeshShape(mesh, true, true);
  // Marks the blocks as the shape's own; without this flag ReleaseShape would delete the shape
  // alone.
  copy->setUserIndex(int(kShape_RunTime));
  return copy;
}

btCollisionShape* Copy(const btCollisionShape* source, float scale) {
  const btVector3 s(scale, scale, scale);
  btCollisionShape* copy = nullptr;
  switch (source->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      // Bullet takes the margin off what it is given: give it the outer box, so
      // the copy is the source's box scaled, not shrunk by a margin each time.
      const auto* box = static_cast<const btBoxShape*>(source);
      copy = new btBoxShape(box->getHalfExtentsWithMargin() * s);
      // Changing the margin keeps the outer box. An outer half extent of 1 with margin 0.04, at
      // scale 2, gives outer 2 and inner 1.96.
      copy->setMargin(box->getMargin());
      break;
    }
    case CYLINDER_SHAPE_PROXYTYPE: {
      const auto* cylinder = static_cast<const btCylinderShape*>(source);
      const btVector3 half = cylinder->getHalfExtentsWithMargin() * s;
      const int axis = cylinder->getUpAxis();
      if (axis == 0) copy = new btCylinderShapeX(half);
      else if (axis == 2) copy = new btCylinderShapeZ(half);
      else copy = new btCylinderShape(half);
      copy->setMargin(cylinder->getMargin());
      break;
    }
    case SPHERE_SHAPE_PROXYTYPE: {
      const auto* sphere = static_cast<const btSphereShape*>(source);
      // The stored dimension excludes local scaling, so the radius is the product of both and the
      // new scale.
      copy = new btSphereShape(sphere->getImplicitShapeDimensions().x() *
                               sphere->getLocalScaling().x() * scale);
      break;
    }
    case CAPSULE_SHAPE_PROXYTYPE: {
      const auto* capsule = static_cast<const btCapsuleShape*>(source);
      const int axis = capsule->getUpAxis();
      const btVector3& dims = capsule->getImplicitShapeDimensions();
      // The radius sits on an axis other than the up axis: for up axis 1, (1 + 2) % 3 = 0. The up
      // axis holds half the height between the cap centres, so 0.5 at scale 2 gives a height of 2.
      const float radius = dims[(axis + 2) % 3] * scale, height = 2.f * dims[axis] * scale;
      if (axis == 0) copy = new btCapsuleShapeX(radius, height);
      else if (axis == 2) copy = new btCapsuleShapeZ(radius, height);
      else copy = new btCapsuleShape(radius, height);
      break;
    }
    case TRIANGLE_SHAPE_PROXYTYPE: {
      const auto* triangle = static_cast<const btTriangleShape*>(source);
      copy = new btTriangleShape(triangle->m_vertices1[0] * s, triangle->m_vertices1[1] * s,
                                 triangle->m_vertices1[2] * s);
      break;
    }
    case CONVEX_HULL_SHAPE_PROXYTYPE: {
      const auto* hull = static_cast<const btConvexHullShape*>(source);
      btVector3 scaling = hull->getLocalScaling() * s;
      scaling.setW(0.f);
      // A hull that was already scaled by 3 and is copied at 2 gets the same raw points with
      // scaling 6.
      copy = HullOver(hull->getUnscaledPoints(), hull->getNumPoints(), scaling);
      break;
    }
    case CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE: {
      const auto* cloud = static_cast<const btConvexPointCloudShape*>(source);
      btVector3 scaling = cloud->getLocalScaling() * s;
      scaling.setW(0.f);
      copy = HullOver(cloud->getUnscaledPoints(), cloud->getNumPoints(), scaling);
      break;
    }
    case TRIANGLE_MESH_SHAPE_PROXYTYPE:
      // Returns at once, since the shared ending would replace the run-time flag with the source's
      // user index.
      return CopyMesh(static_cast<const btBvhTriangleMeshShape*>(source), scale);
    case COMPOUND_SHAPE_PROXYTYPE: {
      const auto* compound = static_cast<const btCompoundShape*>(source);
      auto* out = new btCompoundShape(true, compound->getNumChildShapes());
      out->setUserIndex(0);  // Bullet's default of -1 would claim every flag
      for (int i = 0; i < compound->getNumChildShapes(); ++i) {
        btCollisionShape* child = Copy(compound->getChildShape(i), scale);
        if (!child) {
          // A child that cannot be copied leaves no half copy behind.
          ReleaseShapeTree(out);
          return nullptr;
        }
        btTransform placement = compound->getChildTransform(i);
        // Only the offset is scaled; the child's rotation stays. An offset of (1, 0, 0) at scale 2
        // becomes (2, 0, 0).
        placement.setOrigin(placement.getOrigin() * s);
        out->addChildShape(placement, child);
      }
      return out;
    }
    default:
      // One unsupported type anywhere inside a compound makes the whole copy null.
      return nullptr;
  }
  copy->setUserIndex(source->getUserIndex());
  return copy;
}

// The value carries the address of the array to fill. The search keeps a shape reached by several
// paths to one entry, at its first place.
void CollectShape(btCollisionShape* shape, uintptr_t set) {
  auto& shapes = *reinterpret_cast<Array<btCollisionShape*>*>(set);
  if (shapes.Find(shape) < 0) shapes.Add(shape);
}

}  // namespace

void* AllocShapeBlock(size_t bytes) {
  return MemoryManager::Instance().Alloc(bytes, 16, kMem_TitleMisc);
}

void FreeShapeBlock(void* block) { MemoryManager::Instance().Free(block); }

// The caller owns the result and should free it with ReleaseShapeTree, because deleting a compound
// leaves its children. A null source gives null without a log line.
btCollisionShape* MakeScaledShapeCopy(const btCollisionShape* source, float scale) {
  if (!source) return nullptr;
  // Refuses zero, negative, infinite and NaN scales.
  if (!std::isfinite(scale) || !(scale > 0.f)) {
    LOG_WARN(kLogCh_Phys, "scaled copy of a shape of type %d refused: scale %g",
             source->getShapeType(), double(scale));
    return nullptr;
  }
  return Copy(source, scale);
}

// Visits depth first, with either callback optional. A child listed twice is visited twice, so
// callbacks must bear repeats.
void VisitShapeTree(btCollisionShape* shape, ShapeVisitor pre, ShapeVisitor post, uintptr_t value) {
  if (!shape) return;
  if (pre) pre(shape, value);
  if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
    auto* compound = static_cast<btCompoundShape*>(shape);
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
      VisitShapeTree(compound->getChildShape(i), pre, post, value);
  }
  if (post) post(shape, value);
}

void AddShapeFlags(btCollisionShape* shape, uintptr_t bits) {
  // Bits are only added, and those above the low 32 are dropped. An index of -1 already has every
  // bit set and stays -1.
  shape->setUserIndex(int(uint32_t(shape->getUserIndex()) | uint32_t(bits)));
}

// Frees one shape and never a compound's children.
void ReleaseShape(btCollisionShape* shape) {
  if (!shape) return;
  if (uint32_t(shape->getUserIndex()) & kShape_RunTime) {
    if (shape->getShapeType() == CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE) {
      // Bullet's point cloud only refers to its points, so the block is freed separately.
      FreeShapeBlock(static_cast<btConvexPointCloudShape*>(shape)->getUnscaledPoints());
    } else if (shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
      btStridingMeshInterface* mesh =
          static_cast<btBvhTriangleMeshShape*>(shape)->getMeshInterface();
      for (int part = 0; mesh && part < mesh->getNumSubParts(); ++part) {
        unsigned char* vertices = nullptr;
        unsigned char* indices = nullptr;
        int vertexCount = 0, vertexStride = 0, indexStride = 0, triangles = 0;
        PHY_ScalarType vertexType = PHY_FLOAT, indexType = PHY_INTEGER;
        mesh->getLockedVertexIndexBase(&vertices, vertexCount, vertexType, vertexStride, &indices,
                                       indexStride, triangles, indexType, part);
        mesh->unLockVertexBase(part);
        // The pointers come from the mesh itself, so they must be blocks from AllocShapeBlock, as
        // CopyMesh makes them.
        FreeShapeBlock(vertices);
        FreeShapeBlock(indices);
      }
      delete shape;
      delete mesh;  // after the shape, whose destructor may still read it
      return;
    }
  }
  delete shape;
}

void ReleaseShapeTree(btCollisionShape* shape) {
  if (!shape) return;
  Array<btCollisionShape*> shapes(kMem_PhysicsRuntime);
  // Deletion waits until the walk is over: freeing a shared child on the way would leave the next
  // visit reading freed memory. A compound holding A, B and A again yields A, B, compound.
  VisitShapeTree(shape, nullptr, &CollectShape, reinterpret_cast<uintptr_t>(&shapes));
  // Children before their compound (post-visit order), each once.
  for (btCollisionShape* s : shapes) ReleaseShape(s);
}

}  // namespace physics
