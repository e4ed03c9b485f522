#pragma once
// Deferred clean-up: functions with their user data, run once in the order added.
// One owner thread; not synchronised.
#include <cstdint>

class CallbackList {
 public:
  using Fn = void (*)(void* user);
  struct Entry {
    Fn fn;
    void* user;
  };

  static CallbackList* Create();
  // Appends one call; a null function is ignored (null ends the array).
  void Add(Fn fn, void* user);
  uint32_t Count() const { return m_count; }
  // Calls every function with its user data in order, then frees the list.
  static void RunAndFree(CallbackList* list);

 private:
  CallbackList() = default;
  uint32_t m_count = 0;
  Entry* m_entries = nullptr;  // ended by a null function
};
