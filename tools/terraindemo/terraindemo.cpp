// terraindemo: a level's terrain tiles as the tile manager streams them, without a
// window: tile coordinates, ground heights, and a walk that prints every recentre,
// eviction, preload and parked object.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "ToolCli.h"
#include "core/Thread.h"
#include "physics/BulletWorld.h"
#include "physics/PhysicsWorld.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "physics/CollisionFilter.h"
#include "physics/ShapeSerialization.h"
#include "terrain/CollisionShapeRsMgr.h"
#include "terrain/EntityPartition.h"
#include "terrain/HeightfieldRsMgr.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "terrain/TileManager.h"
#include "world/level/LevelData.h"

namespace {

// Each verb counts and parses its own arguments, so a new option has to be added both here and in
// that verb's function. The coord, ground and stream verbs share the Session class below, while
// pool and partition set up what they need themselves.
const char kUsage[] =
    "Usage: terraindemo coord LEVEL X Z\n"
    "       terraindemo ground LEVEL X Z\n"
    "       terraindemo stream LEVEL [--path X,Z:X,Z...] [--step S] [--teleport X,Z] [--noise N]\n"
    "       terraindemo pool --blocks B --reads R\n"
    "       terraindemo partition --entities N --updates U\n"
    "\n"
    "  LEVEL    a .LevelData file inside a data tree (ROOT/Worlds/NAME/NAME.LevelData)\n"
    "  coord    the tile holding the point\n"
    "  ground   the terrain height there, with the grid started at the point\n"
    "  stream   walks a body from the path's first point through the others, S units a\n"
    "           tick, then jumps to the teleport point; prints what the grid does\n"
    "  pool     R heightfield reads into a pool of B blocks: alive and waiting before\n"
    "           and after one heightfield is deleted\n"
    "  partition  N physics spheres in an entity partition, U updates on a worker pool:\n"
    "           how the first update ran, when empty nodes were pruned, a sphere\n"
    "           touching exactly and a filter that rejects the layer\n"
    "\n"
    "Example: terraindemo coord build-release/terrain/Worlds/Vale/Vale.LevelData 256.5 512.5\n";

// The whole text has to be one finite number, and out is written only on success. "256.5" passes;
// "256.5m" fails because end stops at the m, an empty text fails because end has not moved, and
// "1e99" overflows to infinity and fails the finite test.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  const float v = strtof(text, &end);
  if (!end || end == text || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Splits at the first comma, and ParseFloat then refuses leftovers, so "1,2,3" fails on its second
// half "2,3". The height is set to 0 here; Stream works out a ground height itself.
bool ParsePoint(const std::string& text, vec3* out) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  float x, z;
  if (!ParseFloat(text.substr(0, comma).c_str(), &x) ||
      !ParseFloat(text.substr(comma + 1).c_str(), &z))
    return false;
  *out = vec3{x, 0.f, z};
  return true;
}

// The level, its resources and a physics world the way a level load sets them up.
class Session {
 public:
  // The order matters and cannot be left to the members' own destructors, which run after this
  // body, when the instance manager is already deleted. The tiles hold the physics world and the
  // level data, so they go first, then the world, then the level reference, and last the manager
  // that loaded the level. m_instances is still null when Open stopped at the path checks.
  ~Session() {
    m_tiles.reset();
    m_physics.reset();
    m_level = RsRef<LevelData>();
    if (m_instances) {
      m_instances->UnloadTypes(kRsCat_All, false);
      m_instances->Shutdown();
      delete m_instances;
    }
  }

  // Prints its own message on each failure, so callers just return 1. A failure part way leaves
  // the members made so far for the destructor to clean up.
  bool Open(const char* levelPath) {
    if (!tool::CheckInputFile(levelPath)) return false;
    const std::string path = levelPath;
    const size_t worlds = path.rfind("Worlds/");
    if (worlds == std::string::npos) {
      tool::Fail("%s: not inside a data tree's Worlds folder", levelPath);
      return false;
    }
    // Splits the path into a read root and a resource name. "data/Worlds/Vale/Vale.LevelData"
    // gives root "data" and name "Worlds/Vale/Vale.LevelData"; a path that begins with "Worlds/"
    // gives root ".".
    const std::string root = worlds ? path.substr(0, worlds - 1) : std::string(".");
    InitMainThread();
    RegisterLevelTypes();
    InstallHeightfieldResourceType();
    InstallCollisionShapeResourceType();
    File::SetReadRoot(root.c_str());
    // The types and the read root are set before this point and the openers before the threads
    // start, so the load by name below finds all of them in place.
    m_instances = new Rs_InstanceMgr;
    m_instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_instances->GetIoMgr()->Start();
    m_instances->StartResourceThread();
    rs_ref::FromName(&m_handle, path.substr(worlds).c_str(), RsRef<LevelData>::Descriptor());
    m_level = RsRef<LevelData>(m_handle);
    m_data = m_level.IsNull() ? nullptr : m_level.Get();
    if (!m_data) {
      tool::Fail("%s: the level did not load", levelPath);
      return false;
    }
    const vec2 size = m_data->m_tileSize;
    const float scale = m_data->m_scale.y;
    // These sizes go straight into the physics world's bounds and the tile scale below, so zero,
    // negative, infinite and NaN values must stop here.
    const bool sizes = std::isfinite(size.x) && std::isfinite(size.y) && std::isfinite(scale) &&
                       size.x > 0 && size.y > 0 && scale > 0 && size.x <= 65536 &&
                       size.y <= 65536 && scale <= 65536;
    if (!sizes) {
      tool::Fail("%s: TileSize and Scale must lie above 0 and up to 65536", levelPath);
      return false;
    }
    // The window is held to 0 or 1 whatever the level asks for: -3 becomes 0 and 4 becomes 1.
    int32_t active = m_data->m_activeWindowSize < 0 ? 0 : m_data->m_activeWindowSize;
    if (active > 1) active = 1;
    // The physics world spans half a tile each way from its origin, plus one more tile when active
    // is 1. With tiles of 512, active 1 gives 1.5 x 512 + 1 = 769 units each way, and active 0
    // gives 256 + 30 = 286. The height bound is at least 1000 before the margin is added.
    const float half = float(active) + 0.5f;
    const float height = scale > 1000.f ? scale : 1000.f;
    const float grow = active == 0 ? 30.f : 1.f;
    m_physics = std::make_unique<physics::PhysicsWorld>(
        vec3{-half * size.x - grow, -height - grow, -half * size.y - grow},
        vec3{half * size.x + grow, height + grow, half * size.y + grow}, false);
    m_tiles =
        std::make_unique<terrain::TileManager>(m_data, vec3{size.x, scale, size.y}, active,
                                               active > 0 ? active + 1 : 0, active > 0 ? 1 : 0);
    // The two objects point at each other: the tiles work on the world, and the world asks the
    // tiles for terrain. Both must exist before either link is made.
    m_tiles->SetPhysicsWorld(m_physics.get());
    m_physics->SetTerrain(m_tiles.get());
    return true;
  }

  // This and Physics dereference pointers that are filled at the end of Open, so call them only
  // after Open has returned true.
  terrain::TileManager& Tiles() { return *m_tiles; }
  physics::PhysicsWorld& Physics() { return *m_physics; }

 private:
  Rs_InstanceMgr* m_instances = nullptr;
  RsHandle m_handle = kRsNullHandle;
  RsRef<LevelData> m_level;
  // Borrowed from m_level and also handed to the tile manager, so m_level has to stay set for as
  // long as m_tiles exists.
  const LevelData* m_data = nullptr;
  std::unique_ptr<physics::PhysicsWorld> m_physics;
  std::unique_ptr<terrain::TileManager> m_tiles;
};

// The five arguments are the program, the verb, LEVEL, X and Z. The coordinate is asked for
// without StartAt, so no grid is started for this verb.
int Coord(int argc, char** argv) {
  vec3 p{0.f, 0.f, 0.f};
  if (argc != 5 || !ParseFloat(argv[3], &p.x) || !ParseFloat(argv[4], &p.z))
    return tool::BadUsage("coord needs LEVEL X Z");
  Session session;
  if (!session.Open(argv[2])) return 1;
  int32_t x, z;
  session.Tiles().GetTileCoord(p, &x, &z);
  printf("tile %d %d\n", x, z);
  return 0;
}

int Ground(int argc, char** argv) {
  vec3 p{0.f, 0.f, 0.f};
  if (argc != 5 || !ParseFloat(argv[3], &p.x) || !ParseFloat(argv[4], &p.z))
    return tool::BadUsage("ground needs LEVEL X Z");
  Session session;
  if (!session.Open(argv[2])) return 1;
  // The grid has to be started at the point before a height is asked for, since the answer comes
  // from the tiles the manager holds.
  session.Tiles().StartAt(p);
  float h = 0.f;
  // A point without ground is a valid result, so it prints a line and exits with 0; exit code 1 is
  // left for a level that did not open.
  if (session.Tiles().GetTerrainHeight(p, &h) != physics::TerrainAccess::Answer::kAnswered) {
    printf("no ground\n");
    return 0;
  }
  printf("ground %.3f\n", double(h));
  if (const terrain::TerrainTile* tile = session.Tiles().GetTileAt(p))
    if (!tile->UsesPrebuiltShape()) printf("built its own shape\n");
  // On a seam every tile that reaches the point answers: they meet.
  int32_t x, z;
  // Looks at the 3 x 3 tiles around the point's own tile and asks each one directly, skipping
  // those that are absent or do not reach the point. The lines are held back until the count is
  // known, because a single answer would just repeat the ground line above.
  session.Tiles().GetTileCoord(p, &x, &z);
  std::vector<std::string> answers;
  for (int32_t dz = -1; dz <= 1; ++dz)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const terrain::TerrainTile* tile = session.Tiles().GetTile(x + dx, z + dz);
      float th = 0.f;
      if (!tile || !tile->GetGroundHeight(p, &th)) continue;
      char line[96];
      snprintf(line, sizeof line, "tile %d %d ground %.3f", x + dx, z + dz, double(th));
      answers.push_back(line);
    }
  if (answers.size() > 1)
    for (const std::string& line : answers) printf("%s\n", line.c_str());
  return 0;
}

// Collects what streaming does as printed lines, and the crates' names.
class Printer : public terrain::StreamListener {
 public:
  // Keeps every line passed to Say, in order and without its line end, so that Stream can hash the
  // run at the finish.
  std::vector<std::string> lines;
  // Filled by Stream once the crates exist. An object that is not in the map, such as the walker,
  // prints as "?".
  std::map<const btCollisionObject*, std::string> names;

  // In the format attribute the hidden this pointer is argument 1, so the format is 2 and the
  // values start at 3. Text beyond 255 characters is cut, and the cut line is the one both printed
  // and stored.
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.push_back(text);
    printf("%s\n", text);
  }
  void OnRecentre(int32_t fx, int32_t fz, int32_t tx, int32_t tz, vec3 p) override {
    Say("recentre %d %d -> %d %d at %.1f %.1f", fx, fz, tx, tz, double(p.x), double(p.z));
  }
  void OnEvict(int32_t x, int32_t z, vec3 p) override {
    Say("evict %d %d at %.1f %.1f", x, z, double(p.x), double(p.z));
  }
  void OnPreload(int32_t x, int32_t z, int32_t level) override {
    Say("preload %d %d level %d", x, z, level);
  }
  // Notes the object and returns true, but frees nothing. Stream deletes the body and its record
  // at the end and uses the destroyed list to tell that this one must not be removed from the
  // world again.
  bool OnDestroyOutside(btCollisionObject* object) override {
    auto it = names.find(object);
    Say("destroy %s", it == names.end() ? "?" : it->second.c_str());
    destroyed.push_back(object);
    return true;
  }
  void OnPark(btCollisionObject* object) override {
    auto it = names.find(object);
    Say("park %s", it == names.end() ? "?" : it->second.c_str());
  }
  void OnUnpark(btCollisionObject* object) override {
    auto it = names.find(object);
    Say("unpark %s", it == names.end() ? "?" : it->second.c_str());
  }
  std::vector<btCollisionObject*> destroyed;
};

// 32-bit FNV-1a over the characters of each line. The line end is mixed in after each one so the
// split counts: "ab","c" and "a","bc" give different byte sequences.
uint32_t Fnv(const std::vector<std::string>& lines) {
  uint32_t h = 0x811c9dc5u;
  for (const std::string& l : lines) {
    for (char c : l) h = (h ^ uint8_t(c)) * 16777619u;
    h = (h ^ '\n') * 16777619u;
  }
  return h;
}

// A body on the physics world whose record says whether its owner keeps it.
btRigidBody* MakeCrate(physics::PhysicsWorld& world, terrain::TileManager& tiles, vec3 at,
                       bool persistent, btCollisionShape* shape) {
  // Physics runs in coordinates relative to the tile manager's current origin, so a world position
  // has to be converted before it goes into a body.
  const vec3 local = tiles.WorldToLocal(at);
  // A mass of 0 makes the body static in Bullet, so gravity does not move it. The shape is only
  // pointed at: it belongs to the caller and must outlive the body.
  btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, shape);
  info.m_startWorldTransform.setIdentity();
  info.m_startWorldTransform.setOrigin(btVector3(local.x, local.y, local.z));
  auto* body = new btRigidBody(info);
  auto* record = new physics::ObjectRecord();
  record->filter = 12;  // debris
  record->owner = persistent ? 1 : 2;
  record->ownerHasPhysics = true;
  record->ownerPersistent = persistent;
  // The record hangs on the body's user pointer and Bullet does not free it, so the caller deletes
  // it separately, before the body.
  body->setUserPointer(record);
  world.AddObject(body, true);
  return body;
}

int Stream(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("stream needs LEVEL");
  std::vector<vec3> path;
  float step = 4.f;
  bool teleport = false;
  vec3 jump{0.f, 0.f, 0.f};
  long noise = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return tool::BadUsage(("missing value after " + a).c_str());
    const std::string v = argv[++i];
    if (a == "--path") {
      size_t at = 0;
      // The test is <= so that an empty last piece is still parsed and refused. "0,0:10,0" is 8
      // long and yields pieces at 0 and 4, then at becomes 9 and the loop ends; "0,0:" yields an
      // empty piece at 4, which fails as a bad point.
      while (at <= v.size()) {
        size_t end = v.find(':', at);
        if (end == std::string::npos) end = v.size();
        vec3 p;
        if (!ParsePoint(v.substr(at, end - at), &p)) return tool::BadUsage("bad --path point");
        path.push_back(p);
        at = end + 1;
      }
    } else if (a == "--step") {
      // A step of 0 or less would keep the walk below from ever reaching its next point.
      if (!ParseFloat(v.c_str(), &step) || step <= 0.f) return tool::BadUsage("bad --step");
    } else if (a == "--teleport") {
      if (!ParsePoint(v, &jump)) return tool::BadUsage("bad --teleport point");
      teleport = true;
    } else if (a == "--noise") {
      char* end = nullptr;
      noise = strtol(v.c_str(), &end, 10);
      if (!end || *end || noise < 0 || noise > 100000) return tool::BadUsage("bad --noise");
    } else {
      return tool::BadUsage(("unknown option " + a).c_str());
    }
  }
  if (path.empty() && !teleport) return tool::BadUsage("stream needs --path or --teleport");
  // Allocations of many sizes first, so a run with noise starts from other addresses.
  std::vector<std::unique_ptr<char[]>> blocks;
  // Sizes cycle through 16, 40 and so on up to 160 bytes. The next loop frees every second block
  // to leave holes between the others, which stay allocated until Stream returns.
  for (long i = 0; i < noise; ++i) blocks.emplace_back(new char[size_t(16 + 24 * (i % 7))]);
  for (long i = 0; i < noise; i += 2) blocks[size_t(i)].reset();

  Session session;
  if (!session.Open(argv[2])) return 1;
  terrain::TileManager& tiles = session.Tiles();
  physics::PhysicsWorld& physics = session.Physics();
  // Declared after session, so it is destroyed first. The listener therefore has to be cleared
  // before Stream returns, or the tile manager would be left pointing at a dead object. It is set
  // before StartAt so that events of the start can be printed too.
  Printer out;
  tiles.SetListener(&out);
  vec3 at = path.empty() ? jump : path[0];
  // Where no tile answers the height counts as 0, so the walker then stands at a height of 1.
  const auto ground = [&](vec3 p) {
    float h = 0.f;
    return tiles.GetTerrainHeight(p, &h) == physics::TerrainAccess::Answer::kAnswered ? h : 0.f;
  };
  tiles.StartAt(at);
  out.Say("start centre %d %d live %u", tiles.CentreX(), tiles.CentreZ(), tiles.LiveCount());
  vec3 offset = tiles.GetPhysicsOrigin();
  out.Say("offset %g %g %g", double(offset.x), double(offset.y), double(offset.z));

  // Both shapes live on this stack frame and die before the session's physics world, which is why
  // the bodies have to leave the world and be deleted at the end of this function.
  btSphereShape walkerShape(0.5f);
  btBoxShape crateShape(btVector3(0.5f, 0.5f, 0.5f));
  at.y = ground(at) + 1.f;
  btRigidBody* walker = MakeCrate(physics, tiles, at, true, &walkerShape);
  physics::RecordOf(walker)->flags |= physics::kObject_OutsideBounds;  // it carries the focus
  const vec3 start = at;
  // Two crates 40 units along x from the start, which differ in the persistent flag and lie 4
  // units to either side in z. Leaving the grid behind shows how the manager treats each kind.
  btRigidBody* loose = MakeCrate(physics, tiles, start + vec3{40.f, 0.f, 4.f}, false, &crateShape);
  btRigidBody* kept = MakeCrate(physics, tiles, start + vec3{40.f, 0.f, -4.f}, true, &crateShape);
  out.names[loose] = "CrateLoose";
  out.names[kept] = "CrateKept";

  uint32_t recentres = tiles.RecentreCount();
  // One simulated tick: place the walker, let the grid follow, then step physics. The point is
  // taken by value, so the height set here does not leak into the walk's own position. The local
  // position uses the origin from before Update, so the walker line printed after a recentre shows
  // where the body ended up under the new origin.
  const auto tick = [&](vec3 p) {
    p.y = ground(p) + 1.f;
    const vec3 local = tiles.WorldToLocal(p);
    walker->getWorldTransform().setOrigin(btVector3(local.x, local.y, local.z));
    tiles.Update(p, true);
    physics.Step(physics::PhysicsWorld::kFixedStep);
    // Update reports nothing back here, so a changed counter is the sign of a recentre.
    // Remembering the new count keeps quiet ticks silent.
    if (tiles.RecentreCount() != recentres) {
      recentres = tiles.RecentreCount();
      const vec3 o = tiles.GetPhysicsOrigin();
      const btVector3& w = walker->getWorldTransform().getOrigin();
      out.Say("live %u", tiles.LiveCount());
      out.Say("offset %g %g %g", double(o.x), double(o.y), double(o.z));
      out.Say("walker physics %.1f %.1f", double(w.x()), double(w.z()));
    }
  };
  for (size_t i = 1; i < path.size(); ++i) {
    const vec3 to = path[i];
    for (;;) {
      const float dx = to.x - at.x, dz = to.z - at.z;
      const float d = std::sqrt(dx * dx + dz * dz);
      // The last move of a leg lands on the target exactly. With step 4, a leg of 10 units ticks
      // at 4, 8 and 10. A repeated point has distance 0, so it takes this branch too and the
      // division by d below is not reached.
      if (d <= step) {
        at = to;
        tick(at);
        break;
      }
      at = at + vec3{dx / d * step, 0.f, dz / d * step};
      tick(at);
    }
  }
  if (teleport) {
    // The whole distance is covered in one tick, with no steps between, so the grid has to cope
    // with a jump of any length.
    at = jump;
    tick(at);
  }
  out.Say("recentres %u", tiles.RecentreCount() - 1);
  // Printed directly and not through Say, so the hash covers just the lines before it. Two runs
  // can then be compared by this one number.
  printf("hash %08x\n", Fnv(out.lines));

  // Everything made here goes before the world does.
  tiles.SetListener(nullptr);
  for (btCollisionObject* o :
       {static_cast<btCollisionObject*>(walker), static_cast<btCollisionObject*>(loose),
        static_cast<btCollisionObject*>(kept)}) {
    bool gone = false;
    for (btCollisionObject* d : out.destroyed) gone = gone || d == o;
    // An object that was reported destroyed or is parked now is not taken out of the world here;
    // the others are. Unparking comes next, while the body still exists, and the record is deleted
    // before the body because RecordOf reads it through the body.
    if (!gone && !tiles.IsParked(o)) physics.RemoveObject(o, true);
    tiles.UnparkEntity(o);
    delete physics::RecordOf(o);
    delete o;
  }
  return 0;
}

// R reads of 16-sample heightfields from a scratch folder into a pool of B blocks.
int Pool(int argc, char** argv) {
  // A value of -1 means the option was not given. Options come in pairs after the program and the
  // verb, so a complete command line has an even argc, and an odd one is refused after the loop.
  long blocks = -1, reads = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    char* end = nullptr;
    const long v = strtol(argv[i + 1], &end, 10);
    if (!end || *end || v < 1 || v > 64) return tool::BadUsage("--blocks and --reads take 1 to 64");
    if (!strcmp(argv[i], "--blocks")) blocks = v;
    else if (!strcmp(argv[i], "--reads")) reads = v;
    else return tool::BadUsage(("unknown option " + std::string(argv[i])).c_str());
  }
  if (argc % 2 || blocks < 0 || reads < 0) return tool::BadUsage("pool needs --blocks B --reads R");
  char folder[] = "/tmp/terraindemo-poolXXXXXX";
  // mkdtemp writes the real name over the X characters in place, which is why folder is a local
  // array and not a pointer to a literal.
  if (!mkdtemp(folder)) return tool::Fail("cannot make a scratch folder");
  InitMainThread();
  RegisterLevelTypes();
  InstallHeightfieldResourceType();
  File::SetReadRoot(folder);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  // The pool gets its size before any read is requested, so the first reads already compete for
  // the B blocks.
  manager.InitPool(4, uint32_t(blocks));
  std::vector<RsRef<Heightfield>> held;
  std::vector<std::string> files;
  for (long i = 0; i < reads; ++i) {
    const std::string name = "h" + std::to_string(i) + ".Htfld";
    files.push_back(std::string(folder) + "/" + name);
    FILE* f = fopen(files.back().c_str(), "wb");
    // 32 zero bytes are 16 samples of 16 bits, a 4 x 4 heightfield.
    const uint8_t bytes[32] = {};
    if (!f || fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes)
      return tool::Fail("cannot write %s", name.c_str());
    fclose(f);
    RsHandle handle = kRsNullHandle;
    rs_ref::FromName(&handle, name.c_str(), RsRef<Heightfield>::Descriptor());
    // Holding a reference to each heightfield keeps the loaded ones in their blocks, which is what
    // makes later reads wait.
    held.push_back(RsRef<Heightfield>(handle));
    RsRef<Heightfield>::Request(handle, 2);
  }
  // The reads that fit land; the rest wait for a block. A loaded machine or a
  // sanitizer can hold the IO thread back for seconds: wait up to 30 s.
  const auto settle = [&] {
    for (int spin = 0; spin < 6000; ++spin) {
      instances->AdvanceFrame();
      instances->ProcessCompleted(false, 64, -1);
      int32_t loaded = 0;
      for (const auto& h : held) loaded += h.IsLoaded() ? 1 : 0;
      // Settled means that the loaded heightfields match the blocks in use and the rest are all
      // waiting. With 3 blocks and 5 reads that is 3 + 2. A match in the first eleven passes is
      // not trusted yet, and after 6000 passes of 5 ms the loop gives up and the caller prints the
      // counts as they stand.
      if (loaded == manager.PooledInUse() &&
          loaded + manager.WaitingReads() == int32_t(held.size()))
        if (spin > 10) break;
      usleep(5000);
    }
  };
  settle();
  printf("alive %d waiting %d\n", manager.PooledInUse(), manager.WaitingReads());
  // The handle is copied before the reference is dropped, because Unload still needs it. The empty
  // entry is then erased so that settle compares against the reads that are left: with 3 blocks
  // and 5 reads, 3 + 1.
  const RsHandle first = held[0].GetHandle();
  held[0] = RsRef<Heightfield>();
  rs_ref::Unload(first, RsRef<Heightfield>::Descriptor());
  held.erase(held.begin());
  settle();
  printf("alive %d waiting %d\n", manager.PooledInUse(), manager.WaitingReads());
  // References go before the types are unloaded, and the pool is reset after the instance manager
  // is gone. The files are removed before the folder, since rmdir takes only an empty one.
  held.clear();
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  manager.ResetPool();
  for (const std::string& f : files) remove(f.c_str());
  rmdir(folder);
  return 0;
}

int Partition(int argc, char** argv) {
  long entities = -1, updates = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    char* end = nullptr;
    const long v = strtol(argv[i + 1], &end, 10);
    if (!end || *end || v < 1 || v > 10000)
      return tool::BadUsage("--entities and --updates take 1 to 10000");
    if (!strcmp(argv[i], "--entities")) entities = v;
    else if (!strcmp(argv[i], "--updates")) updates = v;
    else return tool::BadUsage(("unknown option " + std::string(argv[i])).c_str());
  }
  if (argc % 2 || entities < 0 || updates < 0)
    return tool::BadUsage("partition needs --entities N --updates U");
  InitWorldGlobals();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  // One record and one shape serve all the bodies. Both live on this stack frame, so the entities
  // have to be destroyed and flushed before the function returns.
  PhysicsRigidBody record;
  btSphereShape shape(0.5f);
  record.m_pBtShape = &shape;
  std::vector<Entity*> made;
  std::vector<CoPhysics*> bodies;
  for (long i = 0; i < entities; ++i) {
    auto* body = new (kMem_Entity) CoPhysicsRigidBody();
    body->UseRecord(&record);
    body->SetFixed(true);
    // Rows of 50, 3 units apart, so spheres of radius 0.5 start out clear of each other. Entity 0
    // lies at (-75, -75), entity 49 at (72, -75) and entity 50 at (-75, -72).
    body->SetLocalPosition(vec3{float(i % 50) * 3.f - 75.f, 0.f, float(i / 50) * 3.f - 75.f});
    Entity* e = Entity::Create(Name("Sphere"), world);
    e->AddComponent(body);
    made.push_back(e);
    bodies.push_back(body);
  }
  {
    // The inner block makes the partition, the dispatcher and the pool go away, in that order,
    // before the entities are destroyed.
    ThreadPool pool(2, Thread::kDefaultPriority, "Partition");
    TaskDispatcher dispatcher(&pool, 0, 0, 0);
    terrain::EntityPartition partition(0.f, 0.f, 1536.f);
    for (Entity* e : made) partition.Add(e);
    for (long u = 1; u <= updates; ++u) {
      // Each update moves every tenth body, starting at u % 10. As 10 is even, a body meets
      // updates of one parity only: odd-numbered bodies shift by +0.25 each time and even-numbered
      // ones by -0.25.
      for (size_t i = size_t(u % 10); i < bodies.size(); i += 10) {
        const vec3 p = bodies[i]->GetWorldPosition();
        bodies[i]->SetLocalPosition(vec3{p.x + ((u % 2) ? 0.25f : -0.25f), p.y, p.z});
      }
      // Update's way of running is read from its counters, so they are saved first and compared
      // afterwards.
      const uint32_t parallel = partition.ParallelUpdates(), prunes = partition.Prunes();
      partition.Update(&dispatcher);
      if (u == 1) {
        if (partition.ParallelUpdates() == parallel) {
          printf("%ld entries serial\n", entities);
        } else {
          printf("%ld entries batches", entities);
          for (int b = 0; b < 3; ++b) {
            const auto& batch = partition.Batch(b);
            // A batch may reach past the last entity, so its end is clamped before it is printed
            // as an inclusive index. With 12 entities, a batch from 8 with a count of 8 prints as
            // 8-11.
            const long last = std::min<long>(batch.first + batch.count, entities) - 1;
            printf(" %d-%ld", batch.first, last);
          }
          printf("\n");
        }
      }
      if (partition.Prunes() != prunes) printf("prune at update %ld\n", u);
    }
    // A sphere that reaches the first body exactly, and one a unit short.
    const terrain::EntityPartition::Entry* entry = partition.Find(made[0]);
    const vec3 p = bodies[0]->GetWorldPosition();
    const vec3 from{p.x - 10.f, p.y, p.z};
    // Both positions are turned to fixed point before subtracting, so the distance is exact to one
    // unit of 1/16384. For a distance of 10 and a stored radius of 8192, dx is 163840 and reach is
    // 155648, which is 9.5. The second query, one unit smaller, should just miss.
    const int32_t dx = FixedQuadTree::ToFixed(p.x - partition.Corner().x) -
                       FixedQuadTree::ToFixed(from.x - partition.Corner().x);
    Array<Entity*> out(kMem_Temp1);
    const int32_t reach = dx - entry->radius;
    const uint32_t touching = partition.Query(from, float(reach) / 16384.f, out, kQUERY_All, false);
    const uint32_t shortOf =
        partition.Query(from, float(reach - 1) / 16384.f, out, kQUERY_All, false);
    printf("touching at R squared found %u, a unit short %u\n", touching, shortOf);
    const uint32_t word = bodies[0]->GetCollisionFilter().word;
    int rejecting = -1;
    // Finds the first query kind that the body's collision filter refuses. When there is none,
    // rejecting stays -1 and the count prints as 0 without a query.
    for (int q = kQUERY_Static; q <= kQUERY_All && rejecting < 0; ++q)
      if (!physics::CheckCollisionFilter(uint32_t(q), word)) rejecting = q;
    // The query is centred on the first body itself, so distance cannot be what keeps that body
    // out of the result.
    const uint32_t filtered =
        rejecting < 0 ? 0 : partition.Query(p, 5.f, out, uint32_t(rejecting), false);
    printf("filtered layer %d found %u\n", rejecting, filtered);
    for (Entity* e : made) partition.Remove(e);
  }
  // Destroyed entities are flushed while the simulation manager is still up, and only then is it
  // shut down.
  for (Entity* e : made) e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  SimulationManager::Instance().Shutdown();
  return 0;
}

}  // namespace

// Each verb returns the exit code. Logging is sent to stderr before a verb runs, which keeps the
// results on stdout apart from it.
int main(int argc, char** argv) {
  tool::SetUsage("terraindemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage();
  tool::LogToStderr();
  const std::string verb = argv[1];
  if (verb == "coord") return Coord(argc, argv);
  if (verb == "ground") return Ground(argc, argv);
  if (verb == "stream") return Stream(argc, argv);
  if (verb == "pool") return Pool(argc, argv);
  if (verb == "partition") return Partition(argc, argv);
  return tool::BadUsage("unknown verb");
}
