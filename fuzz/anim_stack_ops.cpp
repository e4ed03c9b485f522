// Bytes drive a blend stack on the Walker's rig and clips: adds of clips, poses,
// procedural and motion nodes, removals, fades, times, rates, speeds, levels,
// mirroring and steps. After each step every entry's weights lie in [0, 1] and
// every evaluated rotation is of unit length.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/BlendCombinators.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendNode_Pose.h"
#include "anim/BlendNode_Procedural.h"
#include "anim/BlendStack.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "core/Log.h"

namespace {

// A file that cannot be opened gives an empty string here; LoadWalker traps if the parser then
// refuses it.
std::string ReadText(const char* name) {
  std::ifstream in(std::string(ANIM_WALKER_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Walker {
  Rig* rig = nullptr;
  std::vector<AnimResource*> clips;  // Walk, Idle, Wave compressed; Walk as key lists
};

// The rig and clips are fixed test data, not fuzzed input, so any failure traps at once instead of
// being skipped. The order of names matters: Clip picks by index, and only index 3 is compiled
// with the flag set. The result is kept for the whole process.
Walker* LoadWalker() {
  auto* w = new Walker;
  RigBuilder builder;
  const std::string rigText = ReadText("Walker.rigtext");
  if (!ParseRigSource(rigText.data(), rigText.size(), builder, "Walker")) __builtin_trap();
  w->rig = builder.Build("Walker");
  if (!w->rig) __builtin_trap();
  AnimCompressionParams params;
  const char* names[] = {"Walk.cliptext", "Idle.cliptext", "Wave.cliptext", "Walk.cliptext"};
  for (int i = 0; i < 4; ++i) {
    const std::string text = ReadText(names[i]);
    ClipSource source;
    if (!ParseClipSource(text.data(), text.size(), source, names[i])) __builtin_trap();
    AnimResource* r = CompileClip(source, *w->rig, params, i == 3, names[i]);
    if (!r) __builtin_trap();
    w->clips.push_back(r);
  }
  return w;
}

// Values that reach every branch: zero, the threshold on both sides, the
// ordinary, the huge and the non-numbers.
const float kValues[] = {0.0f,  0.00001f, 0.0000101f, 0.1f,  0.25f, 0.5f,     1.0f,    2.0f,
                         -0.5f, -1.0f,    1e9f,       -1e9f, NAN,   INFINITY, 0.0333f, 3.5f};

// Reading past the end gives 0 instead of failing, so an operation cut short by the end of the
// input still completes, with Value returning 0.0. The table has 16 entries, so byte 18 gives
// index 2, 0.0000101.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Value() { return kValues[Byte() % (sizeof kValues / sizeof kValues[0])]; }
};

// Keeps the list of nodes the stack has accepted. OnDelete takes a node out as it dies, so later
// operations never pick a dangling pointer.
struct Tracker : BlendNode::DeleteListener,
                 BlendNode::CompleteListener,
                 BlendNode_Control::LoopListener {
  std::vector<BlendNode*> live;
  uint32_t wraps = 0;
  bool OnDelete(BlendNode* node) override {
    for (size_t i = 0; i < live.size(); ++i)
      if (live[i] == node) {
        live.erase(live.begin() + long(i));
        break;
      }
    return true;
  }
  void OnComplete(BlendNode*) override {}
  // Refuses every fourth wrap, counted over all clips that share this tracker: wraps 1 to 3 return
  // true, wrap 4 false.
  bool OnLoop(BlendNode_Control*, float, bool) override { return (++wraps & 3) != 0; }
  // Null when nothing is live, which also avoids a modulo by zero; callers test for it. With 3
  // live nodes, byte 7 picks index 1.
  BlendNode* Pick(uint8_t b) { return live.empty() ? nullptr : live[b % live.size()]; }
};

void CheckStack(BlendStack& stack) {
  for (uint32_t l = 0; l < stack.LayerCount(); ++l)
    for (const BlendStack::Entry& e : stack.GetLayer(int32_t(l))->entries) {
      if (!e.node) continue;
      // Written as a negated range test so that a NaN weight traps too; a plain "below 0 or above
      // 1" would let it through.
      if (!(e.weight >= 0.0f && e.weight <= 1.0f)) __builtin_trap();
      if (!(e.effectiveWeight >= 0.0f && e.effectiveWeight <= 1.0f)) __builtin_trap();
    }
}

void CheckRotation(const quat& q) {
  // This is the squared length, so the tolerance of 1e-3 allows the length itself to be off by
  // about 0.0005. NaN fails the comparison and traps.
  const float l = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(std::fabs(l - 1.0f) < 1e-3f)) __builtin_trap();
}

void CheckPose(Skeleton& skeleton) {
  // Joints beyond the current level are left out of the check.
  const uint32_t n = skeleton.CurrentLevelJointCount();
  for (uint32_t j = 0; j < n; ++j) CheckRotation(skeleton.Pose().Locals()[j].rotation);
  CheckRotation(skeleton.m_rootDelta.rotation);
  CheckRotation(skeleton.m_rootPose.rotation);
}

// Builds a clip node from three bytes, plus a fourth for the pending time when bit 4 of the third
// is set. The caller owns the node until a stack or motion node accepts it. First byte 77, for
// example, picks clip 1 (Idle), sets the flag, takes mask 9 % 5 = 4, the empty name, and passes 1
// from its top two bits.
BlendNode_Control* Clip(const Walker& w, Reader& in, Tracker& tracker) {
  const uint8_t b = in.Byte();
  static const Name kMasks[] = {BlendNode_Control::RootMask(), Name("Spine1"), Name("LArm"),
                                Name("Nothing"), Name()};
  auto* node = new BlendNode_Control(w.clips[b & 3], (b & 4) != 0, kMasks[(b >> 3) % 5],
                                     (b >> 6) & 3, (in.Byte() & 1) != 0);
  const uint8_t c = in.Byte();
  node->m_loopWindowActive = (c & 1) != 0;
  node->m_holdAtEnd = (c & 2) != 0;
  if (c & 4) node->m_loopListener = &tracker;
  if (c & 8) {
    // Head is listed twice on purpose of coverage: the node must cope with a repeated name.
    const Name names[] = {Name("Head"), Name("Nope"), Name("LFoot"), Name("Head")};
    node->SetJointNames(names, 4);
  }
  if (c & 16) node->SetPendingTime(in.Value());
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Walker* walker = [] {
    InitAnimGlobals();
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    return LoadWalker();
  }();
  Reader in{data, size};
  // Declared before the stacks, so it outlives them: nodes destroyed along with a stack still call
  // back into it.
  Tracker tracker;
  Skeleton skeleton(walker->rig);
  skeleton.m_postEvents = false;
  Skeleton mirrorSkeleton(walker->rig);
  {
    BlendStack stack(&skeleton, (in.Byte() & 1) ? 10.0f : 0.0f);
    BlendStack mirror(&mirrorSkeleton, 0.0f);
    int mirrorLayer = -1;
    // The cap of 96 operations bounds the work one input can cause, however long it is.
    for (int ops = 0; in.More() && ops < 96; ++ops) {
      const uint8_t op = in.Byte();
      // Stays null for operations that add nothing; those that set it share the adding code after
      // the switch.
      BlendNode* node = nullptr;
      switch (op % 12) {
        case 0:
          node = Clip(*walker, in, tracker);
          break;
        case 1:
          node = new BlendNode_Pose;
          break;
        case 2: {
          const Name names[] = {Name("Head"), Name("Spine1"), Name("Nope")};
          if (in.Byte() & 1) {
            auto* adjust = new BlendNode_Adjust(in.Byte() % 4, names, 3);
            adjust->SetAdjustment({{0, in.Value(), 0}, {0, 0, 0, 1}}, Name("Head"));
            node = adjust;
          } else {
            auto* manual = new BlendNode_Manual(names, in.Byte() % 4);
            manual->SetJointTransform({{0, 1, 0}, {0, 0, 0, 1}}, Name("Spine1"));
            node = manual;
          }
          break;
        }
        case 3: {
          auto* motion = new BlendNode_Motion;
          // Counts down to 0 inclusive, so there is at least one clip: byte 6 gives k = 2 and
          // three clips.
          for (int k = in.Byte() % 4; k >= 0; --k) {
            BlendNode_Control* clip = Clip(*walker, in, tracker);
            // A refused clip still belongs to this loop. Accepted ones are not entered in the
            // tracker, so later operations reach them only through the motion node.
            if (!motion->AddClip(clip, (in.Byte() & 1) != 0)) delete clip;
          }
          motion->SetSpeed(in.Value());
          node = motion;
          break;
        }
        case 4:
          if (BlendNode* n = tracker.Pick(in.Byte())) stack.RemoveNode(n, in.Value());
          break;
        case 5:
          if (BlendNode* n = tracker.Pick(in.Byte())) stack.FadeNode(n, in.Value(), in.Value());
          break;
        case 6:
          if (BlendNode* n = tracker.Pick(in.Byte())) n->SetTime(in.Value());
          break;
        case 7:
          if (BlendNode* n = tracker.Pick(in.Byte())) {
            // The value byte is read only in these two cases, so for other kinds of node the next
            // byte starts a new operation.
            if (n->GetKind() == kBNK_Animation)
              static_cast<BlendNode_Control*>(n)->m_rate = in.Value();
            else if (n->GetKind() == kBNK_Combinator && n->HasTimeline() == false)
              n->SetTime(in.Value());
          }
          break;
        case 8:
          skeleton.m_requestedLevel = in.Byte() % 4;
          break;
        case 9: {
          const uint8_t b = in.Byte();
          // The old layer is cleared before the choice changes, so at most one layer is mirrored
          // at a time. Byte 30 selects layer 4; bytes from 128 up turn mirroring off.
          if (mirrorLayer >= 0) mirror.ClearLayer(mirrorLayer);
          mirrorLayer = b < 128 ? b % 26 : -1;
          break;
        }
        case 10:
          if (BlendNode* n = tracker.Pick(in.Byte()))
            if (BlendStack::Layer* layer = stack.GetLayer(n->m_priority))
              layer->FadeOutAll(stack, in.Value());
          break;
        // Reached only by remainder 11, such as bytes 11 and 23. This is the one operation that
        // advances the stacks, and the results of all the others are checked here.
        default: {
          const float dt = in.Value();
          skeleton.m_breatheTotal = 0.0f;
          stack.Update(nullptr, dt);
          CheckStack(stack);
          // The weights must hold for any dt, even NaN or a negative one, but rotations are
          // checked only after a finite, non-negative step.
          if (std::isfinite(dt) && dt >= 0.0f) CheckPose(skeleton);
          skeleton.ApplyProceduralNodes();
          stack.DeliverCompletions();
          skeleton.ClearStep();
          if (mirrorLayer >= 0) {
            // Comes after the source stack's update, so the mirror copies this step's state.
            mirror.MirrorFrom(mirrorLayer, stack.GetLayer(mirrorLayer), nullptr);
            mirrorSkeleton.m_breatheTotal = 0.0f;
            // An unusable dt becomes 0 here, which is why the mirrored pose can be checked
            // unconditionally.
            mirror.Update(nullptr, std::isfinite(dt) && dt >= 0.0f ? dt : 0.0f);
            CheckStack(mirror);
            CheckPose(mirrorSkeleton);
            mirror.DeliverCompletions();
            mirrorSkeleton.ClearStep();
          }
          break;
        }
      }
      if (node) {
        // Listeners are attached before the node is handed over, so none of its callbacks are
        // missed.
        node->m_deleteListener = &tracker;
        node->m_completeListener = &tracker;
        node->m_notifySkipped = true;
        const int32_t priority = int32_t(in.Byte() % 28);
        // A negative result means the stack did not take the node, so it is deleted here. It is
        // not in the live list yet, and OnDelete then finds nothing to erase.
        if (stack.AddNode(node, priority, in.Value(), in.Value(), in.Value()) < 0) delete node;
        else tracker.live.push_back(node);
      }
    }
    // Empties the mirror and delivers its remaining completions while both stacks, the skeletons
    // and the tracker still exist.
    for (int32_t l = 0; l < int32_t(mirror.LayerCount()); ++l) mirror.ClearLayer(l);
    mirror.DeliverCompletions();
  }
  return 0;
}
