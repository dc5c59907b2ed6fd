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

// `c` is one of `set` (never the NUL that ends it).
bool OneOf(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }

bool Letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool HexDigit(unsigned char c) {
  return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters TOML has outside quotes and comments: bare keys, numbers,
// dates, booleans and the punctuation between them.
bool AllowedInCode(unsigned char c) {
  return Letter(c) || Digit(c) || OneOf("_-+.=[]{},: \t\r\n", static_cast<char>(c));
}

// What a bare value is made of, up to the next blank or punctuation.
bool InBareValue(unsigned char c) {
  return Letter(c) || Digit(c) || c == '_' || c == '+' || c == '-' || c == '.' || c == ':';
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

// Digits, and underscores between them, from `at`; answers where they end.
size_t DigitsFrom(std::string_view token, size_t at, bool (*digit)(unsigned char)) {
  while (at < token.size() && (digit(static_cast<unsigned char>(token[at])) || token[at] == '_')) {
    ++at;
  }
  return at;
}

bool OctalDigit(unsigned char c) { return c >= '0' && c <= '7'; }
bool BinaryDigit(unsigned char c) { return c == '0' || c == '1'; }

// A bare value the TOML reader reads safely: an integer (decimal, or with
// 0x, 0o, 0b), a float (which a plan refuses, by its key, as no integer) or
// a boolean. Dates and times, which no plan has, are not among them: the
// reader's reading of them trusts what follows a date.
bool PlainValue(std::string_view token) {
  if (token == "true" || token == "false") return true;
  size_t at = 0;
  if (token.size() > 2 && token[0] == '0') {
    const char base = token[1];
    bool (*digit)(unsigned char) = base == 'x'   ? HexDigit
                                   : base == 'o' ? OctalDigit
                                   : base == 'b' ? BinaryDigit
                                                 : nullptr;
    if (digit != nullptr) return DigitsFrom(token, 2, digit) == token.size();
  }
  if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
  const std::string_view unsigned_part = token.substr(at);
  if (unsigned_part == "inf" || unsigned_part == "nan") return true;
  if (at == token.size() || !Digit(static_cast<unsigned char>(token[at]))) return false;
  at = DigitsFrom(token, at, Digit);
  if (at < token.size() && token[at] == '.') {
    const size_t fraction = at + 1;
    at = DigitsFrom(token, fraction, Digit);
    if (at == fraction) return false;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    const size_t exponent = at;
    at = DigitsFrom(token, exponent, Digit);
    if (at == exponent) return false;
  }
  return at == token.size();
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
        line_start_ = true;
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
          return Escape(fault);
        }
        if (StartsHere("\"\"\"")) {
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

  // A backslash in a multi-line string. The reader asks of each character
  // after it, up to the first that is no blank or line break, whether it is
  // a blank: it must not be asked of a character that is not ASCII. At a
  // line's end the backslash joins the next line, the blanks and line
  // breaks between skipped.
  bool Escape(PlanTextFault* fault) {
    size_t at = at_ + 1;
    while (at < text_.size() && OneOf(" \t", text_[at])) ++at;
    if (at < text_.size() && text_[at] == '\r') ++at;
    const bool joins = at < text_.size() && text_[at] == '\n';
    if (joins) {
      while (at < text_.size() && OneOf(" \t\r\n", text_[at])) ++at;
    }
    if (at < text_.size() && static_cast<unsigned char>(text_[at]) >= 0x80) {
      Advance(at - at_);
      return Fail(fault,
                  "not valid TOML for a plan: a character that is not ASCII after a backslash "
                  "in a multi-line string: ",
                  std::string(text_.substr(at_, CharacterLength(text_, at_))),
                  "write the character without the backslash before it");
    }
    Advance(joins ? at - at_ : 2);
    return true;
  }

  // Where a value may start: after '=', and in an array after its '[' or
  // a comma.
  bool ValueExpected() const {
    return last_ == '=' ||
           ((last_ == '[' || last_ == ',') && !open_.empty() && open_.back() == '[');
  }

  bool StepInCode(unsigned char c, PlanTextFault* fault) {
    if (c == '#') {
      within_ = Within::kComment;
      Advance(1);
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      Advance(1);
      return true;
    }
    const bool value_expected = ValueExpected();
    const bool line_start = line_start_;
    line_start_ = false;
    last_ = static_cast<char>(c);
    if (StartsHere("\"\"\"")) {
      within_ = Within::kMultiBasicString;
      Advance(3);
      return true;
    }
    if (StartsHere("'''")) {
      within_ = Within::kMultiLiteralString;
      Advance(3);
      return true;
    }
    if (c == '"') {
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
    } else if (value_expected && InBareValue(c)) {
      return BareValue(fault);
    } else if (c == '[' && open_.empty() && line_start) {
      return TableHeader(fault);
    } else if (c == '[' || c == '{') {
      if (!Open(static_cast<char>(c), fault)) return false;
    } else if (c == ']' || c == '}') {
      if (!Close(static_cast<char>(c), fault)) return false;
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

  bool Open(char kind, PlanTextFault* fault) {
    if (open_.size() >= static_cast<size_t>(kPlanDepthLimit)) {
      return Fail(fault,
                  "nested deeper than any plan: more than " + std::to_string(kPlanDepthLimit) +
                      " levels of [ and {",
                  "", "");
    }
    open_ += kind;
    return true;
  }

  bool Close(char kind, PlanTextFault* fault) {
    // A closing bracket of the other kind: the reader takes it for a value
    // that it holds cannot start there.
    const char opener = kind == '}' ? '{' : '[';
    if (!open_.empty() && (open_.back() == 'h' ? '[' : open_.back()) != opener) {
      const char closer = open_.back() == '{' ? '}' : ']';
      return Fail(fault,
                  "not valid TOML: a closing bracket of the wrong kind: ", std::string(1, kind),
                  std::string("close it with ") + closer);
    }
    if (!open_.empty()) open_.pop_back();
    return true;
  }

  // The '[' of a table's header, and of a second one: its name, after
  // blanks, starts as a key does (the reader holds that it must).
  bool TableHeader(PlanTextFault* fault) {
    open_ += 'h';
    Advance(1);
    if (at_ < text_.size() && text_[at_] == '[') {
      open_ += 'h';
      Advance(1);
    }
    size_t at = at_;
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
    const unsigned char c = at < text_.size() ? static_cast<unsigned char>(text_[at]) : 0;
    if (Letter(c) || Digit(c) || c == '_' || c == '-' || c == '"' || c == '\'' || c == ']') {
      return true;
    }
    return Fail(fault,
                "not valid TOML: a table's name in [ ] starts with a letter, digit, _, - or a "
                "quote",
                "", "write it as [segment] or [[node]]");
  }

  // A value outside quotes, whole.
  bool BareValue(PlanTextFault* fault) {
    size_t end = at_;
    while (end < text_.size() && InBareValue(static_cast<unsigned char>(text_[end]))) ++end;
    const std::string_view token = text_.substr(at_, end - at_);
    if (token.size() > 2 && HexDigit(static_cast<unsigned char>(token[0])) &&
        HexDigit(static_cast<unsigned char>(token[1])) && token[2] == ':') {
      return Fail(fault, "not valid TOML: a hardware address outside quotes", "",
                  "write it in quotes, as adapter = \"02:00:00:05:00:ab\"");
    }
    if (!PlainValue(token)) {
      return Fail(fault, "not a value a plan has, outside quotes: ", std::string(token),
                  "a plan's values are integers; an address or a serial number goes in quotes");
    }
    Advance(token.size());
    // The reader looks on past a value for its end, whatever stands there.
    // A character that is not ASCII is refused as such at the next step.
    if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) < 0x80 &&
        !OneOf(" \t\r\n,]}#", text_[at_])) {
      return Fail(fault, "not valid TOML: a value runs into what follows it: ",
                  std::string(text_.substr(at_, CharacterLength(text_, at_))),
                  "put a blank, a comma or the line's end after a value");
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
  int dots_ = 0;
  // The brackets and braces open here, innermost last: '[' and '{' of
  // values, 'h' of a table's header.
  std::string open_;
  // Nothing but blanks so far on this line, outside quotes.
  bool line_start_ = true;
  // The last character outside quotes, comments and blanks.
  char last_ = '\n';
  Within within_ = Within::kCode;
};

}  // namespace

bool CheckPlanText(std::string_view text, PlanTextFault* fault) { return Scan(text).Run(fault); }
