/*
 * Builds the demo resource types and enters them in the registry as one set. The reflected types
 * come with attribute lists and text functions, while the binary types share a single manager that
 * creates small objects and counts what is asked of it. RegisterRsDemoTypes ties this together on
 * its first call: classes first, then descriptors, then the schemas. Because the manager is
 * shared, its counters add up over the binary types, and a changed switch affects them all.
 */
#include "resources/demo/RsDemoTypes.h"

#include "resources/Blob.h"

#include "reflect/ReflectRegistration.h"
#include "resources/Rs_Descriptor.h"

RTTI_DEFINE_CLASS_EX(RsDemoRecord, RTTIObject, "RsDemoRecord", "class RsDemoRecord", kMem_GameRsrc,
                     &rtti_detail::Construct<RsDemoRecord>)
void RsDemoRecord::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RsDemoRecord, m_count, "Count");
  REFLECT_MEMBER(list, RsDemoRecord, m_scale, "Scale");
  REFLECT_MEMBER(list, RsDemoRecord, m_title, "Title");
}

// The null constructor means this base is not built itself; a mission text names a subclass that
// has a constructor, such as RsDemoEscort.
RTTI_DEFINE_CLASS_EX(RsDemoMission, RTTIObject, "RsDemoMission", "class RsDemoMission",
                     kMem_GameRsrc, nullptr)
void RsDemoMission::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RsDemoMission, m_level, "Level");
}
RTTI_DEFINE_CLASS_EX(RsDemoEscort, RsDemoMission, "RsDemoEscort", "class RsDemoEscort",
                     kMem_GameRsrc, &rtti_detail::Construct<RsDemoEscort>)
void RsDemoEscort::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RsDemoEscort, m_guards, "Guards");
}

void* RsDemoBinaryManager::CreateObject(const Rs_Descriptor*) {
  ++created;
  return new (kMem_GameRsrc) RsDemoBinary;
}

// Null is ignored and not counted. A proxy passed here counts as deleted although CreateProxy did
// not count it as created, so compare deleted with created plus proxies.
void RsDemoBinaryManager::DeleteObject(const Rs_Descriptor*, void* object) {
  if (!object) return;
  ++deleted;
  delete static_cast<RsDemoBinary*>(object);
}

void* RsDemoBinaryManager::CreateProxy(const RsHandle*, const Rs_Descriptor*) {
  ++proxies;
  auto* proxy = new (kMem_GameRsrc) RsDemoBinary;
  proxy->proxy = true;
  return proxy;
}

// Supplies one buffer of the object's size; a size of zero or less falls back to 16 bytes, so 40
// gives 40 and 0 gives 16.
void RsDemoBinaryManager::AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                                           RsReadBuffers* out) {
  const uint32_t size = objectSize > 0 ? uint32_t(objectSize) : 16u;
  out->count = 1;
  out->buffers[0].data = MemoryManager::Instance().Alloc(size, 16, kMem_GameRsrc);
  out->buffers[0].size = size;
}

void RsDemoBinaryManager::FreeReadBuffers(RsReadBuffers* buffers) {
  for (int32_t i = 0; i < buffers->count; ++i)
    MemoryManager::Instance().Free(buffers->buffers[i].data);
  // Counts calls, not single buffers. The struct is then reset so that it keeps no freed pointers.
  ++buffersFreed;
  *buffers = RsReadBuffers{};
}

// Assigning a fresh manager restores the switches and zeroes the counters; objects already handed
// out are not deleted.
void RsDemoBinaryManager::Reset() { *this = RsDemoBinaryManager(); }

namespace {

// The managers come before the descriptors: globals in one source file are constructed in order,
// so each manager exists when a descriptor receives its address.
RsDemoBinaryManager g_binary;
RsObjectManager<RsDemoRecord> g_levelLists;
RsAbstractObjectManager<RsDemoMission> g_missions;

Rs_Descriptor g_levelList("DemoRecord", "DRec", "A reflected demo record", 12, kRsCat_Game, 0x0, 1,
                          0, &g_levelLists);
Rs_Descriptor g_anim("DemoAnim", "Anim", "Animation Resource", 96, kRsCat_Animation, 0x110, 14, 1,
                     &g_binary);
Rs_Descriptor g_proxied("DemoProxied", "DPrx", "Unloads to a proxy while referenced", 16,
                        kRsCat_Render, 0x1100, 0, 1, &g_binary);
Rs_Descriptor g_owned("DemoOwned", "DOwn", "Built on its owner thread", 16, kRsCat_Render, 0x180, 0,
                      1, &g_binary);
Rs_Descriptor g_ownerBuffers("DemoOwnerBuffers", "DObf", "Owner thread supplies buffers", 16,
                             kRsCat_Render, 0x190, 0, 1, &g_binary);
Rs_Descriptor g_loose("DemoLoose", "dlse", "Keeps its extension", 16, kRsCat_Game, 0x402, 0, 1,
                      &g_binary);
Rs_Descriptor g_bucketed("DemoBucketed", "DBkt", "Reads wait in buckets", 8, kRsCat_Render, 0x4110,
                         0, 1, &g_binary);
Rs_Descriptor g_reloadHeld("DemoReloadHeld", "DRld", "Reloads while held", 16, kRsCat_World, 0x2100,
                           0, 1, &g_binary);
Rs_Descriptor g_mission("MissionData", "MisDt", "Mission", 128, kRsCat_World, 0x800, 1, 0,
                        &g_missions);

const RTTIClassEntry kDemoClasses[] = {
    RTTI_CLASS_ENTRY(RsDemoRecord),
    RTTI_CLASS_ENTRY(RsDemoMission),
    RTTI_CLASS_ENTRY(RsDemoEscort),
};

}  // namespace

// The lambda fills the static on the first call, and the language makes threads that call
// meanwhile wait for the finished set.
const RsDemoTypes& RegisterRsDemoTypes() {
  static const RsDemoTypes types = [] {
    InitReflectGlobals();
    RegisterClasses("resource demo types", kDemoClasses);
    // The struct has no default values, so a field added to it must be set here too.
    RsDemoTypes t;
    // The engine's own Blob type: a second type of that name would make which one
    // a pack's "Blob" entries get depend on what registered first.
    RegisterBlobType();
    t.blob = BlobDescriptor();
    t.record = Rs_Descriptor::Register(&g_levelList, &RsDemoRecord::GetAttributes,
                                       &RsTextFunctions<RsDemoRecord>::Write,
                                       &RsTextFunctions<RsDemoRecord>::Read);
    t.anim = Rs_Descriptor::Register(&g_anim, nullptr, nullptr, nullptr);
    t.proxied = Rs_Descriptor::Register(&g_proxied, nullptr, nullptr, nullptr);
    t.owned = Rs_Descriptor::Register(&g_owned, nullptr, nullptr, nullptr);
    t.ownerBuffers = Rs_Descriptor::Register(&g_ownerBuffers, nullptr, nullptr, nullptr);
    t.loose = Rs_Descriptor::Register(&g_loose, nullptr, nullptr, nullptr);
    t.bucketed = Rs_Descriptor::Register(&g_bucketed, nullptr, nullptr, nullptr);
    t.reloadHeld = Rs_Descriptor::Register(&g_reloadHeld, nullptr, nullptr, nullptr);
    t.mission = Rs_Descriptor::Register(&g_mission, &RsDemoMission::GetAttributes,
                                        &RsTextFunctions<RsDemoMission>::Write,
                                        &RsTextFunctions<RsDemoMission>::Read);
    t.binary = &g_binary;
    // Comes last, when the types above have all been through Register.
    Rs_DescriptorRegistry::Instance().FinalizeSchemas();
    return t;
  }();
  return types;
}
