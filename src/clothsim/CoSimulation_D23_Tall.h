#pragma once
// A joint named "Cage" swinging like a pendulum toward "Cage_Prop" below it,
// under gravity and the entity's inertia; the swing is written back as a
// rotation of "Cage" through an adjust node on layer 20 of the entity's blend
// stack. Presentation only. Main thread, in the component's tick.
#include "anim/JointTransform.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Mat4.h"
#include "world/Component.h"

class BlendNode_Adjust;
class VerletSim;

class CoSimulation_D23_Tall : public Component {
  RTTI_DECLARE_CLASS(CoSimulation_D23_Tall)

 public:
  CoSimulation_D23_Tall();
  ~CoSimulation_D23_Tall() override;

  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;

  const VerletSim* GetSim() const { return m_sim; }
  const quat& GetAdjustment() const { return m_adjustment; }

 private:
  VerletSim* m_sim = nullptr;
  BlendNode_Adjust* m_adjust = nullptr;  // the blend stack's once added
  Array<Name> m_jointNames{kMem_Container};
  Array<uint8_t> m_cageJoints{kMem_VerletSim};
  JointTransform m_parentTransform = JointTransform::kIdentity;
  vec3 m_restDirection = {0, 0, 0};
  mat4 m_prevEntityMatrix = mat4::kIdentity;
  quat m_adjustment = {0, 0, 0, 1};
};

bool RegisterClothClasses();
