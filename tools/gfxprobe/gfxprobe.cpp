// gfxprobe: prints what the start-up capability check reads of the graphics driver
// (adapter, capabilities, the features the device needs, the formats it checks) and
// runs the check. Exits 0 when the card passes; otherwise shows the start-up message
// and exits 255, as the game would.
#include <cstdio>

#include "ToolCli.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/String.h"
#include "gfx/GraphicsManager.h"
#include "platform/Window.h"

using namespace pgpu;

namespace {

const char kUsage[] =
    "Usage: gfxprobe\n"
    "Prints what the start-up card check reads of the graphics driver (adapter,\n"
    "capabilities, the features the device needs, the formats it checks) and runs the\n"
    "check: exit 0 when the card passes, 255 (with the start-up message) when not.\n"
    "Example: SDL_VIDEODRIVER=offscreen gfxprobe\n";

}  // namespace

// The four kinds of figures are printed before the check runs, so a card that fails still leaves a
// full list of what was read. None of those printed answers decides the exit code;
// CheckCapabilities alone does.
int main(int argc, char** argv) {
  tool::SetUsage("gfxprobe", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc != 1) return tool::BadUsage();
  tool::LogToStderr();
  System* system = CreateSystem();
  AdapterIdentifier id{};
  // A failed query drops these two lines and the probe carries on with the rest.
  if (!Failed(system->GetAdapterIdentifier(0, 0, &id)))
    printf("Adapter 0: %s\nDriver: %s\n", id.description, id.driver);
  printf("Adapters: %u\n", system->GetAdapterCount());
  // Zeroed first because the call's result is not looked at: if it fails and leaves the struct
  // alone, both versions print as 0x00000000 and both flags as "no".
  Caps caps{};
  system->GetDeviceCaps(0, kDevType_Hal, &caps);
  printf("Vertex shader version: 0x%08X\nPixel shader version: 0x%08X\n", caps.vertexShaderVersion,
         caps.pixelShaderVersion);
  printf("Independent write masks: %s\nTwo-sided stencil: %s\n",
         caps.primitiveMiscCaps & kPMiscCaps_IndependentWriteMasks ? "yes" : "no",
         caps.stencilCaps & kStencilCaps_TwoSided ? "yes" : "no");
  printf("%s\n", system->FeatureReport());
  DeviceSettings settings;
  // Both format queries take their formats from the same default settings that CheckCapabilities
  // gets below, so the printed answers concern the same adapter and back-buffer formats.
  const bool blending = !Failed(system->CheckDeviceFormat(
      0, kDevType_Hal, settings.adapterFormat, kUsage_QueryPostPixelShaderBlending, kRType_Texture,
      settings.present.backBufferFormat));
  const bool cubeTargets =
      !Failed(system->CheckDeviceFormat(0, kDevType_Hal, settings.adapterFormat,
                                        kUsage_RenderTarget, kRType_CubeTexture, kFmt_A8R8G8B8));
  printf("Blending on back-buffer-format textures: %s\nA8R8G8B8 cube render targets: %s\n",
         blending ? "yes" : "no", cubeTargets ? "yes" : "no");
  String missing;
  const bool pass = GraphicsManager::CheckCapabilities(system, settings, &missing);
  // Released here since both outcomes are past their last use of it; the pass result and the
  // missing list are held in locals.
  system->Release();
  if (pass) {
    printf("Capability check: passed\n");
    platform::window::Shutdown();
    return 0;
  }
  String text(GraphicsManager::kBelowMinSpecText);
  // An empty list adds no heading, leaving just the general text in the box.
  if (missing.Length()) {
    text.Append("\nMissing:\n");
    text.Append(missing);
    text.Append("\n");
  }
  printf("Capability check: failed\n");
  ShowMessageBox(text.CStr(), GraphicsManager::kBelowMinSpecCaption, kReport_Ok);
  platform::window::Shutdown();
  // 255 is the largest status that fits the eight bits a POSIX parent sees.
  return 255;
}
