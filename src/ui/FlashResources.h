#pragma once
// The Flash interface's two resource types: a movie ("DUIMovie": its Flash file
// and the engine textures its images use) and the font configuration
// ("FlashConfig": per text language, which font set movies get). Both are text
// records, each preceded by its type name. Registration runs on the main thread
// at start-up.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/StringHash.h"
#include "platform/flash/FlashKit.h"
#include "reflect/Attribute.h"
#include "reflect/Language.h"
#include "reflect/ValueCodec.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/TextureType.h"

template <>
struct Hash<String> {
  static uint32_t Get(const String& key) { return StringHash(kFnvOffsetBasis, key.CStr()); }
};

class DUIMovie {
  REFLECT_DECLARE_STRUCT(DUIMovie)

 public:
  // Longest "FlashFile" a movie may name; longer ones are refused, never cut.
  static constexpr uint32_t kMaxFlashFile = 259;

  Name m_flashFile;
  Array<RsRef<Texture>> m_textures{kMem_Flash};
};
DECLARE_CLASS_SPELLING(DUIMovie, "class DUIMovie");

// The installed font a movie's font name stands for, and its style.
struct FontMapTarget {
  String font;
  GFxFontMap::MapFontFlags flags = GFxFontMap::MFF_Normal;
};
using FontMapTable = HashTable<String, FontMapTarget>;
DECLARE_TYPE_SPELLING(FontMapTable, "class HashTable<String, Tuple<String, MapFontFlags>>");

// One language group's fonts.
struct FontMapper {
  REFLECT_DECLARE_STRUCT(FontMapper)

 public:
  FontMapTable m_fontMap{kMem_Flash};
  String m_sharedFontFile;
};
DECLARE_CLASS_SPELLING(FontMapper, "struct FontMapper");

// For each text language, its index into FlashConfig's font mappings.
struct FontIndexMap {
  uint32_t index[kLanguageCount] = {};
};
DECLARE_TYPE_SPELLING(FontIndexMap, "struct FontIndexMap");

class FlashConfig {
  REFLECT_DECLARE_STRUCT(FlashConfig)

 public:
  // The font set of that language; a language whose index lies past the
  // mappings gets the English set, said once per configuration. Null when the
  // configuration has no mappings at all.
  const FontMapper* MapperFor(Language language) const;

  FontIndexMap m_fontIndexMap;
  Array<FontMapper> m_fontMapping{kMem_Flash};

 private:
  mutable bool m_fallbackSaid = false;
};
DECLARE_CLASS_SPELLING(FlashConfig, "class FlashConfig");

// "FontMap" in text: one entry per key, "key = <font, flag>", keys in sorted order.
template <>
struct ValueCodec<FontMapTable> {
  static void Write(OutputDataStream& stream, const FontMapTable& value);
  static void Read(InputDataStream& stream, FontMapTable& value);
  static bool Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream);
  static CompiledUse Apply(FontMapTable&, const CompiledWord*, const uint8_t*) { return {}; }
};

// "FontIndexMap" in text: a block of "kLANG_xxXX = index"; a key that is not a
// language is the text's error.
template <>
struct ValueCodec<FontIndexMap> {
  static void Write(OutputDataStream& stream, const FontIndexMap& value);
  static void Read(InputDataStream& stream, FontIndexMap& value);
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(FontIndexMap& value, const CompiledWord*, const uint8_t* bytes);
};

// Text forms of whole records, "DUIMovie { ... }" and "FlashConfig { ... }".
// Reading reports to the stream: another type name, unknown attributes, a
// "FlashFile" that is too long (left empty).
void ReadDUIMovieText(InputDataStream& stream, DUIMovie& out);
void WriteDUIMovieText(OutputDataStream& stream, const DUIMovie& value);
void ReadFlashConfigText(InputDataStream& stream, FlashConfig& out);
void WriteFlashConfigText(OutputDataStream& stream, const FlashConfig& value);

Rs_Descriptor* DUIMovieDescriptor();
RS_DESCRIPTOR_OF(DUIMovie, DUIMovieDescriptor());
Rs_Descriptor* FlashConfigDescriptor();
RS_DESCRIPTOR_OF(FlashConfig, FlashConfigDescriptor());

// The resource of that name, or of the name with the type's extension (a loose
// file of the data folder); the null handle when neither exists. No reference.
RsHandle FindFlashResource(const char* name, const Rs_Descriptor* descriptor);

// Enter the types in the resource type registry (once each).
void RegisterDUIMovieType();
void RegisterFlashConfigType();
// The style names of the font map: MFF_Normal … MFF_Original.
void RegisterMapFontFlagsEnum();
