#pragma once
// Resource type descriptors: one static Rs_Descriptor per loadable type, and the
// registry that numbers them (the one-byte type index of instance entries), maps
// names and extensions to them, and computes the hashes that seed resource-name
// keys and stamp munged files. Registration and finalisation run on one thread
// before any other exists; afterwards everything here is read without a lock,
// except the owner-thread fields and the manager-ready byte (atomics).
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "reflect/RTTIType.h"

class RsManager;
class String;
class TextOutputDataStream;
class InputDataStream;
namespace platform::thread {
class Semaphore;
}

// Descriptor flag bits.
enum RsDescriptorFlag : uint32_t {
  kRsFlag_NotRequired = 0x1,  // a clump completes without instances of the type
  kRsFlag_NoAssetCache = 0x2,
  kRsFlag_NeverMunged = 0x8,
  kRsFlag_ManagerBuffers = 0x10,  // read buffers come from the manager
  kRsFlag_ResourceThread = 0x20,  // built on the resource thread when it runs
  kRsFlag_NoExtensionLoaders = 0x40,
  kRsFlag_OwnerThread = 0x80,  // built and unloaded only on the owner thread
  kRsFlag_UnloadUnreferenced = 0x100,
  kRsFlag_KeepExtension = 0x400,  // names keep their extension; unknown names open loose
  kRsFlag_NoDefaultObject = 0x800,
  kRsFlag_Proxy = 0x1000,
  kRsFlag_ReloadWhileHeld = 0x2000,
  kRsFlag_Buckets = 0x4000,
};

// Category bits: whole groups of types are unloaded together.
enum RsCategory : uint32_t {
  kRsCat_Render = 0x1,
  kRsCat_Game = 0x2,
  kRsCat_World = 0x4,
  kRsCat_Animation = 0x8,
  kRsCat_Audio = 0x10,
  kRsCat_Interface = 0x20,
  kRsCat_All = 0xFFFFFFFFu,
};

class Rs_Descriptor;
// Reads a text file of the type; see Rs_LoadTextResourceFile.
using RsExtensionLoaderFn = void* (*)(const char* path, const Rs_Descriptor* descriptor);
// Writes one object (a null value for a null object).
using RsWriteFn = void (*)(const void* object, TextOutputDataStream& stream);
// Reads one object into *slot, creating it when the slot is empty.
using RsReadFn = void (*)(void** slot, InputDataStream& stream);

struct RsExtensionEntry {
  char* extension;  // heap copy without a leading "."
  RsExtensionLoaderFn loader;
  RsExtensionEntry* next;
};

class Rs_Descriptor {
 public:
  static constexpr uint64_t kNoOwner = ~uint64_t(0);
  static constexpr uint8_t kNoTypeIndex = 255;

  // The nine initialised fields; the rest are filled by Register.
  constexpr Rs_Descriptor(const char* name, const char* extension, const char* description,
                          uint32_t objectSize, uint32_t categoryMask, uint32_t flags,
                          uint32_t version, uint32_t managerGated, RsManager* manager)
      : m_name(name),
        m_extension(extension),
        m_description(description),
        m_objectSize(objectSize),
        m_categoryMask(categoryMask),
        m_flags(flags),
        m_version(version),
        m_managerGated(managerGated),
        m_manager(manager) {}
  Rs_Descriptor(const Rs_Descriptor&) = delete;
  Rs_Descriptor& operator=(const Rs_Descriptor&) = delete;

  // Enters the type in the program's registry. A 256th type is refused: logged on
  // "Rsrc", the descriptor keeps type index 255 and null is returned.
  static Rs_Descriptor* Register(Rs_Descriptor* descriptor, AttributeListGetter attributes,
                                 RsWriteFn write, RsReadFn read);
  // Splits `text` at commas and pushes one entry per part at the head of the list.
  static void AddExtensionLoaders(const char* text, Rs_Descriptor* descriptor);
  // Assigns the thread that builds and unloads objects of the type (kNoOwner for
  // none) and the semaphore that wakes it (may be null). Lists of queued work are
  // the instance manager's; see there.
  static void SetOwnerThread(Rs_Descriptor* descriptor, uint64_t threadId,
                             platform::thread::Semaphore* semaphore);
  // The extensions in list order joined with ",".
  static void JoinExtensions(const Rs_Descriptor* descriptor, String* out);
  // Hands a registered type over to the subsystem that really builds its objects:
  // extension, description, object size, category, flags, version and manager come
  // from `real` (same name and gating, never registered itself). Names and hashes
  // stay. Start-up only, before any name of the type is interned. False (logged)
  // when the two describe different types.
  bool TakeSettingsFrom(const Rs_Descriptor& real);
  // The same for a type stored as text: the attribute list and the text functions
  // come along, with the extension loaders a registered text type gets.
  bool TakeSettingsFrom(const Rs_Descriptor& real, AttributeListGetter attributes, RsWriteFn write,
                        RsReadFn read);

  const char* GetName() const { return m_name; }
  const char* GetExtension() const { return m_extension; }
  const char* GetDescription() const { return m_description; }
  uint32_t GetObjectSize() const { return m_objectSize; }
  uint32_t GetCategoryMask() const { return m_categoryMask; }
  uint32_t GetFlags() const { return m_flags; }
  bool HasFlags(uint32_t bits) const { return (m_flags & bits) == bits; }
  uint32_t GetVersion() const { return m_version; }
  bool IsManagerGated() const { return m_managerGated == 1; }
  RsManager* GetManager() const { return m_manager; }
  AttributeListGetter GetAttributeListGetter() const { return m_attributes; }
  RsWriteFn GetWriteFn() const { return m_write; }
  RsReadFn GetReadFn() const { return m_read; }
  bool IsSchemaFinal() const { return m_schemaFinal != 0; }
  // The cached readiness of the manager; see Rs_InstanceMgr::Load.
  bool IsManagerReady() const { return m_managerReady.load(std::memory_order_acquire) != 0; }
  void SetManagerReady() { m_managerReady.store(1, std::memory_order_release); }
  // Forgets a yes of a gated type's manager (one that stops being ready); the next
  // load asks again.
  void ForgetManagerReady() {
    if (m_managerGated == 1) m_managerReady.store(0, std::memory_order_release);
  }
  uint8_t GetTypeIndex() const { return m_typeIndex; }
  uint32_t GetTypeHash() const { return m_typeHash; }
  uint32_t GetSchemaHash() const { return m_schemaHash; }
  // The hash the schema has once finalised, also before: what munged headers carry,
  // so files a tool writes without finalising match a program that finalises.
  uint32_t GetFinalSchemaHash() const;
  // Only stores the owner and its semaphore; SetOwnerThread also wakes whoever
  // waits for work of the type.
  uint64_t StoreOwnerThread(uint64_t threadId, platform::thread::Semaphore* semaphore) {
    m_ownerSemaphore.store(semaphore, std::memory_order_release);
    return m_ownerThread.exchange(threadId, std::memory_order_acq_rel);
  }
  uint64_t GetOwnerThread() const { return m_ownerThread.load(std::memory_order_acquire); }
  platform::thread::Semaphore* GetOwnerSemaphore() const {
    return m_ownerSemaphore.load(std::memory_order_acquire);
  }
  const RsExtensionEntry* GetExtensionLoaders() const { return m_loaders; }

  // The type hash: h = h*31 + c over the name, from 0 for gated types, else from
  // the object size.
  static uint32_t ComputeTypeHash(const char* name, uint32_t objectSize, bool gated);

 private:
  friend class Rs_DescriptorRegistry;

  const char* m_name;
  const char* m_extension;
  const char* m_description;
  uint32_t m_objectSize;
  uint32_t m_categoryMask;
  uint32_t m_flags;
  uint32_t m_version;
  uint32_t m_managerGated;
  RsManager* m_manager;
  AttributeListGetter m_attributes = nullptr;
  RsWriteFn m_write = nullptr;
  RsReadFn m_read = nullptr;
  uint8_t m_schemaFinal = 0;
  std::atomic<uint8_t> m_managerReady{0};
  uint8_t m_typeIndex = kNoTypeIndex;
  uint32_t m_typeHash = 0;
  uint32_t m_schemaHash = 0;
  std::atomic<uint64_t> m_ownerThread{kNoOwner};
  std::atomic<platform::thread::Semaphore*> m_ownerSemaphore{nullptr};
  RsExtensionEntry* m_loaders = nullptr;
};

class Rs_DescriptorRegistry {
 public:
  static constexpr uint32_t kMaxTypes = 255;  // index 255 means "none" in an entry

  // The registry every descriptor of the program goes into.
  static Rs_DescriptorRegistry& Instance();

  Rs_DescriptorRegistry() = default;
  virtual ~Rs_DescriptorRegistry();
  Rs_DescriptorRegistry(const Rs_DescriptorRegistry&) = delete;
  Rs_DescriptorRegistry& operator=(const Rs_DescriptorRegistry&) = delete;

  // Rs_Descriptor::Register into this registry (tests build registries of their own).
  Rs_Descriptor* Add(Rs_Descriptor* descriptor, AttributeListGetter attributes, RsWriteFn write,
                     RsReadFn read);
  Rs_Descriptor* FindByName(const char* typeName) const;
  Rs_Descriptor* Get(uint32_t typeIndex) const {
    return typeIndex < m_count ? m_descriptors[typeIndex] : nullptr;
  }
  // Computes every schema hash; once, after all registrations, before any load.
  void FinalizeSchemas();
  // Appends the descriptors with an extension entry equal (ignoring case) to
  // `extension`, in type-index order.
  void FindTypesByExtension(const char* extension, Array<Rs_Descriptor*>* out) const;
  void FreeExtensionLists();
  uint32_t Count() const { return m_count; }
  bool IsFinalized() const { return m_finalized != 0; }

  // The schema hash of an attribute list: attributes sorted by (h31 of the name,
  // then the names' bytes), folding each one's value-type spelling and name.
  static uint32_t ComputeSchemaHash(const AttributeList& attributes);

 private:
  uint8_t m_finalized = 0;
  uint32_t m_count = 0;
  Rs_Descriptor* m_descriptors[256] = {};
  HashTable<const char*, Rs_Descriptor*>* m_names = nullptr;
};

// The loader of every extension entry: reads the whole text file at `path`
// (absolute root) and hands it to the type's read function with an empty slot.
// Null when the file cannot be opened or read.
void* Rs_LoadTextResourceFile(const char* path, const Rs_Descriptor* descriptor);
// The same over text already in memory; `length` bytes, never read past.
void* Rs_LoadTextResource(const char* text, uint32_t length, const Rs_Descriptor* descriptor);
