// texdump NAME|--file PATH [--root DIR] [--png OUT [--level L] [--face F]]
// Prints what a munged texture holds: its record, then each level and face with its
// bytes and MD5. NAME loads through the resource system under DIR; --file reads one
// munged file. --png writes one level and face as an RGBA PNG.
#include <squish.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TextureSource.h"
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
    "  --png OUT      also writes level L (0) of face F (0) as an RGBA PNG\n"
    "Example: texdump Demo/Textures/Checker --root data --png checker.png\n";

// The header and data parts of a munged file; false (with *error) when refused.
bool UnpackMunged(const std::string& file, std::vector<uint8_t>* header, std::vector<uint8_t>* data,
                  std::string* error) {
  std::vector<uint8_t> plain;
  uint32_t headerSize = 0;
  if (!UnpackMungedFile(file, TextureDescriptor(), &plain, &headerSize, error)) return false;
  header->assign(plain.begin(), plain.begin() + headerSize);
  data->assign(plain.begin() + headerSize, plain.end());
  return true;
}

// The texels of one surface as RGBA rows; false for a format not drawn here.
bool DecodeSurface(const DdsImage& image, uint32_t face, uint32_t level, RgbaImage* out) {
  const uint32_t w = image.width >> level ? image.width >> level : 1;
  const uint32_t h = image.height >> level ? image.height >> level : 1;
  const uint8_t* at = image.data + image.SurfaceOffset(face, level);
  out->width = w;
  out->height = h;
  out->texels.assign(size_t(w) * h * 4, 255);
  switch (image.format) {
    case kTEXFMT_8888:
    case kTEXFMT_0888:
      for (size_t k = 0; k < size_t(w) * h; ++k) {
        out->texels[k * 4 + 0] = at[k * 4 + 2];
        out->texels[k * 4 + 1] = at[k * 4 + 1];
        out->texels[k * 4 + 2] = at[k * 4 + 0];
        out->texels[k * 4 + 3] = image.format == kTEXFMT_8888 ? at[k * 4 + 3] : 255;
      }
      return true;
    case kTEXFMT_DXT1:
    case kTEXFMT_DXT3:
    case kTEXFMT_DXT5:
      squish::DecompressImage(out->texels.data(), int(w), int(h), at,
                              image.format == kTEXFMT_DXT1   ? squish::kDxt1
                              : image.format == kTEXFMT_DXT3 ? squish::kDxt3
                                                             : squish::kDxt5);
      return true;
    default:
      return false;
  }
}

int Dump(Texture* t, const char* pngPath, uint32_t pngLevel, uint32_t pngFace) {
  Array<uint8_t> header(kMem_Texture), data(kMem_Texture);
  if (!t->Save(&header, &data, false)) return tool::Fail("the texture cannot be read back");
  DdsImage image;
  String why;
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
      md5.Update(image.data + image.SurfaceOffset(face, level), size);
      uint8_t digest[16];
      md5.Final(digest);
      printf("level %u face %u bytes %zu md5 ", level, face, size);
      for (uint8_t b : digest) printf("%02x", b);
      printf("\n");
    }
  if (!pngPath) return 0;
  if (pngLevel >= image.levels || pngFace >= image.faces || image.type == kTEXTYPE_Volume)
    return tool::Fail("no level %u of face %u to draw", pngLevel, pngFace);
  RgbaImage rgba;
  if (!DecodeSurface(image, pngFace, pngLevel, &rgba))
    return tool::Fail("format %s is not drawn", formatName ? formatName : "?");
  std::string error;
  if (!WritePng(pngPath, rgba, &error)) return tool::Fail("%s", error.c_str());
  return 0;
}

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
    const int status = Dump(t, png, level, face);
    list->Remove(t, true);
    ReleaseMungeTextureList();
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
  if (MungeTextureList()) {
    const Rs_Descriptor* type = TextureDescriptor();
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    auto* t = RsHandleIsValid(h) ? static_cast<Texture*>(rs_ref::Load(h, type)) : nullptr;
    status = t ? Dump(t, png, level, face) : tool::Fail("%s: no such texture under %s", name, root);
    instances->UnloadTypes(kRsCat_All, false);
  }
  ReleaseMungeTextureList();
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  return status;
}
