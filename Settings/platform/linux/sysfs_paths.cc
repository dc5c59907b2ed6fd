/*
 * Resolves links through the file system, but judges containment and names by text alone, so a
 * path with ".." left in it could pass as inside.
 */
#include "platform/linux/sysfs_paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

std::string ResolvedPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string text = resolved;
  std::free(resolved);
  return text;
}

bool IsInsideTree(const std::string& top, const std::string& directory) {
  if (top.empty()) return false;
  if (directory.size() <= top.size() || directory.compare(0, top.size(), top) != 0) return false;
  // The slash keeps a sibling out: with top "/sys", "/sys/bus" passes and "/system" does not.
  return top.back() == '/' || directory[top.size()] == '/';
}

std::string LinkTargetName(int directory, const char* path) {
  char target[PATH_MAX];
  const ssize_t length = readlinkat(directory, path, target, sizeof target);
  // readlinkat cuts a long target without an error, so a full buffer counts as cut.
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return std::string();
  const std::string text(target, static_cast<size_t>(length));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool IsPlainInterfaceName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
