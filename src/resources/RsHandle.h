#pragma once
// Handles of resource instances and the keys of resource names. Code never keeps
// a resource pointer across frames: it keeps an RsRef<T> (which counts one
// reference on its instance) or an RsWeakRef<T> (which does not) and asks for the
// object when it needs it.
#include <cstddef>
#include <cstdint>

#include "core/HashTable.h"

class Rs_Descriptor;

// index * 16 + 1; any word with bit 0 clear is null.
using RsHandle = uint32_t;
constexpr RsHandle kRsNullHandle = 0xFFFFFFF0u;
constexpr bool RsHandleIsValid(RsHandle handle) { return (handle & 1u) != 0; }
constexpr uint32_t RsHandleIndex(RsHandle handle) { return handle >> 4; }
constexpr RsHandle RsHandleOf(uint32_t index) { return (index << 4) | 1u; }

// Load priorities, larger first.
using RsPriority = uint32_t;
constexpr RsPriority kRsPriority_Sync = 1000;  // every synchronous get or load; never cancelled
constexpr RsPriority kRsPriority_Relocalise = 100;  // requeues after a language change
constexpr RsPriority kRsPriority_Background = 50;   // this and below are background reads

// A name to look up with its type.
struct RsNameRequest {
  const char* name;
  const Rs_Descriptor* descriptor;
};

// The registry key of a resource name under one type: two independent hashes,
// both seeded with the type hash, of the normalised name.
struct RsNameKey {
  static constexpr size_t kBufferSize = 260;  // names are cut to 259 characters

  uint32_t fnv = 0;
  uint32_t murmur = 0;

  bool operator==(const RsNameKey& other) const {
    return fnv == other.fnv && murmur == other.murmur;
  }

  static RsNameKey Make(const char* name, const Rs_Descriptor* descriptor);
  // The key of a name already normalised.
  static RsNameKey FromNormalized(const char* normalized, size_t length, uint32_t typeHash);
  // Writes the normalised name into `out` (lower case, "/" separators, at most
  // 259 characters, extension cut unless `keepExtension`); returns its length.
  static size_t Normalize(const char* name, bool keepExtension, char (&out)[kBufferSize]);

  // The keys of up to kBatch names at once, each what Make gives; named[i] is false
  // (keys[i] untouched) for a request without a type or with no or an empty text.
  // Eight names go side by side in vector lanes where the processor has them and
  // `wide` allows it, else four at a time in plain registers. Any thread.
  static constexpr uint32_t kBatch = 8;
  static void MakeBatch(const RsNameRequest* requests, uint32_t count, RsNameKey* keys, bool* named,
                        bool wide = true);
};

template <>
struct Hash<RsNameKey> {
  static uint32_t Get(const RsNameKey& key) {
    const uint32_t m = 0x5BD1E995u;
    const uint32_t c = key.murmur * m;
    return (key.fnv * m) ^ (c >> 24) ^ c;
  }
};
