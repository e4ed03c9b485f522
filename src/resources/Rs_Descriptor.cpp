/*
 * Keeps the table of resource types together with their hashes, functions and text extensions. Add
 * gives a descriptor its index, type hash and loaders and enters it in an array and a name table.
 * FinalizeSchemas later fixes the schema hashes; until then GetFinalSchemaHash computes them on
 * request. TakeSettingsFrom lets a descriptor adopt the settings of another while keeping its own
 * address and index. Text goes from Rs_LoadTextResourceFile through Rs_LoadTextResource to the
 * read function of the type.
 */
#include "resources/Rs_Descriptor.h"

#include <cstring>

#include "core/Log.h"
#include "core/Sort.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/TextInputDataStream.h"
#include "resources/File.h"

namespace {

// Takes a start value so that texts can be chained: hashing "a" and then "b" gives the same as
// "ab", which from 0 is 97 * 31 + 98 = 3105. Reading unsigned bytes keeps the result independent
// of the sign of char.
uint32_t H31(uint32_t h, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    h = h * 31u + *p;
  return h;
}

// Folds just A to Z; other bytes must match exactly, whatever the locale.
bool EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = uint8_t(*a), y = uint8_t(*b);
    if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = uint8_t(y + 32);
    if (x != y) return false;
    // Both bytes are equal here, so a zero ends both texts at once.
    if (!x) return true;
  }
}

}  // namespace

// The object size is the start value unless the type is gated. The name "A" with size 16 gives 16
// * 31 + 65 = 561, and gated it gives 65.
uint32_t Rs_Descriptor::ComputeTypeHash(const char* name, uint32_t objectSize, bool gated) {
  return H31(gated ? 0u : objectSize, name);
}

Rs_Descriptor* Rs_Descriptor::Register(Rs_Descriptor* descriptor, AttributeListGetter attributes,
                                       RsWriteFn write, RsReadFn read) {
  return Rs_DescriptorRegistry::Instance().Add(descriptor, attributes, write, read);
}

bool Rs_Descriptor::TakeSettingsFrom(const Rs_Descriptor& real) {
  // The name is the key in the registry and the gating goes into the type hash, so neither may
  // differ.
  if (strcmp(m_name, real.m_name) != 0 || m_managerGated != real.m_managerGated) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "resource type '%s' cannot take the settings of '%s'", m_name, real.m_name);
    return false;
  }
  m_extension = real.m_extension;
  m_description = real.m_description;
  m_objectSize = real.m_objectSize;
  m_categoryMask = real.m_categoryMask;
  m_flags = real.m_flags;
  m_version = real.m_version;
  m_manager = real.m_manager;
  // The new manager answers for itself.
  ForgetManagerReady();
  return true;
}

bool Rs_Descriptor::TakeSettingsFrom(const Rs_Descriptor& real, AttributeListGetter attributes,
                                     RsWriteFn write, RsReadFn read) {
  if (!TakeSettingsFrom(real)) return false;
  // Must be read before m_read is replaced below. Loaders are added just when a read function
  // first appears, or the list would hold them twice.
  const bool hadText = m_read != nullptr;
  // A type given its attributes after the hashes were fixed hashes them when asked,
  // so what it writes carries its schema, not the placeholder's none.
  if (attributes != m_attributes) m_schemaFinal = 0;
  m_attributes = attributes;
  m_write = write;
  m_read = read;
  // A descriptor without an index is not registered; Add gives it its loaders when it is.
  if (read && !hadText && m_typeIndex != kNoTypeIndex && !(m_flags & kRsFlag_NoExtensionLoaders)) {
    AddExtensionLoaders(m_extension, this);
    AddExtensionLoaders(m_name, this);
  }
  return true;
}

// Splits a comma list, drops one leading dot from each part and skips empty parts. New entries go
// to the front, so ".abc,,de" leaves "de" before "abc".
void Rs_Descriptor::AddExtensionLoaders(const char* text, Rs_Descriptor* descriptor) {
  if (!text) return;
  const char* p = text;
  for (;;) {
    const char* end = strchr(p, ',');
    const size_t length = end ? size_t(end - p) : strlen(p);
    const char* part = p;
    size_t partLength = length;
    if (partLength && *part == '.') ++part, --partLength;
    if (partLength) {
      auto* entry = new (kMem_RsrcSystem) RsExtensionEntry;
      // A part inside the list has no terminator of its own, so it is copied with one.
      // FreeExtensionLists frees the copy.
      entry->extension = static_cast<char*>(AllocOrDie(partLength + 1, 1, kMem_RsrcSystem));
      memcpy(entry->extension, part, partLength);
      entry->extension[partLength] = 0;
      entry->loader = &Rs_LoadTextResourceFile;
      entry->next = descriptor->m_loaders;
      descriptor->m_loaders = entry;
    }
    if (!end) break;
    p = end + 1;
  }
}

void Rs_Descriptor::JoinExtensions(const Rs_Descriptor* descriptor, String* out) {
  // Whatever the string held before is dropped, so a type without loaders gives an empty result.
  out->Free();
  for (const RsExtensionEntry* e = descriptor->m_loaders; e; e = e->next) {
    if (e != descriptor->m_loaders) out->Append(",");
    out->Append(e->extension);
  }
}

Rs_DescriptorRegistry& Rs_DescriptorRegistry::Instance() {
  // Built on first use, so static initializers in other source files can register types whatever
  // order they run in.
  static Rs_DescriptorRegistry registry;
  return registry;
}

Rs_DescriptorRegistry::~Rs_DescriptorRegistry() {
  // The descriptors are not deleted here, and their extension lists are freed by
  // FreeExtensionLists.
  delete m_names;
  m_names = nullptr;
}

Rs_Descriptor* Rs_DescriptorRegistry::Add(Rs_Descriptor* descriptor, AttributeListGetter attributes,
                                          RsWriteFn write, RsReadFn read) {
  if (m_count >= kMaxTypes) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "resource type '%s' refused: %u types are registered already",
                      descriptor->m_name, m_count);
    // A refused descriptor is marked as having no index and is otherwise left as it was.
    descriptor->m_typeIndex = Rs_Descriptor::kNoTypeIndex;
    return nullptr;
  }
  descriptor->m_attributes = attributes;
  descriptor->m_write = write;
  descriptor->m_read = read;
  if (descriptor->m_managerGated != 1) descriptor->SetManagerReady();
  // A type added after FinalizeSchemas starts unfixed too, so its schema hash is computed on
  // request.
  descriptor->m_schemaFinal = 0;
  descriptor->m_typeHash = Rs_Descriptor::ComputeTypeHash(
      descriptor->m_name, descriptor->m_objectSize, descriptor->m_managerGated == 1);
  descriptor->m_schemaHash = 0;
  descriptor->m_ownerThread.store(Rs_Descriptor::kNoOwner);
  descriptor->m_ownerSemaphore.store(nullptr);
  if (!m_names)
    m_names = new (kMem_RsrcSystem) HashTable<const char*, Rs_Descriptor*>(kMem_RsrcSystem);
  // The index is the descriptor's place in m_descriptors, so kMaxTypes must stay within what a
  // uint8_t can number.
  descriptor->m_typeIndex = uint8_t(m_count);
  m_descriptors[m_count++] = descriptor;
  m_names->Insert(descriptor->m_name, descriptor);
  // The type name serves as an extension as well. Without a read function there is nothing to load
  // text with, so no loader is added.
  if (read && !(descriptor->m_flags & kRsFlag_NoExtensionLoaders)) {
    Rs_Descriptor::AddExtensionLoaders(descriptor->m_extension, descriptor);
    Rs_Descriptor::AddExtensionLoaders(descriptor->m_name, descriptor);
  }
  return descriptor;
}

Rs_Descriptor* Rs_DescriptorRegistry::FindByName(const char* typeName) const {
  if (!m_names || !typeName) return nullptr;
  const auto* e = m_names->Find(typeName);
  return e ? e->value : nullptr;
}

// Sorts the attributes by name hash and then name, and chains type and name of each into one hash.
// Listing the same attributes in another order gives the same value; a changed type or name alters
// the input.
uint32_t Rs_DescriptorRegistry::ComputeSchemaHash(const AttributeList& attributes) {
  struct Item {
    uint32_t h;
    const char* name;
    const char* type;
  };
  Array<Item> items(kMem_Temp1);
  items.Reserve(attributes.Count());
  for (const Attribute* a : attributes) {
    const char* type = a->GetValueTypeSpelling();
    items.Add(Item{H31(0, a->GetName().CStr()), a->GetName().CStr(), type ? type : ""});
  }
  // Insertion sort: lists are short and the order must not depend on the input order.
  for (uint32_t i = 1; i < items.Count(); ++i) {
    const Item x = items[i];
    uint32_t j = i;
    auto less = [](const Item& a, const Item& b) {
      if (a.h != b.h) return a.h < b.h;
      // Different names can share a hash: "Aa" and "BB" both give 2112. Comparing the text settles
      // their order.
      return strcmp(a.name, b.name) < 0;  // strcmp compares as unsigned bytes
    };
    while (j > 0 && less(x, items[j - 1])) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = x;
  }
  uint32_t h = 0;
  for (const Item& item : items) h = H31(H31(h, item.type), item.name);
  return h;
}

uint32_t Rs_Descriptor::GetFinalSchemaHash() const {
  // A type without attributes has nothing to hash and returns the stored value, which Add sets to
  // 0.
  if (m_schemaFinal || !m_attributes) return m_schemaHash;
  return Rs_DescriptorRegistry::ComputeSchemaHash(m_attributes());
}

void Rs_DescriptorRegistry::FinalizeSchemas() {
  m_finalized = 1;
  for (uint32_t i = 0; i < m_count; ++i) {
    Rs_Descriptor* d = m_descriptors[i];
    if (d->m_attributes) d->m_schemaHash = ComputeSchemaHash(d->m_attributes());
    // Types without attributes are marked as well, with their stored hash unchanged.
    d->m_schemaFinal = 1;
  }
}

// Appends to the output without clearing it, in order of registration. A leading dot is ignored,
// so ".abc" and "ABC" find the same types.
void Rs_DescriptorRegistry::FindTypesByExtension(const char* extension,
                                                 Array<Rs_Descriptor*>* out) const {
  if (!extension) return;
  if (*extension == '.') ++extension;
  for (uint32_t i = 0; i < m_count; ++i) {
    for (const RsExtensionEntry* e = m_descriptors[i]->m_loaders; e; e = e->next) {
      if (EqualsNoCase(e->extension, extension)) {
        out->Add(m_descriptors[i]);
        // One match is enough; a type whose extension equals its name would otherwise be listed
        // twice.
        break;
      }
    }
  }
}

void Rs_DescriptorRegistry::FreeExtensionLists() {
  for (uint32_t i = 0; i < m_count; ++i) {
    Rs_Descriptor* d = m_descriptors[i];
    while (RsExtensionEntry* e = d->m_loaders) {
      // The entry is unlinked before it is freed, and the list ends up null, so a second call
      // finds nothing to free.
      d->m_loaders = e->next;
      MemoryManager::Instance().Free(e->extension);
      delete e;
    }
  }
}

void* Rs_LoadTextResource(const char* text, uint32_t length, const Rs_Descriptor* descriptor) {
  RsReadFn read = descriptor->GetReadFn();
  if (!read) return nullptr;
  // The stream takes a length of 0 to mean "up to the terminator", which an
  // empty block from memory need not have.
  TextInputDataStream stream(length ? text : "", length);
  // Stays null unless the read function sets it, so null is also the result of a failed read.
  void* object = nullptr;
  read(&object, stream);
  return object;
}

void* Rs_LoadTextResourceFile(const char* path, const Rs_Descriptor* descriptor) {
  File* file = File::Open(path, File::kRoot_Absolute, File::kOpen_ShareRead | File::kOpen_Read);
  if (!file) return nullptr;
  const int64_t size = file->GetSize();
  void* object = nullptr;
  // The limit leaves room for the terminator within 31 bits and lets the casts to uint32_t below
  // keep the full value.
  if (size < 0 || size >= 0x7FFFFFFF) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "'%s': cannot take the size of the file", path);
  } else {
    char stackBuffer[2048];
    // A file of up to 2046 bytes uses the stack; from 2047 on the buffer is allocated.
    const bool onStack = size + 1 < int64_t(sizeof stackBuffer);
    char* buffer = onStack ? stackBuffer
                           : static_cast<char*>(MemoryManager::Instance().Alloc(size_t(size) + 1, 1,
                                                                                kMem_RsrcSystem));
    if (!buffer) {
      Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "'%s': no memory for %lld bytes", path,
                        static_cast<long long>(size));
    } else {
      // Only what was really read is parsed; a short read never exposes stale bytes.
      int64_t got = 0;
      while (got < size) {
        // A read may return less than asked, so the loop goes on until the size is reached or a
        // read gives 0 or less.
        const int32_t n = file->Read(buffer + got, uint32_t(size - got));
        if (n <= 0) break;
        got += n;
      }
      if (got < size) {
        Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "'%s': read %lld of %lld bytes", path,
                          static_cast<long long>(got), static_cast<long long>(size));
      } else {
        buffer[got] = 0;
        if (got == 0) {
          // An empty file still reaches the read function, on an empty stream.
          static const char kEmpty[1] = {0};
          object = Rs_LoadTextResource(kEmpty, 0, descriptor);
        } else {
          object = Rs_LoadTextResource(buffer, uint32_t(got), descriptor);
        }
      }
      // The text is gone once this function returns, so the loaded object must not point into it.
      if (!onStack) MemoryManager::Instance().Free(buffer);
    }
  }
  delete file;
  return object;
}
