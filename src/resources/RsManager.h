#pragma once
// The manager of one resource type: builds objects from finished reads, frees
// them, writes their stored form, supplies read buffers and takes part in request
// scheduling. One static object per type; managers keep no per-instance state.
// RsObjectManager<T> and RsAbstractObjectManager<T> serve the reflected types,
// whose stored form is a length word and the object's text.
#include <cstdint>
#include <type_traits>

#include "core/Array.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

class File;
class MemFile;
class RsCacheHelper;
class RsFile;
struct RsMungeParams;
using RsHandle = uint32_t;

// Up to two (pointer, size) read buffers of one request.
struct RsReadBuffers {
  static constexpr int32_t kMax = 2;
  struct Buffer {
    void* data;
    uint32_t size;
  };
  int32_t count = 0;
  Buffer buffers[kMax] = {};
};

class RsManager {
 public:
  static constexpr uint8_t kNoBucket = 255;

  virtual ~RsManager() = default;
  // Asked before a gated type loads; a yes is cached in the descriptor.
  virtual bool IsReady() { return true; }
  // Unloads the instance (forced when held) and loads it again at 1000, waiting;
  // true when an object is present afterwards.
  virtual bool Reload(const Rs_Descriptor* descriptor, uint32_t index);
  // No operation of the resource system asks it.
  virtual bool Query(void* /*a*/, void* /*b*/) { return false; }
  virtual void* CreateObject(const Rs_Descriptor* descriptor) = 0;
  virtual void DeleteObject(const Rs_Descriptor* descriptor, void* object) = 0;
  // `data` is positioned at the stored data.
  virtual void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                           const uint32_t* readInfo, uint32_t* outValue, MemFile* data,
                           RsFile* source);
  // One memory file per read buffer; by default loads from the first. `header` is
  // the entry's header part (what SaveObject wrote to its secondary file), null
  // when the entry has none.
  virtual void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                                const uint32_t* readInfo, uint32_t* outValue,
                                const Array<MemFile*>& data, RsFile* source,
                                MemFile* header = nullptr);
  virtual void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                          const RsMungeParams* params, void* object, uint32_t* outReadInfo,
                          File* secondary, File* main) = 0;
  virtual void AllocReadBuffers(const RsHandle* /*handle*/, const uint32_t* /*readInfo*/,
                                int32_t /*objectSize*/, RsReadBuffers* /*out*/) {}
  // After a read of a type with manager buffers was built from, or failed.
  virtual void ReleaseReadData(RsReadBuffers* buffers) { FreeReadBuffers(buffers); }
  // When a request with manager buffers is dropped unread.
  virtual void FreeReadBuffers(RsReadBuffers* /*buffers*/) {}
  virtual uint32_t GetObjectMemory(const Rs_Descriptor* /*descriptor*/, const void* /*object*/) {
    return 0;
  }
  // The stand-in for a referenced instance that unloads (types with the proxy flag).
  virtual void* CreateProxy(const RsHandle* /*handle*/, const Rs_Descriptor* /*descriptor*/) {
    return nullptr;
  }
  // A bucket index from Rs_IoMgr::AddBucket, or kNoBucket.
  virtual uint8_t ChooseBucket(const RsHandle* /*handle*/, const Rs_Descriptor* /*descriptor*/,
                               int32_t /*objectSize*/, const uint32_t* /*readInfo*/) {
    return kNoBucket;
  }
  virtual void OnRequestCancelled(const RsHandle* /*handle*/, const Rs_Descriptor* /*descriptor*/,
                                  int32_t /*objectSize*/, const uint32_t* /*readInfo*/) {}
  // On an IO thread, for bucketed types.
  virtual void OnRequestRead(const RsHandle* /*handle*/, const Rs_Descriptor* /*descriptor*/,
                             int32_t /*objectSize*/, const uint32_t* /*readInfo*/) {}
  // Before a thread blocks on a bucketed load: the manager may flush its bucket.
  virtual void OnWaitForLoad(const RsHandle* /*handle*/, const Rs_Descriptor* /*descriptor*/) {}
};

// The text form shared by the reflected types' managers.
class Rs_ObjectManagerBase : public RsManager {
 public:
  // Stored form: a 4-byte little-endian length n, then n bytes of text: the
  // integer 1 and the object as the type's write function writes it.
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;

  // The text of the stored form over `size` bytes; null (and logged on "Rsrc")
  // when the length word is missing or claims more bytes than there are.
  static void* LoadText(RsManager* manager, const Rs_Descriptor* descriptor, const uint8_t* bytes,
                        uint32_t size);
  // Appends the stored form of `object` to `out`.
  static void SaveText(const Rs_Descriptor* descriptor, const void* object, Array<uint8_t>* out);
};

// Read and write functions of a reflected resource class T (derived from RTTIObject).
template <class T>
struct RsTextFunctions {
  static void Write(const void* object, TextOutputDataStream& stream) {
    WriteObject(stream, static_cast<const T*>(object));
  }
  // The text may name any registered class: one that is not a T is refused (and
  // freed), never handed out as a T.
  static void Read(void** slot, InputDataStream& stream) {
    RTTIObject* object = static_cast<T*>(*slot);
    ReadObject(stream, object);
    if (object && !object->GetType()->IsA(T::StaticType())) {
      String message = String::Formatted("'%s' is not a %s", object->GetType()->GetName().CStr(),
                                         T::StaticType()->GetName().CStr());
      stream.ReportError(message);
      delete object;
      object = nullptr;
    }
    *slot = object ? static_cast<void*>(static_cast<T*>(object)) : nullptr;
  }
};

// The text form of a resource type whose objects are all of one class T (its
// list T::GetAttributes, not an RTTI hierarchy): the class name, then the
// persistent attributes. Reading fills the slot's object, or a new T (category
// Object) when the slot is empty and a value follows; a null value leaves the
// slot as it is. The class name read is not checked against T.
template <class T>
struct RsClassTextFunctions {
  static void Write(const void* object, TextOutputDataStream& stream) {
    if (!object) {
      stream.WriteNull();
      return;
    }
    // "class StringTable" is written as "StringTable".
    const char* spelling = SpellingOf<T>();
    const char* blank = spelling ? __builtin_strchr(spelling, ' ') : nullptr;
    stream.BeginObject(blank ? blank + 1 : spelling ? spelling : "");
    WriteAttributes(stream, static_cast<const Object*>(object), T::GetAttributes(), kAF_Persistent);
    stream.EndObject();
  }
  static void Read(void** slot, InputDataStream& stream) {
    if (stream.AtEnd() || stream.ReadNull()) return;
    T* object = static_cast<T*>(*slot);
    if (!object) object = new (kMem_Object) T();
    StackString<64> className;
    stream.ReadTokenString(className);
    ReadAttributes(static_cast<Object*>(static_cast<void*>(object)), T::GetAttributes(), stream);
    *slot = object;
  }
};

template <class T>
class RsObjectManager : public Rs_ObjectManagerBase {
 public:
  explicit RsObjectManager(MemoryCategory category = kMem_GameRsrc) : m_category(category) {}
  void* CreateObject(const Rs_Descriptor*) override { return new (m_category) T(); }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return sizeof(T); }

 private:
  MemoryCategory m_category;
};

// For types whose text names the concrete subclass: no default object.
template <class T>
class RsAbstractObjectManager : public Rs_ObjectManagerBase {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return nullptr; }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return sizeof(T); }
};
