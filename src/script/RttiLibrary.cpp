/*
 * Implements the script library "rtti", through which scripts find, create, change and destroy
 * entities, components, messages, actions and states. A call first checks its argument count, then
 * resolves its arguments to live objects or classes, acts on them, and hands objects back through
 * the glue as script tables. A call with the wrong number of arguments does nothing and returns no
 * results. Objects a script creates without an owner wait in one shared list; attaching, queueing
 * or sending one takes it off the list, and DeleteUnclaimedScriptObjects deletes those still
 * there. Entity iteration keeps no native state: each step finds its place again from the order
 * key the loop hands back.
 */
#include "script/RttiLibrary.h"

#include <lua.hpp>

#include <cmath>
#include <typeinfo>

#include "core/Array.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/Message.h"
#include "reflect/RTTIType.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/Action.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"

namespace {

// Takes the class's cached type when it is already set, and otherwise asks StaticType() for it, so
// a lookup made before the cache is filled still gets a type.
template <class T>
const RTTIType* TypeOf() {
  return T::CachedType ? T::CachedType : T::StaticType();
}

// Objects made for scripts that nothing else owns yet; being listed means this list owns the
// object. An object must be listed at most once and must leave the list before an entity, a queue
// or a delivery takes it over, or DeleteUnclaimedScriptObjects would delete it a second time.
Array<RTTIObject*> g_unclaimed{kMem_Container};

// Gives up the list's ownership without deleting the object; an object that is not listed is
// ignored. The last element fills the gap, so order is not kept: taking A out of [A, B, C] leaves
// [C, B]. Only the first match goes, which is enough because no object is listed twice.
void Unclaim(RTTIObject* object) {
  for (uint32_t i = 0; i < g_unclaimed.Count(); ++i) {
    if (g_unclaimed[i] == object) {
      g_unclaimed[i] = g_unclaimed[g_unclaimed.Count() - 1];
      g_unclaimed.Resize(g_unclaimed.Count() - 1);
      return;
    }
  }
}

// Compares addresses only and never reads the object.
bool Unclaimed(const RTTIObject* object) {
  for (const RTTIObject* o : g_unclaimed)
    if (o == object) return true;
  return false;
}

// The cast here, and in the two helpers below, relies on LuaGetRTTIObject answering null for an
// object that is not of the required class. Callers must expect null.
Entity* ArgEntity(lua_State* L, int index) {
  return static_cast<Entity*>(LuaGetRTTIObject(L, index, TypeOf<Entity>()));
}
Component* ArgComponent(lua_State* L, int index) {
  return static_cast<Component*>(LuaGetRTTIObject(L, index, TypeOf<Component>()));
}
Action* ArgAction(lua_State* L, int index) {
  return static_cast<Action*>(LuaGetRTTIObject(L, index, TypeOf<Action>()));
}

// A class named by a string argument, without adding the text to the name table.
const RTTIType* ArgClass(lua_State* L, int index) {
  // Tests the exact type because lua_tostring would also accept a number and turn it into text on
  // the stack.
  if (lua_type(L, index) != LUA_TSTRING) return nullptr;
  const Name name = Name::Find(lua_tostring(L, index));
  return name.IsEmpty() ? nullptr : RTTITypeRegistry::FindByName(name);
}

// The class named by a string, interned with adding (for names that create).
const RTTIType* ArgClassAdding(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return nullptr;
  return RTTITypeRegistry::FindByName(Name(lua_tostring(L, index)));
}

// Leaves exactly one value on the stack, nil for a null object, so callers can return 1 without
// checking what was pushed.
void Push(lua_State* L, RTTIObject* object) { RTTIObjectGlue::PushToScript(object, L); }

// Turns whatever form names an object, such as a light userdata or a component reference, into the
// object's own table.
int GetRTTIPointer(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, nullptr);
  if (!object) return 0;
  Push(L, object);
  return 1;
}

int GetName(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (!entity) return 0;
  lua_pushstring(L, entity->GetName().CStr());
  return 1;
}

int IsSubclassOf(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  const RTTIType* type = ArgClass(L, 1);
  const RTTIType* base = ArgClass(L, 2);
  // An unknown class name on either side answers false; only a wrong argument count gives no
  // results.
  lua_pushboolean(L, type && base && type->IsA(base));
  return 1;
}

// Walks from the object's own class up through its parents and compares names as text, so an
// unknown name simply matches nothing and is not interned. A second argument that is no string
// answers false, while a first one that is no object gives no results.
int IsA(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, nullptr);
  if (!object) return 0;
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  bool found = false;
  for (const RTTIType* t = object->GetType(); t && name && !found; t = t->Parent())
    found = strcmp(t->GetName().CStr(), name) == 0;
  lua_pushboolean(L, found);
  return 1;
}

// Builds a table from attribute name to the type_info name of its value type. That text is the
// compiler's own spelling, so it differs between compilers.
int GetAttributeNames(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, nullptr);
  if (!object) return 0;
  lua_newtable(L);
  for (const Attribute* attribute : object->GetType()->Attributes()) {
    lua_pushstring(L, attribute->GetValueType().name());
    lua_setfield(L, -2, attribute->GetName().CStr());
  }
  return 1;
}

// Returns the three values of a generic for: the step function, the class name (or nil for all
// entities) and the start position. Lua then passes the last two to IterEntitiesStep as arguments
// 1 and 2.
int IterEntities(lua_State* L) {
  const int count = lua_gettop(L);
  if (count > 1) return 0;
  // The upvalue exists only in the closure made by BindEntityIterator. Called as a plain function,
  // this index holds nothing, and the step is pushed afresh.
  if (lua_isfunction(L, lua_upvalueindex(1))) lua_pushvalue(L, lua_upvalueindex(1));
  else lua_pushcfunction(L, &IterEntitiesStep);
  if (count == 1 && !lua_isnil(L, 1)) lua_pushstring(L, LuaGetString(L, 1));
  else lua_pushnil(L);
  // Any negative position means "before the first entity"; 0 would not do, since it is taken as a
  // key to continue after.
  lua_pushnumber(L, -1);
  return 3;
}

int CreateEntity(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 1 || count > 2) return 0;
  // Kept pointer-sized until the range test, so a large value cannot be cut down to a valid index
  // by the cast to int: 0 to 3 pass, 4 and -1 give no results.
  const intptr_t index = LuaGetPointer(1, L);
  // Only the manager's worlds: an index outside them names no world.
  if (index < 0 || index > 3) return 0;
  SimWorld* world = SimulationManager::Instance().GetWorld(int(index));
  if (!world) return 0;
  Name base;
  if (count == 2 && !lua_isnil(L, 2)) base = Name(LuaGetString(L, 2));
  // Script-made entities are debugging aids: the Debug domain holds them, as it
  // holds the debug shapes.
  Entity* entity = Entity::Create(base, world, Domain::GetKnown(kKD_Debug));
  if (!entity) return 0;
  Push(L, entity);
  return 1;
}

// The second argument must resolve to a live object or nothing happens, but only the entity in the
// first is destroyed.
int DestroySimpleOrComplexEntity(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (entity && LuaGetRTTIObject(L, 2, nullptr)) entity->Destroy();
  return 0;
}

int DestroyEntity(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  if (Entity* entity = ArgEntity(L, 1)) entity->Destroy();
  return 0;
}

int SetName(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (entity && lua_type(L, 2) == LUA_TSTRING) entity->SetName(Name(lua_tostring(L, 2)));
  return 0;
}

// Answers nil for an empty or unknown name, whereas GetEntity returns no results when its argument
// names no entity.
int GetEntityNamed(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Name name;
  LuaGetNameInto(L, 1, &name);
  Push(L, name.IsEmpty() ? nullptr : SimulationManager::Instance().FindEntityByName(name));
  return 1;
}

int GetEntity(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (!entity) return 0;
  Push(L, entity);
  return 1;
}

}  // namespace

// Ignores null and objects already listed, since a second entry would outlive the first Unclaim
// and lead to a double delete.
void AddUnclaimedScriptObject(RTTIObject* object) {
  if (object && !Unclaimed(object)) g_unclaimed.Add(object);
}

namespace {

// Creates an unowned object of a class deriving from `base` for a script: no
// results for an unknown or unrelated class, nil when none could be made.
int CreateUnclaimed(lua_State* L, const RTTIType* type, const RTTIType* base) {
  if (!type || !type->IsA(base)) return 0;
  // An abstract class cannot be instantiated, so it takes the same path as a failed creation:
  // nothing is listed and the script gets nil.
  RTTIObject* object = type->IsAbstract() ? nullptr : type->Create();
  if (object) g_unclaimed.Add(object);
  Push(L, object);
  return 1;
}

int CreateComponent(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  return CreateUnclaimed(L, ArgClass(L, 1), TypeOf<Component>());
}

int AddComponent(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (!entity || lua_type(L, 2) != LUA_TSTRING) return 0;
  // Asked before the component is created, so a refusal leaves no component without an owner.
  if (entity->RefusedWhileDeleted("rtti.AddComponent")) return 0;
  Component* component = CreateComponentByType(Name(lua_tostring(L, 2)));
  if (component) entity->AddComponent(component);
  Push(L, component);
  return 1;
}

// Attaches a component made earlier by CreateComponent. The component is returned whether or not
// it was attached, so the result does not tell the two cases apart.
int AddExistingComponent(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  Component* component = ArgComponent(L, 2);
  if (!entity || !component) return 0;
  if (entity->RefusedWhileDeleted("rtti.AddExistingComponent")) return 0;
  // Only a component nobody owns yet: another entity's would be owned twice.
  if (Unclaimed(component) && !component->GetOwner()) {
    // Ownership passes from the list to the entity here.
    Unclaim(component);
    entity->AddComponent(component);
  }
  Push(L, component);
  return 1;
}

int RemoveComponent(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (entity && lua_type(L, 2) == LUA_TSTRING)
    entity->DestroyComponentByName(Name(lua_tostring(L, 2)));
  return 0;
}

// An unknown class answers false, but a first argument that is no entity gives no results.
int HasComponent(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (!entity) return 0;
  const RTTIType* type = ArgClass(L, 2);
  lua_pushboolean(L, type && entity->GetComponent(type));
  return 1;
}

int GetComponent(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (!entity) return 0;
  const RTTIType* type = ArgClass(L, 2);
  Push(L, type ? entity->GetComponent(type) : nullptr);
  return 1;
}

int GetEnumAsNumber(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  lua_pushnumber(L, lua_Number(LuaGetPointer(1, L)));
  return 1;
}

int GetNumberAsEnum(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  LuaPushEnum(L, LuaTruncateToPointer(LuaGetFloat(L, 1)));
  return 1;
}

// Fills a table from class name to component and returns it with "next" and nil for a generic for.
// The loop runs over this copy, so adding or removing components inside it does not disturb the
// traversal. Order is that of "next", and of two components with the same class name the later one
// stays.
int IterComponents(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Entity* entity = ArgEntity(L, 1);
  if (!entity) return 0;
  lua_getglobal(L, "next");
  lua_newtable(L);
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i) {
    Component* component = entity->GetComponentAt(i);
    lua_pushstring(L, component->GetType()->GetName().CStr());
    Push(L, component);
    // Key and value lie above the table, which is therefore at -3; this holds because Push adds
    // one value in every case.
    lua_rawset(L, -3);
  }
  lua_pushnil(L);
  return 3;
}

int GetComponentOwner(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Component* component = ArgComponent(L, 1);
  if (!component) return 0;
  // A component without an owner gives nil, a value that is no component gives no results.
  Push(L, component->GetOwner());
  return 1;
}

int CreateMessage(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  return CreateUnclaimed(L, ArgClassAdding(L, 1), TypeOf<Message>());
}

// Both arguments are resolved before the message leaves the list, so a call with a bad receiver
// keeps the message for another try.
int SendMessage(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Message* message = static_cast<Message*>(LuaGetRTTIObject(L, 1, TypeOf<Message>()));
  RTTIObject* receiver = LuaGetRTTIObject(L, 2, nullptr);
  if (!message || !receiver) return 0;
  // Delivery owns a message nobody references: it is deleted afterwards.
  Unclaim(message);
  Message::Deliver(message, *receiver);
  return 0;
}

// Null both for a value that is no component and for a component without a state machine.
StateMachine* MachineOf(lua_State* L, int index) {
  Component* component = ArgComponent(L, index);
  return component ? component->GetStateMachine() : nullptr;
}

int GetCurrentState(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  StateMachine* machine = MachineOf(L, 1);
  KQ::State* state = machine ? machine->GetCurrent() : nullptr;
  if (!state) return 0;
  lua_pushstring(L, state->GetType()->GetName().CStr());
  return 1;
}

int GotoState(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Component* component = ArgComponent(L, 1);
  if (!component || !component->GetStateMachine() || lua_type(L, 2) != LUA_TSTRING) return 0;
  const Name name(lua_tostring(L, 2));
  // The state is looked up first, so a name the machine does not have leaves the current state
  // alone.
  if (component->GetStateMachine()->FindState(name)) component->GotoState(name);
  return 0;
}

int CreateAction(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  return CreateUnclaimed(L, ArgClassAdding(L, 1), TypeOf<Action>());
}

// Whether `action` is `root` or in its queue tree.
bool InTree(const Action* root, const Action* action) {
  if (root == action) return true;
  for (const Action* child = root->GetFirstChild(); child; child = child->GetNextSibling())
    if (InTree(child, action)) return true;
  return false;
}

// Queues the action under the root action of the component's machine and answers whether it was
// queued. False for a value of the wrong kind or an action already handed over leaves everything
// as it was.
int AddAction(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Component* component = ArgComponent(L, 1);
  Action* action = ArgAction(L, 2);
  // Only a fresh action: one already queued would be run and deleted twice.
  if (!component || !action || !Unclaimed(action)) {
    lua_pushboolean(L, false);
    return 1;
  }
  Unclaim(action);
  StateMachine* machine = component->GetStateMachine();
  if (machine) {
    machine->GetRootAction().AddChild(action);
  } else {
    // The action has already left the list, so with no machine to take it nobody else would delete
    // it. The script gets false and can no longer use the action.
    delete action;
  }
  lua_pushboolean(L, machine != nullptr);
  return 1;
}

// If B is a child of A, adding A under B is refused because B is found in A's tree. Adding an
// action to itself is refused too, as InTree counts the root.
int AddSubActionToAction(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Action* action = ArgAction(L, 1);
  Action* sub = ArgAction(L, 2);
  // A fresh sub-action that does not hold the action in its own tree (a cycle).
  const bool ok = action && sub && Unclaimed(sub) && !InTree(sub, action);
  if (ok) {
    Unclaim(sub);
    action->AddChild(sub);
  }
  lua_pushboolean(L, ok);
  return 1;
}

// The running first action of a component's machine with a current state.
Action* RunningAction(lua_State* L) {
  // Only the first child of the root action is looked at; actions queued behind it are not
  // reported.
  StateMachine* machine = MachineOf(L, 1);
  if (!machine || !machine->GetCurrent()) return nullptr;
  Action* first = machine->GetRootAction().GetFirstChild();
  return first && first->GetStatus() == ActionStatus::InProgress ? first : nullptr;
}

int GetCurrentAction(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Action* action = RunningAction(L);
  if (!action) return 0;
  lua_pushstring(L, action->GetType()->GetName().CStr());
  return 1;
}

// The table holds at most one entry, from the running action's class name to its status text. It
// is empty when nothing runs, so a component always gives a table.
int GetActions(lua_State* L) {
  if (lua_gettop(L) != 1 || !ArgComponent(L, 1)) return 0;
  Action* action = RunningAction(L);
  lua_newtable(L);
  if (action) {
    lua_pushstring(L, ActionStatusText(action->GetStatus()));
    lua_setfield(L, -2, action->GetType()->GetName().CStr());
  }
  return 1;
}

// Does nothing while the machine has no current state, even if actions are queued.
int ClearActions(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  StateMachine* machine = MachineOf(L, 1);
  if (machine && machine->GetCurrent()) machine->GetRootAction().ClearChildren();
  return 0;
}

// IterEntities is listed as the plain function without an upvalue, which works until
// BindEntityIterator replaces it with the closure.
constexpr ScriptBinding kRttiBindings[] = {
    {"rtti", "GetRTTIPointer", &GetRTTIPointer},
    {"rtti", "GetName", &GetName},
    {"rtti", "IsSubclassOf", &IsSubclassOf},
    {"rtti", "IsA", &IsA},
    {"rtti", "GetAttributeNames", &GetAttributeNames},
    {"rtti", "IterEntities", &IterEntities},
    {"rtti", "CreateEntity", &CreateEntity},
    {"rtti", "DestroySimpleOrComplexEntity", &DestroySimpleOrComplexEntity},
    {"rtti", "DestroyEntity", &DestroyEntity},
    {"rtti", "SetName", &SetName},
    {"rtti", "GetEntityNamed", &GetEntityNamed},
    {"rtti", "GetEntity", &GetEntity},
    {"rtti", "CreateComponent", &CreateComponent},
    {"rtti", "AddComponent", &AddComponent},
    {"rtti", "AddExistingComponent", &AddExistingComponent},
    {"rtti", "RemoveComponent", &RemoveComponent},
    {"rtti", "HasComponent", &HasComponent},
    {"rtti", "GetComponent", &GetComponent},
    {"rtti", "GetEnumAsNumber", &GetEnumAsNumber},
    {"rtti", "GetNumberAsEnum", &GetNumberAsEnum},
    {"rtti", "IterComponents", &IterComponents},
    {"rtti", "GetComponentOwner", &GetComponentOwner},
    {"rtti", "CreateMessage", &CreateMessage},
    {"rtti", "SendMessage", &SendMessage},
    {"rtti", "GetCurrentState", &GetCurrentState},
    {"rtti", "GotoState", &GotoState},
    {"rtti", "CreateAction", &CreateAction},
    {"rtti", "AddAction", &AddAction},
    {"rtti", "AddSubActionToAction", &AddSubActionToAction},
    {"rtti", "GetCurrentAction", &GetCurrentAction},
    {"rtti", "GetActions", &GetActions},
    {"rtti", "ClearActions", &ClearActions},
};

}  // namespace

// One step of the loop: argument 1 is the class name or nil, argument 2 the previous key. Returns
// the next entity's key and table, or nothing, which ends the loop. Since only the key is carried
// over, the previous entity may be destroyed between steps.
int IterEntitiesStep(lua_State* L) {
  // The position is the last entity's order key (exact in a double); below zero
  // starts from the first. Slot order would follow the process-wide free list,
  // which other worlds' deletions reorder.
  const double last = double(lua_tonumber(L, 2));
  uint64_t after = Entity::kBeforeFirstKey;
  if (last >= 0.0) {
    // 2^64 is the first value that does not fit the key, and converting it would be undefined; it
    // and infinity end the loop. NaN fails the test above and starts from the first entity. A
    // position of 5.7 continues after key 5.
    if (!(last < 18446744073709551616.0)) return 0;
    after = uint64_t(std::trunc(last));
  }
  // Stays null for nil and also for a class name that is not registered; both mean no filter, so
  // every entity is visited.
  const RTTIType* type = nullptr;
  const int kind = lua_type(L, 1);
  if (kind == LUA_TSTRING || kind == LUA_TNUMBER)
    type = RTTITypeRegistry::FindByName(Name(lua_tostring(L, 1)));
  for (Entity* entity = Entity::NextInScriptOrder(after); entity;
       entity = Entity::NextInScriptOrder(entity->GetScriptOrderKey())) {
    if (type && !entity->GetType()->IsA(type)) continue;
    lua_pushnumber(L, lua_Number(entity->GetScriptOrderKey()));
    Push(L, entity);
    return 2;
  }
  return 0;
}

// Rebinds rtti.IterEntities as a closure holding the step function, so all loops share one. The
// "rtti" table must already exist in this state; without it nothing is bound. The stack is left as
// it was found.
void BindEntityIterator(lua_State* L) {
  lua_getglobal(L, "rtti");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcfunction(L, &IterEntitiesStep);
  lua_pushcclosure(L, &IterEntities, 1);
  lua_setfield(L, -2, "IterEntities");
  lua_pop(L, 1);
}

void BindRttiLibraryFunctions() { BindScriptFunctions("rtti", kRttiBindings); }

void DeleteUnclaimedScriptObjects() {
  // Deleting an action deletes its children, which are never in the list.
  while (g_unclaimed.Count() > 0) {
    // Taken off the list before the delete, so code run by the destructor never finds the dying
    // object there. Count is read again each round, so objects listed meanwhile are deleted as
    // well.
    RTTIObject* object = g_unclaimed[g_unclaimed.Count() - 1];
    g_unclaimed.Resize(g_unclaimed.Count() - 1);
    delete object;
  }
  // The list's storage too: the program counts the blocks left at exit.
  g_unclaimed.Free();
}

bool IsUnclaimedScriptObject(const RTTIObject* object) { return Unclaimed(object); }
