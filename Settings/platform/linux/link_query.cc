#include "platform/linux/link_query.h"

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "platform/linux/route_netlink.h"

namespace {

// The counter structures have grown with kernel versions, and the kernel
// sends the size it knows: only the bytes up to the last counter read here
// are required, so that an older kernel's shorter structure still counts.
template <typename Stats>
bool TakeCounters(const nlattr* attribute, LinkFacts* facts) {
  constexpr size_t kNeeded = offsetof(Stats, tx_dropped) + sizeof(Stats::tx_dropped);
  static_assert(offsetof(Stats, tx_packets) < kNeeded && offsetof(Stats, tx_errors) < kNeeded,
                "the counters read come before tx_dropped");
  if (AttributePayloadLength(attribute) < kNeeded) return false;
  const uint8_t* payload = AttributePayload(attribute);
  const auto take = [payload](size_t offset) {
    decltype(Stats::tx_packets) value;
    std::memcpy(&value, payload + offset, sizeof value);
    return static_cast<uint64_t>(value);
  };
  facts->tx_packets = take(offsetof(Stats, tx_packets));
  facts->tx_errors = take(offsetof(Stats, tx_errors));
  facts->tx_dropped = take(offsetof(Stats, tx_dropped));
  facts->counters_known = true;
  return true;
}

void TakeAddress(const nlattr* attribute, LinkAddress* address) {
  address->assign(AttributePayload(attribute), AttributePayloadLength(attribute));
}

struct Parsed {
  LinkFacts& facts;
  bool have_stats64 = false;
};

// One attribute of the link; false stops the walk: the message is damaged.
bool TakeAttribute(const nlattr* attribute, Parsed* parsed) {
  LinkFacts& facts = parsed->facts;
  const uint16_t type = AttributeType(attribute);
  // Attributes the kernel added after the parent device's tell that it
  // would have named a parent had there been one.
  if (type > IFLA_PARENT_DEV_BUS_NAME) facts.parent_reported = true;
  switch (type) {
    case IFLA_IFNAME:
      return TakeNulString(attribute, &facts.name);
    case IFLA_IFALIAS:
      return TakeNulString(attribute, &facts.alias);
    case IFLA_ADDRESS:
      TakeAddress(attribute, &facts.address);
      return true;
    case IFLA_PERM_ADDRESS:
      TakeAddress(attribute, &facts.permanent_address);
      return true;
    case IFLA_OPERSTATE:
      if (AttributePayloadLength(attribute) < sizeof(uint8_t)) return false;
      facts.operational_state = *AttributePayload(attribute);
      return true;
    case IFLA_STATS64:
      parsed->have_stats64 = TakeCounters<rtnl_link_stats64>(attribute, &facts);
      return true;
    case IFLA_STATS:
      if (!parsed->have_stats64) TakeCounters<rtnl_link_stats>(attribute, &facts);
      return true;
    case IFLA_PARENT_DEV_NAME:
      // Only whether there is one counts: the name itself is not kept.
      if (!IsNulString(attribute)) return false;
      facts.has_parent_device = AttributePayload(attribute)[0] != 0;
      facts.parent_reported = true;
      return true;
    case IFLA_PARENT_DEV_BUS_NAME:
      facts.parent_reported = true;
      return TakeNulString(attribute, &facts.parent_bus);
    default:
      return true;
  }
}

// A Save's question about its link asks for everything, its counters with
// it (the kernel leaves IFLA_STATS64 and IFLA_STATS out of an answer that
// skips statistics). The listing's dump needs no counters, and skips them:
// with them comes every address family's, hundreds of bytes a link.
enum class Counters { kWith, kWithout };

nlmsghdr* LinkRequest(RouteNetlink::Request* request, uint16_t flags, uint32_t index,
                      Counters counters) {
  nlmsghdr* header = RouteNetlink::Begin(request, RTM_GETLINK, flags);
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = static_cast<int>(index);
  if (counters == Counters::kWithout) {
    mnl_attr_put_u32(header, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
  }
  return header;
}

// Clears what an earlier message left in `link` and keeps the room of its
// texts, so that a record read into again and again allocates nothing.
void Forget(LinkFacts* link) {
  link->index = 0;
  link->name.clear();
  link->alias.clear();
  link->hardware_type = 0;
  link->flags = 0;
  link->operational_state = 0;
  link->address = LinkAddress();
  link->permanent_address = LinkAddress();
  link->has_parent_device = false;
  link->parent_bus.clear();
  link->parent_reported = false;
  link->counters_known = false;
  link->tx_packets = 0;
  link->tx_errors = 0;
  link->tx_dropped = 0;
}

}  // namespace

bool ReadLinkMessage(const nlmsghdr* message, LinkFacts* link) {
  if (message->nlmsg_type != RTM_NEWLINK ||
      message->nlmsg_len < mnl_nlmsg_size(sizeof(ifinfomsg))) {
    return false;
  }
  ifinfomsg info;
  std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
  Forget(link);
  Parsed parsed{*link};
  link->index = static_cast<uint32_t>(info.ifi_index);
  link->hardware_type = info.ifi_type;
  link->flags = info.ifi_flags;
  // A message that does not end where its attributes do is not to be
  // trusted.
  const auto take = [&parsed](const nlattr* attribute) {
    return TakeAttribute(attribute, &parsed);
  };
  if (!WalkMessageAttributes(message, sizeof(ifinfomsg), take)) return false;
  // A link always has a name; a reply without one is not to be trusted.
  return !link->name.empty() && info.ifi_index > 0;
}

bool ParseLinkMessage(const nlmsghdr* message, LinkFacts* link) {
  LinkFacts read;
  if (!ReadLinkMessage(message, &read)) return false;
  *link = std::move(read);
  return true;
}

bool LinkQuestion::Read(const nlmsghdr* message, uint32_t index, LinkFacts* link) {
  return ParseLinkMessage(message, link) && link->index == index;
}

LinkReply LinkReplyOf(Reply reply) {
  if (reply == Reply::kFound) return LinkReply::kLink;
  return reply == Reply::kNoSuchLink ? LinkReply::kNoSuchLink : LinkReply::kFailed;
}

LinkReply QueryLink(RouteNetlink* netlink, uint32_t index, LinkFacts* link) {
  // NLM_F_REQUEST alone, without NLM_F_DUMP: the kernel answers with this
  // one link, or with an error when no link has the index.
  RouteNetlink::Request request;
  return LinkReplyOf(AskAbout<LinkQuestion>(
      netlink, LinkRequest(&request, 0, index, Counters::kWith), index, link));
}

int CollectLink(const nlmsghdr* message, void* links) {
  LinkFacts facts;
  if (ReadLinkMessage(message, &facts)) {
    static_cast<std::vector<LinkFacts>*>(links)->push_back(std::move(facts));
  }
  return MNL_CB_OK;
}

int HandLinkOn(const nlmsghdr* message, void* reader) {
  auto* dump = static_cast<DumpReader*>(reader);
  if (ReadLinkMessage(message, &dump->link)) dump->sink->Take(dump->link);
  return MNL_CB_OK;
}

namespace {

// Every try of the dump starts the sink afresh (an Ask's Restart).
void BeginAgain(void* reader) { static_cast<DumpReader*>(reader)->sink->Begin(); }

}  // namespace

bool DumpLinks(RouteNetlink* netlink, LinkSink* sink) {
  if (netlink == nullptr) return false;
  DumpReader reader{sink, LinkFacts()};
  RouteNetlink::Request request;
  return netlink->Ask(LinkRequest(&request, NLM_F_DUMP, 0, Counters::kWithout), HandLinkOn, &reader,
                      BeginAgain) == 0;
}

namespace {

// The links of a dump in a vector of their own, swapped in only once the
// dump is whole.
class CollectedLinks : public LinkSink {
 public:
  void Begin() override { links.clear(); }
  void Take(const LinkFacts& link) override { links.push_back(link); }
  std::vector<LinkFacts> links;
};

}  // namespace

bool DumpLinks(RouteNetlink* netlink, std::vector<LinkFacts>* links) {
  CollectedLinks collected;
  if (!DumpLinks(netlink, &collected)) return false;
  links->swap(collected.links);
  return true;
}
