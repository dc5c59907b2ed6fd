#include "platform/linux/adapter_links.h"

#include <cstring>
#include <vector>

#include "adapter/adapter_rule.h"

namespace {

bool SameAddress(const LinkAddress& a, const LinkAddress& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// A permanent address of all zero bytes is the kernel's "none": virtual
// links have it, and every one of them would match every other.
bool IsRealAddress(const LinkAddress& address) {
  for (size_t at = 0; at < address.size(); ++at) {
    if (address.data()[at] != 0) return true;
  }
  return false;
}

// Where the kernel names a link's parents (Linux 5.16 and later) its word
// is taken; otherwise sysfs's, as the listing or a look just read it.
bool OnUsb(const LinkFacts& link, const UsbDevice& usb) {
  if (link.parent_reported && !link.has_parent_device) return false;
  return link.parent_bus == "usb" || usb.on_usb;
}

}  // namespace

uint32_t AdapterLinks::LinkOf(uint32_t listed, const ListedLink* listing) {
  AdapterMiss& miss = misses_[listed];
  miss = AdapterMiss::kNone;
  const uint32_t now = LinkInUse(listed);
  if (now != 0) return now;
  if (listing == nullptr) {
    miss = AdapterMiss::kNotListed;
    return 0;
  }
  const auto found = found_again_.find(listed);
  const uint32_t last = found != found_again_.end() ? found->second : listed;
  if (departures_.AnnouncedMoved(last)) {
    miss = AdapterMiss::kMovedAway;
    return 0;
  }
  const bool surely_left = departures_.AnnouncedGone(last);
  if (!surely_left && StillTheListedLink(last, *listing)) {
    departures_.Watch(last);
    return last;
  }
  const uint32_t back = FindPluggedBack(*listing, surely_left, &miss);
  if (back == 0) return 0;
  departures_.Watch(back);
  found_again_[listed] = back;
  return back;
}

uint32_t AdapterLinks::LinkInUse(uint32_t listed) {
  kernel_->CatchUp(&departures_);
  const auto found = found_again_.find(listed);
  const uint32_t now = found != found_again_.end() ? found->second : listed;
  return departures_.HasLeft(now) ? 0 : now;
}

bool AdapterLinks::StillLinkOf(uint32_t listed, uint32_t index) {
  return index != 0 && LinkInUse(listed) == index;
}

AdapterMiss AdapterLinks::Miss(uint32_t listed) const {
  const auto found = misses_.find(listed);
  return found == misses_.end() ? AdapterMiss::kNone : found->second;
}

bool AdapterLinks::StillTheListedLink(uint32_t index, const ListedLink& listing) {
  LinkFacts link;
  if (kernel_->QueryLink(index, &link) != LinkReply::kLink) return false;
  const LinkFacts& listed = listing.link;
  if (link.hardware_type != listed.hardware_type ||
      !SameAddress(link.permanent_address, listed.permanent_address) ||
      (!IsRealAddress(listed.permanent_address) && !SameAddress(link.address, listed.address))) {
    return false;
  }
  return SameUsbDevice(sysfs_->Look(link).usb, listing.usb);
}

uint32_t AdapterLinks::FindPluggedBack(const ListedLink& listing, bool surely_left,
                                       AdapterMiss* miss) {
  const LinkFacts& facts = listing.link;
  const UsbDevice& usb = listing.usb;
  // Only a device can be plugged back, and only one with a permanent
  // address can be told from any other. Without either, a link that may
  // have left unheard cannot be vouched for either: whatever holds its index
  // now could be a stranger.
  if (!OnUsb(facts, usb)) {
    *miss = surely_left ? AdapterMiss::kLeftWithoutDevice : AdapterMiss::kAnnouncementsLost;
    return 0;
  }
  if (!IsRealAddress(facts.permanent_address)) {
    *miss = surely_left ? AdapterMiss::kNoPermanentAddress : AdapterMiss::kAnnouncementsLost;
    return 0;
  }
  std::vector<LinkFacts> links;
  if (!kernel_->DumpLinks(&links)) {
    *miss = AdapterMiss::kLinksUnreadable;
    return 0;
  }
  uint32_t back = 0;
  int claimants = 0;
  int matches = 0;
  for (const LinkFacts& link : links) {
    if (!SameAddress(link.permanent_address, facts.permanent_address)) continue;
    ++claimants;
    // Looked at as the listing looks at a link, and judged by the rule the
    // adapter was chosen by.
    const DeviceBehind device = sysfs_->Look(link);
    if (!OnUsb(link, device.usb) || !SameUsbDevice(device.usb, usb) ||
        !DescribesAnAdapter(DescribeLink(link, device).c_str())) {
      continue;
    }
    ++matches;
    back = link.index;
  }
  // A device that borrows the adapter's address is not the adapter; and
  // while another link claims the same burnt-in address, either could be
  // it, so neither is taken.
  if (matches == 1 && claimants == 1) return back;
  if (claimants == 0) {
    *miss = AdapterMiss::kNotPluggedIn;
  } else if (matches == 0) {
    *miss = AdapterMiss::kDifferentDevice;
  } else {
    *miss = AdapterMiss::kSeveralWithAddress;
  }
  return 0;
}
