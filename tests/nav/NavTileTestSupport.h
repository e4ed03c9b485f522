#pragma once
// Small navigation tiles for the tile, patch and table tests: terrain cells from
// a fill value and blocked rectangles, exits cut by hand or by the exit builder,
// and the path tile file written to and read from memory.
#include <cstring>
#include <vector>

#include "nav/PathTileFile.h"
#include "nav/NavTile.h"
#include "nav/TerrainGraph.h"
#include "resources/MemFile.h"

struct TestCells {
  uint8_t bytes[1024];
  explicit TestCells(uint8_t fill = 29) { memset(bytes, fill, sizeof bytes); }
  // Columns c0..c1 and rows r0..r1, inclusive.
  TestCells& Set(int c0, int r0, int c1, int r1, uint8_t value) {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) bytes[r * 32 + c] = value;
    return *this;
  }
};

inline NavTile* MakeTestTile(uint32_t slot, int widthInCells, int heightInCells) {
  const int32_t values[3] = {1, 2, 3};
  return new NavTile(heightInCells, widthInCells, slot, values, String("hf"), String("second"),
                     String("own"));
}

inline std::vector<uint8_t> WrittenPathData(const NavTile& tile, ByteOrder order) {
  MemFile* file = MemFile::Create("path");
  const bool ok = WriteNavTileFile(tile, 0, 0, file, order);
  std::vector<uint8_t> bytes;
  if (ok) bytes.assign(file->Data(), file->Data() + file->GetSize());
  delete file;
  return bytes;
}

inline NavTile* ReadPathData(const std::vector<uint8_t>& bytes, ByteOrder order) {
  MemFile file("path", bytes.data(), uint32_t(bytes.size()), true);
  return ReadNavTileFile(&file, order, "Test.path", nullptr);
}
