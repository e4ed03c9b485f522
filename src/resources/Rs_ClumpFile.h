#pragma once
// The tables of a clump file, parsed from its bytes (big-endian): type names,
// resource and clump names, resource records and each clump's member runs. A
// file is taken whole or not at all; a refused file leaves every table empty.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"

class Rs_Descriptor;
class Rs_DescriptorRegistry;

// One resource of the file. A record of a type this program does not register
// keeps its place (so later record numbers stay right) with a null descriptor.
struct Rs_ClumpRecord {
  uint32_t nameIndex;
  const Rs_Descriptor* descriptor;
};

// One clump: its name and its slice of the run table.
struct Rs_ClumpEntry {
  uint32_t nameIndex;
  uint32_t firstRun;
  uint32_t runCount;
  uint32_t memberCount;  // the sum of the run lengths; fits 24 bits
};

class Rs_ClumpFile {
 public:
  static constexpr uint32_t kMaxMembers = (1u << 24) - 1;

  // A run word: length in bits 0-7, first record in bits 8-31.
  static constexpr uint32_t RunLength(uint32_t run) { return run & 0xFFu; }
  static constexpr uint32_t RunStart(uint32_t run) { return run >> 8; }

  Rs_ClumpFile();

  // Replaces the tables with those of `data`. False, with every table empty and an
  // error on "Rsrc" naming `fileName`, when the bytes are truncated or an index or
  // run points past its table.
  bool Parse(const uint8_t* data, size_t size, const Rs_DescriptorRegistry& registry,
             const char* fileName);
  void Clear();

  uint32_t NameCount() const { return m_nameOffsets.Count(); }
  const char* GetName(uint32_t index) const { return m_nameBytes.Data() + m_nameOffsets[index]; }
  const Array<Rs_ClumpRecord>& Records() const { return m_records; }
  const Array<Rs_ClumpEntry>& Clumps() const { return m_clumps; }
  const Array<uint32_t>& Runs() const { return m_runs; }
  // Records kept without a descriptor.
  uint32_t PlaceholderCount() const { return m_placeholders; }

 private:
  Array<char> m_nameBytes;
  Array<uint32_t> m_nameOffsets;
  Array<Rs_ClumpRecord> m_records;
  Array<Rs_ClumpEntry> m_clumps;
  Array<uint32_t> m_runs;
  uint32_t m_placeholders = 0;
};
