/*
 * Turns a particle system's textures and technique properties into named shader variables and
 * writes them through an abstract target. The main binding picks each texture or its fallback,
 * hands the technique properties to a second function, then adds environment, fog, softness and
 * the technique itself. The render-context target looks up each variable's descriptor by name and
 * drops the write when there is none, so the binding code never asks which variables an effect
 * has. Some variables are written just for the modes that use them, while the mode switches
 * themselves are written on every call.
 */
#include "particles/ParticleShaderVars.h"

#include <cmath>

#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "particles/ParticleSystemData.h"
#include "resources/RsRef.h"

namespace {

// Callers test the result for null and fall back to a default texture, so a null reference needs
// no separate case there.
Texture* LoadedTexture(const RsRef<Texture>& ref) {
  return ref.IsNull() ? nullptr : static_cast<Texture*>(rs_ref::Loaded(ref.GetHandle()));
}

// The variables take four lanes; w is zero because these colours carry no alpha.
vec4 Rgb(vec3 c) { return {c.x, c.y, c.z, 0.f}; }

}  // namespace

// --- the render context as a target

void RenderContextShaderTarget::Bool(const char* name, bool value, bool mirror) {
  const ShaderParameterDescriptor* d = FindShaderParameter(name);
  if (!d) return;
  if (mirror) m_context.SetShaderBoolCached(value, *d);
  else m_context.SetShaderBool(value, *d);
}

void RenderContextShaderTarget::Float(const char* name, float value) {
  if (const ShaderParameterDescriptor* d = FindShaderParameter(name))
    m_context.SetShaderFloat(*d, value);
}

void RenderContextShaderTarget::Vector(const char* name, vec4 value, bool mirror) {
  const ShaderParameterDescriptor* d = FindShaderParameter(name);
  if (!d) return;
  const float v[4] = {value.x, value.y, value.z, value.w};
  if (mirror) m_context.SetShaderVec4Cached(v, *d);
  else m_context.SetShaderVec4(v, *d);
}

void RenderContextShaderTarget::Switch(const char* name, uint32_t value) {
  if (const ShaderParameterDescriptor* d = FindShaderParameter(name))
    m_context.SetShaderInt(*d, int32_t(value));
}

void RenderContextShaderTarget::Sampler(const char* name, Texture* texture, bool) {
  // A sampler with a mirror slot writes it itself.
  if (const ShaderParameterDescriptor* d = FindShaderParameter(name))
    m_context.SetShaderTexture(texture, *d);
}

void RenderContextShaderTarget::Technique(const ShaderNameRecord* technique) {
  m_context.SetShaderName(technique);
}

// --- the binding

uint32_t ParticleAnimationFrames(const Texture* albedo) {
  // Height is tested before it divides. A 512 by 64 strip gives 8 frames; a 100 by 64 one gives 1,
  // as the division drops the partial frame.
  if (!albedo || albedo->height == 0) return 1;
  const uint32_t frames = uint32_t(albedo->width) / uint32_t(albedo->height);
  // A texture narrower than tall holds no whole frame: show it as one.
  return frames ? frames : 1;
}

bool BindParticleShaderVariables(ParticleShaderTarget& target, const ParticleShaderInputs& inputs,
                                 const ParticleSystemData& data, float time, vec3 camera) {
  // Own texture first, then the default. With neither, the samplers below are bound to null and
  // the function returns false.
  Texture* own = LoadedTexture(data.Albedo);
  Texture* albedo = own ? own : inputs.defaultTexture;
  Texture* ownNormal = LoadedTexture(data.Normal);
  Texture* normal = ownNormal ? ownNormal : inputs.defaultNormal;
  target.Sampler("g_samParticleAlbedo", albedo, false);
  // The particle normal sampler reads the albedo: the shaders take its alpha.
  target.Sampler("g_samParticleNormal", albedo, false);
  target.Sampler("g_samRibbonAlbedo", albedo, false);
  target.Sampler("g_samNormal1", normal, true);
  // Passes the albedo after the fallback, not the system's own, so the frame count is taken from
  // the texture that is really bound.
  BindParticleTechniqueVariables(target, inputs, data.TechniqueProperties, time, camera, albedo);
  vec4 environment;
  // The cube and its colour are chosen together: a system's own Sparkle texture goes with
  // ownEnvironmentColour, the shared cube with environmentColour.
  if (Texture* sparkle = LoadedTexture(data.Sparkle)) {
    target.Sampler("g_samEnvironmentCubemap", sparkle, false);
    environment = inputs.ownEnvironmentColour;
  } else {
    target.Sampler("g_samEnvironmentCubemap", inputs.environmentCube, false);
    environment = inputs.environmentColour;
  }
  target.Vector("g_vEnvironmentMapColor", environment, true);
  target.Float("g_fParticleFogAmt", data.FogAmount);
  const ParticleTechniqueProperties& t = data.TechniqueProperties;
  // Just the orientation in use gets its parameter. The rotation is authored in degrees and
  // 0.017453292 is pi / 180, so 90 becomes about 1.5708 radians.
  if (t.BillboardOrientation == ShaderVars::BILLBOARDORIENTATION_ProportionalVelocity)
    target.Vector("g_vProportionalVelocity",
                  {data.ProportionalVelocity.x, data.ProportionalVelocity.y, 0.f, 0.f}, false);
  else if (t.BillboardOrientation == ShaderVars::BILLBOARDORIENTATION_FreeRotate)
    target.Float("g_fParticle3DRotation", float(data.ThreeDRotation * 0.017453292f));
  // Opaque overrides SoftParticle. The flag is written either way, so a hard-edged system switches
  // softness off explicitly; the scale is written only when it will be used.
  const bool soft = !t.Opaque && t.SoftParticle;
  if (soft) target.Float("g_fParticleSoftness", data.SoftParticleScale);
  target.Bool("g_bSoftParticle", soft, true);
  target.Technique(data.Shader());
  // Additive and subtractive particles fog towards black, which fades their contribution to
  // nothing; a coloured fog would be added to or taken from a background that already has it. The
  // default blend mode gets the same treatment when the data uses an advanced shader.
  const bool black = t.BlendMode == kBLEND_Additive || t.BlendMode == kBLEND_Subtractive ||
                     (t.BlendMode == kBLEND_Default && data.IsAdvancedShader());
  target.Vector("g_vFogColor", black ? vec4{0.f, 0.f, 0.f, 0.f} : Rgb(inputs.fogColour), false);
  // False does not mean that nothing was written: by now the other variables and the technique are
  // set.
  return albedo != nullptr;
}

void BindParticleTechniqueVariables(ParticleShaderTarget& target,
                                    const ParticleShaderInputs& inputs,
                                    const ParticleTechniqueProperties& t, float time, vec3 camera,
                                    const Texture* albedo) {
  target.Bool("g_bEdgeAlpha", t.EdgeAlpha, false);
  target.Vector("g_vPivotCenter",
                t.BottomPivot ? vec4{-0.5f, 0.f, 0.f, 0.f} : vec4{-0.5f, -0.5f, 0.f, 0.f}, false);
  target.Switch("g_eAnimationType", t.AnimationType);
  // The frame count is at least 1, so the reciprocal is finite. Eight frames give {8, 0.125, 0,
  // 0}.
  if (t.AnimationType != ShaderVars::ANIMATION_None) {
    const uint32_t frames = ParticleAnimationFrames(albedo);
    target.Vector("g_ParticleAnimFrames", {float(frames), 1.f / float(frames), 0.f, 0.f}, false);
    target.Float("g_fParticleTimeScale", t.AnimTimeScale);
    target.Float("g_fAnimAlphaRampWidth", t.AnimAlphaRampWidth);
  }
  target.Switch("g_eBillboardOrientation", t.BillboardOrientation);
  target.Float("g_eRibbonOrientation", float(t.RibbonOrientation));
  target.Float("g_eLightingNormal", float(t.LightingNormal));
  target.Switch("g_eLightingModel", t.LightingModel);
  // An unlit technique leaves the three light colours unwritten.
  if (t.LightingModel != ShaderVars::LIGHTINGMODEL_None) {
    vec3 sun = inputs.sunColour;
    vec3 sky = inputs.skyColour * inputs.skyIntensity;
    vec3 top{0.f, 0.f, 0.f};
    // x weights sun and sky, y weights the top-down colour. With x = 0.7 and y = 0.3, sun and sky
    // drop to 70% and the top colour enters at 30%; in other lighting models the top colour stays
    // black.
    if (t.LightingModel == ShaderVars::LIGHTINGMODEL_TopDownMix) {
      top = inputs.topDownColour * t.TopDownMixLighting.y;
      sun = sun * t.TopDownMixLighting.x;
      sky = sky * t.TopDownMixLighting.x;
    }
    target.Vector("g_vTopDownMixLightColor", Rgb(top), false);
    target.Vector("g_vParticleSkyLightDiffuseColor", Rgb(sky), false);
    target.Vector("g_vParticleSunLightDiffuseColor", Rgb(sun), false);
  }
  target.Switch("g_eUVDisplacementType", t.UVDisplacementType);
  target.Vector("g_vUVDisplacementMag", {t.UVDisplacementMag.x, t.UVDisplacementMag.y, 0.f, 0.f},
                false);
  // x and y are the tile rates, z and w the scroll so far. The scroll is multiplied by the tile
  // rate to be in tiled units: rate 0.1, time 5 and tile rate 2 give an offset of 1.
  target.Vector("g_vUVDisplacementParams",
                {t.UVDisplacementTileRate.x, t.UVDisplacementTileRate.y,
                 t.UVDisplacementScrollRate.x * time * t.UVDisplacementTileRate.x,
                 time * t.UVDisplacementScrollRate.y * t.UVDisplacementTileRate.y},
                false);
  target.Vector("g_vDiffuseColor", Rgb(t.DiffuseColor), false);
  target.Vector("g_vSpecularColor", Rgb(t.SpecularColor), true);
  target.Vector("g_vBufferStrengths",
                {t.SceneImageStrength, t.LightBloomStrength, t.InkBloomStrength, 0.f}, false);
  target.Vector("g_vUserVec", t.UserVec, false);
  // UserVec.w is both switch and scale. At 0.5 with the camera at y = 30 the value is (30 - 10) *
  // 0.5 = 10; a w of zero, below zero or NaN fails the test and sends the large constant instead.
  target.Float("g_fParticleCamScaledOceanHeight",
               t.UserVec.w - 0.00001f >= 0.f ? (camera.y - 10.f) * t.UserVec.w : 2000000.f);
}
