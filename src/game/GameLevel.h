#pragma once
// The program's level: the resource system it loads through, the simulation
// manager it runs in and the level itself, from start-up to shutdown. Main
// thread.

class Rs_InstanceMgr;

class GameLevel {
 public:
  // The configuration's level path for a level name.
  static constexpr const char* kLevelPathFormat = "Worlds/%s/%s.LevelData";
  static constexpr const char* kDefaultLevel = "Trelen";

  ~GameLevel() { Stop(); }

  // Builds what the first level of a run builds for the rest of the process
  // (attribute lists, the component deletion list, the platform's transfer
  // queue), so that counting memory blocks around a run sees only what a level
  // leaves behind.
  static void PrepareProcessCaches();

  // Starts the resource system (unless one runs) and the simulation manager,
  // loads the named level and logs a summary. False, logged, when the level does
  // not load; the program goes on without one.
  bool Start(const char* levelName);
  // Unloads the level and stops what Start started; nothing when not started.
  void Stop();

 private:
  Rs_InstanceMgr* m_resources = nullptr;
  bool m_started = false;
};
