/*
 * Turns Flash movie and font configuration records into text and back, and makes both available as
 * resources. A load runs from the resource manager's LoadObject through a text stream into
 * ReadFlashRecordText, which looks up each key in the type's attribute list and lets that
 * attribute, or a ValueCodec below, read the value. Errors gather in the stream while reading goes
 * on, and LoadObject throws the record away if there were any. The descriptors near the end tie
 * each record type to its manager, and the Register functions must run before the types can be
 * used as resources.
 */
#include "ui/FlashResources.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"

REFLECT_DEFINE_STRUCT(DUIMovie, "class DUIMovie")
REFLECT_DEFINE_STRUCT(FontMapper, "struct FontMapper")
REFLECT_DEFINE_STRUCT(FlashConfig, "class FlashConfig")

void DUIMovie::DeclareAttributes(AttributeList& list) {
  // These names are the keys of the text form. Renaming one makes existing text fail: the old key
  // is then an unknown attribute, and LoadObject refuses a record with any error.
  REFLECT_MEMBER(list, DUIMovie, m_flashFile, "FlashFile");
  REFLECT_MEMBER(list, DUIMovie, m_textures, "Textures");
}

void FontMapper::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FontMapper, m_fontMap, "FontMap");
  REFLECT_MEMBER(list, FontMapper, m_sharedFontFile, "SharedFontFile");
}

void FlashConfig::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FlashConfig, m_fontIndexMap, "FontIndexMap");
  REFLECT_MEMBER(list, FlashConfig, m_fontMapping, "FontMapping");
}

const FontMapper* FlashConfig::MapperFor(Language language) const {
  if (m_fontMapping.IsEmpty()) return nullptr;
  // A language outside the table is not an error: it takes index 0, the first mapping, and no
  // warning is logged for it.
  const uint32_t at = uint32_t(language) < kLanguageCount ? m_fontIndexMap.index[language] : 0;
  if (at < m_fontMapping.Count()) return &m_fontMapping[at];
  if (!m_fallbackSaid) {
    m_fallbackSaid = true;
    LOG_WARN(kLogCh_Gui,
             "FlashConfig: font index %u of language %d is past the %u font mappings; "
             "the English fonts stand in",
             at, int(language), m_fontMapping.Count());
  }
  // The English index comes from the same data and can be too large as well. With 3 mappings, a
  // language index of 5 falls back to English; if English says 7, mapping 0 is used, which exists
  // because the empty case returned earlier.
  const uint32_t english = m_fontIndexMap.index[kLANG_enUS];
  return &m_fontMapping[english < m_fontMapping.Count() ? english : 0];
}

// --- text forms ---

void ValueCodec<FontMapTable>::Write(OutputDataStream& stream, const FontMapTable& value) {
  // The table is walked by slot, an order that depends on hashing. Sorting pointers to the entries
  // gives equal tables the same text without copying any strings; the pointers hold because the
  // table is not changed here.
  Array<const FontMapTable::Entry*> sorted(kMem_Flash);
  for (int32_t i = value.NextIndex(-1); i >= 0; i = value.NextIndex(i))
    sorted.Add(&value.EntryAt(uint32_t(i)));
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return strcmp(a->key.CStr(), b->key.CStr()) < 0; });
  stream.BeginObject(nullptr);
  for (const FontMapTable::Entry* entry : sorted) {
    stream.WriteString(entry->key);
    stream.WriteToken(kToken_Equals);
    stream.WriteToken(kToken_OpenAngle);
    stream.WriteString(entry->value.font);
    ValueCodec<GFxFontMap::MapFontFlags>::Write(stream, entry->value.flags);
    stream.WriteToken(kToken_CloseAngle);
  }
  stream.EndObject();
}

void ValueCodec<FontMapTable>::Read(InputDataStream& stream, FontMapTable& value) {
  // Reading replaces the whole map. The index map's Read below has no such step, so there a
  // language the text leaves out keeps the value it had.
  value.Clear();
  codec_detail::ReadEntryBlock(stream, [&] {
    String key;
    stream.ReadString(key);
    if (!stream.ExpectToken(kToken_Equals)) return;
    FontMapTarget target;
    if (!stream.ExpectToken(kToken_OpenAngle)) {
      // A value that does not open with an angle bracket is passed over whole, so that reading can
      // go on at the next key.
      stream.SkipValue();
      return;
    }
    stream.ReadString(target.font);
    ValueCodec<GFxFontMap::MapFontFlags>::Read(stream, target.flags);
    stream.ExpectToken(kToken_CloseAngle);
    // The check covers the whole stream, not just this entry: after an earlier error, later
    // entries are not stored either. LoadObject drops such a record anyway.
    if (stream.HasError()) return;
    // A key that appears twice keeps its last value.
    if (FontMapTable::Entry* held = value.Find(key)) held->value = target;
    else value.Insert(key, target);
  });
}

// A font map has strings of any length and no compiled form, so this reports that to the stream
// and fails without adding any words or bytes.
bool ValueCodec<FontMapTable>::Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream) {
  codec_detail::ReportNoForm(stream, TypeIdOf<FontMapTable>());
  return false;
}

void ValueCodec<FontIndexMap>::Write(OutputDataStream& stream, const FontIndexMap& value) {
  stream.BeginObject(nullptr);
  // Every language is written, including those with index 0, so the text does not rely on a
  // default when read back.
  for (int language = 0; language < kLanguageCount; ++language) {
    stream.WriteCString(EnumRegistry::NameOf(EnumRegistry::KeyOf<Language>(), language));
    stream.WriteToken(kToken_Equals);
    stream.WriteUInt32(value.index[language]);
  }
  stream.EndObject();
}

void ValueCodec<FontIndexMap>::Read(InputDataStream& stream, FontIndexMap& value) {
  codec_detail::ReadEntryBlock(stream, [&] {
    String key;
    stream.ReadString(key);
    if (!stream.ExpectToken(kToken_Equals)) return;
    uint32_t index = 0;
    // The number is read before the key is checked, so a bad language name still uses up its whole
    // entry and the next one starts at a key.
    stream.ReadUInt32(index);
    int language = -1;
    // The range test is needed besides the name lookup: a registered value outside 0 to
    // kLanguageCount - 1 would write past the array.
    if (!EnumRegistry::TryValueOf(EnumRegistry::KeyOf<Language>(), key.CStr(), &language) ||
        language < 0 || language >= kLanguageCount) {
      codec_detail::ReportInvalidEnumValue(stream, key.CStr(), int(index), kLanguageCount);
      return;
    }
    value.index[language] = index;
  });
}

bool ValueCodec<FontIndexMap>::Compile(CompiledWords&, Array<uint8_t>& bytes,
                                       InputDataStream& stream) {
  // Starting from a fresh map makes languages the text does not name compile to 0. All
  // kLanguageCount indices are appended whatever the text holds, which is the fixed size Apply
  // counts on.
  FontIndexMap value;
  Read(stream, value);
  for (uint32_t index : value.index) codec_detail::AppendBytes(bytes, index);
  return !stream.HasError();
}

CompiledUse ValueCodec<FontIndexMap>::Apply(FontIndexMap& value, const CompiledWord*,
                                            const uint8_t* bytes) {
  // Mirrors Compile: four bytes for each language in enum order, so language 3 is at bytes 12 to
  // 15. The result reports no words and 4 * kLanguageCount bytes used.
  for (int i = 0; i < kLanguageCount; ++i)
    value.index[i] = codec_detail::LoadBytes<uint32_t>(bytes + 4 * i);
  return {0, 4 * kLanguageCount};
}

namespace {

// "typeName { key = value; ... }" into `out` through `list`.
void ReadFlashRecordText(InputDataStream& stream, Object* out, const AttributeList& list,
                         const char* typeName) {
  // A null in the text leaves the record as it was.
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  Name readName;
  stream.BeginObject(readName);
  // A record without a type name is accepted. A wrong name is reported but the body is still read,
  // so one pass finds the other errors too.
  if (!readName.IsEmpty() && strcmp(readName.CStr(), typeName) != 0)
    stream.ReportError(
        String::Formatted("'%s' does not match expected type '%s'", readName.CStr(), typeName));
  uint32_t hint = 0;
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    // The position before the entry lets EntryStalled notice broken text on which nothing was
    // consumed; without that the loop could run forever.
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (Attribute* attribute = FindAttribute(key.CStr(), list, &hint)) {
      attribute->Read(out, stream);
    } else {
      stream.ReportError(
          String::Formatted("unknown attribute '%s' for type '%s'", key.CStr(), typeName));
      stream.SkipValue();
    }
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  stream.EndObject();
}

}  // namespace

void ReadDUIMovieText(InputDataStream& stream, DUIMovie& out) {
  ReadFlashRecordText(stream, codec_detail::AsObject(out), DUIMovie::GetAttributes(), "DUIMovie");
  const char* file = out.m_flashFile.CStr();
  // The limit itself is allowed: 259 characters pass, 260 are refused. The name is then emptied,
  // so no caller sees an overlong path, and the message quotes just the first 40 characters.
  if (file && strlen(file) > DUIMovie::kMaxFlashFile) {
    stream.ReportError(String::Formatted("FlashFile '%.40s...' is %zu characters, over %u", file,
                                         strlen(file), DUIMovie::kMaxFlashFile));
    out.m_flashFile = Name();
  }
}

void WriteDUIMovieText(OutputDataStream& stream, const DUIMovie& value) {
  WriteValueObject(stream, codec_detail::AsObject(const_cast<DUIMovie&>(value)),
                   TypeIdOf<DUIMovie>(), DUIMovie::GetAttributes());
}

void ReadFlashConfigText(InputDataStream& stream, FlashConfig& out) {
  ReadFlashRecordText(stream, codec_detail::AsObject(out), FlashConfig::GetAttributes(),
                      "FlashConfig");
}

void WriteFlashConfigText(OutputDataStream& stream, const FlashConfig& value) {
  WriteValueObject(stream, codec_detail::AsObject(const_cast<FlashConfig&>(value)),
                   TypeIdOf<FlashConfig>(), FlashConfig::GetAttributes());
}

namespace {

// A resource that is one record stored as its text.
template <class T, void (*ReadText)(InputDataStream&, T&),
          void (*WriteText)(OutputDataStream&, const T&)>
class FlashTextRsManager final : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new (kMem_Flash) T; }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  // Null, with an error naming the resource, when the text is not a whole record.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor* descriptor, const uint32_t*, uint32_t*,
                   MemFile* data, RsFile*) override {
    if (!data) return nullptr;
    const char* type = descriptor ? descriptor->GetName() : "record";
    const char* name = ResourceName();
    const int64_t position = data->Tell();
    const int64_t size = data->GetSize();
    // The text runs from the current position to the end of the data: at position 16 of 100 bytes,
    // 84 are parsed. Checking first keeps the unsigned length below from wrapping.
    if (position < 0 || position >= size) {
      LOG_ERROR(kLogCh_Gui, "%s '%s' not loaded: the file is empty", type, name);
      return nullptr;
    }
    TextInputDataStream stream(reinterpret_cast<const char*>(data->Data() + position),
                               uint32_t(size - position));
    // The text goes into a new record that is handed out only if the stream has no errors, so a
    // failed load never leaves a half-filled one behind. DeleteObject later frees it.
    auto* record = new (kMem_Flash) T;
    ReadText(stream, *record);
    if (stream.HasError()) {
      LOG_ERROR(kLogCh_Gui, "%s '%s' not loaded: %d errors in its text", type, name,
                stream.ErrorCount());
      delete record;
      return nullptr;
    }
    return record;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t* outReadInfo, File*, File* main) override {
    // The read info is zeroed even when there is nothing to write. The text is stored without a
    // terminator, as LoadObject takes its length from the file size.
    if (outReadInfo) outReadInfo[0] = 0;
    if (!object || !main) return;
    TextOutputDataStream stream;
    WriteText(stream, *static_cast<const T*>(object));
    const String& text = stream.GetText();
    main->Write(text.CStr(), text.Length());
  }
  // Counts the record alone, not the arrays, tables and strings it holds.
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return sizeof(T); }

  static void WriteResource(const void* object, TextOutputDataStream& stream) {
    if (object) WriteText(stream, *static_cast<const T*>(object));
    else stream.WriteNull();
  }
  static void ReadResource(void** slot, InputDataStream& stream) {
    // An existing record is read in place, so its address stays the same and attributes missing
    // from the text are left alone. Unlike LoadObject, errors do not discard it; they stay in the
    // stream for the caller.
    auto* record = static_cast<T*>(*slot);
    if (!record) record = new (kMem_Flash) T;
    ReadText(stream, *record);
    *slot = record;
  }

 private:
  static const char* ResourceName() {
    Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
    // The index is that of the resource being constructed, so the name is meaningful only during a
    // load. It serves the error messages and falls back to a placeholder.
    const uint32_t index = Rs_ConstructingIndex();
    const char* name =
        instances && instances->IsValidIndex(index) ? instances->GetInstanceName(index) : nullptr;
    return name && *name ? name : "(unnamed)";
  }
};

using DUIMovieRsManager = FlashTextRsManager<DUIMovie, &ReadDUIMovieText, &WriteDUIMovieText>;
using FlashConfigRsManager =
    FlashTextRsManager<FlashConfig, &ReadFlashConfigText, &WriteFlashConfigText>;

DUIMovieRsManager g_duiMovieManager;
FlashConfigRsManager g_flashConfigManager;
// The movie type keeps the extension-keeping flag and category its level
// references were written with.
Rs_Descriptor g_duiMovieDescriptor("DUIMovie", "dui", "DUIMovie", uint32_t(sizeof(DUIMovie)),
                                   kRsCat_World | kRsCat_Interface, kRsFlag_KeepExtension, 1, 0,
                                   &g_duiMovieManager);
Rs_Descriptor g_flashConfigDescriptor("FlashConfig", "Flcfg", "Flash configuration info",
                                      uint32_t(sizeof(FlashConfig)), kRsCat_Interface,
                                      kRsFlag_KeepExtension, 1, 0, &g_flashConfigManager);

}  // namespace

RsHandle FindFlashResource(const char* name, const Rs_Descriptor* descriptor) {
  RsHandle handle = kRsNullHandle;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !name || !name[0] || !descriptor) return handle;
  // One lock spans both lookups, so the registry cannot change between them. For a movie, "hud" is
  // tried first and then "hud.dui".
  platform::thread::LockGuard lock(instances->RegistryLock());
  instances->LookupNameLocked(descriptor, &handle, name);
  const char* extension = descriptor->GetExtension();
  if (!RsHandleIsValid(handle) && extension && extension[0] && extension[0] != '*') {
    const String withExtension = String::Formatted("%s.%s", name, extension);
    instances->LookupNameLocked(descriptor, &handle, withExtension.CStr());
  }
  return handle;
}

Rs_Descriptor* DUIMovieDescriptor() { return &g_duiMovieDescriptor; }
Rs_Descriptor* FlashConfigDescriptor() { return &g_flashConfigDescriptor; }

void RegisterDUIMovieType() {
  // A type index already assigned means the type is registered, which makes a second call
  // harmless.
  if (g_duiMovieDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_duiMovieDescriptor, &DUIMovie::GetAttributes,
                          &DUIMovieRsManager::WriteResource, &DUIMovieRsManager::ReadResource);
}

void RegisterFlashConfigType() {
  if (g_flashConfigDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_flashConfigDescriptor, &FlashConfig::GetAttributes,
                          &FlashConfigRsManager::WriteResource,
                          &FlashConfigRsManager::ReadResource);
}

void RegisterMapFontFlagsEnum() {
  static const struct {
    const char* name;
    GFxFontMap::MapFontFlags value;
  } kNames[] = {{"MFF_Normal", GFxFontMap::MFF_Normal},
                {"MFF_Italic", GFxFontMap::MFF_Italic},
                {"MFF_Bold", GFxFontMap::MFF_Bold},
                {"MFF_BoldItalic", GFxFontMap::MFF_BoldItalic},
                {"MFF_Original", GFxFontMap::MFF_Original}};
  for (const auto& n : kNames) EnumRegistry::Register(n.name, n.value);
}
