// Name keys, registration of a file's names, the shared operations of resource
// references, and the resource log.
#include <immintrin.h>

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

// Sixteen characters folded at once: letters to lower case, backslashes to slashes.
inline __m128i NormalizedChunk(__m128i v) {
  // 'A'..'Z' moved to the bottom of the signed range: one signed compare finds them.
  const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(char(0x80 - 'A'))),
                                       _mm_set1_epi8(char(0x80 + 26)));
  const __m128i separator = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8('a' - 'A')));
  return _mm_or_si128(_mm_andnot_si128(separator, v), _mm_and_si128(separator, _mm_set1_epi8('/')));
}

// Normalises the name into out[0, n) (n its length, at most 259; out has room for
// max(n, 16) bytes) and returns the length without the extension, unless kept.
// Sixteen characters a step, the last step overlapping the one before: a byte at
// a time, this was a third of a bulk lookup. Only the name's own bytes are read.
inline size_t NormalizeInto(const char* name, bool keepExtension, char* out) {
  const size_t n = strnlen(name, RsNameKey::kBufferSize - 1);
  const auto fold = [&](const char* from, size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                     NormalizedChunk(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))));
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) fold(name + i, i);
  if (i < n) {
    if (n >= 16) {
      fold(name + n - 16, n - 16);
    } else {
      alignas(16) char shortName[16] = {};  // zeros past the end: no dots, no separators
      memcpy(shortName, name, n);
      fold(shortName, 0);
    }
  }
  if (keepExtension) return n;
  // The last dot, unless a separator follows it (then it belongs to a folder),
  // sixteen characters at a time from the end: the file name's own chunk decides
  // for almost every name. A chunk that overlaps the one after it sees again only
  // characters that were neither.
  for (size_t end = n; end > 0;) {
    const size_t at = end >= 16 ? end - 16 : 0;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + at));
    const uint32_t dots = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const uint32_t separators = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    // No character is both, so the mask with the higher top bit is the larger:
    // a dot is last when its mask is above the separators'.
    if (dots | separators) return dots > separators ? at + 31 - __builtin_clz(dots) : n;
    end = at;
  }
  return n;
}

}  // namespace

size_t RsNameKey::Normalize(const char* name, bool keepExtension, char (&out)[kBufferSize]) {
  const size_t n = NormalizeInto(name, keepExtension, out);
  out[n] = 0;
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

namespace {

bool Named(const RsNameRequest& r) { return r.name && *r.name && r.descriptor; }
bool KeepsExtension(const Rs_Descriptor* d) { return (d->GetFlags() & kRsFlag_KeepExtension) != 0; }

// Lane l's seed and normalised text; an unused or unnamed lane is empty with seed 0.
size_t StartLane(const RsNameRequest* requests, uint32_t l, uint32_t lanes, char* text,
                 uint32_t* seed, bool* named) {
  *seed = 0;
  if (l >= lanes) return 0;
  const RsNameRequest& r = requests[l];
  named[l] = Named(r);
  if (!named[l]) return 0;
  *seed = r.descriptor->GetTypeHash();
  return NormalizeInto(r.name, KeepsExtension(r.descriptor), text);
}

// The keys of up to four names in plain registers. A name's FNV is a chain of
// dependent multiplies, one a byte, which leaves the processor idle between
// steps; the other names' chains fill those gaps.
void MakeFour(const RsNameRequest* requests, uint32_t lanes, RsNameKey* keys, bool* named) {
  constexpr uint32_t kLanes = 4;
  char text[kLanes][RsNameKey::kBufferSize];
  size_t length[kLanes];
  uint32_t seed[kLanes];
  uint32_t fnv[kLanes];
  size_t common = RsNameKey::kBufferSize;
  for (uint32_t l = 0; l < kLanes; ++l) {
    length[l] = StartLane(requests, l, lanes, text[l], &seed[l], named);
    fnv[l] = seed[l];
    if (length[l] < common) common = length[l];
  }
  for (size_t i = 0; i < common; ++i)
    for (uint32_t l = 0; l < kLanes; ++l)
      fnv[l] = (fnv[l] ^ uint32_t(int32_t(int8_t(text[l][i])))) * kFnvPrime;
  for (uint32_t l = 0; l < lanes; ++l) {
    if (!named[l]) continue;
    for (size_t i = common; i < length[l]; ++i)
      fnv[l] = (fnv[l] ^ uint32_t(int32_t(int8_t(text[l][i])))) * kFnvPrime;
    keys[l].fnv = FinishStringHash(fnv[l]);
    keys[l].murmur = MurmurHash2(length[l], text[l], seed[l]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define RS_WIDE_KEYS 1

#define RS_AVX2 __attribute__((target("avx2")))

RS_AVX2 inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
RS_AVX2 inline __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
RS_AVX2 inline __m256i Splat(uint32_t v) { return _mm256_set1_epi32(int32_t(v)); }
// Lanes whose length is above `at`, as all-ones words.
RS_AVX2 inline __m256i Above(__m256i length, size_t at) {
  return _mm256_cmpgt_epi32(length, Splat(uint32_t(at)));
}
// Sixteen bytes of lane l in the low half, of lane l + 4 in the high half.
RS_AVX2 inline __m256i RowPair(const char* low, const char* high) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                             reinterpret_cast<const __m128i*>(low));
}
// Byte `b` of each word, sign-extended as the name hash takes it.
template <int b>
RS_AVX2 inline __m256i ByteOf(__m256i words) {
  if constexpr (b == 3) return _mm256_srai_epi32(words, 24);
  else return _mm256_srai_epi32(_mm256_slli_epi32(words, 24 - 8 * b), 24);
}
template <int b>
RS_AVX2 inline __m256i FnvStep(__m256i h, __m256i words) {
  return Mul(Xor(h, ByteOf<b>(words)), Splat(kFnvPrime));
}
template <int b>
RS_AVX2 inline __m256i FnvStepIf(__m256i h, __m256i words, __m256i length, size_t at) {
  return _mm256_blendv_epi8(h, FnvStep<b>(h, words), Above(length, at + b));
}

// The keys of eight names, one name a vector lane: both hashes of all eight run
// in one pass over their normalised texts, four bytes at a time. Each lane's text
// is read as little-endian words, which is how MurmurHash2 takes it; FNV takes the
// word's bytes in order. Lanes past a name's end keep their hash.
RS_AVX2 void MakeEight(const RsNameRequest* requests, uint32_t lanes, RsNameKey* keys,
                       bool* named) {
  constexpr uint32_t kLanes = 8;
  // Room for a name and sixteen zeros past its kept length, so a word that holds
  // the last bytes of a name holds zeros after them, as MurmurHash2's tail reads it.
  constexpr size_t kRow = 288;
  alignas(32) char rows[kLanes][kRow];
  alignas(32) uint32_t length[kLanes];
  alignas(32) uint32_t seed[kLanes];
  uint32_t shortest = RsNameKey::kBufferSize;
  uint32_t longest = 0;
  for (uint32_t l = 0; l < kLanes; ++l) {
    length[l] = uint32_t(StartLane(requests, l, lanes, rows[l], &seed[l], named));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[l] + length[l]), _mm_setzero_si128());
    shortest = length[l] < shortest ? length[l] : shortest;
    longest = length[l] > longest ? length[l] : longest;
  }
  const __m256i len = _mm256_load_si256(reinterpret_cast<const __m256i*>(length));
  const __m256i m = Splat(0x5BD1E995u);
  __m256i fnv = _mm256_load_si256(reinterpret_cast<const __m256i*>(seed));
  __m256i murmur = Xor(fnv, len);
  for (size_t at16 = 0; at16 < longest; at16 += 16) {
    // Sixteen bytes of each lane, turned into four vectors of one word a lane.
    const __m256i r0 = RowPair(rows[0] + at16, rows[4] + at16);
    const __m256i r1 = RowPair(rows[1] + at16, rows[5] + at16);
    const __m256i r2 = RowPair(rows[2] + at16, rows[6] + at16);
    const __m256i r3 = RowPair(rows[3] + at16, rows[7] + at16);
    const __m256i a0 = _mm256_unpacklo_epi32(r0, r1), a1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i a2 = _mm256_unpacklo_epi32(r2, r3), a3 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i words[4] = {_mm256_unpacklo_epi64(a0, a2), _mm256_unpackhi_epi64(a0, a2),
                              _mm256_unpacklo_epi64(a1, a3), _mm256_unpackhi_epi64(a1, a3)};
    for (size_t w = 0; w < 4; ++w) {
      const size_t at = at16 + 4 * w;
      if (at >= longest) break;
      const __m256i d = words[w];
      // MurmurHash2: a whole word, or the tail of one to three bytes, or nothing.
      __m256i k = Mul(d, m);
      k = Mul(Xor(k, _mm256_srli_epi32(k, 24)), m);
      const __m256i whole = Above(len, at + 3);
      const __m256i tail = _mm256_andnot_si256(whole, Above(len, at));
      murmur = _mm256_blendv_epi8(murmur, Xor(Mul(murmur, m), k), whole);
      murmur = _mm256_blendv_epi8(murmur, Mul(Xor(murmur, d), m), tail);
      if (at + 4 <= shortest) {
        fnv = FnvStep<0>(fnv, d);
        fnv = FnvStep<1>(fnv, d);
        fnv = FnvStep<2>(fnv, d);
        fnv = FnvStep<3>(fnv, d);
      } else {
        fnv = FnvStepIf<0>(fnv, d, len, at);
        fnv = FnvStepIf<1>(fnv, d, len, at);
        fnv = FnvStepIf<2>(fnv, d, len, at);
        fnv = FnvStepIf<3>(fnv, d, len, at);
      }
    }
  }
  // FinishStringHash and MurmurHash2's last mix, lane by lane.
  fnv = Mul(fnv, Splat(8193u));
  fnv = Xor(fnv, _mm256_srli_epi32(fnv, 7));
  fnv = Mul(fnv, Splat(9u));
  fnv = Xor(fnv, _mm256_srli_epi32(fnv, 17));
  fnv = Mul(fnv, Splat(33u));
  murmur = Xor(murmur, _mm256_srli_epi32(murmur, 13));
  murmur = Mul(murmur, m);
  murmur = Xor(murmur, _mm256_srli_epi32(murmur, 15));
  alignas(32) uint32_t fnvOut[kLanes];
  alignas(32) uint32_t murmurOut[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(fnvOut), fnv);
  _mm256_store_si256(reinterpret_cast<__m256i*>(murmurOut), murmur);
  for (uint32_t l = 0; l < lanes; ++l) {
    keys[l].fnv = fnvOut[l];
    keys[l].murmur = murmurOut[l];
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#undef RS_AVX2
#endif

}  // namespace

void RsNameKey::MakeBatch(const RsNameRequest* requests, uint32_t count, RsNameKey* keys,
                          bool* named, bool wide) {
  if (count > kBatch) count = kBatch;
#ifdef RS_WIDE_KEYS
  if (wide && HasAvx2()) {
    MakeEight(requests, count, keys, named);
    return;
  }
#else
  (void)wide;
#endif
  MakeFour(requests, count < 4 ? count : 4, keys, named);
  if (count > 4) MakeFour(requests + 4, count - 4, keys + 4, named + 4);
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
