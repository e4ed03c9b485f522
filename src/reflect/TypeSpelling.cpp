/*
 * Keeps one process-wide table from type identity to spelling, guarded by a single lock. Register
 * stores the caller's pointer, while Compose builds a text from its arguments' spellings and
 * stores a copy in the table's own buffer; Find answers for both.
 */
#include "reflect/TypeSpelling.h"

#include <cstring>

#include "core/Log.h"
#include "reflect/ReflectInternal.h"

namespace {

struct SpellingTable {
  platform::thread::Mutex lock;
  HashTable<TypeKey, const char*> byType{kMem_Object, 1};
  // Built spellings live here for the process: no allocation to count or free.
  char built[32768];
  size_t builtUsed = 0;
};

// Being a function static, the table is constructed on first use, so registrations that run during
// static initialisation find it ready.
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
  // Yields the stored entry, old or new, so a first registration compares equal to itself.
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

const char* Compose(std::type_index type, const char* head, const char* const* args, int count) {
  char text[512];
  size_t used = 0;
  // Keeps counting when a part no longer fits, so one check at the end catches any overflow.
  auto append = [&](const char* part) {
    const size_t length = std::strlen(part);
    if (used + length < sizeof text) std::memcpy(text + used, part, length);
    used += length;
  };
  append(head);
  for (int i = 0; i < count; ++i) {
    if (!args[i]) return nullptr;
    if (i) append(",");
    append(args[i]);
  }
  if (used > 0 && used <= sizeof text && text[used - 1] == '>') append(" ");
  append(">");
  if (used >= sizeof text) {
    LOG_ERROR(kLogCh_Default, "the spelling of '%s...' is too long", head);
    return nullptr;
  }
  text[used] = 0;
  SpellingTable& t = Table();
  platform::thread::LockGuard guard(t.lock);
  // Another thread may have registered the type while the text was being built without the lock;
  // its entry wins and no buffer space is used.
  if (auto* found = t.byType.Find(TypeKey{type})) return found->value;
  if (t.builtUsed + used + 1 > sizeof t.built) {
    LOG_ERROR(kLogCh_Default, "no room left for the spelling '%s'", text);
    return nullptr;
  }
  char* kept = t.built + t.builtUsed;
  std::memcpy(kept, text, used + 1);
  t.builtUsed += used + 1;
  t.byType.Insert(TypeKey{type}, kept);
  return kept;
}

}  // namespace type_spelling
