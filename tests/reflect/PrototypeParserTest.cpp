/*
 * Feeds prototype text to the parser and checks what gets registered, what a build produces and
 * which errors reach the log. Most tests use the fixture's Load, whose result says whether the
 * whole text was accepted and whose m_last lists the prototypes it defined, and then Build, which
 * gives an instance for the test to delete, or null. A LogCapture has to exist before the call
 * whose errors are checked. Prototypes stay registered between loads, so loops that reuse a name
 * unload or unregister it after each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrototypeTestClasses.h"
#include "reflect/PrototypeParser.h"
#include "reflect/TextInputDataStream.h"
#include "support/LogCapture.h"

namespace {

using PrototypeParserTest = PrototypeFixture;

// The list order is kept, so comparing the result also checks the order in which prototypes were
// defined.
std::vector<std::string> Names(const Array<RTTIPrototype*>& list) {
  std::vector<std::string> out;
  for (const RTTIPrototype* p : list) out.push_back(p->GetClassName().CStr());
  return out;
}

// The error lines the log received on the resource channel.
std::vector<std::string> Errors(const LogCapture& log) {
  // Log order is kept, so a test can tie errors[0] to the first failure.
  std::vector<std::string> out;
  for (const auto& line : log.Lines())
    if (line.channel == kLogCh_Rsrc && line.level == kLogLevel_Error) out.push_back(line.text);
  return out;
}

// Searching for a fragment lets an expected message leave out its changing parts, such as the
// quoted source text at the end. An empty list gives false.
bool AnyContains(const std::vector<std::string>& lines, const std::string& fragment) {
  for (const std::string& l : lines)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

// Each name is followed by a blank, the last one too, so expected strings end in one: "TestCircle
// TestBox ". The slots must not be null, because each part is asked for its type.
std::string PartClasses(const ProtoThing& thing) {
  std::string out;
  for (RTTIObject* part : thing.m_parts)
    out += std::string(part->GetType()->GetName().CStr()) + " ";
  return out;
}

// GrandChild names Late before Late is defined, so its definition is held until its parent exists.
// The order of definition is then Base, Child, Late, GrandChild and not the order of the text.
TEST_F(PrototypeParserTest, ParentsBeforeAndAfterTheirChildrenAllLoadAndBuild) {
  // 120 characters make Late's body long enough to be stored compressed, while Child's short body
  // stays plain. The test needs one of each.
  const std::string longLabel(120, 'a');
  LogCapture log;
  ASSERT_TRUE(
      Load("# parents come both before and after their children\n"
           "Prototype Base {\n"
           "  Override { ProtoThing:Size = 4; ProtoThing:Count = 2; }\n"
           "  Add TestCircle { Radius = 3; };\n"
           "}\n"
           "Prototype Child : Base { Override { Weight = 2.5; } Add TestBox { Width = 7; }; }\n"
           "Prototype GrandChild : Late { Override { ProtoThing:Count = 9; } }\n"
           "Prototype Late : Child {\n"
           "  // long enough to be stored deflated\n"
           "  Override { ProtoThing:Label = \"" +
           longLabel +
           "\"; Plain:A = 11; }\n"
           "}\n"));
  // The streamed text is evaluated only when the check fails, and then the log has at least one
  // line to index.
  EXPECT_TRUE(Errors(log).empty()) << log.Lines()[0].text;
  EXPECT_EQ(Names(m_last), (std::vector<std::string>{"Base", "Child", "Late", "GrandChild"}));

  EXPECT_FALSE(RTTIPrototype::Find("Child")->IsBodyCompressed());
  EXPECT_TRUE(RTTIPrototype::Find("Late")->IsBodyCompressed());
  // The stored body starts right after the parent's name, with the blank, and ends in a ';' that
  // the file does not have.
  EXPECT_EQ(Body("Child"), " { Override { Weight = 2.5; } Add TestBox { Width = 7; }; };");
  // The comment line is gone but its line break stays, hence two breaks in a row, and the
  // indentation after a break is dropped.
  EXPECT_EQ(Body("Late"),
            " {\n\nOverride { ProtoThing:Label = \"" + longLabel + "\"; Plain:A = 11; }\n};");

  // Class records follow the prototype tree.
  const RTTIType* late = RTTIPrototype::Find("Late")->ClassRecord();
  EXPECT_EQ(RTTIPrototype::Find("GrandChild")->ClassRecord()->Parent(), late);
  EXPECT_EQ(RTTIPrototype::Find("Base")->ClassRecord()->Parent(),
            AbstractPrototypeBase::StaticType());
  EXPECT_EQ(RTTITypeRegistry::FindByName("Late"), late);
  EXPECT_EQ(RTTIPrototype::Find("Late")->Parent(), RTTIPrototype::Find("Child"));

  // Expected values add up along the chain. GrandChild gets Size 4 from Base, its label and
  // Plain:A from Late, and its own Count 9 in place of Base's 2. Plain:A stays at 1 where no body
  // sets it.
  struct Expected {
    const char* name;
    float size;
    int count;
    std::string label;
    int plainA;
    std::string parts;
  } cases[] = {
      {"Base", 4, 2, "", 1, "TestCircle "},
      {"Child", 4, 2, "", 1, "TestCircle TestBox "},
      {"Late", 4, 2, longLabel, 11, "TestCircle TestBox "},
      {"GrandChild", 4, 9, longLabel, 11, "TestCircle TestBox "},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.name);
    ProtoThing* thing = Build(e.name);
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->m_size, e.size);
    EXPECT_EQ(thing->m_count, e.count);
    EXPECT_EQ(std::string(thing->m_label.CStr()), e.label);
    EXPECT_EQ(thing->m_plain.a, e.plainA);
    EXPECT_EQ(PartClasses(*thing), e.parts);
    // Parent bodies run before those of their children, so Base's circle is the first part in all
    // four instances.
    EXPECT_EQ(static_cast<TestCircle*>(thing->m_parts[0])->m_radius, 3.f);
    // Finishing happens once for the instance and not once for each ancestor: GrandChild runs four
    // bodies and still counts 1.
    EXPECT_EQ(thing->m_finished, 1);
    delete thing;
  }
  // A single name sets the prototype being built, whoever's body says so.
  EXPECT_EQ(static_cast<TestHookPrototype*>(RTTIPrototype::Find("Base"))->m_weight, 0.f);
  // Weight = 2.5 stands in Child's body, two levels up, yet it lands on the GrandChild prototype
  // that is being built.
  EXPECT_EQ(static_cast<TestHookPrototype*>(RTTIPrototype::Find("GrandChild"))->m_weight, 2.5f);
  EXPECT_TRUE(Errors(log).empty());
}

TEST_F(PrototypeParserTest, DefinitionErrorsAreReportedWithFileAndLine) {
  // The cases show two strengths of error. A duplicate name or an unknown parent costs only that
  // definition, so a later C is still registered. A stray word, a malformed Require or a refused
  // one ends the reading, so C is missing from the expected names.
  struct Case {
    const char* text;
    const char* diagnostic;
    std::vector<std::string> registered;  // what stays usable
  } cases[] = {
      {"Prototype {}",
       "Error while at top-level: Expected prototype name\n\tline 1 of test.proto, near 'Prototype "
       "{}'",
       {}},
      {"Prototype A {}\nPrototype B : {}",
       "Expected parent prototype name\n\tline 2 of test.proto",
       {"A"}},
      {"Prototype A {}\nPrototype A { Add TestBox; }\nPrototype C {}",
       "Error while at top-level: Prototype 'A' is already defined\n\tline 2 of test.proto",
       {"A", "C"}},
      {"Prototype A {}\n\nPrototype B : Missing {}\nPrototype C : A {}",
       "Error while at top-level: Unknown prototype 'Missing'\n\tline 3 of test.proto",
       {"A", "C"}},
      {"Prototype A {}\nBogus", "Expected 'Prototype' or 'Require'\n\tline 2 of test.proto", {"A"}},
      {"Prototype A {}\n{}", "Expected 'Prototype' or 'Require'\n\tline 2 of test.proto", {"A"}},
      {"Require ;", "Expected 'file;'\n\tline 1", {}},
      {"Prototype A {}\nRequire \"x.proto\"\nPrototype C {}", "Expected 'file;'\n\tline 3", {"A"}},
      {"Prototype A {}\nRequire \"x.proto\";\nPrototype C {}",
       "Require of 'x.proto' failed\n\tline 2",
       {"A"}},
      {"Prototype A { Add TestBox; }\nPrototype B : A {\n Add TestCircle { Radius = 2; };",
       "Unexpected end of file in the body of a prototype\n\tline 3 of test.proto",
       {"A"}},
      {"Prototype A {}\nPrototype B : Late { \"open",
       "Unexpected end of file in the body of a prototype",
       {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    EXPECT_FALSE(Load(c.text));
    const auto errors = Errors(log);
    // The fallback text avoids indexing errors[0] when nothing was logged.
    EXPECT_TRUE(AnyContains(errors, c.diagnostic)) << (errors.empty() ? "no error" : errors[0]);
    EXPECT_EQ(Names(m_last), c.registered);
    for (const std::string& name : c.registered) {
      ProtoThing* thing = Build(name.c_str());
      EXPECT_NE(thing, nullptr) << name;
      delete thing;
    }
    // The next case defines A again, which without this would fail as already defined.
    UnloadAll();
  }
}

TEST_F(PrototypeParserTest, HeldDefinitionsResolveInFileOrderThroughChains) {
  LogCapture log;
  // D, C and B all wait for a parent. Registering A at the end releases B, which releases C, which
  // releases D.
  ASSERT_TRUE(Load("Prototype D : C {}\nPrototype C : B {}\nPrototype B : A {}\nPrototype A {}"));
  EXPECT_EQ(Names(m_last), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(RTTIPrototype::Find("D")->Parent()->Parent()->Parent(), RTTIPrototype::Find("A"));
  EXPECT_TRUE(Errors(log).empty());
  // A definition that never finds its parent leaves the others registered.
  EXPECT_FALSE(Load("Prototype E : F {}\nPrototype F : G {}\nPrototype H : A {}"));
  // m_last covers this load alone. F fails because G never appears, and E fails because F was
  // never registered, while H finds A from the load before.
  EXPECT_EQ(Names(m_last), (std::vector<std::string>{"H"}));
  const auto errors = Errors(log);
  // Held definitions that are given up are reported in file order, each with the line of its own
  // definition and not the end of the file.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Unknown prototype 'F'\n\tline 1 of test.proto"), std::string::npos);
  EXPECT_NE(errors[1].find("Unknown prototype 'G'\n\tline 2 of test.proto"), std::string::npos);
}

TEST_F(PrototypeParserTest, RedefinitionChangesTheRegisteredPrototypeInPlace) {
  ASSERT_TRUE(Load("Prototype A { Override { ProtoThing:Count = 1; } }\nPrototype B : A {}"));
  RTTIPrototype* a = RTTIPrototype::Find("A");
  // The second argument allows a name that is already registered to be defined again.
  ASSERT_TRUE(Load("Prototype A { Override { ProtoThing:Count = 2; } }", true));
  // The object must stay the same one, because B holds A as its parent and would otherwise go on
  // building from the old body.
  EXPECT_EQ(RTTIPrototype::Find("A"), a);
  EXPECT_EQ(Names(m_last), std::vector<std::string>{"A"});
  ProtoThing* thing = Build("B");  // B still refers to the same A
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->m_count, 2);
  delete thing;

  // Its class record still names the first parent's record, which stays alive.
  ASSERT_TRUE(Load("Prototype P1 {}\nPrototype P2 {}\nPrototype C : P1 {}"));
  ASSERT_TRUE(Load("Prototype C : P2 {}", true));
  const RTTIType* oldParent = RTTIPrototype::Find("P1")->ClassRecord();
  // With P1 gone from the registry, C's class record still has P1's record above it, and the IsA
  // check below walks up through that record.
  RTTIPrototype::Unregister(RTTIPrototype::Find("P1"));
  EXPECT_EQ(RTTIPrototype::Find("C")->Parent(), RTTIPrototype::Find("P2"));
  EXPECT_EQ(RTTIPrototype::Find("C")->ClassRecord()->Parent(), oldParent);
  EXPECT_TRUE(RTTIPrototype::Find("C")->ClassRecord()->IsA(AbstractPrototypeBase::StaticType()));
  // A parent given up still lives on in the class record: it may not come to
  // derive from the prototype that holds it.
  ASSERT_TRUE(Load("Prototype P3 {}\nPrototype D : P3 {}\nPrototype D {}", true));
  // D's parent is now null, but its class record stays below P3's. After a redefinition the two
  // trees can differ, so a check for loops has to look at both.
  EXPECT_EQ(RTTIPrototype::Find("D")->Parent(), nullptr);
  LogCapture cycle;
  // Following Parent() alone shows no loop here, since D has none. It is D's class record, still
  // below P3's, that would close it.
  EXPECT_FALSE(Load("Prototype P3 : D {}", true));
  EXPECT_TRUE(cycle.Contains("Prototype 'P3' cannot derive from itself"));

  // A prototype cannot become its own ancestor.
  LogCapture log;
  // B already derives from A, so A : B would make the chain A, B, A, and a walk up the parents
  // would never end.
  EXPECT_FALSE(Load("Prototype A : B {}", true));
  EXPECT_TRUE(log.Contains("Prototype 'A' cannot derive from itself"));
  EXPECT_EQ(RTTIPrototype::Find("A")->Parent(), nullptr);

  // Without the flag the first definition stays and the rest of the file is read.
  EXPECT_FALSE(Load("Prototype A { Override { ProtoThing:Count = 3; } }\nPrototype Z {}"));
  EXPECT_TRUE(log.Contains("Prototype 'A' is already defined"));
  EXPECT_NE(RTTIPrototype::Find("Z"), nullptr);
  thing = Build("A");
  ASSERT_NE(thing, nullptr);
  // The count is the 2 from the accepted redefinition and not the 3 from the refused one.
  EXPECT_EQ(thing->m_count, 2);
  delete thing;
}

TEST_F(PrototypeParserTest, StoredBodyIsCompactedTextAfterTheParent) {
  ASSERT_TRUE(Load("Prototype A { }\nPrototype B : A { Override { Concrete = 0; } }"));
  EXPECT_EQ(Body("B"), " { Override { Concrete = 0; } };");
  ProtoThing* thing = Build("B");
  // Concrete = 0 in B's own body makes the build give null. The setting goes to B alone, so its
  // parent A still builds.
  EXPECT_EQ(thing, nullptr);
  thing = Build("A");
  EXPECT_NE(thing, nullptr);
  delete thing;

  // No blanks around the colon: one name, no parent.
  ASSERT_TRUE(Load("Prototype A:B { }"));
  ASSERT_NE(RTTIPrototype::Find("A:B"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("A:B")->Parent(), nullptr);

  // All the cases keep their number of line breaks, so lines in a compacted body still match the
  // source. A block comment on one line becomes a blank, and one spread over three lines leaves
  // its two breaks. A run such as two tabs shrinks to one blank, and the carriage return is
  // dropped. Quoted text stays as it is, with its double blanks, comment signs and escaped quote.
  struct Case {
    const char* raw;
    const char* compact;
  } cases[] = {
      {"{ a = 1; # gone\n  b = 2; }", "{ a = 1; \nb = 2; }"},
      {"{ a // gone\n}", "{ a \n}"},
      {"{ /* one */ a /* two\nlines\n*/ b }", "{   a \n\n b }"},
      {"{ s = \"keep  # this  // \\\" too\"; }", "{ s = \"keep  # this  // \\\" too\"; }"},
      {"{\r\n\t a\t\t=\n\n1; }", "{\na =\n\n1; }"},
  };
  for (const Case& c : cases) {
    // CompactBody changes the string in place, so it gets a copy of the raw text.
    String text(c.raw);
    PrototypeParser::CompactBody(text);
    EXPECT_EQ(std::string(text.CStr()), c.compact) << c.raw;
  }
}

TEST_F(PrototypeParserTest, RequireAsksTheCheckAndStopsWhenRefused) {
  // The lambda below captures nothing and can reach this list only because it is static. A static
  // outlives one run of the test, so it is cleared first.
  static std::vector<std::string> asked;
  asked.clear();
  auto check = [](const char* file) {
    asked.push_back(file);
    return std::strcmp(file, "Good.proto") == 0;
  };
  // The file name may be bare, as here, or quoted, as in the second load. The check receives it
  // without quotes either way.
  EXPECT_TRUE(Load("Require Good.proto;\nPrototype A {}", false, check));
  EXPECT_NE(RTTIPrototype::Find("A"), nullptr);
  LogCapture log;
  EXPECT_FALSE(Load("Require \"Bad.proto\";\nPrototype B {}", false, check));
  EXPECT_TRUE(log.Contains("Require of 'Bad.proto' failed"));
  // A refused Require ends the load, so B, which follows it, is never defined.
  EXPECT_EQ(RTTIPrototype::Find("B"), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"Good.proto", "Bad.proto"}));
}

TEST_F(PrototypeParserTest, BodyErrorsNameThePrototypeAndTheBodyLine) {
  // B gives the Apply cases something that exists, so they fail on the syntax after the name and
  // not on the name.
  ASSERT_TRUE(Load("Prototype B { Add TestCircle; }"));
  // A single name is looked up on the prototype itself, so 'Nope' and even the part name
  // 'TestCircle' give "Cannot find property". A path with a colon goes to the instance and fails
  // with "Unable to apply override".
  struct Case {
    const char* body;
    const char* diagnostic;
  } cases[] = {
      {"{ Bogus }",
       "Error while parsing prototype A: Expected 'Add' or 'Apply'\n\tline 1 of <unknown>, near '{ "
       "Bogus };'"},
      {"{\n Apply Missing; }", "Unknown prototype 'Missing'\n\tline 2 of <unknown>"},
      {"{ Apply }", "Expected Prototype name"},
      {"{ Apply B x }", "Expected '{' or ';' after Apply"},
      {"{ Apply B { Extra } }", "Expected 'Override' after Apply"},
      {"{ Apply B { Override { Weight = 1; } x } }", "Expected '}' after Apply"},
      {"{ Override 5 }", "Expected '{' after Override"},
      {"{ Override { Nope = 1; } }",
       "Cannot find property 'Nope' on Prototype 'TestHookPrototype'"},
      {"{ Override { TestCircle = ; } }",
       "Cannot find property 'TestCircle' on Prototype 'TestHookPrototype'"},
      {"{ Override { \"\" = 1; } }", "Expected override property name"},
      {"{ Override { ProtoThing:Nope = 1; } }", "Unable to apply override 'ProtoThing:Nope'"},
      {"{ Override { Plain:A:Z = 1; } }", "Unable to apply override 'Plain:A:Z'"},
      {"{ Override { Child:Radius = 1; } }", "Unable to apply override 'Child:Radius'"},
      {"{ Add Nope { }; }", "Expected 'Add' or 'Apply'"},
      {";", "Expected '{' after Prototype"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Loading succeeds even with a broken body, because the body is only stored at this point. Its
    // errors appear when it is instantiated, with lines counted from the start of the body and no
    // file name.
    ASSERT_TRUE(Load(std::string("Prototype A ") + c.body));
    LogCapture log;
    auto* thing = static_cast<ProtoThing*>(ProtoThing::StaticType()->Create());
    // The test makes the instance itself and gives it a part, so that it can look at the object
    // after the failure.
    thing->m_parts.Add(TestBox::StaticType()->Create());
    EXPECT_FALSE(RTTIPrototype::Find("A")->Instantiate(thing));
    // The instance keeps its own part; whatever the body added is gone.
    EXPECT_EQ(PartClasses(*thing), "TestBox ");
    const auto errors = Errors(log);
    EXPECT_TRUE(AnyContains(errors, c.diagnostic)) << (errors.empty() ? "no error" : errors.back());
    // A failed Instantiate leaves the instance with the caller, who still has to delete it.
    delete thing;
    // Only A is removed, because the next case needs B again.
    RTTIPrototype::Unregister(RTTIPrototype::Find("A"));
  }
}

TEST_F(PrototypeParserTest, ApplyCyclesStopAtTheFirstRepeat) {
  // The inner Apply fails; as any applied chain, that does not fail the body.
  ASSERT_TRUE(Load("Prototype A { Add TestCircle; Apply B; }\nPrototype B : A { Add TestBox; }"));
  LogCapture log;
  ProtoThing* thing = Build("B");
  ASSERT_NE(thing, nullptr);
  EXPECT_TRUE(log.Contains("Error while parsing prototype A: Prototype 'B' applies itself"));
  // B first runs its parent A, which adds a circle and applies B. That inner B runs A again: a
  // second circle, then the refused Apply. The inner B then adds its box and the outer B adds the
  // last one.
  EXPECT_EQ(PartClasses(*thing), "TestCircle TestCircle TestBox TestBox ");
  delete thing;
}

TEST_F(PrototypeParserTest, BodiesThatApplyEachOtherTwiceAreBounded) {
  // Each level applies the one below twice: level n costs 2^n bodies.
  struct Case {
    // Six levels run the L0 body 64 times, which is allowed. Forty would run it 2^40 times, about
    // a million million, so that build has to be cut off.
    int levels;
    bool builds;
  } cases[] = {{6, true}, {40, false}};
  for (const Case& c : cases) {
    std::string text = "Prototype L0 { Add TestCircle; }\n";
    for (int i = 1; i <= c.levels; ++i)
      text += "Prototype L" + std::to_string(i) + " { Apply L" + std::to_string(i - 1) +
              "; Apply L" + std::to_string(i - 1) + "; }\n";
    // Loading stays cheap at any depth, since each body is stored once and nothing is applied
    // until the build.
    ASSERT_TRUE(Load(text));
    LogCapture log;
    const std::string top = "L" + std::to_string(c.levels);
    ProtoThing* thing = Build(top.c_str());
    EXPECT_EQ(thing != nullptr, c.builds) << top;
    if (thing) {
      // Each run of L0 adds one circle, so six levels give 1u << 6 = 64 parts. The check must stay
      // inside the branch: with 40 levels the shift would be wider than the type.
      EXPECT_EQ(thing->m_parts.Count(), 1u << c.levels);
    }
    // Comparing the two truth values checks both ways: the message must appear for 40 levels and
    // must be absent for 6.
    EXPECT_EQ(AnyContains(Errors(log), "Building prototype '" + top + "' applies more than"),
              !c.builds);
    delete thing;
    UnloadAll();
  }
}

TEST_F(PrototypeParserTest, TooDeepAParentChainIsADefinitionError) {
  // Every definition adds a class record below its parent's; 300 are more than a class
  // tree holds.
  std::string text = "Prototype D0 { Override { ProtoThing:Count = 1; } }\n";
  // Each parent stands before its child, so no definition is held for a missing parent and the
  // depth is what fails.
  for (int i = 1; i < 300; ++i)
    text += "Prototype D" + std::to_string(i) + " : D" + std::to_string(i - 1) + " {}\n";
  LogCapture log;
  EXPECT_FALSE(Load(text));
  // Two messages are expected: the reason, and the definition that was refused because of it.
  EXPECT_TRUE(AnyContains(Errors(log), "derives through too many prototypes"));
  EXPECT_TRUE(AnyContains(Errors(log), "Cannot define prototype"));
  // The ones within the limit are defined and build.
  ASSERT_NE(RTTIPrototype::Find("D200"), nullptr);
  // The test does not fix the exact limit. It only needs D200 to lie within it and some later
  // definition to go beyond it.
  ProtoThing* thing = Build("D200");
  ASSERT_NE(thing, nullptr);
  // The 1 is set in D0 alone, so it has come down through 200 empty bodies.
  EXPECT_EQ(thing->m_count, 1);
  delete thing;
}

TEST_F(PrototypeParserTest, OverridesOfReadOnlyAttributesAreRefused) {
  // The first path leads to a read-only attribute of the instance, and the second names one on the
  // prototype itself.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"Override { ProtoThing:Serial = 5; }",
       "bad override path 'ProtoThing:Serial': attribute 'Serial' is read-only"},
      {"Override { Locked = 5; }", "bad override path 'Locked': attribute 'Locked' is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(Load(std::string("Prototype P { ") + c.body + " }"));
    LogCapture log;
    ProtoThing* thing = Build("P");
    EXPECT_EQ(thing, nullptr);
    // The pointer is null when the refusal works, and deleting null does nothing. The line matters
    // when the check above fails.
    delete thing;
    EXPECT_TRUE(AnyContains(Errors(log), c.message));
    // Refusing must also mean not writing: m_locked keeps its 0 and does not become 5.
    EXPECT_EQ(static_cast<TestHookPrototype*>(RTTIPrototype::Find("P"))->m_locked, 0.f);
    UnloadAll();
  }
}

TEST_F(PrototypeParserTest, ContextNamesAnonymousPrototypesByAncestorOrClass) {
  ASSERT_TRUE(Load("Prototype Base {}"));
  LogCapture log;
  const char inline_[] = "Prototype : Base { Bogus }";
  // The array includes the closing zero, so one is taken off to pass the text alone.
  TextInputDataStream stream(inline_, sizeof inline_ - 1);
  RTTIPrototype* anonymous = RTTIPrototype::Read(stream);
  ASSERT_NE(anonymous, nullptr);
  // This one has neither a name nor a parent, so the message can only fall back on its class.
  auto* orphan = static_cast<RTTIPrototype*>(RTTIPrototype::StaticType()->Create());
  // 10 is the length of the text, counting its two blanks and the closing ';'.
  orphan->SetBody("{ Bogus };", 10, true);
  for (RTTIPrototype* p : {anonymous, orphan}) {
    ProtoThing thing;
    EXPECT_FALSE(p->Instantiate(&thing));
  }
  EXPECT_TRUE(
      log.Contains("Error while parsing anonymous prototype (:Base): Expected 'Add' or 'Apply'"));
  EXPECT_TRUE(log.Contains(
      "Error while parsing anonymous RTTIPrototype prototype: Expected 'Add' or 'Apply'"));
  // The test holds its own reference to each prototype and gives it up once the log has been
  // checked.
  anonymous->Release();
  orphan->Release();
}

TEST_F(PrototypeParserTest, PathOverridesReachPartsAndRemoveThem) {
  ASSERT_TRUE(
      Load("Prototype Wheels {\n"
           "  Add TestRing { Radius = 1; }; Add TestCircle { Radius = 2; }; Add TestBox { Width = "
           "3; };\n"
           "}\n"
           "Prototype Tuned : Wheels { Override { TestCircle:Radius = 5; TestBox:Width = 6; } }\n"
           "Prototype Trimmed : Wheels { Override { ProtoThing:TestCircle = ; } }\n"
           "Prototype Deep : Wheels { Override { ProtoThing:TestBox:Width = 8; Plain:B = 2.5; } }\n"
           "Prototype Keys { Override { ProtoThing::Count = 5; ProtoThing:Size = 3; "
           "ProtoThing:Size = ;\n"
           "  :Weight = 1.5; Concrete = 0; Concrete = ; } }\n"
           "Prototype Empty { Override { Plain: = 1; } }\n"));
  ProtoThing* tuned = Build("Tuned");
  ASSERT_NE(tuned, nullptr);
  ASSERT_EQ(PartClasses(*tuned), "TestRing TestCircle TestBox ");
  // A class name in a path picks the first part that is of that class or derives from it.
  // TestCircle:Radius = 5 therefore reaches the ring at index 0, and the plain circle keeps its 2.
  EXPECT_EQ(static_cast<TestCircle*>(tuned->m_parts[0])->m_radius, 5.f);  // a ring is a circle
  EXPECT_EQ(static_cast<TestCircle*>(tuned->m_parts[1])->m_radius, 2.f);
  EXPECT_EQ(static_cast<TestBox*>(tuned->m_parts[2])->m_width, 6.f);
  auto* hooks = static_cast<TestHookPrototype*>(RTTIPrototype::Find("Tuned"));
  // The hook records only the last name of each path, in the order in which the overrides were
  // applied.
  EXPECT_EQ(hooks->m_applied, (std::vector<std::string>{"Radius", "Width"}));
  delete tuned;

  ProtoThing* trimmed = Build("Trimmed");
  ASSERT_NE(trimmed, nullptr);
  // A null value for a part removes it. The same first-match rule applies, so the ring goes and
  // the plain circle stays.
  EXPECT_EQ(PartClasses(*trimmed), "TestCircle TestBox ");
  delete trimmed;

  ProtoThing* deep = Build("Deep");
  ASSERT_NE(deep, nullptr);
  // A leading ProtoThing names the instance itself, so this path reaches the same box as
  // TestBox:Width does.
  EXPECT_EQ(static_cast<TestBox*>(deep->m_parts[2])->m_width, 8.f);
  EXPECT_EQ(deep->m_plain.b, 2.5f);
  delete deep;

  // Empty names between colons drop out; a null value restores the default.
  ProtoThing* keys = Build("Keys");
  // Building at all shows that the null value undid Concrete = 0, which on its own makes a build
  // give null.
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->m_count, 5);
  // Size is set to 3 and then to null, which brings back the default of 1.
  EXPECT_EQ(keys->m_size, 1.f);
  // Once its empty first name is dropped, :Weight is a single name and so sets the prototype, not
  // the instance.
  EXPECT_EQ(static_cast<TestHookPrototype*>(RTTIPrototype::Find("Keys"))->m_weight, 1.5f);
  delete keys;
  // The last name stays even when empty, and names nothing.
  LogCapture log;
  EXPECT_EQ(Build("Empty"), nullptr);
  EXPECT_TRUE(log.Contains("Unable to apply override 'Plain:'"));
}

TEST_F(PrototypeParserTest, ApplyBuildsAnotherPrototypeIntoTheInstance) {
  ASSERT_TRUE(
      Load("Prototype Wheel { Add TestCircle { Radius = 2; }; }\n"
           "Prototype Car {\n"
           "  Apply Wheel;\n"
           "  Apply Wheel { Override { Weight = 3; TestCircle:Radius = 4; } }\n"
           "  Add TestBox { Width = 1; };\n"
           "}\n"));
  ProtoThing* car = Build("Car");
  ASSERT_NE(car, nullptr);
  ASSERT_EQ(PartClasses(*car), "TestCircle TestCircle TestBox ");
  // The override belongs to the second Apply, but its path searches the whole instance. It finds
  // the circle from the first Apply and sets that to 4, while the circle just added keeps 2.
  EXPECT_EQ(static_cast<TestCircle*>(car->m_parts[0])->m_radius, 4.f);
  EXPECT_EQ(static_cast<TestCircle*>(car->m_parts[1])->m_radius, 2.f);
  EXPECT_EQ(car->m_finished, 3);  // once a Apply, once for the car
  // The override block changed a copy, never the shared Wheel.
  EXPECT_EQ(static_cast<TestHookPrototype*>(RTTIPrototype::Find("Wheel"))->m_weight, 0.f);
  delete car;
}

TEST_F(PrototypeParserTest, AddOfANullValueAddsAnEmptySlot) {
  ASSERT_TRUE(Load("Prototype A { Add ; Add TestBox { }; }"));
  auto* thing = static_cast<ProtoThing*>(ProtoThing::StaticType()->Create());
  PrototypeParts parts;
  // Calling ApplyChain directly collects the added objects in parts, where the test can look at
  // them one by one.
  EXPECT_TRUE(RTTIPrototype::Find("A")->ApplyChain(thing, RTTIPrototype::Find("A"), parts));
  ASSERT_EQ(parts.Count(), 2u);
  EXPECT_EQ(parts[0], nullptr);
  EXPECT_NE(parts[1], nullptr);
  // The instance was never finished, so it is handed over together with the collected parts, null
  // slot included, and the test has no delete of its own.
  RTTIPrototype::Find("A")->DestroyPartial(thing, parts);
}

TEST_F(PrototypeParserTest, NewPrototypesNeedAClassThatMakesThem) {
  // This setting is shared beyond the test. The checks before the reset are EXPECTs, which carry
  // on after a failure. A failing ASSERT there would return early and skip the reset.
  PrototypeClassOverride = AbstractPrototypeBase::StaticType();
  LogCapture log;
  EXPECT_FALSE(Load("Prototype A {}\nPrototype B {}"));
  EXPECT_TRUE(log.Contains(
      "Cannot create prototype 'A': class 'AbstractPrototypeBase' makes no prototypes"));
  EXPECT_EQ(RTTIPrototype::Find("A"), nullptr);
  PrototypeClassOverride = nullptr;
  ASSERT_TRUE(Load("Prototype C {}"));
  // With no override set, new prototypes are plain RTTIPrototype objects.
  EXPECT_EQ(RTTIPrototype::Find("C")->GetType(), RTTIPrototype::StaticType());
}

}  // namespace
