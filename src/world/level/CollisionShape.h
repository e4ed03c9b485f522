#pragma once
// A terrain tile's static collision ("CollisionShape", "StObj"): chunks of shapes
// placed relative to the tile, each with its surface values and collision word,
// and the tile's terrain shape. The type keeps its place in the type order here;
// the terrain library's manager reads and writes its stored form once
// InstallCollisionShapeResourceType has run, and until then one loads empty.
// The shapes belong to the object (a shape shared by chunks is one shape).
#include <cstdint>

#include "core/Array.h"
#include "physics/BulletHeaders.h"
#include "physics/ShapeSerialization.h"
#include "world/level/LevelPlaceholders.h"

namespace physics {
class PhysicsWorld;
}

class CollisionShape {
 public:
  struct Chunk {
    btTransform transform;  // relative to the tile
    int32_t objectId = 0;   // the collision object's user index
    float friction = 0.f;
    float restitution = 0.f;
    uint32_t collisionLayer = 0;  // the engine's collision filter word of the objects
    btCollisionShape* collisionShape = nullptr;
  };

  CollisionShape() = default;
  ~CollisionShape() { DestroyShapes(); }
  CollisionShape(const CollisionShape&) = delete;
  CollisionShape& operator=(const CollisionShape&) = delete;

  // One static object a chunk, placed at the chunk's transform followed by the
  // parent's, with the chunk's friction, restitution and id, flagged static and
  // as the engine's own, added to the world and appended to out. The objects and
  // their records are the caller's (DestroyCollisionObjects). The chunk count.
  uint32_t CreateCollisionObjects(physics::PhysicsWorld* world, const btTransform& parent,
                                  Array<btCollisionObject*>& out) const;
  // Takes the objects out of the world and deletes them with their records.
  static void DestroyCollisionObjects(physics::PhysicsWorld* world,
                                      Array<btCollisionObject*>& objects);
  // Deletes every shape once (compound children with their parent), the chunks
  // and the terrain shape.
  void DestroyShapes();

  Array<Chunk> m_collisionChunks{kMem_PhysicsData};
  btCollisionShape* m_terrainShape = nullptr;
  // What owns the shapes: the shape records read from the stored form (each
  // shape once, in stored order), or, for an object built in memory, the shapes
  // themselves (compound children listed too).
  Array<BulletCollisionShape*> m_shapeRecords{kMem_PhysicsData};
  Array<btCollisionShape*> m_ownedShapes{kMem_PhysicsData};
};
