#include "platform/linux/running_kernel.h"

#include <net/if.h>

#include "platform/linux/link_query.h"
#include "platform/linux/link_state.h"

namespace {

constexpr auto kBelowRootKeptFor = std::chrono::milliseconds(50);

}  // namespace

bool RunningKernel::DumpLinks(std::vector<LinkFacts>* links) {
  return ::DumpLinks(Questions(), links);
}

LinkReply RunningKernel::QueryLink(uint32_t index, LinkFacts* link) {
  return ::QueryLink(Questions(), index, link);
}

bool RunningKernel::BelowRootRefusesOnlyOnArrivalNow(uint32_t index, const QdiscFacts& root) {
  const auto now = std::chrono::steady_clock::now();
  if (below_root_.index == index && below_root_.handle == root.handle &&
      below_root_.kind == root.kind && now - below_root_.at < kBelowRootKeptFor) {
    return below_root_.refuse_only;
  }
  std::vector<QdiscFacts> qdiscs;
  // Not known is not refusing only: its drops then count.
  const bool refuse_only = DumpQdiscsOf(Questions(), index, &qdiscs) &&
                           BelowRootRefusesOnlyOnArrival(qdiscs, root.handle);
  below_root_ = BelowRoot{index, root.handle, root.kind, now, refuse_only};
  return refuse_only;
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
      queue = RootQueueStateOf(root, RefusesOnlyOnArrivalOver(root.kind) &&
                                         BelowRootRefusesOnlyOnArrivalNow(index, root));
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
  return name == nullptr ? 0 : if_nametoindex(name);
}
