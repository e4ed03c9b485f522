/*
 * Reads the bytes of a clump file into flat tables that refer to one another by index. Parse walks
 * the bytes front to back with a SpanReader and checks a table's indices against the tables read
 * before it, so what is stored is already in range. A clump holds a slice of the run table, and a
 * run word holds a first record and a length. Parse clears the tables before it starts and again
 * when it refuses the input, so nothing half-read stays behind.
 */
#include "resources/Rs_ClumpFile.h"

#include <cstring>

#include "core/Log.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Bounds-checked big-endian reads; every failure leaves the reader stopped.
class SpanReader {
 public:
  SpanReader(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}

  size_t Remaining() const { return size_t(m_end - m_at); }
  bool U8(uint32_t* v) {
    if (Remaining() < 1) return false;
    *v = *m_at++;
    return true;
  }
  bool U32(uint32_t* v) {
    // A short read fails before the position moves, so the output keeps its old value.
    if (Remaining() < 4) return false;
    *v = uint32_t(m_at[0]) << 24 | uint32_t(m_at[1]) << 16 | uint32_t(m_at[2]) << 8 | m_at[3];
    m_at += 4;
    return true;
  }
  // A zero-terminated string; false when the terminator is missing.
  bool String(const char** s, size_t* length) {
    // The search is limited to the bytes left, so a missing terminator cannot lead it past the
    // end.
    const void* zero = std::memchr(m_at, 0, Remaining());
    if (!zero) return false;
    *s = reinterpret_cast<const char*>(m_at);
    *length = size_t(static_cast<const uint8_t*>(zero) - m_at);
    // Steps over the terminator too: for "ab" the length is 2 and the position moves by 3.
    m_at += *length + 1;
    return true;
  }
  // Makes no check of its own; the caller must know that n bytes remain.
  void Skip(size_t n) { m_at += n; }
  const uint8_t* At() const { return m_at; }

 private:
  const uint8_t* m_at;
  const uint8_t* m_end;
};

}  // namespace

Rs_ClumpFile::Rs_ClumpFile()
    : m_nameBytes(kMem_RsrcClump),
      m_nameOffsets(kMem_RsrcClump),
      m_records(kMem_RsrcClump),
      m_clumps(kMem_RsrcClump),
      m_runs(kMem_RsrcClump) {}

void Rs_ClumpFile::Clear() {
  m_nameBytes.Free();
  m_nameOffsets.Free();
  m_records.Free();
  m_clumps.Free();
  m_runs.Free();
  // The count has to go with the tables, because Parse adds to it record by record.
  m_placeholders = 0;
}

bool Rs_ClumpFile::Parse(const uint8_t* data, size_t size, const Rs_DescriptorRegistry& registry,
                         const char* fileName) {
  Clear();
  SpanReader in(data, size);
  const char* problem = nullptr;
  // Notes the reason and returns false, so a check can refuse in one statement; the text is logged
  // once parse has returned.
  auto fail = [&](const char* what) {
    problem = what;
    return false;
  };

  // The type count and a record's type index are single bytes, so 256 slots cover any value they
  // can take.
  const Rs_Descriptor* types[256] = {};
  const char* typeNames[256] = {};
  const char* firstUnknown = nullptr;
  uint32_t typeCount = 0;
  uint32_t nameCount = 0, recordCount = 0, clumpCount = 0;
  const auto parse = [&]() -> bool {
    // The prefix is optional: without these three bytes the type table starts at byte 0.
    if (size >= 3 && data[0] == 0 && data[1] == '~' && data[2] == 'k') {
      if (size < 4) return fail("truncated prefix");
      in.Skip(4);
    }
    if (!in.U8(&typeCount)) return fail("truncated type table");
    for (uint32_t i = 0; i < typeCount; ++i) {
      const char* name;
      size_t length;
      if (!in.String(&name, &length)) return fail("truncated type table");
      typeNames[i] = name;
      // An unregistered name gives null, which is no error by itself; it counts once a record uses
      // the type.
      types[i] = registry.FindByName(name);
    }

    // Every count is checked against the bytes left before anything is allocated.
    if (!in.U32(&nameCount) || nameCount > in.Remaining()) return fail("truncated name table");
    const uint8_t* namesBegin = in.At();
    for (uint32_t i = 0; i < nameCount; ++i) {
      const char* name;
      size_t length;
      if (!in.String(&name, &length)) return fail("truncated name table");
    }
    const size_t nameBytes = size_t(in.At() - namesBegin);
    if (nameBytes > Array<char>::kMaxCount || nameCount > Array<uint32_t>::kMaxCount)
      return fail("name table too large");
    m_nameBytes.SetCapacityExact(uint32_t(nameBytes));
    m_nameBytes.Append(reinterpret_cast<const char*>(namesBegin), uint32_t(nameBytes));
    m_nameOffsets.SetCapacityExact(nameCount);
    // The pass above proved that nameCount terminators are present, so strlen stays inside the
    // copy. The names "ab" and "c" get the offsets 0 and 3.
    for (uint32_t i = 0, at = 0; i < nameCount; ++i) {
      m_nameOffsets.Add(at);
      at += uint32_t(std::strlen(m_nameBytes.Data() + at)) + 1;
    }

    // A record takes 5 bytes, four for the name index and one for the type, so 12 bytes left allow
    // at most 2 records.
    if (!in.U32(&recordCount) || recordCount > in.Remaining() / 5 ||
        recordCount > Array<Rs_ClumpRecord>::kMaxCount)
      return fail("truncated resource records");
    m_records.SetCapacityExact(recordCount);
    for (uint32_t i = 0; i < recordCount; ++i) {
      uint32_t nameIndex = 0, typeIndex = 0;  // the count check above leaves room for both
      in.U32(&nameIndex);
      in.U8(&typeIndex);
      if (nameIndex >= nameCount) return fail("resource record names past the name table");
      if (typeIndex >= typeCount) return fail("resource record's type is past the type table");
      if (!types[typeIndex]) {
        if (!firstUnknown) firstUnknown = typeNames[typeIndex];
        ++m_placeholders;
      }
      m_records.Add({nameIndex, types[typeIndex]});
    }

    if (!in.U32(&clumpCount) || clumpCount > in.Remaining() / 8 ||
        clumpCount > Array<Rs_ClumpEntry>::kMaxCount)
      return fail("truncated clump table");
    m_clumps.SetCapacityExact(clumpCount);
    for (uint32_t i = 0; i < clumpCount; ++i) {
      uint32_t nameIndex, runCount;
      // Once the run count passes, the reads of the run words below cannot fail.
      if (!in.U32(&nameIndex) || !in.U32(&runCount) || runCount > in.Remaining() / 4)
        return fail("truncated clump table");
      if (nameIndex >= nameCount) return fail("clump names past the name table");
      // Added in 64 bits, since two 32-bit counts could wrap and slip under the limit.
      if (m_runs.Count() + uint64_t(runCount) > Array<uint32_t>::kMaxCount)
        return fail("clump table too large");
      Rs_ClumpEntry clump{nameIndex, m_runs.Count(), runCount, 0};
      for (uint32_t r = 0; r < runCount; ++r) {
        uint32_t run = 0;
        in.U32(&run);
        // The run 0x00000503 has length 3 and start 5, so it names records 5, 6 and 7 and needs a
        // recordCount of at least 8.
        const uint32_t length = RunLength(run);
        // An empty run names no record, whatever its start.
        if (length != 0 && uint64_t(RunStart(run)) + length > recordCount)
          return fail("clump run past the resource records");
        // A run adds at most 255, so checking after each one catches the limit long before the sum
        // could wrap.
        clump.memberCount += length;
        if (clump.memberCount > kMaxMembers) return fail("clump with too many members");
        m_runs.Add(run);
      }
      m_clumps.Add(clump);
    }
    return true;
  };

  if (!parse()) {
    LOG_ERROR(kLogCh_Rsrc, "'%s': refused: %s", fileName, problem);
    Clear();
    return false;
  }
  if (in.Remaining() != 0)
    LOG_WARN(kLogCh_Rsrc, "'%s': %zu bytes after the clump table ignored", fileName,
             in.Remaining());
  if (m_placeholders != 0)
    LOG_WARN(kLogCh_Rsrc,
             "'%s': %u resource records of unknown types (first '%s') kept without a type",
             fileName, m_placeholders, firstUnknown);
  return true;
}
