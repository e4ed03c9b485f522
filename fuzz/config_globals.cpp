// Any bytes as a configuration text run in the configuration state, then read
// into the settings: every value lands within its kind and clamp, and nothing
// leaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/GameApp.h"
#include "resources/Blob.h"

namespace {

bool Setup() {
  RegisterBlobType();
  return true;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    AppSettings settings;
    TrelApp::ReadConfigText(text.c_str(), &settings);
    Check(settings.recordMode >= RM_Disabled && settings.recordMode <= RM_Playback);
    Check(settings.testNetMode >= TNM_None && settings.testNetMode <= TNM_Client);
    Check(settings.testNetMode == TNM_None || !settings.displayStartupDialog);
    Check(settings.testNetPlayerCount != 0 && settings.testNetPlayerCount <= 8);
    for (const CategoryVolume& v : settings.categoryVolumes)
      Check(v.volume >= 0.0f && v.volume <= 1.0f);
    Check(settings.levelNames.Count() == settings.levelPaths.Count() &&
          settings.levelPaths.Count() == settings.levelScripts.Count());
  }
  ResetConfigSwitches();
  return 0;
}
