// An operator in memory: the keystrokes a test types, and the screen it reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "terminal.h"

class ScriptedTerminal : public Terminal {
 public:
  // `typed` is handed out at most `piece` bytes per read, as a terminal or a
  // pipe may split what the operator typed.
  explicit ScriptedTerminal(std::string typed = "", size_t piece = 4096)
      : typed_(std::move(typed)), piece_(piece) {}

  void Write(const char* bytes, size_t length) override {
    screen_.append(bytes, length);
    events_.push_back("write " + std::string(bytes, length));
  }

  size_t Read(char* buffer, size_t room) override {
    events_.push_back("read");
    const size_t length = std::min({room, piece_, typed_.size() - next_});
    std::memcpy(buffer, typed_.data() + next_, length);
    next_ += length;
    return length;
  }

  const std::string& screen() const { return screen_; }
  // "write TEXT" and "read", in the order the console asked.
  const std::vector<std::string>& events() const { return events_; }

 private:
  std::string typed_;
  size_t piece_;
  size_t next_ = 0;
  std::string screen_;
  std::vector<std::string> events_;
};

struct ScriptedConsole {
  explicit ScriptedConsole(const std::string& typed = "", size_t piece = 4096,
                           TextEncoding encoding = TextEncoding::kUtf8)
      : terminal(typed, piece), console(terminal, encoding) {}
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  // Everything written so far, as the operator would see it once it is out.
  std::string screen() {
    console.Flush();
    return terminal.screen();
  }

  ScriptedTerminal terminal;
  Console console;
};
