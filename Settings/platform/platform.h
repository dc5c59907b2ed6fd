// What the program needs of the operating system, in the program's own terms.
// One source file per operating system implements it; the build picks the
// file. Tests hand the program fakes that implement the same class.
#pragma once

#include <cstdint>

#include "adapter/hardware_address.h"
#include "capture_library.h"
#include "visible_text.h"

class Console;
class Terminal;

// What the system knows of the link behind a capture device at one moment.
struct LinkState {
  // Up, with carrier: a frame handed over now can reach the wire.
  bool carries_frames = false;
  // The system's running count of outbound frames it threw away on this link
  // (any width; only a change between two readings matters).
  uint64_t frames_dropped = 0;
  // Outbound frames the system holds for this link and has not yet handed
  // to the device (its queue's backlog); 0 where it cannot tell.
  uint64_t frames_queued = 0;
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

  // The state of the link behind `device` now. False when the system cannot
  // tell; Save then sends without asking.
  virtual bool ReadLinkState(const pcap_if_t& device, LinkState* state) = 0;

  // Why the Save that just failed on `device` failed, as the system tells
  // it now, in the operator's words: one line written to `console`, or
  // nothing where the cause is not known.
  virtual void ExplainSaveFailure(const pcap_if_t& device, Console& console) = 0;

  // Blocks the calling thread for about `milliseconds`.
  virtual void Pause(uint32_t milliseconds) = 0;
};

// The operating system this program was built for.
Platform& NativePlatform();

// The process's standard output and input.
Terminal& StandardTerminal();

// How the operator's terminal takes the bytes of outside text on this system.
TextEncoding NativeTextEncoding();
