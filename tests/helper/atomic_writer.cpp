// Test program: replaces TARGET with atomic_write, using the bytes of each SOURCE file in turn,
// COUNT times in total (0: until killed). Exits 1 with the failure text on stderr.
// Usage: atomic_writer TARGET COUNT SOURCE...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace {

bool read_source(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: atomic_writer TARGET COUNT SOURCE...\n", stderr);
    return 2;
  }
  const std::filesystem::path target = argv[1];
  const unsigned long count = std::stoul(argv[2]);
  std::vector<std::string> contents(static_cast<std::size_t>(argc - 3));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (!read_source(argv[i + 3], contents[i])) {
      std::fprintf(stderr, "cannot read %s\n", argv[i + 3]);
      return 2;
    }
  }
  for (unsigned long written = 0; count == 0 || written < count; ++written) {
    if (auto status = corvane::atomic_write(target, contents[written % contents.size()]); !status) {
      std::fprintf(stderr, "%s\n", status.error().text().c_str());
      return 1;
    }
  }
  return 0;
}
