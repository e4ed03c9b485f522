// Arbitrary bytes as a terrain tile's path tile file, read in the byte order the
// first byte picks. A tile that is accepted is registered, linked and asked
// 1,000 fuzzed lookups and straight walks, then unlinked and released.
#include <cstddef>
#include <cstdint>

#include "core/Log.h"
#include "nav/PathTileFile.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "resources/MemFile.h"

// Reads a tile from the bytes after the first, registers it in a grid sized to that one tile, and
// links it. A thousand rounds then query the shared table, the tile's patches and the path system
// from one pseudo-random sequence. The table is a singleton that outlives the call, so it is
// cleared before each accepted tile is freed, whether or not registration succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (Log::Get().SetThreshold(kLogCh_Rsrc, -1), Log::Get().SetThreshold(kLogCh_SAI, -1), true);
  (void)ready;
  if (size < 1) return 0;
  MemFile file("fuzz.path", data + 1, uint32_t(size - 1), true);
  NavTile* tile = ReadNavTileFile(
      &file, data[0] & 1 ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian, "fuzz.path", nullptr);
  if (!tile) return 0;
  NavTileTable& table = NavTileTable::Get();
  const float w = float(tile->GetWidthInCells()), h = float(tile->GetHeightInCells());
  table.SetGrid({0.f, 0.f, 0.f}, {w, 0.f, h}, NavTileTable::kFirst, NavTileTable::kLast,
                NavTileTable::kFirst, NavTileTable::kLast);
  const int32_t column = NavTileTable::SlotColumn(tile->GetIndex());
  const int32_t row = NavTileTable::SlotRow(tile->GetIndex());
  // Slot -16 lands on the grid's zero corner: with w = 32, column -14 gives x = 64.
  const vec3 origin{float(column + 16) * w, 0.f, float(row + 16) * h};
  if (table.RegisterTile(tile, column, row, origin)) {
    // Linking happens between the suspend and resume calls, and the queries start only after the
    // resume.
    table.SuspendHighLevelGraph();
    tile->Link();
    table.ResumeHighLevelGraph();
    // Seeded by length alone, so an input replays the same queries; unsigned wraparound is
    // intended arithmetic.
    uint32_t seed = uint32_t(size) * 2654435761u;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 1000; ++i) {
      // Points overshoot the tile by up to 4 on each side: with w = 32, draws of 0 and 2048 give x
      // offsets of -4 and 16.
      const vec3 p = origin + vec3{float(next() % 4096) / 4096.f * (w + 8.f) - 4.f,
                                   float(int32_t(next() % 64) - 32),
                                   float(next() % 4096) / 4096.f * (h + 8.f) - 4.f};
      Patch* patch = nullptr;
      uint32_t node = 0;
      // A patch may be found without a node, so kNoNode is accepted beside indices below the node
      // count.
      if (table.FindPatchAndNode(p, &patch, &node) && node >= patch->GetGraph()->GetNodeCount() &&
          node != NavigationGraph::kNoNode)
        __builtin_trap();
      Patch* byHandle = table.GetPatch(navid::Make(tile->GetIndex(), next() % 64));
      if (byHandle) {
        const uint32_t n = byHandle->GetExits().Count();
        // One cost per unordered pair of exits, each exit paired with itself too: 3 exits need 6.
        if (byHandle->GetCostCount() != n * (n + 1) / 2) __builtin_trap();
        // With no exits, the modulo by n below would divide by zero.
        if (n) {
          (void)byHandle->GetCost(next() % n, next() % n);
          const PatchExitDetail& d = tile->Detail(navid::LocalOf(byHandle->GetExits()[next() % n]));
          (void)byHandle->FindCounterpart(d);
          (void)byHandle->GetExitNode(d, p);
        }
      }
      (void)tile->PatchAtBlock(int32_t(next() % 7) - 3, int32_t(next() % 7) - 3);
      const vec3 to =
          p + vec3{float(int32_t(next() % 33) - 16), 0.f, float(int32_t(next() % 33) - 16)};
      int32_t cost = 0;
      vec3 stop;
      (void)PathSystem::Get().WalkStraight(to, p, nullptr, &cost, &stop, false);
      (void)PathSystem::Get().IsClearAt(p, float(next() % 4));
    }
  }
  table.Clear();
  delete tile;
  return 0;
}
