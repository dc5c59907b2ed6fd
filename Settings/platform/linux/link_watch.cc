#include "platform/linux/link_watch.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

void LinkDepartures::Departed(uint32_t index, bool moved) {
  departed_.insert(index);
  if (moved) moved_.insert(index);
}

void LinkDepartures::Missed() { ++losses_; }

void LinkDepartures::Watch(uint32_t index) {
  departed_.erase(index);
  moved_.erase(index);
  watched_since_[index] = losses_;
}

bool LinkDepartures::HasLeft(uint32_t index) const {
  if (departed_.count(index) != 0) return true;
  const auto watched = watched_since_.find(index);
  const uint64_t since = watched != watched_since_.end() ? watched->second : 0;
  return losses_ > since;
}

bool LinkDepartures::AnnouncedGone(uint32_t index) const { return departed_.count(index) != 0; }

bool LinkDepartures::AnnouncedMoved(uint32_t index) const { return moved_.count(index) != 0; }

namespace {

int NoteNewNamespace(const nlattr* attribute, void* moved) {
  if (mnl_attr_get_type(attribute) == IFLA_NEW_NETNSID) *static_cast<bool*>(moved) = true;
  return MNL_CB_OK;
}

}  // namespace

int LinkDepartures::Take(const nlmsghdr* message, void* departures) {
  if (message->nlmsg_type != RTM_DELLINK) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) return MNL_CB_OK;
  ifinfomsg info;
  std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
  // The kernel words a link's own end (deleted, or moved to another
  // namespace) for no family; a bridge letting a port go words it for
  // AF_BRIDGE, and the port stays.
  if (info.ifi_family != AF_UNSPEC) return MNL_CB_OK;
  // A link moved to another namespace is announced with the new
  // namespace's id; a deleted one without.
  bool moved = false;
  static_cast<void>(mnl_attr_parse(message, sizeof(ifinfomsg), NoteNewNamespace, &moved));
  if (info.ifi_index > 0) {
    static_cast<LinkDepartures*>(departures)
        ->Departed(static_cast<uint32_t>(info.ifi_index), moved);
  }
  return MNL_CB_OK;
}

bool LinkWatch::Start() {
  if (netlink_ != nullptr) return true;
  auto netlink = std::make_unique<RouteNetlink>();
  // A socket that has not joined hears nothing, and would vouch for every
  // link: it is not kept.
  if (!netlink->Open() || !netlink->Join(RTNLGRP_LINK)) return false;
  netlink_ = std::move(netlink);
  return true;
}

void LinkWatch::CatchUp(LinkDepartures* departures) {
  if (netlink_ == nullptr || broken_) {
    departures->Missed();
    return;
  }
  const int outcome = netlink_->DrainAnnouncements(LinkDepartures::Take, departures);
  if (outcome == 0) return;
  // Lost announcements leave the queue working: the next ones still come.
  // Any other failure of the socket leaves nothing to trust from then on.
  if (outcome != -ENOBUFS) broken_ = true;
  departures->Missed();
}
