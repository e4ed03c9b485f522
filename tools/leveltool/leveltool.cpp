// leveltool objdata LISTING OUT: builds an object-data file from a text listing
// and writes it to OUT (replaced only once the whole file is written). Listing
// lines, fields separated by blanks, "#" to the end of a line is a comment:
//   placed NAME PROTOTYPE X Y Z [YAW [ID [FLAGS]]]   PROTOTYPE "-" for none
//   occluder X Y Z HX HY HZ FLAGS [YAW [ID]]          half extents, flags 8 and 16
//   sound NAME X Y Z
//   staticshape NAME                                  the collision shape's name
//   mesh GROUP MESHSET X Y Z [YAW [SCALE [TINT [FLAGS]]]]   GROUP the visual type 0..13;
//   foliage GROUP MESHSET X Y Z [YAW [SCALE [TINT [FLAGS]]]] FLAGS bit 0 casts shadows
//   light point X Y Z R G B BRIGHTNESS INNER OUTER
//   light projected TEXTURE X Y Z R G B BRIGHTNESS DX DY DZ DIAMETER FAR
// YAW turns about the up axis, in degrees. A bad line names its line number and
// nothing is written.
// leveltool roundtrip NAME [--read-root DIR]: loads the level NAME through the
// resource system (read root DIR, default the current folder), writes its text,
// reads that back, writes it again and prints the first text; exit status 1 when
// the level does not load or the two writes differ.
// leveltool load NAME [--read-root DIR]: loads the prototypes and the level NAME
// from DIR through the simulation manager, prints what the load derived (world
// extents, tile ranges, bounds, radii, the start and where it came from), the
// entities it spawned and the calls the stand-in services got, in order, then
// unloads it and prints the unload's calls. Exit status 1 when it does not load.
// leveltool walk NAME x0,z0 x1,z1 STEPS [--read-root DIR]: loads the level as
// load does, makes player 0 and walks it along the line from (x0, 0, z0) to
// (x1, 0, z1), one world step a point (STEPS points, both ends included), and
// prints for each step what the triggers told their listeners, the weights of the
// pushed climates, the scopes loaded and unloaded with their entities, and the
// cutscenes started.
// Engine warnings and errors go to standard error; an error logged while a level
// loads or runs makes the exit status 1. Bad usage exits 2.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "ToolCli.h"
#include "core/Thread.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "scene/SceneScriptFunctions.h"
#include "resources/RenderResourceTypes.h"
#include "resources/TextureType.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "world/CoTransform.h"
#include "cutscene/CutsceneManager.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/components/CoScopeTrigger.h"
#include "world/level/ObjectScope.h"
#include "world/stubs/ClimateManager.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/level/Level.h"
#include "world/level/LevelData.h"
#include "world/stubs/StubLog.h"
#include "world/TerrainServices.h"

namespace {

const char kUsage[] =
    "Usage: leveltool objdata LISTING OUT\n"
    "       leveltool roundtrip NAME [--read-root DIR]\n"
    "       leveltool load NAME [--read-root DIR]\n"
    "       leveltool walk NAME x0,z0 x1,z1 STEPS [--read-root DIR]\n"
    "  objdata    writes an object-data file from a text listing\n"
    "  roundtrip  loads a level, writes its text, reads it back and writes it again\n"
    "  load       loads a level into the worlds and prints what the load did\n"
    "  walk       walks player 0 along a line and prints what the triggers report\n"
    "  --read-root DIR   the folder levels are read from (default: the current one)\n"
    "Example: leveltool load Worlds/Trelen/Trelen.LevelData --read-root data\n";

int Usage() { return tool::BadUsage(); }

quat Yaw(float degrees) {
  const float half = degrees * 3.14159265358979f / 360.0f;
  return {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

// Every named prototype the listing uses gets a stand-in registered under its
// name, so the file stores the name.
RTTIPrototype* StandIn(const std::string& name) {
  if (RTTIPrototype* existing = RTTIPrototype::Find(name.c_str())) return existing;
  auto* prototype = new RTTIPrototype;
  const bool ok = RTTIPrototype::RegisterClass(name.c_str(), prototype);
  prototype->Release();
  return ok ? RTTIPrototype::Find(name.c_str()) : nullptr;
}

// A name of the listing; false, said with the place, when the table has no room
// left for names from outside input.
bool ListedName(const std::string& text, const char* listing, int number, Name* out) {
  *out = Name::Adopt(Name::Intern(text.c_str(), text.size(), kName_CopyInput));
  if (!out->IsEmpty() || text.empty()) return true;
  fprintf(stderr, "%s:%d: error: the name table is full: \"%s\" cannot be added\n", listing, number,
          text.c_str());
  return false;
}

// The optional trailing fields of a line, in order; false when one is there but
// does not read.
template <class... T>
bool Optional(std::istringstream& fields, T&... values) {
  bool ok = true, more = true;
  auto one = [&](auto& v) {
    if (!ok || !more) return;
    std::string word;
    if (!(fields >> word)) {
      more = false;
      fields.clear(std::ios::eofbit);
      return;
    }
    std::istringstream in(word);
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, uint32_t>) {
      char* end = nullptr;
      const unsigned long n = strtoul(word.c_str(), &end, 0);
      ok = !word.empty() && *end == 0 && n <= 0xFFFFFFFFul && word[0] != '-';
      v = uint32_t(n);
    } else {
      ok = bool(in >> v) && in.peek() == EOF;
    }
  };
  (one(values), ...);
  return ok;
}

bool Finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// mesh or foliage GROUP MESHSET X Y Z [YAW [SCALE [TINT [FLAGS]]]]
bool ParsePlacement(std::istringstream& fields, ObjectData& data, bool foliage) {
  int group = -1;
  std::string set;
  vec3 p{};
  float yaw = 0.0f, scale = 1.0f;
  uint32_t tint = 0xFFFFFFFFu, flags = 0;
  if (!(fields >> group >> set >> p.x >> p.y >> p.z)) return false;
  if (!Optional(fields, yaw, scale, tint, flags)) return false;
  if (group < 0 || group >= ObjectData::kGroupCount || !Finite(p) || !std::isfinite(yaw) ||
      !(scale > 0.0f) || !std::isfinite(scale))
    return false;
  ObjectRecordHeader h;
  h.position = p;
  h.rotation = Yaw(yaw);
  h.scale = scale;
  h.objectId = int32_t(tint);  // the word after the scale carries the tint
  h.value = flags;
  if (foliage) {
    FoliageRecord r;
    static_cast<ObjectRecordHeader&>(r) = h;
    r.mesh.SetName(set.c_str());
    // A plant's own sway: the wind parameters' defaults, in their order.
    static const float kWind[FoliageRecord::kWindWords] = {1.0f, 0.0f,  0.0f, 1.0f, 0.3f, 0.4f,
                                                           0.9f, 1.0f,  1.5f, 0.5f, 1.0f, -1.0f,
                                                           1.0f, -0.2f, 0.0f, 0.1f, 1.0f};
    for (int i = 0; i < FoliageRecord::kWindWords; ++i) r.wind[i] = kWind[i];
    data.m_foliage[group].Add(r);
  } else {
    MeshRecord r;
    static_cast<ObjectRecordHeader&>(r) = h;
    r.mesh.SetName(set.c_str());
    data.m_meshes[group].Add(r);
  }
  return true;
}

// light point X Y Z R G B BRIGHTNESS INNER OUTER
// light projected TEXTURE X Y Z R G B BRIGHTNESS DX DY DZ DIAMETER FAR
bool ParseLight(std::istringstream& fields, ObjectData& data) {
  std::string kind, texture;
  LightRecord r;
  if (!(fields >> kind)) return false;
  if (kind == "projected" && !(fields >> texture)) return false;
  if (kind != "point" && kind != "projected") return false;
  if (!(fields >> r.position.x >> r.position.y >> r.position.z >> r.color.x >> r.color.y >>
        r.color.z >> r.brightness))
    return false;
  if (kind == "point") {
    if (!(fields >> r.innerRadius >> r.outerRadius)) return false;
    if (!std::isfinite(r.innerRadius) || !(r.outerRadius > 0.0f) || !std::isfinite(r.outerRadius))
      return false;
  } else {
    vec3& d = r.projectionVector;
    if (!(fields >> d.x >> d.y >> d.z >> r.diameter >> r.farDistance)) return false;
    if (!Finite(d) || (d.x == 0 && d.y == 0 && d.z == 0) || !(r.diameter > 0.0f) ||
        !(r.farDistance > 0.0f) || !std::isfinite(r.farDistance))
      return false;
    r.texture.SetName(texture.c_str());
  }
  if (!Finite(r.position) || !Finite(r.color) || !std::isfinite(r.brightness)) return false;
  r.lightPosition = r.position;
  data.m_lights.Add(r);
  return true;
}

bool ParseListing(std::istream& in, const char* listing, ObjectData& data,
                  std::vector<RTTIPrototype*>& standIns) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string kind;
    if (!(fields >> kind)) continue;
    bool ok = false;
    if (kind == "placed") {
      std::string name, prototype;
      vec3 p{};
      float yaw = 0;
      int32_t id = 0;
      uint32_t flags = PlacedObject::kFlag_Persistent;
      ok = bool(fields >> name >> prototype >> p.x >> p.y >> p.z);
      if (ok && !(fields >> yaw)) yaw = 0, fields.clear(std::ios::eofbit);
      if (ok && !fields.eof() && !(fields >> id)) ok = false;
      if (ok && !fields.eof() && !(fields >> flags)) ok = false;
      Name placedName;
      if (ok && !ListedName(name, listing, number, &placedName)) return false;
      if (ok) {
        auto* placed = new (kMem_Level) PlacedObject;
        placed->name = placedName;
        placed->position = p;
        placed->rotation = Yaw(yaw);
        placed->objectId = id;
        placed->value = flags;
        if (prototype != "-") {
          placed->prototype = StandIn(prototype);
          if (placed->prototype) {
            placed->prototype->AddRef();
            // Once each: unregistering a stand-in deletes it.
            bool listed = false;
            for (RTTIPrototype* p : standIns) listed = listed || p == placed->prototype;
            if (!listed) standIns.push_back(placed->prototype);
          }
        }
        data.m_placedObjects.Add(placed);
      }
    } else if (kind == "occluder") {
      OccluderRecord o;
      float yaw = 0;
      ok = bool(fields >> o.position.x >> o.position.y >> o.position.z >> o.box.halfExtents.x >>
                o.box.halfExtents.y >> o.box.halfExtents.z >> o.value);
      if (ok && !(fields >> yaw)) yaw = 0, fields.clear(std::ios::eofbit);
      if (ok && !fields.eof() && !(fields >> o.objectId)) ok = false;
      if (ok) {
        o.rotation = Yaw(yaw);
        o.box.frame = mat4::kIdentity;
        data.m_occluders.Add(o);
      }
    } else if (kind == "sound") {
      SoundRecord s;
      std::string name;
      ok = bool(fields >> name >> s.position.x >> s.position.y >> s.position.z);
      if (ok && !ListedName(name, listing, number, &s.sound)) return false;
      if (ok) data.m_sounds.Add(s);
    } else if (kind == "mesh" || kind == "foliage") {
      ok = ParsePlacement(fields, data, kind == "foliage");
    } else if (kind == "light") {
      ok = ParseLight(fields, data);
    } else if (kind == "staticshape") {
      std::string name;
      ok = bool(fields >> name);
      if (ok) data.m_staticShape.SetName(name.c_str());
    }
    std::string extra;
    if (ok && (fields >> extra)) ok = false;
    if (!ok) {
      fprintf(stderr, "%s:%d: error: cannot read \"%s\"\n", listing, number, line.c_str());
      return false;
    }
  }
  return true;
}

// Removes the temporaries of `path` left by runs that no longer exist (killed, or
// stopped by a full disk): nothing else would ever take them away.
void RemoveStaleTemporaries(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string prefix = target.filename().string() + ".";
  std::error_code error;
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = pid_t(std::stol(digits));
    if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// Writes beside the target and renames it into place once flushed.
bool ReplaceFile(const std::string& path, const void* bytes, size_t size) {
  RemoveStaleTemporaries(path);
  return tool::ReplaceFile(path.c_str(), bytes, size);
}

// A file that only carries its resource's name: the listing names resources the
// object data refers to, which need not exist where the tool runs.
class NameOnlyFile : public RsIndieFile {
 public:
  using RsIndieFile::RsIndieFile;
  bool IsValid() override { return true; }
};

std::vector<RsFile*> g_nameFiles;

RsFile* OpenByName(const char* name, const Rs_Descriptor* descriptor) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !name) return nullptr;
  platform::thread::LockGuard lock(instances->RegistryLock());
  auto* file = new (kMem_RsrcPaths) NameOnlyFile(name, descriptor);
  if (!file->EnsureRegistered()) {
    delete file;
    return nullptr;
  }
  Rs_RegisterFileNames(0, file);
  g_nameFiles.push_back(file);
  return file;
}

int ObjDataCommand(const char* listing, const char* out) {
  if (!tool::CheckInputFile(listing)) return 1;
  // Resources are stored by name: the instance table gives them their names.
  RegisterMeshSetResourceType();
  RegisterTextureResourceType();
  std::unique_ptr<Rs_InstanceMgr> names;
  if (!Rs_InstanceMgr::Get()) {
    names = std::make_unique<Rs_InstanceMgr>();
    names->SetFileOpeners(&OpenByName, &OpenByName);
    names->SetMungingEnabled(true);
  }
  std::ifstream in(listing);
  if (!in) return tool::Fail("%s: cannot open", listing);
  auto* data = new (kMem_Level) ObjectData;
  std::vector<RTTIPrototype*> standIns;
  int status = 0;
  if (!ParseListing(in, listing, *data, standIns)) {
    status = 1;
  } else {
    Array<uint8_t> bytes(kMem_Temp1);
    data->Write(bytes);
    if (!ReplaceFile(out, bytes.Data(), bytes.Count())) {
      fprintf(stderr, "%s: cannot write\n", out);
      status = 1;
    } else {
      uint32_t meshes = 0, foliage = 0;
      for (int g = 0; g < ObjectData::kGroupCount; ++g) {
        meshes += data->m_meshes[g].Count();
        foliage += data->m_foliage[g].Count();
      }
      printf("%s: %u placed, %u occluders, %u sounds, %u meshes, %u foliage, %u lights, %u bytes\n",
             out, data->m_placedObjects.Count(), data->m_occluders.Count(), data->m_sounds.Count(),
             meshes, foliage, data->m_lights.Count(), bytes.Count());
    }
  }
  delete data;
  // A prototype named twice in the listing is one stand-in: unregister it once.
  std::sort(standIns.begin(), standIns.end());
  standIns.erase(std::unique(standIns.begin(), standIns.end()), standIns.end());
  for (RTTIPrototype* p : standIns)
    if (RTTIPrototype::Find(p->GetClassName())) RTTIPrototype::Unregister(p);
  // The name files leave the registry while it lives.
  for (RsFile* file : g_nameFiles) delete file;
  g_nameFiles.clear();
  return status;
}

std::string Written(const LevelData& level) {
  TextOutputDataStream stream;
  stream.m_pretty = true;
  WriteLevelDataText(stream, level);
  return stream.GetText().CStr();
}

int RoundTripCommand(const char* name, const char* root) {
  File::SetReadRoot(root);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  int status = 0;
  {
    RsRef<LevelData> level;
    level.SetName(name);
    const LevelData* data = level.Get();
    if (!data) {
      fprintf(stderr, "%s: level not loaded\n", name);
      status = 1;
    } else {
      const std::string first = Written(*data);
      LevelData* back = ReadLevelDataText(first.c_str(), uint32_t(first.size()));
      const std::string second = back ? Written(*back) : std::string();
      delete back;
      printf("%s\n", first.c_str());
      if (second == first) {
        printf("-- read back and written again: identical, %zu bytes\n", first.size());
      } else {
        printf("-- read back and written again: DIFFERENT\n%s\n", second.c_str());
        status = 1;
      }
    }
  }
  instances->Shutdown();
  delete instances;
  return status;
}

void PrintEntities(const char* title, Domain* domain) {
  printf("%s:", title);
  if (!domain || domain->GetEntityCount() == 0) {
    printf(" none\n");
    return;
  }
  printf("\n");
  for (uint32_t i = 0; i < domain->GetEntityCount(); ++i) {
    EntityRef ref = domain->GetEntityRef(i);
    Entity* entity = ref.Get();
    if (!entity) continue;
    printf("  %s (%s, object %d%s)", entity->GetName().CStr(), entity->GetType()->GetName().CStr(),
           entity->GetLevelObjectId(), entity->IsPersistent() ? ", persistent" : "");
    if (auto* transform = entity->GetComponent<CoTransform>()) {
      transform->UpdateWorldTransform();
      const vec3 p = transform->GetWorldPosition();
      printf(" at (%g, %g, %g)", double(p.x), double(p.y), double(p.z));
    }
    printf("\n");
  }
}

// The data folder's prototypes, then those naming the scene's components (the
// level's drawn props and lights), as the program loads them.
void LoadPrototypes() {
  PrototypeRsMgr::LoadAllPrototypes();
  PrototypeRsMgr::LoadFile("Data/Scene.proto");
}

void PrintCalls(const char* title) {
  printf("%s:\n", title);
  for (const String& line : StubLog::Lines()) printf("  %s\n", line.CStr());
  StubLog::Clear();
}

int LoadCommand(const char* name, const char* root) {
  if (chdir(root) != 0) {
    fprintf(stderr, "%s: cannot enter\n", root);
    return 1;
  }
  File::SetReadRoot(root);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  // Placed objects find their prototypes by name as their files are read.
  LoadPrototypes();
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  StubLog::Clear();
  int status = 0;
  {
    RsRef<LevelData> reference;
    reference.SetName(name);
    if (!sim.LoadLevel(reference, nullptr)) {
      fprintf(stderr, "%s: level not loaded\n", name);
      status = 1;
    } else {
      const Level& level = *sim.GetLevel();
      const LevelData& data = *level.GetLevelData();
      const Box3& box = sim.GetWorldExtents();
      const LevelTerrain* tiles = sim.GetTileManager();
      const float* bounds = level.GetBounds();
      const vec3 start = level.GetStartPosition();
      printf("level %s\n", name);
      printf("extents (%g, %g, %g) to (%g, %g, %g)\n", double(box.min.x), double(box.min.y),
             double(box.min.z), double(box.max.x), double(box.max.y), double(box.max.z));
      if (data.HasTiles()) {
        // A tile whose record did not load leaves no copy (its file is named above).
        uint32_t missing = 0;
        for (int32_t i = data.m_tiles.NextIndex(-1); i >= 0; i = data.m_tiles.NextIndex(i)) {
          const auto& tile = data.m_tiles.EntryAt(uint32_t(i)).value;
          missing += !tile.IsNull() && !tile.Get();
        }
        printf("tiles x %d..%d z %d..%d, %u copies", data.m_xRange.min, data.m_xRange.max,
               data.m_zRange.min, data.m_zRange.max, data.m_aggregateTiles.Count());
        if (missing) {
          printf(", %u not loaded", missing);
          status = 1;
        }
        printf("\n");
      } else {
        printf("tiles none\n");
      }
      printf("bounds (%g, %g) to (%g, %g)\n", double(bounds[0]), double(bounds[1]),
             double(bounds[2]), double(bounds[3]));
      printf("radii active %d visual %d, active grid %s\n", tiles->ActiveRadius(),
             tiles->VisualRadius(), tiles->HasActiveGrid() ? "yes" : "no");
      printf("start (%g, %g, %g) from %s\n", double(start.x), double(start.y), double(start.z),
             LevelStartSourceName(level.GetStartSource()));
      PrintEntities("global objects", level.GetGlobalObjectsDomain());
      PrintEntities("player domain", Domain::GetKnown(kKD_Player));
      PrintCalls("load calls");
      sim.UnloadLevel();
      PrintCalls("unload calls");
    }
  }
  sim.UnloadLevel();
  Domain::ShutdownDomains();
  sim.Shutdown();
  instances->Shutdown();
  delete instances;
  PrototypeRsMgr::UnloadAll();
  return status;
}

// Prints each notification as it comes, named after the trigger's entity.
class PrintingListener : public ITriggerVolumeListener {
 public:
  void OnTriggerVolumeChanged(CoTriggerVolume* trigger, const Array<TriggerOccupant>& entered,
                              const Array<TriggerOccupant>& left) override {
    printf("  %s:", trigger->GetOwner() ? trigger->GetOwner()->GetName().CStr() : "?");
    for (const TriggerOccupant& r : entered) printf(" entered %s", NameOf(r));
    for (const TriggerOccupant& r : left) printf(" left %s", NameOf(r));
    printf("\n");
  }

 private:
  static const char* NameOf(const TriggerOccupant& record) {
    Entity* e = const_cast<EntityRef&>(record.entity).Get();
    return e ? e->GetName().CStr() : "(gone)";
  }
};

bool ParsePoint(const char* text, float& x, float& z) {
  char* end = nullptr;
  x = strtof(text, &end);
  if (end == text || *end != ',') return false;
  const char* second = end + 1;
  z = strtof(second, &end);
  return end != second && *end == 0 && std::isfinite(x) && std::isfinite(z);
}

int WalkCommand(const char* name, const char* from, const char* to, const char* steps,
                const char* root) {
  float x0, z0, x1, z1;
  char* end = nullptr;
  const long count = strtol(steps, &end, 10);
  if (!ParsePoint(from, x0, z0) || !ParsePoint(to, x1, z1) || *end || count < 2 || count > 100000) {
    fprintf(stderr, "walk: points are x,z and STEPS a number from 2 to 100000\n");
    return 2;
  }
  if (chdir(root) != 0) {
    fprintf(stderr, "%s: cannot enter\n", root);
    return 1;
  }
  File::SetReadRoot(root);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  LoadPrototypes();
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  int status = 0;
  {
    GameRules rules;
    GameSession session(&rules);
    SessionManager::Instance().AddSession(&session);
    RsRef<LevelData> reference;
    reference.SetName(name);
    PrintingListener listener;
    if (!sim.LoadLevel(reference, nullptr)) {
      fprintf(stderr, "%s: level not loaded\n", name);
      status = 1;
    } else {
      SimWorld* world = sim.GetWorld(0);
      Entity* walker = Entity::Create(Name("Walker"), world, Domain::GetKnown(kKD_Player));
      auto* transform = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
      walker->AddComponent(transform);
      walker->SetName(Name("Walker"));
      rules.GetPlayers().Add(EntityRef(walker));
      Array<Component*> triggers(kMem_Container);
      SimWorld::CollectComponents(triggers, *world, CoTriggerVolume::StaticType());
      for (Component* c : triggers) static_cast<CoTriggerVolume*>(c)->AddListener(&listener);
      printf("walk %s from (%g, %g) to (%g, %g), %ld steps, %u triggers\n", name, double(x0),
             double(z0), double(x1), double(z1), count, triggers.Count());
      CutsceneManager& cutscenes = CutsceneManager::Instance();
      for (long i = 0; i < count; ++i) {
        const float t = float(i) / float(count - 1);
        const vec3 p{x0 + (x1 - x0) * t, 0.0f, z0 + (z1 - z0) * t};
        transform->SetLocalPosition(p);
        printf("step %ld at (%g, %g)\n", i, double(p.x), double(p.z));
        const uint32_t played = cutscenes.GetPlayCount();
        Array<ObjectScope*> before(kMem_Container);
        for (Component* c : triggers)
          if (c->GetType()->IsA(CoScopeTrigger::StaticType()))
            before.Add(static_cast<CoScopeTrigger*>(c)->GetLoadedScope());
        world->Step();
        uint32_t s = 0;
        for (Component* c : triggers) {
          if (!c->GetType()->IsA(CoScopeTrigger::StaticType())) continue;
          ObjectScope* now = static_cast<CoScopeTrigger*>(c)->GetLoadedScope();
          if (now != before[s] && before[s]) printf("  scope unloaded\n");
          if (now != before[s] && now) PrintEntities("  scope loaded", now->GetDomain());
          ++s;
        }
        for (const WeightedClimate* climate : ClimateManager::Get().GetClimateStack())
          printf("  climate %s weight %g\n",
                 RsRef<Climate>::GetShortName(climate->climate.GetHandle()),
                 double(climate->weight));
        for (uint32_t k = played; k < cutscenes.GetPlayCount(); ++k)
          printf("  cutscene started: %u playing\n", cutscenes.GetCutscenes().Count());
      }
      printf("entities named in world 0 after the walk: %u\n", world->GetNamedCount());
      for (Component* c : triggers) static_cast<CoTriggerVolume*>(c)->RemoveListener(&listener);
    }
    CutsceneManager::Instance().Reset();
    sim.UnloadLevel();
    Domain::ShutdownDomains();
    sim.Shutdown();
    SessionManager::Instance().RemoveSession(&session);
  }
  ClimateManager::Get().Reset();
  StubLog::Clear();
  instances->Shutdown();
  delete instances;
  PrototypeRsMgr::UnloadAll();
  return status;
}

// A level whose files logged errors (a damaged object-data file, say) did not load
// as it stands on disc, even when the rest of it came up.
int LevelStatus(const char* name, int status) {
  if (status == 0 && tool::LoggedErrors() > 0)
    return tool::Fail("%s: %d error%s while loading (see above)", name, tool::LoggedErrors(),
                      tool::LoggedErrors() == 1 ? "" : "s");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("leveltool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  InitWorldGlobals();
  InitSceneGlobals();
  InitPlatformFileSystem();
  tool::LogToStderr();
  if (argc == 4 && !strcmp(argv[1], "objdata")) return ObjDataCommand(argv[2], argv[3]);
  if (argc >= 6 && !strcmp(argv[1], "walk")) {
    const char* root = ".";
    for (int i = 6; i < argc; ++i) {
      if (!strcmp(argv[i], "--read-root") && i + 1 < argc) root = argv[++i];
      else return Usage();
    }
    char resolved[4096];
    if (!tool::CheckFolder(root) || !realpath(root, resolved)) return 1;
    return LevelStatus(argv[2], WalkCommand(argv[2], argv[3], argv[4], argv[5], resolved));
  }
  const bool load = argc >= 3 && !strcmp(argv[1], "load");
  if (argc >= 3 && (load || !strcmp(argv[1], "roundtrip"))) {
    const char* root = ".";
    for (int i = 3; i < argc; ++i) {
      if (!strcmp(argv[i], "--read-root") && i + 1 < argc) root = argv[++i];
      else return Usage();
    }
    char resolved[4096];
    if (!tool::CheckFolder(root) || !realpath(root, resolved)) return 1;
    return LevelStatus(argv[2],
                       load ? LoadCommand(argv[2], resolved) : RoundTripCommand(argv[2], resolved));
  }
  return Usage();
}
