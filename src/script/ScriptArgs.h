#pragma once
// Argument checks of the engine's script functions. A call with the wrong number
// of arguments, an entity that does not resolve or a number that is not finite does
// nothing and returns nothing; the first such call of each function is reported on
// the Lua channel, later ones are not, so a script looping over a bad call cannot
// flood the log. Script thread only.
#include <lua.hpp>

#include "core/math/Vec.h"
#include "script/RTTIObjectGlue.h"

class Entity;
class RTTIObject;
class RTTIType;

// Logs "<function>: <why>" on the Lua channel the first time `function` (compared
// by text) reports; answers false so callers can return it.
bool ReportScriptMisuse(const char* function, const char* why);
// Forgets which functions reported (tests).
void ResetScriptMisuseReports();

class ScriptArgs {
 public:
  ScriptArgs(lua_State* L, const char* function) : L(L), m_function(function) {}

  int Count() const { return lua_gettop(L); }
  // The count lies in [lo, hi]; otherwise reported.
  bool CountIn(int lo, int hi) const {
    const int n = Count();
    return (n >= lo && n <= hi) || Fail("wrong number of arguments");
  }
  // Present and not nil.
  bool Given(int index) const { return index <= Count() && !lua_isnil(L, index); }
  // The entity the argument stands for; null (reported) when it does not resolve.
  Entity* EntityAt(int index) const;
  // An object of the class; null (reported) otherwise.
  RTTIObject* ObjectAt(int index, const RTTIType* type, const char* what) const;
  // A finite number; false (reported) for NaN and infinities, `out` untouched.
  bool FloatAt(int index, float* out) const;
  // The argument or `fallback` when absent or nil; false (reported) when not finite.
  bool FloatOr(int index, float fallback, float* out) const;
  bool Vec3At(int index, vec3* out) const;
  // A finite number truncated toward zero into `out`; false (reported) otherwise,
  // and for values beyond the 32-bit range.
  bool IntAt(int index, int* out) const;
  bool IntOr(int index, int fallback, int* out) const;
  bool Fail(const char* why) const { return ReportScriptMisuse(m_function, why); }

  lua_State* const L;

 private:
  const char* m_function;
};
