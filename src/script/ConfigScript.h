#pragma once
// Running the game's Lua configuration scripts at start-up, and the configuration
// reader's own script state. A state belongs to one thread at a time.
#include <cstddef>

#include "core/Mspace.h"

struct lua_State;

// Opens the standard libraries configuration needs (base, table, string, math,
// debug: no file, system or module access), empties the stack and sets
// PLATFORM = "Win" and DEBUG = false.
void SetScriptPlatformGlobals(lua_State* L);

// Runs a script file; a relative path is taken from the read root. A missing file
// is an error only when `required`. Load and run errors are logged on the Lua
// channel with file and line, and the stack is emptied. True when it ran.
bool RunScriptFile(lua_State* L, const char* path, bool required);

// Runs a text from the command line (chunk "command line"); errors as above.
bool RunScriptString(const char* text, lua_State* L);

// The configuration reader's own script state: its own memory space, capped at
// kMemoryCap bytes, the platform globals, then configuration scripts and reads of
// what they set. Each script runs with kInstructionBudget instructions.
class ConfigScript {
 public:
  static constexpr size_t kMemoryCap = size_t(64) << 20;
  static constexpr long kInstructionBudget = 50000000;

  ConfigScript();
  ~ConfigScript();  // closes the state, then gives its memory back
  ConfigScript(const ConfigScript&) = delete;
  ConfigScript& operator=(const ConfigScript&) = delete;

  lua_State* State() const { return m_state; }
  // Scripts run with the memory cap in force; the engine's own reads afterwards
  // are not held to it (the state may be full).
  bool RunFile(const char* path, bool required);
  bool RunString(const char* text);

  // A global as the configuration left it, read raw (a script's metatable on the
  // globals is not asked); `fallback` when unset or of another type.
  bool GetBool(const char* name, bool fallback) const;
  double GetNumber(const char* name, double fallback) const;
  // Copies a string global into `out` (cut to size - 1 and logged when longer).
  bool GetString(const char* name, char* out, size_t size) const;

  const Mspace* Space() const { return m_memory.Space(); }

 private:
  // Pushes the global without asking any metatable.
  void PushGlobal(const char* name) const;

  LockedMspace m_memory;
  lua_State* m_state = nullptr;
};
