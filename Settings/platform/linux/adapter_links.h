// Which link is, at this moment, the adapter the operator chose. The link it
// was listed as, while that link has not left; once it has, the same adapter
// plugged back in, which the kernel brings up as a new link with a new
// index: found by its permanent hardware address (the one its maker burnt
// in, which a replug keeps), on a USB device that shows the same ids,
// serial number and strings as the one listed, and still described as an
// adapter. Nothing else ever stands in for it: not a link that took over its
// name or index, not another device in the same USB port or one that
// borrows its address, not a virtual link (nothing behind it could be
// plugged back). When nothing is found, the rule says why, for the operator.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/linux/interface_description.h"
#include "platform/linux/link_query.h"
#include "platform/linux/link_watch.h"

// What sysfs shows of a link at one look.
struct LinkDevice {
  // Its description, built as the listing builds it, names an adapter.
  bool counts_as_adapter = false;
  UsbDevice usb;
};

// Why the adapter has no link now, as the last search for it found.
enum class AdapterMiss {
  kNone,                // it has one, or nobody looked
  kNotListed,           // the listing had no link of that index
  kLeftWithoutDevice,   // its link left, and no device stood behind it (a veth)
  kAnnouncementsLost,   // its link may have left unheard, and it has nothing to be known by
  kNoPermanentAddress,  // its USB device left, and had no permanent address to be known by
  kLinksUnreadable,     // its link left, and the links could not be read to look for it
  kNotPluggedIn,        // no link carries its permanent address
  kSeveralWithAddress,  // the adapter's device is back, and another link carries its address too
  kDifferentDevice,     // links carry its address, and none is on the device listed
};

class AdapterLinks {
 public:
  // What the rule reads of the system, at the moment it needs it.
  class System {
   public:
    virtual ~System() = default;
    // Hands every link announcement that waits to `departures`.
    virtual void CatchUp(LinkDepartures* departures) = 0;
    // What the listing recorded of the link it listed as `listed`, at that
    // moment; null for a link it did not list.
    virtual const LinkFacts* ListedLink(uint32_t listed) = 0;
    // The USB device the listing saw behind that link; null for a link it
    // did not list.
    virtual const UsbDevice* ListedUsbDevice(uint32_t listed) = 0;
    // Every link there is now, in one snapshot. False when it cannot be read.
    virtual bool ListLinks(std::vector<LinkFacts>* links) = 0;
    // What stands behind the link now.
    virtual LinkDevice Look(const LinkFacts& link) = 0;
  };

  explicit AdapterLinks(System* system) : system_(system) {}

  // The index of the link that is the adapter listed as `listed` now; 0 when
  // that link has left and the adapter is not back (Miss tells why). Reads
  // the announcements first, and the links only when the adapter's link has
  // left. A link found this way is the adapter for the rest of the run.
  uint32_t LinkOf(uint32_t listed);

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
  uint32_t FindPluggedBack(uint32_t listed, const LinkFacts& facts, bool surely_left,
                           AdapterMiss* miss);

  System* system_;
  LinkDepartures departures_;
  // The link each listed adapter was last found on, when not its own.
  std::map<uint32_t, uint32_t> found_again_;
  std::map<uint32_t, AdapterMiss> misses_;
};
