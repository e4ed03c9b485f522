#pragma once
// The byte cursor and appender of the munged mesh and instance files. Every value
// is read through a bounds check; the first refusal is kept as the error text (with
// the place the caller set) so the loader logs it once. Files are written in either
// byte order; a reader takes the order from the file's leading tag.
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "core/String.h"

class MeshReader {
 public:
  MeshReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // Reads the leading tag in either byte order and keeps the order it matched.
  bool StartTag(uint32_t tag, const char* what);
  bool U32(uint32_t* v);
  bool U16(uint16_t* v);
  bool U8(uint8_t* v);
  bool F32(float* v);
  // Three floats, all finite, or an error naming `what`.
  bool FiniteVec3(float* v, const char* what);
  // The next n bytes in place; null (error) when fewer remain.
  const uint8_t* Bytes(size_t n);
  // Reads a length-prefixed string, keeping at most 255 characters and skipping
  // the rest; false when the bytes run out.
  bool ReadString(char (&buffer)[256]);
  // A count of records of at least `minBytes` each that the rest of the file can
  // hold, or an error naming `what`.
  bool Count(uint32_t* n, uint32_t minBytes, const char* what);

  // Records the first error (printf form) after the current place; always false.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetPlace(const char* place) { m_place = place; }
  const String& Error() const { return m_error; }
  bool Swapped() const { return m_swap; }
  size_t Position() const { return m_position; }
  size_t Remaining() const { return m_size - m_position; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
  bool m_swap = false;
  const char* m_place = "";
  String m_error;
};

class MeshWriter {
 public:
  MeshWriter(Array<uint8_t>* out, bool bigEndian) : m_out(out), m_swap(bigEndian) {}
  void U32(uint32_t v);
  void U16(uint16_t v);
  void U8(uint8_t v) { m_out->Add(v); }
  void F32(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    U32(bits);
  }
  void Vec3(const float* v) {
    for (int k = 0; k < 3; ++k) F32(v[k]);
  }
  void Bytes(const void* data, uint32_t n) { m_out->Append(static_cast<const uint8_t*>(data), n); }
  // Length with the terminator, then the text; null writes the length 0.
  void WriteString(const char* text);
  bool Swapped() const { return m_swap; }

 private:
  Array<uint8_t>* m_out;
  bool m_swap;
};

// File tags, compared as numbers after the byte order is fixed.
constexpr uint32_t kTagMesh = 0x6D657368;         // "mesh"
constexpr uint32_t kTagMaterials = 0x6D74726C;    // "mtrl"
constexpr uint32_t kTagSubMesh = 0x73627374;      // "sbst"
constexpr uint32_t kTagVertexBlock = 0x44585642;  // "DXVB"
constexpr uint32_t kTagIndexBlock = 0x44584942;   // "DXIB"

struct RsReadBuffers;

// The read buffer of a mesh or instance file: one block of the object's size (the
// loader's -1 asks for none), and its release. Both managers read this way.
void AllocMeshReadBuffer(int32_t objectSize, RsReadBuffers* out);
void FreeMeshReadBuffers(RsReadBuffers* buffers);
