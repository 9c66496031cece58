// The program driver: command line, start-up order, the block loop over the file's
// introducers, and the hand-over to the viewer.
#include "driver/pictyr.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "driver/error.h"
#include "gif/gif.h"
#include "viewer/viewer.h"

namespace {

// The standard conversion of a leading integer; beyond the signed 16-bit range the
// value saturates at -32768 or 32767.
int16_t ConvertSize(const char* arg) {
  long v = std::strtol(arg, nullptr, 10);
  if (v > INT16_MAX) v = INT16_MAX;
  if (v < INT16_MIN) v = INT16_MIN;
  return static_cast<int16_t>(v);
}

void CheckUsage(int argc, std::FILE* out) {
  if (argc < 2) {
    std::fputs("pictyr(2.0) use: pictyr name.gif <M> <output width> <output height>\n", out);
    std::fputs("                 M shows to stdout with maximum dimensions\n", out);
    std::fputs("                 M invalid with <output width> <output height>\n", out);
    ERROR("                 M Example:  pictyr it.gif M >bigpic\n");
  }
}

}  // namespace

BlockLoopEnd ReadBlocks(GifState& g, ByteWindow& in, std::FILE* out, DecodeFn decode) {
  g.ImageNumber = 1;
  int32_t cmdcode = EOF;
  int16_t error = 0;  // the stop flag: set for an extension too, which is no error
  while (error == 0) {
    cmdcode = TakeByte(in);
    if (cmdcode == EOF) break;
    if (cmdcode == 0x2C) {
      error = static_cast<int16_t>(DoImage(g, in, out, decode));
    } else if (cmdcode == 0x21) {
      error = 1;  // an extension: nothing of it is read
    } else if (cmdcode == 0x3B) {
      break;  // the trailer: nothing after it is read
    } else {
      std::fputs("Unknown directive encountered.\n", out);
      error = 1;
    }
  }
  return BlockLoopEnd{cmdcode, error};
}

int RunPictyr(int argc, char** argv, std::FILE* in, std::FILE* out) {
  // All zero, the start that the LZW tables rely on (GifState{}), from calloc: fresh
  // pages come zeroed from the system, and the tables' pages a small file never uses
  // are never touched.
  std::unique_ptr<GifState, decltype(&std::free)> g(
      static_cast<GifState*>(std::calloc(1, sizeof(GifState))), &std::free);
  if (g == nullptr) {
    std::fputs("Not enough memory\n", out);
    return 1;
  }
  auto v = std::make_unique<TextViewer>();
  ByteWindow GIFfh{};  // the GIF file's bytes
  int status = 0;
  try {
    CheckUsage(argc, out);
    // The file is opened before the size arguments are looked at.
    if (!OpenFileWindow(GIFfh, argv[1])) ERROR("Open error\n");
    v->gx = 79;
    v->gy = 24;
    if (argc > 2) {
      if (argv[2][0] == 'M') {
        v->max = 1;  // later arguments are ignored
      } else {
        v->gx = ConvertSize(argv[2]);
        if (v->gx == 0) ERROR("3rd parameter not numeric, (width)\n");
        // A missing height is refused like a height of 0.
        if (argc < 4) ERROR("4th parameter not numeric, (height)\n");
        v->gy = ConvertSize(argv[3]);
        if (v->gy == 0) ERROR("4th parameter not numeric, (height)\n");
      }
    }

    ReadStreamHeader(*g, GIFfh, out);
    AllocateStore(*g);
    if (ReadBlocks(*g, GIFfh, out).cmdcode == 0x3B) show(*g, *v, argv[1], in, out);
    std::fputs("End of GIF session\n", out);
  } catch (const FatalError& e) {
    std::fputs(e.what(), out);
    status = 1;
  }
  // What the end of the process would release.
  if (v->CAPT >= 0) close(v->CAPT);
  CloseWindow(GIFfh);
  FreeStore(*g);
  std::fflush(out);
  return status;
}
