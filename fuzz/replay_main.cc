// Runs the dialogue fuzzer's checks over saved inputs without libFuzzer, so
// that every build, whatever its compiler, replays the seed dialogues and any
// input a fuzzing run once found. Arguments are files or folders of files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

int Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    static_cast<void>(std::fprintf(stderr, "cannot read %s\n", file.u8string().c_str()));
    return 1;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // Any failed check aborts inside; getting back means the input passed.
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  int unreadable = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    if (fs::is_directory(path)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        unreadable += Replay(entry.path());
        ++inputs;
      }
    } else {
      unreadable += Replay(path);
      ++inputs;
    }
  }
  std::printf("%d inputs replayed\n", inputs);
  // No inputs at all means the folder went missing, not that all is well.
  return inputs > 0 && unreadable == 0 ? 0 : 1;
}
