// The running kernel, as the capture library asks it over rtnetlink: the
// listing's dump, a Save's readings of its link and of the link's root
// queue (the LinkState made of what the kernel said of both at one moment),
// the names of links, and the announcements of links that left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/capture_parts.h"
#include "platform/linux/link_watch.h"
#include "platform/linux/qdisc_query.h"
#include "platform/linux/route_netlink.h"
#include "platform/platform.h"

// The link's root queue as the kernel told of it: `root`, or no queue at
// all (`kNone`: frames go straight to the device).
RootQueueState RootQueueStateOf(const QdiscFacts& root);
RootQueueState NoRootQueue();

// Frames reach the wire when the link is up (IFF_UP), the kernel calls it
// operational (IFF_RUNNING: operational state up, or unknown for links that
// never report one) and it has carrier (IFF_LOWER_UP). The link's own drop
// count is its tx_dropped and tx_errors (usbnet counts a frame the device
// failed as an error); its count of frames sent is tx_packets, known only
// when the kernel gave counters.
LinkState LinkStateOf(const LinkFacts& link, const RootQueueState& queue = RootQueueState{});

class RunningKernel : public Kernel {
 public:
  // Joins the kernel's link announcements. Called before the links are
  // listed, so that every departure after the listing is heard; without it
  // no listed link can be vouched for, and Save only ever reaches an adapter
  // found again.
  void StartWatching() { watch_.Start(); }

  bool DumpLinks(std::vector<LinkFacts>* links) override;
  bool ListLinks(LinkSink* sink) override;
  LinkReply QueryLink(uint32_t index, LinkFacts* link) override;
  // The link with its counters, and its root queueing discipline. kFailed
  // when the kernel could not be asked or did not tell, the link's counters
  // or its queue included: a state without them is no state.
  LinkReply ReadLinkState(uint32_t index, LinkState* state) override;
  // if_indextoname and if_nametoindex.
  std::string NameOfIndex(uint32_t index) override;
  uint32_t IndexOfName(const char* name) override;
  void CatchUp(LinkDepartures* departures) override { watch_.CatchUp(departures); }

 private:
  // The socket the run's questions go through (links, a link's queue),
  // opened at the first and kept: every Save asks the kernel several
  // questions, and opening a netlink socket for each costs more than the
  // question itself. Null while none could be opened; the next question
  // tries again.
  RouteNetlink* Questions() { return questions_.Open() ? &questions_ : nullptr; }

  RouteNetlink questions_;
  LinkWatch watch_;
};
