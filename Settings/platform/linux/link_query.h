// What the kernel tells of one network link, asked by its interface index in
// a single rtnetlink request: the hardware address for the adapter's label
// and the carrier and drop counter that Save checks, each read at the moment
// it is needed rather than from a listing of every link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// A link-layer address, held in the record itself. The kernel's are at most
// 32 bytes (MAX_ADDR_LEN); a longer one would keep its first 32.
class LinkAddress {
 public:
  static constexpr size_t kMaxBytes = 32;
  void assign(const uint8_t* bytes, size_t length) {
    length_ = length < kMaxBytes ? length : kMaxBytes;
    if (length_ != 0) std::memcpy(bytes_, bytes, length_);
  }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return length_; }

 private:
  uint8_t bytes_[kMaxBytes] = {};
  size_t length_ = 0;
};

struct LinkFacts {
  uint32_t index = 0;
  std::string name;               // IFLA_IFNAME
  uint16_t hardware_type = 0;     // ARPHRD_*
  uint32_t flags = 0;             // IFF_*, IFF_LOWER_UP included
  uint8_t operational_state = 0;  // IF_OPER_* (RFC 2863)
  LinkAddress address;            // empty when the link has none
  uint64_t tx_dropped = 0;        // 0 when the kernel gave no counters
  std::string alias;              // IFLA_IFALIAS
  LinkAddress permanent_address;  // IFLA_PERM_ADDRESS; empty when absent
  bool has_parent_device = false; // a device stands behind the link
  std::string parent_bus;         // that device's bus ("usb", "pci"...)
};

enum class LinkReply {
  kLink,        // the facts were written
  kNoSuchLink,  // no link has that index (any more)
  kFailed,      // the kernel refused, could not be asked, or answered garbage
  kNotOurs,     // a message that answers another request: keep listening
};

// Reads one received netlink message (RTM_NEWLINK, or NLMSG_ERROR) that
// answers the RTM_GETLINK request numbered `sequence`. Only kLink writes
// `link`. `data` is exactly what one receive delivered.
LinkReply ParseLinkReply(const uint8_t* data, size_t length, uint32_t sequence, LinkFacts* link);

// Asks the kernel about the link with interface index `index` in the calling
// thread's network namespace, and waits for its one answer.
LinkReply QueryLink(uint32_t index, LinkFacts* link);
