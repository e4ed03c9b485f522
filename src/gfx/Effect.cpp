/*
 * Reads effect files, checks every record in them and merges their passes, parameters and sampler
 * states into one registry. ReadLayout copies the file body and points typed arrays into the copy;
 * the checks run there, so LoadFile can index without testing again. LoadFile then maps names to
 * registry indices, rewrites the bindings, creates the shaders and adds one entry per pass.
 * Registry records and entries point into the loaded files, so m_files must outlive them.
 * CheckEffectFile runs the same checks without touching a registry or device.
 */
#include "gfx/Effect.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "gfx/ShaderParameters.h"
#include "platform/gpu/ShaderPayload.h"

namespace {

// Both ends are inclusive, so {0, 1} takes 0 and 1 and refuses 2.
struct Range {
  uint32_t min, max;
};
constexpr Range kAny = {0, 0xFFFFFFFFu};
constexpr Range kBool = {0, 1};
// Given by a first and a last enumerator; the values between count as valid, so this rests on the
// enum being contiguous.
constexpr Range kCmp = {pgpu::kCmp_Never, pgpu::kCmp_Always};
constexpr Range kBlend = {pgpu::kBlend_Zero, pgpu::kBlend_InvBlendFactor};
constexpr Range kStencilOp = {pgpu::kStencilOp_Keep, pgpu::kStencilOp_Decr};

// What each value of a pass's render-state block may hold; values the device never
// sees take anything.
constexpr Range kRenderStateRanges[kRenderStateBlockSize] = {
    {pgpu::kFill_Point, pgpu::kFill_Solid},    // fill mode
    {pgpu::kCull_None, pgpu::kCull_CCW},       // cull mode
    kBool,                                     // alpha test
    kBool,                                     // alpha blend
    kCmp,                                      // alpha func
    kAny,                                      // alpha ref
    kBlend,                                    // src blend
    kBlend,                                    // dest blend
    {pgpu::kBlendOp_Add, pgpu::kBlendOp_Max},  // blend op
    {0, 15},                                   // colour write mask
    {0, 2},                                    // z enable
    kBool,                                     // z write
    kCmp,                                      // z func
    kBool,                                     // stencil enable
    kAny,                                      // stencil ref
    kAny,                                      // stencil mask
    kAny,                                      // stencil write mask
    kCmp,                                      // stencil func
    kStencilOp,                                // stencil pass
    kStencilOp,                                // stencil fail
    kStencilOp,                                // stencil z fail
    kAny,
    kAny,
    kAny,
    kAny,
    kAny,   // engine values
    kBool,  // two-sided stencil
    kAny,
    kAny,
    kAny,        // engine values
    kCmp,        // ccw stencil func
    kStencilOp,  // ccw stencil pass
    kStencilOp,  // ccw stencil fail
    kStencilOp,  // ccw stencil z fail
    kAny,        // engine value
};

// Collects the first reason a file is refused.
struct Refusal {
  const char* path;
  std::string text;

  // Returns false so that a check can refuse and leave in one statement. In the attribute, the
  // implicit this counts as argument 1, which makes format the fourth and its values start at the
  // fifth.
  bool Fail(const char* section, uint64_t record, const char* format, ...)
      __attribute__((format(printf, 4, 5))) {
    char value[160];
    va_list args;
    va_start(args, format);
    vsnprintf(value, sizeof value, format, args);
    va_end(args);
    char line[512];
    snprintf(line, sizeof line, "Effect file \"%s\" refused: %s record %llu: %s", path, section,
             static_cast<unsigned long long>(record), value);
    text = line;
    return false;
  }
};

struct Section {
  const char* name;
  uint32_t count;
  uint32_t recordSize;
};

// Proves that a name offset starts inside the string area and that a terminator follows before its
// end, so later code may treat it as a C string. An empty string area refuses every name.
bool CheckName(const EffectFile& file, uint32_t stringSize, uint32_t offset, const char* section,
               uint64_t record, Refusal* refusal) {
  // Must come before memchr: a larger offset would make stringSize - offset wrap round to a huge
  // length.
  if (offset >= stringSize)
    return refusal->Fail(section, record, "name offset %u past the string area (%u bytes)", offset,
                         stringSize);
  if (!memchr(file.strings + offset, '\0', stringSize - offset))
    return refusal->Fail(section, record, "name at offset %u not terminated", offset);
  return true;
}

// Checks one stage's shader records: the payload must parse, and each binding range must lie
// inside its section. With 6 bindings in the file, first 4 count 2 passes and first 5 count 2 is
// refused.
bool CheckShaders(const EffectFile& file, bool pixel, Refusal* refusal) {
  const EffectFileHeader& h = file.header;
  const char* section = pixel ? "pixel shader" : "vertex shader";
  const uint32_t count = pixel ? h.pixelShaderCount : h.vertexShaderCount;
  const EffectShaderRecord* shaders = pixel ? file.pixelShaders : file.vertexShaders;
  const uint32_t bindings = pixel ? h.pixelConstantBindingCount : h.vertexConstantBindingCount;
  for (uint32_t i = 0; i < count; ++i) {
    const EffectShaderRecord& s = shaders[i];
    // -1 marks a record with no byte code; its binding ranges are still checked below.
    if (s.byteCodeOffset != -1) {
      if (s.byteCodeOffset < 0 || uint32_t(s.byteCodeOffset) >= h.byteCodeSize)
        return refusal->Fail(section, i, "byte-code offset %d past the payload area (%u bytes)",
                             s.byteCodeOffset, h.byteCodeSize);
      pgpu::ShaderSource source{};
      const char* reason = "";
      if (!pgpu::ReadShaderPayload(
              file.byteCode + s.byteCodeOffset, h.byteCodeSize - uint32_t(s.byteCodeOffset),
              pixel ? pgpu::kStage_Pixel : pgpu::kStage_Vertex, &source, &reason))
        return refusal->Fail(section, i, "payload at offset %d: %s", s.byteCodeOffset, reason);
    }
    // Added in 64 bits, so a large first index cannot wrap round to a small sum.
    if (uint64_t(s.firstConstantBinding) + s.constantBindingCount > bindings)
      return refusal->Fail(section, i, "constant bindings %u+%u past the %u of the file",
                           s.firstConstantBinding, s.constantBindingCount, bindings);
    // Tested for pixel shaders alone, as LoadFile takes sampler bindings only from the pixel
    // record.
    if (pixel && uint32_t(s.firstSamplerBinding) + s.samplerBindingCount > h.samplerBindingCount)
      return refusal->Fail(section, i, "sampler bindings %u+%u past the %u of the file",
                           s.firstSamplerBinding, s.samplerBindingCount, h.samplerBindingCount);
  }
  return true;
}

// Relies on the parameter types having been checked already. The parameter index is tested before
// the parameter is read, since the type and register count come from that record.
bool CheckConstantBindings(const EffectFile& file, bool pixel, Refusal* refusal) {
  const EffectFileHeader& h = file.header;
  const char* section = pixel ? "pixel constant binding" : "vertex constant binding";
  const uint32_t count = pixel ? h.pixelConstantBindingCount : h.vertexConstantBindingCount;
  const EffectBinding* bindings = pixel ? file.pixelConstantBindings : file.vertexConstantBindings;
  for (uint32_t i = 0; i < count; ++i) {
    const EffectBinding& b = bindings[i];
    if (b.parameterIndex >= h.parameterCount)
      return refusal->Fail(section, i, "parameter index %u past the %u of the file",
                           b.parameterIndex, h.parameterCount);
    const EffectParameterRecord& p = file.parameters[b.parameterIndex];
    uint32_t registers = pixel ? kPixelFloatRegisters : kVertexFloatRegisters;
    if (p.type == kEffectParam_Int) registers = kIntRegisters;
    if (p.type == kEffectParam_Bool) registers = kBoolRegisters;
    if (uint32_t(b.registerOrStage) + p.registerCount > registers)
      return refusal->Fail(section, i, "registers %u+%u past the register file (%u)",
                           b.registerOrStage, p.registerCount, registers);
  }
  return true;
}

// Lays the file out into `file` (copying its body) and checks every record.
bool ReadLayout(const char* path, const void* data, size_t size, EffectFile* file,
                Refusal* refusal) {
  refusal->path = path;
  if (size < kEffectHeaderSize)
    return refusal->Fail("header", 0, "file size %zu under %zu bytes", size, kEffectHeaderSize);
  EffectFileHeader& h = file->header;
  memcpy(&h, data, kEffectHeaderSize);
  if (h.magic != kEffectMagic) return refusal->Fail("header", 0, "magic 0x%08X", h.magic);
  if (h.version != kEffectVersion) return refusal->Fail("header", 0, "version %u", h.version);
  // Summed in 64 bits, so that two large fields cannot wrap and slip under the file size.
  const uint64_t bodySize = uint64_t(h.byteCodeOffset) + h.byteCodeSize;
  if (bodySize > size - kEffectHeaderSize)
    return refusal->Fail("header", 0, "body of %llu bytes, file holds %zu",
                         static_cast<unsigned long long>(bodySize), size - kEffectHeaderSize);

  const Section sections[] = {
      {"sampler state", h.samplerStateCount, sizeof(EffectSamplerStateRecord)},
      {"parameter", h.parameterCount, sizeof(EffectParameterRecord)},
      {"vertex shader", h.vertexShaderCount, sizeof(EffectShaderRecord)},
      {"pixel shader", h.pixelShaderCount, sizeof(EffectShaderRecord)},
      {"vertex constant binding", h.vertexConstantBindingCount, sizeof(EffectBinding)},
      {"pixel constant binding", h.pixelConstantBindingCount, sizeof(EffectBinding)},
      {"sampler binding", h.samplerBindingCount, sizeof(EffectBinding)},
      {"pass", h.passCount, sizeof(EffectPassRecord)},
  };
  // The sections lie back to back in this order, each starting where the one before ends, so the
  // order must match the offset indices used below. If the first held 3 records of 20 bytes and
  // the second 2 of 16, the second would start at 60 and the third at 92. What is left before the
  // byte-code offset is the string area.
  uint64_t offsets[8];
  uint64_t end = 0;
  for (int i = 0; i < 8; ++i) {
    offsets[i] = end;
    end += uint64_t(sections[i].count) * sections[i].recordSize;
    if (end > h.byteCodeOffset)
      return refusal->Fail("header", 0, "%s count %u runs past the byte-code offset %u",
                           sections[i].name, sections[i].count, h.byteCodeOffset);
  }

  file->path = path;
  // Words rather than bytes give the records 4-byte alignment, and the copy lets the caller free
  // its data. The size is rounded up with one zeroed word to spare: a body of 10 bytes gets 3 + 1
  // words, 16 bytes.
  file->body.reset(new uint32_t[(bodySize + 3) / 4 + 1]());
  uint8_t* body = reinterpret_cast<uint8_t*>(file->body.get());
  memcpy(body, static_cast<const uint8_t*>(data) + kEffectHeaderSize, size_t(bodySize));
  file->samplerStates = reinterpret_cast<EffectSamplerStateRecord*>(body + offsets[0]);
  file->parameters = reinterpret_cast<EffectParameterRecord*>(body + offsets[1]);
  file->vertexShaders = reinterpret_cast<EffectShaderRecord*>(body + offsets[2]);
  file->pixelShaders = reinterpret_cast<EffectShaderRecord*>(body + offsets[3]);
  file->vertexConstantBindings = reinterpret_cast<EffectBinding*>(body + offsets[4]);
  file->pixelConstantBindings = reinterpret_cast<EffectBinding*>(body + offsets[5]);
  file->samplerBindings = reinterpret_cast<EffectBinding*>(body + offsets[6]);
  file->passes = reinterpret_cast<EffectPassRecord*>(body + offsets[7]);
  file->strings = reinterpret_cast<const char*>(body + end);
  file->byteCode = body + h.byteCodeOffset;
  // Cannot go negative, as the loop above kept end at or below the byte-code offset.
  const uint32_t stringSize = uint32_t(h.byteCodeOffset - end);

  for (uint32_t i = 0; i < h.samplerStateCount; ++i) {
    const EffectSamplerStateRecord& s = file->samplerStates[i];
    if (!CheckName(*file, stringSize, s.name, "sampler state", i, refusal)) return false;
    const uint32_t addresses[] = {s.addressU, s.addressV, s.addressW};
    for (uint32_t a : addresses)
      if (a < pgpu::kAddress_Wrap || a > pgpu::kAddress_MirrorOnce)
        return refusal->Fail("sampler state", i, "address mode %u", a);
    const uint32_t filters[] = {s.magFilter, s.minFilter, s.mipFilter};
    for (uint32_t f : filters)
      if (f > pgpu::kFilter_Anisotropic) return refusal->Fail("sampler state", i, "filter %u", f);
  }
  for (uint32_t i = 0; i < h.parameterCount; ++i) {
    const EffectParameterRecord& p = file->parameters[i];
    if (!CheckName(*file, stringSize, p.name, "parameter", i, refusal)) return false;
    if (p.type > kEffectParam_Int) return refusal->Fail("parameter", i, "type %u", p.type);
  }
  if (!CheckShaders(*file, false, refusal) || !CheckShaders(*file, true, refusal)) return false;
  if (!CheckConstantBindings(*file, false, refusal) || !CheckConstantBindings(*file, true, refusal))
    return false;
  for (uint32_t i = 0; i < h.samplerBindingCount; ++i) {
    const EffectBinding& b = file->samplerBindings[i];
    if (b.parameterIndex >= h.parameterCount)
      return refusal->Fail("sampler binding", i, "parameter index %u past the %u of the file",
                           b.parameterIndex, h.parameterCount);
    if (b.registerOrStage > kMaxSamplerStage)
      return refusal->Fail("sampler binding", i, "stage %u", b.registerOrStage);
  }
  for (uint32_t i = 0; i < h.passCount; ++i) {
    const EffectPassRecord& p = file->passes[i];
    if (!CheckName(*file, stringSize, p.name, "pass", i, refusal)) return false;
    // A pass must name a record for both stages; a stage without byte code is a record whose
    // offset is -1, not a special index.
    if (p.vertexShader >= h.vertexShaderCount)
      return refusal->Fail("pass", i, "vertex shader index %u past the %u of the file",
                           p.vertexShader, h.vertexShaderCount);
    if (p.pixelShader >= h.pixelShaderCount)
      return refusal->Fail("pass", i, "pixel shader index %u past the %u of the file",
                           p.pixelShader, h.pixelShaderCount);
    // Position s in the block picks row s of the table: value 2 in slot 2, the alpha test, is
    // refused because that row allows 0 and 1.
    for (uint32_t s = 0; s < kRenderStateBlockSize; ++s) {
      const Range r = kRenderStateRanges[s];
      if (p.renderStates[s] < r.min || p.renderStates[s] > r.max)
        return refusal->Fail("pass", i, "render state %u value %u", s, p.renderStates[s]);
    }
  }
  return true;
}

// Returns null in two ways: with error left empty when the device was never asked, as with no byte
// code or no device, and with error filled when it refused. LoadFile reports just the second.
pgpu::Shader* CreateShader(pgpu::Device* device, const EffectFile& file,
                           const EffectShaderRecord& record, bool pixel, std::string* error) {
  if (record.byteCodeOffset == -1 || !device) return nullptr;
  const uint8_t* payload = file.byteCode + record.byteCodeOffset;
  const size_t room = file.header.byteCodeSize - uint32_t(record.byteCodeOffset);
  // The device gets the payload alone, not the rest of the area behind it.
  pgpu::ShaderSource source{};
  const char* reason = "";
  if (!pgpu::ReadShaderPayload(payload, room, pixel ? pgpu::kStage_Pixel : pgpu::kStage_Vertex,
                               &source, &reason))
    return nullptr;
  // 16 bytes, the length and one more byte, rounded up to a multiple of 4: a length of 101 gives
  // 118, then 120. The cap at room keeps the size inside the area when the rounding would pass its
  // end.
  const size_t size = std::min<size_t>(room, (16 + size_t(source.length) + 1 + 3) & ~size_t(3));
  pgpu::Shader* shader = nullptr;
  pgpu::ErrorCapture capture;
  const pgpu::Result r = pixel ? device->CreatePixelShader(payload, size, &shader)
                               : device->CreateVertexShader(payload, size, &shader);
  if (pgpu::Failed(r) || !shader) {
    *error = capture.Text().empty() ? "the device refused it" : capture.Text();
    return nullptr;
  }
  return shader;
}

// "line N: " from a compiler log that starts "0:N(col): ..." (the author's own line,
// since each stage's text starts with #line 1), else "".
std::string AuthorLine(const std::string& log) {
  const size_t colon = log.find("0:");
  if (colon == std::string::npos) return std::string();
  size_t i = colon + 2, end = i;
  while (end < log.size() && log[end] >= '0' && log[end] <= '9') ++end;
  if (end == i || end >= log.size() || log[end] != '(') return std::string();
  return "line " + log.substr(i, end - i) + ": ";
}

// One error for a shader that did not compile, naming the passes that lose it.
void ReportShaderFailure(const EffectFile& file, bool pixel, uint32_t index,
                         const std::string& error) {
  std::string passes;
  for (uint32_t i = 0; i < file.header.passCount; ++i) {
    const EffectPassRecord& p = file.passes[i];
    if ((pixel ? p.pixelShader : p.vertexShader) != index) continue;
    passes += passes.empty() ? "\"" : ", \"";
    passes += file.Name(p.name);
    passes += '"';
  }
  std::string log = error;
  // The device prefixes its own words; keep the compiler's.
  const size_t cut = log.find(": ");
  // Cuts after the first ": " when the text starts with "The ", so "The x: 0:12(5): bad" becomes
  // "0:12(5): bad". Text without a ": " is kept whole.
  if (log.rfind("The ", 0) == 0 && cut != std::string::npos) log = log.substr(cut + 2);
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  LOG_ERROR(kLogCh_Render,
            "Effect file \"%s\": %s shader %u (passes %s) does not compile, %s%s; their "
            "draws are skipped",
            file.path.c_str(), pixel ? "pixel" : "vertex", index,
            passes.empty() ? "none" : passes.c_str(), AuthorLine(log).c_str(), log.c_str());
}

}  // namespace

std::string CheckEffectFile(const char* path, const void* data, size_t size) {
  EffectFile file;
  Refusal refusal;
  if (ReadLayout(path, data, size, &file, &refusal)) return std::string();
  return refusal.text;
}

// Entry 0 is a blank one, so passes are numbered from 1 and index 0 is free to mean no pass.
EffectRegistry::EffectRegistry() { m_entries.emplace_back(); }

EffectRegistry::~EffectRegistry() { Release(); }

int EffectRegistry::FindSamplerState(std::string_view name) const {
  auto it = m_samplerStateIndex.find(name);
  return it == m_samplerStateIndex.end() ? -1 : it->second;
}

int EffectRegistry::FindParameter(std::string_view name) const {
  auto it = m_parameterIndex.find(name);
  return it == m_parameterIndex.end() ? -1 : it->second;
}

// Refusals happen before the registry changes, so false leaves it as it was. A shader that does
// not compile is no refusal: the call logs it, adds its passes with a null shader and returns
// true.
bool EffectRegistry::LoadFile(const char* path, const void* data, size_t size,
                              pgpu::Device* device) {
  auto file = std::make_unique<EffectFile>();
  Refusal refusal;
  if (!ReadLayout(path, data, size, file.get(), &refusal)) {
    LOG_ERROR(kLogCh_Render, "%s", refusal.text.c_str());
    return false;
  }
  const EffectFileHeader& h = file->header;
  // Registry indices are 16-bit in the bindings; a file that would pass them is refused
  // before anything is added.
  if (m_samplerStates.size() + h.samplerStateCount > kNoSamplerState ||
      m_parameters.size() + h.parameterCount > 0xFFFF) {
    LOG_ERROR(kLogCh_Render,
              "Effect file \"%s\" refused: header record 0: %u sampler states and %u "
              "parameters overflow the registry",
              path, h.samplerStateCount, h.parameterCount);
    return false;
  }

  // Loaded anyway: the parameter has no slot, so its bindings upload nothing.
  for (uint32_t i = 0; i < h.parameterCount; ++i) {
    const char* name = file->Name(file->parameters[i].name);
    if (!FindShaderParameter(name))
      LOG_WARN(kLogCh_Render, "Effect file \"%s\": unknown shader parameter \"%s\"", path, name);
  }

  // The first file to define a name wins; a later record with the same name is left out. These go
  // in before the parameters, which look them up by name below.
  for (uint32_t i = 0; i < h.samplerStateCount; ++i) {
    EffectSamplerStateRecord* s = &file->samplerStates[i];
    const char* name = file->Name(s->name);
    if (m_samplerStateIndex.emplace(name, uint16_t(m_samplerStates.size())).second)
      m_samplerStates.push_back({s, name});
  }
  // Maps this file's parameter numbers to registry numbers. With 10 parameters registered, a file
  // whose first is already number 4 and whose second is new gets {4, 10}.
  std::vector<uint16_t> parameterIndex(h.parameterCount);
  for (uint32_t i = 0; i < h.parameterCount; ++i) {
    EffectParameterRecord* p = &file->parameters[i];
    const char* name = file->Name(p->name);
    auto [it, added] = m_parameterIndex.emplace(name, uint16_t(m_parameters.size()));
    if (added) {
      // A sampler parameter takes the sampler state of the same name, or kNoSamplerState when
      // there is none. The registry limit checked above keeps that value from being a real index.
      if (p->type == kEffectParam_Sampler) {
        const int sampler = FindSamplerState(name);
        p->samplerStateIndex = sampler < 0 ? kNoSamplerState : uint16_t(sampler);
      }
      m_parameters.push_back({p, name});
    }
    parameterIndex[i] = it->second;
  }
  // From here on the bindings hold registry numbers in place of the file's own. This must run once
  // per file, and after ReadLayout has checked the file's numbers against parameterCount.
  const struct {
    EffectBinding* bindings;
    uint32_t count;
  } bindingSections[] = {{file->vertexConstantBindings, h.vertexConstantBindingCount},
                         {file->pixelConstantBindings, h.pixelConstantBindingCount},
                         {file->samplerBindings, h.samplerBindingCount}};
  for (const auto& section : bindingSections)
    for (uint32_t i = 0; i < section.count; ++i)
      section.bindings[i].parameterIndex = parameterIndex[section.bindings[i].parameterIndex];

  // One slot per record, in step with the file's numbering, so passes that share a record share
  // the pointer. Records without a shader stay null.
  std::vector<pgpu::Shader*> vertexShaders(h.vertexShaderCount);
  std::vector<pgpu::Shader*> pixelShaders(h.pixelShaderCount);
  for (int pixel = 0; pixel < 2; ++pixel) {
    const uint32_t count = pixel ? h.pixelShaderCount : h.vertexShaderCount;
    const EffectShaderRecord* records = pixel ? file->pixelShaders : file->vertexShaders;
    std::vector<pgpu::Shader*>& made = pixel ? pixelShaders : vertexShaders;
    for (uint32_t i = 0; i < count; ++i) {
      std::string error;
      made[i] = CreateShader(device, *file, records[i], pixel != 0, &error);
      if (!error.empty()) ReportShaderFailure(*file, pixel != 0, i, error);
    }
  }

  // Joins each pass to its two shader records and turns their first-binding numbers into pointers.
  // Entries are added even when a shader is null, so the numbering of passes does not depend on
  // what compiled.
  for (uint32_t i = 0; i < h.passCount; ++i) {
    const EffectPassRecord& pass = file->passes[i];
    const EffectShaderRecord& vs = file->vertexShaders[pass.vertexShader];
    const EffectShaderRecord& ps = file->pixelShaders[pass.pixelShader];
    ShaderEntry entry;
    entry.pass = &pass;
    entry.name = file->Name(pass.name);
    entry.vertexShader = vertexShaders[pass.vertexShader];
    entry.pixelShader = pixelShaders[pass.pixelShader];
    entry.vertexConstantBindings = file->vertexConstantBindings + vs.firstConstantBinding;
    entry.pixelConstantBindings = file->pixelConstantBindings + ps.firstConstantBinding;
    entry.samplerBindings = file->samplerBindings + ps.firstSamplerBinding;
    entry.vertexConstantBindingCount = vs.constantBindingCount;
    entry.pixelConstantBindingCount = ps.constantBindingCount;
    entry.samplerBindingCount = ps.samplerBindingCount;
    entry.samplerStageMask = ps.samplerStageMask;
    m_entries.push_back(entry);
  }
  // The registry releases shaders through these lists, not through the entries, where a shared one
  // would appear more than once and be released twice.
  m_vertexShaders.insert(m_vertexShaders.end(), vertexShaders.begin(), vertexShaders.end());
  m_pixelShaders.insert(m_pixelShaders.end(), pixelShaders.begin(), pixelShaders.end());
  // Moving the unique_ptr leaves the EffectFile and its body where they are, so the pointers
  // handed out above stay valid.
  m_files.push_back(std::move(file));
  return true;
}

// Everything that points into the files is cleared before m_files, which frees them last. A second
// call finds nothing to release.
void EffectRegistry::Release() {
  for (pgpu::Shader* s : m_vertexShaders)
    if (s) s->Release();
  for (pgpu::Shader* s : m_pixelShaders)
    if (s) s->Release();
  m_vertexShaders.clear();
  m_pixelShaders.clear();
  m_samplerStateIndex.clear();
  m_parameterIndex.clear();
  m_samplerStates.clear();
  m_parameters.clear();
  m_entries.clear();
  // Restores the constructor's blank entry, so the registry can load again with passes numbered
  // from 1.
  m_entries.emplace_back();
  m_files.clear();
}
