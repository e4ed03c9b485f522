// Any frames into the lobby service's core from four connections, and any
// frames from the service into a client whose online lobby is searching:
// records of a target byte (0-3 a connection of the core, 4 the client, 5 an
// update of both), a 16-bit length and that many bytes. What the core answers
// the first connection also goes to the client. Must stay inside its buffers,
// never end the program and leak nothing.
#include <cstdint>
#include <cstdlib>

#include "net/NetINetLobby.h"
#include "platform/online/LobbyClient.h"
#include "platform/online/LobbyService.h"

namespace {

struct QuietLobbyCallbacks : NetLobbyCallbacks {
  void OnLobbyEvent(int32_t, int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lobby::ServiceCore core;
  int32_t connections[4];
  for (int32_t& c : connections) c = core.Open();
  lobby::Client client;
  client.ConnectInMemory(7);
  lobby::SetClient(&client);
  QuietLobbyCallbacks callbacks;
  {
    NetINetLobby finder(kHT_Public, &callbacks);
    NetSessionInfo query;
    query.m_params.SetEnum(0, 1);
    finder.FindSessions(query, 0);
    size_t at = 0;
    while (at + 3 <= size) {
      const uint8_t target = data[at] % 6;
      const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
      at += 3;
      const uint32_t take = uint32_t(length < size - at ? length : size - at);
      if (target < 4) {
        if (core.IsOpen(connections[target]) &&
            !core.Receive(connections[target], data + at, take)) {
          core.Close(connections[target]);
          connections[target] = core.Open();
        }
      } else if (target == 4) {
        if (!client.IsLoggedOn()) client.ConnectInMemory(7);
        client.ReceiveBytes(data + at, take);
      } else {
        const Array<uint8_t>& out = core.Output(connections[0]);
        if (client.IsLoggedOn() && !out.IsEmpty()) client.ReceiveBytes(out.Data(), out.Count());
        for (int32_t c : connections) core.Consume(c, core.Output(c).Count());
        client.RunCallbacks();
        if (!finder.IsFinding()) finder.FindSessions(query, 0);
      }
      at += take;
    }
    client.RunCallbacks();
  }
  lobby::SetClient(nullptr);
  return 0;
}
