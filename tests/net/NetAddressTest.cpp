#include "net/NetAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetMessage.h"

TEST(NetAddressTest, TravelsAsTwentyBytesInOrder) {
  NetAddress address;
  address.SetIPv4(0x0100000Au);  // 10.0.0.1 as stored, network order
  address.SetGUID(0x0102030405060708ull);
  address.m_word1 = 0xAABBCCDDu;
  address.m_word2 = 7;
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  address.Write(writer);
  const std::vector<uint8_t> want = {0x0A, 0, 0,    1,    8,    7,    6, 5, 4, 3,
                                     2,    1, 0xDD, 0xCC, 0xBB, 0xAA, 7, 0, 0, 0};
  ASSERT_EQ(bytes.Count(), NetAddress::kWireSize);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);
  NetAddress back;
  NetReader reader(bytes.Data(), bytes.Count());
  ASSERT_TRUE(back.Read(reader));
  EXPECT_EQ(back.GetIPv4(), address.GetIPv4());
  EXPECT_EQ(back.GetGUID(), address.GetGUID());
  EXPECT_EQ(back.m_word1, address.m_word1);
  EXPECT_EQ(back.m_word2, 7u);
  // Short of its twenty bytes, a read changes nothing.
  NetAddress untouched;
  NetReader shortReader(bytes.Data(), 19);
  EXPECT_FALSE(untouched.Read(shortReader));
  EXPECT_EQ(untouched.GetGUID(), 0u);
}

TEST(NetAddressTest, ACopyOwnsItsOwnRecord) {
  NetAddress address;
  address.SetGUID(5);
  NetAddress copy(address);
  copy.SetGUID(6);
  EXPECT_EQ(address.GetGUID(), 5u);
  NetAddress assigned;
  assigned = address;
  assigned.SetIPv4(9);
  EXPECT_EQ(address.GetIPv4(), 0u);
  EXPECT_EQ(assigned.GetGUID(), 5u);
}

TEST(NetAddressTest, TheTextFormNamesTheGuid) {
  NetAddress address;
  address.SetGUID(1234567890123ull);
  char text[64];
  address.ToText(text, sizeof text);
  EXPECT_STREQ(text, "NetAddress{GUID=1234567890123;}");
  NetAddress back;
  EXPECT_TRUE(back.FromText(text));
  EXPECT_EQ(back.GetGUID(), 1234567890123ull);
  for (const char* bad :
       {"NetAddress{GUID=;}", "NetAddress{GUID=12", "Net{GUID=1;}", "NetAddress{GUID=1;}x",
        "NetAddress{GUID=-1;}", "NetAddress{GUID=99999999999999999999;}"}) {
    EXPECT_FALSE(back.FromText(bad)) << bad;
    EXPECT_EQ(back.GetGUID(), 1234567890123ull) << bad;
  }
}

TEST(NetAddressTest, TheLocalAddressIsPrivateOrLeftAsItWas) {
  NetAddress address;
  address.SetIPv4(0x11223344u);
  NetAddress::GetLocal(address, 0);
  const uint32_t first = address.GetIPv4() & 0xFF, second = (address.GetIPv4() >> 8) & 0xFF;
  // Network order: the first byte in memory is the top of the address.
  EXPECT_TRUE(address.GetIPv4() == 0x11223344u || first == 10 || (first == 192 && second == 168));
  EXPECT_EQ(address.GetGUID(), 0u);  // no id given: none taken
  NetAddress::GetLocal(address, 77);
  EXPECT_EQ(address.GetGUID(), 77u);
}
