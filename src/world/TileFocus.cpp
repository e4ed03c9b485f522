/*
 * Picks a player entity through the active session's rules and reports where its transform stands.
 * A missing link anywhere from session to transform ends the search with false and leaves the
 * caller's position untouched.
 */
#include "world/TileFocus.h"

#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"

bool FindTileFocus(vec3* position) {
  const SessionManager& sessions = SessionManager::Instance();
  GameSession* session = sessions.GetActiveSession();
  SessionRules* rules = session ? session->GetRules() : nullptr;
  if (!rules) return false;
  Entity* focus =
      session->IsNetworkGame() ? rules->GetPlayerEntity(0) : rules->GetLocalPlayerEntity();
  if (!focus) return false;
  auto* transform = static_cast<CoTransform*>(focus->GetKnownComponent(kKC_Transform));
  if (!transform) return false;
  // Comes before the read so that the position is taken from the refreshed world transform.
  transform->UpdateWorldTransform();
  *position = transform->GetWorldPosition();
  return true;
}
