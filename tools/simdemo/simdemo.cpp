// simdemo [--frames LIST|FILE] [--mode 0|1|2] [--dilation D] [--speed S] [--lock]
//         [--pause A-B] [--hold A-B] [--render-idle] [--entities N] [--seed S]
//         [--sim-workers 0|2]
// Runs the simulation manager's four worlds over frame times (a comma list, or a
// file of numbers): frames A to B (counted from 1) paused through the game's
// gateway, or with world 0's input not ready. World 0 holds N walkers; each tick
// every walker queues a pass task that proposes a step from its own position, and
// its finish draws world 0's generator to take it. Prints a line a frame with the
// ticks of worlds 0 to 3 and the manager's tick count, then world 0's state.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ToolCli.h"
#include "core/Log.h"
#include "core/TaskDispatcher.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "world/InputStream.h"
#include "world/PlayerGamepads.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/stubs/RecordingSceneGraph.h"
#include "world/sync/DeterministicGateway.h"

namespace {

// Walks by world 0's generator, one step a tick, decided on the pool.
class SimdemoWalker : public Component {
  RTTI_DECLARE_CLASS(SimdemoWalker)

 public:
  SimdemoWalker() : m_task(this, &Propose, &Take) {}
  void Tick(float) override {
    if (SimWorld* world = GetOwner()->GetWorld()) world->GetPassDispatcher().Add(&m_task);
  }

 private:
  // On a worker: only this walker's own state is read.
  static void Propose(SimdemoWalker* self, TaskInstance<SimdemoWalker>*) {
    uint32_t x = self->m_x * 2654435761u ^ self->m_z * 40503u;
    for (int i = 0; i < 64; ++i) x = x * 1664525u + 1013904223u;
    self->m_proposal = x >> 28;
  }
  // On the main thread, in queue order.
  static void Take(SimdemoWalker* self, TaskDispatcher*, TaskInstance<SimdemoWalker>*) {
    const uint32_t draw = self->GetRandom()->NextUInt32();
    const uint32_t direction = (self->m_proposal + draw) & 3u;
    if (direction == 0) ++self->m_x;
    else if (direction == 1) --self->m_x;
    else if (direction == 2) ++self->m_z;
    else --self->m_z;
    if (auto* t = static_cast<CoTransform*>(self->GetOwner()->GetKnownComponent(kKC_Transform)))
      t->SetLocalPosition(vec3{float(int32_t(self->m_x)), 0.f, float(int32_t(self->m_z))});
  }

  TaskInstance<SimdemoWalker> m_task;
  uint32_t m_x = 0, m_z = 0, m_proposal = 0;
};

}  // namespace

RTTI_DEFINE_CLASS(SimdemoWalker, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SimdemoWalker)

namespace {

const RTTIClassEntry kDemoClasses[] = {RTTI_CLASS_ENTRY(SimdemoWalker)};

struct FrameRange {
  long first = 0, last = -1;
  bool Holds(long frame) const { return frame >= first && frame <= last; }
};

// World 0's input: ready unless the frame is held; counts how often it is asked.
class DemoStream : public InputStream {
 public:
  bool IsReady() override {
    ++asks;
    return !held;
  }
  bool Produce(Array<InputMessage*>& out) override {
    out.Add(new (kMem_Network) InputMessage_Heartbeat());
    return true;
  }
  bool held = false;
  long asks = 0;
};

void PrintLine(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

const char kUsage[] =
    "Usage: simdemo [--frames LIST|FILE] [--mode 0|1|2] [--dilation D] [--speed S] [--lock]\n"
    "               [--pause A-B] [--hold A-B] [--render-idle] [--entities N] [--seed S]\n"
    "               [--sim-workers 0|2]\n"
    "Runs the simulation manager's four worlds over the frame times and prints the ticks\n"
    "each frame ran, then world 0's tick count, time and state hash.\n"
    "  --frames LIST|FILE  frame times in seconds, a comma list or a file of numbers\n"
    "  --mode M            world 0's stepping mode (0 free, 1 paired after readiness, 2 paired)\n"
    "  --dilation D        time dilation (step length = 1/30 s x D)\n"
    "  --speed S           speed factor (more ticks a frame)\n"
    "  --lock              locked to the frame rate: at most one tick a frame\n"
    "  --pause A-B         frames A to B paused\n"
    "  --hold A-B          world 0's input stream not ready on frames A to B\n"
    "  --render-idle       the renderer asks the catch-up to yield\n"
    "  --entities N        N walkers in world 0, deciding their steps as tasks\n"
    "  --seed S            world 0's generator seed\n"
    "  --sim-workers W     workers of the \"Sim\" pool (0 or 2)\n"
    "Example: simdemo --frames 0.031,0.6,0.2 --entities 100\n";

int Usage() { return tool::BadUsage(); }

bool ParseRange(const char* text, FrameRange* out) {
  char* end;
  out->first = strtol(text, &end, 10);
  if (*end != '-') return false;
  out->last = strtol(end + 1, &end, 10);
  return *end == 0 && out->first >= 1 && out->last >= out->first;
}

// Numbers separated by commas or white space; false (named) for one that is not a
// finite number of at least 0.
bool ParseFrames(const char* text, std::vector<float>& out) {
  const char* p = text;
  while (*p) {
    while (*p == ',' || *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ',' && *p != ' ' && *p != '\n' && *p != '\t' && *p != '\r') ++p;
    const std::string word(start, size_t(p - start));
    char* end;
    errno = 0;
    const double value = strtod(word.c_str(), &end);
    if (*end != 0 || word.empty() || errno == ERANGE || !std::isfinite(value) || value < 0.0) {
      fprintf(stderr, "simdemo: frame time \"%s\" refused: a finite number of seconds, 0 or more\n",
              word.c_str());
      return false;
    }
    out.push_back(float(value));
  }
  return true;
}

// 0, or the exit status: 1 for a path that cannot be read, 2 for a refused value.
int ReadFrames(const char* arg, std::vector<float>& out) {
  // A list unless it names a path; a path must be a readable regular file (a
  // folder or a FIFO is refused, never read).
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(arg, error))) {
    std::string text;
    if (!tool::ReadInputFile(arg, &text)) return 1;
    return ParseFrames(text.c_str(), out) ? 0 : 2;
  }
  return ParseFrames(arg, out) ? 0 : 2;
}

bool ParseFactor(const char* text, float* out) {
  char* end;
  const double value = strtod(text, &end);
  *out = float(value);
  return *end == 0 && std::isfinite(value);
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("simdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitWorldGlobals();
  Log::Get().AddListener(&PrintLine, nullptr);
  std::vector<float> frames;
  int mode = 0, workers = SimWorld::kDefaultSimWorkers;
  float dilation = 1.f, speed = 1.f;
  bool lock = false, renderIdle = false, framesGiven = false;
  FrameRange pause, hold;
  long entities = 0;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool more = i + 1 < argc;
    if (strcmp(a, "--frames") == 0 && more) {
      if (const int status = ReadFrames(argv[++i], frames)) return status;
      framesGiven = true;
    } else if (strcmp(a, "--mode") == 0 && more) {
      mode = atoi(argv[++i]);
      if (mode < 0 || mode > 2) return Usage();
    } else if (strcmp(a, "--dilation") == 0 && more) {
      if (!ParseFactor(argv[++i], &dilation)) return Usage();
    } else if (strcmp(a, "--speed") == 0 && more) {
      if (!ParseFactor(argv[++i], &speed)) return Usage();
    } else if (strcmp(a, "--lock") == 0) {
      lock = true;
    } else if (strcmp(a, "--render-idle") == 0) {
      renderIdle = true;
    } else if (strcmp(a, "--pause") == 0 && more) {
      if (!ParseRange(argv[++i], &pause)) return Usage();
    } else if (strcmp(a, "--hold") == 0 && more) {
      if (!ParseRange(argv[++i], &hold)) return Usage();
    } else if (strcmp(a, "--entities") == 0 && more) {
      entities = strtol(argv[++i], nullptr, 10);
      if (entities < 0 || entities > 100000) return Usage();
    } else if (strcmp(a, "--seed") == 0 && more) {
      seed = strtoul(argv[++i], nullptr, 10);
    } else if (strcmp(a, "--sim-workers") == 0 && more) {
      workers = atoi(argv[++i]);
      if (workers != 0 && workers != 2) return Usage();
    } else {
      return Usage();
    }
  }
  if (!framesGiven) frames.assign(10, 1.f / 30.f);
  if (!RegisterClasses("simdemo", kDemoClasses)) return 1;

  SimWorld::SetSimWorkerCount(workers);
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  sim.SetSteppingMode(mode);
  int status = 0;
  if (!sim.SetTimeScale(SimWorld::kTimeDilation, dilation) ||
      !sim.SetTimeScale(SimWorld::kTimeSpeed, speed))
    status = 2;
  SimWorld* world0 = sim.GetWorld(0);
  world0->GetRandom().Seed(uint32_t(seed));
  world0->SetLockedToFrameRate(lock);
  RecordingSceneGraph::Get().SetRenderIdle(renderIdle);
  auto* stream = new (kMem_Input) DemoStream();
  PlayerGamepads::SetStream(0, stream);
  for (long i = 0; i < entities && status == 0; ++i) {
    Entity* entity = Entity::Create(Name("Walker"), world0);
    entity->AddComponent(static_cast<Component*>(CoTransform::StaticType()->Create()));
    entity->AddComponent(static_cast<Component*>(SimdemoWalker::StaticType()->Create()));
  }

  // A one-player game whose gateway carries the pauses.
  GameSession session(nullptr);
  SessionManager::Instance().AddSession(&session);
  auto* gateway = new DeterministicGateway(session, SyncEnvironment::Process(), 1);
  sim.SetRunning(true);
  for (size_t f = 0; f < frames.size() && status == 0; ++f) {
    const long frame = long(f) + 1;
    if (pause.Holds(frame) && !gateway->IsPaused()) gateway->Pause();
    if (!pause.Holds(frame) && gateway->IsPaused()) gateway->ReleasePause(true);
    stream->held = hold.Holds(frame);
    uint32_t before[4];
    for (int w = 0; w < 4; ++w) before[w] = sim.GetWorld(w)->GetTotalTicks();
    sim.Tick(frames[f]);
    printf("frame %ld dt %g ticks", frame, double(frames[f]));
    for (int w = 0; w < 4; ++w) printf(" %u", sim.GetWorld(w)->GetTotalTicks() - before[w]);
    printf(" count %llu", static_cast<unsigned long long>(sim.GetTickCount()));
    if (hold.Holds(frame)) printf(" asked %ld", stream->asks);
    printf("\n");
    stream->asks = 0;
  }
  printf("world 0 tick %u time %.6f hash %08X\n", world0->GetTotalTicks(),
         world0->GetSimulationTime(), world0->ComputeStateHash());

  delete gateway;
  SessionManager::Instance().RemoveSession(&session);
  sim.UnloadWorlds();
  sim.Shutdown();
  return status;
}
