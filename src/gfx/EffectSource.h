#pragma once
// The effect compiler's source form, and the text dump of compiled effect files.
//
// A source is read line by line; "#" starts a comment. Numbers are decimal or 0x hex.
//
//   sampler NAME [AddressU=N] [AddressV=N] [AddressW=N] [BorderColor=N] [MagFilter=N]
//                [MinFilter=N] [MipFilter=N] [MaxAnisotropy=N] [SrgbRead=N]
//   parameter NAME [rows=N] [vertex=R] [pixel=R] [stage=S]
//   pass NAME
//     vertex FILE [DEFINE[=VALUE] ...]
//     pixel FILE [DEFINE[=VALUE] ...]
//     state D3DRS_NAME VALUE     a device state of the pass's block, by its name
//     value INDEX VALUE          a block value the device never sees (21-25, 27-29, 34)
//   end
//   shader NAME FILE [DEFINE[=VALUE] ...]     a stage the built-in uber shaders name
//   stateblock NAME                           a state block they name, from the defaults
//     state D3DRS_NAME VALUE / value INDEX VALUE
//   end
//   variant BASE TAG...                       one pass of a built-in uber shader
//
// A variant takes the mask the run-time selection gives for its tags (refused when the
// uber shader would refuse it) and becomes the pass BASE plus the mask's tags in branch
// order: the default stages and state block overridden by each branch in branch order,
// then the default modifiers and each branch's modifier, and one define TAG_Xxx a tag
// on both stages (after the shader's own defines).
//
// Parameters are named after the engine's descriptors; their type comes from there. A
// stage uses the parameters whose names occur in its text. Registers and stages are
// given in declaration order, lowest free first, unless pinned (vertex=, pixel=, stage=).
// Each stage's text becomes: one #define a used parameter (name to register), the
// stage's own defines, "#line 1", then the file, so compiler lines are the author's.
// Stages with the same file and defines share one shader.
#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/EffectWriter.h"

// Reads a stage file named in a source; false when it cannot.
using EffectSourceFileReader = bool (*)(const std::string& path, std::string* text, void* user);

struct EffectSourceStage {
  std::string file;  // as the source names it
  bool pixel = false;
  std::string passes;  // the passes that use it, quoted, comma-separated
};

struct EffectSourceResult {
  EffectDescription description;
  // Per shader of the description, vertex shaders first: where its text came from.
  std::vector<EffectSourceStage> stages;
};

// False with a message naming source, line and value on the first fault.
bool ReadEffectSource(const char* sourceName, std::string_view text,
                      EffectSourceFileReader readFile, void* user, EffectSourceResult* out,
                      std::string* error);
// The same, with the built-in uber shaders closed with `uberFlags` for "variant" lines.
bool ReadEffectSource(const char* sourceName, std::string_view text,
                      EffectSourceFileReader readFile, void* user, uint32_t uberFlags,
                      EffectSourceResult* out, std::string* error);

// Every record of a compiled file with names resolved, each pass's states that differ
// from the default block, and each shader's text. A refused file gives its refusal.
std::string DumpEffectFile(const char* path, const void* data, size_t size);
