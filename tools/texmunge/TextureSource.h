#pragma once
// The texture converter: reads a source image (PNG, DDS or a one-line .texgen
// description), applies the texture type's munge parameters and produces the two
// streams of a munged texture. Also the PNG reader and writer texdump and pngcmp
// share. Pure byte work on the calling thread; the same input gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Array.h"
#include "gfx/TextureMungeParams.h"

class Rs_Descriptor;
class TextureList;

// Rows of RGBA texels, 8 bits a channel, top row first.
struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> texels;
};

// Sources above this many texels are refused before any texel memory is taken.
constexpr uint64_t kMaxSourceTexels = uint64_t(8192) * 8192;

// False with *error holding libpng's message (or why the image is refused).
bool ReadPng(const uint8_t* bytes, size_t size, RgbaImage* out, std::string* error,
             uint64_t maxTexels = kMaxSourceTexels);
// Written to a temporary beside `path`, flushed, then renamed over it.
bool WritePng(const char* path, const RgbaImage& image, std::string* error);

// A source's levels before the settings apply: one image, or (for "mips") a whole
// chain the source gives itself.
struct TextureSourceImage {
  std::vector<RgbaImage> levels;
  bool givenChain = false;
};

// One .texgen line: KIND WIDTH HEIGHT ARGS (colours as RRGGBB or RRGGBBAA). Blank
// lines and lines starting with '#' are skipped. *error names line and word.
bool ParseTexgen(const char* text, size_t size, TextureSourceImage* out, std::string* error,
                 uint64_t maxTexels = kMaxSourceTexels);

// The settings for one source: the defaults, then each tweak whose non-empty match
// fields all match, in list order. `name` is the resource name ("Dir/Name").
TextureRsMgr::TextureParams ResolveTextureParams(const TextureRsMgr::MungeParams& params,
                                                 const char* name, uint32_t width, uint32_t height);
// Case-blind match where '*' stands for any run of characters.
bool MatchesWildcard(const char* pattern, const char* text);

enum class TextureSourceKind { kPng, kDds, kTexgen };
// The kind named by a path's extension; false for any other.
bool TextureSourceKindOf(const char* path, TextureSourceKind* kind);

// Converts a source into the header and data streams of a munged texture. `path`
// names the source in messages. False with *error; nothing is produced then.
bool MungeTextureSource(const char* path, TextureSourceKind kind, const uint8_t* bytes, size_t size,
                        const char* name, const TextureRsMgr::MungeParams& params,
                        Array<uint8_t>* header, Array<uint8_t>* data, std::string* error,
                        uint64_t maxTexels = kMaxSourceTexels);

// Reads a munge-parameter text ("TextureRsMgr::MungeParams{...}") into *out.
bool ReadTextureMungeParams(const char* path, TextureRsMgr::MungeParams* out, std::string* error);

// The texture list of a headless recording device, made on first use (once a
// process); null when even that cannot be made. Munging needs only records that
// read their texels back.
TextureList* MungeTextureList();
// Deletes the device MungeTextureList made, if any (before the program ends).
void ReleaseMungeTextureList();

// Makes the "Texture" type load .png, .dds and .texgen sources (for mkmunged) with
// the given parameters (defaults when null), on a recording device made for it.
void RegisterTextureSourceLoaders(const TextureRsMgr::MungeParams* params);
