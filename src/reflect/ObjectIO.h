#pragma once
// The text form of reflected objects through their attribute lists: writing,
// reading into existing or new objects. Each call works on one stream and one
// object and takes no lock; attribute lists are read only after publication.
#include <cstdint>
#include <typeindex>

#include "reflect/RTTIType.h"

class String;

// Writes the attributes whose flags hold every bit of `mask`, in list order;
// omissible attributes holding their default are left out unless the stream
// writes defaults.
void WriteAttributes(OutputDataStream& stream, const Object* object, const AttributeList& list,
                     uint32_t mask);
// The object as its class name and body, or a null value.
void WriteObject(OutputDataStream& stream, const RTTIObject* object);
// A value without a record (a plain structure) as its plain type name and body.
void WriteValueObject(OutputDataStream& stream, const Object* object, std::type_index type,
                      const AttributeList& list);

// Reads an object body into `object`; keys in any order, unknown keys skipped.
void ReadAttributes(Object* object, const AttributeList& list, InputDataStream& stream);
// Reads a class name and an optional body. Creates the object when `inOut` is
// null; a supplied object must be of the named class (or derived from it). False
// with a null result for an unregistered or abstract class.
bool ReadObject(InputDataStream& stream, RTTIObject*& inOut);

// Whether `text` is the identity's plain name (its spelling without "struct ",
// "class " or "union "); the plain name is given out when asked.
bool MatchesTypeName(std::type_index type, const char* text, String* plainName);
// The identity's plain name, or "" when it has no spelling.
const char* PlainTypeName(std::type_index type);

// Bounds the nesting of objects read or compiled from one text, so hostile data
// cannot exhaust the stack. One per nested level; per thread.
class ObjectNesting {
 public:
  static constexpr int kMaxDepth = 64;
  ObjectNesting();
  ~ObjectNesting();
  ObjectNesting(const ObjectNesting&) = delete;
  ObjectNesting& operator=(const ObjectNesting&) = delete;
  // False (and reported to the stream) when the level is too deep.
  bool Check(InputDataStream& stream) const;
  bool TooDeep() const;
};
