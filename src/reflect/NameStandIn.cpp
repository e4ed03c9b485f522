/*
 * Interns text in one locked table, so equal texts share one Entry and Name can compare by
 * pointer. Null or empty text, and a Find that misses, give kEmpty, which lives outside the table.
 */
#include "reflect/NameStandIn.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/StringHash.h"

namespace {
uint32_t Hash(const char* text) { return NameHash(text, std::strlen(text)); }
const Name::Entry kEmpty{"", 0x5902879Eu};
struct Table {
  std::mutex lock;
  std::unordered_map<std::string, Name::Entry*> entries;
  ~Table() {
    for (auto& e : entries) delete e.second;
  }
};
Table& GetTable() {
  static Table t;
  return t;
}
const Name::Entry* Intern(const char* text, bool add) {
  if (!text || !*text) return &kEmpty;
  Table& t = GetTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.entries.find(text);
  if (it != t.entries.end()) return it->second;
  if (!add) return &kEmpty;
  auto [ins, ok] = t.entries.emplace(text, nullptr);
  // The entry points at the map's own copy of the text, which stays put when the map rehashes
  // because its nodes do not move.
  ins->second = new Name::Entry{ins->first.c_str(), Hash(text)};
  return ins->second;
}
}  // namespace

Name::Name() : m_entry(&kEmpty) {}
Name::Name(const char* text) : m_entry(Intern(text, true)) {}
Name Name::Static(const char* text) { return Name(Intern(text, true)); }
Name Name::Find(const char* text) { return Name(Intern(text, false)); }
