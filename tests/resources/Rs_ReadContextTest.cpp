#include "resources/Rs_ReadContext.h"

#include <gtest/gtest.h>
#include <lzf.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/File.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestContainer.h"

namespace {

std::string Sample(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = "etaoin shrdlu\n"[(x >> 16) % 14];
  }
  return out;
}

std::string Compress(int kind, const std::string& plain) {
  if (kind == Rs_Decompressor::kZlib) {
    uLongf size = compressBound(uLong(plain.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size()), 6);
    out.resize(size);
    return out;
  }
  if (kind == Rs_Decompressor::kLzf) {
    std::string out(plain.size() + plain.size() / 16 + 64, '\0');
    out.resize(
        lzf_compress(plain.data(), unsigned(plain.size()), out.data(), unsigned(out.size())));
    return out;
  }
  return plain;
}

// One entry laid into an image at `offset` (padded with 'x' up to it).
struct Laid {
  std::string object;  // header stream then main data, as the builder sees it
  TestContainer::Entry entry;
};

Laid Lay(std::string* image, int64_t offset, int kind, size_t mainSize, size_t headerStream,
         bool selfDescribed, uint32_t seed) {
  const std::string plain = Sample(headerStream + mainSize, seed);
  const std::string stored = Compress(kind, plain);
  image->resize(size_t(offset), 'x');
  TestContainer::Entry e;
  e.offset = offset;
  e.selfDescribed = selfDescribed;
  if (selfDescribed)
    TestContainer::PutHeader(image, uint32_t(kind), uint32_t(mainSize), uint32_t(stored.size()),
                             uint32_t(headerStream));
  *image += stored;
  e.storedLength = int32_t(stored.size()) + (selfDescribed ? TestContainer::kHeaderBytes : 0);
  e.compression = uint8_t(kind);
  e.mainSize = uint32_t(mainSize);
  e.storedSize = uint32_t(stored.size());
  e.headerStream = uint32_t(headerStream);
  return {plain, e};
}

Rs_EntryRead Request(TestContainer& c, int32_t i) {
  Rs_EntryRead r;
  r.file = &c;
  r.localIndex = i;
  r.device = c.GetDevice();
  int32_t stored, header, main;
  c.GetReadRange(i, &r.offset, &stored, &header, &main);
  r.headerSize = header;
  r.byteCount = stored < 0 ? -1 : stored - header;
  return r;
}

struct ReadCase {
  const char* name;
  int kind;
  size_t mainSize;
  size_t headerStream;
  bool selfDescribed;
  int64_t offset;
  int32_t device;
  bool onDisk;
  bool split;  // the manager hands out two buffers
};

const ReadCase kReads[] = {
    {"stored small", 1, 300, 0, false, 0, 1, false, false},
    {"stored over two chunks", 1, 150000, 0, false, 512, 1, true, false},
    // Stored bytes past the first chunk go straight into the object's buffers.
    {"stored split over chunks", 1, 300001, 0, false, 2048, 0, true, true},
    {"stored header stream over chunks", 1, 150000, 70000, true, 512, 1, true, false},
    {"stored unaligned over chunks", 1, 200003, 0, false, 5, 1, true, true},
    {"stored in memory over chunks", 1, 140000, 0, false, 0, 1, false, true},
    // Stored and headerless from one buffer on, nothing is staged: every byte is direct.
    {"stored of exactly one buffer", 1, 65536, 0, false, 0, 1, true, false},
    {"stored a byte past one buffer", 1, 65537, 0, false, 3, 0, true, true},
    // Under one buffer as well, a tail short of a sector aside.
    {"stored of whole sectors under one buffer", 1, 51200, 0, false, 512, 1, true, false},
    {"stored split under one buffer", 1, 40000, 0, false, 1024, 1, true, true},
    {"stored with a partial sector under one buffer", 1, 20001, 0, false, 0, 1, true, false},
    {"zlib big", 2, 200000, 0, false, 2048, 0, true, false},
    {"lzf", 4, 40000, 0, false, 0, 0, false, false},
    {"lzf over chunks", 4, 300000, 0, false, 4096, 1, true, true},
    {"self-described stored", 1, 1000, 0, true, 0, 1, false, false},
    {"header stream zlib", 2, 70000, 5000, true, 1024, 1, true, false},
    {"header stream lzf split", 4, 20000, 300, true, 0, 0, false, true},
    {"unaligned disc offset", 2, 90000, 0, false, 1002, 0, true, false},
    {"unaligned disk offset", 1, 70001, 0, true, 7, 1, true, true},
    {"object over one slab block", 1, 16385, 0, false, 0, 1, false, false},
    {"empty", 1, 0, 0, false, 0, 1, false, false},
};

TEST(Rs_ReadContextTest, EveryEntryReadsBackItsSource) {
  TempDir dir;
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.name);
    std::string image;
    Laid laid = Lay(&image, c.offset, c.kind, c.mainSize, c.headerStream, c.selfDescribed, 7);
    image += std::string(100, 'z');  // the next entry's bytes must not leak in
    std::string path;
    if (c.onDisk) {
      dir.Write("pack", image);
      path = dir / "pack";
    }
    TestContainer container(image, path, c.device);
    container.entries.push_back(laid.entry);
    HeapBufferSource source;
    source.split = c.split;
    Rs_ReadContext context;
    Rs_EntryRead read = Request(container, 0);
    context.ReadEntry(&read, &source);
    EXPECT_TRUE(context.ok);
    EXPECT_EQ(context.error, 0);
    EXPECT_EQ(read.objectSize, c.mainSize);
    EXPECT_EQ(read.readInfo[0], 0u);
    EXPECT_TRUE(ReadObject(read) == laid.object);
    EXPECT_EQ(container.opened, container.closed);
    Rs_ReadContext::ReleaseBuffers(&read, &source, true);
    EXPECT_EQ(source.live, 0);
  }
}

// Stored bytes beyond the object are padding: they are read past, never into it,
// and the next entry's bytes stay out.
TEST(Rs_ReadContextTest, StoredPaddingStaysOutOfTheObject) {
  struct Case {
    const char* name;
    uint32_t mainSize;
    uint32_t padding;
    bool split;
  };
  const Case cases[] = {
      {"a few bytes", 150001, 3, false},
      {"over a chunk", 140000, 70000, true},
      {"a sector", 200000, 512, true},
      {"padded past one buffer", 60000, 10000, false},
      {"padded under one buffer", 30000, 600, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = Sample(c.mainSize, 5);
    const std::string image = object + std::string(c.padding, 'p') + std::string(4096, 'z');
    dir.Write("padded", image);
    TestContainer container(image, dir / "padded", RsFile::kDevice_HardDisk);
    TestContainer::Entry e;
    e.storedLength = int32_t(c.mainSize + c.padding);
    e.storedSize = c.mainSize + c.padding;
    e.mainSize = c.mainSize;
    container.entries.push_back(e);
    HeapBufferSource source;
    source.split = c.split;
    Rs_ReadContext context;
    Rs_EntryRead read = Request(container, 0);
    context.ReadEntry(&read, &source);
    EXPECT_TRUE(context.ok);
    EXPECT_TRUE(ReadObject(read) == object);
    Rs_ReadContext::ReleaseBuffers(&read, &source, true);
  }
}

// A headerless stored entry of a few pages or more, none of it read ahead, goes
// from the file into its object with no copy through the staging buffers.
TEST(Rs_ReadContextTest, StoredEntriesSkipTheStagingBuffers) {
  struct Case {
    const char* name;
    uint32_t size;  // whole sectors, halves too: nothing is left for a staged tail
    bool split;
  };
  const Case cases[] = {
      {"four pages", 16384, false},
      {"under one buffer", 51200, true},
      {"one buffer", 65536, false},
      {"several buffers", 204800, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image;
    Laid laid = Lay(&image, 512, 1, c.size, 0, false, 11);
    dir.Write("stored", image);
    TestContainer container(image, dir / "stored", RsFile::kDevice_HardDisk);
    container.entries.push_back(laid.entry);
    HeapBufferSource source;
    source.split = c.split;
    Rs_ReadContext context;
    memset(context.BufferA(), '#', Rs_ReadContext::kBufferSize);
    memset(context.BufferB(), '#', Rs_ReadContext::kBufferSize);
    Rs_EntryRead read = Request(container, 0);
    context.ReadEntry(&read, &source);
    EXPECT_TRUE(context.ok);
    EXPECT_TRUE(ReadObject(read) == laid.object);
    const std::string untouched(Rs_ReadContext::kBufferSize, '#');
    EXPECT_TRUE(memcmp(context.BufferA(), untouched.data(), untouched.size()) == 0);
    EXPECT_TRUE(memcmp(context.BufferB(), untouched.data(), untouched.size()) == 0);
    Rs_ReadContext::ReleaseBuffers(&read, &source, true);
  }
}

TEST(Rs_ReadContextTest, UnknownStoredSizeReadsToTheEndOfTheStream) {
  for (bool onDisk : {false, true}) {
    TempDir dir;
    const std::string image = Sample(100003, 3);
    std::string path;
    if (onDisk) {
      dir.Write("loose", image);
      path = dir / "loose";
    }
    TestContainer container(image, path, RsFile::kDevice_OpticalDisc);
    TestContainer::Entry e;
    e.storedLength = -1;
    e.mainSize = uint32_t(image.size());
    container.entries.push_back(e);
    HeapBufferSource source;
    Rs_ReadContext context;
    Rs_EntryRead read = Request(container, 0);
    context.ReadEntry(&read, &source);
    EXPECT_TRUE(context.ok);
    EXPECT_EQ(read.byteCount, int32_t(image.size()));
    EXPECT_TRUE(ReadObject(read) == image);
    Rs_ReadContext::ReleaseBuffers(&read, &source, true);
  }
}

TEST(Rs_ReadContextTest, ChunksAreWholeSectorsOfAtMostOneBuffer) {
  struct Case {
    int32_t device;
    int64_t offset;
    int64_t remaining;
    uint32_t alignment;
    uint32_t chunk;
  };
  const Case cases[] = {
      {0, 0, 1, 2048, 2048},     {0, 4096, 70000, 2048, 65536},
      {1, 512, 513, 512, 1024},  {1, 100, 513, 4, 516},
      {0, 512, 3, 4, 4},         {1, 0, 65536, 512, 65536},
      {0, 2048 * 3, 0, 2048, 0},
  };
  for (const Case& c : cases) {
    const uint32_t a = Rs_ReadContext::AlignmentFor(c.device, c.offset);
    EXPECT_EQ(a, c.alignment) << c.device << " " << c.offset;
    EXPECT_EQ(Rs_ReadContext::ChunkSize(c.remaining, a), c.chunk) << c.remaining;
  }
}

// Reads the first entry with a read-ahead step that starts the second one's first
// chunk in the free buffer, then reads the second from that chunk.
struct AheadState {
  Rs_ReadContext* context;
  TestContainer* container;
  uint8_t* freeBuffer = nullptr;
  int32_t bytes = -1;
};

void StartNextFirstChunk(void* user, uint8_t* freeBuffer) {
  auto* s = static_cast<AheadState*>(user);
  s->freeBuffer = freeBuffer;
  const TestContainer::Entry& e = s->container->entries[1];
  File* f = s->container->OpenFile(true, 1, nullptr);
  f->Seek(e.offset, File::kSeek_Start);
  const uint32_t n =
      Rs_ReadContext::ChunkSize(e.storedLength, Rs_ReadContext::AlignmentFor(1, e.offset));
  const int32_t started = f->Read(freeBuffer, n);
  const int32_t rest = f->WaitForRead();
  s->bytes = started < 0 || rest < 0 ? -1 : started + rest;
  s->container->CloseFile(f, 1);
}

TEST(Rs_ReadContextTest, ReadAheadHandsTheFreeBufferToTheNextEntry) {
  TempDir dir;
  std::string image;
  Laid first = Lay(&image, 0, 2, 100000, 0, false, 1);
  Laid second = Lay(&image, int64_t(image.size() + 512 - image.size() % 512), 1, 90000, 0, true, 2);
  dir.Write("pack", image);
  TestContainer container(image, dir / "pack", RsFile::kDevice_HardDisk);
  container.entries = {first.entry, second.entry};
  HeapBufferSource source;
  Rs_ReadContext context;
  AheadState ahead{&context, &container};
  context.SetReadAhead(&StartNextFirstChunk, &ahead);

  Rs_EntryRead a = Request(container, 0);
  context.ReadEntry(&a, &source);
  ASSERT_TRUE(context.ok);
  EXPECT_TRUE(ReadObject(a) == first.object);
  ASSERT_TRUE(ahead.freeBuffer == context.BufferA() || ahead.freeBuffer == context.BufferB());
  EXPECT_EQ(ahead.bytes, 65536);

  // The chunk is taken as it stands: spoil the file behind it to show it is not read again.
  dir.Write("pack", image.substr(0, size_t(second.entry.offset)) +
                        std::string(size_t(ahead.bytes), '#') +
                        image.substr(size_t(second.entry.offset) + size_t(ahead.bytes)));
  context.SetReadAhead(nullptr, nullptr);
  context.SetFirstChunk(ahead.freeBuffer, ahead.bytes);
  Rs_EntryRead b = Request(container, 1);
  context.ReadEntry(&b, &source);
  EXPECT_TRUE(context.ok);
  EXPECT_TRUE(ReadObject(b) == second.object);
  Rs_ReadContext::ReleaseBuffers(&a, &source, true);
  Rs_ReadContext::ReleaseBuffers(&b, &source, true);
}

struct BadCase {
  const char* name;
  int kind;            // kind written into the entry
  std::string stored;  // stored bytes ("" for a sample)
  uint32_t mainSize;
  int32_t storedLengthDelta;  // added to the table's length (a short file when negative)
  bool expectError;           // an error code (a failed transfer or expansion) vs a refusal
  bool allocates;
};

TEST(Rs_ReadContextTest, BadEntriesLeaveNoObjectAndSayWhy) {
  const std::string good = Compress(2, Sample(5000, 9));
  std::string corrupt = good;
  corrupt[good.size() / 2] ^= 0x55;
  const std::string lzf = Compress(4, Sample(5000, 9));
  const BadCase cases[] = {
      {"corrupt zlib", 2, corrupt, 5000, 0, true, true},
      {"lzf that does not fill its size", 4, lzf, 4999, 0, true, true},
      {"compression 3", 3, "abcdefgh", 8, 0, false, false},
      {"stored main beyond its bytes", 1, "abcdefgh", 9, 0, false, false},
      {"zlib beyond its ceiling", 2, "ab", 2065, 0, false, false},
      {"lzf beyond its ceiling", 4, "abc", 265, 0, false, false},
      {"zlib ended early", 2, good.substr(0, good.size() - 9), 5000, 0, true, true},
      {"table longer than its file", 1, "abcdefgh", 8, 4096, false, false},
      {"zlib past what 32 bits can size", 2, std::string(4200000, 'x'), 0xfffffff8u, 0, false,
       false},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TestContainer::Entry e;
    e.compression = uint8_t(c.kind);
    e.mainSize = c.mainSize;
    e.storedSize = uint32_t(c.stored.size());
    e.storedLength = int32_t(c.stored.size()) + c.storedLengthDelta;
    TestContainer container(c.stored);
    container.entries.push_back(e);
    HeapBufferSource source;
    Rs_ReadContext context;
    Rs_EntryRead read = Request(container, 0);
    context.ReadEntry(&read, &source);
    EXPECT_FALSE(context.ok);
    EXPECT_EQ(context.error != 0, c.expectError) << context.error;
    EXPECT_EQ(source.live > 0, c.allocates);
    EXPECT_EQ(container.opened, container.closed);
    EXPECT_GT(log.Count(), 0u);
    Rs_ReadContext::ReleaseBuffers(&read, &source, false);
    EXPECT_EQ(source.live, 0);
  }
}

TEST(Rs_ReadContextTest, FilesThatFailOrShrinkEndTheRead) {
  TempDir dir;
  const std::string image = Sample(200000, 4);
  struct Case {
    const char* name;
    int32_t declared;  // stored length in the table
    std::string onDisk;
    bool inject;
    bool exists;
    bool expectError;
  };
  const Case cases[] = {
      {"missing file", 100, "", false, false, false},
      {"shorter than its table", 200000, image.substr(0, 70000), false, true, false},
      {"shorter by whole sectors", 200000, image.substr(0, 131072), false, true, false},
      {"read error", 200000, image, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    if (c.exists) dir.Write("f", c.onDisk);
    TestContainer container("", dir / (c.exists ? "f" : "gone"), RsFile::kDevice_HardDisk);
    TestContainer::Entry e;
    e.storedLength = c.declared;
    e.storedSize = uint32_t(c.declared);
    e.mainSize = uint32_t(c.declared);
    container.entries.push_back(e);
    HeapBufferSource source;
    Rs_ReadContext context;
    Rs_EntryRead read = Request(container, 0);
    if (c.inject) platform::file::InjectReadFailure(EIO);
    context.ReadEntry(&read, &source);
    EXPECT_FALSE(context.ok);
    EXPECT_EQ(context.error < 0, c.expectError) << context.error;
    EXPECT_EQ(container.opened, container.closed);
    Rs_ReadContext::ReleaseBuffers(&read, &source, false);
  }
}

}  // namespace
