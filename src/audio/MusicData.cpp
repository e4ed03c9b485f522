/*
 * Reads, writes, compiles and applies music sets and the table of music names. Both keyed tables
 * share four templates that handle a block of "key = value" entries; the codecs add what happens
 * to an entry once it is read. States pass CheckMusicState before they are filed, on the text path
 * as well as the compiled one, while name entries have their keys cut to a maximum length.
 * RegisterMusicDataTypes makes both resource types known, and ReadMusicSetText calls it before it
 * reads a set straight from text.
 */
#include "audio/MusicData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(MusicState, "class MusicState")
REFLECT_DEFINE_STRUCT(MusicSet, "class MusicSet")
REFLECT_DEFINE_STRUCT(MusicNameData, "class MusicNameData")
REFLECT_DEFINE_STRUCT(MusicNameTable, "class MusicNameTable")

void RegisterMusicTransitionRules() {
  if (EnumRegistry::IsRegistered(EnumRegistry::KeyOf<MusicTransitionRules>())) return;
  EnumRegistry::Register("kMTR_Anytime", kMTR_Anytime);
  EnumRegistry::Register("kMTR_OnBeat", kMTR_OnBeat);
  EnumRegistry::Register("kMTR_OnMeasure", kMTR_OnMeasure);
}

void MusicState::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MusicState, musicCue, "MusicCue");
  REFLECT_MEMBER(list, MusicState, isMultiChannel, "IsMultiChannel");
  REFLECT_MEMBER(list, MusicState, loops, "Loops")->SetDefault(Any(true));
  REFLECT_MEMBER(list, MusicState, transitionRule, "TransitionRule")
      ->SetDefault(Any(kMTR_OnMeasure));
  REFLECT_MEMBER(list, MusicState, tempo, "Tempo");
  REFLECT_MEMBER(list, MusicState, leadInTime, "LeadInTime");
  REFLECT_MEMBER(list, MusicState, loopPoints, "LoopPoints");
  REFLECT_MEMBER(list, MusicState, loopInterval, "LoopInterval");
  REFLECT_MEMBER(list, MusicState, chantDuckAmount, "ChantDuckAmount")->SetDefault(Any(1.f));
  REFLECT_MEMBER(list, MusicState, keyName, "KeyName");
}

void MusicSet::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MusicSet, musicStates, "MusicStates");
  REFLECT_MEMBER(list, MusicSet, minTimeBetweenStates, "MinTimeBetweenStates")
      ->SetDefault(Any(30.f));
  REFLECT_MEMBER(list, MusicSet, sequenceMusicStates, "SequenceMusicStates");
}

void MusicNameData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MusicNameData, songLineCode, "SongLineCode");
  REFLECT_MEMBER(list, MusicNameData, artistLineCode, "ArtistLineCode");
}

void MusicNameTable::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MusicNameTable, entries, "MusicNameData");
}

// Null for a null reference, a set that cannot be had or an unknown name. The result points into
// the set's own table, so it must not be kept past a change to that table or the end of the set.
MusicState* MusicSet::FindState(const RsRef<MusicSet>& set, const Name& name) {
  if (set.IsNull()) return nullptr;
  MusicSet* loaded = set.Get();
  if (!loaded) return nullptr;
  auto* entry = loaded->musicStates.Find(name);
  return entry ? &entry->value : nullptr;
}

// An empty result means the state is accepted. Otherwise it names the first value that is not
// finite, with its numbers: loop points from 0 to infinity give "LoopPoints 0 inf". The keys are
// spelled as in DeclareAttributes, so the log line can be matched to the text.
String CheckMusicState(const MusicState& state) {
  String why;
  const struct {
    const char* key;
    // LeadInTime is a single number; its second place is filled with 0, which passes the test.
    float a, b;
  } values[] = {{"LeadInTime", state.leadInTime, 0.f},
                {"LoopPoints", state.loopPoints.min, state.loopPoints.max},
                {"LoopInterval", state.loopInterval.min, state.loopInterval.max}};
  for (const auto& v : values)
    if (!std::isfinite(v.a) || !std::isfinite(v.b)) {
      why.Format("%s %g %g", v.key, double(v.a), double(v.b));
      break;
    }
  return why;
}

// ---- Table text ----

namespace {

// Entries in ascending order of the keys' text, case aside: the text does not
// depend on the slot order.
template <class Table>
Array<const typename Table::Entry*> MusicSortedEntries(const Table& table) {
  // The array holds pointers into the table, so the table must not change while the result is in
  // use.
  Array<const typename Table::Entry*> entries(kMem_Temp1);
  for (int32_t s = table.NextIndex(-1); s >= 0; s = table.NextIndex(s))
    entries.Add(&table.EntryAt(uint32_t(s)));
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    const int c = strcasecmp(a->key.CStr(), b->key.CStr());
    // Keys equal but for case are ordered by their exact bytes, "Beat" before "beat"; without this
    // their order would be left to the sort.
    return c != 0 ? c < 0 : strcmp(a->key.CStr(), b->key.CStr()) < 0;
  });
  return entries;
}

template <class Table, class Value>
void WriteMusicTable(OutputDataStream& stream, const Table& table) {
  stream.BeginObject(nullptr);
  for (const auto* e : MusicSortedEntries(table)) {
    ValueCodec<Name>::Write(stream, e->key);
    stream.WriteToken(kToken_Equals);
    ValueCodec<Value>::Write(stream, e->value);
  }
  stream.EndObject();
}

// `take(key, value, errorsBefore)` files one entry read.
template <class Value, class Take>
void ReadMusicTable(InputDataStream& stream, Take&& take) {
  // The flag given to `take` is true only when the stream had no error before the value and has
  // one after it. An error that was there already, from an earlier entry or from this key, is not
  // blamed on this value.
  codec_detail::ReadEntryBlock(stream, [&] {
    Name key;
    ValueCodec<Name>::Read(stream, key);
    stream.ExpectToken(kToken_Equals, true);
    const bool clean = !stream.HasError();
    // Made anew for each entry, so that attributes the text leaves out do not keep the previous
    // entry's values.
    Value value;
    ValueCodec<Value>::Read(stream, value);
    take(key, value, clean && stream.HasError());
  });
}

// Key first, then value, the order ApplyMusicTable reads them in; the two must change together.
// The callback returns 1 for an entry compiled and -1 for a failure.
template <class Value>
bool CompileMusicTable(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream) {
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    if (!ValueCodec<Name>::Compile(words, bytes, stream)) return -1;
    stream.ExpectToken(kToken_Equals, true);
    if (!ValueCodec<Value>::Compile(words, bytes, stream)) return -1;
    return 1;
  });
}

template <class Value, class Take>
CompiledUse ApplyMusicTable(const CompiledWord* words, const uint8_t* bytes, Take&& take) {
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  // The entry count takes the first 4 bytes and no words. From there `use` is the running offset:
  // if a key took 1 word and its value 5 words and 8 bytes, the next key would start at word 6,
  // byte 12.
  CompiledUse use{0, 4};
  for (uint32_t i = 0; i < count; ++i) {
    Name key;
    use += ValueCodec<Name>::Apply(key, words + use.words, bytes + use.bytes);
    Value value;
    use += ValueCodec<Value>::Apply(value, words + use.words, bytes + use.bytes);
    take(key, value);
  }
  return use;
}

// The name of the set being read, for the lines about its states.
thread_local const char* g_musicSetSource = nullptr;

}  // namespace

void ValueCodec<MusicStateTable>::Write(OutputDataStream& stream, const MusicStateTable& table) {
  WriteMusicTable<MusicStateTable, MusicState>(stream, table);
}

// The table is emptied first, so the text replaces what it held. A refused state is logged and
// left out, while those already filed stay. When a key comes twice, the later accepted state
// overwrites the earlier one.
void ValueCodec<MusicStateTable>::Read(InputDataStream& stream, MusicStateTable& table) {
  table.Clear();
  ReadMusicTable<MusicState>(stream, [&](const Name& key, const MusicState& state, bool faulty) {
    const char* source = g_musicSetSource ? g_musicSetSource : "a music set";
    if (faulty) {
      LOG_ERROR(kLogCh_Sound, "%s: music state '%s' refused: its TransitionRule is not a rule",
                source, key.CStr());
      return;
    }
    const String why = CheckMusicState(state);
    if (!why.IsEmpty()) {
      LOG_ERROR(kLogCh_Sound, "%s: music state '%s' refused: %s", source, key.CStr(), why.CStr());
      return;
    }
    *table.FindOrInsert(key, state) = state;
  });
}

bool ValueCodec<MusicStateTable>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                          InputDataStream& stream) {
  return CompileMusicTable<MusicState>(words, bytes, stream);
}

// Keeps the rules of Read: the table is emptied, states failing CheckMusicState are left out and a
// later duplicate wins. Here a refusal is not logged.
CompiledUse ValueCodec<MusicStateTable>::Apply(MusicStateTable& table, const CompiledWord* words,
                                               const uint8_t* bytes) {
  table.Clear();
  return ApplyMusicTable<MusicState>(words, bytes, [&](const Name& key, const MusicState& state) {
    if (CheckMusicState(state).IsEmpty()) *table.FindOrInsert(key, state) = state;
  });
}

// Keys are limited to kMaxKeyLength bytes. Two longer names that agree up to there become one key,
// and the one inserted later replaces the other's value.
void MusicNameDataTable::InsertCut(const Name& key, const MusicNameData& value) {
  const char* text = key.CStr();
  const size_t length = std::min<size_t>(strlen(text), kMaxKeyLength);
  const Name cut(text, length);
  *FindOrInsert(cut, value) = value;
}

void ValueCodec<MusicNameDataTable>::Write(OutputDataStream& stream,
                                           const MusicNameDataTable& table) {
  WriteMusicTable<MusicNameDataTable, MusicNameData>(stream, table);
}

// Unlike the state table, this one is not cleared first: entries are added to those it holds, and
// equal keys are overwritten. Apply does the same.
void ValueCodec<MusicNameDataTable>::Read(InputDataStream& stream, MusicNameDataTable& table) {
  ReadMusicTable<MusicNameData>(stream, [&](const Name& key, const MusicNameData& value, bool) {
    table.InsertCut(key, value);
  });
}

bool ValueCodec<MusicNameDataTable>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                             InputDataStream& stream) {
  return CompileMusicTable<MusicNameData>(words, bytes, stream);
}

CompiledUse ValueCodec<MusicNameDataTable>::Apply(MusicNameDataTable& table,
                                                  const CompiledWord* words, const uint8_t* bytes) {
  return ApplyMusicTable<MusicNameData>(
      words, bytes,
      [&](const Name& key, const MusicNameData& value) { table.InsertCut(key, value); });
}

// ---- Resource types ----

namespace {

// Stands in for the plain class reader so that the time between states ends up finite: a NaN or
// infinity is logged and replaced by 30, the attribute's default. The slot may be null after the
// read, hence the test of `set`.
void ReadMusicSet(void** slot, InputDataStream& stream) {
  RsClassTextFunctions<MusicSet>::Read(slot, stream);
  auto* set = static_cast<MusicSet*>(*slot);
  if (set && !std::isfinite(set->minTimeBetweenStates)) {
    LOG_ERROR(kLogCh_Sound, "%s: MinTimeBetweenStates %g refused: 30 kept",
              g_musicSetSource ? g_musicSetSource : "a music set",
              double(set->minTimeBetweenStates));
    set->minTimeBetweenStates = 30.f;
  }
}

RsObjectManager<MusicSet> g_musicSetManager;
RsObjectManager<MusicNameTable> g_musicNameManager;

Rs_Descriptor g_musicSetDescriptor("MusicSet", "Music", "Describes a set of musical pieces.",
                                   uint32_t(sizeof(MusicSet)), kRsCat_Audio, 0, 0, 0,
                                   &g_musicSetManager);
Rs_Descriptor g_musicNameDescriptor("MusicNameTable", "MName",
                                    "Music wav names -> display linecodes",
                                    uint32_t(sizeof(MusicNameTable)), kRsCat_Audio, 0, 0, 0,
                                    &g_musicNameManager);

}  // namespace

Rs_Descriptor* MusicSetDescriptor() { return &g_musicSetDescriptor; }
Rs_Descriptor* MusicNameTableDescriptor() { return &g_musicNameDescriptor; }

// May be called again: the set's type index stands for both descriptors, which are registered
// together. MusicState and MusicNameData have no descriptor of their own, so their attribute lists
// are asked for here directly.
void RegisterMusicDataTypes() {
  RegisterMusicTransitionRules();
  if (g_musicSetDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_musicSetDescriptor, &MusicSet::GetAttributes,
                          &RsClassTextFunctions<MusicSet>::Write, &ReadMusicSet);
  Rs_Descriptor::Register(&g_musicNameDescriptor, &MusicNameTable::GetAttributes,
                          &RsClassTextFunctions<MusicNameTable>::Write,
                          &RsClassTextFunctions<MusicNameTable>::Read);
  (void)MusicState::GetAttributes();
  (void)MusicNameData::GetAttributes();
}

// `source` names the set in log lines and must stay valid until the call returns; it is reset
// afterwards so that later reads on this thread do not log under this name. The result can be
// null, and nothing here keeps a pointer to it.
MusicSet* ReadMusicSetText(const char* text, uint32_t size, const char* source) {
  RegisterMusicDataTypes();
  g_musicSetSource = source;
  TextInputDataStream in(text, size);
  void* slot = nullptr;
  ReadMusicSet(&slot, in);
  g_musicSetSource = nullptr;
  return static_cast<MusicSet*>(slot);
}
