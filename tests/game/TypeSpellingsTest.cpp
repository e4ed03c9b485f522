// Every attribute of every class the program registers spells its value type:
// the spellings feed the resource schema hashes and the tools' attribute lists.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Collects the faults of all attribute lists reached from the registered types, following
// attributes whose value is itself a class with a list.
struct Walk {
  std::set<const AttributeList*> seen;
  std::set<std::string> faults;

  void List(const AttributeList& list, const char* owner) {
    // Many classes can share a nested list, and a class may lead back to itself; visiting each
    // list once keeps the recursion finite.
    if (!seen.insert(&list).second) return;
    for (const Attribute* a : list) {
      const char* spelling = a->GetValueTypeSpelling();
      const std::string where = std::string(owner) + "." + a->GetName().CStr();
      if (!spelling || !*spelling)
        faults.insert(where + ": none (" + a->GetValueType().name() + ")");
      else if (strstr(spelling, "void") || strstr(spelling, "<>"))
        faults.insert(where + ": " + spelling);
      const std::type_index inner = a->GetValueClassInfo();
      if (inner == NoTypeId()) continue;
      // Nested faults are reported under the spelling of the value's type, not the path that led
      // there.
      if (const AttributeListRegistry::Entry* entry = AttributeListRegistry::Find(inner))
        if (entry->list) List(*entry->list, spelling ? spelling : "?");
    }
  }
};

TEST(TypeSpellings, EveryRegisteredAttributeSpellsItsValueType) {
  Walk walk;
  RTTITypeRegistry::ForEach(
      [](const RTTIType* type, void* user) {
        if (AttributeListGetter getter = type->AttributesGetter())
          static_cast<Walk*>(user)->List(getter(), type->GetName().CStr());
      },
      &walk);
  Rs_DescriptorRegistry& registry = Rs_DescriptorRegistry::Instance();
  for (uint32_t i = 0; i < registry.Count(); ++i)
    if (const Rs_Descriptor* d = registry.Get(i))
      if (AttributeListGetter getter = d->GetAttributeListGetter())
        walk.List(getter(), d->GetName());
  // Empty registries would produce no faults either, so the walk must prove that it visited
  // something.
  EXPECT_GT(walk.seen.size(), 50u);
  std::string all;
  for (const std::string& f : walk.faults) all += f + "\n";
  // Comparing the joined text prints every fault in one failure.
  EXPECT_EQ(all, "");
}

}  // namespace
