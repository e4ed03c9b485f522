// Any bytes as the player controller's attribute text ("{ Name = value; ... }"),
// up to the first zero byte, read onto a controller that then runs 300 ticks of
// pads made of the rest with the default controls. Whatever the tuning, the
// stamina stays within 0 to 100, the potions at 0 or more and the hero's place
// finite; the run must end and leak nothing.
#include <cstring>

#include "PlayerRun.h"
#include "reflect/TextInputDataStream.h"

namespace {

ControllerConfig* DefaultControls() {
  static const char kText[] =
      "ControllerConfig { StickInputs = { kSI_Move = 0; kSI_Look = 1; }; ButtonInputs = {"
      " kBI_Block = 10; kBI_Use = 5; kBI_Item = 12; kBI_Run = 6; kBI_CycleWeaponUp = 13;"
      " kBI_CycleWeaponDown = 15; kBI_SelectItem0 = 4; }; }";
  static ControllerConfig* config =
      ReadControllerConfigText(kText, uint32_t(strlen(kText)), "default");
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = player_fuzz::Setup();
  (void)ready;
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t textSize = zero ? size_t(zero - data) : size;
  CoControllerTrelPlayer* p = player_fuzz::MakeHero([&](CoControllerTrelPlayer& c) {
    c.m_controlsOverride = DefaultControls();
    static const char kEmpty[1] = {0};
    TextInputDataStream stream(textSize ? reinterpret_cast<const char*>(data) : kEmpty,
                               uint32_t(textSize));
    if (!stream.AtEnd())
      ReadAttributes(static_cast<Object*>(static_cast<RTTIObject*>(&c)),
                     CoControllerTrelPlayer::GetAttributes(), stream);
    // A berserker's drink needs the clip, which only data names: the flag alone.
  });
  const size_t rest = zero ? size - textSize - 1 : 0;
  player_fuzz::Drive(p, zero ? zero + 1 : data, rest, 300);
  player_fuzz::TearDown();
  return 0;
}
