#pragma once
// A modal message box: SDL's where a display exists, the error stream where none
// does. Any thread; the box blocks the caller until answered.

namespace platform::messagebox {

enum class Buttons { Ok, OkCancel };
enum class Answer { Ok, Cancel };

// Shows text under caption and waits. Without a display (or when SDL cannot show
// one) the message goes to the error stream and the answer is Ok.
Answer Show(const char* text, const char* caption, Buttons buttons);

// Replaces the real box (tests); null restores it.
using ShowFn = Answer (*)(const char* text, const char* caption, Buttons buttons);
void SetBackend(ShowFn backend);

// Whether a display server is reachable for SDL to draw on.
bool HasDisplay();

}  // namespace platform::messagebox
