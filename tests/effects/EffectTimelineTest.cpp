// The effect resource's timeline: the sort, what assigning a list keeps and frees,
// and the text form with what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Log.h"
#include "support/LogCapture.h"
#include "effects/Effect.h"
#include "effects/EffectEvents.h"
#include "effects/EffectsStartup.h"

namespace {

class EffectTimelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitEffectsGlobals(); }

  // The tests never delete these events: the effect that is given them owns them and also deletes
  // those it drops.
  static Event* At(float start, bool enabled = true) {
    auto* event = new (kMem_Effect) CameraShakeEvent;
    event->m_startTime = start;
    event->m_enabled = enabled;
    return event;
  }
  // Writes, for each event in the effect's order, its position in the list that was given. This
  // needs SetTimeline to leave that list unchanged.
  static std::string Order(const Effect& effect, const Array<Event*>& given) {
    std::string out;
    for (Event* event : effect.Events()) out += std::to_string(given.Find(event)) + " ";
    return out;
  }
};

// Events with equal times may change places, and the expected orders fix exactly how. For 1, 1, 0
// the first entry is exchanged with the last, giving 2 1 0, where a stable sort would give 2 0 1.
TEST_F(EffectTimelineTest, AssigningSortsByStartTimeWithTheExchangeSort) {
  const struct {
    std::vector<float> times;
    const char* order;
  } cases[] = {
      {{1.0f, 1.0f, 0.0f}, "2 1 0 "},
      {{0.0f, 0.0f}, "0 1 "},
      {{0.5f, 0.0f, 0.5f, 0.25f}, "1 3 2 0 "},
  };
  for (const auto& c : cases) {
    Effect effect;
    Array<Event*> given(kMem_Effect);
    for (float t : c.times) given.Add(At(t));
    effect.SetTimeline(given);
    EXPECT_EQ(Order(effect, given), c.order);
  }
}

TEST_F(EffectTimelineTest, DisabledAndNullEntriesGoAndAListOfTheOwnEventsIsKept) {
  Effect effect;
  Array<Event*> given(kMem_Effect);
  given.Add(At(0.f));
  given.Add(nullptr);
  given.Add(At(0.f, false));  // deleted
  given.Add(At(1.f));
  effect.SetTimeline(given);
  ASSERT_EQ(effect.Events().Count(), 2u);
  // Read back and assigned again, with one more: nothing of the current list is lost.
  Array<Event*> again = effect.GetTimeline();
  again.Add(At(0.5f));
  // The list holds events the effect already owns next to a new one. Freeing the current events
  // before taking over the list would leave dangling pointers in it.
  effect.SetTimeline(again);
  ASSERT_EQ(effect.Events().Count(), 3u);
  EXPECT_EQ(effect.Events()[1]->m_startTime, 0.5f);
  // The sorted form takes a disabled event as it stands.
  Array<Event*> sorted(kMem_Effect);
  sorted.Add(At(2.f, false));
  // SetTimeline would have dropped this event, as it did with the disabled one above.
  effect.SetSortedTimeline(sorted);
  ASSERT_EQ(effect.Events().Count(), 1u);
  EXPECT_FALSE(effect.Events()[0]->m_enabled);
}

TEST_F(EffectTimelineTest, TextRoundTripsThroughTheSortedForm) {
  const char text[] =
      "Effect { DurationScale = 2; SortedTimeline = [ SoundEvent { StartTime = 1; SoundCue = "
      "\"Beep\"; }, CameraShakeEvent { StartTime = 0; CameraShake = { Strength = 0.5; }; } ]; }";
  // The length leaves out the terminating null that sizeof counts.
  Effect* effect = ReadEffectText(text, sizeof text - 1, "test");
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(effect->Events().Count(), 2u);
  // Not sorted again: the sound stays first.
  EXPECT_STREQ(effect->Events()[0]->GetType()->GetName().CStr(), "SoundEvent");
  EXPECT_EQ(effect->m_durationScale, 2.f);
  const String written = WriteEffectText(*effect);
  // The saved form is "SortedTimeline" alone.
  EXPECT_NE(strstr(written.CStr(), "SortedTimeline="), nullptr);
  // "Timeline=" is also the tail of "SortedTimeline=", so the search includes the character before
  // the name, either a semicolon or an opening brace.
  EXPECT_EQ(strstr(written.CStr(), ";Timeline="), nullptr);
  EXPECT_EQ(strstr(written.CStr(), "{Timeline="), nullptr);
  Effect* back = ReadEffectText(written.CStr(), written.Length(), "test");
  ASSERT_NE(back, nullptr);
  // Writing what was read back gives the same text, so nothing is lost or changed in saving.
  EXPECT_EQ(WriteEffectText(*back), written);
  // The effects returned by ReadEffectText belong to the caller.
  delete effect;
  delete back;
}

TEST_F(EffectTimelineTest, BadEventsAreNamedAndDroppedAndTooManyRefuseTheEffect) {
  LogCapture log;
  // The value 1e39 is beyond the range of a float, whose largest value is about 3.4e38. As a start
  // time or position it costs the event its place, while the last case keeps its event despite
  // such a scale.
  const struct {
    const char* body;
    uint32_t kept;
  } cases[] = {
      {"NoSuchEvent { StartTime = 0; }, SoundEvent { }", 1},
      {"CoTransform { }, SoundEvent { }", 1},
      {"SoundEvent { StartTime = 1e39; }, SoundEvent { }", 1},
      {"SoundEvent { Position = <0, 1e39, 0>; }", 0},
      {"EffectEvent { DurationScale = 1e39; }", 1},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("Effect { SortedTimeline = [ ") + c.body + " ]; }";
    Effect* effect = ReadEffectText(text.c_str(), uint32_t(text.size()), "bad.Effect");
    ASSERT_NE(effect, nullptr) << c.body;
    EXPECT_EQ(effect->Events().Count(), c.kept) << c.body;
    delete effect;
  }
  // One line for each of the first four cases, where the first event is dropped.
  EXPECT_GE(log.Count("bad.Effect: event 0"), 4);
  std::string many = "Effect { SortedTimeline = [ ";
  // The loop includes its limit and so writes one event more than allowed. Here the whole effect
  // is refused, not just the surplus event.
  for (uint32_t i = 0; i <= Effect::kMaxEvents; ++i) many += "SoundEvent { }, ";
  many += "]; }";
  EXPECT_EQ(ReadEffectText(many.c_str(), uint32_t(many.size()), "many"), nullptr);
}

}  // namespace
