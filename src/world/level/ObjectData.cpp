/*
 * Turns the stored bytes of a set of placed objects into an ObjectData and back. A load enters at
 * LoadObject, which hands the unread bytes to ObjectData::Read; that checks the version, then
 * ReadBody walks the sections in one fixed order through a single Reader, whose cursor and first
 * error the record readers share. A save runs from SaveObject through ObjectData::Write and a
 * Writer into a byte array. Resource references are stored as names and looked up again on
 * reading. Records carry no field marks, so the order in Write must stay in step with ReadBody and
 * its helpers.
 */
#include "world/level/ObjectData.h"

#include <cstring>

#include "core/Log.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

// Section tags, as the 32-bit values the file stores.
constexpr uint32_t kTag_Begin = 0x6F626A64;
constexpr uint32_t kTag_Prototypes = 0x70726F74;
constexpr uint32_t kTag_Meshes = 0x6D657368;
constexpr uint32_t kTag_Foliage = 0x74726565;
constexpr uint32_t kTag_Occluders = 0x6F63636C;
constexpr uint32_t kTag_Effects = 0x65666374;
constexpr uint32_t kTag_Lights = 0x6C696774;
constexpr uint32_t kTag_Sounds = 0x736F7564;
constexpr uint32_t kTag_NavMeshes = 0x6E61766D;
constexpr uint32_t kTag_End = 0x646A626F;

// Smallest stored size of a record of each kind: what a count must leave room for.
constexpr uint32_t kHeaderBytes = 40;
// The 8 is two four-byte words, here the lengths of an absent name and an absent prototype text:
// 40 + 8 = 48 bytes. Longer texts only add to it.
constexpr uint32_t kMinPrototype = kHeaderBytes + 8;
constexpr uint32_t kMinMesh = kHeaderBytes + 8;
// 40 + 8 + 17 * 4 = 116 bytes: header, mesh name length, foliageValue and the wind words.
constexpr uint32_t kMinFoliage = kHeaderBytes + 8 + FoliageRecord::kWindWords * 4;
constexpr uint32_t kMinOccluder = kHeaderBytes + 16 * 4 + 12;
constexpr uint32_t kMinEffect = kHeaderBytes + 8;
constexpr uint32_t kMinLight = kHeaderBytes + 4 + 10 * 4;
constexpr uint32_t kMinSound = kHeaderBytes + 4;
constexpr uint32_t kMinNavMesh = kHeaderBytes + 4;

// Bounds-checked cursor over bytes it does not own; they and the error string must outlive it.
// Failure is sticky: after the first one the cursor stops and further reads return false, so
// callers may chain reads with && and test once.
class Reader {
 public:
  Reader(const uint8_t* bytes, uint32_t size, String* error)
      : m_p(bytes), m_end(bytes + size), m_error(error) {}

  bool Failed() const { return m_failed; }
  uint32_t Left() const { return uint32_t(m_end - m_p); }

  // Keeps only the first reason, since later failures are mere consequences of it. Returns false
  // so that a caller can fail and return in one expression.
  bool Fail(const char* what) {
    if (!m_failed && m_error) m_error->Assign(what);
    m_failed = true;
    return false;
  }
  bool U32(uint32_t& out) {
    out = 0;
    if (m_failed) return false;
    if (Left() < 4) return Fail("short read");
    // Put together byte by byte, so neither the host's byte order nor alignment matters; a text of
    // odd length leaves the cursor unaligned. Bytes 03 00 00 00 give 3.
    out =
        uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8 | uint32_t(m_p[2]) << 16 | uint32_t(m_p[3]) << 24;
    m_p += 4;
    return true;
  }
  bool I32(int32_t& out) {
    uint32_t v;
    const bool ok = U32(v);
    out = int32_t(v);
    return ok;
  }
  bool F32(float& out) {
    uint32_t v;
    const bool ok = U32(v);
    // Copies the bit pattern unchanged, so infinities and NaNs in the file come through;
    // ObjectScope filters them for lights. A failed read gives 0.0, as U32 zeroes its output.
    memcpy(&out, &v, 4);
    return ok;
  }
  bool Vec(vec3& out) { return F32(out.x) && F32(out.y) && F32(out.z); }
  bool Byte(bool& out) {
    out = false;
    if (m_failed) return false;
    if (Left() < 1) return Fail("short read");
    out = *m_p++ != 0;
    return true;
  }
  bool Skip(uint32_t n) {
    if (m_failed) return false;
    if (Left() < n) return Fail("short read");
    m_p += n;
    return true;
  }
  bool Tag(uint32_t expected) {
    uint32_t tag;
    if (!U32(tag)) return false;
    return tag == expected || Fail("wrong section tag");
  }
  // A count whose records, at their smallest, fit in the bytes left.
  bool Count(uint32_t& out, uint32_t minRecord) {
    if (!U32(out)) return false;
    // The product is taken in 64 bits because 32 would wrap: 0x20000000 records of 48 bytes come
    // to exactly 0 modulo 2^32 and would pass. Checking here keeps a damaged count from causing a
    // huge allocation in the callers.
    if (uint64_t(out) * minRecord > Left()) return Fail("record count runs past the end");
    return true;
  }
  // Length with the terminator (0: none), then the characters; `out` empty for none.
  bool Text(String& out, uint32_t maxCharacters) {
    out.Free();
    uint32_t length;
    if (!U32(length)) return false;
    if (length == 0) return true;
    // Length is at least 1 here, so the subtraction cannot wrap. "abc" is stored as length 4, then
    // the three characters and a zero; length 1 is an empty text.
    if (length - 1 > maxCharacters) return Fail("text longer than allowed");
    if (Left() < length) return Fail("short read");
    if (m_p[length - 1] != 0) return Fail("text without its terminator");
    out.Assign(reinterpret_cast<const char*>(m_p), int(length - 1));
    m_p += length;
    return true;
  }
  // Reads 3 + 4 + 1 floats and two words, 40 bytes. The && chain fixes the order, which has to
  // match Writer::Header.
  bool Header(ObjectRecordHeader& h) {
    return Vec(h.position) && F32(h.rotation.x) && F32(h.rotation.y) && F32(h.rotation.z) &&
           F32(h.rotation.w) && F32(h.scale) && I32(h.objectId) && U32(h.value);
  }
  template <class T>
  bool Ref(RsRef<T>& out) {
    String name;
    if (!Text(name, ObjectData::kMaxResourceName)) return false;
    // An absent name leaves the null handle. The lookup's outcome is not tested, so only malformed
    // text makes this return false.
    RsHandle handle = kRsNullHandle;
    if (name.Length()) rs_ref::FromName(&handle, name.CStr(), RsRef<T>::Descriptor());
    out.SetHandle(handle);
    return true;
  }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
  String* m_error;
  bool m_failed = false;
};

// Counterpart of Reader: appends to an array owned by the caller, without clearing it, and writes
// the low byte first on any host.
class Writer {
 public:
  explicit Writer(Array<uint8_t>& out) : m_out(out) {}
  void U32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    m_out.Append(b, 4);
  }
  void F32(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    U32(v);
  }
  void Vec(vec3 v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  void Byte(bool b) { m_out.Add(uint8_t(b ? 1 : 0)); }
  void Text(const char* text) {
    if (!text) {
      U32(0);
      return;
    }
    // The stored length counts the terminator, which the Append below copies along with the
    // characters; Reader::Text insists on finding it.
    const uint32_t n = uint32_t(strlen(text)) + 1;
    U32(n);
    m_out.Append(reinterpret_cast<const uint8_t*>(text), n);
  }
  void Header(const ObjectRecordHeader& h) {
    Vec(h.position);
    F32(h.rotation.x);
    F32(h.rotation.y);
    F32(h.rotation.z);
    F32(h.rotation.w);
    F32(h.scale);
    U32(uint32_t(h.objectId));
    U32(h.value);
  }
  void Ref(RsHandle handle) {
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    // No manager, an invalid handle and an empty name all end up as length 0, which Reader::Ref
    // turns back into a null handle.
    const char* name =
        mgr && RsHandleIsValid(handle) ? mgr->GetInstanceName(RsHandleIndex(handle)) : nullptr;
    Text(name && *name ? name : nullptr);
  }

 private:
  Array<uint8_t>& m_out;
};

// Reads the records of one kind into `out`, sized to the count first.
template <class T, class Fn>
bool ReadRecords(Reader& r, uint32_t tag, uint32_t minRecord, Array<T>& out, Fn readOne) {
  // The count is checked against the bytes left before the array is sized. If a record fails
  // midway the array stays partly filled, which is harmless because ObjectData::Read then deletes
  // the whole object.
  uint32_t count;
  if (!r.Tag(tag) || !r.Count(count, minRecord)) return false;
  out.Clear();
  out.SetCapacityExact(count);
  out.Resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!readOne(out[i])) return false;
  return true;
}

bool ReadMesh(Reader& r, MeshRecord& m, uint32_t version) {
  if (!r.Header(m) || !r.Ref(m.mesh)) return false;
  // Version 0 stores two more bytes between the mesh name and the value; without the skip every
  // later field would be read two bytes early.
  if (version == 0 && !r.Skip(2)) return false;
  return r.U32(m.meshValue);
}

bool ReadFoliage(Reader& r, FoliageRecord& f, uint32_t version) {
  if (!r.Header(f) || !r.Ref(f.mesh)) return false;
  if (version == 0 && !r.Skip(2)) return false;
  if (!r.F32(f.foliageValue)) return false;
  for (float& w : f.wind)
    if (!r.F32(w)) return false;
  return true;
}

bool ReadLight(Reader& r, LightRecord& l, uint32_t version) {
  if (!r.Header(l) || !r.Ref(l.texture) || !r.Vec(l.lightPosition) || !r.Vec(l.color) ||
      !r.F32(l.brightness) || !r.F32(l.flickerRate) || !r.F32(l.flickerScale))
    return false;
  // lodScale moved between versions: version 3 has it here after shadowAttenuation, version 2 has
  // it after outerRadius, and versions 0 and 1 lack it. What a version lacks keeps the LightRecord
  // default, 0 for shadowAttenuation and 1 for lodScale.
  if (version >= 3 && !(r.F32(l.shadowAttenuation) && r.F32(l.lodScale))) return false;
  if (!r.Byte(l.allowSubtractiveBlend) || !r.Byte(l.affectStaticOnly) || !r.Vec(l.innerColor) ||
      !r.F32(l.innerBrightness) || !r.F32(l.innerRadius) || !r.F32(l.outerRadius))
    return false;
  if (version == 2 && !r.F32(l.lodScale)) return false;
  return r.Vec(l.projectionVector) && r.Vec(l.upVector) && r.F32(l.diameter) &&
         r.F32(l.farDistance) && r.F32(l.nearDistance) && r.F32(l.fieldOfView);
}

bool ReadOccluder(Reader& r, OccluderRecord& o) {
  if (!r.Header(o)) return false;
  for (auto& row : o.box.frame.m)
    for (float& v : row)
      if (!r.F32(v)) return false;
  return r.Vec(o.box.halfExtents);
}

// Names from a file never take the slots the engine keeps for its own: a file with
// more names than the table holds fails to load instead of ending the program.
bool InputName(Reader& r, const String& text, Name& out) {
  out = Name::Adopt(Name::Intern(text.CStr(), size_t(text.Length()), kName_CopyInput));
  // An empty name is an error only when the text was not empty; a record without a name is valid.
  return !(out.IsEmpty() && text.Length()) || r.Fail("the name table is full");
}

bool ReadPlaced(Reader& r, PlacedObject& p) {
  String text;
  if (!r.Header(p) || !r.Text(text, ObjectData::kMaxNameText)) return false;
  // The name has to be interned before the next read, because the same String is reused for the
  // prototype text.
  if (!InputName(r, text, p.name)) return false;
  if (!r.Text(text, ObjectData::kMaxNameText)) return false;
  if (text.Length()) {
    TextInputDataStream stream(text.CStr(), text.Length());
    RTTIPrototype::ReadPointer(stream, p.prototype);
  }
  return true;
}

// Fills an empty ObjectData and may leave it half filled on failure; Read is responsible for
// deleting it. The version matters only to the mesh, foliage and light readers and the smallest
// mesh size.
bool ReadBody(Reader& r, ObjectData& d, uint32_t version) {
  uint32_t count;
  if (!r.Tag(kTag_Begin)) return false;
  for (uint32_t& v : d.m_header)
    if (!r.U32(v)) return false;
  if (!r.Tag(kTag_Prototypes) || !r.Count(count, kMinPrototype)) return false;
  d.m_placedObjects.SetCapacityExact(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto* p = new (kMem_Level) PlacedObject;
    // Added to the array before it is read, so that if ReadPlaced fails the ObjectData destructor
    // still finds and deletes it.
    d.m_placedObjects.Add(p);
    if (!ReadPlaced(r, *p)) return false;
  }
  // With its two extra bytes a version 0 mesh takes at least 40 + 8 + 2 = 50 bytes.
  const uint32_t minMesh = version == 0 ? kMinMesh + 2 : kMinMesh;
  // The groups are stored one after another, each as a mesh section, a foliage section and two
  // untagged corner vectors. An empty group still has both tags with a count of 0.
  for (int g = 0; g < ObjectData::kGroupCount; ++g) {
    if (!ReadRecords(r, kTag_Meshes, minMesh, d.m_meshes[g],
                     [&](MeshRecord& m) { return ReadMesh(r, m, version); }))
      return false;
    if (!ReadRecords(r, kTag_Foliage, kMinFoliage, d.m_foliage[g],
                     [&](FoliageRecord& f) { return ReadFoliage(r, f, version); }))
      return false;
    if (!r.Vec(d.m_groupMin[g]) || !r.Vec(d.m_groupMax[g])) return false;
  }
  if (!ReadRecords(r, kTag_Occluders, kMinOccluder, d.m_occluders,
                   [&](OccluderRecord& o) { return ReadOccluder(r, o); }))
    return false;
  if (!ReadRecords(r, kTag_Effects, kMinEffect, d.m_effects, [&](EffectRecord& e) {
        return r.Header(e) && r.Ref(e.effect) && r.I32(e.effectValue);
      }))
    return false;
  if (!ReadRecords(r, kTag_Lights, kMinLight, d.m_lights,
                   [&](LightRecord& l) { return ReadLight(r, l, version); }))
    return false;
  if (!ReadRecords(r, kTag_Sounds, kMinSound, d.m_sounds, [&](SoundRecord& s) {
        String text;
        if (!r.Header(s) || !r.Text(text, ObjectData::kMaxSoundName)) return false;
        return InputName(r, text, s.sound);
      }))
    return false;
  // Does the work of Reader::Ref by hand because the name limit differs, 261 characters against
  // 259, and the descriptor comes from NavMeshDataDescriptor.
  if (!ReadRecords(r, kTag_NavMeshes, kMinNavMesh, d.m_navMeshes, [&](NavMeshRecord& n) {
        String text;
        if (!r.Header(n) || !r.Text(text, ObjectData::kMaxNavMeshName)) return false;
        RsHandle handle = kRsNullHandle;
        if (text.Length()) rs_ref::FromName(&handle, text.CStr(), NavMeshDataDescriptor());
        n.navMesh.SetHandle(handle);
        return true;
      }))
    return false;
  if (!r.Ref(d.m_staticShape)) return false;
  // Finding the closing tag shows that the cursor kept in step through all sections. Bytes after
  // it are not looked at.
  return r.Tag(kTag_End);
}

// Follows the version 3 path of ReadLight field by field; a change to one needs the same change in
// the other.
Writer& WriteLight(Writer& w, const LightRecord& l) {
  w.Header(l);
  w.Ref(l.texture.GetHandle());
  w.Vec(l.lightPosition);
  w.Vec(l.color);
  w.F32(l.brightness);
  w.F32(l.flickerRate);
  w.F32(l.flickerScale);
  w.F32(l.shadowAttenuation);
  w.F32(l.lodScale);
  w.Byte(l.allowSubtractiveBlend);
  w.Byte(l.affectStaticOnly);
  w.Vec(l.innerColor);
  w.F32(l.innerBrightness);
  w.F32(l.innerRadius);
  w.F32(l.outerRadius);
  w.Vec(l.projectionVector);
  w.Vec(l.upVector);
  w.F32(l.diameter);
  w.F32(l.farDistance);
  w.F32(l.nearDistance);
  w.F32(l.fieldOfView);
  return w;
}

ObjectDataRsManager g_objectDataManager;
// Holds the settings and the manager for the type. It is not registered itself:
// RegisterObjectDataType registers the shared descriptor and has it take its settings from this
// one.
Rs_Descriptor g_realObjectData("ObjectData", "ObjDt", "Object Data", uint32_t(sizeof(ObjectData)),
                               kRsCat_World, kRsFlag_KeepExtension, ObjectData::kVersion, 1,
                               &g_objectDataManager);

}  // namespace

PlacedObject::~PlacedObject() {
  // Gives back the one reference held; the pointer is null when the record had no prototype text.
  if (prototype) prototype->Release();
}

ObjectData::~ObjectData() {
  // Only the placed objects are held by pointer and need deleting; the other records live by value
  // in their arrays.
  for (PlacedObject* p : m_placedObjects) delete p;
}

ObjectData* ObjectData::Read(const uint8_t* bytes, uint32_t size, String* error) {
  Reader r(bytes, size, error);
  uint32_t version;
  if (!r.U32(version)) return nullptr;
  // Versions 0 to 3 are accepted. This is settled before anything is allocated, as the layout of a
  // newer file is unknown.
  if (version > kVersion) {
    if (error) *error = String::Formatted("version %u is newer than %u", version, kVersion);
    return nullptr;
  }
  auto* data = new (kMem_Level) ObjectData;
  if (!ReadBody(r, *data, version)) {
    delete data;
    return nullptr;
  }
  return data;
}

void ObjectData::Write(Array<uint8_t>& out) const {
  Writer w(out);
  // Whatever version the data was read from, it is written as the current one, with lodScale in
  // its version 3 place and no extra mesh bytes.
  w.U32(kVersion);
  w.U32(kTag_Begin);
  for (uint32_t v : m_header) w.U32(v);
  w.U32(kTag_Prototypes);
  w.U32(m_placedObjects.Count());
  for (const PlacedObject* p : m_placedObjects) {
    w.Header(*p);
    w.Text(p->name.IsEmpty() ? nullptr : p->name.CStr());
    TextOutputDataStream stream;
    RTTIPrototype::Write(stream, p->prototype);
    w.Text(stream.GetText().CStr());
  }
  for (int g = 0; g < kGroupCount; ++g) {
    w.U32(kTag_Meshes);
    w.U32(m_meshes[g].Count());
    for (const MeshRecord& m : m_meshes[g]) {
      w.Header(m);
      w.Ref(m.mesh.GetHandle());
      w.U32(m.meshValue);
    }
    w.U32(kTag_Foliage);
    w.U32(m_foliage[g].Count());
    for (const FoliageRecord& f : m_foliage[g]) {
      w.Header(f);
      w.Ref(f.mesh.GetHandle());
      w.F32(f.foliageValue);
      for (float v : f.wind) w.F32(v);
    }
    w.Vec(m_groupMin[g]);
    w.Vec(m_groupMax[g]);
  }
  w.U32(kTag_Occluders);
  w.U32(m_occluders.Count());
  for (const OccluderRecord& o : m_occluders) {
    w.Header(o);
    for (const auto& row : o.box.frame.m)
      for (float v : row) w.F32(v);
    w.Vec(o.box.halfExtents);
  }
  w.U32(kTag_Effects);
  w.U32(m_effects.Count());
  for (const EffectRecord& e : m_effects) {
    w.Header(e);
    w.Ref(e.effect.GetHandle());
    w.U32(uint32_t(e.effectValue));
  }
  w.U32(kTag_Lights);
  w.U32(m_lights.Count());
  for (const LightRecord& l : m_lights) WriteLight(w, l);
  w.U32(kTag_Sounds);
  w.U32(m_sounds.Count());
  for (const SoundRecord& s : m_sounds) {
    w.Header(s);
    w.Text(s.sound.IsEmpty() ? nullptr : s.sound.CStr());
  }
  w.U32(kTag_NavMeshes);
  w.U32(m_navMeshes.Count());
  for (const NavMeshRecord& n : m_navMeshes) {
    w.Header(n);
    w.Ref(n.navMesh.GetHandle());
  }
  w.Ref(m_staticShape.GetHandle());
  w.U32(kTag_End);
}

// Adds fixed sizes per record to a fixed base, not sizeof or array capacity. Two lights and one
// sound give 872 + 2 * 184 + 52 = 1292.
uint32_t ObjectData::MemoryUse() const {
  uint32_t meshes = 0, foliage = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    meshes += m_meshes[g].Count();
    foliage += m_foliage[g].Count();
  }
  return 872 + 48 * (m_placedObjects.Count() + m_effects.Count() + m_navMeshes.Count()) +
         184 * m_lights.Count() + 52 * m_sounds.Count() + 128 * m_occluders.Count() + 48 * meshes +
         116 * foliage;
}

void* ObjectDataRsManager::CreateObject(const Rs_Descriptor*) {
  return new (kMem_Level) ObjectData;
}

void ObjectDataRsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<ObjectData*>(object);
}

void* ObjectDataRsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*,
                                      uint32_t*, MemFile* data, RsFile*) {
  if (!data) return nullptr;
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize();
  if (position < 0 || position > size) return nullptr;
  String error;
  // Reads from the current position to the end: at position 16 of 116 bytes, Read gets 100. The
  // file's own position is not moved here.
  ObjectData* object = ObjectData::Read(data->Data() + position, uint32_t(size - position), &error);
  if (!object)
    LOG_ERROR(kLogCh_Rsrc, "ObjectData '%s' not loaded: %s", data->GetName(), error.CStr());
  return object;
}

void ObjectDataRsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                     void* object, uint32_t* outReadInfo, File*, File* main) {
  // Set before the early return, so the caller gets a defined value even when nothing is written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  static_cast<const ObjectData*>(object)->Write(bytes);
  // The whole file is built in memory first, so one comparison catches a short write. The method
  // returns nothing, so the log is the only sign of failure.
  if (main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Rsrc, "ObjectData: writing the file failed");
}

uint32_t ObjectDataRsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const ObjectData*>(object)->MemoryUse() : 0;
}

void RegisterObjectDataType() {
  Rs_Descriptor* type = ObjectDataDescriptor();
  // An assigned type index means the type is already registered, which makes repeated calls do
  // nothing. The settings are taken over only if Register succeeds.
  if (type->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  if (Rs_Descriptor::Register(type, nullptr, nullptr, nullptr))
    type->TakeSettingsFrom(g_realObjectData);
}
