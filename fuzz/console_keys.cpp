// Any bytes as key events for the debug console, two bytes an event: the key code
// (with the low bit of the second byte as its ninth bit) and the second byte's
// bits for shift, ctrl, alt and a release. Lines that Enter runs execute in a bare
// script state with a memory cap and an instruction budget for each line. The cursor must stay
// inside the line, the history within its capacity, and the keyboard capture must
// follow the console's open state; nothing may leak.
#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/MemoryManager.h"
#include "input/InputEvent.h"
#include "input/InputManager.h"
#include "script/Console.h"
#include "script/LuaScriptLimits.h"
#include "script/ScriptLibraries.h"

namespace {

void* PlainAllocator(void*, void* block, size_t, size_t newSize) {
  if (newSize == 0) {
    free(block);
    return nullptr;
  }
  return realloc(block, newSize);
}

lua_State* g_state = nullptr;

bool Setup() {
  InitScriptGlobals();
  g_state = LuaNewLimitedState({size_t(16) << 20, 200000}, &PlainAllocator);
  lua_atpanic(g_state, [](lua_State*) -> int { abort(); });
  Console::Instance().AttachState(g_state);
  return true;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  Console& console = Console::Instance();
  for (size_t i = 0; i + 1 < size; i += 2) {
    InputEvent event{};
    event.type = kInputEvent_Button;
    event.code = int32_t(data[i]) | int32_t(data[i + 1] & 1) << 8;
    event.shift = (data[i + 1] >> 1) & 1;
    event.ctrl = (data[i + 1] >> 2) & 1;
    event.alt = (data[i + 1] >> 3) & 1;
    event.transition = (data[i + 1] >> 4) & 1 ? kTransition_Released : kTransition_Pressed;
    console.HandleKey(event);
    Check(console.Cursor() >= 0 && console.Cursor() <= int(console.InputLine().Length()));
    Check(console.History().Count() <= uint32_t(Console::kHistoryCapacity));
    Check(InputManager::Instance().KeyboardCapture() == (console.IsOpen() ? 1 : 0));
  }
  lua_settop(g_state, 0);
  console.Reset();
  lua_gc(g_state, LUA_GCCOLLECT, 0);
  return 0;
}
