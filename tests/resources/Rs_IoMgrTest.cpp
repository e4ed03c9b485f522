/*
 * Queues requests through the instance manager or straight into the I/O manager, then takes them
 * out with TakeNext on the test's own thread, so that order, counts, ids and keys can be compared
 * exactly. A request may wait in a device's tree, in a bucket or on the owner list, and the tests
 * follow it from there through Reprioritize, Cancel, FlushBucket and ReissueOwnerRequests. A taken
 * asset request belongs to the taker, while external reads and pauses stay with the test that made
 * them.
 */
#include "resources/Rs_IoMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RsInstanceFixture.h"
#include "support/LogCapture.h"

namespace {

class RsScheduler : public RsInstanceFixture {
 protected:
  Rs_IoMgr& io() { return *mgr->GetIoMgr(); }
  // Null passes through, which lets a test assert that a device has nothing left. The kind is
  // checked before the cast because static_cast checks nothing itself.
  IOR_Asset* TakeAsset(int32_t device) {
    IOR_Base* r = io().TakeNext(device);
    EXPECT_TRUE(!r || r->m_kind == kIOR_Asset);
    return static_cast<IOR_Asset*>(r);
  }
};

TEST_F(RsScheduler, EqualPrioritiesKeepTheirOrder) {
  RsFakeContainer* file = Mount(t->anim, 4, "order");
  // Keys run the other way: the later request has the smaller key.
  mgr->Load(file->Index(3), t->anim, 500, false, false, false);
  mgr->Load(file->Index(1), t->anim, 500, false, false, false);
  mgr->Load(file->Index(2), t->anim, 800, false, false, false);
  // Declarators initialise from left to right, so a is the first request taken and c the last. The
  // 800 queued last leads, then the two at 500 as they arrived.
  std::unique_ptr<IOR_Asset> a(TakeAsset(0)), b(TakeAsset(0)), c(TakeAsset(0));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->m_index, file->Index(2));
  EXPECT_EQ(b->m_index, file->Index(3));  // the first of equals stays the root
  EXPECT_EQ(c->m_index, file->Index(1));
  EXPECT_EQ(TakeAsset(0), nullptr);
}

TEST_F(RsScheduler, Reprioritisation) {
  RsFakeContainer* file = Mount(t->anim, 3, "prio");
  mgr->Load(file->Index(0), t->anim, 300, false, false, false);
  mgr->Load(file->Index(1), t->anim, 200, false, false, false);
  EXPECT_FALSE(io().Reprioritize(file->Index(1), 100));  // lower: refused, nothing changes
  EXPECT_FALSE(io().Reprioritize(file->Index(1), 200));
  EXPECT_FALSE(io().Reprioritize(file->Index(2), 900));  // nothing queued
  // 400 now beats the 300 of entry 0, so entry 1 is taken first below.
  EXPECT_TRUE(io().Reprioritize(file->Index(1), 400));
  std::unique_ptr<IOR_Asset> first(TakeAsset(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->m_index, file->Index(1));
  EXPECT_EQ(first->m_requestedPriority, 400);
  EXPECT_EQ(first->m_priority, 400u);
  delete TakeAsset(0);
  // An instance without a file.
  RsHandle anonymous;
  mgr->CreateAnonymous(&anonymous, t->anim, nullptr);
  EXPECT_FALSE(io().Reprioritize(RsHandleIndex(anonymous), 900));
  EXPECT_FALSE(io().Cancel(RsHandleIndex(anonymous)));
}

TEST_F(RsScheduler, BucketsHoldRequestsUntilFlushed) {
  const uint8_t bucket = io().AddBucket();
  ASSERT_EQ(bucket, 0);
  t->binary->bucket = bucket;
  RsFakeContainer* file = Mount(t->bucketed, 3, "bucketed");
  mgr->Load(file->Index(0), t->bucketed, 300, false, false, false);
  mgr->Load(file->Index(1), t->bucketed, 300, false, false, false);
  mgr->Load(file->Index(2), t->bucketed, 300, false, false, false);
  EXPECT_EQ(QueuedOnDevices(), 0u);
  EXPECT_EQ(io().BucketedCount(), 3u);
  EXPECT_TRUE(io().Reprioritize(file->Index(0), 100));  // waiting in a bucket: any new priority
  EXPECT_TRUE(io().Cancel(file->Index(1)));
  EXPECT_EQ(t->binary->cancelled, 1);
  EXPECT_EQ(io().BucketedCount(), 2u);
  io().FlushBucket(bucket);
  EXPECT_EQ(io().BucketedCount(), 0u);
  EXPECT_EQ(QueuedOnDevices(), 2u);
  // The flushed requests compete with the priorities they had in the bucket: entry 2 kept 300 and
  // leads, entry 0 was lowered to 100 and follows, entry 1 was cancelled.
  std::unique_ptr<IOR_Asset> a(TakeAsset(0)), b(TakeAsset(0));
  EXPECT_EQ(a->m_index, file->Index(2));
  EXPECT_EQ(b->m_index, file->Index(0));
  EXPECT_EQ(b->m_priority, 100u);
  // A chosen bucket that does not exist is refused and the read goes to its device.
  LogCapture log;
  t->binary->bucket = 9;
  mgr->ClearQueuedLocked(*mgr->GetEntry(file->Index(1)));
  mgr->Load(file->Index(1), t->bucketed, 300, false, false, false);
  EXPECT_EQ(QueuedOnDevices(), 1u);
  EXPECT_TRUE(log.Contains("bucket"));
}

TEST_F(RsScheduler, TheOwnerListWaitsForBuffers) {
  RsFakeContainer* file = Mount(t->ownerBuffers, 3, "owner");
  mgr->Load(file->Index(0), t->ownerBuffers, 300, false, false, false);
  mgr->Load(file->Index(1), t->ownerBuffers, 300, false, false, false);
  mgr->Load(file->Index(2), t->ownerBuffers, 1000, false, false, false);
  EXPECT_EQ(QueuedOnDevices(), 0u);
  EXPECT_EQ(io().OwnerListCount(), 3u);
  EXPECT_TRUE(mgr->m_ownerWorkSemaphore.TryWait());
  EXPECT_TRUE(io().Reprioritize(file->Index(0), 50));
  EXPECT_FALSE(io().Cancel(file->Index(2)));  // 1000 is never cancelled, wherever it waits
  EXPECT_TRUE(io().Cancel(file->Index(1)));
  EXPECT_EQ(io().OwnerListCount(), 2u);
  const uint64_t me = uint64_t(platform::thread::CurrentId());
  io().ReissueOwnerRequests(nullptr, me);  // this thread owns nothing yet
  EXPECT_EQ(io().OwnerListCount(), 2u);
  // The second reissue finds this thread as the type's owner and sends both remaining requests to
  // the device.
  t->ownerBuffers->StoreOwnerThread(me, nullptr);
  io().ReissueOwnerRequests(nullptr, me);
  EXPECT_EQ(io().OwnerListCount(), 0u);
  EXPECT_EQ(QueuedOnDevices(), 2u);
  for (int i = 0; i < 2; ++i) {
    IOR_Asset* r = TakeAsset(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_buffers.count, 1);  // the manager supplied them
    // The buffers go back before the request is deleted. Two requests with one buffer each make
    // the 2 freed below.
    io().ReleaseReadBuffers(r);
    delete r;
  }
  EXPECT_EQ(t->binary->buffersFreed, 2);
}

TEST_F(RsScheduler, CancelledBuffersGoBackToTheManager) {
  RsFakeContainer* file = Mount(t->ownerBuffers, 1, "cancel");
  mgr->Load(file->Index(0), t->ownerBuffers, 300, false, false, false);
  t->ownerBuffers->StoreOwnerThread(uint64_t(platform::thread::CurrentId()), nullptr);
  io().ReissueOwnerRequests(t->ownerBuffers, 0);
  ASSERT_EQ(QueuedOnDevices(), 1u);
  // By now the request has left the owner list with its buffer, so cancelling has to return that
  // buffer as well as unlink the request.
  EXPECT_TRUE(io().Cancel(file->Index(0)));
  EXPECT_EQ(QueuedOnDevices(), 0u);
  EXPECT_EQ(t->binary->buffersFreed, 1);
}

class TestPause : public IOR_ExternalPause {
 public:
  uint32_t Poll() override { return 0; }
};

TEST_F(RsScheduler, ExternalReadsAndPausesShareTheIds) {
  LogCapture log;
  std::vector<std::unique_ptr<IOR_External>> reads;
  // A device has 128 ids. The reads take 0 to 126 in order and leave 127 for the pause.
  for (int i = 0; i < 127; ++i) {
    reads.push_back(std::make_unique<IOR_External>());
    reads.back()->m_device = 1;
    reads.back()->m_priority = 10;
    reads.back()->m_offset = uint32_t(i) * 4096;
    reads.back()->m_sortId = 4;
    ASSERT_TRUE(io().QueueExternalRead(reads.back().get()));
    EXPECT_EQ(reads.back()->m_id, i);
  }
  TestPause pause;
  pause.m_device = 1;
  pause.m_priority = 5;
  EXPECT_EQ(io().QueuePause(&pause), 0);
  // The top three bits are 100 for a pause and the id starts at bit 54: 127 << 54 is
  // 0x1FC0000000000000, giving 0x9FC0000000000000 in all.
  EXPECT_EQ(pause.m_key, 0x8000000000000000ull | (127ull << 54));
  EXPECT_EQ(Rs_IoMgr::QueuedExternalReads(), 127);  // pauses are not counted
  IOR_External extra;
  extra.m_device = 1;
  extra.m_priority = 1;
  EXPECT_FALSE(io().QueueExternalRead(&extra));  // the 129th id
  TestPause pause2;
  pause2.m_device = 1;
  EXPECT_EQ(io().QueuePause(&pause2), -1);
  EXPECT_TRUE(log.Contains("128 requests"));
  // Key: 010, id 5, offset 5 * 4096, sort id 4 + 1.
  EXPECT_EQ(reads[5]->m_key, 0x4000000000000000ull | (5ull << 54) | (20480ull << 24) | 5ull);

  // Taking an external read gives its id back at once; a pause keeps its id.
  IOR_Base* first = io().TakeNext(1);
  // The waiting reads share priority 10, so the oldest leads; its id 0 is free again and goes to
  // extra.
  ASSERT_EQ(first, reads[0].get());
  EXPECT_EQ(Rs_IoMgr::QueuedExternalReads(), 126);
  EXPECT_TRUE(io().QueueExternalRead(&extra));
  EXPECT_EQ(extra.m_id, 0);
  std::vector<IOR_Base*> order;
  while (IOR_Base* r = io().TakeNext(1)) order.push_back(r);
  EXPECT_EQ(Rs_IoMgr::QueuedExternalReads(), 0);
  // Guards the size() - 2 below, which would wrap round on a shorter list.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], &pause);  // priority 5
  EXPECT_EQ(order.back(), &extra);             // priority 1 comes last
  TestPause pause3;
  pause3.m_device = 1;
  // Id 127 is still held by the first pause, while the drained reads gave theirs back, so this
  // pause starts again at 0.
  EXPECT_EQ(io().QueuePause(&pause3), 0);
  EXPECT_EQ(pause3.m_id, 0);
  // The tree links to objects local to this test, so it is emptied before they go out of scope.
  while (io().TakeNext(1)) {
  }
  io().ReleaseId(1, pause.m_id);
  io().ReleaseId(1, pause3.m_id);

  IOR_External unnamed;
  unnamed.m_priority = 7;
  char text[32];
  unnamed.Describe(text, sizeof text);
  EXPECT_STREQ(text, "IOR_Ext p7 ");
  char tiny[6];
  unnamed.Describe(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "IOR_E");  // cut, always terminated
  // The result counts the characters without the terminator.
  EXPECT_EQ(pause.Describe(text, sizeof text), 8);
  EXPECT_STREQ(text, "IOR_4 p5");
}

TEST_F(RsScheduler, CacheReclaimIsQueuedOnce) {
  io().QueueCacheReclaim();
  io().QueueCacheReclaim();
  EXPECT_EQ(io().GetDevice(1).tree.Count(), 1);
  IOR_Base* r = io().TakeNext(1);
  ASSERT_EQ(r, io().GetReclaimRequest());
  // The top three bits are 011, against 010 for an external read and 100 for a pause; the rest is
  // zero.
  EXPECT_EQ(r->m_key, 0x6000000000000000ull);
  EXPECT_EQ(r->m_priority, 0xFFFFFFFFu);
}

TEST_F(RsScheduler, ReadsWhoseCachedCopyVanishedGoBackToTheirFile) {
  RsFakeContainer* file = Mount(t->anim, 2, "cached");
  mgr->Load(file->Index(0), t->anim, 300, false, false, false);
  mgr->Load(file->Index(1), t->anim, 300, false, false, false);
  // Pretend both were routed to the cache on the hard disk.
  std::vector<IOR_Asset*> taken = {TakeAsset(0), TakeAsset(0)};
  taken[0]->m_source = IOR_Asset::kSource_AssetCache;
  taken[1]->m_source = 1;  // any other source stays where it is
  for (IOR_Asset* r : taken) io().GetDevice(1).tree.Insert(r);
  {
    // Both trees change during the move, so both locks are held, device 1 before device 0. The
    // inner scope frees them before TakeAsset is called.
    platform::thread::LockGuard l1(io().GetDevice(1).lock);
    platform::thread::LockGuard l0(io().GetDevice(0).lock);
    io().RequeueCachedRequests();
  }
  EXPECT_EQ(io().GetDevice(1).tree.Count(), 1);
  ASSERT_EQ(io().GetDevice(0).tree.Count(), 1);
  std::unique_ptr<IOR_Asset> moved(TakeAsset(0));
  EXPECT_EQ(moved.get(), taken[0]);
  EXPECT_EQ(moved->m_source, 0);
  EXPECT_EQ(moved->m_device, 0);
}

}  // namespace
