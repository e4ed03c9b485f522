// syncdemo --peers N [--full | --switch-at T] [--ahead] [--local-sound] [--background]
//          [--perturb world|second|component [--perturb-at T]] [--ticks T] [--input]
//          [--shuffle SEED] [--delay N] [--pause P@T] [--leave P@T]... [--record DIR]
//          [--walkers N [--data DIR]] [--particle-workers N] [--particle-seed S]
//          [--agents N [--avoidance]]
//          [--heroes] [--brawl N] [--fx N] [--level PATH]
// syncdemo --playback FILE [--ticks T] [--brawl N] [--fx N] [--level PATH] [--agents N]
// Runs N lockstep peers (2 to 8) of one network session in this process, each
// with its own world 0, second shared generator, sync trace, dialog queue and
// gateway, over the same little simulation: guards whose controllers patrol and
// rest by their world's generator (and, with --input, by their player's pad), a
// weather component drawing the second generator, and on peer 0 only a local view
// that the checks leave out. World 0 steps through each peer's gateway input
// stream: one heartbeat row of every player a tick. The last peer can be
// perturbed before the game starts or, with --perturb-at, at its tick T while the
// peers run. Each round every peer ticks its gateway and
// steps when its row is complete, then the session delivers what was sent (with
// --shuffle in a seeded order per receiver, each sender's own in order). With
// --switch-at the full check is switched on at that tick on every peer; with
// --ahead the last peer steps and is heard before the others each round.
// --local-sound gives peer 0 a speaker whose emitter goes at tick 20, and every
// peer a tide. --pause P@T: peer P pauses at its tick T and releases 30 rounds
// later; --leave P@T: peer P leaves at its tick T (given for several peers, each
// leaves; the host may leave too, and the lowest peer left hosts). --record DIR: peer 0 records its
// rows; --playback FILE replays a recording as one local peer, its world built
// from the recorded setup. Every 30 ticks each peer prints its checksum of the
// tick; at the end how far it got, what it sent, world 0's full-check words, the
// desync reports it received, its dialogs and its mismatches. --walkers N adds N
// walkers on the Walker rig (Walk looping, a look-at, foot IK on a ground) to every
// peer's world 0, which then runs peer i's skeletons on i "Sim" workers.
// --agents N adds N walkers to every world 0 that path between seeded points of
// NavTest (loaded once; each world has a path system of its own, peer i's on 0, 2
// or 8 "Path" workers); with --avoidance they avoid each other. Last each peer
// prints its agents' orders, arrivals and a hash of their places.
// --particle-workers N / --particle-seed S give every guard a particle system that
// follows it, ticked each round by the particle manager on N "Render" workers from
// the seed S: particles are presentation, so no hash may change.
// --heroes adds a player-controlled hero a player to every world 0, steered by
// the player's pad, and prints each peer's hash of what their controllers decided.
// --fx N adds N spawners to every world 0, each a CoEffect looping
// Effects/Test/Nested (whose child a world's generator chooses); each peer plays
// them on an effect manager of its own, ticked by its world 0's step, and prints
// how many effect instances it created.
// --brawl N puts N sword fighters of each player's team on a ring in every world
// 0: the player's A starts its team's 10-tick swings, its stick turns them; last
// each peer prints the melee hits its weapons applied and the fighters that died.
// --level PATH streams the level's terrain in every peer's world 0 around a scout
// that walks along +x from the centre of tile (1, 1), two units a tick and two
// more while player 0 holds A; each peer prints where its tiles stand.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SyncAgents.h"
#include "ToolCli.h"
#include "combat/CoDemoFighter.h"
#include "combat/CoWeapon.h"
#include "gameplay/inventory/CoInventory.h"
#include "physics/ShapeSerialization.h"
#include "world/CoPhysicsRigidBody.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendNode_FootIK.h"
#include "anim/BlendNode_LookAt.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/math/Random.h"
#include "effects/CoEffect.h"
#include "effects/EffectManager.h"
#include "effects/EffectsStartup.h"
#include "net/NetSession.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleSystemData.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "resources/File.h"
#include "resources/FileSystem.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "ui/SystemDialogQueue.h"
#include "world/Action.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "input/PadState.h"
#include "world/PlayerGamepads.h"
#include "combat/CoDamageable.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "player/control/PlayerControlStartup.h"
#include "world/CoTeam.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/WorldRegistration.h"
#include "world/components/CoSoundEmitter.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/LocalPeer.h"
#include "world/sync/SetupData.h"
#include "world/sync/SyncMessages.h"
#include "terrain/TileManager.h"
#include "world/level/LevelData.h"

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

// Changes state now and then, by the world's generator; a player's A button
// turns that tick's choice round.
class SdGuard : public CoController {
  RTTI_DECLARE_CLASS(SdGuard)

 public:
  void Tick(float) override {
    bool change = GetRandom()->NextUInt32() % 5 == 0;
    const PlayerGamepads::Slot* slot =
        m_player >= 0 ? PlayerGamepads::GetSlot(0, m_player) : nullptr;
    if (slot && slot->pad.buttons[BUTTON_A]) change = !change;
    if (!change) return;
    if (GetCurrentState() && GetCurrentState()->GetType() == SdPatrol::StaticType())
      GetStateMachine()->GotoState<SdRest>();
    else GetStateMachine()->GotoState<SdPatrol>();
  }
  int m_player = -1;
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

// Hands its player's pad of the tick to the hero's controller before the
// controller updates: the world steps the driver first. The peers of this
// process share world 0's slots, so the pad's presses and holds are derived
// here, for this peer alone.
// Walks along +x, faster while player 0 holds A: what the terrain streams around.
class SdScout : public Component {
  RTTI_DECLARE_CLASS(SdScout)

 public:
  void Tick(float) override {
    const PlayerGamepads::Slot* slot = PlayerGamepads::GetSlot(0, 0);
    auto* transform = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
    if (!transform) return;
    const float step = slot && slot->pad.buttons[BUTTON_A] ? 4.f : 2.f;
    transform->SetLocalPosition(transform->GetLocalPosition() + vec3{step, 0.f, 0.f});
  }
};

class SdHeroDriver : public Component {
  RTTI_DECLARE_CLASS(SdHeroDriver)

 public:
  void Tick(float dt) override {
    const PlayerGamepads::Slot* slot =
        m_player >= 0 ? PlayerGamepads::GetSlot(0, m_player) : nullptr;
    CoControllerTrelPlayer* hero = GetTrelPlayer(GetOwner());
    if (!slot || !hero) return;
    m_input.pad = slot->pad;
    m_input.Update(dt);
    if (auto* state = dynamic_cast<CoController::BaseState*>(hero->CurrentState()))
      state->OnPadInput(m_input);
    hero->OnPadInput(m_input);
  }
  int m_player = -1;
  InputState m_input;
};

// Hands its team's pad of the tick to a brawler: A starts a swing, the stick's x
// turns it. Derived here, for this peer alone, like the heroes' pads.
class SdBrawlDriver : public Component {
  RTTI_DECLARE_CLASS(SdBrawlDriver)

 public:
  static constexpr int32_t kSwingTicks = 10;
  static constexpr float kTurnPerTick = 6.f;  // degrees at a full stick

  void Tick(float) override {
    const PlayerGamepads::Slot* slot =
        m_player >= 0 ? PlayerGamepads::GetSlot(0, m_player) : nullptr;
    auto* fighter = GetOwner() ? GetOwner()->GetComponent<CoDemoFighter>() : nullptr;
    if (!slot || !fighter) return;
    if (slot->pad.buttons[BUTTON_A] > 0) fighter->StartSwing(kSwingTicks);
    if (slot->pad.axes[0] != 0) fighter->Turn(kTurnPerTick * float(slot->pad.axes[0]) / 127.f);
  }
  int m_player = -1;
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
RTTI_DEFINE_CLASS(SdHeroDriver, Component, kMem_Entity)
RTTI_DEFINE_CLASS(SdScout, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdScout)
RTTI_NO_ATTRIBUTES(SdTide)
RTTI_NO_ATTRIBUTES(SdHeroDriver)
RTTI_DEFINE_CLASS(SdBrawlDriver, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SdBrawlDriver)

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
// Rounds a --pause lasts.
constexpr uint32_t kPauseRounds = 30;
// Exit status of a playback whose recording could not be played.
constexpr int kBadRecording = 3;

struct PeerTick {
  int peer = -1;
  long tick = -1;
};

struct Options {
  bool full = false;
  uint32_t switchAt = 0;  // 0: not switched during the game
  bool ahead = false;
  bool localSound = false;
  bool background = false;
  bool input = false;
  bool shuffle = false;
  uint32_t shuffleSeed = 0;
  int delay = 0;
  PeerTick pause;
  PeerTick leaves[NetSessionSetup::kMaxPeers];
  int leaveCount = 0;
  long perturbAt = -1;  // -1: before the game starts
  const char* record = nullptr;
  const char* playback = nullptr;
  int walkers = 0;
  int agents = 0;
  bool avoidance = false;
  bool heroes = false;
  int brawl = 0;  // fighters per team
  const char* data = SYNCDEMO_DATA;
  const char* level = nullptr;
  int particleWorkers = -1;  // -1: no particles
  uint64_t particleSeed = 1;
  int fx = 0;
};

enum class Perturb { kNone, kWorld, kSecond, kComponent };

struct Peer {
  // With agents: their path system outlives the world, whose walkers it serves.
  std::unique_ptr<PeerAgents> agents;
  LocalPeer local;
  int index = 0;
  uint32_t stepped = 0;
  Entity* speaker = nullptr;
  Random pads;
  bool left = false;
  uint32_t printedTick = 0;
  long pauseRounds = -1;
  long leaveAt = -1;         // the tick this peer leaves at, -1 never
  bool unannounced = false;  // left, and the others not yet told
  long perturbAt = -1;       // the tick this peer is perturbed at, -1 never
  // With particles: each guard and the system that follows it.
  Entity* guards[6] = {};
  ParticleSystemHandle systems[6];
  // With --fx: the peer's own effects, current while its world runs.
  std::unique_ptr<EffectManager> effects;
  // With a level: the scout and the tiles streamed around it.
  Entity* scout = nullptr;
  terrain::TileManager* tiles = nullptr;
};

// Makes a peer's effect manager current for a scope (nothing without one).
class PeerEffects {
 public:
  explicit PeerEffects(const Peer& peer) : m_on(peer.effects != nullptr) {
    if (m_on) m_was = EffectManager::MakeCurrent(peer.effects.get());
  }
  ~PeerEffects() {
    if (m_on) EffectManager::MakeCurrent(m_was);
  }
  PeerEffects(const PeerEffects&) = delete;
  PeerEffects& operator=(const PeerEffects&) = delete;

 private:
  bool m_on;
  EffectManager* m_was = nullptr;
};

// World 0's step advances the current manager's effects, as the game rules do.
void TickPeerEffects(SimWorld& world, float h) {
  if (world.GetNumber() == WORLD_Game) EffectManager::Instance().Tick(h);
}

void PrintLine(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

const char kUsage[] =
    "Usage: syncdemo --peers N [--full | --switch-at T] [--ahead] [--local-sound]\n"
    "                [--background] [--perturb world|second|component [--perturb-at T]]\n"
    "                [--ticks T] [--input] [--shuffle SEED] [--delay N] [--pause P@T]\n"
    "                [--leave P@T]... [--record DIR] [--particle-workers N]\n"
    "                [--particle-seed S] [--fx N] [--brawl N] [--agents N [--avoidance]]\n"
    "       syncdemo --playback FILE [--ticks T] [--fx N] [--brawl N] [--agents N [--avoidance]]\n"
    "Runs N lockstep peers (2 to 8) of one in-process session and prints each peer's\n"
    "checksum every 30 ticks, what it sent, its world words, the desync reports it\n"
    "received, its dialogs and its mismatches.\n"
    "  --full         the full world check from the start\n"
    "  --switch-at T  every peer switches the full check on at tick T\n"
    "  --ahead        the last peer runs half a tick ahead\n"
    "  --local-sound  peer 0 holds a sound emitter entity of its own\n"
    "  --background   the background trace check\n"
    "  --perturb X    changes the last peer before the game starts\n"
    "  --perturb-at T changes it at its tick T instead, while the peers run\n"
    "  --ticks T      rounds to run (0 to 100000, default 100)\n"
    "  --input        each peer's pad, from a seeded pattern, steers its guard\n"
    "  --shuffle SEED each round's deliveries in a seeded order per receiver\n"
    "  --delay N      the input delay in ticks (0 to 10)\n"
    "  --pause P@T    peer P pauses at its tick T for 30 rounds\n"
    "  --leave P@T    peer P leaves at its tick T (again for other peers; the host\n"
    "                 may leave, the lowest peer left then hosts; one must stay)\n"
    "  --record DIR   peer 0 records its input rows in DIR\n"
    "  --playback F   one local peer replays the recording F (exit 3 when it cannot)\n"
    "  --walkers N    N walkers (0 to 64) in every peer's world 0, peer i on i workers\n"
    "  --data DIR     where the walkers' rig and clip are (default: the source data)\n"
    "  --agents N     N walkers (1 to 200) in every world 0 pathing between seeded\n"
    "                 points of Worlds/NavTest, peer i's paths on 0, 2 or 8 workers\n"
    "  --avoidance    the agents avoid each other\n"
    "  --particle-workers N  every guard followed by a particle system, ticked on N\n"
    "                 \"Render\" workers (0 to 16); no hash changes\n"
    "  --particle-seed S     the particles' fixed seed (default 1)\n"
    "  --brawl N      N sword fighters (1 to 16) of each player's team in every world 0;\n"
    "                 A starts a team's swings, the stick turns it (also on playback)\n"
    "  --heroes       a player-controlled hero a player in every peer's world 0, on\n"
    "                 the pattern's pad (A runs); each peer prints their hash\n"
    "  --fx N         N effect spawners (0 to 64) looping Effects/Test/Nested in every\n"
    "                 world 0, on each peer's own effect manager\n"
    "  --level PATH   every peer's world 0 streams the level's terrain (a path under\n"
    "                 a data tree's Worlds folder, else under --data) around a scout\n"
    "Example: syncdemo --peers 3 --input --shuffle 1 --ticks 600\n";

int Usage() { return tool::BadUsage(); }

Component* New(const RTTIType* type) { return static_cast<Component*>(type->Create()); }

void Populate(Peer& peer, int index, bool localSound, int players) {
  if (localSound && index == 0) {
    peer.speaker = Entity::Create(Name::Static("Speaker"), &peer.local.World());
    peer.speaker->AddComponent(New(CoTransform::StaticType()));
    peer.speaker->AddComponent(New(CoSoundEmitter::StaticType()));
    peer.speaker->AddComponent(New(SdLocalView::StaticType()));
  }
  for (int i = 0; i < kGuards; ++i) {
    Entity* guard = Entity::Create(Name::Static("Guard"), &peer.local.World());
    peer.guards[i] = guard;
    guard->AddComponent(static_cast<Component*>(CoTransform::StaticType()->Create()));
    auto* controller = static_cast<SdGuard*>(SdGuard::StaticType()->Create());
    controller->m_player = i < players ? i : -1;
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

// The effect every spawner loops.
const char kSpawnerEffect[] = "Effects/Test/Nested.Effect";

// Spawners in a row, each with its own looping effect; the transform comes last,
// and its arrival starts the effect.
void PopulateEffects(Peer& peer, int count) {
  PeerEffects current(peer);
  RsRef<Effect> nested;
  nested.SetName(kSpawnerEffect);
  for (int i = 0; i < count; ++i) {
    Entity* spawner = Entity::Create(Name::Static("Spawner"), &peer.local.World());
    auto* effect = static_cast<CoEffect*>(CoEffect::StaticType()->Create());
    effect->m_effect = nested;
    effect->m_behavior = kEB_LoopOnComplete;
    spawner->AddComponent(effect);
    auto* transform = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    transform->SetLocalPosition(vec3{2.f * float(i), 0.f, 0.f});
    spawner->AddComponent(transform);
  }
}

// The resources the walkers and the spawners load: the data folder, read through
// a resource manager of the run's own; and the walkers' ground.
struct WalkerSetup {
  Rs_InstanceMgr* instances = nullptr;
  RsRef<Rig> rig;
  RsRef<AnimResource> walk;

  bool Open(const char* dataDir, bool walkers) {
    if (!tool::EnterDataFolder(dataDir)) return false;
    InitPlatformFileSystem();
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    if (!walkers) return true;
    rig.SetName("Characters/Walker/Walker");
    walk.SetName("Characters/Walker/Walk");
    if (rig.IsNull() || !rig.Get() || !BlendNode_Control::IsPlayable(walk)) {
      tool::Fail("the Walker's rig or Walk does not load from %s", dataDir);
      return false;
    }
    return true;
  }
  void Close() {
    rig = RsRef<Rig>();
    walk = RsRef<AnimResource>();
    if (!instances) return;
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    instances = nullptr;
    Rs_FreeAssetFilePool();
  }
};

// The streamed level's resources, read as loose files under its data tree.
struct LevelSetup {
  Rs_InstanceMgr* instances = nullptr;
  RsRef<LevelData> level;
  const LevelData* data = nullptr;

  bool Open(const char* dataDir, const char* path) {
    const char* worlds = strstr(path, "Worlds/");
    if (!worlds) {
      tool::Fail("%s: not inside a data tree's Worlds folder", path);
      return false;
    }
    const std::string root = worlds == path ? std::string(dataDir) : std::string(path, worlds - 1);
    File::SetReadRoot(root.c_str());
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    level.SetName(worlds);
    data = level.IsNull() ? nullptr : level.Get();
    if (!data || !terrain::TileManager::IsUsableSize(Size())) {
      tool::Fail("%s: the level does not load from %s", worlds, root.c_str());
      return false;
    }
    return true;
  }
  vec3 Size() const { return vec3{data->m_tileSize.x, data->m_scale.y, data->m_tileSize.y}; }
  int32_t Radius() const { return data->m_activeWindowSize < 1 ? 0 : 1; }
  // The physics box the level's worlds are made with: the live square and a unit more.
  Box3 Extents() const {
    const float half = float(Radius()) + 0.5f, e = 1.f, h = 1000.f;
    return Box3{{-half * Size().x - e, -h - e, -half * Size().z - e},
                {half * Size().x + e, h + e, half * Size().z + e}};
  }
  void Close() {
    data = nullptr;
    level = RsRef<LevelData>();
    if (!instances) return;
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    instances = nullptr;
  }
};

// The scout at the centre of tile (1, 1) and the tiles around it.
void PopulateLevel(Peer& peer, const LevelSetup& setup) {
  SimWorld& world = peer.local.World();
  peer.scout = Entity::Create(Name::Static("Scout"), &world);
  auto* transform = static_cast<CoTransform*>(New(CoTransform::StaticType()));
  peer.scout->AddComponent(transform);
  peer.scout->AddComponent(New(SdScout::StaticType()));
  const vec3 size = setup.Size();
  const vec3 start{size.x + setup.data->m_originOffset.x, 0.f,
                   size.z + setup.data->m_originOffset.y};
  transform->SetLocalTransform(quat{0, 0, 0, 1}, start);
  peer.tiles = new (kMem_Level) terrain::TileManager(setup.data, size, setup.Radius(),
                                                     setup.Radius() + 1, setup.Radius() ? 1 : 0);
  world.SetTileManager(peer.tiles);
  peer.tiles->StartAt(start);
  peer.tiles->FlushPendingTiles();
}

// After each tick: the tiles follow the scout.
void FollowScout(Peer& peer) {
  auto* transform = peer.scout ? peer.scout->GetComponent<CoTransform>() : nullptr;
  if (!peer.tiles || !transform) return;
  peer.tiles->Update(transform->GetWorldPosition(), true);
  peer.tiles->FlushPendingTiles();
}

void PrintTerrain(const Peer& peer) {
  if (!peer.tiles) return;
  const vec3 offset = peer.tiles->GetPhysicsOrigin();
  printf("peer %d terrain centre %d %d live %u recentres %u offset %g %g %g\n", peer.index,
         peer.tiles->CentreX(), peer.tiles->CentreZ(), peer.tiles->LiveCount(),
         peer.tiles->RecentreCount(), double(offset.x), double(offset.y), double(offset.z));
}

void PopulateWalkers(Peer& peer, int count, WalkerSetup& setup) {
  SimWorld& world = peer.local.World();
  if (physics::PhysicsWorld* physicsWorld = world.GetPhysicsWorld())
    physicsWorld->CreateBody(new btBoxShape(btVector3(100.0f, 1.0f, 100.0f)), 0.0f,
                             Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
  LegSetup legs[2];
  const char* const kSides[2][3] = {{"LThigh", "LShin", "LFoot"}, {"RThigh", "RShin", "RFoot"}};
  for (int side = 0; side < 2; ++side) {
    legs[side].m_hipJoint = Name(kSides[side][0]);
    legs[side].m_kneeJoint = Name(kSides[side][1]);
    legs[side].m_ankleJoint = Name(kSides[side][2]);
  }
  for (int i = 0; i < count; ++i) {
    Entity* walker = Entity::Create(Name::Static("Walker"), &world);
    auto* transform = static_cast<CoTransform*>(New(CoTransform::StaticType()));
    walker->AddComponent(transform);
    transform->SetLocalTransform(quat{0, 0, 0, 1},
                                 vec3{float(i % 8) * 2.0f, 0.0f, float(i / 8) * 3.0f});
    auto* skeleton = static_cast<CoSkeleton*>(New(CoSkeleton::StaticType()));
    skeleton->Init(setup.rig);
    walker->AddComponent(skeleton);
    BlendStack* stack = skeleton->GetBlendStack();
    if (!stack) continue;
    stack->AddNode(
        new BlendNode_Control(
            setup.walk, true, BlendNode_Control::RootMask(),
            BlendNode_Control::kRootRotation | BlendNode_Control::kRootTranslation, false),
        kAP_Movement, 0.2f, 0.2f);
    auto* look = new BlendNode_LookAt(Name("Head"), {0, 0, 1}, {0, 1, 0});
    look->m_targetInWorld = true;
    look->m_targetIsDirection = false;
    look->m_target = {4.0f, 1.7f, 30.0f};
    stack->AddNode(look, kAP_HeadLook, 0.0f, 0.2f);
    stack->AddNode(new BlendNode_FootIK(legs, 2, true, true), kAP_FootIK, 0.0f, 0.2f);
  }
}

// The heroes' controls: the pattern's A runs, its sticks move.
const ControllerConfig& HeroControls() {
  static const ControllerConfig config = [] {
    ControllerConfig c;
    c.m_stickInputs[kSI_Move] = 0;
    c.m_stickInputs[kSI_Look] = 1;
    c.m_buttonInputs[kBI_Run] = BUTTON_A;
    return c;
  }();
  return config;
}

// A hero a player: a transform, a team, health and the player controller on the
// pattern's pad, each in its own place.
void PopulateHeroes(Peer& peer, int players) {
  SimWorld& world = peer.local.World();
  for (int i = 0; i < players; ++i) {
    Entity* hero = Entity::Create(Name::Static("Hero"), &world);
    auto* transform = static_cast<CoTransform*>(New(CoTransform::StaticType()));
    hero->AddComponent(transform);
    transform->SetLocalTransform(quat{0, 0, 0, 1}, vec3{float(i) * 3.0f, 0.0f, 0.0f});
    hero->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
    hero->AddComponent(New(CoDamageable::StaticType()));
    auto* driver = static_cast<SdHeroDriver*>(New(SdHeroDriver::StaticType()));
    driver->m_player = i;
    hero->AddComponent(driver);
    auto* controller =
        static_cast<CoControllerTrelPlayer*>(New(CoControllerTrelPlayer::StaticType()));
    controller->m_controlsOverride = &HeroControls();
    hero->AddComponent(controller);
  }
}

// What the heroes' controllers decided: their states, stamina, running and
// potions, in the world's order.
uint32_t HashHeroes(Peer& peer) {
  uint32_t h = 2166136261u;
  auto mix = [&](const void* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(bytes)[i]) * 16777619u;
  };
  Array<Component*> heroes(kMem_Temp1);
  SimWorld::CollectComponents(heroes, peer.local.World(), CoControllerTrelPlayer::StaticType());
  for (Component* c : heroes) {
    auto* hero = static_cast<CoControllerTrelPlayer*>(c);
    const KQ::State* state = hero->CurrentState();
    const char* name = state ? state->GetType()->GetName().CStr() : "";
    mix(name, strlen(name));
    mix(&hero->m_stamina, sizeof hero->m_stamina);
    mix(&hero->m_running, sizeof hero->m_running);
    mix(&hero->m_potions, sizeof hero->m_potions);
  }
  return h;
}

// The brawlers' shapes: a body of 0.6 x 2 x 0.6 and a blade of 1.2 under a
// compound of one child, made once for every world.
struct BrawlShapes {
  btBoxShape body{btVector3(0.3f, 1.f, 0.3f)};
  btBoxShape blade{btVector3(0.05f, 0.05f, 0.6f)};
  btCompoundShape sword{true, 1};
  PhysicsRigidBody bodyRecord;
  PhysicsRigidBody swordRecord;
  BrawlShapes() {
    btTransform t;
    t.setIdentity();
    sword.addChildShape(t, &blade);
    bodyRecord.m_pBtShape = &body;
    swordRecord.m_pBtShape = &sword;
  }
};
BrawlShapes& Shapes() {
  static BrawlShapes shapes;
  return shapes;
}

// The players' teams in turn round one ring, every fighter facing its centre.
void PopulateBrawl(Peer& peer, int perTeam, int teams) {
  SimWorld& world = peer.local.World();
  static const TeamType kTeams[] = {
      kTEAM_Player0,         kTEAM_Player1,        kTEAM_Hostile,       kTEAM_Small_Predator,
      kTEAM_Medium_Predator, kTEAM_Large_Predator, kTEAM_Huge_Predator, kTEAM_Flora};
  const int count = perTeam * teams;
  // Neighbours 1.4 apart along the ring.
  const float radius = 0.7f / std::sin(3.14159265f / float(count < 3 ? 3 : count));
  for (int i = 0; i < count; ++i) {
    const int team = i % teams;
    const float angle = 360.f * float(i) / float(count);
    quat facing;
    quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, angle + 180.f});
    vec3 at;
    quat::Rotate(at, vec3{0.f, 0.f, radius}, facing);
    at = vec3{-at.x, 1.f, -at.z};
    Entity* fighter = Entity::Create(Name::Static("Brawler"), &world);
    auto* body = static_cast<CoPhysicsRigidBody*>(New(CoPhysicsRigidBody::StaticType()));
    body->UseRecord(&Shapes().bodyRecord);
    body->SetFixed(true);
    body->SetCollisionLayer(kLAYER_Breakable);
    body->SetLocalTransform(facing, at);
    fighter->AddComponent(body);
    fighter->AddComponent(new (kMem_Entity) CoTeam(kTeams[team % 8]));
    fighter->AddComponent(New(CoDamageable::StaticType()));
    auto* inventory = static_cast<CoInventory*>(New(CoInventory::StaticType()));
    fighter->AddComponent(inventory);
    auto* controller = static_cast<CoDemoFighter*>(New(CoDemoFighter::StaticType()));
    controller->m_hand = vec3{0.f, 0.f, 0.8f};
    fighter->AddComponent(controller);
    auto* driver = static_cast<SdBrawlDriver*>(New(SdBrawlDriver::StaticType()));
    driver->m_player = team;
    fighter->AddComponent(driver);
    Entity* sword = Entity::Create(Name::Static("Sword"), &world);
    sword->AddComponent(New(CoTransform::StaticType()));
    auto* weapon = static_cast<CoWeapon*>(New(CoWeapon::StaticType()));
    weapon->UseRigidBodyRecord(&Shapes().swordRecord);
    weapon->m_meleeDamage = 12.f;
    weapon->SetSubdivide(30.f);
    sword->AddComponent(weapon);
    inventory->SetSlot(kSLOT_Melee, sword);
    inventory->EquipSlot(kSLOT_Melee, false);
  }
}

// The fighters that died: those made less those still alive (a dead body may
// already be gone).
uint32_t BrawlDeaths(Peer& peer, int perTeam, int teams) {
  Array<Component*> bodies(kMem_Temp1);
  SimWorld::CollectComponents(bodies, peer.local.World(), CoDamageable::StaticType());
  uint32_t alive = 0;
  for (Component* c : bodies) alive += static_cast<CoDamageable*>(c)->IsDead() ? 0u : 1u;
  const uint32_t made = uint32_t(perTeam * teams);
  return made > alive ? made - alive : 0u;
}

// The melee hits every weapon of the world applied.
uint32_t BrawlHits(Peer& peer) {
  Array<Component*> weapons(kMem_Temp1);
  SimWorld::CollectComponents(weapons, peer.local.World(), CoWeapon::StaticType());
  uint32_t hits = 0;
  for (Component* c : weapons) hits += static_cast<CoWeapon*>(c)->GetAppliedHitCount();
  return hits;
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

// The seeded pad pattern of a peer's player: A pressed now and then, sticks moving.
void PatternPad(void* user, PadState& out) {
  Peer& peer = *static_cast<Peer*>(user);
  const uint32_t roll = peer.pads.NextUInt32();
  out.buttons[BUTTON_A] = roll % 3 == 0 ? 255 : 0;
  out.axes[0] = int8_t(int(roll >> 8 & 0xFF) % 255 - 127);
  out.axes[1] = int8_t(int(roll >> 16 & 0x7F) - 63);
}

void NoteRemoved(void* user, DeterministicGateway&, int player, int64_t row) {
  const Peer& peer = *static_cast<const Peer*>(user);
  printf("peer %d removed player %d after row %lld\n", peer.index, player,
         static_cast<long long>(row));
}

void PrintWords(const char* label, const uint32_t* words, uint32_t count) {
  printf("  %s (%u):", label, count);
  for (uint32_t i = 0; i < count; ++i) printf(" %08x", words[i]);
  printf("\n");
}

uint32_t Mismatches(Peer& peer) {
  DeterministicGateway& gateway = peer.local.Gateway();
  return gateway.GetMismatchCount() + (gateway.GetSyncManager().IsDesyncReported() ? 1u : 0u);
}

// Peer i's agents ask their paths on 0, 2 or 8 "Path" workers.
void PopulateAgents(Peer& peer, const Options& options, int index) {
  static const int kPathWorkers[3] = {0, 2, 8};
  peer.agents = std::make_unique<PeerAgents>();
  peer.agents->Populate(peer.local.World(), options.agents, options.avoidance,
                        kPathWorkers[index % 3]);
}

void PrintPeer(Peer& peer) {
  DeterministicGateway& gateway = peer.local.Gateway();
  SyncManager& sync = gateway.GetSyncManager();
  const char* state = gateway.IsStopped() ? "stopped" : (peer.stepped < 1 ? "held" : "running");
  if (!gateway.IsStopped() && sync.GetChecksumEnabled() && !sync.IsInSync()) state = "held";
  if (peer.left) state = "left";
  printf("peer %d: %u ticks, gateway %s\n", peer.index, peer.local.World().GetTotalTicks(), state);
  const Array<uint32_t>& sent = gateway.GetSentChecksums();
  for (uint32_t i = 0; i + 1 < sent.Count(); i += 2)
    printf("  tick checksum %u: %08x\n", sent[i], sent[i + 1]);
  Array<uint32_t> words(kMem_Network);
  words.Add(sync.GetTraceHash());
  sync.ComputeWorldChecksums(words);
  PrintWords("world words", words.Data(), words.Count());
  for (int from = 0; from < NetSessionSetup::kMaxPeers; ++from)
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

// The checksum line of a tick that is a multiple of 30, once.
void PrintTickHash(Peer& peer) {
  uint32_t tick = 0, value = 0;
  if (!peer.local.Gateway().GetLastStepChecksum(&tick, &value)) return;
  if (tick < DeterministicGateway::kChecksumInterval ||
      tick % DeterministicGateway::kChecksumInterval != 0 || tick <= peer.printedTick)
    return;
  peer.printedTick = tick;
  printf("peer %d world 0 tick %u hash %08x\n", peer.index, tick, value);
}

void Step(Peer& peer, const Options& options, Perturb perturb, NetSession* session) {
  if (peer.left) return;
  SimWorld& world = peer.local.World();
  DeterministicGateway& gateway = peer.local.Gateway();
  if (peer.speaker && world.GetTotalTicks() == kSpeakerQuiet)
    peer.speaker->DestroyComponentOfClass(CoSoundEmitter::StaticType());
  if (options.switchAt > 0 && world.GetTotalTicks() == options.switchAt)
    gateway.GetSyncManager().SetChecksumEnabled(true);
  if (options.pause.peer == peer.index && long(world.GetTotalTicks()) == options.pause.tick &&
      peer.pauseRounds < 0) {
    gateway.PushPause();
    peer.pauseRounds = kPauseRounds;
  } else if (peer.pauseRounds > 0 && --peer.pauseRounds == 0) {
    gateway.ReleasePause(false);
  }
  if (peer.perturbAt >= 0 && long(world.GetTotalTicks()) == peer.perturbAt) {
    ApplyPerturbation(peer, perturb);
    peer.perturbAt = -1;
  }
  if (session && peer.leaveAt >= 0 && long(world.GetTotalTicks()) >= peer.leaveAt) {
    peer.left = peer.unannounced = true;
    session->GetEndpoint(peer.index).SetConnected(false);
    return;
  }
  {
    PeerEffects current(peer);
    if (peer.local.Advance()) {
      ++peer.stepped;
      FollowScout(peer);
      if (peer.agents) peer.agents->Tend();
    }
  }
  PrintTickHash(peer);
}

// The peer's effects end while its entities still exist (they hold references to
// them), then the world goes, then its manager.
void DeletePeer(Peer* peer) {
  std::unique_ptr<EffectManager> effects = std::move(peer->effects);
  if (effects) {
    EffectManager* was = EffectManager::MakeCurrent(effects.get());
    effects->ClearAll();
    delete peer;
    EffectManager::MakeCurrent(was);
  } else {
    delete peer;
  }
}

uint32_t NextShuffle(void* user) { return static_cast<Random*>(user)->NextUInt32(); }

// The guards' particle systems: a steady puff that follows each guard.
struct GuardParticles {
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<TaskDispatcher> group;
  std::unique_ptr<ParticleSystemData> data;
  bool on = false;

  bool Start(int workers, uint64_t seed) {
    RegisterParticleSystemResource();
    static const char kText[] =
        "ParticleSystemData { DurationType = kDURATION_Infinite; Duration = 1; "
        "EmitterType = kEMITTER_Sphere; "
        "ParticleRate = AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = 20; "
        "Tangent = 0; Variance = 0; } ]; }; "
        "ParticleLifetime = AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = 1; "
        "Tangent = 0; Variance = 0.5; } ]; }; "
        "InitialSpeed = AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = 2; "
        "Tangent = 0; Variance = 1; } ]; }; "
        "ScaleX = AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = 0.2; "
        "Tangent = 0; Variance = 0; } ]; }; }";
    data.reset(ReadParticleSystemText(kText, uint32_t(sizeof kText - 1), "syncdemo.Prtcl"));
    if (!data) return false;
    if (workers > 0) {
      pool = std::make_unique<ThreadPool>(workers, nullptr, nullptr, nullptr, "Render");
      group = std::make_unique<TaskDispatcher>(pool.get(), 1, ThreadPool::kPriorityHigh, 0);
    }
    on = ParticleManager::Init(group.get(), ParticleSeeds(seed));
    return on;
  }
  void Follow(Peer& peer) {
    ParticleManager& m = *ParticleManager::Get();
    // Updates a world step left running read the placements changed here.
    m.WaitForUpdates();
    for (int i = 0; i < kGuards; ++i) {
      auto* t = peer.guards[i] ? peer.guards[i]->GetComponent<CoTransform>() : nullptr;
      if (!t) continue;
      ParticleSystemInstance* s = m.Resolve(peer.systems[i]);
      if (!s) {
        ParticleSystemPlacement p;
        p.borrowedData = data.get();
        p.position = t->GetWorldPosition();
        peer.systems[i] = *m.CreateSystem(p);
        s = m.Resolve(peer.systems[i]);
        if (s) s->state = kPSS_Running;
      } else {
        s->SetTransform(t->GetWorldPosition(), s->rotation);
      }
    }
  }
  // A frame of the round: every system updated, on the workers when there are some.
  void Frame(float dt) {
    ParticleManager& m = *ParticleManager::Get();
    m.WaitForUpdates();
    TickParticleSystems(m.LiveSystems(), dt, false, true);
    m.SetLastTimeStep(dt);
    m.PostUpdate();
  }
  void Stop() {
    if (on) {
      const ParticleManager& m = *ParticleManager::Get();
      uint32_t live = 0;
      for (const ParticleSystemInstance* s : const_cast<ParticleManager&>(m).LiveSystems())
        live += s->count;
      printf("particles: %u systems, %u particles\n",
             const_cast<ParticleManager&>(m).LiveSystems().Count(), live);
      ParticleManager::Shutdown();
    }
    on = false;
    group.reset();
    pool.reset();
  }
};

// The host's session tells the others who left since the last delivery; when the
// host itself left, the session has handed it to the lowest peer still there.
void AnnounceDepartures(NetSession& session, Peer** peer, int peers) {
  for (int i = 0; i < peers; ++i) {
    if (!peer[i]->unannounced || session.GetHost() < 0) continue;
    peer[i]->unannounced = false;
    NetMsgSyncRequest request;
    request.m_player = i;
    session.GetEndpoint(session.GetHost()).Broadcast(request);
  }
}

void Deliver(NetSession& session, int peers, Random* shuffle) {
  if (shuffle)
    for (int i = 0; i < peers; ++i) session.GetEndpoint(i).InterleaveInbox(&NextShuffle, shuffle);
  session.PumpAll();
}

int Run(int peers, const Options& options, Perturb perturb, uint32_t ticks) {
  NetSessionSetup setup;
  setup.sessionId = kSessionId;
  setup.peerCount = peers;
  for (int i = 0; i < peers; ++i) setup.development[i] = true;
  NetSession* session = NetSession::Create(setup);
  if (!session) return 1;
  AddSyncExcludedClass("SdLocalView");
  WalkerSetup walkerSetup;
  if ((options.walkers > 0 || options.fx > 0) &&
      !walkerSetup.Open(options.data, options.walkers > 0)) {
    walkerSetup.Close();
    delete session;
    return 1;
  }
  AgentLevel agentLevel;
  if (options.agents > 0 && !agentLevel.Open(options.data)) {
    walkerSetup.Close();
    delete session;
    return 1;
  }
  LevelSetup levelSetup;
  if (options.level) {
    if (!levelSetup.Open(options.data, options.level)) {
      levelSetup.Close();
      walkerSetup.Close();
      delete session;
      return 1;
    }
    // The worlds are made with the level's box.
    SimulationManager::Instance().SetWorldExtents(levelSetup.Extents());
  }
  // Each world takes the worker count set when it is made: with walkers, peer i
  // runs its skeletons on i workers.
  const int defaultWorkers = SimWorld::GetSimWorkerCount();
  Peer** peer = new Peer*[peers];
  for (int i = 0; i < peers; ++i) {
    if (options.walkers > 0) SimWorld::SetSimWorkerCount(i);
    peer[i] = new Peer;
    if (options.fx > 0) peer[i]->effects = EffectManager::MakeOwn();
  }
  SimWorld::SetSimWorkerCount(defaultWorkers);
  int status = 0;
  for (int i = 0; i < peers; ++i) {
    Peer& p = *peer[i];
    p.index = i;
    p.pads.Seed(uint32_t(i + 1) * 7919u);
    Populate(p, i, options.localSound, peers);
    if (options.walkers > 0) PopulateWalkers(p, options.walkers, walkerSetup);
    if (options.agents > 0) PopulateAgents(p, options, i);
    if (options.heroes) PopulateHeroes(p, peers);
    if (options.fx > 0) PopulateEffects(p, options.fx);
    if (options.brawl > 0) PopulateBrawl(p, options.brawl, peers);
    if (options.level) PopulateLevel(p, levelSetup);
    if (i == peers - 1 && options.perturbAt < 0) ApplyPerturbation(p, perturb);
    if (i == peers - 1) p.perturbAt = options.perturbAt;
    for (int n = 0; n < options.leaveCount; ++n)
      if (options.leaves[n].peer == i) p.leaveAt = options.leaves[n].tick;
    p.local.Join(*session, i, peers);
    if (options.delay > 0) {
      // The session's delay: the gateway starts with it and keeps aiming at it.
      p.local.Gateway().SetInputDelay(options.delay);
      p.local.Gateway().SetWantedDelay(options.delay);
    }
    if (options.input) p.local.SetPadReader(&PatternPad, &p);
    p.local.Gateway().SetRemovedHook(&NoteRemoved, &p);
    p.local.Sync().SetChecksumEnabled(options.full);
    p.local.Sync().SetBackgroundEnabled(options.background);
  }
  // The record folder is one under the write root: the folder asked for becomes
  // the write root itself.
  if (options.record) File::SetWriteRoot(options.record);
  if (options.record && !peer[0]->local.Gateway().StartRecording("")) status = 1;
  Random shuffle(options.shuffleSeed);
  GuardParticles particles;
  if (options.particleWorkers >= 0 &&
      !particles.Start(options.particleWorkers, options.particleSeed))
    status = 1;
  for (uint32_t round = 0; round < ticks && status == 0; ++round) {
    if (particles.on) {
      for (int i = 0; i < peers; ++i) particles.Follow(*peer[i]);
      particles.Frame(1.f / 30.f);
    }
    if (options.ahead) {
      Step(*peer[peers - 1], options, perturb, session);
      AnnounceDepartures(*session, peer, peers);
      Deliver(*session, peers, options.shuffle ? &shuffle : nullptr);
    }
    for (int i = 0; i < (options.ahead ? peers - 1 : peers); ++i)
      Step(*peer[i], options, perturb, session);
    AnnounceDepartures(*session, peer, peers);
    Deliver(*session, peers, options.shuffle ? &shuffle : nullptr);
  }
  particles.Stop();
  peer[0]->local.Gateway().CloseRecording();
  char full[48];
  if (options.switchAt > 0) snprintf(full, sizeof full, "on from tick %u", options.switchAt);
  else snprintf(full, sizeof full, "%s", options.full ? "on" : "off");
  char when[32] = "";
  if (perturb != Perturb::kNone && options.perturbAt >= 0)
    snprintf(when, sizeof when, " at tick %ld", options.perturbAt);
  printf("syncdemo: %d peers, full check %s, background check %s, perturbed: %s%s\n", peers, full,
         options.background ? "on" : "off",
         perturb == Perturb::kWorld       ? "world generator of the last peer"
         : perturb == Perturb::kSecond    ? "second generator of the last peer"
         : perturb == Perturb::kComponent ? "a guard's state on the last peer"
                                          : "nothing",
         when);
  if (options.ahead || options.localSound)
    printf("last peer half a tick ahead: %s; speaker on peer 0 and tides: %s\n",
           options.ahead ? "yes" : "no", options.localSound ? "yes" : "no");
  if (options.walkers > 0)
    printf("walkers: %d in every world 0, peer i on i workers\n", options.walkers);
  if (options.agents > 0)
    printf("agents: %d in every world 0%s, peer i on 0, 2 or 8 Path workers\n", options.agents,
           options.avoidance ? " avoiding each other" : "");
  printf("layout: %u groups checked, %u words\n", peer[0]->local.Sync().GetGroupCount(),
         peer[0]->local.Sync().GetLayoutWordCount());
  for (int i = 0; i < peers; ++i) PrintPeer(*peer[i]);
  for (int i = 0; i < peers; ++i) printf("peer %d mismatches %u\n", i, Mismatches(*peer[i]));
  for (int i = 0; i < peers; ++i)
    if (peer[i]->agents) peer[i]->agents->Print(i);
  if (options.heroes)
    for (int i = 0; i < peers; ++i) printf("peer %d heroes %08x\n", i, HashHeroes(*peer[i]));
  if (options.fx > 0)
    for (int i = 0; i < peers; ++i)
      printf("peer %d fx created %u\n", i, peer[i]->effects->CreatedCount());
  if (options.brawl > 0)
    for (int i = 0; i < peers; ++i)
      printf("peer %d brawl hits %u deaths %u\n", i, BrawlHits(*peer[i]),
             BrawlDeaths(*peer[i], options.brawl, peers));
  for (int i = 0; i < peers; ++i) PrintTerrain(*peer[i]);
  for (int i = 0; i < peers; ++i) DeletePeer(peer[i]);
  delete[] peer;
  delete session;
  walkerSetup.Close();
  levelSetup.Close();
  return status;
}

int Playback(const char* file, uint32_t ticks, const Options& options) {
  AddSyncExcludedClass("SdLocalView");
  WalkerSetup data;
  if (options.fx > 0 && !data.Open(options.data, false)) {
    data.Close();
    return 1;
  }
  LevelSetup levelSetup;
  if (options.level) {
    if (!levelSetup.Open(options.data, options.level)) {
      levelSetup.Close();
      return 1;
    }
    SimulationManager::Instance().SetWorldExtents(levelSetup.Extents());
  }
  AgentLevel agentLevel;
  if (options.agents > 0 && !agentLevel.Open(options.data)) return 1;
  Peer* peer = new Peer;
  Peer& p = *peer;
  if (options.fx > 0) p.effects = EffectManager::MakeOwn();
  p.local.JoinLocal(1);
  DeterministicGateway& gateway = p.local.Gateway();
  int status = 0;
  if (!gateway.StartPlayback("", file)) status = kBadRecording;
  // The setup comes from the recording at the game's start.
  gateway.Tick();
  if (gateway.IsPlaybackFailed()) status = kBadRecording;
  if (status == 0) {
    Populate(p, 0, false, gateway.GetNumPlayers());
    if (options.agents > 0) PopulateAgents(p, options, 0);
    if (options.fx > 0) PopulateEffects(p, options.fx);
    if (options.brawl > 0) PopulateBrawl(p, options.brawl, gateway.GetNumPlayers());
    if (options.level) PopulateLevel(p, levelSetup);
    for (uint32_t round = 0; round < ticks; ++round) {
      {
        PeerEffects current(p);
        if (p.local.Advance()) {
          ++p.stepped;
          FollowScout(p);
          if (p.agents) p.agents->Tend();
        }
      }
      PrintTickHash(p);
      if (gateway.IsPlaybackFailed()) {
        status = kBadRecording;
        break;
      }
    }
  }
  printf("syncdemo: playback of %s, %d players, %u ticks\n", file, gateway.GetNumPlayers(),
         p.local.World().GetTotalTicks());
  if (gateway.GetPlaybackMismatch())
    printf("peer 0 first differing tick %u\n", gateway.GetFirstMismatchTick());
  printf("peer 0 mismatches %u\n", Mismatches(p));
  if (p.agents) p.agents->Print(0);
  if (options.fx > 0) printf("peer 0 fx created %u\n", p.effects->CreatedCount());
  if (options.brawl > 0)
    printf("peer 0 brawl hits %u deaths %u\n", BrawlHits(p),
           BrawlDeaths(p, options.brawl, int(gateway.GetNumPlayers())));
  PrintTerrain(p);
  DeletePeer(peer);
  data.Close();
  levelSetup.Close();
  return status;
}

bool ReadPeerTick(const char* text, PeerTick& out) {
  char* end = nullptr;
  const long peer = strtol(text, &end, 10);
  if (end == text || *end != '@') return false;
  const char* tick = end + 1;
  const long at = strtol(tick, &end, 10);
  if (end == tick || *end || peer < 0 || peer >= NetSessionSetup::kMaxPeers || at < 0 ||
      at > 100000)
    return false;
  out.peer = int(peer);
  out.tick = at;
  return true;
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
    } else if (strcmp(argv[i], "--input") == 0) {
      options.input = true;
    } else if (strcmp(argv[i], "--shuffle") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long seed = strtol(text, &end, 10);
      if (end == text || *end || seed < 0 || seed > 0x7FFFFFFF) return Usage();
      options.shuffle = true;
      options.shuffleSeed = uint32_t(seed);
    } else if (strcmp(argv[i], "--delay") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long delay = strtol(text, &end, 10);
      if (end == text || *end || delay < 0 || delay > DeterministicGateway::kMaxDelay)
        return Usage();
      options.delay = int(delay);
    } else if (strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
      if (!ReadPeerTick(argv[++i], options.pause)) return Usage();
    } else if (strcmp(argv[i], "--leave") == 0 && i + 1 < argc) {
      PeerTick leave;
      if (!ReadPeerTick(argv[++i], leave)) return Usage();
      // Each peer leaves once.
      for (int n = 0; n < options.leaveCount; ++n)
        if (options.leaves[n].peer == leave.peer) return Usage();
      options.leaves[options.leaveCount++] = leave;
    } else if (strcmp(argv[i], "--perturb-at") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      options.perturbAt = strtol(text, &end, 10);
      if (end == text || *end || options.perturbAt < 0 || options.perturbAt > 100000)
        return Usage();
    } else if (strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
      options.record = argv[++i];
    } else if (strcmp(argv[i], "--playback") == 0 && i + 1 < argc) {
      options.playback = argv[++i];
    } else if (strcmp(argv[i], "--fx") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long fx = strtol(text, &end, 10);
      if (end == text || *end || fx < 0 || fx > 64) return Usage();
      options.fx = int(fx);
    } else if (strcmp(argv[i], "--heroes") == 0) {
      options.heroes = true;
    } else if (strcmp(argv[i], "--brawl") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long n = strtol(text, &end, 10);
      if (end == text || *end || n < 1 || n > 16) return Usage();
      options.brawl = int(n);
    } else if (strcmp(argv[i], "--walkers") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long walkers = strtol(text, &end, 10);
      if (end == text || *end || walkers < 0 || walkers > 64) return Usage();
      options.walkers = int(walkers);
    } else if (strcmp(argv[i], "--agents") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      char* end = nullptr;
      const long agents = strtol(text, &end, 10);
      if (end == text || *end || agents < 1 || agents > 200) return Usage();
      options.agents = int(agents);
    } else if (strcmp(argv[i], "--avoidance") == 0) {
      options.avoidance = true;
    } else if (strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      options.data = argv[++i];
    } else if (strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      options.level = argv[++i];
    } else if (strcmp(argv[i], "--particle-workers") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long workers = strtol(text, &end, 10);
      if (end == text || *end || workers < 0 || workers > 16) return Usage();
      options.particleWorkers = int(workers);
    } else if (strcmp(argv[i], "--particle-seed") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const unsigned long long seed = strtoull(text, &end, 10);
      if (end == text || *end || *text == '-') return Usage();
      options.particleSeed = seed;
      if (options.particleWorkers < 0) options.particleWorkers = 0;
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
  if (ticks < 0 || ticks > 100000) return Usage();
  if (options.playback) {
    if (peers != 0 || options.walkers > 0 || options.heroes) return Usage();
  } else if (peers < NetSessionSetup::kMinPeers || peers > NetSessionSetup::kMaxPeers ||
             (options.full && switchAt > 0) || options.pause.peer >= peers ||
             options.leaveCount >= peers || (options.perturbAt >= 0 && perturb == Perturb::kNone)) {
    return Usage();
  }
  for (int n = 0; n < options.leaveCount; ++n)
    if (options.leaves[n].peer >= peers) return Usage();
  options.switchAt = uint32_t(switchAt);
  if (!RegisterClasses("syncdemo", kDemoClasses)) return 1;
  // Only runs with heroes know the driver: its group would change every other
  // run's layout.
  static const RTTIClassEntry kHeroClasses[] = {RTTI_CLASS_ENTRY(SdHeroDriver)};
  if (options.heroes && !RegisterClasses("syncdemo heroes", kHeroClasses)) return 1;
  static const RTTIClassEntry kBrawlClasses[] = {RTTI_CLASS_ENTRY(SdBrawlDriver)};
  if (options.brawl > 0 && !RegisterClasses("syncdemo brawl", kBrawlClasses)) return 1;
  static const RTTIClassEntry kLevelClasses[] = {RTTI_CLASS_ENTRY(SdScout)};
  if (options.level && !RegisterClasses("syncdemo level", kLevelClasses)) return 1;
  // Walkers read their rig as munged assets, the level as loose files: one at a time.
  if (options.level && options.walkers > 0) return Usage();
  if ((options.level || options.walkers > 0) && options.agents > 0) return Usage();
  if (options.avoidance && options.agents == 0) return Usage();
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  if (options.fx > 0) {
    InitEffectsGlobals();
    SimServices services = SimServices::Get();
    services.rulesTick = &TickPeerEffects;
    SimServices::Set(services);
  }
  const int status = options.playback ? Playback(options.playback, uint32_t(ticks), options)
                                      : Run(peers, options, perturb, uint32_t(ticks));
  sim.Shutdown();
  return status;
}
