#include "platform/linux/adapter_links.h"

#include <cstring>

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

}  // namespace

uint32_t AdapterLinks::LinkOf(uint32_t listed) {
  const uint32_t now = LinkInUse(listed);
  if (now != 0) return now;
  const LinkFacts* facts = system_->ListedLink(listed);
  if (facts == nullptr) return 0;
  const uint32_t back = FindPluggedBack(*facts);
  if (back == 0) return 0;
  departures_.Watch(back);
  found_again_[listed] = back;
  return back;
}

uint32_t AdapterLinks::LinkInUse(uint32_t listed) {
  system_->CatchUp(&departures_);
  const auto found = found_again_.find(listed);
  const uint32_t now = found != found_again_.end() ? found->second : listed;
  return departures_.HasLeft(now) ? 0 : now;
}

bool AdapterLinks::StillLinkOf(uint32_t listed, uint32_t index) {
  return index != 0 && LinkInUse(listed) == index;
}

uint32_t AdapterLinks::FindPluggedBack(const LinkFacts& listed) {
  // A link that had no permanent address when listed leaves nothing to know
  // it by. Only a device can be plugged back: where the kernel named the
  // listed link's parents, it must have had one (kernels before 5.16 do not
  // say, and virtual links have no permanent address there either).
  if (!IsRealAddress(listed.permanent_address)) return 0;
  if (listed.parent_reported && !listed.has_parent_device) return 0;
  std::vector<LinkFacts> links;
  if (!system_->ListLinks(&links)) return 0;
  uint32_t back = 0;
  for (const LinkFacts& link : links) {
    if (!SameAddress(link.permanent_address, listed.permanent_address)) continue;
    if (!system_->BehindUsbDevice(link) || !system_->CountsAsAdapter(link)) continue;
    // Two devices that claim one burnt-in address: either could be the
    // adapter, so neither is taken.
    if (back != 0) return 0;
    back = link.index;
  }
  return back;
}
