// A libFuzzer target over pictyr-fit's animation reader: the GIF and WebP frames composed
// one after another (disposal, transparency, the WebP decoder's canvas), a few plays' worth.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fit/animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fit::Format format = fit::Sniff(data, size);
  if (format != fit::Format::kGif && format != fit::Format::kWebp) return 0;
  // The reader opens a path, as the session's worker does: the memory file's.
  const int fd = memfd_create("animation", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  fit::Animation a;
  std::string why;
  if (fit::OpenAnimation(a, path, format, size, why)) {
    if (a.frames < 1 || a.canvas.size() != size_t{a.width} * a.height * 4) std::abort();
    // Past the last frame it starts again from the first.
    for (int i = 0; i < 2 * a.frames + 1 && i < 64; ++i) {
      int delay = 0;
      if (!fit::NextFrame(a, delay, why)) break;
      if (delay < fit::kFastestDelayMs) std::abort();
    }
  }
  fit::CloseAnimation(a);
  close(fd);
  return 0;
}
