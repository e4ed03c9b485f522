#pragma once
// What the engine knows of an event project or a streaming voice bank without
// asking the audio kit: the per-cue playback properties, the event groups with
// their index paths and the reverb presets of a project (its programmer report),
// and a voice bank's line codes, lengths and sync markers. Three text resource
// types in the audio group ("PrRpt", "WvDta", "WvCue"), unloaded when no
// reference remains. Read on the resource side, used on the main thread.
#include <cstdint>

#include "audio/LineCodeValue.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

// Event parameter name -> the parameter's index in the event.
class SoundParameterTable : public HashTable<Name, int32_t> {
 public:
  SoundParameterTable() : HashTable<Name, int32_t>(kMem_Sound, 1) {}
};
DECLARE_TYPE_SPELLING(SoundParameterTable, "class HashTable<class Name,int>");
template <>
struct AttributeValueKindOf<SoundParameterTable> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};
// Text: an object block of name "=" index, sorted by the name's text.
template <>
struct ValueCodec<SoundParameterTable> {
  static void Write(OutputDataStream& stream, const SoundParameterTable& table);
  static void Read(InputDataStream& stream, SoundParameterTable& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(SoundParameterTable& table, const CompiledWord* words,
                           const uint8_t* bytes);
};

// The playback properties of one cue (an event of a project).
struct SoundProperties : Object {
  REFLECT_DECLARE_STRUCT(SoundProperties)

 public:
  SoundProperties() = default;
  SoundProperties(const Name& cueName, const SoundParameterTable& parameters)
      : params(parameters), name(cueName) {}

  int32_t project = -1;  // filled at registration, never read from text
  int32_t id = -1;
  bool is3D = false;
  bool headRelative = false;
  bool loops = false;
  bool unloadOnSilence = false;
  float duration = 0.f;
  float retriggerRadius = -1.f;
  float cutoffRadius = -1.f;
  int32_t maxRetriggerInstances = 1;
  float minRetriggerTime = 0.f;
  float soundDelayTime = 0.f;
  Array<Name> categoriesToDuck{kMem_Sound};
  Array<float> duckingVolumes{kMem_Sound};
  SoundParameterTable params;
  Name name;
};
DECLARE_CLASS_SPELLING(SoundProperties, "class SoundProperties");

struct ProgrammerReportGroup : Object {
  REFLECT_DECLARE_STRUCT(ProgrammerReportGroup)

 public:
  Name name;
  Array<int32_t> ids{kMem_Sound};  // index path in the project's group tree, outermost first
};
DECLARE_CLASS_SPELLING(ProgrammerReportGroup, "class ProgrammerReportGroup");

// A reverb preset: its name and the kit's preset index. Text: "<" name number ">".
struct SoundReverbEntry {
  Name name;
  int32_t preset = 0;
};
DECLARE_TYPE_SPELLING(SoundReverbEntry, "class Tuple<class Name,int>");
template <>
struct ValueCodec<SoundReverbEntry> {
  static void Write(OutputDataStream& stream, const SoundReverbEntry& value);
  static void Read(InputDataStream& stream, SoundReverbEntry& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(SoundReverbEntry& value, const CompiledWord* words,
                           const uint8_t* bytes);
};

struct AudioProgrammerReport : Object {
  REFLECT_DECLARE_STRUCT(AudioProgrammerReport)

 public:
  static constexpr uint32_t kMaxGroupDepth = 16;

  Array<SoundProperties> events{kMem_Sound};
  Array<ProgrammerReportGroup> groups{kMem_Sound};
  Array<SoundReverbEntry> reverbs{kMem_Sound};
};
DECLARE_CLASS_SPELLING(AudioProgrammerReport, "class AudioProgrammerReport");

struct AudioWavbankMarkers : Object {
  REFLECT_DECLARE_STRUCT(AudioWavbankMarkers)

 public:
  // Per wave: bits 4..15 the first marker's index in cuePoints, bits 0..3 the count.
  Array<uint16_t> cueIndices{kMem_Sound};
  Array<uint16_t> cuePoints{kMem_Sound};  // in units of 2 ms
};
DECLARE_CLASS_SPELLING(AudioWavbankMarkers, "class AudioWavbankMarkers");

struct AudioWavebankData : Object {
  REFLECT_DECLARE_STRUCT(AudioWavebankData)

 public:
  // Line codes, in the bank's wave order; in text their names, since codes
  // belong to one run of the program.
  Array<LineCodeValue> wavNames{kMem_Sound};
  Array<float> wavLengths{kMem_Sound};  // seconds
};
DECLARE_CLASS_SPELLING(AudioWavebankData, "class AudioWavebankData");

Rs_Descriptor* AudioProgrammerReportDescriptor();
Rs_Descriptor* AudioWavbankMarkersDescriptor();
Rs_Descriptor* AudioWavebankDataDescriptor();
RS_DESCRIPTOR_OF(AudioProgrammerReport, AudioProgrammerReportDescriptor());
RS_DESCRIPTOR_OF(AudioWavbankMarkers, AudioWavbankMarkersDescriptor());
RS_DESCRIPTOR_OF(AudioWavebankData, AudioWavebankDataDescriptor());
// Enters the three types in the resource registry (once). Before the schemas are
// finalised.
void RegisterAudioBankDataTypes();

// Why a report cannot be used (a group path deeper than kMaxGroupDepth, a
// non-finite or negative Duration, SoundDelayTime or MinRetriggerTime), as one
// line naming the cue or group and the value; empty when it can.
String CheckProgrammerReport(const AudioProgrammerReport& report);
