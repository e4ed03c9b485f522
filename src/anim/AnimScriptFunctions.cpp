// The script functions that play animations and tie skeletons together:
// "game" PlayAnim, ClearBlendStack and CreatePlayAnimAction, "anim" SetMaster,
// "debug" CopyPose and DumpJoints. Bad arguments do nothing and leave one "Lua"
// line naming the function and the argument.
#include <lua.hpp>

#include <cmath>
#include <cstdio>

#include "anim/AnimScriptFunctions.h"

#include "anim/AnimMap.h"
#include "anim/AnimResource.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "anim/Skeleton.h"
#include "script/RttiLibrary.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

namespace {

// One fixed time serves three uses: PlayAnim's blend-in when the script gives none or a negative
// one, the last argument of its AddNode call, and the fade in ClearBlendStack. Scripts can change
// only the first.
constexpr float kScriptBlendTime = 0.1f;

// Builds the message with one string put into it and reports it through Fail, whose result it
// passes on, so a caller can report and return false in one statement. `format` must hold exactly
// one %s; text beyond 191 characters is cut off.
bool FailWith(const ScriptArgs& a, const char* format, const char* value) {
  char why[192];
  std::snprintf(why, sizeof why, format, value);
  return a.Fail(why);
}

// Null means the call cannot go on and the binding just returns. `what` names the argument's role
// in the message, so a function taking two entities can tell them apart.
CoSkeleton* SkeletonAt(const ScriptArgs& a, int index, const char* what) {
  Entity* entity = a.EntityAt(index);
  if (!entity) return nullptr;
  CoSkeleton* skeleton = SkeletonComponentOf(entity);
  if (!skeleton) FailWith(a, "%s has no CoSkeleton", what);
  return skeleton;
}

// A resource of the type named by the string argument; false (reported) for
// anything but a name of one that loads.
template <class T>
bool ResourceAt(const ScriptArgs& a, int index, const char* what, RsRef<T>* out) {
  // The type is tested first because lua_tostring also accepts numbers and converts them in place
  // on the stack; a number such as 12 is therefore refused rather than looked up as "12".
  const char* name = lua_type(a.L, index) == LUA_TSTRING ? lua_tostring(a.L, index) : nullptr;
  if (!name || !*name) return FailWith(a, "%s is not a name", what);
  RsHandle handle = kRsNullHandle;
  RsRef<T>::FromName(&handle, name, RsRef<T>::Descriptor());
  out->SetHandle(handle);
  // Both tests are needed for the callers' sake: they use the resource right after this returns
  // true, without checking Get() again.
  if (out->IsNull() || !out->Get()) {
    char why[192];
    std::snprintf(why, sizeof why, "%s '%s' unknown", what, name);
    return a.Fail(why);
  }
  return true;
}

// Accepts 0 to kAnimationPriorityCount - 1, so the result can be used as a layer of the blend
// stack. The number is turned into text first because FailWith inserts only strings.
bool PriorityAt(const ScriptArgs& a, int index, int* out) {
  if (!a.IntAt(index, out)) return false;
  if (*out < 0 || *out >= kAnimationPriorityCount) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", *out);
    return FailWith(a, "priority %s outside 0-25", text);
  }
  return true;
}

// Arguments are the entity, animation, priority, then optionally blend-in time, loop, root motion,
// hold first and mask. The entity, priority and time are checked before the animation is looked
// up, so a bad call costs no resource request. Root motion is on when left out; loop and hold
// first are off.
int PlayAnim(lua_State* L) {
  ScriptArgs a(L, "game.PlayAnim");
  if (!a.CountIn(3, 8)) return 0;
  CoSkeleton* skeleton = SkeletonAt(a, 1, "the entity");
  if (!skeleton) return 0;
  int priority = 0;
  if (!PriorityAt(a, 3, &priority)) return 0;
  float blendIn = -1.0f;
  if (a.Given(4) && !a.FloatAt(4, &blendIn)) return 0;
  // This test has to come before the default is applied: a NaN is not below 0, so it would pass
  // the next line unchanged and reach the blend stack.
  if (!std::isfinite(blendIn)) return a.Fail("blend-in time (argument 4) not finite"), 0;
  if (blendIn < 0.0f) blendIn = kScriptBlendTime;
  RsRef<AnimResource> anim;
  if (!ResourceAt(a, 2, "animation", &anim)) return 0;
  const bool loop = a.Given(5) && LuaGetBool(5, L);
  const bool rootMotion = !a.Given(6) || LuaGetBool(6, L);
  const bool holdFirst = a.Given(7) && LuaGetBool(7, L);
  Name mask = BlendNode_Control::RootMask();
  if (a.Given(8)) LuaGetNameInto(L, 8, &mask);
  BlendStack* stack = skeleton->GetMasterBlendStack();
  if (!stack) return FailWith(a, "%s has no skeleton (its rig did not load)", "the entity"), 0;
  const AnimResource* resource = anim.Get();
  // A clip with its own loop ranges repeats through the node's loop window instead of as a whole.
  // With loop requested, such a clip gets a false loop flag in the constructor and
  // m_loopWindowActive afterwards; a clip without ranges gets the plain flag. Without loop,
  // neither is set.
  const bool window = resource->m_loopRanges.Count() != 0;
  auto* node = new BlendNode_Control(anim, loop && !window, mask, rootMotion ? 3u : 0u, holdFirst);
  if (!node) return 0;
  if (loop && window) node->m_loopWindowActive = true;
  // A negative result means the stack did not take the node, so it is still owned here and must be
  // deleted. After success it must not be touched.
  if (stack->AddNode(node, priority, blendIn, kScriptBlendTime) < 0) delete node;
  return 0;
}

int ClearBlendStack(lua_State* L) {
  ScriptArgs a(L, "game.ClearBlendStack");
  if (!a.CountIn(2, 2)) return 0;
  CoSkeleton* skeleton = SkeletonAt(a, 1, "the entity");
  if (!skeleton) return 0;
  int layer = 0;
  if (!a.IntAt(2, &layer)) return 0;
  BlendStack* stack = skeleton->GetMasterBlendStack();
  // Unsigned: negative layers are past the end too.
  if (!stack || uint32_t(layer) >= stack->LayerCount()) return 0;
  stack->GetLayer(layer)->FadeOutAll(*stack, kScriptBlendTime);
  return 0;
}

// Returns the new action to the script as its one result; after a bad argument the script gets no
// result at all.
int CreatePlayAnimAction(lua_State* L) {
  ScriptArgs a(L, "game.CreatePlayAnimAction");
  if (!a.CountIn(1, 1)) return 0;
  RsRef<AnimResource> anim;
  if (!ResourceAt(a, 1, "animation", &anim)) return 0;
  auto* action = new (kMem_Entity)
      PlayAnimAction(anim, BlendNode_Control::RootMask(), PlayAnimAction::kDefaultPriority);
  // Unclaimed until queued: rtti.AddAction takes only such actions, and one never
  // queued is deleted with the script's other leftovers.
  AddUnclaimedScriptObject(action);
  RTTIObjectGlue::PushToScript(action, L);
  return 1;
}

int SetMaster(lua_State* L) {
  ScriptArgs a(L, "anim.SetMaster");
  if (!a.CountIn(2, 3)) return 0;
  CoSkeleton* skeleton = SkeletonAt(a, 1, "the entity");
  if (!skeleton) return 0;
  // Nil releases the skeleton from its master. It must be passed explicitly, since CountIn demands
  // at least two arguments.
  if (lua_isnil(L, 2)) {
    skeleton->SetLayerMaster(nullptr, RsRef<AnimMap>());
    return 0;
  }
  Entity* master = a.EntityAt(2);
  if (!master) return 0;
  // Stays a null reference when the third argument is left out, and SetLayerMaster is then called
  // without a map.
  RsRef<AnimMap> map;
  if (a.Given(3) && !ResourceAt(a, 3, "animation map", &map)) return 0;
  skeleton->SetLayerMaster(master, map);
  return 0;
}

int CopyPose(lua_State* L) {
  ScriptArgs a(L, "debug.CopyPose");
  if (!a.CountIn(2, 2)) return 0;
  CoSkeleton* source = SkeletonAt(a, 1, "the source");
  // The target is looked up only once the source is found, so a call with two bad entities still
  // reports just the first.
  CoSkeleton* target = source ? SkeletonAt(a, 2, "the target") : nullptr;
  if (!target) return 0;
  CoSkeleton::CopyPoseByJointNames(*source, *target);
  return 0;
}

int DumpJoints(lua_State* L) {
  ScriptArgs a(L, "debug.DumpJoints");
  if (!a.CountIn(1, 1)) return 0;
  if (CoSkeleton* skeleton = SkeletonAt(a, 1, "the entity")) (void)skeleton->GetMasterSkeleton();
  return 0;
}

// --- Attachment to joints ---

CoTransform* AttachTransformAt(const ScriptArgs& a, int index) {
  // A null transform has two causes, an argument that is no entity and an entity without a
  // transform; this flag tells them apart for the message.
  bool resolved = false;
  auto* transform = static_cast<CoTransform*>(LuaGetEntityTransform(a.L, index, &resolved));
  if (!resolved) a.Fail("an entity argument does not resolve");
  else if (!transform) a.Fail("the entity has no transform");
  return transform;
}

// Ties a child entity to a parent entity, or to one of its joints when argument 3 is given; nil as
// parent detaches it. Pushes true on success and nothing on failure, so the script can test the
// result.
int SetAttachParent(lua_State* L) {
  ScriptArgs a(L, "game.SetAttachParent");
  if (!a.CountIn(2, 4)) return 0;
  CoTransform* child = AttachTransformAt(a, 1);
  if (!child) return 0;
  if (lua_isnil(L, 2)) {
    child->SetParent(nullptr, nullptr);
    lua_pushboolean(L, 1);
    return 1;
  }
  CoTransform* parent = AttachTransformAt(a, 2);
  if (!parent) return 0;
  static const Transform kIdentity{{0.f, 0.f, 0.f}, quat::kIdentity};
  if (a.Given(3)) {
    CoSkeleton* skeleton = SkeletonComponentOf(parent->GetOwner());
    Skeleton* master = skeleton ? skeleton->GetMasterSkeleton() : nullptr;
    if (!master) return a.Fail("the parent has no skeleton"), 0;
    Name joint;
    LuaGetNameInto(L, 3, &joint);
    const Transform* local = LuaGetBool(4, L) ? nullptr : &kIdentity;
    // Declared outside the block below because `local` may point to it until the attach call has
    // used it.
    Transform kept;
    if (!local) {
      // The child stays where it is: its offset from the joint now.
      Transform jointWorld;
      if (!master->GetJointWorldTransformByName(joint, jointWorld))
        return a.Fail("the joint is not on the parent's skeleton"), 0;
      // The result goes into the middle argument: the child's world transform expressed in the
      // joint's frame. Without rotation or scale, a joint at x = 2 and a child at x = 5 give an
      // offset of 3.
      Transform::InverseMultiply(jointWorld, kept, child->GetWorldTransform());
      local = &kept;
    }
    if (!master->AttachTransformToJointByName(joint, child, *local))
      return a.Fail("the joint is not on the parent's skeleton"), 0;
    lua_pushboolean(L, 1);
    return 1;
  }
  child->SetParent(parent, LuaGetBool(4, L) ? nullptr : &kIdentity);
  // SetParent refuses a cycle; the script must not be told it worked.
  if (child->GetParent() != parent) return a.Fail("the parent lies below the child"), 0;
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void BindAnimScriptFunctions() {
  static constexpr ScriptBinding kBindings[] = {
      {"game", "SetAttachParent", &SetAttachParent},
      {"game", "PlayAnim", &PlayAnim},
      {"game", "ClearBlendStack", &ClearBlendStack},
      {"game", "CreatePlayAnimAction", &CreatePlayAnimAction},
      {"anim", "SetMaster", &SetMaster},
      {"debug", "CopyPose", &CopyPose},
      {"debug", "DumpJoints", &DumpJoints},
  };
  BindScriptFunctions("animation functions", kBindings);
}
