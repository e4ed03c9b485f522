// Arbitrary bytes as a tile's static collision. An accepted one is written again
// and read back to the same chunks, and its chunks are made into static objects
// of a small physics world and taken out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/Log.h"
#include "core/Thread.h"
#include "physics/PhysicsWorld.h"
#include "terrain/CollisionShapeRsMgr.h"
#include "world/level/LevelData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (InitMainThread(), Log::Get().SetThreshold(kLogCh_Rsrc, -1),
       Log::Get().SetThreshold(kLogCh_Phys, -1), InstallCollisionShapeResourceType() != nullptr);
  if (!ready) abort();
  CollisionShape* shape = CollisionShapeRsMgr::Read(data, size, "fuzz.StObj");
  if (!shape) return 0;
  Array<uint8_t> again(kMem_Temp1);
  if (CollisionShapeRsMgr::Write(*shape, again)) {
    CollisionShape* back = CollisionShapeRsMgr::Read(again.Data(), again.Count(), "again.StObj");
    if (!back || back->m_collisionChunks.Count() != shape->m_collisionChunks.Count()) abort();
    delete back;
  }
  static physics::PhysicsWorld world({-500.f, -500.f, -500.f}, {500.f, 500.f, 500.f}, false);
  btTransform parent;
  parent.setIdentity();
  Array<btCollisionObject*> objects(kMem_Temp1);
  shape->CreateCollisionObjects(&world, parent, objects);
  CollisionShape::DestroyCollisionObjects(&world, objects);
  delete shape;
  return 0;
}
