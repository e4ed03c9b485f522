#pragma once
// AttachAction: parents its entity to another entity, or to a joint of that
// entity's skeleton, after a number of updates; it succeeds whether or not the
// target still exists. Simulation thread only.
#include <cstdint>

#include "core/Name.h"
#include "core/math/Euler.h"
#include "core/math/Vec.h"
#include "world/Action.h"
#include "world/EntityRef.h"

class AttachAction : public ComponentAction {
  RTTI_DECLARE_CLASS(AttachAction)

 public:
  AttachAction() = default;
  // An empty joint attaches to the target's transform; the rotation is in degrees.
  AttachAction(Entity* target, const Name& joint, vec3 localPosition, const Euler& localRotation);

  ActionStatus OnThink(float dt) override;
  bool IsBlocking() const override { return m_delayFrames > 0; }

  // The attach itself, done now: nothing for a gone target, nor (a "Sim" line)
  // for a target that is the entity itself or hangs below it.
  void Attach();

  EntityRef m_target;
  Name m_joint;
  vec3 m_localPosition{0.f, 0.f, 0.f};
  Euler m_localRotation{0.f, 0.f, 0.f};
  int32_t m_delayFrames = 0;
};
