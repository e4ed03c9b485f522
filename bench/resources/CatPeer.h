#pragma once
// The peer of whole-file reads: `cat` of the files into /dev/null.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Runs cat over the files and waits for it; skips the benchmark with an error when
// cat cannot be started.
void CatToNull(benchmark::State& state, const std::vector<std::string>& paths);
