#include "reflect/TypeSpelling.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/Log.h"

namespace {

struct SpellingTable {
  std::mutex lock;
  std::unordered_map<std::type_index, const char*> byType;
};

SpellingTable& Table() {
  static SpellingTable table;
  return table;
}

}  // namespace

namespace type_spelling {

void Register(std::type_index type, const char* text) {
  if (!text) return;
  SpellingTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto [it, added] = t.byType.emplace(type, text);
  if (!added && std::strcmp(it->second, text) != 0)
    LOG_ERROR(kLogCh_Default, "type '%s' was already spelled '%s'; keeping the first", text,
              it->second);
}

const char* Find(std::type_index type) {
  SpellingTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.byType.find(type);
  return it == t.byType.end() ? nullptr : it->second;
}

}  // namespace type_spelling
