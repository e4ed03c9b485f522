/*
 * Reads, writes and registers a resource made of a key-to-value table and one vertex stream.
 * Loading runs from ConstructObject, which gathers the file's bytes, through LoadFromMemory to
 * Read; saving runs from SaveObject to Write, which must keep the same field order as Read. Each
 * object owns its stream and gives it back in the destructor, so a half-read object can simply be
 * deleted. The type has to be installed once at start-up, which registers the reflected munge
 * settings before the descriptor.
 */
#include "gfx/InstanceVertexData.h"

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/MeshFile.h"
#include "gfx/ResourceHeap.h"
#include "gfx/VertexFormat.h"
#include "reflect/ReflectRegistration.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"

namespace {}  // namespace

InstanceVertexData::InstanceVertexData() = default;

InstanceVertexData::~InstanceVertexData() {
  if (stream) {
    // The manager defers the destruction of a released buffer; without a manager there is no such
    // queue, so the buffer is deleted directly.
    if (g_graphicsManager) g_graphicsManager->ReleaseVertexBuffer(stream);
    else delete stream;
  }
}

bool InstanceVertexData::Read(InstanceVertexData* data, MeshReader& r) {
  r.SetPlace("header");
  if (!r.StartTag(kTagStart, "start")) return false;
  uint32_t count = 0;
  r.SetPlace("entries");
  // 12 is the size of one entry in bytes: three 32-bit words for the key's low half, its high half
  // and the value.
  if (!r.Count(&count, 12, "entry")) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t low = 0, high = 0, value = 0;
    if (!r.U32(&low) || !r.U32(&high) || !r.U32(&value)) return false;
    // Low 1 and high 2 give the key 0x0000000200000001. The value is stored as signed, so
    // 0xFFFFFFFF comes out as -1.
    data->entries.Insert(uint64_t(high) << 32 | low, int32_t(value));
  }
  r.SetPlace("DXVB block");
  // Taken before ReadBlock, which moves the reader past the block.
  data->blockOffset = uint32_t(r.Position());
  data->stream = VertexBuffer::ReadBlock(r);
  if (!data->stream) return false;
  r.SetPlace("end");
  uint32_t tag = 0;
  if (!r.U32(&tag)) return false;
  if (tag != kTagEnd) return r.Fail("end tag missing (0x%08X)", tag);
  return true;
}

bool InstanceVertexData::Write(const InstanceVertexData* data, Array<uint8_t>* out,
                               bool bigEndian) {
  MeshWriter w(out, bigEndian);
  w.U32(kTagStart);
  w.U32(data->entries.Count());
  for (int32_t i = data->entries.NextIndex(-1); i >= 0; i = data->entries.NextIndex(i)) {
    const auto& e = data->entries.EntryAt(uint32_t(i));
    w.U32(uint32_t(e.key));
    w.U32(uint32_t(e.key >> 32));
    w.U32(uint32_t(e.value));
  }
  // On failure the output already holds the tag and entries, so the caller must drop it, as
  // SaveObject does.
  if (!VertexBuffer::WriteBlock(w, data->stream)) return false;
  w.U32(kTagEnd);
  return true;
}

// Counts the stream's device buffer and its vertex layout; the entry table is not included.
// Without a stream the result is 0, whatever the table holds.
uint32_t InstanceVertexData::GetMemorySize() const {
  if (!stream) return 0;
  uint32_t size = stream->gpu ? stream->gpu->size : 0;
  if (const VertexLayout* layout = GetVertexLayout(stream->type))
    size += uint32_t(sizeof(VertexLayout) + layout->elements.Count() * sizeof(VertexElement));
  return size;
}

InstanceVertexData* InstanceVertexDataRsMgr::LoadFromMemory(const uint8_t* bytes, size_t size,
                                                            const char* name) {
  auto* data = new (kMem_Graphics) InstanceVertexData();
  MeshReader reader(bytes, size);
  if (!InstanceVertexData::Read(data, reader)) {
    LOG_ERROR(kLogCh_Render, "InstanceVertexData \"%s\": %s", name, reader.Error().CStr());
    // Also releases the stream when the failure came after it was made, as with a wrong end tag.
    delete data;
    return nullptr;
  }
  return data;
}

void* InstanceVertexDataRsMgr::ConstructObject(RsCacheHelper*, const Rs_Descriptor*,
                                               const uint32_t*, uint32_t*,
                                               const Array<MemFile*>& data, RsFile* source,
                                               MemFile*) {
  const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
  if (data.IsEmpty()) {
    LOG_ERROR(kLogCh_Render, "InstanceVertexData \"%s\": the read holds no data", name);
    return nullptr;
  }
  Array<uint8_t> joined(kMem_Graphics);
  const uint8_t* bytes = data[0]->Data();
  size_t size = size_t(data[0]->GetSize());
  // A single part is parsed in place. Several are joined first, because the reader takes one
  // contiguous block: parts of 100 and 28 bytes become 128. The joined copy is gone once this
  // function returns.
  if (data.Count() > 1) {
    for (MemFile* part : data) joined.Append(part->Data(), uint32_t(part->GetSize()));
    bytes = joined.Data();
    size = joined.Count();
  }
  return LoadFromMemory(bytes, size, name);
}

void InstanceVertexDataRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                         void* object, uint32_t* outReadInfo, File*, File* main) {
  const auto* data = static_cast<const InstanceVertexData*>(object);
  if (!data) return;
  Array<uint8_t> bytes(kMem_Graphics);
  if (!InstanceVertexData::Write(data, &bytes, false)) {
    LOG_ERROR(kLogCh_Render, "InstanceVertexData: the stream could not be read back for writing");
    return;
  }
  // The read info is filled before the file write, so it is set even when that write fails.
  if (outReadInfo) {
    outReadInfo[0] = data->GetMemorySize();
    outReadInfo[1] = bytes.Count();
    outReadInfo[2] = InstanceVertexData::kVersionCode;
  }
  // A missing main file and a short write are both errors, and the log is the only sign of them
  // since nothing is returned.
  if (!main || main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Render, "InstanceVertexData: writing the munged form failed");
}

uint32_t InstanceVertexDataRsMgr::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const InstanceVertexData*>(object)->GetMemorySize() : 0;
}

using IvdParams = InstanceVertexDataRsMgr::MungeParams;

REFLECT_DEFINE_STRUCT(IvdParams::Tolerance, "struct Tuple<float,float>")

void IvdParams::Tolerance::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, IvdParams::Tolerance, first, "First");
  REFLECT_MEMBER(list, IvdParams::Tolerance, second, "Second");
}

RTTI_DEFINE_CLASS_EX(IvdParams, RsMungeParams, "InstanceVertexDataRsMgr::MungeParams",
                     "struct InstanceVertexDataRsMgr::MungeParams", kMem_Graphics,
                     &rtti_detail::Construct<IvdParams>)

void IvdParams::DeclareAttributes(AttributeList& list) {
  // kLevels also sizes the field itself, so the attribute and the array change together.
  AddAttribute(list, (new (kMem_Attribute) ArrayAttribute<Tolerance>(
                          "SampleTolerances", REFLECT_OFFSET(IvdParams, sampleTolerances), kLevels))
                         ->ReportElementsPastCount());
}

namespace {

// Defined ahead of the descriptor that takes its address, so it is initialised first.
InstanceVertexDataRsMgr g_ivdManager;
Rs_Descriptor g_ivdDescriptor("InstanceVertexData", "ipvd", "Instanced per-vertex (lighting) data",
                              uint32_t(sizeof(InstanceVertexData)), kRsCat_Render,
                              kRsFlag_NotRequired | kRsFlag_ManagerBuffers | kRsFlag_OwnerThread |
                                  kRsFlag_UnloadUnreferenced,
                              0, 1, &g_ivdManager);
const RTTIClassEntry kIvdClasses[] = {
    RTTI_CLASS_ENTRY_NAMED(IvdParams, "InstanceVertexDataRsMgr::MungeParams")};

}  // namespace

Rs_Descriptor* InstanceVertexDataDescriptor() { return &g_ivdDescriptor; }

Rs_Descriptor* InstallInstanceVertexDataResourceType() {
  // The static initialiser runs once, and later calls return the same pointer. A descriptor that
  // already has a type index is not registered again.
  static Rs_Descriptor* const type = [] {
    RegisterResourceClasses();
    RegisterClasses("instance vertex data munge parameters", kIvdClasses);
    if (g_ivdDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return &g_ivdDescriptor;
    return Rs_Descriptor::Register(&g_ivdDescriptor, nullptr, nullptr, nullptr);
  }();
  return type;
}
