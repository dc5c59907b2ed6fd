/*
 * Answers the capture library's four C entry points from memory and records the calls. The
 * constructor builds a linked device list whose nodes and texts the fake owns, then publishes the
 * fake through current_, where the static functions find their object. A fake must therefore be
 * alive whenever an entry point is called. Only one can serve at a time: a second takes over the
 * calls, and destroying either clears the pointer.
 */
#include "testing/fake_capture_library.h"

#include <cstdio>

FakeCaptureLibrary* FakeCaptureLibrary::current_ = nullptr;

FakeCaptureLibrary::FakeCaptureLibrary(const std::vector<FakeDevice>& devices, CallRecord* record)
    : record_(record != nullptr ? record : &own_record_) {
  pcap_if_t* previous = nullptr;
  for (const FakeDevice& device : devices) {
    auto entry = std::make_unique<pcap_if_t>();
    // Each text has its own heap string, so the pointer stored in the entry stays valid when
    // texts_ grows and moves its elements.
    texts_.push_back(std::make_unique<std::string>(device.name));
    entry->name = texts_.back()->data();
    if (device.has_description) {
      texts_.push_back(std::make_unique<std::string>(device.description));
      entry->description = texts_.back()->data();
    }
    if (previous != nullptr) previous->next = entry.get();
    previous = entry.get();
    records_.push_back(std::move(entry));
  }
  current_ = this;
}

FakeCaptureLibrary::~FakeCaptureLibrary() { current_ = nullptr; }

CaptureLibraryEntryPoints FakeCaptureLibrary::entry_points() const {
  return {&FindAllDevsEx, &Open, &SendPacket, &Close};
}

pcap_if_t* FakeCaptureLibrary::head() {
  return records_.empty() ? nullptr : records_.front().get();
}

int FakeCaptureLibrary::FindAllDevsEx(const char* source, pcap_rmtauth* auth, pcap_if_t** alldevs,
                                      char* errbuf) {
  FakeCaptureLibrary& self = *current_;
  self.record_->Add("findalldevs");
  self.listing_sources.push_back(source == nullptr ? "(null)" : source);
  if (auth != nullptr) self.record_->Add("findalldevs-with-auth");
  // Only -1 leaves *alldevs untouched; any other result is returned along with the list.
  if (self.findalldevs_result == -1) {
    // Operators must never see this text.
    static_cast<void>(std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "fake library error text"));
    return -1;
  }
  *alldevs = self.head();
  return self.findalldevs_result;
}

pcap_t* FakeCaptureLibrary::Open(const char* source, int snaplen, int flags, int read_timeout_ms,
                                 pcap_rmtauth* auth, char* errbuf) {
  FakeCaptureLibrary& self = *current_;
  self.record_->Add("open");
  self.opens.push_back({source, snaplen, flags, read_timeout_ms, auth != nullptr});
  if (!self.open_succeeds) {
    static_cast<void>(std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "fake open error text"));
    return nullptr;
  }
  ++self.open_handles;
  // The handle is just the token's address, for comparing and not for dereferencing. Every open
  // returns the same one, so open_handles is what tells opens apart from closes.
  return reinterpret_cast<pcap_t*>(&self.handle_token_);
}

int FakeCaptureLibrary::SendPacket(pcap_t* handle, const unsigned char* bytes, int length) {
  FakeCaptureLibrary& self = *current_;
  self.record_->Add(
      handle == reinterpret_cast<pcap_t*>(&self.handle_token_) ? "send" : "send-on-unknown-handle");
  // Copied before the result is returned, so a send that the test makes fail is recorded too.
  self.sent_frames.emplace_back(bytes, bytes + length);
  return self.sendpacket_result;
}

void FakeCaptureLibrary::Close(pcap_t* handle) {
  FakeCaptureLibrary& self = *current_;
  self.record_->Add(
      handle == reinterpret_cast<pcap_t*>(&self.handle_token_) ? "close" : "close-unknown-handle");
  --self.open_handles;
}
