// Effect files through the resource system: each is asked for as a "Blob" and read on
// the I/O threads. What has no file, or whose blob does not load, is skipped with a
// warning on the render channel; a good file reaches the registry and its blob is let
// go again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Log.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/TestEffects.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/Blob.h"
#include "resources/FileSystem.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace graphics_manager_blob_effects_test {

using namespace pgpu;

namespace {

pgpu::RecordingConfig* g_config = nullptr;
pgpu::RecordingTrace* g_trace = nullptr;
System* MakeRecordingSystem(void*) { return CreateRecordingSystem(g_config, g_trace); }
void NoFatal(const char*, const char*, int) {}
// A failed read may ask the user whether to try again: the answer is no.
int Decline(void*, const char*, const char*, unsigned) { return 0; }

struct GraphicsManagerBlobEffectsTest : ::testing::Test {
  RecordingConfig config;
  RecordingTrace trace;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  TempDir data;
  std::string oldRoot;
  Rs_InstanceMgr* instances = nullptr;
  GraphicsManager* manager = nullptr;

  static void SetUpTestSuite() {
    InitMainThread();
    RegisterBlobType();
  }
  void SetUp() override {
    g_config = &config;
    g_trace = &trace;
    SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&NoFatal);
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(data.Path().c_str());
    instances = new Rs_InstanceMgr;
    ASSERT_EQ(Rs_InstanceMgr::Get(), instances);
    instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    Log::Get().SetReportHandler(&Decline);
  }
  void TearDown() override {
    delete manager;
    instances->Shutdown();
    delete instances;
    Log::Get().SetReportHandler(nullptr);
    SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    FileSystem::SetReadRoot(oldRoot.c_str());
    g_config = nullptr;
    g_trace = nullptr;
  }
  // Lines of the render channel's warnings that name the file.
  static size_t Warnings(const LogCapture& log, const std::string& path, const char* what) {
    size_t n = 0;
    for (const LogCapture::Line& l : log.Lines())
      if (l.channel == kLogCh_Render && l.level == kLogLevel_Warn &&
          l.text.find("\"" + path + "\"") != std::string::npos &&
          l.text.find(what) != std::string::npos)
        ++n;
    return n;
  }
};

TEST_F(GraphicsManagerBlobEffectsTest, GoodFilesLoadTheRestAreSkippedWithAWarning) {
  data.Write("Win/Shaders/Debug.fxo", WriteEffectFile(test_effects::TestEffects()));
  // Found when the name is looked up, but no blob comes of it: a folder cannot be read.
  std::filesystem::create_directories(data / "Win/Shaders/Mesh.fxo");
  LogCapture log;
  int w = 64, h = 64;
  manager = GraphicsManager::Create(&w, &h, 0, &window);
  ASSERT_NE(nullptr, manager);

  struct Case {
    const char* file;
    const char* warning;  // null: loaded without one
  };
  const Case cases[] = {
      {"Debug.fxo", nullptr},      {"Mesh.fxo", "did not load"},  {"AmbMesh.fxo", "not found"},
      {"Image.fxo", "not found"},  {"Hair.fxo", "not found"},     {"Light.fxo", "not found"},
      {"Ocean.fxo", "not found"},  {"Particle.fxo", "not found"}, {"QuadTerrain.fxo", "not found"},
      {"Shadow.fxo", "not found"}, {"Sky.fxo", "not found"},      {"Workspace.fxo", "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string("Win/Shaders/") + c.file;
    const size_t expected = c.warning ? 1 : 0;
    EXPECT_EQ(expected, Warnings(log, path, c.warning ? c.warning : ""));
  }

  // Only the folder was read: a name with no file is never asked for nor waited for.
  for (const LogCapture::Line& l : log.Lines()) {
    if (l.channel == kLogCh_Rsrc) {
      EXPECT_NE(std::string::npos, l.text.find("Mesh.fxo")) << l.text;
    }
  }

  ASSERT_EQ(1u, manager->Effects()->Files().size());
  EXPECT_EQ("Win/Shaders/Debug.fxo", manager->Effects()->Files()[0]->path);
  const ShaderNameRecord* tris = InternShaderName("RenderDebugTris", false);
  ASSERT_EQ(1u, manager->EffectNames()->count(tris));
  EXPECT_EQ(1u, manager->EffectNames()->at(tris));

  // The registry keeps its own copy: the blob itself is not held.
  RsHandle debug = kRsNullHandle;
  rs_ref::FromName(&debug, "Win/Shaders/Debug.fxo", BlobDescriptor());
  ASSERT_TRUE(RsHandleIsValid(debug));
  EXPECT_EQ(0u, instances->GetEntry(RsHandleIndex(debug))->Holders());
  EXPECT_EQ(0u, instances->GetQueuedReadCount()) << "nothing left waiting";
}

}  // namespace

}  // namespace graphics_manager_blob_effects_test
