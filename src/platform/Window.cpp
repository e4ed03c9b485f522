#include "platform/Window.h"

#include <SDL2/SDL.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Input.h"

// No heap here: the window slots, the queue and the tables are static, so the layer
// adds nothing to the engine's allocation counts.
namespace platform::window {

struct Window {
  SDL_Window* sdl;
  uint32_t id;
  WindowProc proc;
  bool alive;
};

namespace {

constexpr int kMaxWindows = 4;
constexpr int kQueueSize = 1024;

Window g_windows[kMaxWindows];
int g_liveWindows = 0;
bool g_videoUp = false;
const char* g_lastError = "";

std::mutex g_queueLock;
Message g_queue[kQueueSize];
int g_queueHead = 0;
int g_queueCount = 0;
// Quit and close requests that found the queue full wait here, and go in as soon as
// a message leaves it: they are never dropped. Other messages that do not fit are.
bool g_quitWaiting = false;
uint64_t g_quitCode = 0;
bool g_closeWaiting[kMaxWindows];
uint32_t g_droppedMessages = 0;

// Held keys by virtual key, updated as key messages leave the queue.
bool g_keyDown[256];

struct KeyName {
  uint16_t usage;  // SDL scan code = USB HID usage
  uint8_t vk;
  uint8_t scan;   // set 1, no extended prefix
  bool extended;  // sent with the extended prefix (bit 24 of the message)
};

// Letters and digits are filled in by code; this lists the rest.
const KeyName kKeys[] = {
    {SDL_SCANCODE_RETURN, kVK_Return, 0x1C, false},
    {SDL_SCANCODE_ESCAPE, kVK_Escape, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, kVK_Back, 0x0E, false},
    {SDL_SCANCODE_TAB, kVK_Tab, 0x0F, false},
    {SDL_SCANCODE_SPACE, kVK_Space, 0x39, false},
    {SDL_SCANCODE_MINUS, kVK_OemMinus, 0x0C, false},
    {SDL_SCANCODE_EQUALS, kVK_OemPlus, 0x0D, false},
    {SDL_SCANCODE_LEFTBRACKET, kVK_Oem4, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, kVK_Oem6, 0x1B, false},
    {SDL_SCANCODE_BACKSLASH, kVK_Oem5, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, kVK_Oem5, 0x2B, false},
    {SDL_SCANCODE_SEMICOLON, kVK_Oem1, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, kVK_Oem7, 0x28, false},
    {SDL_SCANCODE_GRAVE, kVK_Oem3, 0x29, false},
    {SDL_SCANCODE_COMMA, kVK_OemComma, 0x33, false},
    {SDL_SCANCODE_PERIOD, kVK_OemPeriod, 0x34, false},
    {SDL_SCANCODE_SLASH, kVK_Oem2, 0x35, false},
    {SDL_SCANCODE_CAPSLOCK, kVK_Capital, 0x3A, false},
    {SDL_SCANCODE_F1, kVK_F1 + 0, 0x3B, false},
    {SDL_SCANCODE_F2, kVK_F1 + 1, 0x3C, false},
    {SDL_SCANCODE_F3, kVK_F1 + 2, 0x3D, false},
    {SDL_SCANCODE_F4, kVK_F1 + 3, 0x3E, false},
    {SDL_SCANCODE_F5, kVK_F1 + 4, 0x3F, false},
    {SDL_SCANCODE_F6, kVK_F1 + 5, 0x40, false},
    {SDL_SCANCODE_F7, kVK_F1 + 6, 0x41, false},
    {SDL_SCANCODE_F8, kVK_F1 + 7, 0x42, false},
    {SDL_SCANCODE_F9, kVK_F1 + 8, 0x43, false},
    {SDL_SCANCODE_F10, kVK_F1 + 9, 0x44, false},
    {SDL_SCANCODE_F11, kVK_F11, 0x57, false},
    {SDL_SCANCODE_F12, kVK_F12, 0x58, false},
    {SDL_SCANCODE_PRINTSCREEN, kVK_Snapshot, 0x54, true},
    {SDL_SCANCODE_SCROLLLOCK, kVK_Scroll, 0x46, false},
    {SDL_SCANCODE_PAUSE, kVK_Pause, 0x45, false},
    {SDL_SCANCODE_INSERT, kVK_Insert, 0x52, true},
    {SDL_SCANCODE_HOME, kVK_Home, 0x47, true},
    {SDL_SCANCODE_PAGEUP, kVK_Prior, 0x49, true},
    {SDL_SCANCODE_DELETE, kVK_Delete, 0x53, true},
    {SDL_SCANCODE_END, kVK_End, 0x4F, true},
    {SDL_SCANCODE_PAGEDOWN, kVK_Next, 0x51, true},
    {SDL_SCANCODE_RIGHT, kVK_Right, 0x4D, true},
    {SDL_SCANCODE_LEFT, kVK_Left, 0x4B, true},
    {SDL_SCANCODE_DOWN, kVK_Down, 0x50, true},
    {SDL_SCANCODE_UP, kVK_Up, 0x48, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, kVK_NumLock, 0x45, false},
    {SDL_SCANCODE_KP_DIVIDE, kVK_Divide, 0x35, true},
    {SDL_SCANCODE_KP_MULTIPLY, kVK_Multiply, 0x37, false},
    {SDL_SCANCODE_KP_MINUS, kVK_Subtract, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, kVK_Add, 0x4E, false},
    {SDL_SCANCODE_KP_ENTER, kVK_Return, 0x1C, true},
    {SDL_SCANCODE_KP_1, kVK_Numpad0 + 1, 0x4F, false},
    {SDL_SCANCODE_KP_2, kVK_Numpad0 + 2, 0x50, false},
    {SDL_SCANCODE_KP_3, kVK_Numpad0 + 3, 0x51, false},
    {SDL_SCANCODE_KP_4, kVK_Numpad0 + 4, 0x4B, false},
    {SDL_SCANCODE_KP_5, kVK_Numpad0 + 5, 0x4C, false},
    {SDL_SCANCODE_KP_6, kVK_Numpad0 + 6, 0x4D, false},
    {SDL_SCANCODE_KP_7, kVK_Numpad0 + 7, 0x47, false},
    {SDL_SCANCODE_KP_8, kVK_Numpad0 + 8, 0x48, false},
    {SDL_SCANCODE_KP_9, kVK_Numpad0 + 9, 0x49, false},
    {SDL_SCANCODE_KP_0, kVK_Numpad0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, kVK_Decimal, 0x53, false},
    {SDL_SCANCODE_NONUSBACKSLASH, kVK_Oem102, 0x56, false},
    {SDL_SCANCODE_APPLICATION, kVK_Apps, 0x5D, true},
    {SDL_SCANCODE_LCTRL, kVK_LControl, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, kVK_LShift, 0x2A, false},
    {SDL_SCANCODE_LALT, kVK_LMenu, 0x38, false},
    {SDL_SCANCODE_LGUI, kVK_LWin, 0x5B, true},
    {SDL_SCANCODE_RCTRL, kVK_RControl, 0x1D, true},
    {SDL_SCANCODE_RSHIFT, kVK_RShift, 0x36, false},
    {SDL_SCANCODE_RALT, kVK_RMenu, 0x38, true},
    {SDL_SCANCODE_RGUI, kVK_RWin, 0x5C, true},
};

// Set-1 codes of the letters A..Z and the digits 1..9, 0 in keyboard order.
const uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct Tables {
  uint8_t vkFromUsage[SDL_NUM_SCANCODES] = {};
  uint8_t scanFromVk[256] = {};
  uint8_t keyCodeFromVk[256] = {};
  bool extended[SDL_NUM_SCANCODES] = {};
  Tables() {
    for (int i = 0; i < 26; ++i) {
      vkFromUsage[SDL_SCANCODE_A + i] = uint8_t('A' + i);
      scanFromVk['A' + i] = kLetterScan[i];
    }
    for (int i = 0; i < 10; ++i) {  // SDL orders the digits 1..9, 0 like the keyboard
      const uint8_t vk = uint8_t(i == 9 ? '0' : '1' + i);
      vkFromUsage[SDL_SCANCODE_1 + i] = vk;
      scanFromVk[vk] = uint8_t(0x02 + i);
    }
    for (const KeyName& k : kKeys) {
      vkFromUsage[k.usage] = k.vk;
      extended[k.usage] = k.extended;
      if (!scanFromVk[k.vk]) scanFromVk[k.vk] = k.scan;
    }
    scanFromVk[kVK_Shift] = 0x2A;
    scanFromVk[kVK_Control] = 0x1D;
    scanFromVk[kVK_Menu] = 0x38;
    // The input devices' key code: an extended key whose plain code another key
    // already gives (the arrows and the block above them against the keypad, right
    // Alt and Ctrl against the left ones, keypad divide against the slash) adds 0x80.
    // A virtual key some plain key also gives (both Enters) keeps the plain code.
    bool plainCode[128] = {}, plainVk[256] = {}, extendedVk[256] = {};
    for (int u = 0; u < SDL_NUM_SCANCODES; ++u)
      if (vkFromUsage[u]) (extended[u] ? extendedVk : plainVk)[vkFromUsage[u]] = true;
    for (int vk = 0; vk < 256; ++vk)
      if (plainVk[vk]) plainCode[scanFromVk[vk] & 0x7F] = true;
    for (int vk = 0; vk < 256; ++vk) {
      keyCodeFromVk[vk] = scanFromVk[vk];
      if (extendedVk[vk] && !plainVk[vk] && plainCode[scanFromVk[vk] & 0x7F])
        keyCodeFromVk[vk] |= 0x80;
    }
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

Window* FindWindow(uint32_t id) {
  for (Window& w : g_windows)
    if (w.alive && w.id == id) return &w;
  return nullptr;
}

void AddLocked(const Message& m) {
  g_queue[(g_queueHead + g_queueCount) % kQueueSize] = m;
  ++g_queueCount;
}

// Moves the waiting requests into the room a taken message left, in arrival order
// relative to everything after them (nothing else gets in while they wait).
void AdmitWaitingLocked() {
  for (int i = 0; i < kMaxWindows && g_queueCount < kQueueSize; ++i) {
    if (!g_closeWaiting[i]) continue;
    g_closeWaiting[i] = false;
    AddLocked(Message{&g_windows[i], kMsg_Close, 0, 0});
  }
  if (g_quitWaiting && g_queueCount < kQueueSize) {
    g_quitWaiting = false;
    AddLocked(Message{nullptr, kMsg_Quit, g_quitCode, 0});
  }
}

bool AnyWaitingLocked() {
  if (g_quitWaiting) return true;
  for (bool waiting : g_closeWaiting)
    if (waiting) return true;
  return false;
}

bool Push(const Message& m) {
  std::lock_guard<std::mutex> lock(g_queueLock);
  if (g_queueCount < kQueueSize && !AnyWaitingLocked()) {
    AddLocked(m);
    return true;
  }
  if (m.message == kMsg_Quit) {
    g_quitWaiting = true;
    g_quitCode = m.wParam;
    return true;
  }
  if (m.message == kMsg_Close && m.window >= g_windows && m.window < g_windows + kMaxWindows) {
    g_closeWaiting[m.window - g_windows] = true;
    return true;
  }
  ++g_droppedMessages;
  // The first drop and then every doubling, so a flood cannot flood the log too.
  if ((g_droppedMessages & (g_droppedMessages - 1)) == 0)
    fprintf(stderr, "Window message queue full: message 0x%04x dropped (%u so far)\n", m.message,
            g_droppedMessages);
  return false;
}

// Set by the termination handler; the gathering turns it into close requests once.
volatile sig_atomic_t g_termination = 0;
bool g_terminationAnswered = false;

void OnTermination(int signal) {
  if (g_termination) {
    // Asked twice: the user means now.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    raise(signal);
    return;
  }
  g_termination = 1;
}

void InstallTerminationHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = &OnTermination;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// The video system and its OpenGL library stay loaded until the process ends: the
// graphics driver keeps blocks of its own, and unloading it would strand them.
bool VideoUp() {
  if (g_videoUp) return true;
  // Closing the window is the window's own message; no separate quit event.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Termination signals are ours: SDL would turn them into an event that nothing
  // reads until the frame loop runs.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_lastError = SDL_GetError();
    return false;
  }
  g_videoUp = true;
  // Held once for good; without OpenGL, windows are made without it.
  SDL_GL_LoadLibrary(nullptr);
  return true;
}

int64_t KeyLParam(const SDL_KeyboardEvent& key, bool alt) {
  const Tables& t = GetTables();
  const uint32_t vk = t.vkFromUsage[key.keysym.scancode];
  uint32_t l = 1;  // repeat count
  l |= VirtualKeyToScanCode(vk) << 16;
  if (t.extended[key.keysym.scancode]) l |= 1u << 24;
  if (alt) l |= 1u << 29;
  if (key.type == SDL_KEYUP || key.repeat) l |= 1u << 30;
  if (key.type == SDL_KEYUP) l |= 1u << 31;
  return int64_t(int32_t(l));  // the 32-bit word, sign-extended
}

void TranslateKey(const SDL_KeyboardEvent& key, Message* out, int* count) {
  const uint32_t vk = GetTables().vkFromUsage[key.keysym.scancode];
  Window* w = FindWindow(key.windowID);
  if (!vk || !w) return;
  const bool down = key.type == SDL_KEYDOWN;
  const bool isAlt = vk == kVK_LMenu || vk == kVK_RMenu;
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0 || (isAlt && down);
  const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
  // Alt with Ctrl is AltGr: plain keys, as the desktop gives them.
  const bool system = (alt && !ctrl) || isAlt || vk == kVK_F10;
  const uint32_t msg =
      system ? (down ? kMsg_SysKeyDown : kMsg_SysKeyUp) : (down ? kMsg_KeyDown : kMsg_KeyUp);
  out[(*count)++] = Message{w, msg, vk, KeyLParam(key, alt)};
}

// Left, right, middle, then the side buttons; -1 for any other.
int MouseButtonIndex(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    case SDL_BUTTON_X1:
      return 3;
    case SDL_BUTTON_X2:
      return 4;
    default:
      return -1;
  }
}

// Turns everything SDL has into messages; the mouse goes to the input layer. Size changes of one
// gathering are framed by one enter/exit pair, so the frame resizes once for the lot.
void Gather() {
  if (g_termination && !g_terminationAnswered) {
    g_terminationAnswered = true;
    Message close[kMaxWindows];
    int count = 0;
    for (Window& w : g_windows)
      if (w.alive) close[count++] = Message{&w, kMsg_Close, 0, 0};
    for (int i = 0; i < count; ++i) Push(close[i]);
    // Without a window nothing else would end the loop.
    if (count == 0) Push(Message{nullptr, kMsg_Quit, 0, 0});
  }
  if (!g_videoUp) return;
  SDL_PumpEvents();
  constexpr int kBatch = 64;
  SDL_Event events[kBatch];
  Message out[kBatch + kMaxWindows + 1];  // one event adds at most kMaxWindows messages
  Window* sized = nullptr;
  for (;;) {
    const int n = SDL_PeepEvents(events, kBatch, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (n <= 0) break;
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const SDL_Event& e = events[i];
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        TranslateKey(e.key, out, &count);
      } else if (e.type == SDL_MOUSEMOTION) {
        platform::input::AddMouseMotion(float(e.motion.xrel), float(e.motion.yrel));
      } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        platform::input::SetMouseButton(MouseButtonIndex(e.button.button),
                                        e.type == SDL_MOUSEBUTTONDOWN);
      } else if (e.type == SDL_MOUSEWHEEL) {
        const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        platform::input::AddMouseWheel(notches);
      } else if (e.type == SDL_QUIT) {
        // An interrupt from the terminal: ask every window to close.
        for (Window& w : g_windows)
          if (w.alive) out[count++] = Message{&w, kMsg_Close, 0, 0};
      } else if (e.type == SDL_WINDOWEVENT) {
        Window* w = FindWindow(e.window.windowID);
        if (!w) continue;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            out[count++] = Message{w, kMsg_Close, 0, 0};
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            out[count++] = Message{w, kMsg_ActivateApp, 1, 0};
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            out[count++] = Message{w, kMsg_ActivateApp, 0, 0};
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (!sized) {
              sized = w;
              out[count++] = Message{w, kMsg_EnterSizeMove, 0, 0};
            }
            out[count++] = Message{w, kMsg_Size, 0,
                                   int64_t((uint32_t(e.window.data2) & 0xFFFF) << 16 |
                                           (uint32_t(e.window.data1) & 0xFFFF))};
            break;
          default:
            break;
        }
      }
      if (count >= kBatch) {
        for (int k = 0; k < count; ++k) Push(out[k]);
        count = 0;
      }
    }
    for (int k = 0; k < count; ++k) Push(out[k]);
  }
  if (sized) Push(Message{sized, kMsg_ExitSizeMove, 0, 0});
}

void NoteKey(const Message& m) {
  const bool down = m.message == kMsg_KeyDown || m.message == kMsg_SysKeyDown;
  const bool up = m.message == kMsg_KeyUp || m.message == kMsg_SysKeyUp;
  if ((down || up) && m.wParam < 256) g_keyDown[m.wParam] = down;
}

void PushSdl(SDL_Event& e) {
  if (!g_videoUp) return;
  SDL_PushEvent(&e);
}

}  // namespace

bool Startup() {
  InstallTerminationHandlers();
  return VideoUp();
}

bool TerminationRequested() { return g_termination != 0; }

Window* CreateWindow(const char* title, int clientWidth, int clientHeight, WindowProc proc) {
  if (clientWidth <= 0 || clientHeight <= 0 || !proc) {
    g_lastError = "window size must be positive and a procedure given";
    return nullptr;
  }
  Window* slot = nullptr;
  for (Window& w : g_windows)
    if (!w.alive) {
      slot = &w;
      break;
    }
  if (!slot) {
    g_lastError = "too many windows";
    return nullptr;
  }
  if (!VideoUp()) return nullptr;
  const uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
  SDL_Window* sdl = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     clientWidth, clientHeight, flags | SDL_WINDOW_OPENGL);
  if (!sdl) {
    // No OpenGL where the driver has none; the window still serves everything else.
    sdl = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, clientWidth,
                           clientHeight, flags);
  }
  if (!sdl) {
    g_lastError = SDL_GetError();
    return nullptr;
  }
  *slot = Window{sdl, SDL_GetWindowID(sdl), proc, true};
  ++g_liveWindows;
  return slot;
}

void ShowWindow(Window* window) {
  if (IsWindow(window)) SDL_ShowWindow(window->sdl);
}

bool DestroyWindow(Window* window) {
  if (!IsWindow(window)) return false;
  window->proc(window, kMsg_Destroy, 0, 0);
  if (SDL_GetWindowGrab(window->sdl)) SDL_SetWindowGrab(window->sdl, SDL_FALSE);
  SDL_DestroyWindow(window->sdl);
  window->alive = false;
  window->sdl = nullptr;
  --g_liveWindows;
  return true;
}

bool IsWindow(Window* window) {
  return window && window >= g_windows && window < g_windows + kMaxWindows && window->alive;
}

void Shutdown() {
  if (g_liveWindows > 0) return;
  memset(g_keyDown, 0, sizeof g_keyDown);
  std::lock_guard<std::mutex> lock(g_queueLock);
  g_queueHead = g_queueCount = 0;
  g_quitWaiting = false;
  memset(g_closeWaiting, 0, sizeof g_closeWaiting);
}

const char* LastError() { return g_lastError; }

void* NativeHandle(Window* window) { return IsWindow(window) ? window->sdl : nullptr; }

static bool TakeFront(Message* out, bool remove) {
  std::lock_guard<std::mutex> lock(g_queueLock);
  if (g_queueCount == 0) return false;
  *out = g_queue[g_queueHead];
  if (remove) {
    g_queueHead = (g_queueHead + 1) % kQueueSize;
    --g_queueCount;
    AdmitWaitingLocked();
    NoteKey(*out);
  }
  return true;
}

bool PeekMessage(Message* out, bool remove) {
  if (TakeFront(out, remove)) return true;
  Gather();
  return TakeFront(out, remove);
}

int64_t DispatchMessage(const Message& message) {
  if (message.message == kMsg_Quit || !IsWindow(message.window)) return 0;
  return message.window->proc(message.window, message.message, message.wParam, message.lParam);
}

bool PostMessage(Window* window, uint32_t message, uint64_t wParam, int64_t lParam) {
  return Push(Message{window, message, wParam, lParam});
}

void PostQuitMessage(int exitCode) { Push(Message{nullptr, kMsg_Quit, uint64_t(exitCode), 0}); }

uint32_t DroppedMessageCount() {
  std::lock_guard<std::mutex> lock(g_queueLock);
  return g_droppedMessages;
}

int64_t SendMessage(Window* window, uint32_t message, uint64_t wParam, int64_t lParam) {
  return IsWindow(window) ? window->proc(window, message, wParam, lParam) : 0;
}

int64_t DefWindowProc(Window* window, uint32_t message, uint64_t wParam, int64_t) {
  if (message == kMsg_Close) {
    DestroyWindow(window);
  } else if (message == kMsg_SysKeyDown && wParam == kVK_F4) {
    SendMessage(window, kMsg_Close, 0, 0);
  }
  return 0;
}

void ShowCursor(bool show) {
  if (g_videoUp) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void ClipCursor(Window* window) {
  for (Window& w : g_windows)
    if (w.alive) SDL_SetWindowGrab(w.sdl, &w == window ? SDL_TRUE : SDL_FALSE);
}

bool GetClientSize(Window* window, int* width, int* height) {
  if (!IsWindow(window)) return false;
  SDL_GetWindowSize(window->sdl, width, height);
  return true;
}

bool SetClientSize(Window* window, int width, int height) {
  if (!IsWindow(window) || width <= 0 || height <= 0) return false;
  SDL_SetWindowSize(window->sdl, width, height);
  return true;
}

bool KeyIsDown(uint32_t virtualKey) {
  switch (virtualKey) {
    case kVK_Shift:
      return g_keyDown[kVK_LShift] || g_keyDown[kVK_RShift] || g_keyDown[kVK_Shift];
    case kVK_Control:
      return g_keyDown[kVK_LControl] || g_keyDown[kVK_RControl] || g_keyDown[kVK_Control];
    case kVK_Menu:
      return g_keyDown[kVK_LMenu] || g_keyDown[kVK_RMenu] || g_keyDown[kVK_Menu];
    default:
      return virtualKey < 256 && g_keyDown[virtualKey];
  }
}

uint32_t VirtualKeyToScanCode(uint32_t virtualKey) {
  return virtualKey < 256 ? GetTables().scanFromVk[virtualKey] : 0;
}

uint32_t VirtualKeyToKeyCode(uint32_t virtualKey) {
  return virtualKey < 256 ? GetTables().keyCodeFromVk[virtualKey] : 0;
}

uint32_t VirtualKeyFromUsage(uint32_t usage) {
  return usage < SDL_NUM_SCANCODES ? GetTables().vkFromUsage[usage] : 0;
}

void InjectKey(Window* window, uint32_t usage, bool down, uint32_t modifiers) {
  if (!IsWindow(window) || usage >= SDL_NUM_SCANCODES) return;
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window->id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_Scancode(usage);
  e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(usage));
  uint16_t mod = 0;
  if (modifiers & kMod_Shift) mod |= KMOD_LSHIFT;
  if (modifiers & kMod_Ctrl) mod |= KMOD_LCTRL;
  if (modifiers & kMod_Alt) mod |= KMOD_LALT;
  e.key.keysym.mod = mod;
  PushSdl(e);
}

static void InjectWindowEvent(Window* window, uint8_t event, int data1, int data2) {
  if (!IsWindow(window)) return;
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window->id;
  e.window.event = event;
  e.window.data1 = data1;
  e.window.data2 = data2;
  PushSdl(e);
}

void InjectResize(Window* window, int width, int height) {
  InjectWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, width, height);
}

void InjectClose(Window* window) { InjectWindowEvent(window, SDL_WINDOWEVENT_CLOSE, 0, 0); }

void InjectFocus(Window* window, bool focused) {
  InjectWindowEvent(window, focused ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST, 0,
                    0);
}

}  // namespace platform::window
