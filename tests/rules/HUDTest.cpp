// The heads-up display base: notices shown in turn with their holds, immediate
// notices, the fade hold, slots, and the "hud" functions on the local player's
// display.
#include "rules/HUD.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "world/WorldTestClasses.h"
#include "core/LineCode.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "support/LogCapture.h"
#include "world/CoControllerAgent.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/RegionEntityServices.h"

namespace {

// Records each notice shown with the time it was shown.
class NoticeHUD : public HUD {
 public:
  // The stamp comes from std::to_string, which prints six decimals, hence "2.500000" in the
  // expected lists.
  void ShowNotice(const String& text) override {
    shown.push_back(std::to_string(time) + " " + text.CStr());
  }
  float time = 0.f;
  std::vector<std::string> shown;
};

// Global, so that the query lambda can read it without a capture.
bool g_fadeHolds = false;

// Time moves on after each update, so a notice carries the time at which its step began. A
// remainder shorter than half a second is dropped.
void RunFor(NoticeHUD& hud, float seconds) {
  for (int i = 0; i < int(seconds / 0.5f); ++i) {
    hud.Update(0.5f);
    hud.time += 0.5f;
  }
}

TEST(HUDTest, QueuedNoticesHoldTwoTwoThenFourSecondsEachFollowedByOneEmptyUpdate) {
  int jump = -1;
  LineCode::FromText(jump, "HUD_TEST_JOINED");
  NoticeHUD hud;
  // With a valid line code, its text and the given string are joined into one notice.
  hud.PostNotice(jump, WString(u"Ana"), false);
  // A line code of -1 means none, and the string is shown alone.
  hud.PostNotice(-1, WString(u"Bo"), false);
  // An index past the end of the table still queues a notice, shown with a placeholder text.
  hud.PostNotice(int(LineCode::Count()) + 5, WString(), false);
  EXPECT_EQ(hud.GetQueuedNotices(), 3u);
  RunFor(hud, 12.f);
  // The first notice holds 2 seconds: the updates at 0.5 to 2.0 bring the hold to 0 and the one at
  // 2.5 passes it, showing an empty text and then the next notice. The third holds 4 seconds, from
  // 5.0, and is cleared at 9.5.
  const std::vector<std::string> expected = {
      "0.000000 HUD_TEST_JOINEDAna", "2.500000 ", "2.500000 Bo", "5.000000 ",
      "5.000000 <unknown linecode>", "9.500000 "};
  EXPECT_EQ(hud.shown, expected);
}

TEST(HUDTest, AnImmediateNoticeReplacesTheShownOneForHalfASecond) {
  NoticeHUD hud;
  hud.PostNotice(-1, WString(u"queued"), false);
  hud.Update(0.5f);
  hud.time = 1.f;
  // An immediate notice is shown inside PostNotice itself, without waiting for an update, so it
  // carries the time 1.0.
  hud.PostNotice(-1, WString(u"now"), true);
  EXPECT_STREQ(hud.GetCurrentNotice().CStr(), "now");
  EXPECT_EQ(hud.GetNoticeHold(), HUD::kImmediateNoticeSeconds);
  hud.Update(0.5f);
  hud.time = 1.5f;
  // The update before this one used up the half second exactly and left the notice standing; this
  // one clears it. The replaced notice does not return.
  hud.Update(0.5f);
  EXPECT_EQ(hud.shown, (std::vector<std::string>{"0.000000 queued", "1.000000 now", "1.500000 "}));
}

TEST(HUDTest, NothingAdvancesWhileTheFadeHolds) {
  HUD::SetFadeHoldQuery([] { return g_fadeHolds; });
  NoticeHUD hud;
  hud.GetSlot(1).active = true;
  hud.GetSlot(1).duration = 1.f;
  hud.SetDisplayText("text", 1.f);
  hud.PostNotice(-1, WString(u"x"), false);
  g_fadeHolds = true;
  // Ten seconds would outlast the one-second slot and text, so anything still advancing under the
  // fade would show.
  for (int i = 0; i < 10; ++i) hud.Update(1.f);
  EXPECT_TRUE(hud.shown.empty());
  EXPECT_TRUE(hud.GetSlot(1).active);
  EXPECT_EQ(hud.GetSlot(1).elapsed, 0.f);
  EXPECT_STREQ(hud.GetDisplayText().CStr(), "text");
  g_fadeHolds = false;
  hud.Update(1.f);
  hud.Update(1.f);
  EXPECT_FALSE(hud.GetSlot(1).active);
  EXPECT_STREQ(hud.GetDisplayText().CStr(), "");
  // The notice appeared once the fade let go, and two seconds are not enough to clear it again.
  EXPECT_EQ(hud.shown.size(), 1u);
  // The query is shared by all displays and would otherwise stay installed for the tests that
  // follow.
  HUD::SetFadeHoldQuery(nullptr);
}

// ---- The "hud" functions ----

class HudFunctionsTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    ResetScriptMisuseReports();
    L = luaL_newstate();
    ASSERT_TRUE(OpenScriptLibrary(L, "hud"));
  }
  // Takes things down in the reverse order of SetUp, so the Lua state closes while the rules are
  // still there.
  void TearDown() override {
    lua_close(L);
    RulesTest::TearDown();
  }
  // The local player with a display whose four slots are showing.
  HUD* MakePlayer() {
    Entity* player = MakeEntity("Player");
    auto* controller = static_cast<CoControllerPlayer*>(CoControllerPlayer::StaticType()->Create());
    player->AddComponent(controller);
    m_rules.GetPlayers().Add(EntityRef(player));
    auto* hud = static_cast<HUD*>(controller->CreateHUD());
    ShowAll(hud);
    return hud;
  }
  // Starting from all slots showing makes each cleared one visible as a 0.
  static void ShowAll(HUD* hud) {
    for (int i = 0; i < HUD::kSlotCount; ++i) hud->GetSlot(i).active = true;
  }
  // Slot 0 is the leftmost digit, so "1011" means that slot 1 was cleared.
  static std::string Active(HUD* hud) {
    std::string out;
    for (int i = 0; i < HUD::kSlotCount; ++i) out += hud->GetSlot(i).active ? '1' : '0';
    return out;
  }
  void Do(const char* chunk) { ASSERT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1); }
  lua_State* L = nullptr;
};

TEST_F(HudFunctionsTest, CallsClearTheSlotOfTheirPriority) {
  // No local display yet: nothing happens, nothing is raised.
  Do("hud.ClearLineCodeDisplay() hud.DisplayText('x', true, 9)");
  HUD* hud = MakePlayer();
  EXPECT_EQ(GetLocalPlayerHUD(), hud);
  struct Case {
    const char* chunk;
    const char* active;
  };
  // Clearing without a priority, with nil or with 4 empties every slot, while 0 to 3 picks one.
  // The display calls clear the slot they name and fall back to slot 2 when the priority is left
  // out or nil, hence "1101".
  const Case cases[] = {
      {"hud.ClearLineCodeDisplay(nil)", "0000"},
      {"hud.ClearLineCodeDisplay()", "0000"},
      {"hud.ClearLineCodeDisplay(4)", "0000"},
      {"hud.ClearLineCodeDisplay(1)", "1011"},
      {"hud.DisplayLineCode('HUD_TEST_LINE')", "1101"},
      {"hud.DisplayLineCode('HUD_TEST_LINE', false, 0)", "0111"},
      {"hud.DisplayLineCodeWithDuration('HUD_TEST_LINE', 3, 3)", "1110"},
      {"hud.DisplayText('hello', true, nil)", "1101"},
      // Wrong counts do nothing.
      {"hud.DisplayText()", "1111"},
      {"hud.DisplayLineCodeWithDuration('A')", "1111"},
      {"hud.ClearLineCodeDisplay(1, 2)", "1111"},
  };
  for (const Case& c : cases) {
    ShowAll(hud);
    Do(c.chunk);
    EXPECT_EQ(Active(hud), c.active) << c.chunk;
  }
}

TEST_F(HudFunctionsTest, APriorityWithoutASlotIsRefusedOnTheLuaChannel) {
  HUD* hud = MakePlayer();
  // Clearing is tried with 5 because it accepts 4 as all slots; for the display calls 4 is already
  // out of range.
  for (const char* chunk :
       {"hud.DisplayText('x', true, 7)", "hud.DisplayLineCode('A', true, -1)",
        "hud.ClearLineCodeDisplay(5)", "hud.DisplayLineCodeWithDuration('A', 1, 4)"}) {
    // A new capture for each call, so a message from the previous one cannot count for this one.
    LogCapture log;
    ShowAll(hud);
    Do(chunk);
    EXPECT_EQ(Active(hud), "1111") << chunk;
    bool refused = false;
    for (const LogCapture::Line& line : log.Lines())
      refused = refused || (line.channel == kLogCh_Lua &&
                            line.text.find("priority outside 0 to 3") != std::string::npos);
    EXPECT_TRUE(refused) << chunk;
  }
}

}  // namespace

namespace {

// The player controller's display slots: each step advances the display; the
// display's entity and its hiding pass through, and without a display nothing
// happens.
TEST_F(HudFunctionsTest, ThePlayersControllerAdvancesAndSteersItsDisplay) {
  Entity* player = MakeEntity("Player");
  auto* controller = static_cast<CoControllerPlayer*>(CoControllerPlayer::StaticType()->Create());
  player->AddComponent(controller);
  // No display yet: the slots do nothing.
  controller->SetHUDHidden(true);
  controller->SetHUDEntity(player);
  controller->Tick(1.f);
  EXPECT_EQ(controller->GetHUD(), nullptr);

  auto* hud = static_cast<HUD*>(controller->CreateHUD());
  // One and a half seconds against ticks of one: half a second is left after the first tick, and
  // the second ends the text.
  hud->SetDisplayText("text", 1.5f);
  controller->Tick(1.f);
  EXPECT_STREQ(hud->GetDisplayText().CStr(), "text");
  controller->Tick(1.f);
  EXPECT_STREQ(hud->GetDisplayText().CStr(), "");

  Entity* other = MakeEntity("Other");
  controller->SetHUDEntity(other);
  EXPECT_EQ(hud->GetOwner(), other);
  // Null is accepted and leaves the display without an owner.
  controller->SetHUDEntity(nullptr);
  EXPECT_EQ(hud->GetOwner(), nullptr);
}

// Globals, because the hooks are passed as plain function pointers and cannot capture locals.
int g_listenersMade = 0;
int g_listenersEnded = 0;
float g_listenerRadius = 0.f;

// The player's region listener comes from the installed hooks once a transform
// is there, and ends with the attachment; without hooks there is none.
TEST_F(HudFunctionsTest, ThePlayersRegionListenerComesFromTheRegionsHooks) {
  // The address of the counter serves as a recognisable listener: the end hook compares it and
  // nothing here reads through it.
  auto make = [](CoControllerPlayer*, float radius) -> void* {
    ++g_listenersMade;
    g_listenerRadius = radius;
    return &g_listenersMade;
  };
  auto end = [](void* listener) {
    EXPECT_EQ(listener, &g_listenersMade);
    ++g_listenersEnded;
  };
  for (bool hooks : {false, true}) {
    SCOPED_TRACE(hooks);
    g_listenersMade = g_listenersEnded = 0;
    // The unary plus turns each lambda into a function pointer, without which the conditional has
    // no common type with nullptr.
    CoControllerPlayer::SetRegionListenerHooks(hooks ? +make : nullptr, hooks ? +end : nullptr);
    Entity* player = MakeEntity("Player");
    // The transform has to be on the entity before the controller is added, since the listener is
    // made only once there is one.
    if (!player->GetComponent<CoTransform>())
      player->AddComponent(static_cast<Component*>(CoTransform::StaticType()->Create()));
    auto* controller = static_cast<CoControllerPlayer*>(CoControllerPlayer::StaticType()->Create());
    player->AddComponent(controller);
    EXPECT_EQ(controller->GetRegionListener() != nullptr, hooks);
    EXPECT_EQ(g_listenersMade, hooks ? 1 : 0);
    if (hooks) {
      EXPECT_EQ(g_listenerRadius, CoControllerPlayer::kRegionRadius);
    }
    // Called directly, so that the end of the listener can be checked while the controller is
    // still at hand.
    controller->OnDetach();
    EXPECT_EQ(controller->GetRegionListener(), nullptr);
    EXPECT_EQ(g_listenersEnded, hooks ? 1 : 0);
  }
  // Start-up's hooks back for the tests after this one.
  InstallRegionEntities();
}

}  // namespace
