#pragma once
// The OpenGL backend: GL 3.3 core on the platform window's context, with
// GL_ARB_clip_control (upper-left origin, depth 0 to 1, so rows and depth keep the
// classic API's sense), GL_ARB_vertex_attrib_binding, GL_EXT_texture_sRGB_decode and
// GL_EXT_texture_compression_s3tc.
//
// The device draws into a back-buffer framebuffer whose row 0 is the top row; Present
// blits it flipped to the window. 8-bit colour textures and targets are sRGB formats:
// the sampler state kSamp_SrgbTexture turns decoding on, kRS_SrgbWriteEnable the
// framebuffer's encoding.
//
// Shaders are GLSL payloads (ShaderPayload.h). The device puts a prelude before the
// author's text and an epilogue after it:
//  - constants: `vs.c[256]`, `vs.i[16]`, `vs.b[16]` in the vertex stage and `ps.c[224]`,
//    `ps.i[16]`, `ps.b[16]` in the pixel stage (vec4, ivec4, ivec4 with the flag in x);
//  - vertex inputs by declaration usage: aPosition (POSITION0 and POSITIONT0), aNormal,
//    aTangent, aTexCoord0-2, aColor0-1, aBlendIndices, aBlendWeight, aGeneric0-2 and
//    aGeneric4 (BINORMAL0-2, 4), aPosition1-2; all vec4;
//  - pixel outputs oC0-oC3; the alpha test runs on oC0 after the author's main;
//  - samplers the author declares as s0-s19 are bound to units 0-19 (16-19 are the
//    vertex samplers 257-260).
// Programs are linked per vertex/pixel pair at the first draw that uses them.
#include "platform/gpu/Gpu.h"

namespace pgpu {

System* CreateGlSystem();
// Names the device layer needs of the driver, for reports.
extern const char* const kGlRequiredExtensions[4];
// How a declared vertex type is fed to GL: component count (GL_BGRA for colours),
// component type and normalisation. False for types GL cannot take.
bool GlAttributeFormat(uint8_t declType, int32_t* size, uint32_t* glType, uint8_t* normalized);

}  // namespace pgpu
