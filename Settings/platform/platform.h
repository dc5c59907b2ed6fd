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
  // A device stands behind the link, whose driver may hold frames it took
  // until the device takes them (a USB adapter's); false for a virtual
  // link, which passes a frame on as its driver takes it.
  bool device_behind = false;
  // Its driver frees a frame only once the device has taken it, unless a
  // copy of the frame was taken (OwnFrameState::copied).
  bool frees_when_taken = false;
  // The link's name at that moment, as the system spells it; empty where
  // the system gives none.
  std::string name{};
};

// What the system told of the settings frame itself, apart from every other
// frame on the link: the sending socket's own reports of it, which no other
// sender's frame can give. Known only where the system follows a frame.
struct OwnFrameState {
  // The system follows this frame: its reports below are asked for.
  bool followed = false;
  // The frame entered the link's queueing layer.
  bool entered_queue = false;
  // The link's driver took the frame from the queue into its own hands.
  bool reached_driver = false;
  // The frame is still held below the sender, in a queue, a filter or the
  // driver: not yet freed. Freed is either taken by the device or thrown
  // away on the way.
  bool held = false;
  // Another packet socket on the link took a copy of the frame as it was
  // sent (a tap): a driver may then free ours before the device takes it.
  bool copied = false;
};

// Where a Save ended, in the order it goes: each step after the send means
// the frame was handed over and its fate is what the step tells.
enum class SaveStep {
  kSaved,             // the system's word on this frame says it went out
  kOpenRefused,       // the capture library opened no handle: nothing sent
  kUnreadableBefore,  // the link's state could not be read: nothing sent
  kGoneBefore,        // the link had left: nothing sent
  kNoCarrier,         // down, or without carrier: nothing sent
  kSendRefused,       // the library refused the frame
  kUnreadableAfter,   // sent; then the state could not be read
  kGoneAfter,         // sent; then the link left while the frame waited
  kDropped,           // the link dropped frames after ours reached it, ours maybe among them
  kTakenAway,         // freed before the link's driver took it: a filter or queue took it away
  kHeldOrTakenAway,   // the wait ended with it freed, not in the driver, the queue not empty
  kCarrierLost,       // the carrier went while the frame waited
  kHeldInQueue,       // the wait ended with the frame still held before the driver
  kNotTaken,          // the wait ended with the frame in the driver, not yet taken
  kTakingUntold,      // in the driver, whose count cannot be set against the queue's
  kNotFollowed,       // the system gave no word on the frame itself
};

// What opening the adapter met, as the capture library recorded it at the
// moment: the cause of an open that failed is told from it, not from
// another look that may find otherwise.
enum class OpenStep {
  kNotTried,         // no open was made
  kOpened,           // the handle was given
  kAdapterNotFound,  // the adapter's link left and the adapter is not back
  kLinkLeft,         // the link left while it was being opened
  kRenamed,          // its name came to name another link, or none, meanwhile
  kNoSuchIndex,      // the device names no link the system knows
  kRefused,          // the system refused to create or set up the handle: see `status`
};

struct OpenOutcome {
  OpenStep step = OpenStep::kNotTried;
  int status = 0;  // for kRefused: the capture library's own status value
  // The system's error (errno) where the failing step gave one: EMFILE when
  // the process may open no more files, whatever the step.
  int error = 0;
  uint32_t index = 0;  // the link it opened, or tried to; 0 when none
  std::string name;    // that link's name as the open used it
};

// What Save saw of one attempt: the step it ended at, its own readings of
// the link, and what the capture library met as it opened and sent (the
// platform writes that in while Save attends it), kept so that the cause is
// told from what this Save met, not from a later look at a link that may
// have changed meanwhile.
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
  // The frames the link's device had to take, from the reading before the
  // send on, before its count could include this frame: those in the queue
  // and the driver ahead of it, and it. 0 until the frame reached the
  // driver, and where the counts cannot bound them.
  uint64_t frames_to_take = 0;
  // Readings in a row that found the frame freed, not in the driver and
  // not in the queue.
  uint32_t readings_gone_from_host = 0;
  // Recorded by the platform as they happened.
  OpenOutcome open;
  int send_error = 0;  // the system's error for a refused send; 0 for none
  OwnFrameState frame;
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

  // From this call on, until it is called with null, what the capture
  // library's entry points meet (the open's outcome, the send's error) and
  // what the system tells of the frame sent (OwnFrameState, brought up to
  // date at each ReadLinkState) is written into `attempt`. Save calls it
  // before the open and after the close. A system that records nothing
  // leaves the attempt as it is.
  virtual void Attend(SaveAttempt* /*attempt*/) {}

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
