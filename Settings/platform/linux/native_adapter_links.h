// The adapter links of this process, against the running kernel: the link
// watch, what the device list recorded of each link, a fresh dump of the
// links when the adapter's link has left, and sysfs for what stands behind a
// link.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/adapter_links.h"

// Joins the kernel's link announcements. Called before the links are listed,
// so that every departure after the listing is heard; without it no listed
// link can be vouched for, and Save only ever reaches an adapter found again.
void StartWatchingLinks();

// The one tracker of the run, over the watch that StartWatchingLinks began.
AdapterLinks& NativeAdapterLinks();

// What stands behind `link` in the sysfs tree at `sysfs_root`, from one walk
// up from its device: whether its description names an adapter, and the USB
// device (none for a link without a device, or one on another bus).
LinkDevice LookBehind(const std::string& sysfs_root, const LinkFacts& link);

// True when the kernel refuses this process a raw packet socket (EPERM,
// EACCES): it may not send frames of its own making. The socket, when given,
// is closed at once.
bool RawFramesRefused();
