// Why a Save failed, in the operator's words, from what the Save itself met:
// the open's refusal (what the capture library recorded), the search for
// the adapter plugged back in, and Save's own readings of the link (its
// SaveAttempt).
// The capture library's own error text names one condition for several
// causes, each of which the operator mends differently. Every line the
// operator may read after a failure line is written here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/adapter_links.h"
#include "platform/linux/linux_capture_library.h"
#include "platform/linux/send_rights.h"
#include "platform/platform.h"

class Console;

enum class SaveFailureCause {
  kNotPluggedIn,         // the adapter's USB device left, and no link carries its address
  kLeftWithoutDevice,    // the adapter's link left, and no device stood behind it
  kMovedAway,            // the adapter's link was moved to another network namespace
  kNoPermanentAddress,   // its USB device left, and has no permanent address to be known by
  kAnnouncementsLost,    // its link may have left unheard, and cannot be vouched for
  kSeveralWithAddress,   // the adapter's device is back, and another link carries its address
  kDifferentDevice,      // another device carries its address; the adapter is not back
  kLinksUnreadable,      // the links could not be read to look for it
  kBackAgain,            // its link left during the Save; the adapter is back on another
  kRenamedMeanwhile,     // its interface was renamed while Save opened it
  kNoRight,              // raw frames may not be sent by this process (why in CauseDetails)
  kDown,                 // the interface is administratively down
  kNoCarrier,            // up, but nothing at the other end of the segment
  kDropped,              // the link dropped frames after ours reached it, ours maybe among them
  kTakenAway,            // freed before the driver took it: a filter or a queue of the host
  kHeldOrTakenAway,      // freed, not in the driver, and a queue that may hold it not empty
  kHeldInQueue,          // the wait ended with the frame still held in the host
  kNotTaken,             // the wait ended with the frame in the adapter's driver, not taken
  kTakingUntold,         // in the driver, whose count cannot be set against the queue's
  kNotFollowed,          // the system gave no word on the frame itself
  kSendRefused,          // the kernel refused the send (its error in CauseDetails)
  kNoAnswerBefore,       // the link's state could not be read: nothing was sent
  kNoAnswerAfter,        // sent, and then the state could not be read
  kOpenRefusedNoReason,  // the open was refused for a reason the system did not give
  kTooManyFiles,         // the system refused the process another open file
  kOutOfMemory,          // the system refused the process more memory
  kUnknown,              // none of these: the line says that the system told of no fault
};

// What the system says of the adapter's link at one moment, for an open
// refused with no reason of its own.
struct SaveFailureFacts {
  bool link_gone = false;
  bool raw_socket_refused = false;  // EPERM or EACCES for an AF_PACKET socket
  bool flags_known = false;         // the link could be asked about
  uint32_t flags = 0;               // IFF_*, IFF_LOWER_UP included
};

// The first cause that holds, in the order the operator has to mend them: a
// missing adapter before rights, rights before the link's state.
SaveFailureCause ClassifySaveFailure(const SaveFailureFacts& facts);

// Why the adapter's link is gone, from the search for it: `found_again`
// when the search found the adapter on another link, otherwise `miss`.
SaveFailureCause ClassifyGone(AdapterMiss miss, bool found_again);

// What an open that failed met, and what the platform learnt after it.
struct OpenFailureFacts {
  OpenStep step = OpenStep::kRefused;
  int status = 0;  // libpcap's, for kRefused
  int error = 0;   // the system's error at the step that failed, where it gave one
  // For an adapter not found, the open's own search; for a link that left
  // while it was opened, the search made after it.
  AdapterMiss miss = AdapterMiss::kNone;
  bool found_again = false;
};

// kOpenRefusedNoReason where neither libpcap nor the open told a cause.
SaveFailureCause ClassifyOpenFailure(const OpenFailureFacts& facts);

// For a Save that got past the open and found its link there: the cause
// its own readings tell. A link gone is told by the search for the adapter
// (ClassifyGone).
SaveFailureCause CauseOfAttempt(const SaveAttempt& attempt);

// What a cause's line tells besides the cause.
struct CauseDetails {
  // The interface's name as the failure line shows it (the listing's), when
  // the interface has been renamed since: the line then says what it is
  // called now.
  std::string listed_name;
  // kSendRefused: the errno the kernel refused the send with; 0 for none.
  int send_error = 0;
  // kNoRight: what keeps the right.
  NoRightReason no_right = NoRightReason::kOutsideGroup;
  // kHeldInQueue, kNotTaken: how long Save waited for the frame.
  uint32_t waited_milliseconds = 0;
};

// The cause's one line. `interface_name` is the interface's name now (empty:
// it cannot be read, and the line says so); it comes from the system, is
// written as outside text, and where a line holds
// a command, goes into it as the operator can type it (quoted for a shell),
// or the command is left out when the name holds characters that are shown
// escaped.
void WriteSaveFailureCause(SaveFailureCause cause, const std::string& interface_name,
                           Console& console, const CauseDetails& details = CauseDetails{});

// `name` as a shell takes it, in `word`: as it is when it holds nothing a
// shell reads otherwise, else in single quotes. False when the operator
// could not type it from the screen: it holds characters that are shown
// escaped.
bool ShellWordOf(const std::string& name, std::string* word);

// A cause, and the interface's name as it is now to tell it with (empty
// where the system does not tell it).
struct ToldCause {
  SaveFailureCause cause = SaveFailureCause::kUnknown;
  std::string name;
};

// The one decision: the cause of the Save on the adapter listed as `listed`
// that failed as `attempt` tells, from its readings for a Save that got past
// the open, from what its open met for one that did not (with `library`'s
// search for an adapter not found, and what the link and `rights` tell of a
// refusal without a reason); for a link that left, from one fresh search,
// as the next Save would make it.
ToldCause DecideCause(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                      const SaveAttempt& attempt);

// The one line after the failure line of the Save on the adapter listed as
// `listed`, as `attempt` tells it failed, written to `console`: from the
// attempt's readings for a Save that got past the open; for one that did
// not, from what its open met (recorded in the attempt), with `library`'s
// search for an adapter not found and, for a right refused, what `rights`
// tell. A link that left
// during the Save is looked for as the next Save would look. The interface
// is named as it is now.
void ExplainFailedSave(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                       const SaveAttempt& attempt, Console& console);
