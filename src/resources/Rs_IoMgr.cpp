#include "resources/Rs_IoMgr.h"

#include "core/SlabPool.h"

std::atomic<int32_t> Rs_IoMgr::s_queuedExternalReads{0};

Rs_IoMgr::Rs_IoMgr(Rs_InstanceMgr* instances, Rs_CacheMgr* cache)
    : m_instances(instances), m_cache(cache) {
  m_reclaim.m_key = IOR_Key(0x60000000u) << 32;
  m_reclaim.m_device = 1;
  m_reclaim.m_priority = 0xFFFFFFFFu;
  m_slab = new (kMem_RsrcSystem) SlabPool(kSlabBlockSize, true, 4, "Asset Construction");
}

Rs_IoMgr::~Rs_IoMgr() {
  for (Array<BucketEntry>* bucket : m_buckets) delete bucket;
  delete m_slab;
}
