// Entries of a mounted pack loaded through the IO threads: stored, zlib and lzf
// entries arrive as written; an entry whose stored range passes the data file's
// end fails alone, as does a last entry the data file ends inside. The pack writer
// refuses what its fields cannot hold.
#include <gtest/gtest.h>
#include <lzf.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RsPackImage.h"
#include "core/Log.h"
#include "platform/File.h"
#include "core/Thread.h"
#include "resources/File.h"
#include "resources/IOR_WaitablePause.h"
#include "resources/MemFile.h"
#include "resources/RsManager.h"
#include "resources/RsPackFile.h"
#include "resources/RsPackWriter.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"
#include "support/LogCapture.h"

namespace {

class BytesManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new std::string; }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<std::string*>(object);
  }
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    auto* s = new std::string;
    if (data) s->assign(reinterpret_cast<const char*>(data->Data()), size_t(data->GetSize()));
    return s;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};

BytesManager g_bytes;
Rs_Descriptor g_packBytes("PackLoadBytes", "", "", 16, kRsCat_Game, 0, 0, 0, &g_bytes);

std::string Text(size_t n, uint32_t seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed = seed * 1103515245u + 12345u) % 7);
  return s;
}

class RsPackLoadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    if (g_packBytes.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_packBytes, nullptr, nullptr, nullptr);
  }
  void SetUp() override {
    File::SetReadRoot(dir.Path().c_str());
    m = new Rs_InstanceMgr;
    m->GetIoMgr()->Start();
    m->StartResourceThread();
  }
  void TearDown() override {
    m->Shutdown();
    delete m;
    File::SetReadRoot("");
  }
  // Loads every entry and waits; the object of each, or null.
  std::vector<const std::string*> LoadAll(RsPackFile* pack) {
    for (int32_t i = 0; i < pack->GetResourceCount(); ++i)
      m->Load(pack->GetBaseIndex() + uint32_t(i), &g_packBytes, 500, false, false, false);
    m->WaitForAllPending(true);
    std::vector<const std::string*> out;
    for (int32_t i = 0; i < pack->GetResourceCount(); ++i)
      out.push_back(static_cast<const std::string*>(
          m->GetEntry(pack->GetBaseIndex() + uint32_t(i))->Loaded()));
    return out;
  }

  TempDir dir;
  Rs_InstanceMgr* m = nullptr;
};

TEST_F(RsPackLoadingTest, EveryKindOfEntryArrivesAsWritten) {
  const std::string plain[4] = {Text(3000, 1), Text(70000, 2), Text(5000, 3), Text(1, 4)};
  std::vector<uint8_t> zlib(compressBound(uLong(plain[1].size())));
  uLongf zn = zlib.size();
  compress2(zlib.data(), &zn, reinterpret_cast<const Bytef*>(plain[1].data()),
            uLong(plain[1].size()), 6);
  std::vector<uint8_t> lzf(plain[2].size() + 64);
  lzf.resize(
      lzf_compress(plain[2].data(), unsigned(plain[2].size()), lzf.data(), unsigned(lzf.size())));
  ASSERT_GT(lzf.size(), 0u);
  RsPackWriter writer(false);
  auto add = [&](const char* name, uint32_t kind, const void* bytes, size_t n, size_t main) {
    RsPackWriter::Entry e;
    e.name = name;
    e.type = &g_packBytes;
    e.compression = kind;
    e.stored = static_cast<const uint8_t*>(bytes);
    e.storedSize = uint32_t(n);
    e.mainSize = uint32_t(main);
    ASSERT_TRUE(writer.Add(e));
  };
  add("stored", 1, plain[0].data(), plain[0].size(), plain[0].size());
  add("zlib", 2, zlib.data(), zn, plain[1].size());
  add("lzf", 4, lzf.data(), lzf.size(), plain[2].size());
  add("last", 1, plain[3].data(), plain[3].size(), plain[3].size());
  Array<uint8_t> header, data;
  ASSERT_TRUE(writer.Build(&header, &data, "Mixed"));
  // The data file ends before the last entry: only that read fails.
  dir.Write("Win/Packs/Mixed.~p", std::string(reinterpret_cast<const char*>(data.Data()),
                                              data.Count() - plain[3].size()));
  dir.Write("Win/Packs/Mixed.~h",
            std::string(reinterpret_cast<const char*>(header.Data()), header.Count()));

  RsPackFile* pack = Rs_MountPack("Win/Packs/Mixed.~p", false, 0);
  ASSERT_NE(pack, nullptr);
  LogCapture log;
  const std::vector<const std::string*> got = LoadAll(pack);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(got[size_t(i)], nullptr) << i;
    EXPECT_EQ(*got[size_t(i)], plain[i]) << i;
  }
  EXPECT_EQ(got[3], nullptr);
  EXPECT_TRUE(log.Contains("not inside its file"));
}

// Reads queued before the language changes, cancellable or not, arrive with the
// new language's bytes: the swap must never pair an old range with the new data.
TEST_F(RsPackLoadingTest, ReadsQueuedBeforeALanguageSwitchArriveWithTheNewBytes) {
  auto items = [](uint32_t seed, size_t a, size_t b, size_t c) {
    return std::vector<RsPackItem>{{"a.bin", &g_packBytes, Text(a, seed)},
                                   {"b.bin", &g_packBytes, Text(b, seed + 1)},
                                   {"c.bin", &g_packBytes, Text(c, seed + 2)}};
  };
  const auto en = items(10, 3000, 100, 700);
  const auto fr = items(20, 5000, 200, 9000);
  WriteRsPack(dir, "Win/Packs/Loc_enUS.~p", en);
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p", fr);
  Rs_LoadLocalizedPack(0);
  ASSERT_EQ(m->GetMountedFileCount(), 1u);
  RsFile* pack = m->GetMountedFile(0);
  const uint32_t base = pack->GetBaseIndex();

  // The hard disk is held, so every read stays queued across the switch: b in the
  // background, c at a priority that cannot be cancelled.
  auto* pause = new IOR_WaitablePause;
  pause->m_device = RsFile::kDevice_HardDisk;
  ASSERT_EQ(m->GetIoMgr()->QueuePause(pause), 0);
  ASSERT_TRUE(pause->WaitReached(10000));
  m->Load(base + 1, &g_packBytes, 10, false, false, false);
  m->Load(base + 2, &g_packBytes, 1000, false, false, false);
  Rs_LoadLocalizedPack(1);
  EXPECT_TRUE(m->GetEntry(base + 1)->Has(Rs_InstanceEntry::kQueued));
  pause->Release();
  m->WaitForAllPending(true);
  for (uint32_t i : {1u, 2u}) {
    const auto* got = static_cast<const std::string*>(m->GetEntry(base + i)->Loaded());
    ASSERT_NE(got, nullptr) << i;
    EXPECT_EQ(*got, fr[i].bytes) << i;
  }
  EXPECT_EQ(m->GetQueuedReadCount(), 0u);
}

// A failed read from a pack is shown to the user once, as for a loose file.
TEST_F(RsPackLoadingTest, AFailedReadIsReportedOnce) {
  static std::atomic<int> reports{0};
  WriteRsPack(dir, "Win/Packs/One.~p",
              {{"x", &g_packBytes, Text(70000, 5)}, {"y", &g_packBytes, Text(10, 6)}});
  RsPackFile* pack = Rs_MountPack("Win/Packs/One.~p", false, 0);
  ASSERT_NE(pack, nullptr);
  reports = 0;
  Log::Get().SetReportHandler([](void*, const char* text, const char*, unsigned) {
    if (std::string(text) == "Disk cannot be read.") ++reports;
    return 0;
  });
  platform::file::InjectReadFailure(EIO);
  m->Load(pack->GetBaseIndex(), &g_packBytes, 500, false, false, false);
  m->WaitForAllPending(true);
  Log::Get().SetReportHandler(nullptr);
  EXPECT_EQ(m->GetEntry(pack->GetBaseIndex())->Loaded(), nullptr);
  EXPECT_EQ(reports.load(), 1);
}

// A later pack's entry whose name an earlier pack kept is disabled: asked for by its
// index it reads nothing, since no shutdown or unload could find what it read.
TEST_F(RsPackLoadingTest, AnEntryWhoseNameAnEarlierPackKeptReadsNothing) {
  const std::vector<RsPackItem> first{{"shared", &g_packBytes, Text(3000, 1)},
                                      {"first only", &g_packBytes, Text(10, 2)}};
  const std::vector<RsPackItem> second{{"shared", &g_packBytes, Text(70000, 3)},
                                       {"second only", &g_packBytes, Text(20, 4)}};
  WriteRsPack(dir, "Win/Packs/First.~p", first);
  WriteRsPack(dir, "Win/Packs/Second.~p", second);
  RsPackFile* a = Rs_MountPack("Win/Packs/First.~p", false, 0);
  RsPackFile* b = Rs_MountPack("Win/Packs/Second.~p", false, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::vector<const std::string*> fromA = LoadAll(a);
  const std::vector<const std::string*> fromB = LoadAll(b);
  ASSERT_NE(fromA[0], nullptr);
  EXPECT_EQ(*fromA[0], first[0].bytes);
  EXPECT_EQ(fromB[0], nullptr);
  EXPECT_FALSE(m->GetEntry(b->GetBaseIndex())->Has(Rs_InstanceEntry::kQueued));
  ASSERT_NE(fromB[1], nullptr);
  EXPECT_EQ(*fromB[1], second[1].bytes);
}

// The last entry of a data file that ends where the entry ends, or before it: the
// read that meets the end (a first chunk, a direct read and its tail, a read split
// among the IO threads) delivers every byte or fails that entry alone with its
// reason, and the entry before it still arrives.
TEST_F(RsPackLoadingTest, TheLastEntryReadsToThePacksEndOrFailsAlone) {
  struct Case {
    const char* what;
    size_t size;
    bool unaligned;
    int64_t missing;  // bytes of the entry the data file lacks
  };
  const Case cases[] = {
      {"one byte", 1, false, 0},
      {"one byte, unaligned", 1, true, 0},
      {"within the first chunk", 65535, false, 0},
      {"exactly one chunk", 65536, false, 0},
      {"a chunk and a partial sector", 65536 + 7, false, 0},
      {"split read ending mid-sector", 3 * 262144 + 100, false, 0},
      {"split read, unaligned", 600001, true, 0},
      {"the largest entry a pack holds", (8u << 20) - 1, false, 0},
      {"one byte short", 65536 + 7, false, 1},
      {"short within the first chunk", 9000, true, 100},
      {"a sector short of a split read", 3 * 262144 + 100, false, 612},
      {"half of a split read missing", 600001, true, 300000},
      {"the largest entry, short by a direct read", (8u << 20) - 1, false, 70000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Names of their own: a name another pack registered would lead to that pack.
    const std::string tag = std::to_string(n++);
    const std::string path = "Win/Packs/End" + tag + ".~p";
    const std::vector<RsPackItem> items{{"before" + tag, &g_packBytes, Text(5000, 7)},
                                        {"last" + tag, &g_packBytes, Text(c.size, 8)}};
    WriteRsPack(dir, path, items, c.unaligned);
    RsPackFile* pack = Rs_MountPack(path.c_str(), false, 0);
    ASSERT_NE(pack, nullptr);
    int64_t offset;
    int32_t stored, header, mainSize;
    pack->GetReadRange(1, &offset, &stored, &header, &mainSize);
    ASSERT_EQ(size_t(stored), c.size);
    // The writer may pad the data file after its last entry; the case says where it ends.
    std::filesystem::resize_file(dir.Path() + "/" + path, uintmax_t(offset + stored - c.missing));
    LogCapture log;
    const std::vector<const std::string*> got = LoadAll(pack);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(*got[0], items[0].bytes);
    if (c.missing == 0) {
      ASSERT_NE(got[1], nullptr);
      EXPECT_EQ(*got[1], items[1].bytes);
    } else {
      EXPECT_EQ(got[1], nullptr);
      EXPECT_TRUE(log.Contains("not inside its file"));
    }
  }
}

// Data crosses the writer's chunks unchanged; past what one array holds only the
// chunked form can carry it, and Build says so instead of cutting it short.
TEST(RsPackWriterTest, DataOverChunksAndArraysKeepsEveryByte) {
  struct Case {
    const char* name;
    bool unaligned;
    int entries;
    uint32_t size;
    bool fitsOneArray;
  };
  const Case cases[] = {
      {"over one chunk, aligned", false, 5, (7u << 20) + 5, true},
      {"over one chunk, unaligned", true, 5, (7u << 20) + 5, true},
      {"over one array", false, 9, (8u << 20) - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stored(c.size);
    RsPackWriter writer(c.unaligned);
    std::vector<uint8_t> expected;
    for (int i = 0; i < c.entries; ++i) {
      // A value per entry, with marks that show a shift within it.
      std::fill(stored.begin(), stored.end(), uint8_t(i + 1));
      for (size_t b = 0; b < stored.size(); b += 4093) stored[b] = uint8_t(b >> 12);
      if (!c.unaligned) expected.resize((expected.size() + 2047) / 2048 * 2048, 0);
      expected.insert(expected.end(), stored.begin(), stored.end());
      RsPackWriter::Entry e;
      const std::string name = "chunked/" + std::to_string(i);
      e.name = name.c_str();
      e.type = &g_packBytes;
      e.stored = stored.data();
      e.storedSize = c.size;
      e.mainSize = c.size;
      ASSERT_TRUE(writer.Add(e));
    }
    ASSERT_EQ(writer.DataSize(), expected.size());
    std::vector<uint8_t> joined;
    for (uint32_t i = 0; i < writer.DataChunkCount(); ++i) {
      uint32_t size;
      const uint8_t* chunk = writer.DataChunk(i, &size);
      joined.insert(joined.end(), chunk, chunk + size);
    }
    EXPECT_TRUE(joined == expected);
    Array<uint8_t> header, data;
    EXPECT_TRUE(writer.BuildHeader(&header, "chunked.~p"));
    EXPECT_GT(header.Count(), 0u);
    LogCapture log;
    EXPECT_EQ(writer.Build(&header, &data, "chunked.~p"), c.fitsOneArray);
    if (c.fitsOneArray) {
      ASSERT_EQ(data.Count(), expected.size());
      EXPECT_EQ(memcmp(data.Data(), expected.data(), expected.size()), 0);
    } else {
      EXPECT_TRUE(log.Contains("chunked.~p"));
    }
  }
}

TEST(RsPackWriterTest, RefusesWhatAFieldCannotHoldByName) {
  static const uint8_t byte = 0;
  struct Case {
    const char* what;
    void (*edit)(RsPackWriter::Entry&);
    const char* message;
  } cases[] = {
      {"main size", [](RsPackWriter::Entry& e) { e.mainSize = 1u << 24; }, "main size"},
      {"stored size", [](RsPackWriter::Entry& e) { e.storedSize = 1u << 23; }, "stored size"},
      {"header stream", [](RsPackWriter::Entry& e) { e.headerStreamSize = 1u << 18; },
       "header-stream size"},
      {"compression", [](RsPackWriter::Entry& e) { e.compression = 3; }, "compression"},
      {"type", [](RsPackWriter::Entry& e) { e.type = nullptr; }, "no type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RsPackWriter writer(true);
    RsPackWriter::Entry e;
    e.name = "big/entry";
    e.type = &g_packBytes;
    e.stored = &byte;
    e.storedSize = 1;
    e.mainSize = 1;
    c.edit(e);
    LogCapture log;
    EXPECT_FALSE(writer.Add(e));
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_TRUE(log.Contains("big/entry"));
  }
}

}  // namespace
