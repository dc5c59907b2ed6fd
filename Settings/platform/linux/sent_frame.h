// The kernel's word on the one frame a capture handle sent, from the socket
// it was sent on: the transmit reports the socket asks for (the frame
// entered the link's queueing layer; the link's driver took it) and the
// bytes the socket still has below it (the frame held somewhere, or freed).
// No other sender's frame reaches this socket's reports or its count.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/capture_parts.h"

// Whether the table of packet sockets (`table`, as /proc/net/packet shows
// it) holds a running ETH_P_ALL socket other than the one with inode
// `own_inode`, bound to the link `index` or to every link.
bool TableHasOtherTap(const std::string& table, uint64_t own_inode, uint32_t index);

// The socket part over the running kernel: setsockopt(SO_TIMESTAMPING),
// ioctl(SIOCOUTQ), recvmsg(MSG_ERRQUEUE), /proc/net/packet.
class KernelSendSocket : public SendSocket {
 public:
  bool Follow(int socket) override;
  void Read(int socket, OwnFrameState* frame) override;
  bool TappedByOthers(int socket, uint32_t index) override;
};
