#pragma once
// The "MeshEventData" resource: what a mesh effect event shows (a mesh) and how
// it moves, scales, colours and fades over its life, each as a curve over the
// event's time. Read from the text form of reflected data. Main thread.
#include "gfx/Mesh.h"
#include "reflect/Attribute.h"
#include "reflect/AttributeCurve.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

struct MeshEventData : Object {
  REFLECT_DECLARE_STRUCT(MeshEventData)

 public:
  // No mesh; offsets and custom values hold 0, scale, colour and transparency 1,
  // every time 0.
  MeshEventData();

  RsRef<Mesh> mesh;
  AttributeCurve offsetX, offsetY, offsetZ;
  AttributeCurve scale;
  AttributeCurve colorR, colorG, colorB;
  AttributeCurve transparency;
  AttributeCurve customScalar0, customScalar1, customScalar2, customScalar3;
  AttributeCurve customScalar4, customScalar5, customScalar6, customScalar7;
  float lifetime = 0.f;
  float eventLifetime = 0.f;
  float fadeInTime = 0.f;
  float fadeOutTime = 0.f;
};
DECLARE_CLASS_SPELLING(MeshEventData, "class MeshEventData");

// The type "MeshEventData" ("MshEv").
Rs_Descriptor* MeshEventDataDescriptor();
RS_DESCRIPTOR_OF(MeshEventData, MeshEventDataDescriptor());
// Registers the type (nothing when it is registered). Before the schemas are
// finalised.
void RegisterMeshEventDataType();
