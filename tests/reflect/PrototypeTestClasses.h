#pragma once
// Classes the prototype tests build: an instance class with parts and values of
// each kind a body may set, and a prototype class that fills the build hooks the
// way an entity prototype would. Also the fixture that registers them and
// unregisters every prototype a test loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReflectTestClasses.h"
#include "reflect/PrototypeParser.h"
#include "reflect/RTTIPrototype.h"

class ProtoThing : public RTTIObject {
  RTTI_DECLARE_CLASS(ProtoThing)

 public:
  ~ProtoThing() override;
  // The parts the thing owns, handed over by TestHookPrototype::AddComponents.
  Array<RTTIObject*> m_parts{kMem_Container};
  float m_size = 1.f;
  int m_count = 0;
  int m_serial = 0;  // read-only to overrides
  String m_label;
  TestPlain m_plain;
  TestCircle* m_child = nullptr;
  RTTIPrototype* m_ref = nullptr;                // counted
  Array<RTTIPrototype*> m_refs{kMem_Container};  // each counted
  int m_finished = 0;
  bool m_placed = false;
  vec3 m_position{0, 0, 0};
};

class TestHookPrototype : public RTTIPrototype {
  RTTI_DECLARE_CLASS(TestHookPrototype)

 public:
  void CollectComponents(RTTIObject* instance, PrototypePartList& parts) override;
  void FinishInstance(RTTIObject* instance) override;
  void AddComponents(RTTIObject* instance, PrototypePartList& parts) override;
  void PlaceInstance(RTTIObject* instance, PrototypePartList& parts, const vec3& position,
                     const quat& orientation, float scale) override;
  void OnOverrideApplied(Object* data, const Attribute* attribute) override;
  using RTTIPrototype::Instantiate;

  float m_weight = 0.f;
  float m_locked = 0.f;  // read-only to overrides
  // Names of the attributes path overrides set, in order.
  std::vector<std::string> m_applied;
};

bool RegisterPrototypeTestClasses();

// Registers the classes, makes new prototypes TestHookPrototypes, and at the end
// unregisters every prototype that Load registered.
class PrototypeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Unregisters every prototype Load registered.
  void UnloadAll();
  // Parses `text` as a file named "test.proto"; remembers what it registered.
  bool Load(const std::string& text, bool redefine = false, PrototypeRequireCheck check = nullptr);
  // Builds a fresh ProtoThing from the named prototype; null when that fails.
  ProtoThing* Build(const char* name);
  // The stored body text of a registered prototype.
  std::string Body(const char* name);

  std::vector<std::string> m_loaded;  // names, in load order
  Array<RTTIPrototype*> m_last{kMem_Container};
};
