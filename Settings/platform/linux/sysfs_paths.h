// Paths in the sysfs tree, as the readers of what stands behind a link walk
// it: a network device's links are resolved and followed up towards the
// root, never out of the tree, whatever the links say, and a link's name is
// outside text that must stay one folder below class/net.
#pragma once

#include <string>

// The path with every link and "." / ".." resolved; empty when it leads
// nowhere.
std::string ResolvedPath(const std::string& path);

// Both paths resolved: true when `directory` lies inside `top`, not at it.
bool IsInsideTree(const std::string& top, const std::string& directory);

// The last component of where the symbolic link `path` leads, taken relative
// to the open directory `directory` or AT_FDCWD: the name of a device's
// driver or bus. Empty when it is no link.
std::string LinkTargetName(int directory, const char* path);

// A name that stays one folder below class/net. The kernel refuses '/' and
// the dot names in interface names, but a name is outside text all the same.
bool IsPlainInterfaceName(const std::string& name);
