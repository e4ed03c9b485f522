/*
 * Reads, writes, compiles and applies the line records of a string table, and registers the table
 * as a resource type. The text path collects entries in data order and sorts once at the end,
 * while the compiled path inserts them one by one; both end with ascending unsigned codes and the
 * later duplicate winning. Lookup is a binary search that relies on that order. A record with a
 * refused volume is logged and dropped, and its neighbours are still taken. The source name used
 * in log lines is a per-thread pointer, set only around ReadStringTableText.
 */
#include "audio/StringTable.h"

#include <algorithm>

#include "core/LineCode.h"
#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(StringTable, "class StringTable")

void StringTable::DeclareAttributes(AttributeList& list) {
  // The last argument is the key the lines have in the text form, so renaming it would make
  // existing tables unreadable.
  REFLECT_MEMBER(list, StringTable, lines, "LineCodeData");
}

namespace {

// The name of the table being read, for the lines about its records.
thread_local const char* g_stringTableSource = nullptr;

const char* StringTableSource() {
  return g_stringTableSource ? g_stringTableSource : "a string table";
}

// The first entry whose code is above `code` (unsigned order).
uint32_t StringTableUpperBound(const Array<StringTableEntry>& entries, int32_t code) {
  // With codes 2, 5, 9 a search for 5 gives 2, one past the match, which is why callers look at
  // the slot before. A code of -1 compares as 0xFFFFFFFF and so sorts last.
  uint32_t lo = 0, hi = entries.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (uint32_t(entries[mid].code) <= uint32_t(code)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A record's attributes, like the reflection's reader, but naming what it skips.
void ReadLineRecord(InputDataStream& stream, LineCodeData& record, const char* lineName) {
  record = LineCodeData();
  // A null value leaves the default record, and the caller still adds it under its name.
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  const AttributeList& list = LineCodeData::GetAttributes();
  Name typeName;
  stream.BeginObject(typeName);
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    // The position before the entry lets the stall check below end the loop on malformed input
    // that makes no progress.
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (Attribute* attribute = FindAttribute(key.CStr(), list)) {
      attribute->Read(&record, stream);
    } else {
      LOG_WARN(kLogCh_Sound, "%s: line '%s': unknown key '%s' skipped", StringTableSource(),
               lineName, key.CStr());
      // The value has to be consumed too, or the next pass would read it as a key.
      stream.SkipValue();
    }
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  stream.EndObject();
}

void RefuseLineRecord(const char* lineName) {
  LOG_ERROR(kLogCh_Sound, "%s: line '%s' refused: its VolumeDB is not finite", StringTableSource(),
            lineName);
}

}  // namespace

const LineCodeData* StringTableLines::Find(int32_t code) const {
  // Zero means the table is empty or every code is above the one sought, so there is no slot
  // before to compare.
  const uint32_t at = StringTableUpperBound(m_entries, code);
  if (at == 0 || m_entries[at - 1].code != code) return nullptr;
  return &m_entries[at - 1].data;
}

void StringTableLines::Insert(int32_t code, const LineCodeData& data) {
  const uint32_t at = StringTableUpperBound(m_entries, code);
  if (at > 0 && m_entries[at - 1].code == code) {
    m_entries[at - 1].data = data;
    return;
  }
  StringTableEntry entry;
  entry.code = code;
  entry.data = data;
  // The upper bound is already the sorted place: everything before it is smaller, everything from
  // it on is larger.
  m_entries.InsertAt(at, entry);
}

void StringTableLines::SortAndMerge() {
  const uint32_t count = m_entries.Count();
  bool ordered = true;
  // Counting down to 2 keeps i - 2 from wrapping, so tables of no or one entry skip the loop.
  // Equal neighbours count as ordered, since the merge below handles them.
  for (uint32_t i = count; i > 1; --i)
    if (uint32_t(m_entries[i - 2].code) > uint32_t(m_entries[i - 1].code)) {
      ordered = false;
      break;
    }
  // Stable, so the later of two equal codes in the data stays the later one.
  if (!ordered)
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const StringTableEntry& a, const StringTableEntry& b) {
                       return uint32_t(a.code) < uint32_t(b.code);
                     });
  // Compacts in place, with `kept` as the next free slot. Codes 4, 4, 9 with data A, B, C: B
  // overwrites A in slot 0, C moves to slot 1, and the tail past 2 is removed.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (kept > 0 && m_entries[kept - 1].code == m_entries[i].code) {
      m_entries[kept - 1].data = std::move(m_entries[i].data);
    } else {
      if (kept != i) m_entries[kept] = std::move(m_entries[i]);
      ++kept;
    }
  }
  while (m_entries.Count() > kept) m_entries.RemoveAt(m_entries.Count() - 1);
  m_entries.Compact();
}

void ValueCodec<StringTableLines>::Write(OutputDataStream& stream, const StringTableLines& lines) {
  stream.BeginObject(nullptr);
  for (const StringTableEntry& e : lines) {
    // Written by name because the code numbers depend on the order in which names were met.
    stream.WriteCString(LineCode::GetName(e.code));
    stream.WriteToken(kToken_Equals);
    ValueCodec<LineCodeData>::Write(stream, e.data);
  }
  stream.EndObject();
}

void ValueCodec<StringTableLines>::Read(InputDataStream& stream, StringTableLines& lines) {
  lines.Clear();
  Array<StringTableEntry>& raw = lines.Raw();
  codec_detail::ReadEntryBlock(stream, [&] {
    String name;
    stream.ReadString(name);
    int code = -1;
    LineCode::FromText(code, name.CStr());
    stream.ExpectToken(kToken_Equals, true);
    StringTableEntry entry;
    entry.code = code;
    // Called only to drop a refusal left by an earlier read, so the check after the record
    // concerns this record alone.
    LineCodeData::TakeRefusedVolume();
    ReadLineRecord(stream, entry.data, name.CStr());
    if (LineCodeData::TakeRefusedVolume()) {
      RefuseLineRecord(name.CStr());
      // Leaves only this entry's callback, so the refused record is not added.
      return;
    }
    raw.Add(std::move(entry));
  });
  lines.SortAndMerge();
}

bool ValueCodec<StringTableLines>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                           InputDataStream& stream) {
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    String name;
    stream.ReadString(name);
    int code = -1;
    LineCode::FromText(code, name.CStr());
    // The number is stored, not the name, so the compiled bytes fit only the line-code table that
    // assigned it. Apply expects this layout: a four-byte count, then for each entry its four-byte
    // code followed by the record's bytes.
    codec_detail::AppendBytes(bytes, int32_t(code));
    stream.ExpectToken(kToken_Equals, true);
    if (!ValueCodec<LineCodeData>::Compile(words, bytes, stream)) return -1;
    return 1;
  });
}

CompiledUse ValueCodec<StringTableLines>::Apply(StringTableLines& lines, const CompiledWord* words,
                                                const uint8_t* bytes) {
  lines.Clear();
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  // No words used yet, and four bytes for the count just read; the first code is therefore at byte
  // 4 and its record at byte 8.
  CompiledUse use{0, 4};
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t code = codec_detail::LoadBytes<int32_t>(bytes + use.bytes);
    use.bytes += 4;
    LineCodeData record;
    LineCodeData::TakeRefusedVolume();
    // The use is added before the refusal check, since a skipped record must still move both
    // offsets on to the next entry.
    use += ValueCodec<LineCodeData>::Apply(record, words + use.words, bytes + use.bytes);
    if (LineCodeData::TakeRefusedVolume()) {
      RefuseLineRecord(LineCode::GetName(code));
      continue;
    }
    // Compiled entries keep the order of the source text and may repeat a code, which Insert
    // settles by replacing.
    lines.Insert(code, record);
  }
  return use;
}

// ---- The resource type ----

namespace {

RsObjectManager<StringTable> g_stringTableManager(kMem_Localization);

Rs_Descriptor g_stringTableDescriptor("StringTable", "STbl",
                                      "The String table that contains linecode data and text",
                                      uint32_t(sizeof(StringTable)), kRsCat_Audio,
                                      kRsFlag_UnloadUnreferenced, 0, 0, &g_stringTableManager);

}  // namespace

Rs_Descriptor* StringTableDescriptor() { return &g_stringTableDescriptor; }

void RegisterStringTableType() {
  // A type index already given means the type is registered, so repeated calls do nothing.
  if (g_stringTableDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_stringTableDescriptor, &StringTable::GetAttributes,
                          &RsClassTextFunctions<StringTable>::Write,
                          &RsClassTextFunctions<StringTable>::Read);
  (void)LineCodeData::GetAttributes();
}

StringTable* ReadStringTableText(const char* text, uint32_t size, const char* source) {
  RegisterStringTableType();
  // Borrowed, not copied: the caller's string must last for this call, and the pointer is reset
  // afterwards so that later log lines cannot use a stale one.
  g_stringTableSource = source;
  TextInputDataStream in(text, size);
  void* slot = nullptr;
  RsClassTextFunctions<StringTable>::Read(&slot, in);
  g_stringTableSource = nullptr;
  return static_cast<StringTable*>(slot);
}

String WriteStringTableText(const StringTable& table) {
  TextOutputDataStream out;
  RsClassTextFunctions<StringTable>::Write(&table, out);
  return out.GetText();
}
