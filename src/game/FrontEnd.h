#pragma once
// The front end: the movie "UI/Flash/FrontEnd/FrontEnd" and a small lobby state
// machine (find a game, host one when none can be joined, join, show the lobby
// until the host launches). The movie reads what this writes into its variables
// and calls back through the script library "frontend". Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

class FlashMovie;
struct lua_State;

class FrontEnd {
 public:
  static constexpr const char* kMovie = "UI/Flash/FrontEnd/FrontEnd";
  // The values of "g_iState".
  enum State : int32_t { kIdle = 0, kSearching = 1, kHosting = 2, kJoining = 3, kInLobby = 4 };

  // Makes the object (kept until Destroy); the "frontend" functions bind at start-up.
  static FrontEnd* Create();
  static FrontEnd* Get();
  static void Destroy();

  // Looks the movie up and preloads it.
  void Preload();
  // Once a frame from the game's tick.
  void Update();
  // The movie leaves the screen (a game starts).
  void Close();

  int32_t GetState() const { return m_state; }
  FlashMovie* GetMovie() const { return m_movie; }

  // The operations behind the script functions; each answers what its function does.
  bool FindGames();
  bool StopFindingGames();
  bool HostGame(int32_t hostType);
  bool JoinGame(uint32_t index);
  void ChangeTeam(int direction);
  void ChangeClass();
  void ChangeDifficulty();
  bool LaunchGame();
  void ExitLobby();
  void ForceOthersToJavelin();
  int LockController();

 private:
  FrontEnd() = default;
  bool JoinFirstAvailable();
  void ShowMessage(const char* text);
  void WriteLobby();
  // The movie's variables, each change also said on the log ("front end set VAR =
  // VALUE"), as the movie may not be there to read them back.
  void Written(const char* variable, int32_t index, const String& value);
  void WriteNumber(const char* variable, int32_t index, int32_t value);
  void WriteText(const char* variable, int32_t index, const WString& text);

  FlashMovie* m_preloaded = nullptr;
  FlashMovie* m_movie = nullptr;  // null while shown when the movie did not open
  bool m_shown = false;
  struct WrittenVariable {
    String name;
    String value;
  };
  Array<WrittenVariable> m_written{kMem_Flash};
  int32_t m_state = kIdle;
  uint32_t m_messageCount = 0;
  bool m_hostedThisFrame = false;
};

// The "frontend" functions; before any script state.
void BindFrontEndScriptFunctions();
