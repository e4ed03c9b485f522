#pragma once
// Replaced by: the Flash user interface.
// A recorded Flash frame, the frame's overlay, as a stand-in until Flash movies
// draw: it fills a grey rectangle over the middle half of the back buffer.
// Made on the main thread, drawn and released by whoever draws the frame.

namespace pgpu {
class Device;
}

class FlashRenderSnapshot {
 public:
  // True when it drew.
  bool Render(pgpu::Device* device);
  void Release() { delete this; }
};
