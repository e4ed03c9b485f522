// texdump NAME|--file PATH [--root DIR] [--png OUT [--level L] [--face F]]
// Prints what a munged texture holds: its record, then each level and face with its
// bytes and MD5. NAME loads through the resource system under DIR; --file reads one
// munged file. --png draws one level and face on the OpenGL device with "ImageCopy"
// (DIR/Win/Shaders/Image.fxo) and writes it as an RGBA PNG.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TextureSource.h"
#include "core/KQApp.h"
#include "gfx/RenderContext.h"
#include "platform/Window.h"
#include "platform/gpu/Gpu.h"
#include "MungedFile.h"
#include "ToolCli.h"
#include "core/Thread.h"
#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"
#include "gfx/ResourceServices.h"
#include "gfx/SHEnvironment.h"
#include "gfx/Texture.h"
#include "gfx/TextureRsMgr.h"
#include "reflect/EnumRegistry.h"
#include "resources/File.h"
#include "resources/Md5Context.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/TextureType.h"

namespace {

const char kUsage[] =
    "Usage: texdump NAME|--file PATH [--root DIR] [--png OUT [--level L] [--face F]]\n"
    "Prints a munged texture's record and each level and face with its bytes and MD5.\n"
    "  NAME           a texture resource under DIR/Win/Munged (DIR defaults to .)\n"
    "  --file PATH    one munged texture file instead\n"
    "  --png OUT      also draws level L (0) of face F (0) through OpenGL with the\n"
    "                 ImageCopy pass of DIR/Win/Shaders/Image.fxo, written as an RGBA PNG\n"
    "Example: texdump Demo/Textures/Checker --root data --png checker.png\n";

// The header and data parts of a munged file; false (with *error) when refused.
bool UnpackMunged(const std::string& file, std::vector<uint8_t>* header, std::vector<uint8_t>* data,
                  std::string* error) {
  // The unpacked file is one run of bytes, header first and data right behind it, so headerSize is
  // the single split point. Both outputs are replaced, not appended to, and stay untouched when
  // unpacking fails.
  std::vector<uint8_t> plain;
  uint32_t headerSize = 0;
  if (!UnpackMungedFile(file, TextureDescriptor(), &plain, &headerSize, error)) return false;
  header->assign(plain.begin(), plain.begin() + headerSize);
  data->assign(plain.begin() + headerSize, plain.end());
  return true;
}

// One level of one face, kept to be drawn once the dump's device is gone.
struct Surface {
  // Holds a TextureFormat value. The bytes are packed with no padding between rows, which DrawPng
  // counts on when it divides their size by the row count.
  uint32_t format = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// Dump asks this before it fills a Surface, so DrawPng meets just these five formats and its row
// arithmetic need not handle others.
bool IsDrawnFormat(uint32_t format) {
  return format == kTEXFMT_8888 || format == kTEXFMT_0888 || format == kTEXFMT_DXT1 ||
         format == kTEXFMT_DXT3 || format == kTEXFMT_DXT5;
}

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Draws the surface on the OpenGL device with "ImageCopy" of ROOT/Win/Shaders/Image.fxo
// into a target of its size, reads the target back and writes it as an RGBA PNG.
int DrawPng(const Surface& surface, const char* root, const char* path) {
  // Read before any window or device exists, so a missing effect file returns with nothing to tear
  // down.
  std::string effect;
  const std::string effectPath = std::string(root) + "/Win/Shaders/Image.fxo";
  if (!tool::ReadInputFile(effectPath.c_str(), &effect)) return 1;
  // These must be set before Startup, when SDL picks its video driver. The last argument 0 keeps a
  // value the user has already set, so a real display or GPU can still be chosen from the
  // environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  platform::window::Startup();
  platform::window::Window* window =
      platform::window::CreateWindow("texdump", int(surface.width), int(surface.height), &Proc);
  if (!window) return tool::Fail("no window to draw in: %s", platform::window::LastError());
  KQApp::WindowRecord record{window, {0, 0}, nullptr, nullptr, nullptr};
  int w = int(surface.width), h = int(surface.height);
  GraphicsManager* manager =
      GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &record);
  // Failure is the starting value. From here each path sets the status and falls through to the
  // shared teardown at the end, rather than returning early.
  int status = 1;
  if (!manager || !manager->GetDevice()) {
    status = tool::Fail("no OpenGL device");
  } else if (!manager->AddEffectFile(effectPath.c_str(), effect.data(), effect.size())) {
    status = tool::Fail("%s does not load", effectPath.c_str());
  } else {
    TextureList* list = manager->GetTextureList();
    // The source keeps the surface's own format, so its bytes go in unconverted and the shader
    // pass does the decoding. The target is 8888 whatever the source was, so one readback loop
    // serves all formats.
    Texture* source =
        list->Create(TextureFormat(surface.format), surface.width, surface.height, 1, 0);
    Texture* target =
        list->Create(kTEXFMT_8888, surface.width, surface.height, 1, kTEXFLAG_RenderTarget);
    void* bits = nullptr;
    int32_t pitch = 0;
    const bool blocks = surface.format >= kTEXFMT_DXT1 && surface.format <= kTEXFMT_DXT5;
    // DXT data is stored in 4 x 4 texel blocks, so one row in memory covers four texel rows,
    // rounded up: a height of 10 gives (10 + 3) / 4 = 3 rows. A 16 x 16 DXT1 level has 128 bytes
    // in 4 rows, so rowBytes is 32.
    const uint32_t rows = blocks ? (surface.height + 3) / 4 : surface.height;
    const size_t rowBytes = surface.bytes.size() / rows;
    if (source && target && source->Lock(0, &bits, &pitch, 0) == pgpu::kOk && bits) {
      // Copied row by row because the locked texture's pitch may be wider than the packed
      // rowBytes.
      for (uint32_t r = 0; r < rows; ++r)
        memcpy(static_cast<uint8_t*>(bits) + size_t(r) * size_t(pitch),
               surface.bytes.data() + r * rowBytes, rowBytes);
      source->Unlock(0);
      RenderContext* context = manager->CreateRenderContext();
      manager->BeginFrame(context);
      const bool drawn = context->Blit(source, target, "ImageCopy", nullptr, nullptr, nullptr);
      manager->EndFrame();
      RgbaImage rgba;
      rgba.width = surface.width;
      rgba.height = surface.height;
      rgba.texels.resize(size_t(surface.width) * surface.height * 4);
      // The target is locked after EndFrame, once the blit has been submitted. A failed blit skips
      // the lock and is reported with the same message as a failed readback.
      if (drawn && target->Lock(0, &bits, &pitch, pgpu::kLock_ReadOnly) == pgpu::kOk && bits) {
        for (uint32_t y = 0; y < surface.height; ++y)
          for (uint32_t x = 0; x < surface.width; ++x) {
            const uint8_t* at =
                static_cast<const uint8_t*>(bits) + size_t(y) * size_t(pitch) + x * 4;
            uint8_t* out = rgba.texels.data() + (size_t(y) * surface.width + x) * 4;
            // The target holds B, G, R, A in memory and the PNG wants R, G, B, A, so bytes 0 and 2
            // change places. A 0888 source has no alpha of its own and is written opaque.
            out[0] = at[2];
            out[1] = at[1];
            out[2] = at[0];
            out[3] = surface.format == kTEXFMT_0888 ? 255 : at[3];
          }
        target->Unlock(0);
        std::string error;
        status = WritePng(path, rgba, &error) ? 0 : tool::Fail("%s", error.c_str());
      } else {
        status = tool::Fail("the drawn level cannot be read back");
      }
      manager->DestroyRenderContext(context);
    } else {
      status = tool::Fail("no texture to draw from");
    }
    // Teardown runs from the inside out: textures, then the releases the manager has deferred,
    // then the manager, then the window it was given. Either texture can be null here if its
    // creation failed.
    if (source) list->Remove(source, true);
    if (target) list->Remove(target, true);
    manager->FlushDeferredReleases();
  }
  delete manager;
  platform::window::DestroyWindow(window);
  platform::window::Shutdown();
  return status;
}

// Saves the texture back to its munged streams and reads those, so the levels printed are what the
// texture holds rather than what the input file said. Fills png, when given, with the chosen
// level; a refused level still leaves the full listing printed.
int Dump(Texture* t, Surface* png, uint32_t pngLevel, uint32_t pngFace) {
  Array<uint8_t> header(kMem_Texture), data(kMem_Texture);
  if (!t->Save(&header, &data, false)) return tool::Fail("the texture cannot be read back");
  DdsImage image;
  String why;
  // The data stream begins with a 32-bit size before the DDS image, hence the offset of 4. The
  // count is tested first because subtracting 4 from a smaller unsigned count would wrap.
  if (data.Count() < 4 || !ReadDdsImage(data.Data() + 4, data.Count() - 4, &image, &why))
    return tool::Fail("the texture reads back unreadable: %s", why.CStr());
  const char* typeName = EnumRegistry::NameOf(EnumRegistry::KeyOf<TextureType>(), t->type);
  const char* formatName = EnumRegistry::NameOf(EnumRegistry::KeyOf<TextureFormat>(), t->format);
  printf("type %s\n", typeName ? typeName : "?");
  printf("format %s\n", formatName ? formatName : "?");
  printf("flags 0x%08x\n", t->flags);
  printf("width %u\nheight %u\ndepth %u\nlevels %u\n", t->width, t->height, t->depth, t->levels);
  printf("tag %s\n", t->extension || t->sh ? "_ASR" : "rtxT");
  printf("memory %u\n", t->GetMemorySize());
  if (t->extension) {
    printf("extension");
    for (int k = 0; k < 8; ++k) printf(" %08x", static_cast<const uint32_t*>(t->extension)[k]);
    printf("\n");
  } else {
    printf("extension none\n");
  }
  if (t->sh) {
    printf("coefficients");
    // Nine significant digits are enough to recover a float exactly, so two dumps can be compared
    // as text.
    for (const float* channel : {t->sh->red, t->sh->green, t->sh->blue})
      for (int k = 0; k < SHEnvironment::kCoefficients; ++k) printf(" %.9g", channel[k]);
    printf("\n");
  } else {
    printf("coefficients none\n");
  }
  for (uint32_t level = 0; level < image.levels; ++level)
    for (uint32_t face = 0; face < image.faces; ++face) {
      const size_t size = image.LevelSize(level);
      Md5Context md5;
      md5.Init();
      // The place of each surface comes from SurfaceOffset, so the printed order, faces within
      // levels, need not be the storage order.
      md5.Update(image.data + image.SurfaceOffset(face, level), size);
      uint8_t digest[16];
      md5.Final(digest);
      printf("level %u face %u bytes %zu md5 ", level, face, size);
      for (uint8_t b : digest) printf("%02x", b);
      printf("\n");
    }
  if (!png) return 0;
  // This range check has to come before the shifts and the offset below, which assume an existing
  // level and face. Volumes are refused because a Surface has no depth.
  if (pngLevel >= image.levels || pngFace >= image.faces || image.type == kTEXTYPE_Volume)
    return tool::Fail("no level %u of face %u to draw", pngLevel, pngFace);
  if (!IsDrawnFormat(image.format))
    return tool::Fail("format %s is not drawn", formatName ? formatName : "?");
  png->format = image.format;
  // Each level halves the edge and stops at 1: a width of 16 at level 2 is 4, while a width of 4
  // beside a longer height reaches 4 >> 3 = 0 and becomes 1.
  png->width = image.width >> pngLevel ? image.width >> pngLevel : 1;
  png->height = image.height >> pngLevel ? image.height >> pngLevel : 1;
  const uint8_t* at = image.data + image.SurfaceOffset(pngFace, pngLevel);
  // A copy, since the callers destroy the texture and its device before they draw.
  png->bytes.assign(at, at + image.LevelSize(pngLevel));
  return 0;
}

// Accepts a whole decimal number from 0 to 64. An empty string, trailing text such as "3x" and a
// leading minus, which strtoul would wrap, are refused with *out unchanged.
bool ParseNumber(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || text[0] == '-' || v > 64) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("texdump", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  const char* name = nullptr;
  const char* filePath = nullptr;
  const char* root = ".";
  const char* png = nullptr;
  uint32_t level = 0, face = 0;
  for (int i = 1; i < argc; ++i) {
    // An option given last without its value matches none of the option tests and ends in the '-'
    // branch as bad usage.
    const bool hasValue = i + 1 < argc;
    if (!strcmp(argv[i], "--file") && hasValue) filePath = argv[++i];
    else if (!strcmp(argv[i], "--root") && hasValue) root = argv[++i];
    else if (!strcmp(argv[i], "--png") && hasValue) png = argv[++i];
    else if (!strcmp(argv[i], "--level") && hasValue) {
      if (!ParseNumber(argv[++i], &level)) return tool::BadUsage("--level takes a number");
    } else if (!strcmp(argv[i], "--face") && hasValue) {
      if (!ParseNumber(argv[++i], &face)) return tool::BadUsage("--face takes a number");
    } else if (argv[i][0] == '-' || name) {
      return tool::BadUsage();
    } else {
      name = argv[i];
    }
  }
  // True when both a name and a file were given, or neither: exactly one is required.
  if (!name == !filePath) return tool::BadUsage();
  if (png && !tool::CheckOutputName(png, ".png")) return 1;
  if (filePath && !tool::CheckInputFile(filePath)) return 1;
  if (!filePath && !tool::CheckFolder(root)) return 1;
  tool::LogToStderr();
  RegisterGraphicsTypes();
  InitPlatformFileSystem();
  RegisterResourceClasses();

  if (filePath) {
    std::string file;
    std::vector<uint8_t> header, data;
    std::string error;
    if (!tool::ReadInputFile(filePath, &file)) return 1;
    if (!UnpackMunged(file, &header, &data, &error))
      return tool::Fail("%s: %s", filePath, error.c_str());
    TextureList* list = MungeTextureList();
    Texture* t =
        list ? list->LoadTexture(header.data(), header.size(), data.data(), data.size(), filePath)
             : nullptr;
    if (!t) return tool::Fail("%s: not a texture this build reads", filePath);
    Surface surface;
    int status = Dump(t, png ? &surface : nullptr, level, face);
    list->Remove(t, true);
    // The recording device has to go before DrawPng, which creates a GraphicsManager of its own.
    // Releasing also clears the system factory, so that manager is not built on the recorder.
    ReleaseMungeTextureList();
    if (status == 0 && png) status = DrawPng(surface, root, png);
    return status;
  }

  // Through the resource system, as the game loads it, on this thread's device.
  File::SetReadRoot(root);
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  SetGfxResourceServices(ResourceSystemGfxServices());
  int status = 1;
  Surface surface;
  // The device is made before the load because the texture is created on it.
  if (MungeTextureList()) {
    const Rs_Descriptor* type = TextureDescriptor();
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    auto* t = RsHandleIsValid(h) ? static_cast<Texture*>(rs_ref::Load(h, type)) : nullptr;
    status = t ? Dump(t, png ? &surface : nullptr, level, face)
               : tool::Fail("%s: no such texture under %s", name, root);
    // Resources are unloaded while the texture list and its device still exist. The rest is then
    // taken down, with the file pool, made first, freed last.
    instances->UnloadTypes(kRsCat_All, false);
  }
  ReleaseMungeTextureList();
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  if (status == 0 && png) status = DrawPng(surface, root, png);
  return status;
}
