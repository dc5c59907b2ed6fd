// One record of every call the fakes take, in the order they were made, so
// that a test sees the order across the capture library and the operating
// system (open, pause, send, close), and what had been printed by then.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct CallRecord {
  struct Call {
    std::string what;
    size_t printed_before;  // bytes the console had been given by then
  };

  void Add(std::string what) {
    calls.push_back({std::move(what), printed_so_far ? printed_so_far() : 0});
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.what);
    return names;
  }

  std::vector<Call> calls;
  // Set by a test that wants each call to note the console's progress.
  std::function<size_t()> printed_so_far;
};
