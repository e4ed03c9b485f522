// Any bytes as a recording: the first two bytes split the rest into command,
// operand and bulk streams, played with drawing and resource-only. The engine
// pointers a recorder writes (textures, change handlers) cannot come from outside
// and are cleared; every other operand, offset and count is the fuzzer's.
#include <cstdint>
#include <cstring>

#include "resources/RsHandle.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/GFxRendererKQ.h"

namespace {

void ClearPointers(FlashRenderSnapshotImpl* r) {
  uint32_t at = 0;
  for (uint8_t code : r->m_commands) {
    const uint32_t size = FlashOperandSize(code);
    if (at + size > r->m_operands.Count()) break;
    uint8_t* op = r->m_operands.Data() + at;
    if (code == kFlashCmd_TextureBind)
      std::memset(op + offsetof(FlashOpTextureBind, texture), 0, 8);
    if (code == kFlashCmd_TextureRelease) {
      std::memset(op + offsetof(FlashOpTextureRelease, texture), 0, 8);
      const uint32_t none = kRsNullHandle;
      std::memcpy(op + offsetof(FlashOpTextureRelease, resource), &none, 4);
    }
    if (code == kFlashCmd_AddHandler || code == kFlashCmd_RemoveHandler)
      std::memset(op + offsetof(FlashOpHandler, handler), 0, 8);
    at += size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GFxRendererKQ* renderer = CreateFlashRenderer();
  if (size < 2) return 0;
  const size_t commands = std::min<size_t>(data[0], size - 2);
  const size_t operands = std::min<size_t>(size_t(data[1]) * 4, size - 2 - commands);
  const uint8_t* p = data + 2;
  for (int draw = 0; draw < 2; ++draw) {
    auto* r = new (kMem_Flash) FlashRenderSnapshotImpl(renderer);
    r->m_commands.Append(p, uint32_t(commands));
    r->m_operands.Append(p + commands, uint32_t(operands));
    r->m_bulk.Append(p + commands + operands, uint32_t(size - 2 - commands - operands));
    ClearPointers(r);
    if (draw) {
      r->Render(nullptr);
    } else {
      r->ReplayResourcesOnly(nullptr);
    }
    r->Release();
  }
  return 0;
}
