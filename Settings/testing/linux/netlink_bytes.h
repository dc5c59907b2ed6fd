// Netlink messages as the tests hold them: recorded replies copied into
// byte vectors, and the edits that damage or extend them the way a broken,
// older or newer kernel would have written them.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

}  // namespace netlink_bytes
