/*
 * Keeps an entity's team the same in three places: the component's own value, the physics
 * component and the member list held by the active session's rules. Attaching records the entity
 * and detaching takes it out; SetTeam does both around the change, then delivers a message with
 * the old and new team. The rules joined are remembered, because others may be active by the time
 * the entity leaves.
 */
#include "world/CoTeam.h"

#include "reflect/Attribute.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"

class CoTeamAttributes {
 public:
  static void Declare(AttributeList& list) {
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<TeamType, CoTeam>(
                           "Team", &CoTeam::GetTeam, &CoTeam::SetTeamAttribute));
    REFLECT_MEMBER(list, CoTeam, m_faction, "Faction");
  }
};

RTTI_DEFINE_CLASS(CoTeam, Component, kMem_Entity)
void CoTeam::DeclareAttributes(AttributeList& list) { CoTeamAttributes::Declare(list); }

namespace {

bool IsPhysics(const Component* component) {
  const RTTIType* physics = CoPhysics::CachedType ? CoPhysics::CachedType : CoPhysics::StaticType();
  return component && component->GetType()->IsA(physics);
}

}  // namespace

void CoTeam::TellPhysics(Component* physics, int team) const {
  if (IsPhysics(physics)) static_cast<CoPhysics*>(physics)->SetTeam(team);
}

void CoTeam::Record() {
  m_recordedIn = nullptr;
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  Team* record = rules ? rules->GetTeam(m_team) : nullptr;
  if (!record) return;
  record->AddMember(GetOwner());
  m_recordedIn = rules;
}

void CoTeam::Unrecord() {
  SessionRules* rules = m_recordedIn;
  m_recordedIn = nullptr;
  if (!SessionRules::IsLive(rules)) return;
  if (Team* record = rules->GetTeam(m_team)) record->RemoveMember(GetOwner());
}

void CoTeam::SetTeam(TeamType team, bool flag) {
  if (team == m_team) return;
  const TeamType old = m_team;
  Entity* owner = GetOwner();
  if (!owner) {
    m_team = team;
    return;
  }
  TellPhysics(owner->GetKnownComponent(kKC_Physics), team);
  // Unrecord looks the record up by m_team, so it must run while the old team is still stored;
  // Record then needs the new one.
  Unrecord();
  m_team = team;
  Record();
  auto* message = new (kMem_Entity) TeamChangedMessage();
  message->SetSource(owner);
  message->m_newTeam = team;
  message->m_oldTeam = old;
  message->m_flag = flag;
  Message* sent = message;
  Message::Deliver(sent, *owner);
}

void CoTeam::OnAttach() {
  Entity* owner = GetOwner();
  TellPhysics(owner->GetKnownComponent(kKC_Physics), m_team);
  Record();
}

void CoTeam::OnDetach() {
  Entity* owner = GetOwner();
  // Only the physics goes neutral: m_team keeps its value, so a later OnAttach applies the same
  // team again.
  TellPhysics(owner->GetKnownComponent(kKC_Physics), kTEAM_Neutral);
  Unrecord();
}

void CoTeam::OnComponentAdded(Component* other) { TellPhysics(other, m_team); }
