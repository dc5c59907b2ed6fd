#include "platform/linux/linux_capture_library.h"

#include <fcntl.h>
#include <linux/if_arp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "adapter/adapter_rule.h"

namespace {

// Interface indexes are positive ints in the kernel.
constexpr uint32_t kLargestIndex = 0x7fffffff;

void SetError(char* errbuf, const char* text) {
  if (errbuf != nullptr) static_cast<void>(std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", text));
}

void SetErrorAbout(char* errbuf, const char* what, const std::string& device, int status) {
  if (errbuf != nullptr) {
    static_cast<void>(std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s on %s failed (status %d)", what,
                                    device.c_str(), status));
  }
}

// A device list's records and texts are taken from blocks of this size
// (each of some hundreds of links), malloc'd as libpcap allocates its own.
constexpr size_t kListBlockBytes = size_t{32} * 1024;

// Whether a kept link's listed address is an Ethernet link's six bytes, as
// EthernetAddressOf tells of a link's facts.
template <typename Link>
bool TakeEthernetAddress(const Link& link, HardwareAddress* address) {
  if (link.hardware_type != ARPHRD_ETHER || link.address.size() != sizeof address->bytes) {
    return false;
  }
  std::memcpy(address->bytes, link.address.data(), sizeof address->bytes);
  return true;
}

// The system's error for a step of the open that failed: its own errno when
// that tells a shortage, else whether the process could take one more file
// descriptor at all. A step may fail for want of one without saying so:
// glibc's if_indextoname, denied its socket, leaves the errno of a look
// into /proc after it.
int ErrorOfFailedStep(int error) {
  if (error == EMFILE || error == ENFILE || error == ENOMEM) return error;
  const int probe = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (probe >= 0) {
    close(probe);
    return error;
  }
  return errno == EMFILE || errno == ENFILE ? errno : error;
}

// libpcap maps a receive ring of its default buffer size as it activates a
// handle, and says only "can't mmap rx ring" when the process may map no
// more: whether a mapping of that size is refused now tells a shortage
// apart from a refusal of the link's.
constexpr size_t kCaptureRingBytes = size_t{2} * 1024 * 1024;

int ErrorOfFailedActivation(int error) {
  const int shortage = ErrorOfFailedStep(error);
  if (shortage == EMFILE || shortage == ENFILE || shortage == ENOMEM) return shortage;
  void* ring =
      mmap(nullptr, kCaptureRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (ring == MAP_FAILED) return errno == ENOMEM ? ENOMEM : shortage;
  munmap(ring, kCaptureRingBytes);
  return shortage;
}

}  // namespace

size_t WriteDeviceName(uint32_t index, char* name) {
  // The digits from the last, at the end of their own room.
  char digits[10];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index != 0);
  const auto count = static_cast<size_t>(digits + sizeof digits - first);
  name[0] = '{';
  std::memcpy(name + 1, first, count);
  name[count + 1] = '}';
  name[count + 2] = 0;
  return count + 2;
}

std::string DeviceNameOfIndex(uint32_t index) {
  char name[kDeviceNameBytes];
  return std::string(name, WriteDeviceName(index, name));
}

uint32_t IndexOfDeviceName(const char* source) {
  if (source == nullptr) return 0;
  const size_t prefix = std::strlen(kLocalCaptureSource);
  if (std::strncmp(source, kLocalCaptureSource, prefix) == 0) source += prefix;
  if (source[0] != '{') return 0;
  const char* digit = source + 1;
  // No leading zero, sign or blank: "{07}" would be a second name for 7.
  if (*digit < '1' || *digit > '9') return 0;
  uint64_t index = 0;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    index = index * 10 + static_cast<uint64_t>(*digit - '0');
    if (index > kLargestIndex) return 0;
  }
  if (digit[0] != '}' || digit[1] != 0) return 0;
  return static_cast<uint32_t>(index);
}

bool EthernetAddressOf(const LinkFacts& link, HardwareAddress* address) {
  return TakeEthernetAddress(link, address);
}

LinuxCaptureLibrary::LinuxCaptureLibrary(Libpcap* libpcap, Kernel* kernel, Sysfs* sysfs,
                                         SendSocket* socket)
    : libpcap_(libpcap),
      kernel_(kernel),
      sysfs_(sysfs),
      socket_(socket),
      adapter_links_(kernel, sysfs) {}

LinuxCaptureLibrary::~LinuxCaptureLibrary() { FreeBlocksFrom(0); }

void LinuxCaptureLibrary::FreeBlocksFrom(size_t first) {
  for (size_t block = first; block < blocks_.size(); ++block) std::free(blocks_[block]);
  blocks_.resize(first < blocks_.size() ? first : blocks_.size());
  room_ = nullptr;
  room_left_ = 0;
}

void* LinuxCaptureLibrary::ListRoom(size_t bytes) {
  bytes = (bytes + alignof(pcap_if_t) - 1) / alignof(pcap_if_t) * alignof(pcap_if_t);
  if (bytes > room_left_) {
    const size_t block_bytes = bytes > kListBlockBytes ? bytes : kListBlockBytes;
    void* block = std::malloc(block_bytes);
    if (block == nullptr) return nullptr;
    blocks_.push_back(block);
    room_ = static_cast<unsigned char*>(block);
    room_left_ = block_bytes;
  }
  void* room = room_;
  room_ += bytes;
  room_left_ -= bytes;
  return room;
}

void LinuxCaptureLibrary::StartListing() {
  first_ = nullptr;
  next_ = &first_;
  ran_short_ = false;
  out_of_memory_ = false;
  listing_ = Kept();
}

void LinuxCaptureLibrary::Begin() {
  // What an interrupted try of the dump listed was never handed out.
  FreeBlocksFrom(listing_blocks_);
  StartListing();
}

void LinuxCaptureLibrary::Take(const LinkFacts& link) {
  if (out_of_memory_) return;
  DeviceBehind behind = sysfs_->Look(link);
  ran_short_ = ran_short_ || behind.ran_short;
  DescribeLinkInto(link, behind, &description_);
  const bool adapter = DescribesAnAdapter(description_.c_str());
  char name[kDeviceNameBytes];
  const size_t name_length = WriteDeviceName(link.index, name);
  // The record, its name and its description, one after the other; an
  // adapter's kept texts after them.
  const size_t listed_bytes = sizeof(pcap_if_t) + name_length + 1 + description_.size() + 1;
  const size_t kept_bytes = adapter ? link.name.size() + 1 + link.parent_bus.size() + 1 : 0;
  auto* room = static_cast<unsigned char*>(ListRoom(listed_bytes + kept_bytes));
  if (room == nullptr) {
    out_of_memory_ = true;
    return;
  }
  auto* device = reinterpret_cast<pcap_if_t*>(room);
  char* texts = reinterpret_cast<char*>(room + sizeof(pcap_if_t));
  std::memcpy(texts, name, name_length + 1);
  std::memcpy(texts + name_length + 1, description_.c_str(), description_.size() + 1);
  device->next = nullptr;
  device->name = texts;
  device->description = texts + name_length + 1;
  device->addresses = nullptr;
  device->flags = 0;
  *next_ = device;
  next_ = &device->next;
  if (!adapter) return;

  char* kept_texts = reinterpret_cast<char*>(room + listed_bytes);
  std::memcpy(kept_texts, link.name.c_str(), link.name.size() + 1);
  char* kept_bus = kept_texts + link.name.size() + 1;
  std::memcpy(kept_bus, link.parent_bus.c_str(), link.parent_bus.size() + 1);
  Kept& kept = listing_;
  if (!kept.links.empty() && kept.links.back().index >= link.index) kept.in_order = false;
  KeptLink& record = kept.links.emplace_back();
  record.name = kept_texts;
  record.parent_bus = kept_bus;
  record.index = link.index;
  record.hardware_type = link.hardware_type;
  record.has_parent_device = link.has_parent_device;
  record.parent_reported = link.parent_reported;
  record.frees_when_taken = behind.frees_when_taken;
  record.address = link.address;
  record.permanent_address = link.permanent_address;
  if (!SameUsbDevice(behind.usb, UsbDevice())) {
    kept.usb_devices.push_back(std::move(behind.usb));
    record.usb = static_cast<uint32_t>(kept.usb_devices.size());
  }
}

int LinuxCaptureLibrary::ListDevices(const char* source, pcap_if_t** alldevs, char* errbuf) {
  // Only the local machine's devices exist here; there is no remote capture,
  // so an authentication record has nothing to apply to.
  if (alldevs == nullptr) {
    SetError(errbuf, "no place given for the device list");
    return -1;
  }
  if (source == nullptr || std::strcmp(source, kLocalCaptureSource) != 0) {
    SetError(errbuf, "only the local source rpcap:// is available");
    return -1;
  }
  // A new list starts a block of its own, whatever the kernel hands over.
  listing_blocks_ = blocks_.size();
  room_ = nullptr;
  room_left_ = 0;
  StartListing();
  const bool listed = kernel_->ListLinks(this);
  const char* failure = nullptr;
  if (!listed) {
    failure = "the kernel's list of network links could not be read";
  } else if (out_of_memory_) {
    failure = "out of memory while listing devices";
  } else if (ran_short_) {
    // An adapter described without what its USB device says of itself
    // might be missed.
    kept_ = Kept();
    failure = "too many open files or too little memory to describe the links";
  }
  if (failure != nullptr) {
    FreeBlocksFrom(listing_blocks_);
    listing_ = Kept();
    SetError(errbuf, failure);
    return -1;
  }
  if (!listing_.in_order) {
    // By index for the look-up; of two records of one index, the later
    // stands, as it would have in a map.
    std::stable_sort(listing_.links.begin(), listing_.links.end(),
                     [](const KeptLink& a, const KeptLink& b) { return a.index < b.index; });
  }
  kept_ = std::move(listing_);
  listing_ = Kept();
  // The next listing's blocks are its own: this list is handed out.
  room_ = nullptr;
  room_left_ = 0;
  *alldevs = first_;
  return 0;
}

pcap_t* LinuxCaptureLibrary::Failed(OpenStep step, int status, int error) {
  OpenOutcome& open = attempt_->open;
  open.step = step;
  open.status = status;
  open.error = error;
  return nullptr;
}

pcap_t* LinuxCaptureLibrary::Fail(pcap_t* handle, char* errbuf, const char* what,
                                  const std::string& device, int status, OpenStep step, int error) {
  SetErrorAbout(errbuf, what, device, status);
  libpcap_->Close(handle);
  return Failed(step, status, error);
}

pcap_t* LinuxCaptureLibrary::Open(const char* source, int snaplen, int flags, int read_timeout_ms,
                                  char* errbuf) {
  const uint32_t listed = IndexOfDeviceName(source);
  OpenOutcome& open = attempt_->open;
  open = OpenOutcome{};
  if (listed == 0) {
    SetError(errbuf, "no interface has that index");
    return Failed(OpenStep::kNoSuchIndex, -1);
  }
  const uint32_t index = FindAdapter(listed);
  open.index = index;
  if (index == 0) {
    SetErrorAbout(errbuf, "finding the adapter's link", DeviceNameOfIndex(listed), -1);
    return Failed(OpenStep::kAdapterNotFound, -1);
  }
  // The kernel's name of an index is asked through a socket: one the
  // process may not open says nothing of the link.
  errno = 0;
  const std::string name = kernel_->NameOfIndex(index);
  if (name.empty()) {
    const int error = ErrorOfFailedStep(errno);
    SetErrorAbout(errbuf, "finding the interface", DeviceNameOfIndex(index), -1);
    return Failed(OpenStep::kLinkLeft, -1, error);
  }
  open.name = name;
  errno = 0;
  pcap_t* handle = libpcap_->Create(name.c_str(), errbuf);
  if (handle == nullptr) return Failed(OpenStep::kRefused, kPcapError, ErrorOfFailedStep(errno));

  int status = libpcap_->SetSnaplen(handle, snaplen);
  if (status != 0) return Fail(handle, errbuf, "setting the snapshot length", name, status);
  status = libpcap_->SetPromisc(handle, (flags & PCAP_OPENFLAG_PROMISCUOUS) != 0 ? 1 : 0);
  if (status != 0) return Fail(handle, errbuf, "setting promiscuous mode", name, status);
  status = libpcap_->SetTimeout(handle, read_timeout_ms);
  if (status != 0) return Fail(handle, errbuf, "setting the read time-out", name, status);
  // Npcap's "maximum responsiveness" hands each packet over at once, which is
  // libpcap's immediate mode.
  if ((flags & PCAP_OPENFLAG_MAX_RESPONSIVENESS) != 0) {
    status = libpcap_->SetImmediateMode(handle, 1);
    if (status != 0) return Fail(handle, errbuf, "setting immediate mode", name, status);
  }
  // PCAP_OPENFLAG_NOCAPTURE_LOCAL (not to capture what this host sends) has
  // no libpcap counterpart on Linux. It concerns capturing only, and the
  // handle is used only to send, so it is left out.

  // Warnings (positive) leave a working handle: promiscuous mode refused, for
  // one, does not stop sending.
  // libpcap's refusal leaves the system's error of the step it failed at.
  errno = 0;
  status = libpcap_->Activate(handle);
  if (status < 0) {
    const int error = ErrorOfFailedActivation(errno);
    const OpenStep step = status == kPcapNoSuchDevice ? OpenStep::kLinkLeft : OpenStep::kRefused;
    return Fail(handle, errbuf, "activating the capture", name, status, step, error);
  }
  // Renamed or deleted in between, the name may now be another link's, or
  // no link's: the frame must not go there.
  // A link that left takes its name with it; one still there under another
  // name was renamed.
  errno = 0;
  if (kernel_->IndexOfName(name.c_str()) != index) {
    const int error = ErrorOfFailedStep(errno);
    const OpenStep step =
        kernel_->NameOfIndex(index).empty() ? OpenStep::kLinkLeft : OpenStep::kRenamed;
    return Fail(handle, errbuf, "keeping the interface's name", name, -1, step, error);
  }
  if (!adapter_links_.StillLinkOf(listed, index)) {
    return Fail(handle, errbuf, "keeping the adapter's link", name, -1, OpenStep::kLinkLeft);
  }
  open.step = OpenStep::kOpened;
  // The frame's own reports are asked for before it is sent; a socket that
  // refuses leaves the frame unfollowed, and the Save without a word on it.
  attempt_->frame = OwnFrameState{};
  attempt_->frame.followed = socket_->Follow(libpcap_->Fileno(handle));
  return handle;
}

// libpcap says why it refused in its error text, from the errno of its
// send(), and nothing touches errno after.
int LinuxCaptureLibrary::SendPacket(pcap_t* handle, const unsigned char* frame, int length) {
  // A tap open as the frame goes takes a copy of it; one that opens before
  // the driver takes it is looked for then.
  const int socket = libpcap_->Fileno(handle);
  const bool tapped =
      attempt_->frame.followed && socket_->TappedByOthers(socket, attempt_->open.index);
  errno = 0;
  const int result = libpcap_->SendPacket(handle, frame, length);
  attempt_->send_error = result != 0 ? errno : 0;
  if (result == 0 && attempt_->frame.followed) {
    sent_on_ = socket;
    attempt_->frame.copied = tapped;
  }
  return result;
}

void LinuxCaptureLibrary::Close(pcap_t* handle) {
  if (handle != nullptr && libpcap_->Fileno(handle) == sent_on_) sent_on_ = -1;
  libpcap_->Close(handle);
}

void LinuxCaptureLibrary::Attend(SaveAttempt* attempt) {
  attempt_ = attempt != nullptr ? attempt : &unattended_;
  sent_on_ = -1;
}

const LinuxCaptureLibrary::KeptLink* LinuxCaptureLibrary::KeptOf(uint32_t listed) const {
  const auto after =
      std::upper_bound(kept_.links.begin(), kept_.links.end(), listed,
                       [](uint32_t index, const KeptLink& link) { return index < link.index; });
  if (after == kept_.links.begin()) return nullptr;
  const KeptLink& kept = *(after - 1);
  return kept.index == listed ? &kept : nullptr;
}

bool LinuxCaptureLibrary::Listed(uint32_t listed, ListedLink* listing) const {
  const KeptLink* kept = KeptOf(listed);
  if (kept == nullptr) return false;
  LinkFacts& link = listing->link;
  link = LinkFacts();
  link.index = kept->index;
  link.name = kept->name;
  link.hardware_type = kept->hardware_type;
  link.address = kept->address;
  link.permanent_address = kept->permanent_address;
  link.has_parent_device = kept->has_parent_device;
  link.parent_bus = kept->parent_bus;
  link.parent_reported = kept->parent_reported;
  listing->usb = kept->usb == 0 ? UsbDevice() : kept_.usb_devices[kept->usb - 1];
  return true;
}

bool LinuxCaptureLibrary::HardwareAddressOf(uint32_t listed, HardwareAddress* address) const {
  const KeptLink* kept = KeptOf(listed);
  return kept != nullptr && TakeEthernetAddress(*kept, address);
}

bool LinuxCaptureLibrary::ReadLinkState(uint32_t listed, LinkState* state) {
  if (sent_on_ >= 0) {
    OwnFrameState& frame = attempt_->frame;
    const bool in_driver_before = frame.reached_driver;
    socket_->Read(sent_on_, &frame);
    if (frame.reached_driver && !in_driver_before && !frame.copied) {
      frame.copied = socket_->TappedByOthers(sent_on_, attempt_->open.index);
    }
  }
  const uint32_t index = LinkInUse(listed);
  switch (index == 0 ? LinkReply::kNoSuchLink : kernel_->ReadLinkState(index, state)) {
    case LinkReply::kLink: {
      // The listing saw what stands behind the adapter; a replug brings
      // back the same device.
      const KeptLink* kept = KeptOf(listed);
      state->device_behind = kept == nullptr || kept->has_parent_device || kept->usb != 0 ||
                             std::strcmp(kept->parent_bus, "usb") == 0;
      state->frees_when_taken = kept != nullptr && kept->frees_when_taken;
      return true;
    }
    case LinkReply::kNoSuchLink:
      *state = LinkState{};
      state->gone = true;
      return true;
    case LinkReply::kFailed:
      break;
  }
  return false;
}

uint32_t LinuxCaptureLibrary::FindAdapter(uint32_t listed) {
  ListedLink listing;
  const bool known = Listed(listed, &listing);
  return adapter_links_.LinkOf(listed, known ? &listing : nullptr);
}

uint32_t LinuxCaptureLibrary::LinkInUse(uint32_t listed) {
  return adapter_links_.LinkInUse(listed);
}

AdapterMiss LinuxCaptureLibrary::Miss(uint32_t listed) const { return adapter_links_.Miss(listed); }

namespace {

// The one library the entry points reach.
LinuxCaptureLibrary* g_library = nullptr;

int FindAllDevicesEx(const char* source, pcap_rmtauth* /*auth*/, pcap_if_t** alldevs,
                     char* errbuf) {
  return g_library->ListDevices(source, alldevs, errbuf);
}

pcap_t* OpenDevice(const char* source, int snaplen, int flags, int read_timeout_ms,
                   pcap_rmtauth* /*auth*/, char* errbuf) {
  return g_library->Open(source, snaplen, flags, read_timeout_ms, errbuf);
}

int SendPacket(pcap_t* handle, const unsigned char* frame, int length) {
  return g_library->SendPacket(handle, frame, length);
}

void CloseDevice(pcap_t* handle) { g_library->Close(handle); }

}  // namespace

CaptureLibraryEntryPoints EntryPointsOnto(LinuxCaptureLibrary* library) {
  g_library = library;
  CaptureLibraryEntryPoints entry_points;
  entry_points.pcap_findalldevs_ex = FindAllDevicesEx;
  entry_points.pcap_open = OpenDevice;
  entry_points.pcap_sendpacket = SendPacket;
  entry_points.pcap_close = CloseDevice;
  return entry_points;
}
