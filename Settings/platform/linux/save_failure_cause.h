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

// Each line the operator may read after a failure line: the rows of the
// one table of causes.
enum class CauseLine {
  kNotPluggedIn,
  kLeftWithoutDevice,
  kMovedAway,
  kNoPermanentAddress,
  kAnnouncementsLost,
  kSeveralWithAddress,
  kDifferentDevice,
  kLinksUnreadable,
  kBackAgain,
  kRenamedMeanwhile,
  kRefusedAnyway,
  kRootWithoutCapability,
  kNoNewPrivileges,
  kOutsideBoundingSet,
  kNosuidMount,
  kCopyWithoutCapability,
  kGroupNotInThisLogin,
  kOutsideGroup,
  kFileWithoutCapability,
  kFileWithoutCapabilityPathEscaped,
  kFileWithoutCapabilityPathUnknown,
  kDown,
  kDownNameShownEscaped,
  kDownNameUntold,
  kNoCarrier,
  kDropped,
  kTakenAway,
  kHeldOrTakenAway,
  kHeldInQueue,
  kNotTaken,
  kTakingUntold,
  kNotFollowed,
  kRefusedNoRoom,
  kRefusedGoneAway,
  kRefusedForbidden,
  kRefusedByTheLibrary,
  kRefusedOtherwise,
  kNoAnswerBefore,
  kNoAnswerAfter,
  kOpenRefusedNoReason,
  kTooManyFiles,
  kOutOfMemory,
  kUnknown,
};

// A cause as the decision tells it: its row, and what fills the row's slots.
struct ToldCause {
  CauseLine line = CauseLine::kUnknown;
  // The interface's name now; empty where the system does not tell it (the
  // line then says so).
  std::string name;
  // Its name as the failure line shows it (the listing's): where it differs
  // from `name`, the line says what the interface is called now.
  std::string listed_name;
  // How long Save waited for the frame, and the kernel's error for a
  // refused send (0: none).
  uint32_t waited_milliseconds = 0;
  int send_error = 0;
  // The program file this process runs, for the command that gives it the
  // capability.
  std::string program_file;
};

// `name` as a shell takes it, in `word`: as it is when it holds nothing a
// shell reads otherwise, else in single quotes. False when the operator
// could not type it from the screen: it holds characters that are shown
// escaped.
bool ShellWordOf(const std::string& name, std::string* word);

// The one decision: the row that tells why the Save on the adapter listed
// as `listed` failed as `attempt` tells, with its slots filled. From the
// attempt's readings for a Save that got past the open; from what its open
// met for one that did not (with `library`'s search for an adapter not
// found, and what the link and `rights` tell now of a refusal without a
// reason); for a link that left, from one fresh search, as the next Save
// would make it; for a right refused, from the process's facts (`rights`).
// The interface is named as it is now. A row whose command would hold a word
// the screen shows escaped gives way to its twin without the command.
ToldCause DecideCause(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                      const SaveAttempt& attempt);

// The row's one line, its slots filled from `told`: the names come from the
// system and are written as outside text; where a line holds a command, a
// name goes into it as the operator can type it (quoted for a shell).
void WriteCause(const ToldCause& told, Console& console);

// DecideCause's line, written to `console`.
void ExplainFailedSave(LinuxCaptureLibrary& library, SendRights& rights, uint32_t listed,
                       const SaveAttempt& attempt, Console& console);
