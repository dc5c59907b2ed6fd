// One question about one thing of a link, asked by the link's interface
// index (the link itself, its root queue), answered by at most one message
// about it: the one shape of a link's question and a queue's.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/linux/route_netlink.h"

// What such a question came to.
enum class Reply {
  kFound,       // the facts were written
  kNone,        // the kernel tells of no such thing (a link without a root queue)
  kNoSuchLink,  // no link has that index (any more)
  kFailed,      // the kernel refused, could not be asked, or answered garbage
};

// The answer to the question, as its messages arrive (TakeAnswer is their
// mnl_cb_t). `Question` says what is asked: its Facts, what the answer is
// read into; kAnswerType, the type of the message that answers; and
// Read(message, index, facts), which reads such a message into `facts`,
// false for a damaged one or one about another link or thing.
template <typename Question>
struct Answer {
  uint32_t index = 0;
  bool found = false;
  bool damaged = false;  // a message of the answer did not read as the thing asked about
  typename Question::Facts facts{};
};

template <typename Question>
int TakeAnswer(const nlmsghdr* message, void* data) {
  auto* answer = static_cast<Answer<Question>*>(data);
  if (message->nlmsg_type != Question::kAnswerType) return MNL_CB_OK;
  typename Question::Facts facts;
  if (!Question::Read(message, answer->index, &facts)) {
    answer->damaged = true;
    return MNL_CB_OK;
  }
  answer->facts = std::move(facts);
  answer->found = true;
  return MNL_CB_OK;
}

// What the answer comes to, once the transport ended it with `outcome` (0:
// read whole; a negative errno otherwise). Only kFound writes `facts`.
template <typename Question>
Reply ReplyOf(int outcome, const Answer<Question>& answer, typename Question::Facts* facts) {
  if (outcome == -ENODEV) return Reply::kNoSuchLink;
  if (outcome == -ENOENT) return Reply::kNone;
  if (outcome != 0 || answer.damaged) return Reply::kFailed;
  if (!answer.found) return Reply::kNone;
  *facts = answer.facts;
  return Reply::kFound;
}

// Asks `request` about link `index` through `netlink` and waits for its
// answer; each try of the transport's starts the answer afresh. kNoSuchLink
// for an index no link can have, kFailed when `netlink` is null.
template <typename Question>
Reply AskAbout(RouteNetlink* netlink, nlmsghdr* request, uint32_t index,
               typename Question::Facts* facts) {
  if (index == 0 || index > static_cast<uint32_t>(INT32_MAX)) return Reply::kNoSuchLink;
  if (netlink == nullptr) return Reply::kFailed;
  Answer<Question> answer;
  answer.index = index;
  const auto forget = [](void* data) {
    static_cast<Answer<Question>*>(data)->found = false;
    static_cast<Answer<Question>*>(data)->damaged = false;
  };
  return ReplyOf(netlink->Ask(request, TakeAnswer<Question>, &answer, forget), answer, facts);
}
