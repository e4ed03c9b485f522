// The music player over the offline kit: the first state, the switch rules on
// measures and beats from sync points or the tempo, loop points and sequences.
#include "audio/MusicPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "resources/FileSystem.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "support/MusicTestData.h"
#include "support/TempDir.h"

namespace {

// One report from the switch listener. position is the value the player passes, while time is the
// test's own clock when the report came; an empty from name is stored as "(none)".
struct Switch {
  std::string from, to;
  float position;
  float time;
};

class MusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMusicDataTypes();
    // Made only when no manager exists yet. The pointer then doubles as the mark of ownership:
    // TearDown empties and shuts down the manager only if it was created here.
    if (!Rs_InstanceMgr::Get()) resources = std::make_unique<Rs_InstanceMgr>();
    // Saved before the first assertion: when SetUp fails, gtest skips the test body but still
    // calls TearDown, which puts this root back.
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(dir.Path().c_str());
    paudio::Bank bank;
    const paudio::Project project = musictest::MusicProject(&bank);
    // The project is written with the key of the same config that Init receives below, so the key
    // must not change between the two.
    dir.Write("Win/Audio/Music/Music.fev",
              audiotest::BytesOf(paudio::WriteProject(project, config.ProjectKey())));
    dir.Write("Win/Audio/Music/Music.fsb", audiotest::BytesOf(paudio::WriteBank(bank)));
    config.memoryMB = 8;
    options.backend = paudio::Backend::Recording;
    ASSERT_TRUE(sound.Init(config, options));
    ASSERT_TRUE(sound.LoadProject("Music"));
    sound.RegisterProgrammerReport(musictest::MusicReport(), 0);
    // The lambda captures nothing and gets the fixture through the user pointer. The player is a
    // singleton that outlives the fixture, so TearDown has to remove the listener.
    player.SetSwitchListener(
        [](const Name& from, const Name& to, float position, void* user) {
          auto* self = static_cast<MusicPlayerTest*>(user);
          self->switches.push_back(
              {from.IsEmpty() ? "(none)" : from.CStr(), to.CStr(), position, self->now});
        },
        this);
  }
  // The listener goes first, so that nothing during the shutdown can report into a fixture that is
  // being taken down.
  void TearDown() override {
    player.SetSwitchListener(nullptr, nullptr);
    sound.Shutdown();
    FileSystem::SetReadRoot(oldRoot.c_str());
    // The sets the anonymous instances hold.
    Rs_InstanceMgr* m = Rs_InstanceMgr::Get();
    for (uint32_t i = 0; resources && i < m->GetEntryCount(); ++i) {
      // Swapping in 0 takes the object out of its entry before it is deleted, so the manager's
      // Shutdown below does not meet the old pointer. An entry that already held 0 is skipped.
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      // The lowest bit of the word is not part of the address and is masked off before the cast:
      // 0x1001 would give 0x1000.
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    if (resources) resources->Shutdown();
  }
  // Parses the text and hands the object to a reference. The tests must not delete it themselves,
  // since TearDown frees what the entries still hold.
  RsRef<MusicSet> Set(const std::string& text) {
    MusicSet* set = ReadMusicSetText(text.c_str(), uint32_t(text.size()), "test");
    RsRef<MusicSet> ref;
    ref.SetObject(set);
    return ref;
  }
  // Frames of `frame` seconds: the manager's update, then the mix that moves
  // the music on.
  void Run(float seconds, float frame = 1.f / 30.f) {
    std::vector<float> block;
    // The end is drawn in by 0.1 ms so that rounding in the summed frames cannot add one. Three
    // frames of 1/30 s may add up to slightly less than 0.1 s, and without the slack a fourth
    // would run.
    for (float end = now + seconds - 1e-4f; now < end;) {
      sound.Update(frame);
      // Renders as much sound as the frame is long: 1/30 s is 1600 samples and 1/20 s is 2400.
      // Rounding matters because the float product can fall just below the whole number.
      sound.Kit()->RenderOffline(uint32_t(std::lround(frame * 48000.f)), &block);
      now += frame;
    }
  }
  std::vector<std::string> LoopTrace() {
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start of the line, which makes it a prefix test.
    for (const std::string& line : sound.Kit()->TakeTrace())
      if (line.rfind("loop points", 0) == 0) out.push_back(line);
    return out;
  }

  std::unique_ptr<Rs_InstanceMgr> resources;
  TempDir dir;
  std::string oldRoot;
  SoundConfig config;
  paudio::KitOptions options;
  SoundManager& sound = SoundManager::Instance();
  MusicPlayer& player = MusicPlayer::Instance();
  std::vector<Switch> switches;
  // Summed over all Run calls of a test and not reset between the rows of a table. It moves on
  // after the update and the mix, so a switch carries the start time of its frame.
  float now = 0.f;
};

TEST_F(MusicPlayerTest, ASetStartsInNormalAndMakingItCurrentAgainChangesNothing) {
  const RsRef<MusicSet> battle = Set(musictest::BattleSetText());
  player.SetCurrent(battle, true);
  // Setting the set only requests Normal. The listener is expected to have heard of it after the
  // first frames have run.
  EXPECT_STREQ(player.PendingState().CStr(), "Normal");
  EXPECT_TRUE(player.IsPlaying());
  Run(0.1f);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].from, "(none)");
  EXPECT_EQ(switches[0].to, "Normal");
  EXPECT_EQ(switches[0].position, 0.f);
  EXPECT_TRUE(player.HasSound());
  // The same set with the other flag: the ambient reading follows the flag, while the state that
  // is playing stays as it is.
  player.SetCurrent(battle, false);
  EXPECT_TRUE(player.IsAmbient());
  EXPECT_STREQ(player.CurrentState().CStr(), "Normal");
  // A state the set lacks and the current one are not requested.
  player.GotoState(Name("Nowhere"), true);
  player.GotoState(Name("Normal"), true);
  EXPECT_TRUE(player.PendingState().IsEmpty());
  // Stopping: no set, nothing playing.
  player.SetCurrent(RsRef<MusicSet>(), false);
  Run(0.2f);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.GetTime(), 0.f);
}

TEST_F(MusicPlayerTest, AMeasureSwitchWaitsForTheLeadInTheLeastTimeAndAMeasureStart) {
  // Both rows ask for Battle after 0.5 s. Unforced, the switch comes at about 4 s; forced, at
  // about 2 s, so forcing shortens the wait but still does not switch at once.
  const struct {
    bool force;
    float low, high;
  } cases[] = {{false, 4.0f, 4.2f}, {true, 2.0f, 2.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.force);
    // Cleared so that index 0 is this row's start in Normal and index 1 the switch under test. The
    // expected size of 2 also means that stopping the old set is not reported as a switch.
    switches.clear();
    player.SetCurrent(RsRef<MusicSet>(), false);
    player.SetCurrent(Set(musictest::BattleSetText()), false);
    Run(0.5f);
    player.GotoState(Name("Battle"), c.force);
    Run(5.f);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[1].from, "Normal");
    EXPECT_EQ(switches[1].to, "Battle");
    // The position starts again with each set: in the second row the test's clock has already
    // passed 5.5 s, yet about 2 s is expected.
    EXPECT_GE(switches[1].position, c.low);
    EXPECT_LT(switches[1].position, c.high);
  }
}

TEST_F(MusicPlayerTest, ABeatSwitchFromTheTempoLandsJustAfterABeat) {
  // The period is 60 divided by the tempo: 0.5 s at 120 and 0.25 s at 240.
  const struct {
    const char* tempo;
    float frame;
    float period;
  } cases[] = {{"Tempo = 120;", 1.f / 30.f, 0.5f}, {"Tempo = 240;", 1.f / 20.f, 0.25f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tempo);
    switches.clear();
    std::string text = musictest::BattleSetText();
    // Calm starts; then Battle is asked for, forced.
    const std::string calm = "Calm = MusicState { MusicCue = \"Music/Calm\"; " +
                             std::string(c.tempo) +
                             " LeadInTime = 1; TransitionRule = kMTR_OnBeat; };";
    text =
        "MusicSet { MinTimeBetweenStates = 3; MusicStates = { Normal = MusicState { MusicCue = "
        "\"Music/Normal\"; TransitionRule = kMTR_Anytime; }; " +
        calm + " Battle = MusicState { MusicCue = \"Music/Battle\"; }; }; }";
    player.SetCurrent(RsRef<MusicSet>(), false);
    player.SetCurrent(Set(text), false);
    Run(0.2f, c.frame);
    // Not forced, and the set asks for 3 s between states, yet Calm has to be playing 0.2 s later:
    // Normal's rule is kMTR_Anytime.
    player.GotoState(Name("Calm"), false);
    Run(0.2f, c.frame);
    ASSERT_EQ(switches.back().to, "Calm");
    // 1.37 s is a multiple of neither beat period, so the wait for a beat is really put to the
    // test.
    Run(1.37f, c.frame);
    player.GotoState(Name("Battle"), true);
    Run(2.f, c.frame);
    ASSERT_EQ(switches.back().to, "Battle");
    const float p = switches.back().position;
    // Beats are counted from the end of the 1 s lead-in. At tempo 120 a position of 2.03 gives
    // 1.03 modulo 0.5, which is 0.03 s past a beat. fmod keeps the sign, so the check that p is
    // above 1 stops a negative remainder from passing.
    const float past = std::fmod(p - 1.f, c.period);
    EXPECT_GT(p, 1.f);
    // Within one frame after the beat (the 0.05 s window, or the first step past it).
    EXPECT_LE(past, std::max(0.05f, c.frame) + 0.002f);
  }
}

TEST_F(MusicPlayerTest, LoopPointsAreSetOnlyForARangeThatIsNotEmpty) {
  const struct {
    const char* points;
    bool set;
  } cases[] = {{"< 5, 5 >", false}, {"< 5, 12 >", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    player.SetCurrent(RsRef<MusicSet>(), false);
    // Discards what earlier frames and the stop left in the trace, so that a loop line from the
    // row before cannot count for this one.
    sound.Kit()->TakeTrace();
    const std::string text = std::string(
                                 "MusicSet { MusicStates = { Normal = MusicState { MusicCue "
                                 "= \"Music/Normal\"; LoopPoints = ") +
                             c.points + "; }; }; }";
    player.SetCurrent(Set(text), false);
    Run(0.1f);
    const std::vector<std::string> loops = LoopTrace();
    EXPECT_EQ(!loops.empty(), c.set);
    if (c.set) {
      // The range is given in seconds and reaches the kit in milliseconds: 5 and 12 become 5000
      // and 12000.
      EXPECT_NE(loops[0].find(" 5000 12000"), std::string::npos) << loops[0];
    }
  }
}

TEST_F(MusicPlayerTest, ASequenceMovesOnOnceTheCueAndItsIntervalHaveRunOut) {
  // Battle does not loop: after its 16 s and a LoopInterval of 2 s the next
  // state in the table's slot order is asked for.
  const std::string text =
      "MusicSet { SequenceMusicStates = true; MusicStates = { Normal = MusicState { MusicCue = "
      "\"Music/Battle\"; Loops = false; LoopInterval = < 2, 2 >; TransitionRule = kMTR_Anytime; }; "
      "Calm = MusicState { MusicCue = \"Music/Calm\"; Loops = false; }; }; }";
  player.SetCurrent(Set(text), false);
  Run(0.1f);
  ASSERT_EQ(switches.size(), 1u);
  // The cue loops in the kit: stopping it ends the sound, then the interval counts down.
  player.Sound().Resolve()->Stop(true);
  Run(1.f);
  EXPECT_EQ(switches.size(), 1u);
  EXPECT_TRUE(player.PendingState().IsEmpty());
  Run(17.5f);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[1].from, "Normal");
  EXPECT_EQ(switches[1].to, "Calm");
  // 16 s of cue and 2 s of interval make 18. The sound was stopped after 0.1 s, so the wait
  // follows the length of the cue and not the moment at which its sound ended.
  EXPECT_NEAR(switches[1].time, 18.f, 0.1f);
}

}  // namespace
