// Any datagrams into a LAN lobby that advertises (the first byte even) or
// searches (odd): records of a source byte, a 16-bit size (beyond the receive
// room: cut by the receive) and that many bytes, with an update between
// records. An odd source byte stamps the lobby's own id as the searcher id, so
// replies reach the description reader. The lobby holds an ephemeral port and
// broadcasts to loopback only.
// Must stay inside its buffers, never end the program and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/NetLANLobby.h"

namespace {

struct QuietCallbacks : NetLobbyCallbacks {
  void OnLobbyEvent(int32_t, int32_t) override {}
};

bool LanSetup() {
  NetLANLobby::SetFirstPort(0);  // any free port: fuzzing runs side by side
  NetLANLobby::SetBroadcastSetting("127.255.255.255");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = LanSetup();
  (void)ready;
  if (size == 0) return 0;
  QuietCallbacks callbacks;
  NetLANLobby lobby(kHT_LAN, &callbacks);
  NetSessionInfo info;
  info.m_hostType = kHT_LAN;
  if (data[0] & 1) lobby.FindSessions(info, 0);
  else lobby.Advertise(info);
  size_t at = 1;
  uint8_t record[kLanLobbyReceiveRoom];
  while (at + 3 <= size) {
    const uint32_t source = 0x0100007Fu + (uint32_t(data[at]) << 24);
    const uint32_t stated = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
    at += 3;
    const size_t left = size - at;
    const uint32_t take = stated < left ? stated : uint32_t(left);
    if (stated > kLanLobbyReceiveRoom) {
      // A datagram the receive cut: its stated size is past the room.
      lobby.HandleDatagram(data + at, stated, source, 2100);
    } else {
      memcpy(record, data + at, take);
      const uint64_t id = lobby.GetLobbyId();
      if ((data[at - 3] & 1) && take >= 16)
        for (int i = 0; i < 8; ++i) record[8 + i] = uint8_t(id >> (8 * i));
      lobby.HandleDatagram(record, take, source, 2100);
    }
    at += take;
    lobby.Update(0.01f);
  }
  return 0;
}
