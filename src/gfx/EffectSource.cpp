/*
 * Turns a line-based text source into an EffectDescription, and prints a compiled effect file back
 * as text. ReadEffectSource first collects samplers, parameters, named shaders, state blocks and
 * passes line by line, then expands the variant lines into further passes. After that it builds
 * one shader per distinct stage, giving registers to the parameters the shader text mentions and
 * putting macros for them in front of that text. The result is written out and put through
 * CheckEffectFile before success is reported. A shared Parser carries the source name, current
 * line and error string, so later steps set its line back before they report. DumpEffectFile goes
 * the other way, through a private registry.
 */
#include "gfx/EffectSource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/UberShader.h"
#include "platform/gpu/ShaderPayload.h"

namespace {

constexpr uint32_t kGlslVersion = 330;

// Ties a render state's name to its slot in a pass's block of 35 words. Slots 21 to 25, 27 to 29
// and 34 have no name in the table below; ParseStateLine and the dump both treat a slot without a
// name as a plain "value".
struct DeviceStateName {
  const char* name;
  uint32_t index;
};
// clang-format off
constexpr DeviceStateName kDeviceStates[] = {
    {"D3DRS_FILLMODE", 0}, {"D3DRS_CULLMODE", 1}, {"D3DRS_ALPHATESTENABLE", 2},
    {"D3DRS_ALPHABLENDENABLE", 3}, {"D3DRS_ALPHAFUNC", 4}, {"D3DRS_ALPHAREF", 5},
    {"D3DRS_SRCBLEND", 6}, {"D3DRS_DESTBLEND", 7}, {"D3DRS_BLENDOP", 8},
    {"D3DRS_COLORWRITEENABLE", 9}, {"D3DRS_ZENABLE", 10}, {"D3DRS_ZWRITEENABLE", 11},
    {"D3DRS_ZFUNC", 12}, {"D3DRS_STENCILENABLE", 13}, {"D3DRS_STENCILREF", 14},
    {"D3DRS_STENCILMASK", 15}, {"D3DRS_STENCILWRITEMASK", 16}, {"D3DRS_STENCILFUNC", 17},
    {"D3DRS_STENCILPASS", 18}, {"D3DRS_STENCILFAIL", 19}, {"D3DRS_STENCILZFAIL", 20},
    {"D3DRS_TWOSIDEDSTENCILMODE", 26}, {"D3DRS_CCW_STENCILFUNC", 30},
    {"D3DRS_CCW_STENCILPASS", 31}, {"D3DRS_CCW_STENCILFAIL", 32},
    {"D3DRS_CCW_STENCILZFAIL", 33},
};
// clang-format on

const char* DeviceStateNameOf(uint32_t index) {
  // Null here is an answer, not an error: it marks a slot that has to be written with "value" in a
  // source.
  for (const DeviceStateName& s : kDeviceStates)
    if (s.index == index) return s.name;
  return nullptr;
}

// Where messages come from. The line field counts from 1 while the text is read, since it is
// raised before a line is looked at. Steps that run after the text is read must set it themselves,
// or the message would point at the last line.
struct Parser {
  const char* source;
  uint32_t line = 0;
  std::string* error;

  // Returns false in every case, so a caller can report and leave in one statement. The format is
  // argument 2 for the attribute because the object itself counts as argument 1. Overlong text is
  // cut to the buffers rather than refused.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[400];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char full[600];
    snprintf(full, sizeof full, "%s:%u: %s", source, line, text);
    *error = full;
    return false;
  }
};

// Takes decimal or 0x hexadecimal, with no sign and no surrounding blanks, and leaves the output
// untouched on failure. A bare "0x" is too short for the prefix test, so it is read as decimal and
// fails on the x.
bool ParseNumber(std::string_view text, uint32_t* out) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * uint64_t(base) + uint64_t(d);
    // Testing after each digit keeps the 64-bit sum from wrapping: it was at most 0xFFFFFFFF
    // before the step, so times 16 plus 15 still fits. 4294967295 passes and 4294967296 is
    // refused.
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(v);
  return true;
}

// The views point into the line, so they are good only while the source text lives; whatever
// outlasts the line is copied into a std::string. Carriage returns count as blanks, which lets
// files with CRLF line ends through.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // A # opens a comment only where a token would start: "a #b" gives the token a, while "a#b"
    // stays one token.
    if (i >= line.size() || line[i] == '#') break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Plain ASCII ranges, so the result does not depend on the locale and bytes above 127 are refused.
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Gives the set of names a shader text mentions, which decides the parameters that get a register
// in that shader. The text is scanned raw, so a name that stands only in a comment counts as
// mentioned too.
std::set<std::string> Identifiers(const std::string& text) {
  std::set<std::string> out;
  for (size_t i = 0; i < text.size();) {
    if (!IsIdentifierChar(text[i]) || (text[i] >= '0' && text[i] <= '9')) {
      // Skip a number or punctuation whole, so "1e5" gives no identifier "e5".
      if (text[i] >= '0' && text[i] <= '9')
        while (i < text.size() && IsIdentifierChar(text[i])) ++i;
      else ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && IsIdentifierChar(text[i])) ++i;
    out.insert(text.substr(start, i - start));
  }
  return out;
}

// NAME or NAME=VALUE, NAME an identifier.
bool IsDefine(std::string_view d) {
  // Without an equals sign find gives npos and the whole token is the name. Only the first one
  // splits, so "A=B=C" defines A as "B=C", and "=1" fails on its empty name.
  const std::string_view name = d.substr(0, d.find('='));
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!IsIdentifierChar(c)) return false;
  return true;
}

// A "parameter" line. The type comes from the engine's descriptor of that name, not from the
// source. A pin of -1 leaves the choice of register to Allocation; samplers use the stage pin, the
// other types use the vertex or pixel pin of the shader being built.
struct SourceParameter {
  std::string name;
  uint8_t type;
  uint8_t rows = 1;
  int32_t pinVertex = -1, pinPixel = -1, pinStage = -1;
};

// One stage of a pass. The line is that of the "vertex", "pixel" or "shader" line that gave the
// file, so a file that can't be read is reported there.
struct StageRef {
  bool present = false;
  std::string file;
  std::vector<std::string> defines;  // "NAME" or "NAME=VALUE"
  uint32_t line = 0;
};

// A pass from either a "pass" block or a "variant" line. The states have no initial value, so
// whoever makes one must copy in a full block before changing single slots.
struct SourcePass {
  std::string name;
  StageRef vertex, pixel;
  uint32_t states[kRenderStateBlockSize];
  uint32_t line;
};

// Registers taken in one register file of one stage.
struct Allocation {
  std::vector<std::pair<uint32_t, uint32_t>> used;  // [start, end)
  // Two half-open ranges overlap when each starts before the other ends. With [0, 4) taken, one
  // register at 3 is refused and one at 4 is free.
  bool Free(uint32_t start, uint32_t count) const {
    for (auto [a, b] : used)
      if (start < b && a < start + count) return false;
    return true;
  }
  // First fit: finds the lowest run of free registers and marks it taken. With [1, 3) in use, a
  // request for 2 fails at 0, 1 and 2 and gets 3. There is no upper limit here, so the caller has
  // to test the result where one matters.
  uint32_t Take(uint32_t count) {
    uint32_t start = 0;
    while (!Free(start, count)) ++start;
    used.push_back({start, start + count});
    return start;
  }
};

// A "state NAME VALUE" or "value INDEX VALUE" line into `states`.
bool ParseStateLine(Parser& p, const std::vector<std::string_view>& t, uint32_t* states) {
  // Callers pass only lines whose first token is "state" or "value", so whatever is not "state" is
  // handled as "value" below.
  if (t[0] == "state") {
    if (t.size() != 3) return p.Fail("\"state\" takes a name and a value");
    int index = -1;
    for (const DeviceStateName& s : kDeviceStates)
      if (t[1] == s.name) index = int(s.index);
    if (index < 0) return p.Fail("unknown render state \"%.*s\"", int(t[1].size()), t[1].data());
    uint32_t v;
    if (!ParseNumber(t[2], &v)) return p.Fail("bad value \"%.*s\"", int(t[2].size()), t[2].data());
    states[index] = v;
    return true;
  }
  uint32_t index, v;
  if (t.size() != 3 || !ParseNumber(t[1], &index) || !ParseNumber(t[2], &v))
    return p.Fail("\"value\" takes an index and a value");
  // A named slot must be set by its name, so a source can't reach a device state through a bare
  // number. "value 21 5" is taken, while "value 4 8" is refused because slot 4 is D3DRS_ALPHAFUNC.
  if (index >= kRenderStateBlockSize || DeviceStateNameOf(index))
    return p.Fail("value %u is not one the device never sees; use \"state\"", index);
  states[index] = v;
  return true;
}

// Folds only A to Z, by adding 32; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// A word and the number it stands for. One list serves all states, so several words share a
// number: Less and CW are both 2.
struct ModifierValue {
  const char* name;
  uint32_t value;
};
// Words a modifier may give instead of a number: truth, comparisons, cull modes.
constexpr ModifierValue kModifierValues[] = {
    {"false", 0},     {"true", 1},    {"Never", 1},    {"Less", 2},         {"Equal", 3},
    {"LessEqual", 4}, {"Greater", 5}, {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8},
    {"None", 1},      {"CW", 2},      {"CCW", 3},
};

// Applies one "Name = Value" modifier text (a device state without its D3DRS_ prefix,
// any case) to `states`; false with `why` naming the part it does not take.
bool ApplyModifier(std::string_view text, uint32_t* states, std::string* why) {
  // The separator is exactly one blank, an equals sign and one blank. Only the first is looked
  // for, so a text with two settings leaves the second inside the value, which then matches
  // nothing and is refused.
  const size_t eq = text.find(" = ");
  if (eq == std::string_view::npos) {
    *why = "modifier \"" + std::string(text) + "\" is not \"Name = Value\"";
    return false;
  }
  const std::string_view name = text.substr(0, eq), value = text.substr(eq + 3);
  int index = -1;
  // Dropping the six characters of "D3DRS_" leaves the bare state name: "AlphaBlendEnable = true"
  // matches D3DRS_ALPHABLENDENABLE and puts 1 in slot 3.
  for (const DeviceStateName& s : kDeviceStates)
    if (EqualsNoCase(name, std::string_view(s.name).substr(6))) index = int(s.index);
  if (index < 0) {
    *why = "modifier \"" + std::string(text) + "\" names no render state";
    return false;
  }
  uint32_t v;
  bool known = ParseNumber(value, &v);
  // Words are tried only when the value was no number, and the first match ends the search because
  // it sets known.
  for (const ModifierValue& m : kModifierValues)
    if (!known && EqualsNoCase(value, m.name)) {
      v = m.value;
      known = true;
    }
  if (!known) {
    *why = "modifier \"" + std::string(text) + "\" has no value this compiler knows";
    return false;
  }
  states[index] = v;
  return true;
}

// A "shader" line: a file with its own defines under a name, which the uber shader branches refer
// to.
struct NamedShader {
  std::string file;
  std::vector<std::string> defines;
  uint32_t line;
};

// An array can't be a map's value by plain assignment, so the struct wraps it.
struct StateBlock {
  uint32_t states[kRenderStateBlockSize];
};

// Owns the built-in uber shader table while a source is read.
struct UberTable {
  UberShaderTable table = {};
  bool built = false;
  uint32_t flags = 0;
  ~UberTable() {
    if (built) DestroyBuiltInUberShaders(table);
  }
  // Builds the table on first use, so a source without variants never pays for it. The flags are
  // read at that moment and must be set before the first call. Gives null when the name is no
  // built-in shader; the pointer is good only as long as this object.
  const UberShader* Find(std::string_view base) {
    if (!built) {
      BuildBuiltInUberShaders(table);
      UberShader::CloseBranchSets(table, flags);
      built = true;
    }
    const ShaderNameRecord* r = FindBuiltInShader(std::string(base).c_str());
    return r ? table[r->id] : nullptr;
  }
};

}  // namespace

// The short form, with no uber shader flags.
bool ReadEffectSource(const char* sourceName, std::string_view text,
                      EffectSourceFileReader readFile, void* user, EffectSourceResult* out,
                      std::string* error) {
  return ReadEffectSource(sourceName, text, readFile, user, 0, out, error);
}

// On failure the error names the cause and the output may be half filled, since it is reset and
// written while the shaders are built; use it only after true. On success the error string is left
// alone.
bool ReadEffectSource(const char* sourceName, std::string_view text,
                      EffectSourceFileReader readFile, void* user, uint32_t uberFlags,
                      EffectSourceResult* out, std::string* error) {
  Parser p{sourceName, 0, error};
  std::vector<EffectDescription::SamplerState> samplers;
  std::vector<SourceParameter> parameters;
  std::vector<SourcePass> passes;
  // Points into the passes vector, which would move on growth. That can't happen while it is set,
  // because a "pass" line inside an open pass is refused.
  SourcePass* open = nullptr;
  std::map<std::string, NamedShader> namedShaders;
  std::map<std::string, StateBlock> stateBlocks;
  StateBlock* openBlock = nullptr;
  std::string openBlockName;
  struct VariantLine {
    std::vector<std::string> words;  // base, then tags
    uint32_t line;
  };
  // Variants are kept until the whole text is read, so they may name shaders and state blocks
  // defined further down. Their passes therefore come after all the passes written out in the
  // source.
  std::vector<VariantLine> variants;

  size_t pos = 0;
  // The test includes the end position so that a last line without a newline is still read. A text
  // that ends in a newline gives one more empty line, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view lineText = text.substr(pos, end - pos);
    pos = end + 1;
    ++p.line;
    // Names and shader text are later handed on as C strings, which a NUL would cut short without
    // a word.
    if (lineText.find('\0') != std::string_view::npos) return p.Fail("NUL in the source");
    const std::vector<std::string_view> t = Tokens(lineText);
    if (t.empty()) continue;
    const std::string_view key = t[0];

    // While a block is open it takes each line, and the same holds for an open pass below. A block
    // and a pass can thus never be open together.
    if (openBlock) {
      if (key == "end") {
        if (t.size() != 1) return p.Fail("\"end\" takes nothing");
        openBlock = nullptr;
      } else if (key == "state" || key == "value") {
        if (!ParseStateLine(p, t, openBlock->states)) return false;
      } else {
        return p.Fail("\"%.*s\" inside state block \"%s\"", int(key.size()), key.data(),
                      openBlockName.c_str());
      }
      continue;
    }

    if (open) {
      if (key == "end") {
        if (t.size() != 1) return p.Fail("\"end\" takes nothing");
        if (!open->vertex.present || !open->pixel.present)
          return p.Fail("pass \"%s\" needs a vertex and a pixel stage", open->name.c_str());
        open = nullptr;
      } else if (key == "vertex" || key == "pixel") {
        StageRef& s = key == "vertex" ? open->vertex : open->pixel;
        if (t.size() < 2) return p.Fail("%.*s stage without a file", int(key.size()), key.data());
        if (s.present) return p.Fail("second %.*s stage", int(key.size()), key.data());
        s.present = true;
        s.file = std::string(t[1]);
        s.line = p.line;
        for (size_t i = 2; i < t.size(); ++i) {
          if (!IsDefine(t[i])) return p.Fail("bad define \"%.*s\"", int(t[i].size()), t[i].data());
          s.defines.emplace_back(t[i]);
        }
      } else if (key == "state" || key == "value") {
        if (!ParseStateLine(p, t, open->states)) return false;
      } else {
        return p.Fail("\"%.*s\" inside a pass", int(key.size()), key.data());
      }
      continue;
    }

    if (key == "sampler") {
      if (t.size() < 2) return p.Fail("sampler without a name");
      EffectDescription::SamplerState s;
      s.name = std::string(t[1]);
      for (const auto& other : samplers)
        if (other.name == s.name) return p.Fail("sampler \"%s\" twice", s.name.c_str());
      for (size_t i = 2; i < t.size(); ++i) {
        const size_t eq = t[i].find('=');
        uint32_t v;
        if (eq == std::string_view::npos || !ParseNumber(t[i].substr(eq + 1), &v))
          return p.Fail("bad sampler value \"%.*s\"", int(t[i].size()), t[i].data());
        const std::string_view k = t[i].substr(0, eq);
        // The limits on the byte-sized fields are part of the conditions, so a value out of range
        // ends in the error branch. MaxAnisotropy=256 would otherwise turn into 0 when narrowed.
        if (k == "AddressU") s.addressU = v;
        else if (k == "AddressV") s.addressV = v;
        else if (k == "AddressW") s.addressW = v;
        else if (k == "BorderColor") s.borderColor = v;
        else if (k == "MagFilter") s.magFilter = v;
        else if (k == "MinFilter") s.minFilter = v;
        else if (k == "MipFilter") s.mipFilter = v;
        else if (k == "MaxAnisotropy" && v <= 255) s.maxAnisotropy = uint8_t(v);
        else if (k == "SrgbRead" && v <= 1) s.srgbRead = uint8_t(v);
        else return p.Fail("bad sampler value \"%.*s\"", int(t[i].size()), t[i].data());
      }
      samplers.push_back(s);
    } else if (key == "parameter") {
      if (t.size() < 2) return p.Fail("parameter without a name");
      SourceParameter param;
      param.name = std::string(t[1]);
      const ShaderParameterDescriptor* d = FindShaderParameter(param.name);
      if (!d) return p.Fail("unknown shader parameter \"%s\"", param.name.c_str());
      for (const auto& other : parameters)
        if (other.name == param.name) return p.Fail("parameter \"%s\" twice", param.name.c_str());
      param.type = uint8_t(d->type);
      for (size_t i = 2; i < t.size(); ++i) {
        const size_t eq = t[i].find('=');
        uint32_t v;
        if (eq == std::string_view::npos || !ParseNumber(t[i].substr(eq + 1), &v))
          return p.Fail("bad parameter value \"%.*s\"", int(t[i].size()), t[i].data());
        const std::string_view k = t[i].substr(0, eq);
        // The row count must fit the record's one byte and can't be zero; a sampler takes exactly
        // one stage, so it may not give rows at all.
        if (k == "rows" && v >= 1 && v <= 255 && param.type != kEffectParam_Sampler)
          param.rows = uint8_t(v);
        else if (k == "vertex" && v < 256) param.pinVertex = int32_t(v);
        else if (k == "pixel" && v < 256) param.pinPixel = int32_t(v);
        else if (k == "stage" && v <= kMaxSamplerStage) param.pinStage = int32_t(v);
        else return p.Fail("bad parameter value \"%.*s\"", int(t[i].size()), t[i].data());
      }
      parameters.push_back(param);
    } else if (key == "shader") {
      if (t.size() < 3) return p.Fail("\"shader\" takes a name and a file");
      const std::string name(t[1]);
      if (namedShaders.count(name)) return p.Fail("shader \"%s\" twice", name.c_str());
      NamedShader shader{std::string(t[2]), {}, p.line};
      for (size_t i = 3; i < t.size(); ++i) {
        if (!IsDefine(t[i])) return p.Fail("bad define \"%.*s\"", int(t[i].size()), t[i].data());
        shader.defines.emplace_back(t[i]);
      }
      namedShaders.emplace(name, shader);
    } else if (key == "stateblock") {
      if (t.size() != 2) return p.Fail("\"stateblock\" takes a name");
      openBlockName = std::string(t[1]);
      if (stateBlocks.count(openBlockName))
        return p.Fail("state block \"%s\" twice", openBlockName.c_str());
      // The map creates the entry here, and its elements stay in place as others are added, so the
      // pointer holds until "end".
      openBlock = &stateBlocks[openBlockName];
      // A block starts from the default states, so the source lists only what differs.
      memcpy(openBlock->states, kDefaultRenderStates, sizeof openBlock->states);
    } else if (key == "variant") {
      if (t.size() < 2) return p.Fail("\"variant\" takes a base shader and its tags");
      VariantLine v{{}, p.line};
      for (std::string_view w : t) v.words.emplace_back(w);
      v.words.erase(v.words.begin());
      variants.push_back(v);
    } else if (key == "pass") {
      if (t.size() != 2) return p.Fail("\"pass\" takes a name");
      passes.emplace_back();
      open = &passes.back();
      open->name = std::string(t[1]);
      open->line = p.line;
      memcpy(open->states, kDefaultRenderStates, sizeof open->states);
    } else {
      return p.Fail("unknown keyword \"%.*s\"", int(key.size()), key.data());
    }
  }
  if (open) return p.Fail("pass \"%s\" has no \"end\"", open->name.c_str());
  if (openBlock) return p.Fail("state block \"%s\" has no \"end\"", openBlockName.c_str());

  // Variants of the built-in uber shaders: the pass the run-time selection names, with
  // the stages and states its branches give.
  UberTable uber;
  uber.flags = uberFlags;
  for (const VariantLine& v : variants) {
    p.line = v.line;
    const std::string& base = v.words[0];
    const UberShader* u = uber.Find(base);
    if (!u) return p.Fail("\"%s\" is no built-in uber shader", base.c_str());
    // Masks of branch bits, gathered over all tags before they are combined. An exclusion
    // therefore beats an activation whatever the tag order: activated 0110 with excluded 0010
    // leaves 0100.
    uint64_t activated = 0, excluded = 0;
    for (size_t i = 1; i < v.words.size(); ++i) {
      const ShaderBranchTag* tag = FindShaderBranchTag(v.words[i].c_str());
      if (!tag) return p.Fail("unknown tag \"%s\"", v.words[i].c_str());
      const UberShaderBranch* b = u->BranchOfTag(tag->bit);
      if (!b) return p.Fail("\"%s\" has no branch \"%s\"", base.c_str(), tag->text);
      activated |= b->activations;
      excluded |= b->exclusions;
    }
    // No tags: the base pass, which the selection falls back to.
    const uint64_t mask = activated & ~excluded;
    if (v.words.size() > 1 && !u->IsValidMask(mask))
      return p.Fail("the tags of \"%s\" give no valid variant", base.c_str());
    SourcePass pass;
    pass.name = base;
    pass.line = v.line;
    std::string vs(u->defaultVertexShader.CStr()), ps(u->defaultPixelShader.CStr()),
        block(u->defaultStateBlock.CStr());
    std::vector<std::string> modifiers, tagDefines;
    if (!u->defaultModifiers.IsEmpty()) modifiers.emplace_back(u->defaultModifiers.CStr());
    // Walks the branches in table order, not in the order of the tags on the line, so two lines
    // with the same tags swapped give the same pass name. A later branch replaces the shaders and
    // state block of an earlier one, while modifiers add up.
    for (uint32_t i = 0; i < u->branchCount; ++i) {
      const UberShaderBranch& b = u->branches[i];
      if (!(mask & b.ownBit) || !b.tag) continue;
      pass.name += b.tag->text;
      // A tag "Fog" adds "Fog" to the pass name and gives both stages the define TAGFog.
      tagDefines.push_back(std::string("TAG") + b.tag->text);
      if (!b.vertexShader.IsEmpty()) vs = b.vertexShader.CStr();
      // The branch's pixel shader counts only when all the bits it requires are in the mask and
      // none it excludes is. With requirements 101 and mask 100 the earlier pixel shader stays.
      const bool pixelApplies =
          (b.psRequirements & mask) == b.psRequirements && !(b.psExclusions & mask);
      if (!b.pixelShader.IsEmpty() && pixelApplies) ps = b.pixelShader.CStr();
      if (!b.stateBlock.IsEmpty()) block = b.stateBlock.CStr();
      if (!b.modifier.IsEmpty()) modifiers.emplace_back(b.modifier.CStr());
    }
    for (const SourcePass& other : passes)
      if (other.name == pass.name) return p.Fail("pass \"%s\" twice", pass.name.c_str());
    auto blockIt = stateBlocks.find(block);
    if (blockIt == stateBlocks.end())
      return p.Fail("\"%s\" needs state block \"%s\", which the source does not define",
                    pass.name.c_str(), block.c_str());
    // The block must go in first, as it fills all slots; modifiers then change single ones. They
    // run in the order gathered, the default modifier first, so the last to name a state decides
    // it.
    memcpy(pass.states, blockIt->second.states, sizeof pass.states);
    for (const std::string& m : modifiers) {
      std::string why;
      if (!ApplyModifier(m, pass.states, &why))
        return p.Fail("\"%s\": %s", pass.name.c_str(), why.c_str());
    }
    for (int pixel = 0; pixel < 2; ++pixel) {
      const std::string& name = pixel ? ps : vs;
      auto it = namedShaders.find(name);
      if (it == namedShaders.end())
        return p.Fail("\"%s\" needs shader \"%s\", which the source does not define",
                      pass.name.c_str(), name.c_str());
      StageRef& ref = pixel ? pass.pixel : pass.vertex;
      ref.present = true;
      ref.file = it->second.file;
      ref.defines = it->second.defines;
      // The tag defines go behind the shader's own and become part of the key that tells shaders
      // apart below, so each set of tags gets shaders of its own.
      ref.defines.insert(ref.defines.end(), tagDefines.begin(), tagDefines.end());
      ref.line = it->second.line;
    }
    passes.push_back(pass);
  }
  if (passes.empty()) return p.Fail("no passes");

  // Shaders: one per distinct stage, file and defines, in order of first use.
  EffectDescription& d = out->description;
  // Clears what an earlier call may have left in the same result.
  d = EffectDescription();
  out->stages.clear();
  d.samplerStates = samplers;
  for (const SourceParameter& param : parameters)
    d.parameters.push_back({param.name, param.type, param.rows});
  // Slot 0 is for vertex and slot 1 for pixel stages, here and in the stage lists. The same file
  // used for both stages is thus built twice.
  std::map<std::string, uint16_t> shaderIndex[2];
  std::vector<EffectSourceStage> stages[2];
  for (const SourcePass& pass : passes) {
    EffectDescription::Pass record;
    record.name = pass.name;
    memcpy(record.states, pass.states, sizeof record.states);
    for (int pixel = 0; pixel < 2; ++pixel) {
      const StageRef& ref = pixel ? pass.pixel : pass.vertex;
      // Defines join the key in their written order, so "A B" and "B A" make two shaders.
      std::string key = ref.file;
      for (const std::string& def : ref.defines) key += " " + def;
      auto found = shaderIndex[pixel].find(key);
      uint16_t index;
      if (found != shaderIndex[pixel].end()) {
        index = found->second;
        // Works because the stage list grows in step with the shader list, so one index serves
        // both.
        stages[pixel][index].passes += ", \"" + pass.name + "\"";
      } else {
        p.line = ref.line;
        std::string body;
        if (!readFile(ref.file, &body, user)) return p.Fail("cannot read \"%s\"", ref.file.c_str());
        if (body.find('\0') != std::string::npos) return p.Fail("NUL in \"%s\"", ref.file.c_str());
        const std::set<std::string> names = Identifiers(body);
        EffectDescription::Shader shader;
        std::string header;
        // Fresh for every shader: the same parameter can sit in different registers in different
        // shaders.
        Allocation floats, ints, bools, samplerStages;
        // Pinned registers first, so the others go around them.
        for (const SourceParameter& param : parameters) {
          if (!names.count(param.name)) continue;
          const int32_t pin = param.type == kEffectParam_Sampler ? param.pinStage
                              : pixel                            ? param.pinPixel
                                                                 : param.pinVertex;
          if (pin < 0) continue;
          Allocation& a = param.type == kEffectParam_Sampler ? samplerStages
                          : param.type == kEffectParam_Int   ? ints
                          : param.type == kEffectParam_Bool  ? bools
                                                             : floats;
          // Pins clash only if both parameters are mentioned in this shader and share a register
          // file. A float of 4 rows pinned at 0 bars another float from 3, but not an int.
          if (!a.Free(uint32_t(pin), param.rows))
            return p.Fail("\"%s\" pinned over another parameter", param.name.c_str());
          a.used.push_back({uint32_t(pin), uint32_t(pin) + param.rows});
        }
        const char* block = pixel ? "ps" : "vs";
        for (uint16_t k = 0; k < parameters.size(); ++k) {
          const SourceParameter& param = parameters[k];
          if (!names.count(param.name)) continue;
          const int32_t pin = param.type == kEffectParam_Sampler ? param.pinStage
                              : pixel                            ? param.pinPixel
                                                                 : param.pinVertex;
          char def[200];
          if (param.type == kEffectParam_Sampler) {
            // Merely mentioning a sampler parameter in a vertex file is enough to be refused.
            if (!pixel) return p.Fail("\"%s\": vertex stages have no samplers", param.name.c_str());
            const uint32_t stage = pin >= 0 ? uint32_t(pin) : samplerStages.Take(1);
            if (stage > kMaxSamplerStage)
              return p.Fail("\"%s\": no sampler stage left", param.name.c_str());
            shader.samplers.push_back({k, uint16_t(stage)});
            snprintf(def, sizeof def, "#define %s s%u\n", param.name.c_str(), stage);
          } else {
            Allocation& a = param.type == kEffectParam_Int    ? ints
                            : param.type == kEffectParam_Bool ? bools
                                                              : floats;
            // A pinned range was already marked in the loop above, so only unpinned parameters
            // take one here.
            const uint32_t reg = pin >= 0 ? uint32_t(pin) : a.Take(param.rows);
            const char* file = param.type == kEffectParam_Int    ? "i"
                               : param.type == kEffectParam_Bool ? "b"
                                                                 : "c";
            shader.constants.push_back({k, uint16_t(reg)});
            // The macro lets the shader text use the bare parameter name. A one-row float at
            // register 5 of a pixel shader becomes ps.c[5]. With more rows the macro takes the
            // row, so at vertex register 4 a parameter World gives World(2) as vs.c[4 + (2)],
            // which is register 6.
            if (param.type == kEffectParam_Bool)
              snprintf(def, sizeof def, "#define %s (%s.b[%u].x != 0)\n", param.name.c_str(), block,
                       reg);
            else if (param.rows == 1)
              snprintf(def, sizeof def, "#define %s %s.%s[%u]\n", param.name.c_str(), block, file,
                       reg);
            else
              snprintf(def, sizeof def, "#define %s(row) %s.%s[%u + (row)]\n", param.name.c_str(),
                       block, file, reg);
          }
          header += def;
        }
        for (const std::string& def : ref.defines) {
          const size_t eq = def.find('=');
          header += "#define " + def.substr(0, eq);
          if (eq != std::string::npos) header += " " + def.substr(eq + 1);
          header += "\n";
        }
        // Restarts the line count, so compiler messages give lines of the shader file instead of
        // counting the macros in front of it.
        header += "#line 1\n";
        shader.payload = pgpu::MakeShaderPayload(pixel ? pgpu::kStage_Pixel : pgpu::kStage_Vertex,
                                                 kGlslVersion, (header + body).c_str());
        // Must be read before the push, while the size is still the new shader's index.
        index = uint16_t(pixel ? d.pixelShaders.size() : d.vertexShaders.size());
        (pixel ? d.pixelShaders : d.vertexShaders).push_back(shader);
        shaderIndex[pixel].emplace(key, index);
        stages[pixel].push_back({ref.file, pixel != 0, "\"" + pass.name + "\""});
      }
      (pixel ? record.pixelShader : record.vertexShader) = index;
    }
    d.passes.push_back(record);
  }
  // Vertex stages come first, then pixel stages, each in the order of its shader list.
  out->stages = stages[0];
  out->stages.insert(out->stages.end(), stages[1].begin(), stages[1].end());

  // The written file must be one the loader takes; its checks name what is wrong.
  const std::string bytes = WriteEffectFile(d);
  const std::string refusal = CheckEffectFile(sourceName, bytes.data(), bytes.size());
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  return true;
}

namespace {

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Cuts one call's text at 511 characters. Shader text, whose lines can be longer, is therefore
// added to the string directly.
void Append(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *out += line;
}

const char* TypeName(uint8_t type) {
  switch (type) {
    case kEffectParam_Bool:
      return "bool";
    case kEffectParam_Float:
      return "float";
    case kEffectParam_Sampler:
      return "sampler";
    // Covers kEffectParam_Int and any other number.
    default:
      return "int";
  }
}

// Expects a file that has passed CheckEffectFile: offsets, indices and counts from the records are
// used here without a test.
void DumpShaders(std::string* out, const EffectFile& f, bool pixel) {
  const EffectFileHeader& h = f.header;
  const uint32_t count = pixel ? h.pixelShaderCount : h.vertexShaderCount;
  const EffectShaderRecord* records = pixel ? f.pixelShaders : f.vertexShaders;
  const EffectBinding* constants = pixel ? f.pixelConstantBindings : f.vertexConstantBindings;
  for (uint32_t i = 0; i < count; ++i) {
    const EffectShaderRecord& s = records[i];
    Append(out, "%s shader %u: ", pixel ? "pixel" : "vertex", i);
    if (s.byteCodeOffset == -1) {
      *out += "none\n";
    } else {
      pgpu::ShaderSource src{};
      const char* reason = "";
      // The record holds no payload length, so the reader is given everything from the offset to
      // the end of the byte-code area: offset 600 in an area of 1000 leaves 400 bytes.
      pgpu::ReadShaderPayload(f.byteCode + s.byteCodeOffset,
                              h.byteCodeSize - uint32_t(s.byteCodeOffset),
                              pixel ? pgpu::kStage_Pixel : pgpu::kStage_Vertex, &src, &reason);
      Append(out, "payload at %d, GLSL %u, %u bytes of text\n", s.byteCodeOffset, src.version,
             src.length);
    }
    for (uint32_t k = 0; k < s.constantBindingCount; ++k) {
      const EffectBinding& b = constants[s.firstConstantBinding + k];
      // Binding indices are registry-wide after loading. They fit this file's own parameter list
      // only because the registry holds no other file.
      const EffectParameterRecord& param = f.parameters[b.parameterIndex];
      Append(out, "  constant %s (%s, %u rows) at register %u\n", f.Name(param.name),
             TypeName(param.type), param.registerCount, b.registerOrStage);
    }
    // Only pixel shader records use the sampler fields.
    if (pixel) {
      for (uint32_t k = 0; k < s.samplerBindingCount; ++k) {
        const EffectBinding& b = f.samplerBindings[s.firstSamplerBinding + k];
        Append(out, "  sampler %s on stage %u\n", f.Name(f.parameters[b.parameterIndex].name),
               b.registerOrStage);
      }
      Append(out, "  stage mask 0x%04X\n", s.samplerStageMask);
    }
    if (s.byteCodeOffset != -1) {
      pgpu::ShaderSource src{};
      const char* reason = "";
      if (pgpu::ReadShaderPayload(
              f.byteCode + s.byteCodeOffset, h.byteCodeSize - uint32_t(s.byteCodeOffset),
              pixel ? pgpu::kStage_Pixel : pgpu::kStage_Vertex, &src, &reason)) {
        // Built with the length given, so the text needs no terminator.
        std::string text(src.text, src.length);
        size_t at = 0;
        while (at < text.size()) {
          size_t nl = text.find('\n', at);
          // The last line may lack a newline. Empty lines inside the text are kept, but a final
          // newline adds no extra line: "a\n" prints one line.
          if (nl == std::string::npos) nl = text.size();
          *out += "  | " + text.substr(at, nl - at) + "\n";
          at = nl + 1;
        }
      }
    }
  }
}

}  // namespace

// A refused file gives the reason as the result, so the caller gets text either way and can't tell
// the cases apart by type.
std::string DumpEffectFile(const char* path, const void* data, size_t size) {
  const std::string refusal = CheckEffectFile(path, data, size);
  if (!refusal.empty()) return refusal + "\n";
  // The check passed, so the registry takes it; read the records from there.
  EffectRegistry registry;
  // No device is passed because only the records are read.
  registry.LoadFile(path, data, size, nullptr);
  // Index 0 is this file, as the registry was empty before. The reference ends with the registry,
  // so the output has to hold copies.
  const EffectFile& f = *registry.Files()[0];
  const EffectFileHeader& h = f.header;
  std::string out;
  Append(&out, "file %s: version %u, %zu bytes\n", path, h.version, size);
  Append(&out,
         "  %u passes, %u sampler states, %u parameters, %u vertex and %u pixel shaders\n"
         "  %u vertex constant, %u pixel constant and %u sampler bindings\n"
         "  byte-code offset %u, size %u\n",
         h.passCount, h.samplerStateCount, h.parameterCount, h.vertexShaderCount,
         h.pixelShaderCount, h.vertexConstantBindingCount, h.pixelConstantBindingCount,
         h.samplerBindingCount, h.byteCodeOffset, h.byteCodeSize);
  for (uint32_t i = 0; i < h.samplerStateCount; ++i) {
    const EffectSamplerStateRecord& s = f.samplerStates[i];
    Append(&out,
           "sampler state %u %s: address %u %u %u, border 0x%08X, filters mag %u min %u mip %u, "
           "anisotropy %u, sRGB read %u\n",
           i, f.Name(s.name), s.addressU, s.addressV, s.addressW, s.borderColor, s.magFilter,
           s.minFilter, s.mipFilter, s.maxAnisotropy, s.srgbRead);
  }
  for (uint32_t i = 0; i < h.parameterCount; ++i) {
    const EffectParameterRecord& param = f.parameters[i];
    // Looked up by name in the running program's table, so this shows the descriptor the name has
    // now rather than the index stored in the record.
    const ShaderParameterDescriptor* d = FindShaderParameter(f.Name(param.name));
    Append(&out, "parameter %u %s: %s, %u rows, ", i, f.Name(param.name), TypeName(param.type),
           param.registerCount);
    if (d) Append(&out, "descriptor %u\n", d->index);
    else out += "no such descriptor\n";
  }
  DumpShaders(&out, f, false);
  DumpShaders(&out, f, true);
  for (uint32_t i = 0; i < h.passCount; ++i) {
    const EffectPassRecord& pass = f.passes[i];
    Append(&out, "pass %u %s: vertex shader %u, pixel shader %u\n", i, f.Name(pass.name),
           pass.vertexShader, pass.pixelShader);
    for (uint32_t s = 0; s < kRenderStateBlockSize; ++s) {
      // Slots equal to the defaults are left out, which matches how a pass in a source starts. A
      // pass that prints no states uses the defaults throughout.
      if (pass.renderStates[s] == kDefaultRenderStates[s]) continue;
      if (const char* name = DeviceStateNameOf(s))
        Append(&out, "  %s %u\n", name, pass.renderStates[s]);
      else Append(&out, "  value %u %u\n", s, pass.renderStates[s]);
    }
  }
  return out;
}
