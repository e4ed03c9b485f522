#pragma once
// The services a world step calls into that belong to other systems (animation,
// physics listeners, particles, the spatial grid and terrain focus,
// navigation, cutscenes, the game rules, the session layer). One table of hooks,
// each called at its fixed place in the step; a null hook is skipped. The
// stand-in table records every call as "SimServices <hook> world W h H" on the
// stub log until the owning system installs its own hook. Main thread only; set
// at start-up (or by a test), never during a step.
#include <cstdint>

class SimWorld;
class TaskDispatcher;

struct SimServices {
  using WorldHook = void (*)(SimWorld& world, float h);
  using PassHook = void (*)(SimWorld& world, float h, TaskDispatcher& pass);

  // Gateway work around a world-0 step (before the time scale, after the flush).
  WorldHook beginLockstepStep = nullptr;
  WorldHook endLockstepStep = nullptr;
  // World 0: the cutscene manager's per-tick update.
  WorldHook cutscenes = nullptr;
  // World 0: the physics listeners before the physics step, and their events after.
  // The skeletons' animation passes (the hook waits on the pass dispatcher itself).
  PassHook updateSkeletons = nullptr;
  // Attachment points of the skeletons whose animation posted events.
  PassHook updateAttachments = nullptr;
  // World 0: the particle systems' render requests.
  WorldHook particles = nullptr;
  // Around the obstacle avoidance pass, then the navigation system's tick start and
  // its path jobs (handed to the pass dispatcher, which the world then empties).
  WorldHook avoidanceBegin = nullptr;
  WorldHook avoidanceEnd = nullptr;
  WorldHook navigationBegin = nullptr;
  PassHook navigationPathJobs = nullptr;
  // World 0, before the rules: the particle systems that advance with each step.
  WorldHook particlesEnd = nullptr;
  // World 0: the game rules' tick while a game is active, then the path jobs' end.
  WorldHook rulesTick = nullptr;
  WorldHook navigationFinish = nullptr;
  // World 0: path obstructions flushed, path regions and request queues serviced.
  WorldHook navigationService = nullptr;
  // After world 0 ran ticks in a frame, with their game time: the particle
  // systems' frame update, then the scene's timed fades.
  WorldHook frameParticles = nullptr;
  WorldHook sceneFades = nullptr;
  // The session layer's pump while world 0 waits for its input (seconds: 0).
  WorldHook sessionPump = nullptr;
  // A level is about to load or has begun to unload: the particle systems go.
  void (*levelChange)() = nullptr;

  // The table in use.
  static const SimServices& Get();
  static void Set(const SimServices& services);
  // Every hook a recorder on the stub log, naming its system.
  static SimServices StandIns();
};
