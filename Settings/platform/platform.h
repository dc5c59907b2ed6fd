// What the program needs of the operating system, in the program's own terms.
// One source file per operating system implements it; the build picks the
// file. Tests hand the program fakes that implement the same class.
#pragma once

#include <cstdint>
#include <string>

#include "capture_library.h"
#include "hardware_address.h"
#include "visible_text.h"

class Console;
class Terminal;

// What the system tells of a link's root queue (the queueing discipline
// that holds outbound frames before the link's device takes them) at one
// moment.
struct RootQueueState {
  // The system told of the root queue: one that holds frames, or that there
  // is none (a link whose frames go straight to its device).
  bool known = false;
  // A queue that can hold frames; false where frames go straight to the
  // device.
  bool holds_frames = false;
  // Who the queue is: a queue of another kind or handle is another queue,
  // whose counts start afresh and which holds none of the old one's frames.
  uint32_t handle = 0;
  std::string kind{};
  // Frames standing in it now, not yet handed to the device.
  uint64_t backlog = 0;
  // Its running count of frames it threw away.
  uint64_t drops = 0;
  // Every drop it counts is of a frame refused on arrival, and its sender
  // is told: a frame it took without a word is never among its drops.
  bool drops_only_refused = false;
  // Its running count of frames it handed to the device; known only where
  // `handed_on_known`.
  bool handed_on_known = false;
  uint64_t handed_on = 0;
};

// What the system knows of the link behind a capture device at one moment.
// Counters are running counts of any width: only their growth between two
// readings matters.
struct LinkState {
  // Up, with carrier: a frame handed over now can reach the wire.
  bool carries_frames = false;
  // Outbound frames the link itself threw away or failed to send (its
  // queue's drops are the queue's own, below).
  uint64_t frames_dropped = 0;
  // Switched on by the operator (`ip link set ... up`): a link without
  // carrier is either down or has nothing at its other end.
  bool up = true;
  // The link left (deleted, moved to another namespace, unplugged) since it
  // was listed: it carries nothing, whatever now holds its index.
  bool gone = false;
  // The link's own count of frames its device has taken (sent, or taken
  // for sending by the adapter): a frame is out once this has grown past
  // the frames ahead of it. Not every system gives one.
  bool frames_sent_known = false;
  uint64_t frames_sent = 0;
  RootQueueState queue{};
  // The link's name at that moment, as the system spells it; empty where
  // the system gives none.
  std::string name{};
};

// Where a Save ended, in the order it goes: each step after the send means
// the frame was handed over and its fate is what the step tells.
enum class SaveStep {
  kSaved,             // the link's own count says the frame went out
  kOpenRefused,       // the capture library opened no handle: nothing sent
  kUnreadableBefore,  // the link's state could not be read: nothing sent
  kGoneBefore,        // the link had left: nothing sent
  kNoCarrier,         // down, or without carrier: nothing sent
  kSendRefused,       // the library refused the frame
  kUnreadableAfter,   // sent; then the state could not be read
  kGoneAfter,         // sent; then the link left while the frame waited
  kDropped,           // frames were dropped while this one could be among them
  kQueueReplaced,     // the root queue was removed or replaced while it could hold it
  kCarrierLost,       // the carrier went while the frame waited
  kHeldInQueue,       // the wait ended with the frame still in the link's queue
  kNotTaken,          // the wait ended with the frame handed to the device, not taken
};

// What Save saw of one attempt: the step it ended at and its own readings of
// the link, kept so that the cause is told from what Save saw, not from a
// later look at a link that may have changed meanwhile.
struct SaveAttempt {
  SaveStep step = SaveStep::kSaved;
  // The reading before the send.
  bool before_read = false;
  LinkState before;
  // The last reading after the send, the one the step was decided on.
  bool after_read = false;
  LinkState after;
  // Readings taken after the send, and the time from the send to the last
  // of them.
  uint32_t readings_after = 0;
  uint32_t waited_milliseconds = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Readies the standard streams for the run, before anything else: one the
  // program was started without is put on the system's null device, so
  // that no file or socket of the program takes its number; ANSI colour
  // sequences carried out (a Windows console must be asked); a reader
  // that goes away (a closed pipe) must not end the program; and a terminal
  // that goes away (its window closed) ends the run as the end of input
  // does, with status 0. Its outcome does not matter: without it the
  // sequences are simply written as they are.
  virtual void PrepareConsole() = 0;

  // Loads the capture library from its one fixed place and fills all four
  // entry points. False when the library cannot be loaded, or lacks any entry
  // point.
  virtual bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) = 0;

  // The whole message, line break included, that tells the operator that
  // the capture library could not be loaded, why where the system tells, and
  // what to do: after a LoadCaptureLibrary that answered false.
  virtual const char* LibraryFailureMessage() const = 0;

  // The hardware address of the network interface behind `device`, one of
  // the capture library's records. True with all six bytes written; false
  // with `address` untouched. Prints nothing.
  virtual bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) = 0;

  // The name the operator knows the interface behind `device` by, as it was
  // when the device was listed: on Linux the link's name (`ip link`'s), on
  // Windows the capture device's own. The device's name where the system
  // has no other.
  virtual std::string InterfaceNameOf(const pcap_if_t& device) = 0;

  // The serial number of the USB device behind `device`, as it was when the
  // device was listed; empty where it has none or the system does not tell.
  virtual std::string UsbSerialOf(const pcap_if_t& /*device*/) { return {}; }

  // False when this process may not send frames of its own making at all
  // (the system refuses it the right): every Save would fail alike.
  virtual bool MaySendFrames() { return true; }

  // The state of the link behind `device` now. False when the system cannot
  // tell; a Save then reports no success.
  virtual bool ReadLinkState(const pcap_if_t& device, LinkState* state) = 0;

  // Why the Save on `device` failed as `attempt` tells, in the operator's
  // words: one line written to `console` after the failure line, or nothing
  // where the system says nothing of its own. The cause is told from the
  // readings Save took.
  virtual void ExplainSaveFailure(const pcap_if_t& device, const SaveAttempt& attempt,
                                  Console& console) = 0;

  // A steady clock's reading in milliseconds, for Save's waits: it never
  // goes back, and only differences between two readings mean anything.
  virtual uint64_t MonotonicMilliseconds() = 0;

  // Blocks the calling thread for about `milliseconds`.
  virtual void Pause(uint32_t milliseconds) = 0;
};

// The operating system this program was built for.
Platform& NativePlatform();

// The process's standard output and input.
Terminal& StandardTerminal();

// How the operator's terminal takes the bytes of outside text on this system.
TextEncoding NativeTextEncoding();
