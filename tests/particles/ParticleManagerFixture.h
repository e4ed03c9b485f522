#pragma once
// A particle manager over a small worker pool (or none), and running systems of
// one steady fountain: what the manager tests and its thread test drive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleTestData.h"
#include "world/SimServices.h"

class ParticleManagerFixture : public ::testing::Test {
 protected:
  static constexpr int kGroup = 1;

  void StartManager(int workers) {
    m_saved = SimServices::Get();
    if (workers > 0) {
      pool = std::make_unique<ThreadPool>(workers, nullptr, nullptr, nullptr, "Render");
      group = std::make_unique<TaskDispatcher>(pool.get(), kGroup, ThreadPool::kPriorityHigh, 0);
    }
    ASSERT_TRUE(ParticleManager::Init(group.get(), ParticleSeeds(7)));
    manager = ParticleManager::Get();
    data = particle_test::Read(
        "DurationType = kDURATION_Infinite; Duration = 1; DistanceCull = <0, 1000>; "
        "ParticleRate = " +
        particle_test::Constant(30) + "; ParticleLifetime = " + particle_test::Constant(1) +
        "; InitialSpeed = " + particle_test::Constant(1) + "; ScaleX = " +
        particle_test::Constant(0.1f) + "; ScaleY = " + particle_test::Constant(1) + ";");
    ASSERT_TRUE(data);
  }
  void TearDown() override {
    ParticleManager::Shutdown();
    group.reset();
    pool.reset();
    SimServices::Set(m_saved);
  }

  // A running system of the fountain in `world`; its handle.
  ParticleSystemHandle Create(int world = 0, vec3 at = {0.f, 0.f, 0.f}) {
    ParticleSystemPlacement p;
    p.borrowedData = data.get();
    p.position = at;
    p.worldIndex = uint8_t(world);
    const ParticleSystemHandle h = *manager->CreateSystem(p);
    if (ParticleSystemInstance* s = manager->Resolve(h)) s->state = kPSS_Running;
    return h;
  }
  // Each live system placed again, as its owner does each frame.
  void MoveAll() {
    for (ParticleSystemInstance* s : manager->LiveSystems())
      s->SetTransform(s->basePosition, s->rotation);
  }
  std::vector<uint32_t> Batches() {
    std::vector<uint32_t> out(manager->SubmittedBatches().begin(),
                              manager->SubmittedBatches().end());
    manager->SubmittedBatches().Clear();
    return out;
  }

  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<TaskDispatcher> group;
  ParticleManager* manager = nullptr;
  std::unique_ptr<ParticleSystemData> data;

 private:
  SimServices m_saved;
};
