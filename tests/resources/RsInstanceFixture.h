#pragma once
// A fresh instance manager (the global one while it lives) over the demo types,
// and the clean-up that frees what the tests loaded.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "resources/demo/RsFakeContainer.h"
#include "resources/Rs_IoMgr.h"
#include "resources/demo/RsDemoTypes.h"

class RsInstanceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    t = &RegisterRsDemoTypes();
    t->binary->Reset();
    for (Rs_Descriptor* d : {t->owned, t->ownerBuffers})
      d->StoreOwnerThread(Rs_Descriptor::kNoOwner, nullptr);
    mgr = std::make_unique<Rs_InstanceMgr>();
    ASSERT_EQ(Rs_InstanceMgr::Get(), mgr.get());
  }
  void TearDown() override {
    for (Rs_Descriptor* d : {t->owned, t->ownerBuffers})
      d->StoreOwnerThread(uint64_t(platform::thread::CurrentId()), nullptr);
    mgr->UnloadTypes(kRsCat_All, false);
    // Objects still held by a test's holders go the same way.
    for (uint32_t i = 0; i < mgr->GetEntryCount(); ++i) {
      Rs_InstanceEntry* e = mgr->GetEntry(i);
      const uint64_t w = e->object.exchange(0);
      const Rs_Descriptor* d = Rs_DescriptorRegistry::Instance().Get(e->TypeIndex());
      if (w && d) d->GetManager()->DeleteObject(d, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    mgr.reset();
    files.clear();
  }

  // A registered container of `n` entries of one type, named "<prefix>/e<i>".
  RsFakeContainer* Mount(const Rs_Descriptor* type, int n, const char* prefix = "pack",
                         int32_t device = RsFile::kDevice_OpticalDisc, int32_t sortId = -1) {
    std::vector<RsFakeContainer::Item> items;
    for (int i = 0; i < n; ++i)
      items.push_back({std::string(prefix) + "/e" + std::to_string(i), type});
    files.push_back(std::make_unique<RsFakeContainer>(prefix, items, device));
    files.back()->sortId = sortId;
    EXPECT_TRUE(files.back()->EnsureRegistered());
    return files.back().get();
  }
  RsFakeContainer* Mount(std::vector<RsFakeContainer::Item> items, const char* path) {
    files.push_back(std::make_unique<RsFakeContainer>(path, std::move(items)));
    EXPECT_TRUE(files.back()->EnsureRegistered());
    return files.back().get();
  }

  // Builds the object a finished read would, and installs it.
  void* Complete(const Rs_Descriptor* type, uint32_t index) {
    void* object = type->GetManager()->CreateObject(type);
    mgr->SetObject(index, object);
    return object;
  }
  // Asks for the instance, lets the scheduler hand the read out and completes it.
  void* LoadNow(const Rs_Descriptor* type, uint32_t index) {
    mgr->Load(index, type, 1000, false, false, false);
    for (int device = 0; device < 2; ++device)
      while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(device)) delete r;
    return Complete(type, index);
  }

  uint32_t QueuedOnDevices() {
    return uint32_t(mgr->GetIoMgr()->GetDevice(0).tree.Count() +
                    mgr->GetIoMgr()->GetDevice(1).tree.Count());
  }

  const RsDemoTypes* t = nullptr;
  std::unique_ptr<Rs_InstanceMgr> mgr;
  std::vector<std::unique_ptr<RsFakeContainer>> files;
};
