#pragma once
// MD5 digest (RFC 1321) with the usual three steps. A context belongs to one thread.
#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t bits[2];  // message bits so far, low word first
  uint32_t state[4];
  uint8_t block[64];  // input waiting for a whole block

  void Init();
  void Update(const void* data, size_t length);
  // Pads, writes the 16-byte digest and leaves the context to be initialised again.
  void Final(uint8_t (&digest)[16]);
};
