/*
 * Binds texture conversion settings to their reflected text form. Two codecs handle the value
 * types that need their own text, a format written as its enumerator name and a pair of integers.
 * The attribute lists then tie each text name to a member by offset, or to a getter and setter
 * where reading has to adjust the value. One settings block serves two holders: it stands alone as
 * a struct and also appears flat among the munge parameters' own attributes. Registration comes
 * last and runs its class table once.
 */
#include "gfx/TextureMungeParams.h"

#include "reflect/ReflectRegistration.h"

void ValueCodec<TextureFormat>::Write(OutputDataStream& stream, const TextureFormat& value) {
  stream.WriteCString(EnumRegistry::NameOf(EnumRegistry::KeyOf<TextureFormat>(), int(value)));
}

// An unknown name is reported on the stream and value is still assigned, so a caller learns of the
// error from the stream, not from the result.
void ValueCodec<TextureFormat>::Read(InputDataStream& stream, TextureFormat& value) {
  String text;
  stream.ReadString(text);
  // The null value (or nothing) is "no format", which no name stands for.
  if (!text.Length()) {
    value = TextureFormat(-1);
    return;
  }
  const EnumKey key = EnumRegistry::KeyOf<TextureFormat>();
  // Initialised so that the assignment below is defined even when the lookup fails without
  // writing. 0 is kTEXFMT_8888, which is distinct from the -1 of "no format".
  int read = 0;
  if (!EnumRegistry::TryValueOf(key, text.CStr(), &read))
    codec_detail::ReportInvalidEnumValue(stream, text.CStr(), -1, EnumRegistry::CountOf(key));
  value = TextureFormat(read);
}

// The compiled form is the enum value as four raw bytes and no words: kTEXFMT_DXT1 becomes the
// int32 9, and "no format" becomes -1. Going through Read keeps the text rules in one place.
bool ValueCodec<TextureFormat>::Compile(CompiledWords&, Array<uint8_t>& bytes,
                                        InputDataStream& stream) {
  TextureFormat value{};
  Read(stream, value);
  codec_detail::AppendBytes(bytes, int32_t(value));
  return true;
}

CompiledUse ValueCodec<TextureFormat>::Apply(TextureFormat& value, const CompiledWord*,
                                             const uint8_t* bytes) {
  value = TextureFormat(codec_detail::LoadBytes<int32_t>(bytes));
  // Reports no words and four bytes used. This has to equal what Compile appends, or the values
  // stored after this one would be read from the wrong position.
  return {0, 4};
}

void ValueCodec<Pair<int>>::Write(OutputDataStream& stream, const Pair<int>& value) {
  stream.WriteToken(kToken_OpenAngle);
  stream.WriteInt32(value.first);
  stream.WriteInt32(value.second);
  stream.WriteToken(kToken_CloseAngle);
}

// A number that cannot be read becomes 0, not the -1 that a Tweak's matchSize starts with. Both
// numbers are gathered first and value is then replaced as a whole, whatever the stream held.
void ValueCodec<Pair<int>>::Read(InputDataStream& stream, Pair<int>& value) {
  int32_t first = 0, second = 0;
  stream.ExpectToken(kToken_OpenAngle, true);
  if (!stream.ReadInt32(first)) first = 0;
  if (!stream.ReadInt32(second)) second = 0;
  stream.ExpectToken(kToken_CloseAngle, true);
  value = Pair<int>{first, second};
}

using TextureParams = TextureRsMgr::TextureParams;
using Tweak = TextureRsMgr::Tweak;
using MungeParams = TextureRsMgr::MungeParams;

REFLECT_DEFINE_STRUCT(TextureRsMgr::TextureParams, "struct TextureRsMgr::TextureParams")

namespace {

// The fourteen settings of a TextureParams at `base` within its holder, in their order.
void DeclareSettings(AttributeList& list, ptrdiff_t base) {
  // Offsets count from the start of the holder, which lets one list serve both users. With base 0
  // a setting sits at its own offset; in a holder whose block starts at byte 16, each setting lies
  // 16 bytes further on. A setting added to TextureParams needs an entry here to be reachable from
  // text in either place.
  auto add = [&](auto* attribute) { AddAttribute(list, attribute); };
  add(new (kMem_Attribute) ReferenceAttribute<TextureFormat>(
      "CompressedFormat", base + REFLECT_OFFSET(TextureParams, compressedFormat)));
  add(new (kMem_Attribute)
          ReferenceAttribute<uint32_t>("MaxSize", base + REFLECT_OFFSET(TextureParams, maxSize)));
  add(new (kMem_Attribute)
          ReferenceAttribute<uint32_t>("MaxMips", base + REFLECT_OFFSET(TextureParams, maxMips)));
  add(new (kMem_Attribute) ReferenceAttribute<bool>(
      "SplitHighMips", base + REFLECT_OFFSET(TextureParams, splitHighMips)));
  add(new (kMem_Attribute) ReferenceAttribute<bool>(
      "DontCompress", base + REFLECT_OFFSET(TextureParams, dontCompress)));
  add(new (kMem_Attribute)
          ReferenceAttribute<bool>("UseMempool", base + REFLECT_OFFSET(TextureParams, useMempool)));
  add(new (kMem_Attribute) ReferenceAttribute<bool>(
      "SmoothBinaryAlpha", base + REFLECT_OFFSET(TextureParams, smoothBinaryAlpha)));
  add(new (kMem_Attribute) ReferenceAttribute<bool>(
      "EnableGamma", base + REFLECT_OFFSET(TextureParams, enableGamma)));
  add(new (kMem_Attribute) ReferenceAttribute<bool>(
      "ConvertGammaToPWL", base + REFLECT_OFFSET(TextureParams, convertGammaToPWL)));
  add(new (kMem_Attribute) ReferenceAttribute<float>(
      "GammaToLinearThreshold", base + REFLECT_OFFSET(TextureParams, gammaToLinearThreshold)));
  add(new (kMem_Attribute) ReferenceAttribute<float>(
      "MipMapSharpen", base + REFLECT_OFFSET(TextureParams, mipMapSharpen)));
  add(new (kMem_Attribute) ReferenceAttribute<uint32_t>(
      "ReduceLevels", base + REFLECT_OFFSET(TextureParams, reduceLevels)));
  add(new (kMem_Attribute) ReferenceAttribute<float>(
      "AutoReduceTolerance", base + REFLECT_OFFSET(TextureParams, autoReduceTolerance)));
  add(new (kMem_Attribute) ReferenceAttribute<uint32_t>(
      "AutoReduceMaxLevels", base + REFLECT_OFFSET(TextureParams, autoReduceMaxLevels)));
}

}  // namespace

void TextureParams::DeclareAttributes(AttributeList& list) { DeclareSettings(list, 0); }

REFLECT_DEFINE_STRUCT(TextureRsMgr::Tweak, "struct TextureRsMgr::Tweak")

void Tweak::DeclareAttributes(AttributeList& list) {
  // The on/off settings are int32 members here, where TextureParams has bool, because a tweak
  // needs a third state: 0, 1, or -1 to keep what is there.
  REFLECT_MEMBER(list, Tweak, compressedFormat, "CompressedFormat");
  REFLECT_MEMBER(list, Tweak, maxSize, "MaxSize");
  REFLECT_MEMBER(list, Tweak, maxMips, "MaxMips");
  REFLECT_MEMBER(list, Tweak, splitHighMips, "SplitHighMips");
  REFLECT_MEMBER(list, Tweak, mipMapSharpen, "MipMapSharpen");
  REFLECT_MEMBER(list, Tweak, autoReduceTolerance, "AutoReduceTolerance");
  REFLECT_MEMBER(list, Tweak, autoReduceMaxLevels, "AutoReduceMaxLevels");
  REFLECT_MEMBER(list, Tweak, smoothBinaryAlpha, "SmoothBinaryAlpha");
  REFLECT_MEMBER(list, Tweak, enableGamma, "EnableGamma");
  REFLECT_MEMBER(list, Tweak, convertGammaToPWL, "ConvertGammaToPWL");
  REFLECT_MEMBER(list, Tweak, reduceLevels, "ReduceLevels");
  // The match strings are bound to accessors so that text read in passes through the setters and
  // gets its slashes converted. Binding the members directly would skip that step.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<String, Tweak>(
                         "MatchDir", &Tweak::GetMatchDir, &Tweak::SetMatchDir));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<String, Tweak>(
                         "MatchName", &Tweak::GetMatchName, &Tweak::SetMatchName));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<String, Tweak>(
                         "MatchPath", &Tweak::GetMatchPath, &Tweak::SetMatchPath));
  REFLECT_MEMBER(list, Tweak, matchSize, "MatchSize");
}

// The default member initialisers run before this body, so the strings already have their
// kMem_Texture category when the assignment fills in their text.
TextureRsMgr::Tweak::Tweak(const Tweak& other) { *this = other; }

// Copies field by field, so a field added to Tweak must be added here too, or every copy silently
// loses it. The early return keeps Assign from being handed a string's own buffer.
TextureRsMgr::Tweak& TextureRsMgr::Tweak::operator=(const Tweak& o) {
  if (this == &o) return *this;
  compressedFormat = o.compressedFormat;
  maxSize = o.maxSize;
  maxMips = o.maxMips;
  splitHighMips = o.splitHighMips;
  mipMapSharpen = o.mipMapSharpen;
  autoReduceTolerance = o.autoReduceTolerance;
  autoReduceMaxLevels = o.autoReduceMaxLevels;
  smoothBinaryAlpha = o.smoothBinaryAlpha;
  enableGamma = o.enableGamma;
  convertGammaToPWL = o.convertGammaToPWL;
  reduceLevels = o.reduceLevels;
  // Each string keeps its own memory category; only the text moves.
  matchDir.Assign(o.matchDir.CStr(), int(o.matchDir.Length()));
  matchName.Assign(o.matchName.CStr(), int(o.matchName.Length()));
  matchPath.Assign(o.matchPath.CStr(), int(o.matchPath.Length()));
  matchSize = o.matchSize;
  return *this;
}

// Text such as textures\env is stored as textures/env, so patterns typed with either slash end up
// the same. Code that writes the public member directly bypasses this.
void TextureRsMgr::Tweak::SetMatchDir(const String& text) {
  matchDir.Assign(text.CStr(), int(text.Length()));
  matchDir.ToForwardSlashes();
}

void TextureRsMgr::Tweak::SetMatchName(const String& text) {
  matchName.Assign(text.CStr(), int(text.Length()));
  matchName.ToForwardSlashes();
}

void TextureRsMgr::Tweak::SetMatchPath(const String& text) {
  matchPath.Assign(text.CStr(), int(text.Length()));
  matchPath.ToForwardSlashes();
}

RTTI_DEFINE_CLASS_EX(TextureRsMgr::MungeParams, RsMungeParams, "TextureRsMgr::MungeParams",
                     "struct TextureRsMgr::MungeParams", kMem_Texture,
                     &rtti_detail::Construct<TextureRsMgr::MungeParams>)

void MungeParams::DeclareAttributes(AttributeList& list) {
  // Passing the offset of defaults makes each setting an attribute of MungeParams itself, while
  // the values still live in the nested block.
  DeclareSettings(list, REFLECT_OFFSET(MungeParams, defaults));
  // Accepted on input, never written: written parameters carry the settings flat.
  Attribute* whole = REFLECT_MEMBER(list, MungeParams, defaults, "DefaultParams");
  whole->SetFlags(whole->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
  // Both accessors work on whole arrays and the getter returns a copy, so changes to an obtained
  // list take effect only once SetTweakParams stores it.
  AddAttribute(list,
               new (kMem_Attribute) AccessorAttribute<Array<Tweak>, MungeParams>(
                   "TweakParams", &MungeParams::GetTweakParams, &MungeParams::SetTweakParams));
}

REFLECT_DEFINE_STRUCT(TextureRsMgr::TexturePtrData, "struct TextureRsMgr::TexturePtrData")

void TextureRsMgr::TexturePtrData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TexturePtrData, textureFiles, "TextureFiles");
  REFLECT_MEMBER(list, TexturePtrData, desiredMip, "DesiredMip");
  REFLECT_MEMBER(list, TexturePtrData, asRectangle, "AsRectangle");
}

namespace {
const RTTIClassEntry kTextureMungeClasses[] = {
    RTTI_CLASS_ENTRY(TextureRsMgr::MungeParams),
};
}  // namespace

bool RegisterTextureMungeClasses() {
  // The resource classes are registered first; if that fails, the table is not tried and the
  // function returns false. The outcome is kept, so later calls repeat it without another attempt.
  static const bool ok = RegisterResourceClasses() &&
                         RegisterClasses("texture munge parameters", kTextureMungeClasses);
  // Registered with its attribute list built, though nothing reads one.
  TextureRsMgr::TexturePtrData::GetAttributes();
  return ok;
}
