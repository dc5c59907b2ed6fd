// Why a Save failed, in the operator's words. A Save that got as far as the
// send is told from what Save itself saw of the link (its SaveAttempt); an
// adapter that could not be opened, from what the system says at that
// moment: the capture library's own error text names one condition for
// several causes, each of which the operator mends differently. Every line
// the operator may read after a failure line is written here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class Console;

enum class SaveFailureCause {
  kNotPluggedIn,    // the adapter's link left, and the adapter is not back
  kNoRight,         // raw frames may not be sent by this process
  kDown,            // the interface is administratively down
  kNoCarrier,       // up, but nothing at the other end of the segment
  kDropped,         // frames were dropped while this one could be among them
  kQueueReplaced,   // the link's queue was removed or replaced while it held the frame
  kHeldInQueue,     // the wait ended with the frame still in the link's queue
  kNotTaken,        // the wait ended with the frame handed to the adapter, not taken
  kSendRefused,     // the kernel refused the send (its error in CauseDetails)
  kNoAnswerBefore,  // the link's state could not be read: nothing was sent
  kNoAnswerAfter,   // sent, and then the state could not be read
  kUnknown,         // none of these: the line says that the system told of no fault
};

struct SaveFailureFacts {
  bool link_gone = false;
  bool raw_socket_refused = false;  // EPERM or EACCES for an AF_PACKET socket
  bool flags_known = false;         // the link could be asked about
  uint32_t flags = 0;               // IFF_*, IFF_LOWER_UP included
};

// For an adapter that could not be opened: the first cause that holds, in
// the order the operator has to mend them: a missing adapter before rights,
// rights before the link's state.
SaveFailureCause ClassifySaveFailure(const SaveFailureFacts& facts);

// For a Save that got past the open: the cause its own readings tell.
SaveFailureCause CauseOfAttempt(const SaveAttempt& attempt);

// What a cause's line tells besides the cause.
struct CauseDetails {
  // The interface's name as the failure line shows it (the listing's), when
  // the interface has been renamed since: the line then says what it is
  // called now.
  std::string listed_name;
  // kSendRefused: the errno the kernel refused the send with; 0 for none.
  int send_error = 0;
};

// The cause's one line. `interface_name` is the interface's name now; it
// comes from the system, is written as outside text, and where a line holds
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
