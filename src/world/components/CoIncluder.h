#pragma once
// CoIncluder: an oriented box, in its entity's frame, that the renderer gathers
// every frame while the component is attached. "Active" is kept for scripts
// ("game" EnableIncluder); the gather takes every registered includer. Main
// thread.
#include "core/math/OrientedBox3.h"
#include "world/Component.h"

class CoIncluder : public Component {
  RTTI_DECLARE_CLASS(CoIncluder)

 public:
  CoIncluder();
  // Registers with the scene graph's includers (no duplicate check).
  void OnAttach() override;
  // Removes its first entry there (the last entry takes its place).
  void OnDetach() override;

  OrientedBox3 m_obb;
  bool m_active = true;
};

// A unit cube centred on the entity: identity axes, half extents 0.5.
OrientedBox3 UnitCubeBox();
