/*
 * Checks how links become the bytes of the interface table, and when the reader asks the kernel
 * for them again. The first half calls WriteInterfaceTable directly on links made by Link and
 * reads the result back through TableBuffer, covering sizes, fields, addresses, order, types and
 * states. The second half drives InterfaceTableReader through FakeDump, which answers from the
 * global g_kernel and counts its calls; that count tells a read served from kept links from a
 * fresh one. The reader tests rely on the order of calls, a first read followed by a retry, and on
 * SetUp resetting g_kernel.
 */
#include "platform/linux/interface_table_rows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <linux/if.h>
#include <linux/if_arp.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter/interface_table.h"

namespace {

// Makes a link that is up, has carrier and reports itself operational; a test then changes just
// the fields it is about.
LinkFacts Link(const std::string& name, uint32_t index, const std::vector<uint8_t>& address,
               uint16_t type = ARPHRD_ETHER) {
  LinkFacts link;
  link.name = name;
  link.index = index;
  link.hardware_type = type;
  link.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  link.mtu = 1500;
  link.operational_state = IF_OPER_UP;
  link.address.assign(address.data(), address.size());
  return link;
}

const std::vector<uint8_t> kAdapterAddress = {0x02, 0x00, 0x00, 0x05, 0x00, 0xab};

// A buffer of exactly `bytes` bytes, starting `offset` bytes into its storage
// so that rows can be checked at any alignment.
struct TableBuffer {
  // Eight more bytes follow the table, and everything starts as 0xee, so both a write past the end
  // and a write into a refused buffer show up.
  explicit TableBuffer(uint32_t bytes, size_t offset = 0)
      : storage(bytes + offset + 8, 0xee), start(offset) {}
  void* data() { return storage.data() + start; }
  uint32_t Entries() const {
    uint32_t entries;
    // Copied rather than read through a cast pointer, since an odd offset leaves the count
    // unaligned.
    std::memcpy(&entries, storage.data() + start, sizeof entries);
    return entries;
  }
  // Row i starts 4 + i * 860 bytes into the table, row 1 at 864 for example. The index is not
  // checked against the entry count.
  InterfaceRow Row(size_t i) const {
    InterfaceRow row;
    std::memcpy(&row, storage.data() + start + offsetof(InterfaceTable, table) + i * sizeof row,
                sizeof row);
    return row;
  }
  std::vector<unsigned char> storage;
  size_t start;
};

// Relies on the terminating zero that the cleared row leaves after the name.
std::u16string Name(const InterfaceRow& row) { return std::u16string(row.wszName); }

TEST(InterfaceTableRowsTest, AnswersTheRoomNeededWhenTooSmall) {
  const std::vector<LinkFacts> links = {Link("lo", 1, std::vector<uint8_t>(6, 0)),
                                        Link("VardolinPelorn1", 2, kAdapterAddress)};
  TableBuffer buffer(InterfaceTableSize(1));
  uint32_t size = InterfaceTableSize(1);
  EXPECT_EQ(WriteInterfaceTable(links, buffer.data(), &size, false), kInterfaceTableTooSmall);
  // Spelled out rather than computed by InterfaceTableSize, so that the layout itself is checked:
  // a 4-byte count and two rows of 860 bytes make 1724.
  EXPECT_EQ(size, 4u + 2u * 860u);
  // Nothing is written into a buffer that is too small.
  EXPECT_EQ(buffer.storage[0], 0xee);
}

TEST(InterfaceTableRowsTest, AnswersTheRoomNeededWithoutBuffer) {
  const std::vector<LinkFacts> links = {Link("lo", 1, std::vector<uint8_t>(6, 0))};
  uint32_t size = 0;
  EXPECT_EQ(WriteInterfaceTable(links, nullptr, &size, false), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(1));
  // More than enough room, yet without a buffer the answer stays "too small", and the size is
  // brought down to the exact need.
  size = 100000;
  EXPECT_EQ(WriteInterfaceTable(links, nullptr, &size, false), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(1));
}

TEST(InterfaceTableRowsTest, RefusesAMissingSize) {
  TableBuffer buffer(InterfaceTableSize(1));
  EXPECT_EQ(WriteInterfaceTable({}, buffer.data(), nullptr, false), kInterfaceTableBadArgument);
}

TEST(InterfaceTableRowsTest, WritesAnEmptyTableIntoOneRowsRoom) {
  TableBuffer buffer(InterfaceTableSize(0));
  uint32_t size = InterfaceTableSize(0);
  // Room for one row is asked for even when there are none: 4 + 860 = 864.
  EXPECT_EQ(size, 864u);
  EXPECT_EQ(WriteInterfaceTable({}, buffer.data(), &size, false), 0u);
  EXPECT_EQ(buffer.Entries(), 0u);
  // Four bytes would hold the count of an empty table, but the full 864 are still required.
  uint32_t small = 4;
  EXPECT_EQ(WriteInterfaceTable({}, buffer.data(), &small, false), kInterfaceTableTooSmall);
  EXPECT_EQ(small, 864u);
}

TEST(InterfaceTableRowsTest, FillsEachRowFromItsLink) {
  LinkFacts adapter = Link("VardolinPelorn1", 7, kAdapterAddress);
  adapter.mtu = 1400;
  adapter.rx_bytes = 0x100000005;  // wraps at 32 bits, as on Windows
  // Multicast packets are part of this total, so the unicast counter is the difference, 10 - 3 =
  // 7.
  adapter.rx_packets = 10;
  adapter.rx_multicast = 3;
  adapter.rx_dropped = 1;
  adapter.rx_errors = 2;
  adapter.tx_bytes = 600;
  adapter.tx_packets = 4;
  adapter.tx_dropped = 5;
  adapter.tx_errors = 6;
  const uint32_t needed = InterfaceTableSize(1);
  // The odd offset puts the rows off their natural alignment, which the writer must cope with by
  // copying bytes.
  TableBuffer buffer(needed, 1);
  uint32_t size = needed;
  ASSERT_EQ(WriteInterfaceTable({adapter}, buffer.data(), &size, false), 0u);
  ASSERT_EQ(buffer.Entries(), 1u);
  const InterfaceRow row = buffer.Row(0);
  // The name is built from the index, not from the link's own name, which goes into the
  // description instead.
  EXPECT_EQ(Name(row), u"{7}");
  EXPECT_EQ(row.dwIndex, 7u);
  EXPECT_EQ(row.dwType, kIfTypeEthernet);
  EXPECT_EQ(row.dwMtu, 1400u);
  ASSERT_EQ(row.dwPhysAddrLen, 6u);
  EXPECT_EQ(std::vector<uint8_t>(row.bPhysAddr, row.bPhysAddr + 6), kAdapterAddress);
  // The byte after a 6-byte address is zero because the row is cleared before it is filled.
  EXPECT_EQ(row.bPhysAddr[6], 0);
  EXPECT_EQ(row.dwAdminStatus, kAdminUp);
  EXPECT_EQ(row.dwOperStatus, kOperOperational);
  EXPECT_EQ(row.dwInOctets, 5u);
  EXPECT_EQ(row.dwInUcastPkts, 7u);
  EXPECT_EQ(row.dwInNUcastPkts, 3u);
  EXPECT_EQ(row.dwInDiscards, 1u);
  EXPECT_EQ(row.dwInErrors, 2u);
  EXPECT_EQ(row.dwOutOctets, 600u);
  EXPECT_EQ(row.dwOutUcastPkts, 4u);
  EXPECT_EQ(row.dwOutDiscards, 5u);
  EXPECT_EQ(row.dwOutErrors, 6u);
  // Fifteen characters and the terminating zero.
  EXPECT_EQ(row.dwDescrLen, 16u);
  EXPECT_STREQ(reinterpret_cast<const char*>(row.bDescr), "VardolinPelorn1");
  // Nothing is written past the table.
  EXPECT_EQ(buffer.storage[1 + needed], 0xee);
}

struct AddressCase {
  const char* label;
  std::vector<uint8_t> address;
  uint32_t length;
  // Makes GoogleTest print the label for a failing case instead of the bytes of the struct.
  friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.label; }
};

class InterfaceTableAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(InterfaceTableAddressTest, CopiesAtMostEightBytes) {
  TableBuffer buffer(InterfaceTableSize(1));
  uint32_t size = InterfaceTableSize(1);
  ASSERT_EQ(WriteInterfaceTable({Link("x0", 1, GetParam().address)}, buffer.data(), &size, false),
            0u);
  const InterfaceRow row = buffer.Row(0);
  ASSERT_EQ(row.dwPhysAddrLen, GetParam().length);
  for (uint32_t i = 0; i < GetParam().length; ++i) {
    EXPECT_EQ(row.bPhysAddr[i], GetParam().address[i]) << "byte " << i;
  }
}

// Numbers the bytes from 1, so that a shifted copy shows and no byte looks like the zeros of a
// cleared row (up to 255 bytes).
std::vector<uint8_t> Counting(size_t bytes) {
  std::vector<uint8_t> address(bytes);
  for (size_t i = 0; i < bytes; ++i) address[i] = static_cast<uint8_t>(i + 1);
  return address;
}

// Six zero bytes still count as an address of length 6, unlike the empty one. Of the 20 InfiniBand
// bytes the row keeps the first eight, 1 to 8.
INSTANTIATE_TEST_SUITE_P(
    Addresses, InterfaceTableAddressTest,
    testing::Values(AddressCase{"none", {}, 0}, AddressCase{"ethernet", kAdapterAddress, 6},
                    AddressCase{"loopback_zeros", std::vector<uint8_t>(6, 0), 6},
                    AddressCase{"ipv4_tunnel", Counting(4), 4},
                    AddressCase{"eight", Counting(8), 8},
                    AddressCase{"infiniband_cut", Counting(20), 8}),
    [](const testing::TestParamInfo<AddressCase>& param_info) { return std::string(param_info.param.label); });

TEST(InterfaceTableRowsTest, KeepsTheKernelsOrderUnlessSorted) {
  const std::vector<LinkFacts> links = {Link("c", 5, kAdapterAddress), Link("a", 1, {}),
                                        Link("b", 3, kAdapterAddress)};
  const uint32_t needed = InterfaceTableSize(3);
  // The same links are written both ways, each time into a fresh buffer, so the second pass cannot
  // pass on rows left by the first.
  for (const bool sorted : {false, true}) {
    TableBuffer buffer(needed);
    uint32_t size = needed;
    ASSERT_EQ(WriteInterfaceTable(links, buffer.data(), &size, sorted), 0u);
    ASSERT_EQ(buffer.Entries(), 3u);
    const std::vector<uint32_t> expected =
        sorted ? std::vector<uint32_t>{1, 3, 5} : std::vector<uint32_t>{5, 1, 3};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(buffer.Row(i).dwIndex, expected[i]) << "sorted " << sorted << " row " << i;
    }
  }
}

struct TypeCase {
  const char* label;
  uint16_t hardware_type;
  uint32_t interface_type;
  friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.label; }
};

class InterfaceTableTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(InterfaceTableTypeTest, MapsTheHardwareType) {
  TableBuffer buffer(InterfaceTableSize(1));
  uint32_t size = InterfaceTableSize(1);
  ASSERT_EQ(WriteInterfaceTable({Link("x0", 1, {}, GetParam().hardware_type)}, buffer.data(),
                                &size, false),
            0u);
  EXPECT_EQ(buffer.Row(0).dwType, GetParam().interface_type);
}

// ARPHRD_NONE counts as a tunnel because links without a link-layer header, such as WireGuard's,
// report it. InfiniBand has no entry in the mapping and falls to its default.
INSTANTIATE_TEST_SUITE_P(
    Types, InterfaceTableTypeTest,
    testing::Values(TypeCase{"ethernet", ARPHRD_ETHER, kIfTypeEthernet},
                    TypeCase{"loopback", ARPHRD_LOOPBACK, kIfTypeLoopback},
                    TypeCase{"ppp", ARPHRD_PPP, kIfTypePpp},
                    TypeCase{"wireless", ARPHRD_IEEE80211, kIfTypeWireless},
                    TypeCase{"ipip", ARPHRD_TUNNEL, kIfTypeTunnel},
                    TypeCase{"wireguard", ARPHRD_NONE, kIfTypeTunnel},
                    TypeCase{"infiniband", ARPHRD_INFINIBAND, kIfTypeOther}),
    [](const testing::TestParamInfo<TypeCase>& param_info) { return std::string(param_info.param.label); });

struct StatusCase {
  const char* label;
  uint32_t flags;
  uint8_t operational_state;
  uint32_t admin;
  uint32_t oper;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }
};

class InterfaceTableStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(InterfaceTableStatusTest, MapsTheLinkState) {
  LinkFacts link = Link("x0", 1, kAdapterAddress);
  // Replaces the up-and-running flags that Link sets, so both status columns depend on the case
  // alone.
  link.flags = GetParam().flags;
  link.operational_state = GetParam().operational_state;
  TableBuffer buffer(InterfaceTableSize(1));
  uint32_t size = InterfaceTableSize(1);
  ASSERT_EQ(WriteInterfaceTable({link}, buffer.data(), &size, false), 0u);
  EXPECT_EQ(buffer.Row(0).dwAdminStatus, GetParam().admin);
  EXPECT_EQ(buffer.Row(0).dwOperStatus, GetParam().oper);
}

// The state decides first; the carrier flag matters just when the state is unknown, which is why
// the two unknown cases differ in IFF_LOWER_UP alone. A link that is not IFF_UP is non-operational
// whatever its state.
INSTANTIATE_TEST_SUITE_P(
    States, InterfaceTableStatusTest,
    testing::Values(
        StatusCase{"up", IFF_UP | IFF_LOWER_UP, IF_OPER_UP, kAdminUp, kOperOperational},
        StatusCase{"loopback_unknown_with_carrier", IFF_UP | IFF_LOWER_UP, IF_OPER_UNKNOWN,
                   kAdminUp, kOperOperational},
        StatusCase{"unknown_without_carrier", IFF_UP, IF_OPER_UNKNOWN, kAdminUp,
                   kOperDisconnected},
        StatusCase{"no_carrier", IFF_UP, IF_OPER_LOWERLAYERDOWN, kAdminUp, kOperDisconnected},
        StatusCase{"down", 0, IF_OPER_DOWN, kAdminDown, kOperNonOperational}),
    [](const testing::TestParamInfo<StatusCase>& param_info) { return std::string(param_info.param.label); });

// The kernel as the reader sees it: the links a dump answers now, and how
// many dumps were asked for.
struct FakeKernel {
  std::vector<LinkFacts> links;
  int dumps = 0;
  bool refuses = false;
};
// Global because the reader takes a plain function pointer, which leaves FakeDump no other way to
// reach the test's data.
FakeKernel g_kernel;

bool FakeDump(std::vector<LinkFacts>* links) {
  // Counted before the refusal, so a failed dump counts as well.
  ++g_kernel.dumps;
  if (g_kernel.refuses) return false;
  *links = g_kernel.links;
  return true;
}

// Links eth1, eth2 and so on, with indexes from 1 and no addresses; the reader tests care about
// how many there are.
std::vector<LinkFacts> Links(uint32_t count) {
  std::vector<LinkFacts> links;
  for (uint32_t i = 1; i <= count; ++i) links.push_back(Link("eth" + std::to_string(i), i, {}));
  return links;
}

class InterfaceTableReaderTest : public testing::Test {
 protected:
  // The global outlives each test, so links, count and refusal must be cleared. The reader needs
  // no such care: it is a member, made anew with the fixture.
  void SetUp() override { g_kernel = FakeKernel{}; }

  // The lookup's first read, with room for one row.
  uint32_t FirstRead(uint32_t* size) {
    *size = InterfaceTableSize(1);
    // The buffer is gone when the call returns; just the status and the size go on to the retry,
    // as with a caller that allocates again.
    TableBuffer buffer(*size);
    return reader_.Read(buffer.data(), size, false);
  }

  // The lookup's retry with the room it was told of; answers the rows read.
  uint32_t Retry(uint32_t size) {
    TableBuffer buffer(size);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that has a result.
    EXPECT_EQ(reader_.Read(buffer.data(), &size, false), 0u);
    return buffer.Entries();
  }

  InterfaceTableReader reader_{FakeDump};
};

TEST_F(InterfaceTableReaderTest, AnswersTheRetryFromTheDumpThatSizedIt) {
  g_kernel.links = Links(3);
  uint32_t size = 0;
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(3));
  // A link that comes between the two reads would no longer fit the room
  // just answered; the retry gets the rows that room was sized for.
  g_kernel.links = Links(4);
  // Three rows although the kernel now has four: the retry wrote the links kept from the first
  // read, and the dump count stays at one.
  EXPECT_EQ(Retry(size), 3u);
  EXPECT_EQ(g_kernel.dumps, 1);
}

TEST_F(InterfaceTableReaderTest, ReadsTheKernelAfreshForTheNextLookup) {
  g_kernel.links = Links(3);
  uint32_t size = 0;
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  EXPECT_EQ(Retry(size), 3u);

  g_kernel.links = Links(5);
  // The retry before this used up the kept links, so this read dumps again and sees all five.
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(5));
  EXPECT_EQ(Retry(size), 5u);
  EXPECT_EQ(g_kernel.dumps, 2);
}

TEST_F(InterfaceTableReaderTest, KeepsNothingAfterATableThatFitted) {
  g_kernel.links = Links(1);
  uint32_t size = 0;
  ASSERT_EQ(FirstRead(&size), 0u);
  g_kernel.links = Links(2);
  // The read that fitted kept nothing, so the second link is seen at once. Had its dump been kept,
  // one row would have fitted again and the answer would be 0.
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(2));
  EXPECT_EQ(g_kernel.dumps, 2);
}

TEST_F(InterfaceTableReaderTest, KeepsNothingWhenTheDumpFails) {
  g_kernel.refuses = true;
  uint32_t size = 0;
  EXPECT_EQ(FirstRead(&size), kInterfaceTableUnreadable);
  g_kernel.refuses = false;
  g_kernel.links = Links(2);
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(2));
  // The refused dump and the one after it; the failure left nothing that could stand in for the
  // second.
  EXPECT_EQ(g_kernel.dumps, 2);
}

TEST_F(InterfaceTableReaderTest, SortsKeptLinksWhenTheRetryAsks) {
  g_kernel.links = {Link("c", 5, {}), Link("a", 1, {})};
  uint32_t size = 0;
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  TableBuffer buffer(size);
  // Links are kept in the kernel's order and sorted while the table is written, so the retry may
  // ask for another order than the first read did.
  ASSERT_EQ(reader_.Read(buffer.data(), &size, true), 0u);
  EXPECT_EQ(buffer.Row(0).dwIndex, 1u);
  EXPECT_EQ(buffer.Row(1).dwIndex, 5u);
  EXPECT_EQ(g_kernel.dumps, 1);
}

// Whatever call follows a "too small", it uses up the kept links: the call
// after it reads the kernel again.
struct FollowingCallCase {
  const char* label;
  bool with_buffer;
  bool with_size;
  uint32_t room;  // 0: the room answered
  uint32_t status;
  friend void PrintTo(const FollowingCallCase& c, std::ostream* os) { *os << c.label; }
};

// The base fixture has no parameter, so WithParamInterface adds one, and TEST_P can use the same
// reader and helpers.
class InterfaceTableReaderFollowingCallTest
    : public InterfaceTableReaderTest,
      public testing::WithParamInterface<FollowingCallCase> {};

TEST_P(InterfaceTableReaderFollowingCallTest, UsesUpTheKeptLinks) {
  const FollowingCallCase& c = GetParam();
  g_kernel.links = Links(3);
  uint32_t size = 0;
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);

  // A room of 3 bytes cannot even hold the row count, which forces a second "too small" from the
  // kept links.
  if (c.room != 0) size = c.room;
  TableBuffer buffer(size);
  EXPECT_EQ(reader_.Read(c.with_buffer ? buffer.data() : nullptr, c.with_size ? &size : nullptr,
                         false),
            c.status);
  // Still one dump: whatever its outcome, the call was answered from the kept links.
  EXPECT_EQ(g_kernel.dumps, 1);

  g_kernel.links = Links(4);
  ASSERT_EQ(FirstRead(&size), kInterfaceTableTooSmall);
  EXPECT_EQ(size, InterfaceTableSize(4));
  // The second dump proves they were dropped. This matters most after "too_small_again", where
  // keeping them once more would let a repeated small buffer see the same old links for good.
  EXPECT_EQ(g_kernel.dumps, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InterfaceTableReaderFollowingCallTest,
    testing::Values(
        FollowingCallCase{"retry_with_room", true, true, 0, 0u},
        FollowingCallCase{"too_small_again", true, true, 3, kInterfaceTableTooSmall},
        FollowingCallCase{"size_query_without_buffer", false, true, 0, kInterfaceTableTooSmall},
        FollowingCallCase{"missing_size", true, false, 0, kInterfaceTableBadArgument}),
    [](const testing::TestParamInfo<FollowingCallCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
