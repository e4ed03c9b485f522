/*
 * Holds the state that containers share, a copied path and one word packing the base index with
 * three flags, and builds an entry's object through its type's manager. EnsureRegistered runs the
 * container's own Register, which records its index range through SetBaseIndex. Construct adds the
 * local index to that base to find the instance it fills, so registration has to come first.
 */
#include "resources/RsFile.h"

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

RsFile::RsFile(const char* path, uint32_t initialFlags)
    : m_path(StrDup(path, kMem_RsrcPaths)), m_flags(initialFlags) {}

RsFile::~RsFile() { MemoryManager::Instance().Free(m_path); }

bool RsFile::EnsureRegistered() {
  if (IsRegistered()) return true;
  // A new attempt forgets an earlier load failure, even if registering fails again.
  m_flags &= ~kFlag_CannotLoad;
  const bool ok = Register();
  if (ok) m_flags |= kFlag_Registered;
  else m_flags &= ~kFlag_Registered;
  return ok;
}

void RsFile::SetCannotLoad(bool cannot) {
  if (cannot) m_flags |= kFlag_CannotLoad;
  else m_flags &= ~kFlag_CannotLoad;
}

void RsFile::SetBaseIndex(uint32_t baseIndex, int32_t sortId) {
  // The flags in bits 29-31 survive: 0x9FFFFFFF with base 0x40 becomes 0x80000040.
  m_flags = (m_flags & ~kBaseIndexMask) | (baseIndex & kBaseIndexMask);
  m_sortId = sortId != -1 ? sortId : int32_t(baseIndex & kBaseIndexMask);
}

bool RsFile::GetBuiltPath(String* out) {
  out->Free();
  return false;
}

void RsFile::GetCachePath(String* out, const Rs_Descriptor*) { out->Free(); }

namespace {
thread_local uint32_t t_constructing = ~0u;
}  // namespace

uint32_t Rs_ConstructingIndex() { return t_constructing; }

bool RsFile::Construct(int32_t localIndex, const Rs_Descriptor* descriptor,
                       const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                       MemFile* header) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!descriptor || !descriptor->GetManager() || !instances) return false;
  // A crash while building names the resource.
  char context[128];
  const char* name = GetResourceName(localIndex);
  const int depth = CrashContextStack::Depth();
  FormatTemp(context, "Construct %s (%s)", descriptor->GetName(), name ? name : "");
  // Building one object may construct another on this thread, so the outer index is kept and put
  // back afterwards.
  const uint32_t outer = t_constructing;
  t_constructing = GetBaseIndex() + uint32_t(localIndex);
  void* object = descriptor->GetManager()->ConstructObject(nullptr, descriptor, readInfo, outValue,
                                                           data, this, header);
  t_constructing = outer;
  // Popping only when the stack has grown leaves a caller's entry in place.
  if (CrashContextStack::Depth() > depth) CrashContextStack::Pop();
  if (!object) return false;
  instances->SetObject(GetBaseIndex() + uint32_t(localIndex), object);
  return true;
}
