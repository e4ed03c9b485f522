/*
 * Lends a few render textures to the registered meshes in view and captures their movies for a
 * frame to draw. Entries are kept sorted by mesh address, and an entry and its slot point at each
 * other, so both links are set and cleared together. A mesh keeps its slot while it stays visible.
 * Each capture adds a reference to the texture's instance, and that count decides whether a
 * dropped texture can be freed at once or must wait in the released list.
 */
#include "scene/FlashTextureTable.h"

#include "core/math/Frustum.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "world/TextureAttributeModifier.h"
#include "ui/FlashManager.h"
#include "ui/FlashRenderSnapshot.h"

namespace {

void AdjustRef(RsHandle handle, int32_t delta) {
  if (Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get(); mgr && RsHandleIsValid(handle))
    mgr->AdjustRefs(&handle, 1, delta);
}

const char* MovieName(const FlashMovie* movie) {
  return movie && !movie->m_fileName.IsEmpty() ? movie->m_fileName.CStr() : "<Unnamed flash movie>";
}

}  // namespace

// Each slot is reset after its references are given back, so a second call finds nothing to
// release.
void FlashCaptures::Release() {
  for (Slot& s : slots) {
    if (s.snapshot) s.snapshot->Release();
    AdjustRef(s.handle, -1);
    s = Slot{};
  }
  captured = 0;
}

// Counts down over taken slots: with slots 0 and 2 taken, i = 1 gives slot 2. The outputs are
// filled for a taken slot even when the result is false, and left untouched when i is past the
// last one.
bool FlashCaptures::GetSlot(uint32_t i, FlashRenderSnapshot** snapshot, Texture** texture,
                            const char** name) const {
  for (const Slot& s : slots) {
    if (!s.taken) continue;
    if (i-- != 0) continue;
    *snapshot = s.snapshot;
    *texture = s.texture;
    *name = s.name ? s.name : "<Unnamed flash movie>";
    return s.snapshot && s.texture;
  }
  return false;
}

FlashTextureTable::FlashTextureTable(GraphicsManager* graphics, uint32_t textureFlags)
    : m_graphics(graphics), m_textureFlags(textureFlags) {
  CreateTextures();
}

// The slots are freed first because that reaches through the entries to their meshes, so a mesh
// holding a slot must still be alive here.
FlashTextureTable::~FlashTextureTable() {
  ReleaseTextures();
  // Frames left now are only deleted, never drawn: their late references name
  // disabled instances.
  FreeReleased(true);
  for (Entry* e : m_entries) {
    delete e->modifier;
    delete e;
  }
  m_entries.Clear();
}

// Slots that still have a texture are skipped, so a repeated call fills just the gaps.
void FlashTextureTable::CreateTextures() {
  FreeReleased(false);
  TextureList* list = m_graphics ? m_graphics->GetTextureList() : nullptr;
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  for (SlotRecord& s : m_slots) {
    if (s.texture || !list) continue;
    s.texture = list->Create(kTEXFMT_8888, kSize, kSize, 1, m_textureFlags);
    if (!s.texture || !mgr) continue;
    // The table's hold is one reference, each frame drawing the texture another.
    s.handle = mgr->EnterOwnedObject(TextureDescriptor(), s.texture);
    if (!RsHandleIsValid(s.handle)) continue;
    s.instances = mgr;
    s.texture->handle = int32_t(s.handle);
  }
}

void FlashTextureTable::ReleaseTextures() {
  for (SlotRecord& s : m_slots) {
    if (s.entry) FreeSlot(*s.entry);
    // Copied out before the record is reset, since the texture may have to outlive its slot in the
    // released list.
    const OwnedTexture t{s.texture, s.handle, s.instances};
    s = SlotRecord{};
    if (!t.texture) continue;
    if (FramesHold(t)) m_released.Add(t);
    else FreeTexture(t);
  }
}

bool FlashTextureTable::FramesHold(const OwnedTexture& t) {
  // Frames count only in the instance table the texture was entered in; without
  // it (gone, or never there) nothing can name the texture any more.
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || mgr != t.instances || !RsHandleIsValid(t.handle)) return false;
  const uint32_t index = RsHandleIndex(t.handle);
  // One reference is the table's own: a count of 1 means no frame draws the texture, 2 means one
  // capture still holds it.
  return mgr->IsValidIndex(index) && mgr->GetEntry(index)->Refs() > 1;
}

void FlashTextureTable::FreeTexture(const OwnedTexture& t) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  bool ours = true;
  if (mgr && mgr == t.instances && RsHandleIsValid(t.handle))
    ours = mgr->ReleaseOwnedObject(t.handle, t.texture);
  Texture* texture = t.texture;
  if (ours && m_graphics) m_graphics->ReleaseTexture(texture);
}

void FlashTextureTable::FreeReleased(bool all) {
  // Runs backwards so that a removal does not shift entries still to be visited.
  for (uint32_t i = m_released.Count(); i-- > 0;) {
    if (!all && FramesHold(m_released[i])) continue;
    FreeTexture(m_released[i]);
    m_released.RemoveAt(i);
  }
}

// A lower-bound search that also gives the insertion point. With meshes at 0x10, 0x20 and 0x30,
// 0x20 is found at 1, while 0x25 is not found and returns 2, where Register inserts it to keep the
// order.
uint32_t FlashTextureTable::Find(const MeshInstance* mesh, bool* found) const {
  uint32_t lo = 0, hi = m_entries.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (uintptr_t(m_entries[mid]->mesh) < uintptr_t(mesh)) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < m_entries.Count() && m_entries[lo]->mesh == mesh;
  return lo;
}

bool FlashTextureTable::IsRegistered(const MeshInstance* mesh) const {
  bool found = false;
  Find(mesh, &found);
  return found;
}

int32_t FlashTextureTable::SlotOf(const MeshInstance* mesh) const {
  bool found = false;
  const uint32_t at = Find(mesh, &found);
  return found ? m_entries[at]->slot : -1;
}

// A null mesh is refused too. The modifier must not be null, as Update writes the texture handle
// through it, and the entry deletes it when it goes.
bool FlashTextureTable::Register(MeshInstance* mesh, FlashMovie* movie, RsHandle material,
                                 TextureAttributeModifier* modifier) {
  bool found = false;
  const uint32_t at = Find(mesh, &found);
  if (found || !mesh) return false;
  auto* e = new (kMem_Graphics) Entry();
  e->mesh = mesh;
  e->movie = movie;
  e->modifier = modifier;
  MaterialModifierEntry* m = e->modifiers.AddDefault();
  m->material = material;
  m->modifiers.Add(modifier);
  m_entries.InsertAt(at, e);
  return true;
}

void FlashTextureTable::FreeSlot(Entry& entry) {
  if (entry.slot < 0) return;
  m_slots[entry.slot].entry = nullptr;
  entry.slot = -1;
  entry.mesh->ClearMaterialModifiers();
}

void FlashTextureTable::Unregister(MeshInstance* mesh) {
  bool found = false;
  const uint32_t at = Find(mesh, &found);
  if (!found) return;
  Entry* e = m_entries[at];
  // The mesh is still pointed at the entry's modifier list, so this must come before the deletes.
  // Unregister a mesh before destroying it, because Update reads its world box.
  FreeSlot(*e);
  m_entries.RemoveAt(at);
  delete e->modifier;
  delete e;
}

// Slots of meshes that left the view are freed before any are given out, so they can change hands
// within one update. With four visible meshes and three slots, the fourth waits until a holder
// leaves the view or is unregistered. Pass an empty or released `out`: slots without an entry are
// not cleared here.
uint32_t FlashTextureTable::Update(const Frustum& cull, FlashCaptures* out) {
  if (!m_released.IsEmpty()) FreeReleased(false);
  bool someoneWaits = false;
  for (Entry* e : m_entries) {
    e->visible = Frustum::TestBox(e->mesh->worldBox, cull.planes);
    if (e->visible) someoneWaits = someoneWaits || e->slot < 0;
    else FreeSlot(*e);
  }
  if (someoneWaits) {
    for (Entry* e : m_entries) {
      if (!e->visible || e->slot >= 0) continue;
      int32_t free = -1;
      for (uint32_t s = 0; s < kSlots && free < 0; ++s)
        if (!m_slots[s].entry) free = int32_t(s);
      if (free < 0) break;
      m_slots[free].entry = e;
      e->slot = free;
      e->modifier->m_value.SetHandle(m_slots[free].handle);
      e->mesh->SetMaterialModifiers(&e->modifiers, false, false);
    }
  }
  m_captured = 0;
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (!m_slots[s].entry) continue;
    // A movie that is not enabled (or no manager) draws nothing into its texture.
    FlashMovie* movie = m_slots[s].entry->movie;
    FlashManager* flash = FlashManager::Get();
    FlashRenderSnapshot* snapshot =
        flash && movie && movie->m_enabled ? flash->CaptureRenderSnapshot(1, &movie) : nullptr;
    if (snapshot) ++m_captured;
    if (!out) {
      // With nobody to take the capture, its reference is given back at once.
      if (snapshot) snapshot->Release();
      continue;
    }
    FlashCaptures::Slot& c = out->slots[s];
    c.taken = true;
    c.snapshot = snapshot;
    c.texture = m_slots[s].texture;
    c.handle = m_slots[s].handle;
    AdjustRef(c.handle, +1);
    c.name = MovieName(m_slots[s].entry->movie);
  }
  if (out) out->captured = m_captured;
  return m_captured;
}
