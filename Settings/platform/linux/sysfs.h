// The sysfs tree, as the listing and the search for a replugged adapter read
// it: from a link's network device up to the USB device it belongs to, and
// the driver bound to it. A link's name is outside text, and the tree's
// links may lead anywhere: a name stays one folder below class/net, and the
// walk never leaves the tree.
#pragma once

#include <string>
#include <utility>

#include "platform/linux/capture_parts.h"

class SysfsTree : public Sysfs {
 public:
  // `root` is normally "/sys"; the tests hand in a small tree.
  explicit SysfsTree(std::string root) : root_(std::move(root)) {}

  // sysfs is read only for a link with a device behind it: where the kernel
  // does not say (before Linux 5.16), one look at class/net/NAME/device
  // tells.
  DeviceBehind Look(const LinkFacts& link) override;

 private:
  std::string root_;
  // Where the walk up from a device must stop: resolved at the first link
  // with a device behind it, since most links (veth, bridges, tunnels) have
  // none. Empty while the root does not resolve, and then no device is
  // walked.
  std::string resolved_root_;
};
