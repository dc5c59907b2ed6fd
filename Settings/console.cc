#include "console.h"

#include <cstring>

void Console::Append(const char* bytes, size_t length) {
  pending_.append(bytes, length);
  bytes_written_ += length;
}

Console& Console::operator<<(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
  return *this;
}

Console& Console::operator<<(int32_t number) {
  // Widened first: the magnitude of INT32_MIN does not fit 32 bits.
  long long magnitude = number;
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  char digits[12];
  size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[--at] = '-';
  Append(digits + at, sizeof digits - at);
  return *this;
}

Console& Console::WriteOutsideText(const char* text) {
  const std::string visible = VisibleText(text, encoding_);
  Append(visible.data(), visible.size());
  return *this;
}

Console& Console::WriteTypedText(const char* text) {
  const std::string visible = VisibleTypedText(text, encoding_);
  Append(visible.data(), visible.size());
  return *this;
}

void Console::Flush() {
  if (pending_.empty()) return;
  terminal_.Write(pending_.data(), pending_.size());
  pending_.clear();
}

int Console::Peek() {
  if (input_next_ == input_end_) {
    if (input_ended_) return -1;
    input_next_ = 0;
    input_end_ = terminal_.Read(input_, sizeof input_);
    if (input_end_ == 0) {
      input_ended_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(input_[input_next_]);
}

bool Console::DropRestOfLine() {
  for (int c = Peek(); c != -1; c = Peek()) {
    ++input_next_;
    if (c == '\n') return true;
  }
  return false;
}

namespace {

// The white space of the "C" locale, which formatted extraction skips.
bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

ReadOutcome Console::ReadNumber(int32_t* number) {
  Flush();
  int c = Peek();
  while (c != -1 && IsSpace(c)) {
    ++input_next_;
    c = Peek();
  }
  if (c == -1) return ReadOutcome::kEndOfInput;

  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++input_next_;
    c = Peek();
  }
  bool fits = true;
  bool any_digit = false;
  // The magnitude is kept just past the 32-bit range, so it cannot overflow
  // however many digits follow; all of them are taken, as extraction does.
  long long magnitude = 0;
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  while (c != -1 && IsDigit(c)) {
    any_digit = true;
    if (fits) {
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > limit) fits = false;
    }
    ++input_next_;
    c = Peek();
  }
  if (any_digit && fits) {
    *number = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return ReadOutcome::kNumber;
  }
  // Input that ended in the middle of a bad answer leaves nothing to ask for.
  if (c == -1) return ReadOutcome::kEndOfInput;
  if (!DropRestOfLine()) return ReadOutcome::kEndOfInput;
  return ReadOutcome::kNotANumber;
}
