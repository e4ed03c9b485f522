#include "game/ResourceBuildStamp.h"

#include "core/BuildVersion.h"
#include "core/Log.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(ResourceBuildStamp, "class ResourceBuildStamp")

void ResourceBuildStamp::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ResourceBuildStamp, m_sourceChange, "SourceChange");
  REFLECT_MEMBER(list, ResourceBuildStamp, m_timeStamp, "TimeStamp");
  REFLECT_MEMBER(list, ResourceBuildStamp, m_info, "Info");
}

namespace {

RsObjectManager<ResourceBuildStamp> g_stampManager;
Rs_Descriptor g_stampDescriptor("ResourceBuildStamp", "RStmp", "Databuild timestamp",
                                uint32_t(sizeof(ResourceBuildStamp)), kRsCat_Interface, 0x0, 0, 0,
                                &g_stampManager);

ResourceBuildStamp& Current() {
  static ResourceBuildStamp stamp;
  return stamp;
}

}  // namespace

Rs_Descriptor* ResourceBuildStampDescriptor() { return &g_stampDescriptor; }

void RegisterResourceBuildStampType() {
  if (g_stampDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_stampDescriptor, &ResourceBuildStamp::GetAttributes,
                          &RsClassTextFunctions<ResourceBuildStamp>::Write,
                          &RsClassTextFunctions<ResourceBuildStamp>::Read);
}

const ResourceBuildStamp& CurrentBuildStamp() { return Current(); }

bool LoadBuildStamp() {
  if (g_stampDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex) return false;
  RsRef<ResourceBuildStamp> stamp;
  stamp.SetName("Stamp");
  const ResourceBuildStamp* loaded = stamp.IsNull() ? nullptr : stamp.Get();
  if (!loaded) return false;
  ResourceBuildStamp& current = Current();
  current.m_sourceChange = loaded->m_sourceChange;
  current.m_timeStamp = loaded->m_timeStamp;
  current.m_info = loaded->m_info;
  DataBuildVersion = current.m_sourceChange;
  return true;
}

void ResetBuildStamp() {
  ResourceBuildStamp& current = Current();
  current.m_sourceChange = 0;
  current.m_timeStamp = 0;
  current.m_info = String();
  DataBuildVersion = 0;
}
