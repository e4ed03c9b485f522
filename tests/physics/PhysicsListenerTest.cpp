/*
 * Checks the order in which registered listeners are served, and that destroying one during a pass
 * neither skips nor repeats another. A Named enters the registry when built and leaves it when
 * destroyed, and it notes its calls in g_served. All tests share that list and the registry, so
 * the list is cleared before a pass is measured.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/PhysicsListener.h"

namespace physics_listener_test {

using physics::PhysicsListener;

std::vector<std::string> g_served;

// Records its passes; may destroy another listener when served.
class Named : public PhysicsListener {
 public:
  explicit Named(const char* name) : PhysicsListener(nullptr, 23, 0, 0), m_name(name) {}
  btCollisionObject* GetCollisionObject() override { return nullptr; }
  void SetActive(bool) override {}
  void RequestRefresh() override {}
  void Update() override { g_served.push_back(std::string("u") + m_name); }
  void DispatchEvents() override {
    g_served.push_back(m_name);
    if (victim) {
      delete victim;
      victim = nullptr;
    }
  }
  Named* victim = nullptr;

 private:
  const char* m_name;
};

// Reads the registry's order by calling Update on each listener and cutting the leading "u" off
// the name it notes. What g_served held before is lost.
std::vector<std::string> Registered() {
  std::vector<std::string> out;
  for (PhysicsListener* l : PhysicsListener::Registry()) {
    g_served.clear();
    l->Update();
    out.push_back(g_served[0].substr(1));
  }
  g_served.clear();
  return out;
}

TEST(PhysicsListenerTest, TheLastRegisteredIsServedFirst) {
  Named a("A"), b("B"), c("C");
  g_served.clear();
  PhysicsListener::UpdateAll();
  PhysicsListener::DispatchAll();
  EXPECT_EQ(g_served, (std::vector<std::string>{"uC", "uB", "uA", "C", "B", "A"}));
  EXPECT_EQ(a.GetListenerFilter(), 23u);
}

TEST(PhysicsListenerTest, RemovalMovesTheLastIntoTheGap) {
  Named* a = new Named("A");
  Named b("B"), c("C");
  delete a;
  // Removing A from A, B, C puts C into slot 0, which gives C, B.
  EXPECT_EQ(Registered(), (std::vector<std::string>{"C", "B"}));
}

TEST(PhysicsListenerTest, AListenerDestroyedMidPassIsSkippedAndNoneIsServedTwice) {
  struct Case {
    const char* what;
    int killer, victim;  // indices into A, B, C, D
    std::vector<std::string> served;
  };
  const Case cases[] = {
      // D is served first and destroys A: C moves nowhere, A is never served.
      {"a later one", 3, 0, {"D", "C", "B"}},
      // B destroys D, already served; swap-removal must not bring D back.
      {"an earlier one", 1, 3, {"D", "C", "B", "A"}},
      {"one in the middle", 3, 1, {"D", "C", "A"}},
  };
  for (const Case& c : cases) {
    Named* all[4] = {new Named("A"), new Named("B"), new Named("C"), new Named("D")};
    all[c.killer]->victim = all[c.victim];
    g_served.clear();
    PhysicsListener::DispatchAll();
    EXPECT_EQ(g_served, c.served) << c.what;
    // The victim was already deleted during the pass; its old pointer is just compared here, never
    // followed.
    for (Named* n : all)
      if (n != all[c.victim]) delete n;
    EXPECT_TRUE(PhysicsListener::Registry().IsEmpty());
  }
}

}  // namespace physics_listener_test
