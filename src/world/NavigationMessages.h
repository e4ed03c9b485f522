#pragma once
// Messages of the movement layer that entities and scripts receive. Simulation
// thread only.
#include <cstdint>

#include "reflect/Message.h"

// A turn ended: formation followers re-evaluate their places. Carries nothing.
class UpdateFormationMessage : public Message {
  RTTI_DECLARE_CLASS(UpdateFormationMessage)
};

// An order to move ended: "Result" 0 arrived, 1 failed, 2 replaced or cancelled.
class NavigationEndMessage : public Message {
  RTTI_DECLARE_CLASS(NavigationEndMessage)

 public:
  int32_t m_result = 0;
};

// The entity stays off valid navigation ground and may not teleport back.
class StuckEntityMessage : public Message {
  RTTI_DECLARE_CLASS(StuckEntityMessage)
};
