#pragma once
// Replaced by: nothing: it goes with the last stand-in of this folder.
// Stand-ins for services of systems that do not exist yet (scene graph, terrain
// streaming, navigation, Flash movies). Each records the calls it gets, in order,
// here, so tools and tests can show what the level code asked of them, and says
// once on the log that it is a stand-in. Any thread records; the lines are read
// once the threads that record are idle.
#include <cstdint>

#include "core/Array.h"
#include "core/Log.h"
#include "core/String.h"

class StubLog {
 public:
  // Appends one formatted line; the first call of each service logs a warning.
  static void Record(const char* service, const char* format, ...) KQ_PRINTF(2, 3);
  static const Array<String>& Lines();
  static void Clear();
  // Clear, and the services are announced again (the program's end).
  static void Shutdown();
};
