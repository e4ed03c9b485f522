#pragma once
// Instance vertex data: one extra vertex stream (per-vertex lighting) shared by many
// placed mesh instances, and a table from a 64-bit instance key to a 32-bit value.
// "InstanceVertexData" resources ("ipvd") are loaded, kept and saved here; the scene
// code that places the instances gives the keys and values their meaning. Built and
// freed on the mesh type's owner thread.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "gfx/GpuBuffer.h"
#include "gfx/MeshStreamRsMgr.h"
#include "resources/RsAssetFile.h"
#include "resources/RsManager.h"

class MeshReader;

// Spreads both halves of a key over the slots, so keys that share their low word
// do not pile into one chain.
struct InstanceKeyHash {
  static uint32_t Get(uint64_t key) {
    return hash_detail::MixInt(uint32_t(key) ^ uint32_t(key >> 32) * 0x9E3779B1u);
  }
};

class InstanceVertexData {
 public:
  using Table = HashTable<uint64_t, int32_t, InstanceKeyHash>;
  static constexpr uint32_t kTagStart = 0x6976645F;  // "_dvi" in a little-endian file
  static constexpr uint32_t kTagEnd = 0x5F697664;
  static constexpr uint32_t kVersionCode = 0x64303070;

  InstanceVertexData();
  ~InstanceVertexData();
  InstanceVertexData(const InstanceVertexData&) = delete;
  InstanceVertexData& operator=(const InstanceVertexData&) = delete;

  // A later entry with an earlier key replaces its value. False, with the reader's
  // error set, for a refused file; what was made stays for the destructor.
  static bool Read(InstanceVertexData* data, MeshReader& reader);
  // The entries in slot order, then the stream's block and the end tag.
  static bool Write(const InstanceVertexData* data, Array<uint8_t>* out, bool bigEndian);
  uint32_t GetMemorySize() const;

  // Where the vertex block started in the file that was read: an offset, because the
  // read buffers are freed after the load.
  uint32_t blockOffset = 0;
  VertexBuffer* stream = nullptr;
  Table entries{kMem_Graphics, 1};
};

class InstanceVertexDataRsMgr : public MeshStreamRsMgr<InstanceVertexData> {
 public:
  struct MungeParams;

  // Null, with one "Render" error naming the resource and the refused value.
  void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                        const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                        RsFile* source, MemFile* header = nullptr) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;

  // Reads one from memory as ConstructObject does; null, logged once, on failure.
  static InstanceVertexData* LoadFromMemory(const uint8_t* data, size_t size, const char* name);
};

// Per-level sample tolerances; they travel with the type's munge settings only.
struct InstanceVertexDataRsMgr::MungeParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(MungeParams)

 public:
  struct Tolerance {
    REFLECT_DECLARE_STRUCT(Tolerance)
   public:
    float first;
    float second;
  };
  static constexpr uint32_t kLevels = 5;
  Tolerance sampleTolerances[kLevels] = {{0.00015f, 1.0f / 35},
                                         {0.00035f, 1.0f / 35},
                                         {0.00045f, 1.0f / 35},
                                         {0.00055f, 1.0f / 30},
                                         {0.00055f, 1.0f / 30}};
};

Rs_Descriptor* InstanceVertexDataDescriptor();
// Enters the "InstanceVertexData" type (once). Start-up, main thread.
Rs_Descriptor* InstallInstanceVertexDataResourceType();
