#include "platform/linux/libpcap_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef OXAPELORN_LIBPCAP_PATH
#error "OXAPELORN_LIBPCAP_PATH must name the libpcap file to load"
#endif

// The program's own ELF header, which the linker maps with it: the class,
// byte order and machine a library must have to load here. The linker's
// name for it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

// The functions as loaded from the library.
struct LibpcapFunctions {
  pcap_t* (*create)(const char* source, char* errbuf) = nullptr;
  int (*set_snaplen)(pcap_t* handle, int snaplen) = nullptr;
  int (*set_promisc)(pcap_t* handle, int promisc) = nullptr;
  int (*set_timeout)(pcap_t* handle, int timeout_ms) = nullptr;
  int (*set_immediate_mode)(pcap_t* handle, int immediate) = nullptr;
  int (*activate)(pcap_t* handle) = nullptr;
  PcapSendPacketFn sendpacket = nullptr;
  PcapCloseFn close = nullptr;
  int (*fileno)(pcap_t* handle) = nullptr;
};

class LoadedLibpcap : public Libpcap {
 public:
  explicit LoadedLibpcap(const LibpcapFunctions& functions) : functions_(functions) {}

  pcap_t* Create(const char* device, char* errbuf) override {
    return functions_.create(device, errbuf);
  }
  int SetSnaplen(pcap_t* handle, int snaplen) override {
    return functions_.set_snaplen(handle, snaplen);
  }
  int SetPromisc(pcap_t* handle, int promisc) override {
    return functions_.set_promisc(handle, promisc);
  }
  int SetTimeout(pcap_t* handle, int timeout_ms) override {
    return functions_.set_timeout(handle, timeout_ms);
  }
  int SetImmediateMode(pcap_t* handle, int immediate) override {
    return functions_.set_immediate_mode(handle, immediate);
  }
  int Activate(pcap_t* handle) override { return functions_.activate(handle); }
  int SendPacket(pcap_t* handle, const unsigned char* bytes, int length) override {
    return functions_.sendpacket(handle, bytes, length);
  }
  void Close(pcap_t* handle) override { functions_.close(handle); }
  int Fileno(pcap_t* handle) override { return functions_.fileno(handle); }

 private:
  LibpcapFunctions functions_;
};

// dlsym answers a data pointer; POSIX guarantees it converts to a function
// pointer of the symbol's real type.
template <typename Function>
bool Resolve(void* library, const char* symbol, Function* function) {
  void* address = dlsym(library, symbol);
  if (address == nullptr) return false;
  *function = reinterpret_cast<Function>(address);
  return true;
}

LibraryLoad FromOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return LibraryLoad::kMissing;
    case EMFILE:
    case ENFILE:
      return LibraryLoad::kTooManyOpenFiles;
    case ENOMEM:
      return LibraryLoad::kOutOfMemory;
    case EACCES:
    case EPERM:
      return LibraryLoad::kNoPermission;
    default:
      return LibraryLoad::kRefused;
  }
}

// The start of an ELF header, the same in both classes: identification,
// object type, machine.
struct ElfStart {
  unsigned char ident[EI_NIDENT];
  uint16_t type;
  uint16_t machine;
};

// The dynamic loader tells why it failed only in words, and keeps errno
// out of it. The file itself has been looked at before: opened as the
// loader opens it, and its header read. What is left that the operator can
// mend is a shortage, which the loader's texts (untranslated: the program
// never sets a locale) name in these words.
LibraryLoad FromLoaderText(const char* text) {
  if (text == nullptr) return LibraryLoad::kRefused;
  for (const char* words :
       {"failed to map segment", "cannot map zero-fill pages", "allocate", "out of memory"}) {
    if (std::strstr(text, words) != nullptr) return LibraryLoad::kOutOfMemory;
  }
  if (std::strstr(text, "Too many open files") != nullptr) {
    return LibraryLoad::kTooManyOpenFiles;
  }
  return LibraryLoad::kRefused;
}

// Looks at the file as the loader will, to tell the operator why it could
// not load it: whether it is there and may be opened, and whether it is a
// shared library for this machine at all.
LibraryLoad Inspect(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromOpenError(errno);
  ElfStart start;
  ssize_t got;
  do {
    got = read(fd, &start, sizeof start);
  } while (got < 0 && errno == EINTR);
  const int read_error = errno;
  close(fd);
  if (got < 0) return read_error == ENOMEM ? LibraryLoad::kOutOfMemory : LibraryLoad::kRefused;
  const ElfW(Ehdr)& own = __ehdr_start;
  // The object type and machine are in the file's own byte order, which
  // must be this machine's.
  if (static_cast<size_t>(got) < sizeof start || std::memcmp(start.ident, ELFMAG, SELFMAG) != 0 ||
      start.ident[EI_CLASS] != own.e_ident[EI_CLASS] ||
      start.ident[EI_DATA] != own.e_ident[EI_DATA] || start.type != ET_DYN ||
      start.machine != own.e_machine) {
    return LibraryLoad::kNotForThisMachine;
  }
  return LibraryLoad::kLoaded;
}

}  // namespace

LibraryLoad LoadLibpcap(const char* path, std::unique_ptr<Libpcap>* libpcap) {
  // The file is looked at first, by the same path: what the loader would
  // then refuse is known and told in the operator's words.
  const LibraryLoad inspected = Inspect(path);
  if (inspected != LibraryLoad::kLoaded) return inspected;

  // A path with a slash is opened as it stands: the dynamic loader then
  // consults neither LD_LIBRARY_PATH, nor the program's own folder (RPATH or
  // RUNPATH), nor ld.so.cache and the default directories. So the one file
  // fixed at build time is the only one ever tried. RTLD_NOW settles every
  // symbol now, so a broken library fails here rather than mid-Save;
  // RTLD_LOCAL keeps its symbols out of everything else's way.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return FromLoaderText(dlerror());

  LibpcapFunctions functions;
  const bool complete =
      Resolve(library, "pcap_create", &functions.create) &&
      Resolve(library, "pcap_set_snaplen", &functions.set_snaplen) &&
      Resolve(library, "pcap_set_promisc", &functions.set_promisc) &&
      Resolve(library, "pcap_set_timeout", &functions.set_timeout) &&
      Resolve(library, "pcap_set_immediate_mode", &functions.set_immediate_mode) &&
      Resolve(library, "pcap_activate", &functions.activate) &&
      Resolve(library, "pcap_sendpacket", &functions.sendpacket) &&
      Resolve(library, "pcap_close", &functions.close) &&
      Resolve(library, "pcap_fileno", &functions.fileno);
  if (!complete) {
    // Nothing of a library that cannot serve is kept.
    dlclose(library);
    return LibraryLoad::kLacksFunctions;
  }
  // Loaded once and never unloaded: the functions point into it.
  *libpcap = std::make_unique<LoadedLibpcap>(functions);
  return LibraryLoad::kLoaded;
}

// The library file is fixed when the program is built, so the whole
// messages are too. Reinstalling is the one command that brings the file
// back whether or not the package is still installed; a libpcap from
// anywhere else would never be loaded from this path.
const char* LibraryLoadMessage(LibraryLoad outcome) {
  switch (outcome) {
    case LibraryLoad::kMissing:
      return "Could not load " OXAPELORN_LIBPCAP_PATH
             " - please install Debian's libpcap0.8 package (apt-get install --reinstall "
             "libpcap0.8)\n";
    case LibraryLoad::kTooManyOpenFiles:
      return "Could not load " OXAPELORN_LIBPCAP_PATH
             ": too many files are open. Raise the limit of open files (ulimit -n), or close "
             "other programs, and start the tool again\n";
    case LibraryLoad::kOutOfMemory:
      return "Could not load " OXAPELORN_LIBPCAP_PATH
             ": out of memory. Raise the memory limit (ulimit -v), or close other programs, "
             "and start the tool again\n";
    case LibraryLoad::kNoPermission:
      return "Could not load " OXAPELORN_LIBPCAP_PATH
             ": the tool may not read it. Reinstall Debian's libpcap0.8 package (apt-get "
             "install --reinstall libpcap0.8)\n";
    case LibraryLoad::kNotForThisMachine:
      return "Could not load " OXAPELORN_LIBPCAP_PATH
             ": the file is not a library for this machine. Reinstall Debian's libpcap0.8 "
             "package (apt-get install --reinstall libpcap0.8)\n";
    case LibraryLoad::kLacksFunctions:
      return "Could not load " OXAPELORN_LIBPCAP_PATH
             ": the library lacks functions the tool needs (libpcap 1.5 or later has them). "
             "Reinstall Debian's libpcap0.8 package (apt-get install --reinstall libpcap0.8)\n";
    case LibraryLoad::kLoaded:
    case LibraryLoad::kRefused:
      break;
  }
  return "Could not load " OXAPELORN_LIBPCAP_PATH
         ", although the file is there. Reinstalling Debian's libpcap0.8 package may mend it "
         "(apt-get install --reinstall libpcap0.8)\n";
}
