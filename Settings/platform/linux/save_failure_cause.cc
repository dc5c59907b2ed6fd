#include "platform/linux/save_failure_cause.h"

#include <linux/if.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "frame_wait.h"
#include "program_name.h"
#include "visible_text.h"

namespace {

// Said after every cause whose frame may or may not have gone out: the
// device takes the nine settings whole, so a frame that arrives late and
// its second sending leave it set as one.
constexpr char kSaveAgain[] = " A second Save does no harm: it sends all nine settings.\n";

// The interface, named as it is now; where it was listed under another
// name, the one the failure line shows, then what it is called now, set
// off by commas where the sentence goes on (`mid_sentence`).
void WriteInterface(Console& console, const std::string& name, const CauseDetails& details,
                    bool mid_sentence = false) {
  const bool renamed = !details.listed_name.empty() && details.listed_name != name;
  if (renamed) {
    console.WriteOutsideText(details.listed_name.c_str());
    console << ", now ";
  }
  console.WriteOutsideText(name.c_str());
  if (renamed && mid_sentence) console << ",";
}

void WriteDown(Console& console, const std::string& name, const CauseDetails& details) {
  console << "Cause: the interface ";
  WriteInterface(console, name, details, true);
  std::string word;
  if (ShellWordOf(name, &word)) {
    console << " is down. Bring it up, as root: ip link set ";
    console.WriteOutsideText(word.c_str());
    console << " up\n";
  } else {
    console << " is down. Bring it up, as root, with ip link (its name holds characters shown "
               "escaped here).\n";
  }
}

void WriteNoCarrier(Console& console, const std::string& name, const CauseDetails& details) {
  console << "Cause: no carrier on ";
  WriteInterface(console, name, details);
  console << ". Check the segment's cable and that the far end is up.\n";
}

void WriteSendRefused(Console& console, const std::string& name, const CauseDetails& details) {
  switch (details.send_error) {
    case ENETDOWN:
      WriteDown(console, name, details);
      return;
    case ENOBUFS:
    case EAGAIN:
    case ENOMEM:
      console << "Cause: the system refused the frame: the queue of ";
      WriteInterface(console, name, details, true);
      console << " had no room for it (a full queue, or one that takes no frames).";
      console << kSaveAgain;
      return;
    case ENXIO:
    case ENODEV:
      console << "Cause: the system refused the frame: the interface ";
      WriteInterface(console, name, details, true);
      console << " went away as it was sent.\n";
      return;
    case EPERM:
    case EACCES:
      console << "Cause: the system refused the frame: a security rule of this host forbids "
                 "sending it on ";
      WriteInterface(console, name, details);
      console << ".\n";
      return;
    case 0:
      // libpcap's own refusal (it sends nothing on its pseudo-devices).
      console << "Cause: the capture library refused to send the frame on ";
      WriteInterface(console, name, details);
      console << "; the system reported no error.\n";
      return;
    default: {
      console << "Cause: the system refused to send the frame on ";
      WriteInterface(console, name, details);
      const char* symbol = strerrorname_np(details.send_error);
      console << " (error ";
      if (symbol != nullptr) {
        console << symbol;
      } else {
        console << static_cast<int32_t>(details.send_error);
      }
      console << ").\n";
      return;
    }
  }
}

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
                 "lacks the capability CAP_NET_RAW. Run /usr/bin/"
              << ProgramName() << ", which has it.\n";
      return;
    case NoRightReason::kGroupNotInThisLogin:
      console << "Cause: no right to send raw frames: this program file, a copy or a build, "
                 "lacks the capability CAP_NET_RAW, and you joined the group oxapelorn after "
                 "this login began. Log in again, then run /usr/bin/"
              << ProgramName() << ".\n";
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
  // A step the process could not take for want of descriptors or memory
  // tells nothing of the adapter, whatever the step: the shortage is the
  // cause, and the one the operator can mend.
  if (facts.step != OpenStep::kOpened) {
    if (facts.error == EMFILE || facts.error == ENFILE) return SaveFailureCause::kTooManyFiles;
    if (facts.error == ENOMEM) return SaveFailureCause::kOutOfMemory;
  }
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

SaveFailureCause CauseOfAttempt(const SaveAttempt& attempt) {
  switch (attempt.step) {
    case SaveStep::kNoCarrier:
      return attempt.before.up ? SaveFailureCause::kNoCarrier : SaveFailureCause::kDown;
    case SaveStep::kUnreadableBefore:
      return SaveFailureCause::kNoAnswerBefore;
    case SaveStep::kSendRefused:
      return SaveFailureCause::kSendRefused;
    case SaveStep::kUnreadableAfter:
      return SaveFailureCause::kNoAnswerAfter;
    case SaveStep::kDropped:
      return SaveFailureCause::kDropped;
    case SaveStep::kQueueReplaced:
      return SaveFailureCause::kQueueReplaced;
    case SaveStep::kCarrierLost:
      return attempt.after.up ? SaveFailureCause::kNoCarrier : SaveFailureCause::kDown;
    case SaveStep::kHeldInQueue:
      return SaveFailureCause::kHeldInQueue;
    case SaveStep::kNotTaken:
      return SaveFailureCause::kNotTaken;
    // Told elsewhere: from the open, from the search for the adapter.
    case SaveStep::kSaved:
    case SaveStep::kOpenRefused:
    case SaveStep::kGoneBefore:
    case SaveStep::kGoneAfter:
      break;
  }
  return SaveFailureCause::kUnknown;
}

bool ShellWordOf(const std::string& name, std::string* word) {
  if (name.empty() || name.find('\0') != std::string::npos ||
      VisibleText(name.c_str(), TextEncoding::kUtf8) != name) {
    return false;
  }
  bool plain = true;
  for (const char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("@%+=:,./_-", c) != nullptr;
    if (!safe) plain = false;
  }
  if (plain) {
    *word = name;
    return true;
  }
  // Inside single quotes a shell takes every byte as it is but the quote
  // itself, which is closed, given in double quotes, and opened again (no
  // backslash: the screen shows one only as an escape).
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  *word = quoted;
  return true;
}

void WriteSaveFailureCause(SaveFailureCause cause, const std::string& interface_name,
                           Console& console, const CauseDetails& details) {
  const std::string& name = interface_name;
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
      WriteNoRight(details.no_right, console);
      return;
    case SaveFailureCause::kDown:
      WriteDown(console, name, details);
      return;
    case SaveFailureCause::kNoCarrier:
      WriteNoCarrier(console, name, details);
      return;
    case SaveFailureCause::kDropped:
      console << "Cause: frames were dropped on ";
      WriteInterface(console, name, details, true);
      console << " and this one may be among them.";
      console << kSaveAgain;
      return;
    case SaveFailureCause::kQueueReplaced:
      console << "Cause: the queue of ";
      WriteInterface(console, name, details, true);
      console << " was removed or replaced while it held the frame, which may have gone with it.";
      console << kSaveAgain;
      return;
    case SaveFailureCause::kHeldInQueue:
      console << "Cause: the frame still waits in the queue of ";
      WriteInterface(console, name, details, true);
      console << " after " << static_cast<int32_t>(kTransmitWaitMilliseconds / 1000)
              << " seconds: the adapter has not taken it yet, and it may still go out.";
      console << kSaveAgain;
      return;
    case SaveFailureCause::kNotTaken:
      console << "Cause: ";
      WriteInterface(console, name, details, true);
      console << " was handed the frame, but the adapter has not taken it in "
              << static_cast<int32_t>(kTransmitWaitMilliseconds / 1000)
              << " seconds (its far end may not be taking frames); it may still go out.";
      console << kSaveAgain;
      return;
    case SaveFailureCause::kSendRefused:
      WriteSendRefused(console, name, details);
      return;
    case SaveFailureCause::kNoAnswerBefore:
      console << "Cause: the system did not answer Save's questions about ";
      WriteInterface(console, name, details);
      console << ", so nothing was sent. Save again in a moment.\n";
      return;
    case SaveFailureCause::kNoAnswerAfter:
      console << "Cause: the system did not answer Save's questions about ";
      WriteInterface(console, name, details, true);
      console << " after the send, so it is not known whether the frame went out.";
      console << kSaveAgain;
      return;
    case SaveFailureCause::kOpenRefusedNoReason:
      console << "Cause: the system refused to open the adapter, and gave no reason.\n";
      return;
    case SaveFailureCause::kTooManyFiles:
      console << "Cause: too many files are open. Raise the limit of open files (ulimit -n), or "
                 "close other programs, and start the tool again.\n";
      return;
    case SaveFailureCause::kOutOfMemory:
      console << "Cause: out of memory. Raise the memory limit (ulimit -v), or close other "
                 "programs, and start the tool again.\n";
      return;
    case SaveFailureCause::kUnknown:
      console << "Cause: not known: the system told of no fault.\n";
      return;
  }
}

namespace {

// The interface's name now: the kernel's for the link Save used, while it is
// there; else the last name Save read, else the listing's.
std::string NameNow(Kernel& kernel, uint32_t index, const SaveAttempt& attempt,
                    const std::string& listed_name) {
  std::string name = index != 0 ? kernel.NameOfIndex(index) : std::string();
  if (!name.empty()) return name;
  if (attempt.after_read && !attempt.after.name.empty()) return attempt.after.name;
  if (attempt.before_read && !attempt.before.name.empty()) return attempt.before.name;
  return listed_name;
}

std::string NameOfIndexNow(Kernel& kernel, uint32_t index) {
  return index != 0 ? kernel.NameOfIndex(index) : std::string();
}

// The adapter's link left while Save used it: the search the next Save
// makes tells whether the adapter is back, and if not, why. Where it
// answers the very link Save used (its departure not heard yet), nothing is
// known: `unknown` says so.
void ExplainLinkGone(LinuxCaptureLibrary& library, uint32_t listed, const CauseDetails& details,
                     SaveFailureCause unknown, Console& console) {
  const OpenOutcome& open = library.last_open();
  const uint32_t index = library.FindAdapter(listed);
  const bool found_again = index != 0 && !(open.listed == listed && index == open.index);
  const SaveFailureCause cause =
      found_again || index == 0 ? ClassifyGone(library.Miss(listed), found_again) : unknown;
  WriteSaveFailureCause(cause, NameOfIndexNow(library.kernel(), found_again ? index : 0), console,
                        details);
}

// A refusal libpcap gave no reason for: what the system says of the link
// and of the process's rights at this moment is all there is to tell.
SaveFailureCause LookAtTheLinkNow(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                                  std::string* name) {
  SaveFailureFacts facts;
  const uint32_t index = library.LinkInUse(listed);
  facts.link_gone = index == 0;
  facts.raw_socket_refused = rights.RawFramesRefused();
  LinkFacts link;
  if (index != 0) {
    const LinkReply reply = library.kernel().QueryLink(index, &link);
    facts.link_gone = reply == LinkReply::kNoSuchLink;
    facts.flags_known = reply == LinkReply::kLink;
    facts.flags = link.flags;
    if (!link.name.empty()) *name = link.name;
  }
  return ClassifySaveFailure(facts);
}

// Told from what the open itself met, and for a refused right from the
// process's facts: never from a new try at the open.
void ExplainOpenFailure(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                        CauseDetails details, Console& console) {
  const OpenOutcome& open = library.last_open();
  OpenFailureFacts facts;
  facts.step = open.listed == listed ? open.step : OpenStep::kOpened;
  facts.status = open.status;
  facts.error = open.listed == listed ? open.error : 0;
  // A link that seemed to leave because its name could not even be asked
  // for (no file left to open) is a shortage, not a departure.
  const SaveFailureCause shortage = ClassifyOpenFailure(facts);
  if (shortage == SaveFailureCause::kTooManyFiles || shortage == SaveFailureCause::kOutOfMemory) {
    WriteSaveFailureCause(shortage, open.name, console, details);
    return;
  }
  if (facts.step == OpenStep::kLinkLeft) {
    ExplainLinkGone(library, listed, details, SaveFailureCause::kOpenRefusedNoReason, console);
    return;
  }
  if (facts.step == OpenStep::kAdapterNotFound) facts.miss = library.Miss(listed);
  SaveFailureCause cause = ClassifyOpenFailure(facts);
  std::string name =
      facts.step == OpenStep::kRenamed ? NameOfIndexNow(library.kernel(), open.index) : open.name;
  if (cause == SaveFailureCause::kOpenRefusedNoReason && facts.step == OpenStep::kRefused) {
    const SaveFailureCause now = LookAtTheLinkNow(library, rights, listed, &name);
    if (now == SaveFailureCause::kNotPluggedIn) {
      ExplainLinkGone(library, listed, details, SaveFailureCause::kOpenRefusedNoReason, console);
      return;
    }
    if (now != SaveFailureCause::kUnknown) cause = now;
  }
  if (cause == SaveFailureCause::kNoRight) details.no_right = rights.WhyNoRight();
  WriteSaveFailureCause(cause, name, console, details);
}

}  // namespace

void ExplainFailedSave(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                       const SaveAttempt& attempt, Console& console) {
  CauseDetails details;
  ListedLink listing;
  if (library.Listed(listed, &listing)) details.listed_name = listing.link.name;
  switch (attempt.step) {
    case SaveStep::kOpenRefused:
      ExplainOpenFailure(library, rights, listed, details, console);
      return;
    case SaveStep::kGoneBefore:
    case SaveStep::kGoneAfter:
      ExplainLinkGone(library, listed, details, SaveFailureCause::kUnknown, console);
      return;
    default:
      break;
  }
  // What Save saw decides the cause; only the name is the link's now.
  details.send_error = library.last_send_error();
  WriteSaveFailureCause(
      CauseOfAttempt(attempt),
      NameNow(library.kernel(), library.LinkInUse(listed), attempt, details.listed_name), console,
      details);
}
