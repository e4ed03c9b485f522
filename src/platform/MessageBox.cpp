/*
 * Routes each message to the first outlet that applies: an installed backend, SDL's box when a
 * display is named, or the error stream. The last one cannot ask, so it answers Ok and unattended
 * runs carry on.
 */
#include "platform/MessageBox.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::messagebox {

namespace {

std::atomic<ShowFn> g_backend{nullptr};

void PrintToErrorStream(const char* text, const char* caption) {
  fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
}

}  // namespace

bool HasDisplay() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset. Only the environment is looked at, so Show
  // must still handle SDL failing.
  return (x11 && *x11) || (wayland && *wayland);
}

void SetBackend(ShowFn backend) { g_backend.store(backend); }

Answer Show(const char* text, const char* caption, Buttons buttons) {
  // Loaded once, so a SetBackend on another thread cannot null the pointer between test and call.
  if (ShowFn backend = g_backend.load()) return backend(text, caption, buttons);
  if (!HasDisplay()) {
    PrintToErrorStream(text, caption);
    return Answer::Ok;
  }
  enum { kOkId = 1, kCancelId = 2 };
  const SDL_MessageBoxButtonData okCancel[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kOkId, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kCancelId, "Cancel"},
  };
  // The single button takes both Return and Escape, so either key answers Ok.
  const SDL_MessageBoxButtonData okOnly[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kOkId,
       "OK"},
  };
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = nullptr;  // no owner
  data.title = caption ? caption : "";
  data.message = text ? text : "";
  data.numbuttons = buttons == Buttons::OkCancel ? 2 : 1;
  data.buttons = buttons == Buttons::OkCancel ? okCancel : okOnly;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    // The display refused (no server after all, or no message system): say it anyway.
    PrintToErrorStream(text, caption);
    return Answer::Ok;
  }
  // Closing the box without a button counts as cancelling it.
  return pressed == kOkId ? Answer::Ok : Answer::Cancel;
}

}  // namespace platform::messagebox
