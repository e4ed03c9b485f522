// The object-data file: every record list written and read back, the older
// versions' layouts, and the ways a bad file fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LevelFixture.h"
#include "core/Name.h"
#include "reflect/RTTIPrototype.h"
#include "world/level/ObjectData.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result is a std::vector so that tests can compare whole files and cut, patch or splice them.
Bytes Written(const ObjectData& data) {
  Array<uint8_t> out(kMem_Temp1);
  data.Write(out);
  return Bytes(out.Data(), out.Data() + out.Count());
}

// Returns null when the file is refused; otherwise the caller owns the object and must delete it.
// The reason is copied out of the local String, and callers that don't need it pass nothing.
ObjectData* ReadBack(const Bytes& bytes, std::string* error = nullptr) {
  String text;
  ObjectData* data = ObjectData::Read(bytes.data(), uint32_t(bytes.size()), &text);
  if (error) *error = text.CStr();
  return data;
}

// Words are little-endian. Each byte is widened to uint32_t before shifting, as a byte promoted to
// int could reach the sign bit when shifted by 24.
uint32_t Word(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void PutWord(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Copies the float's bits into an integer and splits that in file order: 5.0f is 0x40A00000 and
// gives 00 00 A0 40.
Bytes WordBytes(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Where the sections of a file start: the prototypes come right after the
// 20-byte head; the groups take 40 bytes each when empty.
constexpr size_t kPrototypesAt = 20;

// A file whose names would fill the name table fails to load with a reason: the
// slots the engine keeps for its own names are never the file's.
TEST(ObjectDataFile, NamesPastTheTablesRoomForInputFailTheFile) {
  struct Case {
    const char* what;
    bool sound;  // else a placed object's name
  } cases[] = {{"placed object", false}, {"sound", true}};
  ObjectData data[2];
  auto* placed = new (kMem_Level) PlacedObject;
  placed->name = Name("objdata-name-never-seen-before-A");
  data[0].m_placedObjects.Add(placed);
  SoundRecord sound;
  sound.sound = Name("objdata-name-never-seen-before-B");
  data[1].m_sounds.Add(sound);
  // The files are made while the names still exist. Everything that holds the names is then let
  // go, including the local record, so that reading the files has to make the names anew.
  Bytes bytes[2] = {Written(data[0]), Written(data[1])};
  // The list is emptied before the delete so that the set is not left holding a pointer to a freed
  // object.
  data[0].m_placedObjects.Clear();
  delete placed;
  data[1].m_sounds.Clear();
  sound.sound = Name();
  NameTable::Instance().Purge();
  // The number of calls is the table's slots divided by the purge stride, enough to go round the
  // whole table when a call covers one stride.
  for (uint32_t i = 0; i < NameTable::kSlotCount / NameTable::kPurgeStride; ++i)
    NameTable::Instance().Purge();

  // Input names until the table refuses one.
  std::vector<Name> filler;
  // The filler vector keeps a hold on the names so that their slots stay taken. The loop ends when
  // an empty name comes back, and the assertion stops it if the table never refuses.
  for (uint32_t i = 0;; ++i) {
    const std::string text = "objdata-filler-" + std::to_string(i);
    Name n = Name::Adopt(Name::Intern(text.c_str(), text.size(), kName_CopyInput));
    if (n.IsEmpty()) break;
    filler.push_back(std::move(n));
    ASSERT_LT(i, NameTable::kSlotCount);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ObjectData* back = ReadBack(bytes[c.sound ? 1 : 0], &error);
    EXPECT_EQ(back, nullptr);
    // Does nothing in the expected case, where the pointer is null, and frees the object if the
    // read wrongly succeeds.
    delete back;
    EXPECT_NE(error.find("name table is full"), std::string::npos) << error;
  }
  // The engine's own names still find room.
  EXPECT_FALSE(Name("an engine name made after the input filled its share").IsEmpty());
  filler.clear();
  for (uint32_t i = 0; i < NameTable::kSlotCount / NameTable::kPurgeStride; ++i)
    NameTable::Instance().Purge();
  // The same bytes load once there is room again, so the failure above came from the full table
  // and not from the file.
  ObjectData* back = ReadBack(bytes[0]);
  ASSERT_NE(back, nullptr);
  delete back;
}

TEST(ObjectDataFile, AnEmptySetHasTheFixedSize) {
  ObjectData empty;
  // The parts below add up to 28 + 560 + 40 + 8 = 636 bytes.
  const Bytes bytes = Written(empty);
  // Head, prototypes, 14 empty groups, 5 empty lists, a null reference, the end tag.
  EXPECT_EQ(bytes.size(), 4u + 4 + 12 + 8 + 14 * (8 + 8 + 24) + 5 * 8 + 4 + 4);
  // The version comes first, then the tag, and the last word is a closing tag with the same four
  // bytes in reverse order.
  EXPECT_EQ(Word(bytes, 0), 3u);
  EXPECT_EQ(Word(bytes, 4), 0x6F626A64u);
  EXPECT_EQ(Word(bytes, bytes.size() - 4), 0x646A626Fu);
  ObjectData* back = ReadBack(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Written(*back), bytes);
  EXPECT_EQ(back->MemoryUse(), 872u);
  delete back;
}

class ObjectDataWithResources : public LevelResourceFixture {};

TEST_F(ObjectDataWithResources, EveryRecordListRoundTrips) {
  auto* proto = new RTTIPrototype;
  ASSERT_TRUE(RTTIPrototype::RegisterClass("LevelTestCrate", proto));
  // Registration keeps the prototype alive, so the reference from new can be given up; Find still
  // returns it below.
  proto->Release();

  ObjectData data;
  data.m_header[1] = 77;
  auto* crate = new (kMem_Level) PlacedObject;
  crate->position = {1, 2, 3};
  crate->objectId = 41;
  crate->name = Name("Crate_01");
  crate->prototype = RTTIPrototype::Find("LevelTestCrate");
  // The placed object's hold on the prototype is counted by hand, since assigning the pointer does
  // not do it here.
  crate->prototype->AddRef();
  data.m_placedObjects.Add(crate);
  auto* bare = new (kMem_Level) PlacedObject;
  // A placed object starts with a value that carries kFlag_Persistent, as the untouched crate
  // shows when read back. Clearing it here checks that zero flags survive as well.
  bare->value = 0;
  data.m_placedObjects.Add(bare);
  // There are 14 groups, 0 to 13. Filling one in the middle and the last one shows that empty
  // groups between them don't shift the data.
  data.m_meshes[3].Resize(2);
  data.m_meshes[3][1].mesh.SetName("m/rock.MeshSet");
  data.m_meshes[3][1].meshValue = 9;
  data.m_foliage[13].Resize(1);
  data.m_foliage[13][0].wind[16] = 0.5f;
  data.m_groupMax[13] = {4, 5, 6};
  data.m_effects.Resize(1);
  data.m_effects[0].effect.SetName("fx/smoke.Effect");
  data.m_lights.Resize(1);
  data.m_lights[0].texture.SetName("t/cookie.Texture");
  data.m_lights[0].shadowAttenuation = 0.25f;
  data.m_lights[0].lodScale = 3.0f;
  data.m_lights[0].affectStaticOnly = true;
  data.m_sounds.Resize(1);
  data.m_sounds[0].sound = Name("amb_wind");
  data.m_occluders.Resize(1);
  data.m_occluders[0].value = OccluderRecord::kFlag_ShadowOccluder;
  data.m_occluders[0].box.halfExtents = {2, 1, 0.5f};
  data.m_occluders[0].box.frame.m[3][0] = 7;
  data.m_navMeshes.Resize(1);
  data.m_navMeshes[0].navMesh.SetName("nav/cave.NavMesh");
  data.m_staticShape.SetName("col/tile.ColShape");

  const Bytes bytes = Written(data);
  std::string error;
  ObjectData* back = ReadBack(bytes, &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(back->m_header[1], 77u);
  ASSERT_EQ(back->m_placedObjects.Count(), 2u);
  EXPECT_EQ(back->m_placedObjects[0]->name, Name("Crate_01"));
  EXPECT_EQ(back->m_placedObjects[0]->prototype, RTTIPrototype::Find("LevelTestCrate"));
  EXPECT_EQ(back->m_placedObjects[0]->objectId, 41);
  EXPECT_EQ(back->m_placedObjects[0]->Flags(), PlacedObject::kFlag_Persistent);
  EXPECT_EQ(back->m_placedObjects[1]->prototype, nullptr);
  EXPECT_EQ(back->m_placedObjects[1]->Flags(), 0u);
  EXPECT_EQ(back->m_meshes[3].Count(), 2u);
  EXPECT_EQ(back->m_meshes[3][1].mesh.GetHandle(), Handle<MeshSet>("m/rock.MeshSet"));
  EXPECT_EQ(back->m_foliage[13][0].wind[16], 0.5f);
  EXPECT_EQ(back->m_groupMax[13].y, 5.0f);
  EXPECT_EQ(back->m_lights[0].lodScale, 3.0f);
  EXPECT_EQ(back->m_lights[0].shadowAttenuation, 0.25f);
  EXPECT_TRUE(back->m_lights[0].affectStaticOnly);
  EXPECT_EQ(back->m_lights[0].texture.GetHandle(), Handle<Texture>("t/cookie.Texture"));
  EXPECT_EQ(back->m_sounds[0].sound, Name("amb_wind"));
  EXPECT_EQ(back->m_occluders[0].Flags(), OccluderRecord::kFlag_ShadowOccluder);
  EXPECT_EQ(back->m_occluders[0].box.frame.m[3][0], 7.0f);
  EXPECT_EQ(back->m_navMeshes[0].navMesh.GetHandle(), Handle<NavMeshData>("nav/cave.NavMesh"));
  EXPECT_EQ(back->m_staticShape.GetHandle(), Handle<CollisionShape>("col/tile.ColShape"));
  // Writing the copy again and comparing bytes also covers the written fields that are not checked
  // one by one above.
  EXPECT_EQ(Written(*back), bytes);
  // The base is the 872 bytes of an empty set. The two placed objects and two meshes give the
  // doubled terms and the six single records the rest, 1640 in all.
  EXPECT_EQ(back->MemoryUse(), 872u + 48 * 2 + 48 * 2 + 116 + 48 + 184 + 52 + 128 + 48);
  delete back;
  RTTIPrototype::Unregister(RTTIPrototype::Find("LevelTestCrate"));
}

// One light in an otherwise empty file; `at` is where the light record starts.
Bytes OneLightFile(size_t* at) {
  // The values differ from one another, so a field read from the wrong place shows up as a wrong
  // number.
  ObjectData data;
  data.m_lights.Resize(1);
  data.m_lights[0].shadowAttenuation = 0.25f;
  data.m_lights[0].lodScale = 3.0f;
  data.m_lights[0].outerRadius = 6.0f;
  data.m_lights[0].diameter = 2.0f;
  // The light starts at 20 + 8 + 560 + 8 + 8 + 8 = 612, the last 8 being the head of the light
  // list itself.
  const Bytes bytes = Written(data);
  *at = kPrototypesAt + 8 + 14 * 40 + 8 + 8 + 8;  // after the occluder and effect lists
  return bytes;
}

TEST(ObjectDataFile, VersionTwoLightsKeepTheirLevelOfDetailAfterTheRadii) {
  size_t at;
  Bytes v3 = OneLightFile(&at);
  // Version 2: no shadow attenuation; the level-of-detail scale after the radii.
  const size_t afterFlicker = at + 40 + 4 + 12 + 12 + 12;
  const size_t afterRadii = afterFlicker + 8 + 2 + 12 + 12;
  Bytes v2(v3.begin(), v3.begin() + long(afterFlicker));
  // Leaves out the 8 bytes of shadow attenuation and level-of-detail scale that version 3 keeps
  // here. Adding the scale again after the radii makes the version 2 file 4 bytes shorter.
  v2.insert(v2.end(), v3.begin() + long(afterFlicker + 8), v3.begin() + long(afterRadii));
  // 5 instead of the 3 in the version 3 file, so the value can only come from the new place.
  const Bytes lod = WordBytes(5.0f);
  v2.insert(v2.end(), lod.begin(), lod.end());
  v2.insert(v2.end(), v3.begin() + long(afterRadii), v3.end());
  PutWord(v2, 0, 2);
  std::string error;
  ObjectData* back = ReadBack(v2, &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(back->m_lights[0].lodScale, 5.0f);
  // Version 2 has no such field, so it must read as zero and not as the 0.25 set in OneLightFile.
  EXPECT_EQ(back->m_lights[0].shadowAttenuation, 0.0f);
  EXPECT_EQ(back->m_lights[0].outerRadius, 6.0f);
  EXPECT_EQ(back->m_lights[0].diameter, 2.0f);
  delete back;
}

TEST(ObjectDataFile, VersionZeroMeshesSkipTwoBytesAfterTheReference) {
  ObjectData data;
  data.m_meshes[0].Resize(1);
  data.m_meshes[0][0].meshValue = 0xABCD;
  Bytes v0 = Written(data);
  // This is 20 + 8 + 8 + 40 = 76: the head, the prototypes, the mesh list's own head and the part
  // of the mesh record before its reference. The two extra bytes go in at 80.
  const size_t reference = kPrototypesAt + 8 + 8 + 40;  // the mesh's null reference
  // The filler is not zero, so a reader that fails to skip it gets a wrong value or loses its
  // place.
  v0.insert(v0.begin() + long(reference + 4), {0xEE, 0xEE});
  PutWord(v0, 0, 0);
  ObjectData* back = ReadBack(v0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_meshes[0][0].meshValue, 0xABCDu);
  delete back;
}

TEST(ObjectDataFile, BadFilesFailWithTheirReason) {
  ObjectData data;
  auto* p = new (kMem_Level) PlacedObject;
  p->name = Name("Box");
  data.m_placedObjects.Add(p);
  // Each case below starts from a fresh copy of this good file and spoils one thing, so the reason
  // reported can be tied to that change.
  const Bytes good = Written(data);

  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  Bytes b = good;
  PutWord(b, 0, 4);
  cases.push_back({"version 4", b, "version 4"});
  b = good;
  PutWord(b, 4, 0x6F626A65);
  cases.push_back({"wrong first tag", b, "tag"});
  b = good;
  PutWord(b, b.size() - 4, 0);
  cases.push_back({"wrong end tag", b, "tag"});
  b = good;
  // The count is the second word of the list's 8-byte head. The file is far too small for that
  // many records, so the read must be refused for the count.
  PutWord(b, kPrototypesAt + 4, 0x10000000);
  cases.push_back({"count past the end", b, "count"});
  b = good;
  // The name's length is at 20 + 8 + 40 = 68, and its characters follow from 72.
  PutWord(b, kPrototypesAt + 8 + 40, 5000);  // the name's length
  cases.push_back({"over-long name", b, "longer"});
  b = good;
  // Offset 68 + 4 + 3 = 75 is the byte after "Box", which the length includes.
  b[kPrototypesAt + 8 + 40 + 4 + 3] = 'x';  // "Box" loses its terminator
  cases.push_back({"unterminated name", b, "terminator"});
  // Three bytes are one too few for the version word, the first thing in the file.
  b.assign(good.begin(), good.begin() + 3);
  cases.push_back({"no version", b, "short"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(ReadBack(c.bytes, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Every cut of the file fails (and, under the sanitizer, leaks nothing).
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(ReadBack(Bytes(good.begin(), good.begin() + long(n))), nullptr) << n;
}

TEST_F(ObjectDataWithResources, LoadsAsAResource) {
  ObjectData data;
  data.m_occluders.Resize(3);
  const Bytes bytes = Written(data);
  // Building the string from a range keeps the zero bytes, where a C string would end at the first
  // one.
  m_dir.Write("objs/set.ObjDt", std::string(bytes.begin(), bytes.end()));
  m_dir.Write("objs/bad.ObjDt", "not an object set");
  RsRef<ObjectData> good = Ref<ObjectData>("objs/set.ObjDt");
  ASSERT_NE(good.Get(), nullptr);
  EXPECT_EQ(good.Get()->m_occluders.Count(), 3u);
  // Making the reference to a bad file works; the failure shows as a null from Get().
  RsRef<ObjectData> bad = Ref<ObjectData>("objs/bad.ObjDt");
  EXPECT_EQ(bad.Get(), nullptr);
}

}  // namespace
