#include "world/stubs/ParticleSystem.h"

#include "world/stubs/StubLog.h"

namespace {
bool g_initialised = false;
}  // namespace

bool ParticleSystem::Init() {
  StubLog::Record("ParticleSystem", "Init");
  g_initialised = true;
  return true;
}

void ParticleSystem::Release() {
  if (!g_initialised) return;
  StubLog::Record("ParticleSystem", "Release");
  g_initialised = false;
}

bool ParticleSystem::IsInitialised() { return g_initialised; }
