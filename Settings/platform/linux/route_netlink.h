// The program's one way of talking to the kernel's routing netlink
// (rtnetlink), over libmnl: opening and binding a socket, asking a question
// and taking its whole answer, and reading the announcements of a group
// joined beforehand. The features above it (the listing, a link's state, its
// queue's drops, the watch on deleted links) only build requests and read
// the messages handed to them.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One attribute's type, payload and payload length, as libmnl's
// mnl_attr_get_type, mnl_attr_get_payload and mnl_attr_get_payload_len
// answer them, written out here so that the compiler sees through them:
// the listing reads a dozen attributes of every link, and a call into the
// shared library for each cost more than the rest of the reading. Every
// reply, of links and of queues, is read through these and the walks below.
inline uint16_t AttributeType(const nlattr* attribute) {
  return static_cast<uint16_t>(attribute->nla_type & NLA_TYPE_MASK);
}
inline const uint8_t* AttributePayload(const nlattr* attribute) {
  return reinterpret_cast<const uint8_t*>(attribute) + MNL_ATTR_HDRLEN;
}
inline size_t AttributePayloadLength(const nlattr* attribute) {
  return attribute->nla_len - MNL_ATTR_HDRLEN;
}
// mnl_attr_validate's MNL_TYPE_NUL_STRING: at least the terminating zero,
// and the last byte is it.
inline bool IsNulString(const nlattr* attribute) {
  const size_t length = AttributePayloadLength(attribute);
  return length != 0 && AttributePayload(attribute)[length - 1] == 0;
}

// A NUL-terminated string attribute into `text`, whose room a record read
// into again and again keeps: up to the first zero, as a C string reads.
// False when it fails IsNulString.
inline bool TakeNulString(const nlattr* attribute, std::string* text) {
  if (!IsNulString(attribute)) return false;
  const auto* payload = reinterpret_cast<const char*>(AttributePayload(attribute));
  text->assign(payload, std::char_traits<char>::length(payload));
  return true;
}

// Walks the attributes from `attribute` to `tail` with libmnl's checks
// (mnl_attr_ok's: a whole header, a length that covers it and fits what is
// left; mnl_attr_next's aligned step), handing each to `take` (a callable
// answering false to refuse one); false when one is refused or they do not
// end at `tail`. libmnl's own walk (mnl_attr_for_each, written for C) stops
// quietly at a bad length.
template <typename Take>
bool WalkAttributes(const nlattr* attribute, const uint8_t* tail, Take take) {
  for (;;) {
    const auto* at = reinterpret_cast<const uint8_t*>(attribute);
    if (at >= tail) return true;
    const auto left = static_cast<size_t>(tail - at);
    if (left < sizeof(nlattr) || attribute->nla_len < sizeof(nlattr) || attribute->nla_len > left) {
      return false;
    }
    if (!take(attribute)) return false;
    attribute = reinterpret_cast<const nlattr*>(at + MNL_ALIGN(attribute->nla_len));
  }
}

// The same over the attributes of `message`, after its family header of
// `header_bytes`, up to the message's own end: not libmnl's aligned tail,
// since a last message whose length is not a multiple of four ends the
// received bytes there.
template <typename Take>
bool WalkMessageAttributes(const nlmsghdr* message, size_t header_bytes, Take take) {
  const auto* tail = reinterpret_cast<const uint8_t*>(message) + message->nlmsg_len;
  const auto* first = reinterpret_cast<const nlattr*>(reinterpret_cast<const uint8_t*>(message) +
                                                      MNL_NLMSG_HDRLEN + MNL_ALIGN(header_bytes));
  return WalkAttributes(first, tail, take);
}

// The attributes nested in `outer`, walked as above.
template <typename Take>
bool WalkNestedAttributes(const nlattr* outer, Take take) {
  const auto* tail = reinterpret_cast<const uint8_t*>(outer) + outer->nla_len;
  return WalkAttributes(reinterpret_cast<const nlattr*>(AttributePayload(outer)), tail, take);
}

class RouteNetlink {
 public:
  RouteNetlink() = default;
  virtual ~RouteNetlink();
  RouteNetlink(const RouteNetlink&) = delete;
  RouteNetlink& operator=(const RouteNetlink&) = delete;

  // Opens and binds the socket, and connects it to the kernel: the kernel
  // then refuses every other process's message to it, so that nobody can
  // fill its receive buffer and crowd out the answers. False when the
  // kernel refuses one.
  bool Open();
  // The socket's port number (its netlink address); 0 while it is closed.
  uint32_t port() const { return port_; }

  // Joins the announcement group `group` (RTNLGRP_*). From then on the
  // kernel queues one message for every event of the group until
  // DrainAnnouncements reads them. A socket that joined is never replaced
  // by a fresh one (it would not have joined).
  bool Join(unsigned group);

  // Room for building one request: header, family header and a few
  // attributes.
  static constexpr size_t kRequestBytes = 512;
  struct Request {
    alignas(nlmsghdr) uint8_t bytes[kRequestBytes];
  };

  // Starts a request of `type` (RTM_GETLINK...) with `flags` besides
  // NLM_F_REQUEST in `request`, and answers its header, for the caller to put
  // the family header and attributes after it (mnl_nlmsg_put_extra_header,
  // mnl_attr_put...).
  static nlmsghdr* Begin(Request* request, uint16_t type, uint16_t flags);

  // Sends `request` and hands every message of its answer to `callback`,
  // until the answer is complete: a dump's NLMSG_DONE, or the kernel's
  // acknowledgement of a single request (NLM_F_ACK is added to every request
  // that is not a dump, so that its end is known). Messages that answer
  // earlier requests on the same socket, or come from anyone but the kernel,
  // are passed over. The request is asked again as kTries and
  // kPauseBetweenTries say, `restart` (when given) called with `data`
  // before every try, so that the reader forgets what an earlier try handed
  // it; without one, an answer of which anything was handed on is never
  // asked for again (the reader would take it twice).
  // Answers 0 when the answer was read whole, otherwise a negative errno:
  // the kernel's own error (-ENODEV for a link that is not there), -EINTR
  // for a dump the kernel marked inconsistent every time, -EBUSY for a
  // socket that still carried a dump given up on, -ETIMEDOUT when the kernel
  // did not answer in time, -ENOBUFS when its answers were lost, -EMSGSIZE
  // for a message larger than the receive buffer, or what `callback` stopped
  // with (a callback that answers MNL_CB_ERROR with errno set stops the
  // answer there: -errno).
  using Restart = void (*)(void* data);
  int Ask(nlmsghdr* request, mnl_cb_t callback, void* data, Restart restart = nullptr);

  // The one way of asking again, for every question: a dump the kernel
  // marked changed while it ran (NLM_F_DUMP_INTR; read to its end unseen), a
  // socket busy with a dump given up on (EBUSY), an answer lost (ENOBUFS, or
  // nothing in time), the next try then through a fresh socket, which no
  // rest of the lost answer reaches (one that joined a group is kept).
  // With four loops adding and deleting a link as fast as `ip` can, a whole
  // dump took at most 2 tries in 200 starts among 302 links, and at most 7
  // in 100 among 3,002; among 10,002 links most starts found none in a
  // dozen (each dump outlasts the links' stillness), and gave up within a
  // second.
  // No try begins 1.5 s after the first: a kernel that never answers holds
  // a question at most 2 s (the last try's wait included).
  static constexpr int kTries = 12;
  static constexpr std::chrono::milliseconds kPauseBetweenTries{10};
  static constexpr std::chrono::milliseconds kNoTryAfter{1500};

  // What Ask does with one received datagram of the answer to the request
  // numbered `sequence` from port `port`: answers 1 when the answer goes on
  // in a later datagram (this one was handed to `callback`, or belongs to an
  // earlier request and was passed over), 0 when it is complete, or a
  // negative errno as Ask does (-EBADMSG for a datagram that does not divide
  // into whole messages). Apart from the socket so that recorded kernel
  // replies go through the very same steps.
  static int TakeDatagram(const uint8_t* datagram, size_t length, uint32_t sequence, uint32_t port,
                          mnl_cb_t callback, void* data);

  // Hands every announcement already waiting to `callback`, without
  // blocking. Answers 0 when all were read; -ENOBUFS when the kernel had to
  // drop some because the program read too late (what they said is lost:
  // anything may have changed); another negative errno when the socket
  // failed.
  int DrainAnnouncements(mnl_cb_t callback, void* data);

 protected:
  // The socket's two ways to the kernel, virtual so that a test can put a
  // kernel of its own behind the transport. SendDatagram answers as sendto
  // does (-1 with errno on failure).
  virtual ssize_t SendDatagram(const void* bytes, size_t length);
  // Receives one datagram from the kernel into buffer(): at once
  // (MSG_DONTWAIT: -EAGAIN when none waits), or waiting until it comes, at
  // most kAnswerTimeoutMilliseconds (-ETIMEDOUT). Answers its length, or
  // -errno.
  virtual ssize_t Receive(int flags);
  // Room for one datagram of an answer (64 KiB), once the socket is open.
  uint8_t* buffer() { return buffer_.get(); }

 private:
  // One try at Ask; `delivered` tells whether any of the answer reached
  // `callback`.
  int AskOnce(nlmsghdr* request, mnl_cb_t callback, void* data, bool* delivered);
  void Close();

  mnl_socket* socket_ = nullptr;
  bool joined_ = false;
  uint32_t port_ = 0;
  uint32_t next_sequence_ = 1;
  std::unique_ptr<uint8_t[]> buffer_;
};
