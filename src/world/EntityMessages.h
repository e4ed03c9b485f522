#pragma once
// The entity-level messages: simulation status, death, team changes, physics
// state, interaction and impact reflexes. Each can also be made by class name
// (scripts, data). Handle fields hold their own references, released with the
// message. Simulation thread only.
#include <cstdint>

#include "reflect/Message.h"
#include "world/EntityRef.h"

// Carries nothing: a placeholder message that can be made by class name.
class DummyMessage : public Message {
  RTTI_DECLARE_CLASS(DummyMessage)
};

// 1: the entity's components left the world's simulation; 0: they are back.
class SimulationStatusMessage : public Message {
  RTTI_DECLARE_CLASS(SimulationStatusMessage)

 public:
  int32_t m_status = 0;
};

// Sent to a dying entity, its source the victim.
class KilledMessage : public Message {
  RTTI_DECLARE_CLASS(KilledMessage)

 public:
  // Names nothing: the victim is the entity told.
  Name GetSourceName() const override { return Name(); }
  EntityRef m_killer;  // -1 when unknown
  EntityRef m_victim;
};

class TeamChangedMessage : public Message {
  RTTI_DECLARE_CLASS(TeamChangedMessage)

 public:
  int32_t m_newTeam = 0;
  int32_t m_oldTeam = 0;
  bool m_flag = false;  // as given to the team change
};

class TeamMateAddedMessage : public Message {
  RTTI_DECLARE_CLASS(TeamMateAddedMessage)

 public:
  EntityRef m_teamMate;
};

class TeamMateRemovedMessage : public Message {
  RTTI_DECLARE_CLASS(TeamMateRemovedMessage)

 public:
  EntityRef m_teamMate;
};

// A physics character reached the ground.
class PhysicsStateChanged : public Message {
  RTTI_DECLARE_CLASS(PhysicsStateChanged)
};

// Hide and show an entity's rendering; the renderer's components act on them.
class HideMessage : public Message {
  RTTI_DECLARE_CLASS(HideMessage)
};

class UnhideMessage : public Message {
  RTTI_DECLARE_CLASS(UnhideMessage)
};

// Locomotion stops applying root motion.
class PhysicsStopRootMotion : public Message {
  RTTI_DECLARE_CLASS(PhysicsStopRootMotion)
};

class ResourceChangedMessage : public Message {
  RTTI_DECLARE_CLASS(ResourceChangedMessage)
};

// An interaction began; sent to the interaction's own entity.
class InteractionMessage : public Message {
  RTTI_DECLARE_CLASS(InteractionMessage)

 public:
  EntityRef m_actor;
};

class BeginImpactReflexMessage : public Message {
  RTTI_DECLARE_CLASS(BeginImpactReflexMessage)

 public:
  float m_value = 0.f;
  bool m_flag = false;
  // Ends an interaction in use.
  bool m_interrupt = false;
};

class EndImpactReflexMessage : public Message {
  RTTI_DECLARE_CLASS(EndImpactReflexMessage)
};

// True when the message is of the class or derives from it.
template <class M>
bool IsMessage(const Message* message) {
  return message && message->GetType()->IsA(M::CachedType ? M::CachedType : M::StaticType());
}
