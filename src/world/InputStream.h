#pragma once
// InputStream: where one simulation world takes its players' input each step
// (read from the local pad, exchanged through the lockstep gateway, made by a
// script). The world's pad slots (PlayerGamepads) own it. Main thread only.
#include "core/Array.h"

class InputMessage;
class SimWorld;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // True when the world may take its next step.
  virtual bool IsReady() = 0;
  // Appends one step's messages in player order (null: that player sent none).
  // True when the caller owns them and deletes them after use; false when they
  // stay the stream's.
  virtual bool Produce(Array<InputMessage*>& out) = 0;
  // Called by the world before each of its ticks, before Produce.
  virtual void OnStep(SimWorld& world) { (void)world; }
  // True when the slot is played on this machine, with the local player playing it.
  virtual bool GetDeviceForPlayer(int* localIndex, int slot) {
    (void)localIndex;
    (void)slot;
    return false;
  }
};
