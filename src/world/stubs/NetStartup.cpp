/*
 * One flag pairs the calls: a shutdown without a start, or a second shutdown, records nothing.
 */
#include "world/stubs/NetStartup.h"

#include "world/stubs/StubLog.h"

namespace {
bool g_started = false;
}  // namespace

bool NetStartup() {
  StubLog::Record("NetStartup", "NetStartup: nothing to start");
  g_started = true;
  return true;
}

void NetShutdown() {
  if (!g_started) return;
  StubLog::Record("NetStartup", "NetShutdown");
  g_started = false;
}
