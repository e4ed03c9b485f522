#include "net/NetSessionParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/NetMessage.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

std::string ParamsText(const NetSessionParams& params) {
  TextOutputDataStream out;
  params.WriteText(out);
  return out.GetText().CStr();
}

std::vector<uint8_t> ParamsBinary(const NetSessionParams& params) {
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  params.WriteBinary(writer);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool ParamsReadText(NetSessionParams& params, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  return params.ReadText(in);
}

bool ParamsReadBinary(NetSessionParams& params, const std::vector<uint8_t>& bytes) {
  NetReader reader(bytes.data(), bytes.size());
  return params.ReadBinary(reader);
}

void ParamsPutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

TEST(NetSessionParamsTest, KeysKeepTheirFirstPlaceAndTablesTheirLastValue) {
  NetSessionParams params;
  params.SetEnum(3, 1);
  params.SetEnum(3, 2);
  ASSERT_EQ(params.GetEnumKeys().Count(), 1u);
  EXPECT_EQ(params.GetEnum(3), 2u);
  EXPECT_EQ(ParamsText(NetSessionParams()),
            "NetSessionParams{EnumValues={};EnumKeys=[];TypedKeys=[];TypedValues={};}");
  EXPECT_EQ(ParamsBinary(NetSessionParams()), std::vector<uint8_t>(8, 0));
  // Keys 2, 10, 1: that order in the list and the binary form, text order in the table.
  NetSessionParams ordered;
  for (uint32_t key : {2u, 10u, 1u}) ordered.SetEnum(key, 0);
  EXPECT_EQ(ParamsText(ordered),
            "NetSessionParams{EnumValues={1=0;10=0;2=0;};EnumKeys=[2,10,1];TypedKeys=[];"
            "TypedValues={};}");
  const std::vector<uint8_t> bytes = ParamsBinary(ordered);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes[12], 10);
  EXPECT_EQ(bytes[20], 1);
  NetSessionParams back;
  ASSERT_TRUE(ParamsReadBinary(back, bytes));
  EXPECT_EQ(ParamsText(back), ParamsText(ordered));
}

TEST(NetSessionParamsTest, OpTravelsInTextButNotInBinary) {
  NetSessionParams params;
  const int32_t five = 5;
  params.SetEnum(0, 1);
  params.SetTyped(7, kTP_Int32, &five, 4);
  params.GetTyped(7)->m_op = kOP_LessOrEqual;
  NetSessionParams viaBinary, viaText;
  ASSERT_TRUE(ParamsReadBinary(viaBinary, ParamsBinary(params)));
  ASSERT_TRUE(ParamsReadText(viaText, ParamsText(params)));
  EXPECT_EQ(viaBinary.GetTyped(7)->m_op, kOP_Equal);
  EXPECT_EQ(viaText.GetTyped(7)->m_op, kOP_LessOrEqual);
  EXPECT_EQ(ParamsText(viaText), ParamsText(params));
  // The stand-alone form of one parameter keeps it.
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  params.GetTyped(7)->WriteBinary(writer);
  EXPECT_EQ(bytes.Count(), 4u + 4u + 4u + 4u);
  NetTypedParam alone;
  NetReader reader(bytes.Data(), bytes.Count());
  ASSERT_TRUE(alone.ReadBinary(reader));
  EXPECT_EQ(alone.m_op, kOP_LessOrEqual);
  EXPECT_EQ(alone.m_data.Count(), 4u);
}

TEST(NetSessionParamsTest, TypedValuesPrintByTheirType) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    const char* want;
  };
  const double half = 2.5;
  const float oneHalf = 1.5f;
  std::vector<uint8_t> doubleBytes(8), floatBytes(4);
  memcpy(doubleBytes.data(), &half, 8);
  memcpy(floatBytes.data(), &oneHalf, 4);
  const Case cases[] = {
      {kTP_Double, doubleBytes, "2.500000"},
      {kTP_Int8, {255}, "-1"},
      {kTP_WString, {'H', 0, 'i', 0}, "Hi"},
      {kTP_Int16, {0xFE, 0xFF}, "-2"},
      {kTP_Int32, {5, 0, 0, 0, 99}, "5"},  // bytes past the width are not read
      {kTP_Int64, {0, 0, 0, 0, 1, 0, 0, 0}, "4294967296"},
      {kTP_Float, floatBytes, "1.500000"},
      {kTP_Int32, {5, 0}, ""},  // shorter than its width
      {kTP_Double, {}, ""},
      {9, {1, 2, 3}, ""},  // no such type
  };
  for (const Case& c : cases) {
    NetTypedParam param;
    param.m_type = c.type;
    param.m_data.Append(c.data.data(), uint32_t(c.data.size()));
    String text;
    param.ToText(text);
    EXPECT_STREQ(text.CStr(), c.want) << c.type;
  }
}

TEST(NetSessionParamsTest, BinaryReadsTrustNoCountPastTheBytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> hugeEnumCount;
  ParamsPutU32(hugeEnumCount, 0x10000000u);
  std::vector<uint8_t> cutPair = {1, 0, 0, 0, 5, 0, 0, 0};
  std::vector<uint8_t> bigData = {0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0};
  ParamsPutU32(bigData, 257);
  bigData.resize(bigData.size() + 257, 0);
  std::vector<uint8_t> hugeTypedCount = {0, 0, 0, 0};
  ParamsPutU32(hugeTypedCount, 0xFFFFFFFFu);
  const Case cases[] = {
      {"enum count past the bytes", hugeEnumCount},
      {"a pair cut short", cutPair},
      {"typed data over 256 bytes", bigData},
      {"typed count past the bytes", hugeTypedCount},
      {"no typed count", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    NetSessionParams params;
    EXPECT_FALSE(ParamsReadBinary(params, c.bytes)) << c.what;
  }
  // 256 bytes is the most, and is taken.
  std::vector<uint8_t> most = {0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0};
  ParamsPutU32(most, 256);
  most.resize(most.size() + 256, 'a');
  NetSessionParams params;
  ASSERT_TRUE(ParamsReadBinary(params, most));
  EXPECT_EQ(params.GetTyped(7)->m_data.Count(), 256u);
}

TEST(NetSessionParamsTest, TextFromOutsideIsTrimmedToItsBounds) {
  // Key lists unlike their tables are mended: unknown keys dropped, repeats
  // dropped, the table's missing keys appended.
  NetSessionParams params;
  EXPECT_FALSE(
      ParamsReadText(params,
                     "NetSessionParams{EnumValues={1=5;2=6;};EnumKeys=[3,1,1];TypedKeys=[4];"
                     "TypedValues={};}"));
  EXPECT_EQ(ParamsText(params),
            "NetSessionParams{EnumValues={1=5;2=6;};EnumKeys=[1,2];TypedKeys=[];TypedValues={};}");
  // Over 64 parameters of a kind.
  std::string many = "NetSessionParams{EnumValues={";
  for (int i = 0; i < 70; ++i) many += std::to_string(i) + "=1;";
  many += "};}";
  NetSessionParams crowded;
  EXPECT_FALSE(ParamsReadText(crowded, many));
  EXPECT_EQ(crowded.EnumCount(), kNetSessionParamsMax);
  EXPECT_EQ(crowded.GetEnumKeys().Count(), kNetSessionParamsMax);
  // A typed value's data over 256 bytes is cut there.
  std::string longData = "NetSessionParams{TypedValues={1=NetTypedParam{Op=0;Data=[";
  for (int i = 0; i < 300; ++i) longData += i ? ",1" : "1";
  longData += "];Type=3;};};TypedKeys=[1];}";
  NetSessionParams cut;
  EXPECT_FALSE(ParamsReadText(cut, longData));
  EXPECT_EQ(cut.GetTyped(1)->m_data.Count(), kNetTypedParamMaxData);
}
