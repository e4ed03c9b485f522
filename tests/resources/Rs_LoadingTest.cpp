// Loads end to end: names to loose files, the device threads, completion and the
// thread each type is built on, waits, failures and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/SlabPool.h"
#include "core/Thread.h"
#include "platform/File.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "resources/Blob.h"
#include "resources/IOR_WaitablePause.h"
#include "resources/MemFile.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/TempDir.h"

namespace {

// An object that remembers its bytes and the thread that built it.
struct Recorded {
  std::string bytes;
  std::string thread;
};

// Keeps no state of its own, so one instance serves the three types below and may be called from
// different threads at once.
class RecordingManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new Recorded; }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<Recorded*>(object);
  }
  // Copies the bytes, since the read buffer does not outlive the load, and notes the name of the
  // thread it runs on. Without data the object is still made, with empty bytes.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    auto* r = new Recorded;
    if (data) r->bytes.assign(reinterpret_cast<const char*>(data->Data()), size_t(data->GetSize()));
    r->thread = platform::thread::CurrentName();
    return r;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};

RecordingManager g_recording;
// The three types share a manager and differ in the flag that picks the building thread. They are
// globals because a registered descriptor is used by test after test.
Rs_Descriptor g_pumpType("LoadTestPump", "", "", 16, kRsCat_Game, kRsFlag_KeepExtension, 0, 0,
                         &g_recording);
Rs_Descriptor g_threadType("LoadTestThread", "", "", 16, kRsCat_Game,
                           kRsFlag_KeepExtension | kRsFlag_ResourceThread, 0, 0, &g_recording);
Rs_Descriptor g_ownedType("LoadTestOwned", "", "", 16, kRsCat_Game,
                          kRsFlag_KeepExtension | kRsFlag_OwnerThread, 0, 0, &g_recording);

// Atomic because a report may come from a loading thread while the test reads the count.
std::atomic<int> g_reports{0};
std::atomic<int> g_answer{0};
std::string g_lastReport;

// fetch_add returns the old count, so only the first report after a reset stores its text and
// later ones leave the string alone. The result is the user's answer, 1 standing for yes.
int CountingHandler(void*, const char* text, const char*, unsigned) {
  if (g_reports.fetch_add(1) == 0) g_lastReport = text;
  return g_answer.load();
}

// The same size and seed give the same bytes, so a test can write a file and compare it later.
// Unsigned arithmetic wraps at 32 bits by definition; the top byte is taken because the low bits
// of such a generator repeat after short periods.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = char(seed >> 24);
  }
  return s;
}

class LoadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    RegisterBlobType();
    // Registration lasts for the process, so a type that already has an index is passed over if
    // the suite is set up again.
    for (Rs_Descriptor* d : {&g_pumpType, &g_threadType, &g_ownedType})
      if (d->GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
        Rs_Descriptor::Register(d, nullptr, nullptr, nullptr);
  }

  void SetUp() override {
    File::SetReadRoot(m_dir.Path().c_str());
    // The constructor publishes the manager as the one Get() returns, which the references and
    // containers in these tests depend on.
    m = new Rs_InstanceMgr;
    ASSERT_EQ(Rs_InstanceMgr::Get(), m);
    // The opener is in place before the threads start and before a name is looked up.
    m->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m->GetIoMgr()->Start();
    m->StartResourceThread();
    g_reports = 0;
    g_answer = 0;
    Log::Get().SetReportHandler(&CountingHandler);
  }

  // Shutdown comes before the delete, and the report handler stays installed until the manager is
  // gone.
  void TearDown() override {
    m->Shutdown();
    delete m;
    Log::Get().SetReportHandler(nullptr);
    // The descriptor outlives the test but the thread that owned it may not, so its owner is
    // cleared for the next test.
    Rs_Descriptor::SetOwnerThread(&g_ownedType, Rs_Descriptor::kNoOwner, nullptr);
    File::SetReadRoot("");
  }

  // The handle starts as null and stays so when the name is not found, which the missing-file
  // cases rely on.
  RsHandle Name(const char* name, const Rs_Descriptor* type) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    return h;
  }

  // Holds the disc's thread until Release, so that reads stay queued.
  IOR_WaitablePause* HoldDisc() {
    // Callers give the pause up with Release and do not touch it afterwards; the shutdown test
    // never releases and deletes it instead.
    auto* pause = new IOR_WaitablePause;
    EXPECT_EQ(m->GetIoMgr()->QueuePause(pause), 0);
    // Queueing alone does not stop the device. Only once its thread has reached the pause are
    // later reads sure to stay in the tree.
    EXPECT_TRUE(pause->WaitReached(10000));
    return pause;
  }

  // The flag clears when a load is over, whether it left an object or failed, so tests poll it and
  // then look at Loaded() for the outcome.
  bool Queued(RsHandle h) { return m->GetEntry(RsHandleIndex(h))->Has(Rs_InstanceEntry::kQueued); }

  TempDir m_dir;
  Rs_InstanceMgr* m = nullptr;
};

// An empty file still gives a blob, of size 0, not a null object. The other sizes include pairs
// around 16384, where the read buffer stops fitting a slab block.
TEST_F(LoadingTest, LooseBlobsReadBackWhole) {
  for (size_t size : {size_t(0), size_t(1), size_t(2049), size_t(16384), size_t(16385),
                      size_t(65537), size_t(300000)}) {
    SCOPED_TRACE(size);
    const std::string name = "Blobs/b" + std::to_string(size) + ".bin";
    const std::string bytes = RandomBytes(size, uint32_t(size));
    m_dir.Write(name, bytes);
    RsRef<Blob> ref(Name(name.c_str(), BlobDescriptor()));
    ASSERT_FALSE(ref.IsNull());
    const Blob* blob = ref.Get();
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(blob->size, size);
    // The size test comes first because memcmp must not be given a null pointer, even for zero
    // bytes.
    EXPECT_TRUE(size == 0 || memcmp(blob->data, bytes.data(), size) == 0);
    EXPECT_FALSE(Queued(ref.GetHandle()));
  }
  EXPECT_EQ(g_reports.load(), 0);
}

TEST_F(LoadingTest, EachTypeIsBuiltOnItsThread) {
  std::atomic<bool> stop{false};
  // Zero means that the owner thread has not yet stored its id.
  std::atomic<uint64_t> ownerId{0};
  std::thread owner([&] {
    platform::thread::SetCurrentName("Owner");
    ownerId = platform::thread::CurrentId();
    Rs_Descriptor::SetOwnerThread(&g_ownedType, platform::thread::CurrentId(), nullptr);
    while (!stop) {
      m->ServiceOwnerThread(&g_ownedType, 1, 1, false, -1);
      platform::time::SleepMs(1);
    }
  });
  while (!ownerId) platform::time::SleepMs(1);
  struct Case {
    const Rs_Descriptor* type;
    RsPriority priority;
    const char* thread;
  };
  const Case cases[] = {
      {&g_pumpType, 50, "Main"},
      {&g_pumpType, 1000, "Main"},
      {&g_threadType, 50, "Resource Thread"},
      {&g_threadType, 1000, "Main"},  // a synchronous wait is never handed to another thread
      {&g_ownedType, 100, "Owner"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "t" + std::to_string(n++) + ".dat";
    SCOPED_TRACE(name);
    // The file holds its own name, so the bytes show that the right file was read.
    m_dir.Write(name, name);
    const RsHandle h = Name(name.c_str(), c.type);
    // Without a reference the object could be unloaded before the checks below look at it.
    rs_ref::AddRef(h);
    m->Load(RsHandleIndex(h), c.type, c.priority, false, false, false);
    // The main thread has to pump here, or types built on it would never finish. The bound turns a
    // stuck load into a failed assertion instead of a hang.
    for (int i = 0; i < 20000 && Queued(h); ++i) {
      m->ProcessCompleted(false, 1, -1);
      platform::time::SleepMs(0);
    }
    const auto* r = static_cast<Recorded*>(m->GetEntry(RsHandleIndex(h))->Loaded());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bytes, name);
    EXPECT_EQ(r->thread, c.thread);
    rs_ref::RemoveRef(h);
  }
  stop = true;
  // The owner thread uses stop and ownerId by reference, so it must end before they go out of
  // scope.
  owner.join();
  m->WaitForAllPending(true);
}

TEST_F(LoadingTest, FailedReadsLeaveNoObjectAndReadAgainLater) {
  // create and vanish act on either side of the name lookup: a file absent at lookup gives a null
  // reference, one that goes later gives a valid reference whose load fails.
  struct Case {
    const char* name;
    bool create;  // the file exists when the name is looked up
    bool vanish;  // and is gone by the time it is read
    bool inject;  // the read itself fails
    int reports;  // "Disk cannot be read." shown
  };
  const Case cases[] = {
      {"missing.bin", false, false, false, 0},
      {"d:\\missing.bin", false, false, false, 0},  // a drive name is looked for too
      {"vanished.bin", true, true, false, 0},
      {"unreadable.bin", true, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_reports = 0;
    const std::string bytes = RandomBytes(70000, 3);
    if (c.create) m_dir.Write(c.name, bytes);
    RsRef<Blob> ref(Name(c.name, BlobDescriptor()));
    if (!c.create) {
      EXPECT_TRUE(ref.IsNull());
      continue;
    }
    // Removed after the lookup and before Get, so the open fails. That is not reported to the
    // user, while a read that fails on an open file is.
    if (c.vanish) std::filesystem::remove(m_dir / c.name);
    if (c.inject) platform::file::InjectReadFailure(EIO);
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_FALSE(Queued(ref.GetHandle()));
    EXPECT_EQ(g_reports.load(), c.reports);
    if (c.reports) {
      EXPECT_EQ(g_lastReport, "Disk cannot be read.");
    }
    // The instance is free to be read again.
    m_dir.Write(c.name, bytes);
    // The failure is not remembered: a second Get on the same reference starts a new read, and the
    // injected error was spent on the first.
    const Blob* blob = ref.Get();
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->size, bytes.size());
  }
}

// The Blob type as the engine's files use it: never cached, never munged, no
// extension loaders ("*" is none), and gone once nothing references it, so effect
// and clump files do not stay in memory for the whole run.
TEST_F(LoadingTest, AnUnreferencedBlobUnloads) {
  const Rs_Descriptor* d = BlobDescriptor();
  EXPECT_STREQ(d->GetName(), "Blob");
  EXPECT_STREQ(d->GetExtension(), "*");
  EXPECT_STREQ(d->GetDescription(), "Arbitrary blobs of data");
  EXPECT_EQ(d->GetFlags(), 0x557u);
  EXPECT_EQ(d->GetCategoryMask(), uint32_t(kRsCat_Interface));
  EXPECT_EQ(d->GetVersion(), 0u);
  EXPECT_EQ(d->GetObjectSize(), uint32_t(sizeof(Blob)));
  EXPECT_EQ(d->GetExtensionLoaders(), nullptr);

  m_dir.Write("fx/effect.bin", "effect bytes");
  const RsHandle h = Name("fx/effect.bin", BlobDescriptor());
  const uint32_t index = RsHandleIndex(h);
  {
    RsRef<Blob> ref(h);
    const Blob* blob = ref.Get();
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->size, 12u);
    {
      // The file takes a hold on the same blob and drops it at the end of this scope. The blob
      // must survive that, because ref still holds it.
      BlobFile file(h);  // a holder as well
      EXPECT_EQ(file.GetSize(), 12);
    }
    EXPECT_NE(m->GetEntry(index)->Loaded(), nullptr);  // still referenced
  }
  // Dropping the last reference unloads at once, with no pump or wait in between.
  EXPECT_EQ(m->GetEntry(index)->Loaded(), nullptr);
}

TEST_F(LoadingTest, BlobFileKnowsItsSizeBeforeLoading) {
  m_dir.Write("ten.bin", "0123456789");
  const RsHandle h = Name("ten.bin", BlobDescriptor());
  const uint32_t index = RsHandleIndex(h);
  {
    BlobFile f(h);
    // The size comes from the file's entry, so asking for it does not start a read.
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_EQ(m->GetEntry(index)->Loaded(), nullptr);
    struct Step {
      int64_t offset;
      int32_t origin;
      int64_t result;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end: -3 from the
    // end of 10 is 7, and 2 on from 4 is 6. Position 10 is allowed, while 11, a negative result
    // and origin 9 give -1. The last step leaves the position at 7 for the read below.
    const Step steps[] = {{-3, 2, 7}, {0, 0, 0}, {10, 0, 10}, {11, 0, -1}, {-1, 0, -1},
                          {4, 0, 4},  {2, 1, 6}, {-7, 1, -1}, {0, 9, -1},  {-3, 2, 7}};
    for (const Step& s : steps)
      EXPECT_EQ(f.Seek(s.offset, s.origin), s.result) << s.offset << " " << s.origin;
    // Seeking loaded the blob, which GetSize had not done.
    EXPECT_TRUE(f.IsLoaded());
    EXPECT_EQ(m->GetEntry(index)->Holders(), 1u);
    // Zero-filled, so the three bytes read form a terminated string.
    char out[8] = {};
    // Eight bytes are asked for and three remain after position 7; a short read returns what there
    // was.
    EXPECT_EQ(f.Read(out, 8), 3);
    EXPECT_STREQ(out, "789");
    EXPECT_EQ(f.Read(out, 8), 0);
    EXPECT_EQ(f.Write(out, 1), File::kError);
    // A second file over a loaded blob takes it at once.
    BlobFile again(h);
    EXPECT_TRUE(again.IsLoaded());
    EXPECT_EQ(again.GetSize(), 10);
  }
  EXPECT_EQ(m->GetEntry(index)->Holders(), 0u);

  // A null handle acts as an empty file, except that even a seek to 0 fails.
  BlobFile none(kRsNullHandle);
  char c;
  EXPECT_EQ(none.GetSize(), 0);
  EXPECT_EQ(none.Read(&c, 1), 0);
  EXPECT_EQ(none.Seek(0, 0), -1);
}

TEST_F(LoadingTest, WaitingForPendingLeavesBackgroundReadsQueued) {
  std::vector<RsHandle> handles;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "bg" + std::to_string(i) + ".bin";
    m_dir.Write(name, RandomBytes(100 + size_t(i), uint32_t(i)));
    handles.push_back(Name(name.c_str(), BlobDescriptor()));
    // The reference keeps the blob loaded after its read, so that it can be checked at the end.
    rs_ref::AddRef(handles.back());
  }
  // The disc is held before the requests are made; otherwise some could finish before the counts
  // are checked.
  IOR_WaitablePause* pause = HoldDisc();
  for (RsHandle h : handles) RsRef<Blob>::Request(h, 0);  // priority 10: background
  EXPECT_EQ(m->GetBackgroundReadCount(), handles.size());
  m->WaitForAllPending(false);  // returns at once: only background reads are queued
  for (RsHandle h : handles) EXPECT_TRUE(Queued(h));
  pause->Release();
  // With true the wait covers background reads too, so it may only come after the pause is
  // released.
  m->WaitForAllPending(true);
  EXPECT_EQ(m->GetQueuedReadCount(), 0u);
  for (RsHandle h : handles) {
    EXPECT_NE(m->GetEntry(RsHandleIndex(h))->Loaded(), nullptr);
    rs_ref::RemoveRef(h);
  }
}

TEST_F(LoadingTest, RequestLevels) {
  m_dir.Write("r.bin", "r");
  const RsHandle h = Name("r.bin", BlobDescriptor());
  rs_ref::AddRef(h);
  IOR_WaitablePause* pause = HoldDisc();
  struct Step {
    int level;
    uint32_t priority;  // of the queued read afterwards
  };
  // Level 0 queues at 10; again at 0 nothing; 1 raises a background read to 100;
  // 1 again nothing; 3 raises it to 1000.
  const Step steps[] = {{0, 10}, {0, 10}, {1, 100}, {1, 100}, {3, 1000}};
  for (const Step& s : steps) {
    RsRef<Blob>::Request(h, s.level);
    // The device thread uses the same tree, so it is read under the device's lock. The guard ends
    // with each step, before the next Request needs the tree.
    Rs_IoMgr::Device& disc = m->GetIoMgr()->GetDevice(0);
    platform::thread::LockGuard lock(disc.lock);
    ASSERT_FALSE(disc.tree.IsEmpty());
    // The pause has already been taken and only one file is requested, so the root is the read in
    // question.
    EXPECT_EQ(disc.tree.Root()->m_priority, s.priority) << "level " << s.level;
  }
  pause->Release();
  m->WaitForAllPending(true);
  EXPECT_NE(m->GetEntry(RsHandleIndex(h))->Loaded(), nullptr);
  rs_ref::RemoveRef(h);
}

// Looped: the interleavings differ from round to round.
TEST_F(LoadingTest, TwoWaitersEachWaitForTheirOwnRead) {
  for (int round = 0; round < 10; ++round) {
    const std::string na = "a" + std::to_string(round) + ".bin";
    const std::string nb = "b" + std::to_string(round) + ".bin";
    // The sizes differ widely, so the two reads are unlikely to end together and a waiter woken by
    // the other's read would be noticed.
    m_dir.Write(na, RandomBytes(5000, 1));
    m_dir.Write(nb, RandomBytes(90000, 2));
    const RsHandle a = Name(na.c_str(), BlobDescriptor());
    const RsHandle b = Name(nb.c_str(), BlobDescriptor());
    IOR_WaitablePause* pause = HoldDisc();
    std::atomic<int> done{0};
    auto waiter = [&](RsHandle h) {
      // With the fifth argument true, Load waits and returns the object; where these tests pass
      // false, it queues the read and they wait by other means.
      const void* object = m->Load(RsHandleIndex(h), BlobDescriptor(), 1000, false, true, false);
      EXPECT_NE(object, nullptr);
      EXPECT_FALSE(Queued(h));
      ++done;
    };
    std::thread ta(waiter, a), tb(waiter, b);
    while (m->GetQueuedReadCount() < 2) platform::time::SleepMs(1);
    // Both reads are queued and the disc is held, so neither waiter can have returned.
    EXPECT_EQ(done.load(), 0);
    pause->Release();
    ta.join();
    tb.join();
    EXPECT_EQ(done.load(), 2);
    m->WaitForAllPending(true);
  }
}

TEST_F(LoadingTest, ReadBuffersOfAnySize) {
  // Up to one slab block, then an ordinary allocation; more than one read chunk.
  for (size_t size : {size_t(16), size_t(16384), size_t(16385), size_t(140000)}) {
    SCOPED_TRACE(size);
    const std::string name = "p" + std::to_string(size) + ".dat";
    const std::string bytes = RandomBytes(size, 9);
    m_dir.Write(name, bytes);
    const RsHandle h = Name(name.c_str(), &g_pumpType);
    rs_ref::AddRef(h);
    const auto* r =
        static_cast<Recorded*>(m->Load(RsHandleIndex(h), &g_pumpType, 1000, false, true, false));
    ASSERT_NE(r, nullptr);
    // Compared as a bool, so a mismatch does not print up to 140000 raw bytes.
    EXPECT_TRUE(r->bytes == bytes);
    rs_ref::RemoveRef(h);
  }
  // Each read buffer has gone back by the time its object is delivered, so no slab block is live
  // even for sizes that used one.
  EXPECT_EQ(m->GetIoMgr()->GetSlab()->LiveBlocks(), 0);
}

TEST_F(LoadingTest, AWaitingOwnerThatLosesItsTypeStillReturns) {
  m_dir.Write("o.dat", "owned");
  const RsHandle h = Name("o.dat", &g_ownedType);
  rs_ref::AddRef(h);
  IOR_WaitablePause* pause = HoldDisc();
  std::atomic<bool> started{false};
  std::thread oldOwner([&] {
    Rs_Descriptor::SetOwnerThread(&g_ownedType, platform::thread::CurrentId(), nullptr);
    // Queued by the type's owner itself, which then waits for the result on its own thread.
    m->Load(RsHandleIndex(h), &g_ownedType, 500, false, false, false);
    started = true;
    m->WaitForLoad(&g_ownedType, RsHandleIndex(h));
  });
  while (!started) platform::time::SleepMs(1);
  // started is set just before WaitForLoad, so this short sleep gives the old owner time to be
  // inside the wait when its type is taken away.
  platform::time::SleepMs(5);
  // Ownership moves while the disc is still held, so the read cannot complete before the main
  // thread is the owner.
  Rs_Descriptor::SetOwnerThread(&g_ownedType, platform::thread::CurrentId(), nullptr);
  pause->Release();
  while (Queued(h)) {
    // The main thread now does the owner's work and also pumps completions, as the old owner can
    // no longer build the object.
    m->ServiceOwnerThread(&g_ownedType, 1, 0, false, -1);
    m->ProcessCompleted(false, 1, -1);
    platform::time::SleepMs(1);
  }
  // Returns only if the old owner's wait ends on an object that another thread built.
  oldOwner.join();
  const auto* r = static_cast<Recorded*>(m->GetEntry(RsHandleIndex(h))->Loaded());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->thread, "Main");
  rs_ref::RemoveRef(h);
}

// A container whose entries never read: the completion side then offers the
// second chance when the file gave a reason.
class NoDataContainer : public RsFile {
 public:
  NoDataContainer() : RsFile("nodata", kInitialFlags_Cacheable) {}
  const char* GetResourceName(int32_t) override { return "nodata"; }
  const Rs_Descriptor* GetDescriptor(int32_t) override { return BlobDescriptor(); }
  int32_t GetResourceCount() override { return 1; }
  int32_t GetDevice() override { return kDevice_OpticalDisc; }
  // Gives a reason when the caller has room for one; a null error pointer is allowed.
  File* OpenFile(bool, int32_t, String* error) override {
    if (error) error->Assign("Missing");
    return nullptr;
  }
  void CloseFile(File*, int32_t) override {}
  // Promises 10 bytes at offset 0, although opening the entry then fails.
  void GetReadRange(int32_t, int64_t* o, int32_t* s, int32_t* h, int32_t* u) override {
    *o = 0, *s = 10, *h = 0, *u = 10;
  }
  bool GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t, RsEntryInfo*, int32_t, int32_t,
                    uint32_t, void*) override {
    return true;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  // The base index is recorded only after the table has accepted the file and the entry has its
  // type; a refused registration leaves the container without one.
  bool Register() override {
    const uint32_t base = Rs_InstanceMgr::Get()->RegisterFile(1, this);
    if (base == Rs_InstanceMgr::kInvalidIndex) return false;
    Rs_InstanceMgr::Get()->SetInstanceType(base, BlobDescriptor());
    SetBaseIndex(base);
    return true;
  }
};

TEST_F(LoadingTest, SecondChanceResubmitsOnlyWhenTheUserSaysYes) {
  struct Case {
    const char* message;
    int answer;
    bool resubmitted;
    int asked;
  };
  // A reason and a yes resubmit the read, a reason and a no drop it, and without a reason nobody
  // is asked, even though the answer would have been yes.
  const Case cases[] = {{"stale", 1, true, 1}, {"stale", 0, false, 1}, {"", 1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    g_reports = 0;
    g_answer = c.answer;
    auto* file = new NoDataContainer;  // the instance table owns it from here
    ASSERT_TRUE(file->EnsureRegistered());
    const uint32_t index = file->GetBaseIndex();
    IOR_Asset* request;
    {
      // The request is made and its entry marked as queued under one lock, so that other threads
      // see both or neither. The mark is set by hand because no Load call made this request.
      platform::thread::LockGuard lock(m->TableLock());
      request = m->MakeAssetRequest(index, BlobDescriptor(), 100, file);
      m->MarkQueuedLocked(*m->GetEntry(index), 100);
    }
    request->m_message.Assign(c.message);
    // Marks the request as finished by a device, so that it can go straight to FinishRead.
    request->m_done = 1;
    IOR_WaitablePause* pause = nullptr;
    if (c.resubmitted) pause = HoldDisc();  // keeps the resubmitted read in its tree
    EXPECT_EQ(m->FinishRead(request, true), 0);
    EXPECT_EQ(g_reports.load(), c.asked);
    EXPECT_EQ(m->GetEntry(index)->Has(Rs_InstanceEntry::kQueued), c.resubmitted);
    if (c.resubmitted) {
      // The same request object is used again, with its done mark cleared for the second read. It
      // is looked at only in this case, since a dropped request is no longer the test's to touch.
      EXPECT_EQ(request->m_loadAnyway, 1);
      EXPECT_EQ(request->m_done, 0);
      pause->Release();
      g_answer = 0;
      m->WaitForLoad(BlobDescriptor(), index);  // fails again; asked again and declined
      EXPECT_FALSE(m->GetEntry(index)->Has(Rs_InstanceEntry::kQueued));
    }
  }
}

TEST_F(LoadingTest, ShutdownWithAThousandLoadsQueued) {
  std::vector<RsHandle> handles;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".bin";
    // Sizes run from 0 to 96, so empty files are among those queued.
    m_dir.Write(name, RandomBytes(size_t(i % 97), uint32_t(i)));
    handles.push_back(Name(name.c_str(), BlobDescriptor()));
  }
  IOR_WaitablePause* pause = HoldDisc();
  for (RsHandle h : handles) m->Load(RsHandleIndex(h), BlobDescriptor(), 50, false, false, false);
  // The held disc keeps the whole thousand pending, so Shutdown has to deal with them while its
  // device thread sits in a pause that is never released.
  EXPECT_EQ(m->GetQueuedReadCount(), 1000u);
  m->Shutdown();  // TearDown's second shutdown finds nothing to do
  delete pause;   // a pause still held at shutdown goes back to its creator
}

}  // namespace
