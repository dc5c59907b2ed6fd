/*
 * Finds out why this process may not open a raw packet socket. RawFramesRefused tries the socket
 * itself, and Facts gathers the state of the process, its program file, the packaged file and the
 * group into one SendRightFacts. ClassifyNoRight then reduces that struct to a single reason
 * without a system call, so a test can feed it made-up facts. Nothing is cached: each reading asks
 * the system again.
 */
#include "platform/linux/send_rights.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program_name.h"

namespace {

// Assembled byte by byte, so neither host byte order nor alignment matters: 01 00 00 02 gives
// 0x02000001. The casts come before the shifts so that a high top byte never lands in an int's
// sign bit.
uint32_t LittleEndianWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool FileGrantsRawFrames(const char* path) {
  uint8_t xattr[XATTR_CAPS_SZ_3 + 8];
  const ssize_t length = getxattr(path, "security.capability", xattr, sizeof xattr);
  // The sign is tested before the cast: a failed read returns -1, which would turn into a huge
  // size_t.
  return length > 0 && CapabilityAttributeGrantsRawFrames(xattr, static_cast<size_t>(length));
}

bool EffectiveNow() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  // Version 3 of the call fills two 32-bit words per set, so a single struct here would be
  // overrun.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_RAW)].effective & CAP_TO_MASK(CAP_NET_RAW)) != 0;
}

bool SameFile(const char* a, const char* b) {
  struct stat first;
  struct stat second;
  // Inode numbers are unique only within one device, so both must match. A path that stat cannot
  // reach equals nothing.
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The path `file` has now, links resolved, while it still names that very
// file: a program file deleted or replaced since has none to give the
// capability to.
std::string RealPathOf(const char* file) {
  char* resolved = realpath(file, nullptr);
  if (resolved == nullptr) return std::string();
  std::string path = resolved;
  free(resolved);
  return SameFile(path.c_str(), file) ? path : std::string();
}

// Whether this process's groups hold `group` now, and whether the group
// database counts the user in it (which a login reads only when it begins).
void ReadMembership(const char* group, SendRightFacts* facts) {
  // The entry's name and member list point into this buffer, so it has to outlive the member loop
  // below, and the user lookup needs a buffer of its own.
  std::vector<char> buffer(16384);
  struct group entry;
  struct group* found = nullptr;
  if (getgrnam_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return;
  }
  const gid_t gid = found->gr_gid;
  // getgroups need not include the effective group, so that one is compared separately.
  facts->in_group_now = getegid() == gid;
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A failure here returns -1, and the loop then runs zero times.
    const int got = getgroups(count, groups.data());
    for (int at = 0; at < got; ++at) {
      if (groups[static_cast<size_t>(at)] == gid) facts->in_group_now = true;
    }
  }
  std::vector<char> user_buffer(16384);
  struct passwd user;
  struct passwd* me = nullptr;
  if (getpwuid_r(getuid(), &user, user_buffer.data(), user_buffer.size(), &me) != 0 ||
      me == nullptr) {
    return;
  }
  // A user's primary group stands in the passwd entry and often not in the group's member list, so
  // both are checked.
  facts->in_group_listed = me->pw_gid == gid;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, me->pw_name) == 0) facts->in_group_listed = true;
  }
}

}  // namespace

bool CapabilityAttributeGrantsRawFrames(const uint8_t* xattr, size_t length) {
  if (length < XATTR_CAPS_SZ_1) return false;
  const uint32_t magic = LittleEndianWord(xattr);
  const uint32_t revision = magic & VFS_CAP_REVISION_MASK;
  const size_t expected = revision == VFS_CAP_REVISION_1   ? XATTR_CAPS_SZ_1
                          : revision == VFS_CAP_REVISION_2 ? XATTR_CAPS_SZ_2
                          : revision == VFS_CAP_REVISION_3 ? XATTR_CAPS_SZ_3
                                                           : 0;
  // The length must fit the revision exactly: a revision 2 header on a 12-byte value is refused.
  if (expected == 0 || length != expected) return false;
  if ((magic & VFS_CAP_FLAGS_EFFECTIVE) == 0) return false;
  // The first permitted word holds capabilities 0 to 31.
  static_assert(CAP_NET_RAW < 32, "CAP_NET_RAW is in the first word");
  // Permitted starts at byte 4 and inheritable at byte 8, so an inheritable-only grant fails here.
  // Bytes 00 20 00 00 read as 0x2000, which is bit 13, CAP_NET_RAW.
  return (LittleEndianWord(xattr + 4) & (1u << CAP_NET_RAW)) != 0;
}

// The order of the tests decides when several facts hold: root with no-new-privileges set gives
// kRootWithoutCapability.
NoRightReason ClassifyNoRight(const SendRightFacts& facts) {
  if (facts.effective) return NoRightReason::kRefusedAnyway;
  if (facts.root) return NoRightReason::kRootWithoutCapability;
  if (facts.no_new_privileges) return NoRightReason::kNoNewPrivileges;
  if (!facts.in_bounding_set) return NoRightReason::kOutsideBoundingSet;
  if (facts.file_grants) {
    return facts.file_on_nosuid ? NoRightReason::kNosuidMount : NoRightReason::kRefusedAnyway;
  }
  // This file lacks it. Another file is the answer only where the packaged
  // one has it, and only for whom the group lets run it.
  if (!facts.packaged_grants || facts.packaged_is_this) {
    return NoRightReason::kFileWithoutCapability;
  }
  // From here the packaged file grants the right and is a different file, so only membership is
  // left to tell apart.
  if (facts.in_group_now) return NoRightReason::kCopyWithoutCapability;
  if (facts.in_group_listed) return NoRightReason::kGroupNotInThisLogin;
  return NoRightReason::kOutsideGroup;
}

SendRightFacts ReadSendRightFacts(const char* program_file, const char* packaged_program,
                                  const char* group) {
  SendRightFacts facts;
  facts.effective = EffectiveNow();
  facts.root = geteuid() == 0;
  facts.no_new_privileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
  // A kernel that cannot tell (before 2.6.25) has no bounding set to keep it.
  facts.in_bounding_set = prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0) != 0;
  facts.file_grants = FileGrantsRawFrames(program_file);
  struct statvfs mount;
  // The && keeps `mount` from being read when statvfs failed and left it unfilled.
  facts.file_on_nosuid = statvfs(program_file, &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0;
  facts.packaged_grants = FileGrantsRawFrames(packaged_program);
  facts.packaged_is_this = SameFile(program_file, packaged_program);
  facts.program_file = RealPathOf(program_file);
  ReadMembership(group, &facts);
  return facts;
}

std::string PackagedProgram() { return std::string("/usr/bin/") + ProgramName(); }

bool ProcessSendRights::RawFramesRefused() {
  // The socket, when given, is closed at once.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  // Only a denial of permission counts; running out of descriptors, for one, returns false.
  return errno == EPERM || errno == EACCES;
}

SendRightFacts ProcessSendRights::Facts() {
  return ReadSendRightFacts("/proc/self/exe", PackagedProgram().c_str(), kPackageGroup);
}
