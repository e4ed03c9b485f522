// The damage functions of the "game" script library: each takes exactly its
// arguments and an entity with a damageable, else does nothing and answers
// nothing; and the attack line an attacker speaks by its target.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <string>

#include "WeaponWorld.h"
#include "combat/CombatMessages.h"
#include "combat/DamageScript.h"
#include "combat/stubs/CoVoice.h"
#include "script/LuaScriptState.h"
#include "world/CoControllerAgent.h"

namespace {

using combat_test::WeaponWorldTest;

// Runs Lua calls against named entities in a test world and compares both the answers and the
// state left in the damageable. SetUp makes a new Lua state on top of the base world, and TearDown
// closes it before that world goes. Eval turns the answers of a call into one string, so that a
// table row can set code beside answer. The last test leaves Lua aside: it calls PlayAttackLine
// directly and reads the lines the attacker's CoVoice has collected.
class DamageScriptTest : public WeaponWorldTest {
 protected:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
  }
  void TearDown() override {
    lua_close(L);
    // World() is asked here, so this comes before the base class tears down.
    World()->SetFriendlyFireAllowed(false);
    WeaponWorldTest::TearDown();
  }
  // The answers of `code` (a call), joined by spaces: "" for none.
  std::string Eval(const std::string& code) {
    // The answers lie above this height. Both ways out return to it, so that repeated calls do not
    // pile values up on the Lua stack.
    const int top = lua_gettop(L);
    // The added "return" makes the chunk hand back what the call answers, and LUA_MULTRET keeps
    // all of it. A chunk that fails to load is not run; either failure leaves its message on top.
    if (luaL_loadstring(L, ("return " + code).c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0)) {
      ADD_FAILURE() << lua_tostring(L, -1) << " in " << code;
      lua_settop(L, top);
      return "error";
    }
    std::string out;
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
      if (!out.empty()) out += ' ';
      // Numbers are rounded to the nearest whole, 99.6 to "100". Other types give their type name,
      // so an answer of nil reads "nil" and differs from no answer at all.
      if (lua_isboolean(L, i)) out += lua_toboolean(L, i) ? "true" : "false";
      else if (lua_isnumber(L, i)) out += std::to_string(int(std::lround(lua_tonumber(L, i))));
      else out += lua_typename(L, lua_type(L, i));
    }
    lua_settop(L, top);
    return out;
  }
  CoDamageable* Named(const char* name) {
    CoDamageable* d = Grunt(name, nullptr);
    // Scripts find an entity by this name, so it is set on the owner itself.
    d->GetOwner()->SetName(Name(name));
    return d;
  }
  lua_State* L = nullptr;
};

// The rows run in order on one world. A row that changes nothing expects what the row before it
// left: true after true, false after false.
TEST_F(DamageScriptTest, FriendlyFireFollowsTheScriptLanguagesTruth) {
  struct Row {
    const char* code;
    bool allowed;
  };
  const Row rows[] = {
      {"game.AllowFriendlyFire(0)", true},  // 0 is true in the language
      {"game.AllowFriendlyFire(nil)", false},
      {"game.AllowFriendlyFire(true)", true},
      {"game.AllowFriendlyFire()", true},  // no argument: unchanged
      {"game.AllowFriendlyFire(false)", false},
      {"game.AllowFriendlyFire(1, 2)", false},  // two: unchanged
  };
  for (const Row& r : rows) {
    // The setter gives back no value, not even nil.
    EXPECT_EQ(Eval(r.code), "") << r.code;
    // The flag is read through the script and from the world, so the two must agree.
    EXPECT_EQ(Eval("game.IsFriendlyFireAllowed()"), r.allowed ? "true" : "false") << r.code;
    EXPECT_EQ(World()->IsFriendlyFireAllowed(), r.allowed) << r.code;
  }
  EXPECT_EQ(Eval("game.IsFriendlyFireAllowed(1, 2, 3)"), "false");  // count not examined
}

TEST_F(DamageScriptTest, QueriesAnswerOnlyForADamageableEntityAndTheirCount) {
  CoDamageable* d = Named("Grunt");
  // This entity can be found by name but has no damageable, which keeps its empty answers apart
  // from those for an unknown name.
  Entity* plain = Holder("Plain");
  plain->SetName(Name("Plain"));
  // An empty second string expects no value; "false" is a real answer and only comes for the
  // damageable entity.
  const char* rows[][2] = {
      {"game.GetHealth('Grunt')", "100"},
      {"game.GetHealth('Plain')", ""},
      {"game.GetHealth('Nobody')", ""},
      {"game.GetHealth('Grunt', 1)", ""},
      {"game.GetHealth()", ""},
      {"game.IsDead('Grunt')", "false"},
      {"game.IsDead(7)", ""},
      {"game.TimeSinceLastDamage('Plain')", ""},
      {"game.TimeSinceLastDamage()", ""},
  };
  for (auto& r : rows) EXPECT_EQ(Eval(r[0]), r[1]) << r[0];
  // A dead entity still answers: its health reads 0 rather than nothing.
  d->Kill(kDAMAGE_Normal, nullptr);
  EXPECT_EQ(Eval("game.IsDead('Grunt')"), "true");
  EXPECT_EQ(Eval("game.GetHealth('Grunt')"), "0");
}

TEST_F(DamageScriptTest, DamageEntityGoesThroughTheIntakeFromNobody) {
  CoDamageable* d = Named("Grunt");
  struct Counter : RTTIObject {
    void OnMessage(Message* m) override {
      // The type is checked before the cast below, since other messages reach this listener too.
      if (!IsMessage<DamageMessage>(m)) return;
      ++count;
      attacker = static_cast<DamageMessage*>(m)->m_attacker.Get();
    }
    int count = 0;
    // No entity has this address and it is never followed. Finding null later shows that a message
    // really wrote it.
    Entity* attacker = reinterpret_cast<Entity*>(1);
  } heard;
  d->GetOwner()->AddMessageListener(&heard);
  EXPECT_EQ(Eval("game.DamageEntity('Grunt', 30)"), "");
  // The grunt starts with 100, so a hit of 30 leaves 70.
  EXPECT_EQ(d->GetCurrentHealth(), 70.f);
  EXPECT_EQ(heard.count, 1);
  EXPECT_EQ(heard.attacker, nullptr);
  // Wrong counts or types, and a non-finite amount, change nothing.
  for (const char* code : {"game.DamageEntity('Grunt')", "game.DamageEntity('Grunt', 30, 1)",
                           "game.DamageEntity('Grunt', {})", "game.DamageEntity('Grunt', 0/0)",
                           "game.DamageEntity('Grunt', 1/0)", "game.DamageEntity('Nobody', 30)"}) {
    // In Lua 0/0 is a NaN and 1/0 an infinity. Eval also reports script errors, so these calls
    // must return normally as well as leave the health alone.
    Eval(code);
    EXPECT_EQ(d->GetCurrentHealth(), 70.f) << code;
  }
  // The listener is a local of this test and must be off the entity before it goes out of scope.
  d->GetOwner()->RemoveMessageListener(&heard);
  // The world's time minus the step of the hit.
  for (int i = 0; i < 30; ++i) World()->Step();
  // Thirty steps of 1/30 s make one second, which Eval rounds to a whole number.
  EXPECT_EQ(Eval("game.TimeSinceLastDamage('Grunt')"), "1");
  EXPECT_EQ(Eval("game.RestoreHealth('Grunt')"), "");
  EXPECT_EQ(d->GetCurrentHealth(), 100.f);
}

TEST_F(DamageScriptTest, TheResponseOverrideIsSetByNameAndClearedByEmptiness) {
  // The manager's shutdown closes it.
  auto* names =
      new RsFakeContainer("tables", {{"Gameplay/Combat/Grunt", DamageResponseTableDescriptor()}});
  // The container knows one name, the one used below. The test stops here if it cannot be
  // registered.
  ASSERT_TRUE(names->EnsureRegistered());
  Rs_RegisterFileNames(0, names);
  CoDamageable* d = Named("Grunt");
  Eval("game.SetDamageResponsesOverride('Grunt', 'Gameplay/Combat/Grunt')");
  EXPECT_FALSE(d->DamageResponsesOverride().IsNull());
  Eval("game.SetDamageResponsesOverride('Grunt')");  // one argument: unchanged
  EXPECT_FALSE(d->DamageResponsesOverride().IsNull());
  Eval("game.SetDamageResponsesOverride('Grunt', '')");
  EXPECT_TRUE(d->DamageResponsesOverride().IsNull());
  // The override is set again so that nil has something to clear.
  Eval("game.SetDamageResponsesOverride('Grunt', 'Gameplay/Combat/Grunt')");
  Eval("game.SetDamageResponsesOverride('Grunt', nil)");
  EXPECT_TRUE(d->DamageResponsesOverride().IsNull());
}

TEST_F(DamageScriptTest, TheAttackLineFollowsTheTargetsFactionAndHealth) {
  CoDamageable* attacker = Grunt("Attacker", nullptr);
  auto* voice = new (kMem_Entity) CoVoice;
  attacker->GetOwner()->AddComponent(voice);
  struct Row {
    FactionType faction;
    bool player;
    float health;
    const char* line;  // null: none
  };
  // The faction picks the letter at the end. A player with 10 health gets the low-health line, one
  // with 50 the ordinary one; factions C and Neutral have no line, even for a weak player.
  const Row rows[] = {
      {kFT_A, false, 100.f, "DT_AttackingUnits_A"},
      {kFT_L, false, 10.f, "DT_AttackingUnits_L"},  // low health counts for avatars only
      {kFT_B, true, 10.f, "DT_AttackingLowHealthAvatar_B"},
      {kFT_D, true, 50.f, "DT_AttackingUnits_D"},
      {kFT_C, true, 10.f, nullptr},
      {kFT_Neutral, false, 100.f, nullptr},
  };
  for (const Row& r : rows) {
    CoDamageable* target = Grunt("Target", nullptr, {0, 0, 2}, 1);
    target->GetOwner()->GetComponent<CoTeam>()->SetFaction(r.faction);
    // The controller component is what makes the target count as an avatar.
    if (r.player)
      target->GetOwner()->AddComponent(
          static_cast<Component*>(CoControllerPlayer::StaticType()->Create()));
    target->SetCurrentHealth(r.health);
    // The voice keeps the lines of earlier rows, so each row counts from here.
    const uint32_t before = voice->GetTriggered().Count();
    PlayAttackLine(attacker, target->GetOwner());
    if (!r.line) {
      EXPECT_EQ(voice->GetTriggered().Count(), before) << int(r.faction);
      continue;
    }
    // This must stop the test on failure, because the next line reads the entry at that index.
    ASSERT_EQ(voice->GetTriggered().Count(), before + 1) << r.line;
    EXPECT_STREQ(voice->GetTriggered()[before].CStr(), r.line);
  }
  // No team, no target or no voice: nothing.
  Entity* loner = Holder("Loner");
  PlayAttackLine(attacker, loner);
  PlayAttackLine(attacker, nullptr);
  PlayAttackLine(nullptr, loner);
  // The choice takes the target alone; the attacker has no part in it.
  EXPECT_EQ(ChooseAttackLine(loner), nullptr);
}

}  // namespace
