// Where the program's text goes and the operator's answers come from.
#pragma once

#include <cstddef>

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Hands `length` bytes on in as few pieces as the other end allows. An end
  // that has gone away (a closed pipe, a full disk) takes nothing, and the
  // run goes on: the operator's answers still count.
  virtual void Write(const char* bytes, size_t length) = 0;

  // Waits for the operator's input and answers how many bytes it put into
  // `buffer` (at most `room`); 0 once the input has ended for good.
  virtual size_t Read(char* buffer, size_t room) = 0;
};
