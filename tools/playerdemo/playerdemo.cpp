// playerdemo stance NAME [--data DIR]: reads the stance NAME (a resource name
// such as "Characters/Hero/Ground", the file DIR/Unmunged/NAME.Stnce) as the game
// does and prints one line "ATTRIBUTE VALUE" per attribute in the order the
// stance registers them: lists and fixed arrays as their values in order, flags
// as true or false. A stance that does not read: one line naming the file and
// the problem, exit 1.
// playerdemo walk SCRIPT [--noise N] [--cameras K] [--data DIR]: the prototype
// "Hero" on a flat ground in world 0, driven by SCRIPT's lines "TICK move X Z"
// (the move input), "TICK face X Z" (a facing direction; "face 0 0" lets go)
// and "TICK drop H" (lifted H metres), "#" starting a comment. Prints what its
// locomotion starts ("tick T stance NAME", "turn ANIM rate R", "stop ANIM",
// "idle ANIM loops L", "blink", "land ANIM", "cue NAME"), every 30 ticks "tick T
// pos X Y Z yaw A speed S", and last "hash H" over the body's place and
// velocity and the blend stack's weights and times. --noise N churns the heap
// between ticks and --cameras K adds K cameras of different views and
// viewports: neither may change what is printed. A bad line: "FILE:LINE:
// reason", exit 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeindex>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ToolCli.h"
#include "anim/BlendCombinators.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "player/CoLocomotionCharacter.h"
#include "player/PlayerStartup.h"
#include "reflect/RTTIPrototype.h"
#include "rules/GameRules.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Domain.h"
#include "world/GameSession.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "effects/EffectManager.h"
#include "player/Stance.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "player/control/PlayerControlStartup.h"
#include "input/PadState.h"
#include "script/LuaScriptState.h"
#include <lua.hpp>
#include "combat/CoDamageable.h"
#include "world/CoTransform.h"
#include "world/components/CoPlayerStart.h"
#include "reflect/Attribute.h"
#include "reflect/TextOutputDataStream.h"
#include "camera/CoGameCameraController.h"
#include "combat/CoWeapon.h"
#include "gameplay/inventory/CoInventory.h"
#include "player/combo/ComboAnimAction.h"
#include "player/combo/ComboData.h"
#include "reflect/EnumRegistry.h"
#include "world/CoTeam.h"
#include "world/EntityMessages.h"
#include "world/EntityRef.h"

namespace {

// main hands this text to tool::SetUsage before it looks at the arguments. Nothing derives it from
// the parsing, so an option added or changed in main or FightCommand has to be changed here as
// well.
const char kUsage[] =
    "Usage: playerdemo stance NAME [--data DIR]\n"
    "       playerdemo walk SCRIPT [--noise N] [--cameras K] [--data DIR]\n"
    "  stance  prints the stance NAME of DIR (data by default), one attribute a line\n"
    "  walk    runs the hero on flat ground from SCRIPT's lines TICK move|face X Z and\n"
    "          TICK drop H, printing what its locomotion starts\n"
    "       playerdemo attrs | states\n"
    "       playerdemo run PAD [--proto P] [--drop H] [--damage TICK:AMOUNT] [--heroes N]\n"
    "                      [--boss] [--noise N] [--record F | --playback F] [--data DIR]\n"
    "  attrs   the player controller's tuning attributes in order, with types, defaults, help\n"
    "  states  the player states this build has, numbered in their creation order\n"
    "       playerdemo lock|block|aim PAD [--at X Z ...] [--attack TICK:TYPE[:RELATION[:DEALT]]]\n"
    "                      [--stamina S] [--kill TICK] [--noise N] [--data DIR]\n"
    "  lock    the hero uses a post that allows the lock, dummies at X Z from its start\n"
    "  block   blows from the first dummy at TICK (relation 2 hostile, 1 allied, 0 neutral)\n"
    "  aim     the hero holds a ranged weapon in its three charge slots\n"
    "       playerdemo script FILE [--proto P] [--heroes N] [--boss] [--data DIR]\n"
    "  run     heroes under player control at the demo level's start, driven by PAD's lines\n"
    "          TICK BUTTON down|up and TICK stick S X Y, printing what the controller does\n"
    "  script  runs the Lua FILE in the game's script state beside the heroes (Hero1 ...),\n"
    "          then 150 ticks, printing as run does\n"
    "       playerdemo fight PAD [--dummies N | --at X Z ...] [--dummy PROTO] [--seed S]\n"
    "                        [--noise N] [--network] [--record F | --playback F] [--data DIR]\n"
    "  fight   the hero with its axe before practice dummies (one 1.5 ahead, or N in a\n"
    "          row, or one at each --at X Z from the hero; of the prototype PROTO, Dummy\n"
    "          by default), driven by PAD as run is, printing its states, actions, moves,\n"
    "          damage windows, hits, pauses, announcements, kill cameras and time scales;\n"
    "          --network plays it in a network game's session\n"
    "Example: playerdemo stance Characters/Hero/Empty\n";

// The attribute's text with its brackets and separators as single spaces, and
// the slot names of keyed arrays left out: "<0,1>" is "0 1".
std::string PlainValue(const char* text) {
  // One pass copies the text and turns each bracket or separator into a space, unless the result
  // is empty or already ends in one. So "<<0,1>,<2,3>>" gives "0 1 2 3": the "<<" at the front
  // adds nothing, ">,<" adds one space, and the trailing space is popped at the end.
  std::string out;
  const char* p = text;
  while (*p) {
    const char c = *p;
    // A slot name can only begin at the start of the text or right after a separator, so a k in
    // the middle of a word is copied as it is. The strchr for '=' is only a quick test; the scan
    // below decides.
    if (c == 'k' && strchr(p, '=') && (p == text || strchr("{;, ", p[-1]))) {
      // The scan stops at ';' or '}' so that an '=' belonging to a later slot is not taken for
      // this one. For "{kA=1;kB=2}" it jumps past "kA=" and then "kB=", which leaves "1 2". A word
      // starting with k that has no '=' of its own falls through and is copied.
      const char* eq = p;
      while (*eq && *eq != '=' && *eq != ';' && *eq != '}') ++eq;
      if (*eq == '=') {
        p = eq + 1;
        if (!out.empty() && out.back() != ' ') out += ' ';
        continue;
      }
    }
    if (strchr("<>[]{},;", c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
    ++p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Numbers as the shortest text that reads back as the same float: the stream
// writes nine digits, "0.15000001" for 0.15.
std::string ShortNumbers(const std::string& value) {
  // Works token by token between spaces. A token counts as a number only when strtof consumes all
  // of it, so names pass through unchanged. Whole numbers take the same path through float:
  // 1000000 comes out as 1e+06.
  std::string out;
  size_t start = 0;
  // The test is <= so that the token after the last space is handled too. With no space left, end
  // becomes the size and start ends up one past it, which stops the loop. An empty value makes one
  // empty token and returns an empty string.
  while (start <= value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string::npos) end = value.size();
    const std::string token = value.substr(start, end - start);
    char* stop = nullptr;
    const float f = strtof(token.c_str(), &stop);
    std::string shown = token;
    if (!token.empty() && stop && *stop == 0) {
      char buffer[32];
      // Nine significant digits are enough to tell any two floats apart, so the last round always
      // reads back. 0.15000001 stops at six digits with "0.15", while a third fails at six and
      // seven and stops at eight with "0.33333334".
      for (int digits = 6; digits <= 9; ++digits) {
        snprintf(buffer, sizeof buffer, "%.*g", digits, double(f));
        if (strtof(buffer, nullptr) == f) break;
      }
      shown = buffer;
    }
    if (!out.empty()) out += ' ';
    out += shown;
    start = end + 1;
  }
  return out;
}

// Needs InitPlayerGlobals to have run, which main does just before the call. No world or resource
// manager is started: the text is read straight from the file and parsed into a Stance that this
// function deletes. Both failures return 1 before any attribute is printed.
int PrintStance(const char* name, const std::string& data) {
  const std::string path = data + "/Unmunged/" + name + ".Stnce";
  std::string text;
  if (!tool::ReadInputFile(path.c_str(), &text)) return 1;
  Stance* stance = ReadStanceText(text.data(), uint32_t(text.size()), path.c_str());
  if (!stance) return tool::Fail("%s: the stance does not read", path.c_str());
  const AttributeList& list = Stance::GetAttributes();
  // The order comes from kAttributeOrder and not from the attribute list, which is only searched
  // by name. A name in the order that has no attribute is passed over here, while PrintAttrs
  // treats the same case as an error.
  for (uint32_t i = 0; i < Stance::kAttributeCount; ++i) {
    const char* key = Stance::kAttributeOrder[i];
    const Attribute* attribute = FindAttribute(key, list);
    if (!attribute) continue;
    TextOutputDataStream out;
    attribute->Write(reinterpret_cast<const Object*>(stance), out);
    std::string value = ShortNumbers(PlainValue(out.GetText().CStr()));
    // The stream writes a flag as a number, so the value's type has to be asked for to tell a
    // false flag from a plain 0. Any text other than "0" counts as true.
    if (attribute->GetValueType() == std::type_index(typeid(bool)))
      value = value == "0" ? "false" : "true";
    // An attribute with nothing in it, such as an empty list, prints its name alone, with no space
    // after it.
    if (value.empty()) printf("%s\n", key);
    else printf("%s %s\n", key, value.c_str());
  }
  delete stance;
  return 0;
}

// --- walk ---------------------------------------------------------------------------

struct WalkLine {
  int line = 0;
  // Counted from 0. ParseWalk keeps the lines in rising tick order, equal ticks allowed, and Walk
  // relies on that to go through them with a single index.
  int tick = 0;
  enum Kind { kMove, kFace, kDrop } kind = kMove;
  // For a move or a face these are X and Z. For a drop, a is the height in metres and b stays 0.
  float a = 0.f, b = 0.f;
};

// Returns the exit status 2 so that a caller can report and leave in one statement. Files that
// cannot be read end with 1 instead, so the two cases can be told apart from outside.
int BadLine(const char* file, int line, const char* reason) {
  fprintf(stderr, "%s:%d: %s\n", file, line, reason);
  return 2;
}

// On success p is moved past the number, so calls can be chained and the caller can then test *p
// for leftover text. On failure p stays before the text that did not read, but out has been
// overwritten. The isfinite test refuses "inf" and "nan", which strtof accepts, and numbers too
// large for a float such as 1e99.
bool ReadNumber(const char*& p, float& out) {
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  out = strtof(p, &end);
  if (end == p || !std::isfinite(out)) return false;
  p = end;
  return true;
}

// False with the line and reason of the first bad line.
bool ParseWalk(const std::string& text, std::vector<WalkLine>& out, int& badLine,
               const char*& reason) {
  // Checks every line before the simulation starts, so a mistake near the end of a script is found
  // before anything is printed. Ticks are compared with lastTick, which begins at 0.
  int number = 0, lastTick = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts. When the text does end in a newline, start
    // reaches the size and no extra empty line is made.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const size_t hash = line.find('#');
    // The comment is cut off before anything is parsed, so it may follow a command on the same
    // line. A line holding only a comment is then blank and is skipped, but it has already been
    // counted in number.
    if (hash != std::string::npos) line.resize(hash);
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (!*p) continue;
    // Set before the first check, so every return of false below already names the right line.
    badLine = number;
    WalkLine w;
    w.line = number;
    char* after = nullptr;
    const long tick = strtol(p, &after, 10);
    // A number too large for long comes back from strtol as the largest long, so it fails the
    // upper limit and needs no test of its own.
    if (after == p || tick < 0 || tick > 1000000)
      return (reason = "expected a tick from 0 to 1000000"), false;
    if (tick < lastTick) return (reason = "ticks must not go back"), false;
    w.tick = lastTick = int(tick);
    p = after;
    while (*p == ' ' || *p == '\t') ++p;
    const char* word = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    const std::string verb(word, size_t(p - word));
    // How many numbers the verb takes: two for move and face, one for drop. Below, the second
    // ReadNumber runs only when two are wanted, so "10 drop 3 4" reads the 3 and is then refused
    // for the text left over.
    int wanted = 2;
    if (verb == "move") w.kind = WalkLine::kMove;
    else if (verb == "face") w.kind = WalkLine::kFace;
    else if (verb == "drop") w.kind = WalkLine::kDrop, wanted = 1;
    else return (reason = "expected move, face or drop"), false;
    if (!ReadNumber(p, w.a) || (wanted == 2 && !ReadNumber(p, w.b)))
      return (reason = wanted == 2 ? "expected two finite numbers" : "expected a finite height"),
             false;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p) return (reason = "unexpected text after the numbers"), false;
    if (w.kind == WalkLine::kDrop && (w.a < 0.f || w.a > 100.f))
      return (reason = "a drop is from 0 to 100 metres"), false;
    out.push_back(w);
  }
  return true;
}

// Log lines go to stderr, so stdout carries only the run's own lines and two runs can be compared
// by their output.
void ToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

// The 32-bit FNV-1a step: xor in a byte, then multiply, with the overflow wrapping. The result
// depends on the order of the bytes, so callers have to feed values in a fixed order. They start
// from 2166136261, the offset basis of that hash.
uint32_t Mix(uint32_t h, const void* bytes, size_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}
uint32_t MixFloat(uint32_t h, float v) {
  // Minus zero compares equal to zero but has its sign bit set, so without this line a body at
  // rest could hash in two ways.
  if (v == 0.f) v = 0.f;  // one zero
  return Mix(h, &v, sizeof v);
}

// The hero's resources by the names its data gives them (the registry keeps
// them in lower case).
const char* const kHeroClips[] = {"Breathe", "Walk",    "Run",     "Back",    "StrafeL", "StrafeR",
                                  "TurnR45", "TurnR90", "TurnL45", "TurnL90", "StopL",   "StopR",
                                  "Idle1",   "Idle2",   "Blink",   "Land"};
// HeroStanceName can only name the stances listed here; another one prints as "(other)". The same
// goes for the clips above and HeroAnimName.
const char* const kHeroStances[] = {"Ground", "Block", "MegaBlock", "Tired",
                                    "Drunk",  "Boost", "Falling",   "Empty"};

// A reference holds a handle and not a name, so the name is found by making a reference for each
// known clip and comparing handles. Clips that do not resolve are skipped, so that an empty anim
// is not taken for one of them.
std::string HeroAnimName(const AnimRef& anim) {
  for (const char* clip : kHeroClips) {
    AnimRef ref;
    ref.SetName((std::string("Characters/Hero/") + clip).c_str());
    if (!ref.IsNull() && ref.GetHandle() == anim.GetHandle())
      return std::string("Characters/Hero/") + clip;
  }
  return "(other)";
}

// Compares the loaded object's address with that of each known stance, so it finds a name only for
// a stance that came through the resource manager. IsLoaded is asked before Get. Run uses this too
// for its stance lines.
std::string HeroStanceName(Stance* stance) {
  if (!stance) return "none";
  for (const char* name : kHeroStances) {
    RsRef<Stance> ref;
    ref.SetName((std::string("Characters/Hero/") + name + ".Stnce").c_str());
    if (!ref.IsNull() && ref.IsLoaded() && ref.Get() == stance)
      return std::string("Characters/Hero/") + name;
  }
  return "(other)";
}

// Everything the simulation decides about the hero: its place, its velocity and
// its blend stack, less the foot IK layer (whose weight follows the cameras).
uint32_t HashHero(CoPhysicsCharacter* body, BlendStack* stack) {
  // Position, rotation, velocity and then the layers from 0 up: a change in this order changes
  // each printed hash, so earlier output no longer compares. A null stack leaves only the body's
  // values in the hash.
  uint32_t h = 2166136261u;
  const Transform t = body->GetWorldTransform();
  for (float v : {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                  t.rotation.z, t.rotation.w})
    h = MixFloat(h, v);
  const vec3 v = body->GetVelocity();
  for (float f : {v.x, v.y, v.z}) h = MixFloat(h, f);
  for (uint32_t l = 0; stack && l < stack->LayerCount(); ++l) {
    // Skipped because this layer's weight depends on the cameras, and the hash has to stay the
    // same for every --cameras count.
    if (int32_t(l) == kAP_FootIK) continue;
    const BlendStack::Layer* layer = stack->GetLayer(int32_t(l));
    for (const BlendStack::Entry& e : layer->entries) {
      if (!e.node) continue;
      // The layer's index goes in with each entry, so an entry that moves to another layer changes
      // the hash even when its weights and time stay equal. Entries without a node add nothing.
      h = Mix(h, &l, sizeof l);
      h = MixFloat(h, e.weight);
      h = MixFloat(h, e.effectiveWeight);
      h = MixFloat(h, e.node->GetTime());
    }
  }
  return h;
}

// Blocks of every size kept for a while: the heap's layout differs from run to
// run of different counts, and nothing printed may follow it.
class HeapNoise {
 public:
  // The seed depends on the count alone, so the same --noise N repeats the same pattern of blocks
  // and a difference it brings out can be reproduced. With a count of 0, Churn does nothing.
  explicit HeapNoise(int count) : m_count(count), m_draw(uint32_t(count) * 2654435761u) {}
  void Churn() {
    for (int i = 0; i < m_count; ++i) {
      // Once there are blocks, about half of the steps free a random one and the rest allocate.
      // That leaves holes among the kept blocks, and the total grows far more slowly than one
      // block a step.
      if (!m_blocks.empty() && m_draw() % 2) {
        m_blocks.erase(m_blocks.begin() + long(m_draw() % m_blocks.size()));
        continue;
      }
      // Sizes run from 16 to 4015 bytes. The blocks are never read; only their place in the heap
      // matters.
      m_blocks.push_back(std::make_unique<char[]>(16 + m_draw() % 4000));
    }
  }

 private:
  int m_count;
  std::minstd_rand m_draw;
  std::vector<std::unique_ptr<char[]>> m_blocks;
};

// K cameras of their own sets around the hero, each with its own viewport.
void AddCameras(int count, SimWorld* world) {
  // The viewports are handed out in turn by i % 4, so the fifth camera has the first one's size
  // again.
  static const uint32_t kViewports[][2] = {{1280, 720}, {640, 480}, {1920, 1080}, {800, 800}};
  for (int i = 0; i < count; ++i) {
    Entity* player = Entity::Create(Name("Viewer"), world);
    // Each camera gets a "Viewer" entity of its own to hang the set on, so the sets do not share
    // an owner. The set may come back null; the camera then exists without being in one.
    PlayerCameraSet* set = CameraManager::Instance().AppendSet(player);
    Entity* e = Entity::Create(Name("ViewCamera"), world);
    auto* camera = new (kMem_Entity) CoCamera();
    e->AddComponent(camera);
    // Each step turns about 137.5 degrees, so neighbouring cameras look from different sides. The
    // distance cycles through 2, 8, 14, 20 and 26 metres and the height through 1.5, 2.5 and 3.5.
    // Camera 7, for example, stands 14 metres out and 2.5 up.
    const float angle = float(i) * 2.39996f;
    const float distance = 2.f + float(i % 5) * 6.f;
    const vec3 at{std::sin(angle) * distance, 1.5f + float(i % 3), std::cos(angle) * distance};
    camera->SetWorldPosition(at);
    // Aims at a point one metre above the origin, where Walk spawns the hero. The view stays there
    // when the hero walks away. The distance is at least 2, so the vector to normalize is never
    // zero.
    vec3 toward = vec3{0.f, 1.f, 0.f} - at;
    vec3::Normalize(toward);
    CoCamera::SetViewDirection(camera, toward);
    camera->SetViewportSize(kViewports[i % 4][0], kViewports[i % 4][1]);
    if (set) {
      set->SetCamera(0, e);
      set->SetEnabled(0, true);
    }
  }
}

// The script is read and parsed before any part of the engine starts, so a bad one returns at once
// with nothing to shut down. From the worlds' creation on, errors are kept in status and control
// still runs through the teardown at the end.
int Walk(const char* file, const std::string& data, int noise, int cameraCount) {
  std::string text;
  if (!tool::ReadInputFile(file, &text)) return 1;
  std::vector<WalkLine> lines;
  int badLine = 0;
  const char* reason = "";
  if (!ParseWalk(text, lines, badLine, reason)) return BadLine(file, badLine, reason);
  const int lastTick = lines.empty() ? 0 : lines.back().tick;

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ToStderr, nullptr);
  InitPlayerGlobals();
  if (!tool::EnterDataFolder(data.c_str())) return 1;
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  // The file openers are set before the I/O manager and the resource thread start, so no request
  // can come in while they are missing.
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  // The load thread is joined at once, because the search for the prototype Hero below needs the
  // prototypes to be there.
  PrototypeRsMgr::JoinLoadThread(PrototypeRsMgr::StartLoadThread());
  CoCamera::SetBackBufferSize(1280, 720);

  int status = 0;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  RTTIPrototype* prototype = RTTIPrototype::Find("Hero");
  Entity* hero = nullptr;
  physics::PhysicsBody* ground = nullptr;
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) {
    status = tool::Fail("world 0 has no physics world");
  } else if (!prototype) {
    status = tool::Fail("no prototype Hero in %s", data.c_str());
  } else {
    // A Bullet box takes half extents, so this ground is 400 by 2 by 400 metres. With its centre
    // at y = -1, its top lies at y = 0, where the hero is spawned.
    ground = physicsWorld->CreateBody(new btBoxShape(btVector3(200.0f, 1.0f, 200.0f)), 0.0f,
                                      Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
    hero = Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Debug), true, {0, 0, 0},
                                  {0, 0, 0, 1}, 1.0f);
  }
  CoLocomotionCharacter* l = hero ? GetLocomotionCharacter(hero) : nullptr;
  auto* body =
      hero ? static_cast<CoPhysicsCharacter*>(hero->GetKnownComponent(kKC_Physics)) : nullptr;
  // The component in the physics slot was cast above without a look at its type. The IsA test here
  // is what allows body to be used as a CoPhysicsCharacter, so nothing may use it earlier.
  if (!status && (!l || !body || !body->GetType()->IsA(CoPhysicsCharacter::StaticType())))
    status = tool::Fail("the Hero has no character locomotion or physics character");
  if (!status) {
    AddCameras(cameraCount, world);
    HeapNoise heap(noise);
    // Both FocusOnPoint and ReleaseFocus are given this variable, so it has to live across the
    // script's lines: a "face 0 0" lets go of the focus that an earlier face line took.
    int32_t facing = -1;
    size_t next = 0;
    // The stance and the nodes begin as null, so whatever the hero has after the first step is
    // printed. The blink time and the cue counts begin at their present values, so only later
    // changes are.
    Stance* stance = nullptr;
    BlendNode_Control *turn = nullptr, *stop = nullptr, *idle = nullptr;
    float blink = l->GetNextBlinkTime();
    uint32_t startCues = l->GetStartCueCount(), hardCues = l->GetHardTurnCueCount();
    int32_t landId = -1;
    // Runs 90 ticks past the last line, three seconds at 30 ticks a second, so that stops,
    // landings and idles can play out. An empty script still runs ticks 0 to 90.
    for (int tick = 0; tick <= lastTick + 90; ++tick) {
      // All lines of this tick are applied in file order before the world steps, so of two move
      // lines on one tick the later one counts.
      for (; next < lines.size() && lines[next].tick == tick; ++next) {
        const WalkLine& w = lines[next];
        if (w.kind == WalkLine::kMove) {
          l->SetMoveInput({w.a, 0.f, w.b});
        } else if (w.kind == WalkLine::kFace) {
          if (w.a == 0.f && w.b == 0.f) {
            l->ReleaseFocus(facing);
          } else {
            l->FocusOnPoint(facing, 5, true, {w.a, 0.f, w.b});
          }
        } else {
          // The drop is added to the present height and leaves x and z alone, so a second drop in
          // mid-air lifts the hero further from where it is.
          const vec3 p = body->GetWorldPosition();
          body->SetWorldPosition({p.x, p.y + w.a, p.z});
        }
      }
      heap.Churn();
      world->Step();
      EffectManager::Instance().Tick(1.f / 30.f);
      // Lines are numbered by the steps completed, so the effect of an input at tick 0 shows at
      // "tick 1" at the earliest. Run and Fight print the loop's own tick instead.
      const int t = tick + 1;
      BlendStack* stack = nullptr;
      if (auto* skeleton = static_cast<CoSkeleton*>(hero->GetKnownComponent(kKC_Skeleton)))
        stack = skeleton->GetMasterBlendStack();
      if (l->GetCurrentStance() != stance) {
        stance = l->GetCurrentStance();
        printf("tick %d stance %s\n", t, HeroStanceName(stance).c_str());
      }
      // A change is found by comparing node addresses. When the turn ends the pointer becomes
      // null, which is remembered but not printed, so the next turn prints even if it plays the
      // same clip.
      if (l->GetTurnNode() != turn) {
        turn = l->GetTurnNode();
        if (turn)
          printf("tick %d turn %s rate %.3f\n", t, HeroAnimName(turn->Animation()).c_str(),
                 double(turn->m_rate));
      }
      if (l->GetStopNode() != stop) {
        stop = l->GetStopNode();
        if (stop) printf("tick %d stop %s\n", t, HeroAnimName(stop->Animation()).c_str());
      }
      if (l->GetIdleNode() != idle) {
        idle = l->GetIdleNode();
        if (idle)
          printf("tick %d idle %s loops %d\n", t, HeroAnimName(idle->Animation()).c_str(),
                 l->GetIdleLoopsLeft());
      }
      // The controller offers no blink event here. A blink is seen by the time of the next one
      // having changed.
      if (l->GetNextBlinkTime() != blink) {
        blink = l->GetNextBlinkTime();
        printf("tick %d blink\n", t);
      }
      if (BlendStack::Layer* lands = stack ? stack->GetLayer(kAP_AIAnim) : nullptr) {
        for (const BlendStack::Entry& e : lands->entries)
          if (e.node && e.node->GetId() > landId) {
            // Prints a node only when its id is above the highest printed so far, so a landing
            // that stays on the layer for many ticks gives one line. Starting from -1 lets ids
            // from 0 up through.
            landId = e.node->GetId();
            printf("tick %d land %s\n", t,
                   HeroAnimName(static_cast<BlendNode_Control*>(e.node)->Animation()).c_str());
          }
      }
      if (l->GetStartCueCount() != startCues) {
        startCues = l->GetStartCueCount();
        printf("tick %d cue Start\n", t);
      }
      if (l->GetHardTurnCueCount() != hardCues) {
        hardCues = l->GetHardTurnCueCount();
        printf("tick %d cue HardTurn\n", t);
      }
      if (t % 30 == 0) {
        const vec3 p = body->GetWorldPosition();
        vec3 forward;
        quat::Rotate(forward, {0.f, 0.f, 1.f}, body->GetWorldRotation());
        const vec3 v = body->GetVelocity();
        // The angle of the forward vector on the ground in degrees: 0 looks along +z, 90 along +x.
        const float yaw = std::atan2(forward.x, forward.z) * 57.29578f;
        // Speed over the ground only; a hero falling straight down shows 0.
        const float speed = std::sqrt(v.x * v.x + v.z * v.z);
        // Without this, a tiny negative value such as -0.0002 would print as "-0.000" and differ
        // from "0.000" although nothing visible changed.
        auto clean = [](float f) { return std::fabs(f) < 0.0005f ? 0.0 : double(f); };
        printf("tick %d pos %.3f %.3f %.3f yaw %.2f speed %.3f\n", t, clean(p.x), clean(p.y),
               clean(p.z), clean(yaw), clean(speed));
      }
    }
    BlendStack* stack = nullptr;
    if (auto* skeleton = static_cast<CoSkeleton*>(hero->GetKnownComponent(kKC_Skeleton)))
      stack = skeleton->GetMasterBlendStack();
    printf("hash %08x\n", HashHero(body, stack));
  }

  CameraManager::Instance().Clear();
  SimulationManager::Instance().FlushDeletedEntities();
  Domain::ShutdownDomains();
  // The body belongs to the physics world, so it is destroyed before the worlds shut down. It is
  // null when the run stopped before the ground was made.
  if (ground && physicsWorld) physicsWorld->DestroyBody(ground);
  SimulationManager::Instance().Shutdown();
  EffectManager::Instance().ClearAll();
  // Resources go only after the worlds and effects that used them, and the manager is deleted
  // after its own Shutdown. CloseDemoWorld follows the same order, so a change to one belongs in
  // the other too.
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  PrototypeRsMgr::UnloadAll();
  return status;
}

// --- attrs, states, run -----------------------------------------------------------

int PrintAttrs() {
  InitPlayerControlGlobals();
  const AttributeList& parent = CoControllerPlayer::GetAttributes();
  const AttributeList& list = CoControllerTrelPlayer::GetAttributes();
  // The printed defaults are read from a newly constructed controller that belongs to no entity,
  // so they are the constructor's values and not those of a prototype.
  auto* fresh = new (kMem_Object) CoControllerTrelPlayer();
  for (uint32_t i = 0; i < parent.Count(); ++i) printf("parent %s\n", parent[i]->GetName().CStr());
  for (uint32_t i = 0; i < CoControllerTrelPlayer::kAttributeCount; ++i) {
    const CoControllerTrelPlayer::AttributeInfo& info = CoControllerTrelPlayer::kAttributeOrder[i];
    const Attribute* attribute = FindAttribute(info.name, list);
    // A name in kAttributeOrder without a registered attribute ends the listing with an error, so
    // the table and the registration cannot drift apart unnoticed.
    if (!attribute) return tool::Fail("no attribute %s", info.name);
    TextOutputDataStream out;
    attribute->Write(static_cast<const Object*>(static_cast<const RTTIObject*>(fresh)), out);
    std::string value = ShortNumbers(PlainValue(out.GetText().CStr()));
    if (!strcmp(info.type, "bool")) value = value == "0" ? "false" : "true";
    // Keeps a word in the value's column, so that each attr line has the same fields in the same
    // order.
    if (value.empty() || value == "null") value = "none";
    const char* help = attribute->GetDescription();
    printf("attr %u %s %s %s \"%s\"\n", i + 1, info.name, info.type, value.c_str(),
           help ? help : "");
  }
  delete fresh;
  return 0;
}

int PrintStates() {
  InitPlayerControlGlobals();
  for (uint32_t i = 0; i < CoControllerTrelPlayer::kStateCount; ++i) {
    const char* name = CoControllerTrelPlayer::kStateNames[i];
    // Creating the state is the test for whether this build has it; the object is deleted again at
    // once. The number printed is the place in kStateNames, so a state that is not there leaves a
    // gap: 1, 3 when the second is absent.
    KQ::State* state = CreateStateByType(Name(name));
    if (!state) continue;
    delete state;
    // Skips both colons of "A::B" to print "B". Every entry of kStateNames therefore has to
    // contain "::".
    printf("state %u %s\n", i + 1, strchr(name, ':') + 2);
  }
  return 0;
}

struct PadLine {
  // Ticks follow the same rule as a walk script's: never falling, and several lines may share one.
  // Run and Fight depend on it.
  int tick = 0;
  int button = -1;  // -1: a stick
  bool down = false;
  int stick = 0;
  float x = 0.f, y = 0.f;
};

// A word's place is its button's number, used directly as the index into PadState::buttons, so the
// order must match the BUTTON_ values. Words are compared with case: "start" is not a button.
const char* const kButtonWords[BUTTON_Count] = {"LS",  "RS",     "A",     "B",    "X",  "Y",
                                                "LB",  "RB",     "Start", "Back", "LT", "RT",
                                                "DUp", "DRight", "DDown", "DLeft"};

// Has the same frame as ParseWalk, with a limit of 100000 ticks. It reads "TICK stick S X Y" or
// "TICK BUTTON down|up"; badLine and reason are set as there.
bool ParsePad(const std::string& text, std::vector<PadLine>& out, int& badLine,
              const char*& reason) {
  int number = 0, lastTick = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (!*p) continue;
    badLine = number;
    char* after = nullptr;
    const long tick = strtol(p, &after, 10);
    if (after == p || tick < 0 || tick > 100000)
      return (reason = "expected a tick from 0 to 100000"), false;
    if (tick < lastTick) return (reason = "ticks must not go back"), false;
    PadLine pad;
    pad.tick = lastTick = int(tick);
    p = after;
    while (*p == ' ' || *p == '\t') ++p;
    const char* word = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    const std::string verb(word, size_t(p - word));
    if (verb == "stick") {
      float s = 0.f;
      // The stick's number is read as a float and compared exactly, so "1.0" passes and "0.5" does
      // not. S also picks the axes: stick 1 writes axes 2 and 3.
      if (!ReadNumber(p, s) || (s != 0.f && s != 1.f)) return (reason = "a stick is 0 or 1"), false;
      pad.stick = int(s);
      // The limits keep x * 127 within a signed byte when Run and Fight turn these into axis
      // values.
      if (!ReadNumber(p, pad.x) || !ReadNumber(p, pad.y) || pad.x < -1.f || pad.x > 1.f ||
          pad.y < -1.f || pad.y > 1.f)
        return (reason = "a stick's x and y are from -1 to 1"), false;
    } else {
      for (int b = 0; b < BUTTON_Count; ++b)
        if (verb == kButtonWords[b]) pad.button = b;
      if (pad.button < 0) return (reason = "expected stick or a button name"), false;
      while (*p == ' ' || *p == '\t') ++p;
      const char* state = p;
      while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
      const std::string updown(state, size_t(p - state));
      if (updown != "down" && updown != "up") return (reason = "expected down or up"), false;
      pad.down = updown == "down";
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p) return (reason = "unexpected text at the end"), false;
    out.push_back(pad);
  }
  return true;
}

// Nine digits preserve the float exactly, and ShortNumbers then cuts them down to the fewest that
// still read back.
std::string ShortFloat(float f) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.9g", double(f));
  return ShortNumbers(buffer);
}

// Takes what follows the last colon, so "A::B" gives "B"; a name without one is shown whole. The
// pointer leads into the type's own name, so there is nothing to free.
const char* ShortState(const KQ::State* state) {
  if (!state) return "none";
  const char* name = state->GetType()->GetName().CStr();
  const char* colon = strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// The demo level's player start: the first "placed PlayerStart" line of its
// global objects.
bool DemoPlayerStart(vec3* at) {
  std::string text;
  if (!tool::ReadInputFile("Worlds/Trelen/GlobalObjects.txt", &text)) return false;
  // The leading newline ties the match to the start of a line, so the same words further along a
  // line are not found. It also means that the very first line of the file cannot match.
  size_t where = text.find("\nplaced PlayerStart PlayerStart ");
  if (where == std::string::npos) return false;
  const char* p = text.c_str() + where + strlen("\nplaced PlayerStart PlayerStart ");
  // Reads x, y and z in turn and stops at the first that fails, so at may be partly written when
  // the result is false. Callers use only x and z for the heroes' and dummies' places when they
  // offset them, with y set to 0.
  return ReadNumber(p, at->x) && ReadNumber(p, at->y) && ReadNumber(p, at->z);
}

// A blow for the defence runs: at a tick, of a damage type, from the first
// dummy standing in a relation to the hero (2 hostile, 1 allied, 0 neutral),
// having dealt an amount.
struct Attack {
  int tick = 0;
  DamageTypes type = kDAMAGE_Normal;
  int relation = 2;
  float dealt = 0.f;
};

// Filled by main and read by Run. Where a value may be left out, -1 stands for not given: it is
// below each range main accepts for stamina, killTick and damageTick, and no tick of the loop
// equals it.
struct RunOptions {
  // "run", or the defence runs "lock", "block" and "aim".
  std::string mode = "run";
  std::vector<vec3> at;  // dummies, from the hero's start
  std::vector<Attack> attacks;
  float stamina = -1.f;
  int killTick = -1;
  std::string proto = "HeroPlayer";
  float drop = 0.f;
  // Kept apart from drop because heights of 0 and below are valid, so no value of drop could mean
  // that the option was left out.
  bool dropped = false;
  int damageTick = -1;
  float damage = 0.f;
  int heroes = 1;
  bool boss = false;
  int noise = 0;
  std::string record;    // write every tick's pad here
  std::string playback;  // read the ticks' pads from here instead of PAD
  std::string script;    // a Lua file run beside the heroes before the first tick
};

// What was last printed about one hero. Run compares each field with the controller after every
// step, prints the difference and stores the new value. HashPlayers reads only entity, which is
// why Fight can pass a watch with nothing else filled in.
struct HeroWatch {
  Entity* entity = nullptr;
  std::string name;
  const KQ::State* state = nullptr;
  bool running = false;
  Stance* stance = nullptr;
  uint32_t rumbles = 0, respawns = 0;
  float health = 0.f;
  int32_t potions = 0;
  // The controller's state entries already printed (or made before the run).
  uint32_t stateEntries = 0;
};

// A hero without a transform, a controller or a damageable just leaves that part out, so the hash
// still works for any prototype. The heroes are mixed in the order of the list.
uint32_t HashPlayers(const std::vector<HeroWatch>& heroes) {
  uint32_t h = 2166136261u;
  for (const HeroWatch& w : heroes) {
    CoControllerTrelPlayer* p = GetTrelPlayer(w.entity);
    auto* t = w.entity->GetComponent<CoTransform>();
    if (t) {
      const Transform x = t->GetWorldTransform();
      for (float v : {x.position.x, x.position.y, x.position.z, x.rotation.x, x.rotation.y,
                      x.rotation.z, x.rotation.w})
        h = MixFloat(h, v);
    }
    if (p) {
      h = MixFloat(h, p->m_stamina);
      h = Mix(h, &p->m_potions, sizeof p->m_potions);
      // The state goes in by its name and not by its address, since addresses change with the heap
      // and the hash must not.
      const char* state = ShortState(p->CurrentState());
      h = Mix(h, state, strlen(state));
    }
    if (auto* d = w.entity->GetComponent<CoDamageable>()) h = MixFloat(h, d->GetCurrentHealth());
  }
  return h;
}

// A recording: a line a tick, "TICK B0 ... B15 A0 ... A3", the pad's button and
// axis bytes. False with the line of the first bad one.
bool ReadRecording(const std::string& text, std::vector<PadState>& out, int& badLine) {
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Empty lines are passed over but counted, so the reported line number fits the file. A file
    // without any pad reads as an empty recording, and the caller then runs with the sticks and
    // buttons at rest.
    if (line.empty()) continue;
    badLine = number;
    const char* p = line.c_str();
    char* after = nullptr;
    const long tick = strtol(p, &after, 10);
    // The tick must equal the number of pads read so far, so a recording starts at 0 and has no
    // gaps or repeats. That is what lets Run and Fight use the tick as the index.
    if (after == p || tick != long(out.size())) return false;
    p = after;
    PadState pad;
    for (int i = 0; i < int(BUTTON_Count) + int(kPadAxisCount); ++i) {
      const long v = strtol(p, &after, 10);
      // Buttons are 0 to 255 and axes -127 to 127, the same values that the runs write. A -128 is
      // refused although it would fit the byte.
      if (after == p || v < (i < BUTTON_Count ? 0 : -127) || v > (i < BUTTON_Count ? 255 : 127))
        return false;
      p = after;
      if (i < BUTTON_Count) pad.buttons[i] = uint8_t(v);
      else pad.axes[i - BUTTON_Count] = int8_t(v);
    }
    while (*p == ' ' || *p == '\r') ++p;
    if (*p) return false;
    out.push_back(pad);
  }
  return true;
}

// What the defence runs print when it changes.
struct DefenceWatch {
  // Held as a reference and not as a plain pointer, because the target may be destroyed between
  // two ticks.
  EntityRef target;
  bool active = false;
  bool shown = false;
  uint32_t parries = 0, guardBreaks = 0, counterBlasts = 0, fires = 0, shakes = 0;
  float shakeStrength = 0.f;
  uint8_t level[2] = {0, 0};
  // -2 means that no tick has been looked at yet, so the weapon held at the start is noted without
  // a line. -1 means empty hands.
  int32_t slot = -2;
  // Indexed by the camera controller's slot number. Only 4, 6, 8 and 21 are used, so the array has
  // to reach to 21.
  bool pushed[22] = {};
  float fov = 0.f;
};

const char* SlotWord(int32_t slot) {
  static const char* const kWords[] = {"kSLOT_Melee",  "kSLOT_MeleeAlt1",  "kSLOT_MeleeAlt2",
                                       "kSLOT_Ranged", "kSLOT_RangedAlt1", "kSLOT_RangedAlt2"};
  // Runs parallel to kWords, so both lists must keep the same order. A negative slot gives "none",
  // and a slot outside these six "other".
  const int32_t slots[] = {kSLOT_Melee,  kSLOT_MeleeAlt1,  kSLOT_MeleeAlt2,
                           kSLOT_Ranged, kSLOT_RangedAlt1, kSLOT_RangedAlt2};
  for (int i = 0; i < 6; ++i)
    if (slots[i] == slot) return kWords[i];
  return slot < 0 ? "none" : "other";
}

// The entry the controller pushed in a slot, by its attribute's name.
const char* PushedName(CoControllerTrelPlayer* p, int slot) {
  if (slot == 4) return "ZTargetCamSettings";
  // Blocking and mega blocking share slot 6, so the name depends on the controller's flag at the
  // moment the push is seen. These slot numbers must agree with the list PrintDefence goes
  // through.
  if (slot == 6) return p->m_megaBlocking ? "MegaBlockCamSettings" : "BlockCamSettings";
  if (slot == 8) return "RangedWeaponCamSettings";
  if (slot == 21) return "DeathCamSettings";
  return "?";
}

void PrintDefence(int tick, CoControllerTrelPlayer* p, DefenceWatch& w) {
  ZTargeting& lock = p->m_zTargeting;
  Entity* target = lock.GetTarget();
  // Compares the target as well as the active flag, so moving the lock from one dummy to another
  // prints a new lock line without a release between them.
  if (lock.IsActive() != w.active || target != w.target.Get()) {
    if (!lock.IsActive()) printf("tick %d lock release\n", tick);
    else printf("tick %d lock %s\n", tick, target ? target->GetName().CStr() : "none");
    w.active = lock.IsActive();
    w.target.Set(target);
  }
  if (lock.IsIndicatorShown() != w.shown) {
    w.shown = lock.IsIndicatorShown();
    printf("tick %d marker %s scale %s\n", tick, w.shown ? "shown" : "hidden",
           ShortFloat(lock.GetIndicatorScale()).c_str());
  }
  // The controller counts its defence events here. A line is printed when a count has moved since
  // the last tick, so two parries within one tick give one line, naming the last.
  const CoControllerTrelPlayer::DefenceLog& log = p->m_defenceLog;
  if (log.parries != w.parries) {
    w.parries = log.parries;
    Entity* parried = const_cast<EntityRef&>(log.lastParried).Get();
    printf("tick %d parry %s\n", tick, parried ? parried->GetName().CStr() : "none");
  }
  if (log.guardBreaks != w.guardBreaks) {
    w.guardBreaks = log.guardBreaks;
    printf("tick %d guard break\n", tick);
  }
  if (log.counterBlasts != w.counterBlasts) {
    w.counterBlasts = log.counterBlasts;
    // The radius and damage are fixed words of the line, not values read from the log.
    printf("tick %d counterblast radius 100 damage 10\n", tick);
  }
  for (int l = 0; l < 2; ++l)
    if (p->m_chargeLevel[l] != w.level[l]) {
      // The new level is stored before the test, so a charge falling back to 0 is silent but the
      // next rise prints again. Levels count per slot, and the line shows the slot's number from
      // 1.
      w.level[l] = p->m_chargeLevel[l];
      if (w.level[l]) {
        const vec3 o = log.lastChargeOffset;
        printf("tick %d charge %d effect %s offset %s %s %s\n", tick, l + 1,
               p->m_chargeEffect.Resolve() ? "started" : "none", ShortFloat(o.x).c_str(),
               ShortFloat(o.y).c_str(), ShortFloat(o.z).c_str());
      }
    }
  CoInventory* inventory = GetInventory(p->GetOwner());
  Entity* held = inventory ? inventory->GetCurrentWeaponEntity() : nullptr;
  const int32_t slot = held ? inventory->SlotOf(held) : -1;
  if (slot != w.slot) {
    if (w.slot != -2) printf("tick %d equip %s\n", tick, SlotWord(slot));
    w.slot = slot;
  }
  // A shake a tick while charged: the first of each strength is printed.
  if (log.shakes != w.shakes && log.lastShakeStrength != w.shakeStrength) {
    // Strengths of 1, 1, 2 print two lines, and a later return to 1 prints again, because only the
    // last strength is remembered.
    w.shakeStrength = log.lastShakeStrength;
    printf("tick %d shake %s rumble %s %s %s %s\n", tick, ShortFloat(log.lastShakeStrength).c_str(),
           ShortFloat(log.lastRumble[0]).c_str(), ShortFloat(log.lastRumble[1]).c_str(),
           ShortFloat(log.lastRumble[2]).c_str(), ShortFloat(log.lastRumble[3]).c_str());
  }
  // Brought up to date on every tick, printed or not. Otherwise an old shake would still look new
  // on a later tick.
  w.shakes = log.shakes;
  if (log.fires != w.fires) {
    w.fires = log.fires;
    const vec3 d = log.lastFireDirection;
    printf("tick %d fire %s %s %s\n", tick, ShortFloat(d.x).c_str(), ShortFloat(d.y).c_str(),
           ShortFloat(d.z).c_str());
  }
  if (CoGameCameraController* c = p->GetGameCamera())
    for (int slot : {4, 6, 8, 21}) {
      const bool on = c->m_settings[slot].m_active;
      if (on == w.pushed[slot]) continue;
      w.pushed[slot] = on;
      if (on) printf("tick %d camera push %d %s\n", tick, slot, PushedName(p, slot));
      else printf("tick %d camera pop %d\n", tick, slot);
    }
  if (log.deathFieldOfView != w.fov) {
    w.fov = log.deathFieldOfView;
    printf("tick %d fov %s\n", tick, ShortFloat(w.fov).c_str());
  }
}

// The script's print: its values on one stdout line, separated by spaces.
int ScriptPrint(lua_State* L) {
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    const char* text = nullptr;
    // nil and booleans are handled first because lua_tostring returns null for them. It also does
    // so for tables and functions, which therefore print as "?".
    if (lua_isnil(L, i)) text = "nil";
    else if (lua_isboolean(L, i)) text = lua_toboolean(L, i) ? "true" : "false";
    else text = lua_tostring(L, i);
    printf("%s%s", i > 1 ? " " : "", text ? text : "?");
  }
  printf("\n");
  return 0;
}

// The program's worlds, resources and the shared and player prototypes, read
// from DATA; null (after a line) when the folder is not there.
Rs_InstanceMgr* OpenDemoWorld(const std::string& data) {
  // Starts the engine as Walk does, but with the player controller's globals registered first,
  // since the file loaded at the end needs those classes. The caller owns the returned manager and
  // gives it back through CloseDemoWorld, which deletes it.
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ToStderr, nullptr);
  InitPlayerControlGlobals();
  if (!tool::EnterDataFolder(data.c_str())) return nullptr;
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  PrototypeRsMgr::JoinLoadThread(PrototypeRsMgr::StartLoadThread());
  // The player's heroes and props need the controller's classes, which only the
  // tools that link them know: they are not among the shared prototypes.
  PrototypeRsMgr::LoadFile("Demo/Player/Player.proto");
  return instances;
}

// Everything OpenDemoWorld made, and the ground body when there is one.
void CloseDemoWorld(Rs_InstanceMgr* instances, physics::PhysicsWorld* physicsWorld,
                    physics::PhysicsBody* ground) {
  // The ground body must go while its physics world still exists, and the resources only after the
  // worlds and effects that use them. Run and Fight come here after failures too, so ground and
  // physicsWorld may be null.
  CameraManager::Instance().Clear();
  SimulationManager::Instance().FlushDeletedEntities();
  Domain::ShutdownDomains();
  if (ground && physicsWorld) physicsWorld->DestroyBody(ground);
  SimulationManager::Instance().Shutdown();
  EffectManager::Instance().ClearAll();
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  PrototypeRsMgr::UnloadAll();
}

int Run(const char* file, const std::string& data, const RunOptions& o) {
  std::string text;
  std::vector<PadLine> lines;
  std::vector<PadState> recorded;
  int badLine = 0;
  const char* reason = "";
  std::string chunk;
  // One source steers the run: a script comes before a playback, and a playback before the pad
  // file. In the first two cases file is not read, and for a script main passes null.
  if (!o.script.empty()) {
    // No pad: the script steers.
    if (!tool::ReadInputFile(o.script.c_str(), &chunk)) return 1;
  } else if (!o.playback.empty()) {
    if (!tool::ReadInputFile(o.playback.c_str(), &text)) return 1;
    if (!ReadRecording(text, recorded, badLine))
      return BadLine(o.playback.c_str(), badLine, "expected TICK and 16 button and 4 axis bytes");
  } else {
    if (!tool::ReadInputFile(file, &text)) return 1;
    if (!ParsePad(text, lines, badLine, reason)) return BadLine(file, badLine, reason);
  }
  FILE* record = nullptr;
  // Written beside the file and put in its place only when whole.
  const std::string part = o.record + ".part";
  if (!o.record.empty() && !(record = fopen(part.c_str(), "w")))
    return tool::Fail("%s: cannot be written", o.record.c_str());
  // A script's run lasts 150 ticks, long enough for a fall from the highest drop.
  const int lastTick = !o.script.empty()   ? 60
                       : !recorded.empty() ? int(recorded.size()) - 91
                       : lines.empty()     ? 0
                                           : lines.back().tick;

  Rs_InstanceMgr* instances = OpenDemoWorld(data);
  if (!instances) return 1;

  int status = 0;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  RTTIPrototype* prototype = RTTIPrototype::Find(o.proto.c_str());
  physics::PhysicsBody* ground = nullptr;
  std::vector<HeroWatch> heroes;
  vec3 start{0.f, 0.f, 0.f};
  HeapNoise heap(o.noise);
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) {
    status = tool::Fail("world 0 has no physics world");
  } else if (!prototype) {
    status = tool::Fail("no prototype %s in %s", o.proto.c_str(), data.c_str());
  } else if (!DemoPlayerStart(&start)) {
    status = tool::Fail("the demo level names no player start");
  } else {
    ground = physicsWorld->CreateBody(new btBoxShape(btVector3(400.0f, 1.0f, 400.0f)), 0.0f,
                                      Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
    // No level is loaded. One entity with a transform and a CoPlayerStart of the first player's
    // team takes the place that the level's text gives for it. The position is set once the
    // transform has been added to the entity.
    Entity* marker = Entity::Create(Name("PlayerStart"), world);
    auto* transform = new (kMem_Entity) CoTransform();
    marker->AddComponent(transform);
    auto* playerStart = new (kMem_Entity) CoPlayerStart();
    playerStart->m_team = kTEAM_Player0;
    marker->AddComponent(playerStart);
    transform->SetWorldPosition(start);
    if (o.boss)
      if (RTTIPrototype* boss = RTTIPrototype::Find("Boss"))
        Prototype::SpawnEntity(boss, Domain::GetKnown(kKD_Debug), true,
                               {start.x + 10.f, 0.f, start.z + 10.f}, {0, 0, 0, 1}, 1.0f);
    for (int i = 0; i < o.heroes; ++i) {
      // Churned before each spawn as well, so the heroes' own addresses differ between noise
      // counts and any order taken from addresses shows up in the output.
      heap.Churn();
      HeroWatch w;
      w.entity =
          Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Debug), true,
                                 {start.x + 2.f * float(i), 0.f, start.z}, {0, 0, 0, 1}, 1.0f);
      w.name = "Hero" + std::to_string(i + 1);
      if (w.entity) w.entity->SetName(Name(w.name.c_str()));
      // A failed spawn leaves the loop before the hero is added to the list, and the status keeps
      // the later steps from touching it. Past this point a status of 0 means that heroes holds at
      // least one entry.
      if (!w.entity || !GetTrelPlayer(w.entity)) {
        status = tool::Fail("%s has no player controller", o.proto.c_str());
        break;
      }
      if (CoControllerTrelPlayer* p = GetTrelPlayer(w.entity)) {
        p->CreateHUD();
        // As the game's level scripts do: heroes on foot may not fly.
        p->m_enabledAbilities &= ~uint32_t(kPA_Fly);
        w.potions = p->m_potions;
        // Entries made while spawning are counted as seen and not printed one by one. The watch's
        // state is still null, so the state the hero is in after the first step prints anyway.
        w.stateEntries = p->m_stateEntries;
      }
      if (auto* d = w.entity->GetComponent<CoDamageable>()) w.health = d->GetCurrentHealth();
      heroes.push_back(w);
    }
  }
  // The defence runs: the chase camera, the dummies, the ranged weapons, the
  // post that allows the lock.
  const bool defence = o.mode != "run" || o.killTick >= 0;
  std::vector<EntityRef> dummies;
  Entity* post = nullptr;
  if (!status && defence) {
    Entity* hero = heroes[0].entity;
    CameraManager::Instance().AddPlayer(hero, false, false, 1.f, 1.f);
    RTTIPrototype* dummy = RTTIPrototype::Find("FoeDummy");
    // Without the FoeDummy prototype the loop does not run and the list stays empty; the attacks
    // are then skipped. A dummy that did not spawn still takes its place in the list, as an empty
    // reference.
    for (size_t i = 0; dummy && i < o.at.size(); ++i) {
      Entity* e = Prototype::SpawnEntity(dummy, Domain::GetKnown(kKD_Debug), true,
                                         {start.x + o.at[i].x, 0.f, start.z + o.at[i].z},
                                         {0, 0, 0, 1}, 1.0f);
      if (e) e->SetName(Name(("Dummy" + std::to_string(i + 1)).c_str()));
      dummies.push_back(EntityRef(e));
    }
    if (o.mode == "aim")
      if (RTTIPrototype* hammer = RTTIPrototype::Find("ThrowingHammer"))
        if (CoInventory* inventory = GetInventory(hero))
          for (int32_t slot :
               {int32_t(kSLOT_Ranged), int32_t(kSLOT_RangedAlt1), int32_t(kSLOT_RangedAlt2)})
            inventory->SetSlot(slot, Prototype::SpawnEntity(hammer, Domain::GetKnown(kKD_Debug),
                                                            true, start, {0, 0, 0, 1}, 1.0f));
    if (o.mode == "lock")
      if (RTTIPrototype* proto = RTTIPrototype::Find("Post"))
        post = Prototype::SpawnEntity(proto, Domain::GetKnown(kKD_Debug), true,
                                      {start.x, 0.f, start.z + 1.f}, {0, 0, 0, 1}, 1.0f);
    if (CoControllerTrelPlayer* p = GetTrelPlayer(hero)) {
      // Set after the hero has spawned, so it replaces the stamina the spawn gave it. The -1
      // default leaves that as it was.
      if (o.stamina >= 0.f) p->m_stamina = o.stamina;
      if (post) p->SetInteractor(post);
    }
  }
  DefenceWatch defenceWatch;

  // Heroes after the first start all but dead, to be revived.
  for (size_t i = 1; !status && i < heroes.size(); ++i)
    if (auto* d = heroes[i].entity->GetComponent<CoDamageable>()) {
      DamageResult r;
      // The damage reported is exactly what takes the hero from its present health to
      // kDownedHealth: from 100 to 1 it would be 99. The health is set first, so a listener that
      // asks for it during NotifyDamaged sees the new value.
      r.DamageDealt = d->GetCurrentHealth() - CoControllerTrelPlayer::kDownedHealth;
      d->SetCurrentHealth(CoControllerTrelPlayer::kDownedHealth);
      d->NotifyDamaged(&r);
      // The lowered health becomes the starting point, so a later rise is seen as a revive.
      heroes[i].health = d->GetCurrentHealth();
    }
  lua_State* L = nullptr;
  if (!status && !o.script.empty()) {
    {
      L = LuaNewEngineState();
      LuaOpenMainStateLibraries(L);
      lua_register(L, "print", &ScriptPrint);
      // If the chunk does not load, lua_pcall is not reached. Either failure leaves its message on
      // top of the stack, which is what the next line prints. The file's path is passed as the
      // chunk's name and appears in that message.
      if (luaL_loadbuffer(L, chunk.data(), chunk.size(), o.script.c_str()) != 0 ||
          lua_pcall(L, 0, 0, 0) != 0) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        status = 2;
      }
    }
  }
  if (!status) {
    InputState input;
    // Lives outside the loop, so a button stays down and a stick stays tilted until a later line
    // changes it.
    PadState pad;
    size_t next = 0;
    int runningOn = -1;
    for (int tick = 0; tick <= lastTick + 90; ++tick) {
      for (; next < lines.size() && lines[next].tick == tick; ++next) {
        const PadLine& l = lines[next];
        if (l.button >= 0) {
          pad.buttons[l.button] = l.down ? 255 : 0;
        } else {
          // Rounds to the nearest step, halves away from zero: 1 becomes 127 and 0.5 becomes 64.
          // The y below is negated, so a stick pushed to y = 1 is stored as -127.
          pad.axes[l.stick * 2] = int8_t(std::lround(l.x * 127.f));
          pad.axes[l.stick * 2 + 1] = int8_t(std::lround(-l.y * 127.f));
        }
      }
      HeroWatch& first = heroes[0];
      if (tick == 0 && o.dropped) {
        auto* t = first.entity->GetComponent<CoTransform>();
        const vec3 p = t->GetWorldPosition();
        t->SetWorldPosition({p.x, p.y + o.drop, p.z});
      }
      if (tick == o.damageTick)
        if (auto* d = first.entity->GetComponent<CoDamageable>()) {
          DamageResult r;
          r.DamageDealt = o.damage;
          // The health is lowered here by hand, since notifying only tells the listeners. The
          // watch takes the lowered value afterwards, so a heal in the same tick is measured from
          // there.
          d->SetCurrentHealth(d->GetCurrentHealth() - o.damage);
          d->NotifyDamaged(&r);
          first.health = d->GetCurrentHealth();
        }
      for (const Attack& a : o.attacks) {
        // All blows come from the first dummy. When there is none, or it has been destroyed, the
        // attack is left out without a message. The whole list is searched on each tick, so
        // --attack options may come in any order.
        if (a.tick != tick || dummies.empty() || !dummies[0].Get()) continue;
        Entity* attacker = dummies[0].Get();
        // The dummy changes team just before its blow and keeps that team afterwards, until a
        // later attack gives it another one.
        if (auto* team = attacker->GetComponent<CoTeam>())
          team->SetTeam(a.relation == 2   ? kTEAM_Hostile
                        : a.relation == 1 ? kTEAM_Player0
                                          : kTEAM_Neutral,
                        false);
        if (auto* d = first.entity->GetComponent<CoDamageable>()) {
          auto* from = attacker->GetComponent<CoTransform>();
          DamageResult r;
          r.Info = DamageInfo(attacker, attacker, 10.f, 0.f, a.type,
                              from ? from->GetWorldPosition() : vec3{0.f, 0.f, 0.f},
                              {0.f, 0.f, 1.f}, {0.f, 0.f, 0.f}, -1.f, -1.f, false);
          // Only the notice carries this amount. Unlike --damage, the loop does not lower the
          // hero's health itself, so any loss has to come from whatever handles the notice.
          r.DamageDealt = a.dealt;
          d->NotifyDamaged(&r);
        }
      }
      if (tick == o.killTick) {
        Message* killed = new (kMem_Object) KilledMessage();
        Message::Deliver(killed, *first.entity);
      }
      // Replaces the whole pad, so nothing carries over from the tick before.
      if (!recorded.empty()) pad = recorded[size_t(tick)];
      // Writes the pad after the lines or the playback have been applied, which is exactly what
      // the controller is given below. Playing a recording back while recording therefore writes
      // the same values again.
      if (record) {
        fprintf(record, "%d", tick);
        for (uint8_t b : pad.buttons) fprintf(record, " %d", int(b));
        for (int8_t a : pad.axes) fprintf(record, " %d", int(a));
        fprintf(record, "\n");
      }
      input.pad = pad;
      input.Update(1.f / 30.f);
      if (CoControllerTrelPlayer* p = GetTrelPlayer(first.entity)) {
        // The current state sees the input before the controller does. The state is asked for anew
        // on each tick, because the step may have replaced it.
        if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
          state->OnPadInput(input);
        p->OnPadInput(input);
      }
      heap.Churn();
      world->Step();
      EffectManager::Instance().Tick(1.f / 30.f);
      for (HeroWatch& w : heroes) {
        CoControllerTrelPlayer* p = GetTrelPlayer(w.entity);
        if (!p) continue;
        const std::string who = &w == &heroes[0] ? "" : w.name + " ";
        // Every state the tick passed through, then the one it ends in.
        const uint32_t kept = CoControllerTrelPlayer::kRecentStates;
        // The controller keeps only its last few entries in a ring. If more have come since the
        // last look, the older ones are already overwritten, so the watch jumps to the oldest
        // still there. With a ring of 4, a count of 10 and a watch at 3, it moves to 6 and prints
        // entries 6 to 9.
        if (p->m_stateEntries - w.stateEntries > kept) w.stateEntries = p->m_stateEntries - kept;
        for (; w.stateEntries < p->m_stateEntries; ++w.stateEntries) {
          const KQ::State* entered = p->m_recentStates[w.stateEntries % kept];
          // Entering the same state again is not a change and prints nothing, although it takes up
          // a place in the ring.
          if (entered == w.state) continue;
          w.state = entered;
          printf("tick %d %sstate %s\n", tick, who.c_str(), ShortState(w.state));
        }
        if (p->CurrentState() != w.state) {
          w.state = p->CurrentState();
          printf("tick %d %sstate %s\n", tick, who.c_str(), ShortState(w.state));
        }
        if (p->m_running != w.running) {
          w.running = p->m_running;
          if (w.running) runningOn = tick;
          printf("tick %d %srunning %s\n", tick, who.c_str(), w.running ? "on" : "off");
        }
        CoLocomotionCharacter* l = p->GetLocomotion();
        if (l && l->GetCurrentStance() != w.stance) {
          w.stance = l->GetCurrentStance();
          printf("tick %d %sstance %s stamina %s\n", tick, who.c_str(),
                 HeroStanceName(w.stance).c_str(), ShortFloat(p->m_stamina).c_str());
        }
        if (p->m_rumbles != w.rumbles) {
          w.rumbles = p->m_rumbles;
          printf("tick %d %srumble 0.3 0.3 0.1\n", tick, who.c_str());
        }
        if (p->m_respawns != w.respawns) {
          w.respawns = p->m_respawns;
          const vec3 at = w.entity->GetComponent<CoTransform>()->GetWorldPosition();
          printf("tick %d %srespawn %s %s %s\n", tick, who.c_str(), ShortFloat(at.x).c_str(),
                 ShortFloat(at.y).c_str(), ShortFloat(at.z).c_str());
        }
        auto* d = w.entity->GetComponent<CoDamageable>();
        const float health = d ? d->GetCurrentHealth() : 0.f;
        // Only a rise prints. If the number of potions changed in the same tick it is a heal,
        // shown as the amount gained; otherwise it is a revive, shown with the new health. This is
        // why both values are stored after each tick.
        if (health > w.health) {
          if (p->m_potions != w.potions)
            printf("tick %d %sheal %s potions %d\n", tick, who.c_str(),
                   ShortFloat(health - w.health).c_str(), int(p->m_potions));
          else
            printf("tick %d revive %s health %s\n", tick, w.name.c_str(),
                   ShortFloat(health).c_str());
        }
        w.health = health;
        w.potions = p->m_potions;
        if (defence && &w == &heroes[0]) PrintDefence(tick, p, defenceWatch);
      }
    }
    (void)runningOn;
    printf("hash %08x\n", HashPlayers(heroes));
  }
  // Closed only after the last tick, so whatever the script left in the state is there for the
  // whole run.
  if (L) lua_close(L);
  // Flushed and closed whole before the run reports success.
  if (record) {
    // Two separate statements, so the file is closed even when the flush failed; joined by && the
    // close would be skipped.
    const bool flushed = fflush(record) == 0;
    const bool closed = fclose(record) == 0;
    if ((!flushed || !closed || rename(part.c_str(), o.record.c_str()) != 0) && !status)
      status = tool::Fail("%s: the recording could not be written", o.record.c_str());
    // After a successful rename there is nothing left under this name and the call does nothing.
    // After a failure it clears away the partial file.
    remove(part.c_str());
  }

  CloseDemoWorld(instances, physicsWorld, ground);
  return status;
}

// --- fight --------------------------------------------------------------------------

struct FightOptions {
  int dummies = 1;
  std::vector<std::pair<float, float>> at;  // dummies' places from the hero (x, z)
  uint32_t seed = 0;
  // Needed because 0 is a valid seed. Without --seed the world keeps the random state it was
  // created with.
  bool seeded = false;
  int noise = 0;
  std::string record;
  std::string playback;
  std::string dummy = "Dummy";  // the dummies' prototype
  bool network = false;         // the fight runs in a network game's session
};

// The axe's records and poses by the names the data gives them.
const char* const kAxeRecords[] = {"A1", "A2", "A3", "A1C", "RollF", "RollB", "RollL", "RollR"};
// Names are found by trying these lists, so a record or pose added to the data prints as "?" until
// it is listed here.
const char* const kAxePoses[] = {"Root", "P1", "P2"};

// Makes a reference to each known record and compares it with the one the running action holds.
// The path and ".CbAnm" must be spelled as the data has them for the two to match.
std::string AxeRecordName(const RsRef<ComboAnim>& record) {
  for (const char* n : kAxeRecords) {
    RsRef<ComboAnim> ref;
    ref.SetName(("Combat/Axe/" + std::string(n) + ".CbAnm").c_str());
    if (ref == record) return "Combat/Axe/" + std::string(n);
  }
  return "?";
}

// A null pose is normal and prints "none", while "?" means a pose that is not in the list.
std::string AxePoseName(const ComboPose* pose) {
  if (!pose) return "none";
  for (const char* n : kAxePoses) {
    RsRef<ComboPose> ref;
    ref.SetName(("Combat/Axe/" + std::string(n) + ".CbPos").c_str());
    if (!ref.IsNull() && ref.Get() == pose) return "Combat/Axe/" + std::string(n);
  }
  return "?";
}

// The tick the fight prints its lines at, for the hooks.
int g_fightTick = 0;

void PrintFightHit(CoWeapon*, Entity* hit, const DamageResult& result, vec3) {
  // The enum registry may have no name for the value, so the result is tested before it is
  // printed.
  const char* type = EnumRegistry::NameOf(EnumRegistry::KeyOf<DamageTypes>(), result.Info.Type);
  printf("tick %d hit %s %s\n", g_fightTick, hit ? hit->GetName().CStr() : "?", type ? type : "?");
}

void PrintFightAction(CoControllerTrelPlayer* player, uint32_t action) {
  printf("tick %d action 0x%x stamina %s\n", g_fightTick, unsigned(action),
         ShortFloat(player->m_stamina).c_str());
}

// On a dummy: each melee attack announced to it.
class AnnounceWatch : public Component {
 public:
  void OnMessage(Message* message) override {
    // IsA also accepts messages derived from this type. The component only prints and does not
    // change the dummy or the message.
    if (message && message->GetType()->IsA(CachedTypeOf<DoingMeleeAttackMessage>()))
      printf("tick %d announce %s\n", g_fightTick, GetOwner()->GetName().CStr());
  }
};

int Fight(const char* file, const std::string& data, const FightOptions& o) {
  std::string text;
  std::vector<PadLine> lines;
  std::vector<PadState> recorded;
  int badLine = 0;
  const char* reason = "";
  if (!o.playback.empty()) {
    if (!tool::ReadInputFile(o.playback.c_str(), &text)) return 1;
    if (!ReadRecording(text, recorded, badLine))
      return BadLine(o.playback.c_str(), badLine, "expected TICK and 16 button and 4 axis bytes");
  } else {
    if (!tool::ReadInputFile(file, &text)) return 1;
    if (!ParsePad(text, lines, badLine, reason)) return BadLine(file, badLine, reason);
  }
  FILE* record = nullptr;
  // Written beside the file and put in its place only when whole.
  const std::string part = o.record + ".part";
  if (!o.record.empty() && !(record = fopen(part.c_str(), "w")))
    return tool::Fail("%s: cannot be written", o.record.c_str());
  // As in Run, the recording's length less 91 makes the loop, which runs to lastTick + 90, end
  // exactly on the last recorded pad.
  const int lastTick = !recorded.empty() ? int(recorded.size()) - 91
                       : lines.empty()   ? 0
                                         : lines.back().tick;

  Rs_InstanceMgr* instances = OpenDemoWorld(data);
  if (!instances) {
    if (record) fclose(record), remove(part.c_str());
    return 1;
  }
  int status = 0;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  physics::PhysicsBody* ground = nullptr;
  Entity* hero = nullptr;
  Entity* axe = nullptr;
  std::vector<Entity*> dummies;
  vec3 start{0.f, 0.f, 0.f};
  HeapNoise heap(o.noise);
  RTTIPrototype* heroProto = RTTIPrototype::Find("HeroFighter");
  RTTIPrototype* axeProto = RTTIPrototype::Find("Axe");
  RTTIPrototype* dummyProto = RTTIPrototype::Find(Name(o.dummy.c_str()));
  // A network game's session, there before anyone spawns, as a peer's would be.
  GameRules networkRules;
  // The session is a local object that SessionManager only gets the address of, so it has to be
  // removed before Fight returns. That happens after CloseDemoWorld, so it outlives each entity
  // that was spawned under it.
  GameSession networkSession(&networkRules, true);
  if (o.network) SessionManager::Instance().AddSession(&networkSession);
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) {
    status = tool::Fail("world 0 has no physics world");
  } else if (!heroProto || !axeProto || !dummyProto) {
    status = tool::Fail("no HeroFighter, Axe or %s prototype in %s", o.dummy.c_str(), data.c_str());
  } else if (!DemoPlayerStart(&start)) {
    status = tool::Fail("the demo level names no player start");
  } else {
    // Seeded before the first spawn, so random draws made while spawning repeat as well.
    if (o.seeded) world->GetRandom().Seed(o.seed);
    ground = physicsWorld->CreateBody(new btBoxShape(btVector3(400.0f, 1.0f, 400.0f)), 0.0f,
                                      Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
    Domain* domain = Domain::GetKnown(kKD_Debug);
    hero = Prototype::SpawnEntity(heroProto, domain, true, start, {0, 0, 0, 1}, 1.0f);
    heap.Churn();
    axe = Prototype::SpawnEntity(axeProto, domain, true, start, {0, 0, 0, 1}, 1.0f);
    CoInventory* inventory = GetInventory(hero);
    // Everything the loop below uses without a further test is checked here: the hero, its
    // controller and inventory, the axe and its weapon component.
    if (!hero || !axe || !GetTrelPlayer(hero) || !inventory || !GetWeapon(axe)) {
      status = tool::Fail("the hero, its inventory or the axe did not spawn");
    } else {
      hero->SetName(Name("Hero"));
      GetTrelPlayer(hero)->CreateHUD();
      GetTrelPlayer(hero)->m_enabledAbilities &= ~uint32_t(kPA_Fly);
      inventory->SetSlot(kSLOT_Melee, axe);
      inventory->EquipSlot(kSLOT_Melee, false);
      // Places are offsets from the hero. Without --at they form a row centred on x = 0 with 0.6
      // between neighbours: three dummies stand at -0.6, 0 and 0.6, two at -0.3 and 0.3, and one
      // straight ahead.
      std::vector<std::pair<float, float>> places = o.at;
      // In a row across the swing, 1.5 ahead.
      if (places.empty())
        for (int i = 0; i < o.dummies; ++i)
          places.push_back({0.6f * (float(i) - 0.5f * float(o.dummies - 1)), 1.5f});
      for (size_t i = 0; i < places.size(); ++i) {
        heap.Churn();
        Entity* d = Prototype::SpawnEntity(
            dummyProto, domain, true, {start.x + places[i].first, 0.f, start.z + places[i].second},
            {0, 0, 0, 1}, 1.0f);
        if (!d) {
          status = tool::Fail("a dummy did not spawn");
          break;
        }
        // A single dummy bears the prototype's name as it is; several are numbered from 1, such as
        // Dummy1 and Dummy2, so that the hit and announce lines can tell them apart.
        const std::string name = places.size() == 1 ? o.dummy : o.dummy + std::to_string(i + 1);
        d->SetName(Name(name.c_str()));
        d->AddComponent(new (kMem_Entity) AnnounceWatch());
        dummies.push_back(d);
      }
    }
  }
  if (!status) {
    CoControllerTrelPlayer* p = GetTrelPlayer(hero);
    CoWeapon* weapon = GetWeapon(axe);
    const int32_t axeSlot = GetInventory(hero)->SlotOf(axe);
    // Both hooks are static and serve every weapon and controller. They are set only for the loop
    // and cleared after it, so that the teardown prints nothing.
    CoWeapon::SetHitHook(&PrintFightHit);
    CoControllerTrelPlayer::SetActionHook(&PrintFightAction);
    InputState input;
    PadState pad;
    size_t next = 0;
    const KQ::State* state = nullptr;
    const ComboAnimAction* move = nullptr;
    bool open = false;
    int32_t paused = 0;
    bool killCam = false;
    // Starts at the present scale, so only changes during the fight are printed.
    float timeScale = world->GetTimeScale(0);
    for (int tick = 0; tick <= lastTick + 90; ++tick) {
      g_fightTick = tick;
      for (; next < lines.size() && lines[next].tick == tick; ++next) {
        const PadLine& l = lines[next];
        if (l.button >= 0) {
          pad.buttons[l.button] = l.down ? 255 : 0;
        } else {
          pad.axes[l.stick * 2] = int8_t(std::lround(l.x * 127.f));
          pad.axes[l.stick * 2 + 1] = int8_t(std::lround(-l.y * 127.f));
        }
      }
      if (!recorded.empty()) pad = recorded[size_t(tick)];
      if (record) {
        fprintf(record, "%d", tick);
        for (uint8_t b : pad.buttons) fprintf(record, " %d", int(b));
        for (int8_t a : pad.axes) fprintf(record, " %d", int(a));
        fprintf(record, "\n");
      }
      input.pad = pad;
      input.Update(1.f / 30.f);
      if (auto* s = dynamic_cast<CoController::BaseState*>(p->CurrentState())) s->OnPadInput(input);
      p->OnPadInput(input);
      heap.Churn();
      world->Step();
      EffectManager::Instance().Tick(1.f / 30.f);
      if (p->CurrentState() != state) {
        state = p->CurrentState();
        printf("tick %d state %s\n", tick, ShortState(state));
      }
      // Null in any state other than a melee attack, and then running is null as well. melee is
      // used below only where running is set, which implies that it is not null.
      auto* melee = dynamic_cast<CoControllerTrelPlayer::PlayerMeleeAttack*>(p->CurrentState());
      const ComboAnimAction* running = melee ? melee->RunningCombo() : nullptr;
      if (running && running != move)
        printf("tick %d move %s pose %s\n", tick, AxeRecordName(running->GetRecordRef()).c_str(),
               AxePoseName(melee->m_endPose).c_str());
      // Also stored when it is null, so that a new move prints even if its action comes to lie at
      // the address of an earlier one, as long as a tick without a combo lay between them.
      move = running;
      if (weapon->IsActive() != open) {
        open = weapon->IsActive();
        printf("tick %d damage %s %d\n", tick, open ? "open" : "close", int(axeSlot));
      }
      const int32_t pause = running ? running->GetPauseTicks() : 0;
      // Prints only when the count goes up. A pause that runs 4, 3, 2, 1, 0 gives one line, and a
      // second hit that lifts it from 2 to 5 gives another.
      if (pause > paused) printf("tick %d pause %d\n", tick, int(pause));
      paused = pause;
      if (p->IsKillCamActive() != killCam) {
        killCam = p->IsKillCamActive();
        if (killCam) printf("tick %d killcam start %d\n", tick, int(p->m_killCamShot));
        else printf("tick %d killcam end\n", tick);
      }
      if (world->GetTimeScale(0) != timeScale) {
        timeScale = world->GetTimeScale(0);
        printf("tick %d timescale %s\n", tick, ShortFloat(timeScale).c_str());
      }
    }
    CoWeapon::SetHitHook(nullptr);
    CoControllerTrelPlayer::SetActionHook(nullptr);
    // One watch with nothing but the entity is enough for HashPlayers, so the fight's hash is
    // formed in the same way as that of a run with one hero.
    std::vector<HeroWatch> watched(1);
    watched[0].entity = hero;
    printf("hash %08x\n", HashPlayers(watched));
  }
  // Flushed and closed whole before the run reports success.
  if (record) {
    const bool flushed = fflush(record) == 0;
    const bool closed = fclose(record) == 0;
    if ((!flushed || !closed || rename(part.c_str(), o.record.c_str()) != 0) && !status)
      status = tool::Fail("%s: the recording could not be written", o.record.c_str());
    remove(part.c_str());
  }
  CloseDemoWorld(instances, physicsWorld, ground);
  // Kept until the world is closed, so entities that leave during the teardown still find the
  // session they were spawned in.
  if (o.network) SessionManager::Instance().RemoveSession(&networkSession);
  return status;
}

// playerdemo fight PAD [options]: its own options, parsed here.
int FightCommand(int argc, char** argv) {
  std::string data = "data";
  FightOptions o;
  bool counted = false;
  // Starts at 3 because argv[2] is the pad file, which main has checked to be there.
  for (int i = 3; i < argc; ++i) {
    // An option that needs a value but stands last matches no branch and ends as an unknown
    // option.
    const bool more = i + 1 < argc;
    char* end = nullptr;
    if (!strcmp(argv[i], "--data") && more) {
      data = argv[++i];
    } else if (!strcmp(argv[i], "--dummies") && more) {
      const long v = strtol(argv[++i], &end, 10);
      // Refuses empty text, text after the number and values out of range. strtol returns the
      // largest or smallest long on overflow, so that case is covered by the range.
      if (!*argv[i] || *end || v < 1 || v > 8)
        return tool::BadUsage("--dummies takes a count from 1 to 8");
      o.dummies = int(v);
      // Remembers that the option was given, since --dummies 1 leaves the same count as the
      // default and still has to clash with --at.
      counted = true;
    } else if (!strcmp(argv[i], "--at") && i + 2 < argc) {
      const char* x = argv[++i];
      const char* z = argv[++i];
      float fx = 0.f, fz = 0.f;
      // ReadNumber moves x and z past the number, so *x and *z must then be at the end of the
      // text. The size test comes before the new place is added, so the ninth --at is the one
      // refused.
      if (!ReadNumber(x, fx) || *x || !ReadNumber(z, fz) || *z || std::fabs(fx) > 100.f ||
          std::fabs(fz) > 100.f || o.at.size() == 8)
        return tool::BadUsage("--at takes X and Z from -100 to 100, at most 8 times");
      o.at.push_back({fx, fz});
    } else if (!strcmp(argv[i], "--seed") && more) {
      // Read as long long because the upper limit does not fit a long of 32 bits.
      const long long v = strtoll(argv[++i], &end, 10);
      if (!*argv[i] || *end || v < 0 || v > 4294967295ll)
        return tool::BadUsage("--seed takes a number from 0 to 4294967295");
      o.seed = uint32_t(v);
      o.seeded = true;
    } else if (!strcmp(argv[i], "--noise") && more) {
      const long v = strtol(argv[++i], &end, 10);
      if (!*argv[i] || *end || v < 0 || v > 1000)
        return tool::BadUsage("--noise takes a count from 0 to 1000");
      o.noise = int(v);
    } else if ((!strcmp(argv[i], "--record") || !strcmp(argv[i], "--playback")) && more) {
      (!strcmp(argv[i], "--record") ? o.record : o.playback) = argv[i + 1];
      // Advanced on its own line because the statement above uses argv[i] to choose the field and
      // argv[i + 1] for the value.
      ++i;
    } else if (!strcmp(argv[i], "--dummy") && more) {
      o.dummy = argv[++i];
      if (o.dummy.empty()) return tool::BadUsage("--dummy takes a prototype name");
    } else if (!strcmp(argv[i], "--network")) {
      o.network = true;
    } else {
      return tool::BadUsage("unknown option");
    }
  }
  if (counted && !o.at.empty()) return tool::BadUsage("--dummies and --at do not go together");
  if (!tool::CheckFolder(data.c_str())) return 1;
  return Fight(argv[2], data, o);
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("playerdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage();
  // These two read no data, so they are answered before the check for a third argument and before
  // the folder is looked at.
  if (!strcmp(argv[1], "attrs") || !strcmp(argv[1], "states")) {
    if (argc != 2) return tool::BadUsage("attrs and states take no arguments");
    return !strcmp(argv[1], "attrs") ? PrintAttrs() : PrintStates();
  }
  if (argc < 3) return tool::BadUsage();
  // Leaves before main's own options are parsed: fight shares some of their names but has other
  // limits, such as 100 for --at where main allows 1000.
  if (!strcmp(argv[1], "fight")) return FightCommand(argc, argv);
  std::string data = "data";
  int noise = 0, cameras = 0;
  const bool walk = !strcmp(argv[1], "walk");
  const bool defenceMode =
      !strcmp(argv[1], "lock") || !strcmp(argv[1], "block") || !strcmp(argv[1], "aim");
  // The script and the defence commands count as runs, so they accept the options of run as well.
  // The option loop tests these flags to refuse an option that does not belong to the command.
  const bool run = !strcmp(argv[1], "run") || !strcmp(argv[1], "script") || defenceMode;
  RunOptions options;
  if (defenceMode) options.mode = argv[1];
  // True only when the whole text is a number from lo to hi. The value is stored even when the
  // result is false, so callers must look at the result first.
  auto count = [](const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    return *text && !*end && *out >= lo && *out <= hi;
  };
  for (int i = 3; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!strcmp(argv[i], "--data") && more) {
      data = argv[++i];
    } else if ((walk || run) && !strcmp(argv[i], "--noise") && more) {
      long v = 0;
      if (!count(argv[++i], 0, 1000, &v))
        return tool::BadUsage("--noise takes a count from 0 to 1000");
      noise = options.noise = int(v);
    } else if (walk && !strcmp(argv[i], "--cameras") && more) {
      long v = 0;
      if (!count(argv[++i], 0, 1000, &v))
        return tool::BadUsage("--cameras takes a count from 0 to 1000");
      cameras = int(v);
    } else if (run && !strcmp(argv[i], "--proto") && more) {
      options.proto = argv[++i];
    } else if (run && !strcmp(argv[i], "--drop") && more) {
      const char* p = argv[++i];
      if (!ReadNumber(p, options.drop) || *p || options.drop < -100.f || options.drop > 100.f)
        return tool::BadUsage("--drop takes a height from -100 to 100");
      options.dropped = true;
    } else if (run && !strcmp(argv[i], "--damage") && more) {
      const char* text = argv[++i];
      char* end = nullptr;
      const long tick = strtol(text, &end, 10);
      // Formed before the colon is checked, but read only when the test of *end below has passed.
      // "5:20" gives tick 5 and an amount of 20, while "5" stops at the missing colon.
      const char* p = end + 1;
      if (end == text || *end != ':' || tick < 0 || tick > 100000 ||
          !ReadNumber(p, options.damage) || *p || options.damage < 0.f)
        return tool::BadUsage(
            "--damage takes TICK:AMOUNT, a tick and a finite amount of 0 or more");
      options.damageTick = int(tick);
    } else if (run && !strcmp(argv[i], "--heroes") && more) {
      long v = 0;
      if (!count(argv[++i], 1, 4, &v)) return tool::BadUsage("--heroes takes a count from 1 to 4");
      options.heroes = int(v);
    } else if (run && (!strcmp(argv[i], "--record") || !strcmp(argv[i], "--playback")) && more) {
      (!strcmp(argv[i], "--record") ? options.record : options.playback) = argv[i + 1];
      ++i;
    } else if (defenceMode && !strcmp(argv[i], "--at") && i + 2 < argc) {
      const char* x = argv[++i];
      const char* z = argv[++i];
      vec3 at{0.f, 0.f, 0.f};
      if (!ReadNumber(x, at.x) || *x || !ReadNumber(z, at.z) || *z || std::fabs(at.x) > 1000.f ||
          std::fabs(at.z) > 1000.f)
        return tool::BadUsage("--at takes X and Z from -1000 to 1000");
      options.at.push_back(at);
    } else if (defenceMode && !strcmp(argv[i], "--attack") && more) {
      // TICK:TYPE[:RELATION[:DEALT]]
      std::string text = argv[++i];
      std::vector<std::string> parts;
      // Splits at each colon. For the last part colon is npos, and substr cuts the resulting
      // length at the end of the text. "40:kDAMAGE_Heavy:1" gives three parts; "40:" gives an
      // empty second one, which then matches no type.
      for (size_t from = 0;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
      }
      static const struct {
        const char* name;
        DamageTypes type;
      } kTypes[] = {{"kDAMAGE_Weak", kDAMAGE_Weak},
                    {"kDAMAGE_Normal", kDAMAGE_Normal},
                    {"kDAMAGE_Strong", kDAMAGE_Strong},
                    {"kDAMAGE_Heavy", kDAMAGE_Heavy},
                    {"kDAMAGE_Massive", kDAMAGE_Massive},
                    {"kDAMAGE_Ranged", kDAMAGE_Ranged},
                    {"kDAMAGE_Armageddon", kDAMAGE_Armageddon}};
      Attack a;
      long v = 0;
      // Every later step runs only while good still holds, so parts[1] is not touched when there
      // are too few parts. A part that is left out keeps the default from Attack: hostile, with
      // nothing dealt.
      bool good = parts.size() >= 2 && parts.size() <= 4 && count(parts[0].c_str(), 0, 100000, &v);
      a.tick = int(v);
      bool named = false;
      for (const auto& t : kTypes)
        if (good && parts[1] == t.name) a.type = t.type, named = true;
      good = good && named;
      if (good && parts.size() >= 3) {
        good = count(parts[2].c_str(), 0, 2, &v);
        a.relation = int(v);
      }
      if (good && parts.size() == 4) {
        const char* q = parts[3].c_str();
        good = ReadNumber(q, a.dealt) && !*q && a.dealt >= 0.f && a.dealt <= 1e6f;
      }
      if (!good)
        return tool::BadUsage(
            "--attack takes TICK:TYPE[:RELATION[:DEALT]], a kDAMAGE_ type, a relation 0 to 2");
      options.attacks.push_back(a);
    } else if (defenceMode && !strcmp(argv[i], "--stamina") && more) {
      const char* q = argv[++i];
      if (!ReadNumber(q, options.stamina) || *q || options.stamina < 0.f || options.stamina > 100.f)
        return tool::BadUsage("--stamina takes a value from 0 to 100");
    } else if (run && !strcmp(argv[i], "--kill") && more) {
      long v = 0;
      if (!count(argv[++i], 0, 100000, &v)) return tool::BadUsage("--kill takes a tick");
      options.killTick = int(v);
    } else if (run && !strcmp(argv[i], "--boss")) {
      options.boss = true;
    } else {
      return tool::BadUsage("unknown option");
    }
  }
  if (!strcmp(argv[1], "script")) {
    // The script takes the place of the pad file, so Run gets null as its file and must not read
    // it; the script branch in Run comes first for that reason.
    options.script = argv[2];
    if (!tool::CheckFolder(data.c_str())) return 1;
    return Run(nullptr, data, options);
  }
  // Comes after the option loop, so an unknown command followed by an option it does not accept is
  // reported as an unknown option.
  if (strcmp(argv[1], "stance") && !walk && !run) return tool::BadUsage("unknown command");
  if (!tool::CheckFolder(data.c_str())) return 1;
  if (walk) return Walk(argv[2], data, noise, cameras);
  if (run) return Run(argv[2], data, options);
  // Registers what reading a stance needs. Walk and Run do their own startup, so this is only for
  // the one command left.
  InitPlayerGlobals();
  return PrintStance(argv[2], data);
}
