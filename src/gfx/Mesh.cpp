/*
 * Reads a mesh from its munged bytes, writes it back in the same order, and registers the "Mesh"
 * resource type whose manager calls both. A load goes from ConstructObject through LoadFromMemory
 * to Mesh::Read, which reads the header, the material names and then the sub-mesh blocks, each
 * through SubMesh::Read. The first refused value stops the read, and deleting the half-built mesh
 * releases what was made so far. Every field read has its counterpart in the Write methods, so a
 * change of format has to be made on both sides. Buffers go back through the graphics manager
 * while there is one and are deleted directly otherwise.
 */
#include "gfx/Mesh.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/MeshFile.h"
#include "gfx/ResourceHeap.h"
#include "gfx/VertexFormat.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

// Streams a sub-mesh may bind: the declaration cache takes at most this many.
constexpr uint32_t kMaxStreams = 16;

// Counts constructed meshes for LiveMeshes. Relaxed order is enough because no other data is
// published through the number.
std::atomic<uint32_t> g_liveMeshes{0};

// Does nothing once *ok is false, so a run of calls can be written without a test after each one,
// and the error left in the reader is the one of the first bad value.
void ReadVec3(MeshReader& r, vec3* v, const char* what, bool* ok) {
  if (*ok) *ok = r.FiniteVec3(&v->x, what);
}

}  // namespace

// --- sub-meshes

SubMesh::~SubMesh() { Release(); }

// Empties every owning member after handing it over, so the destructor can run this again after an
// explicit call and find nothing left to release.
void SubMesh::Release() {
  for (VertexBuffer*& stream : streams)
    if (g_graphicsManager) g_graphicsManager->ReleaseVertexBuffer(stream);
    else delete stream;
  streams.Free();
  if (indices) {
    if (g_graphicsManager) g_graphicsManager->ReleaseIndexBuffer(indices);
    else delete indices;
  }
  indices = nullptr;
  // The declaration is only forgotten here: it came from the graphics manager's look-up and does
  // not belong to the sub-mesh.
  declaration = nullptr;
  palette.Free();
  morphTargets.Free();
  morphTargetValues.Free();
}

bool SubMesh::Read(MeshReader& r, uint32_t index) {
  char place[48];
  // The label buffer is given to the reader once; the later steps rewrite its text in place as the
  // read moves from part to part.
  snprintf(place, sizeof place, "sub-mesh %u", index);
  r.SetPlace(place);
  uint32_t tag = 0, material = 0;
  // A block without its tag still reads: older files wrote other words here.
  if (!r.U32(&tag) || !r.U32(&material)) return false;
  materialIndex = uint8_t(material);
  uint32_t streamCount = 0;
  // The middle argument is the least number of bytes one item can take, as with the 89 of a
  // sub-mesh block, so the count is measured against the data before anything is made from it.
  if (!r.Count(&streamCount, 10, "stream")) return false;
  if (streamCount > kMaxStreams)
    return r.Fail("stream count %u above %u", streamCount, kMaxStreams);
  snprintf(place, sizeof place, "sub-mesh %u, DXVB block", index);
  for (uint32_t s = 0; s < streamCount; ++s) {
    VertexBuffer* stream = VertexBuffer::ReadBlock(r);
    if (!stream) return false;
    // Added before the count check below, so a stream refused by that check already belongs to the
    // sub-mesh and is freed with it.
    streams.Add(stream);
    if (s > 0 && stream->count != streams[0]->count)
      return r.Fail("stream %u has %u vertices, stream 0 has %u", s, stream->count,
                    streams[0]->count);
  }
  // All streams have the same count by now, so stream 0 speaks for them. The index block, the
  // range checks and the draws rely on this number.
  vertexCount = streams.IsEmpty() ? 0 : streams[0]->count;
  snprintf(place, sizeof place, "sub-mesh %u, morph targets", index);
  uint32_t targets = 0;
  if (!r.Count(&targets, 4, "morph target")) return false;
  if (targets) {
    morphTargets.Reserve(targets);
    for (uint32_t t = 0; t < targets; ++t) {
      uint32_t deltas = 0;
      // A delta takes 24 bytes in the file, 4 for the vertex and 10 times 2 for the values, the
      // same as in memory. It is still read field by field, so the reader can apply the file's
      // byte order.
      if (!r.Count(&deltas, sizeof(MorphDelta), "morph delta")) return false;
      Array<MorphDelta>* list = morphTargets.AddDefault();
      *list = Array<MorphDelta>(kMem_Blendshapes);
      list->Resize(deltas);
      for (MorphDelta& d : *list) {
        uint32_t vertex = 0;
        if (!r.U32(&vertex)) return false;
        d.vertex = int32_t(vertex);
        for (uint16_t& v : d.values)
          if (!r.U16(&v)) return false;
      }
    }
    // Each target has one 16-bit value here, so the count is checked before the array is sized.
    // The product is taken in 64 bits: 0x80000000 targets times 2 would wrap to 0 in 32 bits and
    // pass.
    if (uint64_t(targets) * 2 > r.Remaining())
      return r.Fail("morph target count %u is more than the bytes left can hold", targets);
    morphTargetValues.Resize(targets);
    for (uint16_t& v : morphTargetValues)
      if (!r.U16(&v)) return false;
    uint16_t value = 0;
    if (!r.U16(&value)) return false;
    morphValue = int16_t(value);
    char name[256];
    if (!r.ReadString(name)) return false;
    morphSetName = Name(name);
  }
  snprintf(place, sizeof place, "sub-mesh %u, DXIB block", index);
  // Needs vertexCount, so the streams have to be read before the indices.
  indices = IndexBuffer::ReadBlock(r, vertexCount);
  if (!indices) return false;
  snprintf(place, sizeof place, "sub-mesh %u, palette", index);
  if (!r.U8(&paletteLength)) return false;
  const uint8_t* bytes = r.Bytes(paletteLength);
  if (!bytes) return false;
  palette.Append(bytes, paletteLength);
  // Stays -1 for an empty palette. Palette bytes 3, 7, 5 give 7.
  maxPaletteEntry = -1;
  for (uint8_t b : palette)
    if (b > maxPaletteEntry) maxPaletteEntry = b;
  snprintf(place, sizeof place, "sub-mesh %u, bounds", index);
  bool ok = true;
  ReadVec3(r, &sphere.centre, "sphere centre", &ok);
  if (ok && (!r.F32(&sphere.radius) || !std::isfinite(sphere.radius)))
    ok = r.Fail("sphere radius %g", double(sphere.radius));
  ReadVec3(r, &box.min, "box minimum", &ok);
  ReadVec3(r, &box.max, "box maximum", &ok);
  if (!ok) return false;
  snprintf(place, sizeof place, "sub-mesh %u, flags", index);
  uint32_t decal = 0;
  if (!r.U32(&decal) || !r.U8(&flags[kSubFlag_Two]) || !r.U8(&flags[kSubFlag_Three]) ||
      !r.F32(&scalar))
    return false;
  // The decal layer fills four bytes in the file, unlike the other flags, but is kept as a byte
  // beside them.
  flags[kSubFlag_DecalLayer] = uint8_t(decal);
  // The six flags from foliage on follow the scalar as single bytes in enum order, so reordering
  // the enum changes the format.
  for (uint32_t f = kSubFlag_Foliage; f < kSubFlag_Count; ++f)
    if (!r.U8(&flags[f])) return false;
  // Without a graphics manager the declaration stays null and the rest of the sub-mesh still
  // loads.
  if (g_graphicsManager && !streams.IsEmpty())
    declaration =
        g_graphicsManager->GetVertexDeclarationForBuffers(streams.Data(), streams.Count(), nullptr);
  r.SetPlace("");
  return true;
}

// Mirrors Read field for field. It fails only when a vertex or index block cannot be written, and
// what went out before that stays in the writer, so the caller must drop the output.
bool SubMesh::Write(MeshWriter& w) const {
  w.U32(kTagSubMesh);
  w.U32(materialIndex);
  w.U32(streams.Count());
  for (const VertexBuffer* stream : streams)
    if (!VertexBuffer::WriteBlock(w, stream)) return false;
  w.U32(morphTargets.Count());
  if (!morphTargets.IsEmpty()) {
    for (const Array<MorphDelta>& list : morphTargets) {
      w.U32(list.Count());
      for (const MorphDelta& d : list) {
        w.U32(uint32_t(d.vertex));
        for (uint16_t v : d.values) w.U16(v);
      }
    }
    // One value goes out per target even if the value array is shorter, with 0 in the gaps,
    // because Read expects as many values as targets.
    for (uint32_t t = 0; t < morphTargets.Count(); ++t)
      w.U16(t < morphTargetValues.Count() ? morphTargetValues[t] : 0);
    w.U16(uint16_t(morphValue));
    w.WriteString(morphSetName.CStr());
  }
  if (!IndexBuffer::WriteBlock(w, indices)) return false;
  w.U8(uint8_t(palette.Count()));
  w.Bytes(palette.Data(), palette.Count());
  w.Vec3(&sphere.centre.x);
  w.F32(sphere.radius);
  w.Vec3(&box.min.x);
  w.Vec3(&box.max.x);
  w.U32(flags[kSubFlag_DecalLayer]);
  w.U8(flags[kSubFlag_Two]);
  w.U8(flags[kSubFlag_Three]);
  w.F32(scalar);
  for (uint32_t f = kSubFlag_Foliage; f < kSubFlag_Count; ++f) w.U8(flags[f]);
  return true;
}

// Index data is counted a second time when the device buffer holds a second copy: 300 narrow
// indices are 600 bytes, or 1200 with the copy. Vertex data counts only once it has a device
// buffer.
uint32_t SubMesh::GetMemorySize() const {
  uint32_t size = sizeof(SubMesh);
  for (const VertexBuffer* stream : streams) {
    if (stream->gpu) size += stream->gpu->size;
    if (const VertexLayout* layout = GetVertexLayout(stream->type))
      size += uint32_t(sizeof(VertexLayout) + layout->elements.Count() * sizeof(VertexElement));
  }
  if (indices) size += indices->count * (indices->wide ? 4 : 2);
  if (indices && indices->gpu && indices->gpu->second)
    size += indices->count * (indices->wide ? 4 : 2);
  size += palette.Count();
  size += 6 * morphTargets.Count();
  for (const Array<MorphDelta>& list : morphTargets) size += 24 * list.Count();
  return size;
}

// --- meshes

Mesh::Mesh() { g_liveMeshes.fetch_add(1, std::memory_order_relaxed); }

Mesh::~Mesh() {
  Release();
  g_liveMeshes.fetch_sub(1, std::memory_order_relaxed);
}

// Deleting the sub-meshes runs their own release. All members end up empty, so the destructor may
// follow an explicit call.
void Mesh::Release() {
  for (SubMesh* sub : subMeshes) delete sub;
  subMeshes.Free();
  materials.Free();
  if (heapBlock && g_resourceHeap) g_resourceHeap->Free(heapBlock);
  heapBlock = nullptr;
}

bool Mesh::Read(Mesh* mesh, MeshReader& r, const char* name) {
  r.SetPlace("header");
  if (!r.StartTag(kTagMesh, "mesh")) return false;
  uint32_t version = 0;
  if (!r.U32(&version)) return false;
  // Write puts out 0 here, the one version that is accepted.
  if (version != 0) return r.Fail("version %u, not 0", version);
  bool ok = true;
  ReadVec3(r, &mesh->sphere.centre, "sphere centre", &ok);
  if (ok && (!r.F32(&mesh->sphere.radius) || !std::isfinite(mesh->sphere.radius)))
    ok = r.Fail("sphere radius %g", double(mesh->sphere.radius));
  ReadVec3(r, &mesh->box.min, "box minimum", &ok);
  ReadVec3(r, &mesh->box.max, "box maximum", &ok);
  ReadVec3(r, &mesh->positionRange.min, "position range minimum", &ok);
  ReadVec3(r, &mesh->positionRange.max, "position range maximum", &ok);
  if (!ok || !r.F32(&mesh->headerValues[0]) || !r.F32(&mesh->headerValues[1])) return false;
  r.SetPlace("materials");
  uint32_t tag = 0;
  if (!r.U32(&tag)) return false;
  if (tag != kTagMaterials) return r.Fail("mtrl tag missing (0x%08X)", tag);
  uint32_t materialCount = 0;
  if (!r.Count(&materialCount, 4, "material")) return false;
  mesh->materials.Reserve(materialCount);
  for (uint32_t i = 0; i < materialCount; ++i) {
    char text[256];
    if (!r.ReadString(text)) return false;
    RsHandle handle = kRsNullHandle;
    // An empty name keeps a null handle but still takes a slot, since sub-meshes refer to
    // materials by position.
    if (text[0]) rs_ref::FromName(&handle, text, MaterialDescriptor());
    mesh->materials.AddDefault()->SetHandle(handle);
  }
  r.SetPlace("sub-meshes");
  uint32_t subCount = 0;
  // The smallest sub-mesh block holds 89 bytes.
  if (!r.Count(&subCount, 89, "sub-mesh")) return false;
  mesh->subMeshes.Reserve(subCount);
  for (uint32_t i = 0; i < subCount; ++i) {
    auto* sub = new (kMem_Mesh) SubMesh();
    // The mesh owns the sub-mesh before it is read, so a failed block needs no clean-up here.
    mesh->subMeshes.Add(sub);
    if (!sub->Read(r, i)) return false;
    // Not an error: the mesh loads, and drawing with materials finds none at that index and passes
    // the sub-mesh over.
    if (sub->materialIndex >= materialCount)
      LOG_WARN(kLogCh_Render, "Mesh \"%s\": sub-mesh %u names material %u of %u; it is not drawn",
               name, i, sub->materialIndex, materialCount);
  }
  r.SetPlace("end");
  uint16_t first = 0, second = 0;
  if (!r.U16(&first) || !r.U16(&second)) return false;
  // The file holds element 1 first; Write swaps them the same way.
  mesh->endValues[1] = int16_t(first);
  mesh->endValues[0] = int16_t(second);
  return true;
}

bool Mesh::Write(const Mesh* mesh, Array<uint8_t>* out, bool bigEndian) {
  MeshWriter w(out, bigEndian);
  w.U32(kTagMesh);
  w.U32(0);
  w.Vec3(&mesh->sphere.centre.x);
  w.F32(mesh->sphere.radius);
  w.Vec3(&mesh->box.min.x);
  w.Vec3(&mesh->box.max.x);
  w.Vec3(&mesh->positionRange.min.x);
  w.Vec3(&mesh->positionRange.max.x);
  w.F32(mesh->headerValues[0]);
  w.F32(mesh->headerValues[1]);
  w.U32(kTagMaterials);
  w.U32(mesh->materials.Count());
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // Names come from the instance manager. A null material, or one without a name, still writes an
  // entry, so the positions the sub-meshes use do not shift.
  for (const RsRef<Material>& m : mesh->materials) {
    const char* name = instances && !m.IsNull()
                           ? instances->GetInstanceName(RsHandleIndex(m.GetHandle()))
                           : nullptr;
    w.WriteString(name && *name ? name : nullptr);
  }
  w.U32(mesh->subMeshes.Count());
  for (const SubMesh* sub : mesh->subMeshes)
    if (!sub->Write(w)) return false;
  w.U16(uint16_t(mesh->endValues[1]));
  w.U16(uint16_t(mesh->endValues[0]));
  return true;
}

uint32_t Mesh::GetMemorySize(const Mesh* mesh) {
  if (!mesh) return 0;
  uint32_t size = sizeof(Mesh) + mesh->materials.Count() * uint32_t(sizeof(Material));
  for (const SubMesh* sub : mesh->subMeshes) size += sub->GetMemorySize();
  return size;
}

// --- the resource type

Mesh* MeshRsMgr::LoadFromMemory(const uint8_t* data, size_t size, const char* name) {
  auto* mesh = new (kMem_Mesh) Mesh();
  MeshReader reader(data, size);
  // On failure the error text is taken from the reader before the mesh is deleted, and the delete
  // releases the sub-meshes read so far.
  if (!Mesh::Read(mesh, reader, name)) {
    LOG_ERROR(kLogCh_Render, "Mesh \"%s\": %s", name, reader.Error().CStr());
    delete mesh;
    return nullptr;
  }
  return mesh;
}

void* MeshRsMgr::ConstructObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*,
                                 const Array<MemFile*>& data, RsFile* source, MemFile*) {
  const uint32_t index = Rs_ConstructingIndex();
  const char* name = ResourceNameIn(source, index);
  if (data.IsEmpty()) {
    LOG_ERROR(kLogCh_Render, "Mesh \"%s\": the read holds no data", name);
    return nullptr;
  }
  // Filled only when the data comes in several parts. It has to outlive the load below, because
  // the reader works on its bytes.
  Array<uint8_t> joined(kMem_Mesh);
  const uint8_t* bytes = data[0]->Data();
  size_t size = size_t(data[0]->GetSize());
  if (data.Count() > 1) {
    for (MemFile* part : data) joined.Append(part->Data(), uint32_t(part->GetSize()));
    bytes = joined.Data();
    size = joined.Count();
  }
  Mesh* mesh = LoadFromMemory(bytes, size, name);
  // An index of ~0u means no instance is being constructed, and the mesh keeps kNoHandle.
  if (mesh && index != ~0u) mesh->handle = int32_t(RsHandleOf(index));
  return mesh;
}

// The whole mesh is written into memory first, so a buffer that cannot be read back leaves the
// output file untouched. The saved form is little-endian.
void MeshRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                           uint32_t* outReadInfo, File*, File* main) {
  const auto* mesh = static_cast<const Mesh*>(object);
  if (!mesh) return;
  Array<uint8_t> bytes(kMem_Mesh);
  if (!Mesh::Write(mesh, &bytes, false)) {
    LOG_ERROR(kLogCh_Render, "Mesh: a buffer could not be read back for writing");
    return;
  }
  if (outReadInfo) {
    outReadInfo[0] = Mesh::GetMemorySize(mesh);
    outReadInfo[1] = 0;
  }
  if (!main || main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Render, "Mesh: writing the munged form failed");
}

uint32_t MeshRsMgr::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return Mesh::GetMemorySize(static_cast<const Mesh*>(object));
}

bool GraphicsDeviceExists() { return g_graphicsManager != nullptr; }

// Does nothing on a thread that does not own the device, or before the manager and the heap exist.
void FlushResourceHeapForWait() {
  if (g_graphicsManager && g_graphicsManager->IsDeviceOwner() && g_resourceHeap)
    g_resourceHeap->Flush();
}

uint32_t MeshRsMgr::LiveMeshes() { return g_liveMeshes.load(std::memory_order_relaxed); }

namespace {

MeshRsMgr g_meshManager;
Rs_Descriptor g_meshDescriptor("Mesh", "Mesh", "Mesh Data", uint32_t(sizeof(Mesh)), kRsCat_Render,
                               kRsFlag_NotRequired | kRsFlag_ManagerBuffers | kRsFlag_OwnerThread |
                                   kRsFlag_UnloadUnreferenced,
                               0, 1, &g_meshManager);

}  // namespace

Rs_Descriptor* MeshDescriptor() { return &g_meshDescriptor; }

Rs_Descriptor* InstallMeshResourceType() {
  // A descriptor that already has a type index was registered earlier, so repeated calls return
  // the same one.
  if (g_meshDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return &g_meshDescriptor;
  return Rs_Descriptor::Register(&g_meshDescriptor, nullptr, nullptr, nullptr);
}
