/*
 * Checks a map from one animation handle to another: lookup, remapping and the text form. A fake
 * container supplies the names, which must be registered before Anim resolves them to handles.
 * Maps are filled directly through m_map, then queried or sent through the type's write and read
 * functions.
 */
#include "anim/AnimMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "core/Thread.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"

namespace {

class AnimMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    m = new Rs_InstanceMgr;
    std::vector<RsFakeContainer::Item> items;
    for (const char* n : {"Walk", "Idle", "Ride_Walk", "Ride_Idle", "Bow"})
      items.push_back({n, RegisterAnimResourceType()});
    files = std::make_unique<RsFakeContainer>("anims", items);
    ASSERT_TRUE(files->EnsureRegistered());
    Rs_RegisterFileNames(0, files.get());
  }
  void TearDown() override {
    // The maps live on the stack or are deleted by the tests and are not put into the manager, so
    // there are no entries to empty before the shutdown.
    m->Shutdown();
    delete m;
    (void)files.release();  // the manager's shutdown closed it
  }
  static RsHandle Anim(const char* name) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, RegisterAnimResourceType());
    return h;
  }
  static std::string Write(const AnimMap& map) {
    TextOutputDataStream* out = TextOutputDataStream::Create();
    out->Reset();
    RegisterAnimMapType()->GetWriteFn()(&map, *out);
    std::string text = out->GetText().CStr();
    delete out;
    return text;
  }
  // Returns null if the read function stores nothing in the slot. The caller deletes the map.
  static AnimMap* Read(const std::string& text) {
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    void* slot = nullptr;
    RegisterAnimMapType()->GetReadFn()(&slot, in);
    return static_cast<AnimMap*>(slot);
  }

  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> files;
};

TEST_F(AnimMapTest, FindsByIndexAndValidBitAndRemapsOrDrops) {
  const RsHandle walk = Anim("Walk"), idle = Anim("Idle"), ride = Anim("Ride_Walk");
  ASSERT_TRUE(RsHandleIsValid(walk));
  AnimMap map;
  map.m_map.Set(walk, ride);
  map.m_map.Set(idle, kRsNullHandle);  // kept: the user skips a target of none
  ASSERT_NE(map.Find(walk), nullptr);
  EXPECT_EQ(*map.Find(walk), ride);
  EXPECT_EQ(map.Find(walk & ~1u), nullptr);  // same index, no valid bit: another key
  // Find tells two cases apart: a pointer to a null handle means the source is mapped to nothing,
  // while a null pointer means it is not in the map.
  ASSERT_NE(map.Find(idle), nullptr);
  EXPECT_EQ(*map.Find(idle), kRsNullHandle);
  // Remap has three outcomes: a mapped source gives its target, a source missing from the map
  // gives the null handle, and without a map the source comes back unchanged. Its null handle
  // therefore does not tell a missing source from one mapped to nothing.
  EXPECT_EQ(AnimMap::Remap(&map, walk), ride);
  EXPECT_EQ(AnimMap::Remap(&map, Anim("Bow")), kRsNullHandle);  // not carried over
  EXPECT_EQ(AnimMap::Remap(nullptr, walk), walk);
}

TEST_F(AnimMapTest, TextRoundTripsSortedBySourceName) {
  AnimMap map;
  map.m_map.Set(Anim("Walk"), Anim("Ride_Walk"));
  map.m_map.Set(Anim("Idle"), Anim("Ride_Idle"));
  // Added in the order Walk, Idle, Bow, the reverse of the order expected in the text, so writing
  // them as inserted would fail.
  map.m_map.Set(Anim("Bow"), kRsNullHandle);
  const std::string text = Write(map);
  const size_t bow = text.find("@Bow"), idle = text.find("@Idle"), walk = text.find("@Walk=");
  ASSERT_NE(bow, std::string::npos) << text;
  EXPECT_LT(bow, idle) << text;
  EXPECT_LT(idle, walk) << text;
  AnimMap* back = Read(text);
  ASSERT_NE(back, nullptr) << text;
  // The entry with the null target counts too; it must survive the trip and not be dropped as
  // empty.
  EXPECT_EQ(back->m_map.Count(), 3u);
  ASSERT_NE(back->Find(Anim("Walk")), nullptr);
  EXPECT_EQ(*back->Find(Anim("Walk")), Anim("Ride_Walk"));
  ASSERT_NE(back->Find(Anim("Bow")), nullptr);
  EXPECT_EQ(*back->Find(Anim("Bow")), kRsNullHandle);
  EXPECT_EQ(Write(*back), text);
  delete back;
}

}  // namespace
