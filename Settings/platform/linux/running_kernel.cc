#include "platform/linux/running_kernel.h"

// glibc's net/if.h before the kernel's linux/if.h, which then leaves out
// what glibc's defines and adds IFF_LOWER_UP.
// clang-format off
#include <net/if.h>
#include <linux/if.h>
// clang-format on

#include "platform/linux/link_query.h"

RootQueueState RootQueueStateOf(const QdiscFacts& root) {
  RootQueueState queue;
  queue.known = true;
  // noqueue hands every frame straight to the device: it never holds one.
  queue.holds_frames = root.kind != "noqueue";
  queue.handle = root.handle;
  queue.kind = root.kind;
  queue.backlog = root.queued;
  queue.handed_on_known = root.handed_on_known;
  queue.handed_on = root.handed_on;
  return queue;
}

RootQueueState NoRootQueue() {
  RootQueueState queue;
  queue.known = true;
  return queue;
}

LinkState LinkStateOf(const LinkFacts& link, const RootQueueState& queue) {
  // All three bits must be set, hence the comparison with the whole mask: IFF_UP and IFF_RUNNING
  // alone leave a nonzero result but do not carry frames.
  constexpr uint32_t kCarrying = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  LinkState state;
  state.carries_frames = (link.flags & kCarrying) == kCarrying;
  state.up = (link.flags & IFF_UP) != 0;
  // One sum: a frame the link failed to send is lost as surely as one it
  // threw away, and Save fails on an increase of either.
  state.frames_dropped = link.tx_dropped + link.tx_errors;
  state.frames_sent_known = link.counters_known;
  state.frames_sent = link.tx_packets;
  state.queue = queue;
  state.name = link.name;
  return state;
}

// The leading :: picks the free function; the plain name would find this member. Questions() may
// be null here, when no socket could be opened.
bool RunningKernel::DumpLinks(std::vector<LinkFacts>* links) {
  return ::DumpLinks(Questions(), links);
}

bool RunningKernel::ListLinks(LinkSink* sink) { return ::DumpLinks(Questions(), sink); }

LinkReply RunningKernel::QueryLink(uint32_t index, LinkFacts* link) {
  return ::QueryLink(Questions(), index, link);
}

LinkReply RunningKernel::ReadLinkState(uint32_t index, LinkState* state) {
  LinkFacts link;
  const LinkReply reply = QueryLink(index, &link);
  if (reply != LinkReply::kLink) {
    return reply == LinkReply::kNoSuchLink ? reply : LinkReply::kFailed;
  }
  if (!link.counters_known) return LinkReply::kFailed;
  QdiscFacts root;
  RootQueueState queue;
  switch (QueryRootQdisc(Questions(), index, &root)) {
    case QdiscReply::kQdisc:
      queue = RootQueueStateOf(root);
      break;
    case QdiscReply::kNone:
      queue = NoRootQueue();
      break;
    case QdiscReply::kNoSuchLink:
      return LinkReply::kNoSuchLink;
    case QdiscReply::kFailed:
      return LinkReply::kFailed;
  }
  *state = LinkStateOf(link, queue);
  return LinkReply::kLink;
}

std::string RunningKernel::NameOfIndex(uint32_t index) {
  char name[IF_NAMESIZE];
  return if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

uint32_t RunningKernel::IndexOfName(const char* name) {
  // A null name must not reach if_nametoindex, which reads it as a string. 0 is no link's index,
  // so it can stand for "none".
  return name == nullptr ? 0 : if_nametoindex(name);
}
