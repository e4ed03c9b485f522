#pragma once
// The "Material" and "MeshSet" resource types as code that only refers to them
// sees them: `RsRef<Material>` and `RsRef<MeshSet>` over declarations. The
// graphics library owns the classes and hands the types their real managers and
// text forms at start-up (InstallMaterialResourceType, InstallMeshSetResourceType);
// a program without graphics loads empty objects of them, logged once per type.
#include "reflect/TypeSpelling.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"

class Material;
class MeshSet;
DECLARE_TYPE_SPELLING(Material, "class Material");
DECLARE_TYPE_SPELLING(MeshSet, "class MeshSet");

Rs_Descriptor* MaterialDescriptor();
Rs_Descriptor* MeshSetDescriptor();
RS_DESCRIPTOR_OF(Material, MaterialDescriptor());
RS_DESCRIPTOR_OF(MeshSet, MeshSetDescriptor());

// Each enters its type in the registry (once); null when the registry is full.
// Start-up, main thread.
Rs_Descriptor* RegisterMaterialResourceType();
Rs_Descriptor* RegisterMeshSetResourceType();
