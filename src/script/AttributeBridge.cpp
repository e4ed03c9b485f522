#include "script/AttributeBridge.h"

#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <typeindex>

#include "core/Array.h"
#include "core/Log.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Box3.h"
#include "core/math/Color.h"
#include "core/math/Euler.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Vec.h"
#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIType.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/RTTIPrototype.h"
#include "resources/RsRef.h"
#include "script/RTTIObjectGlue.h"
#include "world/Entity.h"
#include "world/EntityRef.h"

namespace {

template <class... Ts>
struct Types {};

using IntegerTypes = Types<char, signed char, unsigned char, short, unsigned short, int, unsigned,
                           long, unsigned long, long long, unsigned long long>;
using RealTypes = Types<float, double>;

// A value of known type in place: a member of the object, or an Any's inline value.
struct ValueRef {
  std::type_index type;
  const void* data;  // null when only the type is known
};

// Identities compare by the address of their decorated name, unique per type in
// one linked program (as the reflection tables key them): a miss costs no string
// compare, and a value is tested against dozens of types.
template <class T>
bool Holds(const ValueRef& value) {
  return value.type.name() == typeid(T).name();
}
template <class T>
const T& Held(const ValueRef& value) {
  return *static_cast<const T*>(value.data);
}

// Calls visit.operator()<T>() for the type in the list that the value holds; false
// when it holds none of them.
template <class... Ts, class Visit>
bool VisitHeld(Types<Ts...>, const ValueRef& value, Visit&& visit) {
  return ((Holds<Ts>(value) ? (visit.template operator()<Ts>(), true) : false) || ...);
}
template <class... Ts, class Visit>
bool VisitHeldArray(Types<Ts...>, const ValueRef& value, Visit&& visit) {
  return ((Holds<Array<Ts>>(value) ? (visit.template operator()<Ts>(), true) : false) || ...);
}

// Numbers as scripts see them: 32- and 64-bit integers read as signed, whatever their
// declared signedness.
template <class T>
lua_Number ToScriptNumber(T value) {
  if constexpr (std::is_floating_point_v<T>) return lua_Number(value);
  else if constexpr (sizeof(T) == 4) return lua_Number(int32_t(uint32_t(value)));
  else if constexpr (sizeof(T) == 8) return lua_Number(int64_t(uint64_t(value)));
  else return lua_Number(value);
}

// A script number as T: integers truncated toward zero and wrapped to their width
// (so -1 sets an unsigned to all ones); NaN and out-of-range values stay defined.
template <class T>
T FromScriptNumber(lua_Number number) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(number);
  } else {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    int64_t whole = 0;
    if (number >= kTwoTo63) whole = INT64_MAX;
    else if (number <= -kTwoTo63) whole = INT64_MIN;
    else if (number == number) whole = int64_t(number);
    return T(uint64_t(whole));
  }
}

// The numbers a tuple value shows to scripts, in order; the count.
int Components(vec2 v, float* out) {
  out[0] = v.x, out[1] = v.y;
  return 2;
}
int Components(vec3 v, float* out) {
  out[0] = v.x, out[1] = v.y, out[2] = v.z;
  return 3;
}
int Components(const Euler& e, float* out) {
  out[0] = e.x, out[1] = e.y, out[2] = e.z;
  return 3;
}
int Components(const Box3& b, float* out) {
  Components(b.min, out);
  return 3 + Components(b.max, out + 3);
}
// Position, half extents, then the frame's angles in degrees.
int Components(const OrientedBox3& b, float* out) {
  Components(b.frame.Row3(3), out);
  Components(b.halfExtents, out + 3);
  Euler angles;
  Euler::FromMatrix(b.frame, angles);
  return 6 + Components(angles, out + 6);
}
int Components(const Color& c, float* out) {
  out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
  return 4;
}
constexpr int kMaxComponents = 9;
using TupleTypes = Types<vec2, vec3, Euler, Box3, OrientedBox3, Color>;

void PushTuple(lua_State* L, const float* values, int count, bool unpack) {
  if (!unpack) lua_createtable(L, count, 0);
  for (int i = 0; i < count; ++i) {
    lua_pushnumber(L, values[i]);
    if (!unpack) lua_rawseti(L, -2, i + 1);
  }
}

// Stack room for `count` more values; scripts can hold arrays too long to unpack.
bool Room(lua_State* L, uint32_t count) {
  if (count < 1000000 && lua_checkstack(L, int(count) + 1)) return true;
  LOG_ERROR(kLogCh_Lua, "%u values do not fit on the script stack", count);
  return false;
}

// The value by its type's own row (object pointers aside); -1 when it has none and
// goes as text.
int PushValue(lua_State* L, const ValueRef& value, bool unpack) {
  int pushed = 0;
  // Arrays of numbers.
  auto pushNumbers = [&]<class E>() {
    const Array<E>& items = Held<Array<E>>(value);
    if (unpack && !Room(L, items.Count())) return;
    if (!unpack) lua_createtable(L, int(items.Count()), 0);
    for (uint32_t i = 0; i < items.Count(); ++i) {
      if constexpr (std::is_same_v<E, bool>) lua_pushboolean(L, items[i]);
      else lua_pushnumber(L, ToScriptNumber(items[i]));
      if (!unpack) lua_rawseti(L, -2, int(i + 1));
    }
    pushed = unpack ? int(items.Count()) : 1;
  };
  if (VisitHeldArray(Types<bool>(), value, pushNumbers) ||
      VisitHeldArray(IntegerTypes(), value, pushNumbers) ||
      VisitHeldArray(RealTypes(), value, pushNumbers))
    return pushed;
  // Arrays of tuples: a table of tables, or all components in a row.
  auto pushTuples = [&]<class E>() {
    const Array<E>& items = Held<Array<E>>(value);
    float parts[kMaxComponents];
    const int width = items.Count() ? Components(items[0], parts) : 0;
    if (unpack && !Room(L, items.Count() * uint32_t(width))) return;
    if (!unpack) lua_createtable(L, int(items.Count()), 0);
    for (uint32_t i = 0; i < items.Count(); ++i) {
      PushTuple(L, parts, Components(items[i], parts), unpack);
      if (!unpack) lua_rawseti(L, -2, int(i + 1));
    }
    pushed = unpack ? int(items.Count()) * width : 1;
  };
  if (VisitHeldArray(TupleTypes(), value, pushTuples)) return pushed;

  if (Holds<bool>(value)) {
    lua_pushboolean(L, Held<bool>(value));
    return 1;
  }
  auto pushNumber = [&]<class T>() { lua_pushnumber(L, ToScriptNumber(Held<T>(value))); };
  if (VisitHeld(IntegerTypes(), value, pushNumber) || VisitHeld(RealTypes(), value, pushNumber))
    return 1;
  if (Holds<const char*>(value) || Holds<char*>(value)) {
    const char* text = Holds<char*>(value) ? Held<char*>(value) : Held<const char*>(value);
    if (text) lua_pushstring(L, text);
    else lua_pushnil(L);
    return 1;
  }
  auto pushTuple = [&]<class T>() {
    float parts[kMaxComponents];
    const int count = Components(Held<T>(value), parts);
    PushTuple(L, parts, count, unpack);
    pushed = unpack ? count : 1;
  };
  if (VisitHeld(TupleTypes(), value, pushTuple)) return pushed;
  if (Holds<Name>(value)) {
    lua_pushstring(L, Held<Name>(value).CStr());
    return 1;
  }
  if (Holds<EntityRef>(value)) return LuaPushEntityRef(Held<EntityRef>(value), L);
  if (Holds<String>(value)) {
    const String& text = Held<String>(value);
    lua_pushlstring(L, text.CStr(), text.Length());
    return 1;
  }
  if (Holds<WString>(value)) {
    String text;
    Held<WString>(value).ToString(text);
    lua_pushlstring(L, text.CStr(), text.Length());
    return 1;
  }
  EnumKey key = nullptr;
  const EnumValueAccess* access = nullptr;
  if (EnumRegistry::FindByType(value.type, &key, &access) && access) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(intptr_t(access->read(value.data))));
    return 1;
  }
  return -1;
}

// Each object's table (nil for a null element) in a new table, or in a row.
int PushObjects(lua_State* L, const Array<RTTIObject*>& objects, bool unpack) {
  if (unpack && !Room(L, objects.Count())) return 0;
  if (!unpack) lua_createtable(L, int(objects.Count()), 0);
  for (uint32_t i = 0; i < objects.Count(); ++i) {
    RTTIObjectGlue::PushToScript(objects[i], L);
    if (!unpack) lua_rawseti(L, -2, int(i + 1));
  }
  return unpack ? int(objects.Count()) : 1;
}

// The script values of one store: stack positions first..last.
struct Arguments {
  lua_State* L;
  int first;
  int last;
  int Count() const { return last >= first ? last - first + 1 : 0; }
  // Exactly one value, a table: the table form of tuples and arrays.
  bool TableForm() const { return Count() == 1 && lua_istable(L, first); }
};

// `count` numbers from position `first` on, or from a table of exactly that length.
bool ReadFloats(const Arguments& args, int count, float* out) {
  lua_State* L = args.L;
  if (args.TableForm()) {
    if (int(lua_objlen(L, args.first)) != count) return false;
    bool numbers = true;
    for (int i = 0; i < count && numbers; ++i) {
      lua_rawgeti(L, args.first, i + 1);
      numbers = lua_type(L, -1) == LUA_TNUMBER;
      out[i] = float(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    return numbers;
  }
  if (args.Count() < count) return false;
  for (int i = 0; i < count; ++i) {
    if (lua_type(L, args.first + i) != LUA_TNUMBER) return false;
    out[i] = float(lua_tonumber(L, args.first + i));
  }
  return true;
}

bool ReadTuple(const Arguments& args, vec2& out) { return ReadFloats(args, 2, &out.x); }
bool ReadTuple(const Arguments& args, vec3& out) { return ReadFloats(args, 3, &out.x); }
bool ReadTuple(const Arguments& args, Euler& out) { return ReadFloats(args, 3, &out.x); }
bool ReadTuple(const Arguments& args, Color& out) { return ReadFloats(args, 4, &out.r); }

// One array element from the value at `index`.
template <class E>
bool ReadElement(lua_State* L, int index, E& out) {
  if constexpr (std::is_same_v<E, bool>) {
    if (!lua_isboolean(L, index)) return false;
    out = lua_toboolean(L, index) != 0;
  } else if constexpr (std::is_arithmetic_v<E>) {
    if (lua_type(L, index) != LUA_TNUMBER) return false;
    out = FromScriptNumber<E>(lua_tonumber(L, index));
  } else if constexpr (std::is_same_v<E, Name>) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    out = Name(lua_tostring(L, index));
  } else if constexpr (std::is_same_v<E, RTTIPrototype*>) {
    // As for one reference: only a {"Proto", name} table of a known prototype.
    out = lua_istable(L, index) ? LuaGetPrototype(L, index) : nullptr;
    return out != nullptr;
  } else if constexpr (std::is_same_v<E, String>) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    out = String(text, int(length));
  } else {
    // Tuples: each element its own table.
    if (!lua_istable(L, index)) return false;
    return ReadTuple(Arguments{L, index, index}, out);
  }
  return true;
}

// All elements or nothing: a table's entries 1..n, or one argument each.
template <class E>
bool ReadArray(const Arguments& args, Array<E>& out) {
  lua_State* L = args.L;
  if (args.TableForm()) {
    const int n = int(lua_objlen(L, args.first));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, args.first, i);
      const bool ok = ReadElement(L, lua_gettop(L), *out.AddDefault());
      lua_pop(L, 1);
      if (!ok) return false;
    }
    return true;
  }
  for (int i = args.first; i <= args.last; ++i)
    if (!ReadElement(L, i, *out.AddDefault())) return false;
  return true;
}

// Pointers to reflected objects: their value class is what they point to.
bool IsObjectPointer(const Attribute& attribute) {
  const std::type_index pointee = attribute.GetValueClassInfo();
  return pointee != NoTypeId() && pointee != attribute.GetValueType();
}

struct StoreContext {
  const Arguments& args;
  Object* object;
  const Attribute& attribute;
  template <class T>
  void Store(const T& value) const {
    attribute.SetValue(object, Any(value));
  }
};

// The rows with a converter of their own; false when the value's type has none.
bool StoreConverted(const StoreContext& c, const ValueRef& current) {
  lua_State* L = c.args.L;
  const int arg = c.args.first;
  const bool given = c.args.Count() > 0;
  if (Holds<bool>(current)) {
    if (given && lua_isboolean(L, arg)) c.Store(lua_toboolean(L, arg) != 0);
    return true;
  }
  auto storeNumber = [&]<class T>() {
    if (given && lua_type(L, arg) == LUA_TNUMBER)
      c.Store(FromScriptNumber<T>(lua_tonumber(L, arg)));
  };
  if (VisitHeld(IntegerTypes(), current, storeNumber) ||
      VisitHeld(RealTypes(), current, storeNumber))
    return true;
  auto storeTuple = [&]<class T>() {
    T value;
    if (ReadTuple(c.args, value)) c.Store(value);
  };
  if (VisitHeld(Types<vec2, vec3, Euler, Color>(), current, storeTuple)) return true;
  if (Holds<RTTIPrototype*>(current)) {
    // Only a {"Proto", name} table names one; anything else clears the reference.
    RTTIPrototype* next = given && lua_istable(L, arg) ? LuaGetPrototype(L, arg) : nullptr;
    if (next) next->AddRef();
    Any old;
    c.attribute.GetValue(old, c.object);
    RTTIPrototype* previous = old.GetAs<RTTIPrototype*>(nullptr);
    c.Store(next);
    if (previous) previous->Release();
    return true;
  }
  const bool text = given && lua_type(L, arg) == LUA_TSTRING;
  size_t length = 0;
  const char* chars = text ? lua_tolstring(L, arg, &length) : "";
  if (Holds<String>(current)) {
    c.Store(String(chars, int(length)));
    return true;
  }
  if (Holds<WString>(current)) {
    WString wide;
    wide.FromUtf8(chars, int(length));
    c.Store(wide);
    return true;
  }
  if (Holds<Name>(current)) {
    c.Store(text ? Name(chars, length) : Name());
    return true;
  }
  if (Holds<EntityRef>(current)) {
    // Only an entity's table is accepted; anything else clears the handle.
    Entity* entity =
        given && lua_istable(L, arg)
            ? static_cast<Entity*>(LuaGetRTTIObject(
                  L, arg, Entity::CachedType ? Entity::CachedType : Entity::StaticType()))
            : nullptr;
    c.Store(EntityRef(entity));
    return true;
  }
  if (IsObjectPointer(c.attribute)) {
    // An object of the attribute's class, or nil for none; anything else sets nothing.
    const RTTIType* required = c.attribute.GetValueClass();
    RTTIObject* object = given && !lua_isnil(L, arg) ? LuaGetRTTIObject(L, arg, required) : nullptr;
    if (object || !given || lua_isnil(L, arg)) {
      Any like;
      c.attribute.GetValue(like, c.object);
      c.attribute.SetValue(c.object, Any::ObjectPointerLike(like, object));
    }
    return true;
  }
  if (Holds<Array<RTTIPrototype*>>(current)) {
    Array<RTTIPrototype*> next(kMem_Container);
    if (!ReadArray(c.args, next)) return true;
    // The object holds one reference per element. Counted from what it holds before
    // and after, so a setter that keeps some old elements keeps their references.
    Any before;
    c.attribute.GetValue(before, c.object);
    c.Store(next);
    Any after;
    c.attribute.GetValue(after, c.object);
    for (RTTIPrototype* p : after.GetAs<Array<RTTIPrototype*>>())
      if (p) p->AddRef();
    for (RTTIPrototype* p : before.GetAs<Array<RTTIPrototype*>>())
      if (p) p->Release();
    return true;
  }
  auto storeArray = [&]<class E>() {
    Array<E> items(kMem_Container);
    if (ReadArray(c.args, items)) c.Store(items);
  };
  if (VisitHeldArray(Types<bool, Name, String, vec2, vec3>(), current, storeArray) ||
      VisitHeldArray(IntegerTypes(), current, storeArray) ||
      VisitHeldArray(RealTypes(), current, storeArray))
    return true;
  EnumKey key = nullptr;
  const EnumValueAccess* access = nullptr;
  if (EnumRegistry::FindByType(current.type, &key, &access) && access) {
    int value = 0;
    bool found = false;
    if (text) found = EnumRegistry::TryValueOf(key, chars, &value);
    else if (given && lua_type(L, arg) == LUA_TLIGHTUSERDATA)
      value = int(reinterpret_cast<intptr_t>(lua_touserdata(L, arg))), found = true;
    if (found) {
      Any held;
      access->make(held, value);
      c.attribute.SetValue(c.object, held);
    }
    return true;
  }
  return false;
}

// A reference ("@name") that read into a value writing no reference: the name
// resolved to nothing (no such resource, or none the resource system can open),
// which would otherwise leave an empty reference that looks never set.
bool NamesNothing(const Attribute& attribute, const Any& value, const char* text, size_t length) {
  size_t at = 0;
  while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= length || text[at] != '@') return false;
  TextOutputDataStream written;
  attribute.WriteAny(value, written);
  return memchr(written.Data(), '@', written.Size()) == nullptr;
}

}  // namespace

int PushAttributeValue(lua_State* L, const Attribute& attribute, const Object* object,
                       bool unpack) {
  // Prototype references go as their text form (a name, or the null value), not
  // as the prototype's table.
  const ValueRef type{attribute.GetValueType(), nullptr};
  if (Holds<RTTIPrototype*>(type) || Holds<Array<RTTIPrototype*>>(type)) {
    TextOutputDataStream text;
    attribute.Write(object, text);
    lua_pushlstring(L, text.Data(), text.Size());
    return 1;
  }
  // Plain members are read in place; everything else through a copy of the value.
  if (!IsObjectPointer(attribute)) {
    if (const void* member = attribute.GetMemberAddress(const_cast<Object*>(object), false)) {
      const int pushed = PushValue(L, ValueRef{attribute.GetValueType(), member}, unpack);
      if (pushed >= 0) return pushed;
    }
  }
  // Arrays of object pointers: their elements' tables (prototype references, which
  // are objects too, went as text above).
  Array<RTTIObject*> elements(kMem_Container);
  if (attribute.GetObjectElements(object, elements)) return PushObjects(L, elements, unpack);
  Any value;
  attribute.GetValue(value, object);
  if (value.IsEmpty()) {
    lua_pushnil(L);
    return 1;
  }
  if (value.GetHolder()->m_isPointer) {
    RTTIObjectGlue::PushToScript(static_cast<RTTIObject*>(value.GetValuePointer()), L);
    return 1;
  }
  const int pushed = PushValue(L, ValueRef{value.GetValueType(), value.GetValuePointer()}, unpack);
  if (pushed >= 0) return pushed;
  TextOutputDataStream text;
  attribute.WriteAny(value, text);
  lua_pushlstring(L, text.Data(), text.Size());
  return 1;
}

bool StoreAttributeValue(lua_State* L, int first, Object* object, const Attribute& attribute) {
  const Arguments args{L, first, lua_gettop(L)};
  if (StoreConverted(StoreContext{args, object, attribute},
                     ValueRef{attribute.GetValueType(), nullptr}))
    return true;
  // The text form: a string, or a number written as text.
  const int type = args.Count() > 0 ? lua_type(L, first) : LUA_TNONE;
  char digits[32];
  const char* text = nullptr;
  size_t length = 0;
  if (type == LUA_TSTRING) {
    text = lua_tolstring(L, first, &length);
  } else if (type == LUA_TNUMBER) {
    length = size_t(snprintf(digits, sizeof digits, "%.14g", double(lua_tonumber(L, first))));
    text = digits;
  } else {
    return false;
  }
  // Read aside first: text that does not read whole leaves the attribute as it was.
  TextInputDataStream in(text, uint32_t(length));
  Any value;
  attribute.ReadAny(value, in);
  if (in.HasError() || !in.AtEnd()) {
    LOG_WARN(kLogCh_Lua, "attribute %s: script text \"%.*s\" does not read as its value",
             attribute.GetName().CStr(), int(length < 200 ? length : 200), text);
    return false;
  }
  if (NamesNothing(attribute, value, text, length)) {
    LOG_WARN(kLogCh_Lua, "attribute %s: script text \"%.*s\" names no resource of its type",
             attribute.GetName().CStr(), int(length < 200 ? length : 200), text);
    return false;
  }
  return attribute.SetValue(object, value);
}

int LuaPushEntityRef(const EntityRef& handle, lua_State* L) {
  Entity* entity =
      handle.Index() == -1 ? nullptr : EntityHandleTable::Instance().Resolve(handle.Index());
  RTTIObjectGlue::PushToScript(entity, L);
  return 1;
}

int LuaPushBox3(lua_State* L, const Box3& box) {
  float parts[kMaxComponents];
  const int count = Components(box, parts);
  PushTuple(L, parts, count, true);
  return count;
}

int LuaPushOrientedBox3(const OrientedBox3& box, lua_State* L) {
  float parts[kMaxComponents];
  const int count = Components(box, parts);
  PushTuple(L, parts, count, true);
  return count;
}

namespace {

// Element `slot` of the table at `index` as text when it is a string or a number;
// the value is left on the stack for the caller to pop.
const char* TableText(lua_State* L, int index, int slot) {
  lua_rawgeti(L, index, slot);
  const int type = lua_type(L, -1);
  return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : nullptr;
}

// Whether element 1 of the table at `index` is the string `kind`.
bool TableKind(lua_State* L, int index, const char* kind) {
  lua_rawgeti(L, index, 1);
  const bool match = lua_type(L, -1) == LUA_TSTRING && strcmp(lua_tostring(L, -1), kind) == 0;
  lua_pop(L, 1);
  return match;
}

}  // namespace

RsHandle LuaGetResourceRef(lua_State* L, int index, const Rs_Descriptor* descriptor) {
  char buffer[kResourceNameSize];
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, LuaGetResourceName(index, L, buffer), descriptor);
  return handle;
}

RTTIPrototype* LuaGetPrototype(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  if (lua_type(L, index) == LUA_TSTRING) return RTTIPrototype::Find(Name(lua_tostring(L, index)));
  if (!lua_istable(L, index) || !TableKind(L, index, "Proto")) return nullptr;
  const char* text = TableText(L, index, 2);
  RTTIPrototype* prototype = text ? RTTIPrototype::Find(Name(text)) : nullptr;
  lua_pop(L, 1);
  return prototype;
}

const char* LuaGetResourceText(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  if (lua_type(L, index) == LUA_TSTRING) {
    const char* text = lua_tostring(L, index);
    return text[0] == '@' ? text + 1 : text;
  }
  if (!lua_istable(L, index) || !TableKind(L, index, "Resource")) return nullptr;
  lua_rawgeti(L, index, 2);
  const int type = lua_type(L, -1);
  const char* text = nullptr;
  if (type == LUA_TSTRING) {
    text = lua_tostring(L, -1);  // the table keeps it alive
  } else if (type == LUA_TNUMBER) {
    // The converted text lives in the registry until the next conversion; the
    // script's table is left as it was.
    lua_tostring(L, -1);
    text = lua_tostring(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "talvek.resource_text");
    return text;
  }
  lua_pop(L, 1);
  return text;
}

const char* LuaGetResourceName(int index, lua_State* L, char (&out)[kResourceNameSize]) {
  const char* text = LuaGetResourceText(L, index);
  if (!text) return nullptr;
  TextInputDataStream in(text, uint32_t(strlen(text)));
  String token;
  if (!in.ReadString(token) || in.HasError()) return text;
  const int length = token.Length() < uint32_t(kResourceNameSize - 1) ? int(token.Length())
                                                                      : kResourceNameSize - 1;
  memcpy(out, token.CStr(), size_t(length));
  out[length] = 0;
  return out;
}

namespace {

// The attribute named by the string at `index` in the object's class, or null.
const Attribute* FindNamedAttribute(lua_State* L, const RTTIObject* object, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return nullptr;
  const RTTIType* type = object->GetType();
  const Name name = Name::Find(lua_tostring(L, index));
  return type && !name.IsEmpty() ? type->FindAttributeByName(name) : nullptr;
}

}  // namespace

int GetAttribute(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2 || count > 3) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, nullptr);
  if (!object) return 0;
  const bool unpack = count == 3 && lua_toboolean(L, 3);
  const Attribute* attribute = FindNamedAttribute(L, object, 2);
  if (!attribute) return 0;
  return PushAttributeValue(L, *attribute, object, unpack);
}

int SetAttribute(lua_State* L) {
  RTTIObject* object = LuaGetRTTIObject(L, 1, nullptr);
  if (!object) return 0;
  const Attribute* attribute = FindNamedAttribute(L, object, 2);
  bool stored = false;
  if (attribute) stored = StoreAttributeValue(L, 3, object, *attribute);
  lua_pushboolean(L, stored);
  return 1;
}

int GetClassName(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  const RTTIObject* object = LuaGetRTTIObject(L, 1, nullptr);
  const RTTIType* type = object ? object->GetType() : nullptr;
  if (!type) return 0;
  lua_pushstring(L, type->GetName().CStr());
  return 1;
}
