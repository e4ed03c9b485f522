#pragma once
// Replaced by: the game rules, missions, profiles and unlocks subsystem.
// The player's heads-up display as the player controller feeds it: it keeps the
// last values it was given and counts its updates, so tools and tests can read
// what the game would draw. Simulation thread.
#include <cstdint>

#include "world/CoControllerAgent.h"

class TrelHUD : public PlayerDisplay {
 public:
  explicit TrelHUD(Entity* owner) : m_owner(owner) {}
  void Update(float dt) override;
  void SetOwner(Entity* entity) override { m_owner = entity; }
  void SetHidden(bool hidden, bool flag) override {
    (void)flag;
    m_hidden = hidden;
  }
  void SetElementsHidden(bool hidden) { m_elementsHidden = hidden; }
  // The elements the game shows besides the fixed ones.
  enum : uint32_t { kElement_Crosshair = 4 };
  void RefreshElementVisibility() { ++m_visibilityRefreshes; }

  Entity* m_owner = nullptr;
  int32_t m_healthPercent = 0;
  float m_stamina = 0.f;
  int32_t m_potions = 0;
  int32_t m_weaponIcon = 0;
  int32_t m_bossHealthPercent = 0;
  uint32_t m_updates = 0;
  uint32_t m_elementFlags = 0;
  uint32_t m_visibilityRefreshes = 0;
  bool m_hidden = false;
  bool m_elementsHidden = false;
};
