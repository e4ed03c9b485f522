#pragma once
// The "ObjectData" resource type as code below the level library sees it:
// `RsRef<ObjectData>` over a declaration. The level library owns the class and
// hands the type its real manager when it registers it (RegisterObjectDataType);
// a program without it loads no object of the type, logged once.
#include "reflect/TypeSpelling.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"

class ObjectData;
DECLARE_TYPE_SPELLING(ObjectData, "class ObjectData");

Rs_Descriptor* ObjectDataDescriptor();
RS_DESCRIPTOR_OF(ObjectData, ObjectDataDescriptor());
