// What the kernel tells of each network link, taken in one rtnetlink dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A link-layer address, held in the record itself rather than on the heap:
// every lookup reads every link. The kernel's are at most 32 bytes
// (MAX_ADDR_LEN); a longer one would keep its first 32.
class LinkAddress {
 public:
  static constexpr size_t kMaxBytes = 32;
  void assign(const uint8_t* bytes, size_t length) {
    length_ = length < kMaxBytes ? length : kMaxBytes;
    if (length_ != 0) std::memcpy(bytes_, bytes, length_);
  }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  uint8_t bytes_[kMaxBytes] = {};
  size_t length_ = 0;
};

struct LinkFacts {
  std::string name;
  uint32_t index = 0;
  uint16_t hardware_type = 0;  // ARPHRD_*
  uint32_t flags = 0;          // IFF_*
  uint32_t mtu = 0;
  uint8_t operational_state = 0;  // IF_OPER_* (RFC 2863)
  LinkAddress address;            // empty when the link has none
  uint64_t rx_bytes = 0, rx_packets = 0, rx_multicast = 0, rx_dropped = 0, rx_errors = 0;
  uint64_t tx_bytes = 0, tx_packets = 0, tx_dropped = 0, tx_errors = 0;
};

// Lists the links of the calling thread's network namespace in the kernel's
// order, from a single RTM_GETLINK dump, so that the rows agree with one
// another. False when the kernel could not be asked or its answer was broken.
bool DumpLinks(std::vector<LinkFacts>* links);

// Reads the links out of the messages of an RTM_GETLINK dump, as received
// (several netlink messages back to back). Answers true once NLMSG_DONE is
// seen, false while more is to come; *failed is set on NLMSG_ERROR or a
// malformed message.
bool ParseLinkMessages(const uint8_t* data, size_t length, uint32_t sequence,
                       std::vector<LinkFacts>* links, bool* failed);
