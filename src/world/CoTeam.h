#pragma once
// CoTeam: which team an entity fights for. It keeps the entity in its team's
// record in the active session's rules, tells the entity's physics the team
// (collision filtering) and announces changes with a TeamChangedMessage.
// Simulation thread only.
#include "world/Component.h"
#include "world/WorldEnums.h"

class SessionRules;

class CoTeam : public Component {
  RTTI_DECLARE_CLASS(CoTeam)

 public:
  CoTeam() = default;
  explicit CoTeam(TeamType team) : m_team(team) {}

  // Nothing when unchanged. Otherwise stores it, tells the physics and, on an
  // entity, moves it between the team records and delivers the message.
  void SetTeam(TeamType team, bool flag);
  TeamType GetTeam() const { return m_team; }
  FactionType GetFaction() const { return m_faction; }
  void SetFaction(FactionType faction) { m_faction = faction; }

  void OnAttach() override;
  void OnDetach() override;
  void OnComponentAdded(Component* other) override;

 private:
  friend class CoTeamAttributes;
  // The "Team" attribute's setter.
  void SetTeamAttribute(TeamType team) { SetTeam(team, true); }
  void TellPhysics(Component* physics, int team) const;
  // Into the active rules' record of the team (remembering those rules).
  void Record();
  // Out of the record it went into, while those rules still exist.
  void Unrecord();

  TeamType m_team = kTEAM_Neutral;
  FactionType m_faction = kFT_Neutral;
  // The rules the entity was recorded in: a later session must not leave it
  // behind, as a dangling member, in the rules it joined.
  SessionRules* m_recordedIn = nullptr;
};
