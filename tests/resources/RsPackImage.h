#pragma once
// Packs written into a test folder through RsPackWriter: the data file at the
// given path and the header file beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/RsPackWriter.h"
#include "support/TempDir.h"

struct RsPackItem {
  std::string name;
  const Rs_Descriptor* type;
  std::string bytes;   // stored as they are
  uint32_t info0 = 0;  // first word of the read information
};

inline std::string RsPackHeaderPath(const std::string& dataPath) {
  std::string h = dataPath;
  h.back() = 'h';
  return h;
}

inline void WriteRsPack(const TempDir& dir, const std::string& path,
                        const std::vector<RsPackItem>& items, bool unaligned = false) {
  RsPackWriter writer(unaligned);
  for (const RsPackItem& item : items) {
    RsPackWriter::Entry e;
    e.name = item.name.c_str();
    e.type = item.type;
    e.stored = reinterpret_cast<const uint8_t*>(item.bytes.data());
    e.storedSize = uint32_t(item.bytes.size());
    e.mainSize = uint32_t(item.bytes.size());
    e.readInfo[0] = item.info0;
    ASSERT_TRUE(writer.Add(e));
  }
  Array<uint8_t> header, data;
  ASSERT_TRUE(writer.Build(&header, &data, path.c_str()));
  dir.Write(path, std::string(reinterpret_cast<const char*>(data.Data()), data.Count()));
  dir.Write(RsPackHeaderPath(path),
            std::string(reinterpret_cast<const char*>(header.Data()), header.Count()));
}
