/*
 * Exercises prototypes from storage to finished instance: how a body is kept, how a chain of
 * bodies is applied to an object, how references are counted and how names reach the class
 * registry. Tests either load source text through the fixture and then find or build by name, or
 * make a bare prototype by hand. The two differ in ownership: a loaded prototype is held by the
 * registry until it is unregistered, while a handmade one starts with a single reference that the
 * test must release. The count checks add up the registry, the test's own pointers, child
 * prototypes and ProtoThing members.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "PrototypeTestClasses.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/ObjectIO.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"

namespace {

using PrototypeTest = PrototypeFixture;

// Goes through the class record, so the result is a plain RTTIPrototype without the build hooks
// that loaded ones get from the fixture. The caller owns the one reference it starts with.
RTTIPrototype* NewPrototype() {
  return static_cast<RTTIPrototype*>(RTTIPrototype::StaticType()->Create());
}

// Copies by length, so a comparison covers the whole body and would not stop at a zero byte inside
// it.
std::string Text(const RTTIPrototype& p) {
  String text;
  EXPECT_TRUE(p.GetBodyText(text));
  return std::string(text.CStr(), text.Length());
}

TEST_F(PrototypeTest, ClassRecordsOfThePrototypeBases) {
  const RTTIType* base = RTTIPrototype::StaticType();
  EXPECT_STREQ(base->GetName().CStr(), "RTTIPrototype");
  EXPECT_EQ(base->Parent(), RTTIObject::StaticType());
  EXPECT_FALSE(base->IsAbstract());
  const Attribute* concrete = base->FindAttributeByName(Name("Concrete"));
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->GetDefault().GetAs<bool>(false), true);
  const RTTIType* abstractBase = AbstractPrototypeBase::StaticType();
  EXPECT_TRUE(abstractBase->IsAbstract());
  EXPECT_EQ(abstractBase->Parent(), RTTIObject::StaticType());
  EXPECT_EQ(abstractBase->Create(), nullptr);

  RTTIPrototype* p = NewPrototype();
  EXPECT_EQ(p->GetType(), base);
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_TRUE(p->IsConcrete());
  EXPECT_FALSE(p->HasBody());
  EXPECT_TRUE(p->GetClassName().IsEmpty());
  EXPECT_EQ(Text(*p), "");
  p->Release();
}

// Compression needs both enough length and enough gain. 63 equal characters stay plain although
// they would shrink, 64 are deflated, and 80 noisy ones are long enough but gain too little.
// Asking to keep the body plain overrides both conditions, as the second row with the repetitive
// text shows.
TEST_F(PrototypeTest, BodiesAreStoredPlainOrDeflatedByLengthAndGain) {
  // The appended piece is 32 characters, so the loop stops after 63 rounds at 2016 and the cut
  // brings the text to exactly 2000.
  const std::string repetitive = [] {
    std::string s;
    while (s.size() < 2000) s += "Add TestCircle { Radius = 2; }; ";
    return s.substr(0, 2000);
  }();
  // Characters that deflate cannot shrink by 8 bytes.
  std::string noisy;
  // A fixed seed gives the same bytes on each run. The mapping yields 1 to 255 and so never a
  // zero: x = 1 gives 1, and the next x, 1103527590, gives 1 + 16838 % 255 = 9.
  for (uint32_t x = 1; noisy.size() < 80; x = x * 1103515245u + 12345u)
    noisy += char(1 + (x >> 16) % 255);
  struct Case {
    std::string text;
    bool keepPlain;
    bool compressed;
  } cases[] = {
      {std::string(63, 'x'), false, false},
      {std::string(64, 'x'), false, true},
      {repetitive, false, true},
      {repetitive, true, false},
      {noisy, false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    RTTIPrototype* p = NewPrototype();
    p->SetBody(c.text.data(), uint32_t(c.text.size()), c.keepPlain);
    EXPECT_EQ(p->IsBodyCompressed(), c.compressed);
    EXPECT_EQ(p->TextSize(), int32_t(c.text.size()));
    if (c.compressed) {
      // Deflating has to save at least 8 bytes, so the 64-character text may take 56 at most.
      EXPECT_LE(p->StoredSize() + 8, p->TextSize());
    }
    EXPECT_EQ(Text(*p), c.text);

    // A copy takes the stored form as it is.
    RTTIPrototype* copy = NewPrototype();
    copy->CopyFrom(*p, true);
    EXPECT_EQ(copy->StoredSize(), p->StoredSize());
    EXPECT_EQ(Text(*copy), c.text);
    // Copying without the body also clears the one the copy received just before; it does not
    // leave the old text in place.
    copy->CopyFrom(*p, false);
    EXPECT_FALSE(copy->HasBody());
    copy->Release();
    p->Release();
  }
}

TEST_F(PrototypeTest, CorruptDeflatedBodyGivesAnErrorAndNoText) {
  // The 200 equal characters make the body of Bad long and repetitive enough to be deflated, which
  // the damage below depends on.
  ASSERT_TRUE(
      Load("Prototype Good { Add TestBox; }\n"
           "Prototype Bad { Override { ProtoThing:Label = \"" +
           std::string(200, 'z') + "\"; } }"));
  RTTIPrototype* bad = RTTIPrototype::Find("Bad");
  ASSERT_TRUE(bad->IsBodyCompressed());
  char* stored = const_cast<char*>(bad->StoredBody());
  // Writes straight into the prototype's own storage. The first two bytes stay as they were, and
  // XOR with a nonzero value is certain to change each byte after them.
  for (int i = 2; i < bad->StoredSize(); ++i) stored[i] = char(stored[i] ^ 0x5A);
  LogCapture log;
  // Starts with content so that the emptiness check proves a failed read clears the string instead
  // of leaving old text for the caller.
  String text("left over");
  EXPECT_FALSE(bad->GetBodyText(text));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(log.Contains("prototype 'Bad': stored body is corrupt"));
  ProtoThing thing;
  EXPECT_FALSE(bad->Instantiate(&thing));
  // A prototype loaded from the same text still builds, so the damage stays confined to the one
  // body.
  ProtoThing* good = Build("Good");
  EXPECT_NE(good, nullptr);
  delete good;
}

// Values are inherited along the chain but the flag is not. Made has an empty body and builds
// although its parent is abstract, yet it still receives Count = 1 from that parent. Again turns
// building off for itself, and Back turns it on again. The flag can be written as a number or as a
// word.
TEST_F(PrototypeTest, ConcreteFlagIsDecidedByTheTargetAlone) {
  ASSERT_TRUE(
      Load("Prototype Abstract { Override { Concrete = 0; ProtoThing:Count = 1; } }\n"
           "Prototype Made : Abstract { }\n"
           "Prototype Again : Made { Override { Concrete = false; } }\n"
           "Prototype Back : Again { Override { Concrete = 1; } }\n"));
  struct Case {
    const char* name;
    bool builds;
  } cases[] = {{"Abstract", false}, {"Made", true}, {"Again", false}, {"Back", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoThing* thing = Build(c.name);
    EXPECT_EQ(thing != nullptr, c.builds);
    if (thing) {
      EXPECT_EQ(thing->m_count, 1);
    }
    EXPECT_EQ(RTTIPrototype::Find(c.name)->IsConcrete(), c.builds);
    delete thing;
  }
}

// The thing already has a box before the build. CollectComponents puts it into the part list, the
// body appends a circle, and AddComponents empties m_parts and refills it from the list, giving
// box then circle. Without the collecting step the box would be lost when m_parts is cleared.
TEST_F(PrototypeTest, InstantiateRunsTheHooksInOrder) {
  ASSERT_TRUE(Load("Prototype A { Add TestCircle; }"));
  auto* thing = static_cast<ProtoThing*>(ProtoThing::StaticType()->Create());
  thing->m_parts.Add(TestBox::StaticType()->Create());
  EXPECT_TRUE(
      RTTIPrototype::Find("A")->Instantiate(thing, true, vec3{1, 2, 3}, quat{0, 0, 0, 1}, 2.f));
  EXPECT_TRUE(thing->m_placed);
  EXPECT_EQ(thing->m_position.y, 2.f);
  // FinishInstance counts its calls, so 1 shows that it ran exactly once, not merely that it ran.
  EXPECT_EQ(thing->m_finished, 1);
  ASSERT_EQ(thing->m_parts.Count(), 2u);
  EXPECT_EQ(thing->m_parts[0]->GetType(), TestBox::StaticType());
  EXPECT_EQ(thing->m_parts[1]->GetType(), TestCircle::StaticType());
  delete thing;

  // The plain base has no hooks: parts its body adds are dropped, not leaked.
  RTTIPrototype* plain = NewPrototype();
  // With neither body nor parent there is nothing to apply, and even a null instance counts as
  // success.
  EXPECT_TRUE(plain->Instantiate(nullptr));
  // Handwritten bodies include the outer braces and the closing semicolon. The size passed on
  // leaves out the terminating zero, which is not part of the body.
  const char body[] = "{ Override { ProtoThing:Count = 2; } Add TestCircle; };";
  plain->SetBody(body, sizeof body - 1, true);
  ProtoThing bare;
  EXPECT_TRUE(plain->Instantiate(&bare));
  // The override took effect while the added circle did not arrive, so dropping parts does not
  // make the build fail.
  EXPECT_TRUE(bare.m_parts.IsEmpty());
  EXPECT_EQ(bare.m_count, 2);
  EXPECT_FALSE(plain->Query());
  plain->Release();
}

// The text a body is read from is made once per body: a new body replaces it, and
// threads building from one prototype at once all read the whole text.
TEST_F(PrototypeTest, InstancesReadTheBodyAsItNowStands) {
  RTTIPrototype* p = NewPrototype();
  const std::string label(300, 'q');  // long enough to be stored deflated
  const std::string first =
      "{ Override { ProtoThing:Count = 3; ProtoThing:Label = \"" + label + "\"; } };";
  p->SetBody(first.data(), uint32_t(first.size()), false);
  ASSERT_TRUE(p->IsBodyCompressed());
  // The second round builds from a body that has already been read once, and must give the same
  // values as the first.
  for (int round = 0; round < 2; ++round) {
    ProtoThing thing;
    ASSERT_TRUE(p->Instantiate(&thing));
    EXPECT_EQ(thing.m_count, 3);
    EXPECT_EQ(std::string(thing.m_label.CStr()), label);
  }
  const char second[] = "{ Override { ProtoThing:Count = 8; } };";
  p->SetBody(second, sizeof second - 1, true);
  // The second body sets no label, so an empty one proves that nothing of the first body's text is
  // still being applied.
  ProtoThing after;
  ASSERT_TRUE(p->Instantiate(&after));
  EXPECT_EQ(after.m_count, 8);
  EXPECT_TRUE(after.m_label.IsEmpty());

  // Storing the body anew drops the text made for the previous one, so the four threads start
  // without it and may all need it at the same moment.
  p->SetBody(first.data(), uint32_t(first.size()), false);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([p, &label, &wrong, t] {
      // Failures are only counted here and asserted after the join. Each thread writes its own
      // element of the vector, so the counters need no lock.
      for (int i = 0; i < 50; ++i) {
        ProtoThing thing;
        if (!p->Instantiate(&thing) || thing.m_count != 3 ||
            std::string(thing.m_label.CStr()) != label)
          ++wrong[size_t(t)];
      }
    });
  // The join has to come before the counters are read and before the prototype is released, since
  // the threads use both the prototype and the locals captured by reference.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  p->Release();
}

TEST_F(PrototypeTest, RegistryNamesPrototypesAndTheirClasses) {
  RTTIPrototype* p = NewPrototype();
  p->SetConcreteClass(TestCircle::StaticType());
  ASSERT_TRUE(RTTIPrototype::RegisterClass("ProtoCircle", p));
  // One reference belongs to the test and one to the registry, so registering does not take over
  // the caller's own.
  EXPECT_EQ(p->RefCount(), 2);
  EXPECT_EQ(RTTIPrototype::Find("ProtoCircle"), p);
  EXPECT_EQ(PrototypeRegistry::Find(Name("ProtoCircle")), p);
  const RTTIType* record = RTTITypeRegistry::FindByName("ProtoCircle");
  ASSERT_EQ(record, p->ClassRecord());
  EXPECT_STREQ(p->GetClassName().CStr(), "ProtoCircle");
  EXPECT_EQ(record->Parent(), TestCircle::StaticType());
  EXPECT_TRUE(record->IsA(TestShape::StaticType()));
  EXPECT_EQ(record->Category(), kMem_Prototype);
  EXPECT_EQ(record->Size(), TestCircle::StaticType()->Size());
  // Radius is declared by TestCircle and is found through the parent record.
  EXPECT_NE(record->FindAttributeByName(Name("Radius")), nullptr);
  EXPECT_EQ(record->Create(), nullptr);  // named, not made directly

  // A child takes the nearest ancestor's record as its class's parent.
  RTTIPrototype* child = NewPrototype();
  child->SetParent(p);
  // The child was given no concrete class of its own, so the answer comes from its parent
  // prototype.
  EXPECT_EQ(child->FindConcreteClass(), TestCircle::StaticType());
  ASSERT_TRUE(RTTIPrototype::RegisterClass("ProtoCircleChild", child));
  EXPECT_EQ(child->ClassRecord()->Parent(), record);
  // From here the registry alone keeps the child alive. The child in turn holds p as its parent.
  child->Release();

  // An abstract prototype's class keeps the parent's factory but refuses to create.
  RTTIPrototype* abstract = NewPrototype();
  abstract->SetConcrete(false);
  abstract->SetConcreteClass(TestCircle::StaticType());
  ASSERT_TRUE(RTTIPrototype::RegisterClass("ProtoAbstract", abstract));
  EXPECT_TRUE(abstract->ClassRecord()->IsAbstract());
  EXPECT_EQ(abstract->ClassRecord()->Factory(), TestCircle::StaticType()->Factory());
  abstract->Release();

  // The child goes before its parent. Unregistering it drops its last reference and with it the
  // one it held on ProtoCircle.
  for (const char* name : {"ProtoCircleChild", "ProtoCircle", "ProtoAbstract"}) {
    RTTIPrototype::Unregister(RTTIPrototype::Find(name));
    EXPECT_EQ(RTTIPrototype::Find(name), nullptr);
    EXPECT_EQ(RTTITypeRegistry::FindByName(name), nullptr);
  }
  // The registry's reference and the child's are both gone, which leaves the one from
  // NewPrototype.
  EXPECT_EQ(p->RefCount(), 1);
  p->Release();
}

TEST_F(PrototypeTest, APrototypeNamedLikeAClassHidesItOnlyWhileRegistered) {
  ASSERT_TRUE(Load("Prototype TestBox { }"));
  EXPECT_EQ(RTTITypeRegistry::FindByName("TestBox"), RTTIPrototype::Find("TestBox")->ClassRecord());
  // Unregistering brings the built-in class back under its name. The fixture still remembers the
  // name for TearDown, but it looks it up again there and skips what it no longer finds.
  RTTIPrototype::Unregister(RTTIPrototype::Find("TestBox"));
  EXPECT_EQ(RTTITypeRegistry::FindByName("TestBox"), TestBox::StaticType());
}

// A Release with the count already at zero must log and leave both count and object alone. Drained
// derives from the prototype to set the counter directly, because ordinary calls would delete the
// object on the way to zero.
TEST_F(PrototypeTest, ReleaseBelowZeroIsReportedNotDeleted) {
  struct Drained : RTTIPrototype {
    void Drain() { m_refCount.store(0); }
    void Refill() { m_refCount.store(1); }
  };
  auto* p = new (kMem_Prototype) Drained;
  p->Drain();
  LogCapture log;
  p->Release();
  EXPECT_TRUE(log.Contains("released with no reference left"));
  EXPECT_EQ(p->RefCount(), 0);
  // The object is still alive, so putting one reference back lets an ordinary Release destroy it
  // and the test does not leak.
  p->Refill();
  p->Release();
}

TEST_F(PrototypeTest, ReferencesCountAcrossThreads) {
  RTTIPrototype* p = NewPrototype();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([p] {
      // Each thread adds before it releases, and the test's own reference stays throughout, so the
      // count cannot reach zero in the loops. A lost update among the 8000 pairs would show as a
      // final count other than 1.
      for (int i = 0; i < 2000; ++i) {
        p->AddRef();
        p->Release();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(p->RefCount(), 1);
  p->Release();
}

// Three reads take three entries from one stream. An unknown name gives null but is still
// consumed, so the inline prototype after it is read normally. Base goes from 1 to 2 for the named
// read and to 3 as the inline one's parent, then back to 2 in ReadPointer and to 1 when the inline
// one is released.
TEST_F(PrototypeTest, ReadGivesRegisteredOrInlinePrototypesWithAReference) {
  ASSERT_TRUE(Load("Prototype Base { Override { ProtoThing:Count = 3; } }"));
  RTTIPrototype* base = RTTIPrototype::Find("Base");
  const char text[] = "Base; Unknown; Prototype : Base { Override { ProtoThing:Size = 2; } }";
  TextInputDataStream stream(text, sizeof text - 1);
  EXPECT_EQ(base->RefCount(), 1);
  RTTIPrototype* named = RTTIPrototype::Read(stream);
  EXPECT_EQ(named, base);
  EXPECT_EQ(base->RefCount(), 2);
  EXPECT_EQ(RTTIPrototype::Read(stream), nullptr);
  RTTIPrototype* inline_ = RTTIPrototype::Read(stream);
  ASSERT_NE(inline_, nullptr);
  EXPECT_EQ(inline_->Parent(), base);
  EXPECT_FALSE(inline_->IsBodyCompressed());
  EXPECT_TRUE(inline_->GetClassName().IsEmpty());
  ProtoThing thing;
  EXPECT_TRUE(inline_->Instantiate(&thing));
  EXPECT_EQ(thing.m_count, 3);
  EXPECT_EQ(thing.m_size, 2.f);

  TextOutputDataStream out;
  RTTIPrototype::Write(out, inline_);
  // An unregistered prototype is written out in full with its parent and body, whereas a
  // registered one is reduced to its name.
  EXPECT_STREQ(out.GetText().CStr(), "Prototype : Base { Override { ProtoThing:Size = 2; } };");
  out.Reset();
  RTTIPrototype::Write(out, base);
  EXPECT_STREQ(out.GetText().CStr(), "Base");

  // ReadPointer lets the old reference go.
  const char more[] = ";";
  // A lone semicolon is an empty reference and reads as null.
  TextInputDataStream nullStream(more, 1);
  RTTIPrototype::ReadPointer(nullStream, named);
  EXPECT_EQ(named, nullptr);
  EXPECT_EQ(base->RefCount(), 2);  // the inline prototype holds Base as its parent
  inline_->Release();
  EXPECT_EQ(base->RefCount(), 1);
}

TEST_F(PrototypeTest, InlinePrototypeErrors) {
  ASSERT_TRUE(Load("Prototype Base { }"));
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"Prototype Base { }", "Expected ':' after 'Prototype'"},
      {"Prototype : { }", "Expected prototype name after ':'"},
      {"Prototype : Nope { }", "Unknown prototype name 'Nope'"},
      {"Prototype : Base { Add", "Unexpected end of file in the body of a prototype"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made afresh for each case, so a message logged by an earlier one cannot satisfy the check.
    LogCapture log;
    // The length is given as 0, and the text still has to be read up to its terminating zero for
    // the expected messages to appear.
    TextInputDataStream stream(c.text, 0);
    EXPECT_EQ(RTTIPrototype::Read(stream), nullptr);
    EXPECT_TRUE(log.Contains(std::string("Error while at top-level: ") + c.message)) << log.Count();
  }
}

TEST_F(PrototypeTest, PrototypeReferenceMembersReadWriteAndCompile) {
  ASSERT_TRUE(Load("Prototype Base { Override { ProtoThing:Count = 3; } }\nPrototype Other { }"));
  RTTIPrototype* base = RTTIPrototype::Find("Base");
  const Attribute* ref = ProtoThing::StaticType()->FindAttributeByName(Name("Ref"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetFlags() & (kAF_Pointer | kAF_Composite), 0u);  // a text, not an object

  // Text: a name, then an inline prototype replacing it.
  const char text[] = "ProtoThing { Ref = Base; }";
  TextInputDataStream in(text, sizeof text - 1);
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObject(in, object));
  auto* thing = static_cast<ProtoThing*>(object);
  // The member holds a counted reference of its own, hence the 2 on the next check: registry and
  // thing.
  EXPECT_EQ(thing->m_ref, base);
  EXPECT_EQ(base->RefCount(), 2);
  TextOutputDataStream out;
  ref->Write(thing, out);
  EXPECT_STREQ(out.GetText().CStr(), "Base");

  // Here the class name is left out, since the attributes are read into an existing object. The
  // new value replaces Base in the member, but the inline prototype then holds Base as its parent,
  // so Base remains referenced until the thing is deleted.
  const char inlineText[] = "{ Ref = Prototype : Base { Override { ProtoThing:Size = 5; } }; }";
  TextInputDataStream inlineIn(inlineText, sizeof inlineText - 1);
  ReadAttributes(thing, ProtoThing::GetAttributes(), inlineIn);
  ASSERT_NE(thing->m_ref, nullptr);
  EXPECT_NE(thing->m_ref, base);
  EXPECT_EQ(thing->m_ref->Parent(), base);
  ProtoThing built;
  EXPECT_TRUE(thing->m_ref->Instantiate(&built));
  EXPECT_EQ(built.m_size, 5.f);
  EXPECT_EQ(built.m_count, 3);
  out.Reset();
  ref->Write(thing, out);
  EXPECT_STREQ(out.GetText().CStr(), "Prototype : Base { Override { ProtoThing:Size = 5; } };");
  // Deleting the thing releases the inline prototype, which in turn releases Base.
  delete thing;
  EXPECT_EQ(base->RefCount(), 1);

  // Compiled: names only, applied with counted references.
  const char compiledText[] = "ProtoThing { Ref = Other; Count = 4; }";
  TextInputDataStream compiledIn(compiledText, sizeof compiledText - 1);
  CompiledAttributes record;
  ASSERT_TRUE(record.Read(compiledIn, TypeIdOf<ProtoThing>(), ProtoThing::StaticType()));
  RTTIPrototype* other = RTTIPrototype::Find("Other");
  // Applies one record twice to show that applying does not use it up. Each round starts with Base
  // at 2, and Apply must release it to 1 while raising Other to 2. Those two are the registry and
  // the target, so the record holds no reference itself.
  for (int i = 0; i < 2; ++i) {
    ProtoThing target;
    target.m_ref = base;
    base->AddRef();
    ASSERT_TRUE(record.Apply(&target, ProtoThing::StaticType()));
    EXPECT_EQ(target.m_ref, other);
    EXPECT_EQ(target.m_count, 4);
    EXPECT_EQ(other->RefCount(), 2);
    EXPECT_EQ(base->RefCount(), 1);
  }
  EXPECT_EQ(other->RefCount(), 1);

  LogCapture log;
  // The same inline form that ReadAttributes accepted above makes the compiled read fail as a
  // whole.
  const char refused[] = "ProtoThing { Ref = Prototype : Base { }; }";
  TextInputDataStream refusedIn(refused, sizeof refused - 1);
  CompiledAttributes failed;
  EXPECT_FALSE(failed.Read(refusedIn, TypeIdOf<ProtoThing>(), ProtoThing::StaticType()));
  EXPECT_TRUE(log.Contains("anonymous inline prototype is not allowed here"));
}

}  // namespace

namespace {

// A body of plain member overrides is applied from a compiled form once its
// text has applied cleanly; anything else keeps being read. Either way every
// build of a chain gives the same object and the same hook calls.
TEST_F(PrototypeTest, RepeatedBuildsMatchTheFirstWhateverTheBodyHolds) {
  ASSERT_TRUE(
      Load("Prototype Base { Override { ProtoThing:Size = 2.5; ProtoThing:Label = \"a b\"; "
           "ProtoThing:Count = 3; } }\n"
           "Prototype Values : Base { Override { ProtoThing:Count = 7; ProtoThing:Ref = Base; } }\n"
           "Prototype Walks : Base { Override { ProtoThing:Plain:B = 5; } Add TestCircle; }\n"
           "Prototype Settings : Base { Override { Weight = 2; ProtoThing:Count = 1; } }\n"
           "Prototype Empty : Base { }\n"));
  struct Case {
    const char* leaf;
    float size;
    int count;
    float plainB;
    bool ref;
    uint32_t parts;
    std::vector<std::string> applied;
  };
  const Case cases[] = {
      {"Values", 2.5f, 7, 2.f, true, 0, {"Size", "Label", "Count", "Count", "Ref"}},
      {"Walks", 2.5f, 3, 5.f, false, 1, {"Size", "Label", "Count", "B"}},
      {"Settings", 2.5f, 1, 2.f, false, 0, {"Size", "Label", "Count", "Count"}},
      {"Empty", 2.5f, 3, 2.f, false, 0, {"Size", "Label", "Count"}},
  };
  for (const Case& c : cases) {
    // The cast holds because the fixture makes loaded prototypes TestHookPrototypes. Overrides
    // from Base's body are recorded on the leaf being built, not on Base.
    auto* leaf = static_cast<TestHookPrototype*>(RTTIPrototype::Find(c.leaf));
    ASSERT_NE(leaf, nullptr) << c.leaf;
    for (int round = 0; round < 3; ++round) {
      // The list grows with each build, so it has to be emptied or the second round would see the
      // names twice.
      leaf->m_applied.clear();
      ProtoThing* thing = Build(c.leaf);
      ASSERT_NE(thing, nullptr) << c.leaf << " round " << round;
      EXPECT_EQ(thing->m_size, c.size) << c.leaf << " round " << round;
      EXPECT_EQ(thing->m_count, c.count) << c.leaf << " round " << round;
      EXPECT_STREQ(thing->m_label.CStr(), "a b") << c.leaf << " round " << round;
      EXPECT_EQ(thing->m_plain.b, c.plainB) << c.leaf << " round " << round;
      EXPECT_EQ(thing->m_ref, c.ref ? RTTIPrototype::Find("Base") : nullptr)
          << c.leaf << " round " << round;
      EXPECT_EQ(thing->m_parts.Count(), c.parts) << c.leaf << " round " << round;
      EXPECT_EQ(leaf->m_applied, c.applied) << c.leaf << " round " << round;
      delete thing;
    }
  }
  // A body changed after it was compiled applies as it now stands.
  RTTIPrototype* base = RTTIPrototype::Find("Base");
  const char changed[] = "{ Override { ProtoThing:Count = 9; } };";
  base->SetBody(changed, sizeof changed - 1, true);
  // Empty has no values of its own, so it shows Base's change directly: Count is 9, while size and
  // label fall back to ProtoThing's initial values because the new body no longer sets them.
  for (int round = 0; round < 2; ++round) {
    ProtoThing* thing = Build("Empty");
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->m_count, 9);
    EXPECT_EQ(thing->m_size, 1.f);
    EXPECT_TRUE(thing->m_label.IsEmpty());
    delete thing;
  }
}

TEST_F(PrototypeTest, AListOfReferencesGivenAgainLetsTheFirstListGo) {
  ASSERT_TRUE(Load("Prototype Base { }\nPrototype Other { }"));
  RTTIPrototype* base = RTTIPrototype::Find("Base");
  RTTIPrototype* other = RTTIPrototype::Find("Other");
  // A body may name the attribute twice; the second list replaces the first.
  const char text[] = "ProtoThing { Refs = [Base, Other]; Refs = [Other]; }";
  TextInputDataStream in(text, sizeof text - 1);
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObject(in, object));
  auto* thing = static_cast<ProtoThing*>(object);
  ASSERT_EQ(thing->m_refs.Count(), 1u);
  // Base is back to the registry's reference alone. Other is in both lists but ends at 2, not 3,
  // so the first list's references were released.
  EXPECT_EQ(base->RefCount(), 1);
  EXPECT_EQ(other->RefCount(), 2);

  const char compiledText[] = "ProtoThing { Refs = [Base]; }";
  TextInputDataStream compiledIn(compiledText, sizeof compiledText - 1);
  CompiledAttributes record;
  ASSERT_TRUE(record.Read(compiledIn, TypeIdOf<ProtoThing>(), ProtoThing::StaticType()));
  // Applying a compiled list swaps references the same way: Base rises to 2 and Other drops to 1.
  ASSERT_TRUE(record.Apply(thing, ProtoThing::StaticType()));
  EXPECT_EQ(base->RefCount(), 2);
  EXPECT_EQ(other->RefCount(), 1);
  delete thing;
  EXPECT_EQ(base->RefCount(), 1);
}

}  // namespace
