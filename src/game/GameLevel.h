#pragma once
// The program's simulation: the resource system levels load through and the
// simulation manager they run in, from start-up to shutdown. The levels
// themselves come and go with the games (the rules load them). Main thread.

class Rs_InstanceMgr;

class GameLevel {
 public:
  ~GameLevel() { Stop(); }

  // Builds what the first level of a run builds for the rest of the process
  // (attribute lists, the component deletion list, the platform's transfer
  // queue), so that counting memory blocks around a run sees only what a level
  // leaves behind.
  static void PrepareProcessCaches();

  // Starts the resource system (unless one runs); the application's start-up has
  // started the simulation manager.
  void Start();
  // Unloads any level, shuts the simulation manager down and stops what Start
  // started; nothing when not started.
  void Stop();
  bool IsStarted() const { return m_started; }

 private:
  Rs_InstanceMgr* m_resources = nullptr;
  bool m_started = false;
};
