// Any bytes as a "camdemo follow" script: the reader must end, leak nothing,
// and hand out only finite numbers within each command's own limits.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FollowScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<FollowCommand> commands;
  int line = 0;
  std::string reason;
  if (!ParseFollowScript(text, &commands, &line, &reason)) {
    if (line <= 0 || reason.empty()) abort();
    return 0;
  }
  for (const FollowCommand& c : commands) {
    if (c.count < 0 || c.count > 7) abort();
    for (int i = 0; i < c.count; ++i)
      if (!std::isfinite(c.v[i])) abort();
    if (c.kind == FollowCommand::kRun && !(c.v[0] >= 0.0f && c.v[0] <= 600.0f)) abort();
    if ((c.kind == FollowCommand::kPush || c.kind == FollowCommand::kPop) &&
        !(c.v[0] >= 0.0f && c.v[0] <= 21.0f))
      abort();
  }
  return 0;
}
