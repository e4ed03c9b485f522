#include "net/NetSessionInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetINetLobby.h"
#include "net/NetLANLobby.h"
#include "net/NetLobby.h"
#include "net/NetMessage.h"

namespace {

const char kAnnText[] =
    "NetSessionInfo{MaxTeams=2;MinQual=0;HostGUID=NetPlayerGUID{GUID=2000;};NumReq=0;Ping=0;"
    "RegInfo=NetRegistrationInfo{GUID=1000;};MaxPlayers=4;HostType=4;GameName=Ann;"
    "Address=NetAddress{GUID=2000;};Params=NetSessionParams{EnumValues={0=0;};EnumKeys=[0];"
    "TypedKeys=[];TypedValues={};};JoinType=1;Multiplex=0;HostNAT=1;SyncID=0;}";

NetSessionInfo InfoAnn() {
  NetSessionInfo info;
  info.m_gameName.FromUtf8("Ann");
  info.m_maxPlayers = 4;
  info.m_maxTeams = 2;
  info.m_hostType = kHT_Public;
  info.m_regInfo.SetGUID(1000);
  info.m_hostGUID.SetGUID(2000);
  info.m_address.SetGUID(2000);
  info.m_joinType = 1;
  info.m_hostNAT = 1;
  info.m_params.SetEnum(0, 0);
  return info;
}

std::string InfoText(const NetSessionInfo& info) {
  String text;
  info.ToText(text);
  return text.CStr();
}

std::vector<uint8_t> InfoBinary(const NetSessionInfo& info) {
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  info.WriteBinary(writer);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool InfoFromText(NetSessionInfo& info, const std::string& text) {
  return info.ReadTextChecked(text.c_str(), uint32_t(text.size()));
}

}  // namespace

TEST(NetSessionInfoTest, BothFormsOfADescriptionReadBackAlike) {
  const NetSessionInfo ann = InfoAnn();
  EXPECT_EQ(InfoText(ann), kAnnText);
  const std::vector<uint8_t> bytes = InfoBinary(ann);
  EXPECT_EQ(bytes.size(), 109u);
  NetSessionInfo fromText, fromBinary;
  ASSERT_TRUE(InfoFromText(fromText, kAnnText));
  NetReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(fromBinary.ReadBinary(reader));
  EXPECT_EQ(InfoText(fromText), kAnnText);
  EXPECT_EQ(InfoBinary(fromBinary), bytes);
  // Fresh: every attribute written; the empty name takes only its count.
  EXPECT_EQ(InfoText(NetSessionInfo()),
            "NetSessionInfo{MaxTeams=0;MinQual=0;HostGUID=NetPlayerGUID{GUID=0;};NumReq=0;Ping=0;"
            "RegInfo=NetRegistrationInfo{GUID=0;};MaxPlayers=0;HostType=0;GameName=;"
            "Address=NetAddress{GUID=0;};Params=NetSessionParams{EnumValues={};EnumKeys=[];"
            "TypedKeys=[];TypedValues={};};JoinType=0;Multiplex=0;HostNAT=0;SyncID=0;}");
  EXPECT_EQ(InfoBinary(NetSessionInfo()).size(), 93u);
  // A name with blanks is quoted and reads back.
  NetSessionInfo spaced;
  spaced.m_gameName.FromUtf8("Ann's {big} game");
  NetSessionInfo back;
  ASSERT_TRUE(InfoFromText(back, InfoText(spaced)));
  EXPECT_EQ(InfoText(back), InfoText(spaced));
}

TEST(NetSessionInfoTest, TextInAnyOrderWithUnknownAttributesReadsTheSame) {
  NetSessionInfo info;
  info.m_numReq = 9;  // missing from the text: kept
  ASSERT_TRUE(InfoFromText(info,
                           "X{Extra=Foo{A=[1,2];};SyncID=7;GameName=Ann;MaxPlayers=4;"
                           "RegInfo=NetRegistrationInfo{GUID=1000;};Unknown=3;}"));
  EXPECT_EQ(info.m_syncID, 7u);
  EXPECT_EQ(info.m_maxPlayers, 4u);
  EXPECT_EQ(info.m_regInfo.GetGUID(), 1000u);
  EXPECT_EQ(info.m_numReq, 9u);
  // NumMembers is copied but is in neither form.
  info.m_numMembers = 3;
  const NetSessionInfo copy(info);
  EXPECT_EQ(copy.m_numMembers, 3u);
  EXPECT_EQ(InfoText(copy).find("NumMembers"), std::string::npos);
  NetSessionInfo fromBinary;
  const std::vector<uint8_t> bytes = InfoBinary(copy);
  NetReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(fromBinary.ReadBinary(reader));
  EXPECT_EQ(fromBinary.m_numMembers, 0u);
}

TEST(NetSessionInfoTest, DescriptionsFromOutsideAreRefusedOrTrimmed) {
  NetSessionInfo info;
  EXPECT_FALSE(InfoFromText(info, "NetSessionInfo{GameName=" + std::string(9000, 'a') + ";}"));
  std::string deep = "NetSessionInfo{Extra=";
  for (int i = 0; i < 17; ++i) deep += "[";
  for (int i = 0; i < 17; ++i) deep += "]";
  deep += ";}";
  EXPECT_FALSE(InfoFromText(info, deep));
  // Sixteen levels in all are read.
  std::string fine = "NetSessionInfo{Extra=";
  for (int i = 0; i < 15; ++i) fine += "[";
  for (int i = 0; i < 15; ++i) fine += "]";
  fine += ";MaxTeams=3;}";
  EXPECT_TRUE(InfoFromText(info, fine));
  EXPECT_EQ(info.m_maxTeams, 3u);
  // A name over 64 characters is cut.
  EXPECT_FALSE(InfoFromText(info, "NetSessionInfo{GameName=" + std::string(70, 'b') + ";}"));
  EXPECT_EQ(info.m_gameName.Length(), kNetSessionInfoMaxName);
  // Binary: a name count past the bytes fails before reading it.
  std::vector<uint8_t> bytes = InfoBinary(InfoAnn());
  bytes[4] = 0xFF;
  bytes[5] = 0xFF;
  NetSessionInfo fromBinary;
  NetReader reader(bytes.data(), bytes.size());
  EXPECT_FALSE(fromBinary.ReadBinary(reader));
  // Every cut of the whole form fails.
  const std::vector<uint8_t> whole = InfoBinary(InfoAnn());
  for (size_t size = 0; size < whole.size(); ++size) {
    NetSessionInfo cut;
    NetReader shortReader(whole.data(), size);
    EXPECT_FALSE(cut.ReadBinary(shortReader)) << size;
  }
  // The name takes its count and its characters with the terminator.
  EXPECT_EQ(InfoBinary(InfoAnn()).size() - InfoBinary(NetSessionInfo()).size(), 8u + 8u);
}

TEST(NetSessionInfoTest, TheFoundListKeepsHandlesInOrder) {
  NetSessionInfoList list;
  NetSessionInfo a = InfoAnn(), b = InfoAnn(), c = InfoAnn();
  b.m_regInfo.SetGUID(2);
  c.m_regInfo.SetGUID(3);
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(b), 1);
  EXPECT_EQ(list.Add(c), 2);
  list.Remove(1);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.HandleAt(0), 0);
  EXPECT_EQ(list.HandleAt(1), 2);
  EXPECT_EQ(list.FindHandle(2), -1);
  EXPECT_EQ(list.Add(b), 3);  // handles are not reused
  // Two infos of one registration id are both listed; the id maps to the newer.
  const int32_t twin = list.Add(a);
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_EQ(list.FindHandle(1000), twin);
  list.Remove(0);
  EXPECT_EQ(list.FindHandle(1000), -1);
  EXPECT_NE(list.Get(twin), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Add(a), 0);
  // The bucket of a 64-bit id mixes both halves.
  const uint32_t h = 1u * 0x5BD1E995u;
  EXPECT_EQ(NetRegIdHash::Get(0x0000000100000002ull), h ^ (h >> 24) ^ (2u * 0x5BD1E995u));
}

TEST(NetSessionInfoTest, LobbiesAreMadeByHostType) {
  for (uint32_t type = 0; type < 8; ++type) {
    NetLobby* lobby = NetLobby::Create(type, nullptr);
    if (type <= kHT_LAN) EXPECT_NE(dynamic_cast<NetLANLobby*>(lobby), nullptr) << type;
    else if (type < kHT_NUM) EXPECT_NE(dynamic_cast<NetINetLobby*>(lobby), nullptr) << type;
    else EXPECT_EQ(lobby, nullptr);
    delete lobby;
  }
}
