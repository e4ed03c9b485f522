#pragma once
// Deleting entities at once is safe only when nothing up the stack holds
// pointers into them: not during a world's component passes, not inside a
// flush, not while a caller walks components it collected. Code that would
// flush at once asks here instead, so every such path follows one rule.
// Main (simulation) thread only.

// While one lives, flushes asked of FlushDeletedEntitiesWhenSafe wait; the
// last one to go runs a waiting flush (when no world's components are ticking).
class DeletionHold {
 public:
  DeletionHold();
  ~DeletionHold();
  DeletionHold(const DeletionHold&) = delete;
  DeletionHold& operator=(const DeletionHold&) = delete;
  static bool IsHeld();
};

// Deletes the queued entities of worlds 0 and 1 (their deleted domains first
// when `cleanupDomains`) now when that is safe; otherwise the flush waits for
// the end of the running step or of the last hold. True when it ran now.
bool FlushDeletedEntitiesWhenSafe(bool cleanupDomains);
// Runs a waiting flush when that is safe now (a world's step ends with it).
void RunDeferredFlush();
// Forgets a waiting flush: a world being deleted deletes its own entities, and
// the other worlds may be gone already.
void DiscardDeferredFlush();
