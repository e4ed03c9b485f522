#include "world/stubs/CoLocomotion.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/stubs/StubLog.h"

RTTI_DEFINE_CLASS(CoLocomotion, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoLocomotion)

void CoLocomotion::OnFootstep(vec3 position, bool playFX, bool playSound) {
  const Entity* owner = GetOwner();
  // The casts give each argument the type that its %.3f or %d expects.
  StubLog::Record("CoLocomotion (until locomotion)",
                  "CoLocomotion::OnFootstep %s at (%.3f, %.3f, %.3f) fx %d sound %d",
                  owner ? owner->GetName().CStr() : "(no entity)", double(position.x),
                  double(position.y), double(position.z), int(playFX), int(playSound));
}
