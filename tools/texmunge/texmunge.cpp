// texmunge SRC -o NAME [--root DIR] [--params FILE]
// Converts a PNG, DDS or .texgen source into the munged texture NAME under
// DIR/Win/Munged, applying the munge parameters of FILE (defaults without one).
#include <cstdio>
#include <cstring>
#include <string>

#include "TextureSource.h"
#include "ToolCli.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/TextureRsMgr.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_DataFolders.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/SequentialWriteFile.h"
#include "resources/TextureType.h"

namespace {

// Turns the source bytes into header and data streams, then loads those streams as a texture on a
// recording device and serialises that object into the output file. The arguments, the source, the
// root folder and the parameter text are checked before the conversion, and a failure up to that
// point returns at once. After the resource system is up, failures go into one status variable
// instead, so the teardown at the end runs on either path.
const char kUsage[] =
    "Usage: texmunge SRC -o NAME [--root DIR] [--params FILE]\n"
    "Converts a .png, .dds or .texgen source into the munged texture NAME, written\n"
    "under DIR/Win/Munged (DIR defaults to the current folder).\n"
    "  -o NAME        the resource name, e.g. Demo/Textures/Checker\n"
    "  --root DIR     the data root to write under\n"
    "  --params FILE  a TextureRsMgr::MungeParams text: defaults and tweaks\n"
    "Example: texmunge data/Unmunged/Demo/Textures/Checker.png -o Demo/Textures/Checker "
    "--root data\n";

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("texmunge", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  const char* source = nullptr;
  const char* name = nullptr;
  const char* root = ".";
  const char* paramsPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    // An option that is the last argument has no value, so it falls through to the '-' test and
    // ends in the usage message: `texmunge a.png -o` is refused instead of reading past argv. A
    // second bare argument is refused there too.
    if (!strcmp(argv[i], "-o") && hasValue) name = argv[++i];
    else if (!strcmp(argv[i], "--root") && hasValue) root = argv[++i];
    else if (!strcmp(argv[i], "--params") && hasValue) paramsPath = argv[++i];
    else if (argv[i][0] == '-' || source) return tool::BadUsage();
    else source = argv[i];
  }
  if (!source || !name || !name[0]) return tool::BadUsage();
  std::string bytes;
  if (!tool::ReadInputFile(source, &bytes)) return 1;
  TextureSourceKind kind;
  if (!TextureSourceKindOf(source, &kind))
    return tool::BadUsage("the source must end in .png, .dds or .texgen");
  if (!tool::CheckFolder(root)) return 1;
  if (paramsPath && !tool::CheckInputFile(paramsPath)) return 1;
  RegisterGraphicsTypes();
  TextureRsMgr::MungeParams params;
  std::string error;
  // A refused text is said once, in the failure line naming the file.
  if (paramsPath && !ReadTextureMungeParams(paramsPath, &params, &error))
    return tool::Fail("%s", error.c_str());
  tool::LogToStderr();
  Array<uint8_t> header(kMem_Texture), data(kMem_Texture);
  if (!MungeTextureSource(source, kind, reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size(), name, params, &header, &data, &error))
    return tool::Fail("%s", error.c_str());

  // The record the munged form is written from: loaded on a recording device.
  RegisterTextureSourceLoaders(&params);
  InitPlatformFileSystem();
  // Reads and writes share one root, so the relative path built below lands under DIR.
  File::SetReadRoot(root);
  File::SetWriteRoot(root);
  RegisterResourceClasses();
  auto* instances = new Rs_InstanceMgr;
  const Rs_Descriptor* type = TextureDescriptor();
  TextureList* list = MungeTextureList();
  Texture* texture =
      list ? list->LoadTexture(header.Data(), header.Count(), data.Data(), data.Count(), name)
           : nullptr;
  Array<uint8_t> munged(kMem_RsrcSystem);
  // The file name below is made from the interned record's name, not from the raw argument.
  const RsNameRecord* record = instances->InternName(name, type);
  char mungedName[File::kMaxPath];
  char path[File::kMaxPath + 16];
  int status = 0;
  // The order of the tests matters: the object is munged only when there is a texture, and the
  // record is read only once it is known not to be null.
  if (!texture || !Rs_MungeObject(type, texture, &params, &munged) || !record ||
      !RsAssetFile::MakeMungedName(record->name, type, mungedName, sizeof mungedName)) {
    status = tool::Fail("%s: nothing to write", source);
  } else {
    snprintf(path, sizeof path, "%s/%s", Rs_GetDataFolder(kRsFolder_Munged), mungedName);
    File* out = File::Open(path, File::kRoot_Write,
                           File::kOpen_CreateAlways | File::kOpen_Write |
                               File::kOpen_SequentialWrite | File::kOpen_Replace);
    bool ok = out && out->Write(munged.Data(), munged.Count()) == int32_t(munged.Count());
    // Close stands left of && so that it runs after a failed write too. It can turn a good write
    // into a failure, but not the other way round.
    if (out) ok = static_cast<SequentialWriteFile*>(out)->Close() && ok;
    delete out;
    if (!ok) status = tool::Fail("writing %s/%s failed", root, path);
    else printf("%s -> %s/%s (%u bytes)\n", source, root, path, munged.Count());
  }
  // The texture leaves its list while the list and its device still exist; the device is deleted
  // last.
  if (texture) list->Remove(texture, true);
  instances->Shutdown();
  delete instances;
  ReleaseMungeTextureList();
  return status;
}
