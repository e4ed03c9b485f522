// meshtool munge SRC -o NAME [--root DIR]
// meshtool ipvd LISTING -o NAME [--root DIR]
// meshtool dump [--type T] NAME|--file PATH [--root DIR]
// The mesh converter: .meshgen, .gltf and .glb sources into munged meshes, mesh set
// texts into built mesh sets, instance vertex data from a listing, and what a
// munged mesh, mesh set or instance vertex data file holds.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "MeshSource.h"
#include "MungedFile.h"
#include "ToolCli.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/InstanceVertexData.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshMunger.h"
#include "gfx/MeshSet.h"
#include "gfx/ResourceServices.h"
#include "reflect/EnumRegistry.h"
#include "reflect/TextInputDataStream.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_DataFolders.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/SequentialWriteFile.h"

namespace {

// Runs one of three commands, all sharing the resource manager in g_instances. Munge and ipvd turn
// a source into an object in memory, which WriteMunged then serialises to the path MungedPath
// makes from NAME and the type. Dump goes the other way: it finds a file, strips its header, loads
// the object and prints it. StartResources must come before any of this, since both path making
// and name printing go through the manager, and StopResources ends the run. Each step returns an
// exit status, 0 for success, which main hands back.
const char kUsage[] =
    "Usage: meshtool munge SRC -o NAME [--root DIR]\n"
    "       meshtool ipvd LISTING -o NAME [--root DIR]\n"
    "       meshtool dump [--type T] NAME|--file PATH [--root DIR]\n"
    "munge: a .meshgen, .gltf or .glb source into the munged mesh NAME, or a .MeshSet\n"
    "  text (its \"LODs\" built from their sources) into the munged mesh set NAME,\n"
    "  written under DIR/Win/Munged (DIR defaults to the current folder).\n"
    "  A .meshgen is a shape a line (box, plane, sphere, halfsphere, cylinder, tube,\n"
    "  cone, skydome) with size=, offset=, radius=, inner=, height=, segments=,\n"
    "  material= and joint=J: the rig joint the whole shape follows (every shape of a\n"
    "  skinned mesh names one).\n"
    "ipvd: instance vertex data from a listing: \"entry KEY VALUE\" lines, then\n"
    "  \"vertex COLOUR EXTRA\" lines (hexadecimal 32-bit words).\n"
    "dump: a munged mesh, mesh set or instance vertex data (--type Mesh, MeshSet or\n"
    "  InstanceVertexData; without it the first of MeshSet, Mesh, InstanceVertexData\n"
    "  holding NAME).\n"
    "Example: meshtool munge data/Unmunged/Renderer/Model/Box.meshgen -o Renderer/Model/Box "
    "--root data\n";

// Set by StartResources and null again after StopResources. MungedPath and NameOf use it without a
// check, so they may run only between the two.
Rs_InstanceMgr* g_instances = nullptr;

// The resource system a run needs: names, loose materials and munged meshes.
void StartResources(const char* root) {
  // Reads and writes share one root, so a mesh set finds the meshes an earlier run munged under
  // the same --root. The roots and types are set up before the manager exists, and
  // StartMeshResources comes last because it takes that manager.
  InitPlatformFileSystem();
  File::SetReadRoot(root);
  File::SetWriteRoot(root);
  RegisterResourceClasses();
  RegisterGraphicsTypes();
  RegisterMeshSourceLoaders(root);
  Rs_CreateAssetFilePool(true);
  g_instances = new Rs_InstanceMgr;
  StartMeshResources(g_instances);
}

// Undoes StartResources from the top down: the mesh resources stop while their manager still
// exists, and the asset file pool is freed last. Clearing the pointer makes a second call do
// nothing.
void StopResources() {
  if (!g_instances) return;
  StopMeshResources(g_instances);
  g_instances->Shutdown();
  delete g_instances;
  g_instances = nullptr;
  SetGfxResourceServices(GfxResourceServices{});
  Rs_FreeAssetFilePool();
}

// Interns the name first, so the path is built from the record's spelling and not from the
// argument as typed. The result does not include the root: WriteMunged opens it relative to the
// write root, while Dump puts the root in front itself. On failure *out is left as it was.
bool MungedPath(const char* name, const Rs_Descriptor* type, std::string* out) {
  const RsNameRecord* record = g_instances->InternName(name, type);
  char munged[File::kMaxPath];
  if (!record || !RsAssetFile::MakeMungedName(record->name, type, munged, sizeof munged))
    return false;
  *out = std::string(Rs_GetDataFolder(kRsFolder_Munged)) + "/" + munged;
  return true;
}

// Writes the munged form of `object` as resource NAME of the type.
int WriteMunged(const char* source, const char* name, const char* root, Rs_Descriptor* type,
                void* object) {
  RsMungeParams params;
  Array<uint8_t> munged(kMem_RsrcSystem);
  std::string path;
  // The path is worked out only once munging has succeeded, and no file is opened before both
  // have, so a failure here leaves an existing output alone.
  if (!Rs_MungeObject(type, object, &params, &munged) || !MungedPath(name, type, &path))
    return tool::Fail("%s: nothing to write", source);
  File* out = File::Open(path.c_str(), File::kRoot_Write,
                         File::kOpen_CreateAlways | File::kOpen_Write |
                             File::kOpen_SequentialWrite | File::kOpen_Replace);
  // A short write counts as a failure, as does a file that did not open.
  bool ok = out && out->Write(munged.Data(), munged.Count()) == int32_t(munged.Count());
  // Close stands on the left of && so that it runs even after a failed write. Its own result
  // counts too, so success is reported only when both worked. The cast relies on the
  // kOpen_SequentialWrite flag given above.
  if (out) ok = static_cast<SequentialWriteFile*>(out)->Close() && ok;
  delete out;
  if (!ok) return tool::Fail("writing %s/%s failed", root, path.c_str());
  printf("%s -> %s/%s (%u bytes)\n", source, root, path.c_str(), munged.Count());
  return 0;
}

// The names the text's "LODs" list gives, in order: a level whose mesh did not
// resolve has lost its name, which the refusal gives.
std::vector<std::string> ListedLevelNames(const std::string& text) {
  // Scans the raw text instead of parsing it. A missing "LODs", "[" or "]" passes npos down the
  // chain, so the one test below covers all three and gives an empty list. For the list [
  // @"a/Near", "a/Far" ] the items lose their blanks, "@" and quotes and come out as a/Near and
  // a/Far.
  std::vector<std::string> names;
  const size_t key = text.find("LODs");
  const size_t open = key == std::string::npos ? key : text.find('[', key);
  const size_t close = open == std::string::npos ? open : text.find(']', open);
  if (close == std::string::npos) return names;
  std::stringstream items(text.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t from = item.find_first_not_of(" \t\r\n@\"");
    const size_t to = item.find_last_not_of(" \t\r\n\"");
    // A blank item is kept as an empty string, so that index i here still stands for level i of
    // the set.
    names.push_back(from == std::string::npos ? std::string() : item.substr(from, to - from + 1));
  }
  return names;
}

// A mesh set text: one to five levels, each a munged mesh (munged first).
int MungeMeshSet(const char* source, const char* name, const char* root, const std::string& bytes) {
  // The slot starts null and ReadText puts the new set in it. This function owns that set, and
  // every path below runs on to the single delete at the end.
  TextInputDataStream stream(bytes.data(), uint32_t(bytes.size()));
  void* slot = nullptr;
  MeshSet::ReadText(&slot, stream);
  MeshSet* set = static_cast<MeshSet*>(slot);
  const std::vector<std::string> listed = ListedLevelNames(bytes);
  // The set keeps the first five of a longer list; the text is refused instead.
  const size_t levels = set ? std::max<size_t>(set->m_levelCount, listed.size()) : 0;
  int status = 0;
  if (!set || tool::LoggedErrors()) {
    status = tool::Fail("%s: the mesh set does not read", source);
  } else if (set->m_levelCount == 0 || levels > MeshSet::kMaxLevels) {
    // A text with six names leaves five levels in the set but six in the list, so the larger
    // count, 6, is refused and printed. When the set has no level at all, 0 is printed whatever
    // the scan found.
    status = tool::Fail("%s: \"LODs\" lists %zu levels (1 to %u)", source,
                        set->m_levelCount == 0 ? size_t(0) : levels, MeshSet::kMaxLevels);
  } else {
    // Stops at the first level without a mesh, as status is then no longer 0. The "?" stands in
    // when the text scan found fewer names than the set has levels.
    for (uint32_t i = 0; i < set->m_levelCount && !status; ++i)
      if (set->m_levels[i].mesh.IsNull())
        status = tool::Fail("%s: level %u names mesh \"%s\", which is not munged under %s", source,
                            i, i < listed.size() ? listed[i].c_str() : "?", root);
  }
  if (!status) status = WriteMunged(source, name, root, MeshSetDescriptor(), slot);
  delete set;
  return status;
}

// The ending after the last dot picks the path, and .MeshSet matches in any letter case. Other
// sources are gathered in a MeshMunger, turned into file bytes and loaded back as a Mesh.
int Munge(const char* source, const char* name, const char* root) {
  std::string bytes;
  if (!tool::ReadInputFile(source, &bytes)) return 1;
  const char* dot = strrchr(source, '.');
  if (dot && !strcasecmp(dot, ".MeshSet")) return MungeMeshSet(source, name, root, bytes);
  MeshSourceKind kind;
  if (!MeshSourceKindOf(source, &kind))
    return tool::BadUsage("the source must end in .meshgen, .gltf, .glb or .MeshSet");
  MeshMunger munger;
  std::string error;
  Array<uint8_t> file(kMem_Mesh);
  if (!LoadMeshSource(source, kind, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      &munger, &error))
    return tool::Fail("%s", error.c_str());
  if (!MungeMeshFile(munger, &file, &error)) return tool::Fail("%s: %s", source, error.c_str());
  // WriteMunged takes an object and not bytes, so the result is read back first. This also stops a
  // mesh the loader refuses from being written out.
  Mesh* mesh = MeshRsMgr::LoadFromMemory(file.Data(), file.Count(), name);
  if (!mesh) return tool::Fail("%s: the munged mesh does not read back", source);
  const int status = WriteMunged(source, name, root, MeshDescriptor(), mesh);
  delete mesh;
  return status;
}

int Ipvd(const char* listing, const char* name, const char* root) {
  std::string text, error;
  if (!tool::ReadInputFile(listing, &text)) return 1;
  std::vector<uint8_t> vertices;
  InstanceVertexData data;
  if (!ReadInstanceListing(listing, text, &data, &vertices, &error))
    return tool::Fail("%s", error.c_str());
  // One vertex is 8 bytes, the two 32-bit words of a "vertex" line, so three such lines give 24
  // bytes and a count of 3. The byte vector stays alive until WriteMunged has returned.
  data.stream = g_graphicsManager->CreateVertexBufferFromData(
      BufferDescription{vertices.data(), uint32_t(vertices.size() / 8), 0, kVERTTYPE_Lighting},
      kVBKind_Static, kMem_Mesh);
  if (!data.stream) return tool::Fail("%s: the stream is refused", listing);
  return WriteMunged(listing, name, root, InstanceVertexDataDescriptor(), &data);
}

// --- dump

bool Unpack(const std::string& file, const Rs_Descriptor* type, std::vector<uint8_t>* main,
            std::string* error) {
  // The unpacked bytes hold the header followed by the main part, and only the latter is passed
  // on: 100 bytes with a 16-byte header leave 84. On failure *main keeps its old content.
  std::vector<uint8_t> plain;
  uint32_t headerSize = 0;
  if (!UnpackMungedFile(file, type, &plain, &headerSize, error)) return false;
  main->assign(plain.begin() + headerSize, plain.end());
  return true;
}

// Six significant digits take at most 12 characters a number, as in -1.23457e-38, so the text
// needs no more than 42 of the 96. Callers may pass c_str() of the result straight to printf, as
// the temporary lives until that call ends.
std::string V3(const vec3& v) {
  char text[96];
  snprintf(text, sizeof text, "(%.6g, %.6g, %.6g)", double(v.x), double(v.y), double(v.z));
  return text;
}

// Gives "none" for an invalid handle, a missing name and an empty one alike, so callers can print
// the result with %s unchecked.
const char* NameOf(RsHandle handle) {
  const char* name =
      RsHandleIsValid(handle) ? g_instances->GetInstanceName(RsHandleIndex(handle)) : nullptr;
  return name && *name ? name : "none";
}

void DumpMesh(const Mesh& mesh) {
  printf("mesh\n");
  printf("bounds sphere %s radius %.6g box %s %s\n", V3(mesh.sphere.centre).c_str(),
         double(mesh.sphere.radius), V3(mesh.box.min).c_str(), V3(mesh.box.max).c_str());
  printf("range %s %s\n", V3(mesh.positionRange.min).c_str(), V3(mesh.positionRange.max).c_str());
  printf("materials %u\n", mesh.materials.Count());
  for (uint32_t i = 0; i < mesh.materials.Count(); ++i)
    printf("  material %u %s\n", i, NameOf(mesh.materials[i].GetHandle()));
  printf("submeshes %u\n", mesh.subMeshes.Count());
  for (uint32_t i = 0; i < mesh.subMeshes.Count(); ++i) {
    // The type shown is that of the first stream only: "none" means there are no streams, "?" a
    // value the enum registry has no name for. Without an index buffer the line shows 0 indices
    // and primitive -1.
    const SubMesh& s = *mesh.subMeshes[i];
    const char* type = s.streams.IsEmpty()
                           ? "none"
                           : EnumRegistry::NameOf(EnumRegistry::KeyOf<VertexFormatType>(),
                                                  int(s.streams[0]->type));
    printf("  submesh %u material %u type %s streams %u vertices %u indices %u%s primitive %d\n", i,
           s.materialIndex, type ? type : "?", s.streams.Count(), s.vertexCount,
           s.indices ? s.indices->count : 0, s.indices && s.indices->wide ? " (32-bit)" : "",
           s.indices ? s.indices->primitive : -1);
    printf("    palette %u [", s.palette.Count());
    for (uint32_t k = 0; k < s.palette.Count(); ++k) printf(k ? " %u" : "%u", s.palette[k]);
    printf("] max %d\n", s.maxPaletteEntry);
    printf("    flags");
    for (uint8_t f : s.flags) printf(" %u", f);
    printf(" morph targets %u\n", s.morphTargets.Count());
    printf("    bounds sphere %s radius %.6g\n", V3(s.sphere.centre).c_str(),
           double(s.sphere.radius));
  }
  printf("skinning %d\n", mesh.endValues[1]);
  printf("memory %u\n", Mesh::GetMemorySize(&mesh));
}

void DumpMeshSet(const MeshSet& set) {
  printf("mesh set\n");
  printf("levels %u\n", set.m_levelCount);
  // The count above is printed as stored, but the loop also stops at kMaxLevels, so a larger count
  // cannot index past the level array.
  for (uint32_t i = 0; i < set.m_levelCount && i < MeshSet::kMaxLevels; ++i) {
    const LODData& level = set.m_levels[i];
    printf("  level %u mesh %s flags 0x%x max joint %d\n", i, NameOf(level.mesh.GetHandle()),
           level.flags, level.maxJoint);
    for (const RsRef<Material>& m : level.materials)
      printf("    material %s\n", NameOf(m.GetHandle()));
  }
  printf("bounds sphere %s radius %.6g box %s %s\n", V3(set.m_boundingSphere.centre).c_str(),
         double(set.m_boundingSphere.radius), V3(set.m_boundingBox.min).c_str(),
         V3(set.m_boundingBox.max).c_str());
  printf("scale %s\n", V3(set.m_boundingBoxScale).c_str());
  printf("mip constants %.6g %.6g\n", double(set.m_mipConstantUV0), double(set.m_mipConstantUV1));
  printf("foliage %d blend shape level %u max visible %u\n", set.m_hasFoliagePieces ? 1 : 0,
         set.m_blendShapeLevel, set.m_maxVisibleLevel);
}

void DumpInstanceData(const InstanceVertexData& data) {
  printf("instance vertex data\n");
  printf("entries %u\n", data.entries.Count());
  // The entries are copied out and sorted by key, so the listing does not depend on the order in
  // which the table hands them out. The walk starts from -1 and ends at the first negative index.
  std::vector<std::pair<uint64_t, int32_t>> sorted;
  for (int32_t i = data.entries.NextIndex(-1); i >= 0; i = data.entries.NextIndex(i))
    sorted.emplace_back(data.entries.EntryAt(uint32_t(i)).key,
                        data.entries.EntryAt(uint32_t(i)).value);
  std::sort(sorted.begin(), sorted.end());
  for (auto [key, value] : sorted) printf("  0x%016llx %d\n", (unsigned long long)key, value);
  printf("stream %u vertices at byte %u\n", data.stream ? data.stream->count : 0, data.blockOffset);
  printf("memory %u\n", data.GetMemorySize());
}

int DumpBytes(const Rs_Descriptor* type, const std::vector<uint8_t>& main, const char* label) {
  if (type == MeshDescriptor()) {
    Mesh* mesh = MeshRsMgr::LoadFromMemory(main.data(), main.size(), label);
    if (!mesh) return tool::Fail("%s: the mesh does not read", label);
    DumpMesh(*mesh);
    delete mesh;
  } else if (type == InstanceVertexDataDescriptor()) {
    InstanceVertexData* data =
        InstanceVertexDataRsMgr::LoadFromMemory(main.data(), main.size(), label);
    if (!data) return tool::Fail("%s: the instance vertex data does not read", label);
    DumpInstanceData(*data);
    delete data;
  } else {
    // Whatever is neither of the two types above is taken for a mesh set, which holds because Dump
    // passes only its three types. A mesh set's main part is text, so it loads through its
    // manager, and the same manager deletes it.
    Rs_Descriptor* d = MeshSetDescriptor();
    void* object =
        Rs_ObjectManagerBase::LoadText(d->GetManager(), d, main.data(), uint32_t(main.size()));
    if (!object) return tool::Fail("%s: the mesh set does not read", label);
    DumpMeshSet(*static_cast<MeshSet*>(object));
    d->GetManager()->DeleteObject(d, object);
  }
  return 0;
}

int Dump(const char* typeName, const char* name, const char* path, const char* root) {
  // The order decides which type wins when NAME exists as several and no --type is given: mesh
  // set, then mesh, then instance vertex data.
  const Rs_Descriptor* types[] = {MeshSetDescriptor(), MeshDescriptor(),
                                  InstanceVertexDataDescriptor()};
  std::string file, error;
  std::vector<uint8_t> main;
  for (const Rs_Descriptor* type : types) {
    if (typeName && strcmp(typeName, type->GetName())) continue;
    if (path) {
      if (!tool::ReadInputFile(path, &file)) return 1;
    } else {
      std::string munged;
      if (!MungedPath(name, type, &munged)) continue;
      const std::string full = std::string(root) + "/" + munged;
      // Asks whether the name exists without opening it: opening a FIFO blocks.
      std::error_code error;
      if (!std::filesystem::exists(std::filesystem::symlink_status(full, error))) continue;
      if (!tool::ReadInputFile(full.c_str(), &file)) return 1;
    }
    if (!Unpack(file, type, &main, &error)) {
      // With --file and no --type, a failed unpack only means that the next type is tried. A file
      // found by NAME, or one whose type was given, ends the search with the error instead.
      if (path && !typeName) continue;
      return tool::Fail("%s: %s", path ? path : name, error.c_str());
    }
    // The first type that unpacks is final: if its object then fails to load, the remaining types
    // are not tried.
    return DumpBytes(type, main, path ? path : name);
  }
  return tool::Fail("%s: no munged %s", path ? path : name,
                    typeName ? typeName : "mesh set, mesh or instance vertex data");
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("meshtool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  if (argc < 2) return tool::BadUsage();
  const std::string command = argv[1];
  const char* input = nullptr;
  const char* name = nullptr;
  const char* root = ".";
  const char* file = nullptr;
  const char* type = nullptr;
  for (int i = 2; i < argc; ++i) {
    // An option in last place has no value, so it falls through to the "-" test and is refused as
    // bad usage. A value is taken as it stands, even one starting with "-", and a repeated option
    // keeps the last one.
    const bool hasValue = i + 1 < argc;
    if (!strcmp(argv[i], "-o") && hasValue) name = argv[++i];
    else if (!strcmp(argv[i], "--root") && hasValue) root = argv[++i];
    else if (!strcmp(argv[i], "--file") && hasValue) file = argv[++i];
    else if (!strcmp(argv[i], "--type") && hasValue) type = argv[++i];
    else if (argv[i][0] == '-' || input) return tool::BadUsage();
    else input = argv[i];
  }
  // Up to here nothing has been started, so the early returns need no StopResources. The same
  // holds for the usage checks in the branches below, which come before StartResources.
  if (!tool::CheckFolder(root)) return 1;
  tool::LogToStderr();
  int status = 0;
  if (command == "munge" || command == "ipvd") {
    if (!input || !name || !name[0] || file || type) return tool::BadUsage();
    StartResources(root);
    status = command == "munge" ? Munge(input, name, root) : Ipvd(input, name, root);
  } else if (command == "dump") {
    // The two negations are equal when both or neither of NAME and --file are given, so exactly
    // one must be present. An -o has no meaning for a dump and is refused.
    if ((!input) == (!file) || name) return tool::BadUsage();
    // Each strcmp is nonzero on a mismatch, so the chain is true only when none of the three names
    // fits. The match is case-sensitive, as is the comparison in Dump.
    if (type && strcmp(type, "Mesh") && strcmp(type, "MeshSet") &&
        strcmp(type, "InstanceVertexData"))
      return tool::BadUsage("--type is Mesh, MeshSet or InstanceVertexData");
    StartResources(root);
    status = Dump(type, input, file, root);
  } else {
    return tool::BadUsage();
  }
  StopResources();
  return status;
}
