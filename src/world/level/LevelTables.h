#pragma once
// The text and compiled forms of the keyed tables that carry level data: tables
// keyed by tile coordinate (Pair<int>) or by Name, whose values are resource
// references, tile records or further tables, and of Range<int>. A table is
// written as an object block without a class name, its entries in ascending
// case-blind order of the key's text, so the text never depends on hash order.
// Reading into a table inserts what it reads (an existing key is replaced);
// entries under other keys stay. One stream and one value per call.
#include <cstdint>
#include <cstdio>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/Pair.h"
#include "core/String.h"
#include "core/math/Range.h"
#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"

// A hash table of level data, in category Level; unlike HashTable it has an
// implicit default constructor, so tables can be the values of other tables.
template <class K, class V>
class LevelTable : public HashTable<K, V> {
 public:
  LevelTable() : HashTable<K, V>(kMem_Level) {}
  using HashTable<K, V>::HashTable;
};
DECLARE_TEMPLATE_SPELLING(LevelTable, "class LevelTable<");

template <class K, class V>
struct AttributeValueKindOf<LevelTable<K, V>> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};

namespace level_tables {

// Two integers, "<" a "," b ">" or without the angles. Bad numbers read as 0 and
// are reported to the stream.
void ReadIntPair(InputDataStream& stream, int& a, int& b);

// Keys of the tables: their text form, their compiled form and their order.
template <class K>
struct KeyForm;

template <>
struct KeyForm<Pair<int>> {
  static void Write(OutputDataStream& stream, const Pair<int>& key) {
    stream.WriteToken(kToken_OpenAngle);
    stream.WriteInt32(key.first);
    stream.WriteInt32(key.second);
    stream.WriteToken(kToken_CloseAngle);
  }
  // The angles are optional.
  static void Read(InputDataStream& stream, Pair<int>& key) {
    ReadIntPair(stream, key.first, key.second);
  }
  static void Text(const Pair<int>& key, char (&out)[32]) {
    snprintf(out, sizeof out, "<%d,%d>", key.first, key.second);
  }
  static void Compile(CompiledWords&, Array<uint8_t>& bytes, const Pair<int>& key) {
    codec_detail::AppendBytes(bytes, int32_t(key.first));
    codec_detail::AppendBytes(bytes, int32_t(key.second));
  }
  static CompiledUse Apply(Pair<int>& key, const CompiledWord*, const uint8_t* bytes) {
    key.first = codec_detail::LoadBytes<int32_t>(bytes);
    key.second = codec_detail::LoadBytes<int32_t>(bytes + 4);
    return {0, 8};
  }
};

template <>
struct KeyForm<Name> {
  static void Write(OutputDataStream& stream, const Name& key) { stream.WriteName(key); }
  static void Read(InputDataStream& stream, Name& key) { stream.ReadName(key); }
  static const char* Text(const Name& key) { return key.IsEmpty() ? "" : key.CStr(); }
  static void Compile(CompiledWords& words, Array<uint8_t>&, const Name& key) {
    words.Add(Any(key));
  }
  static CompiledUse Apply(Name& key, const CompiledWord* words, const uint8_t* bytes) {
    return ValueCodec<Name>::Apply(key, words, bytes);
  }
};

// True when a's key text sorts before b's, ignoring case.
bool KeyLess(const Pair<int>& a, const Pair<int>& b);
bool KeyLess(const Name& a, const Name& b);

// One entry's key text, made once for the sort.
struct SortedKey {
  uint32_t index;
  const char* text;  // a name's own text; null for the text in `own`
  char own[32];
};
// Orders the keys case-blind by text, texts equal but for case by their exact
// text, so the order never depends on the table's hash order.
void SortKeys(SortedKey* keys, uint32_t count);

inline const char* SortText(const Pair<int>& key, SortedKey& out) {
  KeyForm<Pair<int>>::Text(key, out.own);
  return nullptr;
}
inline const char* SortText(const Name& key, SortedKey&) { return KeyForm<Name>::Text(key); }

// The occupied entry indices of a table in key-text order.
template <class Table>
void SortedEntries(const Table& table, Array<uint32_t>& out) {
  out.Clear();
  out.SetCapacityExact(table.Count());
  Array<SortedKey> keys(kMem_Temp1);
  keys.SetCapacityExact(table.Count());
  for (int32_t i = table.NextIndex(-1); i >= 0; i = table.NextIndex(i)) {
    SortedKey* key = keys.AddDefault();
    key->index = uint32_t(i);
    key->text = SortText(table.EntryAt(uint32_t(i)).key, *key);
  }
  SortKeys(keys.Data(), keys.Count());
  for (const SortedKey& key : keys) out.Add(key.index);
}

// Makes room for `count` entries: below b + 1 buckets (b = count * 8 / 7), the
// smallest power of two above b, at least 8.
template <class Table>
void Reserve(Table& table, uint32_t count) {
  const uint32_t b = uint32_t(uint64_t(count) * 8 / 7);
  if (table.BucketCount() >= b + 1) return;
  uint32_t buckets = 8;
  while (buckets <= b) buckets <<= 1;
  table.Rehash(buckets);
}

template <class K, class V>
struct TableCodec {
  using Table = LevelTable<K, V>;

  static void Write(OutputDataStream& stream, const Table& table) {
    Array<uint32_t> order(kMem_Temp1);
    SortedEntries(table, order);
    stream.BeginObject(nullptr);
    for (uint32_t index : order) {
      const auto& entry = table.EntryAt(index);
      KeyForm<K>::Write(stream, entry.key);
      stream.WriteToken(kToken_Equals);
      ValueCodec<V>::Write(stream, entry.value);
    }
    stream.EndObject();
  }

  static void Read(InputDataStream& stream, Table& table) {
    codec_detail::ReadEntryBlock(stream, [&] {
      K key{};
      KeyForm<K>::Read(stream, key);
      stream.ExpectToken(kToken_Equals);
      V value{};
      ValueCodec<V>::Read(stream, value);
      table.Insert(key, value);
    });
  }

  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream) {
    return codec_detail::CompileEntryBlock(bytes, stream, [&] {
      K key{};
      KeyForm<K>::Read(stream, key);
      if (!stream.ExpectToken(kToken_Equals)) return -1;
      KeyForm<K>::Compile(words, bytes, key);
      return ValueCodec<V>::Compile(words, bytes, stream) ? 1 : -1;
    });
  }

  static CompiledUse Apply(Table& table, const CompiledWord* words, const uint8_t* bytes) {
    const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
    CompiledUse use{0, 4};
    table.Clear();
    Reserve(table, count);
    for (uint32_t i = 0; i < count; ++i) {
      K key{};
      use += KeyForm<K>::Apply(key, words + use.words, bytes + use.bytes);
      V value{};
      use += ValueCodec<V>::Apply(value, words + use.words, bytes + use.bytes);
      table.Insert(key, value);
    }
    return use;
  }
};

}  // namespace level_tables

// Tile ranges: "<" minimum "," maximum ">", the angles optional when read.
template <>
struct ValueCodec<Range<int>> : PlainBytesCodec<Range<int>, ValueCodec<Range<int>>> {
  static void Write(OutputDataStream& stream, const Range<int>& value) {
    stream.WriteToken(kToken_OpenAngle);
    stream.WriteInt32(value.min);
    stream.WriteInt32(value.max);
    stream.WriteToken(kToken_CloseAngle);
  }
  static void Read(InputDataStream& stream, Range<int>& value) {
    level_tables::ReadIntPair(stream, value.min, value.max);
  }
};
