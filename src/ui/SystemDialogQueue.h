#pragma once
// Modal system dialogs waiting to be shown, oldest first. The user interface takes
// them off the front; until it exists, tools print them. One queue a process
// (in-process peers keep one each). Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

class SystemDialogQueue {
 public:
  // Called with the dialog's user data and the button chosen.
  using Callback = void (*)(void* user, int choice);

  struct Dialog {
    String message{kMem_Flash};
    String text{kMem_Flash};
    int value = 0;
    void* user = nullptr;
    Callback callback = nullptr;
  };

  SystemDialogQueue() = default;
  ~SystemDialogQueue() { Clear(); }
  SystemDialogQueue(const SystemDialogQueue&) = delete;
  SystemDialogQueue& operator=(const SystemDialogQueue&) = delete;

  // The process's queue.
  static SystemDialogQueue& Instance();

  // Queues a dialog with copies of the texts (null reads as empty).
  void Push(const char* message, const char* text, int value, void* user, Callback callback);
  // Frees every queued dialog.
  void Clear();
  uint32_t Count() const { return m_dialogs.Count(); }
  const Dialog& At(uint32_t index) const { return *m_dialogs[index]; }

 private:
  Array<Dialog*> m_dialogs{kMem_Flash};
};

// Line codes of the system table this code shows.
enum SystemLineCode : int {
  kLC_TitleWarning = 12,
  kLC_TitleError = 13,
  kLC_TitleConfirm = 14,
  kLC_WarningBackToMenuLoseProgress = 27,
  kLC_ErrorDesync = 58,
  kLC_ErrorSaveDataRead = 60,
  kLC_ErrorSaveDataCorrupt = 61,
  kLC_ErrorSaveDeviceNotFound = 63,
  kLC_ErrorSaveDataNotFound = 64,
  kLC_ErrorSaveDataAccess = 65,
  kLC_ErrorSaveDeviceRemoved = 66,
  kLC_ErrorSaveNoFreeSpace = 67,
  kLC_ErrorSaveCorruptDelete = 68,
  kLC_ErrorSaveIncompatible = 69,
  kLC_ErrorSaveNotRead = 70,
  kLC_ErrorSaveDataOwnerWrite = 71,
  kLC_SaveNotice = 77,
  kLC_AutoSaveNotice = 78,
};

// The system line-code table "StringTable/System": entry i is the text of system
// line code i. Until a table is installed every text is the missing-code text.
class SystemLineCodes {
 public:
  static constexpr int kHighestCode = 123;

  // The installed table, or null. The table stays the caller's.
  static const Array<String>* Get();
  static void Install(const Array<String>* table);
  // "<missing system linecode>" without a table or for a code outside 0 to 123,
  // "<unknown linecode>" for a code past the table's end.
  static const char* GetText(int code);
};
