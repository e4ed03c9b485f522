#include <gtest/gtest.h>

#include "WorldTestClasses.h"
#include "world/Entity.h"

namespace {

using SimWorldResetTest = WorldTest;

// A world used every way a run uses one: entities, names, clock settings, a grid,
// a trace hook, generator draws and steps.
void UseWorld(SimWorld& world) {
  for (const char* base : {"Unit", "Unit", "Named_0007"}) {
    Entity* entity = Entity::Create(Name(base), &world);
    entity->AddComponent(static_cast<Component*>(CoController::StaticType()->Create()));
  }
  world.SetTimeScale(SimWorld::kTimeDilation, 0.5f);
  world.SetTimeScale(SimWorld::kTimeSpeed, 4.f);
  world.SetStepPeriod(1.f / 20.f);
  world.SetMaxTicks(40);
  world.SetLockedToFrameRate(true);
  world.CentreEntityPartition({0, 0, 0}, 40.f);
  world.SetTraceHook([](void*, const Component*) {}, nullptr);
  world.GetRandom().NextUInt32();
  for (int frame = 0; frame < 5; ++frame) {
    world.Advance(0.7f);
    while (world.ShouldStep()) world.Step();
  }
}

// Everything a later run can see of the world, as text, for one comparison.
std::string Observed(SimWorld& world) {
  char text[512];
  snprintf(
      text, sizeof text,
      "ticks %u time %g hash %08x rng %u/%u scale %g/%g period %g rate %g max %d "
      "locked %d long %d cap %u thisframe %u length %g tps %g timerate %g acc %g "
      "named %u grid %d hook %d tiles %d queued %u",
      world.GetTotalTicks(), world.GetSimulationTime(), world.ComputeStateHash(),
      world.GetRandom().GetSeed(), world.GetRandom().PeekUInt32(), double(world.GetTimeScale(0)),
      double(world.GetTimeScale(1)), double(world.GetStepPeriod()), double(world.GetStepRate()),
      world.GetMaxTicks(), world.IsLockedToFrameRate(), world.IsLongFrame(), world.GetStepCap(),
      world.GetTicksThisFrame(), double(world.GetStepLength()), double(world.GetTicksPerSecond()),
      double(world.GetTimeRate()), double(world.GetAccumulator()), world.GetNamedCount(),
      world.HasEntityPartition(), world.GetTraceHook() != nullptr,
      world.GetTileManager() != nullptr, world.GetDeletionQueueCount());
  return text;
}

// A reset world and a new one answer alike, and a second run on each goes the
// same way: the same names handed out, the same state after the same steps.
TEST_F(SimWorldResetTest, AResetWorldRunsAsANewOne) {
  SimWorld fresh(WORLD_Game);
  fresh.Init();
  SimWorld reused(WORLD_Game);
  reused.Init();
  UseWorld(reused);
  ASSERT_NE(Observed(reused), Observed(fresh));
  reused.Reset();
  EXPECT_EQ(Observed(reused), Observed(fresh));
  EXPECT_EQ(reused.GetGroupCount(), fresh.GetGroupCount());
  for (uint32_t g = 0; g < reused.GetGroupCount(); ++g) EXPECT_TRUE(reused.GetGroup(g).IsEmpty());
  EXPECT_TRUE(reused.GetUngrouped().IsEmpty());

  UseWorld(fresh);
  UseWorld(reused);
  EXPECT_EQ(Observed(reused), Observed(fresh));
  Array<EntityRef> freshNames(kMem_Entity), reusedNames(kMem_Entity);
  fresh.CollectNamedEntities(freshNames);
  reused.CollectNamedEntities(reusedNames);
  ASSERT_EQ(reusedNames.Count(), freshNames.Count());
  for (uint32_t i = 0; i < freshNames.Count(); ++i)
    EXPECT_EQ(reusedNames[i].Get()->GetName(), freshNames[i].Get()->GetName()) << i;
}

}  // namespace
