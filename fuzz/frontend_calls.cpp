// Any bytes as a sequence of front-end calls over the lobby stand-in and a local
// session manager: searches that end with any games, hosting of any host type,
// joins of any index, team, class and difficulty changes, leaving the lobby and
// frames. Must never crash, and leave nothing behind once the front end goes.
#include <cstdint>

#include "game/FrontEnd.h"
#include "ui/SystemDialogQueue.h"
#include "rules/LocalSessionManager.h"
#include "world/stubs/Lobby.h"
#include "world/stubs/StubLog.h"
#include "world/sync/SetupData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    LocalSessionManager::Register();
    return true;
  }();
  (void)ready;
  SessionSetupParams params;
  params.classPrefix = "Local";
  if (!SessionManager::Create(params, nullptr)) return 0;
  Lobby& lobby = Lobby::Instance();
  lobby.Reset();
  FrontEnd* front = FrontEnd::Create();
  for (size_t i = 0; i + 1 < size && i < 4096; i += 2) {
    const uint8_t op = data[i] % 12, arg = data[i + 1];
    switch (op) {
      case 0:
        front->Update();
        break;
      case 1:
        lobby.m_searchFails = arg & 1;
        front->FindGames();
        break;
      case 2:
        front->StopFindingGames();
        break;
      case 3: {
        Array<Lobby::FoundGame> games{kMem_Network};
        for (int g = 0; g < (arg & 7); ++g) {
          Lobby::FoundGame* found = games.AddDefault();
          found->members = (arg >> 3) & 7;
          found->limit = g;
        }
        lobby.FinishSearch(games);
        break;
      }
      case 4:
        front->HostGame(int32_t(arg % 9) - 1);
        break;
      case 5:
        front->JoinGame(arg);
        break;
      case 6:
        front->ChangeTeam((arg & 1) ? 1 : -1);
        break;
      case 7:
        front->ChangeClass();
        break;
      case 8:
        front->ChangeDifficulty();
        break;
      case 9:
        front->ExitLobby();
        break;
      case 10:
        lobby.m_signedIn = arg & 1;
        lobby.m_loggedOn = arg & 2;
        break;
      default:
        front->ForceOthersToJavelin();
        break;
    }
  }
  FrontEnd::Destroy();
  SessionManager::Destroy();
  lobby.Reset();
  SystemDialogQueue::Instance().Clear();
  // The stand-ins' call records grow with every input: each input starts with none,
  // so that whatever an input leaves allocated is a leak the check can see.
  StubLog::Clear();
  return 0;
}
