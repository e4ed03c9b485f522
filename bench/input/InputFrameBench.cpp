// One input frame over four SDL virtual controllers: ours is the device manager's
// Poll and UpdateButtons and InputManager::Update for four players of 40 bindings
// each; the peer calls SDL itself: SDL_GameControllerUpdate, then
// SDL_GameControllerGetButton and GetAxis for the same 16 buttons and 6 axes of
// each pad, written into the same PadState by a fixed mapping.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstdlib>

#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "input/InputManager.h"
#include "platform/Input.h"

namespace {

constexpr int kPads = 4;
constexpr float kFrame = 1.f / 30.f;

struct Pads {
  int indices[kPads];
  platform::input::VirtualPad* handles[kPads];
  Pads() {
    setenv("SDL_JOYSTICK_HIDAPI", "0", 0);
    platform::input::Startup();
    for (int i = 0; i < kPads; ++i) {
      indices[i] = platform::input::AttachVirtualPad("Bench Pad", nullptr, nullptr);
      handles[i] = platform::input::OpenVirtual(indices[i]);
      // Something to read: a stick off centre and a button held.
      platform::input::SetVirtualAxis(handles[i], platform::input::kPad_LeftX, 20000);
      platform::input::SetVirtualButton(handles[i], platform::input::kPad_A, true);
    }
  }
  ~Pads() {
    for (int i = kPads; i-- > 0;) {
      platform::input::CloseVirtual(handles[i]);
      platform::input::DetachVirtualPad(indices[i]);
    }
    platform::input::Shutdown();
  }
};

void BM_InputFrame_Ours(benchmark::State& state) {
  Pads pads;
  InputDeviceManager& devices = InputDeviceManager::Instance();
  devices.Init({false, false, true});
  InputManager& input = InputManager::Instance();
  input.Update(0.f);
  for (int p = 0; p < input.PlayerCount(); ++p) {
    // 30 buttons and 10 axes: every pad control bound, some twice.
    for (int b = 0; b < 30; ++b)
      input.BindButton("bench", kINPUT_GamepadButton1 + b % 14, b % BUTTON_Count, p);
    for (int a = 0; a < 10; ++a)
      input.BindAxis("bench", kINPUT_GamepadLeftStickX + a % 5, (a / 2) % 2, a % 2, a % 3 == 0, p);
  }
  for (auto _ : state) {
    devices.Poll(kFrame, true);
    input.Update(kFrame);
    benchmark::DoNotOptimize(input.CombinedState());
  }
  input.Shutdown();
  devices.Shutdown();
}

void BM_InputFrame_PeerSdl(benchmark::State& state) {
  Pads pads;
  SDL_GameController* controllers[kPads];
  for (int i = 0; i < kPads; ++i) controllers[i] = SDL_GameControllerOpen(pads.indices[i]);
  PadState states[kPads];
  for (auto _ : state) {
    SDL_GameControllerUpdate();
    for (int i = 0; i < kPads; ++i) {
      PadState& pad = states[i];
      for (int b = 0; b < BUTTON_Count; ++b)
        pad.buttons[b] =
            SDL_GameControllerGetButton(controllers[i], SDL_GameControllerButton(b)) ? 255 : 0;
      for (int a = 0; a < kPadAxisCount; ++a)
        pad.axes[a] =
            int8_t(SDL_GameControllerGetAxis(controllers[i], SDL_GameControllerAxis(a)) / 258);
      pad.buttons[BUTTON_TriggerLeft] =
          uint8_t(SDL_GameControllerGetAxis(controllers[i], SDL_CONTROLLER_AXIS_TRIGGERLEFT) / 129);
      pad.buttons[BUTTON_TriggerRight] = uint8_t(
          SDL_GameControllerGetAxis(controllers[i], SDL_CONTROLLER_AXIS_TRIGGERRIGHT) / 129);
    }
    benchmark::DoNotOptimize(states);
  }
  for (SDL_GameController* controller : controllers) SDL_GameControllerClose(controller);
}

BENCHMARK(BM_InputFrame_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InputFrame_PeerSdl)->Unit(benchmark::kMicrosecond);

}  // namespace
