#pragma once
// Demonstration resource types for the tests, benchmarks and tools/rsnames: a
// few reflected text types and binary types whose flags cover every branch the
// instance table, the name keys and the scheduler take. Not part of the game.
// RegisterRsDemoTypes() enters them into the program's registry once.
#include <cstdint>

#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

// A reflected text type (registered as "DemoRecord", 12 bytes in the table).
class RsDemoRecord : public RTTIObject {
  RTTI_DECLARE_CLASS(RsDemoRecord)

 public:
  int32_t m_count = 0;
  float m_scale = 1.f;
  String m_title;
};

// The base of the abstract type: the text names a subclass.
class RsDemoMission : public RTTIObject {
  RTTI_DECLARE_CLASS(RsDemoMission)

 public:
  int32_t m_level = 0;
};
class RsDemoEscort : public RsDemoMission {
  RTTI_DECLARE_CLASS(RsDemoEscort)

 public:
  int32_t m_guards = 0;
};

// The object of every binary demo type.
struct RsDemoBinary {
  uint32_t tag = 0;
  bool proxy = false;
};

// Manager of the binary demo types; its switches and counters are for tests.
class RsDemoBinaryManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override;
  void DeleteObject(const Rs_Descriptor*, void* object) override;
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  bool IsReady() override { return ready; }
  void* CreateProxy(const RsHandle* handle, const Rs_Descriptor* descriptor) override;
  uint8_t ChooseBucket(const RsHandle*, const Rs_Descriptor*, int32_t, const uint32_t*) override {
    return bucket;
  }
  void OnRequestCancelled(const RsHandle*, const Rs_Descriptor*, int32_t,
                          const uint32_t*) override {
    ++cancelled;
  }
  void AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                        RsReadBuffers* out) override;
  void FreeReadBuffers(RsReadBuffers* buffers) override;

  void Reset();

  bool ready = true;
  uint8_t bucket = RsManager::kNoBucket;
  int32_t created = 0;
  int32_t deleted = 0;
  int32_t proxies = 0;
  int32_t cancelled = 0;
  int32_t buffersFreed = 0;
};

struct RsDemoTypes {
  Rs_Descriptor* blob;          // gated, 0x557, no read function
  Rs_Descriptor* record;        // reflected text type
  Rs_Descriptor* anim;          // gated, unloads when unreferenced
  Rs_Descriptor* proxied;       // unloads, leaves a proxy while referenced
  Rs_Descriptor* owned;         // built and unloaded on its owner thread
  Rs_Descriptor* ownerBuffers;  // owner thread and manager buffers: waits in the owner list
  Rs_Descriptor* loose;         // keeps its extension
  Rs_Descriptor* bucketed;      // requests wait in buckets
  Rs_Descriptor* reloadHeld;    // reloads while held
  Rs_Descriptor* mission;       // abstract: no default object
  RsDemoBinaryManager* binary;  // the manager of every binary demo type
};

// Registers the demo types once (later calls return the same set).
const RsDemoTypes& RegisterRsDemoTypes();

RS_DESCRIPTOR_OF(RsDemoRecord, RegisterRsDemoTypes().record);
RS_DESCRIPTOR_OF(RsDemoBinary, RegisterRsDemoTypes().anim);
RS_DESCRIPTOR_OF(RsDemoMission, RegisterRsDemoTypes().mission);
