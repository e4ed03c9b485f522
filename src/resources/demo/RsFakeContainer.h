/*
 * Poses as a resource file whose entries are a list given to the constructor, with made-up read
 * ranges and entry data. Register must succeed before Handle or Index mean anything, since both
 * add the entry number to the base index it stores.
 */
#pragma once
// A resource container held in memory for the instance-table, name and scheduler
// tests, benchmarks and fuzz targets: named entries of given types, a device and a
// sort id; no data is read.
#include <string>
#include <vector>

#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

class RsFakeContainer : public RsFile {
 public:
  struct Item {
    std::string name;
    const Rs_Descriptor* type;
  };

  RsFakeContainer(const char* path, std::vector<Item> items, int32_t device = kDevice_OpticalDisc)
      : RsFile(path, kInitialFlags_Cacheable), m_items(std::move(items)), m_device(device) {}

  // After a discard the container's path is returned for whatever index is passed, even one out of
  // range; before it, such an index gives null.
  const char* GetResourceName(int32_t i) override {
    if (m_discarded) return GetPath();
    return i >= 0 && size_t(i) < m_items.size() ? m_items[size_t(i)].name.c_str() : nullptr;
  }
  // Takes effect only if discardable was set beforehand; the items keep their strings.
  void DiscardNames() override { m_discarded = discardable; }
  const Rs_Descriptor* GetDescriptor(int32_t i) override {
    return i >= 0 && size_t(i) < m_items.size() ? m_items[size_t(i)].type : nullptr;
  }
  int32_t GetResourceCount() override { return int32_t(m_items.size()); }
  int32_t GetDevice() override { return m_device; }
  File* OpenFile(bool, int32_t, String*) override { return nullptr; }
  void CloseFile(File*, int32_t) override {}
  // Entries lie 256 bytes apart and take 200, so ranges never overlap: entry 2 covers 512 to 711.
  void GetReadRange(int32_t i, int64_t* offset, int32_t* stored, int32_t* header,
                    int32_t* unpacked) override {
    *offset = int64_t(i) * 256;
    *stored = 200;
    *header = 8;
    *unpacked = 64;
  }
  bool GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t i, RsEntryInfo* info, int32_t,
                    int32_t, uint32_t, void*) override {
    // Entry 0 yields 1, so no valid entry has a zero here.
    info->readInfo[0] = uint32_t(i) + 1;
    info->readInfo[3] = 0xABCD;
    return true;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  // Reserves one run of table slots, gives each its type and stores the base index last; without a
  // run it returns false and the base index stays as it was.
  bool Register() override {
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    const uint32_t base = mgr->RegisterFile(uint32_t(m_items.size()), this);
    if (base == Rs_InstanceMgr::kInvalidIndex) return false;
    for (size_t i = 0; i < m_items.size(); ++i)
      mgr->SetInstanceType(base + uint32_t(i), m_items[i].type);
    SetBaseIndex(base, sortId);
    return true;
  }
  // The handle of entry i once registered.
  RsHandle Handle(int32_t i) const { return RsHandleOf(GetBaseIndex() + uint32_t(i)); }
  uint32_t Index(int32_t i) const { return GetBaseIndex() + uint32_t(i); }

  int32_t sortId = -1;
  bool discardable = false;

 private:
  std::vector<Item> m_items;
  int32_t m_device;
  bool m_discarded = false;
};
