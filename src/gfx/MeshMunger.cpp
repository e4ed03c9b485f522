/*
 * Holds and measures mesh data used while munging, finds its source by name, and registers the
 * resource type that wraps it. A munger owns its pieces and each piece its blend shapes, so
 * deleting the munger releases the whole tree. LoadSource calls whatever function SetSourceLoader
 * last put into one program-wide atomic slot, and gives null while the slot is empty.
 * InstallMeshMungerResourceType registers the descriptor, whose manager creates and deletes
 * mungers.
 */
#include "gfx/MeshMunger.h"

#include <atomic>
#include <cmath>
#include <cfloat>

#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "reflect/ReflectRegistration.h"

namespace {

// Function and user pointer sit in one record so that a single atomic exchange replaces both, and
// a function is never paired with another loader's user.
struct Loader {
  MeshMunger::SourceLoader function;
  void* user;
};
std::atomic<const Loader*> g_loader{nullptr};

vec3 Sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The length of the cross product is twice the area of the triangle the two edges span; the caller
// halves it.
float CrossLength(vec3 a, vec3 b) {
  const float x = a.y * b.z - a.z * b.y, y = a.z * b.x - a.x * b.z, z = a.x * b.y - a.y * b.x;
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

MeshMungePiece::~MeshMungePiece() {
  for (MungeBlendShape* shape : blendShapes) delete shape;
}

// The triangle with the most world area per texture area decides each result. World area 2 over
// texture area 0.5 gives the ratio 4, so 0.25 is returned if no other triangle exceeds it.
void MeshMungePiece::ComputeTexelDensity(float* first, float* second) const {
  float best[2] = {0.0f, 0.0f};
  const uint32_t n = vertices.Count();
  // One or two leftover indices at the end form no triangle and are ignored.
  for (uint32_t t = 0; t + 2 < indices.Count(); t += 3) {
    // A triangle that names a vertex outside the array is skipped, not read.
    if (indices[t] >= n || indices[t + 1] >= n || indices[t + 2] >= n) continue;
    const MungeVertex& a = vertices[indices[t]];
    const MungeVertex& b = vertices[indices[t + 1]];
    const MungeVertex& c = vertices[indices[t + 2]];
    const float area3d =
        0.5f * CrossLength(Sub(b.position, a.position), Sub(c.position, a.position));
    const float uv[2] = {0.5f * std::fabs((b.uv0.x - a.uv0.x) * (c.uv0.y - a.uv0.y) -
                                          (b.uv0.y - a.uv0.y) * (c.uv0.x - a.uv0.x)),
                         0.5f * std::fabs((b.uv0.z - a.uv0.z) * (c.uv0.w - a.uv0.w) -
                                          (b.uv0.w - a.uv0.w) * (c.uv0.z - a.uv0.z))};
    // Each coordinate pair is judged alone, and the threshold keeps a collapsed mapping from
    // producing an enormous ratio.
    for (int k = 0; k < 2; ++k)
      if (uv[k] > 0.00001f) best[k] = std::fmax(best[k], area3d / uv[k]);
  }
  *first = best[0] > 0.0f ? 1.0f / best[0] : FLT_MAX;
  *second = best[1] > 0.0f ? 1.0f / best[1] : FLT_MAX;
}

MeshMunger::~MeshMunger() {
  for (MeshMungePiece* piece : pieces) delete piece;
}

int32_t MeshMunger::GetMaxPaletteEntry() const {
  // Starting at -1 separates "no palette bytes" from a palette whose largest byte is 0.
  int32_t most = -1;
  for (const MeshMungePiece* piece : pieces)
    for (uint8_t b : piece->palette) most = b > most ? b : most;
  return most;
}

void MeshMunger::ComputeBounds(Box3* box, Sphere* sphere) const {
  // The box starts inside out, so the first point sets both corners.
  Box3 grown{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
  bool any = false;
  for (const MeshMungePiece* piece : pieces)
    for (const MungeVertex& v : piece->vertices) {
      Box3::AddPoint(grown, v.position);
      any = true;
    }
  // Without this exit the inside-out box would reach the caller.
  if (!any) {
    *box = Box3{};
    *sphere = Sphere{};
    return;
  }
  *box = grown;
  // The radius is half the box's diagonal, so the sphere passes through its corners. A box from
  // (0, 0, 0) to (2, 4, 4) has halves 1, 2, 2, which gives centre (1, 2, 2) and radius 3.
  const vec3 half{(grown.max.x - grown.min.x) * 0.5f, (grown.max.y - grown.min.y) * 0.5f,
                  (grown.max.z - grown.min.z) * 0.5f};
  sphere->centre = {grown.min.x + half.x, grown.min.y + half.y, grown.min.z + half.z};
  sphere->radius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
}

void MeshMunger::SetSourceLoader(SourceLoader loader, void* user) {
  // Loaders live for the program; the record of each stays valid for late readers.
  const Loader* record = loader ? new Loader{loader, user} : nullptr;
  delete g_loader.exchange(record);
}

MeshMunger* MeshMunger::LoadSource(const char* meshName) {
  // Read once, so the null test and the call use the same record.
  const Loader* loader = g_loader.load();
  return loader && meshName && *meshName ? loader->function(meshName, loader->user) : nullptr;
}

Box3 BoundingBoxUnion(const Box3& a, const Box3& b) {
  return {{std::fmin(a.min.x, b.min.x), std::fmin(a.min.y, b.min.y), std::fmin(a.min.z, b.min.z)},
          {std::fmax(a.max.x, b.max.x), std::fmax(a.max.y, b.max.y), std::fmax(a.max.z, b.max.z)}};
}

void* MeshMungerRsMgr::CreateObject(const Rs_Descriptor*) {
  return new (kMem_TitleMisc) MeshMunger();
}

// The cast back to the real type is what makes the delete run the destructor and free the pieces.
void MeshMungerRsMgr::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<MeshMunger*>(object);
}

namespace {

MeshMungerRsMgr g_mungerManager;
Rs_Descriptor g_mungerDescriptor("MeshMunger", "MsMng", "Munge-time mesh data",
                                 uint32_t(sizeof(MeshMunger)), kRsCat_Render,
                                 kRsFlag_NotRequired | kRsFlag_NoAssetCache, 0, 1,
                                 &g_mungerManager);

const RTTIClassEntry kMeshClasses[] = {
    RTTI_CLASS_ENTRY_NAMED(MeshRsMgr::MungeParams, "MeshRsMgr::MungeParams")};

}  // namespace

RTTI_DEFINE_CLASS_EX(MeshRsMgr::MungeParams, RsMungeParams, "MeshRsMgr::MungeParams",
                     "struct MeshRsMgr::MungeParams", kMem_Mesh,
                     &rtti_detail::Construct<MeshRsMgr::MungeParams>)

void MeshRsMgr::MungeParams::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MeshRsMgr::MungeParams, optimize, "Optimize");
  REFLECT_MEMBER(list, MeshRsMgr::MungeParams, useEdge, "UseEdge");
  REFLECT_MEMBER(list, MeshRsMgr::MungeParams, useCompression, "UseCompression");
}

// Hands out the descriptor without registering it; that is left to the install function below.
Rs_Descriptor* MeshMungerDescriptor() { return &g_mungerDescriptor; }

Rs_Descriptor* InstallMeshMungerResourceType() {
  // The static initialiser runs once, and later calls return the stored pointer.
  static Rs_Descriptor* const type = [] {
    RegisterResourceClasses();
    RegisterClasses("mesh munge parameters", kMeshClasses);
    // A descriptor that already has a type index is returned as it is, so it is not entered twice.
    if (g_mungerDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex)
      return &g_mungerDescriptor;
    return Rs_Descriptor::Register(&g_mungerDescriptor, nullptr, nullptr, nullptr);
  }();
  return type;
}
