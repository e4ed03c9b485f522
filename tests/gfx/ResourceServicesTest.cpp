// The services the program hands the graphics code reach the resource system: the
// texture type's building thread, the shutdown unload (requested instances kept
// when asked) and the request buckets the resource heap flushes each frame.
#include "gfx/ResourceServices.h"

#include <gtest/gtest.h>

#include "gfx/TextureRsMgr.h"
#include "resources/RsInstanceFixture.h"
#include "resources/Rs_Descriptor.h"

namespace {

class GfxResourceServicesTest : public RsInstanceFixture {};

TEST_F(GfxResourceServicesTest, ReachTheRunningResourceSystem) {
  const GfxResourceServices& s = ResourceSystemGfxServices();
  const Rs_Descriptor& texture = *InstallTextureResourceType();
  s.setConstructingThread(kGfxRs_Texture, 4242, nullptr);
  EXPECT_EQ(texture.GetOwnerThread(), 4242u);
  s.setConstructingThread(kGfxRs_Mesh, 77, nullptr);  // no mesh type here: nothing
  EXPECT_EQ(texture.GetOwnerThread(), 4242u);
  s.setConstructingThread(kGfxRs_Texture, 0, nullptr);
  EXPECT_EQ(texture.GetOwnerThread(), Rs_Descriptor::kNoOwner);

  // Render instances without holders go; a requested one stays when asked.
  RsFakeContainer* render = Mount(t->proxied, 2, "render");
  RsFakeContainer* game = Mount(t->record, 1, "game");
  for (uint32_t i = 0; i < 2; ++i) LoadNow(t->proxied, render->Index(i));
  LoadNow(t->record, game->Index(0));
  mgr->GetEntry(render->Index(1))->state.fetch_and(~Rs_InstanceEntry::kRequested);
  s.unloadTypes(kRsCat_Render, true);
  EXPECT_NE(mgr->GetEntry(render->Index(0))->Loaded(), nullptr);
  EXPECT_EQ(mgr->GetEntry(render->Index(1))->Loaded(), nullptr);
  s.unloadTypes(kRsCat_Render, false);
  EXPECT_EQ(mgr->GetEntry(render->Index(0))->Loaded(), nullptr);
  EXPECT_NE(mgr->GetEntry(game->Index(0))->Loaded(), nullptr);

  // A bucket's requests reach the devices.
  const uint8_t bucket = mgr->GetIoMgr()->AddBucket();
  t->binary->bucket = bucket;
  RsFakeContainer* bucketed = Mount(t->bucketed, 1, "bucketed");
  mgr->Load(bucketed->Index(0), t->bucketed, 300, false, false, false);
  EXPECT_EQ(QueuedOnDevices(), 0u);
  s.flushBucket(bucket);
  EXPECT_EQ(QueuedOnDevices(), 1u);
  t->binary->bucket = RsManager::kNoBucket;
}

// Without an instance table each service does nothing.
TEST(GfxResourceServicesAloneTest, DoNothingWithoutAnInstanceTable) {
  ASSERT_EQ(Rs_InstanceMgr::Get(), nullptr);
  const GfxResourceServices& s = ResourceSystemGfxServices();
  s.unloadTypes(kRsCat_All, false);
  s.flushBucket(0);
}

}  // namespace
