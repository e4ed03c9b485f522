/*
 * Holds one process-wide magic number and picks the lobby class for a host type. A lobby creates
 * its session list in the constructor and owns it until the destructor.
 */
#include "net/NetLobby.h"

#include "core/MemoryManager.h"
#include "net/NetINetLobby.h"
#include "net/NetLANLobby.h"

namespace {
uint32_t g_netMagic = kNetMagicDefault;
}

uint32_t GetNetMagic() { return g_netMagic; }
void SetNetMagic(uint32_t magic) { g_netMagic = magic; }

NetLobby::NetLobby(uint32_t hostType, NetLobbyCallbacks* callbacks)
    : m_callbacks(callbacks),
      m_sessions(new (kMem_Network) NetSessionInfoList),
      m_hostType(hostType) {}

NetLobby::~NetLobby() {
  m_sessions->Clear();
  delete m_sessions;
}

NetLobby* NetLobby::Create(uint32_t hostType, NetLobbyCallbacks* callbacks) {
  // The tests run in ascending order, so the second one sees only types above kHT_LAN.
  if (hostType <= kHT_LAN) return new (kMem_Network) NetLANLobby(hostType, callbacks);
  if (hostType < kHT_NUM) return new (kMem_Network) NetINetLobby(hostType, callbacks);
  return nullptr;
}
