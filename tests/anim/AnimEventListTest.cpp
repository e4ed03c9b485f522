/*
 * Runs event lists through sorting, window queries, merging into the global list and the text
 * form, using a fake container whose names stand for animation and list resources. The fixture
 * registers those names first, because the helpers turn names into handles through the manager.
 * Entries built by hand go into a list with SetEvents, and the descriptor's write and read
 * functions then carry that list to text and back. The global list is shared by the whole process,
 * so it is reset both before and after a test.
 */
#include "anim/AnimEventList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "core/Thread.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "support/LogCapture.h"

namespace {

class AnimEventListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    m = new Rs_InstanceMgr;
    AnimEventList::ResetGlobal();
    std::vector<RsFakeContainer::Item> items;
    for (const char* n : {"A", "B", "zebra", "Apple", "mango", "Walk"})
      items.push_back({n, RegisterAnimResourceType()});
    for (const char* n : {"First", "Second"}) items.push_back({n, AnimEventListDescriptor()});
    files = std::make_unique<RsFakeContainer>("anims", items);
    ASSERT_TRUE(files->EnsureRegistered());
    // The names have to be registered before a test calls Anim or ListResource, which resolve them
    // by name.
    Rs_RegisterFileNames(0, files.get());
  }
  void TearDown() override {
    // The global list points at events that belong to the merged lists, so it is emptied while
    // those lists still exist.
    AnimEventList::ResetGlobal();
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      // The exchange leaves the entry empty, so it no longer refers to the object deleted below.
      // The lowest bit of the word is no part of the address and is masked off: 0x1001 gives the
      // pointer 0x1000.
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    (void)files.release();  // the manager's shutdown closed it
  }
  static RsHandle Anim(const char* name) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, RegisterAnimResourceType());
    return h;
  }
  // Makes a new event per call, so two entries don't share one. A list takes over the events it
  // keeps; the event of an entry that SetEvents drops stays with the test.
  static AnimEventList::EventData Entry(RsHandle anim, float time) {
    AnimEventList::EventData e;
    e.m_anim.SetHandle(anim);
    e.m_time = time;
    e.m_event = new AnimEvent_LoopWindow;
    return e;
  }
  // A list resource named `name` holding the entries.
  RsHandle ListResource(const char* name, const Array<AnimEventList::EventData>& entries) {
    auto* list = new (kMem_GameRsrc) AnimEventList;
    list->SetEvents(entries);
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, AnimEventListDescriptor());
    EXPECT_TRUE(RsHandleIsValid(h)) << name;
    // From here the manager's entry holds the list, and TearDown deletes it through its
    // descriptor, so tests using this helper must not delete it.
    m->SetObject(RsHandleIndex(h), list);
    return h;
  }
  static std::string Write(const AnimEventList& list) {
    TextOutputDataStream* out = TextOutputDataStream::Create();
    out->Reset();
    AnimEventListDescriptor()->GetWriteFn()(&list, *out);
    std::string text = out->GetText().CStr();
    delete out;
    return text;
  }
  // The slot starts at null, so a read that stores nothing returns null. The caller owns the list
  // and deletes it.
  static AnimEventList* Read(const std::string& text) {
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    void* slot = nullptr;
    AnimEventListDescriptor()->GetReadFn()(&slot, in);
    return static_cast<AnimEventList*>(slot);
  }

  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> files;
};

TEST_F(AnimEventListTest, SetEventsSortsByAnimationThenTimeAndDropsEntriesWithout) {
  const RsHandle a = Anim("A"), b = Anim("B");
  // The expected order below rests on A having the lower index. The shift leaves out the low four
  // bits, which hold flags such as the valid bit.
  ASSERT_LT(a >> 4, b >> 4);
  Array<AnimEventList::EventData> in;
  in.Add(Entry(a, 0.5f));
  in.Add(Entry(b, 0.1f));
  in.Add(Entry(a, 0.2f));
  AnimEventList::EventData none = Entry(kRsNullHandle, 0.3f);
  in.Add(none);
  AnimEventList list;
  list.SetEvents(in);
  // SetEvents left out the entry with the null handle and did not take its event, so it is deleted
  // here.
  delete none.m_event;
  ASSERT_EQ(list.SortedEvents().Count(), 3u);
  EXPECT_EQ(list.SortedEvents()[0].m_time, 0.2f);
  EXPECT_EQ(list.SortedEvents()[1].m_time, 0.5f);
  // B's event has the earliest time, 0.1, but comes last because the animation is compared before
  // the time.
  EXPECT_EQ(list.SortedEvents()[2].m_anim.GetHandle(), b);
  // The lookup gives the position of an animation's first entry: A fills 0 and 1, so B starts at
  // 2.
  EXPECT_EQ(list.Lookup().FindValue(a), 0);
  EXPECT_EQ(list.Lookup().FindValue(b), 2);
  // The valid bit belongs to the key: the same index without it is another key.
  EXPECT_FALSE(list.HasEvents(a & ~1u));

  struct Window {
    float t0, t1;
    std::vector<float> times;
  };
  // A window includes its start and excludes its end: 0.2 to 0.5 yields the event at 0.2 but not
  // the one at 0.5. Equal ends yield nothing, and a start after the end does not wrap around.
  const Window windows[] = {
      {0.2f, 0.5f, {0.2f}}, {0.5f, 0.5f, {}}, {0.6f, 0.1f, {}}, {0.0f, 10.0f, {0.2f, 0.5f}}};
  for (const Window& w : windows) {
    Array<AnimEvent*> out;
    list.CollectEvents(a, w.t0, w.t1, out);
    ASSERT_EQ(out.Count(), w.times.size()) << w.t0 << " " << w.t1;
    // Comparing from index 0 works because A's entries lead the sorted array and each non-empty
    // window here starts with A's first one. A window that began later would need an offset.
    for (uint32_t i = 0; i < out.Count(); ++i) EXPECT_EQ(out[i], list.SortedEvents()[i].m_event);
  }
}

TEST_F(AnimEventListTest, MergingTwiceAddsOnceAndSharesTheEvents) {
  const RsHandle a = Anim("A"), b = Anim("B");
  Array<AnimEventList::EventData> one, two;
  one.Add(Entry(a, 0.25f));
  two.Add(Entry(a, 0.25f));
  two.Add(Entry(b, 1.0f));
  const RsHandle first = ListResource("First", one), second = ListResource("Second", two);
  // The checks count steps from this value, so they don't depend on what earlier tests did to the
  // generation.
  const int32_t generation = AnimEventList::GlobalGeneration();
  EXPECT_FALSE(AnimEventList::HasGlobalEvents(a));
  Array<AnimEvent*> untouched;
  // The element put in beforehand shows that a query without matches neither clears the caller's
  // array nor adds to it.
  untouched.Add(nullptr);
  AnimEventList::CollectGlobalEvents(a, 0.0f, 1.0f, untouched);
  EXPECT_EQ(untouched.Count(), 1u);

  EXPECT_TRUE(AnimEventList::MergeIntoGlobal(first));
  // A list already merged is refused and leaves the generation alone, which is why two calls move
  // it by one.
  EXPECT_FALSE(AnimEventList::MergeIntoGlobal(first));
  EXPECT_EQ(AnimEventList::GlobalGeneration(), generation + 1);
  EXPECT_TRUE(AnimEventList::MergeIntoGlobal(second));
  EXPECT_EQ(AnimEventList::GlobalGeneration(), generation + 2);
  EXPECT_FALSE(AnimEventList::MergeIntoGlobal(kRsNullHandle));
  EXPECT_TRUE(AnimEventList::HasGlobalEvents(b));

  // Both lists' events at the same time of A are kept: the objects themselves.
  Array<AnimEvent*> out;
  AnimEventList::CollectGlobalEvents(a, 0.0f, 0.5f, out);
  ASSERT_EQ(out.Count(), 2u);
  auto* l1 = static_cast<AnimEventList*>(rs_ref::Loaded(first));
  auto* l2 = static_cast<AnimEventList*>(rs_ref::Loaded(second));
  EXPECT_EQ(out[0], l1->SortedEvents()[0].m_event);
  EXPECT_EQ(out[1], l2->SortedEvents()[0].m_event);
  // Forgetting the global list leaves the merged lists' events to them (no double
  // delete at teardown, which the sanitizer build would report).
}

TEST_F(AnimEventListTest, TextWritesTheTableSortedCaseBlindAndReadsBack) {
  const RsHandle z = Anim("zebra"), a = Anim("Apple"), m2 = Anim("mango");
  Array<AnimEventList::EventData> in;
  in.Add(Entry(z, 0.1f));
  in.Add(Entry(a, 0.2f));
  in.Add(Entry(m2, 0.3f));
  AnimEventList list;
  list.SetEvents(in);
  const std::string text = Write(list);
  const size_t pa = text.find("@Apple"), pm = text.find("@mango"), pz = text.find("@zebra");
  const size_t lut = text.find("_EventLUT");
  ASSERT_NE(lut, std::string::npos) << text;
  // The leading brace or semicolon makes this match a field called exactly "Events"; a plain
  // search would also hit "_SortedEvents=".
  EXPECT_EQ(text.find("{Events="), std::string::npos) << text;
  EXPECT_EQ(text.find(";Events="), std::string::npos) << text;
  // The names occur in the entries too, so the search starts at the table to compare the order of
  // its keys.
  const size_t ta = text.find("@Apple", lut), tm = text.find("@mango", lut),
               tz = text.find("@zebra", lut);
  EXPECT_LT(ta, tm) << text;
  EXPECT_LT(tm, tz) << text;
  (void)pa, (void)pm, (void)pz;

  AnimEventList* back = Read(text);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->SortedEvents().Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->SortedEvents()[i].m_anim.GetHandle(),
              list.SortedEvents()[i].m_anim.GetHandle());
    EXPECT_EQ(back->SortedEvents()[i].m_time, list.SortedEvents()[i].m_time);
    ASSERT_NE(back->SortedEvents()[i].m_event, nullptr);
  }
  EXPECT_EQ(back->Lookup().FindValue(m2), list.Lookup().FindValue(m2));
  // Writing the copy again also catches differences in fields that the checks above don't name.
  EXPECT_EQ(Write(*back), text);
  delete back;
}

TEST_F(AnimEventListTest, BadEntriesAreDroppedAndNamedWhileReadingGoesOn) {
  const RsHandle a = Anim("Walk");
  Array<AnimEventList::EventData> in;
  for (float t : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}) in.Add(Entry(a, t));
  AnimEventList list;
  list.SetEvents(in);
  std::string text = Write(list);
  // The fourth entry names a class nobody registered, the second's time overflows.
  size_t at = 0;
  // Each round searches from one past the last match, so four rounds end at the fourth entry,
  // which the log calls index 3.
  for (int i = 0; i < 4; ++i) at = text.find("AnimEvent_LoopWindow", at + 1);
  text.replace(at, strlen("AnimEvent_LoopWindow"), "AnimEvent_Foo");
  const size_t t2 = text.find("0.2");
  ASSERT_NE(t2, std::string::npos) << text;
  // 1e39 is above the largest float, about 3.4e38.
  text.replace(t2, 3, "1e39");
  LogCapture log;
  AnimEventList* back = Read(text);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(log.Contains("_SortedEvents[3]: unknown event class 'AnimEvent_Foo'")) << text;
  EXPECT_TRUE(log.Contains("_SortedEvents[1]: time is not a number")) << text;
  // Entries 1 and 3 are gone, leaving 0.1, 0.3 and 0.5, so the last one now sits at index 2.
  ASSERT_EQ(back->SortedEvents().Count(), 3u);
  EXPECT_EQ(back->SortedEvents()[2].m_time, 0.5f);
  Array<AnimEvent*> out;
  back->CollectEvents(a, 0.0f, 1.0f, out);
  EXPECT_EQ(out.Count(), 3u);
  delete back;

  // A table index outside the entries is dropped.
  std::string lut = Write(list);
  // Read from the inside out: find the table, then the animation's key in it, then the sign before
  // its index. Walk is the sole animation, so the two characters replaced are "=0".
  const size_t eq = lut.find("=", lut.find("@Walk", lut.find("_EventLUT")));
  lut.replace(eq, 2, "=7");
  log.Clear();
  back = Read(lut);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(log.Contains("_EventLUT: index 7 outside the 5 entries")) << lut;
  // Queries depend on the table: without its key the animation counts as having no events.
  EXPECT_FALSE(back->HasEvents(a));
  delete back;

  // Entries read through "Events" and then replaced by "_SortedEvents" give their
  // events back (the leak check of the test run sees any that were lost).
  const std::string stored = Write(list);
  const size_t open = stored.find('{');
  ASSERT_NE(open, std::string::npos) << stored;
  std::string both = stored;
  // Placed right after the opening brace, "Events" is read before "_SortedEvents". The later field
  // replaces the earlier one, so five entries remain and not six.
  both.insert(open + 1,
              "Events=[AnimEventList::EventData{Anim=@Walk;Event=AnimEvent_LoopWindow{};"
              "Time=0.3;}];");
  back = Read(both);
  ASSERT_NE(back, nullptr) << both;
  EXPECT_EQ(back->SortedEvents().Count(), 5u);
  delete back;
}

}  // namespace
