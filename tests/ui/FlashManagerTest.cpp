// The Flash manager and its movies over movie files served as resources: the two
// channels' timing, opening and its failures, the layer order, releases asked
// for from inside an advance, the variables and the frame's capture.
#include "ui/FlashManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/BuiltPath.h"
#include "support/FlashTestData.h"
#include "ui/FlashRenderSnapshot.h"

namespace {

// A 30-frame movie with one rectangle, so a capture that draws it holds a single triangle list.
// Its script sends the Release command on a frame only if g_bRelease is set, which lets a test
// choose the advance in which the release happens.
const char kProbe[] =
    "Movie{Name=\"Probe\";Stage=<320,180>;Frames=30;"
    "Items=[Rect{Name=\"r\";Pos=<0,0>;Size=<32,32>;Color=0xff00ff00;}];"
    "Script=\"function onFrame(f) if get('g_bRelease') then fscommand('Release', 'x') end "
    "end\";}";

// Each test runs on its own manager, started after the two test movies are written and stopped in
// TearDown. Broken has a zero stage and is the movie that fails to open.
class FlashManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_data.WriteMovie("Probe", kProbe);
    m_data.WriteMovie("Broken", "Movie{Name=\"Broken\";Stage=<0,0>;Frames=1;}");
    m_manager = m_data.Start();
    ASSERT_NE(m_manager, nullptr);
  }
  void TearDown() override { m_data.Stop(); }
  // The channel is set after the load has returned, so it governs the updates that follow and not
  // the opening itself. A failed load gives null back untouched, for the caller to assert on.
  FlashMovie* Load(const char* name, uint32_t layer, int32_t channel = 1) {
    FlashMovie* movie = m_manager->LoadMovie(FlashTestData::Movie(name), false, layer);
    if (movie) movie->m_channel = channel;
    return movie;
  }
  FlashTestData m_data{BuiltPath(UI_DATA_DIR)};
  FlashManager* m_manager = nullptr;
};

// The timer counts down by the frame time. When it runs out, the update adds one step of 1/30 s
// and advances the movies once, so a debt from slow frames is paid off by advancing on each
// following update.
TEST_F(FlashManagerTest, ChannelsAdvanceThirtyTimesASecondAndCatchUpOnSlowFrames) {
  FlashMovie* movie = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  ASSERT_NE(movie, nullptr);
  m_manager->Update(1, 0.01f, true);
  int advances = movie->m_advances;
  // The forced update leaves about 0.0333. Three updates of 0.01 bring it to 0.0033 without an
  // advance; the fourth reaches -0.0067, advances, and gains a step to end at 0.0267.
  const struct {
    float timer;
    int advanced;
  } steps[] = {{0.0233f, 0}, {0.0133f, 0}, {0.0033f, 0}, {0.0267f, 1}};
  for (const auto& s : steps) {
    m_manager->Update(1, 0.01f, false);
    EXPECT_NEAR(m_manager->ChannelTimer(1), s.timer, 1e-4);
    EXPECT_EQ(movie->m_advances - advances, s.advanced);
    advances = movie->m_advances;
  }
  // A long frame counts as 1/15 s.
  FlashMovie* other = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  ASSERT_NE(other, nullptr);  // an open sets both timers to 0
  m_manager->Update(1, 0.5f, false);
  // 0.5 s is cut to 0.0667 and one step of 0.0333 is added back, so 0 becomes -0.0333.
  EXPECT_NEAR(m_manager->ChannelTimer(1), -0.0333f, 1e-4);
  FlashMovie* third = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(m_manager->ChannelTimer(1), 0.0f);
  // Each of these updates takes off 0.0667 and adds back 0.0333, so ten leave a debt of 0.3333.
  for (int i = 0; i < 10; ++i) m_manager->Update(1, 1.0f / 15, false);
  EXPECT_NEAR(m_manager->ChannelTimer(1), -0.3333f, 1e-3);
  advances = other->m_advances;
  // Each update now gains 0.0233. After 14 the timer is still at -0.0067, so the 15th advances as
  // well and ends at 0.0167; the 16th only counts down to 0.0067.
  for (int i = 0; i < 15; ++i) m_manager->Update(1, 0.01f, false);
  EXPECT_EQ(other->m_advances - advances, 15);
  m_manager->Update(1, 0.01f, false);
  EXPECT_EQ(other->m_advances - advances, 15);
  // Channel 0 moves only with a world step, which forces channel 1 too.
  const int sim = movie->m_advances;
  movie->m_channel = 0;
  m_manager->Update(0, FlashManager::kStep, true);
  EXPECT_EQ(movie->m_advances, sim + 1);
  m_manager->ReleaseMovie(movie);
  m_manager->ReleaseMovie(other);
  m_manager->ReleaseMovie(third);
  EXPECT_EQ(movie, nullptr);
}

// The list is sorted by layer, and movies of one layer keep the order they were opened in: a and c
// share a layer, and b, opened between them, goes in front of both.
TEST_F(FlashManagerTest, OpenedMoviesAreListedByLayerInOpenOrder) {
  FlashMovie* a = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  FlashMovie* b = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Texture);
  FlashMovie* c = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  FlashMovie* d = Load("UI/Flash/FrontEnd/FrontEnd", FlashManager::kLayer_Pause);
  ASSERT_TRUE(a && b && c && d);
  const Array<FlashMovie*>& active = m_manager->ActiveMovies();
  ASSERT_EQ(active.Count(), 4u);
  EXPECT_EQ(active[0], b);
  EXPECT_EQ(active[1], a);
  EXPECT_EQ(active[2], c);
  EXPECT_EQ(active[3], d);
  EXPECT_STREQ(d->m_fileName.CStr(), "FrontEnd.gfx");
  EXPECT_TRUE(d->m_enabled && d->m_enableRequested);
  EXPECT_FALSE(d->m_preloading);
  // The shared controller-icon movie came with the first movie and is never opened.
  ASSERT_NE(m_manager->ControllerIconMovie(), nullptr);
  EXPECT_TRUE(m_manager->ControllerIconMovie()->IsPreloadedOnly());
  // The loop variable is a copy, so each release clears m and leaves a to d pointing at released
  // movies; they must not be used after this.
  for (FlashMovie* m : {a, b, c, d}) m_manager->ReleaseMovie(m);
  EXPECT_EQ(m_manager->ActiveMovies().Count(), 0u);
  EXPECT_EQ(m_manager->LiveMovies(), 1u);  // the icon movie
}

TEST_F(FlashManagerTest, AMovieThatDoesNotOpenIsDestroyedAndNeverListed) {
  const uint32_t live = m_manager->LiveMovies();
  for (const char* name : {"UI/Flash/Test/Broken", "UI/Flash/Test/Missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m_manager->LoadMovie(FlashTestData::Movie(name), false, 0x8000), nullptr);
    EXPECT_EQ(m_manager->ActiveMovies().Count(), 0u);
  }
  // A null handle is refused for a preloaded movie too.
  EXPECT_EQ(m_manager->CreateMovie(kRsNullHandle, true), nullptr);
  EXPECT_LE(m_manager->LiveMovies(), live + 1);  // at most the icon movie was made
}

// A command listener that releases the movie from within its own script. It hands over the address
// of its slot, so the test can see whether the manager cleared the pointer during the advance.
struct Releaser {
  FlashMovie* slot = nullptr;
  bool destroyNow = true;
  int heard = 0;
  static void Heard(FlashMovie* movie, const char*, const char*, void* user) {
    auto* self = static_cast<Releaser*>(user);
    ++self->heard;
    EXPECT_EQ(movie, self->slot);  // the movie is current while its script runs
    FlashManager::Get()->ReleaseMovie(&self->slot, self->destroyNow);
  }
};

TEST_F(FlashManagerTest, AReleaseFromInsideAnAdvanceIsQueuedAndTheSlotLeftToTheCaller) {
  for (bool destroyNow : {true, false}) {
    SCOPED_TRACE(destroyNow);
    Releaser releaser;
    releaser.destroyNow = destroyNow;
    releaser.slot = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
    ASSERT_NE(releaser.slot, nullptr);
    m_manager->SetCommandListener(&Releaser::Heard, &releaser);
    // Counted after the load, when the shared icon movie already exists, so the drop by one below
    // is the probe alone.
    const uint32_t live = m_manager->LiveMovies();
    m_manager->Update(1, 0.0f, true);  // the first advance runs the movie's load
    releaser.slot->SetBool("g_bRelease", true);
    // Forced updates with zero time advance the movie without moving the clock. The script sees
    // the variable in this one and fires the listener.
    m_manager->Update(1, 0.0f, true);
    EXPECT_EQ(releaser.heard, 1);
    EXPECT_NE(releaser.slot, nullptr);  // the caller's to clear
    EXPECT_EQ(m_manager->ActiveMovies().Count(), 0u);
    // Released after the update: destroyed there, or at the next step without
    // destroy now; never advanced again.
    m_manager->Update(1, 0.0f, true);
    EXPECT_EQ(releaser.heard, 1);
    EXPECT_EQ(m_manager->LiveMovies(), live - 1);
    // The listener holds a pointer to the Releaser of this pass, so it is taken off before that
    // object leaves scope.
    m_manager->SetCommandListener(nullptr, nullptr);
  }
}

// Setting a variable twice keeps one binding in the view and the later value.
TEST_F(FlashManagerTest, SettersBindOnceAndAddressArrayElements) {
  FlashMovie* movie = Load("UI/Flash/FrontEnd/FrontEnd", FlashManager::kLayer_Screen);
  ASSERT_NE(movie, nullptr);
  m_manager->AdvanceMovieNow(movie, FlashManager::kStep);
  movie->SetNumber("g_iSelection", 2.0f);
  movie->SetNumber("g_iSelection", 3.0f);
  EXPECT_EQ(movie->View()->variables.Count(), 1u);
  EXPECT_EQ(movie->GetVariable("g_iSelection").ToNumber(), 3.0);
  WString name;
  name.AppendAscii("Ansa");
  movie->SetWStringAt("g_aNames", 3, name);
  EXPECT_EQ(movie->GetVariable("g_aNames", 3).ToText(), "Ansa");
  // The element is reached only with its index; the same name without one reads as undefined.
  EXPECT_EQ(movie->GetVariable("g_aNames").type, GFxValue::Undefined);
  movie->SetTemplate(name);
  EXPECT_EQ(movie->GetVariable("_global.template").ToText(), "Ansa");
  EXPECT_TRUE(movie->GotoLabel("finding"));
  EXPECT_FALSE(movie->GotoLabel("nowhere"));
  m_manager->ReleaseMovie(movie);
  // A movie without a view sets nothing.
  FlashMovie bare;
  bare.SetNumber("g_iSelection", 1.0f);
  EXPECT_EQ(bare.View()->variables.Count(), 0u);
}

TEST_F(FlashManagerTest, TheFrameCaptureDrawsAdvancedMoviesFromLayerSixteen) {
  FlashMovie* low = Load("UI/Flash/Test/Probe", 8);
  FlashMovie* high = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  ASSERT_TRUE(low && high);
  // Counts the triangle lists and releases the snapshot, so a capture can be passed in directly
  // but not used again. It reads through the pointer, so it must not be given null.
  auto draws = [](FlashRenderSnapshotImpl* s) {
    int n = 0;
    for (uint8_t code : s->m_commands) n += code == 21;  // triangle lists
    s->Release();
    return n;
  };
  EXPECT_EQ(draws(m_manager->CaptureRenderSnapshot(0, nullptr)), 0);  // nothing advanced yet
  m_manager->Update(1, 0.0f, true);
  // Both movies have advanced, but only the one in the screen layer counts: layer 8 is below the
  // limit.
  EXPECT_EQ(draws(m_manager->CaptureRenderSnapshot(0, nullptr)), 1);
  // Movies handed in as a list are drawn whatever their layer, so the low one appears here.
  EXPECT_EQ(draws(m_manager->CaptureRenderSnapshot(1, &low)), 1);
  high->m_enableRequested = false;
  m_manager->Update(1, 0.0f, true);
  EXPECT_EQ(draws(m_manager->CaptureRenderSnapshot(0, nullptr)), 0);
  m_manager->ReleaseMovie(low);
  m_manager->ReleaseMovie(high);
  m_manager->StopKit();
  // With the kit stopped there is no snapshot at all, so the pointer itself is compared.
  EXPECT_EQ(m_manager->CaptureRenderSnapshot(0, nullptr), nullptr);
}

TEST_F(FlashManagerTest, APreloadedMovieIsDestroyedAtOnceOnRelease) {
  FlashMovie* movie = m_manager->CreateMovie(FlashTestData::Movie("UI/Flash/Test/Probe"), true);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->m_channel, FlashMovie::kChannel_Preloaded);
  EXPECT_FALSE(movie->m_movieFile.IsNull());
  const uint32_t live = m_manager->LiveMovies();
  // For an opened movie, false would put the destruction off to the next step. A preloaded one is
  // destroyed in the call, and the pointer is cleared.
  m_manager->ReleaseMovie(&movie, false);
  EXPECT_EQ(movie, nullptr);
  EXPECT_EQ(m_manager->LiveMovies(), live - 1);
}

// A second activation of the same movie returns false and adds no entry, so one release is enough
// to empty the stack.
TEST_F(FlashManagerTest, FocusStackHoldsAMovieOnce) {
  FlashMovie* movie = Load("UI/Flash/Test/Probe", FlashManager::kLayer_Screen);
  ASSERT_NE(movie, nullptr);
  EXPECT_TRUE(m_manager->ActivateMovie(movie));
  EXPECT_FALSE(m_manager->ActivateMovie(movie));
  EXPECT_EQ(m_manager->ActivatedMovies().Count(), 1u);
  m_manager->ReleaseMovie(movie);  // destroyed: off the focus stack too
  EXPECT_EQ(m_manager->ActivatedMovies().Count(), 0u);
}

}  // namespace
