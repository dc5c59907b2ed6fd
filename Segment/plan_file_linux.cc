// The plan file on Linux: the file is looked at before it is opened, so that
// opening never waits (a FIFO) or acts (a device), and read through the
// descriptor that was checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plan_file.h"

namespace {

constexpr char kTooLarge[] = "is larger than 1 MiB";

// Why a file of this kind is no plan; null for a regular file.
const char* NotAFile(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  if (S_ISFIFO(mode)) return "is a pipe, not a file (give - to read standard input)";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  return "is not a regular file";
}

// Reads `fd` to its end, or until more than the limit has come.
bool ReadBounded(int fd, std::string* text, std::string* why) {
  text->clear();
  char piece[16384];
  for (;;) {
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text->append(piece, static_cast<size_t>(got));
    if (text->size() > kPlanFileLimit) {
      text->clear();
      *why = kTooLarge;
      return false;
    }
  }
}

}  // namespace

bool ReadPlanFile(const char* path, std::string* text, std::string* why) {
  // Standard input is whatever the caller made it: a pipe, a file, a
  // terminal; the bound holds for all of them.
  if (std::strcmp(path, "-") == 0) return ReadBounded(STDIN_FILENO, text, why);
  struct stat named {};
  if (stat(path, &named) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (const char* not_a_file = NotAFile(named.st_mode)) {
    *why = not_a_file;
    return false;
  }
  if (named.st_size > static_cast<off_t>(kPlanFileLimit)) {
    *why = kTooLarge;
    return false;
  }
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // What was opened is what was looked at: the name may have been given
  // to something else meanwhile.
  struct stat opened {};
  bool done = false;
  if (fstat(fd, &opened) != 0) {
    *why = std::strerror(errno);
  } else if (const char* not_a_file = NotAFile(opened.st_mode)) {
    *why = not_a_file;
  } else {
    done = ReadBounded(fd, text, why);
  }
  static_cast<void>(close(fd));
  return done;
}
