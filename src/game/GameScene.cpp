/*
 * Outside text and numbers become view options and feature switches here. The four scales come
 * either from a configuration script's Lua globals or as floats already read, and both routes
 * store 1 for a value they refuse, so the options end up with finite scales of at least 0. The
 * command line is cut into words, and its well-formed switch pairs are set in the order they
 * appear.
 */
#include "game/GameScene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <lua.hpp>

#include "core/KQApp.h"
#include "core/Log.h"
#include "scene/RenderSettings.h"
#include "script/ConfigScript.h"

namespace {

// The key's number; the fallback when it is unset, and (warned) when it is not a
// finite number of at least 0.
float ReadScale(const ConfigScript& config, const char* key) {
  lua_State* L = config.State();
  if (!L) return 1.0f;
  lua_pushstring(L, key);
  // The raw read takes the global as stored, without running a metamethod set on the globals
  // table.
  lua_rawget(L, LUA_GLOBALSINDEX);
  const int type = lua_type(L, -1);
  const double value = type == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
  lua_pop(L, 1);
  if (type == LUA_TNIL) return 1.0f;
  // The string "2" is refused, though Lua would convert it. The upper bound lies just under the
  // largest float and keeps the final cast in range: 1e39 is warned about.
  if (type != LUA_TNUMBER || !std::isfinite(value) || value < 0.0 || value > 3.4e38) {
    LOG_WARN(kLogCh_Default, "Configuration key \"%s\" is not a number of at least 0: left at 1",
             key);
    return 1.0f;
  }
  return float(value);
}

// Accepts text only when all of it is one decimal number in range: "12" passes, "12x" does not.
// Overflow makes strtol return its limit, which the range test refuses.
bool ReadWhole(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

void ReadSceneConfig(const ConfigScript& config, ViewOptions* options) {
  options->configDetailCullingScale = ReadScale(config, "detailCullingScale");
  options->configShaderLODScale = ReadScale(config, "shaderLODScale");
  options->configShadowRangeScale = ReadScale(config, "shadowRangeScale");
  options->configAmbMeshDensityScale = ReadScale(config, "ambmeshDensityScale");
}

void ApplySceneScales(float detailCulling, float shaderLOD, float shadowRange, float ambmeshDensity,
                      ViewOptions* options) {
  auto checked = [](float value, const char* key) {
    if (std::isfinite(value) && value >= 0.0f) return value;
    LOG_WARN(kLogCh_Default, "Configuration key \"%s\" is not a number of at least 0: left at 1",
             key);
    return 1.0f;
  };
  options->configDetailCullingScale = checked(detailCulling, "detailCullingScale");
  options->configShaderLODScale = checked(shaderLOD, "shaderLODScale");
  options->configShadowRangeScale = checked(shadowRange, "shadowRangeScale");
  options->configAmbMeshDensityScale = checked(ambmeshDensity, "ambmeshDensityScale");
}

int ApplyFeatureOptions(const char* commandLine, FeatureSwitches* features) {
  char buffer[KQApp::kCommandLineSize];
  buffer[0] = 0;
  // strtok_r writes into the text it cuts, so it works on a copy; a command line longer than the
  // buffer loses its tail.
  strncat(buffer, commandLine, sizeof buffer - 1);
  int set = 0;
  char* save = nullptr;
  for (char* t = strtok_r(buffer, " \t", &save); t; t = strtok_r(nullptr, " \t", &save)) {
    if (strcasecmp(t, "-feature") != 0) continue;
    char* value = strtok_r(nullptr, " \t", &save);
    if (!value) {
      LOG_WARN(kLogCh_Default, "Ignoring \"-feature\" without N:V");
      break;
    }
    char number[32], setting[32];
    const char* colon = strchr(value, ':');
    long n = -1, v = -1;
    const bool split =
        colon && size_t(colon - value) < sizeof number && strlen(colon + 1) < sizeof setting;
    if (split) {
      snprintf(number, sizeof number, "%.*s", int(colon - value), value);
      snprintf(setting, sizeof setting, "%s", colon + 1);
    }
    if (!split || !ReadWhole(number, 0, FeatureSwitches::kCount - 1, &n) ||
        !ReadWhole(setting, 0, 255, &v)) {
      LOG_WARN(kLogCh_Default,
               "Ignoring \"-feature %s\": not a switch 0 to 119 and a value 0 to 255", value);
      continue;
    }
    features->Set(int(n), uint8_t(v));
    ++set;
  }
  return set;
}
