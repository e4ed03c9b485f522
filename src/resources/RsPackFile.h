#pragma once
// A mounted pack: the header file's tables, kept in memory once read, and the data
// file, kept open for the IO threads. The data file of each device is shared by
// every entry; OpenFile enters that device's lock and CloseFile leaves it. The
// locks are recursive: the IO thread's read-ahead opens the next entry of the
// same pack while it still holds the current one.
#include <atomic>
#include <cstdint>

#include "platform/Thread.h"
#include "resources/RsFile.h"
#include "resources/RsPackHeader.h"

class Rs_DescriptorRegistry;

class RsPackFile : public RsFile {
 public:
  // The data file is `path` (".~p"); the header file the same name ending in "h".
  // Always returns a pack; IsValid says whether it opened.
  static RsPackFile* Open(const char* path);
  // The same against another type registry (tests).
  static RsPackFile* Open(const char* path, const Rs_DescriptorRegistry& registry);

  // Moves the localised pack's entries and data file into `base`, which keeps its
  // names, types, info records, registration and place in the mounted-file table;
  // deletes `*localized` and clears the pointer. False, with both packs as they
  // were, when the two differ in entry count, entry types or read information.
  static bool AdoptLocalized(RsPackFile* base, RsPackFile** localized);

  ~RsPackFile() override;

  // The file name once the names are discarded.
  const char* GetResourceName(int32_t localIndex) override;
  void DiscardNames() override { m_tables.DiscardNames(); }
  const Rs_Descriptor* GetDescriptor(int32_t localIndex) override;
  bool IsValid() override { return m_path != nullptr && m_data[1] != nullptr; }
  int32_t GetResourceCount() override { return int32_t(m_tables.Entries().Count()); }
  int32_t GetDevice() override { return m_data[1] ? kDevice_HardDisk : kDevice_OpticalDisc; }
  // The device's data file under its lock; null (and no lock held) when the pack
  // has no data file on that device.
  File* OpenFile(bool asynchronous, int32_t device, String* error) override;
  void CloseFile(File* file, int32_t device) override;
  void GetReadRange(int32_t localIndex, int64_t* offset, int32_t* storedLength,
                    int32_t* headerLength, int32_t* mainSize) override;
  bool GetEntryInfo(const uint8_t* firstBytes, const Rs_Descriptor* descriptor, int32_t localIndex,
                    RsEntryInfo* info, int32_t length, int32_t headerLength, uint32_t flags,
                    void* scratch) override;
  uint32_t GetDataGeneration() override { return m_generation.load(std::memory_order_acquire); }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override;

  const RsPack& Header() const { return m_tables.Header(); }
  const RsPackHeader& Tables() const { return m_tables; }
  const char* GetShortName() const { return m_shortName; }
  // Cleared for the localised pack, whose data never enters the asset cache.
  void SetCacheable(bool cacheable) {
    if (cacheable) m_flags |= kFlag_Cacheable;
    else m_flags &= ~kFlag_Cacheable;
  }

 private:
  RsPackFile();
  void OpenFrom(const char* path, const Rs_DescriptorRegistry& registry);
  bool InRange(int32_t localIndex) const {
    return localIndex >= 0 && uint32_t(localIndex) < m_tables.Entries().Count();
  }

  RsPackHeader m_tables;
  const char* m_shortName = "";
  platform::thread::Mutex m_locks[2];     // recursive
  File* m_data[2] = {};                   // by device; a pack opens only device 1's
  std::atomic<uint32_t> m_generation{0};  // moved on by AdoptLocalized under both locks
};
