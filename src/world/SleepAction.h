#pragma once
// SleepAction: waits a time and a number of updates, whichever runs out first;
// -1 in both waits for ever. Counts the simulation's step, never a clock.
// Simulation thread only.
#include <cstdint>

#include "world/Action.h"

class SleepAction : public ComponentAction {
  RTTI_DECLARE_CLASS(SleepAction)

 public:
  ActionStatus OnThink(float dt) override;

  float GetTime() const { return m_time; }
  // A time that is not finite is refused (a "Sim" line) and the old one kept.
  void SetTime(float seconds);

  float m_time = -1.0f;
  int32_t m_frames = -1;
};
