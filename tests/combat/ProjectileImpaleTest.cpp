// A spear carries an omni-impalable character it hits and sticks with it pinned
// in the wall behind; a hit that kills carries nobody.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KnockWorld.h"
#include "combat/CoProjectile.h"

namespace combat_test {
namespace {

// Spears are thrown at a standing character with a wall behind, and the order of what they report
// is compared with a list of words. The table pairs impale damage with the Impale response, and
// the character must also be marked omni-impalable. The hook turns each event into a word and a
// base name and appends it to `heard` through a global pointer, which is set before the hook and
// cleared after it. Each row ends by destroying its spear, wall and character.
constexpr const char* kCarriedTable =
    "DamageResponseTable{DamagePairs=[DamagePair{DamageTypes=[kDAMAGE_Impale];"
    "Response=CoDamageable::Impale{};}];}";

std::vector<std::string>* g_impaleEvents = nullptr;

class ProjectileImpaleTest : public KnockWorldTest {
 protected:
  void SetUp() override {
    KnockWorldTest::SetUp();
    g_impaleEvents = &heard;
    CoProjectile::SetEventHook([](CoProjectile*, CoProjectile::Event event, Entity* on) {
      // The event's number is the index, so the words must keep the order of CoProjectile::Event,
      // and a new event needs a word here.
      static const char* const kWords[] = {"stuck", "destroyed", "range", "passed", "carried"};
      if (g_impaleEvents)
        g_impaleEvents->push_back(std::string(kWords[int(event)]) + " " +
                                  (on ? on->GetBaseName().CStr() : ""));
    });
  }
  void TearDown() override {
    CoProjectile::SetEventHook(nullptr);
    g_impaleEvents = nullptr;
    KnockWorldTest::TearDown();
  }
  // A spear a metre up at the origin flying down +z.
  CoProjectile* Spear(float damage) {
    Entity* e = Entity::Create(Name("Spear"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* p = new (kMem_Entity) CoProjectile;
    static const PhysicsRigidBody* ball = test_bodies::Record(new btSphereShape(0.05f), 0.1f);
    p->UseRecord(ball);
    p->SetLocalPosition({0.f, 1.f, 0.f});
    p->m_impale = true;
    p->m_destroyOnContact = false;
    p->m_damageAmount = damage;
    e->AddComponent(p);
    p->SetVelocity({0.f, 0.f, 40.f});
    return p;
  }
  std::vector<std::string> heard;
};

TEST_F(ProjectileImpaleTest, ASpearCarriesItsVictimIntoTheWallAndAKillCarriesNobody) {
  // Being carried is reported before being passed. The light hit gives both and the deadly one
  // only the pass, yet both spears fly on into the wall.
  const struct {
    float damage;
    std::vector<std::string> events;
  } rows[] = {{10.f, {"carried G1", "passed G1", "stuck Wall"}},
              {1000.f, {"passed G1", "stuck Wall"}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.damage);
    heard.clear();
    CoDamageable* g1 = Standing("G1", kCarriedTable, {0.f, 0.f, 5.f});
    g1->m_canBeOmniImpaled = true;
    Entity* wall = Body("Wall", {0.f, 1.f, 10.2f}, {3.f, 2.f, 0.2f}, false);
    wall->GetComponent<CoPhysicsRigidBody>()->SetCollisionLayer(kLAYER_Fixed);
    // One step lets the wall's changed layer reach its physics body before the spear flies.
    World()->Step();
    CoProjectile* spear = Spear(r.damage);
    // At 40 units a second the wall's face at z = 10 is about eight steps away, so twenty is a
    // limit that ends the loop if the spear never sticks.
    for (int i = 0; i < 20 && !spear->IsStuck(); ++i) World()->Step();
    EXPECT_EQ(heard, r.events);
    ASSERT_TRUE(spear->IsStuck());
    if (r.damage < 100.f) {
      EXPECT_EQ(spear->GetImpaler().Victim(), g1->GetOwner()) << "pinned to the spear";
    } else {
      EXPECT_EQ(spear->GetImpaler().Victim(), nullptr);
    }
    spear->GetOwner()->Destroy();
    wall->Destroy();
    g1->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

}  // namespace
}  // namespace combat_test
