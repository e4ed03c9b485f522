// animdemo: the Walker's skeleton at work, without a window.
//   joints DATADIR RIG      every joint's model and world transform
//   events DATADIR ANIM [--seconds S]
//                           steps a bare skeleton at 30 Hz through the clip's
//                           event keys and the global list's, firing, updating
//                           and stopping the instances, and prints each call with
//                           what the stand-ins recorded and which spawned entities
//                           were hidden or shown again.
// The entity stands at (10, 0, 0) turned 90 degrees about y. Diagnostics go to
// standard error. Exit status 2 for bad arguments, 1 when the data does not load.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ToolCli.h"
#include "WorldSession.h"
#include "anim/AnimEvent.h"
#include "anim/AnimEventList.h"
#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendNode_FootIK.h"
#include "anim/BlendNode_LookAt.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "anim/BlendNode_Pose.h"
#include "anim/BlendStack.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "audio/SoundManager.h"
#include "core/FrameArena.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/RTTIPrototype.h"
#include "resources/File.h"
#include "resources/FileSystem.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoRenderMesh.h"
#include "scene/SceneScriptFunctions.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Action.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/CoLocomotion.h"
#include "world/stubs/StubLog.h"

namespace {

// The Walker stands: a locomotion with no speed, so footsteps find one.
class StandingLocomotion : public CoLocomotion {
 public:
  StandingLocomotion() : CoLocomotion(180.f) {}
  float GetMaxSpeed(float) override { return 0.f; }
};

const char kUsage[] =
    "Usage: animdemo joints DATADIR RIG\n"
    "       animdemo events DATADIR ANIM [--seconds S]\n"
    "Runs the Walker's skeleton without a window, its entity at (10, 0, 0) turned\n"
    "90 degrees about y.\n"
    "  joints   prints every joint's model and world transform\n"
    "  events   steps at 30 Hz through the clip's events and the global list's\n"
    "           (\"Seed\" merged first) and prints every fire, update and stop\n"
    "  --seconds S   how long to play (default: the clip's duration, at most 600)\n"
    "       animdemo play DATADIR NAME[,NAME...] --steps N [--crossfade X] [--rate R]\n"
    "                [--lod K] [--print root|joints|weights]\n"
    "  play     plays the clips (looping, whole body, root motion) on a bare\n"
    "           skeleton and stack at 30 Hz; each clip after the first fades in\n"
    "           over X seconds (default 0); prints the root movement (with a\n"
    "           closing total), the level's local joints or the stack's weights\n"
    "       animdemo stack DATADIR FILE\n"
    "  stack    runs a script of stack operations, one a line:\n"
    "             add ID ANIM|pose PRIORITY BLENDIN BLENDOUT [weight W] [loop]\n"
    "                 [window] [mask JOINT] [stopwrap N] [root]\n"
    "             remove ID [BLENDOUT]   fade ID TIME DIRECTION   settime ID FRACTION\n"
    "             rate ID R   lod K   mirror PRIORITY|off   step DT [COUNT]\n"
    "           and prints per step the entries, leaves, skips, listener calls,\n"
    "           completions, root motion and fired events by class\n"
    "       animdemo world DATADIR --characters N --steps S [--workers W]\n"
    "  world    N walkers (prototype \"Walker\") play Walk on a ground, looking ahead,\n"
    "           feet on the ground, stepped S times by world 0 on W \"Sim\" workers\n"
    "           (default 0); prints positions, skinning bounds and \"checksum X\"\n"
    "       animdemo skin DATADIR RIG [--anim NAME --time T]\n"
    "  skin     the skinning matrices (three columns a bone) of the bind pose or of\n"
    "           the clip at T seconds, and their bounds\n"
    "Example: animdemo events data Characters/Walker/Wave\n";

// One step at 30 Hz, used by the events and play commands. EventsCommand updates instances by this
// float but takes its clip windows from the step number in double, so rounding in this value does
// not add up along the clip.
constexpr float kStep = 1.0f / 30.0f;

// The resource system over the data folder, and the worlds, for one run.
using tool::WorldSession;

// The Walker's entity and a bare skeleton on the rig.
struct Walker {
  Entity* entity = nullptr;
  CoTransform* transform = nullptr;
  // Held by pointer so that EventsCommand and StackCommand can end it with reset() before the rest
  // of the struct goes, while there is still something left to receive what its end causes.
  std::unique_ptr<Skeleton> skeleton;

  // Returns false before any entity is made when the rig gives no skeleton, so a caller that fails
  // here has nothing to undo. The other commands' skeletons come straight from Skeleton::Create
  // and have no entity or owner transform from here.
  bool Make(const char* rigName) {
    RsRef<Rig> rig;
    rig.SetName(rigName);
    skeleton.reset(Skeleton::Create(rig));
    if (!skeleton) return false;
    entity = Entity::Create(Name("Walker"), SimulationManager::Instance().GetWorld(0));
    // This is the same domain that Recorded::Flush walks. The Walker gets no CoRenderMesh here, so
    // Flush passes over it and reports on entities that do have one.
    Domain::GetKnown(kKD_Debug)->AddEntity(entity);
    transform = new (kMem_Entity) CoTransform;
    entity->AddComponent(transform);
    entity->AddComponent(new (kMem_Entity) StandingLocomotion);
    // The axis is in x, y, z and the angle in degrees in the fourth component, so {0, 1, 0, 90} is
    // a quarter turn about y.
    quat turn;
    quat::FromAxisAngle(turn, {0, 1, 0, 90});
    transform->SetLocalTransform(turn, {10, 0, 0});
    // Without an owner transform the skeleton would not know where its entity stands. The world
    // transforms of JointsCommand and the positions that TraceEvent prints depend on it.
    skeleton->SetOwnerTransform(transform);
    return true;
  }
};

void PrintTransform(const char* what, const Transform& t) {
  printf("  %s (%.3f, %.3f, %.3f) (%.3f, %.3f, %.3f, %.3f)\n", what, double(t.position.x),
         double(t.position.y), double(t.position.z), double(t.rotation.x), double(t.rotation.y),
         double(t.rotation.z), double(t.rotation.w));
}

int JointsCommand(const char* rigName) {
  Walker walker;
  if (!walker.Make(rigName)) return tool::Fail("rig %s does not load", rigName);
  Skeleton& s = *walker.skeleton;
  const Rig& rig = *s.GetRig();
  printf("rig %s: %u joints\n", rigName, unsigned(rig.m_jointCount));
  // The joint calls take a uint8_t, so the loop counts in 32 bits and narrows at the call. A rig
  // of more than 256 joints would wrap round to joint 0 in the casts.
  for (uint32_t j = 0; j < rig.m_jointCount; ++j) {
    Transform model, world;
    s.GetJointModelTransform(uint8_t(j), model);
    s.GetJointWorldTransform(uint8_t(j), world);
    const int parent = rig.m_parents[j];
    printf("%u %s parent %d\n", unsigned(j), rig.JointName(uint8_t(j)), parent);
    PrintTransform("model", model);
    PrintTransform("world", world);
  }
  return 0;
}

// Prints the stand-ins' lines, the entities hidden or shown again and the sound calls
// made since the last call.
struct Recorded {
  uint32_t stubLines = 0;
  std::map<std::string, bool> hidden;  // by entity name: whether its render mesh is off
  void Flush() {
    const Array<String>& lines = StubLog::Lines();
    for (; stubLines < lines.Count(); ++stubLines)
      printf("  stand-in: %s\n", lines[stubLines].CStr());
    const Domain* domain = Domain::GetKnown(kKD_Debug);
    // The domain may be null, in which case the condition ends the loop before GetEntityCount is
    // called.
    for (uint32_t i = 0; domain && i < domain->GetEntityCount(); ++i) {
      EntityRef ref = domain->GetEntityRef(i);
      const Entity* entity = ref.Get();
      const CoRenderMesh* drawn = entity ? entity->GetComponent<CoRenderMesh>() : nullptr;
      if (!drawn) continue;
      const std::string name = entity->GetName().CStr();
      const bool off = !drawn->GetActive();
      // A name seen for the first time is entered as shown. An entity that is drawing when first
      // met therefore prints nothing, while one already off prints "hidden" at once; after that
      // only a change of state prints.
      const auto at = hidden.emplace(name, false).first;
      if (at->second == off) continue;
      at->second = off;
      printf("  drawing: %s %s\n", name.c_str(), off ? "hidden" : "shown");
    }
    SoundManager& sound = SoundManager::Instance();
    for (const String& call : sound.KitCalls()) printf("  sound: %s\n", call.CStr());
    // Clearing after printing is what keeps the next Flush from printing the same sound calls
    // again.
    sound.ClearKitCalls();
  }
};

// The trace callback of EventsCommand, called by the skeleton for the stages of an instance's
// life. The first argument is the user pointer, which EventsCommand sets to null and this function
// leaves alone.
void TraceEvent(void*, Skeleton::EventStage stage, AnimEvent& instance, Skeleton& skeleton) {
  // Indexed directly by the stage, so the words must stay in the order of the Skeleton::EventStage
  // values, and a new stage needs a word here.
  static const char* const kStages[] = {"fire", "update", "stop"};
  vec3 position;
  quat rotation;
  instance.GetWorldTransform(skeleton, position, rotation);
  printf("  %s %s joint %s at (%.3f, %.3f, %.3f)\n", kStages[stage],
         instance.GetType()->GetName().CStr(),
         instance.m_jointName.IsEmpty() ? "none" : instance.m_jointName.CStr(), double(position.x),
         double(position.y), double(position.z));
}

// Clones the events of [t0, t1) into the skeleton as playback does.
uint32_t PostEvents(Skeleton& skeleton, const AnimResource& anim, RsHandle handle, float t0,
                    float t1) {
  // Has room for eight events in place. Both collecting calls below fill this one array, so clip
  // events and global events go through the same loop and are counted together.
  InlineArray<AnimEvent*, 8> crossed{kMem_Container};
  anim.CollectEvents(crossed, t0, t1);
  AnimEventList::CollectGlobalEvents(handle, t0, t1, crossed);
  for (AnimEvent* authored : crossed) {
    // The authored event belongs to the clip or the global list and may be crossed again on the
    // next loop, so the skeleton gets a clone. The firing animation is written to the clone alone,
    // before the skeleton takes it.
    AnimEvent* instance = authored->Clone();
    instance->m_firingAnim = handle;
    skeleton.AddEventInstance(instance);
  }
  return crossed.Count();
}

int EventsCommand(const char* animName, float seconds) {
  Walker walker;
  if (!walker.Make("Characters/Walker/Walker")) return tool::Fail("the Walker's rig does not load");
  RsRef<AnimResource> ref;
  ref.SetName(animName);
  const AnimResource* anim = ref.IsNull() ? nullptr : ref.Get();
  if (!anim) return tool::Fail("animation %s does not load", animName);
  // The merge must come before the first PostEvents, because CollectGlobalEvents reads the global
  // list at that moment.
  MergeStartupEventList("Seed");
  SoundManager& sound = SoundManager::Instance();
  sound.Init();
  const Name player("player");
  sound.AddCue(Name("Wave_Whoosh"), 0.f, &player, 1);
  sound.AddCue(Name("Walker_Step"), 0.f, &player, 1);
  // Drops the calls recorded during the sound setup, so that the first Flush does not report them
  // as if events had made them.
  sound.ClearKitCalls();

  const float duration = anim->m_duration;
  // Written as a negated test so that main's default of -1, and a NaN too, select the clip's
  // duration. An explicit 0 passes the test and gives no steps.
  if (!(seconds >= 0.0f)) seconds = duration;
  if (seconds > 600.0f) seconds = 600.0f;
  printf("animation %s: %.3f s, %u event keys, playing %.3f s\n", animName, double(duration),
         anim->m_events.Count(), double(seconds));
  Skeleton& skeleton = *walker.skeleton;
  skeleton.SetEventTrace(&TraceEvent, nullptr);
  Recorded recorded;
  // Prints what was recorded while loading, ahead of the first step, so that it is not shown under
  // that step.
  recorded.Flush();
  // The small amount taken off keeps a quotient that came out a hair above a whole number from
  // adding a step. For 1 second the quotient is about 30, 30 - 0.0001 rounds up to 30, and the
  // steps are 0 to 29; 1.01 seconds gives about 30.3 and so 31 steps.
  const uint32_t steps = uint32_t(std::ceil(seconds / kStep - 1e-4f));
  for (uint32_t k = 0; k < steps; ++k) {
    // The window in clip time, both ends from the step number so that windows
    // meet exactly; split where the clip wraps.
    const double d = double(duration);
    // For a clip of 0.5 s, step 14 runs from 14/30 = 0.467 to 15/30 = 0.5. The fmod below turns
    // the end into 0, which is not above the start, so the window is split into [0.467, 0.5) and
    // the empty [0, 0). Step 15 then starts at exactly 0, and a key at time 0 fires there once.
    const double start = double(k) / 30.0, end = double(k + 1) / 30.0;
    const float t0 = float(d > 0.0 ? std::fmod(start, d) : start);
    const float t1 = float(d > 0.0 ? std::fmod(end, d) : end);
    uint32_t posted = 0;
    // An end at or below the start means that the clip wrapped within this step. A clip of no
    // duration is not wrapped at all and takes the plain window below.
    if (d > 0.0 && t1 <= t0) {
      posted += PostEvents(skeleton, *anim, ref.GetHandle(), t0, duration);
      posted += PostEvents(skeleton, *anim, ref.GetHandle(), 0.0f, t1);
    } else {
      posted += PostEvents(skeleton, *anim, ref.GetHandle(), t0, t1);
    }
    // Quiet steps print nothing, but a step without new events still runs while earlier instances
    // are alive, since they need their update and their stop.
    if (posted == 0 && skeleton.EventInstanceCount() == 0) continue;
    // A wrapped end is printed with the duration added back, so the window reads forwards: [0.467,
    // 0.500) rather than [0.467, 0.000).
    printf("step %u [%.3f, %.3f)\n", k, double(t0), double(t1 <= t0 ? t1 + duration : t1));
    // The instances posted above are run here, through TraceEvent, so their lines come before the
    // recorded lines that Flush prints for the same step.
    skeleton.UpdateEventInstances(walker.entity, kStep);
    recorded.Flush();
    // Comes after Flush, which walks the domain's entities and should see this step's state before
    // the deleted ones are cleared out.
    SimulationManager::Instance().FlushDeletedEntities();
  }
  printf("teardown\n");
  walker.skeleton.reset();
  recorded.Flush();
  SimulationManager::Instance().FlushDeletedEntities();
  sound.StopAllSounds();
  sound.Update(0.f);
  // The last Flush is past, so the calls recorded while the sounds are stopped are dropped without
  // being printed.
  sound.ClearKitCalls();
  sound.Shutdown();
  return 0;
}

struct PlayOptions {
  uint32_t steps = 0;
  float crossfade = 0.0f;
  float rate = 1.0f;
  uint32_t lod = 0;
  std::string print = "root";
};

// Prints the entries from the top layer down. The unsigned counter is tested before it is lowered,
// so 3 layers give 2, 1, 0 and no layers give no pass.
void PrintWeights(BlendStack& stack) {
  for (uint32_t l = stack.LayerCount(); l-- > 0;) {
    BlendStack::Layer* layer = stack.GetLayer(int32_t(l));
    for (const BlendStack::Entry& e : layer->entries) {
      if (!e.node) continue;
      // The cast holds because PlayCommand puts nothing but BlendNode_Control nodes on its stack.
      // A stack with other kinds needs PrintEntries, which keeps to the base class.
      const auto* control = static_cast<const BlendNode_Control*>(e.node);
      printf("  layer %u node %d %s weight %.3f effective %.3f time %.3f\n", unsigned(l),
             e.node->GetId(), control->AnimName(), double(e.weight), double(e.effectiveWeight),
             double(control->Seconds()));
    }
  }
}

// Adds the whole list of clips to one stack, then steps it by hand: update, read the root
// movement, print, deliver completions, clear the step. It returns on the first clip that cannot
// be played, before any step is printed.
int PlayCommand(const char* names, const PlayOptions& options) {
  RsRef<Rig> rigRef;
  rigRef.SetName("Characters/Walker/Walker");
  std::unique_ptr<Skeleton> skeleton(Skeleton::Create(rigRef));
  if (!skeleton) return tool::Fail("the Walker's rig does not load");
  // There is no entity here for events to act on, so the skeleton is told not to post them.
  skeleton->m_postEvents = false;
  skeleton->m_requestedLevel = uint8_t(options.lod);
  // The stack keeps working on the skeleton it is given. Being declared after it, the stack is
  // destroyed first on every way out of the function.
  BlendStack stack(skeleton.get(), 0.0f);
  std::string list = names;
  uint32_t index = 0;
  // Cuts the list at its commas. For "Walk,Wave" the first pass takes 0 to 4 and moves start to 5;
  // the second finds no comma, takes 5 to 9, and ends the loop because the end has reached the
  // size.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    start = end + 1;
    RsRef<AnimResource> ref;
    ref.SetName(name.c_str());
    if (!BlendNode_Control::IsPlayable(ref))
      return tool::Fail("animation %s does not load", name.c_str());
    auto* node = new BlendNode_Control(
        ref, true, BlendNode_Control::RootMask(),
        BlendNode_Control::kRootRotation | BlendNode_Control::kRootTranslation, false);
    node->m_rate = options.rate;
    // The first clip comes in with no fade, so that the skeleton is not fading up from nothing.
    // The clips are added before the first step at the same priority, so with several names the
    // later fades all begin together.
    stack.AddNode(node, kAP_Movement, index == 0 ? 0.0f : options.crossfade, 0.2f);
    ++index;
    if (end == list.size()) break;
  }
  const Rig& rig = *skeleton->GetRig();
  Transform total = {{0, 0, 0}, {0, 0, 0, 1}};
  for (uint32_t k = 0; k < options.steps; ++k) {
    skeleton->m_breatheTotal = 0.0f;
    stack.Update(nullptr, kStep);
    // This is a reference into the skeleton, not a copy, so everything that uses it must come
    // before ClearStep at the end of the pass.
    const Transform& d = skeleton->m_rootDelta;
    vec3 moved;
    // The delta is in the frame the root had before this step, so it is turned by the total
    // rotation so far, and that rotation is brought up to date only afterwards. With a total at
    // (0, 0, 5) turned 180 degrees about y, a delta of (0, 0, 1) becomes (0, 0, -1) and the total
    // moves to (0, 0, 4).
    quat::Rotate(moved, d.position, total.rotation);
    total.position = {total.position.x + moved.x, total.position.y + moved.y,
                      total.position.z + moved.z};
    // A separate result, because Multiply still reads total.rotation while it writes its output.
    quat turned;
    quat::Multiply(turned, total.rotation, d.rotation);
    total.rotation = turned;
    printf("step %u\n", unsigned(k));
    if (options.print == "root") {
      printf("  root delta (%.3f, %.3f, %.3f) (%.3f, %.3f, %.3f, %.3f) flags %u\n",
             double(d.position.x), double(d.position.y), double(d.position.z), double(d.rotation.x),
             double(d.rotation.y), double(d.rotation.z), double(d.rotation.w),
             unsigned(skeleton->RootMotionFlags()));
    } else if (options.print == "joints") {
      // Counts the joints of the level in use, not those of the rig, so a run with --lod may print
      // fewer. These are local transforms, relative to the parent joint.
      const uint32_t n = skeleton->CurrentLevelJointCount();
      for (uint32_t j = 0; j < n; ++j) {
        const JointTransform& t = skeleton->Pose().Locals()[j];
        printf("  %s (%.3f, %.3f, %.3f) (%.3f, %.3f, %.3f, %.3f)\n", rig.JointName(uint8_t(j)),
               double(t.translation.x), double(t.translation.y), double(t.translation.z),
               double(t.rotation.x), double(t.rotation.y), double(t.rotation.z),
               double(t.rotation.w));
      }
    } else {
      PrintWeights(stack);
      printf("  bind fill %.3f\n", double(skeleton->LargestBindFill()));
    }
    stack.DeliverCompletions();
    skeleton->ClearStep();
  }
  printf("total %.3f %.3f %.3f\n", double(total.position.x), double(total.position.y),
         double(total.position.z));
  // The layers are emptied and the resulting completions delivered while the skeleton still
  // exists. StackCommand and SkinCommand end their stacks in the same way.
  for (int32_t l = 0; l < int32_t(stack.LayerCount()); ++l) stack.ClearLayer(l);
  stack.DeliverCompletions();
  return 0;
}

// Accepts text that is one finite number and nothing else. "1.5x" fails because parsing stops at
// the x, "" because nothing was read, and "inf", "nan" or an overflowing "1e50" because the result
// is not finite. The output is written even on failure, so a caller must look at the return value
// first.
bool ParseNumber(const char* text, float& out) {
  char* end = nullptr;
  out = strtof(text, &end);
  return end && end != text && !*end && std::isfinite(out);
}

// The script's nodes by their ids, and what their listeners were told this step.
struct StackScript : BlendNode::DeleteListener,
                     BlendNode::CompleteListener,
                     BlendNode_Control::LoopListener {
  // A clip node that reports to the script when it is skipped. StackCommand makes its clips of
  // this type, whereas pose nodes are plain BlendNode_Pose and do not appear in the skipped list.
  struct Played : BlendNode_Control {
    using BlendNode_Control::BlendNode_Control;
    // Must be set before the node goes on a stack, because OnSkipped uses it without a test.
    StackScript* script = nullptr;
    void OnSkipped() override {
      script->skipped.push_back(this);
      BlendNode_Control::OnSkipped();
    }
  };
  struct Info {
    std::string id;
    // Compared with the wraps counted in OnLoop, which lives beside it so that the count goes away
    // with the node's entry.
    int stopAtWrap = 0;  // 0: never
    int wraps = 0;
  };
  std::map<const BlendNode*, Info> nodes;  // looked up only, never walked
  // Nodes skipped in the current step, kept to be turned into ids. StackCommand prints and empties
  // the list within the step, since a pointer kept longer could belong to a deleted node.
  std::vector<const BlendNode*> skipped;
  std::vector<std::string> told;
  std::map<std::string, int> fired;  // by class name: printed in name order

  std::string Id(const BlendNode* node) const {
    const auto it = nodes.find(node);
    return it == nodes.end() ? "?" : it->second.id;
  }
  // Goes through the whole map, whose order follows addresses. That order cannot change the
  // result, because add refuses an id that is already present. Returns null for an unknown id.
  BlendNode* Find(const std::string& id) const {
    for (const auto& [node, info] : nodes)
      if (info.id == id) return const_cast<BlendNode*>(node);
    return nullptr;
  }
  bool OnDelete(BlendNode* node) override {
    // The id has to be read before the entry is erased, or the line would say "?". Erasing it also
    // frees the id for a later add.
    told.push_back("delete " + Id(node));
    nodes.erase(node);
    return true;
  }
  void OnComplete(BlendNode* node) override { told.push_back("complete " + Id(node)); }
  bool OnLoop(BlendNode_Control* node, float overshoot, bool window) override {
    Info& info = nodes[node];
    ++info.wraps;
    // With stopwrap 2 the first wrap counts 1, and 1 < 2 lets the clip go on; the second counts 2
    // and stops it. With stopwrap 1 it stops at the first wrap, and with 0 the count has no
    // effect.
    const bool go = info.stopAtWrap == 0 || info.wraps < info.stopAtWrap;
    // snprintf cuts the text to this size, so a very long id shortens the line and does not
    // overrun the buffer.
    char line[160];
    snprintf(line, sizeof(line), "loop %s overshoot %.3f%s -> %s", info.id.c_str(),
             double(overshoot), window ? " window" : "", go ? "again" : "stop");
    told.push_back(line);
    return go;
  }
};

// The trace callback of StackCommand; the user pointer must be its StackScript. Update and stop
// stages are ignored, so an instance that lives for many steps is counted once, in the step that
// fired it.
void CountFired(void* user, Skeleton::EventStage stage, AnimEvent& instance, Skeleton&) {
  if (stage == Skeleton::kEvent_Fire)
    ++static_cast<StackScript*>(user)->fired[instance.GetType()->GetName().CStr()];
}

void PrintEntries(const char* title, BlendStack& stack, const StackScript& script) {
  for (uint32_t l = stack.LayerCount(); l-- > 0;) {
    BlendStack::Layer* layer = stack.GetLayer(int32_t(l));
    for (uint32_t i = 0; i < layer->entries.Count(); ++i) {
      // An entry's place in the layer is printed as it is, so empty entries leave gaps in the
      // numbers. Mirrored nodes are not in the script's map and are labelled instead of being
      // looked up.
      const BlendStack::Entry& e = layer->entries[i];
      if (!e.node) continue;
      printf("  %s layer %u entry %u %s weight %.3f effective %.3f time %.3f\n", title, unsigned(l),
             unsigned(i), e.node->m_mirror ? "(mirror)" : script.Id(e.node).c_str(),
             double(e.weight), double(e.effectiveWeight), double(e.node->GetTime()));
    }
  }
}

// Reads the script line by line and applies each operation at once, but time passes only in step
// lines. A bad line is reported to standard error and skipped, and does not change the exit
// status.
int StackCommand(const char* file) {
  std::ifstream in(file);
  if (!in) return tool::Fail("no script %s", file);
  Walker walker;
  if (!walker.Make("Characters/Walker/Walker")) return tool::Fail("the Walker's rig does not load");
  MergeStartupEventList("Seed");
  Skeleton& skeleton = *walker.skeleton;
  // Declared before the stack so that it outlives it: the nodes hold this object as their listener
  // and may call it as they are deleted.
  StackScript script;
  skeleton.SetEventTrace(&CountFired, &script);
  BlendStack stack(&skeleton, 0.0f);
  RsRef<Rig> rigRef;
  rigRef.SetName("Characters/Walker/Walker");
  // Mirroring gets a second skeleton and stack from the same rig, so that playing the copied
  // entries does not disturb the pose, leaves or root motion printed for the main one.
  std::unique_ptr<Skeleton> mirrorSkeleton(Skeleton::Create(rigRef));
  BlendStack mirror(mirrorSkeleton.get(), 0.0f);
  // The layer copied after each step, or -1 while mirroring is off.
  int mirrorLayer = -1;
  uint32_t stepNumber = 0;
  std::string text;
  for (uint32_t lineNumber = 1; std::getline(in, text); ++lineNumber) {
    std::istringstream words(text);
    std::string verb;
    // Blank lines and lines whose first word begins with # are passed over. They still count in
    // lineNumber, so messages give the line as an editor shows it.
    if (!(words >> verb) || verb[0] == '#') continue;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    auto bad = [&](const char* why) {
      fprintf(stderr, "%s:%u: %s: line skipped\n", file, lineNumber, why);
    };
    // False for a missing argument as well as for a malformed one, so callers need no size check
    // of their own. A missing argument leaves the output as it was.
    auto number = [&](size_t i, float& out) {
      return i < args.size() && ParseNumber(args[i].c_str(), out);
    };
    if (verb == "add") {
      float priority, blendIn, blendOut;
      // Success here means that at least five arguments are present, which is what allows args[0]
      // and args[1] to be used below without a check.
      if (!number(2, priority) || !number(3, blendIn) || !number(4, blendOut)) {
        bad("add takes ID ANIM|pose PRIORITY BLENDIN BLENDOUT");
        continue;
      }
      if (script.Find(args[0])) {
        bad("that id is taken");
        continue;
      }
      // Handed to AddNode as it is when the line has no weight option.
      float weight = -1.0f;
      bool loop = false, window = false, root = false;
      int stopAt = 0;
      Name mask = BlendNode_Control::RootMask();
      bool ok = true;
      // Options that take a value step over it themselves: in "loop weight 0.5" the word at 5 sets
      // loop, the one at 6 reads the value at 7, and the loop goes on at 8. A value that does not
      // parse falls through to the last branch and refuses the whole line, before a node is made.
      for (size_t i = 5; i < args.size() && ok; ++i) {
        float v;
        if (args[i] == "weight" && number(i + 1, weight)) ++i;
        else if (args[i] == "loop") loop = true;
        else if (args[i] == "window") window = true;
        else if (args[i] == "root") root = true;
        else if (args[i] == "mask" && i + 1 < args.size()) mask = Name(args[++i].c_str());
        else if (args[i] == "stopwrap" && number(i + 1, v) && v >= 0 && v < 1e6f) {
          // The upper limit tested above keeps the conversion to int in range. Fractions are cut
          // off, so 2.9 stops at the second wrap.
          stopAt = int(v);
          ++i;
        } else ok = false;
      }
      if (!ok) {
        bad("unknown add option");
        continue;
      }
      BlendNode* node = nullptr;
      if (args[1] == "pose") {
        node = new BlendNode_Pose;
      } else {
        RsRef<AnimResource> ref;
        ref.SetName(args[1].c_str());
        if (!BlendNode_Control::IsPlayable(ref)) {
          bad("no such animation");
          continue;
        }
        auto* played = new StackScript::Played(ref, loop, mask, root ? 3u : 0u, false);
        played->script = &script;
        played->m_loopWindowActive = window;
        played->m_loopListener = &script;
        node = played;
      }
      node->m_notifySkipped = true;
      node->m_deleteListener = &script;
      node->m_completeListener = &script;
      // Entered before AddNode so that a listener call made while the node is being added already
      // finds its id and stop count.
      script.nodes[node] = {args[0], stopAt, 0};
      if (stack.AddNode(node, int32_t(priority), blendIn, blendOut, weight) < 0) {
        // A refused node stays with this function, so it must be deleted here. Its map entry goes
        // first, which frees the id and leaves no key pointing at a dead node.
        script.nodes.erase(node);
        delete node;
        bad("the stack refused the node");
      } else if (node->GetKind() == kBNK_Pose) {
        // The count is read after AddNode, once the stack has accepted the node. The kind test is
        // what makes the cast below valid.
        printf("pose %s captured %u joints\n", args[0].c_str(),
               unsigned(static_cast<BlendNode_Pose*>(node)->CapturedCount()));
      }
    } else if (verb == "remove" || verb == "fade" || verb == "settime" || verb == "rate") {
      // A removed node keeps its id until OnDelete is called, so it can still be named here while
      // it blends out, and the same id cannot be added again before then.
      BlendNode* node = args.empty() ? nullptr : script.Find(args[0]);
      float a = 0.0f, b = 0.0f;
      if (!node) {
        bad("no node of that id");
      } else if (verb == "remove") {
        // Without a usable BLENDOUT the overload that takes no time is called, so a malformed
        // number there is treated as if it had been left out.
        if (args.size() > 1 && number(1, a)) stack.RemoveNode(node, a);
        else stack.RemoveNode(node);
      } else if (verb == "fade") {
        if (!number(1, a) || !number(2, b)) bad("fade takes ID TIME DIRECTION");
        else stack.FadeNode(node, a, b);
      } else if (verb == "settime") {
        if (!number(1, a)) bad("settime takes ID FRACTION");
        else node->SetTime(a);
      } else {
        // A pose node has no rate, and the cast would be wrong for it, so the kind is tested
        // before m_rate is written.
        if (!number(1, a) || node->GetKind() != kBNK_Animation) bad("rate takes ID R of a clip");
        else static_cast<BlendNode_Control*>(node)->m_rate = a;
      }
    } else if (verb == "lod") {
      float k;
      // The range test comes before the cast to uint8_t, which cuts off a fraction: 2.5 asks for
      // level 2.
      if (!number(0, k) || k < 0 || k > 7) bad("lod takes a level from 0 to 7");
      else skeleton.m_requestedLevel = uint8_t(k);
    } else if (verb == "mirror") {
      float p;
      if (!args.empty() && args[0] == "off") {
        if (mirrorLayer >= 0) mirror.ClearLayer(mirrorLayer);
        mirrorLayer = -1;
      } else if (!number(0, p) || p < 0 || p > 25) {
        bad("mirror takes a priority or off");
      } else {
        mirrorLayer = int(p);
      }
    } else if (verb == "step") {
      float dt, count = 1.0f;
      // A step of 0 is allowed and shows the effect of the operations so far without moving time
      // on. COUNT may be left out and is then 1; a fraction is cut off, so 2.9 runs twice.
      if (!number(0, dt) || dt < 0 || dt > 10 || (args.size() > 1 && !number(1, count)) ||
          count < 1 || count > 10000) {
        bad("step takes DT [COUNT]");
        continue;
      }
      // The order within a step matters. Entries, leaves, skips and root motion are printed right
      // after the update, while they describe this step; events and completions follow, since they
      // may fire instances or delete nodes; what the listeners heard is printed last, when it is
      // complete.
      for (int k = 0; k < int(count); ++k) {
        skeleton.m_breatheTotal = 0.0f;
        stack.Update(nullptr, dt);
        // The number runs on across step lines: "step 0.1 2" followed by "step 0.1" prints steps
        // 0, 1 and 2.
        printf("step %u dt %.3f\n", unsigned(stepNumber++), double(dt));
        PrintEntries("entry", stack, script);
        printf("  leaves");
        for (const BlendNode* leaf : skeleton.Leaves()) printf(" %s", script.Id(leaf).c_str());
        printf("\n");
        // Printed before DeliverCompletions, because a node deleted there loses its map entry and
        // its id would print as "?".
        for (const BlendNode* leaf : script.skipped)
          printf("  skipped %s\n", script.Id(leaf).c_str());
        const Transform& d = skeleton.m_rootDelta;
        printf("  root (%.3f, %.3f, %.3f) flags %u\n", double(d.position.x), double(d.position.y),
               double(d.position.z), unsigned(skeleton.RootMotionFlags()));
        skeleton.UpdateEventInstances(walker.entity, dt);
        stack.DeliverCompletions();
        skeleton.ClearStep();
        for (const std::string& line : script.told) printf("  %s\n", line.c_str());
        for (const auto& [name, count] : script.fired)
          printf("  fired %s %d\n", name.c_str(), count);
        // These three lists cover one step. Anything left in them would be printed again under the
        // next one.
        script.skipped.clear();
        script.told.clear();
        script.fired.clear();
        if (mirrorLayer >= 0 && mirrorSkeleton) {
          // The layer is copied afresh after the main stack has delivered its completions, and the
          // mirror is then stepped by the same dt, so its lines belong to the step just printed.
          mirror.MirrorFrom(mirrorLayer, stack.GetLayer(mirrorLayer), nullptr);
          mirrorSkeleton->m_breatheTotal = 0.0f;
          mirror.Update(nullptr, dt);
          PrintEntries("mirror", mirror, script);
          mirror.DeliverCompletions();
          mirrorSkeleton->ClearStep();
        }
        SimulationManager::Instance().FlushDeletedEntities();
      }
    } else {
      bad("unknown operation");
    }
  }
  printf("teardown\n");
  for (int32_t l = 0; l < int32_t(mirror.LayerCount()); ++l) mirror.ClearLayer(l);
  for (int32_t l = 0; l < int32_t(stack.LayerCount()); ++l) stack.ClearLayer(l);
  stack.DeliverCompletions();
  // Clearing the layers calls the listeners once more. These lines would otherwise be lost, as no
  // further step prints them.
  for (const std::string& line : script.told) printf("  %s\n", line.c_str());
  // The skeleton's event trace points at the script, which is declared after the walker and so
  // would be destroyed before it. Ending the skeleton here keeps that pointer valid for as long as
  // the skeleton can use it.
  walker.skeleton.reset();
  SimulationManager::Instance().FlushDeletedEntities();
  return 0;
}

// ---- world: walkers on a ground ----

struct WorldOptions {
  uint32_t characters = 0;
  uint32_t steps = 0;
  uint32_t workers = 0;
};

// The 32-bit FNV-1a hash: each byte is mixed in by exclusive or before the multiplication. Passing
// the last result as h continues the hash over another block. Starting from 2166136261, the single
// byte 0x61 gives e40c292c. It works on raw bytes, so 0.0 and -0.0 hash differently although they
// compare equal.
uint32_t Fnv(uint32_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// A walker: its entity, the action that plays Walk and what holds the action.
struct WalkerRun {
  EntityRef entity;
  Action root;
};

// Spawns the walkers, steps the world together with their actions, and then reads the results in a
// separate pass. The physics world, prototype and clip are checked first, before anything is
// created.
int WorldCommand(const WorldOptions& options) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!physicsWorld || !physicsWorld->HasBulletWorld())
    return tool::Fail("world 0 has no physics world");
  RTTIPrototype* prototype = RTTIPrototype::Find("Walker");
  if (!prototype) return tool::Fail("no prototype Walker");
  RsRef<AnimResource> walk;
  walk.SetName("Characters/Walker/Walk");
  if (!BlendNode_Control::IsPlayable(walk))
    return tool::Fail("Characters/Walker/Walk does not load");
  // The ground: a static slab whose top is at y 0.
  physics::PhysicsBody* ground =
      physicsWorld->CreateBody(new btBoxShape(btVector3(200.0f, 1.0f, 200.0f)), 0.0f,
                               Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
  // Bullet's box takes half sizes, so a half height of 1 about a centre at y -1 puts the top at -1
  // + 1 = 0. From here on the body has to be destroyed on the way out, as the spawn failure and
  // the end of the function do.
  if (!ground) return tool::Fail("the ground could not be made");
  // Static, so that the pointer given to each walker's foot node stays valid for the rest of the
  // run.
  static const LegSetup kLegs[2] = {[] {
                                      LegSetup l;
                                      l.m_hipJoint = Name("LThigh");
                                      l.m_kneeJoint = Name("LShin");
                                      l.m_ankleJoint = Name("LFoot");
                                      return l;
                                    }(),
                                    [] {
                                      LegSetup l;
                                      l.m_hipJoint = Name("RThigh");
                                      l.m_kneeJoint = Name("RShin");
                                      l.m_ankleJoint = Name("RFoot");
                                      return l;
                                    }()};
  Domain* domain = Domain::GetKnown(kKD_Debug);
  std::vector<std::unique_ptr<WalkerRun>> walkers;
  for (uint32_t i = 0; i < options.characters; ++i) {
    // Rows of eight, 2 m apart, every other row turned a little.
    const vec3 at = {float(i % 8) * 2.0f - 7.0f, 0.0f, float(i / 8) * 3.0f};
    quat turn;
    // Walker 9 is in row 9 / 8 = 1, column 1: it stands at x = 1 * 2 - 7 = -5 and z = 3, and the
    // odd row is turned by 10 degrees. Columns 0 to 7 run from x -7 to 7, so a full row is centred
    // on x 0.
    quat::FromAxisAngle(turn, {0, 1, 0, (i / 8) % 2 ? 10.0f : 0.0f});
    Entity* entity = Prototype::SpawnEntity(prototype, domain, true, at, turn, 1.0f);
    CoSkeleton* skeleton = SkeletonComponentOf(entity);
    if (!skeleton || !skeleton->GetBlendStack()) {
      physicsWorld->DestroyBody(ground);
      return tool::Fail("walker %u has no skeleton", i);
    }
    auto run = std::make_unique<WalkerRun>();
    run->entity.Set(entity);
    run->root.SetOwner(skeleton);
    run->root.AddChild(new (kMem_Entity) PlayAnimAction(walk, -1));
    auto* look = new BlendNode_LookAt(Name("Head"), {0, 0, 1}, {0, 1, 0});
    // The two flags make m_target a fixed point in the world, so the walkers turn their heads by
    // different amounts towards the same place.
    look->m_targetInWorld = true;
    look->m_targetIsDirection = false;
    look->m_target = {0.0f, 1.7f, 40.0f};
    skeleton->GetBlendStack()->AddNode(look, kAP_HeadLook, 0.0f, 0.2f);
    skeleton->GetBlendStack()->AddNode(new BlendNode_FootIK(kLegs, 2, true, true), kAP_FootIK, 0.0f,
                                       0.2f);
    // The walkers come from one prototype, so the attachment points of the first are enough to
    // report.
    if (i == 0) {
      AttachmentPointSet& points = skeleton->AttachmentPoints();
      printf("attachment points: Back %s, Hands %s\n",
             points.HasFreePoint(Name("Back"), -1) ? "free" : "none",
             points.HasFreePoint(Name("Hands"), -1) ? "free" : "none");
    }
    walkers.push_back(std::move(run));
  }
  const float h = world->GetStepLength();
  for (uint32_t k = 0; k < options.steps; ++k) {
    // The actions are not part of the world's step; they are updated here, on the calling thread,
    // once the step has returned and by the same length of time.
    world->Step();
    for (auto& run : walkers) run->root.Update(h);
  }
  printf("walkers %u, steps %u, workers %u\n", options.characters, options.steps, options.workers);
  // One arena serves the whole loop and is not reset between walkers, so their matrices add up in
  // it. A request that returns null is printed as "no skinning".
  FrameArena arena(1u << 20, kMem_AnimRuntime);
  // The usual FNV starting value. The hash covers placements and joint model transforms but
  // neither the bounds nor the worker count, so runs that differ only in --workers can be compared
  // by it.
  uint32_t checksum = 2166136261u;
  for (uint32_t i = 0; i < walkers.size(); ++i) {
    Entity* entity = walkers[i]->entity.Get();
    CoSkeleton* component = SkeletonComponentOf(entity);
    Skeleton* skeleton = component ? component->GetSkeleton() : nullptr;
    auto* transform =
        entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
    // A walker that is gone adds nothing to the checksum, and the others keep their numbers.
    if (!skeleton || !transform) {
      printf("walker %u: gone\n", i);
      continue;
    }
    // Brings the world transform up to date before it is read and hashed.
    transform->UpdateWorldTransform();
    const Transform placed = transform->GetWorldTransform();
    checksum = Fnv(checksum, &placed.position, sizeof(placed.position));
    checksum = Fnv(checksum, &placed.rotation, sizeof(placed.rotation));
    const uint32_t joints = skeleton->GetRig()->m_jointCount;
    for (uint32_t j = 0; j < joints; ++j) {
      const JointTransform& m = skeleton->Pose().GetModelTransform(uint8_t(j));
      // Takes exactly the three floats of the position, so that anything further the vector type
      // may hold cannot change the checksum.
      checksum = Fnv(checksum, &m.translation, 3 * sizeof(float));
      checksum = Fnv(checksum, &m.rotation, sizeof(m.rotation));
    }
    SkinningResult* skin = skeleton->RequestSkinningMatrices(0, i, joints, arena,
                                                             &world->GetPassDispatcher(), nullptr);
    // The matrices are worked out through the dispatcher given above, so the bounds must not be
    // read until this wait is over. SkinCommand passes no dispatcher and has no wait.
    world->GetPassDispatcher().Wait(true);
    printf("walker %u at (%.3f, %.3f, %.3f)", i, double(placed.position.x),
           double(placed.position.y), double(placed.position.z));
    if (skin)
      printf(" bounds (%.3f, %.3f, %.3f) (%.3f, %.3f, %.3f)\n", double(skin->boundsMin.x),
             double(skin->boundsMin.y), double(skin->boundsMin.z), double(skin->boundsMax.x),
             double(skin->boundsMax.y), double(skin->boundsMax.z));
    else printf(" no skinning\n");
  }
  printf("checksum %08x\n", checksum);
  for (auto& run : walkers) {
    // The action is owned by the skeleton component, so its children are cleared and it gets one
    // last update of no length before the entity is destroyed. The flush after the loop comes once
    // the actions themselves are gone.
    run->root.ClearChildren();
    run->root.Update(0.0f);
    if (Entity* e = run->entity.Get()) e->Destroy();
    run->entity.Release();
  }
  walkers.clear();
  SimulationManager::Instance().FlushDeletedEntities();
  physicsWorld->DestroyBody(ground);
  return 0;
}

// ---- skin: one pose's matrices ----

int SkinCommand(const char* rigName, const char* animName, float seconds) {
  RsRef<Rig> rigRef;
  rigRef.SetName(rigName);
  std::unique_ptr<Skeleton> skeleton(Skeleton::Create(rigRef));
  if (!skeleton) return tool::Fail("rig %s does not load", rigName);
  skeleton->m_postEvents = false;
  BlendStack stack(skeleton.get(), 0.0f);
  if (animName) {
    RsRef<AnimResource> ref;
    ref.SetName(animName);
    if (!BlendNode_Control::IsPlayable(ref))
      return tool::Fail("animation %s does not load", animName);
    auto* node = new BlendNode_Control(ref, true, BlendNode_Control::RootMask(), 0, false);
    stack.AddNode(node, kAP_Movement, 0.0f, 0.0f);
    const float duration = node->Duration();
    // SetTime takes a fraction of the clip, not seconds: 0.5 s into a clip of 2 s is 0.25. A clip
    // of no duration is set to 0 to avoid the division.
    node->SetTime(duration > 0.0f ? seconds / duration : 0.0f);
    skeleton->m_breatheTotal = 0.0f;
    // A step of 0 evaluates the pose without moving the clip on from the time just set. The clip
    // was added with no blend in, so it need not wait for a fade.
    stack.Update(nullptr, 0.0f);
    stack.DeliverCompletions();
    skeleton->ClearStep();
  }
  const uint32_t joints = skeleton->GetRig()->m_jointCount;
  FrameArena arena(1u << 16, kMem_AnimRuntime);
  SkinningResult* skin = skeleton->RequestSkinningMatrices(0, 0, joints, arena, nullptr, nullptr);
  if (!skin) return tool::Fail("no room for the matrices");
  printf("rig %s, %s at %.3f s: %u bones, %u above the level\n", rigName,
         animName ? animName : "bind pose", double(animName ? seconds : 0.0f),
         unsigned(skin->count), unsigned(skin->extra));
  const Rig& rig = *skeleton->GetRig();
  for (uint32_t b = 0; b < skin->count; ++b) {
    // A bone takes twelve floats, three columns of four, so bone 2 starts at float 24 and its
    // second column is floats 28 to 31.
    const float* m = skin->matrices + 12 * b;
    printf("%u %s\n", unsigned(b), rig.JointName(uint8_t(b)));
    for (int c = 0; c < 3; ++c)
      printf("  %.4f %.4f %.4f %.4f\n", double(m[4 * c]), double(m[4 * c + 1]),
             double(m[4 * c + 2]), double(m[4 * c + 3]));
  }
  printf("bounds (%.3f, %.3f, %.3f) (%.3f, %.3f, %.3f)\n", double(skin->boundsMin.x),
         double(skin->boundsMin.y), double(skin->boundsMin.z), double(skin->boundsMax.x),
         double(skin->boundsMax.y), double(skin->boundsMax.z));
  for (int32_t l = 0; l < int32_t(stack.LayerCount()); ++l) stack.ClearLayer(l);
  stack.DeliverCompletions();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("animdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  // The least a command needs is the verb, the data folder and one more argument. For world that
  // third argument is already an option, which is why its name is null and its options are read
  // from 3 instead of 4.
  if (argc < 4) return tool::BadUsage();
  const std::string verb = argv[1];
  if (verb != "joints" && verb != "events" && verb != "play" && verb != "stack" &&
      verb != "world" && verb != "skin")
    return tool::BadUsage();
  const char* dataDir = argv[2];
  const char* name = verb == "world" ? nullptr : argv[3];
  // A negative value stands for "not given"; EventsCommand then uses the clip's duration. The
  // option itself refuses negative numbers, so the two cannot be confused.
  float seconds = -1.0f;
  PlayOptions play;
  WorldOptions world;
  const char* skinAnim = nullptr;
  float skinTime = 0.0f;
  // These tell an option that was left out from one given as 0, which is accepted for --steps,
  // --characters and --time.
  bool hasSteps = false, hasCharacters = false, hasTime = false;
  // Reads a whole number from 0 to most. It goes through float, so "1e3" is taken as 1000 while
  // 2.5 is refused for differing from its floor. On failure the output keeps its old value.
  auto count = [](const char* text, float most, uint32_t& out) {
    float v;
    if (!ParseNumber(text, v) || v < 0.0f || v > most || v != std::floor(v)) return false;
    out = uint32_t(v);
    return true;
  };
  // An option is matched together with its verb and the presence of a value, so an option of
  // another command, or one at the very end without its value, drops to the last branch and ends
  // in the usage error.
  for (int i = verb == "world" ? 3 : 4; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (verb == "world" && hasValue && !strcmp(argv[i], "--characters")) {
      if (!count(argv[++i], 1000.0f, world.characters))
        return tool::BadUsage("--characters takes a whole number from 0 to 1000");
      hasCharacters = true;
    } else if (verb == "world" && hasValue && !strcmp(argv[i], "--steps")) {
      if (!count(argv[++i], 100000.0f, world.steps))
        return tool::BadUsage("--steps takes a whole number from 0 to 100000");
      hasSteps = true;
    } else if (verb == "world" && hasValue && !strcmp(argv[i], "--workers")) {
      if (!count(argv[++i], 64.0f, world.workers))
        return tool::BadUsage("--workers takes a whole number from 0 to 64");
    } else if (verb == "skin" && hasValue && !strcmp(argv[i], "--anim")) {
      skinAnim = argv[++i];
    } else if (verb == "skin" && hasValue && !strcmp(argv[i], "--time")) {
      if (!ParseNumber(argv[++i], skinTime) || skinTime < 0.0f)
        return tool::BadUsage("--time takes seconds, 0 or more");
      hasTime = true;
    } else if (verb == "play" && hasValue && !strcmp(argv[i], "--steps")) {
      float v;
      if (!ParseNumber(argv[++i], v) || v < 0.0f || v > 100000.0f || v != std::floor(v))
        return tool::BadUsage("--steps takes a whole number from 0 to 100000");
      play.steps = uint32_t(v);
      hasSteps = true;
    } else if (verb == "play" && hasValue && !strcmp(argv[i], "--crossfade")) {
      if (!ParseNumber(argv[++i], play.crossfade) || play.crossfade < 0.0f)
        return tool::BadUsage("--crossfade takes seconds, 0 or more");
    } else if (verb == "play" && hasValue && !strcmp(argv[i], "--rate")) {
      if (!ParseNumber(argv[++i], play.rate)) return tool::BadUsage("--rate takes a number");
    } else if (verb == "play" && hasValue && !strcmp(argv[i], "--lod")) {
      float v;
      if (!ParseNumber(argv[++i], v) || v < 0.0f || v > 7.0f || v != std::floor(v))
        return tool::BadUsage("--lod takes a level from 0 to 7");
      play.lod = uint32_t(v);
    } else if (verb == "play" && hasValue && !strcmp(argv[i], "--print")) {
      play.print = argv[++i];
      if (play.print != "root" && play.print != "joints" && play.print != "weights")
        return tool::BadUsage("--print takes root, joints or weights");
    } else if (verb == "events" && !strcmp(argv[i], "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      seconds = strtof(argv[++i], &end);
      if (!end || *end || !std::isfinite(seconds) || seconds < 0.0f)
        return tool::BadUsage("--seconds takes a number of seconds, 0 or more");
    } else {
      return tool::BadUsage();
    }
  }
  if (verb == "play" && !hasSteps) return tool::BadUsage("play needs --steps N");
  if (verb == "world" && (!hasSteps || !hasCharacters))
    return tool::BadUsage("world needs --characters N and --steps S");
  // SkinCommand ignores the time when it has no clip, so a time alone is refused here rather than
  // silently dropped.
  if (verb == "skin" && hasTime && !skinAnim) return tool::BadUsage("--time needs --anim NAME");
  // Set before the session is opened, so that the count is already in place when the worlds come
  // into use.
  if (verb == "world") SimWorld::SetSimWorkerCount(int(world.workers));
  if (!tool::CheckFolder(dataDir)) return 1;
  // The arguments have been checked by now, so bad usage is reported without starting the engine.
  // The commands count on what is set up from here on: the resource managers, world 0 and the
  // known domains.
  InitMainThread();
  InitAnimGlobals();
  InitSceneGlobals();
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();
  tool::LogToStderr();
  InitPlatformFileSystem();
  WorldSession session;
  if (!session.Open(dataDir)) return 1;
  // Then the prototypes naming the scene's components, as the program loads
  // them: what the Walker's events spawn is drawn.
  PrototypeRsMgr::LoadFile("Data/Scene.proto");
  // The verb was checked against the six names above, so the last branch is reached by events
  // alone.
  const int status = verb == "joints"  ? JointsCommand(name)
                     : verb == "play"  ? PlayCommand(name, play)
                     : verb == "stack" ? StackCommand(name)
                     : verb == "world" ? WorldCommand(world)
                     : verb == "skin"  ? SkinCommand(name, skinAnim, skinTime)
                                       : EventsCommand(name, seconds);
  // Pushes the results out before the session closes, so they come ahead of anything that closing
  // writes to standard error.
  fflush(stdout);
  session.Close();
  return status;
}
