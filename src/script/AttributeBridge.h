#pragma once
// Reflected attribute values to and from script values, by the value's type: numbers,
// bool, texts, names, vectors, angles, boxes, enumerations, object pointers, arrays
// of these, and the text form for the rest. Thread of the script state.
class Attribute;
class Object;
struct lua_State;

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
