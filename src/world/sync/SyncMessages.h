#pragma once
// The lockstep messages of the sync checks: full-check words (128), desync
// reports (129) and the input stream's tick checksum (130). Each carries the
// session id and the sender's peer index; a receiver drops, with a "Net" line, a
// message of another session, of a peer index outside its session or not the
// index the transport delivered it from. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "net/NetMessage.h"

class GameSession;

// A session id, the sender's peer index and a list of 32-bit words.
class NetMsgWords : public NetMessage {
 public:
  explicit NetMsgWords(uint8_t id) : NetMessage(id) {}
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;

  uint32_t m_sessionId = 0;
  int32_t m_peer = -1;
  Array<uint32_t> m_words{kMem_Network};

 protected:
  // The receiving session when the message passes the checks above, else null.
  GameSession* CheckedSession(const NetDelivery& delivery) const;
};

class NetMsgChecksum : public NetMsgWords {
 public:
  NetMsgChecksum() : NetMsgWords(kNetMsg_Checksum) {}
  const char* GetName() const override { return "NetMsgChecksum"; }
  // Into the receiving gateway's SyncManager::StoreChecksum.
  void Apply(const NetDelivery& delivery) override;
};

class NetMsgDesync : public NetMsgWords {
 public:
  NetMsgDesync() : NetMsgWords(kNetMsg_Desync) {}
  const char* GetName() const override { return "NetMsgDesync"; }
  // Into the receiving gateway's SyncManager::StoreDesyncReport.
  void Apply(const NetDelivery& delivery) override;
};

// One input of the lockstep input stream; only the tick checksum (type 2) exists yet.
enum : uint8_t { kInput_Checksum = 2 };

class NetMsgInput : public NetMessage {
 public:
  NetMsgInput() : NetMessage(kNetMsg_Input) {}
  const char* GetName() const override { return "NetMsgInput"; }
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;
  // A tick checksum goes to the receiving gateway.
  void Apply(const NetDelivery& delivery) override;

  uint32_t m_sessionId = 0;
  int32_t m_peer = -1;
  uint8_t m_type = kInput_Checksum;
  uint32_t m_tick = 0;
  uint32_t m_value = 0;
};

// Registers the three factories. Start-up list of the world library.
void RegisterSyncMessages();
