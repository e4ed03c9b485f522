#include "core/MessageBox.h"

#include "core/Log.h"
#include "platform/MessageBox.h"

namespace {

bool AsksForChoice(unsigned mask) {
  switch (mask) {
    case 3:
    case 5:
    case 7:
    case 17:
    case 19:
    case 21:
    case 23:
      return true;
    default:
      return false;
  }
}

}  // namespace

unsigned ShowMessageBox(const char* text, const char* caption, unsigned buttonMask) {
  const platform::messagebox::Buttons buttons = AsksForChoice(buttonMask)
                                                    ? platform::messagebox::Buttons::OkCancel
                                                    : platform::messagebox::Buttons::Ok;
  return platform::messagebox::Show(text, caption, buttons) == platform::messagebox::Answer::Cancel
             ? kReport_Cancel
             : kReport_Ok;
}
