#include "platform/linux/sent_frame.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "testing/linux/own_namespace.h"

namespace {

struct SentCase {
  const char* label;
  // The loopback's root queue, as tc takes it; empty for none.
  const char* queue;
  bool reached_driver;
  bool held;
};

class SentFrameTest : public testing::TestWithParam<SentCase> {};

// One frame sent on a packet socket of the namespace's loopback: the kernel
// tells, of this frame alone, that it entered the queue, and whether the
// driver took it and whether it is still held, for a loopback without a
// queue, one whose queue throws every frame away, and one whose class holds
// it for good once a frame before it spent the class's tokens.
TEST_P(SentFrameTest, TellsWhereTheFrameWent) {
  if (geteuid() != 0) GTEST_SKIP() << "a namespace of its own needs root";
  const SentCase& c = GetParam();
  const int status = InOwnNetworkNamespace([&c] {
    if (!BringLoopbackUp()) return 4;
    if (*c.queue != 0 && std::system(c.queue) != 0) return 5;
    const int sender = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (sender < 0) return 6;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (bind(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 7;
    unsigned char frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x88, 0xb5};
    // One frame first, unfollowed, spends what a class lets through at once.
    if (send(sender, frame, sizeof frame, 0) != static_cast<ssize_t>(sizeof frame)) return 9;
    KernelSendSocket socket;
    if (!socket.Follow(sender)) return 8;
    if (send(sender, frame, sizeof frame, 0) != static_cast<ssize_t>(sizeof frame)) return 9;
    OwnFrameState told;
    told.followed = true;
    socket.Read(sender, &told);
    close(sender);
    if (!told.entered_queue) return 10;
    if (told.reached_driver != c.reached_driver) return 11;
    if (told.held != c.held) return 12;
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: no namespace, 4: no loopback, 5: no queue, 6-9: no frame sent, "
                          "10: not told it entered, 11: wrong about the driver, 12: about held";
}

INSTANTIATE_TEST_SUITE_P(
    Queues, SentFrameTest,
    testing::Values(
        SentCase{"no_queue", "", true, false},
        SentCase{"queue_that_throws_it_away", "tc qdisc add dev lo root blackhole", false, false},
        SentCase{"class_that_holds_it",
                 "tc qdisc add dev lo root handle 1: htb default 10 && "
                 "tc class add dev lo parent 1: classid 1:10 htb rate 8bit ceil 8bit burst 1 "
                 "cburst 1",
                 false, true}),
    [](const testing::TestParamInfo<SentCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct TableCase {
  const char* label;
  const char* rows;  // after the heading
  bool tapped;
};

class TapTableTest : public testing::TestWithParam<TableCase> {};

// Our own socket (inode 100) on link 3 is no tap; another running ETH_P_ALL
// socket on link 3 or on every link is; one of another protocol, another
// link, or not running is not.
TEST_P(TapTableTest, FindsAnotherSocketThatTapsTheLink) {
  const std::string table =
      std::string("sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n") + GetParam().rows;
  EXPECT_EQ(TableHasOtherTap(table, 100, 3), GetParam().tapped);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TapTableTest,
    testing::Values(
        TableCase{"only_ours", "0000000000000000 3      3    0003   3     1 0      0      100\n",
                  false},
        TableCase{"another_on_the_link",
                  "0000000000000000 3      3    0003   3     1 0      0      100\n"
                  "0000000000000000 3      3    0003   3     1 0      0      101\n",
                  true},
        TableCase{"another_on_every_link",
                  "0000000000000000 3      2    0003   0     1 0      0      102\n", true},
        TableCase{"another_link", "0000000000000000 3      3    0003   4     1 0      0      103\n",
                  false},
        TableCase{"another_protocol",
                  "0000000000000000 3      3    0800   3     1 0      0      104\n", false},
        TableCase{"not_running", "0000000000000000 3      3    0003   3     0 0      0      105\n",
                  false},
        TableCase{"a_row_cut_short", "0000000000000000 3      3    0003\n", false}),
    [](const testing::TestParamInfo<TableCase>& param_info) {
      return std::string(param_info.param.label);
    });

// On the kernel's own table: a second packet socket on the loopback taps
// it, and our own does not.
TEST(SentFrameTest, SeesAnotherSocketTapTheLink) {
  if (geteuid() != 0) GTEST_SKIP() << "a namespace of its own needs root";
  const int status = InOwnNetworkNamespace([] {
    if (!BringLoopbackUp()) return 4;
    const auto bound = [] {
      const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
      sockaddr_ll address{};
      address.sll_family = AF_PACKET;
      address.sll_protocol = htons(ETH_P_ALL);
      address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    };
    const int ours = bound();
    if (ours < 0) return 5;
    KernelSendSocket socket;
    const uint32_t lo = if_nametoindex("lo");
    if (socket.TappedByOthers(ours, lo)) return 6;
    const int tap = bound();
    if (tap < 0) return 7;
    if (!socket.TappedByOthers(ours, lo)) return 8;
    close(tap);
    close(ours);
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: no namespace, 6: our own socket taken for a tap, 8: a tap missed";
}

// A descriptor that is no socket is not followed, and says nothing.
TEST(SentFrameTest, NoSocketIsNotFollowed) {
  KernelSendSocket socket;
  EXPECT_FALSE(socket.Follow(-1));
  OwnFrameState told;
  socket.Read(-1, &told);
  EXPECT_TRUE(told.held);
  EXPECT_FALSE(told.entered_queue);
  EXPECT_FALSE(told.reached_driver);
}

}  // namespace
