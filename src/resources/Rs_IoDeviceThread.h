#pragma once
// The body of one IO device thread ("IO (DVD)" for device 0, "IO (HD)" for 1):
// waits on its device's queue, chooses the next request, performs it by kind and,
// while an asset read finishes, starts the first chunk of the next one. Everything
// here runs on that thread, except Perform, which tests call on their own thread.
#include <cstdint>

#include "resources/Rs_Elevator.h"
#include "resources/Rs_ReadContext.h"

class File;
class IOR_Asset;
class IOR_Base;
class IOR_External;
class IOR_ExternalPause;
class Rs_IoMgr;

class Rs_IoDeviceThread {
 public:
  static constexpr uint32_t kStackSize = 128 * 1024;
  static constexpr uint32_t kStopWaitMs = 10000;

  Rs_IoDeviceThread(Rs_IoMgr* io, int32_t device);
  ~Rs_IoDeviceThread();
  Rs_IoDeviceThread(const Rs_IoDeviceThread&) = delete;
  Rs_IoDeviceThread& operator=(const Rs_IoDeviceThread&) = delete;

  // The loop; returns when the instance manager stops.
  int Run();
  // Chooses and removes the next request of the device; takes the device lock.
  IOR_Base* PickNext();
  // Performs one request that is out of its tree.
  void Perform(IOR_Base* request);
  // Reads one asset request through the context (its outcome is in the context).
  // Reads the request's entry from its container, or from `cached` (a cache copy).
  void ReadAsset(IOR_Asset* request, RsFile* cached);
  // Reads the entry's cache copy; false when the copy failed and was dropped.
  bool ReadCachedAsset(IOR_Asset* request);

  // Whether the scheduler's device threads run (between Start and Stop).
  static bool IsRunning(Rs_IoMgr* io);
  // Frees a request's data and header buffers: a manager's own buffers go back
  // to it (after use, or dropped unread), others to the construction slab.
  static void ReleaseReadBuffers(Rs_IoMgr* io, IOR_Asset* request, bool afterUse);
  // Completes an external read: count and failure first, then the done flag,
  // then the waiter is woken.
  static void CompleteExternal(IOR_External* request, int32_t bytes, bool failed);

  Rs_ReadContext& Context() { return m_context; }
  Rs_Elevator& Elevator() { return m_elevator; }

 private:
  static void ReadAheadThunk(void* user, uint8_t* freeBuffer);
  void ReadAhead(uint8_t* freeBuffer);
  void PerformAsset(IOR_Asset* request);
  void PerformExternal(IOR_External* request);
  void PerformPause(IOR_ExternalPause* pause);
  void PerformReclaim();
  // Puts a request back into its device's tree and counts it on the semaphore.
  void Refile(IOR_Base* request, int32_t device);

  Rs_IoMgr* m_io;
  int32_t m_device;
  Rs_Elevator m_elevator;
  Rs_ReadContext m_context;
  IOR_Asset* m_current = nullptr;  // the asset being read, for the read-ahead step
  IOR_Base* m_next = nullptr;      // chosen by the read-ahead step
  // The next request's first chunk in flight.
  IOR_Asset* m_aheadRequest = nullptr;
  File* m_aheadStream = nullptr;
  uint8_t* m_aheadBuffer = nullptr;
  int32_t m_aheadStarted = 0;
};
