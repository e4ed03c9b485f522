#pragma once
// What the graphics code needs of the resource system, behind a seam: the program
// installs ResourceSystemGfxServices when it starts its resource system; until
// then (and in tests that record the calls) each does whatever was installed, or
// nothing.
#include <cstdint>

#include "platform/Thread.h"

enum GfxResourceType : uint32_t { kGfxRs_Texture = 0, kGfxRs_Mesh = 1 };

struct GfxResourceServices {
  // Makes a thread the one that constructs a type's objects (0 for none), passing
  // the semaphore the resource system signals when work waits for it.
  void (*setConstructingThread)(GfxResourceType type, platform::thread::ThreadId thread,
                                platform::thread::Semaphore* semaphore);
  // Unloads every instance without holders whose type matches the mask, keeping
  // requested ones when asked.
  void (*unloadTypes)(uint32_t typeMask, bool keepRequested);
  // Issues the requests collected in a request bucket.
  void (*flushBucket)(uint8_t bucket);
};

// Null members fall back to doing nothing.
void SetGfxResourceServices(const GfxResourceServices& services);
const GfxResourceServices& GetGfxResourceServices();
// The services over the running resource system: the "Texture" and "Mesh" types'
// owner thread, the instance table's unload and the IO scheduler's buckets. Each
// does nothing while no instance table exists or the type is not registered.
const GfxResourceServices& ResourceSystemGfxServices();
