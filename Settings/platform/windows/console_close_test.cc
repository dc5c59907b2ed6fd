// The console's close event against a run that reads, or is busy with a
// Save: the process ends with status 0 at the run's next read, never in the
// middle of anything else.
#include "platform/windows/console_close.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> g_ends{0};
std::atomic<unsigned> g_status{99};

void RecordEnd(unsigned status) {
  g_status.store(status);
  g_ends.fetch_add(1);
}

// The close event's own thread, as Windows starts one for it.
class CloseEvent {
 public:
  explicit CloseEvent(ConsoleClose* close)
      : thread_(CreateThread(nullptr, 0, Run, close, 0, nullptr)) {}
  ~CloseEvent() {
    if (thread_ != nullptr) CloseHandle(thread_);
  }
  CloseEvent(const CloseEvent&) = delete;
  CloseEvent& operator=(const CloseEvent&) = delete;
  bool started() const { return thread_ != nullptr; }
  // Whether the event's thread is done within `milliseconds`.
  bool Done(DWORD milliseconds) {
    return WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
  }

 private:
  static DWORD WINAPI Run(void* close) {
    static_cast<ConsoleClose*>(close)->Closed();
    return 0;
  }
  HANDLE thread_;
};

class ConsoleCloseTest : public testing::Test {
 protected:
  void SetUp() override {
    g_ends.store(0);
    g_status.store(99);
  }
  ConsoleClose close_{RecordEnd};
};

TEST_F(ConsoleCloseTest, ReadsWhileTheConsoleIsOpen) {
  EXPECT_TRUE(close_.BeginRead());
  close_.EndRead();
  EXPECT_TRUE(close_.BeginRead());
  close_.EndRead();
  EXPECT_EQ(g_ends.load(), 0);
}

// The operator closes the window while the menu waits for an answer.
TEST_F(ConsoleCloseTest, EndsTheProcessWithStatusZeroAtTheReadUnderWay) {
  ASSERT_TRUE(close_.BeginRead());
  CloseEvent event(&close_);
  ASSERT_TRUE(event.started());
  EXPECT_TRUE(event.Done(5000));
  EXPECT_EQ(g_ends.load(), 1);
  EXPECT_EQ(g_status.load(), 0u);
}

// Closed during a Save: the Save goes to its end, and the next read is the
// end of the input, where the process ends.
TEST_F(ConsoleCloseTest, LetsASaveUnderWayEndThenEndsTheInput) {
  CloseEvent event(&close_);
  ASSERT_TRUE(event.started());
  EXPECT_FALSE(event.Done(200));
  EXPECT_EQ(g_ends.load(), 0);
  EXPECT_FALSE(close_.BeginRead());
  EXPECT_TRUE(event.Done(5000));
  EXPECT_EQ(g_ends.load(), 1);
  EXPECT_EQ(g_status.load(), 0u);
}

}  // namespace
