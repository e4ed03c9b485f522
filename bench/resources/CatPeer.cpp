/*
 * Spawns one cat for all the paths with its stdout sent to /dev/null, then blocks until the child
 * ends, so a caller's timed loop covers the whole process.
 */
#include "CatPeer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

void CatToNull(benchmark::State& state, const std::vector<std::string>& paths) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::string cat = "cat";
  argv.push_back(cat.data());
  // argv takes mutable pointers, so it points into these copies, which must outlive the spawn.
  std::vector<std::string> copies = paths;
  for (std::string& p : copies) argv.push_back(p.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("cannot run cat");
  } else {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
