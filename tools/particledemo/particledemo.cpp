// particledemo: particle system resources without a window: their derived values
// and sizes, their compiled form and its reader.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "drawdemo.h"
#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "particles/ParticleGoal.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleShaderVars.h"
#include "particles/ParticleVertices.h"
#include "gfx/Texture.h"
#include <map>
#include "reflect/AttributeCurve.h"
#include "scene/SceneFrame.h"
#include "particles/ParticleKernels.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSizing.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleSystemData.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "resources/File.h"
#include "resources/FileSystem.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

// Runs the particle code from the command line and prints its results as text lines. After an
// optional --data folder, main registers the particle resource and hands the remaining arguments
// to one function for the verb. System descriptions come from text files through LoadText, or from
// short strings through System for the worked cases. Most verbs work on that data directly, while
// compile starts the resource system, manager starts the particle manager, and draw passes its
// parsed options to DrawDemo. The functions return the exit status, and g_data has to be final
// before a verb runs, since the paths are built from it.
const char kUsage[] =
    "Usage: particledemo [--data DIR] VERB ...\n"
    "  info NAME        spawn count, average lifetime, samples, capacity and flags\n"
    "  roundtrip NAME   text, compiled, read back, compiled again: 'identical' or the difference\n"
    "  check FILE       reads a compiled form: 'ok', or the refusal (exit 1)\n"
    "  sim NAME [--steps N] [--dt S] --seed X [--move X,Y,Z] [--viewer X,Y,Z]\n"
    "                   runs the system from the origin, moving X,Y,Z per second, seen from\n"
    "                   the viewer (skeleton and ragdoll emitters owned by the Walker):\n"
    "                   'step S count C state T' every 10 steps, 'released step S', and\n"
    "                   last 'records hash H'\n"
    "  cases [--draw]   the worked cases on the real code, a line each (--draw: those of\n"
    "                   drawing: the vertex builders and the shader variables)\n"
    "  manager --systems N --workers W [--costs C,...] [--passes P]\n"
    "                   N running systems (or one per cost) through one tick of the particle\n"
    "                   manager on W workers: 'tasks' (batch sizes), 'requests' (render\n"
    "                   request sizes), with costs P post-update passes each 'order', and\n"
    "                   'pool F free'\n"
    "  compile          writes every system's compiled form under Win/Munged/Particles\n"
    "  draw --device recording|gl --seed S [--frames F] [--out FILE]\n"
    "                   the four demo systems run F frames (30) and drawn through their\n"
    "                   snapshots; for the last frame 'snapshot NAME flags F count C rounded R\n"
    "                   technique T' a snapshot, 'ribbon NAME vertices V primitives P inverse\n"
    "                   length L' a ribbon, the recording device's draws as 'trace' lines;\n"
    "                   --out writes the OpenGL picture as PNG\n"
    "NAME is a path under the data folder without its extension (Particles/Spark).\n"
    "Example: particledemo info Particles/Spark\n";

// The systems that compile writes; one missing from this list gets no compiled form from it.
const char* const kSystems[] = {
    "Particles/Spark",       "Particles/Dust",          "Particles/Smoke",
    "Particles/Trail",       "Particles/Test/Rate10",   "Particles/Test/Life2",
    "Particles/Test/Goal",   "Particles/Test/Skeleton", "Particles/Test/Ragdoll",
    "Particles/Test/Spline", "Particles/Test/Skydome"};

// Starts as the folder set at build time; main replaces it when --data is given.
std::string g_data = ENGINE_DATA_DIR;

std::string TextPath(const std::string& name) { return g_data + "/" + name + ".Prtcl"; }
// Munged names are lower case, as the resource system looks them up.
std::string CompiledPath(const std::string& name) {
  // Just the name is lowered, not the folder or the extension: Particles/Test/Rate10 gives
  // Win/Munged/particles/test/rate10.Prtcl~c under the data folder.
  std::string lower = name;
  // The cast matters because tolower is undefined for a negative char.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return g_data + "/Win/Munged/" + lower + ".Prtcl~c";
}

// Null when the file cannot be read or the text is refused; otherwise the caller owns the result.
std::unique_ptr<ParticleSystemData> LoadText(const std::string& name) {
  std::string text;
  const std::string path = TextPath(name);
  if (!tool::ReadInputFile(path.c_str(), &text)) return nullptr;
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), path.c_str()));
}

int Info(const std::string& name) {
  auto data = LoadText(name);
  if (!data) return tool::Fail("%s was not read", name.c_str());
  const uint32_t flags = ParticleDataFlags(*data);
  const ParticleCycle cycle = ParticleCycleOf(*data, 1.0f);
  // The last argument is the record size in bytes, 64 for ribbons and 48 for the rest, in line
  // with ParticleRecord64 and ParticleRecord48.
  const uint16_t capacity =
      ComputeParticleCapacity(*data, cycle.duration, 1.0f, (flags & kPSF_Ribbon) ? 64 : 48);
  std::printf("spawn count %g avg lifetime %g samples %u capacity %u flags 0x%x\n",
              double(data->_SpawnCount), double(data->_AvgLifetime), data->LifetimeSamples(),
              unsigned(capacity), flags);
  return 0;
}

// The first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return long(i);
  // When one is a prefix of the other, the difference is at the shorter length: two bytes against
  // the same two and a third give 2.
  return a.size() == b.size() ? -1 : long(n);
}

// Compiles three times: from the text, from the object read back, and from text written out of
// that object. The second and third are both compared with the first, so a loss in either reader
// or writer shows as a byte offset.
int Roundtrip(const std::string& name) {
  auto data = LoadText(name);
  if (!data) return tool::Fail("%s was not read", name.c_str());
  std::vector<uint8_t> first, second, third;
  WriteParticleSystemCompiled(*data, false, &first);
  std::unique_ptr<ParticleSystemData> back(
      ReadParticleSystemCompiled(first.data(), first.size(), name.c_str()));
  if (!back) return tool::Fail("%s: the compiled form was refused", name.c_str());
  WriteParticleSystemCompiled(*back, false, &second);
  // The text written from the read object, read again, compiles to the same bytes.
  const std::string text = WriteParticleSystemText(*back);
  std::unique_ptr<ParticleSystemData> again(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), name.c_str()));
  if (!again) return tool::Fail("%s: the written text was refused", name.c_str());
  WriteParticleSystemCompiled(*again, false, &third);
  const long d1 = FirstDifference(first, second), d2 = FirstDifference(first, third);
  if (d1 < 0 && d2 < 0) {
    std::printf("%s identical (%zu bytes)\n", name.c_str(), first.size());
    return 0;
  }
  // An offset of -1 here means that this one of the two comparisons matched.
  std::printf("%s differs: compiled at byte %ld, text at byte %ld\n", name.c_str(), d1, d2);
  return 1;
}

// Prints "ok" on success alone; an unreadable file and a refused form both end with exit status 1.
int Check(const char* file) {
  std::string bytes;
  if (!tool::ReadInputFile(file, &bytes)) return 1;
  std::unique_ptr<ParticleSystemData> data(ReadParticleSystemCompiled(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file));
  if (!data) return 1;
  std::printf("ok\n");
  return 0;
}

// Written beside the target and renamed over it once complete and flushed.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The error is not looked at here: if the folder could not be made, the open below fails and
  // reports it.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // In the same folder as the target, because rename cannot move a file between file systems.
  const std::string partial = path + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure; it is not continued.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  // The call stands before "&& ok" so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // rename replaces an existing target in one step, so a reader finds the old file or the whole
  // new one.
  if (ok) ok = ::rename(partial.c_str(), path.c_str()) == 0;
  // After a failure the unfinished file is removed and an earlier target stays as it was.
  if (!ok) ::unlink(partial.c_str());
  return ok;
}

// Stops at the first system that fails; the files written before it remain.
int Compile() {
  // Texture references are kept by name: the names resolve to the munged textures,
  // which the build makes first.
  InitPlatformFileSystem();
  File::SetReadRoot(g_data.c_str());
  RegisterResourceClasses();
  RegisterGraphicsTypes();
  // A local guard: its destructor unloads and shuts the manager down on the early returns as well.
  // The data read in the loop is freed before that, at the end of its own pass.
  struct Names {
    Rs_InstanceMgr instances;
    Names() {
      instances.SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
      instances.SetMungingEnabled(true);
    }
    ~Names() {
      instances.UnloadTypes(kRsCat_All, false);
      instances.Shutdown();
    }
  } names;
  for (const char* name : kSystems) {
    auto data = LoadText(name);
    if (!data) return tool::Fail("%s was not read", name);
    // The resource system's munged form: its header, then the compiled system.
    Array<uint8_t> munged(kMem_Particle);
    // Passing through the resource system adds its header, which the bytes that Roundtrip compares
    // do not have.
    if (!Rs_MungeObject(RsRef<ParticleSystemData>::Descriptor(), data.get(), nullptr, &munged))
      return tool::Fail("%s could not be munged", name);
    const std::vector<uint8_t> bytes(munged.begin(), munged.end());
    const std::string path = CompiledPath(name);
    if (!WriteWhole(path, bytes)) return tool::Fail("%s could not be written", path.c_str());
  }
  return 0;
}

// --- simulation

bool ParseNumber(const char* text, double* out) {
  // The whole text has to be a finite number: "", "0.5x", "inf" and an overflowing "1e999" are
  // refused, and out is left alone.
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseSeed(const char* text, uint64_t* out) {
  // strtoull would accept leading spaces and a sign, turning "-1" into 18446744073709551615, so
  // the first character must be a digit.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // Cleared first because strtoull sets errno on overflow but does not reset it on success.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end || errno) return false;
  *out = v;
  return true;
}

bool ParseVec(const char* text, vec3* out) {
  double v[3];
  std::string rest = text;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = rest.find(',');
    // The first two parts must end in a comma and the third must not, so "1,2" fails at the second
    // part and "1,2,3,4" at the third.
    if ((i < 2) != (comma != std::string::npos)) return false;
    const std::string part = rest.substr(0, comma);
    if (!ParseNumber(part.c_str(), &v[i])) return false;
    rest = i < 2 ? rest.substr(comma + 1) : "";
  }
  *out = {float(v[0]), float(v[1]), float(v[2])};
  return true;
}

// The Walker standing at the origin in world 0, for the emitters that sample an
// owner's skeleton; its rig is built from its text.
class WalkerOwner {
 public:
  // Shuts down only what Make got as far as starting. This body runs before m_rig is freed, so the
  // entity's skeleton, which was given the bare rig pointer, goes first.
  ~WalkerOwner() {
    if (!m_open) return;
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
  }
  // Null when the rig text is missing, refused or cannot be built, all of which is settled before
  // any global state starts. The entity belongs to the world, not to the caller, and this object
  // has to outlive its use.
  Entity* Make() {
    std::string text;
    const std::string path = g_data + "/Unmunged/Characters/Walker/Walker.rigtext";
    if (!tool::ReadInputFile(path.c_str(), &text)) return nullptr;
    RigBuilder builder;
    if (!ParseRigSource(text.data(), text.size(), builder, path.c_str())) return nullptr;
    m_rig.reset(builder.Build(path.c_str()));
    if (!m_rig) return nullptr;
    InitAnimGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    // Set once the worlds exist, which is what tells the destructor that there is something to
    // shut down.
    m_open = true;
    Entity* e = Entity::Create(Name("Walker"), SimulationManager::Instance().GetWorld(0));
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoTransform);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(m_rig.get());
    e->AddComponent(skeleton);
    return e;
  }

 private:
  std::unique_ptr<Rig> m_rig;
  bool m_open = false;
};

// i is the index of the first option, and options come in pairs of name and value. The arguments
// are checked in full before any file is read.
int Sim(const std::string& name, int argc, char** argv, int i) {
  // Steps are held as a double so that ParseNumber can read them; the checks below refuse
  // fractions such as 1.5 and keep the count within a uint32_t. The defaults run 60 steps, or two
  // seconds.
  double steps = 60, dt = 1.0 / 30.0;
  uint64_t seed = 0;
  bool seeded = false;
  vec3 move{0, 0, 0}, viewer{0, 0, 0};
  for (; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return tool::BadUsage("an option lacks its value");
    const char* value = argv[i + 1];
    bool ok;
    if (option == "--steps")
      ok = ParseNumber(value, &steps) && steps >= 0 && steps <= 1e6 && steps == std::floor(steps);
    else if (option == "--dt") ok = ParseNumber(value, &dt) && dt >= 0 && dt <= 60;
    else if (option == "--seed") ok = seeded = ParseSeed(value, &seed);
    else if (option == "--move") ok = ParseVec(value, &move);
    else if (option == "--viewer") ok = ParseVec(value, &viewer);
    else return tool::BadUsage(("unknown option " + option).c_str());
    if (!ok) return tool::BadUsage(("bad value for " + option + ": " + value).c_str());
  }
  // The seed has no default, so a printed hash goes with a seed the caller named.
  if (!seeded) return tool::BadUsage("sim needs --seed");
  auto data = LoadText(name);
  if (!data) return tool::Fail("%s was not read", name.c_str());
  // Declared before the simulation, so it is destroyed after it and the owner pointer stays good
  // for the whole run.
  WalkerOwner walker;
  Entity* owner = nullptr;
  // Just these two emitter types get an owner; the others start with null and need no rig file.
  if (data->emitterType == kEMITTER_Skeleton || data->emitterType == kEMITTER_Ragdoll) {
    owner = walker.Make();
    if (!owner) return tool::Fail("the Walker's rig was not built");
  }
  ParticleSimulation run{seed};
  if (!run.Start(*data, {0, 0, 0}, quat::kIdentity, owner))
    return tool::Fail("%s did not start", name.c_str());
  // A reference, so count and state below show the values after the latest step.
  const ParticleSystemInstance& system = run.System();
  vec3 position{0, 0, 0};
  for (uint32_t step = 1; step <= uint32_t(steps); ++step) {
    // Moved before the step, so step 1 is already displaced: a move of 3,0,0 at the default time
    // step puts it at x = 0.1. With zero steps the hash line is the only output.
    position = position + move * float(dt);
    run.Step(float(dt), position, viewer);
    if (step % 10 == 0)
      std::printf("step %u count %u state %d\n", step, unsigned(system.count), system.state);
    // Ends the run early, after the line that a multiple of ten prints.
    if (system.state == kPSS_Released) {
      std::printf("released step %u\n", step);
      break;
    }
  }
  std::printf("records hash %016llx\n", (unsigned long long)run.RecordsHash());
  return 0;
}

// --- worked cases

std::string Curve(float value) {
  // A single keyframe with no tangent and no variance, so the curve has the same value at any time
  // and adds no randomness. The value is written with six significant digits.
  char text[200];
  std::snprintf(text, sizeof text,
                "AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = %g; Tangent = 0; "
                "Variance = 0; } ]; }",
                double(value));
  return text;
}

// Goes through the same text reader as the files, so an empty body gives a system with the
// reader's defaults.
std::unique_ptr<ParticleSystemData> System(const std::string& body) {
  const std::string text = "ParticleSystemData { " + body + " }";
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), "cases"));
}

// Four decimals at most, and never "-0".
std::string Num(float v) {
  // Rounds to four decimals: -0.00001 becomes -0, which the next line turns into plain 0, as -0.0
  // == 0.0 holds. The %g below keeps six significant digits, so 123.4567 prints as 123.457.
  double r = std::round(double(v) * 10000.0) / 10000.0;
  if (r == 0.0) r = 0.0;
  char text[40];
  std::snprintf(text, sizeof text, "%g", r);
  return text;
}
std::string Vec(vec3 v) { return "(" + Num(v.x) + ", " + Num(v.y) + ", " + Num(v.z) + ")"; }

// Random factors of zero take the variance out of the cases that pass them, so their results
// depend on the curve values alone.
const float kZeroFactors[kParticleSignedCount] = {};

// The lifetime is stored as its reciprocal, 10 as 0.1, so it must not be zero. Fields not named
// here are zero.
ParticleRecord48 Particle(vec3 position, vec3 velocity, float age, float lifetime) {
  ParticleRecord48 r{};
  r.position = position;
  r.velocity = velocity;
  r.age = age;
  r.inverseLifetime = 1.f / lifetime;
  return r;
}

// The blocks are independent and build their own system and records. None judges its result: the
// printed lines are the outcome, to be compared by whoever runs them.
int Cases() {
  {
    uint64_t state = 12345;
    // The state is passed by reference and advanced by the call, so both the new state and the
    // returned key are printed.
    const uint32_t key = StepEmissionGenerator(state);
    std::printf("generator 12345 state %llu key %u\n", (unsigned long long)state, key);
  }
  {
    // Different forces on the three axes and drag on x alone, so a mixed-up axis would show in the
    // printed velocity.
    auto d = System("GlobalForceX = " + Curve(1) + "; GlobalForceY = " + Curve(2) +
                    "; GlobalForceZ = " + Curve(3) + "; GlobalDragX = " + Curve(0.5f) + ";");
    ParticleSystemInstance system;
    system.count = 1;
    system.duration = 1.f;
    std::vector<ParticleRecord48> records(12);
    records[0] = Particle({0, 0, 0}, {1, 1, 1}, 0.f, 10.f);
    ParticleKernel48(system, *d, records.data(), 0.1f, kZeroFactors);
    const ParticleRecord48& r = records[0];
    std::printf("kernel velocity %s %s %s position %s %s %s\n", Num(r.velocity.x).c_str(),
                Num(r.velocity.y).c_str(), Num(r.velocity.z).c_str(), Num(r.position.x).c_str(),
                Num(r.position.y).c_str(), Num(r.position.z).c_str());
  }
  {
    auto d = System("");
    ParticleSystemInstance system;
    system.duration = 1.f;
    system.count = 6;
    // The ages wanted after the step. The records start 0.05 lower and the kernel advances them by
    // 0.05, so the fifth, at 1.05, has passed its lifetime of 1.
    const float ages[] = {0.05f, 0.3f, 0.55f, 0.8f, 1.05f, 0.3f};
    std::vector<ParticleRecord48> records(16);
    for (uint32_t i = 0; i < 6; ++i) {
      records[i] = Particle({0, 0, 0}, {0, 0, 0}, ages[i] - 0.05f, 1.f);
      // The index is kept as the key, so the printed order shows which particle was moved into the
      // gap.
      records[i].key = i;
    }
    ParticleKernel48(system, *d, records.data(), 0.05f, kZeroFactors);
    std::string order;
    for (uint32_t i = 0; i < system.count; ++i) order += " " + std::to_string(records[i].key);
    std::printf("compaction 6 -> %u order%s\n", unsigned(system.count), order.c_str());
  }
  {
    std::string line = "inherit";
    const char* labels[] = {" 0: ", " | 0.5 falloff 0 age 0.3: "};
    // The same particle and emitter under two settings. The second starts at age 0.2 and steps by
    // 0.1, which gives the 0.3 in its label.
    const char* bodies[] = {"InheritTransformScale = 0;",
                            "InheritTransformScale = 0.5; InheritTransformFalloff = 0;"};
    for (int i = 0; i < 2; ++i) {
      auto d = System(bodies[i]);
      ParticleSystemInstance system;
      system.count = 1;
      system.duration = 1.f;
      // The emitter stands 1 along x while the particle is at the origin at rest, so any printed x
      // other than 0 was taken over from the emitter.
      system.emitterPosition = {1, 0, 0};
      std::vector<ParticleRecord48> records(12);
      records[0] = Particle({0, 0, 0}, {0, 0, 0}, 0.2f, 1.f);
      ParticleKernel48(system, *d, records.data(), 0.1f, kZeroFactors);
      line += labels[i] + Num(records[0].position.x);
    }
    std::printf("%s\n", line.c_str());
  }
  {
    auto d = System("GoalSeekOri = " + Curve(0.001f) + "; GoalKillRadius = 1;");
    ParticleSystemInstance system;
    system.flags = kPSF_Goal | kPSF_GoalPoint;
    // With a kill radius of 1, the first lies inside and the other two outside. All start at age
    // 0.2 of a lifetime of 2, so a changed age shows what the pass did to that particle.
    const float distances[] = {0.5f, 1.2f, 2.f};
    std::vector<ParticleRecord48> records;
    for (float x : distances) records.push_back(Particle({x, 0, 0}, {}, 0.2f, 2.f));
    system.count = uint16_t(records.size());
    // The record size is passed along with the pointer, so the pass can step through records
    // without knowing their type.
    GoalPass(*d, system, records.data(), sizeof(ParticleRecord48), kZeroFactors);
    std::printf("goal kill 0.5: age %s | 1.2: age %s | 2: age %s\n", Num(records[0].age).c_str(),
                Num(records[1].age).c_str(), Num(records[2].age).c_str());
  }
  {
    auto d = System("GoalSeekPos = " + Curve(1) + ";");
    // Age times inverse lifetime is 0.5 for both particles. Any difference between the two printed
    // positions therefore comes from the lifetimes themselves, 1 and 0.5.
    ParticleRecord48 a = Particle({0, 0, 0}, {}, 0.5f, 1.f),
                     b = Particle({0, 0, 0}, {}, 0.25f, 0.5f);
    SeekGoal(*d, a, 0.f, 0.f, {10, 0, 0}, kZeroFactors);
    SeekGoal(*d, b, 0.f, 0.f, {10, 0, 0}, kZeroFactors);
    std::printf("seek %s | %s\n", Vec(a.position).c_str(), Vec(b.position).c_str());
  }
  {
    std::string line = "turn";
    // The particle flies along z and the goal lies along x, a right angle. The strengths cover
    // part of the turn, exactly 1, more than 1 and a negative one.
    const float strengths[] = {0.5f, 1.f, 2.f, -0.5f};
    for (int i = 0; i < 4; ++i) {
      auto d = System("GoalSeekOri = " + Curve(strengths[i]) + ";");
      ParticleRecord48 r = Particle({0, 0, 0}, {0, 0, 1}, 0.f, 1.f);
      SeekGoal(*d, r, 0.f, 0.f, {10, 0, 0}, kZeroFactors);
      line += (i ? " | " : " ") + Num(strengths[i]) + ": " + Vec(r.velocity);
    }
    std::printf("%s\n", line.c_str());
  }
  {
    auto burst = System("DurationType = kDURATION_Burst; ParticleRate = " + Curve(10) + ";");
    auto small = System("Duration = 1; ParticleRate = " + Curve(3) +
                        "; ParticleLifetime = " + Curve(1) + ";");
    // Both systems are sized with the 48-byte record and the duration from their own cycle, so
    // only their descriptions differ.
    const auto capacity = [](const ParticleSystemData& d) {
      return unsigned(ComputeParticleCapacity(d, ParticleCycleOf(d, 1.f).duration, 1.f, 48));
    };
    std::printf("capacity burst 10: %u | estimate 3: %u\n", capacity(*burst), capacity(*small));
  }
  {
    // Both have a Duration of 3 and get the same second argument, so the printed values show what
    // the duration type alone changes.
    auto limited = System("Duration = 3;");
    auto infinite = System("Duration = 3; DurationType = kDURATION_Infinite;");
    const ParticleCycle a = ParticleCycleOf(*limited, 2.f), b = ParticleCycleOf(*infinite, 2.f);
    std::printf("durations limited %s %s | infinite cycle %s\n", Num(a.endTime).c_str(),
                Num(a.duration).c_str(), Num(b.cycleLength).c_str());
  }
  {
    auto sky = System("EmitterType = kEMITTER_Skydome;");
    std::printf("skydome radius %s\n", Num(ParticleSkydomeRadius(*sky)).c_str());
  }
  {
    // A point emitter that moved by (1, 0, 0), four particles over an interval of 1.
    auto d = System("DurationType = kDURATION_Infinite; Duration = 1; ParticleRate = " + Curve(4) +
                    "; ParticleLifetime = " + Curve(2) + ";");
    ParticleSimulation run(1);
    run.Start(*d);
    ParticleSystemInstance& s = run.System();
    // Start leaves the emitter at the origin; moving it by hand gives EmitParticles a path to
    // spread the particles over without running a step.
    s.emitterPosition = {1, 0, 0};
    // Begins at index 0 of the simulation's uniform table, so the draws do not depend on what
    // Start used before.
    ParticleRandomState random{run.Tables().uniform, kParticleUniformCount, 0};
    s.EmitParticles(4, 1.f, random, run.Tables().signedTable);
    std::string offsets, ages;
    for (uint32_t i = 0; i < s.count; ++i) {
      offsets += " " + Num(s.smallRecords[i].position.x);
      ages += " " + Num(s.smallRecords[i].age);
    }
    std::printf("emit offsets%s ages%s\n", offsets.c_str(), ages.c_str());
  }
  {
    auto d = System("DurationType = kDURATION_Infinite; Duration = 1; ParticleRate = " + Curve(4) +
                    "; ParticleLifetime = " + Curve(2) + "; InheritVelocity = <1, 1, 1>;");
    ParticleSimulation run(1);
    run.Start(*d);
    ParticleSystemInstance& s = run.System();
    s.emitterPosition = {1, 0, 0};
    // The position has moved by 1 but the delta is 0.5, so the printed velocity shows which of
    // them is inherited. The interval passed below is 0, unlike the 1 of the case before.
    s.emitterDelta = {0.5f, 0, 0};
    ParticleRandomState random{run.Tables().uniform, kParticleUniformCount, 0};
    s.EmitParticles(4, 0.f, random, run.Tables().signedTable);
    std::string line;
    for (uint32_t i = 0; i < s.count; ++i) line += " " + Num(s.smallRecords[i].velocity.x);
    std::printf("inherit velocity%s\n", line.c_str());
  }
  {
    auto d = System("DurationType = kDURATION_Burst; ParticleRate = " + Curve(10) +
                    "; ParticleLifetime = " + Curve(1) + ";");
    ParticleSimulation run(1);
    run.Start(*d);
    // A single step, so the count is what the burst gave at once.
    run.Step(1.f / 30.f, {0, 0, 0}, {0, 0, 0});
    std::printf("burst 10: emitted %u state %d\n", unsigned(run.System().count),
                run.System().state);
  }
  {
    auto d = System("MaxEmitPerMeter = 0; Duration = 1; ParticleRate = " + Curve(10) + ";");
    ParticleSimulation run(1);
    run.Start(*d);
    // Asks for five particles with the limit per meter set to 0, which shows how the zero setting
    // is treated.
    std::printf("max emit per meter 0: %d\n", run.System().LimitEmitPerMeter(5));
  }
  {
    auto d = System("Duration = 2; ParticleRate = " + Curve(4) +
                    "; ParticleLifetime = " + Curve(1.5f) + ";");
    ParticleSimulation run(1);
    run.Start(*d);
    const ParticleSystemInstance& s = run.System();
    // The cap of 100 steps is 25 seconds, well past the expected 3.5 (14 steps), so the loop ends
    // even for a system that is not released.
    for (int step = 0; step < 100 && s.state != kPSS_Released; ++step)
      run.Step(0.25f, {0, 0, 0}, {0, 0, 0});
    std::printf("release limited 2 + 1.5 at elapsed %s\n", Num(s.elapsed).c_str());
  }
  return 0;
}

// --- worked cases of drawing

// a + b t with variance v on segment 0.
AttributeCurve LineCurve(float a, float b = 0.f, float v = 0.f) {
  // Rows are the powers of t and x is segment 0: row 0 holds a, row 1 holds b, and three zero rows
  // fill up to five. The variance also gets five rows, with v in the first, so it is the same
  // along the segment.
  AttributeCurve c;
  Array<vec4> rows(kMem_Container), variance(kMem_Container);
  rows.Add({a, 0.f, 0.f, 0.f});
  rows.Add({b, 0.f, 0.f, 0.f});
  variance.Add({v, 0.f, 0.f, 0.f});
  for (int k = 0; k < 4; ++k) variance.Add({0.f, 0.f, 0.f, 0.f});
  for (int k = 0; k < 3; ++k) rows.Add({0.f, 0.f, 0.f, 0.f});
  c.SetValueCoefficients(rows);
  c.SetVarianceCoefficients(variance);
  c.SetTimesMinMax({1.f, 1.f, a, a});
  return c;
}

// A neutral setting for the vertex builders: colours and alpha of 1, no random factors. A case
// changes the one value it is about and reads the vertex that comes out.
struct DrawCase {
  std::unique_ptr<ParticleSystemData> data = System("");
  mat4 camera = mat4::kIdentity;
  float random[kParticleSignedCount] = {};
  DrawCase() {
    data->ColorR = data->ColorG = data->ColorB = data->Alpha = LineCurve(1.f);
    // With the rest an identity, any point projects to w = 1000, so moving a particle does not
    // change its w.
    camera.m[3][3] = 1000.f;
  }
  BillboardVertex Billboard(const ParticleRecord48& r, vec3 toCamera = {0.f, 0.f, 0.f}) {
    // The builder gets a full group of four records and room for four vertices although the count
    // is 1. Copies fill the spare places with valid values.
    ParticleRecord48 records[4] = {r, r, r, r};
    BillboardVertex out[4];
    BuildBillboardVertices(camera, *data, records, random, 1, {0.f, 0.f, 0.f}, 1.f, toCamera, out);
    return out[0];
  }
  std::vector<RibbonVertex> Ribbon(std::vector<ParticleRecord64> records, float* length) {
    // Keeps the true count before the padding: ten records become twelve, with 24 vertices of
    // output, but the builder is told ten. The vector is a copy, so the caller's records stay as
    // they were.
    const uint32_t n = uint32_t(records.size());
    while (records.size() % 4) records.push_back(records.back());
    std::vector<RibbonVertex> out(2 * records.size());
    const float fade = 1.f;
    BuildRibbonVertices({0.f, 0.f, 0.f}, *data, records.data(), random, n, &fade, camera,
                        out.data(), length);
    return out;
  }
};

ParticleRecord48 Point48(vec3 p, float age = 0.f, float size = 1.f) {
  ParticleRecord48 r{};
  r.position = p;
  r.age = age;
  // A lifetime of 1 makes age equal to the share of life passed, so age 0.25 reads a curve at
  // 0.25.
  r.inverseLifetime = 1.f;
  r.scaleX = size;
  r.scaleY = 1.f;
  return r;
}

// The points are 1 apart along x, so point i lies at distance i from the first and ten points span
// a length of 9.
std::vector<ParticleRecord64> LineOf(int n) {
  std::vector<ParticleRecord64> out;
  for (int i = 0; i < n; ++i) {
    ParticleRecord64 r{};
    r.position = {float(i), 0.f, 0.f};
    r.inverseLifetime = 1.f;
    r.scaleX = r.scaleY = 1.f;
    out.push_back(r);
  }
  return out;
}

// The shader variables a binding wrote, by name (the first component or four).
class PrintedTarget : public ParticleShaderTarget {
 public:
  // Values written with the mirror flag are also kept in a second map, so a case can look at that
  // flagged copy alone.
  void Bool(const char* name, bool value, bool mirror) override {
    vars[name] = {value ? 1.f : 0.f, 0.f, 0.f, 0.f};
    if (mirror) mirrors[name] = vars[name];
  }
  void Float(const char* name, float value) override { vars[name] = {value, 0.f, 0.f, 0.f}; }
  void Vector(const char* name, vec4 value, bool) override { vars[name] = value; }
  void Switch(const char* name, uint32_t value) override {
    vars[name] = {float(value), 0.f, 0.f, 0.f};
  }
  // Samplers and techniques are dropped, as the cases read numbers only.
  void Sampler(const char*, Texture*, bool) override {}
  void Technique(const ShaderNameRecord*) override {}
  std::map<std::string, vec4> vars, mirrors;
};

void ShaderVariableCases() {
  ParticleShaderInputs inputs;
  // Not black, so the fog case can tell this colour from one that was replaced.
  inputs.fogColour = {0.2f, 0.3f, 0.4f};
  {
    // 256 by 64 makes four squares side by side, which the looping animation turns into its frame
    // values.
    Texture albedo(0, 256, 64, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
    albedo.width = 256;
    albedo.height = 64;
    ParticleTechniqueProperties t;
    t.AnimationType = ShaderVars::ANIMATION_Looping;
    PrintedTarget out;
    BindParticleTechniqueVariables(out, inputs, t, 0.f, {0.f, 0.f, 0.f}, &albedo);
    const vec4 f = out.vars["g_ParticleAnimFrames"];
    std::printf("anim frames %s %s\n", Num(f.x).c_str(), Num(f.y).c_str());
  }
  {
    ParticleTechniqueProperties t;
    PrintedTarget a, b;
    BindParticleTechniqueVariables(a, inputs, t, 0.f, {0.f, 30.f, 0.f}, nullptr);
    // The second binding differs from the first in this component alone; the vector (0, 30, 0) is
    // the same for both.
    t.UserVec.w = 1.f;
    BindParticleTechniqueVariables(b, inputs, t, 0.f, {0.f, 30.f, 0.f}, nullptr);
    // The first value is printed with seven digits, since Num would cut it to four decimals.
    std::printf("ocean height %.7g | %s\n", double(a.vars["g_fParticleCamScaledOceanHeight"].x),
                Num(b.vars["g_fParticleCamScaledOceanHeight"].x).c_str());
  }
  {
    ParticleTechniqueProperties t;
    // The scroll and tile rates differ from one another, so the four printed components can be
    // told apart.
    t.UVDisplacementScrollRate = {0.f, 1.f};
    t.UVDisplacementTileRate = {2.f, 3.f};
    PrintedTarget out;
    BindParticleTechniqueVariables(out, inputs, t, 2.f, {0.f, 0.f, 0.f}, nullptr);
    const vec4 uv = out.vars["g_vUVDisplacementParams"];
    std::printf("uv params %s %s %s %s\n", Num(uv.x).c_str(), Num(uv.y).c_str(), Num(uv.z).c_str(),
                Num(uv.w).c_str());
  }
  {
    auto data = System("ShaderName = \"RenderRibbonAdvanced\";");
    PrintedTarget out;
    BindParticleShaderVariables(out, inputs, *data, 0.f, {0.f, 0.f, 0.f});
    const vec4 fog = out.vars["g_vFogColor"];
    std::printf("fog %s for RenderRibbonAdvanced\n",
                fog.x == 0.f && fog.y == 0.f && fog.z == 0.f ? "black" : "the context's");
  }
  {
    auto data = System("TechniqueProperties = { SoftParticle = true; Opaque = true; };");
    PrintedTarget out;
    BindParticleShaderVariables(out, inputs, *data, 0.f, {0.f, 0.f, 0.f});
    // Read from mirrors, not vars, so it reports the value that was written with the mirror flag
    // while both properties are on.
    std::printf("soft opaque %s\n", Num(out.mirrors["g_bSoftParticle"].x).c_str());
  }
}

int DrawCases() {
  {
    DrawCase c;
    c.data->CameraOffset = -1.f;
    const vec3 toCamera{0.f, 0.f, 10.f};
    const BillboardVertex v = c.Billboard(Point48({0.f, 0.f, 0.f}), toCamera);
    // Adding the vector from the camera back to the vertex gives the vertex as seen from the
    // camera. Without an offset the length would be 10, so the printed distance shows how far and
    // which way the particle was shifted.
    const vec3 eye = toCamera + vec3{v.position.x, v.position.y, v.position.z};
    std::printf("camera offset -1: distance %s\n", Num(std::sqrt(vec3::LengthSq(eye))).c_str());
  }
  {
    DrawCase c;
    c.data->User = LineCurve(1.f, -1.f, 0.5f);
    c.random[1] = 0.5f;
    const float a = c.Billboard(Point48({0.f, 0.f, 0.f}, 0.25f)).size.w;
    c.random[1] = -1.f;
    const float b = c.Billboard(Point48({0.f, 0.f, 0.f}, 0.25f)).size.w;
    std::printf("curve 0.25 r 0.5: %s | r -1: %s\n", Num(a).c_str(), Num(b).c_str());
  }
  {
    std::string line = "near fade";
    const char* sep = " ";
    // The two ends and the middle of the fade range from 0.4 to 0.6.
    for (float s : {0.4f, 0.5f, 0.6f}) {
      line += sep + Num(s) + ": " + Num(ParticleNearFade(s, {0.4f, 0.6f}));
      sep = " | ";
    }
    std::printf("%s\n", line.c_str());
  }
  {
    DrawCase c;
    c.data->Alpha = LineCurve(kParticleInvisibleAlpha);
    const float kept = c.Billboard(Point48({0.f, 0.f, 0.f})).size.x;
    // The closest float below the threshold, so the pair shows on which side of it a particle
    // collapses to size 0.
    c.data->Alpha = LineCurve(std::nextafter(kParticleInvisibleAlpha, 0.f));
    const float below = c.Billboard(Point48({0.f, 0.f, 0.f})).size.x;
    std::printf("collapse %.9g: %s | below: %s\n", double(kParticleInvisibleAlpha),
                kept > 0.f ? "kept" : "0", Num(below).c_str());
  }
  {
    DrawCase c;
    float length[4];
    const std::vector<RibbonVertex> v = c.Ribbon(LineOf(10), length);
    std::string u;
    // A point has two vertices, so 2 * i is the first of point i, and direction.w holds its u.
    for (int i = 0; i < 10; ++i) u += " " + Num(v[size_t(2 * i)].direction.w);
    std::printf("ribbon line 10: u%s length %s\n", u.c_str(), Num(length[0]).c_str());
    std::vector<ParticleRecord64> turn = LineOf(3);
    // The path turns a corner: (0,0,0), (1,0,0), (1,1,0). It is 2 long, but the last point is just
    // 1.41421 from the first, so the last u shows which measure is used.
    turn[2].position = {1.f, 1.f, 0.f};
    const std::vector<RibbonVertex> t = c.Ribbon(turn, length);
    std::printf("ribbon turn: u %s %s %.6g\n", Num(t[0].direction.w).c_str(),
                Num(t[2].direction.w).c_str(), double(t[4].direction.w));
  }
  {
    DrawCase c;
    // A tail of 2 on ten points: the lines print points 8 and 9, whose first vertices are 16 and
    // 18.
    c.data->RibbonTailLength = 2.f;
    float length[4];
    const std::vector<RibbonVertex> v = c.Ribbon(LineOf(10), length);
    std::printf("tail 10/2: 8 tail %s width %s | 9 alpha %s width %s\n",
                Num(v[16].colour.w).c_str(), Num(v[16].width.x).c_str(),
                Num(v[18].colour.w).c_str(), Num(v[18].width.x).c_str());
    // Longer than the ribbon itself, so the tail has to be fitted to ten points.
    c.data->RibbonTailLength = 50.f;
    const std::vector<RibbonVertex> w = c.Ribbon(LineOf(10), length);
    std::printf("tail 50/10: 0 tail %s\n", Num(w[0].colour.w).c_str());
    bool widthOnly = true;
    for (size_t i = 0; i < v.size(); i += 2) {
      RibbonVertex a = v[i], b = v[i + 1];
      // signbit also tells -0 from 0, so a pair whose width has shrunk to zero still has to carry
      // opposite signs.
      if (std::signbit(a.width.x) == std::signbit(b.width.x)) widthOnly = false;
      // With the widths made equal, the bytes of the two vertices must match in full. The loop
      // covers the padding records' pairs too.
      b.width.x = a.width.x;
      if (std::memcmp(&a, &b, sizeof a) != 0) widthOnly = false;
    }
    std::printf("pair %s\n", widthOnly ? "differs in width only" : "differs elsewhere");
  }
  ShaderVariableCases();
  return 0;
}

// --- the draw

int Draw(int argc, char** argv, int i) {
  DrawOptions o;
  // Passed on so that draw reads the same data folder as the other verbs.
  o.root = g_data;
  // Neither the device nor the seed has a default here; leaving one out is refused below.
  bool seeded = false, device = false;
  for (; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return tool::BadUsage("an option lacks its value");
    const char* value = argv[i + 1];
    double v = 0;
    if (option == "--device") {
      if (!std::strcmp(value, "gl")) o.gl = true;
      else if (std::strcmp(value, "recording")) return tool::BadUsage("unknown device");
      device = true;
    } else if (option == "--seed") {
      if (!ParseSeed(value, &o.seed)) return tool::BadUsage("bad value for --seed");
      seeded = true;
    } else if (option == "--frames") {
      // At least one frame is needed, because the output describes the last one.
      if (!ParseNumber(value, &v) || v < 1 || v > 10000 || v != std::floor(v))
        return tool::BadUsage("bad value for --frames");
      o.frames = int(v);
    } else if (option == "--out") {
      o.out = value;
    } else {
      return tool::BadUsage(("unknown option " + option).c_str());
    }
  }
  if (!device || !seeded) return tool::BadUsage("draw needs --device and --seed");
  // A recording run has no picture to write, so the pair is refused before anything starts.
  if (!o.out.empty() && !o.gl) return tool::BadUsage("--out needs --device gl");
  return DrawDemo(o);
}

// --- the manager

bool ParseCosts(const char* text, std::vector<uint32_t>* out) {
  // ParseSeed needs a digit first, so an empty part as in "1,,2" or a trailing comma is refused.
  // On failure out may already hold the earlier costs; the caller then gives up.
  std::string rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string part = rest.substr(0, comma);
    uint64_t v = 0;
    if (!ParseSeed(part.c_str(), &v) || v > 0xFFFFFFFFull) return false;
    out->push_back(uint32_t(v));
    if (comma == std::string::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

std::string Sizes(const uint32_t* sizes, uint32_t n) {
  // Keeps a line with no sizes from looking cut off.
  if (n == 0) return " none";
  std::string text;
  for (uint32_t i = 0; i < n; ++i) text += " " + std::to_string(sizes[i]);
  return text;
}

int Manager(int argc, char** argv, int i) {
  // -1 means that --systems was not given; it is then taken from the number of costs, or is 0
  // without any.
  double systems = -1, workers = 0, passes = 1;
  std::vector<uint32_t> costs;
  for (; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return tool::BadUsage("an option lacks its value");
    const char* value = argv[i + 1];
    // Refuses negatives, fractions and values above the limit, so the later casts to int are
    // exact.
    const auto whole = [](double v, double most) {
      return v >= 0 && v <= most && v == std::floor(v);
    };
    bool ok;
    if (option == "--systems") ok = ParseNumber(value, &systems) && whole(systems, 10000);
    else if (option == "--workers") ok = ParseNumber(value, &workers) && whole(workers, 16);
    else if (option == "--passes") ok = ParseNumber(value, &passes) && whole(passes, 1000);
    else if (option == "--costs")
      ok = costs.empty() && ParseCosts(value, &costs) && costs.size() <= 10000;
    else return tool::BadUsage(("unknown option " + option).c_str());
    if (!ok) return tool::BadUsage(("bad value for " + option + ": " + value).c_str());
  }
  if (systems < 0) systems = double(costs.size());
  // --systems 3 with --costs 5,1 is refused, because the costs are later handed out one by one to
  // the live systems.
  if (!costs.empty() && size_t(systems) != costs.size())
    return tool::BadUsage("--costs needs one cost a system");
  // Infinite, so the systems do not run out during the test, and placed within the cull distance
  // of 1000.
  auto data = System(
      "DurationType = kDURATION_Infinite; Duration = 1; DistanceCull = <0, 1000>; "
      "ParticleRate = " +
      Curve(30) + "; ParticleLifetime = " + Curve(1) + "; InitialSpeed = " + Curve(1) +
      "; ScaleX = " + Curve(0.1f) + "; ScaleY = " + Curve(1) + ";");
  if (!data) return tool::Fail("the demo system was not read");
  // The dispatcher is declared after the pool it points to, so it is destroyed first. With zero
  // workers both stay null and the manager is started without a dispatcher.
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<TaskDispatcher> group;
  if (workers > 0) {
    pool = std::make_unique<ThreadPool>(int(workers), nullptr, nullptr, nullptr, "Render");
    group = std::make_unique<TaskDispatcher>(pool.get(), 1, ThreadPool::kPriorityHigh, 0);
  }
  ParticleManager::Init(group.get(), ParticleSeeds(1));
  ParticleManager& manager = *ParticleManager::Get();
  for (uint32_t n = 0; n < uint32_t(systems); ++n) {
    ParticleSystemPlacement p;
    // The systems borrow this object, so it has to live until the manager has shut down.
    p.borrowedData = data.get();
    // The x positions repeat after eight systems, so the ninth stands where the first does.
    p.position = {float(n % 8), 0.f, -20.f};
    if (ParticleSystemInstance* s = manager.Resolve(*manager.CreateSystem(p)))
      s->state = kPSS_Running;
  }
  TickParticleSystems(manager.LiveSystems(), 1.f / 30.f, false, true);
  // Read right after the tick, so it holds the batches of that tick.
  const Array<uint32_t>& batches = manager.SubmittedBatches();
  std::printf("tasks%s\n", Sizes(batches.Data(), batches.Count()).c_str());
  manager.PostUpdate();

  FrameArenaPool::Create();
  {
    // In its own scope and reset at its end, so the frame is gone before the arena pool it uses is
    // destroyed.
    SceneFrame frame;
    frame.layerMask = 1;
    manager.RequestRender(frame);
    const ParticleRenderCounts& r = manager.RenderCounts();
    // At most eight batch sizes are listed, even when more tasks were made.
    std::printf("requests%s\n", Sizes(r.batches, r.tasks < 8 ? r.tasks : 8).c_str());
    frame.Reset();
  }
  FrameArenaPool::Destroy();

  if (!costs.empty()) {
    // Written over whatever the tick measured, so the order follows the given costs. They are
    // handed out in the list's present order.
    for (uint32_t n = 0; n < costs.size(); ++n) manager.LiveSystems()[n]->updateCost = costs[n];
    // The order is printed after each PostUpdate, which shows how far a single pass gets with
    // sorting the list.
    for (int pass = 0; pass < int(passes); ++pass) {
      manager.PostUpdate();
      std::string order;
      for (ParticleSystemInstance* s : manager.LiveSystems())
        order += " " + std::to_string(s->updateCost);
      std::printf("order%s\n", order.c_str());
    }
  }
  // Counted while the systems are still live, before Shutdown gives their blocks back.
  std::printf("pool %d free\n", manager.FreeBlocks());
  ParticleManager::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("particledemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  tool::LogToStderr();
  int i = 1;
  // Recognised only as the first argument; after the verb it would be taken for one of the verb's
  // own.
  if (i + 1 < argc && !std::strcmp(argv[i], "--data")) {
    g_data = argv[i + 1];
    i += 2;
    if (!tool::CheckFolder(g_data.c_str())) return 1;
  }
  if (i >= argc) return tool::BadUsage();
  // From here on i is the first argument after the verb.
  const std::string verb = argv[i++];
  RegisterParticleSystemResource();
  // With extra arguments this test fails and the line falls through to the usage message at the
  // end.
  if (verb == "compile" && i == argc) return Compile();
  if (verb == "cases" && i == argc) return Cases();
  if (verb == "cases" && i + 1 == argc && !std::strcmp(argv[i], "--draw")) return DrawCases();
  if (verb == "manager") return Manager(argc, argv, i);
  if (verb == "draw") return Draw(argc, argv, i);
  if (verb == "sim" && i < argc) {
    const std::string name = argv[i];
    return Sim(name, argc, argv, i + 1);
  }
  // The remaining verbs take exactly one argument, which also catches sim without a name.
  if (i + 1 != argc) return tool::BadUsage();
  if (verb == "info") return Info(argv[i]);
  if (verb == "roundtrip") return Roundtrip(argv[i]);
  if (verb == "check") return Check(argv[i]);
  return tool::BadUsage();
}
