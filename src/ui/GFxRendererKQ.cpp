/*
 * Records the Flash kit's renderer calls instead of drawing them, so that they can be played back
 * later on another renderer. Each call adds a one-byte code to the current recording, its
 * fixed-size operand to a second stream, and data of varying length to a bulk stream or a
 * reference-counted shared block. TakeSnapshot closes the recording, hands it out and starts the
 * next one, linked to it. Textures appear in the streams as handles into a slot table guarded by a
 * lock, and the wrapped renderer's textures are created in those slots on demand.
 */
#include "ui/GFxRendererKQ.h"

#include <algorithm>
#include <cstdlib>

#include "core/MemoryManager.h"
#include "gfx/Texture.h"
#include "ui/FlashReplayRenderer.h"
#include "ui/GTextureKQ.h"

namespace {

// Indexed by command code. The operand stream has no lengths or markers of its own, so a size here
// must match exactly what is recorded for that code; otherwise every operand after it is read from
// the wrong place. Zero means the code has no operand.
constexpr uint32_t kOperandSizes[33] = {
    0,  // 0: unknown
    0,
    0,  // 1, 2
    sizeof(FlashOpBeginDisplay),
    0,  // 3, 4
    sizeof(GMatrix2D),
    sizeof(GMatrix2D),
    sizeof(GCxform),  // 5, 6, 7
    4,
    0,
    0,
    4,
    0,
    4,  // 8 .. 13
    sizeof(FlashOpFillBitmap),
    0,  // 14, 15
    sizeof(FlashOpGouraud1),
    sizeof(FlashOpGouraud2),  // 16, 17
    sizeof(FlashOpData),
    sizeof(FlashOpData),  // 18, 19
    sizeof(FlashOpLineStrip),
    sizeof(FlashOpTriList),  // 20, 21
    sizeof(FlashOpBitmaps),
    4,
    0,
    0,  // 22 .. 25
    sizeof(FlashOpTextureBind),
    12,  // 26, 27
    sizeof(FlashOpTextureUpdate),
    sizeof(FlashOpTextureRelease),  // 28, 29
    sizeof(FlashOpHandler),
    sizeof(FlashOpHandler),  // 30, 31
    0,                       // 32
};

// Bytes a vertex of each of the kit's formats.
constexpr uint32_t kVertexBytes[5] = {0, 4, 28, 8, 12};

}  // namespace

// Codes above 32 count as having no operand, which keeps the lookup inside the table.
uint32_t FlashOperandSize(uint32_t code) { return code <= 32 ? kOperandSizes[code] : 0; }

FlashSharedBlock* FlashSharedBlock::Create(const void* data, size_t bytes) {
  // Header and data share one allocation, so a single Free returns both. The count can be stored
  // relaxed because no other thread knows the block yet.
  void* memory = MemoryManager::Instance().Alloc(kHeader + bytes, 16, kMem_Flash);
  auto* block = new (memory) FlashSharedBlock;
  block->refs.store(1, std::memory_order_relaxed);
  block->size = uint32_t(bytes);
  if (bytes) std::memcpy(block->Data(), data, bytes);
  return block;
}

void FlashSharedBlock::Release() {
  // Whoever drops the last reference frees the block, on whichever thread that is; acquire-release
  // ordering makes the other holders' earlier accesses happen before the free. The destructor is
  // called by hand because the memory came from the memory manager, not from plain new.
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    this->~FlashSharedBlock();
    MemoryManager::Instance().Free(this);
  }
}

// Without a renderer to wrap, a replay renderer is made and passed in both roles. The constructor
// adds no reference and the destructor releases m_wrapped alone, so the reference passed in is
// used up and m_replay is just a second pointer to the same object.
GFxRendererKQ* CreateFlashRenderer(GRenderer* wrapped) {
  if (wrapped) return new GFxRendererKQ(wrapped);
  auto* replay = new FlashReplayRenderer;
  return new GFxRendererKQ(replay, replay);
}

GFxRendererKQ::GFxRendererKQ(GRenderer* wrapped, FlashReplayRenderer* replay)
    : m_wrapped(wrapped), m_replay(replay) {
  // Recording methods append to m_current without checking it, so a recording has to exist from
  // the start.
  StartRecording(nullptr);
}

GFxRendererKQ::~GFxRendererKQ() {
  if (m_current) {
    AppendCommand(kFlashCmd_End);
    // The older recording's resource commands are carried out before the current one is replayed,
    // so that texture slots change in the order they were recorded.
    if (m_current->m_previous) {
      m_current->m_previous->ReplayResourcesOnly(nullptr);
      m_current->m_previous->Release();
      m_current->m_previous = nullptr;
    }
    Replay(this, m_current, false);
    m_current->ClearRecording();
    m_current->m_played = 1;
    m_current->Release();
    m_current = nullptr;
  }
  // Slots are emptied after the replay above, which may still fill or use them, and before the
  // wrapped renderer that created their textures is released.
  for (GTexture*& texture : m_slots)
    if (texture) {
      texture->SetUserData(nullptr);
      texture->Release();
      texture = nullptr;
    }
  if (m_wrapped) m_wrapped->Release();
}

void GFxRendererKQ::StartRecording(FlashRenderSnapshotImpl* previous) {
  m_current = new (kMem_Flash) FlashRenderSnapshotImpl(this);
  m_current->m_previous = previous;
  // Frames look alike: room for what the last one recorded, so a frame's streams
  // do not grow step by step.
  if (previous) {
    m_current->m_commands.Reserve(previous->m_commands.Count());
    m_current->m_operands.Reserve(previous->m_operands.Count());
    m_current->m_bulk.Reserve(previous->m_bulk.Count());
  }
}

// Returns where the operand goes. The pointer is good only until the next command, since adding to
// the stream may move it, so the operand must be written at once. Zeroing first keeps leftover
// memory out of bytes the caller does not set.
uint8_t* GFxRendererKQ::AppendCommand(FlashCommand code) {
  m_current->m_commands.Add(uint8_t(code));
  const uint32_t size = FlashOperandSize(code);
  uint8_t* at = m_current->m_operands.AddUninitialised(size);
  if (size) std::memset(at, 0, size);
  return at;
}

uint32_t GFxRendererKQ::AppendBulk(const void* data, size_t n) {
  Array<uint8_t>& bulk = m_current->m_bulk;
  const uint32_t at = bulk.Count();
  // Rounds up to a multiple of 4 so the next data starts aligned: 5 bytes take 8, with three zeros
  // at the end, and 8 stay 8. The result is an offset rather than an address because the array may
  // move as it grows.
  const uint32_t padded = uint32_t((n + 3) & ~size_t(3));
  uint8_t* to = bulk.AddUninitialised(padded);
  if (n) std::memcpy(to, data, n);
  if (padded > n) std::memset(to + n, 0, padded - n);
  return at;
}

// The cast relies on textures coming from this renderer's CreateTexture; one made by the wrapped
// renderer must not be passed in. Handle 0 stands for no texture.
int32_t GFxRendererKQ::HandleOf(const GTexture* texture) {
  return texture ? static_cast<const GTextureKQ*>(texture)->Handle() : 0;
}

bool GFxRendererKQ::GetRenderCaps(GRenderCaps* caps) {
  // These are fixed answers; the wrapped renderer is not asked.
  caps->capBits = 0x330C;
  caps->vertexFormats = 0x1B;
  caps->blendModes = 0x36B;
  caps->maxTextureSize = 2048;
  return true;
}

GTexture* GFxRendererKQ::CreateTexture() { return new GTextureKQ(this); }

void GFxRendererKQ::BeginFrame() { AppendCommand(kFlashCmd_BeginFrame); }
void GFxRendererKQ::EndFrame() { AppendCommand(kFlashCmd_EndFrame); }

void GFxRendererKQ::BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1,
                                 float y0, float y1) {
  m_blendStack.Clear();
  m_blendStack.Add(BlendEntry{0, 1});
  // Forgetting the last blocks makes each display record its vertex and index data again, even if
  // the previous display ended with the same block.
  m_lastVertexBlock = m_lastIndexBlock = nullptr;
  PutOperand(AppendCommand(kFlashCmd_BeginDisplay),
             FlashOpBeginDisplay{background, viewport, x0, x1, y0, y1});
}

void GFxRendererKQ::EndDisplay() { AppendCommand(kFlashCmd_EndDisplay); }
void GFxRendererKQ::SetMatrix(const GMatrix2D& m) {
  PutOperand(AppendCommand(kFlashCmd_SetMatrix), m);
}
void GFxRendererKQ::SetUserMatrix(const GMatrix2D& m) {
  PutOperand(AppendCommand(kFlashCmd_SetUserMatrix), m);
}
void GFxRendererKQ::SetCxform(const GCxform& c) {
  PutOperand(AppendCommand(kFlashCmd_SetCxform), c);
}

void GFxRendererKQ::PushBlendMode(int32_t mode) {
  if (m_blendStack.Count() == 0) m_blendStack.Add(BlendEntry{0, 1});
  BlendEntry& top = m_blendStack.Last();
  // Pushes that change nothing are only counted. From the base entry, pushing 5 twice records one
  // push and leaves count 2; the first pop lowers the count to 1, and the second removes the entry
  // and records the pop.
  if (mode <= 2 || mode == top.mode) {
    ++top.count;
    return;
  }
  m_blendStack.Add(BlendEntry{mode, 1});
  PutOperand(AppendCommand(kFlashCmd_PushBlend), mode);
}

void GFxRendererKQ::PopBlendMode() {
  if (m_blendStack.Count() == 0) return;
  BlendEntry& top = m_blendStack.Last();
  if (top.count > 1) {
    --top.count;
    return;
  }
  // The base entry of a display is never popped.
  if (m_blendStack.Count() == 1) return;
  m_blendStack.RemoveAt(m_blendStack.Count() - 1);
  AppendCommand(kFlashCmd_PopBlend);
}

FlashSharedBlock* GFxRendererKQ::ShareBlock(GRendererCacheSlot* cache, int32_t type,
                                            const void* data, size_t n) {
  GRendererCacheNode* node = cache->node;
  // A block already made for this node is reused without looking at the data. Changed data under
  // the same cache node is therefore picked up only after ReleaseCachedData has cleared the node.
  if (node->renderer == this && node->block) {
    auto* block = static_cast<FlashSharedBlock*>(node->block);
    block->AddRef();
    return block;
  }
  // The node belongs to one renderer at a time, so another owner gets to let go of its cached data
  // before this one takes over.
  if (node->renderer && node->renderer != this) node->renderer->ReleaseCachedData(node, type);
  node->renderer = this;
  cache->flags = 1;
  // Creation gives one reference, which the node keeps until ReleaseCachedData; the AddRef below
  // makes the second.
  FlashSharedBlock* block = FlashSharedBlock::Create(data, n);
  node->block = block;
  block->AddRef();  // the caller's
  return block;
}

bool GFxRendererKQ::RecordData(FlashCommand code, const void* data, size_t bytes, int32_t count,
                               int32_t format, GRendererCacheSlot* cache, int32_t threshold,
                               int32_t type, FlashSharedBlock** last) {
  FlashOpData op{format, count, 0, 0, 0};
  // Small or uncached data is copied into the recording, larger cached data is shared. With the
  // vertex threshold of 8, 8 vertices are copied and 9 are shared.
  if (count > threshold && cache && cache->node) {
    FlashSharedBlock* block = ShareBlock(cache, type, data, bytes);
    // The block set last is still in effect, so no command is needed and the reference just taken
    // goes back.
    if (block == *last) {
      block->Release();
      return false;
    }
    *last = block;
    // The operand holds a bare address into the block, so the recording takes over the caller's
    // reference to keep that address valid until it is played.
    m_current->m_keepAlive.Add(block);
    op.shared = uint64_t(reinterpret_cast<uintptr_t>(block->Data()));
  } else {
    *last = nullptr;
    // Inline data is never compared with what came before, which is why the last block is cleared:
    // the next shared block must be recorded again after it.
    op.offset = int32_t(AppendBulk(data, bytes));
  }
  PutOperand(AppendCommand(code), op);
  return true;
}

void GFxRendererKQ::SetVertexData(const void* vertices, int32_t count, int32_t format,
                                  GRendererCacheSlot* cache) {
  if (count <= 0 || !vertices) return;
  // Bytes are count times the format's vertex size: 10 vertices of format 2 take 280.
  const size_t bytes = size_t(count) * (format >= 0 && format <= 4 ? kVertexBytes[format] : 0);
  RecordData(kFlashCmd_VertexData, vertices, bytes, count, format, cache, 8, GCached_Vertex,
             &m_lastVertexBlock);
}

void GFxRendererKQ::SetIndexData(const void* indices, int32_t count, int32_t format,
                                 GRendererCacheSlot* cache) {
  if (count <= 0 || !indices) return;
  const size_t bytes = size_t(count) * (format == GIndex_32 ? 4 : 2);
  RecordData(kFlashCmd_IndexData, indices, bytes, count, format, cache, 16, GCached_Index,
             &m_lastIndexBlock);
}

void GFxRendererKQ::ReleaseCachedData(GRendererCacheNode* node, int32_t) {
  if (!node) return;
  if (node->block) {
    auto* block = static_cast<FlashSharedBlock*>(node->block);
    node->block = nullptr;
    // The last-block pointers hold no reference. Left in place, they could match a new block
    // allocated at the same address, and its data would then not be recorded.
    if (block == m_lastVertexBlock) m_lastVertexBlock = nullptr;
    if (block == m_lastIndexBlock) m_lastIndexBlock = nullptr;
    // Gives up the node's reference only; recordings that use the block have their own.
    block->Release();
  }
  node->renderer = nullptr;
}

void GFxRendererKQ::DrawIndexedTriList(int32_t baseVertex, int32_t minVertex, int32_t vertexCount,
                                       int32_t startIndex, int32_t triangleCount) {
  PutOperand(AppendCommand(kFlashCmd_TriList),
             FlashOpTriList{baseVertex, minVertex, vertexCount, startIndex, triangleCount, 0});
}

void GFxRendererKQ::DrawLineStrip(int32_t baseVertex, int32_t lineCount) {
  PutOperand(AppendCommand(kFlashCmd_LineStrip), FlashOpLineStrip{baseVertex, lineCount, 0});
}

void GFxRendererKQ::LineStyleDisable() { AppendCommand(kFlashCmd_LineOff); }
void GFxRendererKQ::LineStyleColor(GColor c) { PutOperand(AppendCommand(kFlashCmd_LineColor), c); }
void GFxRendererKQ::FillStyleDisable() { AppendCommand(kFlashCmd_FillOff); }
void GFxRendererKQ::FillStyleColor(GColor c) { PutOperand(AppendCommand(kFlashCmd_FillColor), c); }

void GFxRendererKQ::FillStyleBitmap(const GFillTexture* fill) {
  if (!fill) return;
  PutOperand(AppendCommand(kFlashCmd_FillBitmap),
             FlashOpFillBitmap{
                 HandleOf(fill->texture), fill->matrix, fill->wrapMode, fill->sampleMode, {0, 0}});
}

void GFxRendererKQ::FillStyleGouraud(int32_t kind, const GFillTexture* fill0,
                                     const GFillTexture* fill1, const GFillTexture*) {
  // Kinds 3 and 4 need two textures and fall back to 1 and 2 when one is missing; with neither,
  // the fill is switched off. Kind 4 with only fill0 becomes kind 2 drawn from fill0. Past this
  // point kinds 3 and 4 can use both pointers unchecked.
  if (!fill0 && !fill1) kind = 0;
  else if (kind == 3 && (!fill0 || !fill1)) kind = 1;
  else if (kind == 4 && (!fill0 || !fill1)) kind = 2;
  if (kind < 1 || kind > 4) {
    AppendCommand(kFlashCmd_GouraudOff);
    return;
  }
  if (kind >= 3) {
    PutOperand(AppendCommand(kFlashCmd_Gouraud2),
               FlashOpGouraud2{kind, HandleOf(fill0->texture), HandleOf(fill1->texture),
                               fill0->matrix, fill1->matrix, fill0->wrapMode, fill1->wrapMode,
                               fill0->sampleMode, fill1->sampleMode});
    return;
  }
  const GFillTexture* fill = fill0 ? fill0 : fill1;
  PutOperand(
      AppendCommand(kFlashCmd_Gouraud1),
      FlashOpGouraud1{
          kind, HandleOf(fill->texture), fill->matrix, fill->wrapMode, fill->sampleMode, {0, 0}});
}

void GFxRendererKQ::DrawBitmaps(const GBitmapDesc* list, int32_t listSize, int32_t startIndex,
                                int32_t count, const GTexture* texture, const GMatrix2D& matrix,
                                GRendererCacheSlot* cache) {
  // The sum is done in 64 bits, so a large start and count cannot overflow and slip past the test.
  if (!list || count <= 0 || startIndex < 0 || int64_t(startIndex) + count > listSize) return;
  FlashOpBitmaps op{count, 0, 0, HandleOf(texture), 0, matrix};
  // The whole list is shared, not just the range drawn, because later calls with the same cache
  // node reuse the block for other ranges. With 20 bitmaps, start 5 and count 3, all 20 are stored
  // and the address points at the sixth. Short lists copy only the range.
  if (listSize > 8 && cache && cache->node) {
    FlashSharedBlock* block =
        ShareBlock(cache, GCached_BitmapList, list, size_t(listSize) * sizeof(GBitmapDesc));
    m_current->m_keepAlive.Add(block);
    op.shared = uint64_t(
        reinterpret_cast<uintptr_t>(block->Data() + size_t(startIndex) * sizeof(GBitmapDesc)));
  } else {
    op.offset = int32_t(AppendBulk(list + startIndex, size_t(count) * sizeof(GBitmapDesc)));
  }
  PutOperand(AppendCommand(kFlashCmd_Bitmaps), op);
}

void GFxRendererKQ::BeginSubmitMask(int32_t kind) {
  PutOperand(AppendCommand(kFlashCmd_BeginMask), kind);
}
void GFxRendererKQ::EndSubmitMask() { AppendCommand(kFlashCmd_EndMask); }
void GFxRendererKQ::DisableMask() { AppendCommand(kFlashCmd_DisableMask); }
void GFxRendererKQ::GetRenderStats(GRenderStats*, bool) {}
void GFxRendererKQ::ReleaseResources() {}

FlashRenderSnapshotImpl* GFxRendererKQ::TakeSnapshot() {
  AppendCommand(kFlashCmd_End);
  FlashRenderSnapshotImpl* old = m_current;
  // The recording now has two references: its original one goes to the caller with the return
  // value, and this one belongs to the link from the next recording.
  old->AddRef();  // the new recording's previous link
  StartRecording(old);
  return old;
}

void GFxRendererKQ::FlushRecording() {
  AppendCommand(kFlashCmd_End);
  FlashRenderSnapshotImpl* old = m_current;
  // Nothing of this recording will be drawn, but its resource commands are still carried out. The
  // new recording starts without a link to it.
  old->ReplayResourcesOnly(nullptr);
  old->Release();
  StartRecording(nullptr);
}

void GFxRendererKQ::ReattachDevice() {
  // Flushing comes first and outside the lock, since the slot methods that replay can reach take
  // the same lock.
  FlushRecording();
  m_lock.Lock();
  for (GTexture* kit : m_slots) {
    if (!kit) continue;
    auto* texture = static_cast<Texture*>(kit->GetUserData());
    // Slots whose engine texture is missing or lacks this flag bit keep their binding; the others
    // are given the engine texture's current device texture.
    if (texture && (texture->flags & 0x8000u))
      kit->InitTextureFromNative(texture->D3DTexture(), texture->width, texture->height);
  }
  m_lock.Unlock();
}

void GFxRendererKQ::RecordTextureUpdate(int32_t handle, int32_t rectCount,
                                        const GTextureUpdateRect* rects, const GImageBase* image) {
  if (!image || !image->data || !rects) return;
  const int32_t bpp = image->BytesPerPixel();
  for (int32_t i = 0; i < rectCount; ++i) {
    GTextureUpdateRect r = rects[i];
    // Rows come from inside the image only.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, image->width);
    r.bottom = std::min(r.bottom, image->height);
    if (r.right <= r.left || r.bottom <= r.top || r.right - r.left > 32767 ||
        r.bottom - r.top > 32767)
      continue;
    // The offset is taken before the rows are appended, so it marks the first of them. Width and
    // height are stored in 16 bits, which is why larger rectangles were skipped above.
    FlashOpTextureUpdate op{handle,
                            int16_t(r.destX),
                            int16_t(r.destY),
                            int16_t(r.right - r.left),
                            int16_t(r.bottom - r.top),
                            int32_t(m_current->m_bulk.Count())};
    PutOperand(AppendCommand(kFlashCmd_TextureUpdate), op);
    const size_t rowBytes = size_t(r.right - r.left) * size_t(bpp);
    Array<uint8_t>& bulk = m_current->m_bulk;
    // Rows are packed without the image's pitch, so playback must step by width times bytes per
    // pixel. A rectangle 10 pixels wide and 3 high at one byte each takes 30 bytes, then 2 of
    // padding keep the stream aligned.
    for (int32_t row = r.top; row < r.bottom; ++row)
      bulk.Append(image->data + size_t(row) * size_t(image->pitch) + size_t(r.left) * size_t(bpp),
                  uint32_t(rowBytes));
    while (bulk.Count() & 3u) bulk.Add(0);
  }
}

int32_t GFxRendererKQ::AllocTextureSlot() {
  m_lock.Lock();
  int32_t handle = 0;
  if (m_freeSlots.Count() > 0) {
    // Handles are one-based so that 0 can mean none, while the free list holds zero-based indices.
    // Freeing handle 2 lists index 1, and the next allocation returns 2 again. The slot stays
    // empty until GetOrCreateTextureSlot fills it.
    handle = m_freeSlots.Last() + 1;
    m_freeSlots.RemoveAt(m_freeSlots.Count() - 1);
  } else {
    m_slots.Add(nullptr);
    handle = int32_t(m_slots.Count());
  }
  m_lock.Unlock();
  return handle;
}

void GFxRendererKQ::FreeTextureSlot(int32_t handle) {
  m_lock.Lock();
  if (handle >= 1 && uint32_t(handle) <= m_slots.Count()) {
    GTexture*& entry = m_slots[uint32_t(handle - 1)];
    if (entry) {
      entry->SetUserData(nullptr);
      entry->Release();
      entry = nullptr;
    }
    // A slot freed twice (a replayed release of a bad recording) is listed once.
    bool listed = false;
    for (int32_t free : m_freeSlots) listed |= free == handle - 1;
    // An allocated slot that never got a texture is listed too, so its handle is not lost. Listing
    // an index twice would give two textures the same handle.
    if (!listed) m_freeSlots.Add(handle - 1);
  }
  m_lock.Unlock();
}

// Adds no reference: the texture stays alive only as long as its slot holds it. Handle 0 or one
// past the table gives null.
GTexture* GFxRendererKQ::GetTextureSlot(int32_t handle) {
  m_lock.Lock();
  GTexture* texture =
      handle >= 1 && uint32_t(handle) <= m_slots.Count() ? m_slots[uint32_t(handle - 1)] : nullptr;
  m_lock.Unlock();
  return texture;
}

GTexture* GFxRendererKQ::GetOrCreateTextureSlot(int32_t handle) {
  m_lock.Lock();
  GTexture* texture = nullptr;
  if (handle >= 1 && uint32_t(handle) <= m_slots.Count()) {
    GTexture*& entry = m_slots[uint32_t(handle - 1)];
    // The check and the creation happen under one lock, so two callers cannot both fill the slot,
    // and the table cannot grow and move while the entry is referenced.
    if (!entry && m_wrapped) entry = m_wrapped->CreateTexture();
    texture = entry;
  }
  m_lock.Unlock();
  return texture;
}
