/*
 * Moves cue properties, event groups, reverb presets and voice bank lists between text and
 * objects, and registers three resource types for them. The attribute lists give the text key of
 * each member. The parameter table and the reverb entry have codecs of their own, with two ways
 * in: Read parses text straight into the value, while Compile packs the text into words and bytes
 * that Apply later unpacks. A report also passes CheckProgrammerReport when it is read, and a
 * faulty one comes back as null. RegisterAudioBankDataTypes connects all this to the resource
 * registry.
 */
#include "audio/AudioBankData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "resources/Rs_Descriptor.h"

// The quoted spellings are the same ones the header gives to DECLARE_CLASS_SPELLING; change both
// together.
REFLECT_DEFINE_STRUCT(SoundProperties, "class SoundProperties")
REFLECT_DEFINE_STRUCT(ProgrammerReportGroup, "class ProgrammerReportGroup")
REFLECT_DEFINE_STRUCT(AudioProgrammerReport, "class AudioProgrammerReport")
REFLECT_DEFINE_STRUCT(AudioWavbankMarkers, "class AudioWavbankMarkers")
REFLECT_DEFINE_STRUCT(AudioWavebankData, "class AudioWavebankData")

void SoundProperties::DeclareAttributes(AttributeList& list) {
  // The quoted keys are what the text holds, so renaming a member is harmless but renaming a key
  // is a format change. The member project has no entry, so a read leaves it at -1.
  REFLECT_MEMBER(list, SoundProperties, id, "Id");
  REFLECT_MEMBER(list, SoundProperties, is3D, "Is3D");
  REFLECT_MEMBER(list, SoundProperties, headRelative, "HeadRelative");
  REFLECT_MEMBER(list, SoundProperties, loops, "Loops");
  REFLECT_MEMBER(list, SoundProperties, unloadOnSilence, "UnloadOnSilence");
  REFLECT_MEMBER(list, SoundProperties, duration, "Duration");
  REFLECT_MEMBER(list, SoundProperties, retriggerRadius, "RetriggerRadius");
  REFLECT_MEMBER(list, SoundProperties, cutoffRadius, "CutoffRadius");
  REFLECT_MEMBER(list, SoundProperties, maxRetriggerInstances, "MaxRetriggerInstances");
  REFLECT_MEMBER(list, SoundProperties, minRetriggerTime, "MinRetriggerTime");
  REFLECT_MEMBER(list, SoundProperties, soundDelayTime, "SoundDelayTime");
  REFLECT_MEMBER(list, SoundProperties, categoriesToDuck, "CategoriesToDuck");
  REFLECT_MEMBER(list, SoundProperties, duckingVolumes, "DuckingVolumes");
  REFLECT_MEMBER(list, SoundProperties, params, "Params");
  REFLECT_MEMBER(list, SoundProperties, name, "Name");
}

void ProgrammerReportGroup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ProgrammerReportGroup, name, "Name");
  REFLECT_MEMBER(list, ProgrammerReportGroup, ids, "IDs");
}

void AudioProgrammerReport::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AudioProgrammerReport, events, "Events");
  REFLECT_MEMBER(list, AudioProgrammerReport, groups, "Groups");
  REFLECT_MEMBER(list, AudioProgrammerReport, reverbs, "Reverbs");
}

void AudioWavbankMarkers::DeclareAttributes(AttributeList& list) {
  // For example, a cueIndices value of 0x0053 means three markers from cuePoints[5] on, and a cue
  // point of 250 lies at 500 ms. The packing limits a wave to 15 markers and a first index to
  // 4095.
  REFLECT_MEMBER(list, AudioWavbankMarkers, cueIndices, "CueIndices");
  REFLECT_MEMBER(list, AudioWavbankMarkers, cuePoints, "CuePoints");
}

void AudioWavebankData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AudioWavebankData, wavNames, "WavNames");
  REFLECT_MEMBER(list, AudioWavebankData, wavLengths, "WavLengths");
}

// ---- Text and compiled forms ----

void ValueCodec<SoundParameterTable>::Write(OutputDataStream& stream,
                                            const SoundParameterTable& table) {
  // Pointers into the table rather than copies; they hold because the table is const here and
  // nothing is inserted while they are in use.
  Array<const SoundParameterTable::Entry*> entries(kMem_Temp1);
  // NextIndex steps over empty slots: -1 starts the walk and a negative result ends it.
  for (int32_t s = table.NextIndex(-1); s >= 0; s = table.NextIndex(s))
    entries.Add(&table.EntryAt(uint32_t(s)));
  // Sorted, so the text does not depend on the table's slot order.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return strcmp(a->key.CStr(), b->key.CStr()) < 0; });
  stream.BeginObject(nullptr);
  for (const auto* e : entries) {
    ValueCodec<Name>::Write(stream, e->key);
    stream.WriteToken(kToken_Equals);
    ValueCodec<int32_t>::Write(stream, e->value);
  }
  stream.EndObject();
}

// Replaces the table's contents rather than merging into them. A name that occurs twice keeps its
// last index, since FindOrInsert then returns the entry already there.
void ValueCodec<SoundParameterTable>::Read(InputDataStream& stream, SoundParameterTable& table) {
  table.Clear();
  codec_detail::ReadEntryBlock(stream, [&] {
    Name parameter;
    ValueCodec<Name>::Read(stream, parameter);
    stream.ExpectToken(kToken_Equals);
    // Preset to -1, the same value FindOrInsert gives a new entry, so the variable is never read
    // uninitialised if no number could be parsed.
    int32_t index = -1;
    ValueCodec<int32_t>::Read(stream, index);
    *table.FindOrInsert(parameter, -1) = index;
  });
}

// The callback returns 1 for an entry compiled and -1 to give up on the block. Name first, then
// index: Apply unpacks them in this order without any tag to tell them apart, so the two must
// change together.
bool ValueCodec<SoundParameterTable>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                              InputDataStream& stream) {
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    if (!ValueCodec<Name>::Compile(words, bytes, stream)) return -1;
    if (!stream.ExpectToken(kToken_Equals)) return -1;
    if (!ValueCodec<int32_t>::Compile(words, bytes, stream)) return -1;
    return 1;
  });
}

// Unpacks what Compile packed: a four-byte entry count, then a name and an index for each entry.
// Returns how many words and bytes were taken, which is how a caller finds the value that follows.
CompiledUse ValueCodec<SoundParameterTable>::Apply(SoundParameterTable& table,
                                                   const CompiledWord* words,
                                                   const uint8_t* bytes) {
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  table.Clear();
  // No words and the four bytes of the count are used so far. If a name took one word and an index
  // four bytes, two entries would end at 2 words and 12 bytes.
  CompiledUse use{0, 4};
  for (uint32_t i = 0; i < count; ++i) {
    Name parameter;
    use += ValueCodec<Name>::Apply(parameter, words + use.words, bytes + use.bytes);
    int32_t index = -1;
    use += ValueCodec<int32_t>::Apply(index, words + use.words, bytes + use.bytes);
    *table.FindOrInsert(parameter, -1) = index;
  }
  return use;
}

void ValueCodec<SoundReverbEntry>::Write(OutputDataStream& stream, const SoundReverbEntry& value) {
  stream.WriteToken(kToken_OpenAngle);
  ValueCodec<Name>::Write(stream, value.name);
  ValueCodec<int32_t>::Write(stream, value.preset);
  stream.WriteToken(kToken_CloseAngle);
}

// Without the opening bracket the whole value is skipped, so the stream stands at the next one and
// the entry keeps what it held.
void ValueCodec<SoundReverbEntry>::Read(InputDataStream& stream, SoundReverbEntry& value) {
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    stream.SkipValue();
    return;
  }
  ValueCodec<Name>::Read(stream, value.name);
  ValueCodec<int32_t>::Read(stream, value.preset);
  stream.ExpectToken(kToken_CloseAngle);
}

// The brackets are checked but leave nothing in the compiled form, so Apply sees only the name and
// the preset.
bool ValueCodec<SoundReverbEntry>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                           InputDataStream& stream) {
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<Name>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<int32_t>::Compile(words, bytes, stream)) return false;
  // The stream's error state is asked as well, so a fault noted on the stream along the way fails
  // the entry even when the closing bracket is there.
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

// The name's use is the starting offset for the preset, and the sum of both is the entry's size.
CompiledUse ValueCodec<SoundReverbEntry>::Apply(SoundReverbEntry& value, const CompiledWord* words,
                                                const uint8_t* bytes) {
  CompiledUse use = ValueCodec<Name>::Apply(value.name, words, bytes);
  use += ValueCodec<int32_t>::Apply(value.preset, words + use.words, bytes + use.bytes);
  return use;
}

// ---- Checks ----

String CheckProgrammerReport(const AudioProgrammerReport& report) {
  // Stays empty unless a fault is found. The first fault ends the check, groups before events, so
  // a report with several faults names one of them.
  String why;
  for (const ProgrammerReportGroup& g : report.groups)
    if (g.ids.Count() > AudioProgrammerReport::kMaxGroupDepth) {
      // A path of exactly 16 levels passes; 17 is refused.
      why.Format("group '%s' has an index path of %u levels (at most %u)", g.name.CStr(),
                 g.ids.Count(), AudioProgrammerReport::kMaxGroupDepth);
      return why;
    }
  for (const SoundProperties& p : report.events) {
    const struct {
      const char* key;
      float value;
    } times[] = {{"Duration", p.duration},
                 {"SoundDelayTime", p.soundDelayTime},
                 {"MinRetriggerTime", p.minRetriggerTime}};
    // The finite test is needed beside the sign test: NaN < 0 is false, so a NaN time would pass
    // the second alone. Zero is accepted.
    for (const auto& t : times)
      if (!std::isfinite(t.value) || t.value < 0.f) {
        why.Format("cue '%s' has %s %g", p.name.CStr(), t.key, double(t.value));
        return why;
      }
    // Radii may be negative, as their default of -1 is, so only infinities and NaN are refused.
    if (!std::isfinite(p.retriggerRadius) || !std::isfinite(p.cutoffRadius)) {
      why.Format("cue '%s' has a non-finite radius", p.name.CStr());
      return why;
    }
  }
  return why;
}

// ---- Resource types ----

namespace {

// The report's read refuses a report the audio manager could not use: the load
// fails with a "Sound" line naming the resource's fault.
void ReadReport(void** slot, InputDataStream& stream) {
  // Noted before the read, which may put a new object in an empty slot; afterwards the two cases
  // could not be told apart.
  const bool given = *slot != nullptr;
  RsClassTextFunctions<AudioProgrammerReport>::Read(slot, stream);
  AudioProgrammerReport* report = static_cast<AudioProgrammerReport*>(*slot);
  // A stream fault still leaves a report the loader hands out, so it is checked too.
  if (!report) return;
  const String why = CheckProgrammerReport(*report);
  if (why.IsEmpty()) return;
  LOG_ERROR(kLogCh_Sound, "programmer report refused: %s", why.CStr());
  // A default object the loader made is its to delete; one made here is ours.
  if (!given) delete report;
  *slot = nullptr;
}

// The managers stand before the descriptors that take their addresses: objects of one source file
// are constructed in order of definition and destroyed in reverse, so each manager outlives its
// descriptor.
RsObjectManager<AudioProgrammerReport> g_reportManager;
RsObjectManager<AudioWavbankMarkers> g_markersManager;
RsObjectManager<AudioWavebankData> g_bankDataManager;

Rs_Descriptor g_markersDescriptor("AudioWavbankMarkers", "WvCue", "wavebank marker list",
                                  uint32_t(sizeof(AudioWavbankMarkers)), kRsCat_Audio,
                                  kRsFlag_UnloadUnreferenced, 0, 0, &g_markersManager);
Rs_Descriptor g_bankDataDescriptor("AudioWavebankData", "WvDta", "wavebank list data",
                                   uint32_t(sizeof(AudioWavebankData)), kRsCat_Audio,
                                   kRsFlag_UnloadUnreferenced, 0, 0, &g_bankDataManager);
Rs_Descriptor g_reportDescriptor("AudioProgrammerReport", "PrRpt", "Programmer report",
                                 uint32_t(sizeof(AudioProgrammerReport)), kRsCat_Audio,
                                 kRsFlag_UnloadUnreferenced, 1, 0, &g_reportManager);

}  // namespace

// The descriptors are local to this file; these functions are what RS_DESCRIPTOR_OF in the header
// uses to reach them.
Rs_Descriptor* AudioProgrammerReportDescriptor() { return &g_reportDescriptor; }
Rs_Descriptor* AudioWavbankMarkersDescriptor() { return &g_markersDescriptor; }
Rs_Descriptor* AudioWavebankDataDescriptor() { return &g_bankDataDescriptor; }

void RegisterAudioBankDataTypes() {
  // The report is registered last, so its having a type index means that the other two are done as
  // well. Keep it last, or a repeated call could return too early.
  if (g_reportDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_markersDescriptor, &AudioWavbankMarkers::GetAttributes,
                          &RsClassTextFunctions<AudioWavbankMarkers>::Write,
                          &RsClassTextFunctions<AudioWavbankMarkers>::Read);
  Rs_Descriptor::Register(&g_bankDataDescriptor, &AudioWavebankData::GetAttributes,
                          &RsClassTextFunctions<AudioWavebankData>::Write,
                          &RsClassTextFunctions<AudioWavebankData>::Read);
  // Same writer as the generic types, but ReadReport in place of the generic read, so that a
  // report loaded through the registry is checked.
  Rs_Descriptor::Register(&g_reportDescriptor, &AudioProgrammerReport::GetAttributes,
                          &RsClassTextFunctions<AudioProgrammerReport>::Write, &ReadReport);
  // The element types' lists now, with the types', not at the first report read:
  // they are kept for the process.
  (void)SoundProperties::GetAttributes();
  (void)ProgrammerReportGroup::GetAttributes();
}
