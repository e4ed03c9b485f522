#include "reflect/TypeSpelling.h"

#include <cstring>

#include "core/Log.h"
#include "reflect/ReflectInternal.h"

namespace {

struct SpellingTable {
  platform::thread::Mutex lock;
  HashTable<TypeKey, const char*> byType{kMem_Object, 1};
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
  platform::thread::LockGuard guard(t.lock);
  const char** known = t.byType.FindOrInsert(TypeKey{type}, text);
  if (std::strcmp(*known, text) != 0)
    LOG_ERROR(kLogCh_Default, "type '%s' was already spelled '%s'; keeping the first", text,
              *known);
}

const char* Find(std::type_index type) {
  SpellingTable& t = Table();
  platform::thread::LockGuard guard(t.lock);
  auto* found = t.byType.Find(TypeKey{type});
  return found ? found->value : nullptr;
}

}  // namespace type_spelling
