#pragma once
// Replaced by: locomotion (the movement and character locomotion components).
// The entity's locomotion as far as animation reaches it: a footstep reported by
// an animation is recorded on the stand-in log (position and the two flags), as
// the character locomotion would play its effect and sound. Simulation thread.
#include "core/math/Vec.h"
#include "world/Component.h"

class CoLocomotion : public Component {
  RTTI_DECLARE_CLASS(CoLocomotion)

 public:
  virtual void OnFootstep(vec3 position, bool playFX, bool playSound);
};
