/*
 * Keeps one process-wide list of dialogs, each holding its own copies of the two strings, and
 * looks up system line text in a table that a caller installs.
 */
#include "ui/SystemDialogQueue.h"

namespace {
const Array<String>* g_systemTable = nullptr;
}  // namespace

SystemDialogQueue& SystemDialogQueue::Instance() {
  static SystemDialogQueue queue;
  return queue;
}

void SystemDialogQueue::Push(const char* message, const char* text, int value, void* user,
                             Callback callback) {
  Dialog* dialog = new (kMem_Flash) Dialog;
  dialog->message.Assign(message ? message : "");
  dialog->text.Assign(text ? text : "");
  dialog->value = value;
  dialog->user = user;
  dialog->callback = callback;
  m_dialogs.Add(dialog);
}

// Deletes the queued dialogs without calling their callbacks.
void SystemDialogQueue::Clear() {
  for (Dialog* dialog : m_dialogs) delete dialog;
  m_dialogs.Free();
}

const Array<String>* SystemLineCodes::Get() { return g_systemTable; }

// Only the pointer is kept, so the table must outlive its use here.
void SystemLineCodes::Install(const Array<String>* table) { g_systemTable = table; }

const char* SystemLineCodes::GetText(int code) {
  // A negative code is no system line code either; the table is never indexed with it.
  if (!g_systemTable || code < 0 || code > kHighestCode) return "<missing system linecode>";
  // With 10 entries, code 9 is the last that reaches the table.
  if (uint32_t(code) >= g_systemTable->Count()) return "<unknown linecode>";
  return (*g_systemTable)[uint32_t(code)].CStr();
}
