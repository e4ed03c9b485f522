/*
 * Runs class lists at start-up: RegisterClasses obtains each entry's record through its
 * StaticType, fills the class's cached pointer, prepends its attribute getter to a linked list and
 * checks the record against the registry. The lists already run and the builder list are globals,
 * changed without a lock.
 */
#include "reflect/ReflectRegistration.h"

#include <cstring>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/AttributeModifier.h"
#include "reflect/Message.h"
#include "reflect/RTTIPrototype.h"

namespace {

const AttributeBuilderNode* g_builderHead = nullptr;

// Lists already run, so a second run of the same list is caught.
constexpr int kMaxLists = 64;
const RTTIClassEntry* g_listsRun[kMaxLists];
int g_listCount = 0;

const RTTIClassEntry kReflectClasses[] = {
    RTTI_CLASS_ENTRY(RTTIObject),
    RTTI_CLASS_ENTRY(Message),
    RTTI_CLASS_ENTRY(RTTIPrototype),
    RTTI_CLASS_ENTRY(AbstractPrototypeBase),
    RTTI_CLASS_ENTRY(AttributeModifier),
    RTTI_CLASS_ENTRY(FloatAttributeModifier),
    RTTI_CLASS_ENTRY(Vec2AttributeModifier),
    RTTI_CLASS_ENTRY(Vec3AttributeModifier),
    RTTI_CLASS_ENTRY(Vec4AttributeModifier),
    RTTI_CLASS_ENTRY(NameAttributeModifier),
    RTTI_CLASS_ENTRY(StringAttributeModifier),
    RTTI_CLASS_ENTRY(BoolAttributeModifier),
};

}  // namespace

const AttributeBuilderNode* AttributeBuilderListHead() { return g_builderHead; }

bool RegisterClasses(const char* library, const RTTIClassEntry* entries, size_t count) {
  // Lists are told apart by array address, not by library name, so one library may run several.
  for (int i = 0; i < g_listCount; ++i)
    FAIL_IF_V(g_listsRun[i] == entries, false, kLogCh_Default, "class list '%s' registered twice",
              library);
  if (g_listCount == kMaxLists) FatalError("more than %d class lists", kMaxLists);
  // Noted before the entries run, so a list that fails a check still counts as run.
  g_listsRun[g_listCount++] = entries;

  bool ok = true;
  for (size_t i = 0; i < count; ++i) {
    const RTTIClassEntry& e = entries[i];
    const RTTIType* type = e.staticType();
    *e.cachedType = type;
    if (e.attributes) {
      auto* node = new (kMem_Object) AttributeBuilderNode{g_builderHead, e.attributes};
      g_builderHead = node;
    }
    // A failed check does not stop the loop, so one run logs each bad entry; its cached pointer
    // and builder node stay in place.
    if (std::strcmp(type->GetName().CStr(), e.name) != 0) {
      LOG_ERROR(kLogCh_Default, "%s: class entry '%s' registers a record named '%s'", library,
                e.name, type->GetName().CStr());
      ok = false;
    } else if (RTTITypeRegistry::FindByName(type->GetName()) != type) {
      LOG_ERROR(kLogCh_Default, "%s: class name '%s' is taken by another record", library, e.name);
      ok = false;
    }
  }
  return ok;
}

bool RegisterReflectClasses() { return RegisterClasses("reflect", kReflectClasses); }
