// The operator's terminal as two file descriptors: text written to one,
// answers read from the other, with plain system calls.
#pragma once

#include <cstddef>

#include "terminal.h"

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
  // waited out. 0 at the end of input and on any failure of the descriptor.
  size_t Read(char* buffer, size_t room) override;

 private:
  int output_;
  int input_;
};
