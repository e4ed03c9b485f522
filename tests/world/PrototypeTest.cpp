// Entity prototypes: loading prototype files, spawning through text and compiled
// records, the compiler's refusals, and the class-level settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "core/Thread.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsPackImage.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/Domain.h"
#include "world/EntityHandleTable.h"
#include "world/Prototype.h"
#include "world/PrototypeCompiler.h"
#include "world/PrototypeRsMgr.h"

namespace {

// A reflected object a component may point to.
class ProtoGear : public RTTIObject {
  RTTI_DECLARE_CLASS(ProtoGear)

 public:
  int m_teeth = 0;
};

// A structure a component holds in place.
struct ProtoRange {
  REFLECT_DECLARE_STRUCT(ProtoRange)
  float low = 0.f;
  float high = 1.f;
};

// A team-like component with a number, a render-mesh stand-in with a scale and a
// transform of another class of the transform family.
class ProtoCoTeam : public Component {
  RTTI_DECLARE_CLASS(ProtoCoTeam)

 public:
  int m_team = 0;
  int m_serial = 0;  // read-only to overrides
  float m_weight = 1.f;
  vec3 m_offset{0, 0, 0};
  ProtoGear* m_gear = nullptr;  // never set: paths through it do not resolve
  ProtoRange m_range;
};

// A component whose factory makes nothing, as one out of memory would.
class ProtoNullPart : public Component {
  RTTI_DECLARE_CLASS(ProtoNullPart)
};
// Given to ProtoNullPart as its factory, so the class can be found by name and named in an Add,
// yet creating it yields null.
RTTIObject* MakeNothing(const RTTIType&) { return nullptr; }

// Its C++ name and its registered name differ: prototype text writes CoRenderMesh, while the tests
// look the component up through StaticType.
class ProtoRenderMesh : public Component {
  RTTI_DECLARE_CLASS(ProtoRenderMesh)

 public:
  float m_scale = 1.f;
};

// As a relative of CoTransform it clashes with one: the compiler refuses a prototype that adds
// both, although the two classes are different.
class ProtoBody : public CoTransform {
  RTTI_DECLARE_CLASS(ProtoBody)
};

// Of the team component's family, and not the class itself.
class ProtoCoTeamRed : public ProtoCoTeam {
  RTTI_DECLARE_CLASS(ProtoCoTeamRed)
};

}  // namespace

RTTI_DEFINE_CLASS(ProtoGear, RTTIObject, kMem_Object)
void ProtoGear::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ProtoGear, m_teeth, "Teeth");
}
RTTI_DEFINE_CLASS(ProtoCoTeam, Component, kMem_Entity)
void ProtoCoTeam::DeclareAttributes(AttributeList& list) {
  // The default is what an empty override such as "ProtoCoTeam:Team = ;" goes back to. Weight,
  // registered next, has none.
  REFLECT_MEMBER(list, ProtoCoTeam, m_team, "Team")->SetDefault(Any(0));
  REFLECT_MEMBER(list, ProtoCoTeam, m_weight, "Weight");
  Attribute* serial = REFLECT_MEMBER(list, ProtoCoTeam, m_serial, "Serial");
  // Adds read-only to the flags already set by the registration instead of replacing them. The
  // compiler's refusal of "ProtoCoTeam:Serial = 1" depends on this flag.
  serial->SetFlags(serial->GetFlags() | kAF_ReadOnly);
  REFLECT_MEMBER(list, ProtoCoTeam, m_offset, "Offset");
  REFLECT_MEMBER(list, ProtoCoTeam, m_gear, "Gear");
  REFLECT_MEMBER(list, ProtoCoTeam, m_range, "Range");
}
REFLECT_DEFINE_STRUCT(ProtoRange, "struct ProtoRange")
void ProtoRange::DeclareAttributes(AttributeList& list) {
  // Low is registered without a default on purpose of the override tests: an empty override of it
  // has nothing to go back to and keeps the current value, whereas High carries a default of 1.
  REFLECT_MEMBER(list, ProtoRange, low, "Low");
  REFLECT_MEMBER(list, ProtoRange, high, "High")->SetDefault(Any(1.f));
}
RTTI_DEFINE_CLASS_EX(ProtoNullPart, Component, "ProtoNullPart", "class ProtoNullPart", kMem_Entity,
                     &MakeNothing)
RTTI_NO_ATTRIBUTES(ProtoNullPart)
// Registered under the render mesh's name, which spawning looks for.
RTTI_DEFINE_CLASS_EX(ProtoRenderMesh, Component, "CoRenderMesh", "class ProtoRenderMesh",
                     kMem_Entity, &rtti_detail::Construct<ProtoRenderMesh>)
void ProtoRenderMesh::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ProtoRenderMesh, m_scale, "Scale");
}
RTTI_DEFINE_CLASS(ProtoBody, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(ProtoBody)
RTTI_DEFINE_CLASS(ProtoCoTeamRed, ProtoCoTeam, kMem_Entity)
RTTI_NO_ATTRIBUTES(ProtoCoTeamRed)

namespace {

// A parent and three children. Thing gives Team 3 and Weight 2; RedThing and EntityRedThing make
// the same change to Team 7, without and with the "Entity:" prefix; NoTeam removes the component
// by giving it an empty value. Weight is not overridden, so it must read 2 wherever the team
// component survives.
const char* const kChain = R"(
Prototype Thing : BaseEntity { Add CoTransform; Add ProtoCoTeam { Team = 3; Weight = 2; } }
Prototype RedThing : Thing { Override { ProtoCoTeam:Team = 7; } }
Prototype EntityRedThing : Thing { Override { Entity:ProtoCoTeam:Team = 7; } }
Prototype NoTeam : Thing { Override { Entity:ProtoCoTeam = ; } }
)";

// Worlds, domains, a clean prototype registry and a data folder as the current
// folder, for one test.
class PrototypeTest : public WorldTest {
 protected:
  // The StaticType and GetAttributes calls have the classes and the structure registered before
  // any prototype text names them. BaseEntity is registered before the files are loaded, since
  // their chains start from it.
  void SetUp() override {
    WorldTest::SetUp();
    ProtoGear::StaticType();
    ProtoCoTeam::StaticType();
    // The stand-in holds the render mesh's name for this suite only: a later
    // suite's worlds would take it for a real class and group it.
    RTTITypeRegistry::Reinstate(ProtoRenderMesh::StaticType());
    ProtoBody::StaticType();
    ProtoCoTeamRed::StaticType();
    ProtoNullPart::StaticType();
    ProtoRange::GetAttributes();
    Prototype::RegisterBaseEntity();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldDir = cwd;
    // The code under test uses relative paths such as "Data/All.proto", so the temporary folder
    // has to be the current one. The old folder is remembered first, for TearDown to return to.
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
  }
  // Takes things down in order of dependence: deleted entities, then domains and worlds, then the
  // prototypes. The compile switch, the borrowed render mesh name and the current folder belong to
  // the whole process and would leak into later tests if they were not put back.
  void TearDown() override {
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    WorldTest::TearDown();
    PrototypeRsMgr::UnloadAll();
    SetCompiledPrototypesEnabled(false);
    RTTITypeRegistry::ClearName(ProtoRenderMesh::StaticType()->GetName());
    EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
  }
  void Write(const std::string& path, const std::string& text) { m_dir.Write(path, text); }
  // Loads `text` as "Data/All.proto".
  void LoadAll(const std::string& text) {
    Write("Data/All.proto", text);
    PrototypeRsMgr::LoadAllPrototypes();
  }
  Entity* Spawn(const char* name, bool place = false, float scale = 1.f) {
    // The position (1, 2, 3) has a different number on each axis, so tests that ask for placing
    // can check y against 2 or z against 3. Without place, the default, no test relies on the
    // position.
    return Prototype::SpawnEntity(RTTIPrototype::Find(name), Domain::GetKnown(kKD_Debug), place,
                                  vec3{1, 2, 3}, quat{0, 0, 0, 1}, scale);
  }
  TempDir m_dir;
  std::string m_oldDir;
};

// ---- loading ----

TEST_F(PrototypeTest, LoadsAllThenUpdateAndReferencesSeeRedefinitions) {
  Write("Data/Update.proto", "Prototype Thing : BaseEntity { Add ProtoCoTeam { Team = 9; } }");
  // A reference taken before Update.proto is read sees its body.
  Write("Data/All.proto", kChain);
  ASSERT_TRUE(PrototypeRsMgr::LoadFile("Data/All.proto"));
  RTTIPrototype* held = RTTIPrototype::Find("Thing");
  ASSERT_NE(held, nullptr);
  // The extra reference keeps the prototype alive across the reload, so that the pointer can be
  // compared afterwards; it is given back once the body has been read.
  held->AddRef();
  PrototypeRsMgr::LoadAllPrototypes();
  EXPECT_TRUE(PrototypeRsMgr::IsLoaded("Data/Update.proto"));
  // The same object is found again, so a redefinition changes the existing prototype in place.
  // Pointers held by children and other users therefore see the new body without being looked up
  // again.
  EXPECT_EQ(RTTIPrototype::Find("Thing"), held);
  String body;
  held->GetBodyText(body);
  EXPECT_NE(std::string(body.CStr()).find("Team = 9"), std::string::npos) << body.CStr();
  held->Release();
  Entity* e = Spawn("RedThing");
  ASSERT_NE(e, nullptr);
  // The child's override lands on the redefined parent's component.
  EXPECT_EQ(e->GetComponent<ProtoCoTeam>()->m_team, 7);
  // The body in Update.proto adds no transform, so finding none shows that the new body replaces
  // the old one and is not merged with it.
  EXPECT_EQ(e->GetComponent<CoTransform>(), nullptr);
}

TEST_F(PrototypeTest, SecondDefinitionInAllIsDiscardedAndTheRestStays) {
  LoadAll(
      "Prototype A : BaseEntity { Add ProtoCoTeam { Team = 1; } }\n"
      "Prototype A : BaseEntity { Add ProtoCoTeam { Team = 2; } }\n"
      "Prototype B : A {}\n");
  // B is defined after the duplicate, so finding it shows that the discarded definition did not
  // end the reading of the file. The spawn below then gives Team 1, from the first definition.
  ASSERT_NE(RTTIPrototype::Find("B"), nullptr);
  Entity* e = Spawn("A");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetComponent<ProtoCoTeam>()->m_team, 1);
}

TEST_F(PrototypeTest, ColonLexing) {
  LoadAll("Prototype Base : BaseEntity {}\nPrototype Joined:Base {}\nPrototype Spaced : Base {}\n");
  // Without spaces around it the colon is part of the word, so the whole of "Joined:Base" is the
  // name and no parent is given. "Spaced : Base" is read as a name and a parent.
  RTTIPrototype* joined = RTTIPrototype::Find("Joined:Base");
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->Parent(), nullptr);
  RTTIPrototype* spaced = RTTIPrototype::Find("Spaced");
  ASSERT_NE(spaced, nullptr);
  EXPECT_EQ(spaced->Parent(), RTTIPrototype::Find("Base"));
  // A root of the files has no concrete class: it cannot be spawned.
  EXPECT_EQ(Spawn("Joined:Base"), nullptr);
  EXPECT_NE(Spawn("Spaced"), nullptr);
}

TEST_F(PrototypeTest, BodiesAreCompressedOnlyWhenLongAndWorthIt) {
  std::string longBody;
  // Twenty copies of a five-character piece make 100 characters of repetition, which is long
  // enough to be considered and compresses well. An empty Add does no harm to a spawn from text.
  for (int i = 0; i < 20; ++i) longBody += "Add; ";
  LoadAll(
      "Prototype Short : BaseEntity { Add ProtoCoTeam; }\n"
      "Prototype Long : BaseEntity { " +
      longBody + "Add ProtoCoTeam { Team = 4; } }\n");
  EXPECT_FALSE(RTTIPrototype::Find("Short")->IsBodyCompressed());
  RTTIPrototype* p = RTTIPrototype::Find("Long");
  EXPECT_TRUE(p->IsBodyCompressed());
  String body;
  ASSERT_TRUE(p->GetBodyText(body));
  // TextSize gives the length of the unpacked text, not of the stored bytes, so it must match what
  // GetBodyText returns.
  EXPECT_EQ(uint32_t(body.Length()), uint32_t(p->TextSize()));
  Entity* e = Spawn("Long");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetComponent<ProtoCoTeam>()->m_team, 4);
}

TEST_F(PrototypeTest, DirectoryWalkWithoutAllProto) {
  // The extension is in capitals and the file is one folder down: the walk must match it without
  // regard to case and go into subfolders.
  Write("Data/Prototypes/b/Deep.PROTO", "Prototype Deep : BaseEntity {}");
  Write("Data/Prototypes/a.proto", "Prototype Shallow : BaseEntity {}");
  Write("Data/Prototypes/.hidden.proto", "Prototype Hidden : BaseEntity {}");
  Write("Data/Prototypes/.dir/x.proto", "Prototype InDotDir : BaseEntity {}");
  Write("Data/Prototypes/notes.txt", "Prototype Text : BaseEntity {}");
  // A link back up the tree ends nowhere but is not followed.
  std::filesystem::create_directory_symlink(m_dir.Path() + "/Data", m_dir / "Data/Prototypes/loop");
  Array<String> files(kMem_Container);
  PrototypeRsMgr::FindPrototypeFiles(files);
  ASSERT_EQ(files.Count(), 2u);
  // The order is that of the paths, not of creation: a.proto was written after b/Deep.PROTO. A
  // stable order matters because a later file may build on an earlier one.
  EXPECT_STREQ(files[0].CStr(), "Data/Prototypes/a.proto");
  EXPECT_STREQ(files[1].CStr(), "Data/Prototypes/b/Deep.PROTO");
  PrototypeRsMgr::LoadAllPrototypes();
  EXPECT_NE(RTTIPrototype::Find("Deep"), nullptr);
  EXPECT_NE(RTTIPrototype::Find("Shallow"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("Hidden"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("InDotDir"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("Text"), nullptr);
}

TEST_F(PrototypeTest, WalkEndsOnLinkLoopsAndFollowsNoLink) {
  Write("Data/Prototypes/b.proto", "Prototype Real : BaseEntity {}");
  Write("Outside/out.proto", "Prototype Outside : BaseEntity {}");
  namespace fs = std::filesystem;
  // Two links naming each other, a link to itself, links to a folder and a file
  // outside the tree.
  fs::create_symlink(m_dir / "Data/Prototypes/ping", m_dir / "Data/Prototypes/pong");
  fs::create_symlink(m_dir / "Data/Prototypes/pong", m_dir / "Data/Prototypes/ping");
  // This link has the right extension, so its name alone would let it into the list; it is left
  // out because it is a link.
  fs::create_symlink(m_dir / "Data/Prototypes/self.proto", m_dir / "Data/Prototypes/self.proto");
  fs::create_directory_symlink(m_dir / "Outside", m_dir / "Data/Prototypes/out");
  fs::create_symlink(m_dir / "Outside/out.proto", m_dir / "Data/Prototypes/a.proto");
  Array<String> files(kMem_Container);
  PrototypeRsMgr::FindPrototypeFiles(files);
  // Had links been followed, a.proto would be listed too and the outside folder would add
  // out.proto. The one entry left is the regular file.
  ASSERT_EQ(files.Count(), 1u);
  EXPECT_STREQ(files[0].CStr(), "Data/Prototypes/b.proto");
  PrototypeRsMgr::LoadAllPrototypes();
  EXPECT_NE(RTTIPrototype::Find("Real"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("Outside"), nullptr);
}

TEST_F(PrototypeTest, UnreadableEntriesAreSkippedAndTheRestLoads) {
  // Permissions do not hold back the superuser.
  if (geteuid() == 0) GTEST_SKIP() << "running as root";
  Write("Data/Prototypes/a.proto", "Prototype First : BaseEntity {}");
  Write("Data/Prototypes/b.proto", "Prototype Locked : BaseEntity {}");
  Write("Data/Prototypes/c/inner.proto", "Prototype Hidden : BaseEntity {}");
  Write("Data/Prototypes/d/last.proto", "Prototype Last : BaseEntity {}");
  // Mode 0 takes away the right to read the file, and on the folder below the right to list it.
  // The files after each of them in the walk, c and d, show that the walk carries on.
  ASSERT_EQ(chmod((m_dir / "Data/Prototypes/b.proto").c_str(), 0), 0);
  ASSERT_EQ(chmod((m_dir / "Data/Prototypes/c").c_str(), 0), 0);
  LogCapture log;
  PrototypeRsMgr::LoadAllPrototypes();
  // The rights are given back before the checks, so the temporary folder can be listed and cleared
  // again even when a check fails.
  chmod((m_dir / "Data/Prototypes/c").c_str(), 0755);
  chmod((m_dir / "Data/Prototypes/b.proto").c_str(), 0644);
  EXPECT_NE(RTTIPrototype::Find("First"), nullptr);
  EXPECT_NE(RTTIPrototype::Find("Last"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("Locked"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("Hidden"), nullptr);
  EXPECT_TRUE(log.Contains("'Data/Prototypes/b.proto' could not be read"));
  EXPECT_TRUE(log.Contains("folder 'Data/Prototypes/c' could not be listed"));
}

TEST_F(PrototypeTest, RequireRefusesPathsOutsideTheDataTreeAndEndsCycles) {
  // One and Two require each other. Loading has to notice that a file is already being read, or
  // the two would go round without end.
  Write("Data/One.proto", "Require Two.proto;\nPrototype One : BaseEntity {}");
  Write("Data/Two.proto", "Require One.proto;\nPrototype Two : BaseEntity {}");
  Write("outside.proto", "Prototype Outside : BaseEntity {}");
  struct Case {
    std::string require;
    // True when the Require succeeds, which also decides whether After, defined behind it in the
    // same file, gets loaded.
    bool loads;
  };
  // "sub/../../outside.proto" goes into sub, back to Data, and then out of it, so it would reach
  // the same file as "../outside.proto". That file was written above, so its absence cannot be the
  // cause of the refusal. The long name comes to 306 characters.
  const Case cases[] = {
      {"One.proto", true},
      {"/etc/passwd", false},
      {"../outside.proto", false},
      {"sub/../../outside.proto", false},
      {std::string(300, 'x') + ".proto", false},
      {"Missing.proto", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.require.substr(0, 40));
    // Clears what the previous case loaded. Without it One and Two from the first case would still
    // be found, and After could be left over from a case that succeeded.
    PrototypeRsMgr::UnloadAll();
    LogCapture log;
    LoadAll("Require " + c.require + ";\nPrototype After : BaseEntity {}");
    // A failed Require ends the requiring file before the next definition.
    EXPECT_EQ(RTTIPrototype::Find("After") != nullptr, c.loads);
    EXPECT_EQ(RTTIPrototype::Find("Outside"), nullptr);
    if (c.loads) {
      EXPECT_NE(RTTIPrototype::Find("One"), nullptr);
      EXPECT_NE(RTTIPrototype::Find("Two"), nullptr);
    } else {
      EXPECT_TRUE(log.Contains("Require of")) << c.require;
    }
  }
}

TEST_F(PrototypeTest, LoadsOnThePrototypeInitThreadBeforeTheMainThreadReads) {
  Write("Data/All.proto", kChain);
  Thread* loader = PrototypeRsMgr::StartLoadThread();
  ASSERT_NE(loader, nullptr);
  // The join has to come before the first Find: it guarantees that the loader has finished writing
  // to the prototype registry before this thread reads it.
  PrototypeRsMgr::JoinLoadThread(loader);
  EXPECT_NE(RTTIPrototype::Find("NoTeam"), nullptr);
  EXPECT_NE(Spawn("RedThing"), nullptr);
}

// ---- through the resource system ----

// The resource system over the test folder: loose files and mounted packs.
class PrototypeResourceTest : public PrototypeTest {
 protected:
  // The read root and the file opener are set before the IO manager and the resource thread start,
  // so that no request can run without them. The base SetUp comes first because it makes the test
  // folder current.
  void SetUp() override {
    PrototypeTest::SetUp();
    File::SetReadRoot(m_dir.Path().c_str());
    m_resources = new Rs_InstanceMgr;
    m_resources->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_resources->GetIoMgr()->Start();
    m_resources->StartResourceThread();
  }
  // The prototypes are unloaded before the resource system shuts down, and the system is deleted
  // before the base class takes the worlds and the folder down. The base TearDown calls UnloadAll
  // again, by then without a resource system.
  void TearDown() override {
    // The lists go through the resource system while it exists.
    PrototypeRsMgr::UnloadAll();
    m_resources->Shutdown();
    delete m_resources;
    File::SetReadRoot("");
    PrototypeTest::TearDown();
  }
  // Writes the texts as prototype resources into one pack and mounts it at once, so a test calls
  // this before it loads anything. The file names in the pack are the same "Data/..." paths that
  // loose files have.
  void Pack(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<RsPackItem> items;
    for (const auto& [name, text] : files)
      items.push_back({name, PrototypeResourceDescriptor(), text});
    WriteRsPack(m_dir, "Win/Packs/Protos.~p", items);
    ASSERT_NE(Rs_MountPack("Win/Packs/Protos.~p", false, 0), nullptr);
  }
  Rs_InstanceMgr* m_resources = nullptr;
};

TEST_F(PrototypeResourceTest, AllAndUpdateFromAPackRequireALooseFile) {
  Pack({{"Data/All.proto",
         "Require Extra.proto;\nPrototype Packed : Loose { Add ProtoCoTeam { Team = 5; } }"},
        {"Data/Update.proto", "Prototype Packed : Loose { Add ProtoCoTeam { Team = 6; } }"}});
  Write("Data/Extra.proto", "Prototype Loose : BaseEntity { Add CoTransform; }");
  // The pack's file is found before a loose one of the same name.
  Write("Data/All.proto", "Prototype Shadowed : BaseEntity {}");
  PrototypeRsMgr::LoadAllPrototypes();
  EXPECT_EQ(RTTIPrototype::Find("Shadowed"), nullptr);
  EXPECT_TRUE(PrototypeRsMgr::IsLoaded("Data/All.proto"));
  EXPECT_TRUE(PrototypeRsMgr::IsLoaded("Data/Update.proto"));
  EXPECT_TRUE(PrototypeRsMgr::IsLoaded("Data/Extra.proto"));
  Entity* e = Spawn("Packed");
  ASSERT_NE(e, nullptr);
  // Both packed files define Packed, with Team 5 in All.proto and 6 in Update.proto. Update is
  // read later, so 6 wins.
  EXPECT_EQ(e->GetComponent<ProtoCoTeam>()->m_team, 6);
  // The transform comes from Loose, the parent in the loose Extra.proto, so a packed definition
  // can build on a file outside the pack.
  EXPECT_NE(e->GetComponent<CoTransform>(), nullptr);
  SimulationManager::Instance().FlushDeletedEntities();
  // Unloading goes through the resource system and withdraws the prototypes.
  PrototypeRsMgr::UnloadAll();
  // Packed came from the pack and Loose from a loose file; both kinds have to go when the files
  // are unloaded.
  EXPECT_EQ(RTTIPrototype::Find("Packed"), nullptr);
  EXPECT_EQ(RTTIPrototype::Find("Loose"), nullptr);
  EXPECT_FALSE(PrototypeRsMgr::IsLoaded("Data/All.proto"));
}

TEST_F(PrototypeResourceTest, WithoutAllProtoPackedFilesComeBeforeTheFolders) {
  Pack({{"Data/Prototypes/packed.proto", "Prototype InPack : BaseEntity {}"}});
  Write("Data/Prototypes/a.proto", "Prototype InFolder : InPack {}");
  PrototypeRsMgr::LoadAllPrototypes();
  EXPECT_NE(RTTIPrototype::Find("InPack"), nullptr);
  // Its parent was loaded first, from the pack.
  EXPECT_NE(RTTIPrototype::Find("InFolder"), nullptr);
  EXPECT_NE(Spawn("InFolder"), nullptr);
}

TEST_F(PrototypeResourceTest, RequireCyclesEndAndMissingFilesFail) {
  Write("Data/One.proto", "Require Two.proto;\nPrototype One : BaseEntity {}");
  Write("Data/Two.proto", "Require One.proto;\nPrototype Two : BaseEntity {}");
  struct Case {
    const char* require;
    bool loads;
  };
  const Case cases[] = {{"One.proto", true}, {"Missing.proto", false}, {"../One.proto", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.require);
    PrototypeRsMgr::UnloadAll();
    LoadAll(std::string("Require ") + c.require + ";\nPrototype After : BaseEntity {}");
    EXPECT_EQ(RTTIPrototype::Find("After") != nullptr, c.loads);
    // Two is reached through One alone, so it is there exactly when the Require of One.proto
    // succeeded and was followed further.
    EXPECT_EQ(RTTIPrototype::Find("Two") != nullptr, c.loads);
  }
}

// ---- spawning, text and compiled ----

class SpawnPathTest : public PrototypeTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Every test of this suite runs twice: with false entities are built from prototype text, with
  // true from compiled records. The same expectations hold for both unless a test asks GetParam.
  // The base TearDown turns the switch off again.
  void SetUp() override {
    PrototypeTest::SetUp();
    SetCompiledPrototypesEnabled(GetParam());
  }
};

TEST_P(SpawnPathTest, ChainAddsOverridesAndRemoves) {
  LoadAll(kChain);
  struct Case {
    const char* name;
    bool team;
    int value;
    bool transform;
  };
  const Case cases[] = {
      {"Thing", true, 3, true},
      {"RedThing", true, 7, true},
      {"EntityRedThing", true, 7, true},
      {"NoTeam", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity* e = Spawn(c.name, true);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetType()->GetName().CStr(), c.name);
    EXPECT_STREQ(e->GetBaseName().CStr(), c.name);
    EXPECT_EQ(e->GetWorld(), World(0));
    EXPECT_EQ(e->GetDomain(), Domain::GetKnown(kKD_Debug));
    auto* team = e->GetComponent<ProtoCoTeam>();
    // The assertion also covers the case where no team is expected, so the null pointer of NoTeam
    // never reaches the reads below.
    ASSERT_EQ(team != nullptr, c.team);
    if (team) {
      EXPECT_EQ(team->m_team, c.value);
      EXPECT_EQ(team->m_weight, 2.f);
    }
    auto* transform = e->GetComponent<CoTransform>();
    ASSERT_EQ(transform != nullptr, c.transform);
    EXPECT_EQ(transform->GetWorldPosition().y, 2.f);
  }
  // Each of the four prototypes spawned leaves one record in the cache, while the text path leaves
  // none. This shows that the second run really went through the compiler.
  EXPECT_EQ(CompiledPrototypeCacheCount(), GetParam() ? 4u : 0u);
}

TEST_P(SpawnPathTest, ClassSettingsWorldAndConcrete) {
  LoadAll(R"(
Prototype Abstract : BaseEntity { Override { Concrete = false; } Add ProtoCoTeam; }
Prototype FromAbstract : Abstract {}
Prototype InFx : BaseEntity { Override { World = WORLD_FX; } Add ProtoCoTeam; }
Prototype RemoveUnadded : BaseEntity { Override { Entity:ProtoBody = ; } Add ProtoCoTeam; }
)");
  // Concrete = false holds for the prototype that says it and is not passed on, so a child of
  // Abstract can be spawned and still gets the parent's component.
  Entity* child = Spawn("FromAbstract");
  ASSERT_NE(child, nullptr);
  EXPECT_NE(child->GetComponent<ProtoCoTeam>(), nullptr);
  Entity* fx = Spawn("InFx");
  ASSERT_NE(fx, nullptr);
  // World is a setting of the class: it moves the new entity to world 1 although the test names no
  // world when it spawns.
  EXPECT_EQ(fx->GetWorld(), World(1));
  // Naming a class no body added: text changes nothing, the compiler refuses and
  // the text path spawns it.
  EXPECT_NE(Spawn("RemoveUnadded"), nullptr);
  // A leaf that makes itself abstract spawns only through its compiled record.
  Entity* abstract = Spawn("Abstract");
  EXPECT_EQ(abstract != nullptr, GetParam());
  // Nothing is created for a null domain.
  const uint32_t live = EntityHandleTable::Instance().LiveCount();
  EXPECT_EQ(Prototype::SpawnEntity(RTTIPrototype::Find("InFx"), nullptr), nullptr);
  EXPECT_EQ(EntityHandleTable::Instance().LiveCount(), live);
}

TEST_P(SpawnPathTest, ScaledSpawnPlacesOneTransformAndScalesOneMesh) {
  LoadAll(R"(
Prototype Scaled : BaseEntity { Add CoRenderMesh; Add CoTransform; Add ProtoCoTeam; }
)");
  Entity* e = Spawn("Scaled", true, 2.f);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(static_cast<ProtoRenderMesh*>(e->GetComponent(ProtoRenderMesh::StaticType()))->m_scale,
            2.f);
  // The scale goes to the mesh and not to the position: z stays 3 and does not become 6.
  EXPECT_EQ(e->GetComponent<CoTransform>()->GetWorldPosition().z, 3.f);
  Entity* unscaled = Spawn("Scaled", true, 1.f);
  EXPECT_EQ(
      static_cast<ProtoRenderMesh*>(unscaled->GetComponent(ProtoRenderMesh::StaticType()))->m_scale,
      1.f);
}

TEST_P(SpawnPathTest, OverridesReachStructuresDefaultsAndHeldComponents) {
  LoadAll(R"(
Prototype Ranged : BaseEntity { Add ProtoCoTeam { Team = 3; Range = ProtoRange { Low = 2; High = 4; }; } }
Prototype Narrow : Ranged { Override { ProtoCoTeam:Range:High = 9; ProtoCoTeam:Team = ; ProtoCoTeam:Range:Low = ; } }
Prototype Retune : BaseEntity { Override { ProtoCoTeam:Weight = 5; ProtoCoTeam:Range:High = 7; } Add CoTransform; }
)");
  // Ranged sets Team 3, Low 2 and High 4. Narrow then gives High 9 and leaves the values of Team
  // and Low empty, so the outcome for those two depends on whether the attribute has a default.
  Entity* e = Spawn("Narrow");
  ASSERT_NE(e, nullptr);
  auto* team = e->GetComponent<ProtoCoTeam>();
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->m_team, 0);         // reset to its default
  EXPECT_EQ(team->m_range.low, 2.f);  // no default: kept
  EXPECT_EQ(team->m_range.high, 9.f);
  // Applied onto an entity that holds the component already.
  Entity* held = MakeEntity("Held");
  auto* own = static_cast<ProtoCoTeam*>(ProtoCoTeam::StaticType()->Create());
  held->AddComponent(own);
  // Retune overrides a team component that it does not add, so the overrides must find the one the
  // entity holds: Weight goes from 1 to 5 and High from 1 to 7. Its Add still works, and the
  // transform is new.
  ASSERT_TRUE(RTTIPrototype::Find("Retune")->Instantiate(held));
  EXPECT_EQ(own->m_weight, 5.f);
  EXPECT_EQ(own->m_range.high, 7.f);
  EXPECT_NE(held->GetComponent<CoTransform>(), nullptr);
}

// Bool() yields false and true, which SetUp takes as text and compiled.
INSTANTIATE_TEST_SUITE_P(TextAndCompiled, SpawnPathTest, ::testing::Bool());

TEST_F(PrototypeTest, CompiledSpawnGoesOnPastAComponentThatCouldNotBeMade) {
  LoadAll(
      "Prototype GapBase : BaseEntity { Add ProtoNullPart; Add ProtoCoTeam; }\n"
      "Prototype Gap : GapBase { Override { ProtoCoTeam:Team = 4; } }\n");
  SetCompiledPrototypesEnabled(true);
  // Without a record the spawn would fall back on the text, and the checks below would say nothing
  // about the compiled path.
  ASSERT_NE(GetCompiledPrototype(RTTIPrototype::Find("Gap")), nullptr);
  Entity* e = Spawn("Gap");
  ASSERT_NE(e, nullptr);
  // The component that could not be made leaves no empty entry behind, so the team component is
  // the only one.
  ASSERT_EQ(e->GetComponentCount(), 1u);
  auto* team = e->GetComponent<ProtoCoTeam>();
  ASSERT_NE(team, nullptr);
  // The override still reaches the team component, though the one before it in the record was
  // never made. Matching overrides to components by position alone would go wrong here.
  EXPECT_EQ(team->m_team, 4);
}

TEST_F(PrototypeTest, FailedSpawnIsDestroyedAfterTheTick) {
  LoadAll(
      "Prototype Broken : BaseEntity { Add ProtoCoTeam { Team = 1; } Add NoSuchClass; }\n"
      "Prototype OwnName : BaseEntity { Override { OwnName:Bogus = 1; } }\n");
  // Taken before the spawns as the level to return to. A failed spawn returns null to the caller,
  // but its entity may live on until FlushDeletedEntities, so the counts are compared after the
  // flush.
  const uint32_t live = EntityHandleTable::Instance().LiveCount();
  EXPECT_EQ(Spawn("Broken"), nullptr);
  // The override path starts with the prototype's own name, which is no component of the entity,
  // and that fails the whole spawn.
  EXPECT_EQ(Spawn("OwnName"), nullptr);
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(EntityHandleTable::Instance().LiveCount(), live);
}

// The same key has two readings. Text takes a key without a colon for a setting of the prototype
// and fails when there is none of that name; removing a component in text needs the form
// "Entity:ProtoCoTeam = ;", as NoTeam in kChain has it.
TEST_F(PrototypeTest, OneWordComponentKeyIsAClassSettingInText) {
  LoadAll(
      "Prototype P : BaseEntity { Add ProtoCoTeam; }\n"
      "Prototype Q : P { Override { ProtoCoTeam = ; } }\n");
  LogCapture log;
  EXPECT_EQ(Spawn("Q"), nullptr);
  EXPECT_TRUE(log.Contains("Cannot find property 'ProtoCoTeam' on Prototype"));
  // The compiler reads the same key as a removal.
  SetCompiledPrototypesEnabled(true);
  Entity* e = Spawn("Q");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetComponent<ProtoCoTeam>(), nullptr);
}

TEST_F(PrototypeTest, RemovalOfAComponentTheEntityHoldsTakesItApart) {
  LoadAll(
      "Prototype Strip : BaseEntity { Override { Entity:ProtoCoTeam = ; Entity:TestController = ; "
      "} }\n");
  Entity* e = MakeEntity("Holder");
  auto* team = static_cast<ProtoCoTeam*>(ProtoCoTeam::StaticType()->Create());
  e->AddComponent(team);
  auto* controller = static_cast<TestController*>(TestController::StaticType()->Create());
  e->AddComponent(controller);
  ASSERT_TRUE(controller->AddState<TestState>());
  // Puts the controller into a state, so that there is something to leave when the component is
  // removed. The trace is cleared next, which keeps the entry into the state out of the comparison
  // below.
  ASSERT_NE(controller->GotoState(Name("TestState")), nullptr);
  Trace().clear();
  ASSERT_TRUE(RTTIPrototype::Find("Strip")->Instantiate(e));
  for (Component* removed : {static_cast<Component*>(team), static_cast<Component*>(controller)}) {
    // Removal detaches the components and marks them, but they can still be read until the flush
    // at the end of the test. That is why the checks come before it.
    EXPECT_EQ(removed->GetOwner(), nullptr);
    EXPECT_TRUE(removed->IsPendingDeletion());
  }
  EXPECT_EQ(e->GetComponentCount(), 0u);
  // Its state was left before it was detached.
  EXPECT_EQ(TraceText(), "exit:A");
  // The machine itself is still there after the removal; it just has no current state.
  EXPECT_EQ(controller->GetStateMachine()->GetCurrent(), nullptr);
  SimulationManager::Instance().FlushDeletedEntities();
}

// ---- the compiler ----

TEST_F(PrototypeTest, CompileSwitchAndOptOut) {
  LoadAll(R"(
Prototype Parent : BaseEntity { Override { Compile = false; } Add ProtoCoTeam; }
Prototype Child : Parent {}
)");
  // With the switch off nothing is compiled, and the null result is not cached as a refusal
  // either. Otherwise Child would still be refused after the switch is turned on.
  EXPECT_EQ(GetCompiledPrototype(RTTIPrototype::Find("Child")), nullptr);
  EXPECT_EQ(CompiledPrototypeCacheCount(), 0u);
  SetCompiledPrototypesEnabled(true);
  LogCapture log;
  EXPECT_EQ(GetCompiledPrototype(RTTIPrototype::Find("Parent")), nullptr);
  // Compile = false counts for Parent alone: Child gets a record even though its parent has none.
  // Opting out is a choice and not an error, hence the empty log below.
  EXPECT_NE(GetCompiledPrototype(RTTIPrototype::Find("Child")), nullptr);
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_NE(Spawn("Parent"), nullptr);
  PrototypeRsMgr::DestroyCompiledPrototypes();
  // Destroying the records empties the cache but leaves the prototypes and the switch as they are.
  EXPECT_EQ(CompiledPrototypeCacheCount(), 0u);
}

// The compiler is stricter than the text reader in places. Adding ProtoCoTeam twice, for example,
// is refused a record but still spawns from text, so a refusal must lead back to the text and not
// end the spawn.
TEST_F(PrototypeTest, CompilerMessagesNameThePrototypeWhichSpawnsFromText) {
  struct Case {
    const char* body;
    const char* message;
    // Whether the fallback on text gives an entity. False means that the text reader rejects the
    // body too.
    bool spawns;  // from text
  };
  const Case cases[] = {
      {"{ Add ProtoCoTeam; Override { } }",
       "Override block for base-class attributes must come first", false},
      {"{ Apply Nowhere; }", "cannot apply 'Nowhere', prototype does not exist", false},
      {"{ Apply Base { Add X; } }", "expected 'Override'", false},
      {"{ Remove ProtoCoTeam; }", "prototype compiler got 'Remove', wanted Add/Apply/Override",
       false},
      {"{ Add ProtoCoTeam { Bogus = 1; } }", "failed to compile component, aborting", true},
      {"{ Add; }", "unknown component type", true},
      {"{ Add ProtoCoTeam; Add ProtoCoTeam; }",
       "cannot add 'ProtoCoTeam', component already exists", true},
      {"{ Add CoTransform; Add ProtoBody; }", "cannot add 'ProtoBody', component already exists",
       true},
      {"{ Override { Entity:Nothing:Team = 1; } }", "unknown component class 'Nothing'", false},
      {"{ Override { Entity:Entity:World = 1; } }", "unknown component class 'Entity'", false},
      {"{ Override { ProtoCoTeam:Rank = 1; } Add ProtoCoTeam; }",
       "bad override path 'ProtoCoTeam:Rank': attribute 'Rank' not found", false},
      {"{ Override { ProtoCoTeam:Serial = 1; } Add ProtoCoTeam; }",
       "bad override path 'ProtoCoTeam:Serial': attribute 'Serial' is read-only", false},
      {"{ Override { ProtoCoTeam:Offset = abc; } Add ProtoCoTeam; }",
       "failed to compile override value, aborting", false},
      {"{ Override { ProtoCoTeam = 5; } Add ProtoCoTeam; }",
       "override of component 'ProtoCoTeam' had non-empty value", false},
      {"{ Override { Entity:ProtoBody = ; } Add ProtoCoTeam; }",
       "cannot remove component 'ProtoBody', not added by this prototype", true},
      {"{ Override { Entity: = 1; } }", "override path 'Entity:' has no component", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    PrototypeRsMgr::UnloadAll();
    // The switch is off while the case loads and goes on just before the log is captured, so the
    // messages checked come from the explicit request for Leaf's record.
    SetCompiledPrototypesEnabled(false);
    LoadAll(std::string("Prototype Base : BaseEntity {}\nPrototype Leaf : Base ") + c.body + "\n");
    ASSERT_NE(RTTIPrototype::Find("Leaf"), nullptr);
    SetCompiledPrototypesEnabled(true);
    LogCapture log;
    // Asking for the record directly makes the compiler run here, apart from any spawn, and a
    // refusal shows as null.
    EXPECT_EQ(GetCompiledPrototype(RTTIPrototype::Find("Leaf")), nullptr);
    ASSERT_TRUE(log.Contains("prototype 'Leaf' not compiled"))
        << (log.Count() ? log.Lines()[0].text : "");
    EXPECT_TRUE(log.Contains(c.message)) << log.Lines()[0].text;
    // Once per prototype: the refusal is cached.
    log.Clear();
    // This spawn asks for the record again, finds the stored refusal and goes to the text. The log
    // was emptied before it, so a second "not compiled" line would show that the compiler had run
    // again.
    EXPECT_EQ(Spawn("Leaf") != nullptr, c.spawns);
    EXPECT_FALSE(log.Contains("not compiled"));
  }
}

TEST_F(PrototypeTest, AnOverrideAbandonedAtSpawnIsLoggedOnceARecord) {
  LoadAll(
      "Prototype Toothed : BaseEntity { Add ProtoCoTeam { Team = 2; } }\n"
      "Prototype Teeth : Toothed { Override { ProtoCoTeam:Gear:Teeth = 3; ProtoCoTeam:Team = 4; } "
      "}\n");
  // From text the path fails the spawn; the record skips it and goes on.
  EXPECT_EQ(Spawn("Teeth"), nullptr);
  SetCompiledPrototypesEnabled(true);
  LogCapture log;
  // Three spawns from one record meet the same unreachable path through the null Gear pointer. The
  // note must be made once for the record, not once for each entity, so the count below is 1.
  for (int i = 0; i < 3; ++i) {
    Entity* e = Spawn("Teeth");
    ASSERT_NE(e, nullptr);
    // The Team override stands after the one that is skipped, so the value 4 shows that the rest
    // of the record is still applied.
    EXPECT_EQ(e->GetComponent<ProtoCoTeam>()->m_team, 4);
  }
  size_t abandoned = 0;
  for (const LogCapture::Line& line : log.Lines())
    abandoned += line.text.find("ProtoCoTeam.Teeth abandoned") != std::string::npos;
  EXPECT_EQ(abandoned, 1u);
}

TEST_F(PrototypeTest, CompiledOverridePathsWithAndWithoutEntityPrefixAreOne) {
  SetCompiledPrototypesEnabled(true);
  LoadAll(kChain);
  const CompiledPrototype* a = GetCompiledPrototype(RTTIPrototype::Find("RedThing"));
  const CompiledPrototype* b = GetCompiledPrototype(RTTIPrototype::Find("EntityRedThing"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->overrides.Count(), 1u);
  ASSERT_EQ(b->overrides.Count(), 1u);
  // The prefix has to vanish during compiling: both records must name the same component type and
  // the same first step of the path, so that later code need not tell the two spellings apart.
  EXPECT_EQ(a->overrides[0]->type, b->overrides[0]->type);
  EXPECT_EQ(a->overrides[0]->path[0], b->overrides[0]->path[0]);
  // Removal drops the parent's component record and its overrides.
  const CompiledPrototype* none = GetCompiledPrototype(RTTIPrototype::Find("NoTeam"));
  ASSERT_NE(none, nullptr);
  // Thing adds a transform and a team component; with the team removed, the transform's record is
  // the one left.
  EXPECT_EQ(none->components.Count(), 1u);
  EXPECT_EQ(none->overrides.Count(), 0u);
  // A record applies to a component made apart.
  auto* team = static_cast<ProtoCoTeam*>(ProtoCoTeam::StaticType()->Create());
  // The record's overrides are applied to a component that was made without an entity. RedThing's
  // record sets Team to 7.
  EXPECT_TRUE(CompiledPrototype::ApplyToComponent(team, a));
  EXPECT_EQ(team->m_team, 7);
  // No entity took this component over, so the test has to free it itself.
  delete team;
}

// Compiled records are a per-machine switch: peers in one game must build the
// same entities whichever way they spawn. Each chain spawns "Leaf" through text
// and through its record; the entities' text (or the refusal) must be the same.
TEST_F(PrototypeTest, CompiledRecordsSpawnExactlyWhatTextSpawns) {
  // One of the cases below adds CoController as a class that cannot be created. The check makes
  // sure it is still abstract, since the case would otherwise test something else.
  const RTTIType* abstract = RTTITypeRegistry::FindByName("CoController");
  ASSERT_TRUE(abstract && abstract->IsAbstract());
  struct Case {
    const char* name;
    const char* text;
  };
  // No case states the right outcome; the text spawn is the reference and the record has to agree
  // with it, even where that means a refusal. Most cases turn on order or reach: an override ahead
  // of its component, a world set in an applied body, or a removal that takes a family's overrides
  // along.
  const Case cases[] = {
      {"ordinary chain",
       "Prototype Thing : BaseEntity { Add CoTransform; Add ProtoCoTeam { Team = 3; } }\n"
       "Prototype Leaf : Thing { Override { ProtoCoTeam:Team = 7; ProtoCoTeam:Range:Low = 2; "
       "} }\n"},
      {"override before its component in one body",
       "Prototype Leaf : BaseEntity { Override { ProtoCoTeam:Team = 7; } Add ProtoCoTeam; }\n"},
      {"override in the parent, component in the child",
       "Prototype Mid : BaseEntity { Override { ProtoCoTeam:Team = 7; } }\n"
       "Prototype Leaf : Mid { Add ProtoCoTeam; }\n"},
      {"applied override of a component added after the apply",
       "Prototype Part : BaseEntity { Add CoTransform; }\n"
       "Prototype Leaf : BaseEntity { Apply Part { Override { ProtoCoTeam:Team = 2; } } "
       "Add ProtoCoTeam; }\n"},
      {"abstract class added",
       "Prototype Leaf : BaseEntity { Add CoTransform; Add CoController; "
       "Add ProtoCoTeam { Team = 4; } }\n"},
      {"stranded override of an applied prototype",
       "Prototype Empty : BaseEntity { }\n"
       "Prototype Leaf : BaseEntity { Add CoTransform; Apply Empty { Override { "
       "ProtoCoTeam:Team = 3; } } }\n"},
      {"world set in an applied body",
       "Prototype Far : BaseEntity { Override { World = WORLD_FX; } Add ProtoCoTeam; }\n"
       "Prototype Leaf : BaseEntity { Add CoTransform; Apply Far; }\n"},
      {"world set in the parent and the leaf",
       "Prototype Far : BaseEntity { Override { World = WORLD_FX; } Add ProtoCoTeam; }\n"
       "Prototype Leaf : Far { Override { World = WORLD_Debug; } }\n"},
      {"a removed component's family takes its overrides along",
       "Prototype RedBase : BaseEntity { Add ProtoCoTeamRed; }\n"
       "Prototype RedMid : RedBase { Override { ProtoCoTeam:Team = 5; } }\n"
       "Prototype Leaf : RedMid { Override { Entity:ProtoCoTeamRed = ; } Add ProtoCoTeam; }\n"},
      {"a subclass override does not reach the family's base",
       "Prototype Base : BaseEntity { Add CoTransform; }\n"
       "Prototype Leaf : Base { Override { ProtoBody:States = [ State ]; } }\n"},
  };
  // Turns a spawn into a string, so two entities can be compared attribute by attribute without
  // listing them. A refused spawn gives "no entity", which makes two refusals equal and a refusal
  // on one side alone a failure.
  auto spawnText = [&](const char* name) {
    Entity* entity = Spawn(name);
    std::string text = "no entity";
    if (entity) {
      TextOutputDataStream out;
      out.m_pretty = true;
      WriteObject(out, entity);
      // The stream is copied by its size, without relying on a terminating zero behind the data.
      text.assign(out.Data(), out.Size());
      entity->Destroy();
    }
    // Really removes the entity before the next spawn, so that the text and the compiled run start
    // from the same state.
    SimulationManager::Instance().FlushDeletedEntities();
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the names Leaf, Mid and Far, so the previous definitions have to go before
    // the next text is loaded.
    PrototypeRsMgr::UnloadAll();
    SetCompiledPrototypesEnabled(false);
    LoadAll(c.text);
    ASSERT_NE(RTTIPrototype::Find("Leaf"), nullptr);
    const std::string text = spawnText("Leaf");
    // Loaded again: a text spawn may have written class settings into the leaf.
    PrototypeRsMgr::UnloadAll();
    LoadAll(c.text);
    // Turned on after the second load, so the record is built from freshly read prototypes when
    // Leaf is spawned.
    SetCompiledPrototypesEnabled(true);
    const std::string compiled = spawnText("Leaf");
    EXPECT_EQ(compiled, text);
  }
}

}  // namespace
