// Why the kernel refuses this process the raw socket a Save needs. The
// right comes to a process in several ways (root, the program file's
// capability, which the package gives and its group may run), and each way
// is lost differently; the operator mends each differently, so the cause
// line must say which. The facts are read in one place; what they mean is a
// plain function of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the system says of this process's right to CAP_NET_RAW.
struct SendRightFacts {
  bool effective = false;          // CAP_NET_RAW is in the effective set now
  bool root = false;               // effective user id 0
  bool no_new_privileges = false;  // PR_GET_NO_NEW_PRIVS: file capabilities are not granted
  bool in_bounding_set = true;     // PR_CAPBSET_READ: a file's capability can still grant it
  bool file_grants = false;        // this program file carries cap_net_raw, permitted and effective
  bool file_on_nosuid = false;     // ... on a file system mounted nosuid, which ignores that
  bool packaged_grants = false;    // the packaged program file carries it
  bool packaged_is_this = false;   // and is the file this process runs
  bool in_group_now = false;       // the package's group is among this process's groups
  bool in_group_listed = false;    // the group database counts this user in it
  // The program file's real path, for the command that gives it the
  // capability; empty where the system does not tell it (a file deleted
  // or replaced since it was started).
  std::string program_file;
};

enum class NoRightReason {
  kRefusedAnyway,          // the process holds the capability, or should: the system gave no reason
  kRootWithoutCapability,  // root, started without CAP_NET_RAW
  kNoNewPrivileges,        // no-new-privileges keeps the file's capability from being granted
  kOutsideBoundingSet,     // the bounding set keeps any file's capability from granting it
  kNosuidMount,            // the file carries it, on a file system mounted nosuid
  kCopyWithoutCapability,  // a member runs a copy or a build; the packaged program has it
  kGroupNotInThisLogin,    // ... and joined the group after this login began
  kOutsideGroup,           // someone outside the group runs a copy or a build
  kFileWithoutCapability,  // no program file at hand carries it
};

// The first reason that holds, in the order the operator has to mend them:
// what keeps every file's capability out before the file itself.
NoRightReason ClassifyNoRight(const SendRightFacts& facts);

// True when `xattr`, a security.capability value as getxattr reads it,
// gives CAP_NET_RAW permitted and raised at start (the "+ep" of setcap):
// the program never raises a capability itself.
bool CapabilityAttributeGrantsRawFrames(const uint8_t* xattr, size_t length);

// The facts of this process, of the program file it runs (`program_file`,
// normally /proc/self/exe), of the package's program file and of its group.
SendRightFacts ReadSendRightFacts(const char* program_file, const char* packaged_program,
                                  const char* group);

// Where the package puts the running program, which members of
// kPackageGroup may run with the capability (packaging/debian/postinst says
// the same): /usr/bin/ and the program's name.
std::string PackagedProgram();
constexpr char kPackageGroup[] = "oxapelorn";

// What keeps a process from sending raw frames, asked only once an open has
// failed and libpcap gave no other reason.
class SendRights {
 public:
  virtual ~SendRights() = default;
  // True when the kernel refuses the process a raw packet socket (EPERM,
  // EACCES): it may not send frames of its own making.
  virtual bool RawFramesRefused() = 0;
  // What the system tells of the process's right now, for a process that
  // may not send them (ClassifyNoRight tells why).
  virtual SendRightFacts Facts() = 0;
};

// This process's, as the system tells them now: the program file it runs
// (/proc/self/exe), the packaged program and its group.
class ProcessSendRights : public SendRights {
 public:
  bool RawFramesRefused() override;
  SendRightFacts Facts() override;
};
