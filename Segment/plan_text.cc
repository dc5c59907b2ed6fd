#include "plan_text.h"

#include <cstring>

namespace {

enum class Within {
  kCode,
  kComment,
  kBasicString,         // "..."
  kLiteralString,       // '...'
  kMultiBasicString,    // """..."""
  kMultiLiteralString,  // '''...'''
};

// The characters TOML has outside quotes and comments: bare keys, numbers,
// dates, booleans and the punctuation between them.
bool AllowedInCode(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("_-+.=[]{},: \t\r\n", c) != nullptr;
}

bool Continues(unsigned char c) { return (c & 0xc0) == 0x80; }

// The bytes of the character that begins at `at`: one, or a UTF-8 lead byte
// and its continuation bytes.
size_t CharacterLength(std::string_view text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && end < at + 4 && Continues(static_cast<unsigned char>(text[end]))) {
    ++end;
  }
  return static_cast<unsigned char>(text[at]) >= 0xc0 ? end - at : 1;
}

class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  bool Run(PlanTextFault* fault) {
    // A byte order mark opens the file, as some editors on Windows write it.
    if (text_.substr(0, 3) == "\xef\xbb\xbf") at_ = 3;
    while (at_ < text_.size()) {
      if (!Step(fault)) return false;
    }
    return true;
  }

 private:
  bool StartsHere(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

  void Advance(size_t bytes) {
    for (size_t i = 0; i < bytes && at_ < text_.size(); ++i, ++at_) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '\n') {
        ++line_;
        column_ = 1;
        dots_ = 0;
      } else if (!Continues(c)) {
        ++column_;
      }
    }
  }

  bool Fail(PlanTextFault* fault, std::string what, std::string shown, std::string help) const {
    fault->line = line_;
    fault->column = column_;
    fault->what = std::move(what);
    fault->shown = std::move(shown);
    fault->help = std::move(help);
    return false;
  }

  // A closing quote of three, and up to two more that belong to the string.
  void CloseMultiLine(char quote) {
    Advance(3);
    for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) Advance(1);
    within_ = Within::kCode;
  }

  bool Step(PlanTextFault* fault) {
    const unsigned char c = static_cast<unsigned char>(text_[at_]);
    switch (within_) {
      case Within::kComment:
        if (c == '\n') within_ = Within::kCode;
        Advance(1);
        return true;
      case Within::kBasicString:
        if (c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') {
          Advance(2);
          return true;
        }
        // A line break ends it, closed or not: the reader says the rest.
        if (c == '"' || c == '\n') within_ = Within::kCode;
        Advance(1);
        return true;
      case Within::kLiteralString:
        if (c == '\'' || c == '\n') within_ = Within::kCode;
        Advance(1);
        return true;
      case Within::kMultiBasicString:
        if (c == '\\') {
          Advance(2);
        } else if (StartsHere("\"\"\"")) {
          CloseMultiLine('"');
        } else {
          Advance(1);
        }
        return true;
      case Within::kMultiLiteralString:
        if (StartsHere("'''")) {
          CloseMultiLine('\'');
        } else {
          Advance(1);
        }
        return true;
      case Within::kCode:
        return StepInCode(c, fault);
    }
    return true;
  }

  bool StepInCode(unsigned char c, PlanTextFault* fault) {
    if (c == '#') {
      within_ = Within::kComment;
    } else if (StartsHere("\"\"\"")) {
      within_ = Within::kMultiBasicString;
      Advance(3);
      return true;
    } else if (StartsHere("'''")) {
      within_ = Within::kMultiLiteralString;
      Advance(3);
      return true;
    } else if (c == '"') {
      within_ = Within::kBasicString;
    } else if (c == '\'') {
      within_ = Within::kLiteralString;
    } else if (!AllowedInCode(c)) {
      const std::string shown(text_.substr(at_, CharacterLength(text_, at_)));
      if (c >= 0x80) {
        return Fail(fault, "not valid TOML: a character that is not ASCII outside quotes: ", shown,
                    "keys and values outside quotes are ASCII; text goes in quotes");
      }
      return Fail(fault, "not valid TOML: a character TOML has only in quotes or comments: ", shown,
                  "keys are letters, digits, _ and -; text goes in quotes");
    } else if (c == '[' || c == '{') {
      if (++depth_ > kPlanDepthLimit) {
        return Fail(fault,
                    "nested deeper than any plan: more than " + std::to_string(kPlanDepthLimit) +
                        " levels of [ and {",
                    "", "");
      }
    } else if (c == ']' || c == '}') {
      if (depth_ > 0) --depth_;
    } else if (c == '.') {
      if (++dots_ > kPlanDotsLimit) {
        return Fail(fault,
                    "nested deeper than any plan: more than " + std::to_string(kPlanDotsLimit) +
                        " dots on one line outside quotes",
                    "", "");
      }
    }
    Advance(1);
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
  int depth_ = 0;
  int dots_ = 0;
  Within within_ = Within::kCode;
};

}  // namespace

bool CheckPlanText(std::string_view text, PlanTextFault* fault) { return Scan(text).Run(fault); }
