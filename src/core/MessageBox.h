#pragma once
// The message box behind the application's report handler. Any thread.

// Shows text under caption; OK and Cancel when the button mask asks for a choice
// (3, 5, 7, 17, 19, 21 or 23), OK alone otherwise. Answers kReport_Cancel (16)
// when cancelled, kReport_Ok (1) otherwise, also when no display exists and the
// message goes to the error stream.
unsigned ShowMessageBox(const char* text, const char* caption, unsigned buttonMask);
