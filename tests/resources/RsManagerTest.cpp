/*
 * Exercises how resource objects are turned into stored text and back, how a loaded one is
 * reloaded, and how a class's attribute list drives its text form. The stored form is a four-byte
 * little-endian length followed by that many characters of text, which open with the integer 1.
 * SaveText produces it; LoadText, LoadObject and ConstructObject take it apart and pass the text
 * to the type's read function with a slot that holds either a default object or null. The read
 * function may fill the held object or put a new one in the slot, and what the slot ends up with
 * is the result.
 */
#include "resources/RsManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RsInstanceFixture.h"
#include "reflect/TextInputDataStream.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"

namespace {

TEST(RsObjectManager, TextFormRoundTrip) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  RsDemoRecord list;
  list.m_count = 7;
  list.m_scale = 0.25f;
  list.m_title = "Harbour Town";
  Array<uint8_t> stored(kMem_Temp1);
  Rs_ObjectManagerBase::SaveText(t.record, &list, &stored);
  // The length bytes are indexed next and the text is taken from offset 4, so there has to be more
  // than the length word before going on.
  ASSERT_GT(stored.Count(), 4u);
  const uint32_t n = uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 |
                     uint32_t(stored[3]) << 24;
  EXPECT_EQ(n, stored.Count() - 4);  // little-endian length, then exactly the text
  const std::string text(reinterpret_cast<const char*>(stored.Data()) + 4, n);
  EXPECT_EQ(text.rfind("1", 0), 0u);  // the leading integer 1

  MemFile file("stored", stored.Data(), stored.Count(), true);
  auto* back = static_cast<RsDemoRecord*>(
      t.record->GetManager()->LoadObject(nullptr, t.record, nullptr, nullptr, &file, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_count, 7);
  EXPECT_FLOAT_EQ(back->m_scale, 0.25f);
  EXPECT_STREQ(back->m_title.CStr(), "Harbour Town");
  EXPECT_EQ(t.record->GetManager()->GetObjectMemory(t.record, back), sizeof(RsDemoRecord));
  t.record->GetManager()->DeleteObject(t.record, back);
  t.record->GetManager()->DeleteObject(t.record, nullptr);  // ignored

  // ConstructObject reads the first buffer's file.
  Array<MemFile*> files(kMem_Temp1);
  MemFile again("stored", stored.Data(), stored.Count(), true);
  files.Add(&again);
  back = static_cast<RsDemoRecord*>(
      t.record->GetManager()->ConstructObject(nullptr, t.record, nullptr, nullptr, files, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_count, 7);
  delete back;
}

TEST(RsObjectManager, AbstractTypesStartFromAnEmptySlot) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  RsDemoEscort escort;
  escort.m_level = 3;
  escort.m_guards = 5;
  Array<uint8_t> stored(kMem_Temp1);
  Rs_ObjectManagerBase::SaveText(t.mission, &escort, &stored);
  auto* back = static_cast<RsDemoMission*>(Rs_ObjectManagerBase::LoadText(
      t.mission->GetManager(), t.mission, stored.Data(), stored.Count()));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetType(), RsDemoEscort::StaticType());  // the text named the subclass
  EXPECT_EQ(static_cast<RsDemoEscort*>(back)->m_guards, 5);
  // The manager can't build an object of an abstract type, so loading has to begin with a null
  // slot and let the class named in the text decide what is created.
  EXPECT_EQ(t.mission->GetManager()->CreateObject(t.mission), nullptr);
  t.mission->GetManager()->DeleteObject(t.mission, back);

  // A text naming a class of another family is refused, not handed out as a mission.
  LogCapture log;
  RsDemoRecord other;
  stored.Clear();
  Rs_ObjectManagerBase::SaveText(t.record, &other, &stored);
  EXPECT_EQ(Rs_ObjectManagerBase::LoadText(t.mission->GetManager(), t.mission, stored.Data(),
                                           stored.Count()),
            nullptr);
  EXPECT_TRUE(log.Contains("is not a RsDemoMission"));
}

// Which slot the read function is handed, for each kind of manager and flag.
void* g_slotSeen = reinterpret_cast<void*>(1);
// Notes what the slot held on entry and leaves it alone, so LoadText returns exactly the object,
// or null, that it had prepared.
void RecordSlot(void** slot, InputDataStream&) { g_slotSeen = *slot; }

TEST(RsObjectManager, DefaultObjectOrEmptySlot) {
  // The managers come before the descriptors that point to them, and the descriptors before the
  // registry, so that on leaving the test each is destroyed before what it refers to.
  RsObjectManager<RsDemoRecord> objects;
  RsAbstractObjectManager<RsDemoMission> abstracts;
  Rs_Descriptor plain("P", "p", "", 4, kRsCat_Game, 0, 0, 0, &objects);
  Rs_Descriptor noDefault("N", "n", "", 4, kRsCat_Game, kRsFlag_NoDefaultObject, 0, 0, &objects);
  Rs_Descriptor abstract("A", "a", "", 4, kRsCat_Game, 0, 0, 0, &abstracts);
  Rs_DescriptorRegistry registry;
  for (Rs_Descriptor* d : {&plain, &noDefault, &abstract})
    registry.Add(d, nullptr, nullptr, &RecordSlot);
  // The smallest stored form that still reaches the read function: length 1, then the single
  // character '1' and no object text.
  const uint8_t stored[] = {1, 0, 0, 0, '1'};
  struct Case {
    Rs_Descriptor* type;
    bool expectObject;
  } cases[] = {{&plain, true}, {&noDefault, false}, {&abstract, false}};
  for (const Case& c : cases) {
    // A non-null marker that is no real object. If the read function were not called, the marker
    // would stay and one of the two checks below would fail: the first for the types that expect
    // null, the second for the plain type.
    g_slotSeen = reinterpret_cast<void*>(1);
    void* object =
        Rs_ObjectManagerBase::LoadText(c.type->GetManager(), c.type, stored, sizeof stored);
    EXPECT_EQ(g_slotSeen != nullptr, c.expectObject) << c.type->GetName();
    EXPECT_EQ(object, g_slotSeen);
    // Only the plain type yields an object, and it is an RsDemoRecord, so the cast holds; for the
    // other two this deletes null, which does nothing.
    delete static_cast<RsDemoRecord*>(object);
  }
  registry.FreeExtensionLists();
}

TEST(RsObjectManager, BrokenStoredFormsNeverReadPastTheirBytes) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  LogCapture log;
  struct Case {
    const char* what;
    // Built with an explicit size because the length word contains zero bytes, which would end a
    // plain C string. The literals are split after the length word because a hex escape takes in
    // every hex digit that follows: "\x00" written directly before "1" would become one escape.
    // The length has to be checked without 32-bit wrap-around: for 0xFFFFFFFF, length + 4 would
    // wrap to 3, which seems to fit in the five bytes given.
    std::string bytes;
    int count;  // the object's Count, or -1 for no object
  } cases[] = {
      {"no length word", std::string("\x05\x00", 2), -1},
      {"empty", std::string(), -1},
      {"length past the bytes",
       std::string("\x40\x00\x00\x00"
                   "1 RsDemoRecord { }",
                   22),
       -1},
      {"huge length",
       std::string("\xFF\xFF\xFF\xFF"
                   "1",
                   5),
       -1},
      {"zero length", std::string("\x00\x00\x00\x00", 4), -1},
      {"garbage text",
       std::string("\x06\x00\x00\x00"
                   "]]{{\"x",
                   10),
       -1},
      // The text ends after "1": what follows is never parsed.
      {"text then trailing bytes",
       std::string("\x01\x00\x00\x00"
                   "1RsDemoRecord { Count = 4; }",
                   32),
       -1},
      {"whole",
       std::string("\x1C\x00\x00\x00"
                   "1 RsDemoRecord { Count = 4; }",
                   32),
       4},
  };
  for (const Case& c : cases) {
    // A copy exactly as long as the case, so ASan sees any read past it.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size() + 1]);
    memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
    auto* object = static_cast<RsDemoRecord*>(Rs_ObjectManagerBase::LoadText(
        t.record->GetManager(), t.record, bytes.get(), uint32_t(c.bytes.size())));
    EXPECT_EQ(object ? object->m_count : -1, c.count) << c.what;
    delete object;  // a default object the read gave up on is freed inside (ASan checks)
  }
  // The capture spans all the cases, so this asks for at least one such message, not one per case.
  EXPECT_TRUE(log.Contains("claims"));
}

class RsManagerReload : public RsInstanceFixture {};

TEST_F(RsManagerReload, ReloadUnloadsAndAsksAgain) {
  RsFakeContainer* file = Mount(t->anim, 1, "reload");
  const uint32_t index = file->Index(0);
  // Not loaded: a synchronous load at 1000 is issued.
  EXPECT_FALSE(t->binary->Reload(t->anim, index));
  // TakeNext hands over the request along with its ownership, so it is kept in a unique_ptr and
  // freed at the end of the test.
  std::unique_ptr<IOR_Asset> r(static_cast<IOR_Asset*>(mgr->GetIoMgr()->TakeNext(0)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->m_priority, 1000u);
  // The request was taken off the queue but nothing completes it, so the entry's queued state is
  // cleared by hand before LoadNow asks for the same instance again.
  mgr->ClearQueuedLocked(*mgr->GetEntry(index));
  // Held: the old object is parked and a new read issued.
  void* old = LoadNow(t->anim, index);
  // The reference is what makes the next Reload park the old object: a holder may still be using
  // it, so it has to stay alive while the new read is under way. The Release at the end pairs with
  // this call.
  mgr->Acquire(index, t->anim);
  EXPECT_FALSE(t->binary->Reload(t->anim, index));
  ASSERT_EQ(mgr->GetParked().Count(), 1u);
  EXPECT_EQ(mgr->GetParked()[0].object, old);
  EXPECT_EQ(QueuedOnDevices(), 1u);
  mgr->Release(index, t->anim);
}

}  // namespace

// A resource class of one shape, written and read through its own attribute list.
struct TextBook {
  REFLECT_DECLARE_STRUCT(TextBook)

 public:
  String title;
  int32_t pages = 0;
};
DECLARE_TYPE_SPELLING(TextBook, "class TextBook");
REFLECT_DEFINE_STRUCT(TextBook, "class TextBook")
void TextBook::DeclareAttributes(AttributeList& list) {
  // The quoted names are the keys used in the text, not the member names: "Pages=9" sets pages.
  REFLECT_MEMBER(list, TextBook, title, "Title");
  REFLECT_MEMBER(list, TextBook, pages, "Pages");
}

namespace {

using BookText = RsClassTextFunctions<TextBook>;

std::string WriteBook(const TextBook* book) {
  TextOutputDataStream out;
  BookText::Write(book, out);
  // Returns a copy of the characters, because the stream that owns the text is destroyed when the
  // function returns.
  return out.GetText().CStr();
}

// Also checks that the stream reports no error, so each text passed here has to parse cleanly.
void ReadBook(void** slot, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  BookText::Read(slot, in);
  EXPECT_FALSE(in.HasError()) << text;
}

TEST(RsClassTextFunctions, AnObjectReadsBackAsWrittenIntoAnEmptyOrAHeldSlot) {
  TextBook book;
  book.title = "Tides";
  book.pages = 212;
  const std::string text = WriteBook(&book);
  EXPECT_EQ(text.rfind("TextBook", 0), 0u) << text;  // the class name without its keyword

  void* slot = nullptr;
  ReadBook(&slot, text);
  ASSERT_NE(slot, nullptr);
  auto* made = static_cast<TextBook*>(slot);
  EXPECT_STREQ(made->title.CStr(), "Tides");
  EXPECT_EQ(made->pages, 212);
  // With an empty slot the reader allocates the object itself, and the block has to be booked
  // under kMem_Object.
  EXPECT_EQ(MemoryManager::BlockCategory(made), kMem_Object);

  // A held object is read into, not replaced; the class name is not checked.
  ReadBook(&slot, "Atlas{Pages=9;}");
  EXPECT_EQ(slot, made);
  EXPECT_EQ(made->pages, 9);
  // The second text has no Title, and an attribute that the text leaves out keeps the value it had
  // in the held object.
  EXPECT_STREQ(made->title.CStr(), "Tides");
  delete made;
}

TEST(RsClassTextFunctions, ANullObjectReadsBackAsAnEmptySlot) {
  const std::string text = WriteBook(nullptr);
  void* slot = nullptr;
  ReadBook(&slot, text);
  EXPECT_EQ(slot, nullptr);
  ReadBook(&slot, "");
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
