// The "debug" and "global_debug" functions of the script module: the attribute
// protocol, the library's own switches, trace output and memory stress.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "ScriptTestObjects.h"
#include "support/PhysicsBodies.h"
#include "core/Log.h"
#include "reflect/ReflectRegistration.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/Console.h"
#include "script/DebugLibrary.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

// A resource class whose attributes cover every kind of metadata.
class ProtocolPiece : public RTTIObject {
  RTTI_DECLARE_CLASS(ProtocolPiece)

 public:
  // Each member stands for one source of metadata: an enum gives its value names, a resource
  // reference gives the extensions of its target type, the float has a hint appended by hand, and
  // the int has none.
  TestMood m_mood = kMood_Calm;
  RsRef<ProtocolPiece> m_next;
  float m_weight = 0.f;
  int m_plain = 0;
};
DECLARE_CLASS_SPELLING(ProtocolPiece, "class ProtocolPiece");

namespace {
// The reader registered for the piece type. It leaves the stream untouched, so the contents of
// one.piece do not matter to the test.
void ReadNothing(void**, InputDataStream&) {}
// The extension list "piece,pc" comes back in the metadata as "ProtocolPiece,pc,piece": the type
// name first, then the extensions in reverse.
Rs_Descriptor g_pieceDescriptor("ProtocolPiece", "piece,pc", "protocol test", sizeof(ProtocolPiece),
                                kRsCat_Game, kRsFlag_KeepExtension, 1, 0, nullptr);
}  // namespace
RS_DESCRIPTOR_OF(ProtocolPiece, &g_pieceDescriptor);

RTTI_DEFINE_CLASS(ProtocolPiece, RTTIObject, kMem_Object)
void ProtocolPiece::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ProtocolPiece, m_mood, "Mood");
  REFLECT_MEMBER(list, ProtocolPiece, m_next, "Next");
  REFLECT_MEMBER(list, ProtocolPiece, m_weight, "Weight")->AppendMetadata("slider");
  REFLECT_MEMBER(list, ProtocolPiece, m_plain, "Plain");
  // A second record under one name: the metadata query takes the last.
  REFLECT_MEMBER(list, ProtocolPiece, m_mood, "Weight");
}

namespace {

const RTTIClassEntry kProtocolClasses[] = {RTTI_CLASS_ENTRY(ProtocolPiece)};

// Replaces the protocol's separator characters with "|", "$" and a newline, so that expected
// listings can be written as readable literals.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == kAttrFieldSeparator) out += "|";
    else if (c == kAttrMetadataEnd) out += "$";
    else if (c == kAttrRecordSeparator) out += "\n";
    else out += c;
  }
  return out;
}

class DebugLibraryTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // Misuse reports and the library's switches outlive a single test, so both are cleared here;
    // otherwise a report already made, or a tag switched off earlier, could change what this test
    // sees.
    ResetScriptMisuseReports();
    ResetDebugLibraryState();
    // Registration is process-wide while SetUp runs for every test. The static initialiser does it
    // once and keeps the result, which each SetUp then asserts.
    static const bool registered = [] {
      RegisterClasses("protocol tests", kProtocolClasses);
      // Spelled where the tools read it; the compiler's own name would differ.
      type_spelling::Register(TypeIdOf<TestMood>(), "enum TestMood");
      return Rs_Descriptor::Register(&g_pieceDescriptor, &ProtocolPiece::GetAttributes, nullptr,
                                     &ReadNothing) != nullptr;
    }();
    ASSERT_TRUE(registered);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: library state first, then the simulation, then the base fixture
    // with its Lua state.
    ResetDebugLibraryState();
    SimulationManager::Instance().Shutdown();
    ScriptObjectTest::TearDown();
  }
  // The text a chunk returns.
  std::string Text(const std::string& chunk) {
    // Expects exactly one result. The length from lua_tolstring preserves embedded zero bytes, a
    // number is converted to text, and a value that is neither becomes "(nil)", which keeps it
    // distinct from an empty string. Clearing the stack lets the next chunk start from empty.
    EXPECT_EQ(Results(chunk), 1);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string out = text ? std::string(text, length) : "(nil)";
    lua_settop(L, 0);
    return out;
  }
};

TEST_F(DebugLibraryTest, ListAttributesDescribesEachAttributeInTheToolProtocol) {
  TempDir dir;
  dir.Write("one.piece", "x");
  auto* manager = new Rs_InstanceMgr;
  // Lookups open loose files, and the read root below points at the temporary directory, so
  // "one.piece" resolves to the file just written.
  manager->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  File::SetReadRoot(dir.Path().c_str());
  RsHandle handle = kRsNullHandle;
  {
    // The lookup needs the registry lock held by its caller. The block releases it before the
    // script calls below, which reach the resource manager themselves.
    platform::thread::LockGuard lock(manager->RegistryLock());
    manager->LookupNameLocked(&g_pieceDescriptor, &handle, "one.piece");
  }
  ASSERT_TRUE(RsHandleIsValid(handle));
  // Scripts name an instance by its handle index, passed as text.
  const std::string index = std::to_string(RsHandleIndex(handle));
  // The listing does not follow declaration order: Mood is declared first but comes third. Both
  // Weight records appear, although the metadata query below answers for only one of them.
  EXPECT_EQ(Escape(Text("return debug.ListAttributes('" + index + "')")),
            "Next|class RsRef<class ProtocolPiece>|extensions=ProtocolPiece,pc,piece$\n"
            "Plain|int|\n"
            "Mood|enum TestMood|enumValues=Angry,Sleepy,Calm$\n"
            "Weight|float|uihint=slider$\n"
            "Weight|enum TestMood|enumValues=Angry,Sleepy,Calm$");
  const struct {
    const char* name;
    const char* metadata;
  } cases[] = {
      {"Mood", "enumValues=Angry,Sleepy,Calm$"},
      {"Next", "extensions=ProtocolPiece,pc,piece$"},
      {"Weight", "enumValues=Angry,Sleepy,Calm$"},  // the last duplicate wins
      {"Plain", ""},
      {"Nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escape(Text("return debug.GetAttributeMetadata('" + index + "', '" + c.name + "')")),
              c.metadata);
  }
  // No instance: the empty string, whatever the index.
  for (const char* none : {"-1", "268435455", "99999", "-7"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(Text(std::string("return debug.ListAttributes('") + none + "')"), "");
    EXPECT_EQ(Text(std::string("return debug.GetAttributeMetadata('") + none + "', 'Mood')"), "");
  }
  EXPECT_EQ(Text("return debug.GetArrayElementMetadata('" + index + "', 'float', 'x')"), "");
  // The type follows the extension; an empty name gives the null handle's index.
  EXPECT_EQ(Text("return debug.LoadResource('two.nothing')"), "0");
  EXPECT_EQ(Text("return debug.LoadResource('', 'ProtocolPiece')"), "268435455");
  manager->Shutdown();
  delete manager;
  File::SetReadRoot("");
}

// At exit the tags go, and a tag switched off counts as enabled again.
TEST_F(DebugLibraryTest, ReleasingTheRenderTagsForgetsEverySwitch) {
  Run("debug.DebugRender_SetTagEnabled('off', false)");
  Run("assert(debug.DebugRender_GetTagEnabled('off') == false)");
  DebugRenderTags::Release();
  // The query finds no entry and enters the tag anew as enabled. The second Release then drops
  // that new entry, so nothing is left for later tests.
  Run("assert(debug.DebugRender_GetTagEnabled('off') == true)");
  DebugRenderTags::Release();
}

TEST_F(DebugLibraryTest, SwitchesAndLevelsFollowTheirRules) {
  // No terrain exists here, which fixes several answers: no maximum height, material 2, and a
  // ground position equal to the one passed in. The enable switches go by Lua truth, so 1 turns
  // them on and an explicit nil turns them off. A group still reads false after being set to true.
  Run(R"(
    -- Tags: a new one is enabled (and entered); toggling a new one disables it.
    assert(debug.DebugRender_GetTagEnabled('fresh') == true)
    debug.DebugRender_ToggleTagEnabled('other')
    assert(debug.DebugRender_GetTagEnabled('other') == false)
    debug.DebugRender_SetTagEnabled('other', 1)
    assert(debug.DebugRender_GetTagEnabled('other') == true)
    debug.DebugRender_SetGroupEnabled(1, true)
    assert(debug.DebugRender_GetGroupEnabled(1) == false)
    -- Terrain debug level: 3 wraps to -1, -1 goes to 0.
    debug.SetTerrainDebugLevel(3)
    debug.CycleTerrainDebugLevel()
    debug.CycleTerrainDebugLevel()
    debug.SetTerrainDebugEnabled(1)
    assert(debug.GetTerrainDebugEnabled() == true)
    debug.SetTerrainDebugEnabled(nil)
    assert(debug.GetTerrainDebugEnabled() == false)
    assert(debug.ComputeMaxHeightAt(0, 0, 0) == nil)
    -- The tile cache functions answer nothing, with or without a terrain.
    assert(debug.EmptyTileCache() == nil and debug.RefillTileCache() == nil)
    assert(debug.LoadTile(1, 2) == nil and debug.LoadTile(1, 2, 3) == nil)
    assert(debug.FlagTilesForReload() == nil and debug.ReloadFlaggedTiles() == nil)
    assert(debug.RemoveDanglingTileResources() == nil)
    assert(debug.GetMaterial(0, 0, 0) == 2)
    local x, y, z = debug.GetGroundPos(1, 2, 3)
    assert(x == 1 and y == 2 and z == 3)
    assert(debug.StartProfiling('x') == false)
  )");
  // The rows depend on their order, since each starts from the level the one before left: 2, 3, 3
  // again, -1, 0, 1. Extra arguments to the cycle call are ignored, 0/0 is not a number and leaves
  // the level at 1, and 2.7 is cut to 2.
  const struct {
    const char* call;
    int level;
  } levels[] = {
      {"debug.SetTerrainDebugLevel(2)", 2},   {"debug.CycleTerrainDebugLevel()", 3},
      {"debug.SetTerrainDebugLevel(3)", 3},   {"debug.CycleTerrainDebugLevel()", -1},
      {"debug.CycleTerrainDebugLevel()", 0},  {"debug.CycleTerrainDebugLevel(1, 2)", 1},
      {"debug.SetTerrainDebugLevel(0/0)", 1}, {"debug.SetTerrainDebugLevel(2.7)", 2},
  };
  for (const auto& c : levels) {
    Run(c.call);
    EXPECT_EQ(TerrainDebugLevel(), c.level) << c.call;
  }
  struct Case {
    const char* call;
    float period;
  };
  // Periods are clamped to the range 0.0005 to 1, and not-a-number falls to the lower end. The
  // optional second argument picks a world; 7 and -1 name none, so those rows expect the 0.05 that
  // the row before them gave world 2.
  const Case cases[] = {
      {"debug.SetSimulationPeriod(0)", 0.0005f},     {"debug.SetSimulationPeriod(2)", 1.f},
      {"debug.SetSimulationPeriod(0/0)", 0.0005f},   {"debug.SetSimulationPeriod(-5)", 0.0005f},
      {"debug.SetSimulationPeriod(0.05, 2)", 0.05f}, {"debug.SetSimulationPeriod(0.1, 7)", 0.05f},
      {"debug.SetSimulationPeriod(0.1, -1)", 0.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Run(c.call);
    // A comma and space in the call marks a row with a world argument. Such rows are all checked
    // on world 2, including those with a bad index, because the point there is that its period did
    // not move.
    const bool second = std::string(c.call).find(", ") != std::string::npos;
    SimWorld* world = SimulationManager::Instance().GetWorld(second ? 2 : 0);
    EXPECT_FLOAT_EQ(world->GetStepPeriod(), c.period);
    EXPECT_FLOAT_EQ(world->GetStepRate(), 1.f / c.period);
  }
  // The factor reaches worlds 0, 1 and 3 but not world 2, which keeps running at full speed.
  Run("slomo(0.5)");
  for (int w : {0, 1, 3})
    EXPECT_EQ(SimulationManager::Instance().GetWorld(w)->GetTimeScale(), 0.5f);
  EXPECT_EQ(SimulationManager::Instance().GetWorld(2)->GetTimeScale(), 1.f);
  {
    // A factor not above 0 is refused on the simulation's channel; none resets.
    LogCapture log;
    Run("slomo(-2)");
    EXPECT_EQ(SimulationManager::Instance().GetWorld(0)->GetTimeScale(), 0.5f);
    EXPECT_TRUE(log.Contains("refused"));
  }
  Run("slomo()");
  EXPECT_EQ(SimulationManager::Instance().GetWorld(0)->GetTimeScale(), 1.f);
}

TEST_F(DebugLibraryTest, TerrainSwitchesReportBadCountsUnderTheirOwnNames) {
  LogCapture log;
  // Three calls have a wrong argument count but only two lines are expected, one per function,
  // since a repeated misuse is not reported again. A refused call changes nothing, so both
  // switches stay true. Unlike the explicit nil used in the test above, leaving the argument out
  // is an error.
  Run(R"(
    debug.SetTerrainDebugEnabled(true)
    debug.SetTerrainUpdateLockEnabled(true)
    debug.SetTerrainDebugEnabled()
    debug.SetTerrainUpdateLockEnabled(false, 1)
    debug.SetTerrainUpdateLockEnabled()
    assert(debug.GetTerrainDebugEnabled() == true and debug.GetTerrainUpdateLockEnabled() == true)
  )");
  ASSERT_EQ(log.Count(), 2u);
  EXPECT_TRUE(log.Contains("debug.SetTerrainDebugEnabled:"));
  EXPECT_TRUE(log.Contains("debug.SetTerrainUpdateLockEnabled:"));
}

TEST_F(DebugLibraryTest, CollisionLayersStayInTheirFiveBits) {
  Entity* e = Entity::Create(Name("Body"), SimulationManager::Instance().GetWorld(0));
  e->SetName(Name("Body"));
  CoPhysicsRigidBody* physics = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, 1.f, vec3{0.f, 0.f, 0.f});
  e->AddComponent(physics);
  // The team must survive the layer changes below, so it gets a value that differs from every
  // layer used.
  physics->SetTeam(5);
  // Five bits hold 0 to 31. Values outside are refused, not masked: masking would turn 32 into 0
  // and -1 into 31, and the layer would no longer read 9.
  Run(R"(
    debug.SCL('Body', 9)
    assert(debug.GCL('Body') == 9)
    debug.SCL('Body', 32)
    debug.SCL('Body', -1)
    assert(debug.GCL('Body') == 9)
  )");
  EXPECT_EQ(physics->GetTeam(), 5);
  // Setting the layer marks the filter as a pending change on the body.
  EXPECT_TRUE(physics->GetPendingChanges() & kPending_Filter);
}

TEST_F(DebugLibraryTest, TraceWritesOnTheChosenChannelAndLevel) {
  LogCapture log;
  Log& l = Log::Get();
  // Thresholds belong to the one process-wide Log, and this test changes nearly all of them, so
  // they are saved here and restored at the end.
  int before[kLogChannelCount];
  for (int channel = 0; channel < kLogChannelCount; ++channel)
    before[channel] = l.Threshold(channel);
  l.SetThreshold(kLogCh_Lua, kLogLevel_Info);
  l.SetThreshold(kLogCh_Net, kLogLevel_Info);
  // The arguments before the text are optional: the text alone goes to the Lua channel at info
  // level, one constant picks the channel, and two pick channel and level. A number as the message
  // is written as text.
  Run(R"(
    Trace('one argument')
    Trace(TT_Net, 'net line')
    Trace(TT_Net, TL_Error, 42)
    Trace(TT_All, 'not a channel')
  )");
  // Each captured line becomes "channel/level text", with everything up to the first ": " removed,
  // so "9/0 42" is the net channel at error level.
  std::string seen;
  for (const LogCapture::Line& line : log.Lines())
    seen += std::to_string(line.channel) + "/" + std::to_string(line.level) + " " +
            line.text.substr(line.text.find(": ") + 2) + "\n";
  EXPECT_NE(seen.find("14/2 one argument\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("9/2 net line\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("9/0 42\n"), std::string::npos) << seen;
  // TT_All names no single channel to write on, so that call is expected to leave a line
  // mentioning Trace.
  EXPECT_NE(seen.find("Trace"), std::string::npos) << seen;
  // TT_All sets channels 2 to 28 and leaves 0 and 1.
  const int zero = l.Threshold(0);
  const int one = l.Threshold(1);
  Run("SetOutputLevel(TT_All, TL_Spam)");
  EXPECT_EQ(l.Threshold(0), zero);
  EXPECT_EQ(l.Threshold(1), one);
  for (int channel = 2; channel < kLogChannelCount; ++channel)
    EXPECT_EQ(l.Threshold(channel), 3) << channel;
  // Neither 30 nor -1 is a channel, so both calls must change nothing. The Game threshold is still
  // 3 from the line above; an applied TL_Error would have made it 0.
  Run("SetOutputLevel(30, TL_Error) SetOutputLevel(-1, TL_Error)");
  EXPECT_EQ(l.Threshold(kLogCh_Game), 3);
  for (int channel = 0; channel < kLogChannelCount; ++channel)
    l.SetThreshold(channel, before[channel]);
}

TEST_F(DebugLibraryTest, WastedMemoryIsCountedAndFreed) {
  auto bytes = [] { return MemoryManager::Instance().Stats(kMem_Debug).bytes; };
  const int64_t before = bytes();
  Run("debug.Allocate(3) debug.Allocate(2, true)");
  // Counts are in units of 1024 bytes, so 3 and 2 add up to at least 5 * 1024; the check is a
  // lower bound to leave room for bookkeeping.
  EXPECT_GE(bytes() - before, 5 * 1024);
  // Nothing for a count of 0 or below, or one whose size would overflow.
  Run("debug.Allocate(0) debug.Allocate(-4) debug.Allocate(4294967296, true) debug.Allocate(0/0)");
  // With at least 5 * 1024 bytes already held, one more block of 1024 would reach this limit, so
  // staying below it proves that none of the four calls allocated.
  EXPECT_LT(bytes() - before, 6 * 1024);
  Run("debug.FreeWastedMemory()");
  EXPECT_EQ(bytes(), before);
}

TEST_F(DebugLibraryTest, TestSegFaultFaultsOnlyUnderTheLocalFlag) {
  // Must hold before the script runs: with the flag set, the call would bring down the whole test
  // process instead of logging a line.
  ASSERT_FALSE(Console::Instance().LocalDevelopmentFlag());
  LogCapture log;
  Run("debug.TestSegFault()");
  EXPECT_TRUE(log.Contains("debug.TestSegFault"));
}

TEST_F(DebugLibraryTest, ClumpsComeBackOnlyAsTheReferencesLoadClumpGave) {
  // A clump file of one clump, "camp", without members: no types, two names,
  // no records, one clump of no runs. Numbers are big-endian words.
  const uint8_t file[] = {0, 0, 0, 0, 2, 'c', 'a', 'm', 'p', 0, 'x', 0, 0, 0,
                          0, 0, 0, 0, 0, 1,   0,   0,   0,   0, 0,   0, 0, 0};
  // The manager is created before the clump is loaded and is deleted only after the clumps have
  // been shut down at the end of the test.
  auto* manager = new Rs_InstanceMgr;
  ASSERT_TRUE(Rs_Clump::LoadClumpBytes(file, sizeof file, "Data/Main.Clumps", false));
  LogCapture log;
  // select('#') tells no result at all from a returned nil. The count on camp goes 0, 1, 0, so the
  // second removal is the refused one. A function and the number 42 stand for values LoadClump
  // never gave, and after the first DeleteClump the old userdata is used again on purpose. The
  // reference on kept is deliberately left in place for the cleanup below.
  Run(R"(
    assert(select('#', debug.LoadClump('nothing')) == 0)
    local camp = debug.LoadClump('camp')
    assert(type(camp) == 'userdata')
    debug.AddClumpReference(camp)
    debug.RemoveClumpReference(camp)
    -- Below zero is refused; so is anything LoadClump did not give.
    debug.RemoveClumpReference(camp)
    debug.AddClumpReference(debug.LoadClump)
    debug.PreloadClump(42)
    debug.DeleteClump(camp)
    debug.AddClumpReference(camp)
    debug.DeleteClump(camp)
    debug.WaitForAllPending(true)
    kept = debug.LoadClump('camp')
    debug.AddClumpReference(kept)
  )");
  for (const char* function : {"debug.RemoveClumpReference", "debug.AddClumpReference",
                               "debug.PreloadClump", "debug.DeleteClump", "debug.LoadClump"})
    EXPECT_TRUE(log.Contains(function)) << function;
  // What a script still holds goes with the library's state.
  ResetDebugLibraryState();
  Rs_Clump::Shutdown();
  manager->Shutdown();
  delete manager;
}

// Settings the world step does not read yet say so, once each, rather than
// silently doing nothing.
TEST_F(DebugLibraryTest, StepSettingsReachTheWorldStepQuietly) {
  // The world step reads these now: a valid value logs nothing.
  LogCapture log;
  Run("debug.SetSimulationPeriod(0.05) slomo(0.5) game.SetMaxTicks(12)");
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  // 0.05 has no exact binary form and needs the tolerant float comparison, while 0.5 is exact and
  // can be compared directly.
  EXPECT_FLOAT_EQ(world->GetStepPeriod(), 0.05f);
  EXPECT_EQ(world->GetTimeScale(), 0.5f);
  EXPECT_EQ(world->GetMaxTicks(), 12);
  EXPECT_EQ(log.Count(), 0u);
  Run("debug.SetSimulationPeriod(1/30) slomo() game.SetMaxTicks(-1)");
}

}  // namespace
