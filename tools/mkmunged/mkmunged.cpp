// mkmunged [--stored] ROOT Type:name...
// For each name, finds the source under ROOT/Unmunged (any extension the type
// lists), builds the object with the type's extension loader and writes the munged
// file to ROOT/Win/Munged/<name>.<Tag>~c, the name normalised as lookups make it.
// --stored writes the payload without compression. Types: the demo types, the
// animation library's rigs and clips ("Rig", "AnimResource"), which come out as
// animtool writes them, Texture (.png, .dds, .texgen sources, default munge
// parameters), Mesh (.meshgen, .gltf, .glb sources, as meshtool munges them) and
// CameraSettings (.CamSt texts), NavigationSystemGraph (.NavGraph texts, munged to
// the stored form). --loose writes a text type's stored form (its
// length word and text) to ROOT/<name> instead, where the program opens types
// that keep their extension.
#include <cstdio>
#include <cstring>
#include <string>

#include "ToolCli.h"
#include "anim/AnimStartup.h"
#include "audio/AudioBankData.h"
#include "audio/LanguageManager.h"
#include "reflect/Language.h"
#include "camera/CameraSettings.h"
#include "core/Array.h"
#include "core/String.h"
#include "core/Thread.h"
#include "nav/NavigationSystemGraph.h"
#include "player/PlayerStartup.h"
#include "player/combo/ComboStartup.h"
#include "world/stubs/ControllerConfig.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_DataFolders.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/RsManager.h"
#include "resources/SequentialWriteFile.h"
#include "resources/demo/RsDemoTypes.h"
#include "MeshSource.h"
#include "TextureSource.h"

namespace {

const char kUsage[] =
    "Usage: mkmunged [--stored|--loose] ROOT Type:name...\n"
    "Writes the munged file of each source under ROOT/Unmunged to ROOT/Win/Munged.\n"
    "  --stored   the payload without compression\n"
    "  --loose    a text type's stored form, to ROOT/<name>\n"
    "Example: mkmunged /tmp/root DemoRecord:levels/Main   (reads "
    "/tmp/root/Unmunged/levels/Main.drec)\n";

int Usage() { return tool::BadUsage(); }

bool MungeOne(const char* request, bool stored, bool loose) {
  const char* colon = strchr(request, ':');
  Rs_Descriptor* type =
      colon ? Rs_DescriptorRegistry::Instance().FindByName(std::string(request, colon).c_str())
            : nullptr;
  if (!type) {
    fprintf(stderr, "%s: unknown type\n", request);
    return false;
  }
  const char* name = colon + 1;
  if (loose && !type->GetWriteFn()) {
    fprintf(stderr, "%s: not a text type\n", request);
    return false;
  }
  String source;
  if (!Rs_FindSourceFile(kRsFolder_Unmunged, name, type, &source)) {
    fprintf(stderr, "%s: no source under %s\n", request, Rs_GetDataFolder(kRsFolder_Unmunged));
    return false;
  }
  const char* dot = File::FindExtension(source.CStr());
  RsExtensionLoaderFn loader = nullptr;
  for (const RsExtensionEntry* e = type->GetExtensionLoaders(); e && dot; e = e->next)
    if (strcasecmp(e->extension, dot + 1) == 0) {
      loader = e->loader;
      break;
    }
  // A loader that refuses part of its source (a mesh set's level without a mesh)
  // says so on the log and may still give an object: that is a failure too.
  const int errors = tool::LoggedErrors();
  void* object = loader ? loader(source.CStr(), type) : nullptr;
  if (!object || tool::LoggedErrors() != errors) {
    if (object) type->GetManager()->DeleteObject(type, object);
    fprintf(stderr, "%s: %s does not build\n", request, source.CStr());
    return false;
  }
  RsMungeParams params;
  params.m_compression = !stored;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  bool munged = true;
  if (loose) Rs_ObjectManagerBase::SaveText(type, object, &bytes);
  else munged = Rs_MungeObject(type, object, &params, &bytes);
  type->GetManager()->DeleteObject(type, object);
  // The file is named as lookups normalise the name.
  const RsNameRecord* record = Rs_InstanceMgr::Get()->InternName(name, type);
  char mungedName[File::kMaxPath];
  char path[File::kMaxPath + 16];
  if (!munged || !record ||
      !RsAssetFile::MakeMungedName(record->name, type, mungedName, sizeof mungedName)) {
    fprintf(stderr, "%s: nothing to write\n", request);
    return false;
  }
  if (loose) snprintf(path, sizeof path, "%s", name);
  else snprintf(path, sizeof path, "%s/%s", Rs_GetDataFolder(kRsFolder_Munged), mungedName);
  File* out = File::Open(path, File::kRoot_Write,
                         File::kOpen_CreateAlways | File::kOpen_Write |
                             File::kOpen_SequentialWrite | File::kOpen_Replace);
  bool ok = out && out->Write(bytes.Data(), bytes.Count()) == int32_t(bytes.Count());
  if (out) ok = static_cast<SequentialWriteFile*>(out)->Close() && ok;
  delete out;
  if (!ok) {
    fprintf(stderr, "%s: writing %s failed\n", request, path);
    return false;
  }
  printf("%s -> %s (%u bytes)\n", request, path, bytes.Count());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("mkmunged", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  bool stored = false, loose = false;
  int first = 1;
  if (first < argc && !strcmp(argv[first], "--stored")) {
    stored = true;
    ++first;
  } else if (first < argc && !strcmp(argv[first], "--loose")) {
    loose = true;
    ++first;
  }
  if (argc - first < 2 || argv[first][0] == '-') return Usage();
  if (!tool::CheckFolder(argv[first])) return 1;
  tool::LogToStderr();
  InitPlatformFileSystem();
  File::SetReadRoot(argv[first]);
  File::SetWriteRoot(argv[first]);
  // Every type before the demo types, whose registration computes the schema hashes.
  InitAnimGlobals();
  InstallCameraSettingsResourceType();
  InitPlayerGlobals();
  InitComboGlobals();
  RegisterTextureSourceLoaders(nullptr);
  RegisterMeshSourceLoaders(argv[first]);
  RegisterResourceClasses();
  RegisterNavigationSystemGraphType();
  RegisterControllerConfigType();
  RegisterRsDemoTypes();
  RegisterAudioBankDataTypes();
  RegisterLanguageEnum();
  RegisterStoryType();
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  // Meshes name their materials, loose texts under ROOT, and mesh sets their levels'
  // munged meshes; other types resolve nothing, so they run without the threads.
  bool meshes = false;
  for (int i = first + 1; i < argc; ++i)
    meshes = meshes || !strncmp(argv[i], "Mesh:", 5) || !strncmp(argv[i], "MeshSet:", 8);
  if (meshes) StartMeshResources(instances);
  // Stances and combo records name their animations, which resolve through the
  // munged clips, and effects and combo poses name other effects and records,
  // loose texts under ROOT; climates name weathers and weathers effects, loose too.
  bool stances = false;
  for (int i = first + 1; i < argc; ++i)
    stances = stances || !strncmp(argv[i], "Stance:", 7) || !strncmp(argv[i], "Effect:", 7) ||
              !strncmp(argv[i], "ComboAnim:", 10) || !strncmp(argv[i], "ComboPose:", 10) ||
              !strncmp(argv[i], "Climate:", 8) || !strncmp(argv[i], "Weather:", 8);
  if (stances && !meshes) {
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
  }
  int status = 0;
  for (int i = first + 1; i < argc; ++i)
    if (!MungeOne(argv[i], stored, loose)) status = 1;
  if (meshes) StopMeshResources(instances);
  else if (stances) instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  ReleaseMungeDevice();
  ReleaseMungeTextureList();
  Rs_FreeAssetFilePool();
  return status;
}
