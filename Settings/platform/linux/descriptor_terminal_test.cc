#include "platform/linux/descriptor_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
  }
  ~Pipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseReadEnd() { Close(&fds_[0]); }
  void CloseWriteEnd() { Close(&fds_[1]); }
  static void MakeNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

 private:
  static void Close(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Everything that arrives at the read end until the write end is closed.
std::string Drain(int fd, std::chrono::microseconds pause_between_reads) {
  std::string got;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(chunk, static_cast<size_t>(n));
    std::this_thread::sleep_for(pause_between_reads);
  }
}

std::string Pattern(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A pipe takes 64 KiB at a time; a non-blocking one takes what fits and
// answers EAGAIN when full, so this text needs many partial writes.
TEST(DescriptorTerminalTest, WritesEverythingThroughPartialWritesAndAFullPipe) {
  Pipe pipe;
  Pipe::MakeNonBlocking(pipe.write_end());
  const std::string text = Pattern(1 << 20);
  std::string received;
  std::thread reader([&] { received = Drain(pipe.read_end(), std::chrono::microseconds(50)); });
  DescriptorTerminal(pipe.write_end(), -1).Write(text.data(), text.size());
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

void IgnoreSignal(int) {}

// A handler installed without SA_RESTART makes a blocked read or write
// return EINTR, as an operator's terminal resize (SIGWINCH) might.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

// Sends SIGUSR1 to `thread` every millisecond until stopped.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target)
      : thread_([this, target] {
          while (!stop_) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DescriptorTerminalTest, WritesEverythingWhileSignalsInterrupt) {
  const InterruptingSignal handler;
  Pipe pipe;
  const std::string text = Pattern(1 << 20);
  std::string received;
  std::thread reader([&] { received = Drain(pipe.read_end(), std::chrono::microseconds(100)); });
  {
    const SignalStorm storm(pthread_self());
    DescriptorTerminal(pipe.write_end(), -1).Write(text.data(), text.size());
  }
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_TRUE(received == text);
}

}  // namespace

// The test program is linked with --wrap=write: every write() of the code
// under test comes here first. Calls on the one descriptor a test watches
// are recorded; all others, and the watched one's too, go on to the system.
namespace {

struct WriteCall {
  ssize_t result;
  int error;
};

int watched_descriptor = -100;  // none: no descriptor has this number
std::vector<WriteCall>* watched_calls = nullptr;

// A terminal that went on writing once its output is gone would never
// return; after this many calls past a failure it is told the bytes were
// taken, so that the test fails on the count instead of hanging.
constexpr size_t kCallsAfterAFailureLetThrough = 100;

}  // namespace

// The linker's names for write() and the test's stand-in (--wrap=write).
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t length);
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t length) {
  if (watched_calls == nullptr || fd != watched_descriptor) return __real_write(fd, buffer, length);
  size_t after_failure = 0;
  for (const WriteCall& call : *watched_calls) {
    if (after_failure > 0 || call.result < 0) ++after_failure;
  }
  if (after_failure > kCallsAfterAFailureLetThrough) {
    watched_calls->push_back({static_cast<ssize_t>(length), 0});
    return static_cast<ssize_t>(length);
  }
  const ssize_t result = __real_write(fd, buffer, length);
  watched_calls->push_back({result, result < 0 ? errno : 0});
  return result;
}

namespace {

// The write() calls one Write makes on `output`.
std::vector<WriteCall> WriteWatched(DescriptorTerminal& terminal, int output,
                                    const std::string& text) {
  std::vector<WriteCall> calls;
  watched_descriptor = output;
  watched_calls = &calls;
  terminal.Write(text.data(), text.size());
  watched_calls = nullptr;
  watched_descriptor = -100;
  return calls;
}

// A Write that meets the output gone makes exactly one failing call, and
// it is its last: the rest is dropped, not retried.
void ExpectStopsAtTheFailure(const char* which, const std::vector<WriteCall>& calls) {
  size_t failures = 0;
  for (const WriteCall& call : calls) failures += call.result < 0 ? 1 : 0;
  EXPECT_EQ(failures, 1u) << which << ": " << calls.size() << " write() calls";
  ASSERT_FALSE(calls.empty()) << which;
  EXPECT_LT(calls.back().result, 0) << which << ": writing went on after the failure";
}

struct GoneCase {
  const char* label;
  int (*open_output)(Pipe* pipe);
  // With a reader on the pipe: the bytes it takes before it leaves.
  size_t reader_takes;
};

class DescriptorTerminalGoneTest : public testing::TestWithParam<GoneCase> {};

// What the output took before it went has arrived, and each Write after
// that tries once and comes back: no signal ends the process (the program
// ignores SIGPIPE, as this test does), and nothing is written again.
TEST_P(DescriptorTerminalGoneTest, DropsTheRestWhenTheOutputIsGone) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  const GoneCase& gone = GetParam();
  const int output = gone.open_output(&pipe);
  // More than the pipe holds beyond what the reader takes, so that the
  // reader leaves while the terminal still has bytes to write.
  const std::string text = Pattern(gone.reader_takes + (1 << 18));
  std::string arrived;
  std::thread reader;
  if (gone.reader_takes > 0) {
    reader = std::thread([&] {
      char chunk[4096];
      while (arrived.size() < gone.reader_takes) {
        const ssize_t n = read(pipe.read_end(), chunk,
                               std::min(sizeof chunk, gone.reader_takes - arrived.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        arrived.append(chunk, static_cast<size_t>(n));
      }
      pipe.CloseReadEnd();
    });
  }
  DescriptorTerminal terminal(output, -1);
  const std::vector<WriteCall> first = WriteWatched(terminal, output, text);
  if (reader.joinable()) reader.join();
  const std::vector<WriteCall> second = WriteWatched(terminal, output, text);
  if (output > 2 && output != pipe.write_end()) close(output);
  static_cast<void>(std::signal(SIGPIPE, previous));

  EXPECT_TRUE(arrived == text.substr(0, gone.reader_takes))
      << arrived.size() << " bytes arrived of the " << gone.reader_takes << " taken";
  ExpectStopsAtTheFailure("the Write that met the output gone", first);
  ExpectStopsAtTheFailure("the next Write", second);
  EXPECT_EQ(second.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DescriptorTerminalGoneTest,
    testing::Values(GoneCase{"reader_gone",
                             [](Pipe* pipe) {
                               pipe->CloseReadEnd();
                               return pipe->write_end();
                             },
                             0},
                    GoneCase{"reader_leaves_midway", [](Pipe* pipe) { return pipe->write_end(); },
                             100000},
                    GoneCase{"disk_full", [](Pipe*) { return open("/dev/full", O_WRONLY); }, 0},
                    GoneCase{"not_open", [](Pipe*) { return -1; }, 0},
                    GoneCase{"read_only", [](Pipe*) { return open("/dev/null", O_RDONLY); }, 0}),
    [](const testing::TestParamInfo<GoneCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(DescriptorTerminalTest, ReadsWhatThereIsUpToTheRoom) {
  Pipe pipe;
  ASSERT_EQ(write(pipe.write_end(), "12 7\n", 5), 5);
  DescriptorTerminal terminal(-1, pipe.read_end());
  char buffer[3];
  EXPECT_EQ(terminal.Read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "12 ");
  EXPECT_EQ(terminal.Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "7\n");
}

TEST(DescriptorTerminalTest, AnswersNothingAtTheEndOfInput) {
  Pipe pipe;
  pipe.CloseWriteEnd();
  char buffer[8];
  EXPECT_EQ(DescriptorTerminal(-1, pipe.read_end()).Read(buffer, sizeof buffer), 0u);
}

TEST(DescriptorTerminalTest, AnswersNothingForAnInputThatCannotBeRead) {
  char buffer[8];
  EXPECT_EQ(DescriptorTerminal(-1, -1).Read(buffer, sizeof buffer), 0u);
  const int output_only = open("/dev/null", O_WRONLY);
  EXPECT_EQ(DescriptorTerminal(-1, output_only).Read(buffer, sizeof buffer), 0u);
  close(output_only);
}

// An input left non-blocking (by a shell, or another program on the same
// terminal) answers EAGAIN until the operator types: that is no end.
TEST(DescriptorTerminalTest, WaitsForANonBlockingInput) {
  Pipe pipe;
  Pipe::MakeNonBlocking(pipe.read_end());
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(write(pipe.write_end(), "9\n", 2), 2);
  });
  char buffer[8];
  const size_t got = DescriptorTerminal(-1, pipe.read_end()).Read(buffer, sizeof buffer);
  typist.join();
  EXPECT_EQ(std::string(buffer, got), "9\n");
}

TEST(DescriptorTerminalTest, ReadsOnWhileSignalsInterrupt) {
  const InterruptingSignal handler;
  Pipe pipe;
  char buffer[8];
  size_t got = 0;
  {
    const SignalStorm storm(pthread_self());
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_EQ(write(pipe.write_end(), "3\n", 2), 2);
    });
    got = DescriptorTerminal(-1, pipe.read_end()).Read(buffer, sizeof buffer);
    typist.join();
  }
  EXPECT_EQ(std::string(buffer, got), "3\n");
}

}  // namespace

namespace {

// A hangup, signalled while the terminal stays and holds an answer, ends
// the input: the read gives the end of input, as the operator's Ctrl-D
// does, and the process is not ended by the signal. Run in a child of its
// own, since the hangup is the process's for good.
int ReadAfterAHangup() {
  int ends[2];
  if (pipe(ends) != 0) return 3;
  if (write(ends[1], "9\n", 2) != 2) return 4;
  if (!EndInputOnHangup()) return 5;
  if (raise(SIGHUP) != 0) return 6;
  DescriptorTerminal terminal(STDOUT_FILENO, ends[0]);
  char buffer[8];
  return terminal.Read(buffer, sizeof buffer) == 0 ? 0 : 7;
}

TEST(DescriptorTerminalHangupTest, AHangupEndsTheInput) {
  EXPECT_EXIT(std::exit(ReadAfterAHangup()), testing::ExitedWithCode(0), "");
}

}  // namespace
