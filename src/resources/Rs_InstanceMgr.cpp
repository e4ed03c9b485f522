#include "resources/Rs_InstanceMgr.h"

#include <cstring>

#include "core/Log.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_IoMgr.h"

std::atomic<Rs_InstanceMgr*> Rs_InstanceMgr::s_instance{nullptr};

Rs_InstanceMgr::Rs_InstanceMgr()
    : m_reserve(size_t(kMaxEntries) * sizeof(Rs_InstanceEntry), kMem_RsrcSystem) {
  if (!m_reserve.Commit(m_reserve.ReservedSize()))
    FatalError("cannot commit the resource instance table");
  m_entries = static_cast<Rs_InstanceEntry*>(m_reserve.Base());
  memset(static_cast<void*>(m_entries), 0, m_reserve.ReservedSize());
  m_files.Add(nullptr);  // slot 0: no file
  m_cache = new (kMem_RsrcSystem) Rs_CacheMgr;
  m_io = new (kMem_RsrcSystem) Rs_IoMgr(this, m_cache);
  Rs_InstanceMgr* none = nullptr;
  s_instance.compare_exchange_strong(none, this, std::memory_order_acq_rel);
}

Rs_InstanceMgr::~Rs_InstanceMgr() {
  Rs_InstanceMgr* self = this;
  s_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  delete m_io;
  delete m_cache;
  ClearNameStore();
}
