#pragma once
// The recording backend: a system and device that draw nothing and write every call
// into a named trace ("SetRenderState(22, 3)"). Objects get fake handles that the trace
// names ("tex1", "surf2" ...). A test configures adapters, capabilities, display modes,
// refused formats, calls that fail, how often Reset reports a lost device, and what a
// wait for the device does.
#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpu/Gpu.h"

namespace pgpu {

struct RecordingTrace {
  void Add(std::string line);
  // printf-style; nothing is formatted while the trace is off.
  void Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Addv(const char* format, va_list args);
  bool Enabled() const { return m_enabled.load(std::memory_order_relaxed); }
  std::vector<std::string> Lines() const;
  // Lines that start with prefix, in order.
  std::vector<std::string> Matching(const std::string& prefix) const;
  void Clear();
  // Off, calls are still made and counted but no lines kept (benchmarks).
  void SetEnabled(bool enabled) { m_enabled.store(enabled); }

 private:
  std::atomic<bool> m_enabled{true};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

struct RecordingConfig {
  RecordingConfig();
  std::vector<std::string> adapters;  // descriptions, adapter 0 first
  Caps caps;
  std::vector<DisplayMode> modes;  // modes of every adapter in kFmt_X8R8G8B8
  DisplayMode displayMode;
  // (usage, resource type, format) triples CheckDeviceFormat refuses.
  struct FormatRefusal {
    uint32_t usage;
    ResourceType rtype;
    Format format;
  };
  std::vector<FormatRefusal> refusedFormats;
  // Calls by name that return the given failure instead of working.
  std::map<std::string, Result> failures;
  // Reset answers kErr_DeviceLost this many times, then resetResult.
  int resetDeviceLost = 0;
  Result resetResult = kOk;
  // The Present call (counted from 1) that answers kErr_DeviceLost; 0 for none.
  // After it TestCooperativeLevel answers kErr_DeviceLost lostTests times, then
  // kErr_DeviceNotReset until a Reset succeeds.
  int presentLostAt = 0;
  int lostTests = 0;
  // Answered by TestCooperativeLevel while no Present was lost.
  Result cooperativeLevel = kOk;
  // What a wait for the device does besides being traced (null: returns at once).
  void (*sleep)(uint32_t milliseconds) = nullptr;
};

// Both keep pointers to the config and trace, which must outlive them.
System* CreateRecordingSystem(RecordingConfig* config, RecordingTrace* trace);

// What a recording device can tell a test besides its trace.
struct RecordingInspect {
  uint32_t renderStates[kRS_Count];
  Texture* textures[kMaxPixelSamplers + kMaxVertexSamplers];
  uint64_t draws;
  uint64_t skippedDraws;
  uint32_t liveObjects;
  uint32_t ownerThreadCalls;  // AcquireThread calls
};
// Null when the device is not a recording one.
const RecordingInspect* InspectRecording(Device* device);

}  // namespace pgpu
