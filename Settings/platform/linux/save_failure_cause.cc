#include "platform/linux/save_failure_cause.h"

#include <linux/if.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "console.h"
#include "program_name.h"
#include "visible_text.h"

namespace {

// Said after every line whose frame may or may not have gone out: the
// device takes the nine settings whole, so a frame that arrives late and its
// second sending leave it set as one.
constexpr char kSaveAgain[] = " A second Save does no harm: it sends all nine settings.";

struct CauseRow {
  CauseLine line;
  // The line without its line break, with slots: {I} the interface as
  // named now (after the name the failure line shows, where it was renamed
  // since), {I,} the same in mid-sentence, set off by commas; {N} the name
  // now alone; {W} the name as a shell takes it; {S} the seconds Save
  // waited; {E} the kernel's error; {P} this program's name; {F} the program
  // file's path as a shell takes it.
  const char* text;
  // The frame may have gone out, or may still: a second Save does no harm.
  bool second_save_harmless;
};

// clang-format off
constexpr CauseRow kCauseRows[] = {
  {CauseLine::kNotPluggedIn, "Cause: the adapter is not plugged in. Plug it back in: it is found again at the next Save.", false},
  {CauseLine::kLeftWithoutDevice, "Cause: the adapter's link is gone, and no USB device stood behind it (a virtual link, such as a veth), so it is not found again: run the tool again.", false},
  {CauseLine::kMovedAway, "Cause: the adapter's link was moved to another network namespace, out of this tool's reach: run the tool in that namespace.", false},
  {CauseLine::kNoPermanentAddress, "Cause: the adapter's link is gone, and its USB device has no permanent hardware address, so it cannot be told from another device: run the tool again.", false},
  {CauseLine::kAnnouncementsLost, "Cause: the system's announcements of links that left were lost, so the adapter's link cannot be told from another: run the tool again.", false},
  {CauseLine::kSeveralWithAddress, "Cause: the adapter's link is gone, and more than one device now carries its permanent hardware address: unplug the one that is not the adapter.", false},
  {CauseLine::kDifferentDevice, "Cause: the adapter is not plugged in, and a different device carries its hardware address. Unplug that device and plug the adapter back in.", false},
  {CauseLine::kLinksUnreadable, "Cause: the adapter's link is gone, and the system's list of links could not be read to look for it. Save again.", false},
  {CauseLine::kBackAgain, "Cause: the adapter's link went during the Save, and the adapter is back, now {N}. Save again.", false},
  {CauseLine::kRenamedMeanwhile, "Cause: the adapter's interface was renamed while Save opened it, now {N}. Save again.", false},
  {CauseLine::kRefusedAnyway, "Cause: raw frames were refused although this program has the right to send them (CAP_NET_RAW), and the system gave no reason; a security module such as AppArmor or SELinux may refuse them.", false},
  {CauseLine::kRootWithoutCapability, "Cause: no right to send raw frames: this root process was started without the capability CAP_NET_RAW (setpriv, capsh or a container can take it). Start it where root keeps CAP_NET_RAW.", false},
  {CauseLine::kNoNewPrivileges, "Cause: no right to send raw frames: the program runs with no-new-privileges, which keeps its file's capability from being granted. Start it without setpriv --no-new-privs (in a service, without NoNewPrivileges=yes).", false},
  {CauseLine::kOutsideBoundingSet, "Cause: no right to send raw frames: CAP_NET_RAW is not in this process's capability bounding set (setpriv, capsh, a container or a service's CapabilityBoundingSet= took it), so no program file can grant it. Start it where the bounding set keeps CAP_NET_RAW.", false},
  {CauseLine::kNosuidMount, "Cause: no right to send raw frames: the program file lies on a file system mounted nosuid, where its capability is not granted. Run it from a file system mounted without nosuid.", false},
  {CauseLine::kCopyWithoutCapability, "Cause: no right to send raw frames: this program file, a copy or a build, lacks the capability CAP_NET_RAW. Run /usr/bin/{P}, which has it.", false},
  {CauseLine::kGroupNotInThisLogin, "Cause: no right to send raw frames: this program file, a copy or a build, lacks the capability CAP_NET_RAW, and you joined the group oxapelorn after this login began. Log in again, then run /usr/bin/{P}.", false},
  {CauseLine::kOutsideGroup, "Cause: no right to send raw frames. Run as root, or as a member of the group oxapelorn (installed package).", false},
  {CauseLine::kFileWithoutCapability, "Cause: no right to send raw frames: this program file lacks the capability CAP_NET_RAW. Run it as root, or give the file the capability, as root: setcap cap_net_raw+ep {F}", false},
  {CauseLine::kFileWithoutCapabilityPathEscaped, "Cause: no right to send raw frames: this program file lacks the capability CAP_NET_RAW. Run it as root, or give the file the capability, as root, with setcap cap_net_raw+ep and the file's path (not shown: it holds characters shown escaped here).", false},
  {CauseLine::kFileWithoutCapabilityPathUnknown, "Cause: no right to send raw frames: this program file lacks the capability CAP_NET_RAW. Run it as root, or give the file the capability, as root, with setcap cap_net_raw+ep and the file's path (not shown: the system does not tell it).", false},
  {CauseLine::kDown, "Cause: the interface {I,} is down. Bring it up, as root: ip link set {W} up", false},
  {CauseLine::kDownNameShownEscaped, "Cause: the interface {I,} is down. Bring it up, as root, with ip link (its name holds characters shown escaped here).", false},
  {CauseLine::kDownNameUntold, "Cause: the interface {I,} is down. Bring it up, as root, with ip link set NAME up, NAME as ip link shows it.", false},
  {CauseLine::kNoCarrier, "Cause: no carrier on {I}. Check the segment's cable and that the far end is up.", false},
  {CauseLine::kDropped, "Cause: frames were dropped on {I,} and this one may be among them.", true},
  {CauseLine::kTakenAway, "Cause: the frame was taken away in this host before it reached the driver of {I,}: a packet filter dropped or redirected it, or a queue threw it away (a queue removed or replaced takes its frames with it).", true},
  {CauseLine::kHeldOrTakenAway, "Cause: the frame has not reached the driver of {I,} in {S} seconds: a queue of this host may still hold it, or a packet filter or a queue took it away; the system does not tell which.", true},
  {CauseLine::kHeldInQueue, "Cause: the frame is still held in this host after {S} seconds, in a queue or a packet filter of {I,}: it has not reached the adapter's driver, and it may still go out.", true},
  {CauseLine::kNotTaken, "Cause: {I,} was handed the frame, but the adapter has not taken it in {S} seconds (its far end may not be taking frames); it may still go out.", true},
  {CauseLine::kTakingUntold, "Cause: the driver of {I,} took the frame, but its count of frames sent cannot be set against its queue's (a queue set up after the link had sent frames, or none), so it is not known whether the adapter took it.", true},
  {CauseLine::kNotFollowed, "Cause: the system gave no word on the frame sent on {I,}, so it is not known whether it went out.", true},
  // The kernel words a full queue and a packet filter's drop alike.
  {CauseLine::kRefusedNoRoom, "Cause: the system refused the frame: the queue of {I,} had no room for it, or a packet filter of this host dropped it (nft list ruleset, tc qdisc show and tc filter show tell which).", false},
  {CauseLine::kRefusedGoneAway, "Cause: the system refused the frame: the interface {I,} went away as it was sent.", false},
  {CauseLine::kRefusedForbidden, "Cause: the system refused the frame: a security rule of this host forbids sending it on {I}.", false},
  // libpcap's own refusal (it sends nothing on its pseudo-devices).
  {CauseLine::kRefusedByTheLibrary, "Cause: the capture library refused to send the frame on {I}; the system reported no error.", false},
  {CauseLine::kRefusedOtherwise, "Cause: the system refused to send the frame on {I} (error {E}).", false},
  {CauseLine::kNoAnswerBefore, "Cause: the system did not answer Save's questions about {I}, so nothing was sent. Save again in a moment.", false},
  {CauseLine::kNoAnswerAfter, "Cause: the system did not answer Save's questions about {I,} after the send, so it is not known whether the frame went out.", true},
  {CauseLine::kOpenRefusedNoReason, "Cause: the system refused to open the adapter, and gave no reason.", false},
  {CauseLine::kTooManyFiles, "Cause: too many files are open. Raise the limit of open files (ulimit -n), or close other programs, and start the tool again.", false},
  {CauseLine::kOutOfMemory, "Cause: out of memory. Raise the memory limit (ulimit -v), or close other programs, and start the tool again.", false},
  {CauseLine::kUnknown, "Cause: not known: the system told of no fault.", false},
};
// clang-format on

const CauseRow& RowOf(CauseLine line) {
  for (const CauseRow& row : kCauseRows) {
    if (row.line == line) return row;
  }
  return kCauseRows[sizeof kCauseRows / sizeof kCauseRows[0] - 1];
}

// A name the system would not tell is said to be unreadable, never left
// out of the sentence.
void WriteName(Console& console, const std::string& name) {
  if (name.empty()) {
    console << "(a name the system does not tell now)";
  } else {
    console.WriteOutsideText(name.c_str());
  }
}

// The interface, named as it is now; where it was listed under another
// name, the one the failure line shows, then what it is called now, set
// off by commas where the sentence goes on (`mid_sentence`).
void WriteInterface(Console& console, const ToldCause& told, bool mid_sentence) {
  const std::string& name = told.name;
  const bool renamed = !told.listed_name.empty() && told.listed_name != name;
  if (renamed) {
    console.WriteOutsideText(told.listed_name.c_str());
    console << ", now ";
  }
  WriteName(console, name);
  if (renamed && mid_sentence) console << ",";
}

// The nearest whole seconds: a wait that ended a millisecond past its
// 2,000 is "2 seconds", one of 2,600 "3".
int32_t SecondsOf(uint32_t milliseconds) {
  return static_cast<int32_t>((milliseconds + 500) / 1000);
}

void WriteError(Console& console, int error) {
  const char* symbol = strerrorname_np(error);
  if (symbol != nullptr) {
    console << symbol;
  } else {
    console << static_cast<int32_t>(error);
  }
}

// Fills one slot, `slot` the text between its braces.
void WriteSlot(Console& console, const std::string& slot, const ToldCause& told) {
  std::string word;
  if (slot == "I" || slot == "I,") {
    WriteInterface(console, told, slot == "I,");
  } else if (slot == "N") {
    WriteName(console, told.name);
  } else if (slot == "W") {
    if (ShellWordOf(told.name, &word)) console.WriteOutsideText(word.c_str());
  } else if (slot == "F") {
    if (ShellWordOf(told.program_file, &word)) console.WriteOutsideText(word.c_str());
  } else if (slot == "S") {
    console << SecondsOf(told.waited_milliseconds);
  } else if (slot == "E") {
    WriteError(console, told.send_error);
  } else if (slot == "P") {
    console << ProgramName();
  }
}

}  // namespace

// On false, word is left untouched. The NUL test must come first: name.c_str() would end at the
// NUL, and strchr below would match a NUL against the end of its own list and take it for a plain
// character.
bool ShellWordOf(const std::string& name, std::string* word) {
  if (name.empty() || name.find('\0') != std::string::npos ||
      VisibleText(name.c_str(), TextEncoding::kUtf8) != name) {
    return false;
  }
  bool plain = true;
  // The plain characters are listed rather than the special ones, so a character nobody thought of
  // gets quoted, which does no harm. eth0.5 stays as it is, while a*b is quoted.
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
  // For the name a'b the result is 'a'"'"'b', which a shell joins into the single word a'b.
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

void WriteCause(const ToldCause& told, Console& console) {
  const CauseRow& row = RowOf(told.line);
  const std::string text = row.text;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos) {
      console << text.substr(at).c_str();
      break;
    }
    console << text.substr(at, open - at).c_str();
    const size_t close = text.find('}', open);
    WriteSlot(console, text.substr(open + 1, close - open - 1), told);
    at = close + 1;
  }
  if (row.second_save_harmless) console << kSaveAgain;
  console << "\n";
}

namespace {

// The interface's name now: the kernel's for the link Save used, while it is
// there; else the last name Save read, else the listing's.
std::string NameNow(Kernel& kernel, uint32_t index, const SaveAttempt& attempt,
                    const std::string& listed_name) {
  // Index 0 stands for no link and is not asked about. The kernel's answer may also be empty, and
  // then the fallbacks go from newest to oldest: the reading after the send, the one before it,
  // the listing.
  std::string name = index != 0 ? kernel.NameOfIndex(index) : std::string();
  if (!name.empty()) return name;
  if (attempt.after_read && !attempt.after.name.empty()) return attempt.after.name;
  if (attempt.before_read && !attempt.before.name.empty()) return attempt.before.name;
  return listed_name;
}

// Gives an empty name for index 0, for callers that have no link to name.
std::string NameOfIndexNow(Kernel& kernel, uint32_t index) {
  return index != 0 ? kernel.NameOfIndex(index) : std::string();
}

// Why the search found no link for the adapter. Where nobody looked, or the
// adapter was never listed, nothing is known of why: said so, never "not
// plugged in".
CauseLine MissLine(AdapterMiss miss) {
  switch (miss) {
    case AdapterMiss::kNotPluggedIn:
      return CauseLine::kNotPluggedIn;
    case AdapterMiss::kLeftWithoutDevice:
      return CauseLine::kLeftWithoutDevice;
    case AdapterMiss::kMovedAway:
      return CauseLine::kMovedAway;
    case AdapterMiss::kNoPermanentAddress:
      return CauseLine::kNoPermanentAddress;
    case AdapterMiss::kAnnouncementsLost:
      return CauseLine::kAnnouncementsLost;
    case AdapterMiss::kSeveralWithAddress:
      return CauseLine::kSeveralWithAddress;
    case AdapterMiss::kDifferentDevice:
      return CauseLine::kDifferentDevice;
    case AdapterMiss::kLinksUnreadable:
      return CauseLine::kLinksUnreadable;
    case AdapterMiss::kNone:
    case AdapterMiss::kNotListed:
      break;
  }
  return CauseLine::kOpenRefusedNoReason;
}

// How long the cause waits for the kernel's announcement of a link that a
// reading found gone: a link moved to another namespace leaves the index
// some milliseconds before its departure is announced.
constexpr int kAnnouncementLooks = 20;
constexpr auto kAnnouncementPause = std::chrono::milliseconds(5);

// The adapter's link left while Save used it (`used`, its index): the
// search the next Save makes tells whether the adapter is back, and if not,
// why. Where it answers the very link Save used although the kernel no
// longer knows it, the departure is not announced yet, and is waited for;
// where it answers that link still known, nothing is known: `unknown`.
ToldCause GoneCause(LinuxCaptureLibrary& library, uint32_t listed, uint32_t used,
                    CauseLine unknown) {
  uint32_t index = library.FindAdapter(listed);
  for (int look = 1; look < kAnnouncementLooks && index != 0 && index == used; ++look) {
    LinkFacts link;
    if (library.kernel().QueryLink(used, &link) != LinkReply::kNoSuchLink) break;
    std::this_thread::sleep_for(kAnnouncementPause);
    index = library.FindAdapter(listed);
  }
  ToldCause told;
  if (index == 0) {
    told.line = MissLine(library.Miss(listed));
  } else if (index != used) {
    told.line = CauseLine::kBackAgain;
    told.name = NameOfIndexNow(library.kernel(), index);
  } else {
    told.line = unknown;
  }
  return told;
}

// What keeps the right, from the process's facts, the first reason that
// holds (ClassifyNoRight: a decision of its own, over those facts only).
ToldCause NoRightCause(SendRights& rights) {
  const SendRightFacts facts = rights.Facts();
  ToldCause told;
  told.program_file = facts.program_file;
  switch (ClassifyNoRight(facts)) {
    case NoRightReason::kRefusedAnyway:
      told.line = CauseLine::kRefusedAnyway;
      break;
    case NoRightReason::kRootWithoutCapability:
      told.line = CauseLine::kRootWithoutCapability;
      break;
    case NoRightReason::kNoNewPrivileges:
      told.line = CauseLine::kNoNewPrivileges;
      break;
    case NoRightReason::kOutsideBoundingSet:
      told.line = CauseLine::kOutsideBoundingSet;
      break;
    case NoRightReason::kNosuidMount:
      told.line = CauseLine::kNosuidMount;
      break;
    case NoRightReason::kCopyWithoutCapability:
      told.line = CauseLine::kCopyWithoutCapability;
      break;
    case NoRightReason::kGroupNotInThisLogin:
      told.line = CauseLine::kGroupNotInThisLogin;
      break;
    case NoRightReason::kOutsideGroup:
      told.line = CauseLine::kOutsideGroup;
      break;
    case NoRightReason::kFileWithoutCapability:
      told.line = CauseLine::kFileWithoutCapability;
      break;
  }
  return told;
}

// A refusal libpcap gave no reason for: what the system says of the link
// and of the process's rights at this moment is all there is to tell, in
// the order the operator has to mend them: a missing adapter before rights,
// rights before the link's state. `told` holds the open's own word.
ToldCause LookAtTheLinkNow(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                           uint32_t used, ToldCause told) {
  const uint32_t index = library.LinkInUse(listed);
  LinkFacts link;
  const LinkReply reply =
      index != 0 ? library.kernel().QueryLink(index, &link) : LinkReply::kNoSuchLink;
  if (reply == LinkReply::kNoSuchLink) {
    return GoneCause(library, listed, used, CauseLine::kOpenRefusedNoReason);
  }
  if (!link.name.empty()) told.name = link.name;
  if (rights.RawFramesRefused()) {
    ToldCause no_right = NoRightCause(rights);
    no_right.name = told.name;
    return no_right;
  }
  if (reply != LinkReply::kLink) return told;
  if ((link.flags & IFF_UP) == 0) {
    told.line = CauseLine::kDown;
  } else if ((link.flags & IFF_LOWER_UP) == 0 || (link.flags & IFF_RUNNING) == 0) {
    // IFF_RUNNING is the kernel's operational state: without it (a link held
    // dormant or down below) frames do not leave either.
    told.line = CauseLine::kNoCarrier;
  }
  return told;
}

// Told from what the open itself met, and for a refused right from the
// process's facts: never from a new try at the open.
ToldCause OpenCause(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                    const OpenOutcome& open) {
  ToldCause told;
  told.line = CauseLine::kOpenRefusedNoReason;
  told.name = open.name;
  // A step the process could not take for want of descriptors or memory
  // tells nothing of the adapter, whatever the step (a link that seemed to
  // leave because its name could not even be asked for is no departure):
  // the shortage is the cause, and the one the operator can mend.
  if (open.step != OpenStep::kOpened) {
    if (open.error == EMFILE || open.error == ENFILE) {
      told.line = CauseLine::kTooManyFiles;
      return told;
    }
    if (open.error == ENOMEM) {
      told.line = CauseLine::kOutOfMemory;
      return told;
    }
  }
  switch (open.step) {
    case OpenStep::kAdapterNotFound:
      // The open's own search tells: one made since cannot make it back.
      told.line = MissLine(library.Miss(listed));
      return told;
    case OpenStep::kLinkLeft:
      return GoneCause(library, listed, open.index, CauseLine::kOpenRefusedNoReason);
    case OpenStep::kRenamed:
      told.line = CauseLine::kRenamedMeanwhile;
      told.name = NameOfIndexNow(library.kernel(), open.index);
      return told;
    case OpenStep::kRefused:
      if (open.status == kPcapPermissionDenied) {
        ToldCause no_right = NoRightCause(rights);
        no_right.name = open.name;
        return no_right;
      }
      if (open.status == kPcapInterfaceNotUp) {
        told.line = CauseLine::kDown;
        return told;
      }
      return LookAtTheLinkNow(library, rights, listed, open.index, told);
    case OpenStep::kNotTried:
    case OpenStep::kOpened:
    case OpenStep::kNoSuchIndex:
      break;
  }
  return told;
}

// The kernel's refusal of the send, in the operator's words.
CauseLine SendRefusedLine(int error) {
  switch (error) {
    case ENETDOWN:
      return CauseLine::kDown;
    case ENOBUFS:
    case EAGAIN:
    case ENOMEM:
      return CauseLine::kRefusedNoRoom;
    case ENXIO:
    case ENODEV:
      return CauseLine::kRefusedGoneAway;
    case EPERM:
    case EACCES:
      return CauseLine::kRefusedForbidden;
    case 0:
      return CauseLine::kRefusedByTheLibrary;
    default:
      return CauseLine::kRefusedOtherwise;
  }
}

// For a Save that got past the open and found its link there: the cause
// its own readings tell.
CauseLine AttemptLine(const SaveAttempt& attempt) {
  switch (attempt.step) {
    case SaveStep::kNoCarrier:
      return attempt.before.up ? CauseLine::kNoCarrier : CauseLine::kDown;
    case SaveStep::kUnreadableBefore:
      return CauseLine::kNoAnswerBefore;
    case SaveStep::kSendRefused:
      return SendRefusedLine(attempt.send_error);
    case SaveStep::kUnreadableAfter:
      return CauseLine::kNoAnswerAfter;
    case SaveStep::kDropped:
      return CauseLine::kDropped;
    case SaveStep::kTakenAway:
      return CauseLine::kTakenAway;
    case SaveStep::kHeldOrTakenAway:
      return CauseLine::kHeldOrTakenAway;
    case SaveStep::kTakingUntold:
      return CauseLine::kTakingUntold;
    case SaveStep::kNotFollowed:
      return CauseLine::kNotFollowed;
    case SaveStep::kCarrierLost:
      return attempt.after.up ? CauseLine::kNoCarrier : CauseLine::kDown;
    case SaveStep::kHeldInQueue:
      return CauseLine::kHeldInQueue;
    case SaveStep::kNotTaken:
      return CauseLine::kNotTaken;
    // Told elsewhere: from the open, from the search for the adapter.
    case SaveStep::kSaved:
    case SaveStep::kOpenRefused:
    case SaveStep::kGoneBefore:
    case SaveStep::kGoneAfter:
      break;
  }
  return CauseLine::kUnknown;
}

ToldCause CauseOfTheSave(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                         const SaveAttempt& attempt, const std::string& listed_name) {
  switch (attempt.step) {
    case SaveStep::kOpenRefused:
      return OpenCause(library, rights, listed, attempt.open);
    case SaveStep::kGoneBefore:
    case SaveStep::kGoneAfter:
      return GoneCause(library, listed, attempt.open.index, CauseLine::kUnknown);
    case SaveStep::kCarrierLost: {
      // A link that leaves is closed first: its carrier goes a moment
      // before the link does.
      LinkFacts link;
      if (library.kernel().QueryLink(attempt.open.index, &link) == LinkReply::kNoSuchLink) {
        return GoneCause(library, listed, attempt.open.index, CauseLine::kUnknown);
      }
      break;
    }
    default:
      break;
  }
  // What Save saw decides the cause; only the name is the link's now.
  ToldCause told;
  told.line = AttemptLine(attempt);
  told.name = NameNow(library.kernel(), library.LinkInUse(listed), attempt, listed_name);
  return told;
}

}  // namespace

ToldCause DecideCause(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                      const SaveAttempt& attempt) {
  ListedLink listing;
  const std::string listed_name = library.Listed(listed, &listing) ? listing.link.name : "";
  ToldCause told = CauseOfTheSave(library, rights, listed, attempt, listed_name);
  told.listed_name = listed_name;
  told.waited_milliseconds = attempt.waited_milliseconds;
  told.send_error = attempt.send_error;
  // A command holds only what the operator can type from the screen: where
  // a word of it is shown escaped, or not known, the line without the
  // command tells the cause.
  std::string word;
  if (told.line == CauseLine::kDown && !ShellWordOf(told.name, &word)) {
    told.line = told.name.empty() ? CauseLine::kDownNameUntold : CauseLine::kDownNameShownEscaped;
  }
  if (told.line == CauseLine::kFileWithoutCapability && !ShellWordOf(told.program_file, &word)) {
    told.line = told.program_file.empty() ? CauseLine::kFileWithoutCapabilityPathUnknown
                                          : CauseLine::kFileWithoutCapabilityPathEscaped;
  }
  return told;
}

void ExplainFailedSave(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                       const SaveAttempt& attempt, Console& console) {
  WriteCause(DecideCause(library, rights, listed, attempt), console);
}
