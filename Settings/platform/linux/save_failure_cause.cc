#include "platform/linux/save_failure_cause.h"

#include <linux/if.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "frame/save_settings.h"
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

SaveFailureCause CauseOfAttempt(const SaveAttempt& attempt) {
  switch (attempt.step) {
    case SaveStep::kGoneBefore:
    case SaveStep::kGoneAfter:
      return SaveFailureCause::kNotPluggedIn;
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
    case SaveStep::kSaved:
    case SaveStep::kOpenRefused:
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
    case SaveFailureCause::kNoRight:
      console << "Cause: no right to send raw frames. Run as root, or as a member of the group "
                 "oxapelorn (installed package).\n";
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
    case SaveFailureCause::kUnknown:
      console << "Cause: not known: the system told of no fault.\n";
      return;
  }
}
