// The operator's terminal as two file descriptors: text written to one,
// answers read from the other, with plain system calls.
#pragma once

#include <cstddef>

#include "terminal.h"

// From now on SIGHUP ends the input of every DescriptorTerminal, as the end
// of input does: a read under way returns, and the next one too. A hangup
// is an order to end, whether the terminal went away (its window closed) or
// someone sent the signal while it stays; a Save under way is finished
// first, since nothing reads until it is. False when the signal could not
// be caught; it is then left as it was.
bool EndInputOnHangup();

class DescriptorTerminal : public Terminal {
 public:
  DescriptorTerminal(int output, int input) : output_(output), input_(input) {}

  // Writes until every byte is taken. A write cut short by a signal or by a
  // full pipe goes on with the rest; a descriptor left non-blocking by
  // whoever shares it is waited on rather than spun on. Any other failure
  // (a reader gone, a full disk) drops the rest: there is nowhere else to
  // show it.
  void Write(const char* bytes, size_t length) override;

  // One read; a signal, or a non-blocking descriptor with nothing yet, is
  // waited out. 0 at the end of input, on any failure of the descriptor,
  // and once a hangup was signalled (EndInputOnHangup).
  size_t Read(char* buffer, size_t room) override;

 private:
  int output_;
  int input_;
};
