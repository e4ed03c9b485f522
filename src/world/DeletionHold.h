#pragma once
// Deleting entities at once is safe only when nothing up the stack holds
// pointers into them: not during a world's component passes, not inside a
// flush, not while a caller walks components it collected. Code that would
// flush at once asks here instead, so every such path follows one rule.
// Main (simulation) thread only.

namespace deletion_detail {
// Holds alive, and whether a flush waits for them to go.
extern int g_holds;
extern bool g_pending;
}  // namespace deletion_detail

// Runs a waiting flush when that is safe now (a world's step ends with it).
void RunDeferredFlush();

// While one lives, flushes asked of FlushDeletedEntitiesWhenSafe wait; the
// last one to go runs a waiting flush (when no world's components are ticking).
// Inline: every flush of a world holds one.
class DeletionHold {
 public:
  DeletionHold() { ++deletion_detail::g_holds; }
  ~DeletionHold() {
    if (--deletion_detail::g_holds == 0 && deletion_detail::g_pending) RunDeferredFlush();
  }
  DeletionHold(const DeletionHold&) = delete;
  DeletionHold& operator=(const DeletionHold&) = delete;
  static bool IsHeld() { return deletion_detail::g_holds > 0; }
};

// Deletes the queued entities of worlds 0 and 1 (their deleted domains first
// when `cleanupDomains`) now when that is safe; otherwise the flush waits for
// the end of the running step or of the last hold. True when it ran now.
bool FlushDeletedEntitiesWhenSafe(bool cleanupDomains);
// Forgets a waiting flush: a world being deleted deletes its own entities, and
// the other worlds may be gone already.
void DiscardDeferredFlush();
