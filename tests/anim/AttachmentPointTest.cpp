// Attachment points on a skeleton in a world: claims with and without a
// position, limits, occupants that go away, points cut off with their joints,
// handles, placement and the table's text.
#include "anim/AttachmentPoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkeletonWorld.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace {

// Keeps the row of each notice in the order received, so a test can check both which points were
// lost and how often it was told.
struct Lost : AttachmentPointListener {
  std::vector<int32_t> rows;
  void OnAttachmentPointLost(const AttachmentPointHandle& handle) override {
    rows.push_back(handle.index);
  }
};

class AttachmentPointTest : public skeleton_test::SkeletonWorldTest {
 public:
  // Rows are referred to by their index, so their order here fixes the numbers that the groups and
  // the tests use. Row 3 names a joint the rig lacks and row 4 names none.
  void SetUp() override {
    SkeletonWorldTest::SetUp();
    // The chain Root, J1, J2, J3, each one up from the last.
    auto row = [&](const char* joint, vec3 p) {
      AttachmentPoint point;
      point.joint = Name(joint);
      point.position = p;
      table.m_points.Add(point);
    };
    row("J1", {1, 0, 0});    // 0
    row("J1", {-1, 0, 0});   // 1
    row("J3", {0, 0, 0});    // 2
    row("Nope", {0, 0, 0});  // 3
    row("", {0, 0, 2});      // 4
    row("J2", {0, 0, 0});    // 5
    // The order of the list is kept, since claims without a position go through the group in that
    // order.
    auto group = [&](const char* name, std::initializer_list<int32_t> rows) {
      AttachmentIndices indices;
      for (int32_t r : rows) indices.Add(r);
      *table.m_groups.FindOrInsert(Name(name), AttachmentIndices()) = indices;
    };
    group("Back", {0, 1});
    // The row with the missing joint comes first, so a claim has to pass over it to reach row 2.
    group("Far", {3, 2});
    group("Root", {4});
    group("Spine", {5, 2});
    holder = Make("Holder", rig.get());
    // The set points at the fixture's own table, so later changes to it would show through, and it
    // has to outlive the set's use.
    holder->AttachmentPoints().m_heldTable = &table;
  }
  // A bare transform is enough to occupy a point and to be moved by PlaceEntity.
  Entity* Occupant(const char* name) {
    Entity* e = Entity::Create(Name(name), World());
    e->AddComponent(new (kMem_Entity) CoTransform);
    return e;
  }
  AttachmentPointSet& Set() { return holder->AttachmentPoints(); }

  AttachmentPointTable table;
  CoSkeleton* holder = nullptr;
};

TEST_F(AttachmentPointTest, ClaimsTakeTheFirstFreeOrTheNearestEvaluatedPoint) {
  // No position: the first free in group order, the origin included.
  AttachmentPointHandle a = Set().AttachToFreePoint(Name("Back"), Occupant("A"), nullptr, 0, 0, 0);
  EXPECT_EQ(a.index, 0);
  AttachmentPointHandle b = Set().AttachToFreePoint(Name("Back"), Occupant("B"), nullptr, 0, 0, 0);
  EXPECT_EQ(b.index, 1);
  // Both rows of the group are held, and a failed claim shows as index -1.
  EXPECT_EQ(Set().AttachToFreePoint(Name("Back"), Occupant("C"), nullptr, 0, 0, 0).index, -1);
  a.Release();
  b.Release();
  // Equally near (1 from either): the earlier in the group wins.
  EXPECT_EQ(Set().AttachToFreePoint(Name("Back"), Occupant("D"), nullptr, 0, 1, 1).index, 0);
  // J1 is one up, so row 1 lies at (-1, 1, 0), just 0.1 from the asked position. Row 0 is still
  // held by D.
  EXPECT_EQ(Set().AttachToFreePoint(Name("Back"), Occupant("E"), nullptr, -0.9f, 1, 0).index, 1);
  // A joint the rig lacks is never chosen; J3 is, while evaluated.
  EXPECT_EQ(Set().AttachToFreePoint(Name("Far"), Occupant("F"), nullptr, 0, 9, 0).index, 2);
  // Empties the slot directly, so that the next refusal is due to the detail level and not to an
  // occupied point.
  Set().m_slots[2].occupant.Release();
  // At the coarse level (Root and J1) J3 lies above it: nothing is left.
  holder->GetSkeleton()->m_requestedLevel = 1;
  // The requested level takes effect with an evaluation; without it J3 would still count as
  // evaluated.
  holder->GetSkeleton()->Evaluate();
  EXPECT_EQ(Set().AttachToFreePoint(Name("Far"), Occupant("G"), nullptr, 0, 9, 0).index, -1);
  EXPECT_EQ(Set().AttachToFreePoint(Name("None"), Occupant("H"), nullptr, 0, 0, 0).index, -1);
}

TEST_F(AttachmentPointTest, LimitsCountOccupiedPointsAndZeroIsNeverEnough) {
  // A limit of -1 means no limit, and with nothing occupied any limit from 1 up leaves room.
  for (int32_t limit : {-1, 1, 2, 5}) EXPECT_TRUE(Set().HasFreePoint(Name("Back"), limit));
  EXPECT_FALSE(Set().HasFreePoint(Name("Back"), 0));
  EXPECT_FALSE(Set().HasFreePoint(Name("None"), -1));
  // The returned handle is dropped on purpose: letting a handle go does not release the point, so
  // the count stays at 1.
  Set().AttachToFreePoint(Name("Back"), Occupant("A"), nullptr, 0, 0, 0);
  EXPECT_EQ(Set().CountOccupied(Name("Back")), 1u);
  EXPECT_TRUE(Set().HasFreePoint(Name("Back"), -1));
  EXPECT_TRUE(Set().HasFreePoint(Name("Back"), 2));
  // One point is occupied and the limit is 1, so the claim is refused although row 1 is free. With
  // a limit of 2 there was still room.
  EXPECT_FALSE(Set().HasFreePoint(Name("Back"), 1));
  // Switching the set off overrides both the free row and the missing limit.
  Set().m_enabled = false;
  EXPECT_FALSE(Set().HasFreePoint(Name("Back"), -1));
}

TEST_F(AttachmentPointTest, ADestroyedOccupantFreesItsPoint) {
  Entity* a = Occupant("A");
  EXPECT_EQ(Set().AttachToFreePoint(Name("Root"), a, nullptr, 0, 0, 0).index, 4);
  // The group has the single row 4, so one occupant fills it.
  EXPECT_FALSE(Set().HasFreePoint(Name("Root"), -1));
  a->Destroy();
  // Destroy leaves the deletion to this flush. No handle is released in this test, so the slot
  // must notice by itself that its occupant is gone.
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_TRUE(Set().HasFreePoint(Name("Root"), -1));
  EXPECT_EQ(Set().AttachToFreePoint(Name("Root"), Occupant("B"), nullptr, 0, 0, 0).index, 4);
}

TEST_F(AttachmentPointTest, DisablingAJointTellsListenersAndBlocksItsSubtree) {
  Lost lost;
  Entity* a = Occupant("A");
  EXPECT_EQ(Set().AttachToFreePoint(Name("Spine"), a, &lost, 0, 0, 0).index, 5);
  Set().DisablePointsOnJoints(Name("J2"));
  // Row 2 on J3 is cut off as well, but it had no occupant and so no listener to tell.
  EXPECT_EQ(lost.rows, std::vector<int32_t>{5});
  // J3 lies below J2: the whole group is gone; the occupant stays in its slot.
  EXPECT_FALSE(Set().HasFreePoint(Name("Spine"), -1));
  EXPECT_EQ(Set().AttachToFreePoint(Name("Spine"), Occupant("B"), nullptr, 0, 0, 0).index, -1);
  // Blocked and occupied are kept apart: the slot still counts, although the point can no longer
  // be claimed.
  EXPECT_EQ(Set().CountOccupied(Name("Spine")), 1u);
  // Told again on every call; J1's points stay.
  Set().DisablePointsOnJoints(Name("J2"));
  EXPECT_EQ(lost.rows.size(), 2u);
  EXPECT_TRUE(Set().HasFreePoint(Name("Back"), -1));
}

TEST_F(AttachmentPointTest, HandlesPlaceAndReleaseAndAGoneOwnerOnlyClearsTheIndex) {
  Entity* a = Occupant("A");
  AttachmentPointHandle h = Set().AttachToFreePoint(Name("Back"), a, nullptr, 0, 0, 0);
  vec3 p;
  quat q;
  ASSERT_TRUE(h.GetPointWorldTransform(p, q));
  // J1 stands at (0, 1, 0) and row 0 adds 1 along x, which gives (1, 1, 0).
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  EXPECT_NEAR(p.y, 1.0f, 1e-5f);
  // The last argument is a further rotation, here the identity, so the occupant lands exactly on
  // the point.
  ASSERT_TRUE(AttachmentPointHandle::PlaceEntity(a, h, quat{0, 0, 0, 1}));
  auto* t = static_cast<CoTransform*>(a->GetKnownComponent(kKC_Transform));
  EXPECT_NEAR(t->GetWorldTransform().position.x, 1.0f, 1e-5f);
  AttachmentPointHandle root =
      Set().AttachToFreePoint(Name("Root"), Occupant("R"), nullptr, 0, 0, 0);
  ASSERT_TRUE(root.GetPointWorldTransform(p, q));
  // Row 4 names no joint, so its offset of 2 along z is taken from the holder itself.
  EXPECT_NEAR(p.z, 2.0f, 1e-5f);
  h.Release();
  EXPECT_EQ(h.index, -1);
  EXPECT_EQ(Set().CountOccupied(Name("Back")), 0u);
  // The owner gone: only the index goes.
  AttachmentPointHandle late;
  // Set by hand instead of by a claim, so that the handle still refers to the holder after it is
  // destroyed.
  late.owner = root.owner;
  late.index = 4;
  Destroy(holder);
  late.Release();
  EXPECT_EQ(late.index, -1);
  EXPECT_EQ(late.GetPoint(), nullptr);
  // An index past the rows reaches nothing.
  AttachmentPointHandle wild;
  wild.index = 99;
  EXPECT_EQ(wild.GetPoint(), nullptr);
  wild.Release();
}

TEST_F(AttachmentPointTest, TableTextRoundTripsAndAGroupPastTheRowsIsRefused) {
  Rs_Descriptor* type = RegisterAttachmentPointTableType();
  // The type's read function fills the slot it is given. The slot starts as null, so a refused
  // table can be told from one that was read; the caller deletes whatever comes back.
  auto read = [&](const std::string& text, bool* error) {
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    void* slot = nullptr;
    type->GetReadFn()(&slot, in);
    *error = in.HasError();
    return static_cast<AttachmentPointTable*>(slot);
  };
  const std::string good =
      "AttachmentPointTable{IndexHashTable={Hands=[1,0];Back=[2];};"
      "AttachmentPoints=[<RHand,<1,2,3>,<0,90,0>>,<LHand,<0,0,0>,<0,0,0>>,<Spine1,<0,0.5,0>,"
      "<0,0,0>>];}";
  bool error = false;
  AttachmentPointTable* t = read(good, &error);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(error);
  ASSERT_EQ(t->RowCount(), 3u);
  EXPECT_EQ(t->Row(0)->joint, Name("RHand"));
  EXPECT_FLOAT_EQ(t->Row(0)->rotation.y, 90.0f);
  ASSERT_NE(t->FindGroup(Name("Hands")), nullptr);
  // The text says Hands=[1,0], and the rows come back in that order, not sorted.
  EXPECT_EQ((*t->FindGroup(Name("Hands")))[0], 1);
  TextOutputDataStream* out = TextOutputDataStream::Create();
  out->Reset();
  type->GetWriteFn()(t, *out);
  // Copied into a string first, because the stream that holds the text is deleted on the next
  // line.
  const std::string once = out->GetText().CStr();
  delete out;
  // The source text had Hands before Back; the writer puts groups in name order, so equal tables
  // do not differ by the order in which they were filled.
  EXPECT_LT(once.find("Back"), once.find("Hands")) << once;
  AttachmentPointTable* again = read(once, &error);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->RowCount(), 3u);
  delete again;
  delete t;

  LogCapture log;
  // The table has one row, so index 0 is valid and 7 is not. A single bad index refuses the whole
  // table, and the log names the group and the row.
  AttachmentPointTable* bad = read(
      "AttachmentPointTable{IndexHashTable={Hands=[0,7];};"
      "AttachmentPoints=[<RHand,<0,0,0>,<0,0,0>>];}",
      &error);
  EXPECT_EQ(bad, nullptr);
  EXPECT_TRUE(error);
  EXPECT_TRUE(log.Contains("attachment point table") && log.Contains("'Hands'") &&
              log.Contains("row 7"));
}

}  // namespace
