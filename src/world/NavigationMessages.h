#pragma once
// Messages of the movement layer that entities and scripts receive. Simulation
// thread only.
#include "reflect/Message.h"

// A turn ended: formation followers re-evaluate their places. Carries nothing.
class UpdateFormationMessage : public Message {
  RTTI_DECLARE_CLASS(UpdateFormationMessage)
};
