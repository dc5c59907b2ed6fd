/*
 * Tests FindInterfaceRow, which picks the table row whose braced identifier equals the one in a
 * capture device's name and whose address is six bytes long. Each test sets up a
 * FakeInterfaceTable and then searches it, in nearly all cases through Lookup, which also checks
 * that the device name is unchanged and that no buffer is left allocated. The fake's record of
 * reads then shows how far the search went. Two parameterised suites cover the matching rules and
 * the answers to be refused; the single tests cover retries, a failed read and the status fields.
 */
#include "adapter/interface_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/case_label.h"
#include "testing/fake_interface_table.h"

namespace {

using case_label::operator<<;

// Holds zero bytes in the middle, so a copy that stopped at a zero would leave 0xEE behind and
// fail the comparison.
const std::vector<uint8_t> kAddressA = {0x02, 0x00, 0x00, 0x05, 0x00, 0xab};
const std::vector<uint8_t> kAddressB = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// No row in these tests carries this address, so finding it after a lookup means that nothing was
// written.
const std::vector<uint8_t> kUntouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct LookupCase {
  const char* label;
  std::string device_name;
  std::vector<FakeInterface> rows;
  std::vector<uint8_t> expected;  // kUntouched: the lookup must fail
};

class InterfaceTableLookup : public testing::TestWithParam<LookupCase> {};

// The address the lookup finds, or kUntouched; *result is 1 when found.
std::vector<uint8_t> Lookup(FakeInterfaceTable& fake, const std::string& device_name, int* result) {
  // A pcap_if_t holds a plain char*, so the lookup gets a writable copy; comparing it with the
  // original afterwards shows any write to it.
  std::string name = device_name;
  pcap_if_t device{};
  device.name = name.data();
  InterfaceRowFacts facts;
  // Must come before the lookup: a failed one has to leave all six marker bytes in place, and a
  // partial write would show as a mix.
  std::copy(kUntouched.begin(), kUntouched.end(), facts.address.bytes);
  *result = FindInterfaceRow(fake, device, &facts) ? 1 : 0;
  EXPECT_EQ(name, device_name) << "the device name must not change";
  EXPECT_EQ(fake.live_allocations, 0) << "every buffer is released";
  // Pointers cannot turn into bytes, so the braces choose the range constructor and copy six bytes
  // instead of listing two.
  return {facts.address.bytes, facts.address.bytes + 6};
}

TEST_P(InterfaceTableLookup, FindsTheFirstRowWithTheDevicesIdentifier) {
  const LookupCase& c = GetParam();
  FakeInterfaceTable fake;
  fake.interfaces = c.rows;
  int result = -1;
  const std::vector<uint8_t> address = Lookup(fake, c.device_name, &result);
  EXPECT_EQ(address, c.expected);
  // The return value and the address must agree: success with an untouched address fails here, as
  // does an address written by a lookup that reports failure.
  EXPECT_EQ(result, c.expected == kUntouched ? 0 : 1);
  for (bool sorted : fake.reads_sorted) EXPECT_FALSE(sorted);
}

const std::string kNpf = "rpcap://\\Device\\NPF_";

// The identifier runs from the first opening brace to the next closing one, so "{AB}{CD}" looks
// for {AB} and passes over the row {CD}. Among rows that match, table order decides: in
// MatchAmongOthers the second and third both fit, and the second one's kAddressA wins. In the last
// case the byte 0xE9 has to widen to 0x00E9; widened as a signed char it would become 0xFFE9 and
// miss. Labels become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Tables, InterfaceTableLookup,
    testing::Values(
        LookupCase{"OneMatchingRow",
                   kNpf + "{AB-12}",
                   {{u"\\DEVICE\\TCPIP_{AB-12}", kAddressA}},
                   kAddressA},
        LookupCase{"MatchAmongOthers",
                   kNpf + "{AB-12}",
                   {{u"\\DEVICE\\TCPIP_{CD-34}", kAddressB},
                    {u"\\DEVICE\\TCPIP_{AB-12}", kAddressA},
                    {u"\\DEVICE\\TCPIP_{AB-12}", kAddressB}},
                   kAddressA},
        LookupCase{"EmptyTable", kNpf + "{AB-12}", {}, kUntouched},
        LookupCase{"DeviceNameWithoutBrace", "eth0", {{u"{eth0}", kAddressA}}, kUntouched},
        LookupCase{
            "DeviceNameWithoutClosingBrace", "{AB-12", {{u"x{AB-12", kAddressA}}, kUntouched},
        LookupCase{"LetterCaseCounts", "{ab-12}", {{u"{AB-12}", kAddressA}}, kUntouched},
        LookupCase{"DeviceIdentifierIsPrefixOfRows", "{AB}", {{u"{AB-12}", kAddressA}}, kUntouched},
        LookupCase{"RowIdentifierIsPrefixOfDevices", "{AB-12}", {{u"{AB}", kAddressA}}, kUntouched},
        LookupCase{"RowNameEndsInsideIdentifier", "{AB-12}", {{u"{AB-1", kAddressA}}, kUntouched},
        LookupCase{"EmptyBracesMatch", "x{}y", {{u"z{}", kAddressA}}, kAddressA},
        LookupCase{"IdentifierAfterSecondBraceDoesNotCount",
                   "{AB-12}",
                   {{u"{other}{AB-12}", kAddressA}},
                   kUntouched},
        LookupCase{
            "RowWithoutBrace", "{AB-12}", {{u"AB-12", kAddressA}, {u"", kAddressB}}, kUntouched},
        LookupCase{"DifferencesOutsideTheBracesDoNotMatter",
                   "anything{AB-12}tail",
                   {{u"other prefix{AB-12} and suffix", kAddressA}},
                   kAddressA},
        LookupCase{"OnlyFirstDeviceBraceCounts",
                   "{AB}{CD}",
                   {{u"{CD}", kAddressB}, {u"{AB}", kAddressA}},
                   kAddressA},
        LookupCase{"ShortAddressPassedOverForLaterRow",
                   "{AB-12}",
                   {{u"{AB-12}", {0x01, 0x02, 0x03, 0x04}}, {u"{AB-12}", kAddressB}},
                   kAddressB},
        LookupCase{"EightByteAddressPassedOver",
                   "{AB-12}",
                   {{u"{AB-12}", {1, 2, 3, 4, 5, 6, 7, 8}}},
                   kUntouched},
        LookupCase{"NoAddressAtAll", "{lo}", {{u"{lo}", {}}}, kUntouched},
        LookupCase{
            "HighBytesWidenToTheSameValue", "{caf\xe9}", {{u"{caf\u00e9}", kAddressA}}, kAddressA}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(InterfaceTableLookup, LargeTableIsReadAtTheSecondAttempt) {
  FakeInterfaceTable fake;
  for (int i = 0; i < 40; ++i) {
    // The letters run from 'A' (65) to 'h' (104), past 'Z' but short of '{' (123), so the 40
    // identifiers differ and none gains a brace of its own.
    fake.interfaces.push_back(
        {u"{if" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"}", kAddressB});
  }
  fake.interfaces.push_back({u"{target}", kAddressA});
  int result = 0;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kAddressA);
  EXPECT_EQ(result, 1);
  // Asserted, not expected, because the next two lines index into reads.
  ASSERT_EQ(fake.reads.size(), 2u);
  EXPECT_EQ(fake.reads[0], kFirstInterfaceTableRead);
  EXPECT_EQ(fake.reads[1], InterfaceTableSize(41));
}

TEST(InterfaceTableLookup, TableThatGrowsBetweenReadsGivesNothing) {
  FakeInterfaceTable fake;
  fake.interfaces = {{u"{a}", kAddressB}, {u"{target}", kAddressA}};
  // The retry has room for the two rows first reported but meets three. The lookup then gives up
  // without a third read, although {target} was there all along.
  fake.interfaces_added_after_first_read = {{u"{late}", kAddressB}};
  int result = 1;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kUntouched);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake.reads.size(), 2u);
}

TEST(InterfaceTableLookup, SingleRowTableNeedsOneRead) {
  FakeInterfaceTable fake;
  fake.interfaces = {{u"{target}", kAddressA}};
  int result = 0;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kAddressA);
  EXPECT_EQ(fake.reads.size(), 1u);
}

TEST(InterfaceTableLookup, FailedReadGivesNothing) {
  FakeInterfaceTable fake;
  fake.interfaces = {{u"{target}", kAddressA}};
  // A failed read is not taken for a buffer that was too small: the count of one read below shows
  // that there is no retry.
  fake.read_failure = 5;
  int result = 1;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kUntouched);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake.reads.size(), 1u);
}

// The row found also tells the link's state and its discards.
TEST(InterfaceTableLookup, TakesTheStatusAndDiscardsOfTheRowFound) {
  FakeInterfaceTable fake;
  // Both rows match by name, but the first has a three-byte address and is passed over. Its admin
  // status 2 and discards 7 must not leak into the facts, which have to come whole from the second
  // row.
  fake.interfaces = {{u"{AB}", {1, 2, 3}, 2, 2, 7}, {u"{AB}", kAddressA, 1, 2, 41}};
  std::string name = "{AB}";
  pcap_if_t device{};
  device.name = name.data();
  InterfaceRowFacts facts{};
  // Calls the lookup directly, since the Lookup helper returns only the address.
  ASSERT_TRUE(FindInterfaceRow(fake, device, &facts));
  EXPECT_EQ(facts.index, 2u);
  EXPECT_EQ(facts.admin_status, 1u);
  EXPECT_EQ(facts.oper_status, 2u);
  EXPECT_EQ(facts.out_discards, 41u);
}

// What the table answers must never make the lookup wrap a size, read past
// its buffer, or throw: each of these gives nothing and touches nothing.
struct BrokenAnswer {
  const char* label;
  std::optional<uint32_t> claimed_room;
  std::optional<uint32_t> claimed_rows;
  // Counts allocations from zero: 0 is the first table buffer, 1 the retry's, 2 the one for the
  // name.
  std::optional<int> failing_allocation;
  size_t reads;  // how far the lookup got
};

class InterfaceTableBrokenAnswer : public testing::TestWithParam<BrokenAnswer> {};

TEST_P(InterfaceTableBrokenAnswer, GivesNothing) {
  const BrokenAnswer& c = GetParam();
  FakeInterfaceTable fake;
  // With the target this makes four rows, so a claimed count of 5 is just one too many. The whole
  // answer is refused even though the target is really there.
  for (int i = 0; i < 3; ++i) fake.interfaces.push_back({u"{other}", kAddressB});
  fake.interfaces.push_back({u"{target}", kAddressA});
  fake.claimed_room = c.claimed_room;
  fake.claimed_rows = c.claimed_rows;
  fake.failing_allocation = c.failing_allocation;
  int result = 1;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kUntouched);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake.reads.size(), c.reads);
}

// An empty {} leaves that answer to the fake, while a plain 0 in the third place is a set value
// that refuses the first allocation. A bad room is refused after one read, before a buffer of that
// size is used; a bad count shows only after the second. The count 0x80000000 times any even row
// size is a multiple of 2^32, so in 32 bits the product would be 0 and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Answers, InterfaceTableBrokenAnswer,
    testing::Values(
        // Near 4 GiB: on a 32-bit build a rounded-up size would wrap to a
        // few bytes, and the second read would write far past them.
        BrokenAnswer{"RoomNear4GiB", 0xFFFFFFFFu, {}, {}, 1},
        BrokenAnswer{"RoomJustBelow4GiB", 0xFFFFFFF0u, {}, {}, 1},
        BrokenAnswer{"RoomBeyondTheLargestTable",
                     static_cast<uint32_t>(InterfaceTableSize(kMaxInterfaceTableRows) + 1),
                     {},
                     {},
                     1},
        BrokenAnswer{"RoomSmallerThanTheHeader", 2u, {}, {}, 1},
        BrokenAnswer{"RoomOfNoRow", kInterfaceTableHeaderBytes, {}, {}, 1},
        // The retry's room was right, but the count claims more rows than
        // it holds, or a count whose size wraps 32 bits.
        BrokenAnswer{"RowCountBeyondTheRoom", {}, 5u, {}, 2},
        BrokenAnswer{"RowCountThatWrapsTheSize", {}, 0x80000000u, {}, 2},
        BrokenAnswer{"RowCountAtMost", {}, 0xFFFFFFFFu, {}, 2},
        BrokenAnswer{"FirstBufferRefused", {}, {}, 0, 0},
        BrokenAnswer{"SecondBufferRefused", {}, {}, 1, 1},
        BrokenAnswer{"NameBufferRefused", {}, {}, 2, 2}),
    [](const auto& test_case) { return test_case.param.label; });

// The largest table the lookup accepts is still read.
TEST(InterfaceTableLookup, ReadsATableOfManyRows) {
  FakeInterfaceTable fake;
  for (int i = 0; i < 3000; ++i) fake.interfaces.push_back({u"{other}", kAddressB});
  // Placed last, as row 3001, so the lookup succeeds only if the retry's buffer holds the full
  // table and the search reaches its end.
  fake.interfaces.push_back({u"{target}", kAddressA});
  int result = 0;
  EXPECT_EQ(Lookup(fake, "{target}", &result), kAddressA);
  EXPECT_EQ(result, 1);
}

}  // namespace
