// What the platform answers about an adapter, taken from what the kernel
// said of its link at one moment (link_query.h) and of the link's root
// queue (qdisc_query.h): its label's address and the state a Save reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware_address.h"
#include "platform/linux/link_query.h"
#include "platform/linux/qdisc_query.h"
#include "platform/platform.h"

// The link's hardware address when it is an Ethernet link with a six-byte
// one; false otherwise, with `address` untouched. A loopback's six zero
// bytes, or a tunnel's absent address, would only mislabel the adapter.
bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address);

// Whether a queueing discipline of `kind` throws a frame away only as the
// frame arrives, and then tells its sender (the send fails): a simple FIFO
// (pfifo, bfifo, pfifo_fast), or one that holds nothing (noqueue). A frame
// such a queue took without a word is never among its drops. A blackhole
// drops every frame it takes and tells no one; codel and its kin drop
// frames they hold.
bool RefusesOnlyOnArrival(const std::string& kind);

// Whether a discipline of `kind` counts as refusing only on arrival when
// every discipline below it does: a shaper (tbf) or the multiqueue root
// (mq), whose own drops are of arriving frames, told.
bool RefusesOnlyOnArrivalOver(const std::string& kind);

// Whether every discipline of a link below its root (`qdiscs`, what a dump
// shows of the link; its ingress side left aside) refuses frames only on
// arrival. The hidden default queue a shaper keeps is a bfifo.
bool BelowRootRefusesOnlyOnArrival(const std::vector<QdiscFacts>& qdiscs, uint32_t root_handle);

// The link's root queue as the kernel told of it: `root`, or no queue at
// all (`kNone`: frames go straight to the device). `children_refuse_only`
// tells of the disciplines below the root, where its kind has any.
RootQueueState RootQueueStateOf(const QdiscFacts& root, bool children_refuse_only = false);
RootQueueState NoRootQueue();

// Frames reach the wire when the link is up (IFF_UP), the kernel calls it
// operational (IFF_RUNNING: operational state up, or unknown for links that
// never report one) and it has carrier (IFF_LOWER_UP). The link's own drop
// count is its tx_dropped and tx_errors (usbnet counts a frame the device
// failed as an error); its count of frames sent is tx_packets, known only
// when the kernel gave counters.
LinkState LinkStateOf(const LinkFacts& link, const RootQueueState& queue = RootQueueState{});
