// Why a Save failed, in the operator's words, from what the system says at
// that moment: the capture library's own error text names one condition for
// several causes, each of which the operator mends differently.
#pragma once

#include <cstdint>
#include <string>

class Console;

enum class SaveFailureCause {
  kNotPluggedIn,  // the adapter's link left, and the adapter is not back
  kNoRight,       // raw frames may not be sent by this process
  kDown,          // the interface is administratively down
  kNoCarrier,     // up, but nothing at the other end of the segment
  kUnknown,       // none of these: nothing is said
};

struct SaveFailureFacts {
  bool link_gone = false;
  bool raw_socket_refused = false;  // EPERM or EACCES for an AF_PACKET socket
  bool flags_known = false;         // the link could be asked about
  uint32_t flags = 0;               // IFF_*, IFF_LOWER_UP included
};

// The first cause that holds, in the order the operator has to mend them: a
// missing adapter before rights, rights before the link's state.
SaveFailureCause ClassifySaveFailure(const SaveFailureFacts& facts);

// The cause's one line; nothing for kUnknown. `interface_name` comes from
// the system and is written as outside text.
void WriteSaveFailureCause(SaveFailureCause cause, const std::string& interface_name,
                           Console& console);
