/*
 * Checks the build stamp through its registered descriptor, whose write and read functions the two
 * helpers call to turn an object into text and back. The first test needs the type registered
 * before it asks for the index; the second resets the global stamp first, so that an earlier load
 * cannot decide its result.
 */
#include "game/ResourceBuildStamp.h"

#include <gtest/gtest.h>

#include <string>

#include "core/BuildVersion.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

namespace {

std::string Write(const Rs_Descriptor* type, const void* object) {
  TextOutputDataStream out;
  type->GetWriteFn()(object, out);
  return out.GetText().CStr();
}

// The slot is both input and output: a null slot receives a new object that the caller must
// delete, and a filled one has its object updated in place.
bool Read(const Rs_Descriptor* type, void** slot, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  type->GetReadFn()(slot, in);
  return !in.HasError();
}

TEST(ResourceBuildStamp, TheTypeAndItsTextFormReadBackWhatWasWritten) {
  RegisterResourceBuildStampType();
  const Rs_Descriptor* type = ResourceBuildStampDescriptor();
  ASSERT_NE(type->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  EXPECT_STREQ(type->GetName(), "ResourceBuildStamp");
  EXPECT_STREQ(type->GetExtension(), "RStmp");
  EXPECT_STREQ(type->GetDescription(), "Databuild timestamp");

  ResourceBuildStamp stamp;
  stamp.m_sourceChange = 48213;
  stamp.m_timeStamp = 1765800000u;
  // The semicolon and quotes also belong to the text form's own syntax, so they come back intact
  // only if the writer escapes them.
  stamp.m_info = "nightly; \"quoted\"";
  const std::string text = Write(type, &stamp);
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(text.rfind("ResourceBuildStamp", 0), 0u) << text;

  void* slot = nullptr;
  ASSERT_TRUE(Read(type, &slot, text));
  ASSERT_NE(slot, nullptr);
  auto* read = static_cast<ResourceBuildStamp*>(slot);
  EXPECT_EQ(read->m_sourceChange, 48213u);
  EXPECT_EQ(read->m_timeStamp, 1765800000u);
  EXPECT_STREQ(read->m_info.CStr(), "nightly; \"quoted\"");
  // Read into the held object; what the text leaves out stays.
  ASSERT_TRUE(Read(type, &slot, "ResourceBuildStamp{SourceChange=7;}"));
  EXPECT_EQ(slot, read);
  EXPECT_EQ(read->m_sourceChange, 7u);
  EXPECT_EQ(read->m_timeStamp, 1765800000u);
  delete read;

  // Null writes as the null value and reads back as an empty slot.
  slot = nullptr;
  ASSERT_TRUE(Read(type, &slot, Write(type, nullptr)));
  EXPECT_EQ(slot, nullptr);
}

TEST(ResourceBuildStamp, WithoutAStampResourceTheStampStaysAtZero) {
  ResetBuildStamp();
  EXPECT_FALSE(LoadBuildStamp());
  EXPECT_EQ(CurrentBuildStamp().m_sourceChange, 0u);
  EXPECT_EQ(CurrentBuildStamp().m_timeStamp, 0u);
  EXPECT_EQ(CurrentBuildStamp().m_info.Length(), 0);
  EXPECT_EQ(DataBuildVersion, 0u);
}

}  // namespace
