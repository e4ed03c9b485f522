#pragma once
// The "Texture" resource type as the code that only refers to textures sees it:
// `RsRef<Texture>` over a declaration. The graphics library owns the class and
// hands the type its real manager at start-up (InstallTextureResourceType); a
// program without graphics loads empty objects of it, logged once.
#include "resources/RsRef.h"
#include "reflect/TypeSpelling.h"
#include "resources/Rs_Descriptor.h"

class Texture;
// Declared here: code that sees only the declaration still spells its references.
DECLARE_TYPE_SPELLING(Texture, "class Texture");

Rs_Descriptor* TextureDescriptor();
RS_DESCRIPTOR_OF(Texture, TextureDescriptor());

// Enters the type in the registry (once); null when the registry is full.
Rs_Descriptor* RegisterTextureResourceType();
