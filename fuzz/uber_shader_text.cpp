// Any text as an uber shader: a refused text leaves nothing behind; one that reads
// closes, enumerates against a fixed pass-name table and writes back to text that
// reads again to the same text.
#include <cstdint>
#include <cstring>
#include <string>

#include "gfx/GraphicsManager.h"
#include "gfx/UberShader.h"

namespace {

EffectNameTable* Setup() {
  RegisterGraphicsTypes();
  ShaderNameTable::Init();
  static EffectNameTable names;
  names[&g_builtInShaders[0]] = 1;
  names[InternShaderName("RenderMesh_Nm1_Shr", false)] = 2;
  names[InternShaderName("RenderMesh_Skn", false)] = 3;
  names[&g_builtInShaders[39]] = 4;
  return &names;
}

std::string Written(UberShader* u) {
  UberShaderTable one = {};
  one[u->shader->id] = u;
  return WriteUberShaderTable(one).CStr();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EffectNameTable* names = Setup();
  if (size > 1 << 16) return 0;
  // The text reader wants its terminator.
  const std::string input(reinterpret_cast<const char*>(data), size);
  String error;
  UberShader* u = ReadUberShaderText(input.c_str(), uint32_t(size), &error);
  if (!u) return 0;
  const std::string text = Written(u);
  u->CloseBranchSets(0);
  u->EnumerateVariants(0, u->branchCount ? (1u << u->branchCount) - 1 : 0, 0, names, &u->variants);
  UberShader* again = ReadUberShaderText(text.data(), uint32_t(text.size()), &error);
  if (!again || Written(again) != text) __builtin_trap();
  delete again;
  delete u;
  return 0;
}
