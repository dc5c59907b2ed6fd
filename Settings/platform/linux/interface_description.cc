#include "platform/linux/interface_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "adapter/adapter_rule.h"
#include "platform/linux/sysfs_paths.h"

// Plain system calls rather than std::filesystem and file streams: the few
// files and links read here do not need them, and the code they bring along
// is paged in at every start, which showed in the program's peak memory.

namespace {

constexpr char kRndisDriver[] = "rndis_host";

// sysfs attribute files end in a newline; an operator's alias may carry
// blanks at its ends as well. Neither belongs in a one-line description.
std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Joined(const std::string& directory, const char* name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + '/' + name;
}

// Paths are taken relative to `directory`, an open directory or AT_FDCWD:
// every walk through sysfs, and above all through the links in class/net,
// costs the kernel more than reading the file at its end, so each network
// device's directory is walked to once.

// The first line of the open attribute file `fd`, trimmed; closes it.
std::string ReadOpenAttribute(int fd) {
  std::string line;
  char chunk[256];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t bytes = static_cast<size_t>(got);
    const auto* end = static_cast<const char*>(std::memchr(chunk, '\n', bytes));
    line.append(chunk, end != nullptr ? static_cast<size_t>(end - chunk) : bytes);
    if (end != nullptr) break;
  }
  close(fd);
  return Trimmed(line);
}

// A file that could not be opened for want of descriptors or memory may
// well be there: what it would have said is not known.
void NoteShortage(bool* ran_short) {
  if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) *ran_short = true;
}

// The first line of an attribute file, trimmed; empty when it cannot be read.
std::string ReadAttribute(int directory, const char* file, bool* ran_short) {
  const int fd = openat(directory, file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NoteShortage(ran_short);
    return std::string();
  }
  return ReadOpenAttribute(fd);
}

bool Exists(int directory, const char* path) {
  struct stat facts;
  return fstatat(directory, path, &facts, 0) == 0;
}

// A directory held open for the paths below it; closed on every way out.
class OpenDirectory {
 public:
  // An empty path opens nothing, and asks the kernel nothing.
  OpenDirectory(const std::string& path, bool* ran_short)
      : fd_(path.empty() ? -1 : open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 && !path.empty()) NoteShortage(ran_short);
  }
  ~OpenDirectory() {
    if (fd_ >= 0) close(fd_);
  }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A USB device's directory holds idVendor and, when the device reports them,
// manufacturer and product. Its interfaces (where a network driver binds) do
// not, so the network device's parents are walked until one does. The walk
// stops at the first such directory: going further would reach a hub, whose
// strings describe the host controller, not the adapter.
bool IsUsbDevice(const std::string& directory) {
  return Exists(AT_FDCWD, Joined(directory, "idVendor").c_str()) ||
         Exists(AT_FDCWD, Joined(directory, "manufacturer").c_str()) ||
         Exists(AT_FDCWD, Joined(directory, "product").c_str());
}

// `device` is the network device's `device` link, known to lead somewhere;
// `top` is the resolved sysfs root. The device's bus is where its subsystem
// link leads.
UsbDevice ReadUsbDevice(const std::string& top, const std::string& device, bool* ran_short) {
  UsbDevice usb;
  std::string directory = ResolvedPath(device);
  // Never leave the sysfs tree, whatever the links say.
  while (IsInsideTree(top, directory)) {
    if (IsUsbDevice(directory)) {
      const auto read = [&directory, ran_short](const char* attribute) {
        return ReadAttribute(AT_FDCWD, Joined(directory, attribute).c_str(), ran_short);
      };
      usb.on_usb = LinkTargetName(AT_FDCWD, Joined(directory, "subsystem").c_str()) == "usb";
      usb.vendor_id = read("idVendor");
      usb.product_id = read("idProduct");
      usb.serial = read("serial");
      usb.manufacturer = read("manufacturer");
      usb.product = read("product");
      return usb;
    }
    directory.resize(directory.rfind('/'));
  }
  return usb;
}

}  // namespace

bool SameUsbDevice(const UsbDevice& a, const UsbDevice& b) {
  return a.on_usb == b.on_usb && a.vendor_id == b.vendor_id && a.product_id == b.product_id &&
         a.serial == b.serial && a.manufacturer == b.manufacturer && a.product == b.product;
}

InterfaceDescriber::InterfaceDescriber(const std::string& sysfs_root) : root_(sysfs_root) {}

std::string InterfaceDescriber::Describe(const LinkFacts& link, UsbDevice* usb) const {
  if (usb != nullptr) *usb = UsbDevice{};
  std::string text = link.name;
  const std::string alias = Trimmed(link.alias);
  if (!alias.empty()) text += " (" + alias + ")";
  // Virtual links (veth, bridges, tunnels) have no device behind them, and
  // nothing of sysfs to read.
  if (link.parent_reported && !link.has_parent_device) return text;
  if (!IsPlainInterfaceName(link.name)) return text;
  const std::string net_device = Joined(Joined(root_, "class/net"), link.name.c_str());
  // One stat, where resolving the link would cost a readlink for every
  // component of the path.
  if (!link.parent_reported && !Exists(AT_FDCWD, Joined(net_device, "device").c_str())) {
    return text;
  }
  const OpenDirectory directory(net_device, &ran_short_);
  if (!directory.is_open() || !Exists(directory.fd(), "device")) return text;
  if (!resolved_) {
    resolved_root_ = ResolvedPath(root_);
    resolved_ = true;
  }
  if (!resolved_root_.empty()) {
    const UsbDevice found =
        ReadUsbDevice(resolved_root_, Joined(net_device, "device"), &ran_short_);
    for (const std::string* value : {&found.manufacturer, &found.product}) {
      if (!value->empty()) text += ' ' + *value;
    }
    if (usb != nullptr) *usb = found;
  }
  if (LinkTargetName(directory.fd(), "device/driver") == kRndisDriver) {
    text += ' ';
    text += kRndisDescription;
  }
  return text;
}
