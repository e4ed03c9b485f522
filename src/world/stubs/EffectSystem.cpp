/*
 * Tracks start and release in one flag shared by the whole program, so a Release without a
 * preceding Init records nothing.
 */
#include "world/stubs/EffectSystem.h"

#include "world/stubs/StubLog.h"

namespace {
bool g_initialised = false;
}  // namespace

bool EffectSystem::Init() {
  StubLog::Record("EffectSystem", "Init");
  g_initialised = true;
  return true;
}

void EffectSystem::Release() {
  if (!g_initialised) return;
  StubLog::Record("EffectSystem", "Release");
  g_initialised = false;
}

bool EffectSystem::IsInitialised() { return g_initialised; }
