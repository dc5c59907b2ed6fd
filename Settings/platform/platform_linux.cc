// Linux side of the platform seam: libpcap loaded at run time from the one
// file fixed when the program was configured, and the interface table read
// from the kernel over rtnetlink.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "adapter/interface_table.h"
#include "capture_library.h"
#include "platform/linux/interface_table_rows.h"
#include "platform/linux/libpcap_loader.h"
#include "platform/linux/link_dump.h"
#include "platform/platform.h"
#include "terminal.h"

#ifndef OXAPELORN_LIBPCAP_PATH
#error "OXAPELORN_LIBPCAP_PATH must name the libpcap file to load"
#endif

namespace {

class KernelInterfaceTable : public InterfaceTableSource {
 public:
  uint32_t Read(void* table, uint32_t* size, bool sorted) override {
    return reader_.Read(table, size, sorted);
  }
  void WidenDeviceName(const char* name, char16_t* wide, size_t room) override {
    if (wide == nullptr || room == 0) return;
    size_t i = 0;
    if (name != nullptr) {
      for (; i + 1 < room && name[i] != 0; ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
      }
    }
    wide[i] = 0;
  }

 private:
  InterfaceTableReader reader_{DumpLinks};
};

class LinuxPlatform : public Platform {
 public:
  void PrepareConsole() override {
    // A reader of standard output that goes away must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
  }
  bool LoadCaptureLibrary(CaptureLibraryEntryPoints* entry_points) override {
    return LoadLibpcapFrom(OXAPELORN_LIBPCAP_PATH, entry_points);
  }
  const char* MissingLibraryMessage() const override {
    return "Could not find wpcap.dll - please install https://www.tcpdump.org/\n";
  }
  bool FindHardwareAddress(const pcap_if_t& device, HardwareAddress* address) override {
    InterfaceRowFacts facts;
    if (!FindInterfaceRow(table_, device, &facts)) return false;
    *address = facts.address;
    return true;
  }
  bool ReadLinkState(const pcap_if_t& /*device*/, LinkState* /*state*/) override {
    return false;
  }
  void Pause(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  KernelInterfaceTable table_;
};

class StandardStreams : public Terminal {
 public:
  void Write(const char* bytes, size_t length) override {
    while (length > 0) {
      const ssize_t written = write(STDOUT_FILENO, bytes, length);
      if (written < 0 && errno == EINTR) continue;
      // A closed pipe or a full disk: the rest cannot be shown anywhere.
      if (written <= 0) return;
      bytes += written;
      length -= static_cast<size_t>(written);
    }
  }
  size_t Read(char* buffer, size_t room) override {
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, buffer, room);
      if (got < 0 && errno == EINTR) continue;
      return got < 0 ? 0 : static_cast<size_t>(got);
    }
  }
};

}  // namespace

Platform& NativePlatform() {
  static LinuxPlatform platform;
  return platform;
}

Terminal& StandardTerminal() {
  static StandardStreams streams;
  return streams;
}
