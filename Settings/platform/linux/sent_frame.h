// The kernel's word on the one frame a capture handle sent, from the socket
// it was sent on: the transmit reports the socket asks for (the frame
// entered the link's queueing layer; the link's driver took it) and the
// bytes the socket still has below it (the frame held somewhere, or freed).
// No other sender's frame reaches this socket's reports or its count.
#pragma once

#include "platform/linux/capture_parts.h"

// The socket part over the running kernel: setsockopt(SO_TIMESTAMPING),
// ioctl(SIOCOUTQ), recvmsg(MSG_ERRQUEUE).
class KernelSendSocket : public SendSocket {
 public:
  bool Follow(int socket) override;
  void Read(int socket, OwnFrameState* frame) override;
};
