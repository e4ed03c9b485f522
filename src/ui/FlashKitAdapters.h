#pragma once
// The engine's objects behind the kit's hooks: its memory, the text keys of
// static texts, its log and the commands movies send. Made by the Flash manager
// when it starts the kit; called under the Flash lock.
#include <cstddef>

#include "platform/flash/FlashKit.h"

struct lua_State;
class FlashManager;

// Kit memory from the engine heap, counted as "Flash".
class FlashMemoryAllocator final : public GAllocator {
 public:
  void* Alloc(size_t size) override;
  void* Realloc(void* p, size_t size) override;
  void Free(void* p) override;
};

// The same heap for the kit's debug allocations.
class FlashMemoryDebugAllocator final : public GAllocator {
 public:
  void* Alloc(size_t size) override;
  void* Realloc(void* p, size_t size) override;
  void Free(void* p) override;
};

// Static texts' "$" keys: no line-code table serves the kit yet, so a key shows as
// it stands.
class FlashTranslator final : public GFxTranslator {
 public:
  bool Translate(const char* key, std::string* out) override;
};

// The kit's messages are dropped: a movie's own faults reach the "Gui" channel
// where the manager reports them.
class FlashLogger final : public GFxLog {
 public:
  void LogMessage(const char*) override {}
};

// A movie's fscommand goes to the manager's listener with the movie current.
class FlashFSCommandHandler final : public GFxFSCommandHandler {
 public:
  FlashFSCommandHandler(FlashManager* manager, lua_State* script, FlashTranslator* translator);
  ~FlashFSCommandHandler() override;
  void Callback(GFxMovieView* view, const char* command, const char* args) override;
  lua_State* ScriptState() const { return m_script; }

 private:
  FlashManager* m_manager;
  lua_State* m_script;
  FlashTranslator* m_translator;  // counted
};
