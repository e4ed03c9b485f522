/*
 * Checks the defaults of a Stance, its attribute list, its text form and its accessors. Most tests
 * parse a short text with Read and compare the fields, turning animation references back into
 * names with Name. The names resolve against a fake container that the fixture registers for each
 * test. Failure and clamping tests also capture the log, since the message is part of what they
 * check.
 */
#include "player/Stance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "player/PlayerStartup.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "support/LogCapture.h"

namespace {

// Builds a fresh resource manager for each test, with one container of eight animation names. A
// text or Anim call in a test that expects a name back must use one of these.
class StanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitPlayerGlobals();
  }
  void SetUp() override {
    m = new Rs_InstanceMgr;
    std::vector<RsFakeContainer::Item> items;
    for (const char* n : {"Walk", "Run", "StopL", "StopR", "Idle1", "Die1", "Die2", "Stagger"})
      items.push_back({n, RegisterAnimResourceType()});
    files = std::make_unique<RsFakeContainer>("anims", items);
    ASSERT_TRUE(files->EnsureRegistered());
    Rs_RegisterFileNames(0, files.get());
  }
  // The order matters: Shutdown runs while files still holds the container, and release() then
  // gives up ownership without deleting, so the unique_ptr does not destroy what the manager has
  // already closed.
  void TearDown() override {
    m->Shutdown();
    delete m;
    (void)files.release();  // the manager's shutdown closed it
  }
  static AnimRef Anim(const char* name) {
    AnimRef ref;
    ref.SetName(name);
    return ref;
  }
  // Returns null when the read fails. "Test.Stnce" is the source name that error lines are
  // expected to quote.
  static std::unique_ptr<Stance> Read(const std::string& text) {
    return std::unique_ptr<Stance>(
        ReadStanceText(text.c_str(), uint32_t(text.size()), "Test.Stnce"));
  }
  // A reference without a name gives an empty string, because building a std::string from a null
  // pointer is undefined.
  static std::string Name(const AnimRef& ref) {
    const char* n = AnimRef::GetShortName(ref.GetHandle());
    return n ? n : "";
  }

  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> files;
};

TEST_F(StanceTest, ANewStanceHasTheDefaultsAndTheTypeIsRegisteredByName) {
  const Stance s;
  EXPECT_TRUE(s.m_breatheAnim.IsNull());
  EXPECT_EQ(s.m_forwardAnims.Count(), 0u);
  EXPECT_TRUE(s.m_enableHeadTracking);
  EXPECT_TRUE(s.m_enableLegIK);
  // -1 marks a direction without an override, which is why HasGroundSpeedOverrides is false on a
  // new stance.
  for (float v : s.m_groundSpeedOverrides) EXPECT_EQ(v, -1.f);
  EXPECT_FLOAT_EQ(s.m_breatheOffset, 1.0f);
  EXPECT_FLOAT_EQ(s.m_breatheScale, 0.15f);
  EXPECT_EQ(s.m_overlayAnimPriority, kAP_Overlay);
  EXPECT_FLOAT_EQ(s.m_jumpWindow.min, 0.f);
  EXPECT_FLOAT_EQ(s.m_jumpWindow.max, 1.f);
  EXPECT_FALSE(s.HasGroundSpeedOverrides());

  const Rs_Descriptor* d = StanceDescriptor();
  EXPECT_STREQ(d->GetName(), "Stance");
  EXPECT_STREQ(d->GetExtension(), "Stnce");
  EXPECT_STREQ(d->GetDescription(), "Animations for a character's locomotion state");
}

TEST_F(StanceTest, EveryAttributeIsDeclaredOnceInTheListedOrderWithItsHelpText) {
  const AttributeList& list = Stance::GetAttributes();
  // Pins the size of the list, so adding or removing an attribute means changing this number as
  // well as kAttributeOrder.
  ASSERT_EQ(Stance::kAttributeCount, 61u);
  for (uint32_t i = 0; i < Stance::kAttributeCount; ++i)
    EXPECT_NE(FindAttribute(Stance::kAttributeOrder[i], list), nullptr)
        << Stance::kAttributeOrder[i];
  struct Row {
    const char* name;
    // Null means the attribute must have no help text, whether that is stored as null or as an
    // empty string. Any other value is compared letter for letter.
    const char* help;
  };
  const Row rows[] = {
      {"BreatheAnim",
       "The animation to play while the charcter is standing still, but not playing an idle."},
      {"StrafeRightAnims", nullptr},
      {"AttackAnim", "A slot to hold attack anims that don't fit into the melee structure."},
      {"FlailForwardAnim", "The anim to play while flying through the air when hit from the back."},
      {"GroundSpeedOverrides",
       "Set the movement speed in each direction to override the regular movement speed."},
      {"BreatheScale", nullptr},
  };
  for (const Row& row : rows) {
    const Attribute* a = FindAttribute(row.name, list);
    ASSERT_NE(a, nullptr) << row.name;
    const char* help = a->GetDescription();
    if (row.help) EXPECT_STREQ(help, row.help) << row.name;
    else EXPECT_TRUE(!help || !*help) << row.name;
  }
}

TEST_F(StanceTest, ListsTuplesAndArraysByDirectionReadFromText) {
  // Covers each form of value: lists in square brackets, tuples in angle brackets, arrays keyed by
  // direction in braces, and enum values by name. The fifth ground speed belongs to the None
  // direction.
  auto s = Read(
      "Stance{ForwardAnims=[@Walk,@Run];StopAnims=[<0,@StopL>,<0.5,@StopR>];"
      "IdleAnims=[<0.3,@Idle1,true>];StaggerAnims={kDIRECTION_Left=@Stagger;};"
      "GroundSpeedOverrides=[-1,-1,-1,-1,2.5];OverlayAnimPriority=kAP_Gesture;"
      "JumpWindow=<0.2,0.8>;BreatheScale=0.3;}");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->m_forwardAnims.Count(), 2u);
  EXPECT_EQ(Name(s->m_forwardAnims[1]), "Run");
  ASSERT_EQ(s->m_stopAnims.Count(), 2u);
  EXPECT_FLOAT_EQ(s->m_stopAnims[1].value, 0.5f);
  EXPECT_EQ(Name(s->m_stopAnims[1].anim), "StopR");
  ASSERT_EQ(s->m_idleAnims.Count(), 1u);
  EXPECT_TRUE(s->m_idleAnims[0].headTracking);
  EXPECT_FLOAT_EQ(s->m_idleAnims[0].weight, 0.3f);
  EXPECT_EQ(Name(s->m_staggerAnims[kDIRECTION_Left]), "Stagger");
  // A direction the text leaves out keeps its null reference.
  EXPECT_TRUE(s->m_staggerAnims[kDIRECTION_Right].IsNull());
  // Only the None entry is set: no override counts.
  EXPECT_FALSE(s->HasGroundSpeedOverrides());
  EXPECT_EQ(s->m_overlayAnimPriority, kAP_Gesture);
  EXPECT_FLOAT_EQ(s->m_jumpWindow.max, 0.8f);

  // What is written reads back the same.
  TextOutputDataStream* out = TextOutputDataStream::Create();
  out->Reset();
  StanceDescriptor()->GetWriteFn()(s.get(), *out);
  // Copied into a string of its own, so the text outlives the stream deleted on the next line.
  const std::string text = out->GetText().CStr();
  delete out;
  auto again = Read(text);
  ASSERT_NE(again, nullptr) << text;
  EXPECT_EQ(again->m_stopAnims.Count(), 2u);
  EXPECT_EQ(Name(again->m_staggerAnims[kDIRECTION_Left]), "Stagger");
  EXPECT_FLOAT_EQ(again->m_breatheScale, 0.3f);
}

TEST_F(StanceTest, TheFirstEntryAccessorsAndTheDeathDraw) {
  Stance s;
  EXPECT_TRUE(s.GetDeathAnim().IsNull());
  // A draw from an empty list must give a null reference, whatever the number.
  EXPECT_TRUE(s.GetRandomDeathAnim(7).IsNull());
  s.SetDeathAnim(Anim("Die1"));
  // The setter replaces the first entry and does not append, so the count stays 1 after two calls.
  s.SetDeathAnim(Anim("Die2"));
  ASSERT_EQ(s.m_deathAnims.Count(), 1u);
  EXPECT_EQ(Name(s.GetDeathAnim()), "Die2");
  s.m_deathAnims.Add(Anim("Die1"));
  // The list is now Die2, Die1, and the number picks by its remainder: 3 leaves 1 when divided by
  // 2, giving the second entry, and 4 leaves 0, giving the first.
  EXPECT_EQ(Name(s.GetRandomDeathAnim(3)), "Die1");
  EXPECT_EQ(Name(s.GetRandomDeathAnim(4)), "Die2");

  s.SetAttackAnim(Anim("Run"));
  // The attack animation lives in the first ranged attack entry, which the setter creates with
  // value 1.
  ASSERT_EQ(s.m_rangedAttackAnims.Count(), 1u);
  EXPECT_FLOAT_EQ(s.m_rangedAttackAnims[0].value, 1.0f);
  EXPECT_EQ(Name(s.GetAttackAnim()), "Run");

  // In text, too, DeathAnim sets the first entry of the list, so the second mention wins and no
  // second entry appears.
  auto read = Read("Stance{DeathAnim=@Die1;DeathAnim=@Die2;}");
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->m_deathAnims.Count(), 1u);
  EXPECT_EQ(Name(read->m_deathAnims[0]), "Die2");

  for (int d : {kDIRECTION_Forward, kDIRECTION_Backward, kDIRECTION_Left, kDIRECTION_Right}) {
    // A new stance for each direction, so that one override alone must be enough and none carries
    // over from the pass before.
    Stance o;
    o.m_groundSpeedOverrides[d] = 3.f;
    EXPECT_TRUE(o.HasGroundSpeedOverrides()) << d;
  }
}

TEST_F(StanceTest, BadTextFailsTheReadWithALineNamingTheSourceAndAttribute) {
  struct Row {
    const char* text;
    const char* fragment;  // expected in some line
  };
  // Must outlive rows, which keeps only the pointer from c_str(). Its 1025 entries are valid
  // names, so the length alone has to fail the read.
  const std::string longList = [] {
    std::string t = "Stance{DeathAnims=[";
    for (int i = 0; i < 1025; ++i) t += "@Die1,";
    return t + "];}";
  }();
  // Besides broken syntax, these cover a direction that does not exist, None used as a key, and
  // numbers that are not finite: 1e39 is above the largest float, about 3.4e38.
  const Row rows[] = {
      {"Stance{ForwardAnims=[@Walk,", "Test.Stnce"},
      {"Stance{ForwardAnims=@Walk;}", "expected token '[', got something else"},
      {"Stance{StaggerAnims={kDIRECTION_Up=@Walk;};}", "invalid enum value (kDIRECTION_Up"},
      {"Stance{OrderAnims={kDIRECTION_None=@Walk;};}", "'OrderAnims'"},
      {longList.c_str(), "'DeathAnims' has 1025 entries"},
      {"Stance{BreatheOffset=nan;}", "'BreatheOffset'"},
      {"Stance{BreatheOffset=1e39;}", "'BreatheOffset'"},
      {"Stance{StopAnims=[<inf,@StopL>];}", "'StopAnims'"},
      {"", "empty"},
  };
  for (const Row& row : rows) {
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    LogCapture log;
    EXPECT_EQ(Read(row.text), nullptr) << row.text;
    EXPECT_TRUE(log.Contains(row.fragment)) << row.text;
  }
}

TEST_F(StanceTest, AnUnknownAttributeIsNamedAndReadingGoesOn) {
  LogCapture log;
  // The reader has to step over the whole list value, not just the name, to reach BreatheOffset
  // after it.
  auto s = Read("Stance{Bogus=[1,2];BreatheOffset=2;}");
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->m_breatheOffset, 2.f);
  EXPECT_TRUE(log.Contains("unknown attribute 'Bogus'"));
}

TEST_F(StanceTest, UnusableNumbersAreClampedWithOneLinePerStance) {
  struct Row {
    const char* text;
    float scale, offset, weight;
  };
  // The scale must stay below 1, so 1 and 4 both become the largest float under 1, and negative
  // values become 0. The last two rows each hold two bad numbers but still expect a single log
  // line.
  const Row rows[] = {
      {"Stance{BreatheScale=1;}", std::nextafter(1.f, 0.f), 1.f, 0.f},
      {"Stance{BreatheScale=-0.5;BreatheOffset=-1;}", 0.f, 0.f, 0.f},
      {"Stance{BreatheScale=4;IdleAnims=[<-1,@Idle1,false>];}", std::nextafter(1.f, 0.f), 1.f, 0.f},
  };
  for (const Row& row : rows) {
    LogCapture log;
    auto s = Read(row.text);
    ASSERT_NE(s, nullptr) << row.text;
    EXPECT_EQ(s->m_breatheScale, row.scale) << row.text;
    EXPECT_EQ(s->m_breatheOffset, row.offset) << row.text;
    // Only the last row has an idle entry; the weight of 0 in the others is not compared.
    if (s->m_idleAnims.Count()) {
      EXPECT_EQ(s->m_idleAnims[0].weight, row.weight);
    }
    EXPECT_EQ(log.Count("clamped to usable values"), 1) << row.text;
  }
}

TEST_F(StanceTest, AFailedReadLeavesTheHeldStanceAsItWas) {
  Stance held;
  held.m_breatheOffset = 0.5f;
  void* slot = &held;
  // BreatheOffset is valid and comes before the error, so a reader that wrote straight into the
  // held stance would leave 3 there.
  const std::string text = "Stance{BreatheOffset=3;ForwardAnims=@Walk;}";
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  StanceDescriptor()->GetReadFn()(&slot, in);
  // The slot must still point at the same object, which lives on the stack, so a failed read may
  // neither replace nor free it.
  EXPECT_EQ(slot, &held);
  EXPECT_FLOAT_EQ(held.m_breatheOffset, 0.5f);
}

}  // namespace
