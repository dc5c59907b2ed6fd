#include "platform/linux/interface_description.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kRndisDriver[] = "rndis_host";
constexpr char kRndisWords[] = "Remote NDIS based Internet Sharing Device";

// sysfs attribute files end in a newline; an operator's alias may carry
// blanks at its ends as well. Neither belongs in a one-line description.
std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The first line of an attribute file, trimmed; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::string();
  std::string line;
  std::getline(in, line);
  return Trimmed(line);
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A USB device's directory holds idVendor and, when the device reports them,
// manufacturer and product. Its interfaces (where a network driver binds) do
// not, so the network device's parents are walked until one does. The walk
// stops at the first such directory: going further would reach a hub, whose
// strings describe the host controller, not the adapter.
bool IsUsbDevice(const fs::path& directory) {
  return Exists(directory / "idVendor") || Exists(directory / "manufacturer") ||
         Exists(directory / "product");
}

// `device` is the network device's `device` link, known to lead somewhere.
void AppendUsbStrings(const fs::path& top, const fs::path& device, std::string* text) {
  std::error_code error;
  const fs::path start = fs::canonical(device, error);
  if (error) return;
  for (fs::path directory = start;; directory = directory.parent_path()) {
    // Never leave the sysfs tree, whatever the links say.
    const auto [top_end, unused] =
        std::mismatch(top.begin(), top.end(), directory.begin(), directory.end());
    if (top_end != top.end() || directory == top) return;
    if (IsUsbDevice(directory)) {
      for (const char* attribute : {"manufacturer", "product"}) {
        const std::string value = ReadAttribute(directory / attribute);
        if (!value.empty()) *text += ' ' + value;
      }
      return;
    }
    if (!directory.has_parent_path() || directory.parent_path() == directory) return;
  }
}

std::string DriverName(const fs::path& device) {
  std::error_code error;
  const fs::path target = fs::read_symlink(device / "driver", error);
  if (error) return std::string();
  return target.filename().string();
}

fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return fs::path();
  return resolved;
}

}  // namespace

InterfaceDescriber::InterfaceDescriber(const std::string& sysfs_root)
    : root_(sysfs_root), resolved_root_(Resolved(root_)) {}

std::string InterfaceDescriber::Describe(const std::string& interface_name,
                                         const char* library_description) const {
  std::string text = interface_name;
  const fs::path net_device = root_ / "class" / "net" / interface_name;
  // Pseudo-devices of libpcap (any, nflog, usbmon...) have no interface.
  if (!interface_name.empty() && Exists(net_device)) {
    const std::string alias = ReadAttribute(net_device / "ifalias");
    if (!alias.empty()) text += " (" + alias + ")";
    // Virtual links (veth, bridges, tunnels) have no device behind them;
    // one stat tells, where resolving the link would cost a readlink for
    // every component of the path.
    const fs::path device = net_device / "device";
    if (Exists(device)) {
      if (!resolved_root_.empty()) AppendUsbStrings(resolved_root_, device, &text);
      if (DriverName(device) == kRndisDriver) {
        text += ' ';
        text += kRndisWords;
      }
    }
  }
  if (library_description != nullptr) {
    const std::string own = Trimmed(library_description);
    if (!own.empty()) text += " - " + own;
  }
  return text;
}

std::string DescribeInterface(const std::string& sysfs_root,
                              const std::string& interface_name,
                              const char* library_description) {
  return InterfaceDescriber(sysfs_root).Describe(interface_name, library_description);
}
