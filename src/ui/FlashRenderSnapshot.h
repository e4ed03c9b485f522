#pragma once
// One recorded frame of Flash drawing on its way from the game thread to the
// render thread, and the texture work recorded with it. Recorded under the Flash
// lock on the game thread, played once on the render thread (or resource-only by
// a later snapshot or a flush); counts are atomic, so either side may drop the
// last reference.
#include <atomic>
#include <cstdint>

#include "core/Array.h"

class RenderContext;
class Texture;
class GFxRendererKQ;
struct FlashSharedBlock;
struct GImageBase;

class FlashRenderSnapshot {
 public:
  virtual ~FlashRenderSnapshot() = default;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Render thread: plays the recording; true when something was drawn, false when
  // it was played already or drew nothing.
  virtual bool Render(RenderContext* context) = 0;
};

// A snapshot that fills the middle half of the viewport with grey: what a tool or
// test puts in an overlay when it needs one without a movie (one reference).
FlashRenderSnapshot* MakeFlashPanelSnapshot();

class FlashRenderSnapshotImpl final : public FlashRenderSnapshot {
 public:
  explicit FlashRenderSnapshotImpl(GFxRendererKQ* renderer);
  ~FlashRenderSnapshotImpl() override;
  void AddRef() override { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() override;
  bool Render(RenderContext* context) override;
  // Applies the texture commands of this recording and the unplayed ones before it,
  // oldest first, drawing nothing.
  void ReplayResourcesOnly(RenderContext* context);
  // Drops the shared blocks' references and frees the streams.
  void ClearRecording();

  std::atomic<int32_t> m_refs{1};
  Array<uint8_t> m_commands{kMem_Flash};
  Array<uint8_t> m_operands{kMem_Flash};
  Array<uint8_t> m_bulk{kMem_Flash};
  Array<FlashSharedBlock*> m_keepAlive{kMem_Flash};
  GFxRendererKQ* m_renderer;                      // not counted
  FlashRenderSnapshotImpl* m_previous = nullptr;  // counted
  uint8_t m_played = 0;
};

// Render thread: the device state around a playback. Saving keeps the viewport and
// turns sRGB writes off; restoring sets the viewport back and makes the context
// send all of its state again at its next draw.
void SaveFlashDeviceState(RenderContext* context);
void RestoreFlashDeviceState(RenderContext* context);

// Copies a rectangle of a kit image (four bytes a pixel for 32-bit ARGB, one for the
// rest) into level 0 of the texture at (x, y), clipped to the texture; nothing when
// the lock fails.
void CopyImageToTexture(Texture* texture, int32_t x, int32_t y, const GImageBase* image,
                        int32_t width, int32_t height);
