#pragma once
// String tables ("StringTable", ".STbl"): the lines of one language, as records
// by line code in ascending order of the code. Reading a table adds its names to
// the line-code table, so codes follow the order names are first met. A text
// resource of the audio group, unloaded once nothing holds it; read on loader
// threads, then only read.
#include <cstdint>

#include "audio/LineCodeData.h"
#include "core/Array.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

struct StringTableEntry {
  int32_t code = -1;
  LineCodeData data;
};

// Entries sorted by code compared as unsigned, each code at most once.
class StringTableLines {
 public:
  StringTableLines() : m_entries(kMem_Localization) {}

  uint32_t Count() const { return m_entries.Count(); }
  const StringTableEntry& operator[](uint32_t i) const { return m_entries[i]; }
  const StringTableEntry* begin() const { return m_entries.begin(); }
  const StringTableEntry* end() const { return m_entries.end(); }
  // The record of a code; null when the table has none.
  const LineCodeData* Find(int32_t code) const;
  // At the sorted place; an entry of the same code is replaced.
  void Insert(int32_t code, const LineCodeData& data);
  void Clear() { m_entries.Free(); }
  bool operator==(const StringTableLines&) const = delete;

  // Reading appends entries in data order, then sorts them (when any pair is
  // out of order) and merges equal codes, the later entry winning.
  Array<StringTableEntry>& Raw() { return m_entries; }
  void SortAndMerge();

 private:
  Array<StringTableEntry> m_entries;
};
DECLARE_TYPE_SPELLING(StringTableLines, "class SortedArray<class LineCode,class LineCodeData>");
template <>
struct AttributeValueKindOf<StringTableLines> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};
// Text: an object of members, each a line-code name "=" a LineCodeData object.
// Unknown record keys are skipped and named; a record with a non-finite
// VolumeDB is refused; both on "Sound", naming the table and the line.
template <>
struct ValueCodec<StringTableLines> {
  static void Write(OutputDataStream& stream, const StringTableLines& lines);
  static void Read(InputDataStream& stream, StringTableLines& lines);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(StringTableLines& lines, const CompiledWord* words,
                           const uint8_t* bytes);
};

struct StringTable : Object {
  REFLECT_DECLARE_STRUCT(StringTable)

 public:
  StringTableLines lines;
};
DECLARE_CLASS_SPELLING(StringTable, "class StringTable");

Rs_Descriptor* StringTableDescriptor();
RS_DESCRIPTOR_OF(StringTable, StringTableDescriptor());
// Enters the type (once), before the schemas are finalised.
void RegisterStringTableType();

// A table read from text, its faults' lines naming `source`; null when the
// text holds the null marker. The caller owns the table.
StringTable* ReadStringTableText(const char* text, uint32_t size, const char* source);
// The table's text form.
String WriteStringTableText(const StringTable& table);
