/*
 * Switches text and voices between languages and gives the simulation a line table that does not
 * follow that choice. A Story holds one LanguageData per language. The manager keeps a list of
 * stories, the base story first, and applies a language by walking it: string table lines are
 * copied into one table indexed by line code, and voice banks are loaded. LineCode reaches that
 * table through TextOf. The base story decides which languages are offered, so SetBaseStory comes
 * before a language is set. SimLineTable::Fill reads a story by itself, taking cue indices and
 * lengths but no text.
 */
#include "audio/LanguageManager.h"

#include <cstring>

#include "audio/AudioBankData.h"
#include "audio/SoundManager.h"
#include "audio/VoiceCache.h"
#include "core/LineCode.h"
#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(LanguageData, "class LanguageData")
REFLECT_DEFINE_STRUCT(Story, "class Story")

void LanguageData::DeclareAttributes(AttributeList& list) {
  // These keys name the fields of one language's record in a story's text; the record does not say
  // which language it is, its place or key in Languages does.
  REFLECT_MEMBER(list, LanguageData, stringTables, "StringTables");
  REFLECT_MEMBER(list, LanguageData, audioProjects, "AudioProjects");
  REFLECT_MEMBER(list, LanguageData, localizedLanguageCode, "LocalizedLanguageCode");
  REFLECT_MEMBER(list, LanguageData, videoSoundIndex, "VideoSoundIndex");
}

namespace {

// The six records: a list in language order (records past the sixth go into
// the sixth, warned) or a block keyed by language names.
class StoryLanguagesAttribute : public ArrayAttribute<LanguageData> {
 public:
  StoryLanguagesAttribute()
      : ArrayAttribute<LanguageData>("Languages", REFLECT_OFFSET(Story, languages), kLanguageCount,
                                     EnumRegistry::KeyOf<Language>()) {}
  void Read(Object* object, InputDataStream& stream) const override {
    // An open brace means the block keyed by language names, which the base class reads; anything
    // else is taken as the plain list.
    if (stream.PeekOpenBrace()) {
      ArrayAttribute<LanguageData>::Read(object, stream);
      return;
    }
    // Read into a list of any length first, so that the surplus can be counted: seven records give
    // a warning, six do not.
    Array<LanguageData> records(kMem_Localization);
    ValueCodec<Array<LanguageData>>::Read(stream, records);
    if (records.Count() > uint32_t(kLanguageCount))
      LOG_WARN(kLogCh_Rsrc, "Story: %u language records; those past the sixth go into the sixth",
               records.Count());
    Set(object, records);
  }
};

}  // namespace

void Story::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Story, storyName, "StoryName");
  AddAttribute(list, new (kMem_Attribute) StoryLanguagesAttribute());
}

namespace {

RsObjectManager<Story> g_storyManager(kMem_Localization);

// Kept when its references go: the base story lives as long as the game.
Rs_Descriptor g_storyDescriptor("Story", "Story", "The language data for a story.",
                                uint32_t(sizeof(Story)), kRsCat_Audio, 0, 0, 0, &g_storyManager);

// Null outside Create and Destroy. The two settings below are not part of the manager, so they can
// be set before it exists and survive its destruction.
LanguageManager* g_languageManager = nullptr;
bool g_disableVoiceLoad = false;
LanguageManager::SoundIndexHook g_soundIndexHook = nullptr;

// The story behind a reference, loaded now when it is not; null when it
// cannot be had.
Story* LoadedStory(const RsRef<Story>& story) { return story.IsNull() ? nullptr : story.Get(); }

}  // namespace

Rs_Descriptor* StoryDescriptor() { return &g_storyDescriptor; }

void RegisterStoryType() {
  // Ahead of the early return, so the string table type is asked for on every call; a story's
  // records refer to string tables.
  RegisterStringTableType();
  if (g_storyDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_storyDescriptor, &Story::GetAttributes,
                          &RsClassTextFunctions<Story>::Write, &RsClassTextFunctions<Story>::Read);
  (void)LanguageData::GetAttributes();
}

// Registers the type itself, so it works without earlier setup. The slot starts out null, so the
// read has to make the story, and the caller gets the bare pointer; no resource handle is
// involved.
Story* ReadStoryText(const char* text, uint32_t size) {
  RegisterStoryType();
  TextInputDataStream in(text, size);
  void* slot = nullptr;
  RsClassTextFunctions<Story>::Read(&slot, in);
  return static_cast<Story*>(slot);
}

String WriteStoryText(const Story& story) {
  TextOutputDataStream out;
  RsClassTextFunctions<Story>::Write(&story, out);
  return out.GetText();
}

// ---- The language manager ----

void LanguageManager::Create() {
  if (g_languageManager) return;
  g_languageManager = new (kMem_Localization) LanguageManager();
  // Set once the manager exists, so text lookups by line code start to find its table.
  LineCode::SetTextSource(&LanguageManager::TextOf);
}

void LanguageManager::Destroy() {
  if (!g_languageManager) return;
  // Detached before the delete, so that no lookup goes through a manager being destroyed.
  LineCode::SetTextSource(nullptr);
  delete g_languageManager;
  g_languageManager = nullptr;
}

LanguageManager* LanguageManager::Get() { return g_languageManager; }

void LanguageManager::SetDisableVoiceLoad(bool disable) { g_disableVoiceLoad = disable; }
bool LanguageManager::VoiceLoadDisabled() { return g_disableVoiceLoad; }
void LanguageManager::SetVideoSoundIndexHook(SoundIndexHook hook) { g_soundIndexHook = hook; }

const char* LanguageManager::TextOf(int code) {
  return g_languageManager ? g_languageManager->GetText(code) : LineCode::kUnknownText;
}

// Two different misses: a code outside the table gives kUnknownText, a code inside it that has no
// text gives an empty string. The cast covers negative codes too: -1 becomes 4294967295, which is
// past the end.
const char* LanguageManager::GetText(int code) const {
  if (uint32_t(code) >= m_table.Count()) return LineCode::kUnknownText;
  const char* text = m_table[uint32_t(code)].TextOrNull();
  return text ? text : "";
}

LineCodeData* LanguageManager::GetLineData(int code) {
  return uint32_t(code) < m_table.Count() ? &m_table[uint32_t(code)] : nullptr;
}

bool LanguageManager::IsAvailable(Languages language) const {
  for (Languages offered : m_available)
    if (offered == language) return true;
  return false;
}

// Starts a new list with this story and offers the languages for which it has string tables. No
// text or voice is loaded here. If the story cannot be loaded, no language is offered and the
// setters return false.
void LanguageManager::SetBaseStory(const RsRef<Story>& story) {
  m_stories.Free();
  m_stories.Add(story);
  m_available.Free();
  if (const Story* base = LoadedStory(story))
    for (int i = 0; i < kLanguageCount; ++i)
      if (!base->languages[i].stringTables.IsEmpty()) m_available.Add(Languages(i));
}

void LanguageManager::AddStory(const RsRef<Story>& story) {
  // A story already listed is not applied again; stories are compared by handle.
  for (const RsRef<Story>& listed : m_stories)
    if (listed.GetHandle() == story.GetHandle()) return;
  m_stories.Add(story);
  // A story that joins late catches up with the languages in use. The audio language passed is the
  // current one, so the banks already loaded stay.
  if (m_audio != kNoLanguage) ApplyAudioLanguage(story, m_audio);
  if (m_text != kNoLanguage) ApplyTextLanguage(story, m_text);
}

void LanguageManager::ResetToBaseStory() {
  if (m_stories.Count() <= 1) return;
  while (m_stories.Count() > 1) m_stories.RemoveAt(m_stories.Count() - 1);
  const Languages text = m_text;
  // Cleared so that the setters below see a change and apply the language again; with the old
  // values they would do nothing.
  m_text = m_audio = kNoLanguage;
  // Has to be done here: with m_audio now at kNoLanguage, ApplyAudioLanguage unloads nothing.
  SoundManager::Instance().UnloadVoiceBanks();
  m_table.Free();
  if (IsAvailable(text)) {
    SetAudioLanguage(text);
    SetTextLanguage(text);
  }
}

bool LanguageManager::SetLanguage(Languages language) {
  if (!IsAvailable(language)) return false;
  SetAudioLanguage(language);
  SetTextLanguage(language);
  return true;
}

// True means that the language is offered, not that voices were loaded: stories without audio
// projects for it are passed over, and if all are, m_audio stays as it was.
bool LanguageManager::SetAudioLanguage(Languages language) {
  if (!IsAvailable(language)) return false;
  if (language != m_audio)
    for (uint32_t i = 0; i < m_stories.Count(); ++i) ApplyAudioLanguage(m_stories[i], language);
  return true;
}

bool LanguageManager::SetTextLanguage(Languages language) {
  if (!IsAvailable(language)) return false;
  if (language != m_text)
    for (uint32_t i = 0; i < m_stories.Count(); ++i) ApplyTextLanguage(m_stories[i], language);
  return true;
}

// Copies one story's lines over the text table. For a code given more than once the last copy
// stays, so later stories override earlier ones.
void LanguageManager::ApplyTextLanguage(const RsRef<Story>& story, Languages language) {
  if (uint32_t(language) >= uint32_t(kLanguageCount)) return;
  const Story* loaded = LoadedStory(story);
  if (!loaded) return;
  const LanguageData& data = loaded->languages[language];
  if (data.stringTables.IsEmpty()) return;
  for (const RsRef<StringTable>& listed : data.stringTables) {
    if (listed.IsNull()) continue;
    // Held only while copied: the texts live on in the text table alone.
    RsRef<StringTable> held(listed.GetHandle());
    const StringTable* table = held.Get();
    if (!table) continue;
    // Counted after the table was fetched, so codes that its loading may have added fit too.
    const uint32_t names = LineCode::Count();
    if (m_table.Count() < names) m_table.Resize(names);
    for (const StringTableEntry& entry : table->lines) {
      if (uint32_t(entry.code) >= m_table.Count()) continue;
      m_table[uint32_t(entry.code)] = entry.data;
    }
    // Our own reference goes first; while it is held the table is still in use and could not be
    // released.
    held = RsRef<StringTable>();
    RsRef<StringTable>::ReleaseIfUnused(listed.GetHandle());
  }
  m_text = language;
}

void LanguageManager::ApplyAudioLanguage(const RsRef<Story>& story, Languages language) {
  if (uint32_t(language) >= uint32_t(kLanguageCount)) return;
  const Story* loaded = LoadedStory(story);
  if (!loaded) return;
  const LanguageData& data = loaded->languages[language];
  if (data.audioProjects.IsEmpty()) return;
  SoundManager& sound = SoundManager::Instance();
  // On a switch the first story that has projects unloads the old banks and sets m_audio; for the
  // stories after it the languages match, so the banks just loaded are kept.
  if (m_audio != kNoLanguage && m_audio != language) sound.UnloadVoiceBanks();
  if (!g_disableVoiceLoad)
    for (const String& bank : data.audioProjects)
      if (sound.IsRunning()) sound.LoadVoiceBank(bank.CStr());
  // Called even when voice loading is disabled or the sound system is not running, and so is the
  // change of m_audio.
  if (g_soundIndexHook) g_soundIndexHook(data.videoSoundIndex);
  m_audio = language;
}

// ---- The simulation line table ----

SimLineTable& SimLineTable::Instance() {
  static SimLineTable table;
  return table;
}

// Builds the table anew from one story. It uses the first language in order that has string
// tables, whatever the player has chosen, so a change of language does not alter the simulation's
// lines.
void SimLineTable::Fill(const RsRef<Story>& story) {
  m_lines.Free();
  const Story* loaded = LoadedStory(story);
  if (!loaded) return;
  const LanguageData* data = nullptr;
  for (int i = 0; i < kLanguageCount && !data; ++i)
    if (!loaded->languages[i].stringTables.IsEmpty()) data = &loaded->languages[i];
  if (!data) return;
  for (const RsRef<StringTable>& listed : data->stringTables) {
    if (listed.IsNull()) continue;
    RsRef<StringTable> held(listed.GetHandle());
    const StringTable* table = held.Get();
    if (!table) continue;
    if (m_lines.Count() < LineCode::Count()) m_lines.Resize(LineCode::Count());
    for (const StringTableEntry& entry : table->lines)
      if (uint32_t(entry.code) < m_lines.Count())
        m_lines[uint32_t(entry.code)].cue = entry.data.GetSoundCueIndex();
    held = RsRef<StringTable>();
    RsRef<StringTable>::ReleaseIfUnused(listed.GetHandle());
  }
  // Lengths straight from the wave data, which needs neither the kit nor a
  // running sound system.
  for (const String& bank : data->audioProjects) {
    String dataName, markerName, fileName;
    if (!SoundManager::Instance().VoiceBankNames(bank.CStr(), &dataName, &markerName, &fileName))
      continue;
    RsRef<AudioWavebankData> held;
    held.SetName(dataName.CStr());
    const AudioWavebankData* waves = held.IsNull() ? nullptr : held.Get();
    if (!waves) continue;
    if (m_lines.Count() < LineCode::Count()) m_lines.Resize(LineCode::Count());
    AudioWavbankMarkers none;
    none.cueIndices.Resize(waves->wavNames.Count());
    String why = VoiceStreams::Check(*waves, none);
    if (!why.IsEmpty()) {
      LOG_ERROR(kLogCh_Sound, "voice bank '%s' gives the simulation no lengths: %s", bank.CStr(),
                why.CStr());
      // Only this bank is left out; the lines keep their cues, and the remaining banks are still
      // read.
      continue;
    }
    for (uint32_t i = 0; i < waves->wavNames.Count(); ++i)
      if (uint32_t(waves->wavNames[i].code) < m_lines.Count())
        m_lines[uint32_t(waves->wavNames[i].code)].seconds = waves->wavLengths[i];
  }
}

// Null for a code outside the table, negative ones included. The pointer leads into the table, so
// it does not outlast the next Fill.
const SimLine* SimLineTable::Find(int code) const {
  return uint32_t(code) < m_lines.Count() ? &m_lines[uint32_t(code)] : nullptr;
}

// A 64-bit FNV-1a hash of the table, for comparing two tables by one number. Each word goes in
// lowest byte first by shifting, so 0x01020304 is mixed as 04, 03, 02, 01 on any machine.
uint64_t SimLineTable::Digest() const {
  uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](uint32_t word) {
    for (int b = 0; b < 4; ++b) {
      hash ^= (word >> (8 * b)) & 0xFFu;
      hash *= 0x100000001b3ull;
    }
  };
  // The count goes in too, so that tables differing only in their number of lines are told apart
  // by more than their contents.
  mix(m_lines.Count());
  for (const SimLine& line : m_lines) {
    uint32_t bits = 0;
    // The float's exact bits are mixed, not a rounded value, so even the smallest difference in a
    // length changes the input.
    std::memcpy(&bits, &line.seconds, sizeof bits);
    mix(line.cue);
    mix(bits);
  }
  return hash;
}
