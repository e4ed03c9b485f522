/*
 * Reads the table of per-type culling and detail settings from text, checks it, derives its
 * fixed-point fields and publishes it through one atomic pointer. Load, called at frame start on
 * the main thread, requests the resource and installs it once it is there; Get hands out the
 * installed table or a built-in one. The resource manager and ReadVisualTypesText both go through
 * ReadResource, which runs OnRead, so a table from either path has been checked and derived. The
 * class and the enum names must be registered before a text is read; Load and ReadVisualTypesText
 * see to that themselves.
 */
#include "scene/VisualTypes.h"

#include <atomic>
#include <cmath>

#include "core/Log.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"
#include "reflect/MathText.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "resources/MemFile.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

// Registration order is the table's text order: value 12 is named sixth.
struct NamedType {
  const char* name;
  VisualType value;
};
constexpr NamedType kTypeNames[] = {
    {"kVT_Default", kVT_Default},
    {"kVT_Character", kVT_Character},
    {"kVT_Vehicle", kVT_Vehicle},
    {"kVT_Bird", kVT_Bird},
    {"kVT_SetDressing", kVT_SetDressing},
    {"kVT_SetDressingHumanScale", kVT_SetDressingHumanScale},
    {"kVT_Landmark", kVT_Landmark},
    {"kVT_ParticleSystem", kVT_ParticleSystem},
    {"kVT_GameplayCritical", kVT_GameplayCritical},
    {"kVT_Detail", kVT_Detail},
    {"kVT_Vista", kVT_Vista},
    {"kVT_Building", kVT_Building},
    {"kVT_TovlCandle", kVT_TovlCandle},
    {"kVT_VehicleGib", kVT_VehicleGib},
    {"kVT_Invalid", kVT_Invalid},
};

// Exact as a float, and 1e9 * 16384 is about 1.6e13, far inside what Fixed's 64-bit result can
// hold; casting a float beyond the 64-bit range would be undefined.
constexpr float kThresholdLimit = 1e9f;

// Truncates towards zero: 1.0 becomes 16384 and 0.5 becomes 8192.
int64_t Fixed(float value) { return int64_t(value * VisualTypeDefinition::kFixedScale); }

// A band wider than 32 bits wraps (thresholds reach 1e9); a hysteresis that is not
// a number counts as none.
int64_t Band(float hysteresis, float threshold) {
  // The first comparison is written negated so that a NaN, for which it is false, lands on 0
  // together with the negative values. With the default 0.05, a threshold of 10000 gives 500 *
  // 16384 = 8192000, and a threshold of 1 gives 819.2, cut to 819. A hysteresis of 2 is held to
  // 0.95.
  const float h = !(hysteresis > 0.0f) ? 0.0f : hysteresis > 0.95f ? 0.95f : hysteresis;
  return int64_t(int32_t(int64_t(h * threshold * VisualTypeDefinition::kFixedScale)));
}

// Built-in rows while no table has loaded (culling by visual type is then off).
const VisualTypeDefinitions& Defaults() {
  // Built on first use, with concurrent callers waiting for it, and never deleted, so a reference
  // to these rows stays valid until the program ends. OnRead does not run for them, so DeriveAll
  // is called here; without it the fixed-point fields would stay 0.
  static const VisualTypeDefinitions* const table = [] {
    auto* t = new (kMem_SceneGraph) VisualTypeDefinitions;
    t->DeriveAll();
    return t;
  }();
  return *table;
}

// Readers on other threads touch only the atomic pointer. The other members are plain, so Load,
// Install and Reset must stay on one thread.
struct LoadState {
  // Installed by the main thread, read by the render thread's gathering.
  std::atomic<const VisualTypeDefinitions*> installed{nullptr};
  RsHandle handle = kRsNullHandle;
  bool held = false;  // the installed table is the resource, held while in use
  bool looked = false;
  bool reported = false;
  double nextTry = -1e300;
};
LoadState g_load;

void ReadResource(void** slot, InputDataStream& stream);

// The table is loose text, as authored: the whole file is the object's text, with
// no length word or version before it.
class VisualTypesManager : public RsObjectManager<VisualTypeDefinitions> {
 public:
  VisualTypesManager() : RsObjectManager<VisualTypeDefinitions>(kMem_SceneGraph) {}
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    if (!data) return nullptr;
    // The text starts at the file's current position, not at its beginning, and its length is what
    // remains: size 500 at position 20 leaves 480 bytes.
    const int64_t pos = data->Tell();
    const int64_t size = data->GetSize();
    if (pos < 0 || pos >= size) {
      LOG_ERROR(kLogCh_Rsrc, "%s: the file is empty", VisualTypeDefinitions::kResourceName);
      return nullptr;
    }
    TextInputDataStream stream(reinterpret_cast<const char*>(data->Data() + pos),
                               uint32_t(size - pos));
    void* object = nullptr;
    ReadResource(&object, stream);
    if (!object)
      LOG_ERROR(kLogCh_Rsrc, "%s: the visual type table was not read",
                VisualTypeDefinitions::kResourceName);
    return object;
  }
};

VisualTypesManager g_manager;
Rs_Descriptor g_descriptor("VisualTypeDefinitions", "VsTyp", "Visual type definitions",
                           uint32_t(sizeof(VisualTypeDefinitions)), kRsCat_Render,
                           kRsFlag_KeepExtension, 0, 0, &g_manager);

// A failed read (bad key, bad threshold) leaves no object: the table in use stays.
void ReadResource(void** slot, InputDataStream& stream) {
  RTTIObject* object = nullptr;
  ReadObject(stream, object);
  if (object && !object->GetType()->IsA(VisualTypeDefinitions::StaticType())) {
    stream.ReportError(String::Formatted("'%s' is not a VisualTypeDefinitions",
                                         object->GetType()->GetName().CStr()));
    delete object;
    object = nullptr;
  }
  // A text that names the class but gives no body never reaches OnRead: check and
  // derive again here (both are idempotent).
  if (object && !stream.HasError()) static_cast<VisualTypeDefinitions*>(object)->OnRead(stream);
  if (!object || stream.HasError()) {
    delete object;
    *slot = nullptr;
    return;
  }
  *slot = static_cast<VisualTypeDefinitions*>(object);
}

const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(VisualTypeDefinitions)};

}  // namespace

void RegisterVisualTypeNames() {
  // Both DeclareAttributes and RegisterVisualTypesResource come here; the later call finds the
  // names present and adds nothing.
  if (EnumRegistry::IsRegistered(EnumRegistry::KeyOf<VisualType>())) return;
  for (const NamedType& n : kTypeNames) EnumRegistry::Register<VisualType>(n.name, n.value);
}

REFLECT_DEFINE_STRUCT(VisualTypeDefinition, "struct VisualTypeDefinition")

void VisualTypeDefinition::DeclareAttributes(AttributeList& list) {
  using D = VisualTypeDefinition;
  // The fixed-point arrays are not declared as attributes, so they are not part of the text;
  // Derive computes them again from the floats after a read.
  REFLECT_MEMBER(list, D, diagonalCullingRange, "DiagonalCullingRange");
  REFLECT_MEMBER(list, D, distanceCullingRange, "DistanceCullingRange");
  REFLECT_MEMBER(list, D, diagonalShaderLODRange, "DiagonalShaderLODRange");
  REFLECT_MEMBER(list, D, distanceShaderLODRange, "DistanceShaderLODRange");
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "DiagonalLODThresholds", REFLECT_OFFSET(D, diagonalLODThresholds), 4));
  // A second name for the same field, read but never written.
  Attribute* alias =
      AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                             "LODThresholds", REFLECT_OFFSET(D, diagonalLODThresholds), 4));
  alias->SetFlags(alias->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "DistanceLODThresholds", REFLECT_OFFSET(D, distanceLODThresholds), 4));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "DiagonalLODHysteresis", REFLECT_OFFSET(D, diagonalLODHysteresis), 4));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                         "DistanceLODHysteresis", REFLECT_OFFSET(D, distanceLODHysteresis), 4));
}

void VisualTypeDefinition::Derive() {
  for (int i = 0; i < 4; ++i) {
    // A row that leaves these at their default of 0 ends up with 1.0, fixed 16384. The float
    // itself is overwritten, so a second Derive finds 1.0 and gives the same result. Distance
    // thresholds get no such floor.
    if (diagonalLODThresholds[i] < 0.00001f) diagonalLODThresholds[i] = 1.0f;
    diagonalThresholdsFixed[i] = Fixed(diagonalLODThresholds[i]);
    distanceThresholdsFixed[i] = Fixed(distanceLODThresholds[i]);
    diagonalBandsFixed[i] = Band(diagonalLODHysteresis[i], diagonalLODThresholds[i]);
    distanceBandsFixed[i] = Band(distanceLODHysteresis[i], distanceLODThresholds[i]);
  }
}

RTTI_DEFINE_CLASS(VisualTypeDefinitions, RTTIObject, kMem_SceneGraph)

void VisualTypeDefinitions::DeclareAttributes(AttributeList& list) {
  // The array below takes its row keys from the enum, so the value names are registered first.
  RegisterVisualTypeNames();
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<VisualTypeDefinition>(
                         "VisualTypeDefs", REFLECT_OFFSET(VisualTypeDefinitions, rows),
                         kVisualTypeRows, EnumRegistry::KeyOf<VisualType>()));
}

VisualTypeDefinitions::VisualTypeDefinitions() = default;

void VisualTypeDefinitions::DeriveAll() {
  for (VisualTypeDefinition& row : rows) row.Derive();
}

void VisualTypeDefinitions::OnRead(InputDataStream& stream) {
  for (uint32_t r = 0; r < kVisualTypeRows; ++r) {
    const VisualTypeDefinition& row = rows[r];
    // Thresholds are held within 1e9; every other value only finite, since an
    // infinity would be written as text no reader takes back.
    struct Field {
      const char* name;
      float values[4];
      int count;
      float limit;
    };
    constexpr float kAny = 3.4028235e38f;
    auto four = [](const char* name, const float* v, float limit) {
      return Field{name, {v[0], v[1], v[2], v[3]}, 4, limit};
    };
    auto two = [](const char* name, vec2 v) { return Field{name, {v.x, v.y, 0, 0}, 2, kAny}; };
    const Field fields[] = {
        four("DiagonalLODThresholds", row.diagonalLODThresholds, kThresholdLimit),
        four("DistanceLODThresholds", row.distanceLODThresholds, kThresholdLimit),
        four("DiagonalLODHysteresis", row.diagonalLODHysteresis, kAny),
        four("DistanceLODHysteresis", row.distanceLODHysteresis, kAny),
        two("DiagonalCullingRange", row.diagonalCullingRange),
        two("DistanceCullingRange", row.distanceCullingRange),
        two("DiagonalShaderLODRange", row.diagonalShaderLODRange),
        two("DistanceShaderLODRange", row.distanceShaderLODRange)};
    for (const auto& f : fields) {
      for (int i = 0; i < f.count; ++i) {
        const float v = f.values[i];
        // The bound is on the magnitude: -1e9 and 1e9 pass, 2e9 does not. A NaN or an infinity
        // already fails isfinite.
        if (std::isfinite(v) && std::fabs(v) <= f.limit) continue;
        stream.ReportError(String::Formatted(
            f.limit == kThresholdLimit
                ? "visual type %s: %s[%d] = %g is not a finite value within 1e9"
                : "visual type %s: %s[%d] = %g is not a finite value",
            EnumRegistry::NameOf(EnumRegistry::KeyOf<VisualType>(), int(r)), f.name, i, double(v)));
        // Stops at the first bad value without deriving; the error on the stream makes
        // ReadResource drop the whole object.
        return;
      }
    }
  }
  DeriveAll();
}

const VisualTypeDefinitions& VisualTypeDefinitions::Get() {
  // The acquire pairs with the release stores in this file, so a thread that sees the pointer also
  // sees the rows filled in before it was published. Reading it once keeps the null test and the
  // dereference on the same table.
  const VisualTypeDefinitions* installed = g_load.installed.load(std::memory_order_acquire);
  return installed ? *installed : Defaults();
}

// Also true for a table passed to Install, not just for the resource.
bool VisualTypeDefinitions::IsLoaded() { return g_load.installed != nullptr; }

// The caller keeps ownership of the table and must keep it alive while it is in use: held becomes
// false, so nothing here releases or deletes it. After a null, Load is free to install the
// resource again.
void VisualTypeDefinitions::Install(const VisualTypeDefinitions* table) {
  if (g_load.held)
    if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
      instances->Release(RsHandleIndex(g_load.handle), &g_descriptor);
  g_load.held = false;
  g_load.installed.store(table, std::memory_order_release);
}

void VisualTypeDefinitions::Reset() {
  if (g_load.held)
    if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
      instances->Release(RsHandleIndex(g_load.handle), &g_descriptor);
  g_load.installed.store(nullptr, std::memory_order_release);
  // Cleared after the release above, which takes its index from this handle.
  g_load.handle = kRsNullHandle;
  g_load.held = g_load.looked = g_load.reported = false;
  g_load.nextTry = -1e300;
}

namespace {
// The loaded table is held while installed, so no unload frees it under the frames
// that read it.
bool InstallHeld(RsHandle handle) {
  // A null result changes nothing: the defaults stay in use and Load carries on with its request.
  void* object = Rs_InstanceMgr::Get()->TryAcquire(RsHandleIndex(handle));
  if (!object) return false;
  g_load.installed.store(static_cast<const VisualTypeDefinitions*>(object),
                         std::memory_order_release);
  g_load.held = true;
  return true;
}
}  // namespace

void VisualTypeDefinitions::Load(double now) {
  // Without a resource system (tools that draw no level) there is nothing to read.
  if (g_load.installed || now < g_load.nextTry || !Rs_InstanceMgr::Get()) return;
  // Set before the try, so a failed one counts too: a try at 10.0 makes calls before 11.0 return
  // at the first test.
  g_load.nextTry = now + kRetrySeconds;
  RegisterVisualTypesResource();
  if (!g_load.looked || !RsHandleIsValid(g_load.handle)) {
    g_load.looked = true;
    rs_ref::FromName(&g_load.handle, kResourceName, &g_descriptor);
  }
  if (RsHandleIsValid(g_load.handle)) {
    if (rs_ref::Loaded(g_load.handle) && InstallHeld(g_load.handle)) return;
    // Never waits: a frame goes on with the defaults while the read runs.
    rs_ref::Request(g_load.handle, &g_descriptor, 3);
    if (rs_ref::Loaded(g_load.handle) && InstallHeld(g_load.handle)) return;
    // A file that is there is being read: only a missing one is an error.
    if (rs_ref::GetFile(g_load.handle)) return;
  }
  // Logged once until Reset clears the flag, although the tries go on.
  if (!g_load.reported) {
    g_load.reported = true;
    LOG_ERROR(kLogCh_Render,
              "%s is not loaded: culling by visual type is off until it loads (tried again "
              "every second)",
              kResourceName);
  }
}

bool ReadVisualTypesText(const char* text, uint32_t length, const char* name,
                         VisualTypeDefinitions& out) {
  if (!text || length == 0) {
    LOG_ERROR(kLogCh_Rsrc, "%s: empty visual type table; the previous table stays", name);
    return false;
  }
  RegisterVisualTypesResource();
  TextInputDataStream stream(text, length);
  void* object = nullptr;
  ReadResource(&object, stream);
  if (!object) {
    LOG_ERROR(kLogCh_Rsrc, "%s: the visual type table was not read; the previous table stays",
              name);
    return false;
  }
  auto* read = static_cast<VisualTypeDefinitions*>(object);
  // Copies the rows with their derived fields, so out needs no DeriveAll of its own.
  for (uint32_t r = 0; r < kVisualTypeRows; ++r) out.rows[r] = read->rows[r];
  delete read;
  return true;
}

void RegisterVisualTypesResource() {
  // The initialiser of the static runs once, whichever caller comes first, and concurrent callers
  // wait for it.
  static const bool done = [] {
    RegisterVisualTypeNames();
    RegisterClasses("scene", kClasses);
    if (g_descriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_descriptor, &VisualTypeDefinitions::GetAttributes,
                              &RsTextFunctions<VisualTypeDefinitions>::Write, &ReadResource);
    return true;
  }();
  (void)done;
}
