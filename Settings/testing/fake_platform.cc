#include "testing/fake_platform.h"

#include <cstring>

#include "console.h"

void FakePlatform::PrepareConsole() {
  record_->Add("prepare console");
  ++consoles_prepared;
}

bool FakePlatform::LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) {
  record_->Add("load library");
  ++library_loads_attempted;
  if (!library_loads) return false;
  *entry_points = library;
  return true;
}

bool FakePlatform::FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) {
  // A std::string must not be built from a null pointer, so a nameless device is looked up under
  // the empty name.
  const std::string name = device.name == nullptr ? "" : device.name;
  address_lookups.push_back(name);
  const auto found = addresses.find(name);
  if (found == addresses.end()) return false;
  *address = found->second;
  return true;
}

std::string FakePlatform::InterfaceNameOf(const pcap_if_t& device) {
  const std::string name = device.name == nullptr ? "" : device.name;
  const auto found = interface_names.find(name);
  return found != interface_names.end() ? found->second : name;
}

bool FakePlatform::ReadLinkState(const pcap_if_t& /*device*/, LinkState* state) {
  record_->Add("link state");
  ++link_state_reads;
  // A timed answer whose time has passed gives way to the next.
  while (!link_readings.empty() && link_readings.front().until_milliseconds != 0 &&
         now_milliseconds > link_readings.front().until_milliseconds) {
    link_readings.pop_front();
  }
  Reading answer = link_readings.empty() ? unscripted : link_readings.front();
  if (!link_readings.empty() && link_readings.front().until_milliseconds == 0) {
    link_readings.pop_front();
  }
  now_milliseconds += reading_milliseconds;
  if (attended_ != nullptr && answer.tells_frame) attended_->frame = answer.frame;
  if (!answer.told) return false;
  *state = answer.state;
  return true;
}

void FakePlatform::Pause(uint32_t milliseconds) {
  record_->Add("pause " + std::to_string(milliseconds));
  pauses.push_back(milliseconds);
  now_milliseconds += milliseconds;
}

void FakePlatform::ExplainSaveFailure(const pcap_if_t& device, const SaveAttempt& attempt,
                                      Console& console) {
  const std::string name = device.name == nullptr ? "" : device.name;
  record_->Add("explain " + name);
  failures_explained.push_back(name);
  attempts_explained.push_back(attempt);
  console << failure_explanation.c_str();
}
