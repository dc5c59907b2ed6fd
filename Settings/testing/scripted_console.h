// An operator in memory: the keystrokes a test types, and the screen it reads.
#pragma once

#include <sstream>
#include <string>

#include "console.h"

struct ScriptedConsole {
  explicit ScriptedConsole(const std::string& typed = "") : in(typed) {}
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  std::string screen() const { return out.str(); }

  std::istringstream in;
  std::ostringstream out;
  Console console{in, out};
};
