#pragma once
// What a particle system hands its shaders before it draws: its textures, its
// technique and the variables of its technique properties. Render thread, on
// the frame's copy of the resource; it writes only the target.
#include <cstdint>

#include "core/math/Vec.h"

class ParticleSystemData;
class RenderContext;
class Texture;
struct ParticleTechniqueProperties;
struct ShaderNameRecord;

// The values of the render context the binding reads (filled per frame).
struct ParticleShaderInputs {
  Texture* defaultTexture = nullptr;
  Texture* defaultNormal = nullptr;
  Texture* environmentCube = nullptr;
  vec4 environmentColour{1.f, 1.f, 1.f, 1.f};
  // Used with a system's own environment (Sparkle) texture.
  vec4 ownEnvironmentColour{1.f, 1.f, 1.f, 1.f};
  vec3 sunColour{1.f, 1.f, 1.f};
  vec3 skyColour{1.f, 1.f, 1.f};
  float skyIntensity = 1.f;
  vec3 topDownColour{1.f, 1.f, 1.f};
  vec3 fogColour{0.f, 0.f, 0.f};
};

// Where the binding writes: named variables by kind. A variable the current
// effect lacks is the target's to skip. `mirror` also writes the variable's
// mirror slot (vectors snapped to zero below 0.001 there).
class ParticleShaderTarget {
 public:
  virtual ~ParticleShaderTarget() = default;
  virtual void Bool(const char* name, bool value, bool mirror) = 0;
  virtual void Float(const char* name, float value) = 0;
  virtual void Vector(const char* name, vec4 value, bool mirror) = 0;
  // A float, and the integer in the mirror block.
  virtual void Switch(const char* name, uint32_t value) = 0;
  virtual void Sampler(const char* name, Texture* texture, bool mirror) = 0;
  virtual void Technique(const ShaderNameRecord* technique) = 0;
};

// The target that is a render context.
class RenderContextShaderTarget : public ParticleShaderTarget {
 public:
  explicit RenderContextShaderTarget(RenderContext& context) : m_context(context) {}
  void Bool(const char* name, bool value, bool mirror) override;
  void Float(const char* name, float value) override;
  void Vector(const char* name, vec4 value, bool mirror) override;
  void Switch(const char* name, uint32_t value) override;
  void Sampler(const char* name, Texture* texture, bool mirror) override;
  void Technique(const ShaderNameRecord* technique) override;

 private:
  RenderContext& m_context;
};

// True when an albedo texture (the system's own or the default) was bound.
bool BindParticleShaderVariables(ParticleShaderTarget& target, const ParticleShaderInputs& inputs,
                                 const ParticleSystemData& data, float time, vec3 camera);
void BindParticleTechniqueVariables(ParticleShaderTarget& target,
                                    const ParticleShaderInputs& inputs,
                                    const ParticleTechniqueProperties& technique, float time,
                                    vec3 camera, const Texture* albedo);
// Frames in a strip of square frames: width / height, one for a height of 0.
uint32_t ParticleAnimationFrames(const Texture* albedo);
