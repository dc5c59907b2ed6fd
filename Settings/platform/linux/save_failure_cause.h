// Why a Save failed, in the operator's words, from what the Save itself met:
// the capture library's own error text names one condition for several
// causes, each of which the operator mends differently. Every cause line
// the program prints is written here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/adapter_links.h"
#include "platform/linux/libpcap_shim.h"
#include "platform/linux/send_rights.h"

class Console;

enum class SaveFailureCause {
  kNotPluggedIn,         // the adapter's USB device left, and no link carries its address
  kLeftWithoutDevice,    // the adapter's link left, and no device stood behind it
  kNoPermanentAddress,   // its USB device left, and has no permanent address to be known by
  kAnnouncementsLost,    // its link may have left unheard, and cannot be vouched for
  kSeveralWithAddress,   // the adapter's device is back, and another link carries its address
  kDifferentDevice,      // another device carries its address; the adapter is not back
  kLinksUnreadable,      // the links could not be read to look for it
  kBackAgain,            // its link left during the Save; the adapter is back on another
  kRenamedMeanwhile,     // its interface was renamed while Save opened it
  kNoRight,              // raw frames may not be sent by this process
  kDown,                 // the interface is administratively down
  kNoCarrier,            // up, but nothing at the other end of the segment
  kOpenRefusedNoReason,  // the open was refused for a reason the system did not give
  kUnknown,              // none of these: nothing is said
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

// Why the adapter's link is gone, from the search for it: `found_again`
// when the search found the adapter on another link, otherwise `miss`.
SaveFailureCause ClassifyGone(AdapterMiss miss, bool found_again);

// What an open that failed met, and what the platform learnt after it.
struct OpenFailureFacts {
  OpenStep step = OpenStep::kRefused;
  int status = 0;  // libpcap's, for kRefused
  // For an adapter not found, the open's own search; for a link that left
  // while it was opened, the search made after it.
  AdapterMiss miss = AdapterMiss::kNone;
  bool found_again = false;
};

SaveFailureCause ClassifyOpenFailure(const OpenFailureFacts& facts);

// The cause's one line; nothing for kUnknown. `interface_name` is the
// interface's name as the system spells it now, written as outside text;
// `no_right` tells kNoRight's line.
void WriteSaveFailureCause(SaveFailureCause cause, const std::string& interface_name,
                           Console& console,
                           NoRightReason no_right = NoRightReason::kOutsideGroup);

// Where the package puts the program, whose members of kPackageGroup may run
// it with the capability (packaging/debian/postinst says the same).
constexpr char kPackagedProgram[] = "/usr/bin/oxapelorn-settings";
constexpr char kPackageGroup[] = "oxapelorn";
