#pragma once
// The recording graphics backend behind a test fixture: the fixture points
// g_recording at its own config and trace and installs MakeRecordingSystem as the
// system factory, so every device the code under test makes is traced there.
#include "platform/gpu/RecordingDevice.h"

namespace test_support {

struct Recording {
  pgpu::RecordingConfig config;
  pgpu::RecordingTrace trace;
};
inline Recording* g_recording = nullptr;
inline pgpu::System* MakeRecordingSystem(void*) {
  return pgpu::CreateRecordingSystem(&g_recording->config, &g_recording->trace);
}
// Tests that provoke a fatal path check what it logged and go on.
inline void IgnoreFatal(const char*, const char*, int) {}

}  // namespace test_support
