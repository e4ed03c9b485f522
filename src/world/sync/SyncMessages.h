#pragma once
// The lockstep's network messages: full-check words (128), desync reports (129),
// input messages (130), the departure repair's request (131) and response (132),
// and a peer's input delay (41). The session id and the sending peer are stamped
// on the header by the session that delivers them; a receiver drops, with a "Net" line, a message
// of another session, from a peer outside its session or arriving without a gateway. Main thread
// only.
#include <cstdint>

#include "core/Array.h"
#include "net/NetMessage.h"

class DeterministicGateway;
class GameSession;
class InputMessage;

// Each entry a sync response carries is at most this long; an input message's
// encoding is far smaller.
inline constexpr uint32_t kMaxEncodedInput = 8192;
// Entries of one sync response: the history and the pending rows of one player.
inline constexpr uint32_t kMaxSyncEntries = 4096;

// A list of 32-bit words.
class NetMsgWords : public NetMessage {
 public:
  explicit NetMsgWords(uint8_t id) : NetMessage(id, NetDelivery::Synchronized) {}
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;

  Array<uint32_t> m_words{kMem_Network};
};

class NetMsgChecksum : public NetMsgWords {
 public:
  NetMsgChecksum() : NetMsgWords(kNetMsg_Checksum) {}
  const char* GetName() const override { return "NetMsgChecksum"; }
  // Into the receiving gateway's SyncManager::StoreChecksum.
  void Apply() override;
};

class NetMsgDesync : public NetMsgWords {
 public:
  NetMsgDesync() : NetMsgWords(kNetMsg_Desync) {}
  const char* GetName() const override { return "NetMsgDesync"; }
  // Into the receiving gateway's SyncManager::StoreDesyncReport.
  void Apply() override;
};

// One encoded input message (type byte and body).
class NetMsgInput : public NetMessage {
 public:
  NetMsgInput() : NetMessage(kNetMsg_Input, NetDelivery::Synchronized) {}
  // The message's encoding; null leaves the body empty.
  explicit NetMsgInput(InputMessage* message);
  const char* GetName() const override { return "NetMsgInput"; }
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;
  // Read and routed to the receiving gateway under the sender's column.
  void Apply() override;

  Array<uint8_t> m_bytes{kMem_Network};
};

class NetMsgSyncRequest : public NetMessage {
 public:
  NetMsgSyncRequest() : NetMessage(kNetMsg_SyncRequest, NetDelivery::Immediate) {}
  const char* GetName() const override { return "NetMsgSyncRequest"; }
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;
  // Only from the session's host: the gateway's OnSyncRequest.
  void Apply() override;

  int32_t m_player = -1;
};

class NetMsgSyncResponse : public NetMessage {
 public:
  NetMsgSyncResponse() : NetMessage(kNetMsg_SyncResponse, NetDelivery::Immediate) {}
  // One entry a message, its encoding or empty for null.
  NetMsgSyncResponse(int32_t player, int32_t firstRow, const Array<InputMessage*>& messages);
  const char* GetName() const override { return "NetMsgSyncResponse"; }
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;
  // The gateway's OnSyncResponse.
  void Apply() override;

  int32_t m_player = -1;
  int32_t m_firstRow = 0;
  Array<Array<uint8_t>> m_entries{kMem_Network};
};

class NetMsgInputDelay : public NetMessage {
 public:
  NetMsgInputDelay() : NetMessage(kNetMsg_InputDelay, NetDelivery::Immediate) {}
  const char* GetName() const override { return "NetMsgInputDelay"; }
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;
  // Starts the sender's column with that many rows.
  void Apply() override;

  int32_t m_delay = 0;
};

// Registers the factories. Start-up list of the world library.
void RegisterSyncMessages();
