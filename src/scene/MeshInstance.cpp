/*
 * Keeps one placed mesh's resources in step with the detail levels it requests and draws. A mesh
 * set supplies a material list per level, remaps alter those lists, and switching a level moves
 * the usage tracker's counts from the old mesh and materials to the new ones. The requested level
 * changes at once, while the drawn one follows in SetCurrentLOD, which kMIF_RefreshDrawn forces to
 * run again after a change of set or materials. Detail requests are entered in a frame's list
 * under a shared lock. Release hands back every use and reference, and the order of its steps
 * matters.
 */
#include "scene/MeshInstance.h"

#include <cmath>

#include "gfx/Material.h"
#include "reflect/AttributeModifier.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneFrame.h"
#include "scene/ViewDistances.h"
#include "world/TextureAttributeModifier.h"

namespace {

// Null when there is no tracker; the instance then works without counting uses.
RsUsageTracker* Tracker() { return RsUsageTracker::Get(); }

// Same validity and resource index.
bool SameResource(RsHandle a, RsHandle b) {
  return RsHandleIsValid(a) == RsHandleIsValid(b) && (a >> 4) == (b >> 4);
}

void AdjustRef(RsHandle handle, int32_t delta) {
  if (Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get(); mgr && RsHandleIsValid(handle))
    mgr->AdjustRefs(&handle, 1, delta);
}

// The loaded object, or a load at the synchronous priority that waits for it.
void* LoadNow(RsHandle handle) {
  // Null for an invalid handle or a failed load. This can block the calling thread until the load
  // is done, so paths that must not wait use rs_ref::Loaded instead.
  if (!RsHandleIsValid(handle)) return nullptr;
  if (void* object = rs_ref::Loaded(handle)) return object;
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !mgr->IsValidIndex(RsHandleIndex(handle))) return nullptr;
  const uint32_t index = RsHandleIndex(handle);
  return mgr->Load(index, mgr->GetDescriptorOf(index), kRsPriority_Sync, false, true, false);
}

MaterialList* Empty() { return MaterialList::Empty(); }

// The position of `material` in the remap table, or where it would go.
uint32_t FindRemap(const Array<MaterialRemap>& remaps, RsHandle material, bool* found) {
  // With sources 2, 5 and 9, material 7 ends at position 2 and is not found. Inserting there keeps
  // the table sorted, which MaterialList's own search relies on.
  uint32_t lo = 0, hi = remaps.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if ((remaps[mid].from >> 4) < (material >> 4)) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < remaps.Count() && (remaps[lo].from >> 4) == (material >> 4);
  return lo;
}

// Gives a position only. For a material already in the list it is the first entry of that
// material, so a new entry goes in front of it.
uint32_t FindModifiers(const MaterialModifierList& list, RsHandle material) {
  uint32_t lo = 0, hi = list.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if ((list[mid].material >> 4) < (material >> 4)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void AddTextureHandles(const Material* material, Array<RsHandle>& out) {
  Array<RsHandle> found(kMem_SceneGraph);
  material->GetTextureRefs(&found);
  for (RsHandle t : found) {
    // Each texture is kept once, so the instance holds a single use of it however many materials
    // share it.
    bool seen = false;
    for (RsHandle k : out) seen = seen || SameResource(k, t);
    if (!seen) out.Add(t);
  }
}

}  // namespace

void BoxViewDistances(const SceneView& view, const Box3& box, float* nearOut, float* farOut,
                      bool wantFar) {
  view_distances::Box(view, box, nearOut, farOut, wantFar);
}

platform::thread::Mutex& DetailRequest::ListLock() {
  // One lock serves all requests and all lists, since moving a request touches two frames' lists.
  static platform::thread::Mutex lock(false);
  return lock;
}

namespace {
// Empties the request's slot on its list; under the list lock.
void TakeOffList(DetailRequest& request) {
  Array<DetailRequest*>* list = request.list.load(std::memory_order_relaxed);
  if (!list) return;
  // The slot is emptied, not removed, because removal would shift the listIndex of the requests
  // behind it. Anyone walking a list must therefore skip nulls.
  if (request.listIndex < list->Count() && (*list)[request.listIndex] == &request)
    (*list)[request.listIndex] = nullptr;
  // Comes last: once another thread reads null here, Unlist returns without the lock and the
  // request's owner may be destroyed.
  request.list.store(nullptr, std::memory_order_release);
}
}  // namespace

void DetailRequest::ListLocked(Array<DetailRequest*>& list, DetailRequest& request) {
  // Leaves the former list first, so a request stands in at most one list at a time.
  TakeOffList(request);
  request.listIndex = list.Count();
  list.Add(&request);
  request.list.store(&list, std::memory_order_relaxed);
}

void DetailRequest::Unlist(DetailRequest& request) {
  // Spares the lock when the request is on no list. Otherwise TakeOffList reads the pointer again
  // under the lock, as DropAll may have cleared it meanwhile.
  if (!request.list.load(std::memory_order_acquire)) return;
  platform::thread::LockGuard guard(ListLock());
  TakeOffList(request);
}

void DetailRequest::DropAll(Array<DetailRequest*>& list) {
  if (list.IsEmpty()) return;
  platform::thread::LockGuard guard(ListLock());
  const uint32_t count = list.Count();
  // The requests lie in their instances, far apart, long out of the near caches
  // by the time a frame drops them: their misses are started well ahead.
  constexpr uint32_t kAhead = 24;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kAhead < count && list[i + kAhead]) __builtin_prefetch(&list[i + kAhead]->list, 1);
    DetailRequest* r = list[i];
    // A request that has since joined another list keeps its link. After the store the request is
    // not touched again, because its owner may go away.
    if (r && r->list.load(std::memory_order_relaxed) == &list)
      r->list.store(nullptr, std::memory_order_release);
  }
  list.Clear();
}

MeshInstance::MeshInstance() {
  detailRequest.owner = this;
  // The slots start with the shared empty list instead of null, so MaterialList::Init must have
  // run before the first instance is made.
  for (MaterialList** slot : {&drawnMaterials, &requestedMaterials, &secondaryMaterials})
    MaterialList::Assign(*slot, Empty());
  for (uint32_t i = 0; i < kMaxLevels; ++i) {
    MaterialList::Assign(lodMaterials[i], Empty());
    MaterialList::Assign(secondaryLodMaterials[i], Empty());
  }
}

MeshInstance::~MeshInstance() {
  // A frame's list may still name this request.
  DetailRequest::Unlist(detailRequest);
  // Gives back references to interned lists, so instances must be gone before
  // MaterialList::Shutdown.
  Release();
}

void MeshInstance::SwitchLODUse(RsRef<MeshSet>& useSet, int32_t& useLOD, RsHandle set,
                                int32_t lod) {
  if (SameResource(useSet.GetHandle(), set) && useLOD == lod) return;
  RsUsageTracker* tracker = Tracker();
  // New uses are added before the old are released, so what both levels share does not drop to
  // zero in between. A level of -1 stands for no use at all.
  if (tracker && RsHandleIsValid(set) && lod >= 0) tracker->AddLODUses(set, lod);
  if (tracker && !useSet.IsNull() && useLOD >= 0)
    tracker->ReleaseLODUses(useSet.GetHandle(), useLOD);
  useSet.SetHandle(set);
  useLOD = lod;
}

void MeshInstance::SwitchMaterialList(int32_t lod, MaterialList** slots, MaterialList*& target) {
  RsUsageTracker* tracker = Tracker();
  // A negative level drops the use and leaves the shared empty list, which is never counted with
  // the tracker.
  if (lod < 0) {
    if (!target || target->IsEmpty()) return;
    if (tracker) tracker->ReleaseMaterialListUse(target);
    MaterialList::Assign(target, Empty());
    return;
  }
  MaterialList* next = slots[lod];
  // Lists are interned, so equal contents mean the same pointer and there is nothing to move.
  if (next == target) return;
  // The new use comes first: a list both levels share never drops to no uses.
  if (tracker && next && !next->IsEmpty()) tracker->AddMaterialListUse(next);
  if (tracker && target && !target->IsEmpty()) tracker->ReleaseMaterialListUse(target);
  MaterialList::Assign(target, next);
}

// Refills the slots of all levels and answers `lod` limited to the set's last level: 5 with a set
// of three levels gives 2, and -1 stays -1. The uses are not moved here; callers pass the answer
// on to SwitchMaterialList.
int32_t MeshInstance::BuildMaterialLists(MeshSet* set, MaterialList** slots, int32_t lod) {
  if (!set) {
    for (uint32_t i = 0; i < kMaxLevels; ++i) MaterialList::Assign(slots[i], Empty());
    return -1;
  }
  const uint32_t count = set->m_levelCount < kMaxLevels ? set->m_levelCount : kMaxLevels;
  for (uint32_t i = 0; i < count; ++i) {
    Array<RsHandle> handles(kMem_SceneGraph);
    for (const RsRef<Material>& m : set->m_levels[i].materials) handles.Add(m.GetHandle());
    if (remaps.IsEmpty()) {
      MaterialList* list = MaterialList::Acquire(handles);
      MaterialList::Assign(slots[i], list);
      // Acquire and Assign each took a reference. Dropping one leaves exactly the slot's own.
      list->Release();
    } else {
      MaterialList::AcquireRemapped(slots[i], handles.Data(), handles.Count(), remaps.Data(),
                                    remaps.Count());
    }
  }
  // Levels beyond the set's count are emptied so that no list of an earlier, longer set stays
  // behind.
  for (uint32_t i = count; i < kMaxLevels; ++i) MaterialList::Assign(slots[i], Empty());
  return lod < int32_t(count) - 1 ? lod : int32_t(count) - 1;
}

void MeshInstance::LoadMeshSet() {
  // The level number may be the same in the new set, and without this flag SetCurrentLOD would
  // take that as no change.
  flags |= kMIF_RefreshDrawn;
  loadedSet = static_cast<MeshSet*>(LoadNow(meshSet.GetHandle()));
  if (loadedSet) {
    BuildMaterialLists(loadedSet, lodMaterials, -1);
    visualType = loadedSet->GetVisualType();
    // Fixed point in steps of 1/16384, the scale the frame's distance keys use: 2.5 becomes 40960.
    highMipDistance = int64_t(loadedSet->m_highMipForceDistance * 16384.0f);
  } else {
    highMipDistance = 0;
  }
}

void MeshInstance::SetMeshSet(RsHandle handle) {
  if (SameResource(handle, meshSet.GetHandle())) return;
  const int8_t remembered = requestedLOD;
  // The old set's requested uses are given back while that set is still in place.
  SetRequestedLOD(-1);
  meshSet.SetHandle(handle);
  if (RsHandleIsValid(handle)) {
    LoadMeshSet();
    if (loadedSet) {
      const int32_t last = int32_t(loadedSet->m_levelCount) - 1;
      // The former request is carried over within the new set's range: level 4 with a set of three
      // levels becomes 2. A request of -1 stays -1.
      SetRequestedLOD(int8_t(remembered < last ? remembered : last));
    }
  } else {
    loadedSet = nullptr;
  }
  highMipDistance = loadedSet ? int64_t(loadedSet->m_highMipForceDistance * 16384.0f) : 0;
}

void MeshInstance::SetRequestedLOD(int8_t lod) {
  // Without a loaded set only a negative level gets through, so uses can still be dropped.
  if (lod == requestedLOD || (!loadedSet && lod >= 0)) return;
  const bool inSet = lod >= 0 && loadedSet && lod < int32_t(loadedSet->m_levelCount);
  // A level outside the set leaves no mesh, yet `lod` still indexes lodMaterials below and so has
  // to stay under kMaxLevels.
  requestedMesh.SetHandle(inSet ? loadedSet->m_levels[lod].mesh.GetHandle() : kRsNullHandle);
  requestedLOD = lod;
  SwitchLODUse(requestedUseSet, requestedUseLOD, meshSet.GetHandle(), lod);
  SwitchMaterialList(lod, lodMaterials, requestedMaterials);
}

void MeshInstance::SetCurrentLOD(int8_t lod) {
  if (!loadedSet || (lod == drawnLOD && !(flags & kMIF_RefreshDrawn))) return;
  const bool restore = (flags & kMIF_TextureUses) != 0;
  if (restore) {
    // The texture uses were collected from the drawn and requested lists. They are given back
    // before the drawn list changes and collected again from the new one.
    SetTextureUses(false);
    flags &= ~kMIF_TextureUses;
  }
  const bool inSet = lod >= 0 && lod < int32_t(loadedSet->m_levelCount);
  drawnMesh.SetHandle(inSet ? loadedSet->m_levels[lod].mesh.GetHandle() : kRsNullHandle);
  drawnLOD = lod;
  // The render bits are replaced, not added to: those of the level drawn before go, and the bits
  // owed to remapped materials are put back on top.
  flags = (flags & ~uint32_t(kMIF_RenderFlags)) |
          (inSet ? (loadedSet->m_levels[lod].flags & kMIF_RenderFlags) : 0u) | materialFlagBits;
  SwitchLODUse(drawnUseSet, drawnUseLOD, meshSet.GetHandle(), lod);
  SwitchMaterialList(lod, lodMaterials, drawnMaterials);
  flags &= ~kMIF_RefreshDrawn;
  if (restore) {
    SetTextureUses(true);
    flags |= kMIF_TextureUses;
  }
}

void MeshInstance::SetSecondaryMeshSet(RsHandle handle) {
  // A null handle always goes on, which clears the lists and uses below.
  if (SameResource(handle, secondaryUseSet.GetHandle()) && RsHandleIsValid(handle)) return;
  MeshSet* set = static_cast<MeshSet*>(LoadNow(handle));
  const int32_t c = BuildMaterialLists(set, secondaryLodMaterials, requestedLOD);
  // The handle is recorded even if the set failed to load, with level -1, so that RefreshMaterials
  // can try the load again.
  SwitchLODUse(secondaryUseSet, secondaryUseLOD, handle, c);
  SwitchMaterialList(c, secondaryLodMaterials, secondaryMaterials);
}

int32_t MeshInstance::FindResidentLOD(int32_t start) const {
  if (!loadedSet || loadedSet->m_levelCount == 0) return -1;
  const int32_t count = loadedSet->m_levelCount < kMaxLevels ? loadedSet->m_levelCount : kMaxLevels;
  RsUsageTracker* tracker = Tracker();
  auto resident = [&](int32_t i) {
    const RsHandle mesh = loadedSet->m_levels[i].mesh.GetHandle();
    // A level counts as resident when its mesh is loaded and its material list is ready; without a
    // tracker the mesh alone decides.
    return RsHandleIsValid(mesh) && rs_ref::IsLoaded(mesh) &&
           (!tracker || tracker->IsMaterialListReady(lodMaterials[i]));
  };
  // Searches from `start` upwards first, then downwards from just below it. With start 2 of five
  // levels, residents 1 and 4 give 4, while residents 0 and 1 give 1. A start past the end goes
  // straight to the downward search.
  for (int32_t i = start > 0 ? start : 0; i < count; ++i)
    if (resident(i)) return i;
  for (int32_t k = (start < count ? start : count) - 1; k >= 0; --k)
    if (resident(k)) return k;
  return -1;
}

// Touches only the uses. The flag kMIF_TextureUses is kept by the callers, which must set or clear
// it to match.
void MeshInstance::SetTextureUses(bool on) {
  RsUsageTracker* tracker = Tracker();
  if (!on) {
    if (tracker && textureUses.Count())
      tracker->ReleaseUses(textureUses.Data(), int32_t(textureUses.Count()));
    textureUses.Clear();
    return;
  }
  Array<RsHandle> collected(kMem_SceneGraph);
  // Materials being drawn are waited for, whereas requested ones contribute only if they are
  // already loaded, so a mere request does not stall here.
  if (drawnMaterials)
    for (RsHandle h : drawnMaterials->Handles())
      if (const Material* m = static_cast<const Material*>(LoadNow(h)))
        AddTextureHandles(m, collected);
  if (requestedMaterials)
    for (RsHandle h : requestedMaterials->Handles())
      if (const Material* m = static_cast<const Material*>(rs_ref::Loaded(h)))
        AddTextureHandles(m, collected);
  // Added before the old uses are released, so a texture in both lists keeps at least one use
  // throughout.
  if (tracker && collected.Count()) tracker->AddUses(int32_t(collected.Count()), collected.Data());
  if (tracker && textureUses.Count())
    tracker->ReleaseUses(textureUses.Data(), int32_t(textureUses.Count()));
  textureUses = collected;
}

// Adds, changes or, with a null replacement, removes one pair. The table holds a reference on both
// handles of each pair. The lists themselves change only at the next RefreshMaterials.
void MeshInstance::RemapMaterial(RsHandle material, RsHandle replacement) {
  bool found = false;
  const uint32_t at = FindRemap(remaps, material, &found);
  const RsHandle present = found ? remaps[at].to : kRsNullHandle;
  // Also taken when a null replacement is asked for a material that has no pair: both sides are
  // null and there is nothing to remove.
  if (SameResource(present, replacement)) {
    flags |= kMIF_MaterialsDirty;
    return;
  }
  if (RsHandleIsValid(present)) AdjustRef(present, -1);
  if (RsHandleIsValid(replacement)) {
    AdjustRef(replacement, +1);
    if (drawnLOD >= 0) {
      if (const Material* m = static_cast<const Material*>(LoadNow(replacement))) {
        Array<RsHandle> textures(kMem_SceneGraph);
        m->GetTextureRefs(&textures);
        // An instance that is already drawn would show the replacement soon, so its first texture
        // is requested now.
        if (textures.Count() && !rs_ref::IsLoaded(textures[0]))
          rs_ref::Request(textures[0], TextureDescriptor(), 1);
      }
    }
    if (found) {
      remaps[at].to = replacement;
    } else {
      AdjustRef(material, +1);
      remaps.InsertAt(at, MaterialRemap{material, replacement});
    }
  } else if (found) {
    // The reference on the old replacement was dropped above; this returns the one on the source.
    AdjustRef(remaps[at].from, -1);
    remaps.RemoveAt(at);
  }
  flags |= kMIF_MaterialsDirty | kMIF_MaterialFlagsDirty;
}

void MeshInstance::SetMaterialRemaps(const Array<MaterialRemap>* list) {
  // The pairs are merged into those already present. Earlier remaps missing from the list stay,
  // and a null list just refreshes.
  if (list)
    for (const MaterialRemap& r : *list) RemapMaterial(r.from, r.to);
  RefreshMaterials();
}

void MeshInstance::RefreshMaterials() {
  if (loadedSet) {
    SwitchMaterialList(BuildMaterialLists(loadedSet, lodMaterials, requestedLOD), lodMaterials,
                       requestedMaterials);
    // The requested list has switched already, but the drawn one keeps its own reference to the
    // old record until SetCurrentLOD runs.
    flags |= kMIF_RefreshDrawn;
  }
  if (!secondaryUseSet.IsNull()) {
    if (MeshSet* set = static_cast<MeshSet*>(LoadNow(secondaryUseSet.GetHandle())))
      SwitchMaterialList(BuildMaterialLists(set, secondaryLodMaterials, requestedLOD),
                         secondaryLodMaterials, secondaryMaterials);
  }
  if (flags & kMIF_MaterialFlagsDirty) {
    flags &= ~kMIF_MaterialFlagsDirty;
    // Collected anew from all pairs, so bits owed only to a removed remap disappear from this set.
    materialFlagBits = 0;
    for (const MaterialRemap& r : remaps) {
      if (const Material* m = static_cast<const Material*>(LoadNow(r.to)))
        materialFlagBits |= MeshSet::GetMaterialFlags(m);
      else flags |= kMIF_MaterialFlagsDirty;  // tried again at the next refresh
    }
    // This only adds bits. Stale ones leave `flags` when SetCurrentLOD rebuilds the render bits.
    flags |= materialFlagBits;
  }
  flags &= ~kMIF_MaterialsDirty;
}

void MeshInstance::SetMaterialModifiers(MaterialModifierList* list, bool modifyAll, bool consume) {
  // Repeated calls are recognised by the list's address, so a list edited in place is not bound
  // again unless the modifiers are cleared first.
  if (!modifiers) modifiers = new (kMem_SceneGraph) ModifierRecord();
  else if (modifiers->source == list && ((flags & kMIF_ModifyAll) != 0) == modifyAll) return;
  ClearMaterialModifiers();
  Array<RsHandle> textures(kMem_SceneGraph);
  if (list) {
    for (MaterialModifierEntry& entry : *list) {
      MaterialModifierEntry bound;
      bound.material = entry.material;
      for (AttributeModifier*& d : entry.modifiers) {
        if (!d) continue;
        // The bound modifier belongs to this instance and is deleted by ClearMaterialModifiers.
        // One that does not bind to a material attribute is left out.
        AttributeModifier* b = d->Bind(Material::GetAttributes());
        if (b) {
          if (auto* t = dynamic_cast<TextureAttributeModifier*>(b); t && !t->m_value.IsNull()) {
            bool seen = false;
            for (RsHandle k : textures) seen = seen || SameResource(k, t->m_value.GetHandle());
            if (!seen) textures.Add(t->m_value.GetHandle());
          }
          bound.modifiers.Add(b);
        }
        // With `consume` the caller's modifier is deleted whether or not it could be bound, and
        // its pointer is nulled so that the list does not dangle.
        if (consume) {
          delete d;
          d = nullptr;
        }
      }
      // Keeps the bound entries sorted by material index, which the binary search needs.
      const uint32_t at = FindModifiers(modifiers->bound, bound.material);
      modifiers->bound.InsertAt(at, bound);
    }
  }
  RsUsageTracker* tracker = Tracker();
  if (tracker && textures.Count()) tracker->AddUses(int32_t(textures.Count()), textures.Data());
  if (tracker && modifiers->textures.Count())
    tracker->ReleaseUses(modifiers->textures.Data(), int32_t(modifiers->textures.Count()));
  modifiers->textures = textures;
  modifiers->source = list;
  flags = modifyAll ? (flags | kMIF_ModifyAll) : (flags & ~kMIF_ModifyAll);
}

void MeshInstance::ClearMaterialModifiers() {
  if (!modifiers) return;
  for (MaterialModifierEntry& entry : modifiers->bound)
    for (AttributeModifier* m : entry.modifiers) delete m;
  // The record itself stays for reuse; only Release deletes it. With the source forgotten, the
  // next list is bound even if it is the same one.
  modifiers->bound.Clear();
  modifiers->source = nullptr;
  if (RsUsageTracker* tracker = Tracker(); tracker && modifiers->textures.Count())
    tracker->ReleaseUses(modifiers->textures.Data(), int32_t(modifiers->textures.Count()));
  modifiers->textures.Clear();
}

void MeshInstance::SetScale(float value) {
  scale = value;
  // The scale must not be zero, or the inverse becomes infinite.
  inverseScale = 1.0f / value;
  flags = value == 1.0f ? (flags | kMIF_UnitScale) : (flags & ~kMIF_UnitScale);
  // The world radius depends on the scale: a set radius of 2 at scale 1.5 gives 3.
  flags &= ~kMIF_BoundsValid;
}

void MeshInstance::UpdateBounds() {
  // Without a set the old bounds stay and kMIF_BoundsValid is not raised.
  if (!loadedSet) return;
  Box3::TransformedBy(loadedSet->m_boundingBox, worldBox, transform);
  mat4::TransformPoint(worldCentre, loadedSet->m_boundingSphere.centre, transform);
  worldRadius = loadedSet->m_boundingSphere.radius * scale;
  flags |= kMIF_BoundsValid;
  // Too small to cast a shadow. The flag is only cleared here, so growing the instance again does
  // not bring it back.
  if ((flags & kMIF_ShadowCaster) && worldRadius < kMinShadowRadius) flags &= ~kMIF_ShadowCaster;
}

void MeshInstance::GetViewDistances(const SceneView& view, float* nearOut, float* farOut) const {
  view_distances::Instance(view, *this, nearOut, farOut);
}

void MeshInstance::Hide() {
  drawnOnce = 0;
  // Goes first: with the flag cleared, SetCurrentLOD below does not collect the textures again.
  if (flags & kMIF_TextureUses) {
    SetTextureUses(false);
    flags &= ~kMIF_TextureUses;
  }
  if (requestedLOD != -1) SetRequestedLOD(-1);
  if (requestedLOD != drawnLOD || (flags & kMIF_RefreshDrawn)) SetCurrentLOD(requestedLOD);
}

bool MeshInstance::DetailWanted(float distance, const SceneView& view, float wanted[2]) const {
  const MeshSet* set = meshSet.Get();
  if (!set) return false;
  DetailWantedOf(*set, distance, view.pixelAreaFactor, wanted);
  return true;
}

void MeshInstance::RequestDetail(SceneFrame& frame, float distance, int64_t detailKey,
                                 int64_t overrideKey, const SceneView& view) {
  float wanted[2];
  // An override key above the detail key turns the request into one for full detail.
  if (DetailWanted(distance, view, wanted)) ListDetail(frame, wanted, overrideKey > detailKey);
}

void MeshInstance::ListDetail(SceneFrame& frame, const float wanted[2], bool fullDetail) {
  const float a = wanted[0], b = wanted[1];
  DetailRequest& r = detailRequest;
  Array<DetailRequest*>* listed = r.list.load(std::memory_order_acquire);
  if (listed == &frame.resourceUses && r.frameNumber == frame.frameNumber) {
    // Several views may ask in one frame, and the smaller value wins for each part: (4, 8) and
    // then (6, 3) leave (4, 3).
    r.wanted[0] = a < r.wanted[0] ? a : r.wanted[0];
    r.wanted[1] = b < r.wanted[1] ? b : r.wanted[1];
    if (fullDetail) r.flags |= DetailRequest::kOverride;
    return;
  }
  if (!listed) {
    ListFirstDetail(frame.resourceUses, frame.frameNumber, wanted, fullDetail);
    return;
  }
  // Still on an earlier frame's list, whose walker may be reading it now.
  platform::thread::Mutex* lock = listed ? &DetailRequest::ListLock() : nullptr;
  if (lock) lock->Lock();
  // The earlier frame's values are overwritten, not merged. This happens under the lock, so a
  // walker holding it never sees half of the old request and half of the new.
  r.frameNumber = frame.frameNumber;
  r.wanted[0] = a;
  r.wanted[1] = b;
  r.flags = fullDetail ? DetailRequest::kOverride : 0u;
  DetailRequest::ListLocked(frame.resourceUses, r);
  if (lock) lock->Unlock();
}

// Gives back all uses and references and leaves the material slots null. Tracker uses go before
// the list references, since the tracker still needs the list to release them.
void MeshInstance::Release() {
  drawnOnce = 0;
  if (flags & kMIF_TextureUses) {
    SetTextureUses(false);
    flags &= ~kMIF_TextureUses;
  }
  if (requestedLOD >= 0) {
    requestedLOD = -1;
    requestedMesh.SetHandle(kRsNullHandle);
    SwitchLODUse(requestedUseSet, requestedUseLOD, kRsNullHandle, -1);
    SwitchMaterialList(-1, lodMaterials, requestedMaterials);
  }
  // Does nothing without a loaded set; the drawn uses are then returned by the last steps below.
  SetCurrentLOD(-1);
  for (const MaterialRemap& r : remaps) {
    // Pays back the two references RemapMaterial took for each pair.
    AdjustRef(r.to, -1);
    AdjustRef(r.from, -1);
  }
  remaps.Clear();
  ClearMaterialModifiers();
  delete modifiers;
  modifiers = nullptr;
  // Covers uses that were collected without kMIF_TextureUses being set.
  SetTextureUses(false);
  SwitchMaterialList(-1, secondaryLodMaterials, secondaryMaterials);
  SwitchLODUse(secondaryUseSet, secondaryUseLOD, kRsNullHandle, -1);
  for (uint32_t i = 0; i < kMaxLevels; ++i) {
    // The requested and drawn slots hold references of their own, so their lists outlive this and
    // can still be handed to the tracker.
    MaterialList::Assign(lodMaterials[i], nullptr);
    MaterialList::Assign(secondaryLodMaterials[i], nullptr);
  }
  SwitchMaterialList(-1, lodMaterials, requestedMaterials);
  SwitchMaterialList(-1, lodMaterials, drawnMaterials);
  // The switches above leave the shared empty list in these slots; its references are dropped here
  // too.
  for (MaterialList** slot : {&drawnMaterials, &requestedMaterials, &secondaryMaterials})
    MaterialList::Assign(*slot, nullptr);
  SwitchLODUse(drawnUseSet, drawnUseLOD, kRsNullHandle, -1);
  SwitchLODUse(requestedUseSet, requestedUseLOD, kRsNullHandle, -1);
}
