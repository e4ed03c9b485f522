#include "world/stubs/NavigationServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/stubs/StubLog.h"

namespace navigation_services_test {

// The log is shared with other stubs, so only lines that begin with the patches' prefix are kept;
// rfind from position 0 matches at the start and nowhere else.
std::vector<std::string> PatchLines() {
  std::vector<std::string> out;
  for (const String& line : StubLog::Lines())
    if (std::string(line.CStr()).rfind("NavigationPatches", 0) == 0) out.push_back(line.CStr());
  return out;
}

// The lockstep step's service flushes the obstructions only while the path
// system runs and is not suspended; the stand-in patches record what reaches them.
TEST(NavigationServicesTest, ObstructionsReachThePatchesOnlyWhileThePathSystemRuns) {
  StubLog::Clear();
  NavigationPatchesStandIn& patches = NavigationPatchesStandIn::Get();
  patches.Clear();
  const int32_t under = patches.AddTestPatch(physics::Box2{0.f, 0.f, 1.f, 1.f});
  const int32_t gone = patches.AddTestPatch(physics::Box2{1.f, 1.f, 2.f, 2.f});
  patches.AddTestPatch(physics::Box2{20.f, 20.f, 21.f, 21.f});
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  // The square spans 0 to 1 in x and z. It covers patch 0 and meets patch 1 only at the corner (1,
  // 1), yet both are expected to attach; the patch at 20 is too far off and gets no line.
  const vec3 square[] = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 0.f, 1.f}, {0.f, 0.f, 1.f}};
  const physics::PathObstructionHandle h = registry.Create(square, 4, true);

  PathSystem& system = PathSystem::Get();
  system.Stop();
  ServicePathObstructions();
  EXPECT_FALSE(registry.Resolve(h)->IsLinked()) << "not running";
  system.Start();
  system.SetSuspended(true);
  ServicePathObstructions();
  EXPECT_FALSE(registry.Resolve(h)->IsLinked()) << "suspended";
  system.SetSuspended(false);
  ServicePathObstructions();
  ASSERT_TRUE(registry.Resolve(h)->IsLinked());
  EXPECT_EQ(patches.Attached(under)->Count(), 1u);
  EXPECT_EQ(PatchLines(),
            (std::vector<std::string>{"NavigationPatches attach patch 0 obstruction of 4 points",
                                      "NavigationPatches attach patch 1 obstruction of 4 points"}));

  // A patch gone before the removal is skipped when detaching.
  patches.RemoveTestPatch(gone);
  // Drops the two attach lines, so the comparison below sees the detach alone.
  StubLog::Clear();
  registry.Remove(h);
  ServicePathObstructions();
  EXPECT_EQ(registry.Resolve(h), nullptr);
  EXPECT_TRUE(patches.Attached(under)->IsEmpty());
  EXPECT_EQ(patches.Attached(gone), nullptr);
  EXPECT_EQ(PatchLines(),
            std::vector<std::string>{"NavigationPatches detach patch 0 obstruction of 4 points"});
  system.Stop();
  patches.Clear();
  StubLog::Clear();
}

}  // namespace navigation_services_test
