/*
 * Gives the material's fields their text names and registers the resource type together with the
 * others set up at the same time. The descriptor points at the manager object, and registration
 * adds the attribute getter and the text write and read functions. All of it runs inside one
 * static initialiser, so repeated calls reach only the final return.
 */
#include "physics/PhysicsMaterial.h"

#include "physics/ShapeSerialization.h"
#include "reflect/ReflectRegistration.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"

RTTI_DEFINE_CLASS_EX(PhysicsMaterial, RTTIObject, "PhysicsMaterial", "class PhysicsMaterial",
                     kMem_PhysicsData, &rtti_detail::Construct<PhysicsMaterial>)
void PhysicsMaterial::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, PhysicsMaterial, m_debugColor, "DebugColor");
  REFLECT_MEMBER(list, PhysicsMaterial, m_density, "Density");
  REFLECT_MEMBER(list, PhysicsMaterial, m_friction, "Friction");
  REFLECT_MEMBER(list, PhysicsMaterial, m_restitution, "Restitution");
  REFLECT_MEMBER(list, PhysicsMaterial, m_materialType, "MaterialType");
}

namespace {

RsAbstractObjectManager<PhysicsMaterial> g_materials;
Rs_Descriptor g_materialDescriptor("PhysicsMaterial", "PMtrl",
                                   "Material properties for physics objects",
                                   uint32_t(sizeof(PhysicsMaterial)), kRsCat_Game, 0x0, 1, 0,
                                   &g_materials);

const RTTIClassEntry kMaterialClasses[] = {
    RTTI_CLASS_ENTRY(PhysicsMaterial),
};

}  // namespace

Rs_Descriptor* RegisterPhysicsMaterialTypes() {
  static const bool done = [] {
    // The enum names go in first, ahead of the class whose MaterialType field is of that enum.
    RegisterPhysicalMaterialEnums();
    RegisterClasses("physics materials", kMaterialClasses);
    Rs_Descriptor::Register(&g_materialDescriptor, &PhysicsMaterial::GetAttributes,
                            &RsTextFunctions<PhysicsMaterial>::Write,
                            &RsTextFunctions<PhysicsMaterial>::Read);
    Rs_Descriptor* maps = physics::PhysicalSurfaceMapDescriptor();
    // A map descriptor that already has a type index is left alone, so it is not entered twice.
    if (maps->GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(maps, nullptr, nullptr, nullptr);
    physics::RegisterShapeBundleTypes();
    return true;
  }();
  (void)done;
  return &g_materialDescriptor;
}
