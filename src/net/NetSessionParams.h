#pragma once
// The numbered parameters a session is matched on. Enum parameters map a key to
// a value and match for equality; typed parameters hold a value of one of seven
// types and the comparison a search applies to it. Each key list holds the keys of
// its table in the order they were first set; every writer walks the lists.
//
// Forms: binary (little-endian counts, pairs and data; a typed parameter's Op is
// not carried) and the compact text form, e.g.
//   NetSessionParams{EnumValues={0=1;};EnumKeys=[0];TypedKeys=[7];
//                    TypedValues={7=NetTypedParam{Op=5;Data=[5,0,0,0];Type=3;};};}
// where table entries come in the order of their keys' decimal texts (10 before 9).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/String.h"

class NetReader;
class NetWriter;
class TextInputDataStream;
class TextOutputDataStream;

enum NetTypedParamType : uint32_t {
  kTP_Int8 = 1,
  kTP_Int16 = 2,
  kTP_Int32 = 3,
  kTP_Int64 = 4,
  kTP_Double = 5,
  kTP_WString = 6,
  kTP_Float = 7,
};

enum NetParamOp : uint32_t {
  kOP_Equal = 0,
  kOP_NotEqual = 1,
  kOP_Less = 2,
  kOP_Greater = 3,
  kOP_LessOrEqual = 4,
  kOP_GreaterOrEqual = 5,
};

// Most data bytes one typed parameter takes from outside.
constexpr uint32_t kNetTypedParamMaxData = 256;
// Most parameters of each kind one description takes from outside.
constexpr uint32_t kNetSessionParamsMax = 64;

// A session's registration id: for an online session, its lobby's id.
class NetRegistrationInfo {
 public:
  NetRegistrationInfo();
  ~NetRegistrationInfo();
  NetRegistrationInfo(const NetRegistrationInfo& other);
  NetRegistrationInfo& operator=(const NetRegistrationInfo& other);

  uint64_t GetGUID() const { return *m_guid; }
  void SetGUID(uint64_t guid) { *m_guid = guid; }
  // "NetRegistrationInfo{GUID=<decimal>;}".
  void WriteText(TextOutputDataStream& out) const;
  bool ReadText(TextInputDataStream& in);

 private:
  uint64_t* m_guid;
};

class NetTypedParam {
 public:
  // The value's text: decimal for the integers, "%f" for the two floating types,
  // UTF-8 for a wide string, empty for an unknown type or data shorter than the
  // type's width.
  void ToText(String& out) const;
  // Stand-alone form: Type, data length, data, Op. False (unchanged) when cut
  // or the data is over kNetTypedParamMaxData.
  void WriteBinary(NetWriter& writer) const;
  bool ReadBinary(NetReader& reader);
  // "NetTypedParam{Op=…;Data=[…];Type=…;}" as a value of the current level.
  void WriteText(TextOutputDataStream& out) const;
  bool ReadText(TextInputDataStream& in);

  uint32_t m_type = 0;
  Array<uint8_t> m_data{kMem_Network};
  uint32_t m_op = kOP_Equal;
};

class NetSessionParams {
 public:
  NetSessionParams() = default;
  ~NetSessionParams();
  NetSessionParams(const NetSessionParams& other);
  NetSessionParams& operator=(const NetSessionParams& other);

  void SetEnum(uint32_t key, uint32_t value);
  // Op starts as kOP_Equal. A search compares typed values as texts, so 10 sorts
  // before 9 and Less/Greater on numbers of different lengths surprise.
  void SetTyped(uint32_t key, uint32_t type, const void* data, uint32_t length);
  void Clear();

  bool HasEnum(uint32_t key) const { return m_enumValues.Contains(key); }
  uint32_t GetEnum(uint32_t key) const;
  // Null when the key has no entry.
  const NetTypedParam* GetTyped(uint32_t key) const;
  NetTypedParam* GetTyped(uint32_t key);
  const Array<uint32_t>& GetEnumKeys() const { return m_enumKeys; }
  const Array<uint32_t>& GetTypedKeys() const { return m_typedKeys; }
  uint32_t EnumCount() const { return m_enumValues.Count(); }
  uint32_t TypedCount() const { return m_typedValues.Count(); }

  // A listed key without an entry writes value 0 (type 0, no data), so the
  // counts always match what follows.
  void WriteBinary(NetWriter& writer) const;
  // Empties first. False when cut, a typed datum is over kNetTypedParamMaxData or
  // a count is past the bytes left; what was read stays.
  bool ReadBinary(NetReader& reader);

  void WriteText(TextOutputDataStream& out) const;
  // Table entries add to what is held, key lists replace theirs. Over
  // kNetSessionParamsMax entries of a kind are dropped, and a key list is cut to
  // the keys its table holds (each once, tables' keys missing from it appended):
  // false when anything had to be trimmed.
  bool ReadText(TextInputDataStream& in);

 private:
  void CopyFrom(const NetSessionParams& other);
  // The keys of a table in the order of their decimal texts.
  static void TextOrder(Array<uint32_t>& keys);
  bool ReadEnumValues(TextInputDataStream& in);
  bool ReadTypedValues(TextInputDataStream& in);
  static bool ReadKeys(TextInputDataStream& in, Array<uint32_t>& keys);
  bool MendKeys();

  HashTable<uint32_t, uint32_t> m_enumValues{kMem_Network};
  Array<uint32_t> m_enumKeys{kMem_Network};
  HashTable<uint32_t, NetTypedParam*> m_typedValues{kMem_Network};
  Array<uint32_t> m_typedKeys{kMem_Network};
};

// Text helpers the session description shares: "Type{GUID=<decimal>;}" objects,
// and the start of an object whose type name is not checked.
void WriteNetGuidObject(TextOutputDataStream& out, const char* type, uint64_t guid);
bool ReadNetGuidObject(TextInputDataStream& in, uint64_t& guid);
bool BeginNetObject(TextInputDataStream& in);
// An attribute's name and its "=": the name points into the stream (or its
// quoted-text buffer) until the next read.
struct NetTextKey {
  const char* text = nullptr;
  uint32_t length = 0;
  template <size_t N>
  bool Is(const char (&name)[N]) const {
    return length == N - 1 && memcmp(text, name, N - 1) == 0;
  }
};
bool ReadNetKey(TextInputDataStream& in, NetTextKey& key);
