// inputprobe: SDL virtual game controllers for the pads a timeline names (and a
// keyboard with --keyboard), read by the device manager, the bindings of
// Data/Config/input.lua and the console, one frame of 1/30 s at a time. Prints every
// device event, every change of a player's pad, the console's line, the commands
// it runs and every change of a pad's motors.
#include <lua.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ToolCli.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "input/InputManager.h"
#include "input/PadTimeline.h"
#include "resources/File.h"
#include "script/Console.h"
#include "script/ScriptLibraries.h"

namespace {

const char kUsage[] =
    "Usage: inputprobe [--keyboard] TIMELINE\n"
    "Runs the input devices, Data/Config/input.lua (from the data folder of the\n"
    "nearest KQCONFIG) and the console over TIMELINE, one frame of 1/30 s at a time:\n"
    "  FRAME pad N button A|B|X|Y|LB|RB|Back|Start|LS|RS|DUp|DDown|DLeft|DRight down|up\n"
    "  FRAME pad N axis leftx|lefty|rightx|righty|lefttrigger|righttrigger VALUE\n"
    "  FRAME key NAME down|up [shift] [ctrl] [alt]\n"
    "  FRAME mouse N down|up   (mouse button 0 to 4)\n"
    "One SDL virtual game controller stands for each pad the timeline names.\n"
    "  --keyboard   a keyboard and a mouse as well\n"
    "The console's state has R(pad, low, high, seconds, priority) and S() for rumble.\n"
    "Exit 2 for a timeline that does not read.\n"
    "Example: inputprobe --keyboard data/Demo/input_timeline.txt\n";

// Serves as the loop counter, the device manager's clock and the stamp on the printed lines. It
// stays 0 during set-up, so anything reported before the loop reads as frame 0.
uint64_t g_frame = 0;
// The last state printed for each player, indexed by player number; the extra slot makes index
// kMaxPads valid, which PrintPlayers relies on.
PadState g_printed[PadTimeline::kMaxPads + 1];
// Kept apart from g_printed because a pad at rest equals the zeroed entry and its first line would
// otherwise be skipped.
bool g_printedAny[PadTimeline::kMaxPads + 1] = {};
std::string g_consoleLine;
bool g_consoleOpen = false;

// Indexed by button number, so the order must follow the BUTTON_ values. A name left out at the
// end would be a null pointer, which PrintPlayers would then append to a string.
constexpr const char* kButtonNames[BUTTON_Count] = {
    "StickLeft",    "StickRight",    "A",        "B",        "X",           "Y",
    "ShoulderLeft", "ShoulderRight", "Start",    "Back",     "TriggerLeft", "TriggerRight",
    "DPadUp",       "DPadRight",     "DPadDown", "DPadLeft",
};

// Counts in frames, not seconds; main passes 1/30 along with it, so 45 ticks stand for 1.5 s.
// Timing thus depends on the timeline and not on how fast the machine runs.
uint64_t FrameClock(void*) { return g_frame; }

// A code without a key name is shown as its decimal number.
std::string CodeName(int32_t code) {
  const char* name = KeyName(code);
  return name ? name : std::to_string(code);
}

// Prints when the console has just opened or its text differs from the last call. Closing prints
// nothing but is still recorded, so reopening with the same text prints the line again.
void PrintConsole() {
  Console& console = Console::Instance();
  const std::string line = console.InputLine().CStr();
  if (console.IsOpen() && (!g_consoleOpen || line != g_consoleLine))
    printf("frame %" PRIu64 " console \"%s\"\n", g_frame, line.c_str());
  g_consoleOpen = console.IsOpen();
  g_consoleLine = line;
}

// The event is printed before the console receives it, so whatever HandleKey sets off appears
// below its cause, followed by the resulting input line.
void OnEvent(const InputEvent& e, void*) {
  static const char* const kKinds[] = {"key", "mouse", "pad"};
  static const char* const kTypes[] = {"axis", "button", "direction", "wheel"};
  static const char* const kTransitions[] = {"", " pressed", " released"};
  // The remainders wrap values past a table's end: a type of 5 would print as "button" (5 % 4 =
  // 1).
  std::string line = "frame " + std::to_string(g_frame) + " event " + kKinds[e.deviceKind % 3] +
                     " " + std::to_string(e.deviceIndex) + " " + kTypes[e.type % 4] + " " +
                     CodeName(e.code) + kTransitions[e.transition % 3];
  if (e.type == kInputEvent_Axis) {
    char values[96];
    snprintf(values, sizeof values, " %.3f %.3f %.3f", double(e.value[0]), double(e.value[1]),
             double(e.value[2]));
    line += values;
  }
  if (e.doubleClick) line += " double";
  if (e.deviceKind == kInputDevice_Keyboard) {
    if (e.shift) line += " shift";
    if (e.ctrl) line += " ctrl";
    if (e.alt) line += " alt";
  }
  printf("%s\n", line.c_str());
  Console::Instance().HandleKey(e);
  PrintConsole();
}

void OnRumble(void*, int pad, uint16_t low, uint16_t high) {
  printf("frame %" PRIu64 " rumble pad %d low %u high %u\n", g_frame, pad, unsigned(low),
         unsigned(high));
}

void OnCommand(const char* line, int player, void*) {
  printf("frame %" PRIu64 " ran \"%s\" as %d\n", g_frame, line, player);
}

// Called by the wrapper main puts round Bind_Gamepad. A name that is not a string prints as empty,
// since lua_tostring would give null for it.
int ProbeBind(lua_State* L) {
  printf("frame %" PRIu64 " bind %d \"%s\"\n", g_frame, int(lua_tonumber(L, 1)),
         lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
  return 0;
}

// R(pad, low, high, seconds, priority): a rumble request.
int ProbeRumble(lua_State* L) {
  // Arguments left out or not numeric read as 0, so R(1, 0.5) asks for no high motor, 0 seconds
  // and priority 0. The script gets back whether the request was taken.
  const bool taken = InputDeviceManager::Instance().SetRumble(
      int(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)),
      float(lua_tonumber(L, 4)), float(lua_tonumber(L, 5)));
  lua_pushboolean(L, taken);
  return 1;
}

int ProbeStop(lua_State* L) {
  lua_pushnumber(L, InputDeviceManager::Instance().StopAllRumble());
  return 1;
}

void PrintPlayers() {
  InputManager& input = InputManager::Instance();
  // The second bound keeps p inside g_printed and g_printedAny, however many players the input
  // manager has.
  for (int p = 0; p < input.PlayerCount() && p <= PadTimeline::kMaxPads; ++p) {
    // The sticks as read, the buttons as the player's state holds them (a second
    // pad direction pressed while one is held does not count).
    const InputState& state = input.Player(p)->state;
    // A copy, so that replacing the buttons for display leaves the player's own state untouched.
    PadState shown = state.pad;
    for (int b = 0; b < BUTTON_Count; ++b) shown.buttons[b] = state.previousDown[b];
    const PadState& pad = shown;
    // Axes and buttons are compared one array at a time, so padding or other members of PadState
    // cannot cause a repeated line.
    if (g_printedAny[p] && memcmp(pad.axes, g_printed[p].axes, sizeof pad.axes) == 0 &&
        memcmp(pad.buttons, g_printed[p].buttons, sizeof pad.buttons) == 0)
      continue;
    g_printedAny[p] = true;
    g_printed[p] = pad;
    std::string buttons;
    for (int b = 0; b < BUTTON_Count; ++b) {
      if (!pad.buttons[b]) continue;
      if (!buttons.empty()) buttons += ',';
      buttons += kButtonNames[b];
    }
    printf("frame %" PRIu64 " player %d lx %d ly %d rx %d ry %d buttons %s\n", g_frame, p,
           int(pad.axes[0]), int(pad.axes[1]), int(pad.axes[2]), int(pad.axes[3]),
           buttons.empty() ? "-" : buttons.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("inputprobe", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  bool keyboard = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    // The option may stand before or after the path; an unknown option or a second path ends in
    // the usage message.
    if (strcmp(argv[i], "--keyboard") == 0) keyboard = true;
    else if (argv[i][0] == '-' || path) return tool::BadUsage();
    else path = argv[i];
  }
  if (!path) return tool::BadUsage("a timeline is needed");
  std::string text;
  if (!tool::ReadInputFile(path, &text)) return 1;
  InitMainThread();
  Log::Init();
  tool::LogToStderr();
  PadTimeline timeline;
  String error;
  // Parsed before the data folder or devices are touched, so a malformed timeline gives 2 without
  // needing either. A file that can't be read has already given 1.
  if (!timeline.Parse(text.data(), text.size(), path, &error)) {
    fprintf(stderr, "%s\n", error.CStr());
    return 2;
  }
  InitFrameworkRoots();
  // Must follow InitFrameworkRoots, which sets up the roots, and come before LoadBindings, which
  // reads its script from the data folder.
  File::SetReadRoot(GetFrameworkRoots().read);
  InitScriptGlobals();

  // The virtual pads have to exist before devices.Init for the device count below to include them.
  if (!timeline.AttachPads(&OnRumble, nullptr)) return tool::Fail("no virtual pads");
  InputDeviceManager& devices = InputDeviceManager::Instance();
  // Clock and callback are in place before Init, so an event raised while devices open is stamped
  // and printed like the later ones.
  devices.SetClock(&FrameClock, nullptr, 1.0 / 30.0);
  devices.SetEventCallback(&OnEvent, nullptr);
  devices.Init({keyboard, keyboard, true});
  printf("frame 0 devices keyboards %d mice %d pads %d\n",
         devices.CountDevices(kInputDevice_Keyboard), devices.CountDevices(kInputDevice_Mouse),
         devices.CountDevices(kInputDevice_Gamepad));
  InputManager& input = InputManager::Instance();
  input.LoadBindings();
  // Done after LoadBindings, because a script defining Bind_Gamepad later would replace the
  // wrapper. The local keeps the earlier function, if there is one, so each call is reported and
  // then passed on.
  if (lua_State* B = input.BindingsState()) {
    lua_register(B, "__probeBind", &ProbeBind);
    luaL_dostring(B,
                  "local bind = Bind_Gamepad "
                  "function Bind_Gamepad(p, n) __probeBind(p, n) if bind then bind(p, n) end end");
    // Empties the stack of anything the chunk left, so the bindings start from a clean one.
    lua_settop(B, 0);
  }
  Console& console = Console::Instance();
  console.SetCommandObserver(&OnCommand, nullptr);
  // Registered in the console's own state, so a timeline can type R(0, 0.5, 0.5, 1, 0) and run it
  // as a console command.
  if (lua_State* C = console.State()) {
    lua_register(C, "R", &ProbeRumble);
    lua_register(C, "S", &ProbeStop);
  }
  fflush(stdout);

  const float step = 1.f / 30.f;
  // Three frames past the last entry give its effects time to show: a timeline ending at 60 runs
  // through 63. Widening before the addition keeps the sum from wrapping at 32 bits.
  const uint64_t last = uint64_t(timeline.LastFrame()) + 3;
  for (g_frame = 1; g_frame <= last; ++g_frame) {
    // The order carries an input through in one frame: the timeline moves the virtual devices,
    // Poll turns that into events, Update refreshes the players, and PrintPlayers reads the result
    // last.
    timeline.Apply(uint32_t(g_frame));
    devices.Poll(step, true);
    input.Update(step);
    console.Update(step);
    PrintPlayers();
  }
  fflush(stdout);
  // The observer goes before the console it watches. The pads are detached last, so they outlive
  // the device manager that reads them and drives their motors.
  console.SetCommandObserver(nullptr, nullptr);
  console.Shutdown();
  input.Shutdown();
  devices.Shutdown();
  devices.SetEventCallback(nullptr, nullptr);
  timeline.DetachPads();
  // A run that reached the end still gives 1 if errors were logged on the way, which lets a script
  // notice them without reading the output.
  return tool::LoggedErrors() > 0 ? 1 : 0;
}
