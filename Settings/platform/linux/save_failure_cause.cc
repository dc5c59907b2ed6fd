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

SaveFailureCause ClassifyGone(AdapterMiss miss, bool found_again) {
  if (found_again) return SaveFailureCause::kBackAgain;
  switch (miss) {
    case AdapterMiss::kNotPluggedIn:
      return SaveFailureCause::kNotPluggedIn;
    case AdapterMiss::kLeftWithoutDevice:
      return SaveFailureCause::kLeftWithoutDevice;
    case AdapterMiss::kNoPermanentAddress:
      return SaveFailureCause::kNoPermanentAddress;
    case AdapterMiss::kAnnouncementsLost:
      return SaveFailureCause::kAnnouncementsLost;
    case AdapterMiss::kSeveralWithAddress:
      return SaveFailureCause::kSeveralWithAddress;
    case AdapterMiss::kDifferentDevice:
      return SaveFailureCause::kDifferentDevice;
    case AdapterMiss::kLinksUnreadable:
      return SaveFailureCause::kLinksUnreadable;
    case AdapterMiss::kNone:
    case AdapterMiss::kNotListed:
      break;
  }
  return SaveFailureCause::kOpenRefusedNoReason;
}

SaveFailureCause ClassifyOpenFailure(const OpenFailureFacts& facts) {
  switch (facts.step) {
    case OpenStep::kAdapterNotFound:
      return ClassifyGone(facts.miss, false);
    case OpenStep::kLinkLeft:
      return ClassifyGone(facts.miss, facts.found_again);
    case OpenStep::kRenamed:
      return SaveFailureCause::kRenamedMeanwhile;
    case OpenStep::kRefused:
      if (facts.status == kPcapPermissionDenied) return SaveFailureCause::kNoRight;
      if (facts.status == kPcapInterfaceNotUp) return SaveFailureCause::kDown;
      break;
    case OpenStep::kOpened:
    case OpenStep::kNoSuchIndex:
      break;
  }
  return SaveFailureCause::kOpenRefusedNoReason;
}

namespace {

void WriteNoRight(NoRightReason reason, Console& console) {
  switch (reason) {
    case NoRightReason::kRefusedAnyway:
      console << "Cause: raw frames were refused although this program has the right to send "
                 "them (CAP_NET_RAW), and the system gave no reason; a security module such as "
                 "AppArmor or SELinux may refuse them.\n";
      return;
    case NoRightReason::kRootWithoutCapability:
      console << "Cause: no right to send raw frames: this root process was started without "
                 "the capability CAP_NET_RAW (setpriv, capsh or a container can take it). Start "
                 "it where root keeps CAP_NET_RAW.\n";
      return;
    case NoRightReason::kNoNewPrivileges:
      console << "Cause: no right to send raw frames: the program runs with no-new-privileges, "
                 "which keeps its file's capability from being granted. Start it without "
                 "setpriv --no-new-privs (in a service, without NoNewPrivileges=yes).\n";
      return;
    case NoRightReason::kOutsideBoundingSet:
      console << "Cause: no right to send raw frames: CAP_NET_RAW is not in this process's "
                 "capability bounding set (setpriv, capsh, a container or a service's "
                 "CapabilityBoundingSet= took it), so no program file can grant it. Start it "
                 "where the bounding set keeps CAP_NET_RAW.\n";
      return;
    case NoRightReason::kNosuidMount:
      console << "Cause: no right to send raw frames: the program file lies on a file system "
                 "mounted nosuid, where its capability is not granted. Run it from a file "
                 "system mounted without nosuid.\n";
      return;
    case NoRightReason::kCopyWithoutCapability:
      console << "Cause: no right to send raw frames: this program file, a copy or a build, "
                 "lacks the capability CAP_NET_RAW. Run /usr/bin/oxapelorn-settings, which has "
                 "it.\n";
      return;
    case NoRightReason::kGroupNotInThisLogin:
      console << "Cause: no right to send raw frames: this program file, a copy or a build, "
                 "lacks the capability CAP_NET_RAW, and you joined the group oxapelorn after "
                 "this login began. Log in again, then run /usr/bin/oxapelorn-settings.\n";
      return;
    case NoRightReason::kOutsideGroup:
      console << "Cause: no right to send raw frames. Run as root, or as a member of the group "
                 "oxapelorn (installed package).\n";
      return;
    case NoRightReason::kFileWithoutCapability:
      console << "Cause: no right to send raw frames: this program file lacks the capability "
                 "CAP_NET_RAW. Run it as root, or give the file the capability, as root, with "
                 "setcap cap_net_raw+ep.\n";
      return;
  }
}

}  // namespace

void WriteSaveFailureCause(SaveFailureCause cause, const std::string& interface_name,
                           Console& console, NoRightReason no_right) {
  switch (cause) {
    case SaveFailureCause::kNotPluggedIn:
      console << "Cause: the adapter is not plugged in. Plug it back in: it is found again at "
                 "the next Save.\n";
      return;
    case SaveFailureCause::kLeftWithoutDevice:
      console << "Cause: the adapter's link is gone, and no USB device stood behind it (a "
                 "virtual link, such as a veth), so it is not found again: run the tool again.\n";
      return;
    case SaveFailureCause::kNoPermanentAddress:
      console << "Cause: the adapter's link is gone, and its USB device has no permanent "
                 "hardware address, so it cannot be told from another device: run the tool "
                 "again.\n";
      return;
    case SaveFailureCause::kAnnouncementsLost:
      console << "Cause: the system's announcements of links that left were lost, so the "
                 "adapter's link cannot be told from another: run the tool again.\n";
      return;
    case SaveFailureCause::kSeveralWithAddress:
      console << "Cause: the adapter's link is gone, and more than one device now carries its "
                 "permanent hardware address: unplug the one that is not the adapter.\n";
      return;
    case SaveFailureCause::kDifferentDevice:
      console << "Cause: the adapter is not plugged in, and a different device carries its "
                 "hardware address. Unplug that device and plug the adapter back in.\n";
      return;
    case SaveFailureCause::kLinksUnreadable:
      console << "Cause: the adapter's link is gone, and the system's list of links could not "
                 "be read to look for it. Save again.\n";
      return;
    case SaveFailureCause::kBackAgain:
      console << "Cause: the adapter's link went during the Save, and the adapter is back, now ";
      console.WriteOutsideText(interface_name.c_str());
      console << ". Save again.\n";
      return;
    case SaveFailureCause::kRenamedMeanwhile:
      console << "Cause: the adapter's interface was renamed while Save opened it, now ";
      console.WriteOutsideText(interface_name.c_str());
      console << ". Save again.\n";
      return;
    case SaveFailureCause::kNoRight:
      WriteNoRight(no_right, console);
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
    case SaveFailureCause::kOpenRefusedNoReason:
      console << "Cause: the system refused to open the adapter, and gave no reason.\n";
      return;
    case SaveFailureCause::kUnknown:
      return;
  }
}
