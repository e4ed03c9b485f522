#pragma once
// A running resource system over a fresh folder of loose files, with the level
// types registered: what the level tests load their data through.
#include <gtest/gtest.h>

#include <string>

#include "core/Thread.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/TempDir.h"
#include "world/level/LevelData.h"

class LevelResourceFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    RegisterLevelTypes();
  }
  void SetUp() override {
    File::SetReadRoot(m_dir.Path().c_str());
    m_mgr = new Rs_InstanceMgr;
    ASSERT_EQ(Rs_InstanceMgr::Get(), m_mgr);
    m_mgr->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_mgr->GetIoMgr()->Start();
    m_mgr->StartResourceThread();
  }
  void TearDown() override {
    m_mgr->Shutdown();
    delete m_mgr;
    File::SetReadRoot("");
  }

  // A handle of the named instance of T (not counted).
  template <class T>
  RsHandle Handle(const char* name) {
    RsHandle handle = kRsNullHandle;
    rs_ref::FromName(&handle, name, RsRef<T>::Descriptor());
    return handle;
  }
  template <class T>
  RsRef<T> Ref(const char* name) {
    return RsRef<T>(Handle<T>(name));
  }

  TempDir m_dir;
  Rs_InstanceMgr* m_mgr = nullptr;
};
