#pragma once
// Builds the two files of a pack from entries already in their stored form: the
// header file (header, type table, name blob, entry table, info tables) and the
// data file. Entries keep the order they are added in; types and shared read
// information are numbered by first use. Unused and reserved fields are zero.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

class Rs_Descriptor;

class RsPackWriter {
 public:
  struct Entry {
    const char* name = nullptr;
    const Rs_Descriptor* type = nullptr;
    uint32_t compression = 1;  // 1 stored, 2 zlib stream, 4 lzf block
    const uint8_t* stored = nullptr;
    uint32_t storedSize = 0;
    uint32_t mainSize = 0;
    uint32_t headerStreamSize = 0;
    uint32_t readInfo[4] = {};
  };
  // Stored data starts on 2048-byte boundaries unless the pack is unaligned.
  static constexpr uint32_t kAlignment = 2048;

  // The data file is kept in chunks of this size: one array holds 64 MB at most,
  // a pack's data up to 512 MB.
  static constexpr uint32_t kChunkBytes = 32u << 20;

  explicit RsPackWriter(bool unaligned) : m_unaligned(unaligned) {}
  ~RsPackWriter();
  RsPackWriter(const RsPackWriter&) = delete;
  RsPackWriter& operator=(const RsPackWriter&) = delete;

  // Copies the entry. False, with an error on "Rsrc" naming the entry and the
  // field, when a value does not fit its field.
  bool Add(const Entry& entry);
  // Both files' bytes. False, with an error naming the pack, when the tables or
  // the data outgrow their fields, or the data one array.
  bool Build(Array<uint8_t>* header, Array<uint8_t>* data, const char* packName) const;
  // The header file alone, for a data file written from its chunks.
  bool BuildHeader(Array<uint8_t>* header, const char* packName) const;
  uint64_t DataSize() const { return m_dataSize; }
  // The data file in order: chunk i holds *size bytes.
  uint32_t DataChunkCount() const { return m_chunks.Count(); }
  const uint8_t* DataChunk(uint32_t i, uint32_t* size) const;

 private:
  struct Kept {
    String name;
    const Rs_Descriptor* type;
    uint32_t compression, storedSize, mainSize, headerStreamSize;
    uint32_t readInfo[4];
    uint64_t dataOffset;
  };
  bool m_unaligned;
  Array<Kept> m_entries{kMem_RsrcSystem};
  // Appends `n` bytes (zeros when `bytes` is null); false when memory ran out.
  bool AppendData(const uint8_t* bytes, uint64_t n);

  Array<uint8_t*> m_chunks{kMem_RsrcSystem};
  uint64_t m_dataSize = 0;
};
