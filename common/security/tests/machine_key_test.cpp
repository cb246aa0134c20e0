/*
 * Tests key derivation. Adapter choice and the key-string builders are checked on fixed inputs.
 * GetKey's choice of source is checked on the exact "1". GetMacAddr is checked against an
 * independent pass over the live ListAdapters. The last two tests depend on the machine they run
 * on.
 */
#include "common/security/machine_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "common/security/hex.h"

namespace {

using security::Adapter;

// The cases show that an empty list and an adapter with no address both give "". Eight- and
// five-byte addresses are skipped even when their index is smaller.
TEST(ChooseAdapterAddress, SmallestIndexAmongSixByteAddresses) {
  const std::vector<std::uint8_t> a{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
  const std::vector<std::uint8_t> b{0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
  const std::vector<std::uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::vector<Adapter> adapters;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{1, {}}}, ""},
      {{{7, a}, {3, b}}, "00:11:22:33:44:02"},
      {{{3, b}, {7, a}}, "00:11:22:33:44:02"},
      {{{5, a}, {5, b}}, "aa:bb:cc:dd:ee:01"},  // equal indexes: the earlier one
      {{{9, a}, {1, eight}}, "aa:bb:cc:dd:ee:01"},
      {{{2, {1, 2, 3, 4, 5}}, {4, b}}, "00:11:22:33:44:02"},
  };
  for (const auto& c : cases) EXPECT_EQ(security::ChooseAdapterAddress(c.adapters), c.want);
}

// The cases assume a 32-character build pad. A dashless UUID of 20 characters keeps the last 12
// pad characters. An empty UUID leaves the pad whole. A 36-character UUID drops its first four
// characters and all of the pad.
TEST(UuidKeyString, LastThirtyTwoOfPadAndUuid) {
  const std::string pad(settings::kKeyPad);
  struct Case {
    std::string uuid, want;
  } cases[] = {
      {"4C4C4544-0042-3510-8052-B4C04F4E3732", "4C4C4544004235108052B4C04F4E3732"},
      {"0123456789-abcdef-0123", pad.substr(20) + "0123456789abcdef0123"},
      {"", pad},
      {"ABCDEF0123456789ABCDEF0123456789FFFF", "EF0123456789ABCDEF0123456789FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(security::UuidKeyString(pad, c.uuid), c.want) << c.uuid;
}

TEST(AdapterKeyString, OnlyTheFirstColonIsRemoved) {
  // 17 characters less one colon leave 16; written as hex, each byte takes two digits, giving 32.
  // Decoding gives back the address text itself.
  const std::string key = security::AdapterKeyString("aa:bb:cc:dd:ee:ff");
  ASSERT_EQ(key.size(), 32u);
  const auto bytes = security::HexDecodePrefix(key);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aabb:cc:dd:ee:ff");
  EXPECT_EQ(security::AdapterKeyString(""), "");
}

TEST(GetKey, EncryptionTypeSelectsTheSource) {
  std::vector<std::string> reported;
  // Both required callbacks collect messages; the optional one for unexpected addresses is left
  // empty.
  security::Diagnostics diagnostics{[&](const std::string& m) { reported.push_back(m); },
                                    [&](const std::string& m) { reported.push_back(m); }, nullptr};
  const std::string uuid_key = security::GetWindowsUUID(diagnostics);
  // 32 characters even when the query fails, since the pad fills the key.
  EXPECT_EQ(uuid_key.size(), 32u);
  EXPECT_EQ(security::GetKey("1", diagnostics).first, uuid_key);

  auto [address, err] = security::GetMacAddr();
  ASSERT_FALSE(err) << err.Text();
  // Near misses of "1" must all fall back to the adapter key.
  for (const char* other : {"01", "1 ", "", "2"}) {
    EXPECT_EQ(security::GetKey(other, diagnostics).first, security::AdapterKeyString(address)) << other;
  }
}

// The live adapter listing: the chosen address is written as six
// lower-case hexadecimal pairs, belongs to a listed adapter with a six-byte
// address, and no such adapter has a smaller index.
TEST(GetMacAddr, PicksFromTheLiveListing) {
  auto [adapters, list_err] = security::ListAdapters();
  ASSERT_FALSE(list_err) << list_err.Text();
  auto [address, err] = security::GetMacAddr();
  ASSERT_FALSE(err) << err.Text();

  // Recomputes the expected choice from the listing: the smallest index among six-byte addresses.
  const Adapter* lowest = nullptr;
  for (const Adapter& a : adapters)
    if (a.hardware_address.size() == 6 && (lowest == nullptr || a.index < lowest->index)) lowest = &a;
  // With no six-byte address listed, GetMacAddr must give an empty string, not an error.
  if (lowest == nullptr) {
    EXPECT_EQ(address, "");
    return;
  }
  ASSERT_EQ(address.size(), 17u) << address;
  std::vector<std::uint8_t> bytes;
  // Pairs start at 0, 3, ... 15, and each pair after the first must follow a colon.
  for (size_t i = 0; i < address.size(); i += 3) {
    if (i > 0) {
      EXPECT_EQ(address[i - 1], ':') << address;
    }
    const std::string pair = address.substr(i, 2);
    EXPECT_EQ(pair.find_first_not_of("0123456789abcdef"), std::string::npos) << address;
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  bool listed_with_lowest_index = false;
  // Bytes and index must both match on the same adapter.
  for (const Adapter& a : adapters)
    if (a.hardware_address == bytes && a.index == lowest->index) listed_with_lowest_index = true;
  EXPECT_TRUE(listed_with_lowest_index) << address;
}

}  // namespace
