// Any bytes as an input recording (header, setup, rows) played into a local
// gateway: the game steps until the rows run out or the recording is refused.
// Must stay inside its buffers, never allocate for a count the bytes cannot hold,
// never loop for ever, never end the program and leak nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Name.h"
#include "resources/FileSystem.h"
#include "world/GameSession.h"
#include "world/PlayerGamepads.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/LocalPeer.h"

namespace {

std::string g_folder;

bool Setup() {
  InitWorldGlobals();
  SimulationManager::Instance().Init();
  char pattern[] = "/tmp/fuzz_input_recording_XXXXXX";
  g_folder = mkdtemp(pattern);
  FileSystem::SetWriteRoot(g_folder.c_str());
  atexit([] {
    SimulationManager::Instance().Shutdown();
    unlink((g_folder + "/Auto_0.input").c_str());
    rmdir(g_folder.c_str());
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  FILE* out = fopen((g_folder + "/Auto_0.input").c_str(), "wb");
  if (!out) return 0;
  fwrite(data, 1, size, out);
  fclose(out);
  {
    LocalPeer peer;
    peer.JoinLocal(1);
    peer.Gateway().StartPlayback("", "Auto_0.input");
    // A row takes at least a byte: more steps than bytes means a row that read nothing.
    for (size_t i = 0; i < size + 4 && peer.Advance(); ++i) {
    }
    if (peer.Gateway().IsPlayback() && peer.Gateway().GetPlaybackProgress() < 1.f &&
        peer.World().GetTotalTicks() > size + 2)
      abort();
  }
  // World 0's pad slots are the process's; the peers' steps filled them.
  PlayerGamepads::ReleaseWorld(0);
  NameTable::Instance().Purge();
  return 0;
}
