/*
 * Keeps one flag that Init sets and Release clears, so a Release with no Init before it, or a
 * repeated one, records nothing.
 */
#include "world/stubs/ParticleSystem.h"

#include "world/stubs/StubLog.h"

namespace {
bool g_particlesInitialised = false;
}  // namespace

bool ParticleSystem::Init() {
  StubLog::Record("ParticleSystem", "Init");
  g_particlesInitialised = true;
  return true;
}

void ParticleSystem::Release() {
  if (!g_particlesInitialised) return;
  StubLog::Record("ParticleSystem", "Release");
  g_particlesInitialised = false;
}

bool ParticleSystem::IsInitialised() { return g_particlesInitialised; }
