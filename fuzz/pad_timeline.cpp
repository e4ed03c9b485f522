// Any bytes as a pad timeline (inputprobe and -virtualpad read these files): a
// timeline either reads whole, with every change inside its ranges and the
// changes in frame order, or is refused with one "FILE:LINE: reason" and nothing
// kept. Must stay inside its buffers and leak nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "input/InputCodes.h"
#include "input/PadTimeline.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PadTimeline timeline;
  String error;
  const bool read = timeline.Parse(reinterpret_cast<const char*>(data), size, "fuzz", &error);
  if (!read) {
    Check(timeline.Changes().Count() == 0 && timeline.PadCount() == 0);
    Check(strncmp(error.CStr(), "fuzz:", 5) == 0);
    return 0;
  }
  uint32_t frame = 0;
  for (const PadTimeline::Change& c : timeline.Changes()) {
    Check(c.frame >= frame && c.frame <= PadTimeline::kMaxFrame);
    frame = c.frame;
    Check(c.pad < PadTimeline::kMaxPads);
    Check(std::isfinite(c.value) && c.value >= -1.f && c.value <= 1.f);
    if (c.kind == PadTimeline::Change::kKey)
      Check(c.control >= kInputCode_FirstKey && c.control <= kInputCode_LastKey);
    if (c.kind == PadTimeline::Change::kButton || c.kind == PadTimeline::Change::kAxis)
      Check(int(c.pad) < timeline.PadCount());
  }
  Check(timeline.LastFrame() == frame);
  return 0;
}
