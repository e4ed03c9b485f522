/*
 * Turns a tile's chunks into Bullet collision objects, takes them apart again, and registers the
 * resource type. The created objects only point at the chunks' shapes, so DestroyCollisionObjects
 * has to run before DestroyShapes frees what they point at. Both object calls accept a null world
 * and then leave out just the world's part.
 */
#include "world/level/CollisionShape.h"

#include "physics/BulletWorld.h"
#include "physics/PhysicsWorld.h"

namespace {

PlaceholderRsManager<CollisionShape> g_collisionShapePlaceholder;
Rs_Descriptor g_collisionShapeDescriptor("CollisionShape", "StObj", "Collision Shape",
                                         uint32_t(sizeof(CollisionShape)), kRsCat_World,
                                         kRsFlag_KeepExtension, 0, 1, &g_collisionShapePlaceholder);

}  // namespace

Rs_Descriptor* CollisionShapeDescriptor() { return &g_collisionShapeDescriptor; }

void RegisterCollisionShapeType() {
  // A descriptor that already has a type index is left alone, so it is not registered twice.
  if (g_collisionShapeDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_collisionShapeDescriptor, nullptr, nullptr, nullptr);
}

uint32_t CollisionShape::CreateCollisionObjects(physics::PhysicsWorld* world,
                                                const btTransform& parent,
                                                Array<btCollisionObject*>& out) const {
  for (const Chunk& chunk : m_collisionChunks) {
    auto* object = new btCollisionObject();
    object->setCollisionShape(chunk.collisionShape);
    object->setWorldTransform(parent * chunk.transform);
    object->setFriction(chunk.friction);
    object->setRestitution(chunk.restitution);
    object->setUserIndex(chunk.objectId);
    object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | 0x8000);
    auto* record = new (kMem_PhysicsRuntime) physics::ObjectRecord();
    record->filter = chunk.collisionLayer;
    record->levelObjectId = chunk.objectId;
    object->setUserPointer(record);
    if (world) world->AddObject(object, false);
    out.Add(object);
  }
  return m_collisionChunks.Count();
}

void CollisionShape::DestroyCollisionObjects(physics::PhysicsWorld* world,
                                             Array<btCollisionObject*>& objects) {
  for (btCollisionObject* object : objects) {
    if (world) world->RemoveObject(object, false);
    // The record is reached through the object, so it has to go first.
    delete physics::RecordOf(object);
    delete object;
  }
  objects.Clear();
}

void CollisionShape::DestroyShapes() {
  for (BulletCollisionShape* record : m_shapeRecords)
    physics::DeleteRecord(physics::CollisionShapeDescriptor(), record);
  m_shapeRecords.Clear();
  // Bullet's compound shape does not delete its children, so a child listed here beside its parent
  // is still freed once.
  for (btCollisionShape* shape : m_ownedShapes) delete shape;
  m_ownedShapes.Clear();
  m_collisionChunks.Clear();
  m_terrainShape = nullptr;
}
