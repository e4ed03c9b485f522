/*
 * Keeps one process-wide hook, replaced whole, which starts with null entries.
 */
#include "core/InputHook.h"

namespace {
InputHook g_inputHook{nullptr, nullptr};
}

void SetInputHook(const InputHook* hook) {
  g_inputHook = hook ? *hook : InputHook{nullptr, nullptr};
}

const InputHook& GetInputHook() { return g_inputHook; }
