/*
 * Keeps a renderable mesh in step with its entity: placement, fade, materials, shadow reach and
 * level-of-detail limits. Component and attach callbacks maintain the pointers, the flags and the
 * place in the scene graph's list. UpdateTransform turns the entity's transform into the mesh
 * matrix, the bounds and a ground cell; UpdateShadowReach depends on these and adds the ground
 * height, taken from a standing character, a shared cache or physics. That cache is one table for
 * all meshes, which Maintain thins out when it is full. The last part answers questions from world
 * code, which reaches meshes through an installed interface, and registers the classes.
 */
#include "scene/CoRenderMesh.h"

#include <cmath>
#include <cstdio>

#include "camera/CameraManager.h"
#include "core/HashTable.h"
#include "core/math/Sphere.h"
#include "core/Log.h"
#include "gfx/Material.h"
#include "physics/PhysicsWorld.h"
#include "reflect/AttributeModifier.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/FlashTextureTable.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

// ---- attribute value types

REFLECT_DEFINE_STRUCT(MaterialModifierSpec, "struct MaterialModifierSpec")
void MaterialModifierSpec::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MaterialModifierSpec, material, "Material");
  REFLECT_MEMBER(list, MaterialModifierSpec, modifiers, "Modifiers");
}

REFLECT_DEFINE_STRUCT(MaterialRemapSpec, "struct MaterialRemapSpec")
void MaterialRemapSpec::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MaterialRemapSpec, material, "Material");
  REFLECT_MEMBER(list, MaterialRemapSpec, replacement, "Replacement");
}

REFLECT_DEFINE_STRUCT(FoliageInstance::SimParams, "struct FoliageInstance::SimParams")

void FoliageInstance::SimParams::DeclareAttributes(AttributeList& list) {
  using P = FoliageInstance::SimParams;
  REFLECT_MEMBER(list, P, windResponseMag, "WindResponseMag");
  REFLECT_MEMBER(list, P, windResponseFreq, "WindResponseFreq");
  REFLECT_MEMBER(list, P, branchFreq, "BranchFreq");
  REFLECT_MEMBER(list, P, leafFreq, "LeafFreq");
  REFLECT_MEMBER(list, P, branchWindResponseMag, "BranchWindResponseMag");
  REFLECT_MEMBER(list, P, branchFlutter, "BranchFlutter");
  REFLECT_MEMBER(list, P, leafFlutter, "LeafFlutter");
  REFLECT_MEMBER(list, P, branchBendRange, "BranchBendRange");
  REFLECT_MEMBER(list, P, leafBendRange, "LeafBendRange");
  REFLECT_MEMBER(list, P, branchWavelength, "BranchWavelength");
  REFLECT_MEMBER(list, P, leafWavelength, "LeafWavelength");
}

vec3 FoliageInstance::SimParams::ComputeWindOffset(float time, vec3 position) const {
  // Sine plus cosine plus 2 lies between 0 and 4, and the third brings that to at most about 1.33
  // times the magnitude. It is not negative, so with a positive magnitude the sway goes downwind
  // only. At time 0 and the origin it is (0 + 1 + 2) / 3 = 1. The position terms shift the phase,
  // so neighbouring plants do not move as one.
  const float s = ((std::sin(time * windResponseFreq.x + position.x * 0.1f) +
                    std::cos(time * windResponseFreq.y + position.z * 0.15f) + 2.0f) *
                   0.33333334f) *
                  windResponseMag;
  return vec3{windDirection.x * s, windDirection.y * s, windDirection.z * s};
}

// ---- the ground height cache

namespace {

struct CellHash {
  // Multiplying z before x is mixed in keeps the two halves from playing the same role. A bare
  // exclusive-or would give (1, 2) and (2, 1) the same hash, and 0 to every cell with x equal to
  // z.
  static uint32_t Get(uint64_t key) {
    return hash_detail::MixInt(uint32_t(key) * 0x9E3779B1u ^ uint32_t(key >> 32));
  }
};
using CellTable = HashTable<uint64_t, float, CellHash>;

// Built on the first call. RegisterRenderComponents makes that call early on purpose.
CellTable& Cells() {
  static CellTable table(kMem_SceneGraph, 8192);
  return table;
}
// Must not become 0, since the multiplication in NextCacheRandom would then return 0 for good.
uint64_t g_cacheRandom = 1;

// The casts through uint32_t stop a negative z from spreading its sign into the half that holds x:
// cell (1, -1) becomes 0x00000001FFFFFFFF.
uint64_t CellKey(int32_t x, int32_t z) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(z); }

// A multiplicative generator modulo 2^31 - 1; the 64-bit state holds the product without overflow.
// The upper bits are folded into the lower ones because the callers take remainders. From the seed
// 1 the first result is 16708.
uint32_t NextCacheRandom() {
  g_cacheRandom = (g_cacheRandom * 16708u) % 2147483647u;
  const uint32_t w = uint32_t(g_cacheRandom);
  return w ^ (w >> 16);
}

}  // namespace

namespace ground_height_cache {

// Makes room once the cache is full by removing a random run of neighbouring entries. The first
// time, a = 16708 gives (16708 % 16380) / 3 = 109 steps to the start, and b = 279153331 gives 2641
// entries to drop. The run can be as short as zero, in which case the table stays full until
// another call.
void Maintain() {
  CellTable& table = Cells();
  if (table.Count() < kCapacity) return;
  const uint32_t a = NextCacheRandom();
  const uint32_t b = NextCacheRandom();
  // Steps to the next used slot and wraps to the first one at the end of the table.
  auto next = [&](int32_t index) {
    const int32_t n = table.NextIndex(index);
    return n >= 0 ? n : table.NextIndex(-1);
  };
  int32_t at = table.NextIndex(-1);
  for (uint32_t i = (a % 16380u) / 3u; i > 0; --i) at = next(at);
  // Collected first: removing moves entries about inside the table.
  Array<uint64_t> doomed(kMem_Temp1);
  const uint32_t count = b % 2730u;
  // The second limit stops the walk after one full round, so no key is collected twice.
  for (uint32_t i = 0; i < count && i < table.Count(); ++i) {
    doomed.Add(table.EntryAt(uint32_t(at)).key);
    at = next(at);
  }
  for (uint64_t key : doomed) table.Remove(key);
}

// Drops all heights, which hold only for the ground they were measured on. Buckets are added only
// if the table has fewer than 4681, so a table that is still large keeps its size.
void Reset() {
  CellTable& table = Cells();
  table.Clear();
  if (table.BucketCount() < 4681) table.Rehash(8192);
}

uint32_t Count() { return Cells().Count(); }

// Writes the height only when the cell is found.
bool Find(int32_t x, int32_t z, float* height) {
  const auto* e = Cells().Find(CellKey(x, z));
  if (!e) return false;
  *height = e->value;
  return true;
}

// A full table refuses new cells, known ones included. UpdateShadowReach ignores the result: it
// already has its height, and a refusal only means the next mesh in that cell asks physics again.
bool Insert(int32_t x, int32_t z, float height) {
  CellTable& table = Cells();
  if (table.Count() >= kCapacity) return false;
  table.Insert(CellKey(x, z), height);
  return true;
}

}  // namespace ground_height_cache

// ---- CoRenderMesh

RTTI_DEFINE_CLASS(CoRenderMesh, Component, kMem_Entity)

void CoRenderMesh::DeclareAttributes(AttributeList& list) {
  using C = CoRenderMesh;
  // Attributes with an accessor pass through the setters below, which check values or update
  // flags. Those bound straight to a member are stored as given.
  AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<bool, C>("Active", &C::GetActive, &C::SetActive))
      ->SetDefault(Any(true));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<RsRef<MeshSet>, C>(
                         "MeshSet", &C::GetMeshSet, &C::SetMeshSet));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                         "ShadowCaster", &C::GetShadowCaster, &C::SetShadowCaster))
      ->SetDefault(Any(false));
  // The default of -1 means no override: the visual type is then left to the mesh instance.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<VisualType, C>(
                         "VisualType", &C::GetVisualTypeOverride, &C::SetVisualTypeOverride))
      ->SetDefault(Any(VisualType(-1)));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<MaterialModifierSpec>, C>(
                         "MaterialModifiers", &C::GetMaterialModifiers, &C::SetMaterialModifiers));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>("MaterialModifierAlpha",
                                                                      &C::GetMaterialModifierAlpha,
                                                                      &C::SetMaterialModifierAlpha))
      ->SetDefault(Any(1.0f));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<MaterialRemapSpec>, C>(
                         "MaterialRemapSet", &C::GetMaterialRemapSet, &C::SetMaterialRemapSet))
      ->AppendMetadata("MUERawEdit;");
  REFLECT_MEMBER(list, C, m_creatureWeather, "TrelenCreatureWeather");
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<uint8_t, C>("MaxLOD", &C::GetMaxLOD, &C::SetMaxLOD))
      ->SetDefault(Any(uint8_t(0)));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                         "ShadowScale", &C::GetShadowScale, &C::SetShadowScale))
      ->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, C, m_cameraAlpha, "CameraAlpha")->SetDefault(Any(false));
  REFLECT_MEMBER(list, C, m_litByStaticOnlyLights, "LitByStaticOnlyLights")->SetDefault(Any(false));
  REFLECT_MEMBER(list, C, m_terrainOccluder, "TerrainOccluder")->SetDefault(Any(false));
}

CoRenderMesh::CoRenderMesh() = default;

CoRenderMesh::~CoRenderMesh() {
  SceneGraph* graph = SceneGraph::Get();
  // A list index below zero means the mesh is not in the graph's list. The graph itself may
  // already be gone.
  if (graph && m_listIndex >= 0) graph->RemoveRenderMesh(this);
  // A Flash texture's registration must not outlive the mesh it names.
  if (FlashTextureTable* table =
          graph && graph->TargetSet() ? graph->TargetSet()->FlashTable() : nullptr)
    table->Unregister(this);
}

void CoRenderMesh::WarnRefused(const char* attribute, const char* value) const {
  const Entity* owner = GetOwner();
  LOG_WARN(kLogCh_Render, "%s: %s %s refused", owner ? owner->GetName().CStr() : "(no entity)",
           attribute, value);
}

void CoRenderMesh::OnMessage(Message* message) {
  if (!message) return;
  const RTTIType* type = message->GetType();
  if (type->IsA(HideMessage::StaticType())) m_active = 0;
  else if (type->IsA(UnhideMessage::StaticType())) m_active = 1;
}

void CoRenderMesh::OnAttach() {
  if (SceneGraph* graph = SceneGraph::Get()) graph->AddRenderMesh(this);
}

// Clears what belongs to the time on stage, so a mesh that is attached again starts afresh: not
// yet drawn, no level of detail chosen, and the effect question in SetAlpha open again.
void CoRenderMesh::OnDetach() {
  drawnOnce = 0;
  m_noEffectKnown = false;
  if (SceneGraph* graph = SceneGraph::Get(); graph && m_listIndex >= 0)
    graph->RemoveRenderMesh(this);
  SetCurrentLOD(-1);
  if (requestedLOD >= 0) SetRequestedLOD(-1);
}

namespace {

// Finds the class by its registered name, so its header is not needed here. A name that is not
// registered matches nothing.
bool IsNamed(const Component* c, const char* className) {
  const RTTIType* named = RTTITypeRegistry::FindByName(className);
  return c && named && c->GetType()->IsA(named);
}

}  // namespace

void CoRenderMesh::OnComponentAdded(Component* other) {
  if (!other) return;
  if (other->GetType()->IsA(CoTransform::StaticType())) {
    m_transform = static_cast<CoTransform*>(other);
    // One less than the present stamp cannot match it, so the next UpdateTransform builds the
    // matrix instead of taking the early return.
    m_transformStamp = TransformChainStamp(m_transform) - 1;
  } else if (IsNamed(other, "CoSkeleton")) {
    m_skeleton = other;
    flags |= kMIF_HasSkeleton;
  } else if (IsNamed(other, "CoFur")) {
    flags |= kMIF_HasFur;
  }
}

void CoRenderMesh::OnComponentRemoved(Component* other) {
  if (!other) return;
  // Transform and skeleton are recognised by pointer, so removing some other component of the same
  // class changes nothing. Fur has no stored pointer and is matched by class name.
  if (other == m_transform) {
    m_transform = nullptr;
  } else if (other == m_skeleton) {
    flags &= ~kMIF_HasSkeleton;
    m_skeleton = nullptr;
  } else if (IsNamed(other, "CoFur")) {
    flags &= ~kMIF_HasFur;
  }
}

namespace {
// One set shared by all meshes. Each function pointer is tested before it is called.
CoRenderMesh::EffectHooks g_effectHooks;
}  // namespace

void CoRenderMesh::SetEffectHooks(const EffectHooks& hooks) { g_effectHooks = hooks; }

// Returns false only for a refused value; setting the present scale again succeeds. The effect
// hook runs only when the scale differs from the last one accepted.
bool CoRenderMesh::SetScale(float value) {
  if (!std::isfinite(value) || value <= 0.0f) {
    char text[32];
    snprintf(text, sizeof text, "%g", double(value));
    WarnRefused("Scale", text);
    return false;
  }
  MeshInstance::SetScale(value);
  if (value != m_effectScale) {
    m_effectScale = value;
    if (Entity* owner = GetOwner(); owner && g_effectHooks.scaleChanged)
      g_effectHooks.scaleChanged(owner);
  }
  return true;
}

// Effects hear of every value below 1 and of the first return to 1. For 1, 0.5, 1, 1 the hook may
// be called for the second and third values only; without that last call effects would stay faded.
void CoRenderMesh::SetAlpha(float alpha) {
  m_alpha = alpha;
  if (alpha < 1.0f || m_alphaForwarded) {
    // A fading body's parts have no effect: asking every tick was most of a fade's cost.
    if (Entity* owner = GetOwner(); owner && g_effectHooks.setMaxAlpha) {
      const uint64_t epoch = owner->GetComponentEpoch();
      // A "no effect" answer holds for one component epoch of the owner. When the epoch changes,
      // the owner may have gained an effect, so the question is asked again. A positive answer is
      // not cached, as the effect needs each new alpha.
      if (!m_noEffectKnown || m_noEffectEpoch != epoch) {
        m_noEffectKnown = !g_effectHooks.setMaxAlpha(owner, alpha);
        m_noEffectEpoch = epoch;
      }
    }
    m_alphaForwarded = alpha < 1.0f ? 1 : 0;
  }
}

void CoRenderMesh::SetMeshSet(const RsRef<MeshSet>& set) {
  MeshInstance::SetMeshSet(set.GetHandle());
  // Written after the base call, so the override has the last word on the visual type.
  if (m_visualTypeOverride != -1) visualType = uint8_t(m_visualTypeOverride);
}

void CoRenderMesh::SetShadowCaster(bool on) {
  // Switching the shadow on also invalidates the bounds, which makes UpdateTransform recompute
  // them even if the entity has not moved. Switching it off leaves them as they are.
  if (on) flags = (flags | kMIF_ShadowCaster) & ~kMIF_BoundsValid;
  else flags &= ~kMIF_ShadowCaster;
}

// Accepts -1 up to the last visual type row. Going back to -1 removes the override but does not
// touch visualType, which keeps its value for now.
void CoRenderMesh::SetVisualTypeOverride(VisualType type) {
  const int32_t value = int32_t(type);
  if (value < -1 || value >= int32_t(kVisualTypeRows)) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    WarnRefused("VisualType", text);
    return;
  }
  m_visualTypeOverride = value;
  if (value != -1) visualType = uint8_t(value);
}

// The entries carry the modifiers that are bound right now, still owned by the mesh. A caller may
// read them but must not pass them back to SetMaterialModifiers.
Array<MaterialModifierSpec> CoRenderMesh::GetMaterialModifiers() const {
  Array<MaterialModifierSpec> out(kMem_SceneGraph);
  if (!modifiers) return out;
  for (const MaterialModifierEntry& e : modifiers->bound) {
    MaterialModifierSpec given;
    given.material.SetHandle(e.material);
    given.modifiers = e.modifiers;
    out.Add(given);
  }
  return out;
}

void CoRenderMesh::SetMaterialModifiers(const Array<MaterialModifierSpec>& list) {
  // The bound modifiers handed back (a get, then a set) would be freed before
  // they are bound again: refused.
  if (modifiers)
    for (const MaterialModifierSpec& given : list)
      for (const AttributeModifier* m : given.modifiers)
        for (const MaterialModifierEntry& e : modifiers->bound)
          for (const AttributeModifier* b : e.modifiers)
            if (m && m == b) {
              // A single shared modifier refuses the whole list, before anything has been changed
              // or consumed.
              WarnRefused("MaterialModifiers", "(its own bound modifiers)");
              return;
            }
  MaterialModifierList entries(kMem_SceneGraph);
  for (const MaterialModifierSpec& given : list) {
    MaterialModifierEntry entry;
    entry.material = given.material.GetHandle();
    entry.modifiers = given.modifiers;
    entries.Add(entry);
  }
  // The caller's modifiers are consumed: bound copies are kept, the rest deleted.
  MeshInstance::SetMaterialModifiers(&entries, false, true);
  // The list lives on this stack only; nothing may compare against it later.
  if (modifiers) modifiers->source = nullptr;
}

void CoRenderMesh::SetMaterialModifierAlpha(float alpha) {
  // The alpha is stored with the bound modifiers, so it has an effect only after they have been
  // set.
  if (modifiers) modifiers->alpha = alpha;
}

Array<MaterialRemapSpec> CoRenderMesh::GetMaterialRemapSet() const {
  Array<MaterialRemapSpec> out(kMem_SceneGraph);
  for (const MaterialRemap& r : remaps) {
    MaterialRemapSpec given;
    given.material.SetHandle(r.from);
    given.replacement.SetHandle(r.to);
    out.Add(given);
  }
  return out;
}

void CoRenderMesh::SetMaterialRemapSet(const Array<MaterialRemapSpec>& list) {
  Array<MaterialRemap> pairs(kMem_SceneGraph);
  for (const MaterialRemapSpec& given : list)
    pairs.Add(MaterialRemap{given.material.GetHandle(), given.replacement.GetHandle()});
  MeshInstance::SetMaterialRemaps(&pairs);
}

// Too high a value is logged and then lowered to the limit, not dropped.
void CoRenderMesh::SetMaxLOD(uint8_t lod) {
  if (lod > kMaxLODLimit) {
    char text[16];
    snprintf(text, sizeof text, "%u", unsigned(lod));
    WarnRefused("MaxLOD", text);
    lod = kMaxLODLimit;
  }
  m_maxLOD = lod;
}

void CoRenderMesh::SetShadowScale(float value) {
  // Zero, negative and non-finite values would spoil the product in UpdateShadowReach, so the old
  // scale stays.
  if (!std::isfinite(value) || value <= 0.0f) {
    char text[32];
    snprintf(text, sizeof text, "%g", double(value));
    WarnRefused("ShadowScale", text);
    return;
  }
  shadowScale = value;
}

// Returns whether the mesh has valid bounds for this pass. The matrix is rebuilt only if the
// transform chain's stamp changed or the bounds were invalidated; otherwise just the previous
// matrix is brought up to date. It must run before UpdateShadowReach, which uses its cell, centre
// and radius.
bool CoRenderMesh::UpdateTransform() {
  if (!m_active || !m_transform) {
    flags &= ~kMIF_ShadowReachValid;
    return false;
  }
  const Entity* owner = GetOwner();
  // kWorldLayer stands for "the owner's world" and is replaced by that world's number as soon as
  // the owner has one.
  if (m_layer == kWorldLayer && owner && owner->GetWorld())
    m_layer = uint8_t(owner->GetWorld()->GetNumber());
  const bool wasValid = (flags & kMIF_BoundsValid) != 0;
  const uint64_t stamp = TransformChainStamp(m_transform);
  if (stamp == m_transformStamp && wasValid) {
    // After a move from A to B the previous matrix is A. The first pass at rest copies B over it,
    // so the motion ends; the flag saves the copy on later passes.
    if (!m_previousIsCurrent) previousTransform = transform;
    m_previousIsCurrent = true;
    return true;
  }
  // Must come before the new matrix is stored, or the old position is lost.
  if (wasValid) previousTransform = transform;
  m_transformStamp = stamp;
  if (m_transform->IsDirty()) m_transform->UpdateWorldTransform();
  const Transform world = m_transform->GetCleanWorldTransform();
  mat4 m;
  mat4::FromQuat(world.rotation, m);
  // The rotation part takes the mesh's own uniform scale. The translation row is written
  // afterwards and stays unscaled.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] *= scale;
  m.m[3][0] = world.position.x;
  m.m[3][1] = world.position.y;
  m.m[3][2] = world.position.z;
  m.m[3][3] = 1.0f;
  transform = m;
  // A mesh without valid bounds has no meaningful last position. Using the new matrix for both
  // keeps it from appearing to have jumped there.
  m_previousIsCurrent = !wasValid;
  if (!wasValid) previousTransform = transform;
  UpdateBounds();
  const float third = 1.0f / 3.0f;
  // Ground cells are 3 units wide. The cast cuts towards zero, so x = 7 gives cell 2 and x = -7
  // gives cell -2.
  m_cell[0] = int32_t(world.position.x * third);
  m_cell[1] = int32_t(world.position.z * third);
  return (flags & kMIF_BoundsValid) != 0;
}

namespace {

// The physics character of the entity, its parent or its grandparent; null when
// none, or when it is in the air.
const CoPhysicsCharacter* StandingCharacter(const Entity* entity, const CoTransform* transform) {
  const Entity* e = entity;
  const CoTransform* t = transform;
  // Three rounds cover the entity, its parent and its grandparent, so a carried item finds the
  // character holding it. The nearest character decides: if it is falling, the search ends with
  // null and does not go further up.
  for (int depth = 0; depth < 3 && e; ++depth) {
    if (auto* c = e->GetComponent<CoPhysicsCharacter>()) return c->IsFalling() ? nullptr : c;
    t = t ? t->GetParent() : nullptr;
    e = t ? t->GetOwner() : nullptr;
  }
  return nullptr;
}

}  // namespace

bool CoRenderMesh::UpdateShadowReach(const SceneView& view, const SceneFrame& frame) {
  // A mesh that is inactive or fails the bounds test for this eye needs no reach, and its flag is
  // cleared so that an old value is not used.
  if (!m_active || !BoundsContainPoint(view.eye)) {
    flags &= ~kMIF_ShadowReachValid;
    return false;
  }
  flags |= kMIF_ShadowReachValid;
  // The ground height is kept as long as the mesh stays in its cell, so a mesh at rest does no
  // lookup.
  const bool sameCell = m_cell[0] == m_groundCell[0] && m_cell[1] == m_groundCell[1];
  if (!(flags & kMIF_GroundKnown) || !sameCell) {
    m_groundHeight = 0.0f;
    // Set in advance and taken back below if no source gives a height. That mesh then works with
    // height 0 for this pass and asks again on the next.
    flags |= kMIF_GroundKnown;
    if (const CoPhysicsCharacter* c = StandingCharacter(GetOwner(), m_transform)) {
      // A standing character's own height serves as the ground. It is not put in the shared cache,
      // because it belongs to the character and not to the cell.
      const CoTransform* t = c->GetOwner() ? c->GetOwner()->GetComponent<CoTransform>() : nullptr;
      m_groundHeight = t ? t->GetWorldPosition().y : 0.0f;
      m_groundCell[0] = m_cell[0];
      m_groundCell[1] = m_cell[1];
    } else if (float h; ground_height_cache::Find(m_cell[0], m_cell[1], &h)) {
      m_groundHeight = h;
      m_groundCell[0] = m_cell[0];
      m_groundCell[1] = m_cell[1];
    } else {
      // The last resort, as a physics query costs more than a table lookup. The result goes into
      // the cache for other meshes in this cell.
      SimWorld* world = SimulationManager::Instance().GetWorld(0);
      physics::PhysicsWorld* physics = world ? world->GetPhysicsWorld() : nullptr;
      const vec3 at{transform.m[3][0], transform.m[3][1], transform.m[3][2]};
      if (physics && physics->GetGroundHeight(at, &h, false)) {
        m_groundHeight = h;
        ground_height_cache::Insert(m_cell[0], m_cell[1], h);
        m_groundCell[0] = m_cell[0];
        m_groundCell[1] = m_cell[1];
      } else {
        flags &= ~kMIF_GroundKnown;
      }
    }
  }
  // A centre below the ground counts as height 0, so the reach does not fall below what the radius
  // gives. With length factor 2, radius 1, centre 3 above ground and shadow scale 1 the reach is 2
  // * (1 + 3) = 8.
  const float above = worldCentre.y - m_groundHeight;
  shadowReach = shadowScale * (frame.shadowLengthFactor * (worldRadius + (above > 0 ? above : 0)));
  return true;
}

// Tells whether UpdateShadowReach would finish with the mesh's own data: it either returns early
// or already knows this cell's ground. False means it would go to the characters, the shared cache
// or physics. The conditions must stay in step with that method.
bool CoRenderMesh::ShadowReachIsLocal(vec3 eye) const {
  if (!m_active || !BoundsContainPoint(eye)) return true;
  const bool sameCell = m_cell[0] == m_groundCell[0] && m_cell[1] == m_groundCell[1];
  return (flags & kMIF_GroundKnown) && sameCell;
}

// True when UpdateTransform would not have to bring the entity's transform up to date, which is a
// write outside this mesh.
bool CoRenderMesh::TransformIsLocal() const {
  return !m_active || !m_transform || !m_transform->IsDirty();
}

// The walk does not stop at the first hit, so the topmost ancestor with a render mesh wins. This
// mesh itself is not considered; null means no ancestor has one.
CoRenderMesh* CoRenderMesh::FindRootRenderMesh() const {
  CoRenderMesh* found = nullptr;
  for (const CoTransform* t = m_transform ? m_transform->GetParent() : nullptr; t;
       t = t->GetParent()) {
    if (const Entity* e = t->GetOwner())
      if (Component* c = RenderMeshQuestions::Find(e)) found = static_cast<CoRenderMesh*>(c);
  }
  return found;
}

// Uses the loaded object if there is one and otherwise has the resource manager load it now, so a
// first call can be slow. Null for an invalid handle, a missing manager or an index the manager
// does not know.
Weather* CoRenderMesh::GetWeather() {
  const RsHandle handle = m_creatureWeather.GetHandle();
  if (!RsHandleIsValid(handle)) return nullptr;
  if (void* object = rs_ref::Loaded(handle)) return static_cast<Weather*>(object);
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !mgr->IsValidIndex(RsHandleIndex(handle))) return nullptr;
  const uint32_t index = RsHandleIndex(handle);
  return static_cast<Weather*>(
      mgr->Load(index, mgr->GetDescriptorOf(index), 1000, false, true, false));
}

// Prefers the materials last drawn and falls back to those of the first level of detail. The
// output is cleared first, so it is empty when there is neither.
void CoRenderMesh::GetMaterials(Array<RsRef<Material>>& out) const {
  out.Clear();
  const MaterialList* list =
      drawnMaterials && !drawnMaterials->IsEmpty() ? drawnMaterials : lodMaterials[0];
  if (!list) return;
  for (RsHandle h : list->Handles()) {
    out.Add(RsRef<Material>());
    out.Last().SetHandle(h);
  }
}

// ---- CoRenderFoliage

RTTI_DEFINE_CLASS(CoRenderFoliage, CoRenderMesh, kMem_Entity)

void CoRenderFoliage::DeclareAttributes(AttributeList& list) {
  using C = CoRenderFoliage;
  // The struct as a whole and each of its fields are both attributes over the same storage, so
  // whichever is written later wins.
  REFLECT_MEMBER(list, C, m_params, "Params");
  REFLECT_MEMBER(list, C, m_params.windResponseMag, "WindResponseMag");
  REFLECT_MEMBER(list, C, m_params.windResponseFreq, "WindResponseFreq");
  REFLECT_MEMBER(list, C, m_params.branchFreq, "BranchFreq");
  REFLECT_MEMBER(list, C, m_params.leafFreq, "LeafFreq");
  REFLECT_MEMBER(list, C, m_params.branchWindResponseMag, "BranchWindResponseMag");
  REFLECT_MEMBER(list, C, m_params.branchFlutter, "BranchFlutter");
  REFLECT_MEMBER(list, C, m_params.leafFlutter, "LeafFlutter");
  REFLECT_MEMBER(list, C, m_params.branchBendRange, "BranchBendRange");
  REFLECT_MEMBER(list, C, m_params.leafBendRange, "LeafBendRange");
  REFLECT_MEMBER(list, C, m_params.branchWavelength, "BranchWavelength");
  REFLECT_MEMBER(list, C, m_params.leafWavelength, "LeafWavelength");
}

// ---- the world's questions

namespace {

// Lets world code use render meshes without knowing CoRenderMesh. Every cast follows an
// IsRenderMesh test, and a component of another kind gets false or the base class's answer.
class SceneRenderMeshAnswers final : public RenderMeshQuestions {
 public:
  bool IsRenderMesh(const Component* c) const override {
    return c && c->GetType()->IsA(CoRenderMesh::StaticType());
  }
  bool GetMaterials(const Component* c, Array<RsRef<Material>>& out) const override {
    if (!IsRenderMesh(c)) return false;
    static_cast<const CoRenderMesh*>(c)->GetMaterials(out);
    return true;
  }
  bool SetScale(Component* c, float scale) const override {
    // False covers both a component that is no render mesh and a scale the mesh refused.
    return IsRenderMesh(c) && static_cast<CoRenderMesh*>(c)->SetScale(scale);
  }
  // The scene graph's Flash table once it exists; the stand-in before.
  static FlashTextureTable* Table() {
    SceneGraph* graph = SceneGraph::Get();
    return graph && graph->TargetSet() ? graph->TargetSet()->FlashTable() : nullptr;
  }
  bool RegisterFlashTexture(Component* c, FlashMovie* movie, const RsRef<Material>& material,
                            TextureAttributeModifier* modifier) const override {
    FlashTextureTable* table = Table();
    if (!table || !IsRenderMesh(c))
      return RenderMeshQuestions::RegisterFlashTexture(c, movie, material, modifier);
    return table->Register(static_cast<CoRenderMesh*>(c), movie, material.GetHandle(), modifier);
  }
  void UnregisterFlashTexture(Component* c) const override {
    FlashTextureTable* table = Table();
    if (!table || !IsRenderMesh(c)) return RenderMeshQuestions::UnregisterFlashTexture(c);
    table->Unregister(static_cast<CoRenderMesh*>(c));
  }
};

// The bounds the mesh was last drawn with: a hidden mesh, or one never placed
// since its set loaded, has none.
bool RenderMeshSphere(const Entity* entity, Sphere* out) {
  // The sphere is written only when the result is true.
  const Component* c = entity ? RenderMeshQuestions::Find(entity) : nullptr;
  if (!c || !c->GetType()->IsA(CoRenderMesh::StaticType())) return false;
  const auto* mesh = static_cast<const CoRenderMesh*>(c);
  if (!mesh->GetActive() || !(mesh->flags & kMIF_BoundsValid)) return false;
  *out = Sphere{mesh->worldCentre, mesh->worldRadius};
  return true;
}

}  // namespace

void InstallRenderMeshAnswers() {
  // Static because its address is handed out below and has to stay valid until the program ends.
  static SceneRenderMeshAnswers answers;
  RenderMeshQuestions::Install(&answers);
  CameraManager::SetEntitySphereQuery(&RenderMeshSphere);
}

namespace {
const RTTIClassEntry kRenderClasses[] = {RTTI_CLASS_ENTRY(CoRenderMesh),
                                         RTTI_CLASS_ENTRY(CoRenderFoliage)};
}  // namespace

void RegisterRenderComponents() {
  // The local static makes this run once, however often it is called.
  static const bool done = [] {
    RegisterClasses("scene components", kRenderClasses);
    // Built now, inside the program's start counts.
    MaterialModifierSpec::GetAttributes();
    // The results are not needed here; the calls only make the lazily built attribute lists exist
    // from now on.
    MaterialRemapSpec::GetAttributes();
    FoliageInstance::SimParams::GetAttributes();
    // The ground cache's table too: it lives until the program ends.
    (void)ground_height_cache::Count();
    return true;
  }();
  (void)done;
}
