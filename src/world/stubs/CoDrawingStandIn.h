#pragma once
// Replaced by: the scene graph's mesh drawing component.
// What would stop and resume drawing an entity: hide and unhide messages that
// reach it are recorded on the stand-in log, and the hidden state is kept for
// tests to read. Simulation thread.
#include "world/Component.h"

class CoDrawingStandIn : public Component {
  RTTI_DECLARE_CLASS(CoDrawingStandIn)

 public:
  void OnMessage(Message* message) override;
  bool IsHidden() const { return m_hidden; }

 private:
  bool m_hidden = false;
};
