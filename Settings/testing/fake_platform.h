// An operating system in memory: a loader that hands out the capture library
// the test chose, hardware addresses and link states the test writes, and a
// pause that only counts. An ordinary object: each test makes its own and
// hands it to the code under test.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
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
  bool ReadLinkState(const pcap_if_t& device, LinkState* state) override;
  void ExplainSaveFailure(const pcap_if_t& device, Console& console) override;
  void Pause(uint32_t milliseconds) override;

  // What it answers.
  bool library_loads = true;
  CaptureLibraryEntryPoints library;  // handed out when the library loads
  std::string library_failure_message =
      "Could not find the capture library - please install https://example.invalid/capture\n";
  // Addresses by device name; a device that is not here has none.
  std::map<std::string, HardwareAddress> addresses;
  // Link states, one taken per reading in order; when none are left the
  // system cannot tell.
  std::deque<LinkState> link_readings;
  // Written as the cause of every failed Save.
  std::string failure_explanation;

  // What was asked of it.
  int consoles_prepared = 0;
  int library_loads_attempted = 0;
  std::vector<std::string> address_lookups;  // device names, in order
  std::vector<uint32_t> pauses;
  std::vector<std::string> failures_explained;  // device names, in order
  std::vector<std::string> calls() const { return record_->Names(); }

 private:
  CallRecord own_record_;
  CallRecord* record_;
};
