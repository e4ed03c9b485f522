/*
 * Plays one animation on an entity's blend stack and reports when it is over. OnActivated builds a
 * control node from the stored settings, registers the action as its listener and hands it to the
 * stack. The node's callbacks then set m_done, which OnTick turns into success. m_node is non-null
 * only while the action is attached to a node in the stack, and Unhook cuts that tie in both
 * directions.
 */
#include "anim/PlayAnimAction.h"

#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "reflect/ReflectRegistration.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(PlayAnimAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(PlayAnimAction)

PlayAnimAction::PlayAnimAction() : m_loopCount(1) { m_done = true; }

PlayAnimAction::PlayAnimAction(const RsRef<AnimResource>& anim, const Name& mask, int32_t priority)
    : m_mask(mask), m_priority(priority), m_anim(anim), m_loopCount(1) {}

PlayAnimAction::PlayAnimAction(const RsRef<AnimResource>& anim, int32_t loopCount)
    : m_mask(BlendNode_Control::RootMask()), m_anim(anim), m_loopCount(loopCount) {}

// The type of the second argument picks the overload: 2 is a loop count, while 2.0f is a time
// limit with endless looping.
PlayAnimAction::PlayAnimAction(const RsRef<AnimResource>& anim, float timeLimit)
    : m_mask(BlendNode_Control::RootMask()),
      m_timeLimit(timeLimit),
      m_anim(anim),
      m_loopCount(-1) {}

PlayAnimAction::PlayAnimAction(const AnimResource* record, int32_t loopCount)
    : m_mask(BlendNode_Control::RootMask()), m_record(record), m_loopCount(loopCount) {}

// The node can outlive the action, so its listener pointers must not be left pointing here.
PlayAnimAction::~PlayAnimAction() { Unhook(); }

// A record given directly takes precedence over the reference.
const AnimResource* PlayAnimAction::Resource() const {
  if (m_record) return m_record;
  return m_anim.IsNull() ? nullptr : m_anim.Get();
}

CoSkeleton* PlayAnimAction::SkeletonComponent() const { return SkeletonComponentOf(GetEntity()); }

// When the skeleton has a master, the animation goes on the master's stack.
BlendStack* PlayAnimAction::Stack() const {
  CoSkeleton* skeleton = SkeletonComponent();
  if (!skeleton) return nullptr;
  return skeleton->SkeletonMaster().Get() ? skeleton->GetMasterBlendStack()
                                          : skeleton->GetBlendStack();
}

// Clears only the listener slots that still name this action, as another object may have taken one
// over. The node itself is neither stopped nor deleted. Calling it again does nothing.
void PlayAnimAction::Unhook() {
  if (!m_node) return;
  if (m_node->m_deleteListener == this) m_node->m_deleteListener = nullptr;
  if (m_node->m_completeListener == this) m_node->m_completeListener = nullptr;
  if (m_node->m_loopListener == this) m_node->m_loopListener = nullptr;
  m_node = nullptr;
}

void PlayAnimAction::OnActivated() {
  const AnimResource* resource = Resource();
  if (!resource) return;
  BlendStack* stack = Stack();
  if (!stack) return;
  const bool looping = m_loopCount > 1 || m_loopCount == -1;
  // A resource with loop ranges repeats through its loop window, so the node's plain looping is
  // left off and m_loopWindowActive is set below instead.
  const bool window = resource->m_loopRanges.Count() != 0;
  auto* node = m_record
                   ? new BlendNode_Control(m_record, looping && !window, m_mask, m_rootFlags, false)
                   : new BlendNode_Control(m_anim, looping && !window, m_mask, m_rootFlags, false);
  if (!node) return;
  // The node is fully set up before AddNode, after which it belongs to the stack.
  node->m_translationScale = m_translationScale;
  node->m_rate = m_rate;
  node->SetTime(m_startPosition);
  node->m_deleteListener = this;
  node->m_completeListener = this;
  node->m_loopListener = this;
  if (window && looping) node->m_loopWindowActive = true;
  if (m_holdAtEnd) node->m_holdAtEnd = true;
  if (stack->AddNode(node, m_priority, m_blendIn, m_blendOut, -1.0f) < 0) {
    // Refused (logged by the stack): the node is still ours.
    delete node;
    return;
  }
  // Set only once the stack has accepted the node, so the other methods never touch a refused one.
  m_node = node;
  if (m_forceUpdate)
    if (CoSkeleton* skeleton = SkeletonComponent()) skeleton->ForceUpdate(true);
}

// Fades the node out if the stack still holds it, using the current m_blendOut rather than the
// value passed at activation. Unhook comes after the search because it clears m_node.
void PlayAnimAction::OnDeactivated() {
  if (m_node) {
    if (BlendStack* stack = Stack()) {
      uint32_t layer = 0, entry = 0;
      if (stack->FindNode(m_node, &layer, &entry)) {
        BlendStack::Entry& e = stack->GetLayer(int32_t(layer))->entries[entry];
        if (e.node == m_node) {
          e.blendOutTime = m_blendOut;
          e.FadeOut(*stack);
        }
      }
    }
    Unhook();
  }
  m_loopCount = 0;
  m_done = true;
}

// A negative limit means none. A limit of 0.1 with steps of 0.04 leaves 0.06, then 0.02, and
// succeeds on the third tick, whether or not the node has finished.
ActionStatus PlayAnimAction::OnTick(float dt) {
  if (m_timeLimit >= 0.0f) {
    m_timeLimit -= dt;
    if (m_timeLimit <= 0.0f) return ActionStatus::Succeeded;
  }
  return m_done ? ActionStatus::Succeeded : ActionStatus::InProgress;
}

// Completion is reported by OnTick alone.
ActionStatus PlayAnimAction::OnThink(float) { return ActionStatus::InProgress; }

// The node is going away, so m_node must be dropped here; the end is reported at the next tick.
bool PlayAnimAction::OnDelete(BlendNode*) {
  Unhook();
  m_loopCount = 0;
  m_done = true;
  return true;
}

void PlayAnimAction::OnComplete(BlendNode*) {
  Unhook();
  m_loopCount = 0;
  m_done = true;
}

// Returns whether to loop once more. A count of 3 drops to 2 and 1, returning true, and the third
// call reaches 0 and returns false. -1 is tested before the decrement so that endless looping
// never counts down.
bool PlayAnimAction::OnLoop(BlendNode_Control*, float, bool) {
  if (m_loopCount == -1) return true;
  if (--m_loopCount > 0) return true;
  // The node stops looping, plays to its end and fades by itself; the action
  // succeeds at its next step.
  m_loopCount = 0;
  Unhook();
  m_done = true;
  return false;
}

// The rate is also kept for a node created by a later activation.
void PlayAnimAction::SetRate(float rate) {
  m_rate = rate;
  if (m_node) m_node->m_rate = rate;
}

// Replaces the remaining count rather than adding to it. Once the node is unhooked only the count
// changes, and m_done is not reset.
void PlayAnimAction::LoopAgain(int32_t count) {
  m_loopCount = count;
  if (m_node) m_node->m_looping = true;
}

// OnActivated copies the scale just once, so a later change to m_translationScale reaches the node
// only through this call.
void PlayAnimAction::ApplyTranslationScale() {
  if (m_node) m_node->m_translationScale = m_translationScale;
}

float PlayAnimAction::GetTime() const { return m_node ? m_node->GetTime() : 0.0f; }

bool PlayAnimAction::HasLoopWindow() const {
  const AnimResource* resource = Resource();
  return resource && resource->m_loopRanges.Count() != 0;
}

// Only the first loop range is used. Both outputs are set to 0 when there is none.
bool PlayAnimAction::GetLoopWindow(float& start, float& end) const {
  start = end = 0.0f;
  const AnimResource* resource = Resource();
  if (!resource || resource->m_loopRanges.Count() == 0) return false;
  start = resource->m_loopRanges[0].start;
  end = resource->m_loopRanges[0].end;
  return true;
}

void PlayAnimAction::EnableLoopWindow() {
  if (m_node && HasLoopWindow()) m_node->m_loopWindowActive = true;
}

// With no node attached the animation counts as past its window; a node whose resource has no
// window never does. The range's end is compared with Seconds(), not GetTime().
bool PlayAnimAction::IsPastLoopWindow() const {
  if (!m_node) return true;
  const AnimResource* resource = m_node->Resource();
  if (!resource || resource->m_loopRanges.Count() == 0) return false;
  return m_node->Seconds() > resource->m_loopRanges[0].end;
}

bool RegisterPlayAnimActionClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(PlayAnimAction)};
  return RegisterClasses("play-animation action", kClasses);
}
