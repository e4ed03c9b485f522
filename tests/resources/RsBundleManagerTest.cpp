// Bundle managers on a toy bundle type: a list of items flattened into an image
// whose pointer fields are listed in the fix-up data, written, read back into the
// manager's buffers and rebuilt in place; the read information's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsBundleManager.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/TempDir.h"

namespace {

// With 8-byte pointers an item takes 16 bytes and next sits at offset 8; FlattenBundle counts on
// this size. The explicit pad means no undefined gap bytes get into the image.
struct ToyItem {
  int32_t value;
  uint32_t pad;
  ToyItem* next;
};
// The leading record; its first word receives the loaded block's header.
struct ToyBundle {
  // Null in a toy from MakeToy, set by RelocateBundle in a loaded one. DeleteObject decides by it
  // how the memory is freed.
  RsBundleHeader* header;
  uint32_t count;
  uint32_t pad;
  ToyItem* first;
};

// A toy object built in ordinary memory.
ToyBundle* MakeToy(const std::vector<int32_t>& values) {
  auto* toy = new (kMem_GameRsrc) ToyBundle{};
  toy->count = uint32_t(values.size());
  // All items share one block, so freeing the first frees them all. The extra item keeps the size
  // above zero for an empty list.
  auto* items = static_cast<ToyItem*>(
      MemoryManager::Instance().Alloc(sizeof(ToyItem) * (values.size() + 1), 8, kMem_GameRsrc));
  for (size_t i = 0; i < values.size(); ++i)
    items[i] = ToyItem{values[i], 0, i + 1 < values.size() ? &items[i + 1] : nullptr};
  toy->first = values.empty() ? nullptr : items;
  // An empty toy has a null first, so DeleteObject could not reach this block later.
  if (values.empty()) MemoryManager::Instance().Free(items);
  return toy;
}

// Follows the next pointers and not the array, so a wrongly rebuilt link shows up as wrong values.
std::vector<int32_t> Values(const ToyBundle* toy) {
  std::vector<int32_t> out;
  for (const ToyItem* i = toy->first; i; i = i->next) out.push_back(i->value);
  return out;
}

// While true, RelocateBundle fails. The test that sets it has to clear it again, because g_toys
// also serves the other tests.
bool g_failRelocation = false;

}  // namespace

// The specializations stand outside the unnamed namespace because C++ wants them in a namespace
// that encloses the template. They come before g_toys, their first use.
template <>
void* RsBundleManager<ToyBundle>::CreateObject(const Rs_Descriptor*) {
  return nullptr;
}

template <>
void RsBundleManager<ToyBundle>::DeleteObject(const Rs_Descriptor*, void* object) {
  auto* toy = static_cast<ToyBundle*>(object);
  if (!toy) return;
  // The record and items of a loaded toy lie in one block and go with one call. A toy from MakeToy
  // has its items and its record in separate blocks.
  if (toy->header) {
    FreeLoadedBlock(toy->header);  // the toy lives inside its block
    return;
  }
  MemoryManager::Instance().Free(toy->first);
  delete toy;
}

// Image: the items in order, each next field an image offset + 1 (0 for none);
// fix-up data: the image offsets of those fields. The leading record keeps the
// first item's offset + 1 in its pointer.
template <>
void RsBundleManager<ToyBundle>::FlattenBundle(void* object, ImageBuilder* builder, void** leading,
                                               uint32_t* leadingSize, uint32_t* leadingAlignment) {
  const auto* toy = static_cast<const ToyBundle*>(object);
  auto* root = static_cast<ToyBundle*>(
      MemoryManager::Instance().Alloc(sizeof(ToyBundle), alignof(ToyBundle), kMem_GameRsrc));
  memset(root, 0, sizeof *root);
  root->count = toy->count;
  // The items are written in list order, so the first is at offset 0 and is stored as 1. Adding
  // one leaves 0 free to mean no item.
  root->first = reinterpret_cast<ToyItem*>(uintptr_t(toy->first ? 1 : 0));
  uint32_t at = 0;
  for (const ToyItem* i = toy->first; i; i = i->next) {
    // The next item starts 16 bytes on, so three items store 17, 33 and 0.
    ToyItem flat{i->value, 0, reinterpret_cast<ToyItem*>(uintptr_t(i->next ? at + 16 + 1 : 0))};
    builder->image.Append(reinterpret_cast<const uint8_t*>(&flat), sizeof flat);
    // For three items the fix-ups are 8, 24 and 40. The last item is listed although its next is
    // 0, so there are exactly count fix-ups, as RelocateBundle expects.
    const uint32_t field = at + uint32_t(offsetof(ToyItem, next));
    builder->fixups.Append(reinterpret_cast<const uint8_t*>(&field), 4);
    at += uint32_t(sizeof flat);
  }
  builder->alignment = 8;
  *leading = root;
  *leadingSize = uint32_t(sizeof *root);
  *leadingAlignment = alignof(ToyBundle);
}

template <>
void* RsBundleManager<ToyBundle>::RelocateBundle(void* leading, const Parts& parts) {
  // Fails before anything is changed, so the caller still has its blocks as they were read.
  if (!leading || g_failRelocation) return nullptr;
  auto* root = static_cast<ToyBundle*>(leading);
  // The header lies directly in front of the leading record, so stepping back by its size finds
  // it.
  root->header =
      reinterpret_cast<RsBundleHeader*>(static_cast<uint8_t*>(leading) - RsBundleHeader::kSize);
  auto* items = reinterpret_cast<ToyItem*>(parts.image);
  for (uint32_t i = 0; i < root->count; ++i) {
    uint32_t field;
    memcpy(&field, parts.fixups + 4 * i, 4);
    auto** slot = reinterpret_cast<ToyItem**>(parts.image + field);
    // The slot still holds an offset plus one: 17 becomes the address 16 bytes into the image, and
    // 0 becomes null.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(*slot);
    *slot = offset ? reinterpret_cast<ToyItem*>(parts.image + offset - 1) : nullptr;
  }
  // Only zero or not matters here, since the first item is at the start of the image.
  root->first = root->first ? items : nullptr;
  return root;
}

namespace {

RsBundleManager<ToyBundle> g_toys;
Rs_Descriptor g_toyType("ToyBundle", "Toyb", "A toy bundle", 24, kRsCat_World,
                        kRsFlag_ManagerBuffers | kRsFlag_UnloadUnreferenced, 1, 0, &g_toys);

// The toy's stored form, its read information and its size.
struct Stored {
  // Holds the leading record, the image and the fix-ups, in this order.
  std::vector<uint8_t> bytes;
  // Word 0 is the alignment plus 256 times the rounded leading size, word 1 the image size and
  // word 2 the fix-up size, all in bytes.
  uint32_t readInfo[4] = {};
};
Stored Save(const std::vector<int32_t>& values) {
  ToyBundle* toy = MakeToy(values);
  MemFile* main = MemFile::Create("bundle");
  Stored s;
  g_toys.SaveObject(nullptr, &g_toyType, nullptr, toy, s.readInfo, nullptr, main);
  // The bytes are copied out before the file and the toy are deleted, so Construct has nothing but
  // the stored form to work from.
  s.bytes.assign(main->Data(), main->Data() + main->GetSize());
  delete main;
  g_toys.DeleteObject(&g_toyType, toy);
  return s;
}

// Reads the stored form into the manager's buffers and rebuilds it.
ToyBundle* Construct(const Stored& s) {
  RsReadBuffers buffers;
  g_toys.AllocReadBuffers(nullptr, s.readInfo, int32_t(s.bytes.size()), &buffers);
  EXPECT_EQ(buffers.count, 2);
  if (buffers.count != 2) return nullptr;
  size_t at = 0;
  // The first buffer takes the leading record and the image, the second the fix-ups. They are
  // filled one after the other as the bytes lie in the file.
  for (int i = 0; i < 2; ++i) {
    memcpy(buffers.buffers[i].data, s.bytes.data() + at, buffers.buffers[i].size);
    at += buffers.buffers[i].size;
  }
  EXPECT_EQ(at, s.bytes.size());
  Array<MemFile*> views(kMem_RsrcSystem);
  for (int i = 0; i < 2; ++i)
    views.Add(new MemFile("view", buffers.buffers[i].data, buffers.buffers[i].size, true));
  void* object = g_toys.ConstructObject(nullptr, &g_toyType, s.readInfo, nullptr, views, nullptr);
  for (MemFile* v : views) delete v;
  // Runs after success and failure alike. After success the first block lives on as the object;
  // after failure it is freed here with the second.
  g_toys.ReleaseReadData(&buffers);
  return static_cast<ToyBundle*>(object);
}

TEST(RsBundleManagerTest, AToyRoundTripsThroughSaveAndConstruction) {
  for (const std::vector<int32_t>& values :
       {std::vector<int32_t>{7, -3, 12, 99, 5}, std::vector<int32_t>{42}}) {
    const Stored s = Save(values);
    // Leading 24 bytes rounded to the 16-byte alignment, the image padded to it.
    EXPECT_EQ(s.readInfo[0], 16u + 32u * 256u);
    // Items are 16 bytes, so no padding is added: five give an image of 80 and fix-ups of 20, and
    // 32 + 80 + 20 = 132 bytes are stored.
    EXPECT_EQ(s.readInfo[1], (values.size() * 16 + 15) / 16 * 16);
    EXPECT_EQ(s.readInfo[2], values.size() * 4);
    EXPECT_EQ(s.bytes.size(), 32 + s.readInfo[1] + s.readInfo[2]);
    ToyBundle* toy = Construct(s);
    ASSERT_NE(toy, nullptr);
    EXPECT_EQ(Values(toy), values);
    RsBundleHeader* header = RsBundleManagerBase::HeaderOf(toy);
    ASSERT_EQ(header, toy->header);
    // For five items this is 128 for the header, 32 for the rounded record and 80 for the image,
    // 240 in all. The fix-ups are not part of the block.
    EXPECT_EQ(header->totalSize, 128u + 32u + s.readInfo[1]);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(toy), reinterpret_cast<uint8_t*>(header) + 128);
    g_toys.DeleteObject(&g_toyType, toy);
  }
}

TEST(RsBundleManagerTest, ABundleWithoutFixupsStillGetsASecondBlock) {
  const Stored s = Save({});
  EXPECT_EQ(s.readInfo[2], 0u);
  RsReadBuffers buffers;
  g_toys.AllocReadBuffers(nullptr, s.readInfo, int32_t(s.bytes.size()), &buffers);
  ASSERT_EQ(buffers.count, 2);
  EXPECT_NE(buffers.buffers[1].data, nullptr);
  EXPECT_EQ(buffers.buffers[1].size, 0u);
  // Nothing was built from these buffers, so both are freed; Construct allocates its own below.
  g_toys.FreeReadBuffers(&buffers);
  EXPECT_EQ(buffers.count, 0);
  ToyBundle* toy = Construct(s);
  ASSERT_NE(toy, nullptr);
  EXPECT_TRUE(Values(toy).empty());
  g_toys.DeleteObject(&g_toyType, toy);
}

TEST(RsBundleManagerTest, ReadInformationThatDoesNotAddUpIsRefused) {
  // The low byte of info0 is the alignment and the rest the leading size, here 32. The exact case
  // adds up as 32 + 64 + 8 = 104, while 3, 96 and 255 are no powers of two and are refused.
  const struct {
    const char* what;
    uint32_t info0, image, fixups;
    int32_t mainSize;
    bool accepted;
    uint32_t alignment;
  } cases[] = {
      {"exact", 16 + 32 * 256, 64, 8, 104, true, 16},
      {"alignment 0 is raised to 4", 0 + 32 * 256, 64, 8, 104, true, 4},
      {"alignment 2 is raised to 4", 2 + 32 * 256, 64, 8, 104, true, 4},
      {"alignment 128", 128 + 32 * 256, 64, 8, 104, true, 128},
      {"alignment 3", 3 + 32 * 256, 64, 8, 104, false, 0},
      {"alignment 96", 96 + 32 * 256, 64, 8, 104, false, 0},
      {"alignment 255", 255 + 32 * 256, 64, 8, 104, false, 0},
      {"one byte short", 16 + 32 * 256, 64, 8, 103, false, 0},
      {"one byte over", 16 + 32 * 256, 64, 8, 105, false, 0},
      {"sizes that wrap", 16 + 32 * 256, 0xFFFFFFF0u, 0x30, 104, false, 0},
      {"negative main size", 16, 0, 0, -1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t info[4] = {c.info0, c.image, c.fixups, 0};
    RsReadBuffers buffers;
    g_toys.AllocReadBuffers(nullptr, info, c.mainSize, &buffers);
    EXPECT_EQ(buffers.count, c.accepted ? 2 : 0);
    // A refusal hands out no buffers, so there is nothing to measure or free.
    if (!c.accepted) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers.buffers[0].data) % c.alignment, 0u);
    EXPECT_EQ(buffers.buffers[0].size, 32u + c.image);
    g_toys.FreeReadBuffers(&buffers);
  }
}

TEST(RsBundleManagerTest, AFailedRebuildLeavesTheBlocksToTheRead) {
  const Stored s = Save({1, 2, 3});
  g_failRelocation = true;
  EXPECT_EQ(Construct(s), nullptr);  // the sanitizer sees block A freed with the read
  g_failRelocation = false;
}

// The toy as a munged asset, read by the IO threads into the manager's buffers.
TEST(RsBundleManagerTest, AMungedToyLoadsThroughTheWholePath) {
  InitMainThread();
  // Registers the type only if it has no index yet, so the test can run more than once in one
  // process.
  if (g_toyType.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_toyType, nullptr, nullptr, nullptr);
  TempDir dir;
  File::SetReadRoot(dir.Path().c_str());
  auto* m = new Rs_InstanceMgr;
  // With no opener for loose files, the toy can only come in through the asset path.
  m->SetFileOpeners(nullptr, &Rs_OpenAssetFile);
  m->SetMungingEnabled(true);
  m->GetIoMgr()->Start();
  m->StartResourceThread();
  ToyBundle* toy = MakeToy({4, 8, 15, 16, 23, 42});
  Array<uint8_t> bytes(kMem_RsrcSystem);
  ASSERT_TRUE(Rs_MungeObject(&g_toyType, toy, nullptr, &bytes));
  // The original is gone before the load, so the values checked below come from the file.
  g_toys.DeleteObject(&g_toyType, toy);
  dir.Write("Win/Munged/toys/numbers.Toyb~c",
            std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  RsHandle h = kRsNullHandle;
  rs_ref::FromName(&h, "toys/numbers", &g_toyType);
  ASSERT_TRUE(RsHandleIsValid(h));
  const auto* loaded = static_cast<const ToyBundle*>(rs_ref::Load(h, &g_toyType));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Values(loaded), (std::vector<int32_t>{4, 8, 15, 16, 23, 42}));
  m->UnloadInstance(RsHandleIndex(h), &g_toyType, false, false, false);
  // The entry stays and can still be asked after the unload; only its object is gone.
  EXPECT_EQ(m->GetEntry(RsHandleIndex(h))->Loaded(), nullptr);
  m->Shutdown();
  delete m;
  // The read root is shared by the whole process and would otherwise go on naming a folder that is
  // about to be removed.
  File::SetReadRoot("");
}

}  // namespace
