/*
 * Decides whether a collider may break an object by touching it. CanBeBrokenBy applies the
 * refusals common to all conditions, then picks a test by the breakable's own condition; the tests
 * look at the collider's size, controller, type, speed or team.
 */
#include "world/CoDamageable.h"

#include <cmath>

#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"
#include "world/CoControllerAgent.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/TeamRelation.h"

class CoDamageableBaseAttributes {
 public:
  static void Declare(AttributeList& list) {
    REFLECT_MEMBER(list, CoDamageableBase, m_contactBreakCondition, "ContactBreakCondition")
        ->SetDescription(
            "If other than kBCC_None, determines what kind of unit may break this object by "
            "touching it");
    REFLECT_MEMBER(list, CoDamageableBase, m_minBreakableSpeed, "MinBreakableSpeed")
        ->SetDescription(
            "Speed that collider must be going in order to trigger the breaking condition.  "
            "Currently only used for vehicle collisions.");
  }
};

RTTI_DEFINE_ABSTRACT_CLASS(CoDamageableBase, Component, kMem_Entity)
void CoDamageableBase::DeclareAttributes(AttributeList& list) {
  CoDamageableBaseAttributes::Declare(list);
}

namespace {

bool IsBig(const CoPhysics* collider) { return collider->GetHorizontalRadius() >= 1.0f; }

// The player's controller derives from the agent class, so it has to be excluded explicitly.
bool IsAIUnit(const CoPhysics* collider) {
  const Entity* owner = collider->GetOwner();
  const CoController* controller = owner ? owner->GetController() : nullptr;
  if (!controller) return false;
  const RTTIType* type = controller->GetType();
  return type->IsA(CachedTypeOf<CoControllerAgent>()) &&
         !type->IsA(CachedTypeOf<CoControllerPlayer>());
}

bool IsFastVehicle(const CoPhysics* collider, float minSpeed) {
  if (!collider->GetType()->IsA(CachedTypeOf<CoPhysicsVehicleBase>())) return false;
  // Without a usable minimum, any vehicle counts. This also keeps negative values from the squared
  // test below, where -5 would act like 5.
  if (std::isnan(minSpeed) || minSpeed <= 0.00001f) return true;
  const vec3 v = collider->GetVelocity();
  // Squares are compared to avoid a root, and the limit is inclusive: velocity (3, 0, 4) gives 25
  // and passes a minimum of 5.
  return v.x * v.x + v.y * v.y + v.z * v.z >= minSpeed * minSpeed;
}

}  // namespace

bool CoDamageableBase::CanBeBrokenBy(const CoPhysics* collider, const CoDamageableBase* breakable) {
  if (!collider || !breakable) return false;
  // Comes before the switch, so this layer is refused even under kBCC_AnyContact.
  if (collider->GetCollisionLayer() == kLAYER_AI) return false;
  switch (breakable->m_contactBreakCondition) {
    case kBCC_BigUnits:
      return IsBig(collider);
    case kBCC_Vehicles:
      return IsFastVehicle(collider, breakable->m_minBreakableSpeed);
    case kBCC_AnyAI:
      // Size is enough on its own: a collider with a horizontal radius of 1 or more passes even
      // with no AI controller.
      return IsAIUnit(collider) || IsBig(collider);
    case kBCC_AnyContact:
      return true;
    case kBCC_AnyFriend: {
      Entity* unit = collider->GetOwner();
      return unit && GetTeamRelation(breakable->GetOwner(), unit) == 1;
    }
    default:
      return false;
  }
}

// The enumerator's spelling becomes its registered name, so renaming one changes that text. A new
// condition needs a line below and a case in CanBeBrokenBy, or it breaks nothing.
#define BCC_ENUM(name) EnumRegistry::Register(#name, name)

void RegisterBreakableConditions() {
  BCC_ENUM(kBCC_None);
  BCC_ENUM(kBCC_BigUnits);
  BCC_ENUM(kBCC_Vehicles);
  BCC_ENUM(kBCC_AnyAI);
  BCC_ENUM(kBCC_AnyContact);
  BCC_ENUM(kBCC_AnyFriend);
}
