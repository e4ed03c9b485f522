/*
 * Checks the registration state that RsFile keeps for its subclasses, using a container whose
 * Register can be made to fail. EnsureRegistered calls that override, which reports its place
 * through SetBaseIndex, and once this has succeeded a further call answers from the stored state.
 * The flags word carries the base index in its low 29 bits next to the state bits, so whole words
 * are compared as well as single getters.
 */
#include "resources/RsFile.h"

#include <gtest/gtest.h>

#include "core/String.h"

namespace {

// A container whose registration succeeds or fails on demand.
class FakeContainer : public RsFile {
 public:
  FakeContainer(const char* path, uint32_t flags) : RsFile(path, flags) {}
  const char* GetResourceName(int32_t) override { return "x"; }
  const Rs_Descriptor* GetDescriptor(int32_t) override { return nullptr; }
  int32_t GetResourceCount() override { return 3; }
  int32_t GetDevice() override { return kDevice_OpticalDisc; }
  File* OpenFile(bool, int32_t, String*) override { return nullptr; }
  void CloseFile(File*, int32_t) override {}
  void GetReadRange(int32_t, int64_t*, int32_t*, int32_t*, int32_t*) override {}
  bool GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t, RsEntryInfo*, int32_t, int32_t,
                    uint32_t, void*) override {
    return false;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override {
    ++registrations;
    if (!succeed) return false;
    SetBaseIndex(baseIndex, sortId);
    return true;
  }

  bool succeed = true;
  int registrations = 0;
  uint32_t baseIndex = 40;
  int32_t sortId = -1;
};

TEST(RsFileTest, UnregisteredContainersStartFromTheirKindsFlags) {
  FakeContainer pack("Win/Packs/a.~p", RsFile::kInitialFlags_Cacheable);
  FakeContainer munged(nullptr, RsFile::kInitialFlags_Munged);
  // With no index assigned the low 29 bits are all ones, 0x1FFFFFFF. The cacheable kind adds bit
  // 31, which gives 0x9FFFFFFF.
  EXPECT_EQ(pack.GetFlags(), 0x9FFFFFFFu);
  EXPECT_EQ(munged.GetFlags(), 0x1FFFFFFFu);
  EXPECT_EQ(pack.GetSortId(), -1);
  EXPECT_FALSE(pack.IsRegistered());
  EXPECT_TRUE(pack.IsCacheable());
  EXPECT_FALSE(munged.IsCacheable());
  EXPECT_TRUE(pack.IsValid());
  EXPECT_FALSE(munged.IsValid());  // no path
  EXPECT_STREQ(pack.GetPath(), "Win/Packs/a.~p");
  String built("old");
  EXPECT_FALSE(pack.GetBuiltPath(&built));
  // The call returns false but still empties the caller's string, so the old text can't pass for a
  // path.
  EXPECT_TRUE(built.IsEmpty());
  String cached("old");
  pack.GetCachePath(&cached, nullptr);
  EXPECT_TRUE(cached.IsEmpty());
}

TEST(RsFileTest, EnsureRegisteredRegistersOnceAndRetriesFailures) {
  FakeContainer c("c", RsFile::kInitialFlags_Cacheable);
  c.succeed = false;
  c.SetCannotLoad(true);
  EXPECT_FALSE(c.EnsureRegistered());
  EXPECT_FALSE(c.CannotLoad());  // cleared before each attempt
  EXPECT_FALSE(c.IsRegistered());
  c.succeed = true;
  EXPECT_TRUE(c.EnsureRegistered());
  EXPECT_TRUE(c.EnsureRegistered());
  // One failed call and one successful one: the third EnsureRegistered finds the container
  // registered and does not call Register.
  EXPECT_EQ(c.registrations, 2);
  EXPECT_EQ(c.GetBaseIndex(), 40u);
  // Passing -1 as the sort id makes the base index, 40, serve as the sort id.
  EXPECT_EQ(c.GetSortId(), 40);
  EXPECT_EQ(c.GetFlags(), 0x80000000u | RsFile::kFlag_Registered | 40u);

  FakeContainer pack("p", RsFile::kInitialFlags_Cacheable);
  pack.baseIndex = 0x2ABCDEF1;  // wider than 29 bits: only the low bits are kept
  pack.sortId = 7;              // a pack's data file has its own place
  EXPECT_TRUE(pack.EnsureRegistered());
  // 0x2ABCDEF1 & 0x1FFFFFFF drops bit 29 and leaves 0x0ABCDEF1.
  EXPECT_EQ(pack.GetBaseIndex(), 0x0ABCDEF1u);
  EXPECT_EQ(pack.GetSortId(), 7);
}

}  // namespace
