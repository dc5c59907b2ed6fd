// The plan file where the build has no reading of the system's own: through
// the C library, with the bound, and standard input for "-".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plan_file.h"

bool ReadPlanFile(const char* path, std::string* text, std::string* why) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  std::FILE* file = standard_input ? stdin : std::fopen(path, "rb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  text->clear();
  char piece[16384];
  bool read = true;
  size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
    text->append(piece, got);
    if (text->size() > kPlanFileLimit) {
      text->clear();
      *why = "is larger than 1 MiB";
      read = false;
      break;
    }
  }
  if (read && std::ferror(file) != 0) {
    *why = std::strerror(errno);
    read = false;
  }
  if (!standard_input) static_cast<void>(std::fclose(file));
  return read;
}
