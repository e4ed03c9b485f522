#pragma once
// CoOccluder: an oriented box in its entity's frame that hides what lies behind
// it from the camera ("ObjectOccluder"), from the sun ("ShadowOccluder"), or
// both. Listed in the scene graph exactly while attached. Main thread.
#include "core/math/OrientedBox3.h"
#include "world/Component.h"

class CoOccluder : public Component {
  RTTI_DECLARE_CLASS(CoOccluder)

 public:
  CoOccluder();
  void OnAttach() override;
  // The last entry takes its place; nothing when not listed.
  void OnDetach() override;

  OrientedBox3 m_obb;
  bool m_objectOccluder = true;
  bool m_shadowOccluder = false;
};
