/*
 * Builds a small effect in memory so that drawing tests need no effect file. The description is
 * linked by position: shader constants and samplers point into the parameter list, and passes
 * point into the two shader lists. Reordering any of these lists therefore means renumbering
 * whatever refers to it.
 */
#pragma once
// The effects the render-context tests draw with, as a description.
#include "gfx/EffectWriter.h"
#include "gfx/RenderContext.h"
#include "platform/gpu/ShaderPayload.h"

namespace test_effects {

using namespace pgpu;

// Three passes over two vertex and two pixel shaders:
//   RenderDebugTris            vs 0, ps 0 (g_vDebugColor, g_samAlbedo on stage 3)
//   RenderDebugTrisTransparent vs 0, ps 1 (g_vDebugColor in the same register)
//   RenderDebugLines           vs 1, ps 0, stencil pass "replace"
inline EffectDescription TestEffects() {
  EffectDescription d;
  EffectDescription::SamplerState albedo;
  albedo.name = "g_samAlbedo";
  albedo.addressU = albedo.addressV = albedo.addressW = kAddress_Clamp;
  albedo.magFilter = albedo.minFilter = kFilter_Linear;
  albedo.maxAnisotropy = 4;
  albedo.srgbRead = 1;
  d.samplerStates.push_back(albedo);
  // The first number in each constants or samplers pair below is a position in this list.
  d.parameters = {{"g_mCamWorldToProject", kEffectParam_Float, 4},
                  {"g_vDebugColor", kEffectParam_Float, 1},
                  {"g_samAlbedo", kEffectParam_Sampler, 1},
                  {"g_bDebug", kEffectParam_Bool, 1},
                  {"g_iQTMaterialCount", kEffectParam_Int, 1},
                  {"g_avSkinningMatrices", kEffectParam_Float, 6},
                  {"g_GammaExponent", kEffectParam_Float, 1},
                  {"g_fWorldTime", kEffectParam_Float, 1}};
  EffectDescription::Shader vs0;
  vs0.payload = MakeShaderPayload(kStage_Vertex, 330, "void main() {}");
  // Each pair is a parameter and its register. The matrix takes four registers, 0 to 3, so
  // g_vDebugColor follows at 4. The bool and the int also use 0, which does not collide because
  // their types differ.
  vs0.constants = {{0, 0}, {1, 4}, {3, 0}, {4, 0}, {5, 8}};
  EffectDescription::Shader vs1 = vs0;
  // The extra space gives this shader different source bytes, while the constant layout stays that
  // of vs0.
  vs1.payload = MakeShaderPayload(kStage_Vertex, 330, "void main() { }");
  EffectDescription::Shader ps0;
  ps0.payload = MakeShaderPayload(kStage_Pixel, 330, "void main() {}");
  ps0.constants = {{1, 0}};
  ps0.samplers = {{2, 3}};
  EffectDescription::Shader ps1;
  ps1.payload = MakeShaderPayload(kStage_Pixel, 330, "void main() { }");
  // g_vDebugColor stays in register 0 as in ps0, and g_GammaExponent is added in register 1.
  ps1.constants = {{1, 0}, {6, 1}};
  d.vertexShaders = {vs0, vs1};
  d.pixelShaders = {ps0, ps1};
  EffectDescription::Pass tris;
  // Shader positions that a pass does not set keep their defaults, here the first vertex and the
  // first pixel shader.
  tris.name = "RenderDebugTris";
  EffectDescription::Pass transparent;
  transparent.name = "RenderDebugTrisTransparent";
  transparent.pixelShader = 1;
  transparent.states[kRSI_AlphaBlendEnable] = 1;
  EffectDescription::Pass lines;
  lines.name = "RenderDebugLines";
  lines.vertexShader = 1;
  lines.states[kRSI_StencilPass] = kStencilOp_Replace;
  d.passes = {tris, transparent, lines};
  return d;
}

}  // namespace test_effects
