/*
 * Converts session parameters between memory, text and binary, and supplies the text helpers for
 * objects holding one 64-bit id. A NetSessionParams keeps plain values and owned NetTypedParam
 * objects in two hash tables, each with a key list that records order. The setters keep table and
 * list in step; text carries them separately, so ReadText ends with MendKeys to make them agree.
 * Binary writing walks the lists and reading goes through the setters. The text readers go on past
 * a bad value and answer false, but stop at a pass that consumes nothing.
 */
#include "net/NetSessionParams.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/MemoryManager.h"
#include "core/Sort.h"
#include "net/NetMessage.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

NetRegistrationInfo::NetRegistrationInfo() : m_guid(new (kMem_Network) uint64_t(0)) {}
NetRegistrationInfo::~NetRegistrationInfo() { delete m_guid; }
NetRegistrationInfo::NetRegistrationInfo(const NetRegistrationInfo& other)
    : m_guid(new (kMem_Network) uint64_t(*other.m_guid)) {}
NetRegistrationInfo& NetRegistrationInfo::operator=(const NetRegistrationInfo& other) {
  *m_guid = *other.m_guid;
  return *this;
}

// The type name may be left out: a text that starts with the brace is accepted. A name that is
// present is read but not compared with anything.
bool BeginNetObject(TextInputDataStream& in) {
  // The type name is read as a plain text: interning names from other players'
  // texts would grow the process's name table without bound.
  if (in.PeekChar() != '{') {
    const char* type;
    uint32_t length;
    if (!in.ReadText(type, length)) return false;
  }
  return in.ExpectToken(kToken_OpenBrace);
}

bool ReadNetKey(TextInputDataStream& in, NetTextKey& key) {
  // Callers reuse one key object, so a failed read must not leave the previous attribute's length
  // in it.
  if (!in.ReadText(key.text, key.length)) key.length = 0;
  return in.ExpectToken(kToken_Equals);
}

// One-attribute objects that hold a 64-bit id: "Type{GUID=<decimal>;}".
void WriteNetGuidObject(TextOutputDataStream& out, const char* type, uint64_t guid) {
  out.BeginObject(type);
  out.WriteRaw("GUID");
  out.WriteToken(kToken_Equals);
  out.WriteUInt64(guid);
  out.EndObject();
}

// Changes guid only when a GUID value was read; of several, the last readable one stays. A bad
// value does not end the loop at once, so the attributes after it are still passed over.
bool ReadNetGuidObject(TextInputDataStream& in, uint64_t& guid) {
  if (!BeginNetObject(in)) return false;
  bool ok = true;
  NetTextKey key;
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    const uint32_t before = in.GetPosition();
    if (!ReadNetKey(in, key)) ok = false;
    if (key.Is("GUID")) {
      uint64_t value = 0;
      if (in.ReadUInt64(value)) guid = value;
      else ok = false;
    } else {
      in.SkipValue();
    }
    if (in.GetPosition() == before) return false;
  }
  return in.EndObject() && ok;
}

void NetRegistrationInfo::WriteText(TextOutputDataStream& out) const {
  WriteNetGuidObject(out, "NetRegistrationInfo", *m_guid);
}

bool NetRegistrationInfo::ReadText(TextInputDataStream& in) {
  return ReadNetGuidObject(in, *m_guid);
}

namespace {

template <class T>
T LoadValue(const uint8_t* bytes) {
  // memcpy, because a byte array promises no alignment for T. The caller checks that enough bytes
  // are there.
  T value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

// Width 0 lets a string of any length pass the length test in ToText, the empty one included;
// UINT32_MAX marks a type that has no text.
uint32_t TypeWidth(uint32_t type) {
  switch (type) {
    case kTP_Int8:
      return 1;
    case kTP_Int16:
      return 2;
    case kTP_Int32:
    case kTP_Float:
      return 4;
    case kTP_Int64:
    case kTP_Double:
      return 8;
    case kTP_WString:
      return 0;
    default:
      return UINT32_MAX;
  }
}

}  // namespace

void NetTypedParam::ToText(String& out) const {
  out.Assign("");
  const uint32_t width = TypeWidth(m_type);
  const uint32_t count = m_data.Count();
  // Too few bytes for the type give the empty text. For a number, bytes past its width are
  // ignored: an Int16 holding four shows the first two.
  if (width == UINT32_MAX || count < width) return;
  const uint8_t* bytes = m_data.Data();
  char text[64];
  switch (m_type) {
    case kTP_Int8:
      snprintf(text, sizeof text, "%d", int(int8_t(bytes[0])));
      break;
    case kTP_Int16:
      snprintf(text, sizeof text, "%d", int(LoadValue<int16_t>(bytes)));
      break;
    case kTP_Int32:
      snprintf(text, sizeof text, "%d", LoadValue<int32_t>(bytes));
      break;
    case kTP_Int64:
      snprintf(text, sizeof text, "%lld", (long long)LoadValue<int64_t>(bytes));
      break;
    case kTP_Double:
      snprintf(text, sizeof text, "%f", LoadValue<double>(bytes));
      break;
    case kTP_Float:
      snprintf(text, sizeof text, "%f", double(LoadValue<float>(bytes)));
      break;
    case kTP_WString: {
      WString wide;
      Array<char16_t> units(kMem_Temp1);
      // Low byte first. An odd last byte is left out, so 5 bytes give two units.
      for (uint32_t i = 0; i + 1 < count; i += 2) units.Add(char16_t(bytes[i] | bytes[i + 1] << 8));
      wide.Assign(units.Data(), int(units.Count()));
      wide.ToString(out);
      return;
    }
    default:
      return;
  }
  out.Assign(text);
}

void NetTypedParam::WriteBinary(NetWriter& writer) const {
  writer.WriteU32(m_type);
  writer.WriteBytes(m_data.Data(), m_data.Count());  // count, then the bytes
  writer.WriteU32(m_op);
}

bool NetTypedParam::ReadBinary(NetReader& reader) {
  // Everything is read into locals first, so a failed read leaves the parameter as it was.
  uint32_t type = 0, op = 0;
  Array<uint8_t> data(kMem_Network);
  if (!reader.ReadU32(type) || !reader.ReadBytes(data, kNetTypedParamMaxData) ||
      !reader.ReadU32(op))
    return false;
  m_type = type;
  m_data = static_cast<Array<uint8_t>&&>(data);
  m_op = op;
  return true;
}

void NetTypedParam::WriteText(TextOutputDataStream& out) const {
  out.BeginObject("NetTypedParam");
  out.WriteRaw("Op");
  out.WriteToken(kToken_Equals);
  out.WriteUInt32(m_op);
  out.WriteRaw("Data");
  out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenBracket);
  for (uint8_t b : m_data) out.WriteUInt8(b);
  out.WriteToken(kToken_CloseBracket);
  out.WriteRaw("Type");
  out.WriteToken(kToken_Equals);
  out.WriteUInt32(m_type);
  out.EndObject();
}

bool NetTypedParam::ReadText(TextInputDataStream& in) {
  if (!BeginNetObject(in)) return false;
  bool ok = true;
  NetTextKey key;
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    const uint32_t before = in.GetPosition();
    if (!ReadNetKey(in, key)) ok = false;
    if (key.Is("Op")) {
      ok &= in.ReadUInt32(m_op);
    } else if (key.Is("Type")) {
      ok &= in.ReadUInt32(m_type);
    } else if (key.Is("Data")) {
      // A second Data attribute replaces the first instead of adding to it.
      m_data.Clear();
      if (!in.ExpectOpenBracket()) return false;
      while (!in.ExpectToken(kToken_CloseBracket, true)) {
        if (in.AtEnd()) return false;
        const uint32_t at = in.GetPosition();
        uint8_t b = 0;
        if (!in.ReadUInt8(b)) ok = false;
        // Elements past the bound are read but not kept, so the stream still gets to the closing
        // bracket. An unreadable element within the bound takes a place all the same, which keeps
        // the offsets of the bytes after it.
        if (m_data.Count() < kNetTypedParamMaxData) m_data.Add(b);
        else ok = false;
        if (in.GetPosition() == at) return false;
      }
    } else {
      in.SkipValue();
    }
    if (in.GetPosition() == before) return false;
  }
  return in.EndObject() && ok;
}

NetSessionParams::~NetSessionParams() { Clear(); }

NetSessionParams::NetSessionParams(const NetSessionParams& other) { CopyFrom(other); }

NetSessionParams& NetSessionParams::operator=(const NetSessionParams& other) {
  // Assigning a set to itself would otherwise delete the parameters about to be copied.
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

// The typed table must be empty here, or an object already under one of the keys could lose its
// owner; the copy constructor starts empty and the assignment calls Clear first. Each
// NetTypedParam is cloned, so the two sets can be changed and destroyed apart.
void NetSessionParams::CopyFrom(const NetSessionParams& other) {
  m_enumValues = other.m_enumValues;
  m_enumKeys = other.m_enumKeys;
  m_typedKeys = other.m_typedKeys;
  for (int32_t i = other.m_typedValues.NextIndex(-1); i >= 0;
       i = other.m_typedValues.NextIndex(i)) {
    const auto& e = other.m_typedValues.EntryAt(uint32_t(i));
    m_typedValues.Insert(e.key, new (kMem_Network) NetTypedParam(*e.value));
  }
}

void NetSessionParams::Clear() {
  for (int32_t i = m_typedValues.NextIndex(-1); i >= 0; i = m_typedValues.NextIndex(i))
    delete m_typedValues.EntryAt(uint32_t(i)).value;
  m_typedValues.Clear();
  m_enumValues.Clear();
  m_enumKeys.Clear();
  m_typedKeys.Clear();
}

void NetSessionParams::SetEnum(uint32_t key, uint32_t value) {
  // The test has to come before the insert, or a new key would look known and miss the list.
  // Setting 7, 3 and 7 again leaves the list as 7, 3.
  if (!m_enumValues.Contains(key)) m_enumKeys.Add(key);
  m_enumValues.Insert(key, value);
}

void NetSessionParams::SetTyped(uint32_t key, uint32_t type, const void* data, uint32_t length) {
  // A null slot marks a new key. For a known one the object is refilled in place, so a pointer
  // from GetTyped stays usable and the key keeps its place in the list, while the operator returns
  // to kOP_Equal.
  NetTypedParam** slot = m_typedValues.FindOrInsert(key, nullptr);
  if (!*slot) {
    *slot = new (kMem_Network) NetTypedParam;
    m_typedKeys.Add(key);
  }
  NetTypedParam& param = **slot;
  param.m_type = type;
  param.m_op = kOP_Equal;
  param.m_data.Clear();
  if (data && length) param.m_data.Append(static_cast<const uint8_t*>(data), length);
}

uint32_t NetSessionParams::GetEnum(uint32_t key) const {
  const auto* e = m_enumValues.Find(key);
  return e ? e->value : 0;
}

const NetTypedParam* NetSessionParams::GetTyped(uint32_t key) const {
  const auto* e = m_typedValues.Find(key);
  return e ? e->value : nullptr;
}

NetTypedParam* NetSessionParams::GetTyped(uint32_t key) {
  auto* e = m_typedValues.Find(key);
  return e ? e->value : nullptr;
}

// Walks the key lists, not the tables, so ReadBinary adds the keys in the same order. A typed
// parameter's operator is not sent; after a read it is the kOP_Equal that SetTyped gives.
void NetSessionParams::WriteBinary(NetWriter& writer) const {
  writer.WriteU32(m_enumKeys.Count());
  for (uint32_t key : m_enumKeys) {
    writer.WriteU32(key);
    writer.WriteU32(GetEnum(key));
  }
  writer.WriteU32(m_typedKeys.Count());
  for (uint32_t key : m_typedKeys) {
    const NetTypedParam* param = GetTyped(key);
    writer.WriteU32(key);
    // A listed key with no parameter still sends type 0 and count 0, which keeps the entry's
    // layout whole for the reader.
    writer.WriteU32(param ? param->m_type : 0);
    // Count, then the bytes.
    if (param) writer.WriteBytes(param->m_data.Data(), param->m_data.Count());
    else writer.WriteU32(0);
  }
}

bool NetSessionParams::ReadBinary(NetReader& reader) {
  Clear();
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // A pair takes 8 bytes, so 20 bytes left allow a count of 2. Dividing the bytes avoids the
  // overflow that multiplying the count could bring.
  if (count > reader.Remaining() / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key = 0, value = 0;
    if (!reader.ReadU32(key) || !reader.ReadU32(value)) return false;
    SetEnum(key, value);
  }
  if (!reader.ReadU32(count)) return false;
  // Key, type and byte count take 12 bytes even without data, so 30 bytes left allow 2 entries.
  if (count > reader.Remaining() / 12) return false;
  Array<uint8_t> data(kMem_Network);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key = 0, type = 0;
    if (!reader.ReadU32(key) || !reader.ReadU32(type) ||
        !reader.ReadBytes(data, kNetTypedParamMaxData))
      return false;
    SetTyped(key, type, data.Data(), data.Count());
  }
  return true;
}

void NetSessionParams::TextOrder(Array<uint32_t>& keys) {
  // Decimal texts compare as their digit strings: each key's text is made once.
  struct Keyed {
    // The largest key, 4294967295, has 10 digits. to_chars adds no terminator, so a zero is put
    // after the last digit.
    char text[12];
    uint32_t key;
  };
  InlineArray<Keyed, 16> keyed(kMem_Temp1);
  for (uint32_t key : keys) {
    Keyed* k = keyed.AddDefault();
    k->key = key;
    *std::to_chars(k->text, k->text + 11, key).ptr = 0;
  }
  // Text order puts 9, 10 and 100 as 10, 100, 9.
  StableSort(keyed.Data(), keyed.Count(),
             [](const Keyed& a, const Keyed& b) { return strcmp(a.text, b.text) < 0; });
  for (uint32_t i = 0; i < keyed.Count(); ++i) keys[i] = keyed[i].key;
}

void NetSessionParams::WriteText(TextOutputDataStream& out) const {
  Array<uint32_t> order(kMem_Temp1);
  out.BeginObject("NetSessionParams");
  out.WriteRaw("EnumValues");
  out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenBrace);
  // The table's own order depends on its layout, so the keys are collected and sorted; the same
  // entries then give the same text.
  for (int32_t i = m_enumValues.NextIndex(-1); i >= 0; i = m_enumValues.NextIndex(i))
    order.Add(m_enumValues.EntryAt(uint32_t(i)).key);
  TextOrder(order);
  for (uint32_t key : order) {
    out.WriteUInt32(key);
    out.WriteToken(kToken_Equals);
    out.WriteUInt32(GetEnum(key));
  }
  out.WriteToken(kToken_CloseBrace);
  out.WriteRaw("EnumKeys");
  out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenBracket);
  // Unsorted, since the order of the keys is what the lists record.
  for (uint32_t key : m_enumKeys) out.WriteUInt32(key);
  out.WriteToken(kToken_CloseBracket);
  out.WriteRaw("TypedKeys");
  out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenBracket);
  for (uint32_t key : m_typedKeys) out.WriteUInt32(key);
  out.WriteToken(kToken_CloseBracket);
  out.WriteRaw("TypedValues");
  out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenBrace);
  order.Clear();
  for (int32_t i = m_typedValues.NextIndex(-1); i >= 0; i = m_typedValues.NextIndex(i))
    order.Add(m_typedValues.EntryAt(uint32_t(i)).key);
  TextOrder(order);
  for (uint32_t key : order) {
    out.WriteUInt32(key);
    out.WriteToken(kToken_Equals);
    GetTyped(key)->WriteText(out);
  }
  out.WriteToken(kToken_CloseBrace);
  out.EndObject();
}

// Fills only the table; MendKeys later brings m_enumKeys in line. In a full table a key already
// held can still be set, while a new one is read, dropped and reported by the false result.
bool NetSessionParams::ReadEnumValues(TextInputDataStream& in) {
  if (!in.ExpectToken(kToken_OpenBrace)) return false;
  bool ok = true;
  while (!in.ExpectToken(kToken_CloseBrace, true)) {
    if (in.AtEnd()) return false;
    const uint32_t before = in.GetPosition();
    uint32_t key = 0, value = 0;
    ok &= in.ReadUInt32(key);
    if (!in.ExpectToken(kToken_Equals)) return false;
    ok &= in.ReadUInt32(value);
    if (m_enumValues.Contains(key) || m_enumValues.Count() < kNetSessionParamsMax)
      m_enumValues.Insert(key, value);
    else ok = false;
    if (in.GetPosition() == before) return false;
  }
  return ok;
}

bool NetSessionParams::ReadTypedValues(TextInputDataStream& in) {
  if (!in.ExpectToken(kToken_OpenBrace)) return false;
  bool ok = true;
  while (!in.ExpectToken(kToken_CloseBrace, true)) {
    if (in.AtEnd()) return false;
    const uint32_t before = in.GetPosition();
    uint32_t key = 0;
    ok &= in.ReadUInt32(key);
    if (!in.ExpectToken(kToken_Equals)) return false;
    // Read into a local first, so a parameter that a full table has no room for is still consumed.
    // One read only in part is stored with what it got.
    NetTypedParam param;
    if (!param.ReadText(in)) ok = false;
    NetTypedParam** slot = nullptr;
    if (auto* e = m_typedValues.Find(key)) slot = &e->value;
    else if (m_typedValues.Count() < kNetSessionParamsMax)
      slot = m_typedValues.FindOrInsert(key, nullptr);
    if (slot) {
      if (!*slot) *slot = new (kMem_Network) NetTypedParam;
      **slot = param;
    } else {
      ok = false;
    }
    if (in.GetPosition() == before) return false;
  }
  return ok;
}

// Duplicates and keys without a value are accepted here, as the tables may come later in the text;
// MendKeys removes them.
bool NetSessionParams::ReadKeys(TextInputDataStream& in, Array<uint32_t>& keys) {
  keys.Clear();
  if (!in.ExpectOpenBracket()) return false;
  bool ok = true;
  while (!in.ExpectToken(kToken_CloseBracket, true)) {
    if (in.AtEnd()) return false;
    const uint32_t before = in.GetPosition();
    uint32_t key = 0;
    ok &= in.ReadUInt32(key);
    if (keys.Count() < kNetSessionParamsMax) keys.Add(key);
    else ok = false;
    if (in.GetPosition() == before) return false;
  }
  return ok;
}

// Makes each list name every key of its table once and nothing else, as WriteBinary sends only
// listed keys. With 3, 7 and 9 in the table and the list 7, 7, 5, the second 7 and the 5 are
// dropped and 3 and 9 added, giving 7, 3, 9 and the answer false.
bool NetSessionParams::MendKeys() {
  bool kept = true;
  auto mend = [&kept](Array<uint32_t>& keys, auto contains, auto eachKey) {
    Array<uint32_t> mended(kMem_Network);
    for (uint32_t key : keys) {
      if (contains(key) && mended.Find(key) < 0) mended.Add(key);
      else kept = false;
    }
    Array<uint32_t> missing(kMem_Temp1);
    eachKey([&](uint32_t key) {
      if (mended.Find(key) < 0) missing.Add(key);
    });
    // Keys only the table knew go last, in a fixed order, whatever the table's layout.
    StableSort(missing.Data(), missing.Count(), [](uint32_t a, uint32_t b) { return a < b; });
    if (missing.Count()) kept = false;
    for (uint32_t key : missing) mended.Add(key);
    keys = static_cast<Array<uint32_t>&&>(mended);
  };
  mend(
      m_enumKeys, [this](uint32_t key) { return m_enumValues.Contains(key); },
      [this](auto visit) {
        for (int32_t i = m_enumValues.NextIndex(-1); i >= 0; i = m_enumValues.NextIndex(i))
          visit(m_enumValues.EntryAt(uint32_t(i)).key);
      });
  mend(
      m_typedKeys, [this](uint32_t key) { return m_typedValues.Contains(key); },
      [this](auto visit) {
        for (int32_t i = m_typedValues.NextIndex(-1); i >= 0; i = m_typedValues.NextIndex(i))
          visit(m_typedValues.EntryAt(uint32_t(i)).key);
      });
  return kept;
}

// The tables are not cleared first, so parameters already held stay unless the text gives their
// key again, and MendKeys lists those that the text's key lists leave out.
bool NetSessionParams::ReadText(TextInputDataStream& in) {
  if (!BeginNetObject(in)) return false;
  bool ok = true;
  NetTextKey key;
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    const uint32_t before = in.GetPosition();
    if (!ReadNetKey(in, key)) ok = false;
    if (key.Is("EnumValues")) ok &= ReadEnumValues(in);
    else if (key.Is("EnumKeys")) ok &= ReadKeys(in, m_enumKeys);
    else if (key.Is("TypedKeys")) ok &= ReadKeys(in, m_typedKeys);
    else if (key.Is("TypedValues")) ok &= ReadTypedValues(in);
    else in.SkipValue();
    if (in.GetPosition() == before) {
      // Breaks instead of returning, so the lists are mended even after a read that got stuck.
      ok = false;
      break;
    }
  }
  ok &= in.EndObject();
  // MendKeys stands before ok because && would skip it after a failure, leaving lists and tables
  // apart.
  return MendKeys() && ok;
}
