/*
 * Turns an EffectDescription into the bytes of a compiled effect file. Names and shader payloads
 * are gathered first, because the header and records hold their offsets and sizes. The fixed-size
 * records then go out in file order, followed by the string area and the byte code. Indices and
 * counts are written as given, so the caller must supply ones that fit their fields.
 */
#include "gfx/EffectWriter.h"

#include <cstring>
#include <map>

#include "gfx/RenderContext.h"

// Starting from the default block means a pass only has to set the states that differ.
EffectDescription::Pass::Pass() { memcpy(states, kDefaultRenderStates, sizeof states); }

namespace {

struct Out {
  std::string bytes;
  // Wider writes are built from this one, so the low byte comes first on any host: U32(0x11223344)
  // gives 44 33 22 11.
  void U8(uint32_t v) { bytes.push_back(char(v & 0xFF)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
};

}  // namespace

std::string WriteEffectFile(const EffectDescription& d) {
  // String area: each distinct name once, in order of first use.
  std::string strings;
  std::map<std::string, uint32_t> offsets;
  // Returns a name's offset, appending it with its terminator on first use: "ab" then "cd" give 0
  // and 3.
  auto name = [&](const std::string& n) {
    auto it = offsets.find(n);
    if (it != offsets.end()) return it->second;
    const uint32_t at = uint32_t(strings.size());
    strings += n;
    strings.push_back('\0');
    offsets.emplace(n, at);
    return at;
  };
  // Every name must be entered here, since the lookups below would quietly give 0 for a missing
  // one.
  for (const auto& s : d.samplerStates) name(s.name);
  for (const auto& p : d.parameters) name(p.name);
  for (const auto& p : d.passes) name(p.name);
  while (strings.size() % 4) strings.push_back('\0');

  std::string byteCode;
  // Padding after each payload keeps every offset a multiple of four: 10 bytes at 0 put the next
  // payload at 12.
  auto payloadOffset = [&](const EffectDescription::Shader& s) -> int32_t {
    if (s.none) return -1;
    const int32_t at = int32_t(byteCode.size());
    byteCode += s.payload;
    while (byteCode.size() % 4) byteCode.push_back('\0');
    return at;
  };
  std::vector<int32_t> vsOffsets, psOffsets;
  for (const auto& s : d.vertexShaders) vsOffsets.push_back(payloadOffset(s));
  for (const auto& s : d.pixelShaders) psOffsets.push_back(payloadOffset(s));

  uint32_t vcb = 0, pcb = 0, sb = 0;
  for (const auto& s : d.vertexShaders) vcb += uint32_t(s.constants.size());
  for (const auto& s : d.pixelShaders) {
    pcb += uint32_t(s.constants.size());
    sb += uint32_t(s.samplers.size());
  }
  // Must equal what the writes below emit: 40 bytes a sampler state, 12 a parameter, 20 a shader,
  // 8 a binding.
  const uint32_t records = uint32_t(
      d.samplerStates.size() * sizeof(EffectSamplerStateRecord) +
      d.parameters.size() * sizeof(EffectParameterRecord) +
      (d.vertexShaders.size() + d.pixelShaders.size()) * sizeof(EffectShaderRecord) +
      (vcb + pcb + sb) * sizeof(EffectBinding) + d.passes.size() * sizeof(EffectPassRecord));

  Out o;
  o.bytes.reserve(kEffectHeaderSize + records + strings.size() + byteCode.size());
  o.U32(kEffectMagic);
  o.U32(kEffectVersion);
  for (size_t n : {d.passes.size(), d.samplerStates.size(), d.parameters.size()})
    o.U32(uint32_t(n));
  o.U32(vcb);
  o.U32(pcb);
  o.U32(sb);
  o.U32(uint32_t(d.vertexShaders.size()));
  o.U32(uint32_t(d.pixelShaders.size()));
  o.U32(records + uint32_t(strings.size()));
  o.U32(uint32_t(byteCode.size()));
  o.U32(0);

  for (const auto& s : d.samplerStates) {
    o.U32(offsets[s.name]);
    for (uint32_t v :
         {s.addressU, s.addressV, s.addressW, s.borderColor, s.magFilter, s.minFilter, s.mipFilter})
      o.U32(v);
    o.U16(0);
    o.U8(s.maxAnisotropy);
    o.U8(0);
    o.U8(s.srgbRead);
    o.U8(0);
    o.U16(0);
  }
  for (const auto& p : d.parameters) {
    o.U32(offsets[p.name]);
    o.U8(p.type);
    o.U8(p.registerCount);
    o.U16(0);
    o.U16(0);
    o.U16(0);
  }
  uint32_t firstConstant = 0, firstSampler = 0;
  // Samplers on stages 0 and 2 give mask 5; the field has 16 bits, so stages must stay below 16.
  auto shaderRecord = [&](const EffectDescription::Shader& s, int32_t offset, bool pixel) {
    o.U32(uint32_t(offset));
    o.U32(0);
    o.U32(firstConstant);
    uint32_t mask = 0;
    for (const auto& b : s.samplers) mask |= 1u << b.registerOrStage;
    o.U16(pixel ? firstSampler : 0);
    o.U16(pixel ? mask : 0);
    o.U8(uint32_t(s.constants.size()));
    o.U8(pixel ? uint32_t(s.samplers.size()) : 0);
    o.U8(0);
    o.U8(0);
    firstConstant += uint32_t(s.constants.size());
    if (pixel) firstSampler += uint32_t(s.samplers.size());
  };
  for (size_t i = 0; i < d.vertexShaders.size(); ++i)
    shaderRecord(d.vertexShaders[i], vsOffsets[i], false);
  // Pixel constants are indexed within their own list, so the count restarts.
  firstConstant = 0;
  for (size_t i = 0; i < d.pixelShaders.size(); ++i)
    shaderRecord(d.pixelShaders[i], psOffsets[i], true);
  auto bindings = [&](const std::vector<EffectDescription::Binding>& list) {
    for (const auto& b : list) {
      o.U16(b.parameter);
      o.U16(b.registerOrStage);
      o.U16(0);
      o.U16(0);
    }
  };
  // Same shader order as the records, or their first indices would point at other shaders'
  // bindings.
  for (const auto& s : d.vertexShaders) bindings(s.constants);
  for (const auto& s : d.pixelShaders) bindings(s.constants);
  for (const auto& s : d.pixelShaders) bindings(s.samplers);
  for (const auto& p : d.passes) {
    o.U32(offsets[p.name]);
    o.U16(p.vertexShader);
    o.U16(p.pixelShader);
    for (uint32_t v : p.states) o.U32(v);
  }
  o.bytes += strings;
  o.bytes += byteCode;
  return o.bytes;
}
