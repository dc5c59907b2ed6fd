// Which link is, at this moment, the adapter the operator chose. The link it
// was listed as, while that link has not left; once it has, the same adapter
// plugged back in, which the kernel brings up as a new link with a new
// index: found by its permanent hardware address (the one its maker burnt
// in, which a replug keeps), on a USB device, and still described as an
// adapter. Nothing else ever stands in for it: not a link that took over its
// name or index, not another device in the same USB port, not a virtual link
// (nothing behind it could be plugged back).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/linux/link_query.h"
#include "platform/linux/link_watch.h"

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
    // Every link there is now, in one snapshot. False when it cannot be read.
    virtual bool ListLinks(std::vector<LinkFacts>* links) = 0;
    // True when a USB device stands behind the link.
    virtual bool BehindUsbDevice(const LinkFacts& link) = 0;
    // True when the link's description, built as the listing builds it,
    // names an adapter.
    virtual bool CountsAsAdapter(const LinkFacts& link) = 0;
  };

  explicit AdapterLinks(System* system) : system_(system) {}

  // The index of the link that is the adapter listed as `listed` now; 0 when
  // that link has left and the adapter is not back. Reads the announcements
  // first, and the links only when the adapter's link has left. A link found
  // this way is the adapter for the rest of the run.
  uint32_t LinkOf(uint32_t listed);

  // The link the adapter listed as `listed` was last known on, while it has
  // not left; 0 once it has. Reads the announcements and nothing else: the
  // link a handle opened a moment ago is on, not a new one.
  uint32_t LinkInUse(uint32_t listed);

  // True while `index`, answered by LinkOf for `listed`, still is that
  // adapter's link: reads the announcements, and nothing else.
  bool StillLinkOf(uint32_t listed, uint32_t index);

 private:
  uint32_t FindPluggedBack(const LinkFacts& listed);

  System* system_;
  LinkDepartures departures_;
  // The link each listed adapter was last found on, when not its own.
  std::map<uint32_t, uint32_t> found_again_;
};
