// Snapshots recorded on one thread and played and released on another, as the
// game and render threads hand them over: every texture command reaches the
// render side once, in order, and every snapshot and shared block is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/FlashRenderSnapshot.h"
#include "ui/GFxRendererKQ.h"
#include "ui/GTextureKQ.h"

namespace flash_snapshot_thread_test {
namespace {

// The least a texture needs for a bind to be played: InitTextureFromNative succeeds, while the
// other ways to fill a texture report failure. It counts nothing itself; the renderer counts how
// many are made.
class CountingTexture final : public GTexture {
 public:
  CountingTexture() = default;
  GRenderer* GetRenderer() const override { return nullptr; }
  bool IsDataValid() const override { return true; }
  bool InitDynamicTexture(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    return false;
  }
  bool InitTexture(const GImageBase*, int32_t, int32_t) override { return false; }
  bool InitTextureFromNative(void*, int32_t, int32_t) override { return true; }
  void Update(int32_t, int32_t, const GTextureUpdateRect*, const GImageBase*) override {}
  void* GetUserData() const override { return nullptr; }
  void SetUserData(void*) override {}
  void AddChangeHandler(GTextureChangeHandler*) override {}
  void RemoveChangeHandler(GTextureChangeHandler*) override {}
};

// Stands at the far end of playback and ignores every command except texture creation and indexed
// draws. The counters are atomic because the render thread raises them while the test thread owns
// the object.
class CountingRenderer final : public GRenderer {
 public:
  std::atomic<int> inits{0};  // textures the binds made on the render side
  std::atomic<int> draws{0};
  bool GetRenderCaps(GRenderCaps*) override { return true; }
  GTexture* CreateTexture() override {
    inits.fetch_add(1);
    return new CountingTexture;
  }
  void BeginFrame() override {}
  void EndFrame() override {}
  void BeginDisplay(GColor, const GViewport&, float, float, float, float) override {}
  void EndDisplay() override {}
  void SetMatrix(const GMatrix2D&) override {}
  void SetUserMatrix(const GMatrix2D&) override {}
  void SetCxform(const GCxform&) override {}
  void PushBlendMode(int32_t) override {}
  void PopBlendMode() override {}
  void SetVertexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  void SetIndexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  void ReleaseCachedData(GRendererCacheNode*, int32_t) override {}
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t) override {
    draws.fetch_add(1);
  }
  void DrawLineStrip(int32_t, int32_t) override {}
  void LineStyleDisable() override {}
  void LineStyleColor(GColor) override {}
  void FillStyleDisable() override {}
  void FillStyleColor(GColor) override {}
  void FillStyleBitmap(const GFillTexture*) override {}
  void FillStyleGouraud(int32_t, const GFillTexture*, const GFillTexture*,
                        const GFillTexture*) override {}
  void DrawBitmaps(const GBitmapDesc*, int32_t, int32_t, int32_t, const GTexture*, const GMatrix2D&,
                   GRendererCacheSlot*) override {}
  void BeginSubmitMask(int32_t) override {}
  void EndSubmitMask() override {}
  void DisableMask() override {}
  void GetRenderStats(GRenderStats*, bool) override {}
  void ReleaseResources() override {}
};

TEST(FlashSnapshotThreadTest, RecordedHereAndPlayedThere) {
  auto* wrapped = new CountingRenderer;
  wrapped->AddRef();  // kept to read the counts after the renderer goes
  GFxRendererKQ* renderer = CreateFlashRenderer(wrapped);
  // Guards frames and done, which both threads touch. The played counter is not guarded: the
  // render thread alone writes it, and the test reads it after the join.
  std::mutex lock;
  std::condition_variable ready;
  std::deque<FlashRenderSnapshotImpl*> frames;
  bool done = false;
  int played = 0;
  std::thread render([&] {
    for (;;) {
      std::unique_lock<std::mutex> hold(lock);
      // The predicate is checked before sleeping and after each wake-up, so a notification sent
      // before the wait began is not lost and a spurious one does no harm.
      ready.wait(hold, [&] { return done || !frames.empty(); });
      // An empty queue here means done is set. Testing the queue and not the flag makes the thread
      // play what is still waiting before it leaves.
      if (frames.empty()) return;
      // The render thread takes only the newest frame; the skipped ones reach it
      // through the previous links.
      FlashRenderSnapshotImpl* newest = frames.back();
      std::deque<FlashRenderSnapshotImpl*> skipped;
      // Takes the whole queue, the newest frame included, so the release loop below covers that
      // one too.
      skipped.swap(frames);
      // Rendering happens without the lock, so the recording thread can go on pushing frames
      // meanwhile.
      hold.unlock();
      if (newest->Render(nullptr)) ++played;
      // The releases wait until Render has returned, because the newest snapshot reaches the
      // skipped ones through its links.
      for (FlashRenderSnapshotImpl* s : skipped) s->Release();
    }
  });
  const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  // Declared outside the loop so that all 1000 frames pass the same slot; this is what makes their
  // vertex block a shared one.
  GRendererCacheNode node;
  GRendererCacheSlot slot{&node, 0};
  float big[2 * 16] = {};
  for (int i = 0; i < 1000; ++i) {
    GTexture* texture = renderer->CreateTexture();
    static_cast<GTextureKQ*>(texture)->BindEngineTexture(nullptr);
    renderer->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
    renderer->FillStyleColor(0xffffffffu);
    renderer->SetVertexData(big, 16, GVertex_XY32f, &slot);  // a block shared across frames
    // Replaces the big block as the current vertices, so the draw uses these 4 vertices and 6
    // indices, which make 2 triangles. Having no slot, this data belongs to its frame alone.
    renderer->SetVertexData(quad, 4, GVertex_XY32f, nullptr);
    renderer->SetIndexData(indices, 6, GIndex_16, nullptr);
    renderer->DrawIndexedTriList(0, 0, 4, 0, 2);
    renderer->EndDisplay();
    texture->Release();  // its release command goes with this frame
    FlashRenderSnapshotImpl* s = renderer->TakeSnapshot();
    {
      std::lock_guard<std::mutex> hold(lock);
      frames.push_back(s);
    }
    ready.notify_one();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    // Set under the lock, so the change can't fall between the render thread's check of the
    // predicate and its going to sleep.
    done = true;
  }
  ready.notify_one();
  // After the join every queued snapshot has been played or skipped and then released, so the
  // counters are final and the cached block can be given up with no playback under way.
  render.join();
  renderer->ReleaseCachedData(&node, GCached_Vertex);
  renderer->FlushRecording();
  renderer->Release();
  // Skipped frames lose their draws but not their binds. If the render thread woke 400 times,
  // there would be 400 draws and still 1000 textures.
  EXPECT_EQ(wrapped->inits.load(), 1000);  // every bind reached the render side once
  EXPECT_EQ(wrapped->draws.load(), played);
  EXPECT_GT(played, 0);
  wrapped->Release();
}

}  // namespace
}  // namespace flash_snapshot_thread_test
