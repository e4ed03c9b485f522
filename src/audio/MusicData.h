#pragma once
// Music as data: a music set ("Music") is a table of named music states, each
// naming the cue that plays in it and how the music player may loop it and move
// on from it; a music-name table ("MName") maps a music wave's name to the line
// codes of its title and artist. Both are text resources of the audio group.
// Read on the resource side, used on the main thread.
#include <cstdint>

#include "audio/LineCodeValue.h"
#include "audio/SoundCue.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Range.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

// When a requested switch may happen while a state plays.
enum MusicTransitionRules : int32_t {
  kMTR_Anytime = 0,
  kMTR_OnBeat = 1,
  kMTR_OnMeasure = 2,
};
DECLARE_TYPE_SPELLING(MusicTransitionRules, "enum MusicTransitionRules");
// Registers the rule names (once).
void RegisterMusicTransitionRules();

struct MusicState : Object {
  REFLECT_DECLARE_STRUCT(MusicState)

 public:
  SoundCue musicCue;
  bool isMultiChannel = false;  // carried; nothing reads it
  bool loops = true;
  MusicTransitionRules transitionRule = kMTR_OnMeasure;
  uint32_t tempo = 0;      // beats a minute; 0: no tempo, the rule is not applied
  float leadInTime = 0.f;  // seconds
  Range<float> loopPoints{0.f, 0.f};
  Range<float> loopInterval{0.f, 0.f};
  float chantDuckAmount = 1.f;  // carried; nothing reads it
  Name keyName;                 // carried; nothing reads it
};
DECLARE_CLASS_SPELLING(MusicState, "class MusicState");
// A state read from text starts from the defaults above.
template <>
struct ValueCodec<MusicState> : DefaultsFirstCodec<MusicState> {};

// State name -> state. Text: an object block of name "=" state, in ascending
// order of the names' text whatever the slot order.
class MusicStateTable : public HashTable<Name, MusicState> {
 public:
  MusicStateTable() : HashTable<Name, MusicState>(kMem_Container, 1) {}
};
DECLARE_TYPE_SPELLING(MusicStateTable, "class HashTable<class Name,class MusicState>");
template <>
struct AttributeValueKindOf<MusicStateTable> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};
template <>
struct ValueCodec<MusicStateTable> {
  static void Write(OutputDataStream& stream, const MusicStateTable& table);
  static void Read(InputDataStream& stream, MusicStateTable& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(MusicStateTable& table, const CompiledWord* words, const uint8_t* bytes);
};

struct MusicSet : Object {
  REFLECT_DECLARE_STRUCT(MusicSet)

 public:
  float minTimeBetweenStates = 30.f;
  MusicStateTable musicStates;
  bool sequenceMusicStates = false;

  // The set behind the reference (loaded at once when it is not) and its state
  // of that name; null for no set or no such state.
  static MusicState* FindState(const RsRef<MusicSet>& set, const Name& name);
};
DECLARE_CLASS_SPELLING(MusicSet, "class MusicSet");

struct MusicNameData : Object {
  REFLECT_DECLARE_STRUCT(MusicNameData)

 public:
  LineCodeValue songLineCode;
  LineCodeValue artistLineCode;
};
DECLARE_CLASS_SPELLING(MusicNameData, "class MusicNameData");
template <>
struct ValueCodec<MusicNameData> : DefaultsFirstCodec<MusicNameData> {};

// Music name -> its title and artist. Reading inserts into what the table holds,
// each key re-interned as an owned copy of at most its first kMaxKeyLength
// characters, an entry already present overwritten.
class MusicNameDataTable : public HashTable<Name, MusicNameData> {
 public:
  static constexpr uint32_t kMaxKeyLength = 30;
  MusicNameDataTable() : HashTable<Name, MusicNameData>(kMem_Container, 1) {}
  void InsertCut(const Name& key, const MusicNameData& value);
};
DECLARE_TYPE_SPELLING(MusicNameDataTable, "class HashTable<class Name,class MusicNameData>");
template <>
struct AttributeValueKindOf<MusicNameDataTable> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};
template <>
struct ValueCodec<MusicNameDataTable> {
  static void Write(OutputDataStream& stream, const MusicNameDataTable& table);
  static void Read(InputDataStream& stream, MusicNameDataTable& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(MusicNameDataTable& table, const CompiledWord* words,
                           const uint8_t* bytes);
};

struct MusicNameTable : Object {
  REFLECT_DECLARE_STRUCT(MusicNameTable)

 public:
  MusicNameDataTable entries;
};
DECLARE_CLASS_SPELLING(MusicNameTable, "class MusicNameTable");

Rs_Descriptor* MusicSetDescriptor();
Rs_Descriptor* MusicNameTableDescriptor();
RS_DESCRIPTOR_OF(MusicSet, MusicSetDescriptor());
RS_DESCRIPTOR_OF(MusicNameTable, MusicNameTableDescriptor());
// Enters both types and the rule names (once), before the schemas are finalised.
void RegisterMusicDataTypes();

// A set read from text, its faults' lines naming `source`; null when the text
// holds the null marker. The caller owns the set.
MusicSet* ReadMusicSetText(const char* text, uint32_t size, const char* source);

// Why a state cannot be played (a non-finite LeadInTime, LoopPoints or
// LoopInterval), naming the value; empty when it can.
String CheckMusicState(const MusicState& state);
