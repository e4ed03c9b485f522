/*
 * Keeps the one table of hooks that world steps call through, and builds a substitute table whose
 * hooks only write a log line. StandIns installs nothing itself: its result takes effect once
 * passed to Set, and steps then reach it through Get.
 */
#include "world/SimServices.h"

#include "world/SimWorld.h"
#include "world/stubs/StubLog.h"

namespace {

// Constant-initialised with null hooks, so a step run before any Set simply skips them.
SimServices g_services;

void Record(const char* service, const char* hook, SimWorld& world, float h) {
  StubLog::Record(service, "SimServices %s world %d h %.6f", hook, int(world.GetNumber()),
                  double(h));
}

// One recorder a hook; the stub log's first line of a service names the system
// that replaces it.
#define SIM_STAND_IN(hook, service) \
  void StandIn_##hook(SimWorld& w, float h) { Record(service, #hook, w, h); }
// The dispatcher goes unused: a recorder submits no jobs, so the step's next wait gains no work
// from it.
#define SIM_PASS_STAND_IN(hook, service) \
  void StandIn_##hook(SimWorld& w, float h, TaskDispatcher&) { Record(service, #hook, w, h); }

SIM_STAND_IN(cutscenes, "Cutscenes (world step)")
SIM_PASS_STAND_IN(updateSkeletons, "Animation (world step)")
SIM_PASS_STAND_IN(updateAttachments, "Animation (world step)")
SIM_STAND_IN(particles, "Particles (world step)")
SIM_STAND_IN(avoidanceBegin, "Navigation (world step)")
SIM_STAND_IN(avoidanceEnd, "Navigation (world step)")
SIM_STAND_IN(navigationBegin, "Navigation (world step)")
SIM_PASS_STAND_IN(navigationPathJobs, "Navigation (world step)")
SIM_STAND_IN(rulesTick, "Game rules (world step)")
SIM_STAND_IN(navigationFinish, "Navigation (world step)")
SIM_STAND_IN(navigationService, "Path obstructions and navigation (world step)")
SIM_STAND_IN(frameParticles, "Particles (world step)")
SIM_STAND_IN(sceneFades, "Scene graph (world step)")
SIM_STAND_IN(sessionPump, "Sessions (world step)")

#undef SIM_STAND_IN
#undef SIM_PASS_STAND_IN

}  // namespace

// A step holds this reference from start to end, so replacing the table midway would mix hooks of
// two tables.
const SimServices& SimServices::Get() { return g_services; }

// Overwrites the whole table, nulls included; to change one hook, copy Get(), edit the copy and
// set that.
void SimServices::Set(const SimServices& services) { g_services = services; }

SimServices SimServices::StandIns() {
  // Hooks not assigned below, such as particlesEnd, stay null and log nothing.
  SimServices s;
  s.cutscenes = &StandIn_cutscenes;
  s.updateSkeletons = &StandIn_updateSkeletons;
  s.updateAttachments = &StandIn_updateAttachments;
  s.particles = &StandIn_particles;
  s.avoidanceBegin = &StandIn_avoidanceBegin;
  s.avoidanceEnd = &StandIn_avoidanceEnd;
  s.navigationBegin = &StandIn_navigationBegin;
  s.navigationPathJobs = &StandIn_navigationPathJobs;
  s.rulesTick = &StandIn_rulesTick;
  s.navigationFinish = &StandIn_navigationFinish;
  s.navigationService = &StandIn_navigationService;
  s.frameParticles = &StandIn_frameParticles;
  s.sceneFades = &StandIn_sceneFades;
  s.sessionPump = &StandIn_sessionPump;
  return s;
}
