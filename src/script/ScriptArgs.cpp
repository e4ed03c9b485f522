/*
 * Reads and checks the Lua arguments of script functions, with one warning per function name
 * however often its calls fail. The readers fetch a value through the Lua glue, test it and write
 * `out` only once it passed. A failed test goes through Fail to ReportScriptMisuse, whose false
 * travels straight back to the caller. The list of reported names is shared by all ScriptArgs, so
 * a function that failed for one reason stays quiet about others.
 */
#include "script/ScriptArgs.h"

#include <cmath>
#include <cstring>

#include "core/Array.h"
#include "core/Log.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "world/Entity.h"

namespace {

// Function names are the bindings' literals, but compared by text: one function
// may be reached under several names of a shared row.
Array<const char*>& Reported() {
  static Array<const char*> reported{kMem_Lua};
  return reported;
}

}  // namespace

bool ReportScriptMisuse(const char* function, const char* why) {
  Array<const char*>& reported = Reported();
  for (uint32_t i = 0; i < reported.Count(); ++i)
    if (strcmp(reported[i], function) == 0) return false;
  // Keeps the pointer, not a copy of the text, so `function` must outlive the list.
  reported.Add(function);
  LOG_WARN(kLogCh_Lua, "%s: %s (ignored; reported once)", function, why);
  return false;
}

void ResetScriptMisuseReports() { Reported().Clear(); }

Entity* ScriptArgs::EntityAt(int index) const {
  Entity* entity = LuaGetEntity(L, index);
  if (!entity) Fail("an entity argument does not resolve");
  return entity;
}

RTTIObject* ScriptArgs::ObjectAt(int index, const RTTIType* type, const char* what) const {
  RTTIObject* object = LuaGetRTTIObject(L, index, type);
  if (!object) Fail(what);
  return object;
}

bool ScriptArgs::FloatAt(int index, float* out) const {
  const float value = LuaGetFloat(L, index);
  if (!std::isfinite(value)) return Fail("a number argument is not finite");
  *out = value;
  return true;
}

bool ScriptArgs::FloatOr(int index, float fallback, float* out) const {
  if (!Given(index)) {
    *out = fallback;
    return true;
  }
  return FloatAt(index, out);
}

bool ScriptArgs::Vec3At(int index, vec3* out) const {
  vec3 v;
  if (!FloatAt(index, &v.x) || !FloatAt(index + 1, &v.y) || !FloatAt(index + 2, &v.z)) return false;
  *out = v;
  return true;
}

bool ScriptArgs::IntAt(int index, int* out) const {
  float value = 0.f;
  if (!FloatAt(index, &value)) return false;
  const float whole = std::trunc(value);
  // 2147483648 is 2^31, one past the largest int; the nearest float below it, 2147483520, still
  // fits. Converting a float outside the range is undefined, so the test comes first.
  if (!(whole >= -2147483648.f && whole < 2147483648.f))
    return Fail("an integer argument is out of range");
  *out = int(whole);
  return true;
}

bool ScriptArgs::IntOr(int index, int fallback, int* out) const {
  if (!Given(index)) {
    *out = fallback;
    return true;
  }
  return IntAt(index, out);
}
