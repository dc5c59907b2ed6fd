// Which link is, at this moment, the adapter the operator chose. The link it
// was listed as, while that link has not left; once it has, the same adapter
// plugged back in, which the kernel brings up as a new link with a new
// index: found by its permanent hardware address (the one its maker burnt
// in, which a replug keeps), on a USB device that shows the same ids,
// serial number and strings as the one listed, and still described as an
// adapter. Nothing else ever stands in for it: not a link that took over its
// name or index, not another device in the same USB port or one that
// borrows its address, not a virtual link (nothing behind it could be
// plugged back). Announcements lost leave a link unvouched for until a fresh
// dump shows it the one listed. When nothing is found, the rule says why,
// for the operator.
#pragma once

#include <cstdint>
#include <map>

#include "platform/linux/capture_parts.h"
#include "platform/linux/link_query.h"
#include "platform/linux/link_watch.h"

// What the listing recorded of a link it listed, as the kernel and sysfs
// told it at that moment: the label shows its address, and a replugged
// adapter must show the same USB device.
struct ListedLink {
  LinkFacts link;
  UsbDevice usb;
};

// Why the adapter has no link now, as the last search for it found.
enum class AdapterMiss {
  kNone,                // it has one, or nobody looked
  kNotListed,           // the listing had no link of that index
  kLeftWithoutDevice,   // its link left, and no device stood behind it (a veth)
  kMovedAway,           // its link was moved to another network namespace
  kAnnouncementsLost,   // its link may have left unheard, and it has nothing to be known by
  kNoPermanentAddress,  // its USB device left, and had no permanent address to be known by
  kLinksUnreadable,     // its link left, and the links could not be read to look for it
  kNotPluggedIn,        // no link carries its permanent address
  kSeveralWithAddress,  // the adapter's device is back, and another link carries its address too
  kDifferentDevice,     // links carry its address, and none is on the device listed
};

class AdapterLinks {
 public:
  // The rule reads the announcements and the links from `kernel`, and what
  // stands behind a link from `sysfs`, at the moment it needs them.
  AdapterLinks(Kernel* kernel, Sysfs* sysfs) : kernel_(kernel), sysfs_(sysfs) {}

  // The index of the link that is the adapter listed as `listed` now (its
  // record `listing`, null for a link the listing did not list); 0 when
  // that link has left and the adapter is not back (Miss tells why). Reads
  // the announcements first, and the links only when the adapter's link has
  // left. A link found this way is the adapter for the rest of the run.
  uint32_t LinkOf(uint32_t listed, const ListedLink* listing);

  // The link the adapter listed as `listed` was last known on, while it has
  // not left; 0 once it has. Reads the announcements and nothing else: the
  // link a handle opened a moment ago is on, not a new one.
  uint32_t LinkInUse(uint32_t listed);

  // True while `index`, answered by LinkOf for `listed`, still is that
  // adapter's link: reads the announcements, and nothing else.
  bool StillLinkOf(uint32_t listed, uint32_t index);

  // Why the last LinkOf for `listed` found no link; kNone after one that
  // found it, and before any.
  AdapterMiss Miss(uint32_t listed) const;

 private:
  uint32_t FindPluggedBack(const ListedLink& listing, bool surely_left, AdapterMiss* miss);
  // After announcements were lost: whether the link `index` is, in a fresh
  // dump, still the one listed (same index, hardware type, permanent
  // address, and USB device behind it; with no permanent address, the same
  // hardware address too). False when the dump cannot be read.
  bool StillTheListedLink(uint32_t index, const ListedLink& listing);

  Kernel* kernel_;
  Sysfs* sysfs_;
  LinkDepartures departures_;
  // The link each listed adapter was last found on, when not its own.
  std::map<uint32_t, uint32_t> found_again_;
  std::map<uint32_t, AdapterMiss> misses_;
};
