#include "gfx/ResourceServices.h"

namespace {

void NoThread(GfxResourceType, platform::thread::ThreadId, platform::thread::Semaphore*) {}
void NoUnload(uint32_t, bool) {}
void NoFlush(uint8_t) {}

GfxResourceServices g_services = {&NoThread, &NoUnload, &NoFlush};

}  // namespace

void SetGfxResourceServices(const GfxResourceServices& s) {
  g_services.setConstructingThread = s.setConstructingThread ? s.setConstructingThread : &NoThread;
  g_services.unloadTypes = s.unloadTypes ? s.unloadTypes : &NoUnload;
  g_services.flushBucket = s.flushBucket ? s.flushBucket : &NoFlush;
}

const GfxResourceServices& GetGfxResourceServices() { return g_services; }
