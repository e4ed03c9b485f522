/*
 * Declares which members of a fur layer are reflected and under which names.
 */
#include "world/fur/Layer.h"

#include "reflect/MathText.h"

REFLECT_DEFINE_STRUCT(Layer, "struct Layer")

void Layer::DeclareAttributes(AttributeList& list) {
  // The quoted names tie text data to the members, so a C++ member can be renamed freely while a
  // changed string no longer matches existing data. They don't simply follow the member names:
  // lodFadeRange is "LODFadeRange". A new member stays out of the reflected data until it gets a
  // line here.
  REFLECT_MEMBER(list, Layer, densityTexture, "DensityTexture");
  REFLECT_MEMBER(list, Layer, material, "Material");
  REFLECT_MEMBER(list, Layer, doubleSided, "DoubleSided");
  REFLECT_MEMBER(list, Layer, density, "Density");
  REFLECT_MEMBER(list, Layer, baseOffset, "BaseOffset");
  REFLECT_MEMBER(list, Layer, baseLength, "BaseLength");
  REFLECT_MEMBER(list, Layer, baseWidth, "BaseWidth");
  REFLECT_MEMBER(list, Layer, primaryDirection, "PrimaryDirection");
  REFLECT_MEMBER(list, Layer, secondaryDirection, "SecondaryDirection");
  REFLECT_MEMBER(list, Layer, rotation, "Rotation");
  REFLECT_MEMBER(list, Layer, forceScale, "ForceScale");
  REFLECT_MEMBER(list, Layer, furVelocityScale, "FurVelocityScale");
  REFLECT_MEMBER(list, Layer, curvatureScale, "CurvatureScale");
  REFLECT_MEMBER(list, Layer, curvatureLimits, "CurvatureLimits");
  REFLECT_MEMBER(list, Layer, basePuff, "BasePuff");
  REFLECT_MEMBER(list, Layer, randomPuff, "RandomPuff");
  REFLECT_MEMBER(list, Layer, depthScale, "DepthScale");
  REFLECT_MEMBER(list, Layer, randomScale, "RandomScale");
  REFLECT_MEMBER(list, Layer, randomSeed, "RandomSeed");
  REFLECT_MEMBER(list, Layer, lodFadeRange, "LODFadeRange");
  REFLECT_MEMBER(list, Layer, lodStrandRate, "LODStrandRate");
}
