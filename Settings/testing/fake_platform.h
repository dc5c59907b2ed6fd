// An operating system in memory: a loader that hands out the capture library
// the test chose, hardware addresses and link states the test writes, a
// clock that moves only with the pauses (and, where a test says so, with
// each reading), and a pause that only counts. An ordinary object: each test
// makes its own and hands it to the code under test.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "testing/call_record.h"

class FakePlatform : public Platform {
 public:
  // Calls go into `record` when one is given, into the fake's own otherwise.
  explicit FakePlatform(CallRecord* record = nullptr)
      : record_(record != nullptr ? record : &own_record_) {}

  void PrepareConsole() override;
  bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) override;
  const char* LibraryFailureMessage() const override { return library_failure_message.c_str(); }
  bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) override;
  std::string InterfaceNameOf(const pcap_if_t& device) override;
  void Attend(SaveAttempt* attempt) override { attended_ = attempt; }
  bool ReadLinkState(const pcap_if_t& device, LinkState* state) override;
  void ExplainSaveFailure(const pcap_if_t& device, const SaveAttempt& attempt,
                          Console& console) override;
  uint64_t MonotonicMilliseconds() override { return now_milliseconds; }
  void Pause(uint32_t milliseconds) override;

  // One answer to a question about the link: a state, or that the system
  // cannot tell.
  struct Reading {
    // A state the system tells, as a script writes it: {true, 3}.
    Reading(LinkState told_state) : state(std::move(told_state)) {}
    static Reading CannotTell() {
      Reading reading{LinkState{}};
      reading.told = false;
      return reading;
    }
    // The same answer for every reading until the clock has passed `time`,
    // instead of once.
    Reading Until(uint64_t time) const {
      Reading reading = *this;
      reading.until_milliseconds = time;
      return reading;
    }
    // The system's word on the frame as it stands at this reading, written
    // into the attempt Save attends (`tells_frame`).
    Reading Telling(const OwnFrameState& told_frame) const {
      Reading reading = *this;
      reading.tells_frame = true;
      reading.frame = told_frame;
      return reading;
    }
    bool told = true;
    LinkState state;
    bool tells_frame = false;
    OwnFrameState frame;
    uint64_t until_milliseconds = 0;  // 0: answered once
  };

  // What it answers.
  bool library_loads = true;
  CaptureLibraryEntryPoints library;  // handed out when the library loads
  std::string library_failure_message =
      "Could not find the capture library - please install https://example.invalid/capture\n";
  // Addresses by device name; a device that is not here has none.
  std::map<std::string, HardwareAddress> addresses;
  // Interface names by device name; a device that is not here is known by
  // its device name.
  std::map<std::string, std::string> interface_names;
  // The answers to the link questions, taken in order (each once, or until
  // its time); when none are left, `unscripted` answers.
  std::deque<Reading> link_readings;
  // A link that carries frames and has no count of its own of the frames it
  // sent: Save then goes by its carrier and drop count alone.
  Reading unscripted{LinkState{true}};
  // The clock, in milliseconds; every reading moves it on by
  // `reading_milliseconds`, as a question to a real system takes a moment.
  uint64_t now_milliseconds = 0;
  uint32_t reading_milliseconds = 0;
  // Written as the cause of every failed Save.
  std::string failure_explanation;

  // What was asked of it.
  int consoles_prepared = 0;
  int library_loads_attempted = 0;
  std::vector<std::string> address_lookups;  // device names, in order
  std::vector<uint32_t> pauses;
  std::vector<std::string> failures_explained;  // device names, in order
  std::vector<SaveAttempt> attempts_explained;  // what Save handed over with each
  int link_state_reads = 0;
  std::vector<std::string> calls() const { return record_->Names(); }

 private:
  CallRecord own_record_;
  CallRecord* record_;
  SaveAttempt* attended_ = nullptr;
};
