// Writes the benchmark pictures as GIF87a files: pictyr-makegifs DIR [NAME...]
// (every picture when no name is given); pictyr-makegifs --list prints the names.
// The files are never part of the tree.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "writer/gifwriter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("use: pictyr-makegifs DIR [NAME...]\npictures:", stderr);
    for (const auto& p : benchpics::Pictures()) std::fprintf(stderr, " %s", p.name.c_str());
    std::fputs("\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  if (dir == "--list") {
    for (const auto& p : benchpics::Pictures())
      std::printf("%s\t%s\n", p.name.c_str(), p.what.c_str());
    return 0;
  }
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty())
    for (const auto& p : benchpics::Pictures()) names.push_back(p.name);
  for (const auto& name : names) {
    const std::vector<uint8_t> bytes = benchpics::MakePicture(name);
    if (bytes.empty()) {
      std::fprintf(stderr, "unknown picture %s\n", name.c_str());
      return 2;
    }
    const std::string path = dir + "/" + name + ".gif";
    if (!gifwriter::WriteFile(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s %zu bytes\n", path.c_str(), bytes.size());
  }
  return 0;
}
