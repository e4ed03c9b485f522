/*
 * Runs the cutscene command that blends the script camera's five depth-of-field values over a
 * number of frames. The fixture builds a player with a chase camera as the usual source and the
 * script camera as the destination, and each blend test configures a command, calls Start, steps
 * it with Update and reads the script camera back. Start already applies the first step, so a
 * command without a duration is complete before any Update. The other tests cover clamping, the
 * fading of the climate's own adjustments, refused input and the attribute names.
 */
#include "camera/CcCameraDOF.h"

#include <gtest/gtest.h>

#include <cmath>

#include "camera/CameraFixture.h"
#include "support/LogCapture.h"
#include "world/CoControllerAgent.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"

namespace {

// One frame at 30 per second. Durations are given in frames, so a command of 30 frames takes 30
// updates of this length.
constexpr float kTick = 1.0f / 30.0f;

// A level with its script camera and a local player whose chase camera has
// other depth-of-field values than the script camera's defaults.
class CcCameraDOFTest : public CameraTest {
 protected:
  // The order matters: the prototypes are loaded before cameras are made, and the player is listed
  // in the rules before their session is added. The check on the view chase camera makes sure that
  // the manager has picked this player's camera as the source.
  void SetUp() override {
    CameraTest::SetUp();
    ASSERT_TRUE(LoadCameraPrototypes());
    manager.CreateScriptCamera();
    Entity* player = Entity::Create(Name("Player"), World(0));
    player->AddComponent(new (kMem_Entity) CoControllerPlayer());
    PlayerCameraSet* set = manager.AddPlayer(player, false, false, 1.0f, 2.0f);
    m_rules.GetPlayers().Add(EntityRef(player));
    SessionManager::Instance().AddSession(&m_session);
    chase = CameraManager::FindCamera(set->GetCamera(kCAMERA_Chase));
    script = CameraManager::FindCamera(manager.GetScriptCamera());
    ASSERT_NE(chase, nullptr);
    ASSERT_NE(script, nullptr);
    ASSERT_EQ(manager.GetViewChaseCamera(), set->GetCamera(kCAMERA_Chase));
    // These five values differ from the script camera's defaults (2.5, 800, 8.5, 0.75, 0.4), so a
    // result shows which of the two cameras was the source.
    chase->SetDOFNearPlane(1.0f);
    chase->SetDOFFarPlane(100.0f);
    chase->SetDOFFocusPlane(10.0f);
    chase->SetDOFFocusedRange(2.0f);
    chase->SetDOFBlurScale(1.0f);
  }
  // The session manager was given the address of a fixture member, so the session has to be taken
  // out before the fixture is destroyed.
  void TearDown() override {
    SessionManager::Instance().RemoveSession(&m_session);
    CameraTest::TearDown();
  }
  // Builds a command from its targets in the order near, far, focus, range, blur. A negative
  // target means that the source camera's value is used instead.
  static CcCameraDOF Command(float near, float far, float focus, float range, float blur,
                             int32_t frames = 30) {
    CcCameraDOF c;
    c.m_dofNearPlane = near, c.m_dofFarPlane = far, c.m_dofFocusPlane = focus;
    c.m_dofFocusRange = range, c.m_dofBlurScale = blur, c.m_duration = frames;
    return c;
  }
  // The expected values are listed in the order in which ReadCameraDOF fills its array, so a new
  // value has to be added at the same place in both.
  void ExpectScript(float near, float far, float focus, float range, float blur) const {
    float v[CcCameraDOF::kValueCount];
    ReadCameraDOF(*script, v);
    const float want[] = {near, far, focus, range, blur};
    for (int i = 0; i < CcCameraDOF::kValueCount; ++i)
      EXPECT_NEAR(v[i], want[i], 1e-4f) << "value " << i;
  }
  // Stops as soon as the command finishes, so the tick count is an upper limit. Callers check
  // IsFinished themselves to learn whether the end was reached.
  void Run(CcCameraDOF& c, int ticks) {
    for (int i = 0; i < ticks && !c.IsFinished(); ++i) c.Update(kTick);
  }

  CameraManager& manager = CameraManager::Instance();
  GameRules m_rules;
  // Holds the address of m_rules, which is why the rules are declared first: they are built before
  // the session and destroyed after it.
  GameSession m_session{&m_rules};
  CoCamera* chase = nullptr;
  CoCamera* script = nullptr;
};

TEST_F(CcCameraDOFTest, BlendsFromThePlayerCameraToTheTargetsOverItsFrames) {
  CcCameraDOF c = Command(5.0f, 200.0f, 20.0f, 4.0f, 2.0f);
  c.Start(manager);
  ExpectScript(1.0f, 100.0f, 10.0f, 2.0f, 1.0f);  // the first step is the source's
  Run(c, 15);
  EXPECT_FALSE(c.IsFinished());
  EXPECT_NEAR(c.GetProgress(), 0.5f, 1e-4f);
  // 15 of 30 frames is half the way: near 1 + (5 - 1) * 0.5 = 3 and far 100 + (200 - 100) * 0.5 =
  // 150.
  ExpectScript(3.0f, 150.0f, 15.0f, 3.0f, 1.5f);
  // Brings the total to 29 frames, one short, so that the single update after it is the one that
  // ends the blend.
  Run(c, 14);
  EXPECT_FALSE(c.IsFinished());
  c.Update(kTick);
  EXPECT_TRUE(c.IsFinished());
  ExpectScript(5.0f, 200.0f, 20.0f, 4.0f, 2.0f);
  // The chase camera is only read.
  EXPECT_FLOAT_EQ(chase->GetDOFFocusPlane(), 10.0f);
}

TEST_F(CcCameraDOFTest, TargetsBelowZeroTakeTheSourceCamerasValues) {
  // With the player camera: the script camera ends with its values.
  CcCameraDOF all = Command(-1, -1, -1, -1, -1);
  all.Start(manager);
  Run(all, 30);
  EXPECT_TRUE(all.IsFinished());
  ExpectScript(1.0f, 100.0f, 10.0f, 2.0f, 1.0f);
  // Without it the source is the script camera itself: nothing changes.
  script->ResetToDefaults();
  CcCameraDOF own = Command(-1, -1, -1, -1, -1);
  own.m_usePlayerCamera = false;
  own.Start(manager);
  Run(own, 30);
  ExpectScript(2.5f, 800.0f, 8.5f, 0.75f, 0.4f);
  // One target alone moves only its value.
  CcCameraDOF blur = Command(-1, -1, -1, -1, 4.0f, 2);
  blur.m_usePlayerCamera = false;
  blur.Start(manager);
  // One update of a two-frame command is half the way: the blur goes from 0.4 to 0.4 + (4 - 0.4) *
  // 0.5 = 2.2.
  blur.Update(kTick);
  ExpectScript(2.5f, 800.0f, 8.5f, 0.75f, 2.2f);
}

TEST_F(CcCameraDOFTest, NoDurationAppliesTheTargetsAtOnce) {
  CcCameraDOF c = Command(5.0f, 200.0f, 20.0f, 4.0f, 2.0f, 0);
  // No update follows: Start alone has to write the targets and finish.
  c.Start(manager);
  EXPECT_TRUE(c.IsFinished());
  ExpectScript(5.0f, 200.0f, 20.0f, 4.0f, 2.0f);
}

TEST_F(CcCameraDOFTest, FadingOutRunsFromTheTargetsBackToTheSource) {
  // The script camera's own far plane stands in for the missing target.
  script->SetDOFFarPlane(300.0f);
  CcCameraDOF c = Command(5.0f, -1.0f, 20.0f, 4.0f, 2.0f);
  c.m_fadeIn = false;
  c.Start(manager);
  ExpectScript(5.0f, 300.0f, 20.0f, 4.0f, 2.0f);
  Run(c, 15);
  ExpectScript(3.0f, 200.0f, 15.0f, 3.0f, 1.5f);
  Run(c, 15);
  EXPECT_TRUE(c.IsFinished());
  ExpectScript(1.0f, 100.0f, 10.0f, 2.0f, 1.0f);
}

TEST_F(CcCameraDOFTest, TheLensClampsHoldThroughTheBlend) {
  // A near plane under the clip plane is raised to it; the focus stays half a
  // metre inside the planes; the blur never passes 8.
  CcCameraDOF c = Command(0.01f, 6.0f, 0.3f, 1.0f, 20.0f, 0);
  c.Start(manager);
  // The expectations are written against the script camera's clip plane rather than a number, so
  // they hold whatever the prototype sets.
  EXPECT_FLOAT_EQ(script->GetDOFNearPlane(), script->GetNearPlane());
  EXPECT_FLOAT_EQ(script->GetDOFFarPlane(), 6.0f);
  EXPECT_FLOAT_EQ(script->GetDOFFocusPlane(), script->GetNearPlane() + 0.5f);
  EXPECT_FLOAT_EQ(script->GetDOFBlurScale(), 8.0f);
}

TEST_F(CcCameraDOFTest, TheClimatesAdjustmentsFadeAgainstTheCommand) {
  struct Case {
    bool fadeIn, discard;
    int ticks;
    float blur, offsetX, offsetY, range;
  } cases[] = {
      {true, true, 0, 3.0f, 2.0f, -4.0f, 1.0f},    // not yet: the climate's own
      {true, true, 15, 2.0f, 1.0f, -2.0f, 0.5f},   // halfway
      {true, true, 30, 1.0f, 0.0f, 0.0f, 0.0f},    // gone
      {false, true, 0, 1.0f, 0.0f, 0.0f, 0.0f},    // fading out starts without them
      {false, true, 30, 3.0f, 2.0f, -4.0f, 1.0f},  // and ends with them back
      {true, false, 15, 3.0f, 2.0f, -4.0f, 1.0f},  // kept when told
  };
  for (const Case& k : cases) {
    CcCameraDOF c = Command(5.0f, 200.0f, 20.0f, 4.0f, 2.0f);
    c.m_fadeIn = k.fadeIn;
    c.m_discardClimateDOF = k.discard;
    c.Start(manager);
    Run(c, k.ticks);
    // The climate's values are set afresh for each case because AdjustClimateDOF changes them in
    // place. They fade towards a neutral state of blur 1 and zero for the rest, so halfway the
    // blur is 3 + (1 - 3) * 0.5 = 2 and the range 0.5.
    float blur = 3.0f, range = 1.0f;
    vec2 offsets{2.0f, -4.0f};
    c.AdjustClimateDOF(&blur, &offsets, &range);
    SCOPED_TRACE(testing::Message()
                 << "fade in " << k.fadeIn << " discard " << k.discard << " ticks " << k.ticks);
    EXPECT_NEAR(blur, k.blur, 1e-4f);
    EXPECT_NEAR(offsets.x, k.offsetX, 1e-4f);
    EXPECT_NEAR(offsets.y, k.offsetY, 1e-4f);
    EXPECT_NEAR(range, k.range, 1e-4f);
  }
}

TEST_F(CcCameraDOFTest, BadValuesAreRefusedAndNamed) {
  LogCapture log;
  // A refused target counts as not given, so near and focus end at the chase camera's 1 and 10
  // while the finite targets still apply.
  CcCameraDOF c = Command(NAN, 200.0f, INFINITY, 4.0f, 2.0f, -5);
  c.Start(manager);
  EXPECT_TRUE(log.Contains("DOFNearPlane nan refused"));
  EXPECT_TRUE(log.Contains("DOFFocusPlane inf refused"));
  EXPECT_TRUE(log.Contains("Duration -5 refused"));
  // A negative duration would never end; it applies at once instead.
  EXPECT_TRUE(c.IsFinished());
  ExpectScript(1.0f, 200.0f, 10.0f, 4.0f, 2.0f);
  // A step that is not a number does not move the blend.
  CcCameraDOF d = Command(5.0f, 200.0f, 20.0f, 4.0f, 2.0f);
  d.Start(manager);
  d.Update(NAN);
  d.Update(-1.0f);
  EXPECT_FLOAT_EQ(d.GetProgress(), 0.0f);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Camera);
}

TEST_F(CcCameraDOFTest, WithoutAScriptCameraItRunsAndTouchesNothing) {
  // Flushing makes the deletion of the cameras take effect before the check. The fixture's chase
  // and script pointers must not be used from here on.
  manager.ClearPlayerCameras();
  World(0)->FlushDeletedEntities();
  ASSERT_EQ(manager.GetScriptCamera(), nullptr);
  CcCameraDOF c = Command(5.0f, 200.0f, 20.0f, 4.0f, 2.0f, 3);
  c.Start(manager);
  Run(c, 3);
  EXPECT_TRUE(c.IsFinished());
}

TEST(CcCameraDOFAttributes, ReadAsTheCutsceneDataNamesThem) {
  const AttributeList& list = CcCameraDOF::GetAttributes();
  const char* names[] = {"DOFNearPlane",  "DOFFarPlane",     "DOFFocusPlane",
                         "DOFFocusRange", "DOFBlurScale",    "Duration",
                         "FadeIn",        "UsePlayerCamera", "DiscardClimateDOF"};
  // The exact count makes a newly added attribute fail here until its name is added to the list
  // above.
  EXPECT_EQ(list.Count(), 9u);
  for (const char* name : names) EXPECT_NE(FindAttribute(Name(name), list), nullptr) << name;
  const Attribute* duration = FindAttribute(Name("Duration"), list);
  ASSERT_NE(duration, nullptr);
  EXPECT_STREQ(duration->GetDescription(), "How long (in frames) to interpolate DOF settings");
  const CcCameraDOF c;
  EXPECT_EQ(c.m_duration, 30);
  EXPECT_FLOAT_EQ(c.m_dofFocusPlane, -1.0f);
  EXPECT_TRUE(c.m_fadeIn && c.m_usePlayerCamera && c.m_discardClimateDOF);
}

}  // namespace
