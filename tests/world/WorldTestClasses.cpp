/*
 * Supplies the recording hooks, fixtures and helpers that the world tests share. Component, state
 * and action hooks append short entries such as "tick:bar" to one process-wide trace, which a test
 * reads and empties through TraceText. The base fixture registers the test classes once, builds
 * the worlds before a test and shuts them down after it, clearing the trace at both ends. The
 * rules fixture adds a game session on top, whose rules keep team changes in their own list, apart
 * from the trace.
 */
#include "WorldTestClasses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/MemoryManager.h"
#include "script/RTTIObjectGlue.h"

#include "world/EntityRefText.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/EntityHandleTable.h"
#include "world/WorldRegistration.h"

// The vector is a local static, so it is built on first use and does not depend on the order in
// which files initialise their globals.
std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

// Reading consumes the trace: entries "attach:bar" and "tick:bar" give "attach:bar tick:bar", and
// a second call straight after gives an empty string.
std::string TraceText() {
  std::string text;
  for (const std::string& s : Trace()) text += (text.empty() ? "" : " ") + s;
  Trace().clear();
  return text;
}

namespace {
void Note(const std::string& s) { Trace().push_back(s); }
// TestCoFoo derives from TestCoBar, so the first cast finds its tag too. Anything else without a
// tag, such as TestCoOther, or a null pointer, gives "?".
std::string TagOf(Component* c) {
  if (auto* bar = dynamic_cast<TestCoBar*>(c)) return bar->m_tag;
  if (auto* ctl = dynamic_cast<TestController*>(c)) return ctl->m_tag;
  return "?";
}
}  // namespace

RTTI_DEFINE_CLASS(TestCoBar, Component, kMem_Entity)
void TestCoBar::DeclareAttributes(AttributeList&) {}
RTTI_DEFINE_CLASS(TestCoFoo, TestCoBar, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestCoFoo)
RTTI_DEFINE_CLASS(TestCoOther, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestCoOther)
RTTI_DEFINE_CLASS(TestController, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestController)
RTTI_DEFINE_CLASS(TestAgent, CoControllerAgent, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestAgent)
RTTI_DEFINE_CLASS(TestState, CoController::BaseState, kMem_Entity)
void TestState::DeclareAttributes(AttributeList& list) {
  // GetSelectionScore answers with m_score, so data that sets Score decides what the state bids.
  REFLECT_MEMBER(list, TestState, m_score, "Score");
}
RTTI_DEFINE_CLASS(TestTransform, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestTransform)
RTTI_DEFINE_CLASS(TestDamageable, CoDamageableBase, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestDamageable)
RTTI_DEFINE_CLASS(TestPhysics, CoPhysics, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestPhysics)
void TestTransform::Tick(float) { Note("tick:" + m_tag); }
void TestPhysics::Tick(float) { Note("tick:physics"); }

RTTI_DEFINE_CLASS(TestHolder, RTTIObject, kMem_Object)
void TestHolder::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestHolder, m_target, "Target");
}
RTTI_DEFINE_CLASS(TestStateB, TestState, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestStateB)
RTTI_DEFINE_CLASS(TestStateC, TestState, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestStateC)

TestCoBar::~TestCoBar() {
  Note("delete:" + m_tag);
  // Queues another component for destruction while this one is being deleted; the pointer must
  // still be valid at that moment.
  if (m_queueOnDelete) m_queueOnDelete->QueueDestroy();
}
void TestCoBar::OnAttach() { Note("attach:" + m_tag); }
void TestCoBar::OnDetach() { Note("detach:" + m_tag); }
void TestCoBar::Tick(float) {
  Note("tick:" + m_tag);
  // The callback runs after the entry is added, so whatever it records follows this component's
  // tick in the trace.
  if (m_onTick) m_onTick();
}
// The component being told stands left of the "<" and the one that was added stands right:
// "added:bar<ctl".
void TestCoBar::OnComponentAdded(Component* other) { Note("added:" + m_tag + "<" + TagOf(other)); }
void TestCoBar::OnComponentRemoved(Component* other) {
  Note("removed:" + m_tag + "<" + TagOf(other));
}
void TestCoBar::OnComponentsReady() {
  // The count survives TraceText, which empties the trace, so a test can still tell how often this
  // hook ran.
  ++m_readyCount;
  Note("ready:" + m_tag);
}
void TestCoBar::OnMessage(Message*) { Note("msg:" + m_tag); }

void TestController::Tick(float) { Note("tick:" + m_tag); }

// Tag is virtual, so TestStateB and TestStateC share these hooks and still record "enter:B" or
// "enter:C".
void TestState::Enter() { Note(std::string("enter:") + Tag()); }
void TestState::Exit() { Note(std::string("exit:") + Tag()); }
void TestState::Update(float) { Note(std::string("update:") + Tag()); }
void TestState::UpdateIdle(float) {
  Note(std::string("idle:") + Tag());
  if (m_queueOnIdle) {
    AddAction(m_queueOnIdle);
    // Cleared after the hand-over, so the next idle update does not add the same action a second
    // time.
    m_queueOnIdle = nullptr;
  }
}
// No colon separates the tag here: state A records "msg:stateA".
void TestState::OnMessage(Message*) { Note(std::string("msg:state") + Tag()); }

TestAction::~TestAction() { Note("delete:" + m_tag); }
void TestAction::OnActivated() {
  ++m_activations;
  Note("on:" + m_tag);
  // Succeeding comes after the note, so "on:" precedes anything that the success sets off.
  if (m_succeedOnActivate) Succeed();
}
void TestAction::OnDeactivated() {
  ++m_deactivations;
  Note("off:" + m_tag);
}
// The result is whatever the test stored in m_tickAnswer, InProgress unless changed; OnThink works
// alike but starts with Succeeded.
ActionStatus TestAction::OnTick(float) {
  Note("tick:" + m_tag);
  return m_tickAnswer;
}
ActionStatus TestAction::OnThink(float) {
  Note("think:" + m_tag);
  return m_thinkAnswer;
}
// The answer is the flag reversed: absorbing a child's failure returns false, and the default
// returns true.
bool TestAction::OnChildFailed(Action*) { return !m_absorbChildFailure; }
void TestAction::OnMessage(Message*) { Note("msg:" + m_tag); }

bool RegisterWorldTestClasses() {
  // The lambda runs on the first call alone; later calls return the stored result, a failure
  // included, so the classes are not registered twice.
  static const bool ok = [] {
    InitWorldGlobals();
    static const RTTIClassEntry entries[] = {
        RTTI_CLASS_ENTRY(TestCoBar),   RTTI_CLASS_ENTRY(TestCoFoo),
        RTTI_CLASS_ENTRY(TestCoOther), RTTI_CLASS_ENTRY(TestController),
        RTTI_CLASS_ENTRY(TestAgent),   RTTI_CLASS_ENTRY(TestState),
        RTTI_CLASS_ENTRY(TestStateB),  RTTI_CLASS_ENTRY(TestStateC),
        RTTI_CLASS_ENTRY(TestHolder),  RTTI_CLASS_ENTRY(TestTransform),
        RTTI_CLASS_ENTRY(TestPhysics), RTTI_CLASS_ENTRY(TestDamageable),
    };
    return RegisterClasses("world tests", entries);
  }();
  return ok;
}

void WorldTest::SetUp() {
  ASSERT_TRUE(RegisterWorldTestClasses());
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // Cleared last, so entries made while the worlds are set up do not show in the test's trace.
  Trace().clear();
}

void WorldTest::TearDown() {
  SimulationManager::Instance().Shutdown();
  // Shutdown comes first because components that go with the worlds still record their deletion;
  // clearing afterwards keeps those entries out of the next test.
  Trace().clear();
  EXPECT_EQ(EntityHandleTable::Instance().Capacity(), 0u);
}

Entity* WorldTest::MakeEntity(const char* base, int world) {
  // Any negative world number creates the entity with a null world.
  return Entity::Create(Name(base), world < 0 ? nullptr : World(world));
}

#include "world/CoTeam.h"

void RecordingRules::OnEntityJoinedTeam(Entity* entity, int team) {
  // An entity with base name "Hero" joining team 2 adds "join:Hero:2"; leaving adds the same form
  // with "leave".
  m_events.push_back("join:" + std::string(entity->GetBaseName().CStr()) + ":" +
                     std::to_string(team));
}
void RecordingRules::OnEntityLeftTeam(Entity* entity, int team) {
  m_events.push_back("leave:" + std::string(entity->GetBaseName().CStr()) + ":" +
                     std::to_string(team));
}

void RulesTest::SetUp() {
  WorldTest::SetUp();
  SessionManager::Instance().AddSession(&m_session);
}

void RulesTest::TearDown() {
  // The entities leave their teams as the worlds go, so the session stays until then.
  WorldTest::TearDown();
  // The manager was given the address of a fixture member, so it has to let go of it before the
  // fixture is destroyed.
  SessionManager::Instance().RemoveSession(&m_session);
}

Entity* RulesTest::MakeTeamed(const char* base, TeamType team) {
  Entity* e = MakeEntity(base);
  e->AddComponent(new (kMem_Entity) CoTeam(team));
  return e;
}

bool ServeObjectGlue(const char* path, char** bytes, size_t* size) {
  const char* source = getenv("TALVEK_SOURCE_DIR");
  // Declines every path except the glue script's, and also when the variable is unset; on false,
  // neither output is touched.
  if (!source || strcmp(path, RTTIObjectGlue::kScriptPath) != 0) return false;
  std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  // Copies the terminator as well, but the reported size leaves it out: a 10-byte script takes an
  // 11-byte block and reports 10.
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

void ExpectVec3Eq(vec3 v, vec3 expected) {
  EXPECT_FLOAT_EQ(v.x, expected.x);
  EXPECT_FLOAT_EQ(v.y, expected.y);
  EXPECT_FLOAT_EQ(v.z, expected.z);
}
