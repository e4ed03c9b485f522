/*
 * Drives the resource instance table through loads, reference and holder counts, unloads, parked
 * objects, name lookups and reference attributes, with fake containers standing in for mounted
 * files. A load puts a request in a device's tree; the tests take it out with TakeNext as a device
 * thread would, then either install an object through the fixture's Complete or LoadNow, or send
 * the request on through OnReadComplete and ProcessCompleted. The outcome is read from the
 * instance's entry: its object word, its state bits and its counts. The table's entries and the
 * registered types outlive a single manager, so state left in them can reach a later row or test.
 * Where a test ends the manager itself, the manager goes first and the fake files after it.
 */
#include "resources/Rs_InstanceMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "RsInstanceFixture.h"
#include "core/SlabPool.h"
#include "core/Thread.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/TypeSpelling.h"
#include "resources/RsRef.h"
#include "support/LogCapture.h"

namespace {

using E = Rs_InstanceEntry;

// The steps of a row, run from left to right on one instance.
enum Op {
  kLoad1000,  // Load(1000), no wait
  kLoad500,
  kLoad100,
  kLoad50,
  kLoadSkipHeld,  // Load(1000, skip-if-held)
  kComplete,      // the queued read is taken and finishes: a new object is installed
  kAddRef,
  kRemoveRef,
  kAcquire,
  kRelease,
  kUnloadRef,  // RsRef<T>::Unload
  kOwnHere,    // the calling thread becomes the type's owner
};

// What the entry's object word says at the end of a row: zero, a pointer to a loaded object, or a
// pointer tagged as a proxy.
enum Held { kNone, kLoaded, kProxy };

struct Row {
  const char* what;
  // A pointer to member, because this table is static while the demo types are reached through the
  // fixture. Each row resolves it with t->*row.type.
  Rs_Descriptor* RsDemoTypes::*type;
  std::vector<Op> ops;
  Held object;
  // A bit named in neither mask is not checked, so a row with zero in both says nothing about the
  // state.
  uint32_t setBits;    // state bits that must be set
  uint32_t clearBits;  // state bits that must be clear
  int deleted;         // objects the manager deleted
  int proxies;         // proxies it made
  // Counted as the change since the row began, not as the whole content of the trees.
  uint32_t onDevices;  // requests left in the device trees
};

// The last row shows how request and read come apart. The load at 1000 lands on the read queued at
// 500, so dropping the only reference takes back the request but can no longer cancel the read.
// When the read then finishes, its object is deleted at once: deleted is 1 and nothing stays
// loaded. With the load at 500 alone, as in the row on cancelling, the same drop empties the
// device tree.
const Row kRows[] = {
    {"a read is queued and requested",
     &RsDemoTypes::anim,
     {kLoad1000},
     kNone,
     E::kQueued | E::kRequested,
     E::kBackground,
     0,
     0,
     1},
    {"a finished read is installed",
     &RsDemoTypes::anim,
     {kLoad1000, kComplete},
     kLoaded,
     E::kRequested,
     E::kQueued,
     0,
     0,
     0},
    {"the last reference of an unloading type unloads",
     &RsDemoTypes::anim,
     {kLoad1000, kComplete, kAddRef, kRemoveRef},
     kNone,
     0,
     E::kRequested,
     1,
     0,
     0},
    {"a second reference keeps it",
     &RsDemoTypes::anim,
     {kLoad1000, kComplete, kAddRef, kAddRef, kRemoveRef},
     kLoaded,
     0,
     0,
     0,
     0,
     0},
    {"a type without 0x100 stays loaded",
     &RsDemoTypes::record,
     {kLoad1000, kComplete, kAddRef, kRemoveRef},
     kLoaded,
     0,
     0,
     0,
     0,
     0},
    {"a holder keeps it past its references",
     &RsDemoTypes::anim,
     {kLoad1000, kComplete, kAcquire, kAddRef, kRemoveRef, kUnloadRef},
     kLoaded,
     0,
     0,
     0,
     0,
     0},
    {"releasing the last holder and reference unloads",
     &RsDemoTypes::anim,
     {kLoad1000, kComplete, kAcquire, kRelease},
     kNone,
     0,
     0,
     1,
     0,
     0},
    {"unloading a referenced proxy type leaves a proxy",
     &RsDemoTypes::proxied,
     {kLoad1000, kComplete, kAddRef, kUnloadRef},
     kProxy,
     0,
     E::kRequested,
     1,
     1,
     0},
    {"the last reference of a proxy type leaves nothing",
     &RsDemoTypes::proxied,
     {kLoad1000, kComplete, kAddRef, kRemoveRef},
     kNone,
     0,
     0,
     1,
     0,
     0},
    {"an owner type defers its unload to the owner",
     &RsDemoTypes::owned,
     {kLoad1000, kComplete, kAddRef, kRemoveRef},
     kLoaded,
     E::kUnloadDeferred,
     E::kRequested,
     0,
     0,
     0},
    {"the owner unloads at once",
     &RsDemoTypes::owned,
     {kOwnHere, kLoad1000, kComplete, kAddRef, kRemoveRef},
     kNone,
     0,
     E::kUnloadDeferred,
     1,
     0,
     0},
    {"skip-if-held issues nothing while held",
     &RsDemoTypes::anim,
     {kLoad1000, kComplete, kAcquire, kLoadSkipHeld},
     kLoaded,
     0,
     E::kQueued,
     0,
     0,
     0},
    {"skip-if-held reloads a type with 0x2000",
     &RsDemoTypes::reloadHeld,
     {kLoad1000, kComplete, kAcquire, kLoadSkipHeld},
     kLoaded,
     E::kQueued,
     0,
     0,
     0,
     1},
    {"a read at 1000 is never cancelled",
     &RsDemoTypes::anim,
     {kLoad1000, kAddRef, kRemoveRef},
     kNone,
     E::kQueued,
     E::kRequested,
     0,
     0,
     1},
    {"a read below 1000 is cancelled by an unload",
     &RsDemoTypes::anim,
     {kLoad500, kAddRef, kRemoveRef},
     kNone,
     0,
     E::kQueued | E::kRequested,
     0,
     0,
     0},
    {"a read at 50 is a background read",
     &RsDemoTypes::anim,
     {kLoad50},
     kNone,
     E::kQueued | E::kBackground,
     0,
     0,
     0,
     1},
    {"a later load above 50 moves it out of the background",
     &RsDemoTypes::anim,
     {kLoad50, kLoad100},
     kNone,
     E::kQueued,
     E::kBackground,
     0,
     0,
     1},
    {"a later background load leaves it where it is",
     &RsDemoTypes::anim,
     {kLoad100, kLoad50},
     kNone,
     E::kQueued,
     E::kBackground,
     0,
     0,
     1},
    {"a read that finishes unrequested unloads at once",
     &RsDemoTypes::anim,
     {kLoad500, kAddRef, kLoad1000, kRemoveRef, kComplete},
     kNone,
     0,
     E::kQueued,
     1,
     0,
     0},
};

class RsInstanceTable : public RsInstanceFixture {};

TEST_F(RsInstanceTable, Table) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    // The rows share one manager and one set of counters, so each starts by zeroing the deletes
    // and proxies of the row before.
    t->binary->Reset();
    Rs_Descriptor* type = t->*row.type;
    // Three instances are mounted and the row works on the middle one, so that a write one entry
    // off shows up in a neighbour.
    RsFakeContainer* file = Mount(type, 3, row.what);
    const uint32_t index = file->Index(1);
    RsHandle handle = file->Handle(1);
    const uint32_t devicesBefore = QueuedOnDevices();
    for (Op op : row.ops) {
      switch (op) {
        case kLoad1000:
          // The first of the three flags is skip-if-held; only kLoadSkipHeld sets it.
          mgr->Load(index, type, 1000, false, false, false);
          break;
        case kLoad500:
          mgr->Load(index, type, 500, false, false, false);
          break;
        case kLoad100:
          mgr->Load(index, type, 100, false, false, false);
          break;
        case kLoad50:
          mgr->Load(index, type, 50, false, false, false);
          break;
        case kLoadSkipHeld:
          mgr->Load(index, type, 1000, true, false, false);
          break;
        case kComplete:  // the device thread took the read, then it finished
          while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(0)) delete r;
          // Taking a request from the tree leaves the entry's queued bit alone. It is Complete
          // that ends the read for the entry and installs the object.
          Complete(type, index);
          break;
        case kAddRef:
          mgr->AdjustRefs(&handle, 1, +1);
          break;
        case kRemoveRef:
          mgr->AdjustRefs(&handle, 1, -1);
          break;
        case kAcquire:
          mgr->Acquire(index, type);
          break;
        case kRelease:
          mgr->Release(index, type);
          break;
        case kUnloadRef:
          // Unloads through the handle while references may remain, which is how a proxy type
          // comes to leave a proxy behind. Dropping the last reference leaves nothing.
          RsRef<RsDemoBinary>::Unload(handle, type);
          break;
        case kOwnHere:
          // With the calling thread as owner, the unload of an owner type runs at once instead of
          // being marked as deferred.
          type->StoreOwnerThread(uint64_t(platform::thread::CurrentId()), nullptr);
          break;
      }
    }
    E* e = mgr->GetEntry(index);
    const uint64_t w = e->object.load();
    // Bit 0 of the word is the proxy tag and the other bits are the pointer. A tagged word is
    // never zero, so the test for zero can come first.
    const Held object = w == 0 ? kNone : (w & 1) ? kProxy : kLoaded;
    EXPECT_EQ(object, row.object);
    if (object == kProxy) {
      // The tag must be masked off before the word is used as a pointer.
      EXPECT_TRUE(reinterpret_cast<RsDemoBinary*>(w & ~uint64_t(1))->proxy);
    }
    EXPECT_EQ(e->state.load() & row.setBits, row.setBits);
    EXPECT_EQ(e->state.load() & row.clearBits, 0u);
    EXPECT_EQ(t->binary->deleted, row.deleted);
    EXPECT_EQ(t->binary->proxies, row.proxies);
    EXPECT_EQ(QueuedOnDevices() - devicesBefore, row.onDevices);
    // The counters follow the bits.
    EXPECT_EQ(mgr->GetQueuedReadCount() != 0, QueuedOnDevices() != 0);
    // Neighbours are never touched.
    EXPECT_EQ(mgr->GetEntry(file->Index(0))->state.load() & ~E::kTypeMask & ~E::kFileSlotMask, 0u);
    EXPECT_EQ(mgr->GetEntry(file->Index(2))->counts.load(), 0u);
    // The descriptor outlives the row. An owner left in place would make a later row on the same
    // type unload at once where it expects a deferral.
    type->StoreOwnerThread(Rs_Descriptor::kNoOwner, nullptr);
    // A read left queued is keyed by its place: 001, position 1, and the sort id
    // plus 1 (a container without its own sort id sorts by its base index).
    while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(0)) {
      EXPECT_EQ(r->m_key, 0x2000000001000000ull | uint64_t(file->GetBaseIndex() + 1));
      EXPECT_EQ(static_cast<IOR_Asset*>(r)->m_index, index);
      delete r;
    }
    // The requests deleted above never complete, so their entries would stay marked as queued. The
    // next row compares the queued count with the device trees and would fail on the leftovers.
    for (uint32_t i = 0; i < mgr->GetEntryCount(); ++i) mgr->ClearQueuedLocked(*mgr->GetEntry(i));
  }
}

TEST_F(RsInstanceTable, RequestsCarryTheirKeyAndEntry) {
  // Sort id 6 is given explicitly, so the key's low bits come from it and not from the base index
  // as they do in the table rows.
  RsFakeContainer* file = Mount(t->anim, 4, "keyed", RsFile::kDevice_HardDisk, 6);
  // Two frames pass before the load, so the frame of 2 in the request cannot be mistaken for a
  // field left at zero.
  mgr->AdvanceFrame();
  mgr->AdvanceFrame();
  ASSERT_EQ(mgr->Load(file->Index(2), t->anim, 700, false, false, false), nullptr);
  // The container is on the hard disk, so its request waits in the tree of device 1; the other
  // tests take from device 0.
  IOR_Base* taken = mgr->GetIoMgr()->TakeNext(1);
  ASSERT_NE(taken, nullptr);
  // The kind is checked before the downcast that relies on it.
  ASSERT_EQ(taken->m_kind, kIOR_Asset);
  auto* r = static_cast<IOR_Asset*>(taken);
  // 001 in bits 61-63, position 2 in bits 24-53, sort id 6 + 1 in bits 0-23.
  EXPECT_EQ(r->m_key, 0x2000000002000007ull);
  EXPECT_EQ(r->m_priority, 700u);
  EXPECT_EQ(r->m_requestedPriority, 700);
  EXPECT_EQ(r->m_index, file->Index(2));
  EXPECT_EQ(r->m_offset, 512);
  // The 200 stored bytes are the 8 byte header plus the 192 still to read. The object size of 64
  // is a number of its own.
  EXPECT_EQ(r->m_storedSize, 200);
  EXPECT_EQ(r->m_headerSize, 8);
  EXPECT_EQ(r->m_readSize, 192);
  EXPECT_EQ(r->m_objectSize, 64);
  EXPECT_EQ(r->m_readInfo[0], 3u);
  EXPECT_EQ(r->m_readInfo[3], 0xABCDu);
  EXPECT_EQ(r->m_frame, 2u);
  EXPECT_EQ(r->m_source, 0);  // the disabled cache has nothing
  EXPECT_EQ(r->m_device, 1);
  char text[64];
  r->Describe(text, sizeof text);
  // The text gives the kind, the priority, and the container and instance names.
  EXPECT_STREQ(text, "IOR_Ass p700 keyed/e2");
  // TakeNext hands the request over, so whoever takes it has to delete it.
  delete r;
}

TEST_F(RsInstanceTable, LoadRefusals) {
  RsFakeContainer* file = Mount(t->anim, 2, "refusals");
  // A yes from the manager is remembered by the descriptor. It has to be forgotten first, or an
  // earlier yes would hide that the manager is not ready now.
  t->anim->ForgetManagerReady();
  t->binary->ready = false;
  // An ordinary queued load returns null as well, so the null proves nothing alone; the empty
  // device trees show the refusal.
  EXPECT_EQ(mgr->Load(file->Index(0), t->anim, 1000, false, false, false), nullptr);
  EXPECT_EQ(QueuedOnDevices(), 0u);  // a gated type whose manager is not ready queues nothing
  t->binary->ready = true;
  // The manager is ready by now, which leaves the container as the only reason to refuse.
  file->SetCannotLoad(true);
  EXPECT_EQ(mgr->Load(file->Index(0), t->anim, 1000, false, false, false), nullptr);
  EXPECT_EQ(QueuedOnDevices(), 0u);
  EXPECT_TRUE(t->anim->IsManagerReady());  // the yes was remembered
  // No file: an anonymous instance can never be read.
  RsHandle anonymous;
  mgr->CreateAnonymous(&anonymous, t->anim, nullptr);
  EXPECT_EQ(mgr->Load(RsHandleIndex(anonymous), t->anim, 1000, false, false, false), nullptr);
  EXPECT_EQ(QueuedOnDevices(), 0u);
}

TEST_F(RsInstanceTable, OverflowsAreRefusedOnTheResourceChannel) {
  LogCapture log;
  // Counts only errors on the resource channel, so other lines in the log do not disturb the
  // totals.
  const auto errorsOnRsrc = [&] {
    int n = 0;
    for (const LogCapture::Line& l : log.Lines())
      n += l.channel == kLogCh_Rsrc && l.level == kLogLevel_Error;
    return n;
  };
  // Entry 81,921.
  const uint32_t used = mgr->GetEntryCount();
  // One allocation takes exactly what is left, 81,920 less the entries in use, so the very last
  // entry can still be handed out.
  ASSERT_NE(mgr->AllocInstances(Rs_InstanceMgr::kMaxEntries - used, nullptr, 0),
            Rs_InstanceMgr::kInvalidIndex);
  EXPECT_EQ(mgr->GetEntryCount(), 81920u);
  EXPECT_EQ(mgr->AllocInstances(1, nullptr, 0), Rs_InstanceMgr::kInvalidIndex);
  // The refused call leaves the entry count as it was.
  EXPECT_EQ(mgr->GetEntryCount(), 81920u);
  EXPECT_EQ(errorsOnRsrc(), 1);
  // A 97th mounted file.
  for (uint32_t i = 0; i < Rs_InstanceMgr::kMaxMountedFiles; ++i)
    ASSERT_EQ(mgr->AddMountedFile(nullptr), int32_t(i));
  RsFakeContainer extra("extra", {});
  // Slots 0 to 95 were handed out in order above. The next file gets -1 instead of a slot, the
  // count stays at 96, and a second error joins the one from the full entry table.
  EXPECT_EQ(mgr->AddMountedFile(&extra), -1);
  EXPECT_EQ(mgr->GetMountedFileCount(), 96u);
  EXPECT_EQ(errorsOnRsrc(), 2);
}

TEST_F(RsInstanceTable, CountsSaturateWithoutSpilling) {
  LogCapture log;
  RsFakeContainer* file = Mount(t->anim, 1, "counts");
  const uint32_t index = file->Index(0);
  LoadNow(t->anim, index);
  ASSERT_NE(mgr->Acquire(index, t->anim), nullptr);  // one holder, one reference
  E* e = mgr->GetEntry(index);

  // References stick at 8,191 and the holder field beside them stays whole.
  std::vector<RsHandle> many(9000, file->Handle(0));
  // The count starts at 1, so 8,190 of the 9,000 additions reach the limit and the remaining 810
  // change nothing.
  mgr->AdjustRefs(many.data(), uint32_t(many.size()), +1);
  EXPECT_EQ(e->Refs(), 8191u);
  EXPECT_EQ(e->Holders(), 1u);
  // Counted down plainly, 9,000 removals from 8,191 would pass zero. A count that has reached the
  // limit stays there, so the object remains loaded.
  mgr->AdjustRefs(many.data(), uint32_t(many.size()), -1);
  EXPECT_EQ(e->Refs(), 8191u);  // it lost count: it never unloads early
  EXPECT_NE(e->Loaded(), nullptr);

  // The 2,048th holder is refused.
  for (int i = 1; i < 2047; ++i) ASSERT_NE(mgr->TryAcquire(index), nullptr);
  // One holder from Acquire and 2,046 from the loop make 2,047, or 2 to the power 11 less 1.
  EXPECT_EQ(e->Holders(), 2047u);
  // Both ways of acquiring refuse with null and leave both counts as they were.
  EXPECT_EQ(mgr->TryAcquire(index), nullptr);
  EXPECT_EQ(mgr->Acquire(index, t->anim), nullptr);
  EXPECT_EQ(e->Holders(), 2047u);
  EXPECT_EQ(e->Refs(), 8191u);
  // The type index shares the state word with the flags, and the refused holders must not have
  // disturbed it.
  EXPECT_EQ(e->state.load() & E::kTypeMask, uint32_t(t->anim->GetTypeIndex()) << E::kTypeShift);
  EXPECT_TRUE(log.Contains("holder refused"));
  // One release for each acquire that succeeded; the two that were refused gave nothing to
  // release.
  for (int i = 0; i < 2047; ++i) mgr->Release(index, t->anim);
  EXPECT_EQ(e->Holders(), 0u);
}

TEST_F(RsInstanceTable, ForcedUnloadParksAHeldObject) {
  RsFakeContainer* file = Mount(t->anim, 1, "parked");
  const uint32_t index = file->Index(0);
  void* object = LoadNow(t->anim, index);
  ASSERT_EQ(mgr->Acquire(index, t->anim), object);
  // The flags are, in order: force, keep if requested, and leave types alone that do not unload.
  // The result is 1 when the object left the entry and 0 when it stayed.
  EXPECT_EQ(mgr->UnloadInstance(index, t->anim, false, false, true), 0);    // held
  EXPECT_EQ(mgr->UnloadInstance(index, t->record, false, false, true), 0);  // not unloadable
  EXPECT_EQ(mgr->UnloadInstance(index, t->anim, true, false, false), 1);
  ASSERT_EQ(mgr->GetParked().Count(), 1u);
  EXPECT_EQ(mgr->GetParked()[0].object, object);
  // The parked record carries the number of holders over from the entry, since they are what it
  // waits for.
  EXPECT_EQ(mgr->GetParked()[0].holders, 1u);
  EXPECT_EQ(t->binary->deleted, 0);  // the holder's pointer stays good
  // The entry is empty at once, although the old object lives on for its holder.
  EXPECT_EQ(mgr->GetEntry(index)->object.load(), 0u);
  mgr->Release(index, t->anim);
}

// A holder keeps the object it was given: a replaced or unloaded object waits for
// the instance's last holder, and the table frees what nobody let go of.
TEST_F(RsInstanceTable, HeldObjectsOutliveTheirReplacementUntilTheLastHolder) {
  struct Case {
    const char* what;
    bool forceUnload;      // else replaced by a finished read
    // A finished read leaves two objects to delete at the last release: the parked one and its
    // replacement, which has no reference. A forced unload leaves only the parked one.
    int32_t deletedAtEnd;  // the parked object, and the new one nobody references
  } cases[] = {{"replaced by a read", false, 2}, {"unloaded by force", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t->binary->Reset();
    RsFakeContainer* file = Mount(t->reloadHeld, 1, c.what);
    const uint32_t index = file->Index(0);
    void* old = LoadNow(t->reloadHeld, index);
    ASSERT_EQ(mgr->Acquire(index, t->reloadHeld), old);
    // Two holders, so that the first release can be shown to free nothing.
    ASSERT_EQ(mgr->Acquire(index, t->reloadHeld), old);
    if (c.forceUnload) EXPECT_EQ(mgr->UnloadInstance(index, t->reloadHeld, true, false, false), 1);
    else Complete(t->reloadHeld, index);
    EXPECT_EQ(t->binary->deleted, 0);
    mgr->Release(index, t->reloadHeld);
    EXPECT_EQ(t->binary->deleted, 0);  // one holder left
    EXPECT_EQ(mgr->GetParked().Count(), 1u);
    mgr->Release(index, t->reloadHeld);
    EXPECT_EQ(t->binary->deleted, c.deletedAtEnd);
    EXPECT_EQ(mgr->GetParked().Count(), 0u);
  }
  // Still held when the table goes: the table frees it.
  t->binary->Reset();
  RsFakeContainer* file = Mount(t->reloadHeld, 1, "held to the end");
  const uint32_t index = file->Index(0);
  LoadNow(t->reloadHeld, index);
  mgr->Acquire(index, t->reloadHeld);
  Complete(t->reloadHeld, index);
  ASSERT_EQ(mgr->GetParked().Count(), 1u);
  // The current object is taken out and deleted by hand, and the counter is zeroed after it. The
  // one delete counted below can then only be the parked object.
  void* current = reinterpret_cast<void*>(mgr->GetEntry(index)->object.exchange(0));
  t->binary->DeleteObject(t->reloadHeld, current);
  t->binary->deleted = 0;
  // The manager ends before the files mounted in it are dropped, and a new one takes its place for
  // the fixture.
  mgr.reset();
  files.clear();
  EXPECT_EQ(t->binary->deleted, 1);
  mgr = std::make_unique<Rs_InstanceMgr>();
}

// A manager that asks, from another thread, whether the table lock is free while
// it deletes: a delete under the lock would stall every loader for its length.
class LockProbeManager : public RsManager {
 public:
  // A bare int is object enough here: the tests compare pointers and count deletes but never look
  // inside.
  void* CreateObject(const Rs_Descriptor*) override { return new int(0); }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    bool free = false;
    // The attempt is made on a second thread because a lock that its holder may take again would
    // look free from this one. The join comes before the result is read, so the flag is not shared
    // at that moment.
    std::thread([&] {
      platform::thread::Mutex& lock = Rs_InstanceMgr::Get()->TableLock();
      free = lock.TryLock();
      if (free) lock.Unlock();
    }).join();
    underLock += free ? 0 : 1;
    ++deleted;
    delete static_cast<int*>(object);
  }
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile*,
                   RsFile*) override {
    return new int(0);
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  int deleted = 0;
  int underLock = 0;
};

// Both objects are at file scope because a registered descriptor stays known after the test that
// registered it, and it points to this manager.
LockProbeManager g_probe;
// The unload flag is what makes the last reference or holder delete the object. Without it the
// lock test would see no deletes on those two paths.
Rs_Descriptor g_probeType("LockProbe", "LPrb", "Deletes outside the lock", 8, kRsCat_Game,
                          kRsFlag_UnloadUnreferenced, 0, 0, &g_probe);

// Registers the type on first use. A type index that is already set means an earlier test did it,
// and the type is not registered twice.
Rs_Descriptor* ProbeType() {
  if (g_probeType.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_probeType, nullptr, nullptr, nullptr);
  return &g_probeType;
}

// Hands the finished reads to the completion side, each with data to build from.
void FinishWithData(Rs_InstanceMgr& mgr, std::vector<IOR_Asset*> read) {
  for (IOR_Asset* r : read) {
    // One buffer from the I/O manager's slab: 16 bytes allocated, 8 of them counted as data to
    // match the object size.
    r->m_buffers.count = 1;
    r->m_buffers.buffers[0] = {mgr.GetIoMgr()->GetSlab()->Alloc(16), 8};
    r->m_objectSize = 8;
    r->m_done = 1;
    // The request now belongs to the completion side, so the callers do not delete it as they do
    // with requests they only take.
    mgr.OnReadComplete(r);
  }
}

TEST_F(RsInstanceTable, ObjectsAreDeletedOutsideTheTableLock) {
  LockProbeManager& probe = g_probe;
  Rs_Descriptor& type = *ProbeType();
  // The probe is shared by the tests that use its type, so deletes from earlier ones are cleared
  // first.
  probe.deleted = probe.underLock = 0;
  RsFakeContainer* file = Mount(&type, 3, "probe");
  // The last holder lets go.
  LoadNow(&type, file->Index(0));
  ASSERT_NE(mgr->Acquire(file->Index(0), &type), nullptr);
  // This release ends the instance's only holder and its only reference together, so the object
  // goes here.
  mgr->Release(file->Index(0), &type);
  EXPECT_EQ(probe.deleted, 1);
  // The last reference goes.
  LoadNow(&type, file->Index(1));
  const RsHandle h = file->Handle(1);
  mgr->AdjustRefs(&h, 1, +1);
  // The 1 returned is the object that this removal unloaded.
  EXPECT_EQ(mgr->AdjustRefs(&h, 1, -1), 1);
  EXPECT_EQ(probe.deleted, 2);
  // A whole category.
  LoadNow(&type, file->Index(2));
  // True limits the call to types that unload when unreferenced, which the probe type does.
  mgr->UnloadTypes(kRsCat_Game, true);
  EXPECT_EQ(probe.deleted, 3);
  EXPECT_EQ(probe.underLock, 0);
}

// The pump finishes the most urgent finished read first, whatever the order the
// reads finished in.
TEST_F(RsInstanceTable, ThePumpFinishesTheMostUrgentReadFirst) {
  InitMainThread();  // this thread is the pump
  Rs_Descriptor* type = ProbeType();
  RsFakeContainer* file = Mount(type, 4, "pump");
  // Indexed by instance: 900 is instance 1, 500 is 3, 200 is 0 and 50 is 2. That gives the order
  // 1, 3, 0, 2 expected below.
  const RsPriority priorities[4] = {200, 900, 50, 500};
  for (uint32_t i = 0; i < 4; ++i)
    mgr->Load(file->Index(i), type, priorities[i], false, false, false);
  std::vector<IOR_Asset*> read;
  while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(0)) read.push_back(static_cast<IOR_Asset*>(r));
  // All four must be out of the tree before any is finished, or the pump would not have to choose
  // between them.
  ASSERT_EQ(read.size(), 4u);
  // Finished in instance order, not in priority order.
  std::sort(read.begin(), read.end(),
            [](const IOR_Asset* a, const IOR_Asset* b) { return a->m_index < b->m_index; });
  FinishWithData(*mgr, read);
  for (uint32_t expected : {1u, 3u, 0u, 2u}) {
    SCOPED_TRACE(expected);
    ASSERT_TRUE(mgr->GetEntry(file->Index(expected))->Has(Rs_InstanceEntry::kQueued));
    // The second argument caps the call at one read, so each call shows which read the pump picks
    // next.
    EXPECT_EQ(mgr->ProcessCompleted(false, 1, -1), 1);
    // The queued bit lasts until the pump has installed the object, not just until the data has
    // arrived.
    EXPECT_FALSE(mgr->GetEntry(file->Index(expected))->Has(Rs_InstanceEntry::kQueued));
    EXPECT_NE(mgr->GetEntry(file->Index(expected))->Loaded(), nullptr);
  }
  EXPECT_EQ(mgr->GetQueuedReadCount(), 0u);
}

// Another thread builds what has data and leaves what is built to the pump: it
// returns instead of taking the built reads back and forth.
TEST_F(RsInstanceTable, AnotherThreadLeavesBuiltReadsToThePump) {
  InitMainThread();
  Rs_Descriptor* type = ProbeType();
  RsFakeContainer* file = Mount(type, 2, "helper");
  for (uint32_t i = 0; i < 2; ++i) mgr->Load(file->Index(i), type, 500, false, false, false);
  std::vector<IOR_Asset*> read;
  while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(0)) read.push_back(static_cast<IOR_Asset*>(r));
  FinishWithData(*mgr, read);
  int32_t built = 0;
  // The helper may take up to four but finds two to build. The join also makes the count ready to
  // read.
  std::thread([&] { built = mgr->ProcessCompleted(false, 4, -1); }).join();
  EXPECT_EQ(built, 2);
  // The queued count drops as soon as a read is built, so zero does not mean that the objects are
  // installed. The completed list shows what still waits for the pump.
  EXPECT_EQ(mgr->GetQueuedReadCount(), 0u);
  EXPECT_EQ(mgr->m_completed.Count(), 2u);  // built, waiting for the pump
  // The result counts reads built by this call. Both were built on the helper, so the pump returns
  // 0 even though it finishes them.
  EXPECT_EQ(mgr->ProcessCompleted(false, 4, -1), 0);
  EXPECT_EQ(mgr->m_completed.Count(), 0u);
}

TEST_F(RsInstanceTable, KeepIfRequestedAndUnloadTypes) {
  RsFakeContainer* anims = Mount(t->anim, 2, "anims");
  RsFakeContainer* lists = Mount(t->record, 1, "lists");
  LoadNow(t->anim, anims->Index(0));
  LoadNow(t->anim, anims->Index(1));
  LoadNow(t->record, lists->Index(0));
  mgr->Acquire(anims->Index(1), t->anim);
  // LoadNow leaves the instance requested, and with keep-if-requested set that is enough to leave
  // the object in place.
  EXPECT_EQ(mgr->UnloadInstance(anims->Index(0), t->anim, false, true, false), 0);
  // Unloading a category pays no heed to the request that stopped the call above, but it still
  // spares an object with a holder.
  mgr->UnloadTypes(kRsCat_Animation, true);
  EXPECT_EQ(mgr->GetEntry(anims->Index(0))->object.load(), 0u);
  EXPECT_NE(mgr->GetEntry(anims->Index(1))->object.load(), 0u);  // held
  mgr->UnloadTypes(kRsCat_Game, true);
  EXPECT_NE(mgr->GetEntry(lists->Index(0))->object.load(), 0u);  // the record type does not unload
  // False takes in the types that do not unload when unreferenced, so the record goes this time.
  mgr->UnloadTypes(kRsCat_Game, false);
  EXPECT_EQ(mgr->GetEntry(lists->Index(0))->object.load(), 0u);
  mgr->Release(anims->Index(1), t->anim);
}

TEST_F(RsInstanceTable, SetObjectReplacesAndAnonymousInstances) {
  RsFakeContainer* file = Mount(t->record, 1, "replace");
  const uint32_t index = file->Index(0);
  LoadNow(t->record, index);
  void* second = LoadNow(t->record, index);  // the first is deleted through the manager
  EXPECT_EQ(mgr->GetEntry(index)->Loaded(), second);

  RsRef<RsDemoBinary> ref;
  auto* object = new RsDemoBinary;
  // A null reference given an object gets an anonymous instance of its own. There is no container
  // behind it, so its file and short name are null, and the object is left to the table.
  ref.SetObject(object);
  ASSERT_FALSE(ref.IsNull());
  EXPECT_EQ(ref.Get(), object);
  EXPECT_TRUE(ref.IsLoaded());
  EXPECT_EQ(RsRef<RsDemoBinary>::GetFile(ref.GetHandle()), nullptr);
  EXPECT_EQ(RsRef<RsDemoBinary>::GetShortName(ref.GetHandle()), nullptr);
  EXPECT_EQ(mgr->GetEntry(RsHandleIndex(ref.GetHandle()))->Refs(), 1u);
  RsRef<RsDemoBinary> copy = ref;
  // Copying a reference adds one to the count of the same instance.
  EXPECT_EQ(mgr->GetEntry(RsHandleIndex(ref.GetHandle()))->Refs(), 2u);
}

TEST_F(RsInstanceTable, GetObjectOrProxy) {
  RsFakeContainer* file = Mount(t->proxied, 1, "proxy");
  const uint32_t index = file->Index(0);
  // The second argument says whether the instance is referenced. If not, no proxy is made and the
  // entry stays empty.
  EXPECT_EQ(mgr->GetObjectOrProxy(t->proxied, false, index), nullptr);  // unreferenced
  auto* proxy = static_cast<RsDemoBinary*>(mgr->GetObjectOrProxy(t->proxied, true, index));
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->proxy);
  EXPECT_EQ(mgr->GetEntry(index)->object.load() & 1, 1u);
  // The proxy is kept in the entry, so asking again returns it instead of making another.
  EXPECT_EQ(mgr->GetObjectOrProxy(t->proxied, true, index), proxy);  // the same one again
  EXPECT_EQ(mgr->GetEntry(index)->Loaded(), nullptr);                // a proxy is not loaded
}

// --- names ---

TEST_F(RsInstanceTable, LookupThroughTheRegistry) {
  // The first two items share a name once case and extension are gone. Only the type in the key
  // keeps them apart.
  RsFakeContainer* pack = Mount(
      {{"Chars/Hero.Anim", t->anim}, {"chars/hero", t->record}, {"fx/smoke", t->anim}}, "pack");
  // Slot 0 is where this pack is mounted; the registry stores a slot and a position for each name.
  Rs_RegisterFileNames(0, pack);
  // Slashes, case and extension may all differ from the stored spelling. The type may not:
  // fx/smoke exists as an animation only, so asking for it as a record gives the null handle.
  struct Case {
    const char* name;
    const Rs_Descriptor* type;
    RsHandle expected;
  } cases[] = {
      {"chars\\HERO", t->anim, pack->Handle(0)},
      {"chars/hero.whatever", t->anim, pack->Handle(0)},
      {"chars/hero", t->record, pack->Handle(1)},
      {"FX/Smoke.Anim", t->anim, pack->Handle(2)},
      {"fx/smoke", t->record, kRsNullHandle},
      {"nothing", t->anim, kRsNullHandle},
      {"", t->anim, kRsNullHandle},
  };
  for (const Case& c : cases) {
    RsHandle h;
    RsRef<RsDemoBinary>::FromName(&h, c.name, c.type);
    EXPECT_EQ(h, c.expected) << c.name;
  }
  std::vector<RsNameRequest> requests;
  for (const Case& c : cases) requests.push_back({c.name, c.type});
  std::vector<RsHandle> out(requests.size());
  // The same names go through the bulk call and must give the same handles, misses and the empty
  // name included.
  mgr->LookupNames(requests.data(), out.data(), uint32_t(requests.size()));
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(out[i], cases[i].expected) << cases[i].name;

  // The short name is what follows the last slash.
  EXPECT_STREQ(RsRef<RsDemoBinary>::GetShortName(pack->Handle(2)), "smoke");
  EXPECT_EQ(RsRef<RsDemoBinary>::GetDescriptor(pack->Handle(1)), t->record);

  // A value naming a position past the file's count gives the null handle.
  mgr->RegistrySet(RsNameKey::Make("ghost", t->anim), Rs_InstanceMgr::RegistryValue(0, 7));
  RsHandle h;
  // The value names position 7 in a file of three, so the name is found but the position is
  // refused.
  RsRef<RsDemoBinary>::FromName(&h, "ghost", t->anim);
  EXPECT_EQ(h, kRsNullHandle);
}

// Lookups go a few names at a time; each must still find what a lookup of its
// own finds, whatever its neighbours' lengths, bytes, types or emptiness.
TEST_F(RsInstanceTable, LookupsInBulkAgreeWithSingleLookups) {
  std::vector<RsFakeContainer::Item> items;
  std::vector<std::string> spelled;
  for (int i = 0; i < 23; ++i) {
    // The run of Q varies in length, with 13, 26, 39 and then 12 letters for items 1 to 4, so
    // names looked up together rarely end at the same place.
    std::string name = "Zone" + std::to_string(i) + "/" + std::string(size_t(i * 13 % 40), 'Q') +
                       "\\x" + char(0x80 + i);  // a backslash and a byte past ASCII
    if (i == 5) name = std::string(300, 'L');   // past the kept length
    // Every third item has the loose type. Its extension belongs to the name, so it is stored and
    // asked for with .Txt, while the others are stored bare and asked for with .Anim.
    const Rs_Descriptor* type = i % 3 == 0 ? t->loose : t->anim;  // loose keeps its extension
    items.push_back({name + (i % 3 == 0 ? ".Txt" : ""), type});
    spelled.push_back(name + (i % 3 == 0 ? ".Txt" : ".Anim"));
  }
  RsFakeContainer* pack = Mount(items, "bulk");
  Rs_RegisterFileNames(0, pack);
  std::vector<RsNameRequest> requests;
  // The requests only point into the spelled strings, which therefore stay unchanged until the
  // lookups are done.
  for (size_t i = 0; i < spelled.size(); ++i)
    requests.push_back({spelled[i].c_str(), items[i].type});
  // Four requests that must find nothing go in at rising positions: an empty name, a null name, a
  // null type and an unknown name. Later inserts do not move earlier ones, and the first and last
  // requests stay real items, which the final two checks need.
  requests.insert(requests.begin() + 6, RsNameRequest{"", t->anim});
  requests.insert(requests.begin() + 9, RsNameRequest{nullptr, t->anim});
  requests.insert(requests.begin() + 13, RsNameRequest{"zone1", nullptr});
  requests.insert(requests.begin() + 14, RsNameRequest{"not/there", t->anim});
  std::vector<RsHandle> out(requests.size(), 0);
  mgr->LookupNames(requests.data(), out.data(), uint32_t(requests.size()));
  size_t found = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    RsHandle one = 0;
    // The single lookup is the yardstick for the bulk one.
    mgr->LookupNameLocked(requests[i].descriptor, &one, requests[i].name);
    EXPECT_EQ(out[i], one) << i;
    found += out[i] != kRsNullHandle;
  }
  // Agreement alone would also hold if both lookups found nothing, so the hits must equal the
  // number of items.
  EXPECT_EQ(found, items.size());
  EXPECT_EQ(out[0], pack->Handle(0));
  EXPECT_EQ(out.back(), pack->Handle(int32_t(items.size() - 1)));
}

// A get turns the word into a table index with one compare before the load:
// every word that is not the handle of an entry must find nothing.
TEST_F(RsInstanceTable, GetsOfWordsThatAreNoHandleFindNothing) {
  RsFakeContainer* file = Mount(t->record, 2, "words");
  const uint32_t index = file->Index(1);
  void* object = LoadNow(t->record, index);
  ASSERT_NE(object, nullptr);
  const RsHandle handle = file->Handle(1);
  // A real handle finds the object first, so the nulls below cannot come from an empty table.
  EXPECT_EQ(rs_ref::Loaded(handle), object);
  EXPECT_EQ(rs_ref::Loaded(file->Handle(0)), nullptr);  // not loaded
  // A handle is the table index shifted up by four with bit 0 set, so index 5 is 0x51. Each word
  // here breaks that form or names an entry with nothing loaded.
  const RsHandle words[] = {
      handle & ~1u,  // bit 0 clear: null
      handle | 2u,
      handle | 4u,
      handle | 8u,
      handle | 14u,  // stray bits beside the index
      kRsNullHandle,
      0u,
      0xFFFFFFFFu,
      RsHandleOf(Rs_InstanceMgr::kMaxEntries - 1),  // never handed out
      RsHandleOf(Rs_InstanceMgr::kMaxEntries),      // just past the table
      RsHandleOf(Rs_InstanceMgr::kMaxEntries + 1),
      (index << 4 | 1u) + (1u << 28),  // an index past the table that wraps onto this one
  };
  for (RsHandle w : words) EXPECT_EQ(rs_ref::Loaded(w), nullptr) << std::hex << w;
}

// Both ends of the global table are got like any other entry, and the manager
// that follows a full table starts from zero at both ends.
TEST_F(RsInstanceTable, BothEndsOfAFullTableAreGotAndClearedForTheNext) {
  const uint32_t first = mgr->GetEntryCount();
  const int n = int(Rs_InstanceMgr::kMaxEntries - first);
  // One file takes every entry that is left, so its last instance is the table's last entry.
  RsFakeContainer* file = Mount(t->anim, n, "ends");
  ASSERT_EQ(file->Index(n - 1), Rs_InstanceMgr::kMaxEntries - 1);
  const uint32_t ends[] = {file->Index(0), file->Index(n - 1)};
  for (uint32_t index : ends) {
    void* object = LoadNow(t->anim, index);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(rs_ref::Loaded(RsHandleOf(index)), object) << index;
    EXPECT_EQ(RsRef<RsDemoBinary>::Get(RsHandleOf(index)), object) << index;
  }
  // The entries next to the two ends were never loaded, so a get that lands one place off would
  // show here.
  EXPECT_EQ(rs_ref::Loaded(file->Handle(1)), nullptr);
  EXPECT_EQ(rs_ref::Loaded(file->Handle(n - 2)), nullptr);
  EXPECT_EQ(rs_ref::Loaded(RsHandleOf(Rs_InstanceMgr::kMaxEntries)), nullptr);
  // The objects go behind the table's back, so only the manager's end clears
  // their words.
  for (uint32_t index : ends) {
    // Takes the pointer out of the entry before deleting the object, so that the manager does not
    // delete it a second time when it ends.
    const uint64_t w = mgr->GetEntry(index)->object.exchange(0);
    t->anim->GetManager()->DeleteObject(t->anim, reinterpret_cast<void*>(w));
  }
  mgr.reset();
  files.clear();
  mgr = std::make_unique<Rs_InstanceMgr>();
  ASSERT_EQ(Rs_InstanceMgr::Get(), mgr.get());
  for (uint32_t index : ends) {
    // The entries are static storage that the next manager takes over, so what one leaves behind
    // would look like live instances to the other.
    const Rs_InstanceEntry& e = Rs_InstanceMgr::GlobalEntries()[index];
    EXPECT_EQ(e.object.load(), 0u) << index;
    EXPECT_EQ(e.state.load(), 0u) << index;
    // Loaded pointers are also kept in an array beside the entries, and it has to be cleared as
    // well.
    EXPECT_EQ(Rs_InstanceMgr::GlobalLoaded()[index].load(), nullptr) << index;
    EXPECT_EQ(rs_ref::Loaded(RsHandleOf(index)), nullptr) << index;
  }
}

// The openers are plain functions without a user argument, so the file to return and the name
// received pass through globals.
RsFile* g_opened = nullptr;
const char* g_openedName = nullptr;
RsFile* OpenRecorded(const char* name, const Rs_Descriptor*) {
  // Keeps the pointer it was given and makes no copy of the name.
  g_openedName = name;
  return g_opened;
}

TEST_F(RsInstanceTable, UnknownNamesGoToTheOpeners) {
  // The names of this file are not registered, so the lookup misses and has to ask an opener.
  RsFakeContainer* single = Mount({{"ui/a.txt", t->loose}}, "loose");
  mgr->SetFileOpeners(&OpenRecorded, &OpenRecorded);
  g_opened = single;
  RsHandle h;
  g_openedName = nullptr;
  RsRef<RsDemoBinary>::FromName(&h, "UI/A.txt", t->loose);  // keeps its extension: loose
  // The opener receives the name as the caller spelled it, not in its normalised form.
  EXPECT_STREQ(g_openedName, "UI/A.txt");
  EXPECT_EQ(h, single->Handle(0));
  // Cleared before the next lookup, so that the name left by this one cannot pass for a new call.
  g_openedName = nullptr;
  RsRef<RsDemoBinary>::FromName(&h, "x/y", t->anim);  // munging off: nothing opened
  EXPECT_EQ(g_openedName, nullptr);
  EXPECT_EQ(h, kRsNullHandle);
  mgr->SetMungingEnabled(true);
  // The same name now reaches the opener. The file it returns has no x/y, so only the call itself
  // is checked.
  RsRef<RsDemoBinary>::FromName(&h, "x/y", t->anim);
  EXPECT_STREQ(g_openedName, "x/y");
  g_opened = nullptr;
  RsRef<RsDemoBinary>::FromName(&h, "x/z", t->anim);  // the opener failed
  EXPECT_EQ(h, kRsNullHandle);
}

TEST_F(RsInstanceTable, NameStoreKeepsNormalisedNames) {
  const RsNameRecord* a = mgr->InternName("Levels\\Town.DRec", t->record);
  ASSERT_NE(a, nullptr);
  // Slashes are turned, letters lowered and the extension dropped, because the record type does
  // not keep it.
  EXPECT_STREQ(a->name, "levels/town");
  EXPECT_EQ(a->descriptor, t->record);
  // Two hundred more names make the store grow, so the pointer compared next would differ if
  // records were moved.
  for (int i = 0; i < 200; ++i) mgr->InternName(("n" + std::to_string(i)).c_str(), t->anim);
  EXPECT_EQ(mgr->InternName("levels/town", t->record), a);  // records never move
  // A loose type keeps its extension, lowered like the rest of the name.
  EXPECT_STREQ(mgr->InternName("Proto\\X.prto", t->loose)->name, "proto/x.prto");
  EXPECT_EQ(mgr->FindNameRecord(RsNameKey::Make("levels/town", t->record)), a);
}

// The user pointer is the caller's vector, which collects index and object in the order of the
// calls.
void Collect(const Rs_Descriptor*, void* object, RsFile*, uint32_t index, void* user) {
  static_cast<std::vector<std::pair<uint32_t, void*>>*>(user)->push_back({index, object});
}

TEST_F(RsInstanceTable, EnumerationSkipsDisabledAndOtherTypes) {
  RsFakeContainer* pack =
      Mount({{"a", t->anim}, {"b", t->record}, {"c", t->anim}, {"d", t->anim}}, "enum");
  void* loaded = LoadNow(t->anim, pack->Index(2));
  mgr->DisableInstance(pack->Index(3));
  Array<RsHandle> handles(kMem_Temp1);
  // A stale value that must be gone afterwards: the list is replaced, not added to, while the
  // array keeps its memory category.
  handles.Add(12345);
  // Three animations less the disabled one. With no type given, the record makes it three again.
  EXPECT_EQ(mgr->ListHandles(&handles, t->anim), 2u);
  EXPECT_EQ(handles[0], pack->Handle(0));
  EXPECT_EQ(handles[1], pack->Handle(2));
  EXPECT_EQ(handles.Category(), kMem_Temp1);
  EXPECT_EQ(mgr->ListHandles(&handles, nullptr), 3u);

  std::vector<std::pair<uint32_t, void*>> seen;
  // False includes instances with nothing loaded, so the first comes with a null object. True
  // passes on only the loaded one.
  mgr->ForEachInstance(t->anim, &Collect, &seen, false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second, loaded);
  seen.clear();
  mgr->ForEachInstance(nullptr, &Collect, &seen, true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, pack->Index(2));
  // Disabling takes the type from the entry: 255 stands for none, so the instance matches no type
  // that is asked for.
  EXPECT_EQ(mgr->GetEntry(pack->Index(3))->TypeIndex(), 255u);
}

// --- references as attribute values ---

struct RefHost {
  RsRef<RsDemoBinary> anim;
  RsWeakRef<RsDemoBinary> weak;
};

TEST_F(RsInstanceTable, ReferencesReadAndWriteAsAttributeValues) {
  RsFakeContainer* pack = Mount({{"chars/hero", t->anim}, {"chars/foe", t->anim}}, "refs");
  Rs_RegisterFileNames(0, pack);
  // Attributes live until exit, like every attribute.
  auto& strong = *new (kMem_Attribute)
                     ReferenceAttribute<RsRef<RsDemoBinary>>("Anim", offsetof(RefHost, anim));
  auto& weak = *new (kMem_Attribute)
                   ReferenceAttribute<RsWeakRef<RsDemoBinary>>("Weak", offsetof(RefHost, weak));
  // A reference spells itself once the class it refers to is spelled. Spellings
  // last for the process, so a repeated run finds the class spelled already.
  if (!type_spelling::Find(TypeIdOf<RsDemoBinary>())) {
    EXPECT_EQ(strong.GetValueTypeSpelling(), nullptr);
  }
  type_spelling::Register(TypeIdOf<RsDemoBinary>(), "class RsDemoBinary");
  EXPECT_STREQ(strong.GetValueTypeSpelling(), "class RsRef<class RsDemoBinary>");
  EXPECT_STREQ(weak.GetValueTypeSpelling(), "class RsWeakRef<class RsDemoBinary>");
  // The host is not derived from Object. The cast below only gives the attributes a base address,
  // to which they add the offset they were made with.
  RefHost host;
  ::Object* object = reinterpret_cast<::Object*>(&host);
  struct Case {
    const char* text;
    RsHandle expected;
  } cases[] = {
      {"@Chars\\Hero.anim", pack->Handle(0)},
      {"@chars/foe", pack->Handle(1)},
      {"@nobody", kRsNullHandle},
      {"", kRsNullHandle},
      {"12", kRsNullHandle},
  };
  for (const Case& c : cases) {
    // Reading uses up the stream, so the weak attribute gets a fresh one over the same text.
    TextInputDataStream in(c.text, uint32_t(strlen(c.text)));
    strong.Read(object, in);
    TextInputDataStream in2(c.text, uint32_t(strlen(c.text)));
    weak.Read(object, in2);
    // A reference starts with an at sign. Other text, as well as a name that is not found, gives
    // the null handle. The host still holds chars/foe when @nobody is read, so a failed read must
    // clear the old value and not keep it.
    EXPECT_EQ(host.anim.GetHandle(), c.expected) << c.text;
    EXPECT_EQ(host.weak.GetHandle(), c.expected) << c.text;
  }
  // Ten characters: the at sign and the nine of chars/foe.
  TextInputDataStream in("@chars/foe", 10);
  strong.Read(object, in);
  // Only the strong reference counts.
  EXPECT_EQ(mgr->GetEntry(pack->Index(1))->Refs(), 1u);
  // The loop read this instance into the strong reference and then replaced it, so its count must
  // be back at zero.
  EXPECT_EQ(mgr->GetEntry(pack->Index(0))->Refs(), 0u);
  TextOutputDataStream* out = TextOutputDataStream::Create();
  strong.Write(object, *out);
  // Searched for and not compared whole, so that anything the stream writes around the value does
  // not matter.
  EXPECT_NE(std::string(out->GetText().CStr()).find("@chars/foe"), std::string::npos);
  delete out;
}

}  // namespace
