// syncdemo --peers N [--full | --switch-at T] [--ahead] [--local-sound] [--background]
//          [--perturb world|second|component] [--ticks T]
// Runs N lockstep peers (2 to 8) of one network session in this process, each
// with its own world 0, second shared generator, sync trace and dialog queue, over
// the same little simulation: guards whose controllers patrol and rest by their
// world's generator, a weather component drawing the second generator, and on
// peer 0 only a local view that the checks leave out. The last peer can be
// perturbed before the game starts: one more draw of its world's generator, of its
// second generator, or one guard in another state. Each round every gateway
// advances once and the session delivers what was sent. With --switch-at the full
// check is switched on at that tick on every peer, as a console command riding the
// lockstep is; with --ahead the last peer steps and is heard before the others each
// round, half a tick ahead. --local-sound gives peer 0 a speaker first (a plain
// transform, a sound emitter and a local view) whose emitter goes at tick 20, and
// every peer a tide last, after the local view. Prints, per peer, how far
// it got, the tick checksums it sent, world 0's full-check words at the end, the
// desync reports it received and the dialogs it queued.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ToolCli.h"
#include "core/Log.h"
#include "core/math/Random.h"
#include "net/NetSession.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "ui/SystemDialogQueue.h"
#include "world/Action.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/WorldRegistration.h"
#include "world/components/CoSoundEmitter.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/LocalPeer.h"
#include "world/sync/SyncMessages.h"

namespace {

// Walks for a few steps, then succeeds.
class SdWalk : public Action {
  RTTI_DECLARE_CLASS(SdWalk)

 public:
  ActionStatus OnTick(float) override {
    return ++m_steps >= 4 ? ActionStatus::Succeeded : ActionStatus::InProgress;
  }
  int m_steps = 0;
};

class SdPatrol : public CoController::BaseState {
  RTTI_DECLARE_CLASS(SdPatrol)

 public:
  void Enter() override { AddAction(new (kMem_Entity) SdWalk); }
};

class SdRest : public CoController::BaseState {
  RTTI_DECLARE_CLASS(SdRest)
};

// Changes state now and then, by the world's generator.
class SdGuard : public CoController {
  RTTI_DECLARE_CLASS(SdGuard)

 public:
  void Tick(float) override {
    if (GetRandom()->NextUInt32() % 5 != 0) return;
    if (GetCurrentState() && GetCurrentState()->GetType() == SdPatrol::StaticType())
      GetStateMachine()->GotoState<SdRest>();
    else GetStateMachine()->GotoState<SdPatrol>();
  }
};

// Simulation code that draws the second shared generator (of its peer).
class SdWeather : public Component {
  RTTI_DECLARE_CLASS(SdWeather)

 public:
  void Tick(float) override {
    if (m_second) m_second->NextUInt32();
  }
  Random* m_second = nullptr;
};

// More simulation among the loose components, after the local view.
class SdTide : public Component {
  RTTI_DECLARE_CLASS(SdTide)

 public:
  void Tick(float) override { ++m_level; }
  uint32_t m_level = 0;
};

// Presentation that exists on one peer only.
class SdLocalView : public Component {
  RTTI_DECLARE_CLASS(SdLocalView)

 public:
  void Tick(float) override { ++m_frames; }
  uint32_t m_frames = 0;
};

}  // namespace

RTTI_DEFINE_CLASS(SdWalk, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdWalk)
RTTI_DEFINE_CLASS(SdPatrol, CoController::BaseState, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdPatrol)
RTTI_DEFINE_CLASS(SdRest, CoController::BaseState, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdRest)
RTTI_DEFINE_CLASS(SdGuard, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdGuard)
RTTI_DEFINE_CLASS(SdWeather, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdWeather)
RTTI_DEFINE_CLASS(SdLocalView, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdLocalView)
RTTI_DEFINE_CLASS(SdTide, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdTide)

namespace {

const RTTIClassEntry kDemoClasses[] = {
    RTTI_CLASS_ENTRY(SdWalk),  RTTI_CLASS_ENTRY(SdPatrol),  RTTI_CLASS_ENTRY(SdRest),
    RTTI_CLASS_ENTRY(SdGuard), RTTI_CLASS_ENTRY(SdWeather), RTTI_CLASS_ENTRY(SdLocalView),
    RTTI_CLASS_ENTRY(SdTide),
};

constexpr uint32_t kSessionId = 0x5EED;
constexpr int kGuards = 6;
// The tick of peer 0 at which the speaker's emitter goes.
constexpr uint32_t kSpeakerQuiet = 20;

struct Options {
  bool full = false;
  uint32_t switchAt = 0;  // 0: not switched during the game
  bool ahead = false;
  bool localSound = false;
  bool background = false;
};

uint32_t g_switchAt = 0;

void SwitchOnAtTick(DeterministicGateway& gateway, uint32_t tick) {
  if (tick == g_switchAt) gateway.GetSyncManager().SetChecksumEnabled(true);
}

enum class Perturb { kNone, kWorld, kSecond, kComponent };

struct Peer {
  LocalPeer local;
  uint32_t stepped = 0;
  Entity* speaker = nullptr;
};

void PrintLine(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

const char kUsage[] =
    "Usage: syncdemo --peers N [--full | --switch-at T] [--ahead] [--local-sound]\n"
    "                [--background] [--perturb world|second|component] [--ticks T]\n"
    "Runs N lockstep peers (2 to 8) of one in-process session and prints each peer's\n"
    "tick checksums, world words, the desync reports it received and its dialogs.\n"
    "  --full         the full world check from the start\n"
    "  --switch-at T  every peer switches the full check on at tick T\n"
    "  --ahead        the last peer runs half a tick ahead\n"
    "  --local-sound  peer 0 holds a sound emitter entity of its own\n"
    "  --background   the background trace check\n"
    "  --perturb X    changes the last peer before the game starts\n"
    "  --ticks T      ticks to run (0 to 100000, default 100)\n"
    "Example: syncdemo --peers 3 --full --perturb world\n";

int Usage() { return tool::BadUsage(); }

Component* New(const RTTIType* type) { return static_cast<Component*>(type->Create()); }

void Populate(Peer& peer, int index, bool localSound) {
  if (localSound && index == 0) {
    peer.speaker = Entity::Create(Name::Static("Speaker"), &peer.local.World());
    peer.speaker->AddComponent(New(CoTransform::StaticType()));
    peer.speaker->AddComponent(New(CoSoundEmitter::StaticType()));
    peer.speaker->AddComponent(New(SdLocalView::StaticType()));
  }
  for (int i = 0; i < kGuards; ++i) {
    Entity* guard = Entity::Create(Name::Static("Guard"), &peer.local.World());
    guard->AddComponent(static_cast<Component*>(CoTransform::StaticType()->Create()));
    auto* controller = static_cast<SdGuard*>(SdGuard::StaticType()->Create());
    guard->AddComponent(controller);
    controller->AddState<SdPatrol>();
    controller->AddState<SdRest>();
    controller->GetStateMachine()->GotoState<SdRest>();
  }
  Entity* sky = Entity::Create(Name::Static("Sky"), &peer.local.World());
  auto* weather = static_cast<SdWeather*>(SdWeather::StaticType()->Create());
  weather->m_second = &peer.local.Second();
  sky->AddComponent(weather);
  if (index == 0) {
    Entity* view = Entity::Create(Name::Static("View"), &peer.local.World());
    view->AddComponent(static_cast<Component*>(SdLocalView::StaticType()->Create()));
  }
  if (localSound)
    Entity::Create(Name::Static("Tide"), &peer.local.World())
        ->AddComponent(New(SdTide::StaticType()));
}

void ApplyPerturbation(Peer& peer, Perturb perturb) {
  switch (perturb) {
    case Perturb::kWorld:
      peer.local.World().GetRandom().NextUInt32();
      break;
    case Perturb::kSecond:
      peer.local.Second().NextUInt32();
      break;
    case Perturb::kComponent: {
      // The first guard of the controller group patrols where the others' rests.
      const int group = peer.local.World().FindComponentGroup(SdGuard::StaticType());
      if (group >= 0 && !peer.local.World().GetGroup(uint32_t(group)).IsEmpty())
        static_cast<SdGuard*>(peer.local.World().GetGroup(uint32_t(group))[0])
            ->GetStateMachine()
            ->GotoState<SdPatrol>();
      break;
    }
    case Perturb::kNone:
      break;
  }
}

void PrintWords(const char* label, const uint32_t* words, uint32_t count) {
  printf("  %s (%u):", label, count);
  for (uint32_t i = 0; i < count; ++i) printf(" %08x", words[i]);
  printf("\n");
}

void PrintPeer(Peer& peer, int index) {
  DeterministicGateway& gateway = peer.local.Gateway();
  SyncManager& sync = gateway.GetSyncManager();
  const char* state = gateway.IsStopped() ? "stopped" : (peer.stepped < 1 ? "held" : "running");
  if (!gateway.IsStopped() && sync.GetChecksumEnabled() && !sync.IsInSync()) state = "held";
  printf("peer %d: %u ticks, gateway %s\n", index, peer.local.World().GetTotalTicks(), state);
  for (const DeterministicGateway::TickChecksum& sent : gateway.GetSentChecksums())
    printf("  tick checksum %u: %08x\n", sent.tick, sent.value);
  Array<uint32_t> words(kMem_Network);
  words.Add(sync.GetTraceHash());
  sync.ComputeWorldChecksums(words);
  PrintWords("world words", words.Data(), words.Count());
  for (int from = 0; from < gateway.GetNumPlayers(); ++from)
    if (const NetMsgDesync* report = sync.GetDesyncReport(from)) {
      char label[48];
      snprintf(label, sizeof label, "desync report from peer %d", from);
      PrintWords(label, report->m_words.Data(), report->m_words.Count());
    }
  for (uint32_t i = 0; i < peer.local.Dialogs().Count(); ++i) {
    const SystemDialogQueue::Dialog& dialog = peer.local.Dialogs().At(i);
    printf("  dialog: \"%s\" / \"%s\" value %d\n", dialog.message.CStr(), dialog.text.CStr(),
           dialog.value);
  }
}

void Step(Peer& peer) {
  if (peer.speaker && peer.local.World().GetTotalTicks() == kSpeakerQuiet)
    peer.speaker->DestroyComponentOfClass(CoSoundEmitter::StaticType());
  if (peer.local.Gateway().Advance()) ++peer.stepped;
}

int Run(int peers, const Options& options, Perturb perturb, uint32_t ticks) {
  NetSessionSetup setup;
  setup.sessionId = kSessionId;
  setup.peerCount = peers;
  for (int i = 0; i < peers; ++i) setup.development[i] = true;
  NetSession* session = NetSession::Create(setup);
  if (!session) return 1;
  AddSyncExcludedClass("SdLocalView");
  Peer* peer = new Peer[peers];
  for (int i = 0; i < peers; ++i) {
    Peer& p = peer[i];
    Populate(p, i, options.localSound);
    if (i == peers - 1) ApplyPerturbation(p, perturb);
    p.local.Join(*session, i, peers);
    p.local.Sync().SetChecksumEnabled(options.full);
    p.local.Sync().SetBackgroundEnabled(options.background);
  }
  g_switchAt = options.switchAt;
  if (options.switchAt > 0) {
    DeterministicGateway::TickHooks hooks;
    hooks.beforeStep = &SwitchOnAtTick;
    DeterministicGateway::SetTickHooks(hooks);
  }
  for (int i = 0; i < peers; ++i) peer[i].local.Gateway().StartGame();
  session->PumpAll();
  for (uint32_t round = 0; round < ticks; ++round) {
    if (options.ahead) {
      Step(peer[peers - 1]);
      session->PumpAll();
    }
    for (int i = 0; i < (options.ahead ? peers - 1 : peers); ++i) Step(peer[i]);
    session->PumpAll();
  }
  if (options.switchAt > 0) DeterministicGateway::SetTickHooks({});
  char full[48];
  if (options.switchAt > 0) snprintf(full, sizeof full, "on from tick %u", options.switchAt);
  else snprintf(full, sizeof full, "%s", options.full ? "on" : "off");
  printf("syncdemo: %d peers, full check %s, background check %s, perturbed: %s\n", peers, full,
         options.background ? "on" : "off",
         perturb == Perturb::kWorld       ? "world generator of the last peer"
         : perturb == Perturb::kSecond    ? "second generator of the last peer"
         : perturb == Perturb::kComponent ? "a guard's state on the last peer"
                                          : "nothing");
  if (options.ahead || options.localSound)
    printf("last peer half a tick ahead: %s; speaker on peer 0 and tides: %s\n",
           options.ahead ? "yes" : "no", options.localSound ? "yes" : "no");
  printf("layout: %u groups checked, %u words\n", peer[0].local.Sync().GetGroupCount(),
         peer[0].local.Sync().GetLayoutWordCount());
  for (int i = 0; i < peers; ++i) PrintPeer(peer[i], i);
  delete[] peer;
  delete session;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("syncdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitWorldGlobals();
  Log::Get().AddListener(&PrintLine, nullptr);
  int peers = 0;
  Options options;
  long switchAt = 0;
  Perturb perturb = Perturb::kNone;
  long ticks = 100;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--peers") == 0 && i + 1 < argc) {
      peers = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--full") == 0) {
      options.full = true;
    } else if (strcmp(argv[i], "--switch-at") == 0 && i + 1 < argc) {
      switchAt = strtol(argv[++i], nullptr, 10);
      if (switchAt < 1 || switchAt > 100000) return Usage();
    } else if (strcmp(argv[i], "--ahead") == 0) {
      options.ahead = true;
    } else if (strcmp(argv[i], "--local-sound") == 0) {
      options.localSound = true;
    } else if (strcmp(argv[i], "--background") == 0) {
      options.background = true;
    } else if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      ticks = strtol(argv[++i], nullptr, 10);
    } else if (strcmp(argv[i], "--perturb") == 0 && i + 1 < argc) {
      const char* what = argv[++i];
      if (strcmp(what, "world") == 0) perturb = Perturb::kWorld;
      else if (strcmp(what, "second") == 0) perturb = Perturb::kSecond;
      else if (strcmp(what, "component") == 0) perturb = Perturb::kComponent;
      else return Usage();
    } else {
      return Usage();
    }
  }
  if (peers < NetSessionSetup::kMinPeers || peers > NetSessionSetup::kMaxPeers || ticks < 0 ||
      ticks > 100000 || (options.full && switchAt > 0))
    return Usage();
  options.switchAt = uint32_t(switchAt);
  if (!RegisterClasses("syncdemo", kDemoClasses)) return 1;
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  const int status = Run(peers, options, perturb, uint32_t(ticks));
  sim.Shutdown();
  return status;
}
