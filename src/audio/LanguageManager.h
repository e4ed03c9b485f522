#pragma once
// Languages and stories: a story ("Story") lists per language its string
// tables, its streaming voice banks and the sound track movies play. The one
// language manager holds the current stories, the languages the base story
// offers, the current text and audio languages and the text table every line
// reads (LineCode::GetText). Text and audio languages are set apart, so voices
// may stay English while texts follow the player's choice. Main thread only.
#include <cstdint>

#include "audio/LineCodeData.h"
#include "audio/LineCodeValue.h"
#include "audio/StringTable.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/Language.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

using Languages = Language;

// One language of a story. A story offers the language when StringTables is
// not empty.
struct LanguageData : Object {
  REFLECT_DECLARE_STRUCT(LanguageData)

 public:
  Array<RsRef<StringTable>> stringTables{kMem_Localization};
  Array<String> audioProjects{kMem_Localization};  // streaming voice bank names
  LineCodeValue localizedLanguageCode;             // carried, not read here
  uint32_t videoSoundIndex = 0;
};
DECLARE_CLASS_SPELLING(LanguageData, "class LanguageData");

struct Story : Object {
  REFLECT_DECLARE_STRUCT(Story)

 public:
  Name storyName;
  LanguageData languages[kLanguageCount];
};
DECLARE_CLASS_SPELLING(Story, "class Story");

Rs_Descriptor* StoryDescriptor();
RS_DESCRIPTOR_OF(Story, StoryDescriptor());
// Enters the type (once), before the schemas are finalised; the string tables'
// type with it.
void RegisterStoryType();
// A story read from text; null when the text holds the null marker. The
// caller owns it.
Story* ReadStoryText(const char* text, uint32_t size);
String WriteStoryText(const Story& story);

class LanguageManager {
 public:
  static constexpr Languages kNoLanguage = kLanguageCount;

  static void Create();
  static void Destroy();
  // Null before Create and after Destroy.
  static LanguageManager* Get();

  // The story becomes the only one; the languages it offers are recounted
  // (loading it now). No language is applied.
  void SetBaseStory(const RsRef<Story>& story);
  // After the others (a null reference too, which every later step skips),
  // unless listed already; the current languages are applied to it.
  void AddStory(const RsRef<Story>& story);
  // Every story but the base one goes, the text table with them; the text
  // language read before is applied again, as text and audio language.
  void ResetToBaseStory();
  // Audio, then text. False, changing nothing, for a language not offered.
  bool SetLanguage(Languages language);
  // False for a language not offered; true otherwise, also when current.
  bool SetAudioLanguage(Languages language);
  bool SetTextLanguage(Languages language);

  Languages TextLanguage() const { return m_text; }
  Languages AudioLanguage() const { return m_audio; }
  const Array<Languages>& AvailableLanguages() const { return m_available; }
  bool IsAvailable(Languages language) const;
  const Array<RsRef<Story>>& Stories() const { return m_stories; }

  // The record of a line in the current text language; null for a code
  // outside the text table. The caller may change it.
  LineCodeData* GetLineData(int code);
  const char* GetText(int code) const;
  uint32_t TextTableSize() const { return m_table.Count(); }

  // One story's records of the language into the text table, later tables
  // winning; nothing when the story cannot be had or lacks the language's
  // tables.
  void ApplyTextLanguage(const RsRef<Story>& story, Languages language);
  // One story's voice banks of the language (the old language's emptied
  // first) and the movie sound track; nothing without voice banks there.
  void ApplyAudioLanguage(const RsRef<Story>& story, Languages language);

  // The configuration's "DisableVoiceLoad": switches languages without
  // loading their voice banks.
  static void SetDisableVoiceLoad(bool disable);
  static bool VoiceLoadDisabled();
  // Video playback sits above audio: it registers how the sound track is set.
  using SoundIndexHook = void (*)(uint32_t index);
  static void SetVideoSoundIndexHook(SoundIndexHook hook);

 private:
  LanguageManager() = default;
  static const char* TextOf(int code);

  Languages m_text = kNoLanguage;
  Languages m_audio = kNoLanguage;
  Array<RsRef<Story>> m_stories{kMem_Localization};
  Array<Languages> m_available{kMem_Localization};
  Array<LineCodeData> m_table{kMem_Localization};
};

// The simulation's view of the lines: cue slot and length per line code, from
// the base story's first offered language, filled once at start-up whether or
// not sound runs and never touched by a language switch, so that every peer
// agrees whatever its own options and hardware.
struct SimLine {
  uint8_t cue = 0;
  float seconds = 0.f;
};
class SimLineTable {
 public:
  static SimLineTable& Instance();
  // From the story's first language with string tables: the tables' cue slots
  // and the "Audio/SoundBanks" wave data of its voice banks' lengths.
  void Fill(const RsRef<Story>& story);
  void Clear() { m_lines.Free(); }
  // Null for a code the table does not hold.
  const SimLine* Find(int code) const;
  uint32_t Count() const { return m_lines.Count(); }
  // FNV-1a over every line's slot and length bits, in code order.
  uint64_t Digest() const;

 private:
  Array<SimLine> m_lines{kMem_Localization};
};
