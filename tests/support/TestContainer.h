#pragma once
// A container for read tests: one byte image (in memory, or a file on disk read
// asynchronously) and a table of entries. An entry either describes itself in the
// table or carries a 16-byte big-endian header in front of its stored bytes:
// compression, main size, stored size, header-stream size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/MemoryManager.h"
#include "core/String.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_ReadContext.h"

class TestContainer : public RsFile {
 public:
  static constexpr int32_t kHeaderBytes = 16;

  struct Entry {
    int64_t offset = 0;
    int32_t storedLength = 0;  // header included; -1 up to the end of the image
    bool selfDescribed = false;
    // Table description, used when the entry is not self-described.
    uint8_t compression = 1;
    uint32_t mainSize = 0;
    uint32_t storedSize = 0;
    uint32_t headerStream = 0;
  };

  // `path` empty reads `image` from memory; otherwise the file at `path`.
  TestContainer(std::string image, std::string path = "", int32_t device = kDevice_HardDisk)
      : RsFile(path.empty() ? "memory" : path.c_str(), kInitialFlags_Cacheable),
        m_image(std::move(image)),
        m_diskPath(std::move(path)),
        m_device(device) {}

  static void PutHeader(std::string* out, uint32_t compression, uint32_t main, uint32_t stored,
                        uint32_t headerStream) {
    for (uint32_t v : {compression, main, stored, headerStream})
      for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(v >> shift));
  }

  std::vector<Entry> entries;
  int opened = 0;
  int closed = 0;

  const char* GetResourceName(int32_t) override { return "entry"; }
  const Rs_Descriptor* GetDescriptor(int32_t) override { return nullptr; }
  int32_t GetResourceCount() override { return int32_t(entries.size()); }
  int32_t GetDevice() override { return m_device; }
  File* OpenFile(bool asynchronous, int32_t, String* error) override {
    File* f;
    if (m_diskPath.empty())
      f = new (kMem_File) MemFile("memory", m_image.data(), uint32_t(m_image.size()), true);
    else
      f = File::Open(
          m_diskPath.c_str(), File::kRoot_Absolute,
          asynchronous ? File::kOpen_ShareRead | File::kOpen_Async : File::kOpen_ShareRead);
    if (!f && error) error->Assign("Error opening");
    if (f) ++opened;
    return f;
  }
  void CloseFile(File* file, int32_t) override {
    ++closed;
    delete file;
  }
  void GetReadRange(int32_t i, int64_t* offset, int32_t* stored, int32_t* header,
                    int32_t* main) override {
    const Entry& e = entries[size_t(i)];
    *offset = e.offset;
    *stored = e.storedLength;
    *header = e.selfDescribed ? kHeaderBytes : 0;
    *main = e.selfDescribed ? -1 : int32_t(e.mainSize);
  }
  bool GetEntryInfo(const uint8_t* first, const Rs_Descriptor*, int32_t i, RsEntryInfo* info,
                    int32_t length, int32_t headerLength, uint32_t, void*) override {
    const Entry& e = entries[size_t(i)];
    if (!e.selfDescribed) {
      info->compression = e.compression;
      info->mainSize = e.mainSize;
      // A stored entry of unknown length is all of what is there.
      info->storedSize = e.storedLength < 0 ? uint32_t(length) : e.storedSize;
      info->headerSize = e.headerStream;
      info->readInfo[0] = uint32_t(i);
      return true;
    }
    if (!first || headerLength < kHeaderBytes) return false;
    uint32_t v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = uint32_t(first[4 * k]) << 24 | uint32_t(first[4 * k + 1]) << 16 |
             uint32_t(first[4 * k + 2]) << 8 | first[4 * k + 3];
    if (v[0] > 255) return false;
    info->compression = uint8_t(v[0]);
    info->mainSize = v[1];
    info->storedSize = v[2];
    info->headerSize = v[3];
    info->readInfo[0] = uint32_t(i);
    return true;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override { return true; }

 private:
  std::string m_image;
  std::string m_diskPath;
  int32_t m_device;
};

// Read buffers from the heap: one buffer of the object size, or two halves when
// `split` is set (as a manager that hands out its own buffers might).
class HeapBufferSource : public Rs_ReadBufferSource {
 public:
  bool split = false;
  int live = 0;

  uint32_t AllocReadBuffers(Rs_EntryRead* read, const RsEntryInfo& info) override {
    const uint32_t size = info.mainSize;
    const int parts = split && size > 1 ? 2 : 1;
    uint32_t given = 0;
    for (int p = 0; p < parts; ++p) {
      const uint32_t n = p == parts - 1 ? size - given : size / 2;
      read->buffers.data[p] = static_cast<uint8_t*>(
          MemoryManager::Instance().Alloc((n + 16) & ~15u, 16, kMem_RsrcSystem));
      if (!read->buffers.data[p]) return given;
      read->buffers.size[p] = n;
      read->buffers.count = p + 1;
      given += n;
      ++live;
    }
    return size;
  }
  void ReleaseReadBuffers(Rs_EntryRead* read, bool) override {
    for (int32_t p = 0; p < read->buffers.count; ++p) {
      MemoryManager::Instance().Free(read->buffers.data[p]);
      --live;
    }
    read->buffers.count = 0;
  }
};

// The object a finished read built: header stream then data, in one string.
inline std::string ReadObject(const Rs_EntryRead& read) {
  std::string out(reinterpret_cast<const char*>(read.buffers.header), read.buffers.headerSize);
  uint32_t left = read.objectSize;
  for (int32_t p = 0; p < read.buffers.count && left > 0; ++p) {
    const uint32_t n = read.buffers.size[p] < left ? read.buffers.size[p] : left;
    out.append(reinterpret_cast<const char*>(read.buffers.data[p]), n);
    left -= n;
  }
  return out;
}
