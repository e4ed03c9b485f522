#pragma once
// What a host publishes about its game and what a searcher sees: the session
// description, in three forms (the compact text form the online lobbies keep
// under "session_info", the binary form of LAN replies, the object itself), and
// the list of found sessions a lobby keeps, addressed by integer handles.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/String.h"
#include "net/NetAddress.h"
#include "net/NetHostType.h"
#include "net/NetSessionParams.h"

class NetReader;
class NetWriter;
class TextInputDataStream;
class TextOutputDataStream;

// A player's 64-bit id in its own block.
class NetPlayerGUID {
 public:
  NetPlayerGUID();
  ~NetPlayerGUID();
  NetPlayerGUID(const NetPlayerGUID& other);
  NetPlayerGUID& operator=(const NetPlayerGUID& other);
  uint64_t GetGUID() const { return *m_guid; }
  void SetGUID(uint64_t guid) { *m_guid = guid; }

 private:
  uint64_t* m_guid;
};

// Bounds on a description read from outside.
constexpr uint32_t kNetSessionInfoMaxText = 8 * 1024;
constexpr uint32_t kNetSessionInfoMaxDepth = 16;
constexpr uint32_t kNetSessionInfoMaxName = 64;

class NetSessionInfo {
 public:
  NetSessionInfo() = default;
  virtual ~NetSessionInfo() = default;
  NetSessionInfo(const NetSessionInfo&) = default;
  NetSessionInfo& operator=(const NetSessionInfo&) = default;

  // The whole text form on one line, every attribute written.
  void WriteText(TextOutputDataStream& out) const;
  // Attributes in any order; unknown ones are skipped, missing ones keep their
  // values. A null `info` gets a new object (the caller deletes it). False on a
  // parse error or when something was trimmed: a name over kNetSessionInfoMaxName
  // characters is cut, parameters past their bound dropped, key lists mended.
  static bool ReadText(TextInputDataStream& in, NetSessionInfo*& info);
  // The text whole: refused (false, nothing read) over kNetSessionInfoMaxText
  // bytes or nested past kNetSessionInfoMaxDepth.
  bool ReadTextChecked(const char* text, uint32_t length);
  // Into a String, for callers without a stream.
  void ToText(String& out) const;

  void WriteBinary(NetWriter& writer) const;
  // False when the bytes run out or a count is past them; the fields read before
  // stay. The name is cut to kNetSessionInfoMaxName characters.
  bool ReadBinary(NetReader& reader);

  // Takes the registration id and, when the lobby service knows the owner of
  // that lobby, makes the owner the address's id.
  void SetRegistrationId(const NetRegistrationInfo& id);

  uint32_t m_hostType = 0;
  WString m_gameName{kMem_Network};
  uint32_t m_maxPlayers = 0;
  uint32_t m_maxTeams = 0;
  uint32_t m_numReq = 0;
  uint32_t m_hostNAT = 0;
  uint32_t m_joinType = 0;
  bool m_multiplex = false;
  float m_ping = 0.0f;
  uint32_t m_numMembers = 0;  // never in either form
  double m_minQual = 0.0;
  NetRegistrationInfo m_regInfo;
  NetAddress m_address;
  NetPlayerGUID m_hostGUID;
  NetSessionParams m_params;
  uint64_t m_syncID = 0;

 private:
  bool ReadFields(TextInputDataStream& in);
};

// The 64-bit keys of the found-session list: a bucket from both halves.
struct NetRegIdHash {
  static uint32_t Get(uint64_t key) {
    const uint32_t lo = uint32_t(key), hi = uint32_t(key >> 32);
    const uint32_t h = hi * 0x5BD1E995u;
    return h ^ (h >> 24) ^ (lo * 0x5BD1E995u);
  }
};

class NetSessionInfoList {
 public:
  NetSessionInfoList();
  ~NetSessionInfoList();
  NetSessionInfoList(const NetSessionInfoList&) = delete;
  NetSessionInfoList& operator=(const NetSessionInfoList&) = delete;

  // Keeps a copy under the next handle; the id maps to the newest handle.
  int32_t Add(const NetSessionInfo& info);
  void Remove(int32_t handle);
  // Empties everything; handles start from 0 again.
  void Clear();

  NetSessionInfo* Get(int32_t handle) const;
  // -1 when the id maps to nothing.
  int32_t FindHandle(uint64_t regId) const;
  uint32_t Count() const { return m_handles.Count(); }
  int32_t HandleAt(uint32_t index) const { return m_handles[index]; }

 private:
  Array<int32_t> m_handles{kMem_Network};
  HashTable<uint64_t, int32_t, NetRegIdHash> m_byRegId{kMem_Network, 1};
  HashTable<int32_t, NetSessionInfo*> m_byHandle{kMem_Network, 1};
  int32_t m_next = 0;
};
