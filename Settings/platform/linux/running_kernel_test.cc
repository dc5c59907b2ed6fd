// The running kernel as the capture library asks it: questions about the
// test's own loopback, which every network namespace has, read nothing but
// the kernel's own tables and send nothing on any link.
#include "platform/linux/running_kernel.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>

#include <string>
#include <vector>

#include "platform/linux/link_watch.h"

namespace {

TEST(RunningKernelTest, ReadsLoopbackAndNoLinkThatIsNotThere) {
  RunningKernel kernel;
  LinkState state;
  ASSERT_EQ(kernel.ReadLinkState(1, &state), LinkReply::kLink);
  // Asked for its counters: they come.
  EXPECT_TRUE(state.frames_sent_known);
  EXPECT_EQ(state.name, "lo");
  EXPECT_TRUE(state.queue.known);
  EXPECT_EQ(kernel.ReadLinkState(0x7ffffff0u, &state), LinkReply::kNoSuchLink);
  EXPECT_EQ(kernel.ReadLinkState(0, &state), LinkReply::kNoSuchLink);
}

TEST(RunningKernelTest, ListsLoopbackFirstAndAsksAboutIt) {
  RunningKernel kernel;
  std::vector<LinkFacts> links;
  ASSERT_TRUE(kernel.DumpLinks(&links));
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links[0].name, "lo");
  // The dump asks for no counters; the single link's question does.
  EXPECT_FALSE(links[0].counters_known);
  LinkFacts link;
  ASSERT_EQ(kernel.QueryLink(1, &link), LinkReply::kLink);
  EXPECT_EQ(link.hardware_type, ARPHRD_LOOPBACK);
  EXPECT_TRUE(link.counters_known);
}

TEST(RunningKernelTest, NamesLinksAsTheKernelDoes) {
  RunningKernel kernel;
  EXPECT_EQ(kernel.NameOfIndex(1), "lo");
  EXPECT_EQ(kernel.IndexOfName("lo"), 1u);
  EXPECT_EQ(kernel.NameOfIndex(0x7ffffff0u), "");
  EXPECT_EQ(kernel.IndexOfName("oxa-no-such-link"), 0u);
  EXPECT_EQ(kernel.IndexOfName(nullptr), 0u);
}

// A watch that was never started cannot vouch for any link: every link it
// is asked about may have left.
TEST(RunningKernelTest, WithoutTheWatchEveryLinkMayHaveLeft) {
  RunningKernel kernel;
  LinkDepartures departures;
  kernel.CatchUp(&departures);
  EXPECT_TRUE(departures.HasLeft(1));
  EXPECT_FALSE(departures.AnnouncedGone(1));
  RunningKernel watching;
  watching.StartWatching();
  LinkDepartures heard;
  watching.CatchUp(&heard);
  EXPECT_FALSE(heard.HasLeft(1));
}

}  // namespace
