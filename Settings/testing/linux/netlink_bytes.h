// Netlink messages as the tests hold them: recorded replies copied into
// byte vectors, and the edits that damage or extend them the way a broken,
// older or newer kernel would have written them.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/link_query.h"
#include "platform/linux/route_netlink.h"

namespace netlink_bytes {

using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes Recorded(const uint8_t (&reply)[N]) {
  return Bytes(reply, reply + N);
}

template <typename T>
void Put(Bytes* message, size_t offset, T value) {
  std::memcpy(message->data() + offset, &value, sizeof value);
}

inline Bytes Cut(Bytes message, size_t length) {
  message.resize(length);
  return message;
}

// A message with one more attribute at its end, as a kernel that sends it
// would have written it.
inline Bytes WithAttribute(Bytes message, uint16_t type, const void* payload, size_t length) {
  const size_t used = message.size();
  message.resize(used + MNL_ATTR_HDRLEN + MNL_ALIGN(length));
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  header->nlmsg_len = static_cast<uint32_t>(used);
  mnl_attr_put(header, type, length, payload);
  message.resize(header->nlmsg_len);
  return message;
}

// The kernel's acknowledgement that ends its answer to the request `reply`
// answers (NLMSG_ERROR with error 0, the request's header echoed), as it
// follows the answer to a request with NLM_F_ACK: the recorded single-link
// replies were asked for without it.
inline Bytes AcknowledgementOf(const Bytes& reply) {
  nlmsghdr answered;
  std::memcpy(&answered, reply.data(), sizeof answered);
  Bytes message(NLMSG_HDRLEN + sizeof(nlmsgerr));
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(message.size());
  header.nlmsg_type = NLMSG_ERROR;
  header.nlmsg_flags = NLM_F_CAPPED;
  header.nlmsg_seq = answered.nlmsg_seq;
  header.nlmsg_pid = answered.nlmsg_pid;
  nlmsgerr error{};
  error.msg = answered;
  error.msg.nlmsg_type = RTM_GETLINK;
  error.msg.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  error.msg.nlmsg_len = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
  std::memcpy(message.data(), &header, sizeof header);
  std::memcpy(message.data() + NLMSG_HDRLEN, &error, sizeof error);
  return message;
}

// A recorded reply and the acknowledgement the kernel ends it with.
inline std::vector<Bytes> Acknowledged(const Bytes& reply) {
  return {reply, AcknowledgementOf(reply)};
}

// What a question about link `index`, numbered `sequence`, comes to when
// its answer arrives as `datagrams`: each goes through the transport's own
// steps (RouteNetlink::TakeDatagram) and the answer's reader, as from the
// socket, until the answer ends. Each reply came from a socket of its own:
// port 0 checks none. `outcomes`, when given, gets what each datagram read
// came to (1: the answer goes on; 0: it ended; a negative errno).
inline LinkReply LinkAnswerFrom(uint32_t index, uint32_t sequence,
                                const std::vector<Bytes>& datagrams, LinkFacts* link,
                                std::vector<int>* outcomes = nullptr) {
  Answer<LinkQuestion> answer;
  answer.index = index;
  int outcome = 1;
  for (const Bytes& datagram : datagrams) {
    outcome = RouteNetlink::TakeDatagram(datagram.data(), datagram.size(), sequence, 0,
                                         TakeAnswer<LinkQuestion>, &answer);
    if (outcomes != nullptr) outcomes->push_back(outcome);
    if (outcome <= 0) break;
  }
  // An answer that never ends is lost, as its time-out tells.
  return LinkReplyOf(ReplyOf(outcome <= 0 ? outcome : -ETIMEDOUT, answer, link));
}

}  // namespace netlink_bytes
