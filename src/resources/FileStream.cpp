/*
 * Adapts a File to the Stream interface, turning negative file results into a count of 0 plus the
 * error flag.
 */
#include "resources/FileStream.h"

#include "resources/File.h"

FileStream::~FileStream() {
  if (m_ownsFile) delete m_file;
}

const char* FileStream::GetName() const { return m_file->GetName(); }

uint32_t FileReader::Transfer(void* buffer, uint32_t count) {
  if (!buffer) {
    if (m_file->Seek(count, File::kSeek_Current) < 0) {
      m_error = 1;
      return 0;
    }
    return count;
  }
  const int32_t moved = m_file->Read(buffer, count);
  // A short read is an error too: asked for 8 and given 5, it returns 5 and sets m_error.
  if (moved < 0 || uint32_t(moved) != count) m_error = 1;
  return moved < 0 ? 0 : uint32_t(moved);
}

uint32_t FileWriter::Transfer(void* buffer, uint32_t count) {
  if (!buffer) {
    m_file->Seek(count, File::kSeek_Current);
    return count;
  }
  const int32_t moved = m_file->Write(buffer, count);
  // As in the reader, a partial write returns its count with m_error set.
  if (moved < 0 || uint32_t(moved) != count) m_error = 1;
  return moved < 0 ? 0 : uint32_t(moved);
}
