// Which links have left this network namespace since the program listed
// them. An interface index names a link only while that link exists: once
// it is deleted (an adapter unplugged) or moved to another namespace, a new
// link can be given the same index (`ip link add ... index N`, or a link
// moved in that carries it), and a frame meant for the adapter would reach a
// stranger. The kernel announces every such departure on rtnetlink's link
// group (RTM_DELLINK); the watch joins it before the links are listed, so
// that no departure after the listing goes unseen.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/linux/route_netlink.h"

// What the announcements have told so far, with no system behind it.
class LinkDepartures {
 public:
  // The link with `index` left: deleted, or moved to another namespace
  // (`moved`).
  void Departed(uint32_t index, bool moved = false);
  // Announcements were lost: any link watched until now may have left.
  void Missed();
  // `index` is, from now on, a link the program relies on (a replugged
  // adapter just found): only a departure announced later counts against it.
  void Watch(uint32_t index);
  // True when the link that had `index` when it was listed or watched has
  // left, or may have.
  bool HasLeft(uint32_t index) const;
  // True when the link's departure was announced: it surely left, where
  // HasLeft alone may only mean that announcements were lost meanwhile.
  bool AnnouncedGone(uint32_t index) const;
  // True when the link's departure was announced as a move to another
  // network namespace: it still exists, out of this program's reach.
  bool AnnouncedMoved(uint32_t index) const;

  // Reads one announcement of the link group. Answers MNL_CB_OK, as libmnl's
  // callbacks do, whatever it holds: a message it cannot read is not a
  // departure.
  static int Take(const nlmsghdr* message, void* departures);

 private:
  std::set<uint32_t> departed_;
  std::set<uint32_t> moved_;
  // When each link was watched from, counted in losses of announcements;
  // a link not in here has been watched since the start.
  std::map<uint32_t, uint64_t> watched_since_;
  uint64_t losses_ = 0;
};

// The announcements themselves, read from the kernel.
class LinkWatch {
 public:
  // Opens a socket and joins the link group. False when the kernel refuses;
  // the watch then cannot vouch for any link.
  bool Start();

  // Hands every announcement that waits to `departures`. An overflowed
  // queue, a socket that failed, or a watch that never started counts as
  // announcements missed.
  void CatchUp(LinkDepartures* departures);

 private:
  std::unique_ptr<RouteNetlink> netlink_;
  bool broken_ = false;
};
