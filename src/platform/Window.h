#pragma once
// The application window over SDL2, shaped as a message-driven window: system events
// become messages in one queue, which the main thread takes out and hands to the
// window's procedure. Everything here runs on the main thread, except PostMessage and
// PostQuitMessage, which any thread may call.
#include <cstdint>

namespace platform::window {

// Message codes keep the classic desktop numbering, so hooks can compare them.
enum : uint32_t {
  kMsg_None = 0x0000,
  kMsg_Destroy = 0x0002,
  kMsg_Size = 0x0005,  // lParam: height << 16 | width
  kMsg_Close = 0x0010,
  kMsg_Quit = 0x0012,         // wParam: exit code; never dispatched
  kMsg_ActivateApp = 0x001C,  // wParam: 1 active, 0 inactive
  kMsg_KeyDown = 0x0100,      // wParam: virtual key; lParam: repeat, scan code, flags
  kMsg_KeyUp = 0x0101,
  kMsg_SysKeyDown = 0x0104,  // a key pressed while Alt is held (without Ctrl), or F10
  kMsg_SysKeyUp = 0x0105,
  kMsg_EnterSizeMove = 0x0231,
  kMsg_ExitSizeMove = 0x0232,
};

// Virtual-key codes in the classic desktop numbering. Letters and digits are their
// upper-case ASCII codes. Modifier keys arrive with their left/right codes.
enum : uint32_t {
  kVK_Back = 0x08,
  kVK_Tab = 0x09,
  kVK_Return = 0x0D,
  kVK_Shift = 0x10,
  kVK_Control = 0x11,
  kVK_Menu = 0x12,
  kVK_Pause = 0x13,
  kVK_Capital = 0x14,
  kVK_Escape = 0x1B,
  kVK_Space = 0x20,
  kVK_Prior = 0x21,
  kVK_Next = 0x22,
  kVK_End = 0x23,
  kVK_Home = 0x24,
  kVK_Left = 0x25,
  kVK_Up = 0x26,
  kVK_Right = 0x27,
  kVK_Down = 0x28,
  kVK_Snapshot = 0x2C,
  kVK_Insert = 0x2D,
  kVK_Delete = 0x2E,
  kVK_LWin = 0x5B,
  kVK_RWin = 0x5C,
  kVK_Apps = 0x5D,
  kVK_Numpad0 = 0x60,
  kVK_Multiply = 0x6A,
  kVK_Add = 0x6B,
  kVK_Subtract = 0x6D,
  kVK_Decimal = 0x6E,
  kVK_Divide = 0x6F,
  kVK_F1 = 0x70,
  kVK_F4 = 0x73,
  kVK_F10 = 0x79,
  kVK_F11 = 0x7A,
  kVK_F12 = 0x7B,
  kVK_NumLock = 0x90,
  kVK_Scroll = 0x91,
  kVK_LShift = 0xA0,
  kVK_RShift = 0xA1,
  kVK_LControl = 0xA2,
  kVK_RControl = 0xA3,
  kVK_LMenu = 0xA4,
  kVK_RMenu = 0xA5,
  kVK_Oem1 = 0xBA,
  kVK_OemPlus = 0xBB,
  kVK_OemComma = 0xBC,
  kVK_OemMinus = 0xBD,
  kVK_OemPeriod = 0xBE,
  kVK_Oem2 = 0xBF,
  kVK_Oem3 = 0xC0,
  kVK_Oem4 = 0xDB,
  kVK_Oem5 = 0xDC,
  kVK_Oem6 = 0xDD,
  kVK_Oem7 = 0xDE,
  kVK_Oem102 = 0xE2,
};

// Modifier bits for InjectKey.
enum : uint32_t { kMod_Shift = 1, kMod_Ctrl = 2, kMod_Alt = 4 };

struct Window;

// Returns what the message's sender gets back (0 when nothing in particular).
using WindowProc = int64_t (*)(Window* window, uint32_t message, uint64_t wParam, int64_t lParam);

struct Message {
  Window* window;  // null for kMsg_Quit
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// Starts the video system and loads its OpenGL library ahead of the first window;
// false when there is no video. CreateWindow starts it too when needed. Installs
// the termination handlers first (see TerminationRequested).
bool Startup();
// True once SIGTERM or SIGINT arrived after Startup. The next gathering of messages
// asks every window to close, as a user closing them would, so the program ends in
// order from wherever it was; start-up checks it between its stages. A second such
// signal ends the process at once. Any thread.
bool TerminationRequested();
// A hidden window of the given client size, centred on the desktop, able to carry an
// OpenGL context; null on failure (LastError says why).
Window* CreateWindow(const char* title, int clientWidth, int clientHeight, WindowProc proc);
void ShowWindow(Window* window);
// Sends kMsg_Destroy to the procedure, then closes the window. False for a dead window.
bool DestroyWindow(Window* window);
bool IsWindow(Window* window);
// Forgets queued messages and held keys once no window is left. The video system
// and its graphics driver stay loaded until the process ends.
void Shutdown();
const char* LastError();
// The SDL_Window behind it, for the graphics device.
void* NativeHandle(Window* window);

// Takes the oldest message (or only looks at it when remove is false); when the
// queue is empty, first gathers what the system has. False when nothing waits.
// All size changes gathered at once arrive between one kMsg_EnterSizeMove and one
// kMsg_ExitSizeMove, as a frame drag does.
bool PeekMessage(Message* out, bool remove);
// Calls the procedure of the message's window; 0 for a dead window or a quit message.
int64_t DispatchMessage(const Message& message);
// Queues a message; false when the queue is full (the drop is counted and logged).
// Quit and close messages are never dropped: when the queue is full they wait and
// join it as soon as a message leaves.
bool PostMessage(Window* window, uint32_t message, uint64_t wParam, int64_t lParam);
void PostQuitMessage(int exitCode);
// Messages dropped for a full queue since the program started.
uint32_t DroppedMessageCount();
// Calls the procedure at once.
int64_t SendMessage(Window* window, uint32_t message, uint64_t wParam, int64_t lParam);
// What a window does with a message its procedure leaves alone: close destroys the
// window, Alt+F4 closes it; everything else is ignored.
int64_t DefWindowProc(Window* window, uint32_t message, uint64_t wParam, int64_t lParam);

void ShowCursor(bool show);
// Keeps the mouse inside the window; null releases it.
void ClipCursor(Window* window);
bool GetClientSize(Window* window, int* width, int* height);
bool SetClientSize(Window* window, int width, int height);

// Whether a key is held, as of the last key message taken from the queue. kVK_Shift,
// kVK_Control and kVK_Menu answer for either side.
bool KeyIsDown(uint32_t virtualKey);
// Keyboard scan code (set 1, without the extended prefix) of a virtual key; 0 if none.
uint32_t VirtualKeyToScanCode(uint32_t virtualKey);
// The key code the input devices use (DirectInput numbering): the scan code, plus 0x80
// for an extended key whose plain scan code another key gives (the arrows and the
// block above them, right Alt and Ctrl, keypad divide); 0 if none.
uint32_t VirtualKeyToKeyCode(uint32_t virtualKey);
// Virtual key of a USB HID keyboard usage code (SDL's scan codes); 0 if none.
uint32_t VirtualKeyFromUsage(uint32_t usage);

// System events as a user would make them, for tests and automatic runs: they pass
// through the same translation as real ones at the next gathering.
void InjectKey(Window* window, uint32_t usage, bool down, uint32_t modifiers);
void InjectResize(Window* window, int width, int height);
void InjectClose(Window* window);
void InjectFocus(Window* window, bool focused);

}  // namespace platform::window
