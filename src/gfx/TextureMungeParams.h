#pragma once
// The texture type's munge parameters: default conversion settings and a list of
// tweaks, each overriding some settings for the source images it matches. Reflected
// values read and written in the text form; the converter (texmunge) applies them.
#include <cstdint>

#include "core/Array.h"
#include "core/Pair.h"
#include "core/String.h"
#include "gfx/TextureFormat.h"
#include "gfx/TextureRsMgr.h"
#include "reflect/Attribute.h"
#include "resources/RsAssetFile.h"
#include "resources/TextureType.h"

// A texture format as text: its enumerator name; no name (the null value) for -1,
// "none of the formats".
template <>
struct ValueCodec<TextureFormat> {
  static void Write(OutputDataStream& stream, const TextureFormat& value);
  static void Read(InputDataStream& stream, TextureFormat& value);
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(TextureFormat& value, const CompiledWord*, const uint8_t* bytes);
};

// Two integers as "(first, second)".
template <>
struct ValueCodec<Pair<int>> : PlainBytesCodec<Pair<int>, ValueCodec<Pair<int>>> {
  static void Write(OutputDataStream& stream, const Pair<int>& value);
  static void Read(InputDataStream& stream, Pair<int>& value);
};

// One complete set of conversion settings.
struct TextureRsMgr::TextureParams {
  REFLECT_DECLARE_STRUCT(TextureParams)

 public:
  TextureFormat compressedFormat = TextureFormat(-1);
  uint32_t maxSize = 0;
  uint32_t maxMips = 0;
  bool splitHighMips = false;
  bool dontCompress = false;
  bool useMempool = false;
  bool smoothBinaryAlpha = false;
  bool enableGamma = false;
  bool convertGammaToPWL = false;
  float gammaToLinearThreshold = 1.0f;
  float mipMapSharpen = 0.0f;
  uint32_t reduceLevels = 0;
  float autoReduceTolerance = 0.0f;
  uint32_t autoReduceMaxLevels = 0;
};

// A settings block read as a value starts from the defaults; the flat settings of
// the munge parameters share its storage, so the later of the two wins.
template <>
struct ValueCodec<TextureRsMgr::TextureParams> : DefaultsFirstCodec<TextureRsMgr::TextureParams> {};

// A rule overriding settings (-1: keep) for the images whose non-empty match
// fields all match.
struct TextureRsMgr::Tweak {
  REFLECT_DECLARE_STRUCT(Tweak)

 public:
  Tweak() = default;
  Tweak(const Tweak& other);
  Tweak& operator=(const Tweak& other);

  const String& GetMatchDir() const { return matchDir; }
  const String& GetMatchName() const { return matchName; }
  const String& GetMatchPath() const { return matchPath; }
  // Stored with forward slashes.
  void SetMatchDir(const String& text);
  void SetMatchName(const String& text);
  void SetMatchPath(const String& text);

  TextureFormat compressedFormat = TextureFormat(-1);
  int32_t maxSize = -1;
  int32_t maxMips = -1;
  int32_t splitHighMips = -1;
  float mipMapSharpen = -1.0f;
  float autoReduceTolerance = -1.0f;
  int32_t autoReduceMaxLevels = -1;
  int32_t smoothBinaryAlpha = -1;
  int32_t enableGamma = -1;
  int32_t convertGammaToPWL = -1;
  int32_t reduceLevels = -1;
  String matchDir{kMem_Texture};
  String matchName{kMem_Texture};
  String matchPath{kMem_Texture};
  Pair<int> matchSize{-1, -1};
};

// The texture type's munge parameters.
struct TextureRsMgr::MungeParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(MungeParams)

 public:
  Array<Tweak> GetTweakParams() const { return tweakParams; }
  void SetTweakParams(const Array<Tweak>& tweaks) { tweakParams = tweaks; }

  TextureParams defaults;
  Array<Tweak> tweakParams{kMem_Texture};
};

// A reflected description of a list of textures; nothing builds or reads one.
struct TextureRsMgr::TexturePtrData {
  REFLECT_DECLARE_STRUCT(TexturePtrData)

 public:
  Array<RsRef<Texture>> textureFiles{kMem_Texture};
  int32_t desiredMip = 0;
  bool asRectangle = false;
};

// Registers the munge parameter classes (start-up, once).
bool RegisterTextureMungeClasses();
