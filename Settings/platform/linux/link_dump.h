// What the kernel tells of each network link, taken in one rtnetlink dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LinkFacts {
  std::string name;
  uint32_t index = 0;
  uint16_t hardware_type = 0;  // ARPHRD_*
  uint32_t flags = 0;          // IFF_*
  uint32_t mtu = 0;
  uint8_t operational_state = 0;  // IF_OPER_* (RFC 2863)
  std::vector<uint8_t> address;   // link-layer address; empty when it has none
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
