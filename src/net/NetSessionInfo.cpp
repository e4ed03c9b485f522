/*
 * Turns a session description into text or binary and back, and keeps found descriptions in a list
 * under integer handles. ReadTextChecked bounds size and nesting, then goes through ReadText to
 * ReadFields, which matches attributes by name. The binary form has no names, so WriteBinary and
 * ReadBinary must take the fields in the same order. Both forms are read straight into the object,
 * so a failed read can leave it partly changed. In the list, one table owns the descriptions by
 * handle and another maps registration ids to handles.
 */
#include "net/NetSessionInfo.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "net/NetMessage.h"
#include "platform/online/LobbyClient.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

// Each object owns its block from construction on, so GetGUID needs no null check. Copying
// allocates a new block, as a shared one would be deleted twice; NetSessionInfo's defaulted
// copying relies on this.
NetPlayerGUID::NetPlayerGUID() : m_guid(new (kMem_Network) uint64_t(0)) {}
NetPlayerGUID::~NetPlayerGUID() { delete m_guid; }
NetPlayerGUID::NetPlayerGUID(const NetPlayerGUID& other)
    : m_guid(new (kMem_Network) uint64_t(*other.m_guid)) {}
NetPlayerGUID& NetPlayerGUID::operator=(const NetPlayerGUID& other) {
  *m_guid = *other.m_guid;
  return *this;
}

namespace {

void WriteKey(TextOutputDataStream& out, const char* key) {
  out.WriteRaw(key);
  out.WriteToken(kToken_Equals);
}

// A name cut to the longest a description keeps; true when it had to be.
bool CutName(WString& name) {
  // A name of 64 units passes; one of 70 keeps its first 64, copied to a separate string so that
  // the name is not rebuilt from its own buffer.
  if (name.Length() <= kNetSessionInfoMaxName) return false;
  WString cut(name.CStr(), int(kNetSessionInfoMaxName));
  name = cut;
  return true;
}

}  // namespace

void NetSessionInfo::WriteText(TextOutputDataStream& out) const {
  out.BeginObject("NetSessionInfo");
  WriteKey(out, "MaxTeams");
  out.WriteUInt32(m_maxTeams);
  WriteKey(out, "MinQual");
  out.WriteDouble(m_minQual);
  WriteKey(out, "HostGUID");
  WriteNetGuidObject(out, "NetPlayerGUID", m_hostGUID.GetGUID());
  WriteKey(out, "NumReq");
  out.WriteUInt32(m_numReq);
  WriteKey(out, "Ping");
  out.WriteFloat(m_ping);
  WriteKey(out, "RegInfo");
  m_regInfo.WriteText(out);
  WriteKey(out, "MaxPlayers");
  out.WriteUInt32(m_maxPlayers);
  WriteKey(out, "HostType");
  out.WriteUInt32(m_hostType);
  WriteKey(out, "GameName");
  out.WriteWString(m_gameName);
  WriteKey(out, "Address");
  WriteNetGuidObject(out, "NetAddress", m_address.GetGUID());
  WriteKey(out, "Params");
  m_params.WriteText(out);
  WriteKey(out, "JoinType");
  out.WriteUInt32(m_joinType);
  WriteKey(out, "Multiplex");
  out.WriteBool(m_multiplex);
  WriteKey(out, "HostNAT");
  out.WriteUInt32(m_hostNAT);
  WriteKey(out, "SyncID");
  out.WriteUInt64(m_syncID);
  out.EndObject();
}

void NetSessionInfo::ToText(String& out) const {
  TextOutputDataStream stream;
  WriteText(stream);
  out = stream.GetText();
}

// A bad value only turns the result false, and attributes after it are still taken. `ok &=` runs
// the read even when ok is already false; `ok = ok && ...` would leave the value unread in the
// stream.
bool NetSessionInfo::ReadFields(TextInputDataStream& in) {
  if (!BeginNetObject(in)) return false;
  bool ok = true;
  NetTextKey key;
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    const uint32_t before = in.GetPosition();
    if (!ReadNetKey(in, key)) ok = false;
    if (key.Is("MaxTeams")) {
      ok &= in.ReadUInt32(m_maxTeams);
    } else if (key.Is("MinQual")) {
      ok &= in.ReadDouble(m_minQual);
    } else if (key.Is("HostGUID")) {
      // Starts from the current id: ReadNetGuidObject changes it only when a GUID was read, so a
      // failed read puts the old value back.
      uint64_t guid = m_hostGUID.GetGUID();
      ok &= ReadNetGuidObject(in, guid);
      m_hostGUID.SetGUID(guid);
    } else if (key.Is("NumReq")) {
      ok &= in.ReadUInt32(m_numReq);
    } else if (key.Is("Ping")) {
      ok &= in.ReadFloat(m_ping);
    } else if (key.Is("RegInfo")) {
      ok &= m_regInfo.ReadText(in);
    } else if (key.Is("MaxPlayers")) {
      ok &= in.ReadUInt32(m_maxPlayers);
    } else if (key.Is("HostType")) {
      ok &= in.ReadUInt32(m_hostType);
    } else if (key.Is("GameName")) {
      WString name(kMem_Network);
      in.ReadWString(name);  // an empty value reads as null: the empty name
      ok &= !CutName(name);
      m_gameName = name;
    } else if (key.Is("Address")) {
      uint64_t guid = m_address.GetGUID();
      ok &= ReadNetGuidObject(in, guid);
      m_address.SetGUID(guid);
    } else if (key.Is("Params")) {
      ok &= m_params.ReadText(in);
    } else if (key.Is("JoinType")) {
      ok &= in.ReadUInt32(m_joinType);
    } else if (key.Is("Multiplex")) {
      ok &= in.ReadBool(m_multiplex);
    } else if (key.Is("HostNAT")) {
      ok &= in.ReadUInt32(m_hostNAT);
    } else if (key.Is("SyncID")) {
      ok &= in.ReadUInt64(m_syncID);
    } else {
      in.SkipValue();
    }
    // A pass that consumed nothing would repeat forever, so it ends the read.
    if (in.GetPosition() == before) return false;
  }
  // EndObject stands first so that it runs even when ok is false. HasError adds what the stream
  // noted itself, as the result of ReadWString is not looked at above.
  return in.EndObject() && ok && !in.HasError();
}

// A new object is handed out even when the read then fails, so the caller has it to delete in both
// cases.
bool NetSessionInfo::ReadText(TextInputDataStream& in, NetSessionInfo*& info) {
  if (!info) info = new (kMem_Network) NetSessionInfo;
  return info->ReadFields(in);
}

bool NetSessionInfo::ReadTextChecked(const char* text, uint32_t length) {
  if (length > kNetSessionInfoMaxText) return false;
  // Depth is counted outside quotes; a quoted brace is part of a name.
  uint32_t depth = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (quoted) {
      // Steps over the escaped character, so an escaped quote does not end the quoted part.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[' || c == '<') {
      // Sixteen levels pass and the seventeenth is refused. A closer at depth 0 is ignored below,
      // which keeps the unsigned count from wrapping.
      if (++depth > kNetSessionInfoMaxDepth) return false;
    } else if ((c == '}' || c == ']' || c == '>') && depth) {
      --depth;
    }
  }
  if (length == 0) return false;
  TextInputDataStream in(text, length);
  NetSessionInfo* self = this;
  return ReadText(in, self);
}

void NetSessionInfo::WriteBinary(NetWriter& writer) const {
  writer.WriteU32(m_hostType);
  const uint32_t length = m_gameName.Length();
  // The count includes the terminating zero, but an empty name is a bare 0. "Hi" goes out as 3,
  // then the bytes 48 00 69 00 00 00, low byte first.
  writer.WriteU32(length ? length + 1 : 0);
  if (length) {
    const char16_t* units = m_gameName.CStr();
    for (uint32_t i = 0; i <= length; ++i) {
      writer.WriteU8(uint8_t(units[i]));
      writer.WriteU8(uint8_t(units[i] >> 8));
    }
  }
  writer.WriteU32(m_maxPlayers);
  writer.WriteU32(m_maxTeams);
  writer.WriteU32(m_numReq);
  uint32_t word;
  // Ping and MinQual travel as bit patterns, so no digits are lost; 1.0f is sent as 3F800000.
  memcpy(&word, &m_ping, 4);
  writer.WriteU32(word);
  uint64_t wide;
  memcpy(&wide, &m_minQual, 8);
  writer.WriteU64(wide);
  writer.WriteU64(m_regInfo.GetGUID());
  m_address.Write(writer);
  writer.WriteU64(m_syncID);
  m_params.WriteBinary(writer);
  writer.WriteU32(m_hostNAT);
  writer.WriteU32(m_joinType);
  writer.WriteU8(m_multiplex ? 1 : 0);
  writer.WriteU64(m_hostGUID.GetGUID());
}

bool NetSessionInfo::ReadBinary(NetReader& reader) {
  if (!reader.ReadU32(m_hostType)) return false;
  uint32_t count = 0;
  // A unit takes two bytes: with 10 left, a count of 5 passes and 6 is refused before any unit is
  // stored. The ReadU8 results in the loop need no test for the same reason.
  if (!reader.ReadU32(count) || count > reader.Remaining() / 2) return false;
  {
    Array<char16_t> units(kMem_Temp1);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t lo = 0, hi = 0;
      reader.ReadU8(lo);
      reader.ReadU8(hi);
      units.Add(char16_t(lo | hi << 8));
    }
    // The count includes the terminator; stop at the first zero whatever it says.
    uint32_t length = 0;
    while (length < units.Count() && units[length] != 0) ++length;
    m_gameName.Assign(length ? units.Data() : nullptr, int(length));
    CutName(m_gameName);
  }
  uint32_t word = 0;
  uint64_t wide = 0;
  if (!reader.ReadU32(m_maxPlayers) || !reader.ReadU32(m_maxTeams) || !reader.ReadU32(m_numReq) ||
      !reader.ReadU32(word))
    return false;
  memcpy(&m_ping, &word, 4);
  if (!reader.ReadU64(wide)) return false;
  memcpy(&m_minQual, &wide, 8);
  if (!reader.ReadU64(wide)) return false;
  m_regInfo.SetGUID(wide);
  if (!m_address.Read(reader) || !reader.ReadU64(m_syncID)) return false;
  if (!m_params.ReadBinary(reader)) return false;
  uint8_t multiplex = 0;
  if (!reader.ReadU32(m_hostNAT) || !reader.ReadU32(m_joinType) || !reader.ReadU8(multiplex) ||
      !reader.ReadU64(wide))
    return false;
  m_multiplex = multiplex != 0;
  m_hostGUID.SetGUID(wide);
  return true;
}

void NetSessionInfo::SetRegistrationId(const NetRegistrationInfo& id) {
  if (&id != &m_regInfo) m_regInfo = id;
  const lobby::Client* client = lobby::GetClient();
  if (!client || !client->IsLoggedOn()) return;
  // A zero owner leaves the address as it was. Without a logged-on client only the registration id
  // is taken over.
  if (const uint64_t owner = client->GetLobbyOwner(m_regInfo.GetGUID())) m_address.SetGUID(owner);
}

NetSessionInfoList::NetSessionInfoList() = default;

NetSessionInfoList::~NetSessionInfoList() { Clear(); }

int32_t NetSessionInfoList::Add(const NetSessionInfo& info) {
  const int32_t handle = m_next++;
  // The list owns this copy; Remove or Clear deletes it, which ends the use of pointers from Get.
  NetSessionInfo* copy = new (kMem_Network) NetSessionInfo(info);
  m_handles.Add(handle);
  m_byRegId.Insert(copy->m_regInfo.GetGUID(), handle);
  m_byHandle.Insert(handle, copy);
  return handle;
}

void NetSessionInfoList::Remove(int32_t handle) {
  if (auto* e = m_byHandle.Find(handle)) {
    // The pointer is taken out before its entry goes, and the registration id is read before the
    // object is deleted.
    NetSessionInfo* info = e->value;
    m_byRegId.Remove(info->m_regInfo.GetGUID());
    m_byHandle.Remove(handle);
    delete info;
  }
  const int index = m_handles.Find(handle);
  if (index >= 0) m_handles.RemoveAt(uint32_t(index));
}

void NetSessionInfoList::Clear() {
  for (int32_t i = m_byHandle.NextIndex(-1); i >= 0; i = m_byHandle.NextIndex(i))
    delete m_byHandle.EntryAt(uint32_t(i)).value;
  m_byHandle.Clear();
  m_byRegId.Clear();
  m_handles.Clear();
  // Handle 0 names a new session after this, so handles from before a Clear no longer identify
  // anything.
  m_next = 0;
}

NetSessionInfo* NetSessionInfoList::Get(int32_t handle) const {
  const auto* e = m_byHandle.Find(handle);
  return e ? e->value : nullptr;
}

int32_t NetSessionInfoList::FindHandle(uint64_t regId) const {
  const auto* e = m_byRegId.Find(regId);
  return e ? e->value : -1;
}
