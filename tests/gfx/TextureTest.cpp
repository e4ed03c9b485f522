// Texture records on the recording device: creation rules, locks, aliases, deferred
// deletion, placeholders, and munged textures loaded, refused and saved again.
#include "gfx/Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"
#include "gfx/SHEnvironment.h"
#include "platform/gpu/RecordingDevice.h"
#include "support/RecordingGpu.h"
#include "support/LogCapture.h"
#include "support/MungedTexture.h"

namespace texture_test {

using pgpu::CreateRecordingSystem;
using pgpu::kErr_OutOfVideoMemory;
using pgpu::kOk;
using pgpu::RecordingConfig;
using pgpu::RecordingTrace;
using pgpu::SetSystemFactory;
using pgpu::System;

namespace {

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Writes v low byte first, whatever the host's byte order, so the patched header and data words
// stay little-endian. The vector must already hold at + 4 bytes. For example 16385 (0x4001) is
// stored as 01 40 00 00.
void Set32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + size_t(k)] = uint8_t(v >> (8 * k));
}

using Munged = test_support::MungedTexture;
using test_support::MakeMungedTexture;

// Each test gets its own manager on a recording device. The recording is a fixture member, so it
// outlives the manager that TearDown deletes.
struct TextureTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  TextureList* list = nullptr;

  void SetUp() override {
    // The recording, the system factory and the fatal handler are all installed before Create
    // runs, so the manager is built against them and not against the platform's own device.
    g_recording = &rec;
    SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 640, h = 480;
    manager = GraphicsManager::Create(&w, &h, 0, &window);
    ASSERT_NE(manager, nullptr);
    list = manager->GetTextureList();
    // Drops the calls made while the manager was being created, so a test counts only what it
    // causes itself.
    rec.trace.Clear();
  }
  void TearDown() override {
    // The manager goes first, while the factory and the recording are still in place. g_recording
    // is cleared last because rec dies with the fixture.
    delete manager;
    SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    g_recording = nullptr;
  }
  // Returns the recorded device calls that match the prefix, gathered since the last
  // rec.trace.Clear(). Tests clear the trace just before the step they want to count.
  std::vector<std::string> Trace(const std::string& prefix) { return rec.trace.Matching(prefix); }
  // Hands the header and data streams to the list as two separate buffers. The default name shows
  // up in the log texts checked further down, so changing it breaks those comparisons.
  Texture* Load(const Munged& m, const char* name = "Demo/T") {
    return list->LoadTexture(m.header.data(), m.header.size(), m.data.data(), m.data.size(), name);
  }
};

TEST_F(TextureTest, RecordEdgeCases) {
  // Block formats need sizes in whole blocks.
  EXPECT_EQ(list->Create(kTEXFMT_DXT1, 30, 32, 1, 0), nullptr);
  // DXT blocks cover 4 x 4 texels, so 32 x 32 is 8 x 8 blocks, while a width of 30 would be seven
  // and a half.
  Texture* dxt = list->Create(kTEXFMT_DXT1, 32, 32, 1, 0);
  ASSERT_NE(dxt, nullptr);
  // Levels 13 asks for the full chain; the record reports the real count.
  Texture* chain = list->Create(kTEXFMT_8888, 64, 16, 13, 0);
  ASSERT_NE(chain, nullptr);
  // The device is passed 0 levels, which is how Direct3D 9 is asked for a full chain, and not the
  // 13 given by the caller.
  EXPECT_EQ(Trace("CreateTexture(64, 16, 0,").size(), 1u);
  // The seven levels are 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1. The shorter side stays at 1
  // once it gets there.
  EXPECT_EQ(chain->levels, 7);
  // Ten-bit render targets read back as 8888 unless the format is kept.
  Texture* ten = list->Create(kTEXFMT_A2R10G10B10, 16, 16, 1, kTEXFLAG_RenderTarget);
  Texture* kept =
      list->Create(kTEXFMT_A2R10G10B10, 16, 16, 1, kTEXFLAG_RenderTarget | kTEXFLAG_KeepFormat);
  ASSERT_TRUE(ten && kept);
  EXPECT_EQ(ten->format, kTEXFMT_8888);
  EXPECT_EQ(kept->format, kTEXFMT_A2R10G10B10);
  // Unlock without a lock does nothing.
  rec.trace.Clear();
  // An unmatched unlock must neither reach the device nor take the count down to -1.
  chain->Unlock(0);
  EXPECT_TRUE(Trace("UnlockRect(").empty());
  EXPECT_EQ(chain->lockCount, 0);
  // Usage records start untracked, stamped a long way before the current frame.
  EXPECT_EQ(chain->usage[0].count, int32_t(0x80000000u));
  // The stamp lies 0x10000000 (268,435,456) frames behind the counter. The counter is read again
  // here, so no frame may pass between creation and this check.
  EXPECT_EQ(chain->usage[1].stamp, FrameNumber.load() - 0x10000000u);
  // Remove nulls the pointer variable it is given, so here gone is cleared while dxt keeps the old
  // address and must not be used afterwards.
  Texture* gone = dxt;
  list->Remove(gone, true);
  list->Remove(chain, true);
  list->Remove(ten, true);
  list->Remove(kept, true);
}

TEST_F(TextureTest, LocksByShape) {
  // The arguments after the format are width, height, depth, level count and flags. The cube has
  // depth 0 and two levels, 8x8 and 4x4, for each face.
  Texture* cube = Load(MakeMungedTexture(kTEXTYPE_Cubemap, kTEXFMT_8888, 8, 8, 0, 2, 0));
  Texture* volume = Load(MakeMungedTexture(kTEXTYPE_Volume, kTEXFMT_L8, 8, 4, 4, 1, 0));
  ASSERT_TRUE(cube && volume);
  void* bits = nullptr;
  int32_t pitch = 0;
  rec.trace.Clear();
  // A cube locks +X unless told otherwise.
  ASSERT_EQ(cube->Lock(1, &bits, &pitch, 0x8), kOk);
  cube->Unlock(1);
  ASSERT_EQ(cube->Lock(0, &bits, &pitch, 0, 4), kOk);
  cube->Unlock(0, 4);
  const std::vector<std::string> locks = Trace("LockRect(");
  ASSERT_EQ(locks.size(), 2u);
  // The recorded fields end with face, level and device lock flags: face 0 by default, level 1,
  // and the caller's 0x8 turned into the device's 0x10.
  EXPECT_NE(locks[0].find(", 0, 1, 0x10)"), std::string::npos);
  // The optional last argument of Lock picks the face. Unlock has to be given the same one, or the
  // device would be told to unlock face 0.
  EXPECT_NE(locks[1].find(", 4, 0, 0x0)"), std::string::npos);
  EXPECT_NE(Trace("UnlockRect(")[1].find(", 4, 0)"), std::string::npos);
  // A volume gives its bits and row pitch.
  bits = nullptr;
  // The pointer was nulled beforehand, so a non-null value can only come from this lock and not
  // from the cube locks above.
  ASSERT_EQ(volume->Lock(0, &bits, &pitch, 0), kOk);
  EXPECT_NE(bits, nullptr);
  EXPECT_EQ(pitch, 8 * 16);  // the recording device keeps 16 bytes a texel
  EXPECT_EQ(volume->lockCount, 1);
  volume->Unlock(0);
  EXPECT_EQ(volume->lockCount, 0);
  // Memory counts every face and every slice.
  EXPECT_EQ(cube->GetMemorySize(), (64u + 16u) * 4u * 6u);
  // Sizes follow the texture's format, not the device's memory: 8 x 4 x 4 texels at one byte each
  // is 128, although one recorded row already has a pitch of 128. The cube comes to 80 texels x 4
  // bytes x 6 faces = 1920.
  EXPECT_EQ(volume->GetMemorySize(), 8u * 4u * 4u);
  list->Remove(cube, true);
  list->Remove(volume, true);
}

TEST_F(TextureTest, RemovalPlaceholdersAndAliases) {
  // A freed record stays whole until the second flush.
  Texture* t = list->Create(kTEXFMT_8888, 8, 8, 1, 0);
  // Remove nulls t, so a second pointer is needed to look at the record while its deletion is
  // pending.
  Texture* removed = t;
  list->Remove(t, true);
  EXPECT_EQ(t, nullptr);
  list->FlushDeletions();
  EXPECT_EQ(removed->width, 8);  // still readable
  EXPECT_TRUE(Trace("Destroy(tex").empty());
  // The first flush only brings the record closer to deletion; the second one destroys the device
  // texture. Anything still holding the pointer has one flush to let go of it.
  list->FlushDeletions();
  EXPECT_EQ(Trace("Destroy(tex").size(), 1u);

  // A record referenced before it loads keeps its pointer: the placeholder takes the
  // loaded contents and the loading record goes at once.
  auto* placeholder = new (kMem_Texture)
      Texture(kTEXFLAG_Placeholder, 0, 0, kTEXFMT_8888, 0, kTEXTYPE_Bitmap, false);
  Texture* loaded = Load(MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_DXT5, 16, 16, 0, 3, 0));
  ASSERT_NE(loaded, nullptr);
  // The swap also moves the place in the texture list: afterwards the placeholder is listed and
  // the loading record is not, as the two Find calls below check.
  list->SwapContents(loaded, placeholder);
  EXPECT_EQ(placeholder->width, 16);
  EXPECT_EQ(placeholder->format, kTEXFMT_DXT5);
  EXPECT_TRUE(loaded->flags & kTEXFLAG_Placeholder);
  EXPECT_NE(list->Textures().Find(placeholder), -1);
  EXPECT_EQ(list->Textures().Find(loaded), -1);
  list->Remove(loaded, true);  // a placeholder: freed at once
  EXPECT_EQ(loaded, nullptr);
  // Removal without the free flag empties the record into a placeholder.
  Texture* keep = placeholder;
  // With the free flag false the pointer is not nulled and the record stays allocated, but its
  // device side is gone. Other holders of the pointer can go on using it as a placeholder.
  list->Remove(keep, false);
  EXPECT_EQ(keep, placeholder);
  EXPECT_TRUE(placeholder->flags & kTEXFLAG_Placeholder);
  EXPECT_EQ(placeholder->internal, nullptr);
  // Nothing has freed the emptied record, so the test deletes it itself.
  delete placeholder;

  // An alias follows its source's new device texture after a reset.
  Texture* target = list->Create(kTEXFMT_8888, 32, 32, 1, kTEXFLAG_RenderTarget);
  // The alias holds the same device texture as its source and takes over its size. AliasSource
  // leads from the alias back to the source.
  Texture* alias = list->CreateAlias(target, 0);
  ASSERT_TRUE(target && alias);
  EXPECT_TRUE(alias->flags & kTEXFLAG_Alias);
  EXPECT_EQ(alias->D3DTexture(), target->D3DTexture());
  EXPECT_EQ(list->AliasSource(alias), target);
  EXPECT_EQ(alias->width, 32);
  pgpu::Texture* before = target->D3DTexture();
  // Resetting with the current settings still makes the render target get its device texture anew,
  // so the alias's pointer has to be refreshed along with it.
  ASSERT_TRUE(manager->ResetDevice(manager->DeviceRecord()->settings));
  ASSERT_NE(target->D3DTexture(), nullptr);
  EXPECT_EQ(alias->D3DTexture(), target->D3DTexture());
  (void)before;
  EXPECT_EQ(list->CreateAlias(nullptr, 0), nullptr);
  list->Remove(alias, true);
  // Remove has already nulled alias, so this asks for the source of a null record and expects null
  // back.
  EXPECT_EQ(list->AliasSource(alias), nullptr);
  list->Remove(target, true);
}

TEST_F(TextureTest, MungedTexturesSaveAsLoaded) {
  // Each row is loaded and saved again, and both streams must match the input byte for byte. The
  // coefficients row is used again by index after the loop, so it has to stay at position 5.
  struct Row {
    const char* name;
    Munged munged;
    uint32_t flags;  // kept in the record after the load
  } rows[] = {
      {"2D chain", MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_8888, 16, 8, 0, 5, 0), 0},
      {"sRGB DXT1", MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_DXT1, 64, 64, 0, 7, kTEXFLAG_SRGB),
       kTEXFLAG_SRGB},
      {"cube", MakeMungedTexture(kTEXTYPE_Cubemap, kTEXFMT_DXT3, 8, 8, 0, 4, 0), 0},
      {"volume", MakeMungedTexture(kTEXTYPE_Volume, kTEXFMT_A8, 8, 8, 4, 4, 0), 0},
      {"float", MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_A16B16G16R16F, 4, 4, 0, 1, 0), 0},
      {"coefficients", MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_L8, 4, 4, 0, 1, 0, true), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Texture* t = Load(r.munged);
    ASSERT_NE(t, nullptr);
    // Compared as a whole, so any extra flag that loading left in the record fails the row.
    EXPECT_EQ(t->flags, r.flags);
    EXPECT_EQ(t->internal->srgb, r.flags & kTEXFLAG_SRGB ? 1 : 0);
    EXPECT_EQ(t->internal->level0, nullptr);
    Array<uint8_t> header, data;
    // The last argument selects big-endian output. False keeps the byte order of the input, which
    // the comparison with the original bytes needs.
    ASSERT_TRUE(t->Save(&header, &data, false));
    EXPECT_EQ(std::vector<uint8_t>(header.Data(), header.Data() + header.Count()), r.munged.header);
    EXPECT_EQ(std::vector<uint8_t>(data.Data(), data.Data() + data.Count()), r.munged.data);
    list->Remove(t, true);
  }
  // An all-zero extension block is dropped; the coefficients stay.
  Texture* t = Load(rows[5].munged);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->extension, nullptr);
  ASSERT_NE(t->sh, nullptr);
  EXPECT_EQ(t->sh->green[1], 5.f);
  // Big-endian output swaps the header words and the size.
  Array<uint8_t> header, data;
  ASSERT_TRUE(t->Save(&header, &data, true));
  // The format word takes header bytes 8 to 11. In big-endian order its low byte comes last, at
  // 11, and in the same way the low byte of the image size moves from data[0] to data[3].
  EXPECT_EQ(header[11], uint8_t(kTEXFMT_L8));
  EXPECT_EQ(data[3], uint8_t(rows[5].munged.data[0]));
  list->Remove(t, true);
}

TEST_F(TextureTest, RefusedMungedTexturesLeaveNothing) {
  // The well-formed base has levels of 8x8 and 4x4 at 4 bytes a texel, so 320 bytes of image data.
  // Every row below spoils a copy of it in one respect.
  const Munged good = MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_8888, 8, 8, 0, 2, 0);
  struct Row {
    const char* name;
    std::function<void(Munged*)> change;
    const char* message;
  } rows[] = {
      {"version", [](Munged* m) { Set32(&m->header, 0, 1); }, "version 1 is not 0"},
      {"type", [](Munged* m) { Set32(&m->header, 4, 3); }, "type 3 is above 2"},
      {"format", [](Munged* m) { Set32(&m->header, 8, 33); }, "format 33 is above 32"},
      {"width 0", [](Munged* m) { Set32(&m->header, 16, 0); },
       "size 0 x 8 x 0 is outside 1 to 16384"},
      {"height too large", [](Munged* m) { Set32(&m->header, 20, 16385); },
       "size 8 x 16385 x 0 is outside 1 to 16384"},
      {"not the image's size", [](Munged* m) { Set32(&m->header, 16, 16); },
       "size 16 x 8 x 0 is not the image's 8 x 8 x 0"},
      {"not the image's type", [](Munged* m) { Set32(&m->header, 4, 1); },
       "type 1 is not the image's 0"},
      {"tag", [](Munged* m) { Set32(&m->header, 32, 0x12345678); }, "tag 0x12345678 is unknown"},
      {"short extension", [](Munged* m) { Set32(&m->header, 32, 0x5253415f); },
       "header of 36 bytes is too short for its extension (176)"},
      {"short header", [](Munged* m) { m->header.resize(20); },
       "header of 20 bytes is shorter than 36"},
      {"N past the stream", [](Munged* m) { Set32(&m->data, 0, 100000); },
       "image size 100000 is past the data stream's 448 bytes"},
      {"no size word", [](Munged* m) { m->data.resize(2); },
       "data stream of 2 bytes has no image size"},
      {"DDS magic", [](Munged* m) { Set32(&m->data, 4, 7); }, "DDS magic 0x00000007 is not"},
      {"DDS short",
       [](Munged* m) {
         // The full stream is 452 bytes: a 4-byte size word, 128 bytes of DDS header and 320 of
         // levels. Cutting it to 448 and storing 444 as the size keeps the two consistent, so
         // loading gets as far as the level check, which finds 444 - 128 = 316 bytes.
         m->data.resize(m->data.size() - 4);
         Set32(&m->data, 0, uint32_t(m->data.size() - 4));
       },
       "DDS image data has 316 bytes where its levels need 320"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Munged m = good;
    r.change(&m);
    // A new capture for each row, so the count of one below means exactly one line for this
    // texture.
    LogCapture log;
    const uint32_t listed = list->Textures().Count();
    rec.trace.Clear();
    EXPECT_EQ(Load(m, "Demo/Bad"), nullptr);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Render);
    // rfind with position 0 matches only at the start of the line, so it is a prefix test. The
    // expected messages may therefore stop before the end of the logged text.
    EXPECT_EQ(log.Lines()[0].text.rfind(
                  std::string("ERROR Render: Texture \"Demo/Bad\": ") + r.message, 0),
              0u)
        << log.Lines()[0].text;
    EXPECT_EQ(list->Textures().Count(), listed);
    // The refusal has to come before the device is asked for anything, so there is nothing to
    // release.
    EXPECT_TRUE(Trace("CreateTexture(").empty());
  }
  // A header asking more levels than the image holds gets the image's, warned.
  Munged more = good;
  // An 8 x 8 texture could have four levels, but this image holds two. The load goes on with two
  // instead of failing.
  Set32(&more.header, 28, 4);
  LogCapture log;
  Texture* t = Load(more);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->levels, 2);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].text,
            "WARN Render: Texture \"Demo/T\": 4 levels asked, the image holds 2");
  list->Remove(t, true);
  // A device that refuses the texture: one error naming sizes, format and pool.
  rec.config.failures["CreateTexture"] = kErr_OutOfVideoMemory;
  // Drops the level warning above, so that the refusal is the only line counted.
  log.Clear();
  EXPECT_EQ(Load(good), nullptr);
  ASSERT_EQ(log.Count(), 1u);
  // The text ends with the code the device returned, here the value of kErr_OutOfVideoMemory set
  // as the failure for CreateTexture.
  EXPECT_EQ(log.Lines()[0].text,
            "ERROR Render: Texture \"Demo/T\": device refused a 8 x 8 x 0 texture of 2 levels, "
            "format 0, "
            "managed pool: 0x8876017C");
  rec.config.failures.clear();
}

}  // namespace
}  // namespace texture_test
