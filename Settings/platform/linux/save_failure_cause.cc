#include "platform/linux/save_failure_cause.h"

#include <linux/if.h>

#include "console.h"

SaveFailureCause ClassifySaveFailure(const SaveFailureFacts& facts) {
  if (facts.link_gone) return SaveFailureCause::kNotPluggedIn;
  if (facts.raw_socket_refused) return SaveFailureCause::kNoRight;
  if (!facts.flags_known) return SaveFailureCause::kUnknown;
  if ((facts.flags & IFF_UP) == 0) return SaveFailureCause::kDown;
  // IFF_RUNNING is the kernel's operational state: without it (a link held
  // dormant or down below) frames do not leave either.
  if ((facts.flags & IFF_LOWER_UP) == 0 || (facts.flags & IFF_RUNNING) == 0) {
    return SaveFailureCause::kNoCarrier;
  }
  return SaveFailureCause::kUnknown;
}

void WriteSaveFailureCause(SaveFailureCause cause, const std::string& interface_name,
                           Console& console) {
  switch (cause) {
    case SaveFailureCause::kNotPluggedIn:
      console << "Cause: the adapter is not plugged in. Plug it back in: it is found again at "
                 "the next Save.\n";
      return;
    case SaveFailureCause::kNoRight:
      console << "Cause: no right to send raw frames. Run as root, or as a member of the group "
                 "oxapelorn (installed package).\n";
      return;
    case SaveFailureCause::kDown:
      console << "Cause: the interface ";
      console.WriteOutsideText(interface_name.c_str());
      console << " is down. Bring it up, as root: ip link set ";
      console.WriteOutsideText(interface_name.c_str());
      console << " up\n";
      return;
    case SaveFailureCause::kNoCarrier:
      console << "Cause: no carrier on ";
      console.WriteOutsideText(interface_name.c_str());
      console << ". Check the segment's cable and that the far end is up.\n";
      return;
    case SaveFailureCause::kUnknown:
      return;
  }
}
