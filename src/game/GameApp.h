#pragma once
// The game application's script side: the main script state, its libraries and
// constants, the boot script and the object glue. Main thread.
#include "core/KQApp.h"

class ConfigScript;
struct lua_State;

class GameApp : public KQApp {
 public:
  static constexpr const char* kBootScript = "Data/Config/boot.lua";

  // Shuts the scripts down, then drops the prototypes StartScripts loaded.
  ~GameApp() override;

  // Creates the main script state (engine allocator, panic handler, collector
  // pause 0 and step multiplier 180), keeps it, runs RegisterLuaBindings, then the
  // boot script. A boot script that is missing, does not compile or raises is
  // logged on the Lua channel with its file and line; start-up goes on with an
  // empty stack.
  void InitLua();
  // The standard libraries, the host's globals and the engine libraries, then the
  // kDEBUGTEXT_ constants. Applications add their own libraries after it.
  virtual void RegisterLuaBindings();
  // Loads every prototype file on the "Prototype Init" thread while the main thread
  // reads the configuration, waits for it, then InitLua, the object glue in the
  // main state and the "frontend" library: the application's script start-up.
  // False when no state could be made.
  bool StartScripts();
  // Drops the glue and closes the main state; nothing when there is none.
  void ShutdownScripts();
  // "enableCompiledPrototypes" from "Data/Config/Default.cfg" and "User.cfg"
  // (false when neither sets it).
  static bool ReadCompiledPrototypesSetting();
  // Runs "Data/Config/Default.cfg", then "User.cfg", in the reader.
  static void RunConfigFiles(ConfigScript* config);

  // The resource system's start-up: the switches from the configuration files
  // ("UsePackfiles", "UseHdCache", "UseElevatorIo" and the rest, unset ones at their
  // defaults), then Rs_InitResourceSystem (mounting the packs), the IO device
  // threads and the resource thread; with "enableResourceLog", the resource log at
  // "resourceLogFile". Before the scripts and the level. Nothing when it has run.
  void StartResources();
  // The resource system's per-frame service, first thing in a frame: completed
  // reads are constructed and handed out, then owner-thread work runs.
  void ServeResources();
  // Stops the resource log, the threads and the resource system; after the level
  // and the scripts are gone.
  void ShutdownResources();

  lua_State* LuaState() const { return m_luaState; }

 protected:
  lua_State* m_luaState = nullptr;
  bool m_loadedPrototypes = false;
};

// The game's application: its own bindings open "seed" and "video" after GameApp's.
class TrelApp : public GameApp {
 public:
  void RegisterLuaBindings() override;
};
