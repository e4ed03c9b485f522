#pragma once
// Replaced by: the networking subsystem's lobbies, matchmaking and sign-in.
// The session manager's lobby as a stand-in: the games a search found (member
// counts and limits), whether a search or join is in progress, whether the
// player is signed in and logged on, and the lobby's own record of each slot's
// class and the difficulty. Tests and scripts set what the lobby answers.
// Main thread only.
#include <cstdint>

#include "core/Array.h"

class Lobby {
 public:
  static constexpr int kMaxSlots = 8;

  struct FoundGame {
    uint64_t lobbyId = 0;
    int32_t members = 0;
    int32_t limit = 0;
  };

  // The process's lobby.
  static Lobby& Instance();
  // Back to nothing found, nothing in progress, nobody signed in.
  void Reset();

  // Starts a search of that host type; false when it cannot start (set by
  // m_searchFails). A started search is in progress until a result is given.
  bool FindGames(int32_t hostType);
  void StopFindingGames();
  // Ends the search in progress with these games.
  void FinishSearch(const Array<FoundGame>& games);
  // Joins a found game; false for an index past the list (the stand-in joins
  // no real game: the join stays in progress until a test ends it).
  bool JoinGame(uint32_t index);

  bool IsOperationInProgress() const { return m_inProgress; }
  const Array<FoundGame>& GetFoundGames() const { return m_found; }
  bool HasFoundList() const { return m_hasList; }

  // What the class and difficulty messages change.
  int32_t GetClass(int slot) const;
  void SetClass(int slot, int32_t playerClass);
  int32_t GetDifficulty() const { return m_difficulty; }
  void SetDifficulty(int32_t difficulty) { m_difficulty = difficulty; }

  bool m_searchFails = false;
  bool m_signedIn = false;
  bool m_loggedOn = false;

 private:
  Array<FoundGame> m_found{kMem_Network};
  bool m_hasList = false;
  bool m_inProgress = false;
  int32_t m_classes[kMaxSlots] = {};
  int32_t m_difficulty = 1;
};
