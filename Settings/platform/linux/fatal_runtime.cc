// What the statically linked C++ runtime does when it cannot go on: out of
// memory, a string or a vector asked to grow past its largest size, an empty
// std::function called. The program catches none of these and throws nothing
// of its own, so each ends the run with the runtime's own message and abort(),
// as the library's uncaught exception and default terminate handler would.
//
// Defined here, the library's own definitions are never linked in, nor what
// they bring along: its throw machinery and the stack unwinder behind it, and
// its verbose terminate handler with the name demangler (together well over
// half of the program's code, paged in at every start). libstdc++ declares
// these helpers in <bits/functexcept.h> for builds without exceptions and
// lets a program supply them; operator new is one of the standard's
// replaceable functions. Linked only into the programs with the static GCC
// runtime (Settings/CMakeLists.txt); tests and sanitizer builds keep the
// library's own.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "program_name.h"

namespace {

[[noreturn]] void EndRun(const char* what, const char* detail) {
  // Straight to the descriptor: nothing of the console's buffers or of stdio
  // is trusted to work at this point, least of all when memory has run out.
  char text[512];
  const int length =
      std::snprintf(text, sizeof text, "%s: %s%s%s\n", ProgramName(), what,
                    detail != nullptr && *detail != 0 ? ": " : "", detail != nullptr ? detail : "");
  if (length > 0) {
    const size_t size =
        static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1;
    const ssize_t ignored = write(STDERR_FILENO, text, size);
    (void)ignored;
  }
  std::abort();
}

// The loop [new.delete.single] prescribes: a new handler may free memory and
// let the allocation be tried again.
void* Allocate(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    void* block = std::malloc(size);
    if (block != nullptr) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();
  }
}

}  // namespace

void* operator new(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) EndRun("out of memory", nullptr);
  return block;
}

void* operator new[](size_t size) { return operator new(size); }

void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

namespace std {

// The library's own names for its ends of a run, which this file replaces.
// NOLINTBEGIN(bugprone-reserved-identifier)
void __throw_bad_exception() { EndRun("std::bad_exception", nullptr); }
void __throw_bad_alloc() { EndRun("out of memory", nullptr); }
void __throw_bad_array_new_length() { EndRun("std::bad_array_new_length", nullptr); }
void __throw_bad_cast() { EndRun("std::bad_cast", nullptr); }
void __throw_bad_typeid() { EndRun("std::bad_typeid", nullptr); }
void __throw_bad_function_call() { EndRun("std::bad_function_call", nullptr); }
void __throw_logic_error(const char* what) { EndRun("std::logic_error", what); }
void __throw_domain_error(const char* what) { EndRun("std::domain_error", what); }
void __throw_invalid_argument(const char* what) { EndRun("std::invalid_argument", what); }
void __throw_length_error(const char* what) { EndRun("std::length_error", what); }
void __throw_out_of_range(const char* what) { EndRun("std::out_of_range", what); }
void __throw_runtime_error(const char* what) { EndRun("std::runtime_error", what); }
void __throw_range_error(const char* what) { EndRun("std::range_error", what); }
void __throw_overflow_error(const char* what) { EndRun("std::overflow_error", what); }
void __throw_underflow_error(const char* what) { EndRun("std::underflow_error", what); }
// NOLINTEND(bugprone-reserved-identifier)

// NOLINTNEXTLINE(bugprone-reserved-identifier): the library's name, replaced here.
void __throw_out_of_range_fmt(const char* format, ...) {
  // The library's format knows %s, %zu and %lu only; vsnprintf knows them too.
  char detail[256];
  va_list arguments;
  va_start(arguments, format);
  static_cast<void>(std::vsnprintf(detail, sizeof detail, format, arguments));
  va_end(arguments);
  EndRun("std::out_of_range", detail);
}

// The precondition checks of the library's containers and strings
// (_GLIBCXX_ASSERTIONS): a broken one is a fault of the program itself.
void __glibcxx_assert_fail(const char* file, int line, const char* function,
                           const char* condition) noexcept {
  char detail[384];
  static_cast<void>(
      std::snprintf(detail, sizeof detail, "%s:%d: %s: '%s'", file, line, function, condition));
  EndRun("assertion failed", detail);
}

}  // namespace std
