// The capture library's parts in memory (platform/linux/capture_parts.h),
// for tests that build the library, or the search for a replugged adapter,
// on a system of their own: libpcap, the kernel's links, sysfs, and the
// process's right to send. Each answers as the test writes it and records
// what it was asked, in order.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/capture_parts.h"
#include "platform/linux/link_watch.h"
#include "platform/linux/send_rights.h"

// Stands in for libpcap: every handle it creates is the same one.
class FakeLibpcap : public Libpcap {
 public:
  pcap_t* Create(const char* device, char* errbuf) override {
    created.push_back(device);
    if (create_fails) {
      std::strcpy(errbuf, "no such device");
      return nullptr;
    }
    return handle();
  }
  int SetSnaplen(pcap_t* /*handle*/, int value) override {
    snaplens.push_back(value);
    return setter_result;
  }
  int SetPromisc(pcap_t* /*handle*/, int value) override {
    promiscs.push_back(value);
    return setter_result;
  }
  int SetTimeout(pcap_t* /*handle*/, int value) override {
    timeouts.push_back(value);
    return setter_result;
  }
  int SetImmediateMode(pcap_t* /*handle*/, int value) override {
    immediates.push_back(value);
    return setter_result;
  }
  int Activate(pcap_t* /*handle*/) override {
    ++activations;
    if (during_activation) during_activation();
    return activate_result;
  }
  // Refuses with `send_error` as errno when that is set.
  int SendPacket(pcap_t* /*handle*/, const unsigned char* /*bytes*/, int length) override {
    sent_lengths.push_back(length);
    if (send_error == 0) return 0;
    errno = send_error;
    return -1;
  }
  void Close(pcap_t* handle) override { closed.push_back(handle); }
  int Fileno(pcap_t* /*handle*/) override { return kSocket; }
  // The one socket of its one handle.
  static constexpr int kSocket = 7;

  pcap_t* handle() { return reinterpret_cast<pcap_t*>(&handle_storage_); }

  // What it answers.
  bool create_fails = false;
  int setter_result = 0;
  int activate_result = 0;
  int send_error = 0;
  // Run in the middle of the activation: a link renamed or gone meanwhile.
  std::function<void()> during_activation;

  // What it was asked.
  std::vector<std::string> created;
  std::vector<int> snaplens, promiscs, timeouts, immediates;
  int activations = 0;
  std::vector<int> sent_lengths;
  std::vector<pcap_t*> closed;

 private:
  char handle_storage_ = 0;
};

// Stands in for the kernel: the links a dump lists, the names it gives
// indexes, each link's state, and the departures it announces.
class FakeKernel : public Kernel {
 public:
  bool DumpLinks(std::vector<LinkFacts>* dumped) override {
    Note("dump");
    if (dump_fails) return false;
    *dumped = links;
    return true;
  }
  // The dump's links handed on one by one, as the kernel's dump is read.
  bool ListLinks(LinkSink* sink) override {
    std::vector<LinkFacts> dumped;
    if (!DumpLinks(&dumped)) return false;
    sink->Begin();
    for (const LinkFacts& link : dumped) sink->Take(link);
    return true;
  }
  LinkReply QueryLink(uint32_t index, LinkFacts* link) override {
    Note("link " + std::to_string(index));
    if (queries_fail) return LinkReply::kFailed;
    for (const LinkFacts& facts : links) {
      if (facts.index == index) {
        *link = facts;
        return LinkReply::kLink;
      }
    }
    return LinkReply::kNoSuchLink;
  }
  LinkReply ReadLinkState(uint32_t index, LinkState* state) override {
    Note("state " + std::to_string(index));
    if (unreadable.count(index) != 0) return LinkReply::kFailed;
    const auto found = states.find(index);
    if (found == states.end()) return LinkReply::kNoSuchLink;
    *state = found->second;
    return LinkReply::kLink;
  }
  std::string NameOfIndex(uint32_t index) override {
    const auto found = names.find(index);
    if (found != names.end()) return found->second;
    errno = name_error;
    return std::string();
  }
  uint32_t IndexOfName(const char* name) override {
    for (const auto& [index, named] : names) {
      if (named == name) return index;
    }
    return 0;
  }
  void CatchUp(LinkDepartures* departures) override {
    Note("catch up");
    for (const uint32_t index : departing) departures->Departed(index);
    for (const uint32_t index : moving) departures->Departed(index, true);
    departing.clear();
    moving.clear();
    if (missed) departures->Missed();
    missed = false;
  }

  // What it answers.
  std::vector<LinkFacts> links;  // as the dump lists them, and as asked one by one
  bool dump_fails = false;
  bool queries_fail = false;
  std::map<uint32_t, std::string> names;  // by index: if_indextoname, if_nametoindex
  int name_error = ENXIO;                 // errno of a name asked for an index none has
  std::map<uint32_t, LinkState> states;   // an index not here has no link
  std::set<uint32_t> unreadable;          // indexes whose state cannot be told
  std::vector<uint32_t> departing;        // announced gone at the next catch-up
  std::vector<uint32_t> moving;           // ... moved to another namespace
  bool missed = false;                    // announcements lost before the next catch-up

  // What it was asked, in order, each with the moment the test says it is
  // (`moment`, when set).
  std::vector<std::string> questions;
  std::function<std::string()> moment;
  int catch_ups() const { return Count("catch up"); }
  int dumps() const { return Count("dump"); }

 private:
  void Note(const std::string& question) {
    questions.push_back(moment ? question + " " + moment() : question);
  }
  int Count(const std::string& question) const {
    int count = 0;
    for (const std::string& asked : questions) {
      if (asked.compare(0, question.size(), question) == 0) ++count;
    }
    return count;
  }
};

// Stands in for the socket a handle sends on: it follows the frame when the
// test lets it, and each reading brings the frame's state the test wrote.
class FakeSendSocket : public SendSocket {
 public:
  bool Follow(int socket) override {
    followed_sockets.push_back(socket);
    return follows;
  }
  void Read(int socket, OwnFrameState* frame) override {
    read_sockets.push_back(socket);
    const bool followed = frame->followed;
    const bool copied = frame->copied;
    *frame = told;
    frame->followed = followed;
    frame->copied = copied;
  }

  bool TappedByOthers(int socket, uint32_t index) override {
    tap_questions.push_back({socket, index});
    return tapped;
  }

  bool follows = true;
  OwnFrameState told;  // what each reading finds
  bool tapped = false;
  std::vector<std::pair<int, uint32_t>> tap_questions;
  std::vector<int> followed_sockets, read_sockets;
};

// Stands in for sysfs: what stands behind each link, by the link's name; a
// link not here has nothing behind it.
class FakeSysfs : public Sysfs {
 public:
  DeviceBehind Look(const LinkFacts& link) override {
    ++looks;
    const auto found = devices.find(link.name);
    return found == devices.end() ? DeviceBehind{} : found->second;
  }

  std::map<std::string, DeviceBehind> devices;
  int looks = 0;
};

// A process whose right to send raw frames is as the test says.
class FakeSendRights : public SendRights {
 public:
  bool RawFramesRefused() override {
    ++asked;
    return raw_frames_refused;
  }
  SendRightFacts Facts() override {
    ++asked;
    return facts;
  }

  bool raw_frames_refused = false;
  // Someone outside the package's group runs a build, unless a case says
  // otherwise.
  SendRightFacts facts = [] {
    SendRightFacts outside_group;
    outside_group.packaged_grants = true;
    outside_group.program_file = "/home/op/build/oxapelorn-settings";
    return outside_group;
  }();
  int asked = 0;
};
