#include "world/CoTeam.h"

#include "reflect/Attribute.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/GameRules.h"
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

// The team's record in the active session's rules; null without a session or
// for a team without a record (logged there).
Team* RecordOf(int team) {
  GameRules* rules = SessionManager::Instance().GetActiveRules();
  return rules ? rules->GetTeam(team) : nullptr;
}

bool IsPhysics(const Component* component) {
  const RTTIType* physics = CoPhysics::CachedType ? CoPhysics::CachedType : CoPhysics::StaticType();
  return component && component->GetType()->IsA(physics);
}

}  // namespace

void CoTeam::TellPhysics(Component* physics, int team) const {
  if (IsPhysics(physics)) static_cast<CoPhysics*>(physics)->SetTeam(team);
}

void CoTeam::SetTeam(TeamType team, bool flag) {
  if (team == m_team) return;
  const TeamType old = m_team;
  m_team = team;
  Entity* owner = GetOwner();
  if (!owner) return;
  TellPhysics(owner->GetKnownComponent(kKC_Physics), team);
  if (Team* record = RecordOf(old)) record->RemoveMember(owner);
  if (Team* record = RecordOf(team)) record->AddMember(owner);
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
  if (Team* record = RecordOf(m_team)) record->AddMember(owner);
}

void CoTeam::OnDetach() {
  Entity* owner = GetOwner();
  TellPhysics(owner->GetKnownComponent(kKC_Physics), kTEAM_Neutral);
  if (Team* record = RecordOf(m_team)) record->RemoveMember(owner);
}

void CoTeam::OnComponentAdded(Component* other) { TellPhysics(other, m_team); }
