// What the kernel tells of network links over rtnetlink: every link at once
// in one dump, for the listing, or one link asked by its interface index, for
// a Save's carrier and counters, each read at the moment it is needed.
// Asked through the socket the caller holds (route_netlink.h).
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/index_question.h"
#include "platform/linux/route_netlink.h"

// A link-layer address, held in the record itself. The kernel's are at most
// 32 bytes (MAX_ADDR_LEN); a longer one would keep its first 32.
class LinkAddress {
 public:
  static constexpr size_t kMaxBytes = 32;
  void assign(const uint8_t* bytes, size_t length) {
    length_ = static_cast<uint8_t>(length < kMaxBytes ? length : kMaxBytes);
    if (length_ != 0) std::memcpy(bytes_, bytes, length_);
  }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  uint8_t bytes_[kMaxBytes] = {};
  // One byte: the listing keeps an address or two of every adapter.
  uint8_t length_ = 0;
};

struct LinkFacts {
  uint32_t index = 0;
  std::string name;               // IFLA_IFNAME
  std::string alias;              // IFLA_IFALIAS, as set; empty when it has none
  uint16_t hardware_type = 0;     // ARPHRD_*
  uint32_t flags = 0;             // IFF_*, IFF_LOWER_UP included
  uint8_t operational_state = 0;  // IF_OPER_* (RFC 2863)
  LinkAddress address;            // empty when the link has none
  // IFLA_PERM_ADDRESS: the address the hardware came with, which an
  // operator's `ip link set address` does not change. Empty when the kernel
  // gave none (virtual links, and kernels before 5.6).
  LinkAddress permanent_address;
  // A device (USB, PCI...) stands behind the link: IFLA_PARENT_DEV_NAME.
  // Certain only when `parent_reported`; otherwise false, and whoever needs
  // to know looks at sysfs.
  bool has_parent_device = false;
  // That device's bus (IFLA_PARENT_DEV_BUS_NAME: "usb", "pci"...); empty
  // when there is none or the kernel did not say.
  std::string parent_bus;
  // The kernel names the parent of every link that has one (Linux 5.16 and
  // later): the message carries the parent attributes or one the kernel
  // added after them.
  bool parent_reported = false;
  // The link's own counters (IFLA_STATS64, else the older IFLA_STATS), as
  // `ip -s link` shows them: frames its device took for sending, frames it
  // failed to send (usbnet counts a transfer the device failed so), frames
  // it threw away. Known only when the answer carried them: the listing's
  // dump asks for none.
  bool counters_known = false;
  uint64_t tx_packets = 0;
  uint64_t tx_errors = 0;
  uint64_t tx_dropped = 0;
};

// Reads the link of one RTM_NEWLINK message. False, with `link` untouched,
// for another message type and for a damaged one: a header or attribute cut
// short, attributes that do not walk to the message's end, an attribute read
// here that fails its length check, or no name. Attributes of other types
// are passed over unread.
bool ParseLinkMessage(const nlmsghdr* message, LinkFacts* link);

// The same into a record that is read into again and again: whatever an
// earlier message left in `link` is cleared first, the room of its texts
// kept, and on false `link` holds no link worth reading.
bool ReadLinkMessage(const nlmsghdr* message, LinkFacts* link);

enum class LinkReply {
  kLink,        // the facts were written
  kNoSuchLink,  // no link has that index (any more)
  kFailed,      // the kernel refused, could not be asked, or answered garbage
};

// The question about the link with interface index `index`
// (index_question.h): answered by an RTM_NEWLINK message about that link,
// never another's, which would put its address on this adapter.
struct LinkQuestion {
  using Facts = LinkFacts;
  static constexpr uint16_t kAnswerType = RTM_NEWLINK;
  static bool Read(const nlmsghdr* message, uint32_t index, LinkFacts* link);
};

// What a reply about a link comes to: one that tells of no link without
// saying it is gone is no answer.
LinkReply LinkReplyOf(Reply reply);

// Asks the kernel through `netlink` about the link with interface index
// `index` in the socket's network namespace, and waits for its one answer:
// the link with its counters. kFailed when `netlink` is null.
LinkReply QueryLink(RouteNetlink* netlink, uint32_t index, LinkFacts* link);

// Takes the links of a dump one by one, as their messages are read, so
// that nothing needs to hold every link at once. Begin comes before each try
// of the dump: what an earlier, interrupted try handed over is to be
// forgotten. The record handed to Take is the reader's own, read into again
// for the next link: whatever is kept of it is copied.
class LinkSink {
 public:
  virtual ~LinkSink() = default;
  virtual void Begin() = 0;
  virtual void Take(const LinkFacts& link) = 0;
};

// What the dump's reader reads each message with: the one record every link
// is read into, and where it goes.
struct DumpReader {
  LinkSink* sink;
  LinkFacts link;
};

// The dump's reader (an mnl_cb_t) onto the DumpReader at `reader`: hands the
// link of each RTM_NEWLINK message to its sink. A damaged entry is passed
// over; the rest of the dump still counts.
int HandLinkOn(const nlmsghdr* message, void* reader);

// The same reading, appending each link to the std::vector<LinkFacts> at
// `links`.
int CollectLink(const nlmsghdr* message, void* links);

// Every link of the socket's network namespace, from one RTM_GETLINK dump
// through `netlink`, handed to `sink` in the dump's order (interface index
// order on current kernels), without counters. A dump the kernel marks
// interrupted (links came or went while it ran), or refuses as busy, is
// asked again as the transport asks again (RouteNetlink::kTries), `sink`
// begun again each time. False when no whole dump could be read: the
// kernel refused it outright, or never held still for one, or `netlink` is
// null; what `sink` took since its last Begin is then no whole list.
bool DumpLinks(RouteNetlink* netlink, LinkSink* sink);

// The same into `links`, untouched when no whole dump could be read.
bool DumpLinks(RouteNetlink* netlink, std::vector<LinkFacts>* links);
