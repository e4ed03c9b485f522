/*
 * Feeds a world from a lockstep gateway, one Produce call a step. Produce sends the local pad to
 * the gateway, then lets the gateway fill the tick's messages and run its own control step. The
 * gateway is looked up again in each method and never stored, so a null session follows whichever
 * one is active. A stream's own reader goes before the process-wide one.
 */
#include "world/sync/GatewayInputStream.h"

#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "input/PadState.h"
#include "world/SimWorld.h"
#include "world/sync/DeterministicGateway.h"

namespace {
GatewayInputStream::PadReader g_localReader = nullptr;
void* g_localUser = nullptr;
}  // namespace

void GatewayInputStream::SetLocalPadReader(PadReader reader, void* user) {
  g_localReader = reader;
  g_localUser = user;
}

GatewayInputStream::GatewayInputStream(GameSession* session, PadReader reader, void* user)
    : m_session(session), m_reader(reader), m_user(user) {}

DeterministicGateway* GatewayInputStream::Gateway() const {
  GameSession* session = m_session ? m_session : SessionManager::Instance().GetActiveSession();
  return session ? session->GetGateway() : nullptr;
}

bool GatewayInputStream::IsReady() {
  DeterministicGateway* gateway = Gateway();
  return !gateway || gateway->IsReady();
}

bool GatewayInputStream::Produce(Array<InputMessage*>& out) {
  DeterministicGateway* gateway = Gateway();
  if (!gateway) return false;
  // Holds the value before it moves one towards 0: from -2, two steps send nothing; from 2, two
  // steps send a pair each.
  const int delay = gateway->GetPendingDelay();
  if (delay < 0) gateway->SetPendingDelay(delay + 1);
  else if (delay > 0) gateway->SetPendingDelay(delay - 1);
  if (delay >= 0) {
    PadState pad = PadState::Empty();
    if (m_reader) m_reader(m_user, pad);
    else if (g_localReader) g_localReader(g_localUser, pad);
    auto* heartbeat = new (kMem_Network) InputMessage_Heartbeat;
    PackPadState(heartbeat->m_pad, pad);
    // Cloned before the first Send, as the heartbeat is not touched once handed over.
    InputMessage* clone = delay > 0 ? heartbeat->Clone() : nullptr;
    gateway->Send(heartbeat);
    if (clone) gateway->Send(clone);
  }
  gateway->ProduceTick(out);
  gateway->ControlStep();
  return false;
}

bool GatewayInputStream::GetDeviceForPlayer(int* localIndex, int slot) {
  DeterministicGateway* gateway = Gateway();
  // The local player alone has a device here, index 0.
  if (!gateway || slot != gateway->GetLocalPlayer()) return false;
  if (localIndex) *localIndex = 0;
  return true;
}

void GatewayInputStream::OnStep(SimWorld& world) {
  if (DeterministicGateway* gateway = Gateway()) gateway->OnStep(world.GetTotalTicks());
}
