/*
 * Routes graphics calls to the resource system through one shared table of function pointers. The
 * table starts out filled with functions that do nothing, and installing replaces a null with one
 * of them, so callers can call an entry without testing it. Installing takes no lock, so it must
 * not overlap with calls made through the table.
 */
#include "gfx/ResourceServices.h"

#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"

namespace {

void NoThread(GfxResourceType, platform::thread::ThreadId, platform::thread::Semaphore*) {}
void NoUnload(uint32_t, bool) {}
void NoFlush(uint8_t) {}

GfxResourceServices g_services = {&NoThread, &NoUnload, &NoFlush};

// A mesh request sets the owner of two descriptors, "Mesh" and "InstanceVertexData"; a texture
// request sets one, and its null second name is skipped. Thread 0 is turned into kNoOwner, which
// clears the ownership.
void SetTypeOwner(GfxResourceType type, platform::thread::ThreadId thread,
                  platform::thread::Semaphore* semaphore) {
  // Instance vertex data builds device buffers like meshes, on the same thread.
  const char* const names[2] = {type == kGfxRs_Texture ? "Texture" : "Mesh",
                                type == kGfxRs_Texture ? nullptr : "InstanceVertexData"};
  for (const char* name : names) {
    const Rs_Descriptor* found =
        name ? Rs_DescriptorRegistry::Instance().FindByName(name) : nullptr;
    if (!found) continue;
    Rs_Descriptor::SetOwnerThread(const_cast<Rs_Descriptor*>(found),
                                  thread ? uint64_t(thread) : Rs_Descriptor::kNoOwner, semaphore);
  }
}

void UnloadResourceTypes(uint32_t categoryMask, bool keepRequested) {
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
    instances->UnloadTypes(categoryMask, false, keepRequested);
}

void FlushRequestBucket(uint8_t bucket) {
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get()) instances->GetIoMgr()->FlushBucket(bucket);
}

const GfxResourceServices kResourceSystemServices = {&SetTypeOwner, &UnloadResourceTypes,
                                                     &FlushRequestBucket};

}  // namespace

void SetGfxResourceServices(const GfxResourceServices& s) {
  g_services.setConstructingThread = s.setConstructingThread ? s.setConstructingThread : &NoThread;
  g_services.unloadTypes = s.unloadTypes ? s.unloadTypes : &NoUnload;
  g_services.flushBucket = s.flushBucket ? s.flushBucket : &NoFlush;
}

// The reference is to the live table, so a caller that keeps it sees later installs.
const GfxResourceServices& GetGfxResourceServices() { return g_services; }

const GfxResourceServices& ResourceSystemGfxServices() { return kResourceSystemServices; }
