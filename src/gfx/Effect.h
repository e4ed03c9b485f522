#pragma once
// Compiled effect files (".fxo") and the registry of the shader passes they hold.
// A file is checked whole before any of it enters the registry, so a corrupt file
// leaves the registry exactly as it was. Records keep the file's layout; their name
// fields stay string-area offsets and are resolved through the file that holds them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/Gpu.h"

constexpr uint32_t kEffectMagic = pgpu::FourCC('b', 's', 'q', 'k');
constexpr uint32_t kEffectVersion = 3;
constexpr size_t kEffectHeaderSize = 52;
constexpr uint32_t kRenderStateBlockSize = 35;
constexpr uint16_t kNoSamplerState = 0xFFFF;

// Register files the bindings must stay inside.
constexpr uint32_t kVertexFloatRegisters = 256;
constexpr uint32_t kPixelFloatRegisters = 224;
constexpr uint32_t kIntRegisters = 16;
constexpr uint32_t kBoolRegisters = 16;
constexpr uint32_t kMaxSamplerStage = 15;

enum EffectParameterType : uint8_t {
  kEffectParam_Bool = 0,
  kEffectParam_Float = 1,
  kEffectParam_Sampler = 2,
  kEffectParam_Int = 3,
};

struct EffectFileHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t passCount;
  uint32_t samplerStateCount;
  uint32_t parameterCount;
  uint32_t vertexConstantBindingCount;
  uint32_t pixelConstantBindingCount;
  uint32_t samplerBindingCount;
  uint32_t vertexShaderCount;
  uint32_t pixelShaderCount;
  uint32_t byteCodeOffset;
  uint32_t byteCodeSize;
  uint32_t reserved;
};
static_assert(sizeof(EffectFileHeader) == kEffectHeaderSize);

struct EffectSamplerStateRecord {
  uint32_t name;
  uint32_t addressU, addressV, addressW;
  uint32_t borderColor;
  uint32_t magFilter, minFilter, mipFilter;
  uint16_t unused0;
  uint8_t maxAnisotropy;
  uint8_t unused1;
  uint8_t srgbRead;
  uint8_t unused2[3];
};
static_assert(sizeof(EffectSamplerStateRecord) == 40);

struct EffectParameterRecord {
  uint32_t name;
  uint8_t type;  // EffectParameterType
  uint8_t registerCount;
  uint16_t unused;
  uint16_t descriptorIndex;
  uint16_t samplerStateIndex;
};
static_assert(sizeof(EffectParameterRecord) == 12);

struct EffectShaderRecord {
  int32_t byteCodeOffset;  // -1: no shader
  uint32_t unused0;
  uint32_t firstConstantBinding;
  uint16_t firstSamplerBinding;  // pixel shaders only
  uint16_t samplerStageMask;     // pixel shaders only
  uint8_t constantBindingCount;
  uint8_t samplerBindingCount;  // pixel shaders only
  uint8_t uninterpreted;
  uint8_t unused1;
};
static_assert(sizeof(EffectShaderRecord) == 20);

struct EffectBinding {
  uint16_t parameterIndex;  // registry-wide once loaded
  uint16_t registerOrStage;
  uint16_t descriptorIndex;
  uint16_t samplerStateIndex;
};
static_assert(sizeof(EffectBinding) == 8);

struct EffectPassRecord {
  uint32_t name;
  uint16_t vertexShader;
  uint16_t pixelShader;
  uint32_t renderStates[kRenderStateBlockSize];
};
static_assert(sizeof(EffectPassRecord) == 148);

// One loaded file: its header, the body it owns and where each section starts.
struct EffectFile {
  std::string path;
  EffectFileHeader header;
  std::unique_ptr<uint32_t[]> body;  // word storage keeps every record aligned
  EffectSamplerStateRecord* samplerStates = nullptr;
  EffectParameterRecord* parameters = nullptr;
  EffectShaderRecord* vertexShaders = nullptr;
  EffectShaderRecord* pixelShaders = nullptr;
  EffectBinding* vertexConstantBindings = nullptr;
  EffectBinding* pixelConstantBindings = nullptr;
  EffectBinding* samplerBindings = nullptr;
  EffectPassRecord* passes = nullptr;
  const char* strings = nullptr;
  const uint8_t* byteCode = nullptr;

  const char* Name(uint32_t offset) const { return strings + offset; }
};

struct ShaderEntry {
  const EffectPassRecord* pass = nullptr;
  const char* name = nullptr;  // the pass's name, inside its file's body
  pgpu::Shader* vertexShader = nullptr;
  pgpu::Shader* pixelShader = nullptr;
  const EffectBinding* vertexConstantBindings = nullptr;
  const EffectBinding* pixelConstantBindings = nullptr;
  const EffectBinding* samplerBindings = nullptr;
  uint8_t vertexConstantBindingCount = 0;
  uint8_t pixelConstantBindingCount = 0;
  uint8_t samplerBindingCount = 0;
  uint16_t samplerStageMask = 0;
};

template <typename Record>
struct NamedRecord {
  Record* record;
  const char* name;
};

class EffectRegistry {
 public:
  EffectRegistry();
  ~EffectRegistry();
  EffectRegistry(const EffectRegistry&) = delete;
  EffectRegistry& operator=(const EffectRegistry&) = delete;

  // Checks the whole file, then adds its sampler states, parameters, shaders and
  // passes. A bad file logs one "Render" error naming file, section, record and value,
  // and leaves the registry unchanged. The device creates the shaders; a shader it
  // refuses stays null in the entries.
  bool LoadFile(const char* path, const void* data, size_t size, pgpu::Device* device);
  // Frees every body, releases every shader object and empties all lists; entry 0 stays.
  void Release();

  // Index 0 is the empty entry that stands for no shader.
  const std::vector<ShaderEntry>& Entries() const { return m_entries; }
  const std::vector<NamedRecord<EffectSamplerStateRecord>>& SamplerStates() const {
    return m_samplerStates;
  }
  const std::vector<NamedRecord<EffectParameterRecord>>& Parameters() const { return m_parameters; }
  const std::vector<std::unique_ptr<EffectFile>>& Files() const { return m_files; }
  const std::vector<pgpu::Shader*>& VertexShaders() const { return m_vertexShaders; }
  const std::vector<pgpu::Shader*>& PixelShaders() const { return m_pixelShaders; }
  // Registry index of the sampler state or parameter of that name, or -1.
  int FindSamplerState(std::string_view name) const;
  int FindParameter(std::string_view name) const;

 private:
  std::vector<ShaderEntry> m_entries;
  std::vector<NamedRecord<EffectSamplerStateRecord>> m_samplerStates;
  std::vector<NamedRecord<EffectParameterRecord>> m_parameters;
  std::vector<std::unique_ptr<EffectFile>> m_files;
  std::vector<pgpu::Shader*> m_vertexShaders;
  std::vector<pgpu::Shader*> m_pixelShaders;
  // Keys point into the loaded bodies, which live as long as the entries.
  std::map<std::string_view, uint16_t> m_samplerStateIndex;
  std::map<std::string_view, uint16_t> m_parameterIndex;
};

// Why a file would be refused, or "" when it is sound. Reads nothing outside data.
std::string CheckEffectFile(const char* path, const void* data, size_t size);
