// The combo graph's records: their attributes and defaults, the text they are
// read from and what it may not hold, the transition draw, the damage-window
// hull and the direction classifier.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ComboWorld.h"
#include "core/math/Quat.h"
#include "core/math/Random.h"
#include "player/combo/ComboData.h"
#include "support/LogCapture.h"

namespace player_test {
namespace {

// Reads records straight from text without installing them. The caller owns what Anim and Pose
// return and deletes it; refused text gives null. The last argument is the name that appears in
// the log when text is refused.
class ComboDataTest : public ComboWorldTest {
 protected:
  static ComboAnim* Anim(const std::string& text) {
    return ReadComboAnimText(text.c_str(), uint32_t(text.size()), "Test.CbAnm");
  }
  static ComboPose* Pose(const std::string& text) {
    return ReadComboPoseText(text.c_str(), uint32_t(text.size()), "Test.CbPos");
  }
};

TEST_F(ComboDataTest, AttributesKeepTheirDefaultsAndHelpTexts) {
  const AttributeList& anim = ComboAnim::GetAttributes();
  const Attribute* head = FindAttribute("DisableHeadTracking", anim);
  ASSERT_NE(head, nullptr);
  // The leading space belongs to the stored help text and is part of the comparison.
  EXPECT_STREQ(head->GetDescription(),
               " Turn off head tracking for target (typically for head attacks.)");
  EXPECT_STREQ(FindAttribute("UnequipFraction", anim)->GetDescription(),
               FindAttribute("EquipFraction", anim)->GetDescription());
  // The damage window's start and end are worked out from the hot weapons, so a record's text has
  // no attribute to set them with.
  EXPECT_EQ(FindAttribute("DamageWindowStart", anim), nullptr) << "the cache is not reflected";
  const ComboMove move;
  // The largest float, so a move that gives no maximum range is not limited by one.
  EXPECT_EQ(move.m_maxRange, 3.402823466e38f);
  EXPECT_EQ(move.m_targetMode, kTARGETMODE_All);
  const HotWeapon weapon;
  EXPECT_EQ(weapon.m_effectWindow.min, -1.f);
  EXPECT_EQ(weapon.m_slot, kSLOT_Melee);
  EXPECT_EQ(weapon.m_damageType, kDAMAGE_Normal);
  const ComboAnim record;
  EXPECT_EQ(record.m_orientWindow.max, 1.f);
  EXPECT_TRUE(record.m_stopOnContact);
}

TEST_F(ComboDataTest, AMoveAndItsRecordReadFromText) {
  ComboAnim* a = Anim(
      "ComboAnim{Animation=@A1;ComboWindow=<0.2,0.8>;TransitionPoint=0.6;"
      "BreakoutPoint=0.9;PauseTicksOnHit=3;PlaybackSpeeds=[<0.5,2>];"
      "HotWeapons=[HotWeapon{DamageWindow=<0.3,0.5>;ImpulseDir=<0,0,5>;DamageType=kDAMAGE_Weak;"
      "Slot=kSLOT_MeleeAlt1;}];}");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_comboWindow.min, 0.2f);
  EXPECT_EQ(a->m_pauseTicksOnHit, 3);
  ASSERT_EQ(a->m_playbackSpeeds.Count(), 1u);
  EXPECT_EQ(a->m_playbackSpeeds[0].y, 2.f);
  ASSERT_EQ(a->m_hotWeapons.Count(), 1u);
  const HotWeapon& w = a->m_hotWeapons[0];
  EXPECT_EQ(w.m_impulseDir.z, 1.f) << "stored unit length";
  EXPECT_EQ(w.m_damageType, kDAMAGE_Weak);
  EXPECT_EQ(w.m_slot, kSLOT_MeleeAlt1);
  delete a;
  ComboPose* p = Pose(
      "ComboPose{Transitions=[ComboMove{ComboAnimation=@A1;EndPose=@P1;"
      "Directions=[kDIRECTION_Forward,kDIRECTION_None];FinalMove=true;"
      "Transitions=[<@A2,>,<,@P2>];"
      "TransitionUpgrades=[<[Sharp],[<@A3,@Root>]>];}];"
      "EvasionTransitions=[];}");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->m_transitions.Count(), 1u);
  const ComboMove& m = p->m_transitions[0];
  EXPECT_TRUE(m.m_finalMove);
  ASSERT_EQ(m.m_directions.Count(), 2u);
  EXPECT_EQ(m.m_directions[1], kDIRECTION_None);
  ASSERT_EQ(m.m_transitions.Count(), 2u);
  // A reference counts as set once it has a name: nothing is installed under A2 in this test.
  // Either half of a pair may be left out, and the missing half reads as null while its partner is
  // kept.
  EXPECT_FALSE(m.m_transitions[0].anim.IsNull());
  EXPECT_TRUE(m.m_transitions[0].pose.IsNull());
  EXPECT_TRUE(m.m_transitions[1].anim.IsNull());
  ASSERT_EQ(m.m_transitionUpgrades.Count(), 1u);
  EXPECT_EQ(m.m_transitionUpgrades[0].names[0], Name("Sharp"));
  EXPECT_EQ(m.m_transitionUpgrades[0].transitions.Count(), 1u);
  delete p;
}

TEST_F(ComboDataTest, BadTextIsRefusedNamingTheAttributeAndTheValue) {
  std::string many = "ComboPose{Transitions=[";
  // The comma after the last entry does not open another one: the log below counts 257, not 258.
  for (int i = 0; i < 257; ++i) many += "ComboMove{},";
  many += "];}";
  // There are two kinds of refusal. Text that cannot be turned into a value, including inf and
  // nan, is logged as "could not be read"; a value that was read but breaks a rule is logged as
  // "refused". For an unreadable value inside a hot weapon the log names the outer HotWeapons,
  // while a window that is upside down is named itself, as EffectWindow is.
  struct Row {
    const char* what;
    std::string text;
    const char* logged;
  } rows[] = {
      {"missing bracket", "ComboAnim{HotWeapons=HotWeapon{};}",
       "attribute 'HotWeapons' could not be read from 'HotWeapon{};'"},
      {"unknown enum", "ComboAnim{HotWeapons=[HotWeapon{DamageType=kDAMAGE_Nope;}];}",
       "kDAMAGE_Nope"},
      {"window upside down", "ComboAnim{ComboWindow=<0.8,0.2>;}", "'ComboWindow' refused"},
      {"window not finite", "ComboAnim{HotWeapons=[HotWeapon{DamageWindow=<0,inf>;}];}",
       "attribute 'HotWeapons' could not be read"},
      {"speed zero", "ComboAnim{PlaybackSpeeds=[<0.5,0>];}", "'PlaybackSpeeds' refused"},
      {"speed not finite", "ComboAnim{PlaybackSpeeds=[<nan,1>];}",
       "attribute 'PlaybackSpeeds' could not be read"},
      {"speed negative", "ComboAnim{PlaybackSpeeds=[<0.1,2>,<0.5,-1>];}",
       "'PlaybackSpeeds' refused"},
      {"effect window upside down", "ComboAnim{HotWeapons=[HotWeapon{EffectWindow=<0.5,0.4>;}];}",
       "'EffectWindow' refused"},
      {"pause negative", "ComboAnim{PauseTicksOnHit=-1;}", "'PauseTicksOnHit' refused: -1"},
      {"pause too long", "ComboAnim{PauseTicksOnHit=301;}", "'PauseTicksOnHit' refused: 301"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new capture for each row, so that a message left by an earlier row cannot satisfy this
    // one.
    LogCapture log;
    ComboAnim* a = Anim(row.text);
    EXPECT_EQ(a, nullptr);
    // Deleting null does nothing; this frees the record if a row is wrongly accepted.
    delete a;
    std::string lines;
    for (const LogCapture::Line& l : log.Lines()) lines += l.text + "\n";
    EXPECT_TRUE(log.Contains(row.logged)) << lines;
    EXPECT_TRUE(log.Contains("Test.CbAnm"));
  }
  LogCapture log;
  EXPECT_EQ(Pose(many), nullptr);
  EXPECT_TRUE(log.Contains("'Transitions' refused: 257 entries"));
  // The accepted edges: 300 ticks pass where 301 did not, and a window may start and end at the
  // same point.
  ComboAnim* edge = Anim("ComboAnim{PauseTicksOnHit=300;ComboWindow=<0.5,0.5>;}");
  EXPECT_NE(edge, nullptr);
  delete edge;
}

TEST_F(ComboDataTest, ARepeatedTransitionIsDrawnTwiceAsOften) {
  ComboPose* p = Pose(
      "ComboPose{Transitions=[ComboMove{ComboAnimation=@A1;EndPose=@P1;"
      "Transitions=[<@A2,@P2>,<@A3,>,<@A2,@P2>];}];}");
  ASSERT_NE(p, nullptr);
  const ComboMove& move = p->m_transitions[0];
  // The fixed seed makes the 3000 draws the same on each run. Two of the three entries are the
  // same pair, so about 2000 draws should give it. The bounds of 1900 and 2100 lie nearly four
  // standard deviations (about 26 each) from that.
  Random random(7);
  int pair = 0;
  for (int i = 0; i < 3000; ++i) {
    RsRef<ComboAnim> anim;
    RsRef<ComboPose> pose;
    ASSERT_TRUE(DrawComboTransition(move, random, &anim, &pose));
    if (anim == move.m_transitions[0].anim) {
      ++pair;
      EXPECT_TRUE(pose == move.m_transitions[0].pose);
    } else {
      EXPECT_TRUE(pose == move.m_endPose) << "an unset pose ends in the move's own";
    }
  }
  EXPECT_GE(pair, 1900);
  EXPECT_LE(pair, 2100);
  // No transitions: the move's own record; none at all: the move does not start.
  ComboMove plain;
  plain.m_comboAnimation = move.m_comboAnimation;
  RsRef<ComboAnim> anim;
  RsRef<ComboPose> pose;
  EXPECT_TRUE(DrawComboTransition(plain, random, &anim, &pose));
  EXPECT_TRUE(anim == move.m_comboAnimation);
  // With neither transitions nor an animation of its own there is nothing to draw, and the false
  // result is the sign not to start the move.
  EXPECT_FALSE(DrawComboTransition(ComboMove(), random, &anim, &pose));
  delete p;
}

TEST_F(ComboDataTest, TheDamageWindowIsTheHullOfTheHotWeapons) {
  struct Row {
    const char* weapons;
    bool has;
    float start, end;
  } rows[] = {
      {"", false, -1.f, -1.f},
      {"HotWeapon{},HotWeapon{}", false, 0.f, 0.f},
      {"HotWeapon{DamageWindow=<0.2,0.3>;},HotWeapon{DamageWindow=<0.25,0.5>;}", true, 0.2f, 0.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.weapons);
    ComboAnim* a = Anim(std::string("ComboAnim{HotWeapons=[") + row.weapons + "];}");
    ASSERT_NE(a, nullptr);
    // This call comes before the fields are read, because they are a cache that is marked as
    // computed even when the answer is false.
    EXPECT_EQ(a->HasDamageWindow(), row.has);
    EXPECT_TRUE(a->m_damageWindowComputed);
    EXPECT_EQ(a->m_damageWindowStart, row.start);
    EXPECT_EQ(a->m_damageWindowEnd, row.end);
    delete a;
  }
  // With its animation resolved, in seconds of it: 1.2 s long.
  ComboAnim* a = Anim(
      "ComboAnim{Animation=@Clip12;HotWeapons=[HotWeapon{DamageWindow=<0.2,0.3>;},"
      "HotWeapon{DamageWindow=<0.25,0.5>;}];}");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->HasDamageWindow());
  // The same hull as in the last row, scaled by the clip's length: 0.2 × 1.2 = 0.24 and 0.5 × 1.2
  // = 0.6. Without an animation the values stay fractions. The product is rounded, hence the
  // looser float comparison.
  EXPECT_FLOAT_EQ(a->m_damageWindowStart, 0.24f);
  EXPECT_FLOAT_EQ(a->m_damageWindowEnd, 0.6f);
  delete a;
}

TEST_F(ComboDataTest, DirectionsAreClassifiedAgainstTheFacing) {
  CoControllerTrelPlayer* p = Player();
  Entity* e = p->GetOwner();
  // The cosine limit, about 35 degrees either side of the facing. `side` completes a unit vector
  // whose forward part is exactly `c`, which puts two rows right on the limit: both ends are
  // inclusive, forward at c and backward at -c.
  const float c = 0.82f;
  const float side = std::sqrt(1.f - c * c);
  // No direction at all counts as forward. Facing +z, a positive x is left and a negative x is
  // right. The last row points straight ahead but is only 0.81 long; the vector is not normalised
  // first, so it misses 0.82, and with x at 0 it falls to the left.
  struct Row {
    vec3 d;
    Directions expected;
  } rows[] = {
      {{0.f, 0.f, 0.f}, kDIRECTION_Forward},  {{side, 0.f, c}, kDIRECTION_Forward},
      {{side, 0.f, -c}, kDIRECTION_Backward}, {{-1.f, 0.f, 0.5f}, kDIRECTION_Right},
      {{1.f, 0.f, 0.5f}, kDIRECTION_Left},    {{0.f, 0.f, 0.81f}, kDIRECTION_Left},
  };
  for (const Row& row : rows) {
    const float dot = row.d.z;  // facing +z
    SCOPED_TRACE(dot);
    EXPECT_EQ(GetRelativeDirection(e, row.d, c), row.expected);
  }
  // Turned a quarter about up, the facing is +x.
  quat turn;
  quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, 90.f});
  e->GetComponent<CoTransform>()->SetWorldRotation(turn);
  // Before the turn this direction had a dot product of 0 with the facing and would have been a
  // side, so the entity's current rotation must be what is used.
  EXPECT_EQ(GetRelativeDirection(e, {1.f, 0.f, 0.f}, c), kDIRECTION_Forward);
}

}  // namespace
}  // namespace player_test
