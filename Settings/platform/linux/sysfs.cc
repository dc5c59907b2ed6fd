#include "platform/linux/sysfs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "adapter/adapter_rule.h"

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

// The path with every link and "." / ".." resolved; empty when it leads
// nowhere.
std::string ResolvedPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// Both paths resolved: true when `directory` lies inside `top`, not at it.
bool IsInsideTree(const std::string& top, const std::string& directory) {
  if (top.empty()) return false;
  if (directory.size() <= top.size() || directory.compare(0, top.size(), top) != 0) return false;
  return top.back() == '/' || directory[top.size()] == '/';
}

// The last component of where the symbolic link `path` leads, taken relative
// to the open directory `directory` or AT_FDCWD: the name of a device's
// driver or bus. Empty when it is no link.
std::string LinkTargetName(int directory, const char* path) {
  char target[PATH_MAX];
  const ssize_t length = readlinkat(directory, path, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return std::string();
  const std::string text(target, static_cast<size_t>(length));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A name that stays one folder below class/net. The kernel refuses '/' and
// the dot names in interface names, but a name is outside text all the same.
bool IsPlainInterfaceName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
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

DeviceBehind SysfsTree::Look(const LinkFacts& link) {
  DeviceBehind device;
  // Virtual links (veth, bridges, tunnels) have no device behind them, and
  // nothing of sysfs to read.
  if (link.parent_reported && !link.has_parent_device) return device;
  if (!IsPlainInterfaceName(link.name)) return device;
  const std::string net_device = Joined(Joined(root_, "class/net"), link.name.c_str());
  // One stat, where resolving the link would cost a readlink for every
  // component of the path.
  if (!link.parent_reported && !Exists(AT_FDCWD, Joined(net_device, "device").c_str())) {
    return device;
  }
  const OpenDirectory directory(net_device, &device.ran_short);
  if (!directory.is_open() || !Exists(directory.fd(), "device")) return device;
  if (resolved_root_.empty()) resolved_root_ = ResolvedPath(root_);
  if (!resolved_root_.empty()) {
    device.usb = ReadUsbDevice(resolved_root_, Joined(net_device, "device"), &device.ran_short);
  }
  const std::string driver = LinkTargetName(directory.fd(), "device/driver");
  device.rndis_driver = driver == kRndisDriver;
  device.frees_when_taken = driver == kRndisDriver || driver == "cdc_eem" || driver == "cdc_ether";
  return device;
}

void DescribeLinkInto(const LinkFacts& link, const DeviceBehind& device, std::string* text) {
  text->assign(link.name);
  // The alias without the blanks at its ends, taken where it lies.
  const char* const blanks = " \t\r\n";
  const size_t first = link.alias.find_first_not_of(blanks);
  if (first != std::string::npos) {
    const size_t last = link.alias.find_last_not_of(blanks);
    text->append(" (");
    text->append(link.alias, first, last - first + 1);
    text->push_back(')');
  }
  for (const std::string* value : {&device.usb.manufacturer, &device.usb.product}) {
    if (!value->empty()) {
      text->push_back(' ');
      text->append(*value);
    }
  }
  if (device.rndis_driver) {
    text->push_back(' ');
    text->append(kRndisDescription);
  }
}

std::string DescribeLink(const LinkFacts& link, const DeviceBehind& device) {
  std::string text;
  DescribeLinkInto(link, device, &text);
  return text;
}
