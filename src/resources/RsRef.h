#pragma once
// RsRef<T> keeps one reference on its instance while its handle is valid;
// RsWeakRef<T> holds the same word without counting. Both read and write as a
// reference ("@name") in the text form, so they serve as attribute values.
// T's descriptor comes from RsDescriptorOf<T> (RS_DESCRIPTOR_OF).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "reflect/ValueCodec.h"
#include "resources/RsHandle.h"
#include "resources/Rs_InstanceMgr.h"

class RsFile;

// RsDescriptorOf<T>::Get() -> the type's descriptor.
template <class T>
struct RsDescriptorOf;
#define RS_DESCRIPTOR_OF(Type, descriptorExpr)               \
  template <>                                                \
  struct RsDescriptorOf<Type> {                              \
    static Rs_Descriptor* Get() { return (descriptorExpr); } \
  }

// Helpers shared by every RsRef<T>.
namespace rs_ref {
// Looks the name up under the registry lock; the null handle for an empty name.
void FromName(RsHandle* out, const char* name, const Rs_Descriptor* descriptor);
// The slow half of Get: loads at priority 1000 and waits.
void* Load(RsHandle handle, const Rs_Descriptor* descriptor);
// The loaded object read without the lock, or null when there is none yet. The
// global table sits at a fixed address and is zero when no manager owns it, so
// any index below the table's size may be read: an entry not yet handed out (or
// no manager at all) holds no object.
inline void* Loaded(RsHandle handle) {
  // Turned by four bits, a handle index * 16 + 1 with its bit 0 cleared is its
  // index; any other word (bit 0 clear, or stray bits 1-3) turns to 2^28 or more.
  // One compare and a branch that is never taken cost less in a loop of gets than
  // a select into a spare always-empty slot (one instruction and a constant fewer).
  const uint32_t index = std::rotr(handle ^ 1u, 4);
  if (index >= Rs_InstanceMgr::kMaxEntries) [[unlikely]]
    return nullptr;
  return Rs_InstanceMgr::GlobalLoaded()[index].load(std::memory_order_acquire);
}
// The loaded object, else a synchronous load.
inline void* Get(RsHandle handle, const Rs_Descriptor* descriptor) {
  if (void* object = Loaded(handle)) return object;
  return Load(handle, descriptor);
}
bool IsLoaded(RsHandle handle);
const char* GetShortName(RsHandle handle);
RsFile* GetFile(RsHandle handle);
const Rs_Descriptor* GetDescriptor(RsHandle handle);
void AddRef(RsHandle handle);
void RemoveRef(RsHandle handle);
void Unload(RsHandle handle, const Rs_Descriptor* descriptor);
void ReleaseIfUnused(RsHandle handle);
void SetObject(RsHandle* handle, const Rs_Descriptor* descriptor, void* object);
// Queues a load at level 0..3 (priorities 10, 100, 500, 1000) unless the instance is
// already requested at level 0, or at level 1 with a foreground read queued.
void Request(RsHandle handle, const Rs_Descriptor* descriptor, int32_t level);
}  // namespace rs_ref

// The null handle for a null value or a failed or empty reference; else the
// handle the name resolves to.
void ReadRsRef(InputDataStream& stream, RsHandle* out, const Rs_Descriptor* descriptor);
// "@name" with the instance's name, or a null value.
void WriteRsRef(OutputDataStream& stream, RsHandle handle);

template <class T>
class RsWeakRef {
 public:
  RsWeakRef() = default;
  explicit RsWeakRef(RsHandle handle) : m_handle(handle) {}

  static Rs_Descriptor* Descriptor() { return RsDescriptorOf<T>::Get(); }
  static void FromName(RsHandle* out, const char* name, const Rs_Descriptor* descriptor) {
    rs_ref::FromName(out, name, descriptor);
  }
  static T* Get(RsHandle handle) {
    if (void* object = rs_ref::Loaded(handle)) return static_cast<T*>(object);
    return LoadNow(handle);
  }
  static bool IsLoaded(RsHandle handle) { return rs_ref::IsLoaded(handle); }
  static const char* GetShortName(RsHandle handle) { return rs_ref::GetShortName(handle); }

  // Resolves `name` under T's type.
  void SetName(const char* name) { rs_ref::FromName(&m_handle, name, Descriptor()); }
  T* Get() const { return Get(m_handle); }
  bool IsLoaded() const { return rs_ref::IsLoaded(m_handle); }
  bool IsNull() const { return !RsHandleIsValid(m_handle); }
  RsHandle GetHandle() const { return m_handle; }
  void SetHandle(RsHandle handle) { m_handle = handle; }
  bool operator==(const RsWeakRef& other) const { return m_handle == other.m_handle; }

 private:
  // Out of line, so that a caller's loop of gets keeps nothing alive across a call.
  [[gnu::noinline, gnu::cold]] static T* LoadNow(RsHandle handle) {
    return static_cast<T*>(rs_ref::Load(handle, Descriptor()));
  }

  RsHandle m_handle = kRsNullHandle;
};

template <class T>
class RsRef {
 public:
  RsRef() = default;
  // Takes a reference on the handle's instance.
  explicit RsRef(RsHandle handle) : m_handle(handle) { rs_ref::AddRef(m_handle); }
  RsRef(const RsRef& other) : m_handle(other.m_handle) { rs_ref::AddRef(m_handle); }
  RsRef& operator=(const RsRef& other) {
    SetHandle(other.m_handle);
    return *this;
  }
  ~RsRef() { rs_ref::RemoveRef(m_handle); }

  static Rs_Descriptor* Descriptor() { return RsDescriptorOf<T>::Get(); }
  static void FromName(RsHandle* out, const char* name, const Rs_Descriptor* descriptor) {
    rs_ref::FromName(out, name, descriptor);
  }
  // The descriptor is looked up only when the object must be loaded.
  static T* Get(RsHandle handle) {
    if (void* object = rs_ref::Loaded(handle)) return static_cast<T*>(object);
    return LoadNow(handle);
  }
  static bool IsLoaded(RsHandle handle) { return rs_ref::IsLoaded(handle); }
  static const char* GetShortName(RsHandle handle) { return rs_ref::GetShortName(handle); }
  static RsFile* GetFile(RsHandle handle) { return rs_ref::GetFile(handle); }
  static const Rs_Descriptor* GetDescriptor(RsHandle handle) {
    return rs_ref::GetDescriptor(handle);
  }
  static void AddRef(RsHandle handle) { rs_ref::AddRef(handle); }
  static void Unload(RsHandle handle, const Rs_Descriptor* descriptor) {
    rs_ref::Unload(handle, descriptor);
  }
  static void ReleaseIfUnused(RsHandle handle) { rs_ref::ReleaseIfUnused(handle); }
  static void Request(RsHandle handle, int32_t level) {
    rs_ref::Request(handle, Descriptor(), level);
  }
  static void SetObject(RsHandle* handle, const Rs_Descriptor* descriptor, void* object) {
    rs_ref::SetObject(handle, descriptor, object);
  }

  // Resolves `name` under T's type and counts the new instance.
  void SetName(const char* name) {
    RsHandle handle;
    rs_ref::FromName(&handle, name, Descriptor());
    SetHandle(handle);
  }
  // Installs `object` for this handle (an anonymous instance for a null handle),
  // counting a new anonymous instance.
  void SetObject(T* object) {
    const RsHandle before = m_handle;
    rs_ref::SetObject(&m_handle, Descriptor(), object);
    if (m_handle != before) rs_ref::AddRef(m_handle);
  }
  T* Get() const { return Get(m_handle); }
  bool IsLoaded() const { return rs_ref::IsLoaded(m_handle); }
  bool IsNull() const { return !RsHandleIsValid(m_handle); }
  RsHandle GetHandle() const { return m_handle; }
  // Counts the new handle before uncounting the old one.
  void SetHandle(RsHandle handle) {
    rs_ref::AddRef(handle);
    rs_ref::RemoveRef(m_handle);
    m_handle = handle;
  }
  bool operator==(const RsRef& other) const { return m_handle == other.m_handle; }

 private:
  // Out of line, so that a caller's loop of gets keeps nothing alive across a call.
  [[gnu::noinline, gnu::cold]] static T* LoadNow(RsHandle handle) {
    return static_cast<T*>(rs_ref::Load(handle, Descriptor()));
  }

  RsHandle m_handle = kRsNullHandle;
};

DECLARE_TEMPLATE_SPELLING(RsRef, "class RsRef<");
DECLARE_TEMPLATE_SPELLING(RsWeakRef, "class RsWeakRef<");

namespace rs_ref_detail {
template <class R>
struct RefCodec {
  static void Write(OutputDataStream& stream, const R& value) {
    WriteRsRef(stream, value.GetHandle());
  }
  static void Read(InputDataStream& stream, R& value) {
    RsHandle handle;
    ReadRsRef(stream, &handle, R::Descriptor());
    value.SetHandle(handle);
  }
  // The compiled form is the resolved handle.
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream) {
    RsHandle handle;
    ReadRsRef(stream, &handle, R::Descriptor());
    codec_detail::AppendBytes(bytes, handle);
    return true;
  }
  static CompiledUse Apply(R& value, const CompiledWord*, const uint8_t* bytes) {
    value.SetHandle(codec_detail::LoadBytes<RsHandle>(bytes));
    return CompiledUse{0, uint32_t(sizeof(RsHandle))};
  }
};
}  // namespace rs_ref_detail

template <class T>
struct ValueCodec<RsRef<T>> : rs_ref_detail::RefCodec<RsRef<T>> {};
template <class T>
struct ValueCodec<RsWeakRef<T>> : rs_ref_detail::RefCodec<RsWeakRef<T>> {};
