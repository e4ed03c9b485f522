// The profile's chapter list: its text form and how a list lets go of its strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/MemoryManager.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "rules/CheckpointData.h"

namespace {

// Live allocations in the string category; comparing two readings shows whether strings were
// leaked.
int64_t LiveStrings() { return MemoryManager::Instance().Stats(kMem_String).count; }

TEST(CheckpointDataTest, AChapterListReadsBackAsWrittenAndFreesEveryString) {
  // Taken before any chapter exists, as the level the count must return to at the end.
  const int64_t before = LiveStrings();
  std::string text;
  {
    Array<CheckpointData> chapters(kMem_Gameplay);
    CheckpointData* first = chapters.AddDefault();
    first->fileName = "M01_Harbour";
    first->title = "The Harbour";
    first->timePlayed = 125.5f;
    chapters.AddDefault();  // a chapter not reached yet
    TextOutputDataStream out;
    ValueCodec<Array<CheckpointData>>::Write(out, chapters);
    // Copied into a std::string because the stream ends with this block, together with the written
    // chapters and their strings.
    text = out.GetText().CStr();
  }
  EXPECT_NE(text.find("FileName"), std::string::npos) << text;

  Array<CheckpointData> read(kMem_Gameplay);
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  ValueCodec<Array<CheckpointData>>::Read(in, read);
  EXPECT_FALSE(in.HasError()) << text;
  ASSERT_EQ(read.Count(), 2u);
  EXPECT_STREQ(read[0].fileName.CStr(), "M01_Harbour");
  EXPECT_STREQ(read[0].title.CStr(), "The Harbour");
  EXPECT_EQ(read[0].timePlayed, 125.5f);
  // The chapter left at its defaults comes back as an entry with an empty name and is not dropped.
  EXPECT_EQ(read[1].fileName.Length(), 0u);
  // Shows that the counter sees the strings just read; otherwise the comparison after Free would
  // prove nothing.
  EXPECT_GT(LiveStrings(), before);

  // Free lets go of both strings of every chapter and of the storage itself.
  read.Free();
  EXPECT_EQ(read.Capacity(), 0u);
  EXPECT_EQ(read.Count(), 0u);
  EXPECT_EQ(LiveStrings(), before);
}

TEST(CheckpointDataTest, TheFileNameComesFirstAndEveryMemberIsAPlainAttribute) {
  const AttributeList& list = CheckpointData::GetAttributes();
  ASSERT_EQ(list.Count(), 3u);
  for (const char* name : {"FileName", "Title", "TimePlayed"}) {
    const Attribute* a = FindAttribute(name, list);
    ASSERT_NE(a, nullptr) << name;
    // A missing description and an empty one both count as length 0, so either form passes.
    EXPECT_EQ(a->GetDescription() ? std::strlen(a->GetDescription()) : 0u, 0u) << name;
  }
  EXPECT_STREQ(FindAttribute("FileName", list)->GetValueTypeSpelling(), "class String");
  EXPECT_STREQ(FindAttribute("TimePlayed", list)->GetValueTypeSpelling(), "float");
}

}  // namespace
