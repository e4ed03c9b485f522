#pragma once
// particledemo draw: the demo systems drawn through the particle snapshots.
#include <cstdint>
#include <string>

struct DrawOptions {
  bool gl = false;
  uint64_t seed = 1;
  int frames = 30;
  std::string out;
  std::string root;
};

int DrawDemo(const DrawOptions& options);
