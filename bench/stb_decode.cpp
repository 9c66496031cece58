// A second peer decoder of the whole-process comparison: stb_image, a small decoder
// written for speed, reads the file from memory into one byte a pixel (grey), as
// pictyr keeps one byte a pixel. pictyr-stb FILE
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("use: pictyr-stb FILE\n", stderr);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes;
  unsigned char block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 1);
  if (pixels == nullptr) {
    std::fprintf(stderr, "stb_image: %s\n", stbi_failure_reason());
    return 1;
  }
  // The pixel count keeps the work from being optimised away.
  std::printf("%ld pixels\n", static_cast<long>(w) * h);
  stbi_image_free(pixels);
  return 0;
}
