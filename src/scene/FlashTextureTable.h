#pragma once
// FlashTextureTable: Flash movies shown on meshes in the world. Registered meshes
// that are in view share three 512 x 512 render textures: each frame the table gives
// a free texture to a visible mesh without one (in mesh order), points the mesh's
// texture modifier at it and captures that movie; the frame being built takes the
// captures with a reference on each texture, and releases both at its reset, so
// the table keeps nothing the render thread reads. Owned by the render target set.
//
// The textures are the table's: it enters each in the resource instance table as a
// held instance (materials name it by handle; no unload of unused textures takes
// it) and frees it itself, once no frame draws it any more.
//
// Main thread: Register, Unregister, Update and the texture re-creation after a
// device reset. Render thread: GetSlot over a frame's captures.
#include <cstdint>

#include "core/Array.h"
#include "resources/RsHandle.h"
#include "scene/MeshInstance.h"

class FlashMovie;
class FlashRenderSnapshot;
class GraphicsManager;
class Rs_InstanceMgr;
class Texture;
class TextureAttributeModifier;
struct Frustum;

// What one frame draws into the Flash textures: per slot the captured movie, its
// texture and a reference on the texture's instance.
struct FlashCaptures {
  static constexpr uint32_t kSlots = 3;
  struct Slot {
    bool taken = false;
    FlashRenderSnapshot* snapshot = nullptr;
    Texture* texture = nullptr;
    RsHandle handle = kRsNullHandle;  // one reference held
    const char* name = nullptr;
  };
  Slot slots[kSlots];
  uint32_t captured = 0;

  // Releases the snapshots and the texture references (render thread, at the frame's reset).
  void Release();
  // The i-th taken slot in slot order; true when it has a snapshot and a texture.
  // The name is the movie's, or "<Unnamed flash movie>".
  bool GetSlot(uint32_t i, FlashRenderSnapshot** snapshot, Texture** texture,
               const char** name) const;
};

class FlashTextureTable {
 public:
  static constexpr uint32_t kSlots = FlashCaptures::kSlots;
  static constexpr uint32_t kSize = 512;

  // Makes the three textures with the given creation flags; without a graphics
  // manager (tests, tools) the slots have no texture.
  FlashTextureTable(GraphicsManager* graphics, uint32_t textureFlags);
  ~FlashTextureTable();
  FlashTextureTable(const FlashTextureTable&) = delete;
  FlashTextureTable& operator=(const FlashTextureTable&) = delete;

  // Takes the modifier (its attribute names the material's texture to replace);
  // false, and the caller keeps it, when the mesh is registered already.
  bool Register(MeshInstance* mesh, FlashMovie* movie, RsHandle material,
                TextureAttributeModifier* modifier);
  // A slot it held is free for the next update; its modifiers are cleared.
  void Unregister(MeshInstance* mesh);
  // Hands out slots to the meshes whose world box meets the frustum and captures
  // their movies into `out` (may be null); the number of snapshots captured.
  uint32_t Update(const Frustum& cull, FlashCaptures* out);
  // After a device reset: the textures are made again, every slot is freed and its
  // mesh's modifiers cleared; registrations stay. A texture a frame still draws is
  // freed by a later update, once that frame let go.
  void ReleaseTextures();
  void CreateTextures();

  bool IsRegistered(const MeshInstance* mesh) const;
  // The slot the mesh holds, -1 for none or an unregistered mesh.
  int32_t SlotOf(const MeshInstance* mesh) const;
  RsHandle TextureHandle(uint32_t slot) const { return slot < kSlots ? m_slots[slot].handle : 0; }

 private:
  struct Entry {
    MeshInstance* mesh = nullptr;
    bool visible = false;
    FlashMovie* movie = nullptr;
    MaterialModifierList modifiers{kMem_Container};
    TextureAttributeModifier* modifier = nullptr;
    int32_t slot = -1;
  };
  // A texture of the table and the instance that names it, with the instance table
  // it was entered in (null for none).
  struct OwnedTexture {
    Texture* texture = nullptr;
    RsHandle handle = kRsNullHandle;
    Rs_InstanceMgr* instances = nullptr;
  };
  struct SlotRecord {
    Entry* entry = nullptr;
    Texture* texture = nullptr;
    RsHandle handle = kRsNullHandle;
    Rs_InstanceMgr* instances = nullptr;
  };

  uint32_t Find(const MeshInstance* mesh, bool* found) const;
  void FreeSlot(Entry& entry);
  static bool FramesHold(const OwnedTexture& t);
  void FreeTexture(const OwnedTexture& t);
  // The released textures no frame holds any more are freed; with `all`, every one.
  void FreeReleased(bool all);

  GraphicsManager* m_graphics;
  uint32_t m_textureFlags;
  Array<Entry*> m_entries{kMem_Container};  // by mesh address
  SlotRecord m_slots[kSlots];
  Array<OwnedTexture> m_released{kMem_Container};  // waiting for frames to let go
  uint32_t m_captured = 0;
};
