// Linux side of the platform seam: libpcap loaded at run time from the one
// file fixed when the program was configured, an adapter's label from what
// the kernel said of its link when the devices were listed, and a Save's
// questions about the link put to the kernel on their own, by interface
// index, at the moment they are asked: of the adapter's own link while the
// kernel has not announced it gone, or of the same adapter plugged back.
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "capture_library.h"
#include "platform/linux/descriptor_terminal.h"
#include "platform/linux/device_name.h"
#include "platform/linux/libpcap_loader.h"
#include "platform/linux/libpcap_shim.h"
#include "platform/linux/link_answers.h"
#include "platform/linux/link_query.h"
#include "platform/linux/native_adapter_links.h"
#include "platform/linux/save_failure_cause.h"
#include "platform/linux/send_rights.h"
#include "platform/linux/standard_streams.h"
#include "platform/platform.h"
#include "terminal.h"

#ifndef OXAPELORN_LIBPCAP_PATH
#error "OXAPELORN_LIBPCAP_PATH must name the libpcap file to load"
#endif

namespace {

// The interface's name now: the kernel's for the link Save used, while it is
// there; else the last name Save read, else the listing's.
std::string NameNow(uint32_t index, const SaveAttempt& attempt, const std::string& listed_name) {
  char name[IF_NAMESIZE];
  if (index != 0 && if_indextoname(index, name) != nullptr) return name;
  if (attempt.after_read && !attempt.after.name.empty()) return attempt.after.name;
  if (attempt.before_read && !attempt.before.name.empty()) return attempt.before.name;
  return listed_name;
}

std::string NameOfIndexNow(uint32_t index) {
  char name[IF_NAMESIZE];
  return index != 0 && if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

// The adapter's link left while Save used it: the search the next Save
// makes tells whether the adapter is back, and if not, why. Where it
// answers the very link Save used (its departure not heard yet), nothing is
// known: `unknown` says so.
void ExplainLinkGone(uint32_t listed, const CauseDetails& details, SaveFailureCause unknown,
                     Console& console) {
  const OpenOutcome& open = LastOpen();
  const uint32_t index = listed != 0 ? NativeAdapterLinks().LinkOf(listed) : 0;
  const bool found_again = index != 0 && !(open.listed == listed && index == open.index);
  const SaveFailureCause cause = found_again || index == 0
                                     ? ClassifyGone(NativeAdapterLinks().Miss(listed), found_again)
                                     : unknown;
  WriteSaveFailureCause(cause, NameOfIndexNow(found_again ? index : 0), console, details);
}

// A refusal libpcap gave no reason for: what the system says of the link
// and of the process's rights at this moment is all there is to tell.
SaveFailureCause LookAtTheLinkNow(uint32_t listed, std::string* name) {
  SaveFailureFacts facts;
  const uint32_t index = listed != 0 ? NativeAdapterLinks().LinkInUse(listed) : 0;
  facts.link_gone = listed != 0 && index == 0;
  facts.raw_socket_refused = RawFramesRefused();
  LinkFacts link;
  if (index != 0) {
    const LinkReply reply = QueryLink(index, &link);
    facts.link_gone = reply == LinkReply::kNoSuchLink;
    facts.flags_known = reply == LinkReply::kLink;
    facts.flags = link.flags;
    if (!link.name.empty()) *name = link.name;
  }
  return ClassifySaveFailure(facts);
}

// Told from what the open itself met (libpcap_shim.h), and for a refused
// right from the process's facts: never from a new try at the open.
void ExplainOpenFailure(uint32_t listed, CauseDetails details, Console& console) {
  const OpenOutcome& open = LastOpen();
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
    ExplainLinkGone(listed, details, SaveFailureCause::kOpenRefusedNoReason, console);
    return;
  }
  if (facts.step == OpenStep::kAdapterNotFound) facts.miss = NativeAdapterLinks().Miss(listed);
  SaveFailureCause cause = ClassifyOpenFailure(facts);
  std::string name = facts.step == OpenStep::kRenamed ? NameOfIndexNow(open.index) : open.name;
  if (cause == SaveFailureCause::kOpenRefusedNoReason && facts.step == OpenStep::kRefused) {
    const SaveFailureCause now = LookAtTheLinkNow(listed, &name);
    if (now == SaveFailureCause::kNotPluggedIn) {
      ExplainLinkGone(listed, details, SaveFailureCause::kOpenRefusedNoReason, console);
      return;
    }
    if (now != SaveFailureCause::kUnknown) cause = now;
  }
  if (cause == SaveFailureCause::kNoRight) {
    details.no_right = ClassifyNoRight(
        ReadSendRightFacts("/proc/self/exe", PackagedProgram().c_str(), kPackageGroup));
  }
  WriteSaveFailureCause(cause, name, console, details);
}

class LinuxPlatform : public Platform {
 public:
  void PrepareConsole() override {
    // First of all, before any file or socket can take a standard number.
    OpenMissingStandardStreams("/dev/null");
    // Terminals take ANSI colour sequences as they are. A reader of standard
    // output that goes away must not end the run: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor a terminal that goes away (its window closed, its connection
    // lost): reads of a hung-up terminal give end of input, which ends the
    // run as the operator's Ctrl-D does, after a Save under way.
    std::signal(SIGHUP, SIG_IGN);
  }
  bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) override {
    // The watch is joined here, the one call made once before the links are
    // listed, whatever reads them: a link that leaves after the listing is
    // then always heard of.
    StartWatchingLinks();
    load_ = LoadLibpcapFrom(OXAPELORN_LIBPCAP_PATH, entry_points);
    return load_ == LibraryLoad::kLoaded;
  }
  const char* LibraryFailureMessage() const override { return LibraryLoadMessage(load_); }
  // The list and its labels are one moment's: the address shown is the one
  // the device was listed with.
  bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) override {
    const LinkFacts* link = ListedLink(IndexOfDeviceName(device.name));
    return link != nullptr && EthernetAddressOf(*link, address);
  }
  bool ReadLinkState(const pcap_if_t& device, LinkState* state) override {
    const uint32_t listed = IndexOfDeviceName(device.name);
    if (listed == 0) return false;
    // The link the handle was opened on, read after the announcements: one
    // that left in the meantime carries nothing, whatever now holds its
    // index, and a replugged adapter is no concern of a handle on the old.
    const uint32_t index = NativeAdapterLinks().LinkInUse(listed);
    switch (index == 0 ? LinkReply::kNoSuchLink : ReadLinkStateOf(index, state)) {
      case LinkReply::kLink:
        return true;
      case LinkReply::kNoSuchLink:
        *state = LinkState{};
        state->gone = true;
        return true;
      default:
        return false;
    }
  }
  void ExplainSaveFailure(const pcap_if_t& device, const SaveAttempt& attempt,
                          Console& console) override {
    const uint32_t listed = IndexOfDeviceName(device.name);
    CauseDetails details;
    const LinkFacts* listing = ListedLink(listed);
    if (listing != nullptr) details.listed_name = listing->name;
    switch (attempt.step) {
      case SaveStep::kOpenRefused:
        ExplainOpenFailure(listed, details, console);
        return;
      case SaveStep::kGoneBefore:
      case SaveStep::kGoneAfter:
        ExplainLinkGone(listed, details, SaveFailureCause::kUnknown, console);
        return;
      default:
        break;
    }
    // libpcap's own devices are no links: the system has nothing to say.
    if (listed == 0) return;
    // What Save saw decides the cause; only the name is the link's now.
    details.send_error = LastSendError();
    const SaveFailureCause cause = CauseOfAttempt(attempt);
    WriteSaveFailureCause(
        cause, NameNow(NativeAdapterLinks().LinkInUse(listed), attempt, details.listed_name),
        console, details);
  }
  uint64_t MonotonicMilliseconds() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void Pause(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  // What the last load came to; before any, nothing is known of the file.
  LibraryLoad load_ = LibraryLoad::kRefused;
};

}  // namespace

Platform& NativePlatform() {
  static LinuxPlatform platform;
  return platform;
}

Terminal& StandardTerminal() {
  static DescriptorTerminal terminal(STDOUT_FILENO, STDIN_FILENO);
  return terminal;
}
