// Cutscene triggers: which cutscene starts when, and how it ends.
#include <gtest/gtest.h>

#include "world/components/TriggerFixture.h"
#include "support/LogCapture.h"
#include "cutscene/CoCutsceneTrigger.h"

namespace {

// Holds a local player who starts outside the trigger. Tests move the player and then step the
// world, because a move takes effect on the trigger only in a step.
class CoCutsceneTriggerTest : public TriggerTest {
 protected:
  void SetUp() override {
    TriggerTest::SetUp();
    m_player = AddPlayer("Local", kOut);
  }
  // Makes a trigger around the origin whose list holds the named cutscenes in the given order. An
  // empty list is allowed and leaves the trigger with nothing to play.
  CoCutsceneTrigger* Trigger(std::initializer_list<const char*> cutscenes) {
    auto* trigger = MakeTrigger<CoCutsceneTrigger>();
    Cube(trigger, {2, 2, 2});
    for (const char* name : cutscenes) {
      RsRef<Cutscene> ref;
      ref.SetName(name);
      trigger->m_cutscenes.Add(ref);
    }
    return trigger;
  }
  // Walks in (one step) and out (one step).
  void Visit() {
    Move(m_player, kIn);
    Step();
    Move(m_player, kOut);
    Step();
  }
  // Gives the short name in lower case, so tests need not care how the name's case is stored, or
  // an empty string when nothing is playing.
  static std::string Playing(CoCutsceneTrigger* trigger) {
    CutsceneRef* c = trigger->GetPlayingCutscene();
    const char* name = c ? RsRef<Cutscene>::GetShortName(c->m_resource.GetHandle()) : nullptr;
    std::string text = name ? name : "";
    for (char& ch : text) ch = char(tolower(ch));
    return text;
  }
  Entity* m_player = nullptr;
  const vec3 kIn{0, 0, 0};
  const vec3 kOut{30, 0, 0};
};

TEST_F(CoCutsceneTriggerTest, CutscenesCycleInOrderWhenPlayedMoreThanOnce) {
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene", "cs/Two.Cutscene", "cs/Three.Cutscene"});
  // Playing once is the default, so a test that needs a second start has to turn it off.
  trigger->m_playOnce = false;
  std::string order;
  for (int visit = 0; visit < 4; ++visit) {
    Visit();
    order += Playing(trigger) + " ";
    // Leaving does not end the cutscene here, and a running one would block the next visit's
    // start, so it is finished by hand after its name has been recorded.
    CutsceneManager::Instance().Finish(trigger->GetPlayingCutscene());
    EXPECT_FALSE(trigger->IsPlaying());
  }
  EXPECT_NE(order.find("one"), std::string::npos) << order;
  EXPECT_EQ(CutsceneManager::Instance().GetPlayCount(), 4u);
  // The expected text is "one two three one ", with the names at 0, 4 and 8. The last search
  // starts at 8 and finds the second "one" at 14, which shows the wrap.
  const size_t one = order.find("one"), two = order.find("two"), three = order.find("three");
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_NE(order.find("one", three), std::string::npos) << order;
}

TEST_F(CoCutsceneTriggerTest, PlayOnceStartsOnlyTheFirstTime) {
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene"});
  Visit();
  // Finished first, so that the second visit is refused by the play-once rule and not by a
  // cutscene still running.
  CutsceneManager::Instance().Finish(trigger->GetPlayingCutscene());
  Visit();
  EXPECT_EQ(CutsceneManager::Instance().GetPlayCount(), 1u);
  EXPECT_TRUE(trigger->HasPlayed());
}

TEST_F(CoCutsceneTriggerTest, StopOnExitStopsAtOnceAndOnlyWhilePlaying) {
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene"});
  trigger->m_stopOnExit = true;
  trigger->m_playOnce = false;
  Move(m_player, kIn);
  Step();
  ASSERT_TRUE(trigger->IsPlaying());
  CutsceneRef* playing = trigger->GetPlayingCutscene();
  EXPECT_TRUE(CutsceneManager::Instance().IsListed(playing));
  Move(m_player, kOut);
  Step();
  EXPECT_FALSE(trigger->IsPlaying());
  // The manager's list is empty after the very step in which the player left.
  EXPECT_TRUE(CutsceneManager::Instance().GetCutscenes().IsEmpty());
  // Ended by its timeline, then left: nothing more happens.
  Move(m_player, kIn);
  Step();
  CutsceneManager::Instance().Finish(trigger->GetPlayingCutscene());
  Move(m_player, kOut);
  Step();
  // Two entries make two starts. The second exit finds the cutscene already finished and adds
  // nothing.
  EXPECT_EQ(CutsceneManager::Instance().GetPlayCount(), 2u);
}

TEST_F(CoCutsceneTriggerTest, WithoutStopOnExitReenteringDuringTheCutsceneStartsNothing) {
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene", "cs/Two.Cutscene"});
  trigger->m_playOnce = false;
  Visit();
  // The first visit leaves One running, so this entry neither restarts it nor moves on to Two.
  Visit();
  EXPECT_EQ(CutsceneManager::Instance().GetPlayCount(), 1u);
  EXPECT_TRUE(trigger->IsPlaying());
}

TEST_F(CoCutsceneTriggerTest, BindingsPlaceAndCastTheCutscene) {
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene"});
  Entity* mark = Placed("Mark", {5, 6, 7});
  Entity* actor = Placed("Actor", {0, 0, 0});
  // The bindings are in place before the player enters, because starting the cutscene is what
  // carries them over to it.
  trigger->m_transformEntity.Set(mark);
  trigger->BindEntity(actor, Name("hero"));
  trigger->BindEntity(nullptr, Name("nobody"));
  trigger->m_cutsceneAliases.Add(Name("spare"));
  trigger->m_playForever = true;
  Move(m_player, kIn);
  Step();
  CutsceneRef* c = trigger->GetPlayingCutscene();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_originPosition, (vec3{5, 6, 7}));
  EXPECT_EQ(c->FindActor(Name("hero")), actor);
  // Three aliases were given, but "nobody" has a null entity and "spare" has none at all, so only
  // "hero" is passed on.
  EXPECT_EQ(c->m_actorAliases.Count(), 1u);
  EXPECT_TRUE(c->m_playForever);
  EXPECT_FALSE(c->m_skippable);
  EXPECT_EQ(c->m_domain, trigger->GetOwner()->GetDomain());
}

TEST_F(CoCutsceneTriggerTest, TheCutsceneAttributeIsTheFirstEntry) {
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene", "cs/Two.Cutscene"});
  RsRef<Cutscene> three;
  three.SetName("cs/Three.Cutscene");
  trigger->SetCutscene(three);
  // Setting replaced entry 0 and kept Two, so the count is still 2. On an empty list, as below, it
  // adds the entry instead.
  ASSERT_EQ(trigger->m_cutscenes.Count(), 2u);
  EXPECT_EQ(trigger->GetCutscene(), three);
  CoCutsceneTrigger* empty = Trigger({});
  EXPECT_TRUE(empty->GetCutscene().IsNull());
  empty->SetCutscene(three);
  EXPECT_EQ(empty->m_cutscenes.Count(), 1u);
}

TEST_F(CoCutsceneTriggerTest, AnEmptyListStartsNothingAndSaysSoOnce) {
  CoCutsceneTrigger* trigger = Trigger({});
  trigger->m_playOnce = false;
  LogCapture log;
  Visit();
  Visit();
  EXPECT_FALSE(trigger->IsPlaying());
  EXPECT_EQ(CutsceneManager::Instance().GetPlayCount(), 0u);
  int said = 0;
  // Each matching line adds 1. Both visits find the list empty, but only the first may report it.
  for (const LogCapture::Line& line : log.Lines())
    said += line.text.find("without cutscenes") != std::string::npos && line.channel == kLogCh_Sim;
  EXPECT_EQ(said, 1);
}

TEST_F(CoCutsceneTriggerTest, OnlyTheLocalPlayerStartsIt) {
  // The remote player stands inside the trigger from the start while the local one stays outside,
  // so a single step would start the cutscene if remote players counted.
  AddPlayer("Remote", {0, 0, 0});
  CoCutsceneTrigger* trigger = Trigger({"cs/One.Cutscene"});
  Step();
  EXPECT_FALSE(trigger->IsPlaying());
}

}  // namespace
