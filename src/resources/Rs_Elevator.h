#pragma once
// How a device thread chooses its next request: the most urgent one (of those,
// the first that came), or in elevator mode a sweep through the keys (which group
// requests by file and by position in it) within the most urgent priority. On
// the disc, once the priority drops, nearby asset reads are still finished for a
// short window. One object a device thread; the caller holds the device lock
// around Take.
#include <cstdint>

#include "resources/Rs_IoQueue.h"

// Whether device threads sweep in key order (the "UseElevatorIo" setting; off
// unless set). Read by the device threads each time they choose.
void Rs_SetElevatorIo(bool on);
bool Rs_UseElevatorIo();

struct Rs_Elevator {
  using Tree = Rs_IoQueue;
  using Node = Rs_IoQueueNode;

  // Key and priority of the last request taken in elevator mode.
  uint64_t lastKey = 0;
  uint32_t lastPriority = 0;
  // Time-stamp deadline of the disc's window of nearby asset reads, and whether
  // the window reopens after the coming request.
  uint64_t deadline = 0;
  bool reopenWindow = false;
  uint64_t windowTicks = 0;  // 40 ms of time-stamp ticks

  // Chooses and unlinks the next request of `tree` (null when it is empty).
  // `now` is the time-stamp counter.
  Node* Take(Tree& tree, int32_t device, bool elevator, uint64_t now);
  // After the request: the window reopens from now when the last choice asked it to.
  void AfterRequest(uint64_t now);

  static bool IsAssetKey(uint64_t key) { return (key >> 61) == 1; }
};
