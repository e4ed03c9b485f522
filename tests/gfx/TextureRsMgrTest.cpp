// The "Texture" resource type on the recording device, through the resource system:
// a referenced texture keeps one record through load, unload and reload; refused
// files leave its placeholder; the munged form saves back as it was read.
#include "gfx/TextureRsMgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Thread.h"
#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"
#include "gfx/ResourceServices.h"
#include "gfx/Texture.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/TextureType.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"
#include "support/TempDir.h"

namespace {

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Appends the value low byte first whatever the machine's own order: 16 becomes 10 00 00 00.
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b->push_back(uint8_t(v >> (8 * k)));
}

// The two streams of a munged 2D texture, its texels numbered from `seed`.
void MakeStreams(TextureFormat format, uint32_t w, uint32_t h, uint32_t levels, uint32_t flags,
                 uint8_t seed, std::vector<uint8_t>* header, std::vector<uint8_t>* data) {
  DdsImage image;
  image.type = kTEXTYPE_Bitmap;
  image.format = format;
  image.width = w;
  image.height = h;
  image.levels = levels;
  image.faces = 1;
  // The size follows from the format, dimensions, levels and faces, so those are set first. The
  // image only points at this vector, which has to live until the DDS bytes are written.
  std::vector<uint8_t> pixels(image.TotalSize());
  // Values wrap at 256. Seed 1 gives 1, 8, 15 and so on, so files with different seeds have
  // different contents.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint8_t(k * 7 + seed);
  image.data = pixels.data();
  Array<uint8_t> dds;
  String error;
  // A failed assertion leaves only this helper, and the calling test carries on with empty
  // streams.
  ASSERT_TRUE(WriteDdsImage(image, &dds, &error)) << error.CStr();
  // The header is nine 32-bit words, 36 bytes in all. The first is the version, which must be 0.
  // Format, flags, width and height are words 2 to 5, counted from 0, and the level count is word
  // 7.
  for (uint32_t word : {0u, 0u, uint32_t(format), flags, w, h, 0u, levels, 0x54787472u})
    Put32(header, word);
  // The data stream starts with the byte count of the DDS image that follows it.
  Put32(data, dds.Count());
  data->insert(data->end(), dds.Data(), dds.Data() + dds.Count());
}

class TextureRsMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitMainThread(); }
  void SetUp() override {
    File::SetReadRoot(dir.Path().c_str());
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    // The services and the texture type are in place before the graphics manager is created, and
    // so are the recording and the factory that the device comes from.
    SetGfxResourceServices(ResourceSystemGfxServices());
    RegisterGraphicsTypes();
    type = TextureDescriptor();
    g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 320, h = 240;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    list = manager->GetTextureList();
  }
  void TearDown() override {
    // References go first, then the loaded objects while the device still exists, then the
    // manager, and the instance table last. A test that has already deleted the manager leaves
    // null here, which delete accepts.
    for (RsHandle h : held) rs_ref::RemoveRef(h);
    instances->UnloadTypes(kRsCat_All, false);
    delete manager;
    instances->Shutdown();
    delete instances;
    SetGfxResourceServices(GfxResourceServices{});
    Rs_FreeAssetFilePool();
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    g_recording = nullptr;
    File::SetReadRoot("");
  }
  // Writes the munged file of `name` from two streams, through the type's own writer.
  void WriteTexture(const char* name, TextureFormat format, uint32_t w, uint32_t h, uint32_t levels,
                    uint32_t flags, uint8_t seed, void (*damage)(std::string* file) = nullptr) {
    std::vector<uint8_t> header, data;
    MakeStreams(format, w, h, levels, flags, seed, &header, &data);
    // Goes through a temporary texture so that the file has exactly the form the type itself
    // writes. The texture is deleted again, leaving only the file for the test to load.
    Texture* t = list->LoadTexture(header.data(), header.size(), data.data(), data.size(), name);
    ASSERT_NE(t, nullptr);
    Array<uint8_t> bytes(kMem_RsrcSystem);
    RsMungeParams params;
    // A file to be damaged is stored uncompressed, so that a byte offset in it still points at the
    // field the test wants to change.
    params.m_compression = damage == nullptr;
    ASSERT_TRUE(Rs_MungeObject(type, t, &params, &bytes));
    type->GetManager()->DeleteObject(type, t);
    std::string file(reinterpret_cast<char*>(bytes.Data()), bytes.Count());
    if (damage) damage(&file);
    WriteRaw(name, file);
  }
  void WriteRaw(const char* name, const std::string& bytes) {
    const RsNameRecord* record = instances->InternName(name, type);
    ASSERT_NE(record, nullptr);
    char munged[File::kMaxPath];
    // The path is built from the interned name, not from the caller's spelling, because interning
    // may change it: "Demo/Broken" is reported as "demo/broken" further down.
    ASSERT_TRUE(RsAssetFile::MakeMungedName(record->name, type, munged, sizeof munged));
    dir.Write(std::string("Win/Munged/") + munged, bytes);
  }
  // A counted reference, as a material holding the texture would have.
  RsHandle Refer(const char* name) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    rs_ref::AddRef(h);
    // Remembered so that TearDown gives back exactly one reference for each one taken here.
    held.push_back(h);
    return h;
  }
  // Returns the loaded texture, or the placeholder standing in for it. Tests compare this pointer
  // before and after an operation to see whether the record was kept.
  Texture* Current(RsHandle h) {
    return static_cast<Texture*>(instances->GetObjectOrProxy(type, true, RsHandleIndex(h)));
  }

  TempDir dir;
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  Rs_InstanceMgr* instances = nullptr;
  GraphicsManager* manager = nullptr;
  TextureList* list = nullptr;
  const Rs_Descriptor* type = nullptr;
  // Handles whose references TearDown releases, each added by Refer.
  std::vector<RsHandle> held;
};

TEST_F(TextureRsMgrTest, TheTypeHasTheGraphicsManagerAndFlags) {
  EXPECT_STREQ(type->GetExtension(), "Txtr");
  EXPECT_EQ(type->GetFlags(), 0x7191u);
  EXPECT_EQ(type->GetCategoryMask(), uint32_t(kRsCat_Render));
  EXPECT_EQ(TextureRsMgr::GetTextureList(), list);
  EXPECT_TRUE(type->GetManager()->IsReady());
  EXPECT_EQ(type->GetOwnerThread(), uint64_t(platform::thread::CurrentId()));
  EXPECT_EQ(type->GetManager()->ChooseBucket(nullptr, type, 0, nullptr), RsManager::kNoBucket);
  // Asking for the memory of a null object is allowed and gives 0.
  EXPECT_EQ(type->GetManager()->GetObjectMemory(type, nullptr), 0u);
}

TEST_F(TextureRsMgrTest, AReferencedTextureKeepsItsRecordThroughLoadUnloadAndReload) {
  WriteTexture("Demo/Stone", kTEXFMT_DXT1, 16, 16, 3, kTEXFLAG_SRGB, 1);
  const RsHandle h = Refer("Demo/Stone");
  // Referenced before it loads: a placeholder that names its instance.
  Texture* record = Current(h);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->flags, uint32_t(kTEXFLAG_Placeholder));
  EXPECT_EQ(record->handle, int32_t(h));
  const uint32_t listed = list->Textures().Count();

  // The load fills the placeholder's own record, so a holder that already has the pointer sees the
  // texture without being told.
  EXPECT_EQ(rs_ref::Load(h, type), record);
  EXPECT_EQ(record->width, 16);
  EXPECT_EQ(record->format, kTEXFMT_DXT1);
  EXPECT_EQ(record->flags, uint32_t(kTEXFLAG_SRGB));
  EXPECT_EQ(record->handle, int32_t(h));
  EXPECT_NE(list->Textures().Find(record), -1);
  // The count rises by one because a placeholder is not in the list until its contents are loaded.
  EXPECT_EQ(list->Textures().Count(), listed + 1);
  EXPECT_EQ(type->GetManager()->GetObjectMemory(type, record), record->GetMemorySize() + 80);

  // Unloaded while referenced: the same record, emptied; its contents wait two flushes.
  const uint32_t pending = list->PendingDeletions();
  rs_ref::Unload(h, type);
  EXPECT_EQ(Current(h), record);
  EXPECT_EQ(record->flags, uint32_t(kTEXFLAG_Placeholder));
  EXPECT_EQ(record->D3DTexture(), nullptr);
  EXPECT_EQ(list->Textures().Find(record), -1);
  EXPECT_EQ(list->PendingDeletions(), pending + 1);

  // A reload of a loaded texture replaces the contents in place too.
  EXPECT_EQ(rs_ref::Load(h, type), record);
  // Overwrites the same munged file with another format, size and seed, so that old contents left
  // in the record would show.
  WriteTexture("Demo/Stone", kTEXFMT_8888, 8, 4, 1, 0, 9);
  EXPECT_TRUE(type->GetManager()->Reload(type, RsHandleIndex(h)));
  EXPECT_EQ(Current(h), record);
  EXPECT_EQ(record->width, 8);
  EXPECT_EQ(record->format, kTEXFMT_8888);
  // After this single call nothing may be left waiting, including the contents replaced by the
  // reload.
  manager->FlushDeferredReleases();
  EXPECT_EQ(list->PendingDeletions(), 0u);
}

TEST_F(TextureRsMgrTest, ARecordAnInstanceStillOwnsOutlivesTheDeviceEmpty) {
  WriteTexture("Demo/Kept", kTEXFMT_8888, 4, 4, 1, 0, 2);
  const RsHandle h = Refer("Demo/Kept");
  auto* t = static_cast<Texture*>(rs_ref::Load(h, type));
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->D3DTexture(), nullptr);
  // The device goes first (a requested instance is kept by its unload).
  delete manager;
  // Cleared so that TearDown does not delete the manager a second time. The fixture's list pointer
  // must not be used from here on, as the texture list went with the manager.
  manager = nullptr;
  EXPECT_EQ(TextureRsMgr::GetTextureList(), nullptr);
  EXPECT_FALSE(type->GetManager()->IsReady());
  // The record is still readable because the instance owns it. Only its device side is gone, which
  // turns it back into a placeholder.
  EXPECT_EQ(t->flags, uint32_t(kTEXFLAG_Placeholder));
  EXPECT_EQ(t->internal, nullptr);
  // The instance frees it afterwards (teardown), once.
}

TEST_F(TextureRsMgrTest, SavedAsLoadedAndRefusedFilesKeepThePlaceholder) {
  std::vector<uint8_t> header, data;
  // These streams use the same arguments as the file below, so they are what saving the loaded
  // texture must reproduce.
  MakeStreams(kTEXFMT_DXT5, 8, 8, 2, kTEXFLAG_SRGB, 3, &header, &data);
  WriteTexture("Demo/Glow", kTEXFMT_DXT5, 8, 8, 2, kTEXFLAG_SRGB, 3);
  const RsHandle h = Refer("Demo/Glow");
  auto* t = static_cast<Texture*>(rs_ref::Load(h, type));
  ASSERT_NE(t, nullptr);
  MemFile* head = MemFile::Create("head");
  MemFile* body = MemFile::Create("body");
  uint32_t readInfo[4] = {};
  type->GetManager()->SaveObject(nullptr, type, nullptr, t, readInfo, head, body);
  EXPECT_EQ(readInfo[0], uint32_t(kTEXFLAG_SRGB));
  // Comparing whole streams also catches a changed length, not just a changed byte.
  EXPECT_EQ(std::vector<uint8_t>(head->Data(), head->Data() + head->GetSize()), header);
  EXPECT_EQ(std::vector<uint8_t>(body->Data(), body->Data() + body->GetSize()), data);
  delete head;
  delete body;

  // A damaged file (version word 1): one "Render" error naming it; the placeholder stays.
  WriteTexture("Demo/Broken", kTEXFMT_8888, 4, 4, 1, 0, 5,
               [](std::string* file) { (*file)[RsMungedHeader::kSize] = 1; });
  // The changed byte is the first after the munged header, the low byte of the version word, so
  // the version reads as 1 instead of 0.
  const RsHandle broken = Refer("Demo/Broken");
  Texture* placeholder = Current(broken);
  ASSERT_NE(placeholder, nullptr);
  const uint32_t listed = list->Textures().Count();
  LogCapture log;
  // The caller gets null for the refused file, while the handle keeps leading to the same
  // placeholder, so existing holders still have a valid record.
  EXPECT_EQ(rs_ref::Load(broken, type), nullptr);
  ASSERT_GE(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].text, "ERROR Render: Texture \"demo/broken\": version 1 is not 0");
  EXPECT_EQ(Current(broken), placeholder);
  EXPECT_EQ(placeholder->flags, uint32_t(kTEXFLAG_Placeholder));
  // An unchanged count shows that the failed load left no half-built texture in the list.
  EXPECT_EQ(list->Textures().Count(), listed);
}

}  // namespace
