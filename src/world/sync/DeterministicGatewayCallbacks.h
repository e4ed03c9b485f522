#pragma once
// What a game session hears from its lockstep gateway; the base does nothing.
// Main thread only.
class SetupData;

class DeterministicGatewayCallbacks {
 public:
  virtual ~DeterministicGatewayCallbacks() = default;
  virtual void OnGameStarting(SetupData&) {}
  virtual void OnPlayStarted() {}
  virtual void OnGameEnded() {}
  virtual void OnPaused() {}
  virtual void OnUnpaused() {}
};
