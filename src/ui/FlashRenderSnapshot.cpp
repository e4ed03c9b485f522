/*
 * Plays recorded Flash frames on the render thread and carries out the texture work recorded with
 * them. A recording holds a stream of command codes, one of operands and one of bulk data. Render
 * first catches up on unplayed predecessors through ReplayResourcesOnly, then
 * GFxRendererKQ::Replay decodes the streams and calls the wrapped renderer. Texture commands run
 * even when drawing is off, because later recordings refer to the slots they fill. The viewport is
 * saved and put back through file-level variables, so playbacks must not overlap. A played
 * recording is emptied and does not draw again.
 */
#include "ui/FlashRenderSnapshot.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/gpu/Gpu.h"
#include "resources/RsHandle.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "ui/FlashReplayRenderer.h"
#include "ui/GFxRendererKQ.h"

// The creator owns the first reference. The renderer is a bare pointer that playback goes through,
// so it must still exist when the recording is played.
FlashRenderSnapshotImpl::FlashRenderSnapshotImpl(GFxRendererKQ* renderer) : m_renderer(renderer) {
  m_commands.SetCapacityExact(1000);
  m_operands.SetCapacityExact(5000);
  m_bulk.SetCapacityExact(8000);
  m_keepAlive.SetCapacityExact(100);
}

// Nothing is played here: texture commands of an unplayed recording are lost unless Render or
// ReplayResourcesOnly ran first.
FlashRenderSnapshotImpl::~FlashRenderSnapshotImpl() {
  if (m_previous) m_previous->Release();
  m_previous = nullptr;
  ClearRecording();
}

void FlashRenderSnapshotImpl::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes the other thread's writes visible before the delete.
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Runs after a playback and again from the destructor, so the block list has to end up empty or
// the blocks would be released twice.
void FlashRenderSnapshotImpl::ClearRecording() {
  for (FlashSharedBlock* block : m_keepAlive) block->Release();
  m_keepAlive.Free();
  m_commands.Free();
  m_operands.Free();
  m_bulk.Free();
}

void FlashRenderSnapshotImpl::ReplayResourcesOnly(RenderContext* context) {
  // The chain is walked oldest first without recursion: a long run of skipped
  // frames cannot exhaust the stack.
  Array<FlashRenderSnapshotImpl*> chain{kMem_Flash};
  // The walk can stop at the first played recording: playing one deals with its predecessors and
  // cuts its link, so nothing unplayed lies behind it.
  for (FlashRenderSnapshotImpl* s = this; s && !s->m_played; s = s->m_previous) chain.Add(s);
  for (uint32_t i = chain.Count(); i-- > 0;) {
    FlashRenderSnapshotImpl* s = chain[i];
    // The predecessor was played before this point, either in an earlier turn of the loop or
    // before the call, so dropping the link may delete it. Pointers still to come in the array
    // stay valid, since each of those recordings is held by its newer neighbour's link until that
    // neighbour's turn.
    if (s->m_previous) {
      s->m_previous->Release();
      s->m_previous = nullptr;
    }
    GFxRendererKQ::Replay(s->m_renderer, s, false);
    s->ClearRecording();
    s->m_played = 1;
  }
  (void)context;
}

// A second call returns false before touching the device. Otherwise the recording is used up by
// the call, even when nothing was drawn.
bool FlashRenderSnapshotImpl::Render(RenderContext* context) {
  if (m_played) return false;
  SaveFlashDeviceState(context);
  if (m_previous) {
    // Slots that this recording draws from may have been bound or updated in a frame that was
    // skipped, so that texture work has to come first.
    if (!m_previous->m_played) m_previous->ReplayResourcesOnly(context);
    m_previous->Release();
    m_previous = nullptr;
  }
  FlashReplayRenderer* replay = m_renderer ? m_renderer->Replayer() : nullptr;
  // The replayer reaches the device through this context, so it is lent for the playback alone and
  // taken back before the context can go stale.
  if (replay) replay->SetRenderContext(context);
  const bool drawn = GFxRendererKQ::Replay(m_renderer, this, true);
  if (replay) replay->SetRenderContext(nullptr);
  // Only after Replay has returned, because the renderer is handed pointers straight into these
  // streams.
  ClearRecording();
  m_played = 1;
  RestoreFlashDeviceState(context);
  return drawn;
}

namespace {

// The saved viewport: one playback runs at a time, on the render thread.
pgpu::Viewport g_savedViewport{};
// True between a save that read the viewport and the restore that follows; it keeps a failed read
// from being restored as if it were a real viewport.
bool g_viewportSaved = false;

pgpu::Device* DeviceOfContext(RenderContext* context) {
  return context && context->cache ? context->cache->device : nullptr;
}

}  // namespace

void SaveFlashDeviceState(RenderContext* context) {
  pgpu::Device* device = DeviceOfContext(context);
  g_viewportSaved = device && !pgpu::Failed(device->GetViewport(&g_savedViewport));
  // Off for the playback, so the colours the shaders put out are stored without sRGB encoding.
  if (device) device->SetRenderState(pgpu::kRS_SrgbWriteEnable, 0);
}

void RestoreFlashDeviceState(RenderContext* context) {
  pgpu::Device* device = DeviceOfContext(context);
  if (device && g_viewportSaved) device->SetViewport(g_savedViewport);
  // Cleared even without a device, so that a restore with no save before it cannot bring back an
  // old viewport.
  g_viewportSaved = false;
  if (!context) return;
  // The playback set device state behind the context's back: it sends all of its
  // own again at its next draw.
  if (context->cache) context->cache->Reset();
  context->currentDeclaration = nullptr;
  context->lastMaterial = nullptr;
  context->InvalidateShaderState();
}

void CopyImageToTexture(Texture* texture, int32_t x, int32_t y, const GImageBase* image,
                        int32_t width, int32_t height) {
  // Sizes of zero or less end here, before the clipping arithmetic.
  if (!texture || !image || !image->data || width <= 0 || height <= 0) return;
  const int32_t bpp = image->format == GImage_ARGB_8888 ? 4 : 1;
  // Clip to the texture; the source moves with the clipped corner.
  int32_t sx = 0, sy = 0;
  // With x = -3 and width = 10, the copy starts at source column 3, keeps 7 columns and lands at
  // column 0.
  if (x < 0) sx = -x, width += x, x = 0;
  if (y < 0) sy = -y, height += y, y = 0;
  // After the left and top clip, x and y are at least 0, so this is the room left in the texture.
  // A rectangle wholly outside gives zero or less and is dropped below before the lock.
  width = std::min(width, int32_t(texture->width) - x);
  height = std::min(height, int32_t(texture->height) - y);
  if (width <= 0 || height <= 0) return;
  void* bits = nullptr;
  int32_t pitch = 0;
  if (pgpu::Failed(texture->Lock(0, &bits, &pitch, 0)) || !bits) return;
  // Row by row, because the locked texture and the image each have their own pitch. At x = 5, y =
  // 2 with a pitch of 256 and 4 bytes a pixel, the first byte written is 2 * 256 + 5 * 4 = 532.
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(
        static_cast<uint8_t*>(bits) + size_t(y + row) * size_t(pitch) + size_t(x) * size_t(bpp),
        image->data + size_t(sy + row) * size_t(image->pitch) + size_t(sx) * size_t(bpp),
        size_t(width) * size_t(bpp));
  texture->Unlock(0);
}

namespace {

// Reads the operand stream front to back. It has no markers of its own, so the position is right
// only if each command takes exactly its operand size.
struct ReplayCursor {
  const uint8_t* operands;
  uint32_t operandCount;
  uint32_t at = 0;
  // The operands of a command, or null when the stream ends before them.
  const uint8_t* Take(uint32_t size) {
    // Compares with what is left instead of adding to the position, so a huge size cannot wrap
    // around. With 10 bytes in the stream and 8 taken, a request for 4 fails because only 2
    // remain.
    if (size > operandCount - std::min(at, operandCount)) {
      at = operandCount;
      return nullptr;
    }
    const uint8_t* p = operands + at;
    at += size;
    return p;
  }
};

// Copies the value out, since operands lie in a byte stream at offsets that need not suit the
// type's alignment.
template <typename T>
T Read(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace

// Decodes one recording and returns whether a line, triangle or bitmap draw was issued. With draw
// false, or no wrapped renderer, the drawing commands are stepped over and the texture commands
// still run. A bad command is counted and skipped; only a short operand stream ends the playback
// early.
bool GFxRendererKQ::Replay(GFxRendererKQ* renderer, FlashRenderSnapshotImpl* recording, bool draw) {
  if (!renderer || !recording || recording->m_commands.Count() == 0) return false;
  FlashReplayFaults faults;
  GRenderer* out = renderer->m_wrapped;
  const uint8_t* commands = recording->m_commands.Data();
  const uint32_t commandCount = recording->m_commands.Count();
  const uint8_t* bulk = recording->m_bulk.Data();
  const uint64_t bulkSize = recording->m_bulk.Count();
  ReplayCursor cursor{recording->m_operands.Data(), recording->m_operands.Count()};
  bool drawn = false;
  // Bulk ranges must lie inside the stream; shared pointers come from the recording's
  // own blocks and are trusted only as far as the recorder wrote them.
  auto bulkAt = [&](int64_t offset, uint64_t bytes) -> const uint8_t* {
    // The second test must come before the subtraction, which would wrap for an offset past the
    // end. With 100 bytes of bulk, offset 90 allows 10 bytes and a request for 20 yields null.
    if (offset < 0 || uint64_t(offset) > bulkSize || bytes > bulkSize - uint64_t(offset))
      return nullptr;
    return bulk + offset;
  };
  // A shared pointer must fall, with its whole range, inside a block this
  // recording keeps alive.
  auto sharedAt = [&](uint64_t pointer, uint64_t bytes) -> const uint8_t* {
    for (FlashSharedBlock* block : recording->m_keepAlive) {
      const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(block->Data()));
      // For a block of 100 bytes and a pointer 60 bytes in, up to 40 bytes are accepted. The start
      // is checked first so that neither subtraction can wrap.
      if (pointer >= start && pointer - start <= block->size &&
          bytes <= block->size - (pointer - start))
        return block->Data() + (pointer - start);
    }
    return nullptr;
  };
  auto fillOf = [&](int32_t handle, const GMatrix2D& matrix, uint8_t wrap, uint8_t sample) {
    GFillTexture fill;
    // The slot may be empty; the fill then carries a null texture.
    fill.texture = renderer->GetTextureSlot(handle);
    fill.matrix = matrix;
    fill.wrapMode = wrap;
    fill.sampleMode = sample;
    return fill;
  };
  uint32_t vertexBytes = 0, indexCount = 0;  // what the last data commands gave, for draw bounds
  for (uint32_t c = 0; c < commandCount; ++c) {
    const uint8_t code = commands[c];
    if (code == kFlashCmd_End) break;
    if (code == 0 || code > kFlashCmd_End) continue;
    const uint32_t size = FlashOperandSize(code);
    const uint8_t* op = cursor.Take(size);
    // A command without operands may get a null pointer from an empty stream, so null counts as a
    // fault only when bytes were asked for. Past this point the stream can no longer be matched to
    // commands, hence the break.
    if (!op && size) {
      ++faults.operands;
      break;
    }
    // Relies on the order of the command codes: those up to kFlashCmd_DisableMask draw, those
    // after it handle textures. The test comes after Take, so that a skipped command still moves
    // the operand position forward.
    const bool drawing = code <= kFlashCmd_DisableMask;
    if (drawing && (!draw || !out)) continue;
    switch (code) {
      case kFlashCmd_BeginFrame:
        out->BeginFrame();
        break;
      case kFlashCmd_EndFrame:
        out->EndFrame();
        break;
      case kFlashCmd_BeginDisplay: {
        const auto d = Read<FlashOpBeginDisplay>(op);
        out->BeginDisplay(d.background, d.viewport, d.x0, d.x1, d.y0, d.y1);
        break;
      }
      case kFlashCmd_EndDisplay:
        // The renderer may still hold pointers into this recording's streams, which are freed
        // after playback, so they are taken away here. Draws before the next data command are then
        // refused.
        out->SetVertexData(nullptr, 0, 0, nullptr);
        out->SetIndexData(nullptr, 0, 0, nullptr);
        vertexBytes = indexCount = 0;
        out->EndDisplay();
        break;
      case kFlashCmd_SetMatrix:
        out->SetMatrix(Read<GMatrix2D>(op));
        break;
      case kFlashCmd_SetUserMatrix:
        out->SetUserMatrix(Read<GMatrix2D>(op));
        break;
      case kFlashCmd_SetCxform:
        out->SetCxform(Read<GCxform>(op));
        break;
      case kFlashCmd_PushBlend:
        out->PushBlendMode(Read<int32_t>(op));
        break;
      case kFlashCmd_PopBlend:
        out->PopBlendMode();
        break;
      case kFlashCmd_LineOff:
        out->LineStyleDisable();
        break;
      case kFlashCmd_LineColor:
        out->LineStyleColor(Read<GColor>(op));
        break;
      case kFlashCmd_FillOff:
        out->FillStyleDisable();
        break;
      case kFlashCmd_FillColor:
        out->FillStyleColor(Read<GColor>(op));
        break;
      case kFlashCmd_FillBitmap: {
        const auto f = Read<FlashOpFillBitmap>(op);
        const GFillTexture fill = fillOf(f.handle, f.matrix, f.wrap, f.sample);
        out->FillStyleBitmap(&fill);
        break;
      }
      case kFlashCmd_GouraudOff:
        out->FillStyleGouraud(0, nullptr, nullptr, nullptr);
        break;
      case kFlashCmd_Gouraud1: {
        const auto g = Read<FlashOpGouraud1>(op);
        const GFillTexture fill = fillOf(g.handle, g.matrix, g.wrap, g.sample);
        out->FillStyleGouraud(g.kind, &fill, nullptr, nullptr);
        break;
      }
      case kFlashCmd_Gouraud2: {
        const auto g = Read<FlashOpGouraud2>(op);
        const GFillTexture a = fillOf(g.handleA, g.matrixA, g.wrapA, g.sampleA);
        const GFillTexture b = fillOf(g.handleB, g.matrixB, g.wrapB, g.sampleB);
        out->FillStyleGouraud(g.kind, &a, &b, nullptr);
        break;
      }
      case kFlashCmd_VertexData:
      case kFlashCmd_IndexData: {
        const auto d = Read<FlashOpData>(op);
        const bool vertices = code == kFlashCmd_VertexData;
        // Bytes a vertex, indexed by vertex format; format 0 has size 0 and is refused below. Ten
        // vertices of format 4 need 10 * 12 = 120 bytes.
        static constexpr uint32_t kVertexSizes[5] = {0, 4, 28, 8, 12};
        const uint64_t each = vertices
                                  ? (d.format >= 0 && d.format <= 4 ? kVertexSizes[d.format] : 0)
                                  : (d.format == GIndex_32 ? 4 : 2);
        if (d.count <= 0 || each == 0) {
          ++faults.bulk;
          break;
        }
        const uint64_t bytes = uint64_t(d.count) * each;
        const uint8_t* data = d.shared ? sharedAt(d.shared, bytes) : bulkAt(d.offset, bytes);
        if (!data) {
          ++faults.bulk;
          // Forgetting the earlier size makes the draws that depended on this data be refused,
          // instead of running on the previous buffer.
          if (vertices) vertexBytes = 0;
          else indexCount = 0;
          break;
        }
        if (vertices) {
          vertexBytes = uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
          out->SetVertexData(data, d.count, d.format, nullptr);
        } else {
          indexCount = uint32_t(d.count);
          out->SetIndexData(data, d.count, d.format, nullptr);
        }
        break;
      }
      case kFlashCmd_LineStrip: {
        const auto l = Read<FlashOpLineStrip>(op);
        if (vertexBytes == 0 || l.lineCount <= 0 || l.baseVertex < 0) {
          ++faults.bulk;
          break;
        }
        out->DrawLineStrip(l.baseVertex, l.lineCount);
        drawn = true;
        break;
      }
      case kFlashCmd_TriList: {
        const auto t = Read<FlashOpTriList>(op);
        // The sum is done in 64 bits so it cannot overflow. Start index 6 with 2 triangles needs 6
        // + 2 * 3 = 12 indices.
        if (vertexBytes == 0 || t.triangleCount <= 0 || t.startIndex < 0 ||
            uint64_t(t.startIndex) + uint64_t(t.triangleCount) * 3 > indexCount) {
          ++faults.bulk;
          break;
        }
        out->DrawIndexedTriList(t.baseVertex, t.minVertex, t.vertexCount, t.startIndex,
                                t.triangleCount);
        drawn = true;
        break;
      }
      case kFlashCmd_Bitmaps: {
        const auto b = Read<FlashOpBitmaps>(op);
        const uint8_t* list = b.count <= 0 ? nullptr
                              : b.shared
                                  ? sharedAt(b.shared, uint64_t(b.count) * sizeof(GBitmapDesc))
                                  : bulkAt(b.offset, uint64_t(b.count) * sizeof(GBitmapDesc));
        if (!list) {
          ++faults.bulk;
          break;
        }
        GTexture* texture = renderer->GetTextureSlot(b.handle);
        if (!texture) {
          ++faults.slots;
          break;
        }
        out->DrawBitmaps(reinterpret_cast<const GBitmapDesc*>(list), b.count, 0, b.count, texture,
                         b.matrix, nullptr);
        drawn = true;
        break;
      }
      case kFlashCmd_BeginMask:
        out->BeginSubmitMask(Read<int32_t>(op));
        break;
      case kFlashCmd_EndMask:
        out->EndSubmitMask();
        break;
      case kFlashCmd_DisableMask:
        out->DisableMask();
        break;
      case kFlashCmd_TextureBind: {
        const auto t = Read<FlashOpTextureBind>(op);
        auto* texture = reinterpret_cast<Texture*>(uintptr_t(t.texture));
        // A bind creates the slot when it is not there yet; updates and draws only look it up, so
        // the bind has to be played before them.
        GTexture* kit = renderer->GetOrCreateTextureSlot(t.handle);
        if (!kit) {
          ++faults.slots;
          break;
        }
        // The user data is how later commands find the engine texture: TextureUpdate writes
        // through it and DrawBitmaps reads its format. A null texture clears it, and updates then
        // count as slot faults.
        kit->SetUserData(texture);
        if (texture)
          kit->InitTextureFromNative(texture->D3DTexture(), texture->width, texture->height);
        break;
      }
      case kFlashCmd_Unused27:
        break;
      case kFlashCmd_TextureUpdate: {
        const auto u = Read<FlashOpTextureUpdate>(op);
        GTexture* kit = renderer->GetTextureSlot(u.handle);
        auto* texture = kit ? static_cast<Texture*>(kit->GetUserData()) : nullptr;
        // Updates carry one byte a pixel, packed without row padding, so a 16 by 8 update needs
        // 128 bytes of bulk.
        const uint8_t* pixels = u.width > 0 && u.height > 0
                                    ? bulkAt(u.offset, uint64_t(u.width) * uint64_t(u.height))
                                    : nullptr;
        if (!texture) {
          ++faults.slots;
          break;
        }
        if (!pixels) {
          ++faults.bulk;
          break;
        }
        // Only a tally: the update goes on and CopyImageToTexture writes the part that fits.
        if (u.x < 0 || u.y < 0 || u.x + u.width > texture->width ||
            u.y + u.height > texture->height)
          ++faults.clipped;
        if (pgpu::Device* device = g_graphicsManager ? g_graphicsManager->GetDevice() : nullptr) {
          // An earlier batch may have left this texture on a sampler, so samplers 0 and 1 are
          // emptied before it is locked and written.
          device->SetTexture(0, nullptr);
          device->SetTexture(1, nullptr);
        }
        GImageBase image;
        image.format = GImage_A8;
        image.width = u.width;
        image.height = u.height;
        image.pitch = u.width;
        image.data = const_cast<uint8_t*>(pixels);
        CopyImageToTexture(texture, u.x, u.y, &image, u.width, u.height);
        break;
      }
      case kFlashCmd_TextureRelease: {
        const auto r = Read<FlashOpTextureRelease>(op);
        Texture* texture = reinterpret_cast<Texture*>(uintptr_t(r.texture));
        if (texture && g_graphicsManager) g_graphicsManager->ReleaseTexture(texture);
        renderer->FreeTextureSlot(r.handle);
        // The slot may stand for a loaded texture resource as well; that reference is given back
        // only for a valid handle, and after the slot is gone.
        if (RsHandleIsValid(r.resource))
          if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
            instances->Release(RsHandleIndex(r.resource), TextureDescriptor());
        break;
      }
      case kFlashCmd_AddHandler: {
        const auto h = Read<FlashOpHandler>(op);
        GTexture* kit = renderer->GetOrCreateTextureSlot(h.handle);
        if (!kit) {
          ++faults.slots;
          break;
        }
        kit->AddChangeHandler(reinterpret_cast<GTextureChangeHandler*>(uintptr_t(h.handler)));
        break;
      }
      case kFlashCmd_RemoveHandler: {
        // Unlike AddHandler this never creates a slot, so removing a handler from a released
        // texture counts as a slot fault.
        const auto h = Read<FlashOpHandler>(op);
        GTexture* kit = renderer->GetTextureSlot(h.handle);
        if (!kit) {
          ++faults.slots;
          break;
        }
        kit->RemoveChangeHandler(reinterpret_cast<GTextureChangeHandler*>(uintptr_t(h.handler)));
        break;
      }
      default:
        break;
    }
  }
  // Replaces the previous tally. When Render catches up on older recordings first, their counts
  // are overwritten by those of the frame it draws.
  renderer->m_faults = faults;
  if (faults.Total() > 0)
    LOG_WARN(kLogCh_Gui,
             "Flash snapshot: %u operand, %u data, %u slot faults skipped, %u updates clipped",
             faults.operands, faults.bulk, faults.slots, faults.clipped);
  return drawn;
}

// Needs nothing but a device and keeps no played mark, so unlike a recording it can be rendered
// again and again.
class FlashPanelSnapshot final : public FlashRenderSnapshot {
 public:
  void AddRef() override { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() override {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  bool Render(RenderContext* context) override {
    pgpu::Device* device = context && context->cache ? context->cache->device : nullptr;
    if (!device) return false;
    pgpu::Viewport viewport{};
    if (pgpu::Failed(device->GetViewport(&viewport))) return false;
    const int32_t w = int32_t(viewport.width), h = int32_t(viewport.height);
    // Taking the quarter off both sides keeps the panel centred for odd sizes too. A 1280 by 720
    // viewport gives the rectangle 320, 180 to 960, 540.
    const pgpu::Rect rect{w / 4, h / 4, w - w / 4, h - h / 4};
    return !pgpu::Failed(device->Clear(1, &rect, pgpu::kClear_Target, 0xFF808080u, 1.0f, 0));
  }

 private:
  std::atomic<int32_t> m_refs{1};
};

FlashRenderSnapshot* MakeFlashPanelSnapshot() { return new (kMem_Flash) FlashPanelSnapshot; }
