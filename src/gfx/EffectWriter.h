#pragma once
// Writes compiled effect files from a description: the effect compiler's back end, and
// how tests make files without typing bytes. Names are stored once in the string area,
// in the order sampler states, parameters, passes; the string area and each payload
// are padded to four bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/Effect.h"

struct EffectDescription {
  struct SamplerState {
    std::string name;
    uint32_t addressU = pgpu::kAddress_Wrap, addressV = pgpu::kAddress_Wrap,
             addressW = pgpu::kAddress_Wrap;
    uint32_t borderColor = 0;
    uint32_t magFilter = pgpu::kFilter_Point, minFilter = pgpu::kFilter_Point,
             mipFilter = pgpu::kFilter_None;
    uint8_t maxAnisotropy = 1;
    uint8_t srgbRead = 0;
  };
  struct Parameter {
    std::string name;
    uint8_t type = kEffectParam_Float;
    uint8_t registerCount = 1;
  };
  struct Binding {
    uint16_t parameter;  // index into parameters
    uint16_t registerOrStage;
  };
  struct Shader {
    bool none = false;    // byte-code offset -1
    std::string payload;  // a whole payload (pgpu::MakeShaderPayload)
    std::vector<Binding> constants;
    std::vector<Binding> samplers;  // pixel shaders only
  };
  struct Pass {
    std::string name;
    uint16_t vertexShader = 0, pixelShader = 0;
    uint32_t states[kRenderStateBlockSize];
    Pass();
  };
  std::vector<SamplerState> samplerStates;
  std::vector<Parameter> parameters;
  std::vector<Shader> vertexShaders;
  std::vector<Shader> pixelShaders;
  std::vector<Pass> passes;
};

std::string WriteEffectFile(const EffectDescription& description);
