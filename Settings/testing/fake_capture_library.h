// A capture library in memory: a device list the test writes, and a record of
// every listing, open, send and close, so tests can see exactly what the
// program asked without an adapter or the real library.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "capture_library.h"
#include "testing/call_record.h"

struct FakeDevice {
  std::string name;
  std::string description;
  bool has_description = true;
};

struct OpenCall {
  std::string source;
  int snaplen;
  int flags;
  int read_timeout_ms;
  bool had_auth;
};

class FakeCaptureLibrary {
 public:
  // Calls go into `record` when one is given, into the fake's own otherwise.
  explicit FakeCaptureLibrary(const std::vector<FakeDevice>& devices = {},
                              CallRecord* record = nullptr);
  FakeCaptureLibrary(std::initializer_list<FakeDevice> devices)
      : FakeCaptureLibrary(std::vector<FakeDevice>(devices)) {}
  ~FakeCaptureLibrary();
  FakeCaptureLibrary(const FakeCaptureLibrary&) = delete;
  FakeCaptureLibrary& operator=(const FakeCaptureLibrary&) = delete;

  // The four entry points, as the program would get them from the loader.
  CaptureLibraryEntryPoints entry_points() const;

  // What the library answers.
  int findalldevs_result = 0;
  bool open_succeeds = true;
  int sendpacket_result = 0;

  // What was asked of it, in order: "findalldevs", "open", "send", "close".
  std::vector<std::string> calls() const { return record_->Names(); }
  std::vector<std::string> listing_sources;
  std::vector<OpenCall> opens;
  std::vector<std::vector<unsigned char>> sent_frames;
  int open_handles = 0;

  pcap_if_t* head();  // the device list as handed out

 private:
  // The library's entry points are plain C functions without a context
  // argument, as the real library's are; they reach the one fake alive.
  static int FindAllDevsEx(const char*, pcap_rmtauth*, pcap_if_t**, char*);
  static pcap_t* Open(const char*, int, int, int, pcap_rmtauth*, char*);
  static int SendPacket(pcap_t*, const unsigned char*, int);
  static void Close(pcap_t*);

  static FakeCaptureLibrary* current_;
  CallRecord own_record_;
  CallRecord* record_;
  std::vector<std::unique_ptr<pcap_if_t>> records_;
  std::vector<std::unique_ptr<std::string>> texts_;
  int handle_token_ = 0;
};
