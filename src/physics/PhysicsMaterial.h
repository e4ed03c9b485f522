#pragma once
// PhysicsMaterial: a small data resource of physical properties ("PMtrl"),
// read and written in the reflected text form. How friction, restitution and
// density reach bodies is the physics components' business. Registration runs at
// start-up on the main thread.
#include "core/math/Color.h"
#include "physics/PhysicalSurfaceMap.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

class Rs_Descriptor;

class PhysicsMaterial : public RTTIObject {
  RTTI_DECLARE_CLASS(PhysicsMaterial)

 public:
  Color m_debugColor;
  float m_density = 0.f;
  float m_friction = 0.f;
  float m_restitution = 0.f;
  PhysicalMaterialType m_materialType = kPMT_None;
};

// Registers the kPMT_ names, the class and the "PhysicsMaterial" ("PMtrl"),
// "PhysicalSurfaceMap" ("PhySf"), "BulletCollisionShape" ("BtCol") and
// "PhysicsRigidBody" ("RgBdy") resource types; later calls do nothing. Answers the type's
// descriptor.
Rs_Descriptor* RegisterPhysicsMaterialTypes();
