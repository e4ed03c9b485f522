#pragma once
// Reflected attribute values to and from script values, by the value's type: numbers,
// bool, texts, names, vectors, angles, boxes, enumerations, object pointers, arrays
// of these, and the text form for the rest. Thread of the script state.
#include <cstdint>

class Attribute;
class EntityRef;
class Object;
struct OrientedBox3;
class RTTIPrototype;
class Rs_Descriptor;
using RsHandle = uint32_t;
struct Box3;
struct lua_State;

// The entity's script table (made on first use); nil for no handle or a gone
// entity. Answers 1.
int LuaPushEntityRef(const EntityRef& handle, lua_State* L);
// Minimum x, y, z, then maximum x, y, z. Answers 6.
int LuaPushBox3(lua_State* L, const Box3& box);
// Position, half extents, then the rotation's angles in degrees. Answers 9.
int LuaPushOrientedBox3(const OrientedBox3& box, lua_State* L);

// A registered prototype named by a string or a {"Proto", name} table; no
// reference added. Null for anything else or an unknown name.
RTTIPrototype* LuaGetPrototype(lua_State* L, int index);
// A resource's name as given: a string without one leading "@", or element 2 of a
// {"Resource", name} table (a number converted, "@" kept). Null otherwise.
const char* LuaGetResourceText(lua_State* L, int index);
// The resource text read as one text-format string token (quotes removed), at most
// 127 characters, in `out`; the raw text when it is no token; null without text.
constexpr int kResourceNameSize = 128;
const char* LuaGetResourceName(int index, lua_State* L, char (&out)[kResourceNameSize]);
// The resource of that type the value names (as LuaGetResourceName reads it),
// looked up under the resource registry's lock: the readers of every resource
// type. The null handle for no name, an empty one or a name no file holds.
RsHandle LuaGetResourceRef(lua_State* L, int index, const Rs_Descriptor* descriptor);

// Pushes the object's value of the attribute; with `unpack`, vectors and arrays
// spread into separate results. Answers the number of values pushed.
int PushAttributeValue(lua_State* L, const Attribute& attribute, const Object* object, bool unpack);

// Converts the script values at stack positions `first` to the top into the
// attribute's value type and stores them into the object. A value that does not
// convert leaves the attribute unset or cleared as its type demands; false only when
// the text form was wanted and no text was given or the text did not read whole.
bool StoreAttributeValue(lua_State* L, int first, Object* object, const Attribute& attribute);

// rtti.GetAttribute(object, name [, unpack]): the value, or no results for an object
// that does not resolve or a name the class lacks.
int GetAttribute(lua_State* L);
// rtti.SetAttribute(object, name, values...): true once stored, false for an unknown
// name or refused text; no results for an object that does not resolve.
int SetAttribute(lua_State* L);
// rtti.GetClassName(object): the class name of the object.
int GetClassName(lua_State* L);
