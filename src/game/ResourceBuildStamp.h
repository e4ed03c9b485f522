#pragma once
// The data build's stamp: the source change it was built from, when, and a line
// of text. A reflected record and the "ResourceBuildStamp" resource type, loaded
// from the resource named "Stamp" at start-up. Main thread.
#include <cstdint>

#include "core/String.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

struct ResourceBuildStamp : Object {
  REFLECT_DECLARE_STRUCT(ResourceBuildStamp)

 public:
  uint32_t m_sourceChange = 0;
  uint32_t m_timeStamp = 0;
  String m_info;
};
DECLARE_CLASS_SPELLING(ResourceBuildStamp, "class ResourceBuildStamp");

// The stamp's resource type; registered once by RegisterResourceBuildStampType.
Rs_Descriptor* ResourceBuildStampDescriptor();
RS_DESCRIPTOR_OF(ResourceBuildStamp, ResourceBuildStampDescriptor());
// Registers the type (nothing when it is registered). Before the schemas are
// finalised.
void RegisterResourceBuildStampType();

// The process's current build stamp: zeros and empty until one is loaded.
const ResourceBuildStamp& CurrentBuildStamp();
// Loads the resource "Stamp" now and waits; when it loads, its values become the
// current stamp and the data build version scripts read. False, with the stamp
// left as it was, when there is no such resource.
bool LoadBuildStamp();
// Back to zeros (take-down, tests).
void ResetBuildStamp();
