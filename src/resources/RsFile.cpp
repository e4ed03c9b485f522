#include "resources/RsFile.h"

#include "core/MemoryManager.h"
#include "core/String.h"

RsFile::RsFile(const char* path, uint32_t initialFlags)
    : m_path(StrDup(path, kMem_RsrcPaths)), m_flags(initialFlags) {}

RsFile::~RsFile() { MemoryManager::Instance().Free(m_path); }

bool RsFile::EnsureRegistered() {
  if (IsRegistered()) return true;
  m_flags &= ~kFlag_CannotLoad;
  const bool ok = Register();
  if (ok)
    m_flags |= kFlag_Registered;
  else
    m_flags &= ~kFlag_Registered;
  return ok;
}

void RsFile::SetCannotLoad(bool cannot) {
  if (cannot)
    m_flags |= kFlag_CannotLoad;
  else
    m_flags &= ~kFlag_CannotLoad;
}

void RsFile::SetBaseIndex(uint32_t baseIndex, int32_t sortId) {
  m_flags = (m_flags & ~kBaseIndexMask) | (baseIndex & kBaseIndexMask);
  m_sortId = sortId != -1 ? sortId : int32_t(baseIndex & kBaseIndexMask);
}

bool RsFile::GetBuiltPath(String* out) {
  out->Free();
  return false;
}

void RsFile::GetCachePath(String* out, const Rs_Descriptor*) { out->Free(); }
