// Any bytes as a controls configuration text, up to the first zero byte; what
// follows drives a hero with those controls for 60 ticks of pads. Every role
// that reads is within the pad's range; the run must end and leak nothing.
#include <cstring>

#include "PlayerRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = player_fuzz::Setup();
  (void)ready;
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t textSize = zero ? size_t(zero - data) : size;
  ControllerConfig* config = ReadControllerConfigText(reinterpret_cast<const char*>(data),
                                                      uint32_t(textSize), "fuzz.Ctrls");
  if (!config) return 0;
  for (int32_t s : config->m_stickInputs)
    if (s < -1 || s > ControllerConfig::kStickLimit) abort();
  for (int32_t b : config->m_buttonInputs)
    if (b < -1 || b > ControllerConfig::kButtonLimit) abort();
  CoControllerTrelPlayer* p =
      player_fuzz::MakeHero([&](CoControllerTrelPlayer& c) { c.m_controlsOverride = config; });
  const size_t rest = zero ? size - textSize - 1 : 0;
  player_fuzz::Drive(p, zero ? zero + 1 : data, rest, 60);
  player_fuzz::TearDown();
  delete config;
  return 0;
}
