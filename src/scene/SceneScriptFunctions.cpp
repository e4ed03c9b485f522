// The "sg" script library: view options, the screen fade and the overlay texture.
// A call with the wrong number of arguments does nothing. A bad argument (not a
// number, not finite, a visual type outside 0 to 13, a negative scale) raises a
// script error naming the function, the argument and the value, and changes
// nothing. Main thread.
#include "scene/SceneScriptFunctions.h"

#include <cmath>
#include <cstdio>

#include <lua.hpp>

#include "gfx/GraphicsManager.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_System.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneGraph.h"
#include "script/ScriptCatalogue.h"

namespace {

// Raises the error; no destructor-bearing local may be live in the caller.
int ArgumentError(lua_State* L, const char* function, int index, const char* why) {
  // A NaN is caught first because printf spells it differently from platform to platform. A string
  // is cut at 48 characters, so with its quotes and end mark it takes at most 51 of the 64 bytes.
  char value[64];
  if (lua_type(L, index) == LUA_TNUMBER && std::isnan(lua_tonumber(L, index)))
    snprintf(value, sizeof value, "nan");
  else if (lua_type(L, index) == LUA_TNUMBER)
    snprintf(value, sizeof value, "%g", lua_tonumber(L, index));
  else if (lua_type(L, index) == LUA_TSTRING)
    snprintf(value, sizeof value, "\"%.48s\"", lua_tostring(L, index));
  else snprintf(value, sizeof value, "%s", luaL_typename(L, index));
  // luaL_error jumps out of the C function and does not come back. The int result only lets a
  // caller write `return ArgumentError(...)`; NumberAt relies on the jump and has no return after
  // its calls.
  return luaL_error(L, "sg.%s: argument %d (%s) %s", function, index, value, why);
}

// A finite number at index, or a script error.
float NumberAt(lua_State* L, const char* function, int index) {
  // lua_type looks at the real type, so the string "2" is refused although Lua could convert it.
  if (lua_type(L, index) != LUA_TNUMBER) ArgumentError(L, function, index, "is not a number");
  const double v = lua_tonumber(L, index);
  // The limit lies just under the largest float. A double such as 1e39 is finite but would turn
  // infinite in the cast below, so it is refused here.
  if (!std::isfinite(v) || std::fabs(v) > 3.4e38)
    ArgumentError(L, function, index, "is not a finite number");
  return float(v);
}

// The value must be whole as well as in range, because callers use it as an array index: 3 passes,
// 2.5 fails the floor test and -1 the range test.
int VisualTypeAt(lua_State* L, const char* function, int index) {
  const float v = NumberAt(L, function, index);
  if (v < 0.0f || v >= float(kVisualTypeCount) || v != std::floor(v))
    ArgumentError(L, function, index, "is not a visual type (0 to 13)");
  return int(v);
}

// Both lookups can give null, and Targets() also does so while there is no scene graph. Each
// function tests the result before it reads its arguments, so without a scene even a bad argument
// raises no error.
SceneGraph* Scene() { return SceneGraph::Get(); }
RenderTargetSet* Targets() { return Scene() ? Scene()->TargetSet() : nullptr; }

int ForceTextureHighMips(lua_State* L) {
  const int n = lua_gettop(L);
  // The second argument is optional and counts as true when left out. It matters only when the
  // first is true: (true) sets both switches, (true, false) clears both, and (false) gives true
  // and false whatever follows.
  if (n < 1 || n > 2 || !g_graphicsManager) return 0;
  const bool on = lua_toboolean(L, 1) != 0;
  const bool value = n < 2 || lua_toboolean(L, 2) != 0;
  if (on) g_graphicsManager->SetHighMipSwitches(value, value);
  else g_graphicsManager->SetHighMipSwitches(true, false);
  return 0;
}

int IsWidescreen(lua_State* L) {
  // With arguments the script gets no value at all; without a graphics manager it gets false.
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, g_graphicsManager && g_graphicsManager->IsWidescreen());
  return 1;
}

// Only the direction and the rate are set. The present fade level stays as it is.
int FadeToBlack(lua_State* L) {
  if (lua_gettop(L) != 0 || !Targets()) return 0;
  Targets()->fadeToBlack = true;
  Targets()->fadeRate = 2.0f;
  return 0;
}

int FadeToScene(lua_State* L) {
  if (lua_gettop(L) != 0 || !Targets()) return 0;
  RenderTargetSet* t = Targets();
  t->fadeToBlack = false;
  t->fadeRate = -0.8f;
  // From a screen that is practically black, the hold is raised to at least 0.05 before the scene
  // returns. A longer hold already set, say 2, is kept.
  if (t->fadeLevel >= 0.999f && t->holdTime < 0.05f) t->holdTime = 0.05f;
  return 0;
}

int ChangeGamma(lua_State* L, float step) {
  if (lua_gettop(L) != 0 || !Scene()) return 0;
  // The step is added to the current value, so calls build up: three increases raise the gamma by
  // about 0.3.
  Scene()->Options().displayGamma += step;
  return 0;
}
int IncreaseDisplayGamma(lua_State* L) { return ChangeGamma(L, 0.1f); }
int DecreaseDisplayGamma(lua_State* L) { return ChangeGamma(L, -0.1f); }

// A scale: finite, not negative, at most 2.
int SetScale(lua_State* L, const char* function, float ViewOptions::*field) {
  if (lua_gettop(L) != 1 || !Scene()) return 0;
  const float scale = NumberAt(L, function, 1);
  if (scale < 0.0f) return ArgumentError(L, function, 1, "is negative");
  // Too large a scale is lowered without an error, so 5 is stored as 2, while a negative one has
  // already raised its error above.
  Scene()->Options().*field = scale < 2.0f ? scale : 2.0f;
  return 0;
}
int SetDetailCullingScale(lua_State* L) {
  return SetScale(L, "SetDetailCullingScale", &ViewOptions::detailCullingScale);
}
// ShadowScale takes the lowest of this and two other scales, so a script can shorten the shadow
// range but not push it past the others. A scale of 0 leaves the frame without valid cascades.
int SetShadowScale(lua_State* L) {
  return SetScale(L, "SetShadowScale", &ViewOptions::shadowScale);
}

int ToggleFadeout(lua_State* L) {
  if (lua_gettop(L) != 0 || !Targets()) return 0;
  // The direction flag is inverted, not the level, so a call in the middle of a fade turns it
  // round.
  Targets()->StartScreenFade(!Targets()->fadeToBlack);
  return 0;
}

int SetAlphaFadeout(lua_State* L) {
  if (lua_gettop(L) != 1 || !Targets()) return 0;
  // By Lua's rule only nil and false are false here; the number 0 switches the fade on.
  const bool on = lua_toboolean(L, 1) != 0;
  Targets()->StartScreenFade(on);
  // Switching on goes straight to the full level; switching off leaves the level where it was.
  if (on) Targets()->fadeLevel = 1.0f;
  return 0;
}

int SetFadeoutStrength(lua_State* L) {
  if (lua_gettop(L) != 1 || !Targets()) return 0;
  const float level = NumberAt(L, "SetFadeoutStrength", 1);
  Targets()->fadeLevel = level;
  return 0;
}

int SetFadeHoldPeriod(lua_State* L) {
  if (lua_gettop(L) != 1 || !Targets()) return 0;
  const float seconds = NumberAt(L, "SetFadeHoldPeriod", 1);
  // The hold can only be lengthened: with 3 in place, a call with 1 changes nothing.
  if (seconds > Targets()->holdTime) Targets()->holdTime = seconds;
  return 0;
}

int SetOverlayTexture(lua_State* L) {
  if (lua_gettop(L) != 2 || !Targets()) return 0;
  if (lua_type(L, 1) != LUA_TSTRING)
    return ArgumentError(L, "SetOverlayTexture", 1, "is not a texture name");
  // Both arguments are checked before the lookup, so an error leaves the present overlay in place.
  float d = NumberAt(L, "SetOverlayTexture", 2);
  RsHandle texture = 0;
  const Rs_Descriptor* descriptor = Rs_IsResourceSystemInitialized()
                                        ? Rs_DescriptorRegistry::Instance().FindByName("Texture")
                                        : nullptr;
  // A value under 0.00001 skips the lookup, and the call then ends like one whose name was not
  // found: 0 for the texture and -1 for the value.
  if (descriptor && d >= 0.00001f) rs_ref::FromName(&texture, lua_tostring(L, 1), descriptor);
  if (!RsHandleIsValid(texture)) {
    texture = 0;
    d = -1.0f;
  }
  Targets()->SetOverlayTexture(texture, d);
  return 0;
}

int SetCullingScaleForType(lua_State* L) {
  if (lua_gettop(L) != 2 || !Scene()) return 0;
  // The checked type keeps the write below inside the array, and the scale is read before that
  // write, so an error in either leaves the table alone.
  const int type = VisualTypeAt(L, "SetCullingScaleForType", 1);
  const float scale = NumberAt(L, "SetCullingScaleForType", 2);
  Scene()->Options().visualTypeCullingScale[type] = scale;
  return 0;
}

int SetMeshLODForType(lua_State* L) {
  if (lua_gettop(L) != 2 || !Scene()) return 0;
  const int type = VisualTypeAt(L, "SetMeshLODForType", 1);
  // The second argument is a switch, not a level: by Lua's truth rule the number 0 also stores 1,
  // and only nil or false stores 0.
  Scene()->Options().visualTypeLOD[type] = lua_toboolean(L, 2) ? 1 : 0;
  return 0;
}

int Toggle(lua_State* L, uint8_t ViewOptions::*field) {
  if (lua_gettop(L) != 0 || !Scene()) return 0;
  uint8_t& value = Scene()->Options().*field;
  // Whatever is not zero becomes 0, so the field holds just 0 or 1 after the first toggle.
  value = value ? 0 : 1;
  return 0;
}
int ToggleWorldRendering(lua_State* L) { return Toggle(L, &ViewOptions::worldRendering); }
int ToggleFrameReplacement(lua_State* L) { return Toggle(L, &ViewOptions::frameReplacement); }
int ToggleDetailCulling(lua_State* L) { return Toggle(L, &ViewOptions::detailCulling); }
int ToggleScreenshotIncludesHUD(lua_State* L) {
  return Toggle(L, &ViewOptions::screenshotIncludesHUD);
}

}  // namespace

void BindSceneScriptFunctions() {
  // The error texts repeat these names by hand in each function, so a function renamed here must
  // be renamed there too.
  static const ScriptBinding kBindings[] = {
      {"sg", "ForceTextureHighMips", &ForceTextureHighMips},
      {"sg", "IsWidescreen", &IsWidescreen},
      {"sg", "FadeToBlack", &FadeToBlack},
      {"sg", "FadeToScene", &FadeToScene},
      {"sg", "IncreaseDisplayGamma", &IncreaseDisplayGamma},
      {"sg", "DecreaseDisplayGamma", &DecreaseDisplayGamma},
      {"sg", "SetDetailCullingScale", &SetDetailCullingScale},
      {"sg", "SetShadowScale", &SetShadowScale},
      {"sg", "ToggleFadeout", &ToggleFadeout},
      {"sg", "SetAlphaFadeout", &SetAlphaFadeout},
      {"sg", "SetFadeoutStrength", &SetFadeoutStrength},
      {"sg", "SetFadeHoldPeriod", &SetFadeHoldPeriod},
      {"sg", "SetOverlayTexture", &SetOverlayTexture},
      {"sg", "SetCullingScaleForType", &SetCullingScaleForType},
      {"sg", "SetMeshLODForType", &SetMeshLODForType},
      {"sg", "ToggleWorldRendering", &ToggleWorldRendering},
      {"sg", "ToggleFrameReplacement", &ToggleFrameReplacement},
      {"sg", "ToggleDetailCulling", &ToggleDetailCulling},
      {"sg", "ToggleScreenshotIncludesHUD", &ToggleScreenshotIncludesHUD},
  };
  BindScriptFunctions("scene", kBindings);
}
