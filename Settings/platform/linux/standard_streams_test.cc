/*
 * Checks that OpenMissingStandardStreams fills exactly the closed ones among descriptors 0, 1 and
 * 2. Each case runs in a forked child, because closing these in the test process would take away
 * the runner's own streams. The child closes the chosen descriptors, makes the call and writes the
 * first problem it finds into a pipe; the parent reads that text to its end and expects it to be
 * empty.
 */
#include "platform/linux/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

struct ClosedCase {
  const char* label;
  bool closed[3];  // descriptors 0, 1, 2 closed before the call
  const char* null_device;
};

const char kNullDevice[] = "/dev/null";
// Its directory is not expected to exist, so opening it fails and the call has to fall back to a
// pipe.
const char kNoDevice[] = "/nonexistent/null";

// What is wrong with descriptor `d` after the call; empty when it is right.
std::string CheckFilled(int d, const ClosedCase& c) {
  const std::string name = "descriptor " + std::to_string(d);
  const int flags = fcntl(d, F_GETFL);
  if (flags == -1) return name + " is not open";
  const int wanted = d == 0 ? O_RDONLY : O_WRONLY;
  if ((flags & O_ACCMODE) != wanted) return name + " has the wrong access mode";
  struct stat got;
  if (fstat(d, &got) != 0) return name + " cannot be asked about";
  // This compares addresses, not text: a case must pass kNullDevice itself, as another "/dev/null"
  // string would be checked as a pipe.
  if (c.null_device == kNullDevice) {
    struct stat null;
    if (stat(kNullDevice, &null) != 0) return "no /dev/null to compare with";
    // st_rdev is the device a node stands for, so this holds whichever node of that device was
    // opened.
    if (!S_ISCHR(got.st_mode) || got.st_rdev != null.st_rdev) return name + " is not /dev/null";
    return std::string();
  }
  if (!S_ISFIFO(got.st_mode)) return name + " is not a pipe";
  char byte = 'x';
  // With no writer left, read returns 0 at once; a forgotten write end would make it block
  // instead. A write with no reader must fail with EPIPE.
  if (d == 0) {
    if (read(d, &byte, 1) != 0) return "input does not read as its end";
  } else if (write(d, &byte, 1) != -1 || errno != EPIPE) {
    return name + " takes text although nobody reads it";
  }
  return std::string();
}

// Runs in a child, whose descriptors the test may close: what is wrong, or
// the empty text.
std::string CheckInChild(const ClosedCase& c) {
  // Without this, the write to a pipe nobody reads would kill the child before it could report.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // Identities are recorded before anything is closed, so that a descriptor left open can be shown
  // to be the same file afterwards.
  struct stat before[3];
  for (int d = 0; d < 3; ++d) {
    if (fstat(d, &before[d]) != 0)
      return "the test's own descriptor " + std::to_string(d) + " is not open";
  }
  for (int d = 0; d < 3; ++d) {
    if (c.closed[d]) close(d);
  }
  OpenMissingStandardStreams(c.null_device);
  for (int d = 0; d < 3; ++d) {
    if (c.closed[d]) {
      std::string problem = CheckFilled(d, c);
      if (!problem.empty()) return problem;
      continue;
    }
    struct stat after;
    if (fstat(d, &after) != 0 || after.st_ino != before[d].st_ino ||
        after.st_dev != before[d].st_dev) {
      return "open descriptor " + std::to_string(d) + " was replaced";
    }
  }
  // The program's own descriptors come after the standard ones, and none
  // is left over from the call.
  const int socket_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (socket_fd != 3) return "a later socket is numbered " + std::to_string(socket_fd);
  return std::string();
}

class StandardStreams : public testing::TestWithParam<ClosedCase> {};

TEST_P(StandardStreams, ClosedOnesAreFilledAndOpenOnesKept) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // High above the standard descriptors, out of the child's way.
  const int report_writer = fcntl(report[1], F_DUPFD, 100);
  ASSERT_GE(report_writer, 100);
  close(report[1]);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(report[0]);
    // Every descriptor above the standard ones but the report's is closed,
    // so that the first free number after them is 3.
    for (int d = 3; d < 100; ++d) close(d);
    const std::string problem = CheckInChild(GetParam());
    // _exit skips the exit handlers and the flushing of buffers inherited from the parent, which
    // could print test output twice. An empty problem writes 0 bytes and still counts as success.
    if (write(report_writer, problem.data(), problem.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent's own write end must go first, or the read loop below would never see the end of
  // the pipe.
  close(report_writer);
  std::string problem;
  char buffer[256];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
    problem.append(buffer, got);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that crashed would also leave the text empty, so its exit status is checked as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(problem, "");
}

// With all three closed and no device, the pipes get different numbers each time. Descriptor 0
// keeps end 0 of the pair 0 and 1; descriptor 1 gets the pair 1 and 2 and has 2 moved down;
// descriptor 2 gets 2 and 3 and has 3 moved down. That leaves 3 free for the later socket.
INSTANTIATE_TEST_SUITE_P(
    Closed, StandardStreams,
    testing::Values(ClosedCase{"None", {false, false, false}, kNullDevice},
                    ClosedCase{"Input", {true, false, false}, kNullDevice},
                    ClosedCase{"Output", {false, true, false}, kNullDevice},
                    ClosedCase{"Errors", {false, false, true}, kNullDevice},
                    ClosedCase{"OutputAndErrors", {false, true, true}, kNullDevice},
                    ClosedCase{"InputAndErrors", {true, false, true}, kNullDevice},
                    ClosedCase{"All", {true, true, true}, kNullDevice},
                    ClosedCase{"InputWithoutNullDevice", {true, false, false}, kNoDevice},
                    ClosedCase{"OutputWithoutNullDevice", {false, true, false}, kNoDevice},
                    ClosedCase{"AllWithoutNullDevice", {true, true, true}, kNoDevice}),
    [](const auto& test_case) { return test_case.param.label; });

}  // namespace
