#include "platform/linux/interface_table_rows.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "adapter/interface_table.h"

namespace {

uint32_t InterfaceType(uint16_t hardware_type) {
  switch (hardware_type) {
    case ARPHRD_ETHER:
      return kIfTypeEthernet;
    case ARPHRD_LOOPBACK:
      return kIfTypeLoopback;
    case ARPHRD_PPP:
      return kIfTypePpp;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP:
      return kIfTypeWireless;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_NONE:
      return kIfTypeTunnel;
    default:
      return kIfTypeOther;
  }
}

// The table's counters are 32 bits wide and wrap, as they do on Windows.
uint32_t Counter(uint64_t value) { return static_cast<uint32_t>(value); }

uint32_t OperationalStatus(const LinkFacts& link) {
  if ((link.flags & IFF_UP) == 0) return kOperNonOperational;
  // Loopback and some virtual links never report a state (IF_OPER_UNKNOWN);
  // for them the carrier flag tells whether frames can pass.
  const bool passes = link.operational_state == IF_OPER_UP ||
                      (link.operational_state == IF_OPER_UNKNOWN &&
                       (link.flags & IFF_LOWER_UP) != 0);
  return passes ? kOperOperational : kOperDisconnected;
}

InterfaceRow RowOf(const LinkFacts& link) {
  InterfaceRow row;
  std::memset(&row, 0, sizeof row);
  // The index in braces, as DeviceNameOfIndex writes the capture device's
  // name, widened byte for byte as the lookup widens that name. Written
  // straight into the row: every lookup writes every link's row.
  size_t name_chars = 0;
  const auto put = [&row, &name_chars](char c) {
    if (name_chars + 1 < kInterfaceNameChars) {
      row.wszName[name_chars++] = static_cast<char16_t>(static_cast<unsigned char>(c));
    }
  };
  put('{');
  for (const char c : std::to_string(link.index)) put(c);
  put('}');
  row.dwIndex = link.index;
  row.dwType = InterfaceType(link.hardware_type);
  row.dwMtu = link.mtu;
  // Longer addresses (InfiniBand) keep their first bytes, as Windows does.
  const size_t address_bytes = std::min<size_t>(link.address.size(), kMaxPhysicalAddressBytes);
  row.dwPhysAddrLen = static_cast<uint32_t>(address_bytes);
  if (address_bytes != 0) std::memcpy(row.bPhysAddr, link.address.data(), address_bytes);
  row.dwAdminStatus = (link.flags & IFF_UP) != 0 ? kAdminUp : kAdminDown;
  row.dwOperStatus = OperationalStatus(link);
  row.dwInOctets = Counter(link.rx_bytes);
  row.dwInNUcastPkts = Counter(link.rx_multicast);
  row.dwInUcastPkts =
      Counter(link.rx_packets > link.rx_multicast ? link.rx_packets - link.rx_multicast : 0);
  row.dwInDiscards = Counter(link.rx_dropped);
  row.dwInErrors = Counter(link.rx_errors);
  row.dwOutOctets = Counter(link.tx_bytes);
  row.dwOutUcastPkts = Counter(link.tx_packets);
  row.dwOutDiscards = Counter(link.tx_dropped);
  row.dwOutErrors = Counter(link.tx_errors);
  // Windows describes the interface by its driver; the kernel name is what
  // the operator knows it by here. The length counts the terminating zero.
  const size_t description_bytes =
      std::min<size_t>(link.name.size(), kInterfaceDescriptionBytes - 1);
  std::memcpy(row.bDescr, link.name.data(), description_bytes);
  row.dwDescrLen = static_cast<uint32_t>(description_bytes + 1);
  return row;
}

}  // namespace

uint32_t WriteInterfaceTable(const std::vector<LinkFacts>& links, void* table,
                             uint32_t* size, bool sorted) {
  if (size == nullptr) return kInterfaceTableBadArgument;
  const auto rows = static_cast<uint32_t>(links.size());
  const uint32_t needed = InterfaceTableSize(rows);
  if (table == nullptr || *size < needed) {
    *size = needed;
    return kInterfaceTableTooSmall;
  }

  std::vector<const LinkFacts*> order;
  order.reserve(links.size());
  for (const LinkFacts& link : links) order.push_back(&link);
  if (sorted) {
    std::stable_sort(order.begin(), order.end(),
                     [](const LinkFacts* a, const LinkFacts* b) { return a->index < b->index; });
  }

  // The caller's buffer need not be aligned for the rows; copy them in.
  auto* bytes = static_cast<unsigned char*>(table);
  std::memcpy(bytes + offsetof(InterfaceTable, dwNumEntries), &rows, sizeof rows);
  unsigned char* next_row = bytes + offsetof(InterfaceTable, table);
  for (const LinkFacts* link : order) {
    const InterfaceRow row = RowOf(*link);
    std::memcpy(next_row, &row, sizeof row);
    next_row += sizeof row;
  }
  return 0;
}

uint32_t InterfaceTableReader::Read(void* table, uint32_t* size, bool sorted) {
  const bool fresh = !kept_for_retry_;
  kept_for_retry_ = false;
  if (fresh && !dump_(&links_)) return kInterfaceTableUnreadable;
  const uint32_t status = WriteInterfaceTable(links_, table, size, sorted);
  // Only a fresh dump is kept; an answer from kept links is never kept again.
  kept_for_retry_ = fresh && status == kInterfaceTableTooSmall;
  return status;
}
