#pragma once
// Small components, states and actions for the world tests; each records what
// happens to it in one shared trace.
#include <functional>
#include <string>
#include <vector>

#include "world/Action.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

std::vector<std::string>& Trace();
std::string TraceText();  // the trace joined by spaces, then cleared

// TestCoBar -> Component; TestCoFoo -> TestCoBar. Both record their hooks.
class TestCoBar : public Component {
  RTTI_DECLARE_CLASS(TestCoBar)

 public:
  ~TestCoBar() override;
  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentAdded(Component* other) override;
  void OnComponentRemoved(Component* other) override;
  void OnComponentsReady() override;
  void OnMessage(Message* message) override;
  std::string m_tag = "bar";
  int m_readyCount = 0;
  // Queued for deletion by this one's destructor.
  Component* m_queueOnDelete = nullptr;
  // Called after the tick is recorded, when set.
  std::function<void()> m_onTick;
};

class TestCoFoo : public TestCoBar {
  RTTI_DECLARE_CLASS(TestCoFoo)
};

// Another family.
class TestCoOther : public Component {
  RTTI_DECLARE_CLASS(TestCoOther)
};

// A concrete controller.
class TestController : public CoController {
  RTTI_DECLARE_CLASS(TestController)

 public:
  void Tick(float dt) override;
  std::string m_tag = "ctl";
};

// An agent that is no player's: the agent base is abstract.
class TestAgent : public CoControllerAgent {
  RTTI_DECLARE_CLASS(TestAgent)
};

// A controller state that records its hooks and answers scripted values.
class TestState : public CoController::BaseState {
  RTTI_DECLARE_CLASS(TestState)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  float GetSelectionScore() override { return m_score; }
  bool CanExit() override { return m_canExit; }
  void OnMessage(Message* message) override;
  float m_score = 0.f;
  bool m_canExit = true;
  // Appended to the machine's root in UpdateIdle when set (once).
  Action* m_queueOnIdle = nullptr;
  virtual const char* Tag() const { return "A"; }
};
class TestStateB : public TestState {
  RTTI_DECLARE_CLASS(TestStateB)

 public:
  const char* Tag() const override { return "B"; }
};
class TestStateC : public TestState {
  RTTI_DECLARE_CLASS(TestStateC)

 public:
  const char* Tag() const override { return "C"; }
};

// An action whose answers are scripted and whose hooks are recorded.
class TestAction : public ComponentAction {
 public:
  explicit TestAction(const char* tag) : m_tag(tag) {}
  ~TestAction() override;
  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float dt) override;
  bool OnChildFailed(Action* child) override;
  bool IsBlocking() const override { return m_blocking; }
  void OnMessage(Message* message) override;
  std::string m_tag;
  ActionStatus m_tickAnswer = ActionStatus::InProgress;
  ActionStatus m_thinkAnswer = ActionStatus::Succeeded;
  bool m_succeedOnActivate = false;
  bool m_absorbChildFailure = false;
  bool m_blocking = true;
  int m_activations = 0;
  int m_deactivations = 0;
};

// A transform and a physics component that record their ticks.
class TestTransform : public CoTransform {
  RTTI_DECLARE_CLASS(TestTransform)

 public:
  void Tick(float dt) override;
  std::string m_tag = "transform";
};
// A concrete damageable base: the break rule and the dead flag, no damage.
class TestDamageable : public CoDamageableBase {
  RTTI_DECLARE_CLASS(TestDamageable)
};
// A physics component without a body: records its tick.
class TestPhysics : public CoPhysics {
  RTTI_DECLARE_CLASS(TestPhysics)

 public:
  void Tick(float dt) override;
  void SetMass(float) override {}
  float GetMass() const override { return 0.f; }
  void AddToWorld(physics::PhysicsWorld* world, Array<btCollisionObject*>*) override {
    m_world = world;
  }
  void RemoveFromWorld(Array<btCollisionObject*>*) override { m_world = nullptr; }
  void ReadBodyTransform() override {}
  void WriteBodyTransform(uint32_t, vec3, const quat&) override {}
  void SetBodyLinearVelocity(vec3) override {}
  void SetBodyAngularVelocity(vec3) override {}
  void ApplyBodyImpulse(vec3) override {}
  void ApplyBodyAngularImpulse(vec3) override {}
  void RefreshCollisionFilter() override {}
  Box3 GetLocalBounds() const override { return Box3{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}}; }
};

// A reflected object with an entity handle field "Target".
class TestHolder : public RTTIObject {
  RTTI_DECLARE_CLASS(TestHolder)

 public:
  EntityRef m_target;
};

bool RegisterWorldTestClasses();

// Fresh worlds and handle table for each test.
#include <gtest/gtest.h>
class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  SimWorld* World(int n = 0) { return SimulationManager::Instance().GetWorld(n); }
  // An entity with the components, in world n (none for -1).
  Entity* MakeEntity(const char* base, int world = 0);
};

#include "rules/GameRules.h"
#include "world/GameSession.h"

// Rules that record who joined and left which team.
class RecordingRules : public GameRules {
 public:
  void OnEntityJoinedTeam(Entity* entity, int team) override;
  void OnEntityLeftTeam(Entity* entity, int team) override;
  std::vector<std::string> m_events;
};

// A world test with an active game session whose rules record team changes.
class RulesTest : public WorldTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // An entity in world 0 with a team component of that team.
  Entity* MakeTeamed(const char* base, TeamType team);
  RecordingRules m_rules;
  GameSession m_session{&m_rules};
};

// Serves the project's object glue script from the source tree, for script
// states that load it (TALVEK_SOURCE_DIR names the tree).
bool ServeObjectGlue(const char* path, char** bytes, size_t* size);
// Each component equal as floats.
void ExpectVec3Eq(vec3 v, vec3 expected);
