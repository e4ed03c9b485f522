#pragma once
// Scaled copies of collision shape trees, and the release of trees made at run
// time. Shapes read from bundles are shared and live in their bundle; a body
// drawn at another scale gets a copy of its own, marked kShape_RunTime, which
// owns the blocks it points to (a point cloud's points, a mesh's vertex and
// index blocks and its mesh interface). Simulation thread (or the loading
// thread for trees not yet in a world).
#include <cstddef>
#include <cstdint>

class btCollisionShape;

namespace physics {

// User-word bit of a shape made at run time that owns the data it points to.
inline constexpr uint32_t kShape_RunTime = 0x20000000;

// A block a run-time shape owns (16-byte aligned, "Title Misc"); null when
// memory runs out.
void* AllocShapeBlock(size_t bytes);
void FreeShapeBlock(void* block);

// A new tree at the uniform scale, only scaled, never moved or turned. Null for
// a type that cannot be copied (heightfields and all but boxes, triangles,
// hulls, point clouds, spheres, capsules, cylinders, BVH meshes and
// compounds), and for a scale that is not finite or not above 0 (logged). A
// point cloud becomes a hull; capsules and cylinders keep their axis. The
// convex copies keep the source's user word; the mesh copy carries only
// kShape_RunTime, a compound copy none: owners mark the whole tree after.
btCollisionShape* MakeScaledShapeCopy(const btCollisionShape* source, float scale);

using ShapeVisitor = void (*)(btCollisionShape* shape, uintptr_t value);
// Pre-visit, then a compound's children in index order, then post-visit; null
// callbacks are skipped, a null shape ignored.
void VisitShapeTree(btCollisionShape* shape, ShapeVisitor pre, ShapeVisitor post, uintptr_t value);
// A pre-visitor: ORs the bits (the value) into the shape's user word.
void AddShapeFlags(btCollisionShape* shape, uintptr_t bits);

// Deletes one shape; a run-time point cloud frees its points and a run-time
// mesh its blocks and its mesh interface first.
void ReleaseShape(btCollisionShape* shape);
// Releases every shape of the tree once, however often it occurs in it.
void ReleaseShapeTree(btCollisionShape* shape);

}  // namespace physics
