/*
 * Runs entity flushes at once or remembers that one was asked for. Early requests merge into one
 * pending flag, and RunDeferredFlush later serves them all with a single flush.
 */
#include "world/DeletionHold.h"

#include "world/Domain.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

int deletion_detail::g_holds = 0;
bool deletion_detail::g_pending = false;

namespace {

using deletion_detail::g_holds;
using deletion_detail::g_pending;
bool g_pendingDomains = false;

bool SafeNow() { return g_holds == 0 && SimulationManager::IsOutsideWorldTick(); }

void Flush(bool cleanupDomains) {
  // Domains go first: their destructors queue members for destruction, which the world flushes
  // below can then delete.
  if (cleanupDomains) Domain::CleanupDeletedDomains();
  SimulationManager& manager = SimulationManager::Instance();
  for (int w = 0; w < 2; ++w)
    if (SimWorld* world = manager.GetWorld(w)) world->FlushDeletedEntities();
}

}  // namespace

bool FlushDeletedEntitiesWhenSafe(bool cleanupDomains) {
  if (!SafeNow()) {
    g_pending = true;
    g_pendingDomains = g_pendingDomains || cleanupDomains;
    return false;
  }
  Flush(cleanupDomains);
  return true;
}

void RunDeferredFlush() {
  if (!g_pending || !SafeNow()) return;
  const bool domains = g_pendingDomains;
  // Cleared before flushing, since a hold released inside the flush would otherwise find it still
  // pending.
  g_pending = g_pendingDomains = false;
  Flush(domains);
}

void DiscardDeferredFlush() { g_pending = g_pendingDomains = false; }
