// Name keys, registration of a file's names, the shared operations of resource
// references, and the resource log.
#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "core/String.h"
#include "core/StringHash.h"
#include "reflect/DataStream.h"
#include "resources/File.h"
#include "resources/RsFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

// --- keys ---

namespace {

char NormalizedChar(char c) {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

}  // namespace

size_t RsNameKey::Normalize(const char* name, bool keepExtension, char (&out)[kBufferSize]) {
  // Sixteen characters a step: a byte at a time, this was a third of a bulk lookup.
  // Only the name's own bytes are read, so the length comes first.
  size_t n = strnlen(name, kBufferSize - 1);
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8('/');
  // 'A'..'Z' moved to the bottom of the signed range: one signed compare finds them.
  const __m128i toBottom = _mm_set1_epi8(char(0x80 - 'A'));
  const __m128i lettersEnd = _mm_set1_epi8(char(0x80 + 26));
  const __m128i caseBit = _mm_set1_epi8('a' - 'A');
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + i));
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, toBottom), lettersEnd);
    const __m128i separator = _mm_cmpeq_epi8(v, backslash);
    v = _mm_add_epi8(v, _mm_and_si128(upper, caseBit));
    v = _mm_or_si128(_mm_andnot_si128(separator, v), _mm_and_si128(separator, slash));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
  for (; i < n; ++i) out[i] = NormalizedChar(name[i]);
  out[n] = 0;
  if (!keepExtension) {
    // The last dot, unless a separator follows it (then it belongs to a folder).
    for (size_t i = n; i-- > 0;) {
      if (out[i] == '/') break;
      if (out[i] == '.') {
        out[i] = 0;
        n = i;
        break;
      }
    }
  }
  return n;
}

RsNameKey RsNameKey::FromNormalized(const char* normalized, size_t length, uint32_t typeHash) {
  uint32_t fnv = typeHash;
  for (size_t i = 0; i < length; ++i)
    fnv = (fnv ^ uint32_t(int32_t(int8_t(normalized[i])))) * kFnvPrime;
  RsNameKey key;
  key.fnv = FinishStringHash(fnv);
  key.murmur = MurmurHash2(length, normalized, typeHash);
  return key;
}

RsNameKey RsNameKey::Make(const char* name, const Rs_Descriptor* descriptor) {
  // One pass normalises and runs FNV; the state at the last dot (forgotten at
  // each separator) is the hash of the name without its extension.
  const bool keepExtension = (descriptor->GetFlags() & kRsFlag_KeepExtension) != 0;
  const uint32_t seed = descriptor->GetTypeHash();
  char out[kBufferSize];
  size_t n = 0;
  uint32_t fnv = seed;
  uint32_t fnvAtDot = 0;
  size_t dot = kBufferSize;
  if (name) {
    for (; name[n] && n < kBufferSize - 1; ++n) {
      char c = name[n];
      if (c == '\\') c = '/';
      else if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
      if (c == '.') {
        dot = n;
        fnvAtDot = fnv;
      } else if (c == '/') {
        dot = kBufferSize;
      }
      out[n] = c;
      fnv = (fnv ^ uint32_t(int32_t(int8_t(c)))) * kFnvPrime;
    }
  }
  if (!keepExtension && dot != kBufferSize) {
    n = dot;
    fnv = fnvAtDot;
  }
  RsNameKey key;
  key.fnv = FinishStringHash(fnv);
  key.murmur = MurmurHash2(n, out, seed);
  return key;
}

// --- registration of a file's names ---

namespace {

const char* const kLanguageCodes[] = {"enUS", "frFR", "itIT", "deDE", "esES", "jaJP"};

// Length of `prefix` when `text` starts with it, ignoring case and slash kind; else 0.
size_t MatchPrefix(const char* text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    char a = text[i], b = prefix[i];
    if (!a) return 0;
    if (a == '\\') a = '/';
    if (b == '\\') b = '/';
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (b >= 'A' && b <= 'Z') b = char(b + 32);
    if (a != b) return 0;
  }
  return i;
}

bool PointsAt(Rs_InstanceMgr& mgr, uint64_t value, RsFile* file) {
  uint32_t position;
  return mgr.ResolveRegistryValue(value, &position) == file;
}

}  // namespace

const char* Rs_LanguageCode(int32_t language) {
  return language >= 0 && language < int32_t(sizeof kLanguageCodes / sizeof kLanguageCodes[0])
             ? kLanguageCodes[language]
             : kLanguageCodes[0];
}

void Rs_RegisterFileNames(int32_t language, RsFile* file) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !file) return;
  platform::thread::LockGuard lock(mgr->RegistryLock());
  const int32_t count = file->GetResourceCount();
  if (count == 1) {
    const Rs_Descriptor* d = file->GetDescriptor(0);
    const char* name = file->GetResourceName(0);
    if (d && name) mgr->RegistrySet(RsNameKey::Make(name, d), reinterpret_cast<uint64_t>(file));
    return;
  }
  const int32_t mounted = mgr->AddMountedFile(file);
  if (mounted < 0) return;
  const uint32_t base = file->GetBaseIndex();
  char prefixA[32] = "";
  char prefixB[40] = "";
  if (language != 0) {
    snprintf(prefixA, sizeof prefixA, "Localized/%s/", Rs_LanguageCode(language));
    snprintf(prefixB, sizeof prefixB, "DLC1/Localized/%s/", Rs_LanguageCode(language));
  }
  for (int32_t i = 0; i < count; ++i) {
    const char* s = file->GetResourceName(i);
    const Rs_Descriptor* d = mgr->GetDescriptorOf(base + uint32_t(i));
    if (!d) d = file->GetDescriptor(i);
    if (!s || !d) continue;
    const uint64_t value = Rs_InstanceMgr::RegistryValue(uint32_t(mounted), uint32_t(i));
    uint64_t existing;
    if (!mgr->RegistryFind(RsNameKey::Make(s, d), &existing))
      mgr->RegistrySet(RsNameKey::Make(s, d), value);
    else if (*s) mgr->DisableInstance(base + uint32_t(i));  // the file mounted first keeps the name
    if (language == 0) continue;
    char alias[RsNameKey::kBufferSize];
    if (size_t n = MatchPrefix(s, prefixA)) {
      snprintf(alias, sizeof alias, "%s", s + n);
    } else if (size_t m = MatchPrefix(s, prefixB)) {
      snprintf(alias, sizeof alias, "dlc1/%s", s + m);
    } else {
      continue;
    }
    const RsNameKey aliasKey = RsNameKey::Make(alias, d);
    if (!mgr->RegistryFind(aliasKey, &existing)) {
      mgr->RegistrySet(aliasKey, value);
    } else if ((existing & 1) && PointsAt(*mgr, existing, file)) {
      // The localised entry replaces this pack's own entry of the plain name.
      mgr->RegistrySet(aliasKey, value);
      mgr->DisableInstance(base + (uint32_t(existing >> 1) & 0x7FFFFF));
    }
  }
  if (mgr->GetDiscardAssetNames()) file->DiscardNames();
}

void Rs_UnregisterFileNames(RsFile* file) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !file || !file->IsRegistered()) return;
  platform::thread::LockGuard lock(mgr->RegistryLock());
  if (mgr->RegistryCount() == 0) return;
  const int32_t count = file->GetResourceCount();
  for (int32_t i = 0; i < count; ++i) {
    const char* name = file->GetResourceName(i);
    const Rs_Descriptor* d = file->GetDescriptor(i);
    if (!name || !d) continue;
    const RsNameKey key = RsNameKey::Make(name, d);
    uint64_t value;
    if (mgr->RegistryFind(key, &value) && PointsAt(*mgr, value, file)) mgr->RegistryRemove(key);
  }
}

// --- references ---

void rs_ref::FromName(RsHandle* out, const char* name, const Rs_Descriptor* descriptor) {
  *out = kRsNullHandle;
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!name || !*name || !mgr) return;
  platform::thread::LockGuard lock(mgr->RegistryLock());
  mgr->LookupNameLocked(descriptor, out, name);
}

void* rs_ref::Load(RsHandle handle, const Rs_Descriptor* descriptor) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !RsHandleIsValid(handle)) return nullptr;
  return mgr->Load(RsHandleIndex(handle), descriptor, kRsPriority_Sync, false, true, false);
}

bool rs_ref::IsLoaded(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return false;
  const Rs_InstanceEntry* e = mgr->GetEntry(RsHandleIndex(handle));
  return e->Loaded() != nullptr && e->Has(Rs_InstanceEntry::kRequested);
}

const char* rs_ref::GetShortName(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !RsHandleIsValid(handle)) return nullptr;
  const char* name = mgr->GetInstanceName(RsHandleIndex(handle));
  if (!name) return nullptr;
  const char* shortName = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') shortName = p + 1;
  return shortName;
}

RsFile* rs_ref::GetFile(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  return mgr && RsHandleIsValid(handle) ? mgr->GetFile(RsHandleIndex(handle)) : nullptr;
}

const Rs_Descriptor* rs_ref::GetDescriptor(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  return mgr && RsHandleIsValid(handle) ? mgr->GetDescriptorOf(RsHandleIndex(handle)) : nullptr;
}

void rs_ref::AddRef(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (mgr && RsHandleIsValid(handle)) mgr->AdjustRefs(&handle, 1, +1);
}

void rs_ref::RemoveRef(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (mgr && RsHandleIsValid(handle)) mgr->AdjustRefs(&handle, 1, -1);
}

void rs_ref::Unload(RsHandle handle, const Rs_Descriptor* descriptor) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !descriptor || !RsHandleIsValid(handle)) return;
  const uint32_t index = RsHandleIndex(handle);
  if (!mgr->IsValidIndex(index) || !(descriptor->GetFlags() & kRsFlag_UnloadUnreferenced)) return;
  if (mgr->GetEntry(index)->Holders() != 0) return;
  mgr->RunUnloadStep(index, descriptor, false, false);
}

void rs_ref::ReleaseIfUnused(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !RsHandleIsValid(handle)) return;
  mgr->AdjustRefs(&handle, 1, +1);
  if (RsHandleIsValid(handle)) mgr->AdjustRefs(&handle, 1, -1);
}

void rs_ref::SetObject(RsHandle* handle, const Rs_Descriptor* descriptor, void* object) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  if (!RsHandleIsValid(*handle)) {
    mgr->CreateAnonymous(handle, descriptor, object);
    return;
  }
  const uint32_t index = RsHandleIndex(*handle);
  if (!mgr->IsValidIndex(index)) return;
  {
    platform::thread::LockGuard lock(mgr->TableLock());
    Rs_InstanceEntry* e = mgr->GetEntry(index);
    e->state.store(e->state.load(std::memory_order_relaxed) | Rs_InstanceEntry::kRequested,
                   std::memory_order_release);
  }
  mgr->SetObject(index, object);
}

void ReadRsRef(InputDataStream& stream, RsHandle* out, const Rs_Descriptor* descriptor) {
  *out = kRsNullHandle;
  if (stream.ReadNull()) return;
  String name;
  if (stream.ReadReference(name) && name.Length() != 0)
    rs_ref::FromName(out, name.CStr(), descriptor);
}

void WriteRsRef(OutputDataStream& stream, RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  const char* name =
      mgr && RsHandleIsValid(handle) ? mgr->GetInstanceName(RsHandleIndex(handle)) : nullptr;
  if (name) stream.WriteReference(name);
  else stream.WriteNull();
}

// --- the resource log ---

namespace {
platform::thread::Mutex g_logLock{true};
File* g_logFile = nullptr;
}  // namespace

bool Rs_StartLog(const char* path) {
  platform::thread::LockGuard lock(g_logLock);
  if (g_logFile) {
    delete g_logFile;
    g_logFile = nullptr;
  }
  g_logFile =
      File::Open(path, File::kRoot_Write,
                 File::kOpen_CreateAlways | File::kOpen_Write | File::kOpen_SequentialWrite);
  if (!g_logFile) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "resource log '%s' cannot be created",
                      path ? path : "");
    return false;
  }
  return true;
}

void Rs_StopLog() {
  platform::thread::LockGuard lock(g_logLock);
  delete g_logFile;
  g_logFile = nullptr;
}

bool Rs_IsLogActive() {
  platform::thread::LockGuard lock(g_logLock);
  return g_logFile != nullptr;
}
