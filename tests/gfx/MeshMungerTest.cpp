// Munge-time mesh data: bounds of every piece, the palette's largest entry, box
// unions, and the type that has no stored form of its own.
#include "gfx/MeshMunger.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gfx/GraphicsManager.h"

namespace mesh_munger_test {
namespace {

// Only the position is set; the other vertex fields stay zero from the value initialisation and no
// indices are added, so such a piece suits tests that don't need triangles.
MeshMungePiece* Piece(std::initializer_list<vec3> points, std::initializer_list<uint8_t> palette) {
  auto* piece = new MeshMungePiece();
  for (const vec3& p : points) {
    MungeVertex v{};
    v.position = p;
    piece->vertices.Add(v);
  }
  for (uint8_t b : palette) piece->palette.Add(b);
  return piece;
}

TEST(MeshMungerTest, BoundsCoverEveryPieceAndTheSphereIsTheBoxs) {
  MeshMunger munger;
  Box3 box;
  Sphere sphere;
  munger.ComputeBounds(&box, &sphere);
  EXPECT_EQ(box.max.x, 0.0f);
  EXPECT_EQ(sphere.radius, 0.0f);
  // With no pieces the zeros go to the two arguments; the munger's own box member still reads -0.5
  // here.
  EXPECT_EQ(munger.box.min.x, -0.5f);
  munger.pieces.Add(Piece({{1, 2, 3}, {-1, 0, 3}}, {}));
  munger.pieces.Add(Piece({{1, 4, 5}}, {}));
  munger.ComputeBounds(&box, &sphere);
  EXPECT_EQ(box.min.x, -1.0f);
  EXPECT_EQ(box.min.y, 0.0f);
  EXPECT_EQ(box.max.y, 4.0f);
  EXPECT_EQ(box.max.z, 5.0f);
  EXPECT_EQ(sphere.centre.y, 2.0f);
  // The joint box runs from (-1, 0, 3) to (1, 4, 5), so its half extents are 1, 2 and 1 and the
  // radius reaches from the centre to a corner.
  EXPECT_FLOAT_EQ(sphere.radius, std::sqrt(1.0f + 4.0f + 1.0f));
}

TEST(MeshMungerTest, TheLargestPaletteEntryIsOverAllPieces) {
  MeshMunger munger;
  // -1 stands for no entry at all, which keeps it apart from a palette whose largest entry is 0.
  EXPECT_EQ(munger.GetMaxPaletteEntry(), -1);
  munger.pieces.Add(Piece({}, {}));
  EXPECT_EQ(munger.GetMaxPaletteEntry(), -1);
  munger.pieces.Add(Piece({}, {3, 200, 7}));
  // 255 is the top of uint8_t; compared as a signed byte it would count as -1 and lose to the 7 of
  // the other piece.
  munger.pieces.Add(Piece({}, {0, 255}));
  EXPECT_EQ(munger.GetMaxPaletteEntry(), 255);
}

TEST(MeshMungerTest, BoxUnionTakesTheOuterCorners) {
  // Neither box contains the other, so each corner of the result must mix components: min.x comes
  // from the second box and min.y from the first.
  const Box3 u = BoundingBoxUnion({{0, -1, 2}, {1, 1, 3}}, {{-2, 0, 0}, {0.5f, 4, 2.5f}});
  EXPECT_EQ(u.min.x, -2.0f);
  EXPECT_EQ(u.min.y, -1.0f);
  EXPECT_EQ(u.min.z, 0.0f);
  EXPECT_EQ(u.max.x, 1.0f);
  EXPECT_EQ(u.max.y, 4.0f);
  EXPECT_EQ(u.max.z, 3.0f);
}

TEST(MeshMungerTest, TheTypeMakesEmptyObjectsAndReadsNone) {
  RegisterGraphicsTypes();
  Rs_Descriptor* type = MeshMungerDescriptor();
  EXPECT_STREQ(type->GetExtension(), "MsMng");
  EXPECT_STREQ(type->GetDescription(), "Munge-time mesh data");
  RsManager* manager = type->GetManager();
  auto* munger = static_cast<MeshMunger*>(manager->CreateObject(type));
  ASSERT_NE(munger, nullptr);
  // The object is given a piece, a palette entry and a blend shape so that DeleteObject runs on
  // nested contents and not just on an empty munger.
  munger->pieces.Add(Piece({{0, 0, 0}}, {1}));
  munger->pieces[0]->blendShapes.Add(new MungeBlendShape());
  manager->DeleteObject(type, munger);
  EXPECT_EQ(manager->LoadObject(nullptr, type, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Without a converter's loader no source is found.
  EXPECT_EQ(MeshMunger::LoadSource("Demo/Props/Orb_LOD0"), nullptr);
}

}  // namespace
}  // namespace mesh_munger_test
