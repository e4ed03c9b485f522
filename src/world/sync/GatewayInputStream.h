#pragma once
// GatewayInputStream: world 0's input through the lockstep gateway of a game
// session. Each step it sends the local pad as a heartbeat (one more while the
// gateway's delay change asks for more, none while it asks for fewer) and hands
// the world the gateway's heartbeat row of the tick. Main thread only.
#include "world/InputStream.h"

class DeterministicGateway;
class GameSession;
struct PadState;

class GatewayInputStream : public InputStream {
 public:
  // Fills the local player's pad of this step.
  using PadReader = void (*)(void* user, PadState& out);

  // `session` null: the session manager's active session, looked up each call.
  explicit GatewayInputStream(GameSession* session = nullptr, PadReader reader = nullptr,
                              void* user = nullptr);

  // Ready without a session or gateway; else the gateway's readiness.
  bool IsReady() override;
  // The gateway's row of the tick, which stays the gateway's: answers false.
  bool Produce(Array<InputMessage*>& out) override;
  bool GetDeviceForPlayer(int* localIndex, int slot) override;
  // The gateway's checksum and trace before the tick.
  void OnStep(SimWorld& world) override;

  // The process's local pad (the input layer installs it); without one, and for a
  // stream with its own reader, that reader or the empty pad. Start-up only.
  static void SetLocalPadReader(PadReader reader, void* user);

 private:
  DeterministicGateway* Gateway() const;
  GameSession* m_session;
  PadReader m_reader;
  void* m_user;
};
