#pragma once
// Replaced by: the buffs, inventory, bosses and ambient actors subsystem.
// Marks an entity as a boss of its world. The world's boss list is its CoBoss
// components in the world's own order; the player's display shows the first
// one's health, and reviving a partner needs it alive. Simulation thread.
#include "world/Component.h"

class SimWorld;

class CoBoss : public Component {
  RTTI_DECLARE_CLASS(CoBoss)

 public:
  void OnAttach() override;
};

// The entity of the world's first boss, or null.
Entity* FirstBossOf(const SimWorld* world);
