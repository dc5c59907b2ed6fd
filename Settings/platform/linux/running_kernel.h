// The running kernel, as the capture library asks it over rtnetlink: the
// listing's dump, a Save's readings of its link and of the link's root
// queue, the names of links, and the announcements of links that left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/capture_parts.h"
#include "platform/linux/link_watch.h"
#include "platform/linux/qdisc_query.h"
#include "platform/linux/route_netlink.h"

class RunningKernel : public Kernel {
 public:
  // Joins the kernel's link announcements. Called before the links are
  // listed, so that every departure after the listing is heard; without it
  // no listed link can be vouched for, and Save only ever reaches an adapter
  // found again.
  void StartWatching() { watch_.Start(); }

  bool DumpLinks(std::vector<LinkFacts>* links) override;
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
  // What a dump said of the disciplines below a link's root, for one root.
  struct BelowRoot {
    uint32_t index = 0;
    uint32_t handle = 0;
    std::string kind;
    std::chrono::steady_clock::time_point at;
    bool refuse_only = false;
  };

  // The socket the run's questions go through (links, a link's queue),
  // opened at the first and kept: every Save asks the kernel several
  // questions, and opening a netlink socket for each costs more than the
  // question itself. Null while none could be opened; the next question
  // tries again.
  RouteNetlink* Questions() { return questions_.Open() ? &questions_ : nullptr; }

  // Whether the disciplines below `root`, link `index`'s, refuse frames only
  // on arrival: looked up again once the last answer is older than a Save's
  // waits between its looks, so that a Save's readings, a millisecond apart,
  // ask the namespace's disciplines once, and the next Save asks afresh.
  bool BelowRootRefusesOnlyOnArrivalNow(uint32_t index, const QdiscFacts& root);

  RouteNetlink questions_;
  LinkWatch watch_;
  BelowRoot below_root_;
};
