/*
 * Plays the lobby from state its callers set: FindGames opens a search, FinishSearch supplies the
 * list that ends it, and JoinGame accepts an index only while such a list is held.
 */
#include "world/stubs/Lobby.h"

#include "world/stubs/StubLog.h"

Lobby& Lobby::Instance() {
  static Lobby lobby;
  return lobby;
}

void Lobby::Reset() {
  m_found.Free();
  m_hasList = false;
  m_inProgress = false;
  for (int32_t& c : m_classes) c = 0;
  m_difficulty = 1;
  m_searchFails = m_signedIn = m_loggedOn = false;
}

// A refused search returns before any state changes, so the earlier list stays joinable. An
// accepted one drops that list at once, and JoinGame refuses until FinishSearch.
bool Lobby::FindGames(int32_t hostType) {
  StubLog::Record("Lobby", "Lobby::FindGames %d%s", hostType, m_searchFails ? " failed" : "");
  if (m_searchFails) return false;
  m_found.Clear();
  m_hasList = false;
  m_inProgress = true;
  return true;
}

void Lobby::StopFindingGames() {
  StubLog::Record("Lobby", "Lobby::StopFindingGames");
  m_inProgress = false;
}

void Lobby::FinishSearch(const Array<FoundGame>& games) {
  m_found = games;
  m_hasList = true;
  m_inProgress = false;
}

bool Lobby::JoinGame(uint32_t index) {
  if (!m_hasList || index >= m_found.Count()) return false;
  StubLog::Record("Lobby", "Lobby::JoinGame %u", index);
  m_inProgress = true;
  return true;
}

int32_t Lobby::GetClass(int slot) const {
  return slot >= 0 && slot < kMaxSlots ? m_classes[slot] : 0;
}

void Lobby::SetClass(int slot, int32_t playerClass) {
  if (slot >= 0 && slot < kMaxSlots) m_classes[slot] = playerClass;
}
