/*
 * Checks FindHardwareAddress against interface tables that the tests write into a fake platform.
 * Each test goes through Lookup, which fills the address with a marker pattern before the call, so
 * a failed lookup can be seen to write nothing. The parameterized cases settle which row belongs
 * to a device name; the tests after them count the table reads and cover growth and failure.
 */
#include "adapter/hardware_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "adapter/interface_table.h"
#include "testing/fake_platform.h"

namespace {

const std::vector<uint8_t> kAddressA = {0x02, 0x00, 0x00, 0x05, 0x00, 0xab};
const std::vector<uint8_t> kAddressB = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// Differs from both addresses in every byte. FormatLabel depends on a failed lookup leaving the
// address alone, since its zeros are then what the label shows.
const std::vector<uint8_t> kUntouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct LookupCase {
  const char* label;
  std::string device_name;
  std::vector<FakeInterface> rows;
  std::vector<uint8_t> expected;  // kUntouched: the lookup must fail
  // Test names show the case label rather than the raw bytes of the case.
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }
};

class HardwareAddressLookup : public testing::TestWithParam<LookupCase> {};

std::vector<uint8_t> Lookup(FakePlatform& fake, const std::string& device_name, int* result) {
  // A private copy, because pcap_if_t holds a pointer to non-const characters; comparing it
  // afterwards shows that the lookup left it unchanged.
  std::string name = device_name;
  pcap_if_t device{};
  device.name = name.data();
  HardwareAddress address;
  std::copy(kUntouched.begin(), kUntouched.end(), address.bytes);
  *result = FindHardwareAddress(fake.platform(), device, &address);
  EXPECT_EQ(name, device_name) << "the device name must not change";
  return {address.bytes, address.bytes + 6};
}

TEST_P(HardwareAddressLookup, FindsTheFirstRowWithTheDevicesIdentifier) {
  const LookupCase& c = GetParam();
  FakePlatform fake;
  fake.interfaces = c.rows;
  int result = -1;
  const std::vector<uint8_t> address = Lookup(fake, c.device_name, &result);
  EXPECT_EQ(address, c.expected);
  EXPECT_EQ(result, c.expected == kUntouched ? 0 : 1);
  // Rows are wanted in the table's own order, which decides the match when several rows carry the
  // same identifier.
  for (bool sorted : fake.table_reads_sorted) EXPECT_FALSE(sorted);
}

const std::string kNpf = "rpcap://\\Device\\NPF_";

// An identifier must match in full up to the closing brace. Device "{AB}" fails on row "{AB-12}"
// because "-" stands where "}" is due, and device "{AB-12}" fails on "{AB}" at the same place.
// Empty braces have length zero, so only the "}" is compared. A matching row whose address is not
// six bytes long is skipped, not taken as the answer, so a later row can still supply it.
INSTANTIATE_TEST_SUITE_P(
    Tables, HardwareAddressLookup,
    testing::Values(
        LookupCase{"OneMatchingRow", kNpf + "{AB-12}", {{u"\\DEVICE\\TCPIP_{AB-12}", kAddressA}},
                   kAddressA},
        LookupCase{"MatchAmongOthers",
                   kNpf + "{AB-12}",
                   {{u"\\DEVICE\\TCPIP_{CD-34}", kAddressB},
                    {u"\\DEVICE\\TCPIP_{AB-12}", kAddressA},
                    {u"\\DEVICE\\TCPIP_{AB-12}", kAddressB}},
                   kAddressA},
        LookupCase{"EmptyTable", kNpf + "{AB-12}", {}, kUntouched},
        LookupCase{"DeviceNameWithoutBrace", "eth0", {{u"{eth0}", kAddressA}}, kUntouched},
        LookupCase{"DeviceNameWithoutClosingBrace", "{AB-12", {{u"x{AB-12", kAddressA}},
                   kUntouched},
        LookupCase{"LetterCaseCounts", "{ab-12}", {{u"{AB-12}", kAddressA}}, kUntouched},
        LookupCase{"DeviceIdentifierIsPrefixOfRows", "{AB}", {{u"{AB-12}", kAddressA}},
                   kUntouched},
        LookupCase{"RowIdentifierIsPrefixOfDevices", "{AB-12}", {{u"{AB}", kAddressA}},
                   kUntouched},
        LookupCase{"RowNameEndsInsideIdentifier", "{AB-12}", {{u"{AB-1", kAddressA}}, kUntouched},
        LookupCase{"EmptyBracesMatch", "x{}y", {{u"z{}", kAddressA}}, kAddressA},
        LookupCase{"IdentifierAfterSecondBraceDoesNotCount", "{AB-12}",
                   {{u"{other}{AB-12}", kAddressA}}, kUntouched},
        LookupCase{"RowWithoutBrace", "{AB-12}", {{u"AB-12", kAddressA}, {u"", kAddressB}},
                   kUntouched},
        LookupCase{"DifferencesOutsideTheBracesDoNotMatter", "anything{AB-12}tail",
                   {{u"other prefix{AB-12} and suffix", kAddressA}}, kAddressA},
        LookupCase{"OnlyFirstDeviceBraceCounts", "{AB}{CD}", {{u"{CD}", kAddressB}, {u"{AB}", kAddressA}},
                   kAddressA},
        LookupCase{"ShortAddressPassedOverForLaterRow",
                   "{AB-12}",
                   {{u"{AB-12}", {0x01, 0x02, 0x03, 0x04}}, {u"{AB-12}", kAddressB}},
                   kAddressB},
        LookupCase{"EightByteAddressPassedOver", "{AB-12}",
                   {{u"{AB-12}", {1, 2, 3, 4, 5, 6, 7, 8}}}, kUntouched},
        LookupCase{"NoAddressAtAll", "{lo}", {{u"{lo}", {}}}, kUntouched},
        LookupCase{"HighBytesWidenToTheSameValue", "{caf\xe9}", {{u"{caf\u00e9}", kAddressA}},
                   kAddressA}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(HardwareAddressLookup, LargeTableIsReadAtTheSecondAttempt) {
  FakePlatform fake;
  for (int i = 0; i < 40; ++i) {
    // The names run from "{ifA}" to "{ifh}", all different and none with a brace inside.
    fake.interfaces.push_back({u"{if" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"}",
                               kAddressB});
  }
  fake.interfaces.push_back({u"{target}", kAddressA});
  int result = 0;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kAddressA);
  EXPECT_EQ(result, 1);
  // Stops the test here if the count is wrong, as the next lines index both entries.
  ASSERT_EQ(fake.table_reads.size(), 2u);
  EXPECT_EQ(fake.table_reads[0], kFirstInterfaceTableRead);
  // The first read has room for one row, 864 bytes; 41 rows need 4 + 41 * 860 = 35264, the size
  // the second read must offer.
  EXPECT_EQ(fake.table_reads[1], InterfaceTableSize(41));
}

TEST(HardwareAddressLookup, TableThatGrowsBetweenReadsGivesNothing) {
  FakePlatform fake;
  fake.interfaces = {{u"{a}", kAddressB}, {u"{target}", kAddressA}};
  // Two rows ask for 1724 bytes, but the third row raises the need to 2584 before the second read.
  // That read is too small as well and there is no third, so the lookup fails although "{target}"
  // is in the table.
  fake.interfaces_added_after_first_read = {{u"{late}", kAddressB}};
  int result = 1;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kUntouched);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake.table_reads.size(), 2u);
}

TEST(HardwareAddressLookup, SingleRowTableNeedsOneRead) {
  FakePlatform fake;
  fake.interfaces = {{u"{target}", kAddressA}};
  int result = 0;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kAddressA);
  // One row fills the first buffer exactly, so no retry follows.
  EXPECT_EQ(fake.table_reads.size(), 1u);
}

TEST(HardwareAddressLookup, FailedReadGivesNothing) {
  FakePlatform fake;
  fake.interfaces = {{u"{target}", kAddressA}};
  // Any status other than kInterfaceTableTooSmall ends the lookup without a second read.
  fake.table_read_failure = 5;
  int result = 1;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kUntouched);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake.table_reads.size(), 1u);
}

}  // namespace
