/*
 * Keeps the list of GL entry points in one macro and turns that list into a table of function
 * pointers. Each use of the list supplies its own small macro, so the members declared here and
 * the loader that fills them work from the same names and cannot drift apart. The table starts
 * without values: LoadGlApi has to succeed before a call goes through its members. The loader in
 * turn needs a current context, because that is the context the addresses are looked up for.
 */
#pragma once
// The OpenGL 3.3 core entry points the device uses, loaded through SDL once a context
// is current. Inside the gpu layer only.
#include <GL/glcorearb.h>

// Each row pairs a pointer type from glcorearb.h with the exact name of the function, since the
// loader also turns the name into the string it looks up. To add an entry point, add one row; the
// member and its loading follow from it. A row is also a requirement: loading stops at the first
// name that has no address. The clip control and vertex binding rows, such as glClipControl and
// glVertexAttribFormat, are newer than core 3.3 and come with extensions the device insists on.
// Every row but the last needs its trailing backslash.
#define PGPU_GL_FUNCTIONS(X)                                                     \
  X(PFNGLGETSTRINGPROC, glGetString)                                             \
  X(PFNGLGETSTRINGIPROC, glGetStringi)                                           \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                         \
  X(PFNGLGETERRORPROC, glGetError)                                               \
  X(PFNGLENABLEPROC, glEnable)                                                   \
  X(PFNGLDISABLEPROC, glDisable)                                                 \
  X(PFNGLVIEWPORTPROC, glViewport)                                               \
  X(PFNGLDEPTHRANGEPROC, glDepthRange)                                           \
  X(PFNGLSCISSORPROC, glScissor)                                                 \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                           \
  X(PFNGLCLEARDEPTHPROC, glClearDepth)                                           \
  X(PFNGLCLEARSTENCILPROC, glClearStencil)                                       \
  X(PFNGLCLEARPROC, glClear)                                                     \
  X(PFNGLCOLORMASKIPROC, glColorMaski)                                           \
  X(PFNGLCOLORMASKPROC, glColorMask)                                             \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                                             \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                             \
  X(PFNGLSTENCILMASKPROC, glStencilMask)                                         \
  X(PFNGLSTENCILMASKSEPARATEPROC, glStencilMaskSeparate)                         \
  X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate)                         \
  X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate)                             \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                             \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                     \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                           \
  X(PFNGLCULLFACEPROC, glCullFace)                                               \
  X(PFNGLFRONTFACEPROC, glFrontFace)                                             \
  X(PFNGLPOLYGONMODEPROC, glPolygonMode)                                         \
  X(PFNGLPOLYGONOFFSETPROC, glPolygonOffset)                                     \
  X(PFNGLCLIPCONTROLPROC, glClipControl)                                         \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                         \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                   \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                         \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                     \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                           \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                                           \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                     \
  X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D)                                     \
  X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D)                       \
  X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D)                 \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                     \
  X(PFNGLTEXPARAMETERIVPROC, glTexParameteriv)                                   \
  X(PFNGLGETTEXIMAGEPROC, glGetTexImage)                                         \
  X(PFNGLGETCOMPRESSEDTEXIMAGEPROC, glGetCompressedTexImage)                     \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                         \
  X(PFNGLGENSAMPLERSPROC, glGenSamplers)                                         \
  X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                                   \
  X(PFNGLBINDSAMPLERPROC, glBindSampler)                                         \
  X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)                             \
  X(PFNGLSAMPLERPARAMETERFPROC, glSamplerParameterf)                             \
  X(PFNGLSAMPLERPARAMETERFVPROC, glSamplerParameterfv)                           \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                 \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                           \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                 \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                       \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                 \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                   \
  X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)                                         \
  X(PFNGLREADBUFFERPROC, glReadBuffer)                                           \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                           \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                 \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                               \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                         \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                               \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                         \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                           \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                     \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                           \
  X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                                   \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                           \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                     \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                 \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                           \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                 \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                 \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)               \
  X(PFNGLVERTEXATTRIBFORMATPROC, glVertexAttribFormat)                           \
  X(PFNGLVERTEXATTRIBBINDINGPROC, glVertexAttribBinding)                         \
  X(PFNGLBINDVERTEXBUFFERPROC, glBindVertexBuffer)                               \
  X(PFNGLVERTEXBINDINGDIVISORPROC, glVertexBindingDivisor)                       \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                       \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                       \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                       \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                     \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                         \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                               \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                     \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                     \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                       \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                         \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                       \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                             \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                           \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                           \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                             \
  X(PFNGLGETUNIFORMBLOCKINDEXPROC, glGetUniformBlockIndex)                       \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, glUniformBlockBinding)                         \
  X(PFNGLDRAWARRAYSINSTANCEDPROC, glDrawArraysInstanced)                         \
  X(PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXPROC, glDrawElementsInstancedBaseVertex) \
  X(PFNGLFINISHPROC, glFinish)

namespace pgpu {

// Holds one pointer a row, named like the GL function, so a call reads gl.glClear(mask). The
// struct owns nothing and can be dropped without a release. A failed load leaves it partly filled:
// the members before the missing one are set, that one is null, and the later ones keep whatever
// they held before.
struct GlApi {
// Expands a row to one member: X(PFNGLCLEARPROC, glClear) becomes "PFNGLCLEARPROC glClear;".
// Inside the struct the name is a member, so it does not clash with a global function of the same
// name. The macro is undefined again right after its use, so it does not leak into the files that
// include this header.
#define PGPU_GL_MEMBER(type, name) type name;
  // The members come out in list order, which is also the order in which the loader looks them up,
  // so the name it reports as missing is the earliest absent row. There are no member
  // initialisers: a table made with a plain "GlApi gl;" in a function holds indeterminate pointers
  // until it is loaded.
  PGPU_GL_FUNCTIONS(PGPU_GL_MEMBER)
#undef PGPU_GL_MEMBER
};

// Loads every entry point from the current context; false (naming the first missing
// one in *missing) when one is absent.
bool LoadGlApi(GlApi* api, const char** missing);

}  // namespace pgpu
